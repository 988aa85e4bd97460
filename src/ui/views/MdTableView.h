#pragma once

#include "markdown/MarkdownParser.h"
#include "theme/Theme.h"
#include "ui/views/TableBlock.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <optional>

class QPainter;
class QTextLayout;
class MdTableView;
class TableScrollView;

// A Markdown table drawn as one grid: a shaded header row, columns as wide as their widest
// cell, each cell's inline Markdown styled and aligned as its column asks. Cell texts do not wrap.
namespace TableFactory {

struct GridTable {
    std::unique_ptr<TableScrollView> view;
    double height = 0;
};

// A scroll view no wider than maxWidth holding a new table view; it scrolls sideways when
// the table is wider. The height includes the scroll bar when there is one.
[[nodiscard]] GridTable gridTable(const QStringList &header, const QList<QStringList> &rows,
                                  const QList<TableAlign> &aligns, double maxWidth);

} // namespace TableFactory

class MdTableView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MdTableView)

public:
    // A table with the given geometry.
    MdTableView(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns, const TableFactory::Metrics &m,
                QWidget *parent = nullptr);
    ~MdTableView() override;
    // A table measured from its cells.
    [[nodiscard]] static std::unique_ptr<MdTableView> measured(QStringList header, QList<QStringList> rows,
                                                               QList<TableAlign> aligns);

    [[nodiscard]] const QStringList &header() const { return m_header; }
    [[nodiscard]] const QList<QStringList> &rows() const { return m_rows; }
    [[nodiscard]] const QList<TableAlign> &aligns() const { return m_aligns; }
    [[nodiscard]] const QList<double> &colW() const { return m_colW; }
    [[nodiscard]] const QList<double> &rowH() const { return m_rowH; }
    [[nodiscard]] const QList<double> &colX() const { return m_colX; }
    [[nodiscard]] const QList<double> &rowY() const { return m_rowY; }
    [[nodiscard]] double totalWidth() const { return m_totalWidth; }
    [[nodiscard]] double totalHeight() const { return m_totalHeight; }

    // Shows other body rows under the same header (a table that grows while streaming):
    // rows equal to the shown ones keep their measured widths and laid-out cells, only the
    // others are measured, and the columns follow the widest cells. The view's size follows.
    void setRows(QList<QStringList> rows);

    // Draws the table into a painter, in the view's coordinates: only the rows that meet
    // `exposed` (all of them for an empty rectangle).
    void draw(QPainter &painter, const QRectF &exposed = QRectF()) const;
    // Where a cell's text starts and how wide it is (x, width), as draw() places it.
    [[nodiscard]] std::pair<double, double> cellTextSpan(int col, int row) const;
    // The rows a rectangle (in the view's coordinates) meets, top row first: each row's
    // rectangle and its cells joined by TAB (the header row is row 0).
    [[nodiscard]] QList<std::pair<QRectF, QString>> selectionRows(const QRectF &rect) const;
    // The table as text, rows on lines and cells joined by TAB (what screen readers get).
    [[nodiscard]] QString plainText() const;
    // Cells laid out so far (tests check that a paint lays out only what it shows).
    [[nodiscard]] qsizetype laidOutCellCount() const { return qsizetype(m_cells.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Cell;
    [[nodiscard]] const Cell &cell(int col, int row) const;
    [[nodiscard]] double cellX(int col, double textWidth) const;
    void measureRows(qsizetype from);
    void applyGeometry();

    QStringList m_header;
    QList<QStringList> m_rows;
    QList<TableAlign> m_aligns;
    QList<double> m_colW;
    QList<double> m_rowH;
    QList<double> m_colX;
    QList<double> m_rowY;
    double m_totalWidth = 0;
    double m_totalHeight = 0;
    // Each row's measured cell widths (header row first); empty when the geometry was given.
    QList<QList<double>> m_cellWidths;
    // Cells laid out for drawing, by row and column, for one appearance; a width change
    // keeps them (cells do not wrap), a paint only adds the rows it shows.
    mutable QHash<quint64, std::shared_ptr<Cell>> m_cells;
    mutable std::optional<Appearance> m_cellsAppearance;
};

// The scroll view around a table: as wide as the table or the width allowed, whichever is
// smaller, with a horizontal scroller when the table is wider. It is laid out again in
// place for new rows or another width, keeping the table view.
class TableScrollView final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TableScrollView)

public:
    TableScrollView(std::unique_ptr<MdTableView> table, double maxWidth, QWidget *parent = nullptr);

    [[nodiscard]] MdTableView *table() const { return m_table; }
    [[nodiscard]] double maxWidth() const { return m_maxWidth; }
    void setMaxWidth(double maxWidth);
    void setRows(QList<QStringList> rows);
    // The view's height: the table's and the scroller's.
    [[nodiscard]] double viewHeight() const { return m_height; }

private:
    void layoutView();

    MdTableView *m_table = nullptr;
    double m_maxWidth = 0;
    double m_height = 0;
};
