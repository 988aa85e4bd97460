#pragma once

#include "markdown/MarkdownParser.h"
#include "ui/views/ContentBlock.h"

#include <QFont>
#include <QHash>
#include <QList>

#include <memory>

class QPainter;

// The measures of a Markdown table: its two fonts, column widths from the cells as they are
// drawn (inline Markdown styled: bold, code spans in the monospaced font), and row heights.
namespace TableFactory {

[[nodiscard]] const QFont &bodyFont();
[[nodiscard]] const QFont &headerFont();

struct Metrics {
    QList<double> columnWidths;
    QList<double> rowHeights; // the header row first
    double totalWidth = 0;
    double totalHeight = 0;
};

[[nodiscard]] Metrics metrics(const QStringList &header, const QList<QStringList> &rows);
// The drawn width of one cell's text in a font, rounded up; 0 for an empty text.
[[nodiscard]] double cellWidth(const QString &text, const QFont &font);
// One row's cell widths for the header's columns.
[[nodiscard]] QList<double> rowWidths(const QStringList &cells, qsizetype columns, const QFont &font);
// The metrics of rows already measured (the header row first).
[[nodiscard]] Metrics metricsOf(const QList<QList<double>> &cellWidths, qsizetype bodyRows);
// A line of a font: ascender minus descender plus leading, rounded up.
[[nodiscard]] double lineHeight(const QFont &font);

} // namespace TableFactory

// A Markdown table of an answer, painted as one grid: a shaded header row, columns as wide
// as their widest cell, each cell's inline Markdown styled and aligned as its column asks;
// cell texts do not wrap. It is no wider than the column allows and scrolls sideways (with
// a scroll bar under it) when the table is wider.
class TableBlock final : public ContentBlock {
public:
    TableBlock(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns);
    ~TableBlock() override;

    [[nodiscard]] Kind kind() const override { return Kind::table; }
    [[nodiscard]] bool update(const RenderItem &item) override;
    // Other body rows under the same header (a table that grows while streaming): rows
    // equal to the shown ones keep their measures and laid-out cells.
    void setRows(QList<QStringList> rows);

    [[nodiscard]] double naturalWidth(double limit) override;
    double layout(double width, double top, double bottom) override;
    [[nodiscard]] double height() const override { return m_height; }
    [[nodiscard]] bool isExact() const override { return true; }
    void release(double top, double bottom) override;
    void paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance) override;
    [[nodiscard]] QList<SelectionHit> selectionHits(const QRectF &band) override;
    [[nodiscard]] QString plainText() const override;
    [[nodiscard]] std::optional<SideScroll> sideScroll() const override;

    [[nodiscard]] const QStringList &header() const { return m_header; }
    [[nodiscard]] const QList<QStringList> &rows() const { return m_rows; }
    [[nodiscard]] const QList<TableAlign> &aligns() const { return m_aligns; }
    [[nodiscard]] const QList<double> &colW() const { return m_colW; }
    [[nodiscard]] const QList<double> &rowH() const { return m_rowH; }
    [[nodiscard]] const QList<double> &colX() const { return m_colX; }
    [[nodiscard]] const QList<double> &rowY() const { return m_rowY; }
    [[nodiscard]] double totalWidth() const { return m_totalWidth; }
    [[nodiscard]] double totalHeight() const { return m_totalHeight; }
    // The width shown: the table's or the column's, whichever is smaller.
    [[nodiscard]] double boxWidth() const { return std::min(m_maxWidth, m_totalWidth); }
    [[nodiscard]] bool hasHorizontalScroller() const { return m_maxWidth < m_totalWidth; }

    // Draws the table at the painter's origin: only the rows that meet `exposed` (all for an
    // empty rectangle), in the table's own coordinates.
    void drawTable(QPainter &painter, const QRectF &exposed, Appearance appearance);
    // Where a cell's text starts and how wide it is (x, width), as drawn.
    [[nodiscard]] std::pair<double, double> cellTextSpan(int col, int row);
    // The rows a rectangle (the table's coordinates) meets, top row first: each row's
    // rectangle and its cells joined by TAB (the header row is row 0).
    [[nodiscard]] QList<std::pair<QRectF, QString>> selectionRows(const QRectF &rect) const;
    // Cells laid out for drawing so far (tests check that a paint lays out only what shows).
    [[nodiscard]] qsizetype laidOutCellCount() const { return m_cells.size(); }

private:
    [[nodiscard]] TextBlock &cell(int col, int row);
    [[nodiscard]] double cellX(int col, double textWidth) const;
    void measureRows(qsizetype from);
    void applyMetrics();

    QStringList m_header;
    QList<QStringList> m_rows;
    QList<TableAlign> m_aligns;
    QList<double> m_colW;
    QList<double> m_rowH;
    QList<double> m_colX;
    QList<double> m_rowY;
    double m_totalWidth = 0;
    double m_totalHeight = 0;
    double m_maxWidth = 0;
    double m_height = 0;
    // Each row's measured cell widths (header row first).
    QList<QList<double>> m_cellWidths;
    // Cells laid out for drawing, by row and column; a paint adds only the rows it shows.
    QHash<quint64, std::shared_ptr<TextBlock>> m_cells;
};
