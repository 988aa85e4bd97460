/*
 * Checks the geometry, painting, selection and in-place updates of the blocks that an answer is
 * drawn with: code, tables, text and dividers. Blocks are built directly or from rendered
 * Markdown, and most tests call layout() with a width before they read rectangles, scroll state or
 * heights. Painting goes to an offscreen image, whose pixels and the table's count of laid-out
 * cells show what was really drawn. Expected sizes are mostly derived from the block's own
 * measurements instead of fixed numbers, because text widths depend on the installed fonts.
 */
#include "markdown/MarkdownRenderer.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/views/CodeBlock.h"
#include "ui/views/ContentBlock.h"
#include "ui/views/TableBlock.h"
#include "ui/views/TextBlock.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

// Paints the block at the image's origin, so pixel positions equal the block's own coordinates.
// The image starts transparent, so a pixel with some alpha was painted by the block. The whole
// image counts as exposed.
QImage paintBlock(ContentBlock &block, Appearance appearance, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    block.paint(painter, QPointF(0, 0), QRectF(QPointF(0, 0), QSizeF(size)), appearance);
    return image;
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one that has a partner ending in _data
// once per row. Each test makes its own blocks, so they do not depend on their order.
class TestContentBlocks final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void codeBlockHeight();
    void codeBlockLanguageLabel_data();
    void codeBlockLanguageLabel();
    void codeBlockScroller_data();
    void codeBlockScroller();
    void codeBlockPaintsInTheAppearance();
    void codeGrowsInPlace();
    void codeHits();
    void maxLineWidth();

    void tableSize();
    void tableScrollsWhenWider();
    void tableDrawsDegenerateTables_data();
    void tableDrawsDegenerateTables();
    void alignedCells();
    void extraCellsAreNotDrawn();
    void tableMeasuresStyledCells();
    void tablePaintsOnlyExposedRows();
    void tableTakesNewRowsInPlace();
    void tableSelectionRows();

    void textBlockInsets();
    void updatesInPlace_data();
    void updatesInPlace();
};

void TestContentBlocks::codeBlockHeight()
{
    const QString code = QStringLiteral("строка1\n┌────┐\n│ a  │\n└────┘\nстрока5\nстрока6\nстрока7\nстрока8");
    CodeBlock block(std::nullopt, code);
    const double height = block.layout(400, 0, 1000);
    QVERIFY(height > 100);
    // Header 24, the text with 6 of inset above and below, 6 below.
    QCOMPARE(block.codeRect(), QRectF(10, 24, 380, height - 30));
    // Copying must give back the source exactly, box-drawing characters and line breaks included.
    QCOMPARE(block.copySource(), code);
    QCOMPARE(block.copyButtonRect().right(), 400.0 - 10);
    // The next block starts 8 below this one.
    QCOMPARE(block.placement().advance, height + 8);
}

void TestContentBlocks::codeBlockLanguageLabel_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("shown");
    // An empty string stands for a missing language here; the test turns it into nullopt, and the
    // block then shows "code".
    QTest::newRow("none") << QString() << QStringLiteral("code");
    QTest::newRow("case kept") << QStringLiteral("Python") << QStringLiteral("Python");
}

void TestContentBlocks::codeBlockLanguageLabel()
{
    QFETCH(QString, lang);
    QFETCH(QString, shown);
    CodeBlock block(lang.isEmpty() ? std::nullopt : std::optional<QString>(lang), QStringLiteral("x"));
    block.layout(300, 0, 100);
    QCOMPARE(block.languageTitle(), shown);
    // 16 high and 4 from the top, so the label sits in the middle of the 24 high header.
    QCOMPARE(block.languageRect(), QRectF(10, 4, 200, 16));
}

void TestContentBlocks::codeBlockScroller_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("scroller");
    QTest::addColumn<bool>("scrolls");
    // 200 letters are far wider than the 300 the test lays out with, so this line has to overflow.
    const QString longLine(200, u'x');
    QTest::newRow("short lines") << QStringLiteral("a\nb") << false << false;
    // A single long line gets no bar; it still scrolls sideways (by the wheel).
    QTest::newRow("one long line") << longLine << false << true;
    QTest::newRow("long line and a second") << longLine + QStringLiteral("\nb") << true << true;
}

void TestContentBlocks::codeBlockScroller()
{
    QFETCH(QString, code);
    QFETCH(bool, scroller);
    QFETCH(bool, scrolls);
    CodeBlock block(std::nullopt, code);
    const double height = block.layout(300, 0, 100);
    QCOMPARE(block.hasHorizontalScroller(), scroller);
    const std::optional<ContentBlock::SideScroll> side = block.sideScroll();
    QCOMPARE(side.has_value(), scrolls);
    // Blocks whose code fits have no side scroll, so there is nothing further to compare for them.
    if (side) {
        QCOMPARE(side->bar, scroller);
        // The content that scrolls is 20 wider than the widest line of code.
        QCOMPARE(side->contentWidth, CodeBlock::maxLineWidth(code) + 20);
        // A position far beyond the end must be pulled back to the maximum instead of scrolling
        // the code out of sight.
        block.setScrollX(1e9);
        QCOMPARE(block.scrollX(), side->maximum());
    }
    // The bar adds to the height instead of covering the last line.
    QCOMPARE(height, block.codeRect().height() + 30 + (scroller ? ContentBlock::scrollBarHeight() : 0));
}

void TestContentBlocks::codeBlockPaintsInTheAppearance()
{
    // One block, both appearances: the box and the code take the painting appearance's colours.
    CodeBlock block(QStringLiteral("python"), QStringLiteral("def f(): return 42  # x"));
    const double height = block.layout(400, 0, 200);
    // The same block is painted dark first and then light, so colours kept from the first pass
    // would make the second one fail.
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        const QImage image = paintBlock(block, appearance, QSize(400, int(height)));
        // The code rectangle ends 6 above the bottom, so a pixel 3 above it shows only the box's
        // background, whatever the glyphs look like.
        QCOMPARE(image.pixelColor(200, int(height) - 3).rgb(), Theme::vmCodeBlockBG().resolved(appearance).rgb());
        // The code's glyphs are in the code colour alone.
        bool codeColour = false;
        const QRectF code = block.codeRect();
        for (int x = int(code.left()); x < int(code.right()) && !codeColour; ++x) {
            for (int y = int(code.top()); y < int(code.bottom()); ++y) {
                // Needs an exact match. Smoothed glyph edges are mixed with the background and do
                // not count, so at least one pixel must be fully covered by a glyph.
                if (image.pixelColor(x, y).rgb() == Theme::vmCodeText().resolved(appearance).rgb()) {
                    codeColour = true;
                    break;
                }
            }
        }
        QVERIFY(codeColour);
    }
}

void TestContentBlocks::codeGrowsInPlace()
{
    CodeBlock block(QStringLiteral("python"), QStringLiteral("a = 1\nb"));
    const double height = block.layout(300, 0, 1000);
    // Begins with the old text, as an answer does while it streams in. The second line gets more
    // than 60 characters: too wide for 300 but narrow enough for 600, which the scroller checks
    // below rely on.
    const QString grown = QStringLiteral("a = 1\nb = 2  # ") + QString(60, u'x') + QStringLiteral("\nc = 3");
    // update() takes a rendered item, so the new code goes through the Markdown renderer first.
    // True means that the block took it over and need not be replaced.
    QVERIFY(block.update(
        MarkdownRenderer::render(QStringLiteral("```python\n") + grown + QStringLiteral("\n```"), 14).first()));
    QCOMPARE(block.copySource(), grown);
    // The block grows by the third line and also by the scroll bar, which the longer second line
    // now needs.
    QVERIFY(block.layout(300, 0, 1000) > height);
    QVERIFY(block.hasHorizontalScroller());
    // The width the block holds after growing must equal one measured from the whole code.
    QCOMPARE(block.widestLine(), CodeBlock::maxLineWidth(grown));
    // Another width: the box follows.
    block.layout(600, 0, 1000);
    QCOMPARE(block.copyButtonRect().right(), 600.0 - 10);
    QVERIFY(!block.hasHorizontalScroller());
    // Another language is another block.
    QVERIFY(!block.update(MarkdownRenderer::render(QStringLiteral("```c\nx\n```"), 14).first()));
}

void TestContentBlocks::codeHits()
{
    CodeBlock block(QStringLiteral("python"), QStringLiteral("print(1)\nprint(2)"));
    const double height = block.layout(600, 0, 400);
    // The area covers the whole block, so the hits contain everything that can be selected in it:
    // the language label and the code, but not the caption of the copy button.
    QStringList texts;
    for (const SelectionHit &hit : block.selectionHits(QRectF(0, 0, 600, height)))
        texts.append(hit.text);
    QVERIFY2(texts.contains(QStringLiteral("python")), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(QStringLiteral("print(1)\nprint(2)")));
    QVERIFY(!texts.contains(QStringLiteral("Копировать")));
    // The button's area yields the copy action, while a click in the code has none and stays free
    // for selecting.
    QCOMPARE(block.actionAt(block.copyButtonRect().center()).kind, ContentBlock::Action::Kind::copyCode);
    QCOMPARE(block.actionAt(block.codeRect().center()).kind, ContentBlock::Action::Kind::none);
    block.setFeedback(CodeBlock::Feedback::copied);
    QCOMPARE(block.copyTitle(), QStringLiteral("Скопировано"));
    // The new title may have another width; the button keeps its right edge and takes up the
    // difference on the left.
    QCOMPARE(block.copyButtonRect().right(), 600.0 - 10);
}

void TestContentBlocks::maxLineWidth()
{
    // QCOMPARE allows doubles a relative difference only, so against 0.0 nothing but zero passes.
    QCOMPARE(CodeBlock::maxLineWidth(QString()), 0.0);
    const double one = CodeBlock::maxLineWidth(QStringLiteral("abc"));
    QVERIFY(one > 0);
    // The result is the maximum over the lines: the empty line and the shorter ones change
    // nothing, and widths are not added up.
    QCOMPARE(CodeBlock::maxLineWidth(QStringLiteral("a\n\nabc\nab")), one);
}

void TestContentBlocks::tableSize()
{
    TableBlock table({QStringLiteral("Имя"), QStringLiteral("Возраст")},
                     {{QStringLiteral("Пётр"), QStringLiteral("30")}}, {TableAlign::left, TableAlign::right});
    const double height = table.layout(500, 0, 100);
    QVERIFY(table.boxWidth() > 80);
    QVERIFY(height > 40);
    QVERIFY(!table.hasHorizontalScroller());
    QVERIFY(!table.sideScroll());
    // The second column starts where the first ends, without a gap. The rows work the same way,
    // with the header as row 0 and the first body row as row 1.
    QCOMPARE(table.colX(), (QList<double>{0, table.colW().at(0)}));
    QCOMPARE(table.rowY(), (QList<double>{0, table.rowH().at(0)}));
    // With practically no limit on the width, the table asks for its columns plus 2.
    QCOMPARE(table.naturalWidth(1e9), table.totalWidth() + 2);
}

void TestContentBlocks::tableScrollsWhenWider()
{
    const QString wide(40, u'ш');
    // Makes sure of the precondition: the columns are well over the 100 given below, whatever font
    // is in use.
    QVERIFY(TableFactory::metrics({wide, wide}, {}).totalWidth > 300);
    TableBlock table({wide, wide}, {{QStringLiteral("1"), QStringLiteral("2")}}, {TableAlign::left, TableAlign::left});
    const double height = table.layout(100, 0, 100);
    // The box stops at the available width; the rest of the columns is reached by scrolling.
    QCOMPARE(table.boxWidth(), 100.0);
    QVERIFY(table.hasHorizontalScroller());
    const std::optional<ContentBlock::SideScroll> side = table.sideScroll();
    QVERIFY(side && side->bar && side->maximum() > 0);
    // Every row stays visible above the bar.
    QCOMPARE(height, std::ceil(table.totalHeight()) + ContentBlock::scrollBarHeight());
    table.setScrollX(50);
    QCOMPARE(table.scrollX(), 50.0);
    // The rows under the band follow the scroll.
    QCOMPARE(table.selectionHits(QRectF(10, 2, 4, 4)).value(0).rects.value(0).left(), -50.0);
}

void TestContentBlocks::tableDrawsDegenerateTables_data()
{
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::newRow("no body rows") << QStringList{QStringLiteral("Только"), QStringLiteral("Шапка")}
                                  << QList<QStringList>{};
    QTest::newRow("one column") << QStringList{QStringLiteral("Колонка")}
                                << QList<QStringList>{{QStringLiteral("одна колонка")}};
    // Nothing to look at in this case; it only has to get through construction, layout and
    // painting.
    QTest::newRow("no columns") << QStringList{} << QList<QStringList>{};
}

void TestContentBlocks::tableDrawsDegenerateTables()
{
    QFETCH(QStringList, header);
    QFETCH(QList<QStringList>, rows);
    // One alignment per header cell, so the list is empty for the table without columns.
    TableBlock table(header, rows, QList<TableAlign>(header.size(), TableAlign::left));
    table.layout(500, 0, 100);
    const QImage image = paintBlock(table, Appearance::light, QSize(200, 100));
    // The header fill shows wherever there is a table.
    if (!header.isEmpty())
        QVERIFY(image.pixelColor(5, 5).alpha() > 0);
}

void TestContentBlocks::alignedCells()
{
    TableBlock right({QStringLiteral("Возраст")}, {{QStringLiteral("30")}}, {TableAlign::right});
    // The column comes first and the row second, with row 0 as the header, so this is the cell
    // "30". No layout() is needed, as the columns are already measured when the table is made.
    const auto [x, width] = right.cellTextSpan(0, 1);
    QVERIFY(width > 0);
    // Text aligned to the right ends 10 before the column's edge.
    QCOMPARE(x + width, right.colW().at(0) - 10);
    TableBlock centred({QStringLiteral("Возраст")}, {{QStringLiteral("30")}}, {TableAlign::center});
    const auto [cx, cw] = centred.cellTextSpan(0, 1);
    // Half of the free space goes to the left: a text 20 wide in a column of 60 starts at 20.
    QCOMPARE(cx, (centred.colW().at(0) - cw) * 0.5);
}

void TestContentBlocks::extraCellsAreNotDrawn()
{
    TableBlock table({QStringLiteral("a")}, {{QStringLiteral("1"), QStringLiteral("лишняя")}}, {TableAlign::left});
    table.layout(500, 0, 100);
    QCOMPARE(table.colW().size(), 1);
    // The header decides the number of columns. A cell beyond it has no span, neither a position
    // nor a width.
    QCOMPARE(table.cellTextSpan(1, 1), (std::pair<double, double>(0, 0)));
    (void)paintBlock(table, Appearance::light, QSize(200, 100));
    // The header cell and one body cell; the extra cell is not even laid out.
    QCOMPARE(table.laidOutCellCount(), 2);
}

void TestContentBlocks::tableMeasuresStyledCells()
{
    // A cell is as wide as it is drawn: markers go, bold and code spans keep their fonts.
    const double plain = TableFactory::cellWidth(QStringLiteral("жирный"), TableFactory::bodyFont());
    // Bold glyphs may be wider than plain ones but not narrower here.
    QVERIFY(TableFactory::cellWidth(QStringLiteral("**жирный**"), TableFactory::bodyFont()) >= plain);
    // The escaped asterisks are drawn as characters, so that cell shows how wide the text would be
    // with its markers. The bold cell has to stay below that, with 1 to spare.
    QVERIFY(TableFactory::cellWidth(QStringLiteral("**жирный**"), TableFactory::bodyFont()) <
            TableFactory::cellWidth(QStringLiteral("\\*\\*жирный\\*\\*"), TableFactory::bodyFont()) + 1);
    QCOMPARE(TableFactory::cellWidth(QString(), TableFactory::bodyFont()), 0.0);
}

void TestContentBlocks::tablePaintsOnlyExposedRows()
{
    QList<QStringList> rows;
    for (int r = 0; r < 1000; ++r)
        rows.append({QStringLiteral("строка %1").arg(r), QStringLiteral("**%1**").arg(r * 7)});
    TableBlock table({QStringLiteral("Имя"), QStringLiteral("Число")}, rows, {TableAlign::left, TableAlign::right});
    table.layout(500, 0, 100);
    // layout() sizes the columns and rows but keeps no laid-out cells; these are made on painting,
    // which keeps a long table cheap.
    QCOMPARE(table.laidOutCellCount(), 0);
    QImage image(int(table.boxWidth()), int(table.totalHeight()) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Starts at the top of row 500 and ends 1 before the end of row 502, since rows with one line
    // each are equally high. Without the -1 the band would touch row 503.
    const QRectF exposed(0, table.rowY().at(500), table.boxWidth(), table.rowH().at(500) * 3 - 1);
    table.paint(painter, QPointF(0, 0), exposed, Appearance::light);
    // Three rows of two cells; painting them again lays nothing out again.
    QCOMPARE(table.laidOutCellCount(), 6);
    table.paint(painter, QPointF(0, 0), exposed, Appearance::light);
    QCOMPARE(table.laidOutCellCount(), 6);
    painter.end();
    // Looks into the middle one of the three rows, just below its top, to see that something was
    // painted there and not merely counted.
    QVERIFY(image.pixelColor(int(table.colX().at(1)), int(table.rowY().at(501)) + 2).alpha() > 0);
    // Rows far from the view let go of their cells.
    table.release(0, 100);
    // The range 0 to 100 is near the table's top, far from row 500, so all six cells are dropped.
    QCOMPARE(table.laidOutCellCount(), 0);
}

void TestContentBlocks::tableTakesNewRowsInPlace()
{
    TableBlock table({QStringLiteral("a"), QStringLiteral("b")}, {{QStringLiteral("1"), QStringLiteral("2")}},
                     {TableAlign::left, TableAlign::left});
    table.layout(300, 0, 100);
    (void)paintBlock(table, Appearance::light, QSize(600, 200));
    // Two cells in the header and two in the only body row.
    QCOMPARE(table.laidOutCellCount(), 4);
    const QList<QStringList> more{{QStringLiteral("1"), QStringLiteral("2")},
                                  {QStringLiteral("очень длинная ячейка таблицы"), QStringLiteral("3")}};
    // The first row is repeated unchanged and a second one with a much longer cell is added, as
    // happens when a table streams in.
    table.setRows(more);
    // The unchanged rows keep their cells; the columns follow the widest cell.
    QCOMPARE(table.laidOutCellCount(), 4);
    // Metrics worked out from scratch serve as the reference: updating in place must not end in
    // other sizes.
    const auto fresh = TableFactory::metrics({QStringLiteral("a"), QStringLiteral("b")}, more);
    QCOMPARE(table.colW(), fresh.columnWidths);
    // The header and two body rows.
    QCOMPARE(table.rowY().size(), 3);
    // The new rows change the column widths, so the box and the scroller are compared only after
    // another layout.
    table.layout(300, 0, 100);
    QCOMPARE(table.boxWidth(), std::min(300.0, fresh.totalWidth));
    // Whether 300 is enough depends on the font, so the expectation follows the measured width.
    QCOMPARE(table.hasHorizontalScroller(), fresh.totalWidth > 300);
    // At 800 the table fits, so the height contains no bar.
    QCOMPARE(table.layout(800, 0, 100), std::ceil(fresh.totalHeight));
    QVERIFY(!table.hasHorizontalScroller());
}

void TestContentBlocks::tableSelectionRows()
{
    TableBlock table({QStringLiteral("Имя"), QStringLiteral("Возраст")},
                     {{QStringLiteral("Пётр"), QStringLiteral("30")}, {QStringLiteral("Анна"), QString()}},
                     {TableAlign::left, TableAlign::right});
    table.layout(500, 0, 100);
    // The band starts 1 below the top of row 1 and reaches 3 past that height, into row 2, so it
    // touches both body rows but not the header. It is only 2 wide and inside the first column,
    // yet each hit carries the text of its whole row.
    const auto rows = table.selectionRows(QRectF(5, table.rowY().at(1) + 1, 2, table.rowH().at(1) + 2));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).second, QStringLiteral("Пётр\t30"));
    // An empty cell keeps its tab, so pasted rows still line up in columns.
    QCOMPARE(rows.at(1).second, QStringLiteral("Анна\t"));
    QCOMPARE(rows.at(0).first, QRectF(0, table.rowY().at(1), std::ceil(table.totalWidth()), table.rowH().at(1)));
    // The plain text has the header first, a tab between cells and a line break between rows, with
    // none at the end.
    QCOMPARE(table.plainText(), QStringLiteral("Имя\tВозраст\nПётр\t30\nАнна\t"));
}

void TestContentBlocks::textBlockInsets()
{
    // Text sits 1 below its block's top and 1 above its bottom, as the text views did.
    const RenderItem item = MarkdownRenderer::render(QStringLiteral("Короткий текст."), 14).first();
    std::unique_ptr<ContentBlock> block = ContentBlock::make(item);
    const double height = block->layout(300, 0, 100);
    // Lays out the same styled text without the surrounding block, so the difference of 2 is
    // exactly the two insets.
    TextBlock reference(item.styled);
    QCOMPARE(height, std::ceil(reference.layout(300)) + 2);
    QCOMPARE(block->placement().advance, height + 8);
    QCOMPARE(block->selectionHits(QRectF(0, 0, 300, height)).value(0).rects.value(0).top(), 1.0);
    const RenderItem rule = MarkdownRenderer::render(QStringLiteral("---"), 14).first();
    std::unique_ptr<ContentBlock> divider = ContentBlock::make(rule);
    QCOMPARE(divider->layout(300, 0, 100), 1.0);
    QCOMPARE(divider->placement().top, 4.0);
    // 4 above the line, 1 for the line itself and 7 below make 12.
    QCOMPARE(divider->placement().advance, 12.0);
}

void TestContentBlocks::updatesInPlace_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("text grows") << QStringLiteral("Абзац") << QStringLiteral("Абзац длиннее") << true;
    QTest::newRow("code grows") << QStringLiteral("```\na\n```") << QStringLiteral("```\na\nb\n```") << true;
    // The code is the same and only the language differs, which is enough for a refusal.
    QTest::newRow("code, other language") << QStringLiteral("```c\na\n```") << QStringLiteral("```py\na\n```") << false;
    QTest::newRow("table rows") << QStringLiteral("| a |\n|---|\n| 1 |") << QStringLiteral("| a |\n|---|\n| 1 |\n| 2 |")
                                << true;
    // New body rows are taken in place, but another header asks for a new block.
    QTest::newRow("table, other header") << QStringLiteral("| a |\n|---|") << QStringLiteral("| b |\n|---|") << false;
    QTest::newRow("divider") << QStringLiteral("---") << QStringLiteral("---") << true;
    QTest::newRow("text to code") << QStringLiteral("a") << QStringLiteral("```\na\n```") << false;
}

void TestContentBlocks::updatesInPlace()
{
    // A block brought up to a new version of its item lays out as a new block would.
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, inPlace);
    const RenderItem old = MarkdownRenderer::render(before, 14).first();
    const RenderItem item = MarkdownRenderer::render(after, 14).first();
    std::unique_ptr<ContentBlock> block = ContentBlock::make(old);
    // Laid out before the update, so the block already holds sizes for the old item that the
    // update must not leave behind.
    block->layout(300, 0, 1000);
    QCOMPARE(block->update(item), inPlace);
    // A refused item needs a new block, so there is no updated one to compare.
    if (!inPlace)
        return;
    std::unique_ptr<ContentBlock> fresh = ContentBlock::make(item);
    // 250 instead of the earlier 300: the updated block has to wrap its text and size its box
    // again, not reuse the old result.
    QCOMPARE(block->layout(250, 0, 1000), fresh->layout(250, 0, 1000));
    QCOMPARE(block->placement().advance, fresh->placement().advance);
    QCOMPARE(block->naturalWidth(1e9), fresh->naturalWidth(1e9));
    QCOMPARE(block->plainText(), fresh->plainText());
}

QUENDRA_TEST_GUI_MAIN(TestContentBlocks)
#include "tst_ContentBlocks.moc"
