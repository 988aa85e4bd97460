/*
 * Measures a table, lays its cells out and paints them as one grid, inside a scroll area that
 * limits the width. Cell widths are measured row by row, reduced to column widths and row heights
 * by metricsOf(), and summed into offsets by applyGeometry(); draw() searches those offsets for
 * the rows to paint. Laid-out cells are made on first use and kept for one appearance until their
 * row changes. Grid row 0 is the header, so grid row n shows body row n - 1. New rows go through
 * TableScrollView::setRows(), which also fits the scroll area to the table's new size.
 */
#include "ui/views/MdTableView.h"

#include "markdown/MarkdownInline.h"
#include "ui/ThemeWidgets.h"
#include "ui/views/Accessibility.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// One cell styled and laid out on a single line.
std::unique_ptr<QTextLayout> layoutStyled(const QString &text, const QFont &font, const QColor &color,
                                          Appearance appearance, double *width)
{
    StyledText styled = MarkdownInline::attributed(text, font, appearance);
    if (color.isValid())
        styled.setForegroundWhereMissing(color);
    auto layout = std::make_unique<QTextLayout>(styled.text, font);
    layout->setFormats(QList<QTextLayout::FormatRange>(styled.runs.begin(), styled.runs.end()));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    // Without wrapping one line takes the whole text. Its width is rounded up, 57.3 to 58; without
    // a valid line it is 0.
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setLeadingIncluded(true);
    layout->endLayout();
    *width = line.isValid() ? std::ceil(line.naturalTextWidth()) : 0;
    return layout;
}

// The row fills the upper 32 bits, so setRows() gets it back with a shift: row 2, column 3 gives 2
// * 2^32 + 3. Going through quint32 first keeps a negative column from spreading its sign into the
// row bits.
quint64 cellKey(int col, int row)
{
    return (quint64(quint32(row)) << 32) | quint32(col);
}

} // namespace

namespace TableFactory {

GridTable gridTable(const QStringList &header, const QList<QStringList> &rows, const QList<TableAlign> &aligns,
                    double maxWidth)
{
    GridTable out;
    out.view = std::make_unique<TableScrollView>(MdTableView::measured(header, rows, aligns), maxWidth);
    out.height = out.view->viewHeight();
    return out;
}

} // namespace TableFactory

// The cache holds cells by shared pointer, so a reference returned by cell() survives later
// inserts. It ends when its entry is erased or the cache is cleared.
struct MdTableView::Cell {
    std::unique_ptr<QTextLayout> layout;
    double width = 0;
    double lineHeight = 0;
};

// Takes the geometry as given and leaves m_cellWidths empty, so a later setRows() measures every
// row.
MdTableView::MdTableView(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns,
                         const TableFactory::Metrics &m, QWidget *parent)
    : QWidget(parent)
    , m_header(std::move(header))
    , m_rows(std::move(rows))
    , m_aligns(std::move(aligns))
    , m_colW(m.columnWidths)
    , m_rowH(m.rowHeights)
    , m_totalWidth(m.totalWidth)
    , m_totalHeight(m.totalHeight)
{
    Accessibility::install();
    applyGeometry();
}

MdTableView::~MdTableView() = default;

std::unique_ptr<MdTableView> MdTableView::measured(QStringList header, QList<QStringList> rows,
                                                   QList<TableAlign> aligns)
{
    // Starts without body rows and with empty geometry; setRows() fills in both, so a new table
    // and a growing one are measured the same way.
    auto view = std::make_unique<MdTableView>(std::move(header), QList<QStringList>(), std::move(aligns),
                                              TableFactory::Metrics());
    view->setRows(std::move(rows));
    return view;
}

// `from` is the number of leading body rows whose widths still hold; m_rows must already contain
// the new rows. Afterwards m_cellWidths has one entry for the header and one for each body row.
void MdTableView::measureRows(qsizetype from)
{
    const qsizetype columns = m_header.size();
    if (m_cellWidths.isEmpty())
        m_cellWidths.append(TableFactory::rowWidths(m_header, columns, TableFactory::headerFont()));
    // Body row r is at index r + 1, after the header. With `from` 3, four entries stay: the header
    // and rows 0 to 2. The minimum keeps the resize from adding empty entries.
    m_cellWidths.resize(std::min(m_cellWidths.size(), from + 1));
    for (qsizetype r = from; r < m_rows.size(); ++r)
        m_cellWidths.append(TableFactory::rowWidths(m_rows.at(r), columns, TableFactory::bodyFont()));
}

void MdTableView::setRows(QList<QStringList> rows)
{
    // Rows that stayed the same keep their measures and their laid-out cells.
    qsizetype same = 0;
    const bool measuredBefore = !m_cellWidths.isEmpty();
    // Only the common start counts as unchanged. Going from rows A, B, C to A, B, D, E gives 2: A
    // and B are kept, D and E are measured. A row inserted at the top therefore makes the rows
    // after it count as changed, unless they happen to be equal.
    if (measuredBefore) {
        const qsizetype shortest = std::min(m_rows.size(), rows.size());
        while (same < shortest && m_rows.at(same) == rows.at(same))
            ++same;
    }
    // Keys count the header as row 0, so with 2 unchanged rows the cells of grid rows 3 and up go
    // and the header's stay. erase() returns the next entry, which is why the loop header does not
    // step.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        const qsizetype row = qsizetype(it.key() >> 32);
        if (row >= 1 && row - 1 >= same)
            it = m_cells.erase(it);
        else
            ++it;
    }
    m_rows = std::move(rows);
    measureRows(same);
    // The widths of all rows go in, not just the new ones: the widest cell of a column may have
    // been in a row that is now gone.
    const TableFactory::Metrics m = TableFactory::metricsOf(m_cellWidths, m_rows.size());
    m_colW = m.columnWidths;
    m_rowH = m.rowHeights;
    m_totalWidth = m.totalWidth;
    m_totalHeight = m.totalHeight;
    applyGeometry();
    // New texts can leave the size as it was, and a resize to the same size repaints nothing.
    update();
}

// Turns sizes into running starts: columns 50, 80 and 60 wide start at 0, 50 and 130. The totals
// must be set before the call, as the widget takes its size from them.
void MdTableView::applyGeometry()
{
    m_colX.clear();
    m_rowY.clear();
    double x = 0;
    for (const double w : m_colW) {
        m_colX.append(x);
        x += w;
    }
    double y = 0;
    for (const double h : m_rowH) {
        m_rowY.append(y);
        y += h;
    }
    resize(int(std::ceil(m_totalWidth)), int(std::ceil(m_totalHeight)));
}

void MdTableView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    draw(painter, event->rect());
}

void MdTableView::changeEvent(QEvent *event)
{
    // Nothing to do before the first cell is laid out or when the appearance stayed the same. The
    // old cells are dropped later, by cell().
    if (event->type() == QEvent::PaletteChange && m_cellsAppearance &&
        *m_cellsAppearance != Theme::effectiveAppearance(this))
        update();
    QWidget::changeEvent(event);
}

const MdTableView::Cell &MdTableView::cell(int col, int row) const
{
    const Appearance appearance = Theme::effectiveAppearance(this);
    // Colours are part of a cell's formats, so another appearance invalidates all cells at once.
    // The empty optional also differs from any appearance, so the first call records it here.
    if (m_cellsAppearance != appearance) {
        m_cells.clear();
        m_cellsAppearance = appearance;
    }
    const quint64 key = cellKey(col, row);
    if (const auto it = m_cells.constFind(key); it != m_cells.constEnd())
        return **it;
    // value() gives an empty text for a row or cell that does not exist, so short rows need no
    // check.
    const QString text = row == 0 ? m_header.value(col) : m_rows.value(row - 1).value(col);
    const QFont &font = row == 0 ? TableFactory::headerFont() : TableFactory::bodyFont();
    const QColor color =
        row == 0 ? Theme::headerTextColor().resolved(appearance) : Theme::labelColor().resolved(appearance);
    auto made = std::make_shared<Cell>();
    made->layout = layoutStyled(text, font, color, appearance, &made->width);
    made->lineHeight = TableFactory::lineHeight(font);
    return **m_cells.insert(key, std::move(made));
}

// In a column at 100 that is 80 wide, a text of 40 starts at 110 on the left, 120 centred and 130
// on the right. Columns beyond the alignment list are left-aligned. `col` must be an existing
// column.
double MdTableView::cellX(int col, double textWidth) const
{
    const TableAlign align = col < m_aligns.size() ? m_aligns[col] : TableAlign::left;
    if (align == TableAlign::center)
        return m_colX[col] + (m_colW[col] - textWidth) * 0.5;
    if (align == TableAlign::right)
        return m_colX[col] + m_colW[col] - 10 - textWidth;
    return m_colX[col] + 10;
}

void MdTableView::draw(QPainter &p, const QRectF &exposed) const
{
    const double W = width();
    const double H = height();
    if (W <= 0 || H <= 0 || m_colW.isEmpty() || m_rowH.isEmpty())
        return;
    const QRectF area = exposed.isEmpty() ? QRectF(0, 0, W, H) : exposed;
    // The rows that meet the exposed area: a long table paints only what shows.
    const auto firstIt = std::upper_bound(m_rowY.begin(), m_rowY.end(), area.top());
    // The search finds the first row that starts below the top edge; the row before it contains
    // that edge. With rows at 0, 30, 60 and 90 and an area from 40 to 70, first is 1 and last is
    // 2. A row that starts exactly at the bottom edge is left out, and the clamp keeps last from
    // falling below first.
    const qsizetype first = std::max<qsizetype>(0, (firstIt - m_rowY.begin()) - 1);
    const auto lastIt = std::lower_bound(m_rowY.begin(), m_rowY.end(), area.bottom());
    const qsizetype last = std::clamp<qsizetype>((lastIt - m_rowY.begin()) - 1, first, m_rowY.size() - 1);

    const Appearance appearance = Theme::effectiveAppearance(this);
    const QColor grid = Theme::separatorColor().resolved(appearance);
    p.save();
    if (first == 0)
        p.fillRect(QRectF(0, 0, W, m_rowH.first()), Theme::alternatingContentBackground().resolved(appearance));

    QPainterPath path;
    // Starts at 2 because the line under the header is drawn on its own below and the top edge
    // belongs to the frame. The 0.5 centres the 1 wide pen on a row of pixels.
    for (qsizetype k = std::max<qsizetype>(2, first); k <= last && k < m_rowY.size(); ++k) {
        path.moveTo(0, m_rowY[k] + 0.5);
        path.lineTo(W, m_rowY[k] + 0.5);
    }
    for (qsizetype k = 1; k < m_colX.size(); ++k) {
        // Column lines cover just the exposed band and 1 beyond it on each side, cut to the table.
        path.moveTo(m_colX[k] + 0.5, std::max(0.0, area.top() - 1));
        path.lineTo(m_colX[k] + 0.5, std::min(H, area.bottom() + 1));
    }
    p.setPen(QPen(grid, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.drawLine(QLineF(0, m_rowH.first() + 0.5, W, m_rowH.first() + 0.5));
    // Inset by half the pen so that the right and bottom edges fall inside the widget: a width of
    // 200 puts them at 0.5 and 199.5.
    p.drawRect(QRectF(0.5, 0.5, W - 1, H - 1));

    for (qsizetype r = first; r <= last; ++r) {
        const QStringList &cells = r == 0 ? m_header : m_rows.at(r - 1);
        // Cells beyond the last column are not drawn, and a short row leaves the rest of its
        // columns blank.
        for (qsizetype i = 0; i < cells.size() && i < m_colX.size(); ++i) {
            // Skipped before cell() is called, so empty cells take no place in the cache.
            if (cells.at(i).isEmpty())
                continue;
            const Cell &c = cell(int(i), int(r));
            const double y = m_rowY[r] + (m_rowH[r] - c.lineHeight) * 0.5;
            c.layout->draw(&p, QPointF(cellX(int(i), c.width), y));
        }
    }
    p.restore();
}

// Lays the cell out if no paint has done so yet. An empty text or a position outside the grid
// gives (0, 0).
std::pair<double, double> MdTableView::cellTextSpan(int col, int row) const
{
    const QString text = row == 0 ? m_header.value(col) : m_rows.value(row - 1).value(col);
    if (text.isEmpty() || col >= m_colX.size() || row >= m_rowY.size())
        return {0, 0};
    const Cell &c = cell(col, row);
    return {cellX(col, c.width), c.width};
}

QList<std::pair<QRectF, QString>> MdTableView::selectionRows(const QRectF &rect) const
{
    QList<std::pair<QRectF, QString>> out;
    const double w = width();
    for (qsizetype i = 0; i < m_rowH.size() && i < m_rowY.size(); ++i) {
        const QRectF row(0, m_rowY[i], w, m_rowH[i]);
        // Rows span the full table width. Touching edges do not count as meeting, and a rectangle
        // without width or height meets no row.
        if (!row.intersects(rect))
            continue;
        const QStringList cells = i == 0 ? m_header : m_rows.value(i - 1);
        out.append({row, cells.join(u'\t')});
    }
    return out;
}

QString MdTableView::plainText() const
{
    // A table without body rows gives the header line alone, with no line break after it.
    QStringList lines{m_header.join(u'\t')};
    for (const QStringList &row : m_rows)
        lines.append(row.join(u'\t'));
    return lines.join(u'\n');
}

TableScrollView::TableScrollView(std::unique_ptr<MdTableView> table, double maxWidth, QWidget *parent)
    : QScrollArea(parent)
    , m_table(table.get())
    , m_maxWidth(maxWidth)
{
    setFrameShape(QFrame::NoFrame);
    // The table sets its own size in applyGeometry(); a resizable widget would be stretched to the
    // viewport.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership here, and m_table keeps pointing to the same table.
    setWidget(table.release());
    // Has to follow setWidget(), which turns the background fill on.
    m_table->setAutoFillBackground(false);
    Theme::applyScrollBarColors(this, Theme::vmCardBG());
    layoutView();
}

void TableScrollView::setMaxWidth(double maxWidth)
{
    if (qFuzzyCompare(m_maxWidth, maxWidth))
        return;
    m_maxWidth = maxWidth;
    layoutView();
}

// The table goes first, since layoutView() reads its new totals. Calling setRows() on the table
// itself would leave this view at its old size.
void TableScrollView::setRows(QList<QStringList> rows)
{
    m_table->setRows(std::move(rows));
    layoutView();
}

// A table of 500 by 120 with 300 allowed and a bar of 14 gives a view of 300 by 134; with 600
// allowed it is 500 by 120 without a bar. A table exactly as wide as allowed does not scroll.
void TableScrollView::layoutView()
{
    const double tableWidth = m_table->totalWidth();
    const bool scrolls = m_maxWidth < tableWidth;
    setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Qt's scroll bars are not overlays: the view grows by the bar so the last row stays visible.
    const int bar = scrolls ? horizontalScrollBar()->sizeHint().height() : 0;
    m_height = std::ceil(m_table->totalHeight()) + bar;
    resize(int(std::ceil(std::min(m_maxWidth, tableWidth))), int(m_height));
}
