/*
 * Builds chat rows and bare text columns, lays them out and checks sizes, texts, buttons, hits,
 * selection and painted pixels against literal expectations. Most tests follow one path: a
 * ChatMessage and a RowContext make a MessageRow, a layout call gives it a width and a stretch
 * near the view, and its parts and blocks are then read back. A change made through update, a
 * toggle or an edit call shows in the parts after the next layout. The later tests feed text to a
 * row or a RowContent column piece by piece and compare the outcome with a fresh one given the
 * same text at once. Small helpers build the messages and turn what is shown into strings, so two
 * states can be compared as lists.
 */
#include "UiTestSupport.h"
#include "support/TestEnv.h"
#include "ui/cards/CardTexts.h"
#include "ui/cards/MessageRow.h"
#include "ui/views/CodeBlock.h"
#include "ui/views/TableBlock.h"
#include "ui/views/TextBlock.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Stands for a finished answer with a model name, which the header shows and selection can pick
// up. Tests that measure something else clear modelID again, as the source width cases do.
ChatMessage assistant(const QString &content = QStringLiteral("Ответ."))
{
    ChatMessage m(Role::assistant, content);
    m.modelID = QStringLiteral("llama3:8b");
    return m;
}

// Leaving out the result means the call has none yet, which differs from passing an empty string:
// toolRows uses both forms.
ToolCall tool(const QString &id, const QString &name, const QString &arguments, ToolStatus status,
              std::optional<QString> result = std::nullopt)
{
    return UiTestSupport::toolCall(id, name, arguments, status, std::move(result));
}

// Both flags are set because they mean different things: isGenerating says that some answer is
// running, streaming that this row is the one. Tests for "another answer runs" set only the first.
RowContext streamingContext()
{
    RowContext c;
    c.isGenerating = true;
    c.streaming = true;
    return c;
}

// A long answer of `count` paragraphs that wrap (about 200 bytes each).
QString paragraphs(int count)
{
    // The number is put in before the text is repeated, so both sentences of a paragraph carry the
    // same one. The blank line after them ends the paragraph, which makes `count` the number of
    // Markdown blocks too.
    QString text;
    for (int n = 0; n < count; ++n)
        text += QStringLiteral("Абзац %1 ответа с **жирным** словом, достаточно длинный, чтобы переноситься. ")
                    .arg(n)
                    .repeated(2) +
                QStringLiteral("\n\n");
    return text;
}

// An answer of every kind of block in a seeded mix (long lists and quotes that run on
// across segments among them), of about `bytes` characters.
QString mixedAnswer(qsizetype bytes, quint32 seed)
{
    // The seed alone decides the draws, so a failing case can be run again with exactly the same
    // text.
    QRandomGenerator random(seed);
    // Draws from the same generator as the block choice below, so the order of calls is part of
    // what the seed reproduces. Each pool entry closes its own markup, so no marker spills from
    // one word into the next. The cast picks the int overload of bounded.
    const auto words = [&](int count) {
        static const QStringList pool{QStringLiteral("слово"),
                                      QStringLiteral("**жирно**"),
                                      QStringLiteral("`код`"),
                                      QStringLiteral("ответ"),
                                      QStringLiteral("[ссылка](https://example.com)"),
                                      QStringLiteral("строка"),
                                      QStringLiteral("value")};
        QStringList out;
        for (int i = 0; i < count; ++i)
            out.append(pool.at(random.bounded(int(pool.size()))));
        return out.join(u' ');
    };
    QString text;
    // The size is tested before a block is added, so the text reaches the wanted length and
    // overshoots it by the rest of its last block. QString counts UTF-16 units here.
    while (text.size() < bytes) {
        // Values 0 to 5 each have a case of their own; 6, 7 and 8 fall to the default, so a third
        // of the draws are plain paragraphs.
        switch (random.bounded(9)) {
        case 0:
            text += QStringLiteral("## ") + words(3) + QStringLiteral("\n\n");
            break;
        case 1: {
            // Gives 2 to 41 items. A numbered list is split after 16 items, as
            // longListsJoinAcrossRuns shows, so the longer ones here cross into a second or third
            // run.
            const int items = 2 + random.bounded(40);
            for (int i = 0; i < items; ++i)
                text += QStringLiteral("%1. ").arg(i + 1) + words(3 + random.bounded(12)) + u'\n';
            text += u'\n';
            break;
        }
        case 2:
            text += QStringLiteral("```\n");
            // One to eleven lines, as the upper bound is exclusive. The number counts down, which
            // keeps neighbouring lines different.
            for (int i = random.bounded(1, 12); i > 0; --i)
                text += QStringLiteral("x = f(%1) # ").arg(i) + words(2) + u'\n';
            text += QStringLiteral("```\n\n");
            break;
        case 3:
            text += QStringLiteral("| а | б |\n| --- | --- |\n");
            for (int i = random.bounded(1, 6); i > 0; --i)
                text += QStringLiteral("| %1 | ").arg(i) + words(2) + QStringLiteral(" |\n");
            text += u'\n';
            break;
        case 4:
            // Up to 23 quoted paragraphs. The bare ">" line separates them without ending the
            // quote; the plain blank line after the loop is what ends it.
            for (int i = random.bounded(1, 24); i > 0; --i)
                text += QStringLiteral("> ") + words(6) + QStringLiteral("\n>\n");
            text += u'\n';
            break;
        case 5:
            text += QStringLiteral("---\n\n");
            break;
        default:
            text += words(5 + random.bounded(60)) + QStringLiteral("\n\n");
            break;
        }
    }
    return text;
}

// What a column shows, block by block: kind, place, height and text.
QStringList describe(const QList<RowContent::Placed> &placed)
{
    // Doubles pass through arg in its default format, six significant digits, so places that
    // differ by less read the same. The text is cut at 40 characters, which means a difference
    // further into a long block has to be checked separately.
    QStringList out;
    for (const RowContent::Placed &p : placed)
        out.append(QStringLiteral("%1 %2 %3 %4")
                       .arg(int(p.block->kind()))
                       .arg(p.at.y())
                       .arg(p.block->height())
                       .arg(p.block->plainText().left(40)));
    return out;
}

// A tool tip serves as the button's identity here. The order is that of the row's parts, so
// callers check the sequence of buttons as well as the set.
QStringList footerToolTips(const MessageRow &row)
{
    QStringList out;
    for (const MessageRow::Part &part : row.parts()) {
        if (part.kind == MessageRow::Part::Kind::footerButton)
            out.append(part.toolTip);
    }
    return out;
}

// A missing part and a part with empty text give equal results, because QString compares null and
// empty as equal. Tables can therefore write QString() for "not shown".
QString textOf(const MessageRow &row, const QString &name)
{
    const MessageRow::Part *part = row.part(name);
    return part ? part->text : QString();
}

// What a row shows, part by part and block by block: kind, place and text.
QStringList describe(MessageRow &row)
{
    QStringList out;
    for (const MessageRow::Part &part : row.parts()) {
        // Text and symbol go in together through the two-argument arg, which fills both places in
        // one pass. Given one after the other, a "%7" inside a message's own text would be taken
        // for the place of the symbol.
        out.append(QStringLiteral("%1 %2,%3 %4x%5 %6 %7")
                       .arg(part.name)
                       .arg(part.rect.x())
                       .arg(part.rect.y())
                       .arg(part.rect.width())
                       .arg(part.rect.height())
                       .arg(part.block ? part.block->text() : part.text, part.symbol));
    }
    // Blocks are placed relative to the content's origin while parts are placed in the row. Adding
    // the origin puts both in row coordinates, so a header that grew shows up in the block lines
    // too.
    const QPointF origin = row.contentOrigin();
    for (const RowContent::Placed &placed : row.content().blocksIn(QRectF(0, 0, 1e6, 1e7))) {
        out.append(QStringLiteral("block %1 %2,%3 %4 %5")
                       .arg(int(placed.block->kind()))
                       .arg(origin.x() + placed.at.x())
                       .arg(origin.y() + placed.at.y())
                       .arg(placed.block->height())
                       .arg(placed.block->plainText()));
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data runs before its
// partner to fill the table that QFETCH reads. A new test with a table needs both slots declared
// here under matching names.
class TestMessageRow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void widths_data();
    void widths();
    void heights();
    void userBubbleGeometry();
    void footerButtons_data();
    void footerButtons();
    void toolTitles_data();
    void toolTitles();
    void footerOnRows();
    void footerRowGeometry();
    void statistics_data();
    void statistics();
    void truncationNotice_data();
    void truncationNotice();
    void statusLine_data();
    void statusLine();
    void errorIsPlainText();
    void headerParts();
    void toolRows();
    void reasoningOpensAndCloses();
    void editMode();
    void copyFeedback();
    void sources();
    void hitsOverThreeLines();
    void hitsKeepBlocksApart();
    void hitsAcrossTable();
    void hitsOfLabelsAndCode();
    void editorGivesNoHits();
    void clicksFindTheirParts();
    void longListsJoinAcrossRuns();
    void streamingEndsLikeAFreshRow_data();
    void streamingEndsLikeAFreshRow();
    void longAnswerLaysOutNearTheView();
    void laidOutAtItsEndInOnePass_data();
    void laidOutAtItsEndInOnePass();
    void newWidthsEstimateLikeAFreshRow_data();
    void newWidthsEstimateLikeAFreshRow();
    void paintsInThePaintingAppearance();
    void anyHistoryEndsLikeAFreshColumn_data();
    void anyHistoryEndsLikeAFreshColumn();
    void aStreamingStepCostsWhatChanged_data();
    void aStreamingStepCostsWhatChanged();
    void aGrowingLastBlockShowsWhatAFreshColumnShows_data();
    void aGrowingLastBlockShowsWhatAFreshColumnShows();
};

void TestMessageRow::widths_data()
{
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("least");
    // The two bounds are equal where the width is known to the pixel; they form a range where only
    // a limit can be promised.
    QTest::addColumn<int>("most");

    // A system message still reports the floor width of 120, although heights expects it to take
    // no height at all.
    QTest::newRow("system") << ChatMessage(Role::system, QStringLiteral("x")) << false << false << 800 << 120 << 120;
    // The floor wins over the offer: with 100 available the card is 120 wide and sticks out. The
    // edit mode rows show the opposite rule, where 100 available gives 100.
    QTest::newRow("floor above the available width")
        << assistant(QStringLiteral("Да.")) << false << false << 100 << 120 << 120;
    QTest::newRow("short user message") << ChatMessage(Role::user, QStringLiteral("Да")) << false << false << 600 << 120
                                        << 120;
    QTest::newRow("edit mode: 520 at most")
        << ChatMessage(Role::user, QStringLiteral("Да")) << false << true << 600 << 520 << 520;
    QTest::newRow("edit mode: no floor") << ChatMessage(Role::user, QStringLiteral("Да")) << false << true << 100 << 100
                                         << 100;
    // The text "Ок" needs very little room, so the 456 expected below comes from the tool call and
    // not from the words.
    ChatMessage withTool = assistant(QStringLiteral("Ок"));
    withTool.toolCalls =
        QList<ToolCall>{tool(QStringLiteral("1"), QStringLiteral("shell"), QStringLiteral("{}"), ToolStatus::ok)};
    QTest::newRow("tool call") << withTool << false << false << 800 << 456 << 456;
    ChatMessage truncated = assistant(QStringLiteral("Ок"));
    truncated.truncated = true;
    QTest::newRow("truncated, finished") << truncated << false << false << 800 << 456 << 456;
    // The upper bound is one less than the 456 of the finished row: while the answer streams there
    // is no truncation notice, so nothing may widen the card for it.
    QTest::newRow("truncated, streaming") << truncated << true << false << 800 << 120 << 455;
    // Empty content and no model name leave the source list to decide the width.
    ChatMessage sources = assistant(QString());
    sources.modelID.reset();
    // A title of 300 letters would ask for far more than 456, so this row checks that a source
    // widens the card only up to that limit, although 800 is available.
    sources.sources = QList<SearchSource>{{QString(300, u'ш'), QStringLiteral("https://a"), QString()}};
    QTest::newRow("long source title") << sources << false << false << 800 << 456 << 456;
    sources.sources = QList<SearchSource>{{QStringLiteral("a"), QStringLiteral("https://a"), QString()}};
    QTest::newRow("short source title") << sources << false << false << 800 << 186 << 186;
    // Running text has no such limit: 200 words take all of the 700 offered.
    QTest::newRow("long answer fills the column")
        << assistant(QStringLiteral("слово ").repeated(200)) << false << false << 700 << 700 << 700;
    // A million letters without a single space offer no place to break between words, yet the
    // width has to stop at the 600 available.
    QTest::newRow("a megabyte on one line fills it")
        << ChatMessage(Role::user, QString(1024 * 1024, u'ж')) << false << false << 600 << 600 << 600;
}

void TestMessageRow::widths()
{
    QFETCH(ChatMessage, message);
    QFETCH(bool, streaming);
    QFETCH(bool, edit);
    QFETCH(int, available);
    QFETCH(int, least);
    QFETCH(int, most);
    RowContext context = streaming ? streamingContext() : RowContext();
    // Set for each case, whatever its role. For the truncated answer it selects the longer notice,
    // the one meant for an idle last answer.
    context.isLastAssistant = true;
    MessageRow row(message, context);
    // Edit mode has to be entered before the layout, since the layout is what chooses between the
    // bubble's width rules and the editor's.
    if (edit)
        row.startEdit(message.content);
    // The second and third arguments bound the stretch near the view. Content outside it may keep
    // an estimated height.
    row.layout(available, 0, 800);
    QVERIFY2(row.width() >= least && row.width() <= most, qPrintable(QString::number(row.width())));
    // The row remembers the width it was offered, not the one it took: 100 stays 100 even when the
    // card is 120 wide.
    QCOMPARE(row.available(), double(available));
}

void TestMessageRow::heights()
{
    // Zero height and no parts let a system message stay in the list of rows without showing.
    MessageRow system(ChatMessage(Role::system, QStringLiteral("x")), RowContext());
    QCOMPARE(system.layout(500), 0.0);
    QVERIFY(system.parts().isEmpty());

    MessageRow answer(assistant(QStringLiteral("Абзац ответа.")), RowContext());
    const double h = answer.layout(400);
    QVERIFY(h > 40);
    // A longer answer at the same width is taller, never wider than offered.
    MessageRow longer(assistant(QStringLiteral("Абзац ответа, который длиннее. ").repeated(30)), RowContext());
    // Thirty sentences wrap into many lines at 400, so the gain must exceed 40 and not just a
    // pixel or two of rounding.
    QVERIFY(longer.layout(400) > h + 40);
    QCOMPARE(longer.width(), 400.0);

    const ChatMessage long50(Role::user, QStringLiteral("строка\n").repeated(50));
    MessageRow editing(long50, RowContext());
    editing.startEdit(long50.content);
    // The editor's height does not follow its text: fifty lines give the same 192 that editMode
    // expects for a single word.
    QCOMPARE(editing.layout(600), 192.0);
    // The numbers add up to the card: 12 on each side leaves 496 of 520, and 38 above plus 142 for
    // the editor plus 12 below makes 192.
    QCOMPARE(editing.editorRect(), QRectF(12, 38, 520 - 24, 142));
}

void TestMessageRow::userBubbleGeometry()
{
    // Sixty words need several lines in 300, so the bubble takes the whole width and the sums
    // below can be exact.
    const ChatMessage m(Role::user, QStringLiteral("Слово ").repeated(60) + QStringLiteral("**звёздочки**"));
    MessageRow row(m, RowContext());
    const double h = row.layout(300);
    QCOMPARE(row.width(), 300.0);
    const MessageRow::Part *text = row.part(QStringLiteral("userText"));
    QVERIFY(text);
    QCOMPARE(text->rect.topLeft(), QPointF(12, 38));
    QCOMPARE(text->rect.width(), 276.0);
    // Of the 56 around the text, 38 lie above it, where it starts, so 18 remain below.
    QCOMPARE(h, text->rect.height() + 56);
    // The user's text is shown as typed: Markdown markers stay.
    QVERIFY(text->block->text().endsWith(QStringLiteral("**звёздочки**")));
}

void TestMessageRow::footerButtons_data()
{
    using B = CardFooter::Button;
    QTest::addColumn<CardFooter::State>("state");
    QTest::addColumn<QList<B>>("buttons");
    // Six positional flags keep the table short; read each call below in the order user, edit,
    // streaming, last, truncated, generating.
    const auto s = [](bool user, bool edit, bool streaming, bool last, bool truncated, bool generating) {
        CardFooter::State state;
        state.isUser = user;
        state.editMode = edit;
        state.streaming = streaming;
        state.isLastAssistant = last;
        state.truncated = truncated;
        state.isGenerating = generating;
        return state;
    };
    // Taken together the rows give the rules: copy comes first in each list, regenerate needs an
    // idle last answer, continue needs that answer to be truncated as well, and edit belongs to a
    // user message not being edited.
    QTest::newRow("answer, not last") << s(false, false, false, false, false, false) << QList<B>{B::copy, B::remove};
    QTest::newRow("last answer") << s(false, false, false, true, false, false)
                                 << QList<B>{B::copy, B::regenerate, B::remove};
    QTest::newRow("last truncated answer")
        << s(false, false, false, true, true, false) << QList<B>{B::copy, B::continueAnswer, B::regenerate, B::remove};
    // Streaming leaves copy alone. Even remove is gone, though it stays when a different answer is
    // the one running, as the next case shows.
    QTest::newRow("streaming") << s(false, false, true, true, false, true) << QList<B>{B::copy};
    QTest::newRow("while another answer runs")
        << s(false, false, false, true, true, true) << QList<B>{B::copy, B::remove};
    QTest::newRow("user") << s(true, false, false, false, false, false) << QList<B>{B::copy, B::edit, B::remove};
    QTest::newRow("user editing") << s(true, true, false, false, false, false) << QList<B>{B::copy, B::remove};
}

void TestMessageRow::footerButtons()
{
    QFETCH(CardFooter::State, state);
    QFETCH(QList<CardFooter::Button>, buttons);
    // The rule is a plain function of the state, so it is checked without a row; footerOnRows then
    // checks that a laid out row follows it.
    QCOMPARE(CardFooter::buttons(state), buttons);
}

void TestMessageRow::toolTitles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("title");
    // Ninety is the longest argument text shown whole. One letter more, as in the second case,
    // loses its last letter and gains an ellipsis before the status mark.
    const QString ninety(90, u'ж');
    QTest::newRow("90 characters whole") << QStringLiteral("shell") << ninety << int(ToolStatus::ok) << false
                                         << QStringLiteral("▸ 💻 shell · ") + ninety + QStringLiteral("  ✅");
    QTest::newRow("91 cut to 90") << QStringLiteral("read_file") << ninety + u'ы' << int(ToolStatus::running) << true
                                  << QStringLiteral("▾ 📖 read_file · ") + ninety + QStringLiteral("…  ⏳");
    // A carriage return with its line feed counts as one break, so "b\r\nc" gives one space and
    // not two. The title must stay on a single line.
    QTest::newRow("line breaks as spaces")
        << QStringLiteral("write_file") << QStringLiteral("a\nb\r\nc") << int(ToolStatus::error) << false
        << QStringLiteral("▸ ✍️ write_file · a b c  ⚠️");
    QTest::newRow("recognize_image") << QStringLiteral("recognize_image") << QStringLiteral("{}") << int(ToolStatus::ok)
                                     << false << QStringLiteral("▸ 🔧 recognize_image · {}  ✅");
    // The thumb with its skin tone is two code points and four UTF-16 units, so the text has 93
    // units but 90 characters as a reader counts them. Nothing may be cut. A limit in units would
    // shorten it and could split the emoji.
    QTest::newRow("emoji count as one character")
        << QStringLiteral("web_search") << QString(89, u'x') + QStringLiteral("👍🏽") << int(ToolStatus::ok)
        << false << QStringLiteral("▸ 🔎 web_search · ") + QString(89, u'x') + QStringLiteral("👍🏽  ✅");
}

void TestMessageRow::toolTitles()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(int, status);
    QFETCH(bool, expanded);
    QFETCH(QString, title);
    // The status travels through the table as an int and is cast back here. The id does not appear
    // in any expected title.
    QCOMPARE(CardTexts::toolTitle(tool(QStringLiteral("1"), name, arguments, ToolStatus(status)), expanded), title);
}

void TestMessageRow::footerOnRows()
{
    MessageRow user(ChatMessage(Role::user, QStringLiteral("Вопрос")), RowContext());
    user.layout(500);
    // The user's delete button says that everything below goes too, while the one on an answer
    // speaks of that message alone, so the two tool tips must not be merged.
    QCOMPARE(footerToolTips(user), (QStringList{QStringLiteral("Копировать сообщение"), QStringLiteral("Редактировать"),
                                                QStringLiteral("Удалить сообщение и всё ниже")}));
    ChatMessage m = assistant();
    m.truncated = true;
    RowContext last;
    last.isLastAssistant = true;
    MessageRow answer(m, last);
    answer.layout(500);
    QCOMPARE(footerToolTips(answer),
             (QStringList{QStringLiteral("Копировать сообщение"),
                          QStringLiteral("Продолжить с места обрыва (ответ упёрся в лимит max_tokens)"),
                          QStringLiteral("Сгенерировать заново"), QStringLiteral("Удалить сообщение")}));
    // While an answer runs the last answer offers neither regenerate nor continue.
    last.isGenerating = true;
    // TextChange::none says that the text is the same and only the context moved. The buttons are
    // read after the layout that follows, which builds them for the new context.
    answer.update(m, last, MessageRow::TextChange::none);
    answer.layout(500);
    QCOMPARE(footerToolTips(answer),
             (QStringList{QStringLiteral("Копировать сообщение"), QStringLiteral("Удалить сообщение")}));
    // While it streams, only copy.
    MessageRow streaming(assistant(), streamingContext());
    streaming.layout(500);
    QCOMPARE(footerToolTips(streaming), QStringList{QStringLiteral("Копировать сообщение")});
}

void TestMessageRow::footerRowGeometry()
{
    RowContext last;
    last.isLastAssistant = true;
    MessageRow row(assistant(), last);
    row.layout(600);
    const QRectF footer = row.footerRect();
    QCOMPARE(footer.height(), 20.0);
    // The exact width depends on the buttons shown, so only its being non-empty is checked, along
    // with the right edge it is aligned to.
    QVERIFY(footer.width() >= 1);
    // An answer keeps 14 free at its right edge and at the top, a user bubble 12, as the end of
    // this test shows. These match the left margins of the two kinds of card.
    QCOMPARE(footer.right(), row.width() - 14);
    QCOMPARE(footer.top(), 14.0);
    // Symbols may differ in height, so their centres are compared instead of their tops: for this
    // row both must lie at 14 + 10 = 24.
    for (const MessageRow::Part &part : row.parts()) {
        if (part.kind != MessageRow::Part::Kind::footerButton)
            continue;
        // Centred in the row of 20.
        QCOMPARE(part.rect.center().y(), footer.center().y());
    }
    MessageRow user(ChatMessage(Role::user, QStringLiteral("Вопрос")), RowContext());
    user.layout(600);
    QCOMPARE(user.footerRect().right(), user.width() - 12);
    QCOMPARE(user.footerRect().top(), 12.0);
}

void TestMessageRow::statistics_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("line");
    const double inf = std::numeric_limits<double>::infinity();
    // The token count is speed times duration, rounded on its own: 12.34 × 5 = 61.7 gives 62,
    // although the printed speed of 12 would suggest 60.
    QTest::newRow("rounds up") << 12.34 << 5.0 << QStringLiteral("12 ток/с · 5.0 с · 62 ток.");
    // 1.25 × 2 = 2.5 and the count becomes 3. Rounding halves to even, as the printed numbers do,
    // would give 2.
    QTest::newRow("half away from zero") << 1.25 << 2.0 << QStringLiteral("1 ток/с · 2.0 с · 3 ток.");
    // The speed and duration as "%.0f" and "%.1f" print them: halves to even.
    QTest::newRow("speed half to even") << 42.5 << 2.0 << QStringLiteral("42 ток/с · 2.0 с · 85 ток.");
    QTest::newRow("odd speed half") << 43.5 << 2.0 << QStringLiteral("44 ток/с · 2.0 с · 87 ток.");
    // Both rules meet in one line: 0.25 prints as 0.2, and the count of 2.5 becomes 3.
    QTest::newRow("duration half to even") << 10.0 << 0.25 << QStringLiteral("10 ток/с · 0.2 с · 3 ток.");
    // Zero is a value like the others: the line is still built, and the row below still shows it.
    QTest::newRow("zero") << 0.0 << 0.0 << QStringLiteral("0 ток/с · 0.0 с · 0 ток.");
    // The count would be 100,000,000,000, far beyond the 2,147,483,647 an int can hold, so the
    // line leaves the count out and ends after the duration.
    QTest::newRow("count beyond int") << 1e10 << 10.0 << QStringLiteral("10000000000 ток/с · 10.0 с");
    // Infinity times one second has no whole number to show, so the count is dropped here as well,
    // while the speed prints as "inf".
    QTest::newRow("infinite speed") << inf << 1.0 << QStringLiteral("inf ток/с · 1.0 с");
}

void TestMessageRow::statistics()
{
    QFETCH(double, speed);
    QFETCH(double, duration);
    QFETCH(QString, line);
    QCOMPARE(CardTexts::statistics(speed, duration), line);
    // The row shows the same line, 14 high, at the bottom of the card.
    ChatMessage m = assistant();
    m.tokPerSec = speed;
    m.duration = duration;
    MessageRow row(m, RowContext());
    const double h = row.layout(700);
    const MessageRow::Part *stats = row.part(QStringLiteral("statistics"));
    QVERIFY(stats);
    QCOMPARE(stats->text, line);
    QCOMPARE(stats->rect.height(), 14.0);
    // The line is the last thing in the card: its top plus its own 14 plus 18 of space gives the
    // full height.
    QCOMPARE(h, stats->rect.top() + 18 + 14);
}

void TestMessageRow::truncationNotice_data()
{
    QTest::addColumn<bool>("last");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("notice");
    // Taken from the function itself, so the table checks which form is chosen and not its
    // wording. The short form is written out and does pin the wording.
    const QString longForm = CardTexts::truncationNotice(true);
    const QString shortForm = QStringLiteral("⚠ Ответ оборван лимитом max_tokens");
    QTest::newRow("last, idle") << true << false << false << longForm;
    QTest::newRow("last, another answer runs") << true << true << false << shortForm;
    QTest::newRow("not last") << false << false << false << shortForm;
    // While the answer streams no notice is shown at all, though the message is already marked as
    // truncated.
    QTest::newRow("streaming") << true << true << true << QString();
}

void TestMessageRow::truncationNotice()
{
    QFETCH(bool, last);
    QFETCH(bool, generating);
    QFETCH(bool, streaming);
    QFETCH(QString, notice);
    ChatMessage m = assistant(QStringLiteral("Начало"));
    m.truncated = true;
    RowContext context = streaming ? streamingContext() : RowContext();
    // Overwrites what streamingContext set, so the flag follows the table. The streaming case has
    // it true as well, which keeps the context consistent.
    context.isGenerating = generating;
    context.isLastAssistant = last;
    MessageRow row(m, context);
    row.layout(700);
    QCOMPARE(textOf(row, QStringLiteral("truncationNotice")), notice);
}

void TestMessageRow::statusLine_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("thinking");
    QTest::addColumn<bool>("searching");
    QTest::addColumn<QString>("reasoning");
    QTest::addColumn<bool>("showReasoning");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    // Both flags are true, and the text about deciding wins: thinking about a search is tested
    // before searching.
    QTest::newRow("deciding") << true << true << true << QString() << true << QString()
                              << QStringLiteral("Решаю, нужен ли поиск…");
    QTest::newRow("searching") << true << false << true << QString() << true << QString()
                               << QStringLiteral("Ищу в интернете…");
    // Hidden reasoning still changes the status. Turning off showReasoning removes the toggle that
    // opens the thoughts, not the word that says the model is having them.
    QTest::newRow("reasoning, also hidden")
        << true << false << false << QStringLiteral("хм") << false << QString() << QStringLiteral("Размышляю…");
    QTest::newRow("waiting") << true << false << false << QString() << true << QString() << QStringLiteral("Думаю…");
    // The searching flag is left on to show that it counts for nothing once the answer no longer
    // streams.
    QTest::newRow("not streaming") << false << false << true << QString() << true << QString() << QString();
    // An error silences the status line even while streaming, but the spinner check at the end of
    // the test still expects the spinner, which follows streaming alone.
    QTest::newRow("error") << true << false << false << QString() << true << QStringLiteral("HTTP 500") << QString();
}

void TestMessageRow::statusLine()
{
    QFETCH(bool, streaming);
    QFETCH(bool, thinking);
    QFETCH(bool, searching);
    QFETCH(QString, reasoning);
    QFETCH(bool, showReasoning);
    QFETCH(QString, error);
    QFETCH(QString, status);
    // The content is empty because these lines belong to the time before the first words of an
    // answer arrive.
    ChatMessage m = assistant(QString());
    // Set only when the case has a text, so the row sees an untouched field and not one that holds
    // an empty string. The error below is handled the same way.
    if (!reasoning.isEmpty())
        m.reasoning = reasoning;
    if (!error.isEmpty())
        m.error = error;
    RowContext context = streaming ? streamingContext() : RowContext();
    context.isSearchThinking = thinking;
    context.isSearching = searching;
    context.showReasoning = showReasoning;
    MessageRow row(m, context);
    row.layout(600);
    QCOMPARE(textOf(row, QStringLiteral("statusLine")), status);
    // Counting the parts covers both outcomes: one toggle when there is reasoning and it may be
    // shown, none otherwise.
    QCOMPARE(row.partsNamed(QStringLiteral("reasoningToggle")).size(), !reasoning.isEmpty() && showReasoning ? 1 : 0);
    // The spinner turns only while the answer streams.
    QCOMPARE(row.part(QStringLiteral("spinner")) != nullptr, streaming);
}

void TestMessageRow::errorIsPlainText()
{
    ChatMessage m = assistant(QString());
    // Treated as rich text, this would lose its tags, turn bold and show "&amp;" as a plain
    // ampersand. Error bodies come from servers, so each of these characters has to survive.
    m.error = QStringLiteral("HTTP 502: <html><b>Bad</b> &amp; gateway</html>");
    MessageRow row(m, RowContext());
    row.layout(600);
    const MessageRow::Part *error = row.part(QStringLiteral("errorLine"));
    QVERIFY(error);
    QCOMPARE(error->text, QStringLiteral("⚠️ HTTP 502: <html><b>Bad</b> &amp; gateway</html>"));
    QCOMPARE(error->rect.height(), 34.0);
    // Read whole: no line limit.
    QVERIFY(error->maxLines > 3);
}

void TestMessageRow::headerParts()
{
    ChatMessage m = assistant();
    m.error = QStringLiteral("сбой");
    MessageRow row(m, RowContext());
    row.layout(700);
    const MessageRow::Part *sparkles = row.part(QStringLiteral("sparkles"));
    const MessageRow::Part *model = row.part(QStringLiteral("model"));
    const MessageRow::Part *warning = row.part(QStringLiteral("warning"));
    QVERIFY(sparkles && model && warning);
    // The symbol is a square of 14, one pixel lower than the model name next to it, which starts
    // at 14.
    QCOMPARE(sparkles->rect, QRectF(14, 15, 14, 14));
    QCOMPARE(model->text, QStringLiteral("llama3:8b"));
    // Margin, symbol and gap add up to 34. The warning repeats the gap of 6 after the name, so it
    // moves with the length of the model's name.
    QCOMPARE(model->rect.left(), 14.0 + 14 + 6);
    QCOMPARE(model->rect.top(), 14.0);
    QCOMPARE(warning->rect.left(), model->rect.right() + 6);
    QCOMPARE(warning->symbol, QStringLiteral("exclamationmark.triangle.fill"));
}

void TestMessageRow::toolRows()
{
    ChatMessage m = assistant(QStringLiteral("Готово"));
    // The first call has no result yet, the second has one that is empty. The ids "a" and "b" are
    // what the row uses below to tell the calls apart.
    m.toolCalls = QList<ToolCall>{
        tool(QStringLiteral("a"), QStringLiteral("shell"), QStringLiteral("ls"), ToolStatus::running),
        tool(QStringLiteral("b"), QStringLiteral("list_dir"), QStringLiteral("/tmp"), ToolStatus::ok, QString()),
    };
    MessageRow row(m, RowContext());
    const double collapsed = row.layout(700);
    const QList<const MessageRow::Part *> rows = row.partsNamed(QStringLiteral("toolCall"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0)->rect, QRectF(14, rows.at(0)->rect.top(), row.width() - 28, 20));
    // Rows of 20 with 3 between them.
    QCOMPARE(rows.at(1)->rect.top() - rows.at(0)->rect.top(), 23.0);
    QCOMPARE(rows.at(0)->toolTip, CardTexts::kToolRowToolTip);
    // Cutting in the middle keeps both ends of a title: the tool's name at the front and the
    // status mark at the back.
    QCOMPARE(rows.at(0)->elide, Qt::ElideMiddle);
    QCOMPARE(rows.at(0)->text, CardTexts::toolTitle(m.toolCalls->first(), false));

    // The row opens to its arguments; an empty result shows only them.
    row.toggleToolCall(QStringLiteral("b"));
    // Opening changes the state at once, but the arguments get their part in this layout, so
    // nothing may be read before it.
    QVERIFY(row.layout(700) > collapsed);
    QCOMPARE(row.part(QStringLiteral("toolArguments"))->block->text(), QStringLiteral("аргументы: /tmp"));
    // Opened text is set in by 8 from the row's margin of 14. The result's width below loses the
    // same 8.
    QCOMPARE(row.part(QStringLiteral("toolArguments"))->rect.left(), 22.0);
    // A result that is present but empty must not leave a blank box under the arguments.
    QVERIFY(!row.part(QStringLiteral("toolResult")));

    // The agent adds a result: the call stays open and shows its output.
    ChatMessage next = m;
    (*next.toolCalls)[0].status = ToolStatus::ok;
    (*next.toolCalls)[1].result = QStringLiteral("a.txt\nb.txt");
    // The answer's text is the same, yet update returns true, because a status and a result
    // changed. A caller that looked only at the text would miss the need to lay out again.
    QVERIFY(row.update(next, RowContext(), MessageRow::TextChange::none));
    row.layout(700);
    QVERIFY(row.partsNamed(QStringLiteral("toolCall")).at(0)->text.endsWith(QStringLiteral("✅")));
    QCOMPARE(row.part(QStringLiteral("toolResult"))->block->text(), QStringLiteral("a.txt\nb.txt"));
    QCOMPARE(row.part(QStringLiteral("toolResult"))->rect.width(), row.width() - 28 - 8);

    // A call that disappears takes its row with it; the open one stays open.
    ChatMessage fewer = next;
    // The open call moves from index 1 to index 0. State kept by index would now be lost or land
    // on the wrong call; kept by id, it survives.
    fewer.toolCalls->removeFirst();
    row.update(fewer, RowContext(), MessageRow::TextChange::none);
    row.layout(700);
    QCOMPARE(row.partsNamed(QStringLiteral("toolCall")).size(), 1);
    QVERIFY(row.state().expandedToolCalls.contains(QStringLiteral("b")));
}

void TestMessageRow::reasoningOpensAndCloses()
{
    ChatMessage m = assistant(QStringLiteral("Ответ"));
    m.reasoning = QStringLiteral("мысли **модели**");
    MessageRow row(m, RowContext());
    const double closed = row.layout(600);
    QCOMPARE(textOf(row, QStringLiteral("reasoningToggle")), QStringLiteral("▸ Размышления"));
    QVERIFY(!row.part(QStringLiteral("reasoning")));
    row.toggleReasoning();
    // Toggling only records the wish. The row then says that it lacks the reasoning text, and the
    // update that follows hands it over, so the order is toggle, update, layout.
    QVERIFY(row.needsReasoningText());
    row.update(m, RowContext(), MessageRow::TextChange::none);
    QVERIFY(row.layout(600) > closed);
    QCOMPARE(textOf(row, QStringLiteral("reasoningToggle")), QStringLiteral("▾ Размышления"));
    // Reasoning is rendered as Markdown, so the asterisks are gone, unlike in a user's message.
    QCOMPARE(row.part(QStringLiteral("reasoning"))->block->text(), QStringLiteral("мысли модели"));
    row.toggleReasoning();
    row.update(m, RowContext(), MessageRow::TextChange::none);
    // Closing must give back exactly the height from before opening, so nothing of the opened
    // block may linger in the sum.
    QCOMPARE(row.layout(600), closed);
}

void TestMessageRow::editMode()
{
    const ChatMessage m(Role::user, QStringLiteral("Текст"));
    MessageRow row(m, RowContext());
    row.layout(600);
    QCOMPARE(footerToolTips(row), (QStringList{QStringLiteral("Копировать сообщение"), QStringLiteral("Редактировать"),
                                               QStringLiteral("Удалить сообщение и всё ниже")}));
    // The text to edit is passed in, and the row holds it in its state as editText, apart from the
    // message itself, which stays as it was sent.
    row.startEdit(m.content);
    QCOMPARE(row.layout(600), 192.0);
    QCOMPARE(row.width(), 520.0);
    QCOMPARE(row.state().editText, QStringLiteral("Текст"));
    // In edit mode: copy and delete.
    QCOMPARE(footerToolTips(row),
             (QStringList{QStringLiteral("Копировать сообщение"), QStringLiteral("Удалить сообщение и всё ниже")}));
    // The editor stands in place of the text, so the text part has to go; otherwise both would lie
    // on the same spot.
    QVERIFY(!row.part(QStringLiteral("userText")));
    row.endEdit();
    QVERIFY(row.layout(600) < 192);
    // A null rectangle tells the caller that there is no editor to place any more.
    QVERIFY(row.editorRect().isNull());
}

void TestMessageRow::copyFeedback()
{
    MessageRow row(assistant(QStringLiteral("Копируемый **текст**")), RowContext());
    row.layout(600);
    // QList::value gives a default part when the list is empty, so a missing footer ends in a
    // failed comparison and not in a crash.
    QCOMPARE(row.parts().value(0).symbol, QStringLiteral("doc.on.doc"));
    row.showCopied(true);
    QVERIFY(row.copied());
    // The painted button shows the green check until the footer is laid out again; then
    // the plain check until the feedback ends.
    QImage image(600, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and a stray green one could pass the search below.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    MessageRow::PaintState state;
    // Full opacity matters for the colour test: a half faded symbol would blend with the card and
    // match no pure green.
    state.footerAlpha = 1;
    row.paint(painter, QRectF(0, 0, 600, 100), Appearance::light, state);
    const QRectF copy = row.parts().value(0).rect;
    // One exact pixel is enough. Edges are smoothed and give mixed colours, so most of the button
    // cannot be expected to match.
    bool green = false;
    for (int x = int(copy.left()); x < int(copy.right()); ++x) {
        for (int y = int(copy.top()); y < int(copy.bottom()); ++y)
            green = green || image.pixelColor(x, y).rgb() == Theme::systemGreen().light.rgb();
    }
    QVERIFY(green);
    row.layout(600);
    QCOMPARE(row.parts().value(0).symbol, QStringLiteral("checkmark"));
    row.endCopied();
    row.layout(600);
    QCOMPARE(row.parts().value(0).symbol, QStringLiteral("doc.on.doc"));
    painter.end();
}

void TestMessageRow::sources()
{
    ChatMessage m = assistant();
    // Both entries are listed and counted in the heading, whatever the scheme of their address.
    // The second one's tool tip shows its address unchanged.
    m.sources = QList<SearchSource>{
        {QStringLiteral("Веб"), QStringLiteral("https://example.com/a"), QString()},
        {QStringLiteral("Файл"), QStringLiteral("file:///etc/passwd"), QString()},
    };
    MessageRow row(m, RowContext());
    row.layout(600);
    const QList<const MessageRow::Part *> sources = row.partsNamed(QStringLiteral("source"));
    QCOMPARE(sources.size(), 2);
    QCOMPARE(sources.at(1)->toolTip, QStringLiteral("file:///etc/passwd"));
    QCOMPARE(sources.at(0)->rect.left(), 18.0);
    QCOMPARE(sources.at(1)->rect.top() - sources.at(0)->rect.top(), 17.0);
    QCOMPARE(textOf(row, QStringLiteral("sourcesHeading")), QStringLiteral("🌐 Источники (2):"));
    // A hit on a source carries its address as the key, so the caller need not know which line of
    // the list was pressed.
    const MessageRow::Hit hit = row.hitAt(sources.at(0)->rect.center());
    QCOMPARE(hit.kind, MessageRow::Hit::Kind::source);
    QCOMPARE(hit.key, QStringLiteral("https://example.com/a"));
}

void TestMessageRow::hitsOverThreeLines()
{
    MessageRow row(ChatMessage(Role::user, QStringLiteral("первая строка\nвторая строка\nтретья строка")),
                   RowContext());
    row.layout(600);
    const MessageRow::Part *text = row.part(QStringLiteral("userText"));
    TextBlock &block = *text->block;
    // characterRect answers in the text's own coordinates. The one pixel down is the offset
    // between the part and its first line, the same that longListsJoinAcrossRuns adds.
    const QPointF at = text->rect.topLeft() + QPointF(0, 1);
    // "первая " has seven characters, so index 7 is the first letter of "строка". The last
    // rectangle belongs to the fourth letter of "третья", and the band stops just before it, which
    // leaves "тре".
    const QRectF first = block.characterRect(7).translated(at);
    const QRectF last = block.characterRect(QStringLiteral("первая строка\nвторая строка\n").size() + 3).translated(at);
    // The second corner lies to the left of the first, so this rectangle has a negative width. It
    // stands for a drag from one character to another, and normalizing it would lose which of the
    // two begins the selection.
    const QRectF band(QPointF(first.left() + 1, first.center().y()), QPointF(last.left() - 1, last.center().y()));
    const QList<SelectionHit> hits = row.selectionHits(band);
    // One block gives one hit, however many lines it covers; the lines show up as three rectangles
    // inside it.
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().text, QStringLiteral("строка\nвторая строка\nтре"));
    QCOMPARE(hits.first().rects.size(), 3);
    QCOMPARE(hits.first().y, hits.first().rects.first().top());
    QCOMPARE(hits.first().x, hits.first().rects.first().left());
    QVERIFY(row.selectionHits(QRectF(0, 0, 5, 5)).isEmpty());
}

void TestMessageRow::hitsKeepBlocksApart()
{
    MessageRow row(assistant(QStringLiteral("- пункт 1\n- пункт 2\n\nАбзац")), RowContext());
    const double h = row.layout(600);
    QStringList texts;
    // The band covers the whole card, so this also shows what counts as separate: the two list
    // items come as one text, with a tab after each bullet, the paragraph as another, and the
    // model name as a third.
    for (const SelectionHit &hit : row.selectionHits(QRectF(0, 0, 600, h)))
        texts.append(hit.text);
    QVERIFY2(texts.contains(QStringLiteral("•\tпункт 1\n•\tпункт 2")), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(QStringLiteral("Абзац")));
    QVERIFY(texts.contains(QStringLiteral("llama3:8b")));
}

void TestMessageRow::hitsAcrossTable()
{
    MessageRow row(assistant(QStringLiteral("| Имя | Возраст |\n| --- | ---: |\n| Пётр | 30 |\n| Анна | 25 |")),
                   RowContext());
    row.layout(600);
    TableBlock *table = nullptr;
    QPointF at;
    for (const RowContent::Placed &placed : row.content().placedBlocks()) {
        // The cast fails for blocks of other kinds, so `at` is set only for the table, and the
        // loop stops at the first one found.
        if ((table = dynamic_cast<TableBlock *>(placed.block)))
            at = row.contentOrigin() + placed.at;
        if (table)
            break;
    }
    QVERIFY(table);
    // Ten pixels of the first column are enough to take whole rows, their cells joined by tabs.
    // The band starts in the header row and ends 4 below the top of the third, so it touches all
    // three.
    QList<SelectionHit> hits = row.selectionHits(QRectF(at.x() + 5, at.y() + 2, 10, table->rowY().at(2) + 2));
    QCOMPARE(hits.size(), 3);
    QCOMPARE(hits.at(0).text, QStringLiteral("Имя\tВозраст"));
    QCOMPARE(hits.at(1).text, QStringLiteral("Пётр\t30"));
    QCOMPARE(hits.at(2).text, QStringLiteral("Анна\t25"));
    // The highlight spans the full table, with its width rounded up to a whole pixel, although the
    // band was narrow.
    QCOMPARE(hits.at(1).rects, (QList<QRectF>{QRectF(at.x(), at.y() + table->rowY().at(1),
                                                     std::ceil(table->totalWidth()), table->rowH().at(1))}));
    hits = row.selectionHits(QRectF(at.x() + 5, at.y() + table->rowY().at(2) + 2, 10, 4));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().text, QStringLiteral("Анна\t25"));
}

void TestMessageRow::hitsOfLabelsAndCode()
{
    ChatMessage m = assistant(QStringLiteral("```python\nprint(1)\nprint(2)\n```"));
    m.tokPerSec = 10;
    m.duration = 2;
    MessageRow row(m, RowContext());
    const double h = row.layout(600);
    QStringList texts;
    // Runs from 40 to 20 above the bottom edge, which takes in the code and the top of the
    // statistics line.
    for (const SelectionHit &hit : row.selectionHits(QRectF(0, 40, 600, h - 60)))
        texts.append(hit.text);
    QVERIFY2(texts.contains(QStringLiteral("python")), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(QStringLiteral("print(1)\nprint(2)")));
    // The copy button sits inside the code block, but its caption is a control and not content, so
    // it must not end up in a copied selection.
    QVERIFY(!texts.contains(QStringLiteral("Копировать")));
    // A label gives its whole text however little of it the band covers.
    const MessageRow::Part *stats = row.part(QStringLiteral("statistics"));
    const QList<SelectionHit> hits = row.selectionHits(QRectF(stats->rect.left() + 1, stats->rect.top() + 1, 3, 3));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().text, CardTexts::statistics(10, 2));
}

void TestMessageRow::editorGivesNoHits()
{
    const ChatMessage m(Role::user, QStringLiteral("редактируемый текст"));
    MessageRow row(m, RowContext());
    row.startEdit(m.content);
    row.layout(600);
    // The band from 30 to 150 lies across the editor. Selection there is the editor's own
    // business, so the row reports nothing.
    QVERIFY(row.selectionHits(QRectF(0, 30, 600, 120)).isEmpty());
    // A row whose text went gives none of the old text.
    ChatMessage a = assistant(QStringLiteral("старый текст"));
    MessageRow answer(a, RowContext());
    answer.layout(600);
    // Shows first that there was something to select; without it the loop below could pass on a
    // row that never gave any hits.
    QVERIFY(!answer.selectionHits(QRectF(0, 0, 600, answer.height())).isEmpty());
    a.content.clear();
    // The text did not grow out of the old one, so it has to be announced as replaced.
    answer.update(a, RowContext(), MessageRow::TextChange::replaced);
    answer.layout(600);
    // The header still gives its model name, so the hits are searched for the old words and not
    // expected to be empty.
    for (const SelectionHit &hit : answer.selectionHits(QRectF(0, 0, 600, 400)))
        QVERIFY(!hit.text.contains(QStringLiteral("старый")));
}

void TestMessageRow::clicksFindTheirParts()
{
    ChatMessage m = assistant(QStringLiteral("Смотрите [документацию](https://example.com/docs).\n\n```sh\nls\n```"));
    m.reasoning = QStringLiteral("мысли");
    m.toolCalls =
        QList<ToolCall>{tool(QStringLiteral("t"), QStringLiteral("shell"), QStringLiteral("ls"), ToolStatus::ok)};
    RowContext last;
    last.isLastAssistant = true;
    MessageRow row(m, last);
    row.layout(700);
    using K = MessageRow::Hit::Kind;
    QCOMPARE(row.hitAt(row.part(QStringLiteral("reasoningToggle"))->rect.center()).kind, K::reasoningToggle);
    const MessageRow::Hit toolHit = row.hitAt(row.part(QStringLiteral("toolCall"))->rect.center());
    QCOMPARE(toolHit.kind, K::toolRow);
    QCOMPARE(toolHit.key, QStringLiteral("t"));
    // Footer buttons come first among the parts. For an idle last answer they are copy, regenerate
    // and remove, so index 1 is regenerate.
    const MessageRow::Hit regenerate = row.hitAt(row.parts().value(1).rect.center());
    QCOMPARE(regenerate.kind, K::footer);
    QCOMPARE(regenerate.button, CardFooter::Button::regenerate);
    QCOMPARE(regenerate.toolTip, QStringLiteral("Сгенерировать заново"));
    // The link inside the answer, the code block's copy button.
    bool link = false;
    bool copy = false;
    // Links and copy buttons have no named part to aim at, so the content is probed on a grid of 2
    // by 3 pixels, fine enough not to step over either.
    for (double y = row.contentOrigin().y(); y < row.height(); y += 2) {
        for (double x = 14; x < row.width() - 14; x += 3) {
            const MessageRow::Hit hit = row.hitAt(QPointF(x, y));
            if (hit.kind == K::link) {
                link = true;
                QCOMPARE(hit.url, QUrl(QStringLiteral("https://example.com/docs")));
            }
            // The hit must also carry the block it belongs to, since that is where the text to
            // copy comes from.
            copy = copy || (hit.kind == K::copyCode && dynamic_cast<CodeBlock *>(hit.block));
        }
    }
    QVERIFY(link);
    QVERIFY(copy);
    // The card's background and its plain text act on nothing: a press there starts a band.
    QCOMPARE(row.hitAt(QPointF(row.width() / 2, row.height() - 3)).kind, K::none);
}

void TestMessageRow::longListsJoinAcrossRuns()
{
    QString list;
    for (int n = 1; n <= 40; ++n)
        list += QStringLiteral("%1. шаг %1\n").arg(n);
    MessageRow row(assistant(list), RowContext());
    row.layout(600);
    QList<std::pair<double, TextBlock *>> runs;
    for (const RowContent::Placed &placed : row.content().placedBlocks())
        runs.append({placed.at.y(), placed.block->textBlock()});
    // Forty items make three runs. The second starts at 17, so the first holds 16 items.
    QCOMPARE(runs.size(), 3);
    QVERIFY(runs.at(1).second->text().startsWith(QStringLiteral("17.\tшаг 17")));
    QVERIFY(runs.at(2).second->text().endsWith(QStringLiteral("40.\tшаг 40")));
    // Every item's line sits at the same pitch, across the runs too.
    QList<double> tops;
    for (const auto &[y, text] : runs) {
        // Steps through a run's text from one line break to the next to find where each item
        // begins. Items here are short enough for a single line, so one top per item is expected,
        // 40 in all.
        qsizetype start = 0;
        while (start >= 0 && start < text->text().size()) {
            tops.append(y + 1 + text->characterRect(start).top());
            const qsizetype next = text->text().indexOf(u'\n', start);
            start = next < 0 ? -1 : next + 1;
        }
    }
    QCOMPARE(tops.size(), 40);
    // The first two items set the pitch. One pixel of play allows for rounding, while an extra gap
    // at the seam between two runs would be larger.
    const double pitch = tops.at(1) - tops.at(0);
    for (qsizetype i = 1; i < tops.size(); ++i)
        QVERIFY2(qAbs(tops.at(i) - tops.at(i - 1) - pitch) <= 1, qPrintable(QString::number(i)));
}

void TestMessageRow::streamingEndsLikeAFreshRow_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("step");
    QString list;
    // Thirty-five items grow past the 16 of a run twice over, so the list is split while it
    // streams.
    for (int n = 1; n <= 35; ++n)
        list += QStringLiteral("%1. пункт **%1**\n").arg(n);
    QString quote;
    for (int n = 1; n <= 20; ++n)
        quote += QStringLiteral("> абзац цитаты %1\n>\n").arg(n);
    // The second column's text runs from one to seven letters in turn, so its width changes as
    // rows arrive: the row for 6 brings seven letters, the next only one.
    QString rows;
    for (int n = 1; n <= 30; ++n)
        rows += QStringLiteral("| к%1 | %2 |\n").arg(n).arg(QString(n % 7 + 1, u'ш'));
    const QString mixed = QStringLiteral("# Заголовок\n\nАбзац с `кодом` и **жирным**.\n\n") + list +
                          QStringLiteral("\n```python\nfor i in range(3):\n    print(i)  # длинный комментарий\n```\n\n"
                                         "| Ключ | Значение |\n| --- | ---: |\n") +
                          rows + QStringLiteral("\n") + quote + QStringLiteral("\n---\n\nКонец.");
    // One character at a time passes through each unfinished state, such as a lone asterisk or two
    // of three backticks. The larger steps jump over markers and whole lines.
    for (const int step : {1, 7, 61})
        QTest::newRow(qPrintable(QStringLiteral("mixed, %1 at a time").arg(step))) << mixed << step;
}

void TestMessageRow::streamingEndsLikeAFreshRow()
{
    // However the answer arrived, the row shows what a new row shows.
    QFETCH(QString, markdown);
    QFETCH(int, step);
    ChatMessage m = assistant(QString());
    MessageRow streamed(m, streamingContext());
    streamed.layout(700);
    // Stops short of the full text, as the length need not be a multiple of the step; the last
    // piece is set after the loop.
    for (qsizetype length = step; length < markdown.size(); length += step) {
        m.content = markdown.first(length);
        streamed.update(m, streamingContext(), MessageRow::TextChange::grew);
        streamed.layout(700);
    }
    m.content = markdown;
    streamed.update(m, streamingContext(), MessageRow::TextChange::grew);
    // Streaming ends in a second update with the text unchanged, without a layout between the two.
    // The row has to remember the growth until it is laid out.
    streamed.update(m, RowContext(), MessageRow::TextChange::none);
    streamed.layout(700);
    MessageRow fresh(m, RowContext());
    fresh.layout(700);
    QCOMPARE(streamed.height(), fresh.height());
    QCOMPARE(streamed.width(), fresh.width());
    // Guards the comparison after it: two nearly empty lists would be equal too.
    QVERIFY(describe(fresh).size() > 10);
    QCOMPARE(describe(streamed), describe(fresh));
    // And after a new width.
    streamed.layout(560);
    fresh.layout(560);
    QCOMPARE(describe(streamed), describe(fresh));
}

void TestMessageRow::longAnswerLaysOutNearTheView()
{
    // A 200 KB answer: only the blocks near the view are made and laid out; the rest keep
    // estimated heights, corrected as they come into view.
    MessageRow row(assistant(paragraphs(1000)), RowContext());
    const double estimated = row.layout(700, 0, 900);
    QCOMPARE(row.width(), 700.0);
    // Of 1,000 paragraphs fewer than 40 may have live blocks after a layout that needs only the
    // first 900 pixels.
    QVERIFY(row.content().liveSegments() < 40);
    QVERIFY(!row.isExact());
    // A range far beyond the end has everything measured, which turns the estimate into the real
    // height.
    const double exact = row.layout(700, 0, 1e9);
    QVERIFY(row.isExact());
    // The estimate may miss by up to a quarter. A larger error would make the scroll bar jump as
    // blocks come into view.
    QVERIFY2(qAbs(exact - estimated) / exact < 0.25, qPrintable(QStringLiteral("%1 %2").arg(exact).arg(estimated)));
    // Far blocks let go of their views, keeping their heights.
    row.release(0, 900);
    QVERIFY(row.content().liveSegments() < 40);
    // After the release the far heights are still the measured ones, so bringing the top back into
    // view must not change the total.
    QCOMPARE(row.extend(0, 900), exact);
}

void TestMessageRow::laidOutAtItsEndInOnePass_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Paragraphs, or one paragraph of 200,000 characters laid out in pieces.
    QTest::addColumn<bool>("oneParagraph");
    // Narrower widths make the answer taller and wider ones shorter, so the end moves in both
    // directions.
    QTest::newRow("narrower") << 800 << 620 << false;
    QTest::newRow("much narrower") << 800 << 300 << false;
    QTest::newRow("wider") << 500 << 800 << false;
    QTest::newRow("one paragraph, narrower") << 800 << 620 << true;
    QTest::newRow("one paragraph, much narrower") << 800 << 300 << true;
    QTest::newRow("one paragraph, wider") << 500 << 800 << true;
}

void TestMessageRow::laidOutAtItsEndInOnePass()
{
    // A long answer shown at its end takes a new width in one layout measured up from its
    // bottom: what lies within reach of its end is laid out, so the view's next look at the
    // same place (now that the row has its new height) finds nothing more to lay out.
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, oneParagraph);
    // 33,000 times six characters gives 198,000 in a single paragraph.
    MessageRow row(assistant(oneParagraph ? QStringLiteral("слово ").repeated(33'000) : paragraphs(600)), RowContext());
    const double before = row.layout(from, 0, 900);
    // Moves the view to the end, so the new width below meets a row that has both measured and
    // estimated parts from the old one.
    row.layout(from, before - 1500, before);
    const double height = row.layoutAtEnd(to, 1500);
    // If the first pass had left something near the end unmeasured, this call would correct it,
    // the height would change and the view would shift.
    QCOMPARE(row.extend(height - 1500, height), height);
    // Without this the test could pass by laying out the whole answer, which is just what it must
    // not need.
    QVERIFY(!row.isExact());
    QVERIFY(row.content().liveSegments() < 60);
    // Of a paragraph in pieces, only the ones within reach of the end (a few of 4,096
    // characters for 1,500 pixels at the narrowest).
    if (oneParagraph) {
        TextBlock *text = row.content().placedBlocks().last().block->textBlock();
        // At 4,096 characters a piece, 198,000 characters make about 48, so more than 40 are
        // expected.
        QVERIFY(text && text->pieceCount() > 40);
        QVERIFY2(text->laidOutPieceCount() <= 6, qPrintable(QString::number(text->laidOutPieceCount())));
    }
}

void TestMessageRow::newWidthsEstimateLikeAFreshRow_data()
{
    // Widths and the top of the part near the view, one layout each.
    QTest::addColumn<QList<QPointF>>("steps");
    // Each point holds a width as x and a top as y. The sequences return to widths or places seen
    // before, where heights left over from another width would do harm.
    QTest::newRow("far part laid out at another width") << QList<QPointF>{{700, 0}, {500, 20000}, {700, 0}};
    QTest::newRow("near part laid out at another width") << QList<QPointF>{{700, 20000}, {500, 0}, {700, 20000}};
    // Repeating the same step checks that estimating again from earlier estimates does not drift.
    QTest::newRow("estimated twice at one width") << QList<QPointF>{{700, 0}, {700, 0}, {560, 9000}, {560, 9000}};
    QTest::newRow("three widths and back") << QList<QPointF>{{700, 0}, {560, 20000}, {640, 9000}, {560, 0}, {700, 0}};
}

void TestMessageRow::newWidthsEstimateLikeAFreshRow()
{
    // A long answer of every kind of block, laid out at widths coming and going: each time,
    // the part near the view is laid out and the rest estimated for the width now, as a
    // row that never saw another width has it.
    QFETCH(QList<QPointF>, steps);
    QString text;
    // Each of the 120 sections holds a heading, a paragraph, a nested list, a quote, code and a
    // table, so an estimate that is wrong for one kind adds up over the whole height.
    for (int n = 0; n < 120; ++n) {
        text += QStringLiteral("## Раздел %1\n\nАбзац ответа с **жирным** словом, достаточно длинный, чтобы "
                               "переноситься на узкой колонке.\nВторая строка абзаца.\n\n- пункт один\n- пункт "
                               "два\n  - вложенный\n\n> цитата %1\n\n```\nкод %1\n```\n\n| а | б |\n| --- | --- |\n"
                               "| %1 | ячейка |\n\n")
                    .arg(n);
    }
    MessageRow row(assistant(text), RowContext());
    for (const QPointF &step : steps)
        row.layout(step.x(), step.y(), step.y() + 900);
    MessageRow fresh(assistant(text), RowContext());
    const QPointF last = steps.last();
    // The row repeats its last step here, the fresh one takes it for the first time. Most of both
    // totals is estimated, as the next check confirms, so equal heights mean equal estimates.
    QCOMPARE(row.layout(last.x(), last.y(), last.y() + 900), fresh.layout(last.x(), last.y(), last.y() + 900));
    QVERIFY(!fresh.isExact());
}

void TestMessageRow::paintsInThePaintingAppearance()
{
    // One row, both appearances, without laying it out again: a theme switch is a repaint.
    MessageRow row(assistant(QStringLiteral("Текст ответа")), RowContext());
    // The only layout in this test; had a colour been fixed at this point, one of the two images
    // would show the wrong one.
    const double h = row.layout(400);
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        QImage image(400, int(h), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        row.paint(painter, QRectF(0, 0, 400, h), appearance, MessageRow::PaintState());
        // Painting has to be finished before pixels are read from the image.
        painter.end();
        // Five pixels above the bottom edge in the middle of the card there is only background, so
        // the pixel must have the card colour of the appearance passed to paint.
        QCOMPARE(image.pixelColor(int(row.width()) / 2, int(h) - 5).rgb(),
                 Theme::vmCardBG().resolved(appearance).rgb());
    }
}

void TestMessageRow::anyHistoryEndsLikeAFreshColumn_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 24; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestMessageRow::anyHistoryEndsLikeAFreshColumn()
{
    // An answer streamed in pieces of any size, laid out near random places, at its end and
    // at other widths, let go of, painted and asked what lies where: at every step the blocks
    // stand where the column says, and in the end it shows what a column that saw only the
    // whole answer shows.
    QFETCH(quint32, seed);
    // The text generator starts from the plain seed. Multiplying gives this one other draws, so
    // the history does not run in step with the blocks it acts on.
    QRandomGenerator random(seed * 7919);
    const QString text = mixedAnswer(6000 + random.bounded(30000), seed);
    RowContent column;
    QImage image(700, 400, QImage::Format_ARGB32_Premultiplied);
    double width = 700;
    qsizetype length = 0;
    for (int step = 0; length < text.size(); ++step) {
        // Each seventh step, the first among them, may bring up to 3,000 characters, the others up
        // to 60, so both whole groups of blocks and parts of a word arrive. The minimum ends the
        // last step exactly at the end.
        const qsizetype next = std::min(text.size(), length + 1 + random.bounded(step % 7 == 0 ? 3000 : 60));
        // The last argument says that the text continues the one before, which is true from the
        // second step on.
        column.setText(QStringView(text).first(next), 14, length > 0);
        length = next;
        const double height = column.height();
        // The lower limit of 1 keeps the bound positive for a column that still has no height.
        const double at = random.bounded(std::max(1.0, height));
        switch (random.bounded(8)) {
        case 0:
            // The new width stays in force for later steps and for the final comparison, so blocks
            // measured at the old one must not keep their heights.
            width = 300 + random.bounded(500);
            column.layout(width, at, at + 900);
            break;
        case 1:
            column.layout(width, at, at + 900);
            break;
        // Two of the eight values lead here, which makes layout at the end, the usual case while
        // streaming, twice as likely.
        case 2:
        case 3:
            column.layoutAtEnd(width, 1500);
            break;
        case 4:
            column.release(at, at + 1200);
            break;
        case 5: {
            QPainter painter(&image);
            // Shifting by -at brings the place chosen in the column to the top of the image.
            column.paint(painter, QPointF(0, -at), QRectF(0, at, width, 400), Appearance::light);
            break;
        }
        // The answer is thrown away here and in the default case. What matters is that asking
        // leaves the column in order for the checks after the switch.
        case 6:
            (void)column.blocksIn(QRectF(0, at, width, 300));
            break;
        default:
            (void)column.naturalWidth(width);
            break;
        }
        // The blocks made stand in order, and asking for those near a place finds exactly
        // the ones of them that meet it.
        const QList<RowContent::Placed> all = column.placedBlocks();
        for (qsizetype i = 1; i < all.size(); ++i)
            QVERIFY2(all.at(i).at.y() >= all.at(i - 1).at.y(), qPrintable(QStringLiteral("step %1").arg(step)));
        QList<RowContent::Placed> meeting;
        // Finds the same blocks by looking at each one. Both comparisons include equality, so a
        // block that only touches the edge of the stretch belongs to it.
        for (const RowContent::Placed &p : all) {
            if (p.at.y() <= at + 500 && p.at.y() + p.block->height() >= at)
                meeting.append(p);
        }
        QCOMPARE(describe(column.placedIn(at, at + 500)), describe(meeting));
        for (const RowContent::Placed &p : all)
            QVERIFY(column.holds(p.block));
    }
    // Measures everything at the width used last. Until then parts may be estimated, and totals
    // could differ without anything being wrong.
    column.layout(width, 0, 1e12);
    RowContent fresh;
    fresh.setText(text, 14, false);
    fresh.layout(width, 0, 1e12);
    QCOMPARE(column.height(), fresh.height());
    QCOMPARE(describe(column.placedBlocks()), describe(fresh.placedBlocks()));
    // Let go of far from both ends, it keeps the blocks near the middle it was left with.
    const double middle = column.height() / 2;
    const QStringList near = describe(column.placedIn(middle, middle + 300));
    // Keeps 100 pixels of margin on both sides of the 300 that are compared, so no block in
    // question lies on the border of what is released.
    column.release(middle - 100, middle + 400);
    QCOMPARE(describe(column.placedIn(middle, middle + 300)), near);
    // Something must have been let go of, except in a column of fewer than four segments, where
    // all may lie near the middle.
    QVERIFY(column.liveSegments() < column.stats().segments || column.stats().segments < 4);
}

void TestMessageRow::aStreamingStepCostsWhatChanged_data()
{
    QTest::addColumn<int>("kilobytes");
    QTest::newRow("20 KB") << 20;
    QTest::newRow("400 KB") << 400;
    QTest::newRow("2 MB") << 2000;
}

void TestMessageRow::aStreamingStepCostsWhatChanged()
{
    // Once a long answer is laid out at its end, each streamed step (text taken, laid out at
    // the end, the far part let go of, the blocks in view asked for, painted) looks at about
    // as many segments for an answer of 2 MB as for one of 20 KB: those near the end.
    QFETCH(int, kilobytes);
    // The seed is the same for the three sizes, so what differs between the cases is the length
    // and not the mix.
    const QString text = mixedAnswer(qsizetype(kilobytes) * 1024, 5);
    // The last 3,000 characters are left for the measured part, which takes them in 100 steps of
    // 30.
    const qsizetype streamedFrom = text.size() - 3000;
    RowContent column;
    QImage image(700, 700, QImage::Format_ARGB32_Premultiplied);
    // Most of it arrives in large steps, each laid out at the end and the rest let go of.
    for (qsizetype length = 0; length < streamedFrom; length = std::min(streamedFrom, length + 4096)) {
        column.setText(QStringView(text).first(length), 14, length > 0);
        const double height = column.layoutAtEnd(700, 1500);
        // Keeps 3,000 pixels above the end, more than the 1,500 laid out, so the next step finds
        // its surroundings still in place.
        column.release(height - 3000, height + 1500);
        (void)column.naturalWidth(672);
    }
    qsizetype most = 0;
    // The loop before stops short of streamedFrom, so the first step here also takes what was left
    // of the last large one. The limit on visited segments has to hold for it too.
    for (qsizetype length = streamedFrom + 30; length <= text.size(); length += 30) {
        column.setText(QStringView(text).first(length), 14, true);
        const double height = column.layoutAtEnd(700, 1500);
        column.release(height - 3000, height + 1500);
        (void)column.placedIn(height - 700, height);
        (void)column.naturalWidth(672);
        QPainter painter(&image);
        // The offset puts the column's bottom edge at the bottom of the image, as a view that
        // follows the stream would.
        column.paint(painter, QPointF(0, 700 - height), QRectF(0, height - 700, 700, 700), Appearance::light);
        most = std::max(most, column.stats().segmentsVisited);
    }
    // Makes sure that the answer really has many segments, more than 2,000 in the largest case;
    // otherwise the limit below would say nothing.
    QVERIFY2(column.stats().segments > kilobytes, qPrintable(QString::number(column.stats().segments)));
    // One limit for all three sizes: a cost that grew with the answer would pass at 20 KB and fail
    // at 2 MB.
    QVERIFY2(most < 160, qPrintable(QStringLiteral("%1 of %2").arg(most).arg(column.stats().segments)));
}

void TestMessageRow::aGrowingLastBlockShowsWhatAFreshColumnShows_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("words");
    // Single markers are drawn as often as closed ones. A later one can close an earlier one and
    // restyle text that was already shown, so taking over the old part of a paragraph unchanged is
    // not enough.
    const QStringList inlineWords{QStringLiteral("слово "),
                                  QStringLiteral("**жирное** "),
                                  QStringLiteral("`код` "),
                                  QStringLiteral("*"),
                                  QStringLiteral("`"),
                                  QStringLiteral("["),
                                  QStringLiteral("](https://example.org/a) "),
                                  QStringLiteral("word "),
                                  QStringLiteral("~~"),
                                  QStringLiteral("e\u0301 "),
                                  QStringLiteral("\\*")};
    QTest::newRow("paragraph") << QString() << inlineWords;
    // Adds text from right to left, script without spaces, and characters of two or four UTF-16
    // units, so a streamed piece can end in the middle of an emoji or a flag.
    QTest::newRow("mixed scripts") << QStringLiteral("Начало. ")
                                   << inlineWords + QStringList{QStringLiteral("مرحبا "), QStringLiteral("漢字"),
                                                                QStringLiteral("😀"), QStringLiteral("🇷🇺 ")};
    // Without spaces for long stretches, lines and pieces have to break inside a run, where no
    // word boundary helps.
    QTest::newRow("long unbroken runs") << QString()
                                        << QStringList{
                                               QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0123456789+/"),
                                               QStringLiteral("слово "), QStringLiteral("**ж**")};
    // None of the words contains a closing fence, so the block stays open to the end and takes in
    // all the text. Asterisks inside it are plain characters.
    QTest::newRow("code") << QStringLiteral("```cpp\n")
                          << QStringList{QStringLiteral("auto x = f(1); "), QStringLiteral("// шаг\n"),
                                         QStringLiteral("\t"), QStringLiteral("**не жирный** "), QStringLiteral("\n")};
    // A list that outgrows many runs: items with continuation lines, nested items, loose
    // items, a marker that turns it numbered and back, and text after it that ends it.
    const QStringList listWords{QStringLiteral("слово "),
                                QStringLiteral("**ж** "),
                                QStringLiteral("\n- пункт "),
                                QStringLiteral("\n- пункт "),
                                QStringLiteral("\n1. номер "),
                                QStringLiteral("\n  продолжение "),
                                QStringLiteral("\n  - вложенный "),
                                QStringLiteral("\n\n- после пустой "),
                                QStringLiteral("`код` ")};
    // The bullet item is listed twice among the words and so comes up twice as often as the
    // others.
    QTest::newRow("long list") << QStringLiteral("- первый ") << listWords;
    QTest::newRow("long list, then more blocks")
        << QStringLiteral("Вступление.\n\n- первый ")
        << listWords + QStringList{QStringLiteral("\n\nабзац "), QStringLiteral("\n# Заголовок\n")};
    // A quote of many blocks: paragraphs, lines taken in without a marker, nested quotes,
    // lists and headings inside it, and text after it that ends it.
    const QStringList quoteWords{QStringLiteral("слово "),
                                 QStringLiteral("**ж** "),
                                 QStringLiteral("\n> строка "),
                                 QStringLiteral("\n>\n> абзац "),
                                 QStringLiteral("\n>\n> абзац "),
                                 QStringLiteral("\n> - пункт "),
                                 QStringLiteral("\n> > вложенная "),
                                 QStringLiteral("\nбез маркера "),
                                 QStringLiteral("\n> # Заголовок\n> "),
                                 QStringLiteral("`код` ")};
    // A paragraph of its own inside the quote is listed twice, so the quote gains many blocks over
    // 40,000 characters.
    QTest::newRow("long quote") << QStringLiteral("> первая ") << quoteWords;
    // The added word holds a blank line without a marker, which ends the quote and leaves a
    // finished one behind the block that grows next.
    QTest::newRow("long quote, then more blocks")
        << QStringLiteral("Вступление.\n\n> первая ") << quoteWords + QStringList{QStringLiteral("\n\nабзац ")};
    // The growing paragraph ends and other blocks come after it.
    QTest::newRow("paragraph, then more blocks")
        << QString()
        << inlineWords + QStringList{QStringLiteral("\n\n"), QStringLiteral("\n- пункт "),
                                     QStringLiteral("\n# Заголовок\n"), QStringLiteral("\n> цитата ")};
}

void TestMessageRow::aGrowingLastBlockShowsWhatAFreshColumnShows()
{
    // An answer whose last block keeps growing, streamed in pieces and laid out at its end
    // at every step, shows at every step the blocks, texts, runs and pieces of a column that
    // was given the same text at once.
    QFETCH(QString, start);
    QFETCH(QStringList, words);
    // A constant seed gives each table row the same history in each run.
    QRandomGenerator random(20261228);
    QString text = start;
    while (text.size() < 40000)
        text += words.at(random.bounded(int(words.size())));
    RowContent column;
    qsizetype length = 0;
    for (int step = 0; length < text.size(); ++step) {
        // Most steps bring at most 120 characters; each ninth, beginning with the first, up to
        // 3,000, enough to pass several runs or pieces at once.
        length = std::min(text.size(), length + 1 + qsizetype(random.bounded(step % 9 == 0 ? 3000 : 120)));
        const QStringView shown = QStringView(text).first(length);
        column.setText(shown, 14, step > 0);
        (void)column.layoutAtEnd(700, 1500);
        // Steps 5, 11, 17 and so on are compared in full, and so is the last, whatever its number.
        // In between the column is laid out only near its end, so several partial layouts lie
        // behind each comparison.
        if (step % 6 != 5 && length < text.size())
            continue;
        RowContent fresh;
        fresh.setText(shown, 14, false);
        // From here on the column has been measured from top to bottom, and the next growth starts
        // from that state, so both kinds of past are covered.
        column.layout(700, 0, 1e12);
        fresh.layout(700, 0, 1e12);
        const QList<RowContent::Placed> grown = column.placedBlocks();
        const QList<RowContent::Placed> whole = fresh.placedBlocks();
        // Fails and leaves the test when the counts differ, so the loop below can use one index
        // for both lists.
        QCOMPARE(describe(grown), describe(whole));
        QCOMPARE(column.height(), fresh.height());
        for (qsizetype i = 0; i < grown.size(); ++i) {
            TextBlock *a = grown.at(i).block->textBlock();
            TextBlock *b = whole.at(i).block->textBlock();
            // Either both blocks hold text or neither does; with that known, testing one pointer
            // is enough.
            QCOMPARE(a != nullptr, b != nullptr);
            if (!a)
                continue;
            // Compares the texts whole, while describe looks only at the first 40 characters.
            QCOMPARE(a->text(), b->text());
            QVERIFY2(a->styled().runs == b->styled().runs,
                     qPrintable(QStringLiteral("step %1 block %2").arg(step).arg(i)));
            QVERIFY(a->styled().paragraph == b->styled().paragraph);
            // Pieces must be cut at the same characters however the text arrived. A boundary kept
            // from an earlier, shorter text would show here even when the heights agree.
            QVERIFY(a->pieceSpans() == b->pieceSpans());
        }
    }
}

// The class is defined in this source file, so the moc output has to be included here as well. It
// holds the meta object through which Qt Test finds the slots.
QUENDRA_TEST_GUI_MAIN(TestMessageRow)
#include "tst_MessageRow.moc"
