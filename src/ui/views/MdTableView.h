#pragma once

#include "markdown/MarkdownParser.h"

#include <QFont>
#include <QList>
#include <QWidget>

#include <memory>

class QPainter;
class QScrollArea;

// A Markdown table drawn as one grid: a shaded header row, columns as wide as their widest
// cell, each cell's inline Markdown styled and aligned as its column asks. Cell texts do not wrap.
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

struct GridTable {
    std::unique_ptr<QScrollArea> view;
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
    MdTableView(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns, const TableFactory::Metrics &m,
                QWidget *parent = nullptr);

    [[nodiscard]] const QStringList &header() const { return m_header; }
    [[nodiscard]] const QList<QStringList> &rows() const { return m_rows; }
    [[nodiscard]] const QList<TableAlign> &aligns() const { return m_aligns; }
    [[nodiscard]] const QList<double> &colW() const { return m_colW; }
    [[nodiscard]] const QList<double> &rowH() const { return m_rowH; }
    [[nodiscard]] const QList<double> &colX() const { return m_colX; }
    [[nodiscard]] const QList<double> &rowY() const { return m_rowY; }

    // Draws the whole table into a painter, in the view's coordinates.
    void draw(QPainter &painter) const;
    // Where a cell's text starts and how wide it is (x, width), as draw() places it.
    [[nodiscard]] std::pair<double, double> cellTextSpan(int col, int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawCell(QPainter &painter, const QString &text, int col, int row, const QFont &font,
                  const QColor &color) const;

    QStringList m_header;
    QList<QStringList> m_rows;
    QList<TableAlign> m_aligns;
    QList<double> m_colW;
    QList<double> m_rowH;
    QList<double> m_colX;
    QList<double> m_rowY;
};
