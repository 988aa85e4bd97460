#include "ui/views/MdTableView.h"

#include "markdown/MarkdownInline.h"
#include "ui/ThemeWidgets.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>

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

namespace {

double lineHeight(const QFont &font)
{
    const QFontMetricsF m(font);
    return std::ceil(m.ascent() + m.descent() + std::max<qreal>(0, m.leading()));
}

} // namespace

Metrics metrics(const QStringList &header, const QList<QStringList> &rows)
{
    Metrics m;
    const QFontMetricsF headerMetrics(headerFont());
    const QFontMetricsF bodyMetrics(bodyFont());
    for (qsizetype i = 0; i < header.size(); ++i) {
        double widest = std::ceil(headerMetrics.horizontalAdvance(header.at(i)));
        for (const QStringList &row : rows) {
            if (i < row.size())
                widest = std::max(widest, std::ceil(bodyMetrics.horizontalAdvance(row.at(i))));
        }
        m.columnWidths.append(widest + 20);
        m.totalWidth += widest + 20;
    }
    m.rowHeights.append(lineHeight(headerFont()) + 12);
    const double body = lineHeight(bodyFont()) + 12;
    for (qsizetype r = 0; r < rows.size(); ++r)
        m.rowHeights.append(body);
    for (const double h : m.rowHeights)
        m.totalHeight += h;
    return m;
}

GridTable gridTable(const QStringList &header, const QList<QStringList> &rows, const QList<TableAlign> &aligns,
                    double maxWidth)
{
    const Metrics m = metrics(header, rows);
    auto *table = new MdTableView(header, rows, aligns, m);
    GridTable out;
    out.view = std::make_unique<QScrollArea>();
    QScrollArea &scroll = *out.view;
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setWidgetResizable(false);
    scroll.setAutoFillBackground(false);
    scroll.viewport()->setAutoFillBackground(false);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const bool scrolls = maxWidth < m.totalWidth;
    scroll.setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scroll.setWidget(table);
    table->setAutoFillBackground(false);
    Theme::applyScrollBarColors(&scroll, Theme::vmCardBG());
    // Qt's scroll bars are not overlays: the view grows by the bar so the last row stays visible.
    const int bar = scrolls ? scroll.horizontalScrollBar()->sizeHint().height() : 0;
    out.height = std::ceil(m.totalHeight) + bar;
    scroll.setGeometry(0, 0, int(std::ceil(std::min(maxWidth, m.totalWidth))), int(out.height));
    return out;
}

} // namespace TableFactory

MdTableView::MdTableView(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns,
                         const TableFactory::Metrics &m, QWidget *parent)
    : QWidget(parent)
    , m_header(std::move(header))
    , m_rows(std::move(rows))
    , m_aligns(std::move(aligns))
    , m_colW(m.columnWidths)
    , m_rowH(m.rowHeights)
{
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
    resize(int(std::ceil(m.totalWidth)), int(std::ceil(m.totalHeight)));
}

void MdTableView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    draw(painter);
}

void MdTableView::draw(QPainter &p) const
{
    const double W = width();
    const double H = height();
    if (W <= 0 || H <= 0 || m_colW.isEmpty() || m_rowH.isEmpty())
        return;
    const Appearance appearance = Theme::effectiveAppearance(this);
    const QColor grid = Theme::separatorColor().resolved(appearance);
    p.save();
    p.fillRect(QRectF(0, 0, W, m_rowH.first()), Theme::alternatingContentBackground().resolved(appearance));

    QPainterPath path;
    for (qsizetype k = 2; k < m_rowY.size(); ++k) {
        path.moveTo(0, m_rowY[k] + 0.5);
        path.lineTo(W, m_rowY[k] + 0.5);
    }
    for (qsizetype k = 1; k < m_colX.size(); ++k) {
        path.moveTo(m_colX[k] + 0.5, 0);
        path.lineTo(m_colX[k] + 0.5, H);
    }
    p.setPen(QPen(grid, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.drawLine(QLineF(0, m_rowH.first() + 0.5, W, m_rowH.first() + 0.5));
    p.drawRect(QRectF(0.5, 0.5, W - 1, H - 1));

    const QColor headerColor = Theme::headerTextColor().resolved(appearance);
    for (qsizetype i = 0; i < m_header.size(); ++i)
        drawCell(p, m_header.at(i), int(i), 0, TableFactory::headerFont(), headerColor);
    const QColor label = Theme::labelColor().resolved(appearance);
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        const QStringList &row = m_rows.at(r);
        for (qsizetype i = 0; i < row.size(); ++i)
            drawCell(p, row.at(i), int(i), int(r + 1), TableFactory::bodyFont(), label);
    }
    p.restore();
}

namespace {

struct CellLayout {
    std::unique_ptr<QTextLayout> layout;
    double width = 0;
    double lineHeight = 0;
};

CellLayout layoutCell(const QString &text, const QFont &font, const QColor &color, Appearance appearance)
{
    StyledText styled = MarkdownInline::attributed(text, font, appearance);
    styled.setForegroundWhereMissing(color);
    CellLayout cell;
    cell.layout = std::make_unique<QTextLayout>(styled.text, font);
    cell.layout->setFormats(QList<QTextLayout::FormatRange>(styled.runs.begin(), styled.runs.end()));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    cell.layout->setTextOption(option);
    cell.layout->beginLayout();
    QTextLine line = cell.layout->createLine();
    if (line.isValid())
        line.setLeadingIncluded(true);
    cell.layout->endLayout();
    cell.width = line.isValid() ? std::ceil(line.naturalTextWidth()) : 0;
    const QFontMetricsF m(font);
    cell.lineHeight = std::ceil(m.ascent() + m.descent() + std::max<qreal>(0, m.leading()));
    return cell;
}

} // namespace

std::pair<double, double> MdTableView::cellTextSpan(int col, int row) const
{
    const QString text = row == 0 ? m_header.value(col) : m_rows.value(row - 1).value(col);
    if (text.isEmpty() || col >= m_colX.size() || row >= m_rowY.size())
        return {0, 0};
    const QFont &font = row == 0 ? TableFactory::headerFont() : TableFactory::bodyFont();
    const CellLayout cell = layoutCell(text, font, QColor(), Theme::effectiveAppearance(this));
    const TableAlign align = col < m_aligns.size() ? m_aligns[col] : TableAlign::left;
    double x = m_colX[col] + 10;
    if (align == TableAlign::center)
        x = m_colX[col] + (m_colW[col] - cell.width) * 0.5;
    else if (align == TableAlign::right)
        x = m_colX[col] + m_colW[col] - 10 - cell.width;
    return {x, cell.width};
}

void MdTableView::drawCell(QPainter &p, const QString &text, int col, int row, const QFont &font,
                           const QColor &color) const
{
    if (text.isEmpty() || col >= m_colX.size() || row >= m_rowY.size())
        return;
    const CellLayout cell = layoutCell(text, font, color, Theme::effectiveAppearance(this));
    const TableAlign align = col < m_aligns.size() ? m_aligns[col] : TableAlign::left;
    double x = m_colX[col] + 10;
    if (align == TableAlign::center)
        x = m_colX[col] + (m_colW[col] - cell.width) * 0.5;
    else if (align == TableAlign::right)
        x = m_colX[col] + m_colW[col] - 10 - cell.width;
    const double y = m_rowY[row] + (m_rowH[row] - cell.lineHeight) * 0.5;
    cell.layout->draw(&p, QPointF(x, y));
}
