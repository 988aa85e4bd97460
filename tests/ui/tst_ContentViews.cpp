/*
 * Exercises the widgets that display rendered Markdown: code blocks, tables and text with links.
 * Tests build a view through its constructor or a factory, then check its geometry, its document,
 * its painting or its reaction to synthetic mouse events. Where a view can be changed in place,
 * the result is compared with a freshly built one, so both routes must lead to the same layout.
 * Link clicks go through QDesktopServices to a recorder shared by the tests; it is registered once
 * before the first test and emptied before each one. Slots ending in _data supply the rows for the
 * test of the same name.
 */
#include "UiTestSupport.h"
#include "markdown/MarkdownInline.h"
#include "markdown/MarkdownRenderer.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/views/CodeBlockView.h"
#include "ui/views/ContentViews.h"
#include "ui/views/MdTableView.h"
#include "ui/views/TextViews.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

#include <cmath>

namespace {

// A parent that records the presses that reach it.
class PressRecorder final : public QWidget {
public:
    // Counts presses only, so a click adds one, not two.
    int presses = 0;

protected:
    // A child's press arrives here when the child ignores it, because Qt then offers the event to
    // the parent. Accepting it ends that propagation, so one click on the child counts at most
    // once.
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

// The middle of the character at a document position, in view coordinates.
QPointF pointOfCharacter(const LinkTextView &view, int position)
{
    // Works from the document's own layout, so the tests need no fixed pixel positions that would
    // depend on the installed fonts. The layout must already exist for the view's width, and the
    // position must denote a character, because the next cursor position is read as well.
    const QTextDocument &doc = view.document();
    const QTextBlock block = doc.findBlock(position);
    const QTextLayout *layout = block.layout();
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    // Averages the character's two edges: with edges at 20 and 28 the point lies at 24, clear of
    // both neighbours. On an edge, a hit test could pick either character.
    const double x = (line.cursorToX(inBlock) + line.cursorToX(inBlock + 1)) / 2;
    // The line's coordinates are relative to its block and the block's are relative to the
    // document. The view's inset is added last to turn document coordinates into view coordinates.
    return layout->position() + QPointF(x, line.y() + line.height() / 2) + view.textInset();
}

// Hands back the view together with its height. The view is held by an owning pointer, so tests
// that put it under a parent must release it first, or it would be deleted twice.
TextViewFactory::StaticText linkText(const QString &markdown, double width = 400)
{
    return TextViewFactory::staticText(MarkdownInline::attributed(markdown, Theme::systemFont(14)), width);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared.
// initTestCase and cleanupTestCase run once around the whole set, while init runs before each test
// and again before each data row.
class TestContentViews final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void codeBlockHeight();
    void codeBlockLanguageLabel_data();
    void codeBlockLanguageLabel();
    void codeBlockScroller_data();
    void codeBlockScroller();
    void codeBlockShowsCodeInOneColour();
    void copyFeedback();
    void maxLineWidth();

    void tableSize();
    void tableScrollsWhenWider();
    void tableDrawsDegenerateTables_data();
    void tableDrawsDegenerateTables();
    void rightAlignedCellEndsTenBeforeEdge();
    void extraCellsAreNotDrawn();

    void staticTextSize();
    void noLinksNoHits();
    void linkHitsOnlyOverLinks();
    void clickOpensAllowedLinksOnly_data();
    void clickOpensAllowedLinksOnly();
    void clickBesideLinkPassesOn();
    void handCursorDoesNotStick();
    void passiveTextTakesNoMouse();

    void tableMeasuresStyledCells_data();
    void tableMeasuresStyledCells();
    void tablePaintsOnlyExposedRows();
    void tableTakesNewRowsInPlace();
    void tableSelectionRows();
    void releaseBelongsToThePress();
    void styledTextUpdatesOnlyItsEnd_data();
    void styledTextUpdatesOnlyItsEnd();
    void shapingOnlyWhereTheScriptNeedsIt_data();
    void shapingOnlyWhereTheScriptNeedsIt();
    void heightFollowsTheWidth();
    void longUnbrokenRuns_data();
    void longUnbrokenRuns();
    void unbrokenLineWrapsAsBefore();
    void codeGrowsInPlace();
    void factoryUpdatesInPlace_data();
    void factoryUpdatesInPlace();

private:
    // Target of the URL handlers. QDesktopServices holds a plain pointer to it, so the handlers
    // have to be removed before this object goes away.
    UrlRecorder m_recorder;
};

void TestContentViews::initTestCase()
{
    // Covers the schemes a click must refuse as well as those it may open. If a refused address
    // were opened after all, it would show up in the recorder instead of launching a program on
    // the machine running the tests.
    for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "x-custom"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_recorder, "open");
}

void TestContentViews::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "x-custom"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestContentViews::init()
{
    // Tests compare the number of opened addresses with exact values such as 0 or 1, so entries
    // left from an earlier test or data row would make them fail.
    m_recorder.opened.clear();
}

void TestContentViews::codeBlockHeight()
{
    // Eight lines, some made of box-drawing characters that may come from another font with
    // different metrics. The later checks therefore compare against the text view's real height
    // instead of a line count times a line height.
    const QString code = QStringLiteral("строка1\n┌────┐\n│ a  │\n└────┘\nстрока5\nстрока6\nстрока7\nстрока8");
    CodeBlockView view(std::nullopt, code, 400);
    QVERIFY(view.height() > 100);
    QCOMPARE(view.width(), 400);
    // Header 24, the text's own height (with 6 pt insets), 6 below.
    QCOMPARE(view.height(), view.textView()->height() + 30);
    // The scroll area is inset by 10 on each side, so a box 400 wide leaves 380 for it. It begins
    // right under the header at 24.
    QCOMPARE(view.scrollView()->geometry(), QRect(10, 24, 380, view.textView()->height()));
    QCOMPARE(view.copySource(), code);
    // QRect::right() is x + width - 1, hence the + 1 to get the real edge, which must lie 10 short
    // of the box at 390.
    QCOMPARE(view.copyButton()->geometry().right() + 1, 400 - 10);
}

void TestContentViews::codeBlockLanguageLabel_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("shown");
    // A block with no language still gets a caption; the empty value in this row is turned into
    // std::nullopt by the test.
    QTest::newRow("none") << QString() << QStringLiteral("code");
    QTest::newRow("case kept") << QStringLiteral("Python") << QStringLiteral("Python");
}

void TestContentViews::codeBlockLanguageLabel()
{
    QFETCH(QString, lang);
    QFETCH(QString, shown);
    CodeBlockView view(lang.isEmpty() ? std::nullopt : std::optional<QString>(lang), QStringLiteral("x"), 300);
    QCOMPARE(view.languageLabel()->text(), shown);
    // The label's rectangle is the same whatever the language, so a longer name does not move or
    // resize it.
    QCOMPARE(view.languageLabel()->geometry(), QRect(10, 4, 200, 16));
}

void TestContentViews::codeBlockScroller_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("scroller");
    const QString longLine(200, u'x');
    QTest::newRow("short lines") << QStringLiteral("a\nb") << false;
    // A single line gets no scroll bar however long it is; the same line followed by a second one
    // does. The rule depends on the number of lines as well as on the width.
    QTest::newRow("one long line") << longLine << false;
    QTest::newRow("long line and a second") << longLine + QStringLiteral("\nb") << true;
}

void TestContentViews::codeBlockScroller()
{
    QFETCH(QString, code);
    QFETCH(bool, scroller);
    CodeBlockView view(std::nullopt, code, 300);
    view.show();
    // isVisible() is true only when the ancestors are visible too, so the bar's state can be read
    // only once the window is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.hasHorizontalScroller(), scroller);
    QCOMPARE(view.scrollView()->horizontalScrollBar()->isVisible(), scroller);
    // The text view is as wide as the widest line needs, never narrower than the box.
    QVERIFY(view.textView()->width() >= 280);
    QVERIFY(view.textView()->width() >= int(CodeBlockView::maxLineWidth(code)));
    if (scroller) {
        // The bar adds to the height instead of covering the last line.
        QCOMPARE(view.scrollView()->viewport()->height(), view.textView()->height());
    }
}

void TestContentViews::codeBlockShowsCodeInOneColour()
{
    // The appearance is read while the view is being built. Resetting it straight afterwards keeps
    // the dark setting from leaking into other tests, and the checks below show that the finished
    // view keeps its dark colours.
    Theme::setFixedAppearance(Appearance::dark);
    CodeBlockView view(QStringLiteral("python"), QStringLiteral("def f(): return 42  # x"), 400);
    Theme::setFixedAppearance(std::nullopt);
    const QTextDocument &doc = view.textView()->document();
    // Walks the format ranges of each block, so one differently coloured keyword, number or
    // comment in the Python sample would be enough to fail.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange &range : block.textFormats())
            QCOMPARE(range.format.foreground().color(), Theme::vmCodeText().dark);
    }
    QCOMPARE(view.layerBackground(), std::optional<QColor>(Theme::vmCodeBlockBG().dark));
    QCOMPARE(view.layerBorder(), std::optional<QColor>(Theme::vmCardBorder().dark));
}

void TestContentViews::copyFeedback()
{
    CodeBlockView view(std::nullopt, QStringLiteral("echo 1\necho 2"), 400);
    QToolButton *button = view.copyButton();
    QCOMPARE(button->text(), QStringLiteral("Копировать"));
    // The click does two things: it puts the unmodified source on the clipboard, line break
    // included, and switches the caption and its colour for a while.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("echo 1\necho 2"));
    QCOMPARE(button->text(), QStringLiteral("Скопировано"));
    QCOMPARE(button->palette().color(QPalette::ButtonText), Theme::systemGreen().light);
    // The two captions differ in length, so the button may change its width. It has to stay
    // anchored at its right edge, still 10 from the edge of the box.
    QCOMPARE(button->geometry().right() + 1, 400 - 10);
    // The caption returns by itself after a delay, so the test spins the event loop and polls for
    // up to 5 seconds. The colour must have returned with it.
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Копировать"), 5000);
    QCOMPARE(button->palette().color(QPalette::ButtonText), Theme::vmCodeHeaderText().light);
}

void TestContentViews::maxLineWidth()
{
    // Empty code has no width at all, so callers need no special case for it.
    QCOMPARE(CodeBlockView::maxLineWidth(QString()), 0.0);
    const double one = CodeBlockView::maxLineWidth(QStringLiteral("abc"));
    QVERIFY(one > 0);
    // The result is the width of the widest line, not a sum: blank and shorter lines around "abc"
    // leave it unchanged, wherever the widest one stands.
    QCOMPARE(CodeBlockView::maxLineWidth(QStringLiteral("a\n\nabc\nab")), one);
}

void TestContentViews::tableSize()
{
    const auto grid = TableFactory::gridTable({QStringLiteral("Имя"), QStringLiteral("Возраст")},
                                              {{QStringLiteral("Пётр"), QStringLiteral("30")}},
                                              {TableAlign::left, TableAlign::right}, 500);
    QVERIFY(grid.view->width() > 80);
    QVERIFY(grid.height > 40);
    QCOMPARE(grid.view->height(), int(grid.height));
    QCOMPARE(grid.view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    const auto *table = qobject_cast<MdTableView *>(grid.view->widget());
    QVERIFY(table);
    // colX holds the left edge of each column and rowY the top of each row, both starting at 0
    // with no gap between neighbours. The header counts as row 0, so one body row gives two
    // entries in rowY.
    QCOMPARE(table->colX(), (QList<double>{0, table->colW().at(0)}));
    QCOMPARE(table->rowY(), (QList<double>{0, table->rowH().at(0)}));
    // The table fits into 500, so the scroll area shrinks to the table's own width instead of
    // filling the width offered.
    QCOMPARE(grid.view->width(), table->width());
}

void TestContentViews::tableScrollsWhenWider()
{
    const QString wide(40, u'ш');
    const auto metrics = TableFactory::metrics({wide, wide}, {});
    // Makes sure the sample is really too wide for the limit of 100 used below; otherwise the
    // scroll bar checks would prove nothing.
    QVERIFY(metrics.totalWidth > 300);
    const auto grid = TableFactory::gridTable({wide, wide}, {{QStringLiteral("1"), QStringLiteral("2")}},
                                              {TableAlign::left, TableAlign::left}, 100);
    grid.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.view.get()));
    QCOMPARE(grid.view->width(), 100);
    QVERIFY(grid.view->horizontalScrollBar()->isVisible());
    // A positive maximum means there is hidden content to scroll to, not just a bar on display.
    QVERIFY(grid.view->horizontalScrollBar()->maximum() > 0);
    // Every row stays visible above the bar.
    QCOMPARE(grid.view->viewport()->height(), grid.view->widget()->height());
    // The reported height includes the scroll bar. A caller that stacks views by this height
    // therefore leaves room for the bar as well.
    QCOMPARE(grid.height, double(grid.view->height()));
}

void TestContentViews::tableDrawsDegenerateTables_data()
{
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::newRow("no body rows") << QStringList{QStringLiteral("Только"), QStringLiteral("Шапка")}
                                  << QList<QStringList>{};
    QTest::newRow("one column") << QStringList{QStringLiteral("Колонка")}
                                << QList<QStringList>{{QStringLiteral("одна колонка")}};
    // With neither header nor body there is nothing to look for in the image; this row checks that
    // building and drawing such a table gets through.
    QTest::newRow("no columns") << QStringList{} << QList<QStringList>{};
}

void TestContentViews::tableDrawsDegenerateTables()
{
    QFETCH(QStringList, header);
    QFETCH(QList<QStringList>, rows);
    // The alignment list is made as long as the header, so it is empty for the table without
    // columns.
    const auto grid = TableFactory::gridTable(header, rows, QList<TableAlign>(header.size(), TableAlign::left), 500);
    const auto *table = qobject_cast<MdTableView *>(grid.view->widget());
    QVERIFY(table);
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    table->draw(painter);
    // The painter has to finish before the image is read.
    painter.end();
    // The header fill shows wherever there is a table.
    if (!header.isEmpty())
        QVERIFY(image.pixelColor(5, 5).alpha() > 0);
}

void TestContentViews::rightAlignedCellEndsTenBeforeEdge()
{
    // Metrics are filled in by hand to fix the column at 60 wide, so the expected positions do not
    // depend on how the header is measured.
    TableFactory::Metrics m;
    m.columnWidths = {60};
    m.rowHeights = {30, 30};
    m.totalWidth = 60;
    m.totalHeight = 60;
    MdTableView table({QStringLiteral("Возраст")}, {{QStringLiteral("30")}}, {TableAlign::right}, m);
    // The arguments are column, then row, and the result is the text's left edge and its width.
    // Row 1 is the first body row. If "30" were 14 wide, right alignment would place it from 36 to
    // 50, that is 60 less the padding of 10.
    const auto [x, width] = table.cellTextSpan(0, 1);
    QVERIFY(width > 0);
    QCOMPARE(x + width, 60.0 - 10);
    MdTableView centred({QStringLiteral("a")}, {{QStringLiteral("30")}}, {TableAlign::center}, m);
    const auto [cx, cw] = centred.cellTextSpan(0, 1);
    // Centring splits the free space evenly: text 14 wide in a column of 60 would start at 23.
    QCOMPARE(cx, (60 - cw) * 0.5);
}

void TestContentViews::extraCellsAreNotDrawn()
{
    const auto grid = TableFactory::gridTable({QStringLiteral("a")}, {{QStringLiteral("1"), QStringLiteral("лишняя")}},
                                              {TableAlign::left}, 500);
    const auto *table = qobject_cast<MdTableView *>(grid.view->widget());
    // The header decides how many columns there are; the second cell of the body row does not add
    // one.
    QCOMPARE(table->colW().size(), 1);
    // A cell outside the columns has an empty span at 0 instead of an out-of-range access. Drawing
    // the same table must cope with the surplus cell as well.
    QCOMPARE(table->cellTextSpan(1, 1), (std::pair<double, double>(0, 0)));
    QImage image(table->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    table->draw(painter);
}

void TestContentViews::staticTextSize()
{
    const auto shortText = linkText(QStringLiteral("Короткий текст."), 300);
    QCOMPARE(shortText.view->width(), 300);
    const double used = shortText.view->document().size().height();
    // The height is the document's height rounded up, plus 2: a document 16.3 high gives 17 + 2 =
    // 19. The result is a whole number, so the conversion to int in the next check loses nothing.
    QCOMPARE(shortText.height, std::ceil(used) + 2);
    QCOMPARE(shortText.view->height(), int(shortText.height));

    const auto longText = linkText(QStringLiteral("Длинный текст, который переносится. ").repeated(20), 300);
    QCOMPARE(longText.view->width(), 300);
    QVERIFY(longText.height > 3 * shortText.height);
    // The text must wrap inside the given width. A document wider than 300 would be cut off, as
    // the view itself stays at 300.
    QVERIFY(longText.view->document().size().width() <= 300);
}

void TestContentViews::noLinksNoHits()
{
    const auto text = linkText(QStringLiteral("Текст без ссылок, но с `кодом` и **жирным**."));
    // Samples the whole view on a grid of 3 by 7 pixels, fine enough to meet the code span and the
    // bold word, whose formatting must not be taken for a link.
    for (int y = 0; y < text.view->height(); y += 3) {
        for (int x = 0; x < text.view->width(); x += 7)
            QVERIFY(!text.view->hitTest(QPointF(x, y)));
    }
}

void TestContentViews::linkHitsOnlyOverLinks()
{
    QWidget parent;
    auto text = linkText(QStringLiteral("до [ссылка](https://example.com/a) после"));
    // Ownership passes from the smart pointer to the parent widget, which deletes the view when it
    // goes out of scope.
    LinkTextView *view = text.view.release();
    view->setParent(&parent);
    // An offset from the parent's origin is needed to tell the two coordinate systems apart:
    // linkAt() takes a point in the view, hitTest() one in the parent, so the latter gets (20, 30)
    // added. At the origin a mix-up would go unnoticed.
    view->move(20, 30);
    const int linkStart = int(QStringLiteral("до ").size());
    const QPointF onLink = pointOfCharacter(*view, linkStart + 2);
    QCOMPARE(view->linkAt(onLink), std::optional<QUrl>(QUrl(QStringLiteral("https://example.com/a"))));
    QVERIFY(view->hitTest(onLink + QPointF(20, 30)));
    QVERIFY(!view->hitTest(pointOfCharacter(*view, 0) + QPointF(20, 30)));
    // The link text takes positions 3 to 8 of the visible text, so linkStart + 8 is 11, inside the
    // word after the link. Positions count visible characters, without the Markdown brackets or
    // the address.
    QVERIFY(!view->hitTest(pointOfCharacter(*view, linkStart + 8) + QPointF(20, 30)));
    // Below the last line there is no link, whatever the x.
    QVERIFY(!view->linkAt(QPointF(onLink.x(), view->height() + 5)));
    // The view is up to 3 higher than its document, so this point is still inside the view but
    // under the text. Taking the nearest character there would wrongly find the link.
    QVERIFY(!view->linkAt(QPointF(onLink.x(), view->document().size().height() + 1.5)));
}

void TestContentViews::clickOpensAllowedLinksOnly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QStringLiteral("https://example.com/x") << true;
    QTest::newRow("http") << QStringLiteral("http://example.com") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("custom scheme") << QStringLiteral("x-custom://run") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com") << false;
    QTest::newRow("relative") << QStringLiteral("docs/readme") << false;
    // An allowed scheme is not enough: this address has no host after it, so it must be refused
    // like the relative one above.
    QTest::newRow("http without host") << QStringLiteral("http:relative") << false;
}

void TestContentViews::clickOpensAllowedLinksOnly()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    PressRecorder parent;
    parent.resize(500, 100);
    auto text = linkText(QStringLiteral("[ссылка](") + address + u')');
    LinkTextView *view = text.view.release();
    view->setParent(&parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Refused addresses still count as links for hit testing. Checking this first shows that a
    // count of 0 after the click comes from the refusal and not from a click that missed.
    QVERIFY(view->linkAt(pointOfCharacter(*view, 2)).has_value());
    QTest::mouseClick(view, Qt::LeftButton, {}, pointOfCharacter(*view, 2).toPoint());
    QCOMPARE(m_recorder.opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(m_recorder.opened.first(), QUrl(address));
    // Over a link the view takes the click itself, allowed or not.
    QCOMPARE(parent.presses, 0);
}

void TestContentViews::clickBesideLinkPassesOn()
{
    PressRecorder parent;
    parent.resize(500, 100);
    auto text = linkText(QStringLiteral("слева [ссылка](https://example.com) справа"));
    LinkTextView *view = text.view.release();
    view->setParent(&parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Position 1 is in the word before the link, so the view ignores the press and the parent
    // receives it.
    QTest::mouseClick(view, Qt::LeftButton, {}, pointOfCharacter(*view, 1).toPoint());
    QCOMPARE(parent.presses, 1);
    QCOMPARE(m_recorder.opened.size(), 0);
    // Aims at the bottom pixel row, under the text, where the view must let presses through just
    // as it does beside a link.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, view->height() - 1));
    QCOMPARE(parent.presses, 2);
}

void TestContentViews::handCursorDoesNotStick()
{
    PressRecorder parent;
    parent.resize(500, 100);
    auto text = linkText(QStringLiteral("слева [ссылка](https://example.com) справа"));
    LinkTextView *view = text.view.release();
    view->setParent(&parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // The visible text has six characters before the link, which then takes positions 6 to 11; 8
    // is well inside it and 1 well before it.
    const QPoint onLink = pointOfCharacter(*view, 8).toPoint();
    const QPoint beside = pointOfCharacter(*view, 1).toPoint();
    // Repeated moves over the link must not pile up cursors, or a single move away would not bring
    // the arrow back.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseMove(view, onLink);
        QTRY_COMPARE(view->cursor().shape(), Qt::PointingHandCursor);
    }
    QTest::mouseMove(view, beside);
    QTRY_COMPARE(view->cursor().shape(), Qt::ArrowCursor);
    // The cursor has to be unset, not replaced by an arrow: with the attribute still set, the view
    // would override whatever cursor its parent uses.
    QVERIFY(!view->testAttribute(Qt::WA_SetCursor));
    QTest::mouseMove(view, onLink);
    QTRY_COMPARE(view->cursor().shape(), Qt::PointingHandCursor);
    // The pointer can leave the view straight from the link without a move beside it first, so
    // leaving must clear the hand too. The event is sent directly and handled at once, hence no
    // polling.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
}

void TestContentViews::passiveTextTakesNoMouse()
{
    CodeBlockView view(std::nullopt, QStringLiteral("x"), 300);
    // With this attribute Qt sends mouse events to the widget underneath, as if the text view were
    // not there.
    QVERIFY(view.textView()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void TestContentViews::tableMeasuresStyledCells_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QFont>("drawnFont");
    QTest::addColumn<QString>("drawnText");
    // Markers go, and what they mark is drawn wider than the raw text measures.
    const QString wide = QStringLiteral("ШЖМШЖМШЖМШЖМШЖМШЖМШЖМШЖМШЖМШЖМШЖМШЖМ");
    // The letter i is narrow in a proportional font but takes a full cell in a monospaced one, so
    // the code span is drawn wider than the raw text measures despite losing its two backticks.
    const QString narrow = QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii");
    QTest::newRow("bold") << QStringLiteral("**") + wide + QStringLiteral("**") << Theme::systemFont(13, QFont::Bold)
                          << wide;
    QTest::newRow("code span") << QStringLiteral("`") + narrow + QStringLiteral("`") << Theme::monospacedFont(13 * 0.92)
                               << narrow;
}

void TestContentViews::tableMeasuresStyledCells()
{
    QFETCH(QString, cell);
    QFETCH(QFont, drawnFont);
    QFETCH(QString, drawnText);
    const double drawn = std::ceil(QFontMetricsF(drawnFont).horizontalAdvance(drawnText));
    const double raw = std::ceil(QFontMetricsF(TableFactory::bodyFont()).horizontalAdvance(cell));
    const auto metrics = TableFactory::metrics({QStringLiteral("x")}, {{cell}});
    // Guards the sample itself: if the fonts at hand made the raw text at least as wide, a table
    // that measured raw cells could pass the next check too.
    QVERIFY2(drawn > raw, qPrintable(QStringLiteral("%1 %2").arg(drawn).arg(raw)));
    // The header "x" is narrow, so the body cell sets the column width. The 20 is the padding on
    // both sides: text 300 wide needs a column of about 320, give or take 1 for rounding.
    QVERIFY(qAbs(metrics.columnWidths.first() - (drawn + 20)) <= 1);
    // The cell as drawn fits its column with its 10 pt padding on each side.
    const auto grid = TableFactory::gridTable({QStringLiteral("x")}, {{cell}}, {TableAlign::left}, 800);
    const auto [x, width] = grid.view->table()->cellTextSpan(0, 1);
    QCOMPARE(x, 10.0);
    QVERIFY(x + width <= grid.view->table()->colW().first() - 10 + 1);
}

void TestContentViews::tablePaintsOnlyExposedRows()
{
    QList<QStringList> rows;
    for (int r = 0; r < 1000; ++r)
        rows.append({QStringLiteral("строка %1").arg(r), QStringLiteral("**%1**").arg(r * 7)});
    auto grid = TableFactory::gridTable({QStringLiteral("Имя"), QStringLiteral("Число")}, rows,
                                        {TableAlign::left, TableAlign::right}, 500);
    MdTableView *table = grid.view->table();
    // Measuring the columns and rows needs no cell layouts; a cell is laid out when it is first
    // painted. For a long table this keeps building cheap.
    QCOMPARE(table->laidOutCellCount(), 0);
    QImage image(table->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Starts exactly at the top of row 500 and stops 1 short of row 503, as the rows are equally
    // high. Without the - 1 the rectangle would reach the next row's edge and might count a fourth
    // row.
    const QRectF exposed(0, table->rowY().at(500), table->width(), table->rowH().at(500) * 3 - 1);
    table->draw(painter, exposed);
    // Three rows of two cells; painting them again lays nothing out again.
    QCOMPARE(table->laidOutCellCount(), 6);
    table->draw(painter, exposed);
    QCOMPARE(table->laidOutCellCount(), 6);
    painter.end();
    // Skipping hidden rows must not skip exposed ones: the left edge of the second column has to
    // be painted inside row 501.
    QVERIFY(image.pixelColor(int(table->colX().at(1)), int(table->rowY().at(501)) + 2).alpha() > 0);
}

void TestContentViews::tableTakesNewRowsInPlace()
{
    auto grid = TableFactory::gridTable({QStringLiteral("a"), QStringLiteral("b")},
                                        {{QStringLiteral("1"), QStringLiteral("2")}},
                                        {TableAlign::left, TableAlign::left}, 300);
    MdTableView *table = grid.view->table();
    QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    table->draw(painter);
    // A full draw lays out the header and the one body row, two cells each.
    QCOMPARE(table->laidOutCellCount(), 4);
    const QList<QStringList> more{{QStringLiteral("1"), QStringLiteral("2")},
                                  {QStringLiteral("очень длинная ячейка таблицы"), QStringLiteral("3")}};
    grid.view->setRows(more);
    QCOMPARE(grid.view->table(), table);
    // The unchanged rows keep their cells; the columns follow the widest cell.
    QCOMPARE(table->laidOutCellCount(), 4);
    const auto fresh = TableFactory::metrics({QStringLiteral("a"), QStringLiteral("b")}, more);
    // The long new cell widens its column, so the kept rows move to new column positions even
    // though their cells are not laid out again.
    QCOMPARE(table->colW(), fresh.columnWidths);
    QCOMPARE(table->rowY().size(), 3);
    QCOMPARE(grid.view->width(), int(std::ceil(std::min(300.0, fresh.totalWidth))));
    QCOMPARE(grid.view->horizontalScrollBarPolicy(),
             fresh.totalWidth > 300 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Only the limit changes here. The table's own width is the same, so with enough room the view
    // grows to it and drops the scroll bar along with the bar's share of the height.
    grid.view->setMaxWidth(800);
    QCOMPARE(grid.view->width(), int(std::ceil(fresh.totalWidth)));
    QCOMPARE(grid.view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(grid.view->viewHeight(), std::ceil(fresh.totalHeight));
}

void TestContentViews::tableSelectionRows()
{
    const auto grid =
        TableFactory::gridTable({QStringLiteral("Имя"), QStringLiteral("Возраст")},
                                {{QStringLiteral("Пётр"), QStringLiteral("30")}, {QStringLiteral("Анна"), QString()}},
                                {TableAlign::left, TableAlign::right}, 500);
    const MdTableView *table = grid.view->table();
    // A rectangle 2 wide is enough, since touching a row selects all of it. It starts 1 inside row
    // 1 and ends 3 inside row 2: with rows 30 high and row 1 at 30, it spans 31 to 63 while row 2
    // starts at 60.
    const auto rows = table->selectionRows(QRectF(5, table->rowY().at(1) + 1, 2, table->rowH().at(1) + 2));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).second, QStringLiteral("Пётр\t30"));
    // An empty cell keeps its tab, so pasted rows have the same number of columns.
    QCOMPARE(rows.at(1).second, QStringLiteral("Анна\t"));
    QCOMPARE(rows.at(0).first, QRectF(0, table->rowY().at(1), table->width(), table->rowH().at(1)));
    QCOMPARE(table->plainText(), QStringLiteral("Имя\tВозраст\nПётр\t30\nАнна\t"));
}

void TestContentViews::releaseBelongsToThePress()
{
    auto text = linkText(QStringLiteral("слева [ссылка](https://example.com) справа"));
    LinkTextView *view = text.view.get();
    const QPointF beside = pointOfCharacter(*view, 1);
    const QPointF onLink = pointOfCharacter(*view, 8);
    // A press that passed on (a rubber band starting on the text) keeps its release, even
    // when the band ends over a link.
    QMouseEvent press(QEvent::MouseButtonPress, beside, view->mapToGlobal(beside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QVERIFY(!press.isAccepted());
    QMouseEvent release(QEvent::MouseButtonRelease, onLink, view->mapToGlobal(onLink), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    QVERIFY(!release.isAccepted());
    // A press on the link owns its release.
    QMouseEvent linkPress(QEvent::MouseButtonPress, onLink, view->mapToGlobal(onLink), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(view, &linkPress);
    QVERIFY(linkPress.isAccepted());
    // The release lies beside the link, yet it belongs to the view because the press did. If it
    // passed on, the parent would see a release without a press.
    QMouseEvent linkRelease(QEvent::MouseButtonRelease, beside, view->mapToGlobal(beside), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
    QApplication::sendEvent(view, &linkRelease);
    QVERIFY(linkRelease.isAccepted());
    // The two presses and two releases together leave a single opened address.
    QCOMPARE(m_recorder.opened.size(), 1);
}

void TestContentViews::styledTextUpdatesOnlyItsEnd_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("keepsSome");
    QTest::newRow("text grows") << QStringLiteral("Абзац **жирный** и") << QStringLiteral("Абзац **жирный** и ещё")
                                << true;
    QTest::newRow("new lines") << QStringLiteral("- раз\n- два") << QStringLiteral("- раз\n- два\n- три") << true;
    QTest::newRow("bold closes") << QStringLiteral("текст **жирн") << QStringLiteral("текст **жирный**") << true;
    QTest::newRow("shrinks") << QStringLiteral("длинный текст") << QStringLiteral("длин") << true;
    // The two texts differ from their first character, so nothing can be kept and the whole
    // document is replaced.
    QTest::newRow("other start") << QStringLiteral("один") << QStringLiteral("два") << false;
}

void TestContentViews::styledTextUpdatesOnlyItsEnd()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, keepsSome);
    // Takes the first rendered item; value(0) yields a default item instead of failing when there
    // is none.
    const auto render = [](const QString &markdown) { return MarkdownRenderer::render(markdown, 14).value(0).styled; };
    auto edited = TextViewFactory::staticText(render(before), 300);
    // The return value tells how much of the old text was left untouched at the start; 0 means
    // that none of it was.
    const qsizetype kept = edited.view->updateStyledText(render(after));
    QCOMPARE(kept > 0, keepsSome);
    auto fresh = TextViewFactory::staticText(render(after), 300);
    // The edited document is the one a new view would show.
    QCOMPARE(edited.view->document().toPlainText(), fresh.view->document().toPlainText());
    QCOMPARE(edited.view->layoutHeight(300), fresh.view->layoutHeight(300));
    // Plain text alone would miss a wrong style, such as bold spilling over the point where the
    // edit begins. Block and character formats are therefore compared block by block.
    QTextBlock a = edited.view->document().begin();
    QTextBlock b = fresh.view->document().begin();
    for (; a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
        QCOMPARE(a.blockFormat(), b.blockFormat());
        QCOMPARE(a.textFormats(), b.textFormats());
    }
    // The loop ends with the shorter document, so this catches surplus blocks in either of them.
    QVERIFY(!a.isValid() && !b.isValid());
}

void TestContentViews::shapingOnlyWhereTheScriptNeedsIt_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("shaped");
    QTest::newRow("Cyrillic and Latin") << QStringLiteral("Привет, world — «ёлка» № 5…") << false;
    QTest::newRow("Greek") << QStringLiteral("αβγ") << false;
    // The characters are joined by zero-width joiners into one picture; without shaping they would
    // be drawn as separate people.
    QTest::newRow("family emoji") << QStringLiteral("семья \U0001F468\u200D\U0001F469\u200D\U0001F467") << true;
    // A flag is a pair of regional indicator characters, which shaping combines into one glyph.
    QTest::newRow("flag") << QStringLiteral("флаг \U0001F1F7\U0001F1FA") << true;
    QTest::newRow("combining accent") << QStringLiteral("e\u0301") << true;
    QTest::newRow("Arabic") << QStringLiteral("مرحبا") << true;
}

void TestContentViews::shapingOnlyWhereTheScriptNeedsIt()
{
    // Emoji sequences, marks and complex scripts are shaped; they would break apart otherwise.
    QFETCH(QString, markdown);
    QFETCH(bool, shaped);
    const StyledText styled = MarkdownRenderer::render(markdown, 14).value(0).styled;
    auto made = TextViewFactory::staticText(styled, 300);
    auto grown = TextViewFactory::staticText(MarkdownRenderer::render(QStringLiteral("x"), 14).value(0).styled, 300);
    // The second view starts with plain Latin text, which needs no shaping. Updating it must
    // decide anew for the new text, as a fresh view does.
    grown.view->updateStyledText(styled);
    for (StaticTextView *view :
         {static_cast<StaticTextView *>(made.view.get()), static_cast<StaticTextView *>(grown.view.get())}) {
        const QList<QTextLayout::FormatRange> formats = view->document().begin().textFormats();
        QVERIFY(!formats.isEmpty());
        for (const QTextLayout::FormatRange &range : formats)
            QCOMPARE(!(range.format.fontStyleStrategy() & QFont::PreferNoShaping), shaped);
    }
}

void TestContentViews::heightFollowsTheWidth()
{
    // A width asked again after others lays the text out for it, not the last one.
    const StyledText styled = MarkdownRenderer::render(QString(40, u'ш').append(u' ').repeated(20), 14).value(0).styled;
    auto view = TextViewFactory::staticText(styled, 600);
    const double wide = view.view->layoutHeight(600);
    const double narrow = view.view->layoutHeight(150);
    QVERIFY(narrow > wide);
    // Asks for the same width twice and then goes back to the first. A remembered height returned
    // without regard to its width would give the narrow height for 600.
    QCOMPARE(view.view->layoutHeight(150), narrow);
    QCOMPARE(view.view->layoutHeight(600), wide);
}

void TestContentViews::longUnbrokenRuns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isLong");
    // One more than the limit: a run of exactly kLongRun characters still counts as short, so the
    // first two rows pin down both sides of the boundary.
    const QString run(StyledText::kLongRun + 1, u'a');
    QTest::newRow("short") << QString(StyledText::kLongRun, u'a') << false;
    QTest::newRow("one char longer") << run << true;
    QTest::newRow("inside words") << QStringLiteral("слово ").repeated(100) + run + QStringLiteral(" конец") << true;
    QTest::newRow("words only") << QStringLiteral("слово ").repeated(200) << false;
    // The total is far beyond the limit, but each space starts the count again, so no single run
    // exceeds it.
    QTest::newRow("runs just short, many") << (QString(StyledText::kLongRun, u'x') + u' ').repeated(8) << false;
    // Ideographs break between each other without spaces.
    QTest::newRow("ideographs") << QStringLiteral("漢字").repeated(400) << false;
    // Unicode lets a line break after a slash: such a blob breaks there, as Qt breaks it.
    QTest::newRow("slashes break") << QStringLiteral("QUJDRA+/").repeated(100) << false;
    QTest::newRow("digits") << QStringLiteral("1234567890").repeated(30) << true;
}

void TestContentViews::longUnbrokenRuns()
{
    QFETCH(QString, text);
    QFETCH(bool, isLong);
    QCOMPARE(StyledText::hasLongUnbrokenRun(text), isLong);
}

void TestContentViews::unbrokenLineWrapsAsBefore()
{
    // A run longer than a line is broken anywhere by either wrap mode: the text looks as it
    // did, line for line, and its layout no longer measures the rest of the run per line.
    const StyledText styled = MarkdownRenderer::render(QString(3000, u'q'), 14).value(0).styled;
    auto made = TextViewFactory::staticText(styled, 300);
    QCOMPARE(made.view->document().defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
    QTextDocument reference;
    // A QTextDocument has a margin by default. It would narrow the lines and add to the height,
    // and the comparison with the view would fail.
    reference.setDocumentMargin(0);
    styled.writeTo(reference);
    reference.setTextWidth(300);
    // Equal heights at the same width mean the same number of lines, so the faster wrap mode does
    // not change how the text looks.
    QCOMPARE(made.view->layoutHeight(300), reference.size().height());
    // Words keep breaking between words; a text that grows a long run switches.
    const StyledText words = MarkdownRenderer::render(QStringLiteral("слово ").repeated(300), 14).value(0).styled;
    auto prose = TextViewFactory::staticText(words, 300);
    QCOMPARE(prose.view->document().defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The wrap mode is chosen again on an update. The added run of 400 letters has to switch it
    // for the whole document, words included.
    prose.view->updateStyledText(
        MarkdownRenderer::render(QStringLiteral("слово ").repeated(300) + QString(400, u'q'), 14).value(0).styled);
    QCOMPARE(prose.view->document().defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
}

void TestContentViews::codeGrowsInPlace()
{
    CodeBlockView view(QStringLiteral("python"), QStringLiteral("a = 1\nb"), 300);
    PassiveTextView *text = view.textView();
    const int height = view.height();
    // The new code begins with exactly the old code, the case in which the document can be
    // extended. Its long middle line also forces a scroll bar at a width of 300.
    const QString grown = QStringLiteral("a = 1\nb = 2  # ") + QString(60, u'x') + QStringLiteral("\nc = 3");
    view.setCode(grown);
    QCOMPARE(view.textView(), text);
    QCOMPARE(text->document().toPlainText(), grown);
    QCOMPARE(view.copySource(), grown);
    QVERIFY(view.height() > height);
    QVERIFY(view.hasHorizontalScroller());
    // The text view is the widest line plus 20, rounded up: a line of 437.2 gives 458.
    QCOMPARE(double(text->width()), std::ceil(CodeBlockView::maxLineWidth(grown) + 20));
    // Another width keeps the text and its layout; the box follows.
    view.setWidth(600);
    QCOMPARE(view.width(), 600);
    QCOMPARE(view.textView(), text);
    QCOMPARE(view.copyButton()->geometry().right() + 1, 600 - 10);
    // At 600 the long line fits, so the bar that was needed at 300 has to go away.
    QVERIFY(!view.hasHorizontalScroller());
    // Code that does not extend the old replaces it.
    view.setCode(QStringLiteral("print(1)"));
    // The old text view is still in use after the replacement, so pointers to it stay valid.
    QCOMPARE(text->document().toPlainText(), QStringLiteral("print(1)"));
}

void TestContentViews::factoryUpdatesInPlace_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("text grows") << QStringLiteral("Абзац") << QStringLiteral("Абзац длиннее") << 300 << true;
    QTest::newRow("text, new width") << QStringLiteral("Абзац") << QStringLiteral("Абзац") << 200 << true;
    QTest::newRow("code grows") << QStringLiteral("```\na\n```") << QStringLiteral("```\na\nb\n```") << 300 << true;
    // The code is the same but the language is not, and the header caption depends on it; such a
    // change needs a new view.
    QTest::newRow("code, other language")
        << QStringLiteral("```c\na\n```") << QStringLiteral("```py\na\n```") << 300 << false;
    QTest::newRow("table rows") << QStringLiteral("| a |\n|---|\n| 1 |") << QStringLiteral("| a |\n|---|\n| 1 |\n| 2 |")
                                << 300 << true;
    QTest::newRow("table, other header") << QStringLiteral("| a |\n|---|") << QStringLiteral("| b |\n|---|") << 300
                                         << false;
    // The content is unchanged here and in the second row, so the new width is the one thing the
    // update has to apply.
    QTest::newRow("divider, new width") << QStringLiteral("---") << QStringLiteral("---") << 100 << true;
    QTest::newRow("text to code") << QStringLiteral("a") << QStringLiteral("```\na\n```") << 300 << false;
}

void TestContentViews::factoryUpdatesInPlace()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, width);
    QFETCH(bool, inPlace);
    const RenderItem old = MarkdownRenderer::render(before, 14).first();
    const RenderItem item = MarkdownRenderer::render(after, 14).first();
    ContentViews::ItemView view = ContentViews::make(old, 300, Appearance::light);
    // The old item must be the one the view was built from, as the update works from the
    // difference between the two. An empty result means the view cannot take the new item and the
    // caller has to make another.
    const auto placement = ContentViews::update(view.view.get(), old, item, width);
    QCOMPARE(placement.has_value(), inPlace);
    if (!placement)
        return;
    // Built at the new width, not at the 300 the first view had, so it shows what the updated view
    // must now look like.
    const ContentViews::ItemView fresh = ContentViews::make(item, width, Appearance::light);
    QCOMPARE(placement->height, fresh.placement.height);
    QCOMPARE(placement->advance, fresh.placement.advance);
    QCOMPARE(placement->top, fresh.placement.top);
    // The view must have been resized too; a correct placement alone would leave it overlapping
    // the item below or leaving a gap.
    QCOMPARE(view.view->size(), fresh.view->size());
}

// The moc output is included after this because a Q_OBJECT class is defined in a source file and
// its meta-object code needs the full class definition.
QUENDRA_TEST_GUI_MAIN(TestContentViews)
#include "tst_ContentViews.moc"
