/*
 * Measures a Markdown table, draws its grid and cell texts, and tells which rows a selection band
 * covers. setRows() measures the changed rows into m_cellWidths, and applyMetrics() turns those
 * widths into the column and row positions that layout, painting and selection read. Cell texts
 * are laid out late: cell() makes a TextBlock when drawing or a span query asks for it, and it
 * stays in m_cells until setRows() or release() drops it. In m_cellWidths, m_rowH, m_rowY and the
 * cell keys, row 0 is the header, so body row r sits at r + 1.
 */
#include "ui/views/TableBlock.h"

#include "markdown/MarkdownInline.h"
#include "ui/views/TextBlock.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Characters that can start inline Markdown; a cell without any is measured as plain text.
bool hasInlineMarkup(const QString &text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'*':
        case u'`':
        case u'~':
        case u'[':
        case u'\\':
            return true;
        default:
            break;
        }
    }
    return false;
}

StyledText cellText(const QString &text, const QFont &font, ColorRole role)
{
    StyledText styled = MarkdownInline::attributed(text, font, Appearance::light);
    styled.setForegroundWhereMissing(role, Appearance::light);
    return styled;
}

quint64 cellKey(int col, int row)
{
    // The row takes the high 32 bits so that setRows() and release() can read it back with a
    // shift: row 2, column 3 gives 0x0000000200000003, and shifted right by 32 that is 2 again.
    return (quint64(quint32(row)) << 32) | quint32(col);
}

} // namespace

namespace TableFactory {

const QFont &bodyFont()
{
    static const QFont font = Theme::systemFont(13);
    return font;
}

const QFont &headerFont()
{
    static const QFont font = Theme::systemFont(13, QFont::DemiBold);
    return font;
}

double lineHeight(const QFont &font)
{
    const QFontMetricsF m(font);
    return std::ceil(m.ascent() + m.descent() + std::max<qreal>(0, m.leading()));
}

double cellWidth(const QString &text, const QFont &font)
{
    if (text.isEmpty())
        return 0;
    // The plain measure saves building a TextBlock for a cell without markup. The styled one must
    // use the same options as cell(), or the column would be sized for another layout than the one
    // drawn; the label role has no bearing on the width.
    if (!hasInlineMarkup(text))
        return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
    TextBlock styled(cellText(text, font, ColorRole::label), TextBlock::Options{false, 80});
    return std::ceil(styled.naturalWidth());
}

QList<double> rowWidths(const QStringList &cells, qsizetype columns, const QFont &font)
{
    QList<double> widths;
    widths.reserve(columns);
    // A row shorter than the header is padded with zero widths and surplus cells are left out, so
    // the list has exactly `columns` entries. metricsOf() depends on that when it indexes the rows
    // by the first row's count.
    for (qsizetype i = 0; i < columns; ++i)
        widths.append(i < cells.size() ? cellWidth(cells.at(i), font) : 0);
    return widths;
}

Metrics metricsOf(const QList<QList<double>> &cellWidths, qsizetype bodyRows)
{
    Metrics m;
    const qsizetype columns = cellWidths.isEmpty() ? 0 : cellWidths.first().size();
    for (qsizetype i = 0; i < columns; ++i) {
        double widest = 0;
        for (const QList<double> &row : cellWidths)
            widest = std::max(widest, row.at(i));
        // The 20 is the padding of 10 on either side that cellX() leaves: a widest text of 57
        // makes a column of 77.
        m.columnWidths.append(widest + 20);
        m.totalWidth += widest + 20;
    }
    m.rowHeights.append(lineHeight(headerFont()) + 12);
    const double body = lineHeight(bodyFont()) + 12;
    for (qsizetype r = 0; r < bodyRows; ++r)
        m.rowHeights.append(body);
    for (const double h : m.rowHeights)
        m.totalHeight += h;
    return m;
}

Metrics metrics(const QStringList &header, const QList<QStringList> &rows)
{
    QList<QList<double>> widths;
    widths.append(rowWidths(header, header.size(), headerFont()));
    for (const QStringList &row : rows)
        widths.append(rowWidths(row, header.size(), bodyFont()));
    return metricsOf(widths, rows.size());
}

} // namespace TableFactory

TableBlock::TableBlock(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns)
    : m_header(std::move(header))
    , m_aligns(std::move(aligns))
{
    setRows(std::move(rows));
}

TableBlock::~TableBlock() = default;

bool TableBlock::update(const RenderItem &item)
{
    // A refused item leaves the block as it was. Another header would void the column count and
    // the widths of row 0, which setRows() keeps.
    if (item.kind != Kind::table || item.header != m_header || item.aligns != m_aligns)
        return false;
    if (item.rows != m_rows)
        setRows(item.rows);
    return true;
}

void TableBlock::measureRows(qsizetype from)
{
    const qsizetype columns = m_header.size();
    if (m_cellWidths.isEmpty())
        m_cellWidths.append(TableFactory::rowWidths(m_header, columns, TableFactory::headerFont()));
    m_cellWidths.resize(std::min(m_cellWidths.size(), from + 1));
    for (qsizetype r = from; r < m_rows.size(); ++r)
        m_cellWidths.append(TableFactory::rowWidths(m_rows.at(r), columns, TableFactory::bodyFont()));
}

void TableBlock::setRows(QList<QStringList> rows)
{
    // Rows that stayed the same keep their measures and their laid-out cells.
    qsizetype same = 0;
    if (!m_cellWidths.isEmpty()) {
        // A table of five rows that gains a sixth has same = 5, so one row is measured; if its
        // fifth row changed as well, same = 4 and two are.
        const qsizetype shortest = std::min(m_rows.size(), rows.size());
        while (same < shortest && m_rows.at(same) == rows.at(same))
            ++same;
    }
    // Cell rows count from the header, so row - 1 is the body index, and header cells always stay.
    // With same = 2, the cells of rows 1 and 2 stay and those from row 3 on go.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        const qsizetype row = qsizetype(it.key() >> 32);
        if (row >= 1 && row - 1 >= same)
            it = m_cells.erase(it);
        else
            ++it;
    }
    m_rows = std::move(rows);
    measureRows(same);
    applyMetrics();
}

void TableBlock::applyMetrics()
{
    const TableFactory::Metrics m = TableFactory::metricsOf(m_cellWidths, m_rows.size());
    m_colW = m.columnWidths;
    m_rowH = m.rowHeights;
    m_totalWidth = m.totalWidth;
    m_totalHeight = m.totalHeight;
    m_colX.clear();
    m_rowY.clear();
    double x = 0;
    for (const double w : std::as_const(m_colW)) {
        m_colX.append(x);
        x += w;
    }
    double y = 0;
    for (const double h : std::as_const(m_rowH)) {
        m_rowY.append(y);
        y += h;
    }
}

double TableBlock::naturalWidth(double)
{
    return m_totalWidth + 2;
}

double TableBlock::layout(double width, double, double)
{
    m_maxWidth = width;
    m_height = std::ceil(m_totalHeight) + (hasHorizontalScroller() ? scrollBarHeight() : 0);
    setScrollX(m_scrollX);
    return m_height;
}

void TableBlock::release(double top, double bottom)
{
    // Drops the cells of rows outside the span, or all of them when bottom < top. Their widths
    // stay in m_cellWidths, so the geometry holds and cell() can build them again.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        const qsizetype row = qsizetype(it.key() >> 32);
        const double y = m_rowY.value(row);
        if (bottom >= top && y < bottom && y + m_rowH.value(row) > top)
            ++it;
        else
            it = m_cells.erase(it);
    }
}

std::optional<ContentBlock::SideScroll> TableBlock::sideScroll() const
{
    if (!hasHorizontalScroller())
        return std::nullopt;
    SideScroll scroll;
    scroll.viewport = QRectF(0, 0, boxWidth(), std::ceil(m_totalHeight));
    scroll.contentWidth = m_totalWidth;
    scroll.bar = true;
    return scroll;
}

TextBlock &TableBlock::cell(int col, int row)
{
    const quint64 key = cellKey(col, row);
    if (const auto it = m_cells.constFind(key); it != m_cells.constEnd())
        return **it;
    const QString text = row == 0 ? m_header.value(col) : m_rows.value(row - 1).value(col);
    const QFont &font = row == 0 ? TableFactory::headerFont() : TableFactory::bodyFont();
    auto made = std::make_shared<TextBlock>(cellText(text, font, row == 0 ? ColorRole::headerText : ColorRole::label),
                                            TextBlock::Options{false, 80});
    made->layout(1);
    return **m_cells.insert(key, std::move(made));
}

double TableBlock::cellX(int col, double textWidth) const
{
    // Columns without a given alignment go left. In a column at 77 of width 100, a text of 40
    // starts at 87 on the left, at 107 centred and at 127 on the right.
    const TableAlign align = col < m_aligns.size() ? m_aligns[col] : TableAlign::left;
    if (align == TableAlign::center)
        return m_colX[col] + (m_colW[col] - textWidth) * 0.5;
    if (align == TableAlign::right)
        return m_colX[col] + m_colW[col] - 10 - textWidth;
    return m_colX[col] + 10;
}

void TableBlock::drawTable(QPainter &p, const QRectF &exposed, Appearance appearance)
{
    const double W = std::ceil(m_totalWidth);
    const double H = std::ceil(m_totalHeight);
    if (W <= 0 || H <= 0 || m_colW.isEmpty() || m_rowH.isEmpty())
        return;
    const QRectF area = exposed.isEmpty() ? QRectF(0, 0, W, H) : exposed;
    // The rows that meet the exposed area: a long table paints only what shows.
    const auto firstIt = std::upper_bound(m_rowY.begin(), m_rowY.end(), area.top());
    // With rows at 0, 28, 56 and 84 and an area from 30 to 60, the last row starting at or above
    // 30 is row 1, and the last one starting above 60 is row 2. The clamp below keeps the range
    // from turning empty when the area misses the table.
    const qsizetype first = std::max<qsizetype>(0, (firstIt - m_rowY.begin()) - 1);
    const auto lastIt = std::lower_bound(m_rowY.begin(), m_rowY.end(), area.bottom());
    const qsizetype last = std::clamp<qsizetype>((lastIt - m_rowY.begin()) - 1, first, m_rowY.size() - 1);

    const QColor grid = Theme::color(ColorRole::separator, appearance);
    p.save();
    if (first == 0)
        p.fillRect(QRectF(0, 0, W, m_rowH.first()), Theme::color(ColorRole::alternatingContentBackground, appearance));
    QPainterPath path;
    // Starts at row 2 because the border covers the top edge and the header's rule is drawn
    // separately below. The half unit centres a line of width 1 on a whole unit.
    for (qsizetype k = std::max<qsizetype>(2, first); k <= last && k < m_rowY.size(); ++k) {
        path.moveTo(0, m_rowY[k] + 0.5);
        path.lineTo(W, m_rowY[k] + 0.5);
    }
    for (qsizetype k = 1; k < m_colX.size(); ++k) {
        path.moveTo(m_colX[k] + 0.5, std::max(0.0, area.top() - 1));
        path.lineTo(m_colX[k] + 0.5, std::min(H, area.bottom() + 1));
    }
    p.setPen(QPen(grid, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.drawLine(QLineF(0, m_rowH.first() + 0.5, W, m_rowH.first() + 0.5));
    p.drawRect(QRectF(0.5, 0.5, W - 1, H - 1));
    for (qsizetype r = first; r <= last; ++r) {
        const QStringList &cells = r == 0 ? m_header : m_rows.at(r - 1);
        const QFont &font = r == 0 ? TableFactory::headerFont() : TableFactory::bodyFont();
        const double lineHeight = TableFactory::lineHeight(font);
        for (qsizetype i = 0; i < cells.size() && i < m_colX.size(); ++i) {
            if (cells.at(i).isEmpty())
                continue;
            TextBlock &text = cell(int(i), int(r));
            const double y = m_rowY[r] + (m_rowH[r] - lineHeight) * 0.5;
            const QPointF at(cellX(int(i), text.naturalWidth()), y);
            text.paint(p, at, QRectF(0, 0, 1e9, 1e9), appearance);
        }
    }
    p.restore();
}

void TableBlock::paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance)
{
    painter.save();
    painter.translate(origin);
    // The clip is set before the sideways shift, so it stays on the visible box and off the scroll
    // bar. The exposed area moves the other way: at scroll 50, x 0 of the block is x 50 of the
    // table.
    painter.setClipRect(QRectF(0, 0, boxWidth(), std::ceil(m_totalHeight)).intersected(exposed));
    painter.translate(-m_scrollX, 0);
    drawTable(painter, exposed.translated(m_scrollX, 0), appearance);
    painter.restore();
}

std::pair<double, double> TableBlock::cellTextSpan(int col, int row)
{
    const QString text = row == 0 ? m_header.value(col) : m_rows.value(row - 1).value(col);
    if (text.isEmpty() || col >= m_colX.size() || row >= m_rowY.size())
        return {0, 0};
    const double width = cell(col, row).naturalWidth();
    return {cellX(col, width), width};
}

QList<std::pair<QRectF, QString>> TableBlock::selectionRows(const QRectF &rect) const
{
    QList<std::pair<QRectF, QString>> out;
    const double w = std::ceil(m_totalWidth);
    for (qsizetype i = 0; i < m_rowH.size() && i < m_rowY.size(); ++i) {
        const QRectF row(0, m_rowY[i], w, m_rowH[i]);
        if (!row.intersects(rect))
            continue;
        const QStringList cells = i == 0 ? m_header : m_rows.value(i - 1);
        // The cells are joined as Markdown source, so markup characters such as asterisks are part
        // of the text.
        out.append({row, cells.join(u'\t')});
    }
    return out;
}

QList<SelectionHit> TableBlock::selectionHits(const QRectF &band)
{
    QList<SelectionHit> hits;
    // The band is tested against the visible box first, so one drawn over the scroll bar or beside
    // the box selects nothing.
    if (!band.intersects(QRectF(0, 0, boxWidth(), m_totalHeight)))
        return hits;
    // Goes to table coordinates and back: at scroll 50, a hit's rectangle starts at -50 and keeps
    // the table's full width.
    for (const auto &[row, text] : selectionRows(band.translated(m_scrollX, 0)))
        hits.append(SelectionHit::of({row.translated(-m_scrollX, 0)}, text));
    return hits;
}

QString TableBlock::plainText() const
{
    QStringList lines{m_header.join(u'\t')};
    for (const QStringList &row : m_rows)
        lines.append(row.join(u'\t'));
    return lines.join(u'\n');
}
