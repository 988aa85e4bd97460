/*
 * Checks that Markdown text turns into the expected list of render items, first by their kinds and
 * texts, then by fonts, colours and paragraph formats. Two helpers serve the checks: one flattens
 * items into a short string that a table row can spell out, the other compares two renderings run
 * by run. Cached renderings are held against a reference built block by block through append. The
 * block cache outlives a single test, so the test that counts hits and misses has to clear it
 * first.
 */
#include "MdDump.h"
#include "markdown/MarkdownRenderer.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"

#include <QApplication>

namespace {

// Kinds in order: T(text) for text items, C[lang](code), TABLE, HR.
QString kinds(const QList<RenderItem> &items)
{
    QStringList out;
    for (const RenderItem &item : items) {
        switch (item.kind) {
        case RenderItem::Kind::text:
            out.append(QStringLiteral("T(%1)").arg(MdDump::escaped(item.styled.text)));
            break;
        case RenderItem::Kind::code:
            // A code item without a language prints "-" in the brackets, so a plain fence holding
            // x reads C[-](x). Text and code are escaped, which is why expected strings spell a
            // line break as a backslash and n.
            out.append(
                QStringLiteral("C[%1](%2)").arg(item.lang.value_or(QStringLiteral("-")), MdDump::escaped(item.code)));
            break;
        case RenderItem::Kind::table:
            // Only the header cells are printed, so a change in a table's rows or alignments does
            // not show in this string; sameItems compares those.
            out.append(QStringLiteral("TABLE(%1)").arg(item.header.join(u'|')));
            break;
        case RenderItem::Kind::divider:
            out.append(QStringLiteral("HR"));
            break;
        }
    }
    return out.join(u',');
}

// Everything that distinguishes two renderings: texts, run boundaries and formats.
bool sameItems(const QList<RenderItem> &a, const QList<RenderItem> &b)
{
    // Equal lengths are settled first because the loop below reads b at indexes taken from a.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const RenderItem &x = a.at(i);
        const RenderItem &y = b.at(i);
        // The run counts are compared together with the plain fields, so the inner loop can index
        // the runs of y without a range check.
        if (x.kind != y.kind || x.code != y.code || x.lang != y.lang || x.header != y.header || x.rows != y.rows ||
            x.aligns != y.aligns || x.styled.text != y.styled.text || x.styled.paragraph != y.styled.paragraph ||
            x.styled.runs.size() != y.styled.runs.size())
            return false;
        for (qsizetype r = 0; r < x.styled.runs.size(); ++r) {
            if (!(x.styled.runs.at(r) == y.styled.runs.at(r)))
                return false;
        }
    }
    return true;
}

// The reference for the cache tests: every parsed block goes straight to append, in document
// order, into one list.
QList<RenderItem> uncached(const QString &text, double size, Appearance appearance)
{
    QList<RenderItem> items;
    for (const MdBlock &block : MarkdownParser::parse(text))
        MarkdownRenderer::append(block, items, size, 0, appearance);
    return items;
}

// Seven blocks of different kinds, each giving one item: heading, paragraph, table, code, quote,
// list and rule. The text ends without a line break, so a test that extends it has to add the
// blank line itself.
const QString kSample = QStringLiteral(
    "# Заголовок\n\nТекст с **жирным**, *курсивом*, `кодом` и [ссылкой](https://example.com).\n\n"
    "| A | B |\n| - | - |\n| 1 | 2 |\n\n```python\ndef f(x):  # комментарий\n    return \"строка\" + str(42)\n```\n\n"
    "> Цитата\n\n- пункт 1\n- пункт 2\n\n---");

} // namespace

class TestMarkdownRenderer final : public QObject {
    Q_OBJECT

private slots:
    void items_data();
    void items();
    void headingSizes_data();
    void headingSizes();
    void colours();
    void paragraphStyles();
    void quoteBarAndShrink();
    void cachedEqualsUncached_data();
    void cachedEqualsUncached();
    void appendReusesUnchangedBlocks();
    void appearanceIsPartOfTheKey();
    void blocksGroupTheItems();
    void formatsAreChangedOncePerDistinctFormat();
};

void TestMarkdownRenderer::items_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The expected text arrives as a char literal and is decoded as UTF-8, because it holds
    // Cyrillic letters, bullets and quote bars.
    const auto row = [](const char *name, const QString &input, const char *expected) {
        QTest::newRow(name) << input << QString::fromUtf8(expected);
    };
    // Empty input gives no items at all, and joining an empty list gives the empty string.
    row("empty", QString(), "");
    row("whole sample", kSample,
        "T(Заголовок),T(Текст с жирным, курсивом, кодом и ссылкой.),TABLE(A|B),"
        "C[python](def f(x):  # комментарий\\n    return \"строка\" + str(42)),T(▍ Цитата),"
        "T(•\\tпункт 1\\n•\\tпункт 2),HR");
    row("paragraph keeps lines", QStringLiteral("a\nb"), "T(a\\nb)");
    // The numbers in the source are dropped: 5, 7 and 9 come out as 1, 2 and 3.
    row("ordered renumbers", QStringLiteral("5. a\n7. b\n9. c"), "T(1.\\ta\\n2.\\tb\\n3.\\tc)");
    row("nested list", QStringLiteral("- a\n  - b\n- c"), "T(•\\ta\\n                  •\\tb\\n•\\tc)");
    // The fence is indented by two spaces, so it belongs to the outer item a, after its nested
    // list. The list's text is closed first and the code follows as an item of its own; the next
    // row expects the same of a table and a rule.
    row("code under nested marker shown", QStringLiteral("- a\n  - b\n\n  ```\n  x\n  ```"),
        "T(•\\ta\\n                  •\\tb),C[-](x)");
    row("table and rule in item shown", QStringLiteral("- a\n  - b\n\n  | x |\n  |---|\n\n  ---"),
        "T(•\\ta\\n                  •\\tb),TABLE(x),HR");
    row("quote with code", QStringLiteral("> текст\n> ```\n> x\n> ```"), "T(▍ текст),C[-](x)");
    row("nested quote bars", QStringLiteral("> > внутри"), "T(▍ ▍ внутри)");
    // A quote with nothing in it leaves no item, not even a lone bar.
    row("empty quote", QStringLiteral(">"), "");
    // The bar stands only before the first line of the list; the second line has spaces alone in
    // front of its marker.
    row("list in quote", QStringLiteral("> - a\n> - b"), "T(▍                 •\\ta\\n                •\\tb)");
}

void TestMarkdownRenderer::items()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(kinds(MarkdownRenderer::render(input, 14, Appearance::light)), expected);
}

void TestMarkdownRenderer::headingSizes_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("size");
    // At a body size of 14 the three upper levels grow to 22.4, 18.9 and 16.1 pixels, while levels
    // 4 to 6 stay at 14 and differ from body text by weight.
    QTest::newRow("h1") << 1 << 14 * 1.6;
    QTest::newRow("h2") << 2 << 18.9;
    QTest::newRow("h3") << 3 << 14 * 1.15;
    QTest::newRow("h4") << 4 << 14.0;
    QTest::newRow("h5") << 5 << 14.0;
    QTest::newRow("h6") << 6 << 14.0;
}

void TestMarkdownRenderer::headingSizes()
{
    QFETCH(int, level);
    QFETCH(double, size);
    // QString(level, u'#') repeats the sign, so level 3 renders "### Заголовок".
    const auto items =
        MarkdownRenderer::render(QString(level, u'#') + QStringLiteral(" Заголовок"), 14, Appearance::light);
    QCOMPARE(items.size(), 1);
    const QFont font = items.first().styled.runs.first().format.font();
    // Sizes are products of fractions, so they are compared within 0.01 of a pixel; the message
    // prints the size that was found.
    QVERIFY2(qAbs(Theme::pixelSize(font) - size) < 0.01, qPrintable(QString::number(Theme::pixelSize(font))));
    QCOMPARE(font.weight(), QFont::DemiBold);
}

void TestMarkdownRenderer::colours()
{
    const auto items =
        MarkdownRenderer::render(QStringLiteral("обычный `код` [ссылка](https://e.com)"), 14, Appearance::light);
    const StyledText &styled = items.first().styled;
    // The four runs are the plain text, the code, the space between code and link, and the link.
    // The indexes below depend on this split, so the link is run 3 and not 2.
    QCOMPARE(styled.runs.size(), 4);
    QCOMPARE(styled.runs.at(0).format.foreground().color(), Theme::labelColor().light);
    QCOMPARE(styled.runs.at(1).format.foreground().color(), Theme::vmInlineCodeText().light);
    QCOMPARE(styled.runs.at(1).format.background().color(), Theme::vmInlineCodeBG().light);
    QCOMPARE(styled.runs.at(3).format.foreground().color(), Theme::linkColor().light);

    // The first run of a list is its marker, which takes the secondary label colour.
    const auto list = MarkdownRenderer::render(QStringLiteral("- a"), 14, Appearance::light);
    QCOMPARE(list.first().styled.runs.first().format.foreground().color(), Theme::secondaryLabelColor().light);
}

void TestMarkdownRenderer::paragraphStyles()
{
    const auto paragraph = MarkdownRenderer::render(QStringLiteral("текст"), 14, Appearance::light);
    // The format is copied out by dereferencing, which needs the item to carry a paragraph format.
    const QTextBlockFormat text = *paragraph.first().styled.paragraph;
    QCOMPARE(text.leftMargin(), 0.0);
    QCOMPARE(text.textIndent(), 0.0);
    QCOMPARE(text.bottomMargin(), 4.0);
    // With LineDistanceHeight the 2 is extra space between lines in pixels, not a factor of the
    // line height.
    QCOMPARE(text.lineHeight(), 2.0);
    QCOMPARE(text.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    QVERIFY(text.tabPositions().isEmpty());

    const auto list = MarkdownRenderer::render(QStringLiteral("- a"), 14, Appearance::light);
    const QTextBlockFormat form = *list.first().styled.paragraph;
    // A hanging indent: 20 - 20 = 0 puts the marker at the left edge, while wrapped lines start at
    // 20. The tab after the marker leads to a stop at the same 20, so the three values have to
    // change together.
    QCOMPARE(form.leftMargin(), 20.0);
    QCOMPARE(form.textIndent(), -20.0);
    QCOMPARE(form.tabPositions().size(), 1);
    QCOMPARE(form.tabPositions().first().position, 20.0);
    QCOMPARE(form.tabPositions().first().type, QTextOption::LeftTab);
}

void TestMarkdownRenderer::quoteBarAndShrink()
{
    const auto items = MarkdownRenderer::render(QStringLiteral("> цитата"), 14, Appearance::light);
    const StyledText &styled = items.first().styled;
    // The bar is the first run and keeps the full 14 pixels; the quoted words are the last run and
    // shrink by half a pixel to 13.5.
    QCOMPARE(styled.runs.first().format.foreground().color(), Theme::vmAccent());
    QVERIFY(qAbs(Theme::pixelSize(styled.runs.first().format.font()) - 14) < 0.01);
    QVERIFY(qAbs(Theme::pixelSize(styled.runs.last().format.font()) - 13.5) < 0.01);
    QCOMPARE(styled.paragraph->leftMargin(), 16.0);
}

void TestMarkdownRenderer::cachedEqualsUncached_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("sample") << kSample;
    QTest::newRow("lists") << QStringLiteral("- a\n  - b\n    ```\n    x\n    ```\n- c\n\n1. x");
    // Three equal paragraphs must still give three items when one cached result can serve them
    // all.
    QTest::newRow("repeated blocks") << QStringLiteral("abc\n\nabc\n\nabc");
}

void TestMarkdownRenderer::cachedEqualsUncached()
{
    QFETCH(QString, input);
    // The cache is not cleared here, so the first rendering may already be served from entries of
    // earlier tests. Both renderings therefore have to match the reference, whichever way they
    // were made.
    const auto first = MarkdownRenderer::render(input, 14, Appearance::light);
    const auto second = MarkdownRenderer::render(input, 14, Appearance::light);
    const auto plain = uncached(input, 14, Appearance::light);
    QVERIFY(sameItems(first, plain));
    QVERIFY(sameItems(second, plain));
}

void TestMarkdownRenderer::appendReusesUnchangedBlocks()
{
    // Entries left by earlier tests would change the counts below, so the cache starts empty.
    MarkdownRenderer::clearCache();
    QString answer;
    // The number makes each paragraph a different block, and the closing blank line keeps the text
    // added later from joining the last one.
    for (int i = 0; i < 50; ++i)
        answer += QStringLiteral("Абзац номер %1 с **жирным** словом.\n\n").arg(i);
    (void)MarkdownRenderer::render(answer, 14, Appearance::light);
    // The counters are read before and after and only their difference is checked, so it does not
    // matter where they stood.
    const auto before = MarkdownRenderer::cacheStats();
    answer += QStringLiteral("Новый текст");
    const auto items = MarkdownRenderer::render(answer, 14, Appearance::light);
    const auto after = MarkdownRenderer::cacheStats();
    // The longer answer has 51 blocks: the 50 old ones are hits and the new paragraph is the one
    // miss.
    QCOMPARE(after.misses - before.misses, 1);
    QCOMPARE(after.hits - before.hits, 50);
    QVERIFY(sameItems(items, uncached(answer, 14, Appearance::light)));
}

void TestMarkdownRenderer::appearanceIsPartOfTheKey()
{
    const auto light = MarkdownRenderer::render(QStringLiteral("`x`"), 14, Appearance::light);
    // Text and size equal those of the light rendering just made, so a key without the appearance
    // would return the light colours here.
    const auto dark = MarkdownRenderer::render(QStringLiteral("`x`"), 14, Appearance::dark);
    QCOMPARE(light.first().styled.runs.first().format.foreground().color(), Theme::vmInlineCodeText().light);
    QCOMPARE(dark.first().styled.runs.first().format.foreground().color(), Theme::vmInlineCodeText().dark);
    const auto larger = MarkdownRenderer::render(QStringLiteral("`x`"), 20, Appearance::light);
    // The size belongs to the key as well. Inline code is drawn at 0.92 of the body size, so 20
    // gives 18.4.
    QVERIFY(qAbs(Theme::pixelSize(larger.first().styled.runs.first().format.font()) - 20 * 0.92) < 0.01);
}

void TestMarkdownRenderer::blocksGroupTheItems()
{
    const auto blocks = MarkdownRenderer::renderBlocks(kSample, 14, Appearance::light);
    // Each parsed block keeps its own entry, and joining the items of the entries must give the
    // same list as render.
    QCOMPARE(blocks.size(), MarkdownParser::parse(kSample).size());
    QList<RenderItem> flat;
    for (const auto &b : blocks)
        flat.append(b.items);
    QVERIFY(sameItems(flat, MarkdownRenderer::render(kSample, 14, Appearance::light)));
    // A streamed append changes only the last block.
    const auto longer = MarkdownRenderer::renderBlocks(kSample + QStringLiteral("\n\nещё"), 14, Appearance::light);
    QCOMPARE(longer.size(), blocks.size() + 1);
    // Only the parsed blocks are compared, index by index; the added paragraph sits past the end
    // of this loop.
    for (qsizetype i = 0; i < blocks.size(); ++i)
        QVERIFY(longer.at(i).block == blocks.at(i).block);
}

// A paragraph of many runs must not copy its formats once per run (a 4 MiB paragraph of "*a"
// took gigabytes): equal formats are changed once and shared.
void TestMarkdownRenderer::formatsAreChangedOncePerDistinctFormat()
{
    StyledText styled;
    QTextCharFormat plain;
    plain.setFontWeight(QFont::Normal);
    QTextCharFormat italic;
    italic.setFontItalic(true);
    // Copied from plain, so the two differ in the foreground alone and must still count as
    // different formats.
    QTextCharFormat coloured = plain;
    coloured.setForeground(Qt::red);
    // Even runs are plain; odd runs are coloured for every hundredth i and italic otherwise.
    // Neighbours always differ, which keeps 100,000 separate runs: run 1 (i = 0) is coloured, run
    // 2 plain and run 3 (i = 1) italic.
    for (int i = 0; i < 50'000; ++i) {
        styled.append(u"a", plain);
        styled.append(u"b", i % 100 == 0 ? coloured : italic);
    }
    int calls = 0;
    styled.changeFormats([&calls](QTextCharFormat &format) {
        ++calls;
        format.setFontStrikeOut(true);
    });
    // One call for each of plain, italic and coloured, although equal formats are never
    // neighbours.
    QCOMPARE(calls, 3);
    QCOMPARE(styled.runs.size(), 100'000);
    // as_const keeps the range loop from detaching the list.
    for (const QTextLayout::FormatRange &run : std::as_const(styled.runs))
        QVERIFY(run.format.fontStrikeOut());
    // Strike-out is added on top of what each format had: the colour and the italics stay with
    // their own runs.
    QCOMPARE(styled.runs.at(1).format.foreground().color(), QColor(Qt::red));
    QVERIFY(styled.runs.at(3).format.fontItalic());
    QVERIFY(!styled.runs.at(2).format.fontItalic());

    // The renderer's colouring of a long "*a" paragraph keeps its output and shares formats.
    const QString text = QStringLiteral("*a").repeated(20'000);
    const auto items = MarkdownRenderer::render(text, 14, Appearance::light);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().styled.runs.size(), 20'000);
    for (const QTextLayout::FormatRange &run : items.first().styled.runs) {
        QCOMPARE(run.format.foreground().color(), Theme::labelColor().light);
        QCOMPARE(run.format.fontItalic(), run.start % 2 == 0);
    }
}

QUENDRA_TEST_GUI_MAIN(TestMarkdownRenderer)
#include "tst_MarkdownRenderer.moc"
