/*
 * Checks the block parser, which splits Markdown into paragraphs, headings, lists, quotes, code,
 * tables and breaks. Small inputs are compared with the text form that MdDump::blocks() makes, and
 * the other entry points are measured against parse(). The growth tests cut a text at each
 * position, keep all but its last two blocks and parse the longer text from where those two began.
 * That relies on the reported block starts, which parseFrom() counts in lines and parseTail() in
 * characters. Large inputs check the nesting limit and a long unclosed fence.
 */
#include "MdDump.h"
#include "markdown/MarkdownParser.h"
#include "support/TestEnv.h"

#include <QApplication>

class TestMarkdownParser final : public QObject {
    Q_OBJECT

private slots:
    void dialect_data();
    void dialect();
    void crlfIsOneLineBreak();
    void parseBlocksMatchesParse();
    void parseFromStartsOfBlocks();
    void parseTailReadsInPlace_data();
    void parseTailReadsInPlace();
    void growingTextReparsesItsLastTwoBlocks_data();
    void growingTextReparsesItsLastTwoBlocks();
    void deepQuotesAreCapped();
    void deepListsAreCapped();
    void unclosedFenceAtScale();
};

void TestMarkdownParser::dialect_data()
{
    // Expected strings use P for a paragraph, H with its level, C[language](code) with "-" for no
    // language, HR for a break, T(header;rows;alignments), Q{blocks} for a quote, and UL or OL
    // with I(text){children}. Line breaks and tabs appear as escapes, and a backslash is doubled.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *input, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(input) << QString::fromUtf8(expected);
    };
    row("empty", "", "");
    row("blank lines", "\n  \n\t\n", "");
    row("two paragraphs", "Первая строка\nпродолжение.\n\nВторой абзац.",
        "P(Первая строка\\nпродолжение.),P(Второй абзац.)");
    row("paragraph lines trimmed", "  a  \n\tb", "P(a\\nb)");
    row("headings", "# Заголовок\n### Три", "H1(Заголовок),H3(Три)");
    row("closing hashes", "## Заголовок ##", "H2(Заголовок)");
    row("hash ending a word", "# C#", "H1(C)");
    row("only hashes", "### ###", "H3()");
    row("lone hash", "#", "P(#)");
    row("hash glued to word", "#слово", "P(#слово)");
    row("seven hashes", "####### семь", "P(####### семь)");
    row("hash and tab", "#\tтаб", "P(#\\tтаб)");
    row("fence with language", "```swift\nlet x = 1\nlet y = 2\n```", "C[swift](let x = 1\\nlet y = 2)");
    row("second word ignored", "```python extra words\nx\n```", "C[python](x)");
    row("unclosed fence", "```python\nprint(1", "C[python](print(1)");
    row("unclosed without language", "```\nline1\nline2", "C[-](line1\\nline2)");
    // A blank line inside the fence is code, but the line break before the closing fence is not: "
    // indented" and an empty line join to "  indented\n".
    row("code lines untrimmed", "```\n  indented\n\n```", "C[-](  indented\\n)");
    row("empty code", "```\n```", "C[-]()");
    row("four backquotes close", "```\na\n````\nb", "C[-](a),P(b)");
    row("tilde not closed by backquotes", "~~~\na\n```\nb\n~~~", "C[-](a\\n```\\nb)");
    row("backquotes not closed by tildes", "```\na\n~~~\n", "C[-](a\\n~~~\\n)");
    row("spaced dashes break", "- - -", "HR");
    row("stars break", "***", "HR");
    row("underscores break", "___", "HR");
    row("two dashes", "--", "P(--)");
    row("mixed break chars", "-*-", "P(-*-)");
    row("no underlined heading", "текст\n---", "P(текст),HR");
    row("break between paragraphs", "текст\n\n---\n\nещё", "P(текст),HR,P(ещё)");
    row("table", "| Имя | Возраст |\n| --- | ---: |\n| Пётр | 30 |", "T(Имя|Возраст;Пётр|30;LR)");
    row("alignments", "a|b|c|d\n:-:|-:|:-|-\n1|2|3|4", "T(a|b|c|d;1|2|3|4;CRLL)");
    row("single colon centres", "a|b\n:|-", "T(a|b;;CL)");
    // The cell keeps its backslash, which the inline styler removes later (see its "escaped pipe
    // of a table cell" row).
    row("escaped pipe", "| a \\| b | c |\n|---|---|\n| 1 | 2 |", "T(a \\\\| b|c;1|2;LL)");
    // The first backslash escapes the second, which leaves the pipe free to separate cells.
    row("double backslash splits", "| a \\\\| b |\n|---|---|", "T(a \\\\\\\\|b;;LL)");
    // Short rows are filled up to the header's width, but the long row below keeps its extra
    // cells, so a row can be wider than the header.
    row("short row padded", "| a | b |\n|---|---|\n| 1 |", "T(a|b;1|;LL)");
    row("long row kept", "| a |\n|---|\n| 1 | 2 | 3 |", "T(a;1|2|3;L)");
    row("aligns padded", "| a | b | c |\n|---|\n| 1 | 2 | 3 |", "T(a|b|c;1|2|3;LLL)");
    row("rows end at line without pipe", "| a |\n|---|\n| 1 |\nтекст", "T(a;1;L),P(текст)");
    row("paragraph then table", "вступление\n| a | b |\n|---|---|\n| 1 | 2 |", "P(вступление),T(a|b;1|2;LL)");
    row("pipe without delimiter", "a | b\nc", "P(a | b\\nc)");
    // One dash is enough for a delimiter row, so a table can appear before that row is complete.
    // The missing second alignment becomes L.
    row("half table", "| a | b\n| -", "T(a|b;;LL)");
    row("quote", "> цитата\n> ещё", "Q{P(цитата\\nещё)}");
    row("lazy continuation", "> цитата\nпродолжение", "Q{P(цитата\\nпродолжение)}");
    // The line has no ">" but still belongs to the quote, where it is read as a heading and not as
    // more paragraph text.
    row("lazy heading joins quote", "> a\n# b", "Q{P(a),H1(b)}");
    row("blank ends quote", "> цитата\n\nабзац", "Q{P(цитата)},P(абзац)");
    row("nested quote", "> > внутри\n> снаружи", "Q{Q{P(внутри\\nснаружи)}}");
    row("quote with code", "> текст\n> ```\n> x\n> ```", "Q{P(текст),C[-](x)}");
    row("bullets", "- один\n- два\n- три", "UL{I(один),I(два),I(три)}");
    row("plus and star bullets", "+ a\n* b", "UL{I(a),I(b)}");
    row("ordered", "1. раз\n2. два", "OL{I(раз),I(два)}");
    row("parenthesis marker", "1) раз", "OL{I(раз)}");
    row("decimal is no marker", "1.5 процента", "P(1.5 процента)");
    row("ten digits no marker", "1234567890. x", "P(1234567890. x)");
    row("marker at end no list", "1.", "P(1.)");
    row("nested", "- род\n  - дитя\n    - внук\n- второй", "UL{I(род){UL{I(дитя){UL{I(внук)}}}},I(второй)}");
    // Both kinds of marker share one list, which counts as a bullet list although its first item
    // is numbered.
    row("kinds change", "1. a\n- b", "UL{I(a),I(b)}");
    row("blank between items", "- a\n\n- b", "UL{I(a),I(b)}");
    // Indented text after a blank line does not return to the item; it ends the list.
    row("blank then indented text", "- a\n\n  текст", "UL{I(a)},P(текст)");
    row("continuation line", "- a\n  продолжение", "UL{I(a\\nпродолжение)}");
    row("no lazy continuation", "- a\nтекст", "UL{I(a)},P(текст)");
    row("fence in item text", "- a\n  ```\n  x\n  ```", "UL{I(a\\n```\\nx\\n```)}");
    row("code under nested marker", "- a\n  - b\n    ```\n    x\n    ```", "UL{I(a){UL{I(b\\n```\\nx\\n```)}}}");
    // Here the indented lines after the blank do stay in the item: a nested marker has come before
    // them, and what follows it is parsed as the item's child blocks.
    row("sub-block with table", "- a\n  - b\n\n  | x |\n  |---|", "UL{I(a){UL{I(b)},T(x;;L)}}");
    row("list then paragraph interrupts", "текст\n- пункт", "P(текст),UL{I(пункт)}");
    row("outdented marker ends list", "  - a\n- b", "UL{I(a)},UL{I(b)}");
    row("trailing blank lines", "- a\n\n\n", "UL{I(a)}");
}

void TestMarkdownParser::dialect()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(MdDump::blocks(MarkdownParser::parse(input)), expected);
}

void TestMarkdownParser::crlfIsOneLineBreak()
{
    // A "\r" left behind in the text of a block would make the two results differ.
    QCOMPARE(MarkdownParser::parse(QStringLiteral("a\r\nb\r\n\r\nc")),
             MarkdownParser::parse(QStringLiteral("a\nb\n\nc")));
}

void TestMarkdownParser::parseBlocksMatchesParse()
{
    const QString text = QStringLiteral("# t\n\n- a\n  - b\n\n> q\n\n```\nx\n```\n| a |\n|---|\n");
    QCOMPARE(MarkdownParser::parseBlocks(MarkdownParser::splitLines(text)), MarkdownParser::parse(text));
}

void TestMarkdownParser::parseFromStartsOfBlocks()
{
    const QString text = QStringLiteral("# t\n\nабзац\nещё\n\n- a\n- b\n\n```\nx\n\ny\n```\n> q");
    QList<qsizetype> starts;
    const QList<MdBlock> blocks = MarkdownParser::parseFrom(text, 0, &starts);
    QCOMPARE(blocks, MarkdownParser::parse(text));
    // Lines count from 0 with blank ones included: the paragraph is at 2, the list at 5, the fence
    // at 8 and the quote at 13. The blank line inside the fence starts no block.
    QCOMPARE(starts, (QList<qsizetype>{0, 2, 5, 8, 13}));
    for (qsizetype i = 0; i < starts.size(); ++i) {
        QList<qsizetype> tailStarts;
        QCOMPARE(MarkdownParser::parseFrom(text, starts.at(i), &tailStarts), blocks.sliced(i));
        // Starts refer to the whole text even when parsing begins later, so they can be appended
        // to kept ones without an offset.
        QCOMPARE(tailStarts, starts.sliced(i));
    }
}

void TestMarkdownParser::parseTailReadsInPlace_data()
{
    growingTextReparsesItsLastTwoBlocks_data();
}

void TestMarkdownParser::parseTailReadsInPlace()
{
    // The same as parseFrom, by characters: from the start of the second-to-last block of
    // every cut of the text, the grown text parses as a whole parse does.
    QFETCH(QString, text);
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        const QString before = text.first(cut);
        QList<qsizetype> starts;
        const QList<MdBlock> old = MarkdownParser::parseTail(before, 0, &starts);
        QCOMPARE(old, MarkdownParser::parse(before));
        for (const qsizetype added : {1, 3, 17, 1000}) {
            const QString after = text.first(std::min(text.size(), cut + added));
            // With two blocks or fewer nothing is kept and parsing begins at 0. Otherwise
            // starts.at(keep) is where the second-to-last block begins, the first one to be parsed
            // again.
            const qsizetype keep = std::max<qsizetype>(0, old.size() - 2);
            const qsizetype from = keep > 0 ? starts.at(keep) : 0;
            QList<MdBlock> blocks = old.first(keep);
            QList<qsizetype> tail;
            blocks.append(MarkdownParser::parseTail(after, from, &tail));
            if (blocks != MarkdownParser::parse(after))
                QFAIL(qPrintable(QStringLiteral("cut at %1, %2 added").arg(cut).arg(added)));
            QList<qsizetype> whole;
            (void)MarkdownParser::parseTail(after, 0, &whole);
            if (starts.first(keep) + tail != whole)
                QFAIL(qPrintable(QStringLiteral("starts at cut %1, %2 added").arg(cut).arg(added)));
        }
    }
}

void TestMarkdownParser::growingTextReparsesItsLastTwoBlocks_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("everything") << QStringLiteral(
        "# Заголовок\nАбзац с **жирным**\nи второй строкой | с чертой\n|---|---|\n| a | b |\n\n"
        "- пункт\n  продолжение\n- второй\n\n  - вложенный\n\n-\n- b\n\n1. раз\n2) два\n\n"
        "> цитата\nленивая строка\n\n> другая\n\n```python\ncode\n\n~~~\n```\n~~~\nтильды\n~~~\n"
        "---\n* * *\nтекст\n---\n#не заголовок\n####### семь\nконец");
    // Blocks can also merge again as the text grows. Cut after "|-", the last line reads as a
    // delimiter row, as in "half table", and gives a paragraph and a table; the "x" that follows
    // turns it back into one paragraph.
    QTest::newRow("paragraph becomes a table") << QStringLiteral("абзац\nшапка | б\n|-x\n|--|--|\n| 1 | 2 |\n");
    QTest::newRow("list resumes after blanks") << QStringLiteral("- a\n\n\n- b\n\n  текст\n-x\n- c");
    // Some cuts fall between "\r" and "\n", so a text ends in a bare "\r" that the next character
    // completes to one line break.
    QTest::newRow("crlf") << QStringLiteral("a\r\n\r\n- b\r\n- c\r\n\r\n| x |\r\n|---|\r\n| 1 |");
}

void TestMarkdownParser::growingTextReparsesItsLastTwoBlocks()
{
    // A streaming answer grows at its end: parsing again from the start of the
    // second-to-last block gives the same blocks as parsing the whole text, for every
    // way the text can be cut and grown.
    QFETCH(QString, text);
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        const QString before = text.first(cut);
        QList<qsizetype> starts;
        // starts holds line numbers here. Growth at the end does not move earlier lines, so a
        // number from the old text still points to the same line in the new one.
        const QList<MdBlock> old = MarkdownParser::parseFrom(before, 0, &starts);
        for (const qsizetype added : {1, 3, 17, 1000}) {
            const QString after = text.first(std::min(text.size(), cut + added));
            // One block would not be enough, because the last can still join the one before it.
            // "1. a", a blank line and "2." end in a paragraph, since a marker needs text after
            // it; with " b" added, that line becomes the second item of the list.
            const qsizetype keep = std::max<qsizetype>(0, old.size() - 2);
            const qsizetype from = keep > 0 ? starts.at(keep) : 0;
            QList<MdBlock> blocks = old.first(keep);
            blocks.append(MarkdownParser::parseFrom(after, from, nullptr));
            if (blocks != MarkdownParser::parse(after))
                QFAIL(qPrintable(QStringLiteral("cut at %1, %2 added").arg(cut).arg(added)));
        }
    }
}

// Follows the first block of each level and counts quotes until it meets another kind or an empty
// list, which gives 0 at the top.
static int quoteDepth(const QList<MdBlock> &blocks)
{
    int depth = 0;
    const QList<MdBlock> *level = &blocks;
    while (!level->isEmpty() && level->first().kind == MdBlock::Kind::quote) {
        ++depth;
        level = &level->first().blocks;
    }
    return depth;
}

void TestMarkdownParser::deepQuotesAreCapped()
{
    // Thousands of ">" must neither exhaust the stack nor nest without end.
    const QString deep(10000, u'>');
    const auto blocks = MarkdownParser::parse(deep + QStringLiteral(" текст"));
    QCOMPARE(quoteDepth(blocks), MarkdownParser::kMaxNesting);
    const MdBlock *inner = &blocks.first();
    while (inner->kind == MdBlock::Kind::quote)
        inner = &inner->blocks.first();
    QCOMPARE(inner->kind, MdBlock::Kind::paragraph);
    // Each level takes one ">", and those beyond the limit stay as text, so no character is lost.
    QCOMPARE(inner->text, QString(10000 - MarkdownParser::kMaxNesting, u'>') + QStringLiteral(" текст"));

    // Within the cap nothing changes.
    QCOMPARE(quoteDepth(MarkdownParser::parse(QString(10, u'>') + QStringLiteral(" x"))), 10);
}

void TestMarkdownParser::deepListsAreCapped()
{
    QString text;
    // Each line is two spaces deeper than the last, which makes each item a child of the one
    // before. The limit has to be below 200 for this text to reach it.
    for (int i = 0; i < 200; ++i)
        text += QString(i * 2, u' ') + QStringLiteral("- пункт\n");
    auto blocks = MarkdownParser::parse(text);
    int depth = 0;
    while (!blocks.isEmpty() && blocks.first().kind == MdBlock::Kind::list) {
        ++depth;
        // The children live inside blocks, which the next line overwrites, so they are taken out
        // first.
        const QList<MdBlock> children = blocks.first().items.first().children;
        blocks = children;
    }
    QCOMPARE(depth, MarkdownParser::kMaxNesting);
    QCOMPARE(blocks.first().kind, MdBlock::Kind::paragraph);
}

void TestMarkdownParser::unclosedFenceAtScale()
{
    QString text = QStringLiteral("```\n");
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("строка кода %1\n").arg(i);
    const auto blocks = MarkdownParser::parse(text);
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks.first().kind, MdBlock::Kind::code);
    // The text ends in a line break, and an unclosed fence keeps it, because the empty last line
    // counts as code.
    QVERIFY(blocks.first().text.endsWith(QStringLiteral("строка кода 4999\n")));
}

QUENDRA_TEST_GUI_MAIN(TestMarkdownParser)
#include "tst_MarkdownParser.moc"
