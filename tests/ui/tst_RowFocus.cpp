/*
 * Turns the parts the keyboard can reach in a chat row into short words and compares them with
 * expected lists, so a changed order or a missing part shows as a readable difference. The table
 * tests come in pairs: a _data slot fills rows, and the slot of the same name runs once for each.
 * One pair feeds bare rectangles to the ordering function; the other builds a MessageRow, lays it
 * out and asks for its targets. Layout has to come before targets, since marks and bounds are
 * positions within the laid out row. Two further tests cover a limited search area and a link
 * broken over lines.
 */
#include "UiTestSupport.h"
#include "support/TestEnv.h"
#include "ui/cards/MessageRow.h"
#include "ui/cards/RowFocus.h"
#include "ui/views/TextBlock.h"

#include <QApplication>
#include <QtTest>

// Test table columns carry their values by meta type, so a type used in addColumn and QFETCH has
// to be known to the meta type system before the class below uses it.
Q_DECLARE_METATYPE(QList<QRectF>)
Q_DECLARE_METATYPE(ChatMessage)

namespace {

// A row's reachable parts as short words: "copy", "regenerate", "reasoning", "link:<url>",
// "code", "tool:<id>", "source:<url>".
QStringList words(const QList<RowFocus::Target> &targets)
{
    QStringList out;
    for (const RowFocus::Target &t : targets) {
        using K = MessageRow::Hit::Kind;
        switch (t.hit.kind) {
        case K::footer: {
            // Indexed by the button's numeric value, so this list has to stay in the enum's order:
            // 0 is "copy", 4 is "delete". A button added to the enum needs its word at the same
            // place here.
            static const QStringList names{QStringLiteral("copy"), QStringLiteral("continue"),
                                           QStringLiteral("regenerate"), QStringLiteral("edit"),
                                           QStringLiteral("delete")};
            out.append(names.at(int(t.hit.button)));
            break;
        }
        case K::reasoningToggle:
            out.append(QStringLiteral("reasoning"));
            break;
        case K::toolRow:
            out.append(QStringLiteral("tool:") + t.hit.key);
            break;
        case K::source:
            out.append(QStringLiteral("source:") + t.hit.key);
            break;
        case K::copyCode:
            out.append(QStringLiteral("code"));
            break;
        case K::link:
            out.append(QStringLiteral("link:") + t.hit.url.toString());
            break;
        case K::none:
            // No expected list holds "?", so a target without a kind fails the comparison instead
            // of being dropped unseen.
            out.append(QStringLiteral("?"));
            break;
        }
    }
    return out;
}

// Calls differ by id alone, which is what the "tool:" word shows, so two calls in one message need
// different ids.
ToolCall call(const QString &id)
{
    return UiTestSupport::toolCall(id, QStringLiteral("shell"), QStringLiteral("ls"), ToolStatus::ok,
                                   QStringLiteral("a b"));
}

SearchSource source(const QString &url)
{
    SearchSource s;
    s.title = QStringLiteral("Страница ") + url;
    s.url = url;
    return s;
}

} // namespace

// The order in which the keyboard walks a row's parts, as a table: the reading order of
// rectangles, and the parts of rows of every kind in that order.
class TestRowFocus final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readingOrder_data()
    {
        QTest::addColumn<QList<QRectF>>("rects");
        // Each entry is an index into the given rectangles, listed in reading order. In "a column"
        // the tops are 40, 0 and 20, so the result is 1, 2, 0.
        QTest::addColumn<QList<qsizetype>>("order");
        QTest::newRow("none") << QList<QRectF>{} << QList<qsizetype>{};
        QTest::newRow("a column") << QList<QRectF>{{0, 40, 10, 10}, {0, 0, 10, 10}, {0, 20, 10, 10}}
                                  << QList<qsizetype>{1, 2, 0};
        // The footer's buttons sit on the first line, right of nothing focusable: left to right.
        QTest::newRow("one line right to left given")
            << QList<QRectF>{{60, 15, 20, 18}, {36, 15, 20, 18}, {12, 15, 20, 18}} << QList<qsizetype>{2, 1, 0};
        // A taller part on the line with small ones: what starts before its middle is on it.
        QTest::newRow("line by the first part's middle")
            << QList<QRectF>{{100, 10, 40, 30}, {0, 20, 20, 10}, {0, 26, 20, 10}} << QList<qsizetype>{1, 0, 2};
        // The upper rectangle starts at 10 and is 18 high, so its middle is 19. The other starts
        // at 11, before that middle, and shares the line; left edges 10 and 50 then decide.
        QTest::newRow("slightly lower is the same line")
            << QList<QRectF>{{50, 11, 20, 18}, {10, 10, 20, 18}} << QList<qsizetype>{1, 0};
        // The limit itself belongs to the next line: the middle is again 19 and the other
        // rectangle starts exactly there. Were it taken into the first line, its left edge 0 would
        // put it first and give 0, 1.
        QTest::newRow("half a line lower is the next line")
            << QList<QRectF>{{0, 19, 20, 18}, {50, 10, 20, 18}} << QList<qsizetype>{1, 0};
        // Needs a stable order: parts at the same place must not swap between calls.
        QTest::newRow("ties keep the given order")
            << QList<QRectF>{{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}} << QList<qsizetype>{0, 1, 2};
        // With no height the middle equals the top, so even the line's first rectangle does not
        // start before its own middle. Both indices must still come out, upper one first.
        QTest::newRow("empty rectangles count by their top")
            << QList<QRectF>{{5, 30, 0, 0}, {5, 10, 0, 0}} << QList<qsizetype>{1, 0};
    }

    void readingOrder()
    {
        QFETCH(QList<QRectF>, rects);
        QFETCH(QList<qsizetype>, order);
        QCOMPARE(RowFocus::readingOrder(rects), order);
    }

    void rowParts_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<bool>("lastAssistant");
        QTest::addColumn<bool>("openReasoning");
        QTest::addColumn<QStringList>("expected");

        // The address in a question gives no link target; a user's row offers its footer buttons
        // alone.
        QTest::newRow("question") << ChatMessage(Role::user, QStringLiteral("Вопрос с https://example.com")) << false
                                  << false
                                  << QStringList{QStringLiteral("copy"), QStringLiteral("edit"),
                                                 QStringLiteral("delete")};
        QTest::newRow("earlier answer") << ChatMessage(Role::assistant, QStringLiteral("Ответ.")) << false << false
                                        << QStringList{QStringLiteral("copy"), QStringLiteral("delete")};
        QTest::newRow("last answer") << ChatMessage(Role::assistant, QStringLiteral("Ответ.")) << true << false
                                     << QStringList{QStringLiteral("copy"), QStringLiteral("regenerate"),
                                                    QStringLiteral("delete")};
        // Being cut off adds "continue" before "regenerate"; the text is otherwise that of an
        // ordinary last answer.
        ChatMessage truncated(Role::assistant, QStringLiteral("Ответ оборван"));
        truncated.truncated = true;
        QTest::newRow("truncated last answer") << truncated << true << false
                                               << QStringList{QStringLiteral("copy"), QStringLiteral("continue"),
                                                              QStringLiteral("regenerate"), QStringLiteral("delete")};

        // Everything an answer can hold, in the order it is read: the footer on the first line,
        // the reasoning, the answer's links and code in their order, tool calls, sources.
        ChatMessage full(Role::assistant,
                         QStringLiteral("Сначала [первая](https://one.example/) ссылка.\n\n```sh\necho hi\n```\n\n"
                                        "Потом [вторая](https://two.example/) и [третья](https://three.example/)."));
        full.modelID = QStringLiteral("llama3");
        full.reasoning = QStringLiteral("мысли");
        full.toolCalls = QList<ToolCall>{call(QStringLiteral("t1")), call(QStringLiteral("t2"))};
        full.sources = QList<SearchSource>{source(QStringLiteral("https://s1.example/")),
                                           source(QStringLiteral("https://s2.example/"))};
        // Parts are not grouped by kind: the code block stands between the first link and the
        // other two, as in the text.
        QTest::newRow("everything") << full << true << false
                                    << QStringList{QStringLiteral("copy"),
                                                   QStringLiteral("regenerate"),
                                                   QStringLiteral("delete"),
                                                   QStringLiteral("reasoning"),
                                                   QStringLiteral("link:https://one.example/"),
                                                   QStringLiteral("code"),
                                                   QStringLiteral("link:https://two.example/"),
                                                   QStringLiteral("link:https://three.example/"),
                                                   QStringLiteral("tool:t1"),
                                                   QStringLiteral("tool:t2"),
                                                   QStringLiteral("source:https://s1.example/"),
                                                   QStringLiteral("source:https://s2.example/")};

        // Open reasoning reads before the answer, its own links too.
        ChatMessage thinking(Role::assistant, QStringLiteral("Итог."));
        thinking.reasoning = QStringLiteral("Смотрю [доку](https://doc.example/) и думаю.");
        // The answer itself has no link, so the one expected here can come only from the opened
        // reasoning.
        QTest::newRow("open reasoning with a link")
            << thinking << false << true
            << QStringList{QStringLiteral("copy"), QStringLiteral("delete"), QStringLiteral("reasoning"),
                           QStringLiteral("link:https://doc.example/")};

        // Both blocks give the same word, so the word list checks their number, and the identity
        // check in rowParts tells them apart.
        ChatMessage twoCodes(Role::assistant, QStringLiteral("```py\na = 1\n```\n\n```py\nb = 2\n```"));
        QTest::newRow("two code blocks") << twoCodes << false << false
                                         << QStringList{QStringLiteral("copy"), QStringLiteral("delete"),
                                                        QStringLiteral("code"), QStringLiteral("code")};
        QTest::newRow("system message") << ChatMessage(Role::system, QStringLiteral("system")) << false << false
                                        << QStringList{};
    }

    void rowParts()
    {
        QFETCH(ChatMessage, message);
        QFETCH(bool, lastAssistant);
        QFETCH(bool, openReasoning);
        QFETCH(QStringList, expected);
        RowContext context;
        context.isLastAssistant = lastAssistant;
        MessageRow row(message, context);
        // The message is unchanged by opening its reasoning, hence TextChange::none. Both calls
        // come before layout, so that the positions are measured with the reasoning open.
        if (openReasoning) {
            row.toggleReasoning();
            row.update(message, context, MessageRow::TextChange::none);
        }
        row.layout(600);
        // The area is far larger than a row 600 wide, so that no part is left out for lying beyond
        // it.
        const QList<RowFocus::Target> found = RowFocus::targets(row, QRectF(0, 0, 2000, 100000));
        QCOMPARE(words(found), expected);
        // Each can be pressed as a click at its place would, and its mark lies inside the row.
        for (const RowFocus::Target &t : found) {
            QVERIFY(!t.marks.isEmpty());
            QVERIFY(QRectF(0, 0, row.width(), row.height()).contains(t.bounds()));
            QVERIFY(!t.identity.isEmpty());
            // Links are left out because one that wraps has several marks, and the centre of their
            // common bounds can fall beside its characters. For the other kinds the click must
            // find the same kind; key and button are not compared.
            if (t.hit.kind != MessageRow::Hit::Kind::link) {
                const MessageRow::Hit click = row.hitAt(t.bounds().center());
                QCOMPARE(int(click.kind), int(t.hit.kind));
            }
        }
        // Identities tell the parts apart.
        QSet<QString> identities;
        for (const RowFocus::Target &t : found)
            identities.insert(t.identity);
        // A set drops duplicates, so the sizes agree only when no two parts share an identity.
        // With two code blocks, four targets must give four identities.
        QCOMPARE(identities.size(), found.size());
    }

    void onlyBlocksNearTheAreaAreLookedInto()
    {
        // A long answer with a code block at its end: an area at its top finds the footer only.
        QString text;
        for (int i = 0; i < 60; ++i)
            text += QStringLiteral("Абзац %1, в нём несколько слов текста ответа.\n\n").arg(i);
        text += QStringLiteral("```sh\nls\n```");
        ChatMessage m(Role::assistant, text);
        MessageRow row(m, RowContext{});
        // Laid out for the same stretch that the first search below covers, 0 to 300, while the
        // code block lies under sixty paragraphs.
        row.layout(600, 0, 300);
        QCOMPARE(words(RowFocus::targets(row, QRectF(0, 0, 600, 300))),
                 (QStringList{QStringLiteral("copy"), QStringLiteral("delete")}));
        // The same row with no further layout call: widening the area alone must bring in the code
        // block.
        QCOMPARE(words(RowFocus::targets(row, QRectF(0, 0, 600, 1e6))),
                 (QStringList{QStringLiteral("copy"), QStringLiteral("delete"), QStringLiteral("code")}));
    }

    void wrappedLinkHasAMarkPerLine()
    {
        TextBlock text(StyledText{});
        StyledText styled;
        QTextCharFormat plain;
        plain.setFont(Theme::systemFont(14), QTextCharFormat::FontPropertiesAll);
        QTextCharFormat link = plain;
        link.setAnchor(true);
        link.setAnchorHref(QStringLiteral("https://example.com/"));
        styled.append(QStringLiteral("Начало "), plain);
        styled.append(QStringLiteral("очень длинная ссылка из многих слов"), link);
        text.setStyled(styled);
        text.layout(120);
        // The link starts at offset 7, after the six letters and the blank of the first run, and
        // goes to the end of the text. The rectangles depend on the lines, so this follows the
        // layout at 120.
        const QList<QRectF> rects = RowFocus::runRects(text, 7, styled.text.size());
        // How many lines there are depends on the system font, so the test asks for two or more.
        // Strictly growing tops then rule out two marks on one line.
        QVERIFY(rects.size() >= 2);
        for (qsizetype i = 1; i < rects.size(); ++i)
            QVERIFY(rects.at(i).top() > rects.at(i - 1).top());
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// not in a header.
QUENDRA_TEST_GUI_MAIN(TestRowFocus)
#include "tst_RowFocus.moc"
