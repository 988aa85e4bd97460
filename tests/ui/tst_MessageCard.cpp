/*
 * Exercises a chat message card as a widget: its change key, sizes, footer, texts, tool rows, edit
 * mode, clicks, selection hits, accessibility and streaming updates. A typical test builds a
 * Fixture, whose card reads its store state through a callback into the fixture's own context,
 * changes that context or the message, and calls rebuild with an offered width before looking at
 * the child widgets. setMessage, startEdit and the toggles change state; geometry and children are
 * inspected after the next rebuild. What the card sends outwards is caught by RecordingDelegate,
 * by spies on relayoutRequested and by URL handlers installed for the whole run. Wording, footer
 * rules and the change key are also tested directly through static functions.
 */
#include "UiTestSupport.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/cards/CardTexts.h"
#include "ui/cards/MessageCard.h"
#include "ui/views/CodeBlockView.h"
#include "ui/views/MdTableView.h"
#include "ui/views/TextViews.h"
#include "ui/widgets/ElidingButton.h"
#include "ui/widgets/ElidingLabel.h"
#include "ui/widgets/IconButton.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

#include <cmath>
#include <limits>

namespace {

// The chat pane's side, recorded.
class RecordingDelegate final : public QObject, public MessageCardDelegate {
    Q_OBJECT

public:
    int deletes = 0;
    int regenerates = 0;
    int continues = 0;
    // Edits in call order: the new text, and whether a new answer was asked for with it. An edit
    // that is then refused is recorded here too.
    QList<std::pair<QString, bool>> edits;
    QStringList toasts;
    // The answer cardDidEdit gives. With false the card has to stay in edit mode and show a toast,
    // as refusedEditStaysInEditMode checks.
    bool acceptEdits = true;
    // Runs inside cardDidEdit, as the store's notification would (it rebuilds the card).
    std::function<void()> duringEdit;

    void cardDidDelete(MessageCard *) override { ++deletes; }
    void cardDidRegenerate(MessageCard *) override { ++regenerates; }
    void cardDidContinue(MessageCard *) override { ++continues; }
    // The order matters: the edit is recorded, then duringEdit may rebuild the card, and the
    // answer is returned last. A rebuild therefore happens while the card's own save call is still
    // on the stack, which is the situation rebuildInsideClick sets up.
    bool cardDidEdit(MessageCard *, const QString &newText, bool regenerate) override
    {
        edits.append({newText, regenerate});
        if (duringEdit)
            duringEdit();
        return acceptEdits;
    }
    void cardShowToast(MessageCard *, const QString &text) override { toasts.append(text); }
};

// A finished answer with a text and a model id and nothing else set; tests add the one property
// they are about. Passing an empty string gives a card whose content is not the subject, such as a
// status line or an error.
ChatMessage assistant(const QString &content = QStringLiteral("Ответ."))
{
    ChatMessage m(Role::assistant, content);
    m.modelID = QStringLiteral("llama3:8b");
    return m;
}

// Leaving out the result means the call has no output yet, which differs from passing an empty
// string: toolRows uses both.
ToolCall tool(const QString &id, const QString &name, const QString &arguments, ToolStatus status,
              std::optional<QString> result = std::nullopt)
{
    return UiTestSupport::toolCall(id, name, arguments, status, std::move(result));
}

// A card whose store state is a value the test changes.
struct Fixture {
    // Read by the card through the callback, so a test can change it at any time and the card
    // picks it up on its next rebuild. It is declared before the card so that it outlives the card
    // on destruction.
    CardContext context;
    std::unique_ptr<MessageCard> card;

    // The callback captures this, so a fixture must stay where it was constructed; moving it would
    // leave the card reading the old object. The streaming fields are filled in before the card is
    // made because the card takes its first key from them.
    explicit Fixture(const ChatMessage &message, bool streaming = false)
    {
        if (streaming) {
            context.isGenerating = true;
            context.streamingMessageID = message.id;
        }
        card = std::make_unique<MessageCard>(message, [this] { return context; });
    }
};

// Tooltips identify the icon-only buttons. They are sorted by x because findChildren returns
// creation order, while the tests compare the order on screen from left to right. A card without a
// footer gives an empty list.
QStringList footerToolTips(const MessageCard &card)
{
    QStringList out;
    if (QWidget *footer = card.footer()) {
        QList<IconButton *> buttons = footer->findChildren<IconButton *>();
        std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
        for (IconButton *button : buttons)
            out.append(button->toolTip());
    }
    return out;
}

// Searches nested children as well as direct ones and tests isHidden, not isVisible. Many cards
// here are laid out without being put on screen, where isVisible is false for every child;
// isHidden reflects the widget's own state and so still tells a shown part from one that was put
// away.
template <typename T>
QList<T *> visible(const QWidget &card)
{
    QList<T *> out;
    for (T *child : card.findChildren<T *>()) {
        if (!child->isHidden())
            out.append(child);
    }
    return out;
}

// Returns null when the label does not exist or is hidden. Tests use that to treat a missing line
// as an empty text, as in statusLine and truncationNotice.
ElidingLabel *labelNamed(const QWidget &card, const QString &name)
{
    for (ElidingLabel *label : visible<ElidingLabel>(card)) {
        if (label->objectName() == name)
            return label;
    }
    return nullptr;
}

// Sorted from top to bottom, so an index matches the order of the tool calls or sources in the
// message. Callers that may get an empty list use value(0), which gives null where at(0) would
// assert.
QList<ElidingButton *> buttonsNamed(const QWidget &card, const QString &name)
{
    QList<ElidingButton *> out;
    for (ElidingButton *button : visible<ElidingButton>(card)) {
        if (button->objectName() == name)
            out.append(button);
    }
    std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
    return out;
}

} // namespace

// Functions ending in _data fill a table, and Qt Test runs the function of the same name once per
// row. initTestCase and cleanupTestCase run once around the whole set.
class TestMessageCard final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signatureChanges_data();
    void signatureChanges();
    void streamingKeyEndsInLive();

    void fontSizeOfTheSettings_data();
    void fontSizeOfTheSettings();
    void widths_data();
    void widths();
    void heights();
    void userBubbleGeometry();

    void footerButtons_data();
    void footerButtons();
    void footerOnCards();
    void footerRowGeometry();

    void statistics_data();
    void statistics();
    void truncationNotice_data();
    void truncationNotice();
    void statusLine_data();
    void statusLine();
    void errorIsPlainText();

    void toolTitles_data();
    void toolTitles();
    void toolRows();

    void editModeButtons();
    void saveAndRerun();
    void refusedEditStaysInEditMode();
    void saveWithoutDelegateLeavesEditMode();
    void cancelDropsTypedText();
    void editingSurvivesRebuild();
    void returnInEditorIsALineBreak();

    void rebuildInsideClick();
    void relayoutOnlyAsksTheList();
    void copyFeedback();
    void sourcesOpenOnlyWebAddresses();
    void appearanceChangeRebuilds();

    void hitsOverThreeLines();
    void hitsKeepBlocksApart();
    void hitsAcrossTable();
    void hitsOfLabelsAndCode();
    void hiddenAndEditorGiveNoHits();
    void screenReadersReadTheCard();
    void longListsJoinAcrossRuns();
    void streamingEndsLikeAFreshCard_data();
    void streamingEndsLikeAFreshCard();
    void headerShowsOnAVisibleCard();
    void everyPartShowsOnAVisibleCard();

private:
    // Shared by all test functions, so addresses opened in one stay recorded in the next. A test
    // that compares the list has to clear it first.
    UrlRecorder m_urls;
};

// Handlers are registered for the process, so a click on a link is recorded here and does not
// start a browser. The schemes that must not be opened, file and javascript, are caught as well:
// if the card let one through, it would show up in the list.
void TestMessageCard::initTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
}

void TestMessageCard::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// --- change key ------------------------------------------------------------------------------

void TestMessageCard::signatureChanges_data()
{
    // The number is the position of the row in the list below and selects the case in
    // signatureChanges. Inserting or moving a row means renumbering the switch.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("differs");
    int i = 0;
    // The key is meant to be cheap and approximate, and the false rows pin down what it leaves
    // out. A tool result counts by length: going from "abc" to "abcd" changes the key, "abc" to
    // "abd" does not. For sources the number and the first address count, the second address does
    // not.
    for (const auto &[name, differs] : std::initializer_list<std::pair<const char *, bool>>{
             {"content", true},
             {"reasoning", true},
             {"error", true},
             {"model", true},
             {"speed", true},
             {"duration", false},
             {"attachments", false},
             {"creation date", false},
             {"truncation", false},
             {"source added", true},
             {"first source address", true},
             {"second source address", false},
             {"tool status", true},
             {"tool result grows by one character", true},
             {"tool result character replaced", false},
             {"tool arguments grow", true},
             {"tool result grows by an emoji (one character)", true},
         })
        QTest::newRow(name) << i++ << differs;
}

void TestMessageCard::signatureChanges()
{
    QFETCH(int, change);
    QFETCH(bool, differs);
    // Two sources and one running tool call give the index-based cases below something to change.
    // Both messages share one id and creation time because n is a copy of m, so a difference in
    // key comes from the single change made.
    ChatMessage m = assistant();
    m.sources = QList<SearchSource>{{QStringLiteral("A"), QStringLiteral("https://a"), QString()},
                                    {QStringLiteral("B"), QStringLiteral("https://b"), QString()}};
    m.toolCalls = QList<ToolCall>{tool(QStringLiteral("1"), QStringLiteral("shell"), QStringLiteral("{}"),
                                       ToolStatus::running, QStringLiteral("abc"))};
    ChatMessage n = m;
    switch (change) {
    case 0:
        n.content += u'!';
        break;
    case 1:
        n.reasoning = QStringLiteral("думаю");
        break;
    case 2:
        n.error = QStringLiteral("HTTP 500");
        break;
    case 3:
        n.modelID = QStringLiteral("other");
        break;
    case 4:
        n.tokPerSec = 12.5;
        break;
    case 5:
        n.duration = 3;
        break;
    case 6:
        n.attachments = QStringList{QStringLiteral("/tmp/a.pdf")};
        break;
    case 7:
        n.createdAt = n.createdAt.addSecs(60);
        break;
    case 8:
        n.truncated = true;
        break;
    case 9:
        n.sources->append({QStringLiteral("C"), QStringLiteral("https://c"), QString()});
        break;
    case 10:
        (*n.sources)[0].url = QStringLiteral("https://z");
        break;
    case 11:
        (*n.sources)[1].url = QStringLiteral("https://z");
        break;
    case 12:
        (*n.toolCalls)[0].status = ToolStatus::ok;
        break;
    case 13:
        (*n.toolCalls)[0].result = QStringLiteral("abcd");
        break;
    case 14:
        (*n.toolCalls)[0].result = QStringLiteral("abd");
        break;
    case 15:
        (*n.toolCalls)[0].arguments = QStringLiteral("{\"a\":1}");
        break;
    case 16:
        (*n.toolCalls)[0].result = QStringLiteral("abc👍🏽");
        // The thumb with its skin tone is four UTF-16 units but one visible character. The row
        // demands that adding it changes the key, however the length is counted.
        break;
    }
    // Both keys are taken with no streaming message, so the streaming mark cannot hide or cause a
    // difference.
    QCOMPARE(MessageCard::signature(n, std::nullopt) != MessageCard::signature(m, std::nullopt), differs);
}

void TestMessageCard::streamingKeyEndsInLive()
{
    const ChatMessage m = assistant();
    // A message is live when the streaming id equals its own id. An unrelated id must give the
    // same key as no id at all, otherwise every card in the list would count as changed whenever
    // some other answer starts or ends.
    const QString live = MessageCard::signature(m, m.id);
    QVERIFY(live.endsWith(QStringLiteral("live")));
    QVERIFY(live != MessageCard::signature(m, std::nullopt));
    QCOMPARE(MessageCard::signature(m, QUuid::createUuid()), MessageCard::signature(m, std::nullopt));
    // The card takes its key from the store's state when it is made.
    Fixture f(m, true);
    QCOMPARE(f.card->signature(), live);
    QVERIFY(f.card->streaming());
}

// --- geometry --------------------------------------------------------------------------------

void TestMessageCard::fontSizeOfTheSettings_data()
{
    // Finite values are clamped to 11 through 22, so 0 and -3 become 11 and 1e6 becomes 22.
    // Infinity and NaN have no sensible nearest bound and fall back to 14.
    QTest::addColumn<double>("stored");
    QTest::addColumn<double>("used");
    QTest::newRow("default") << 14.0 << 14.0;
    QTest::newRow("fraction") << 15.25 << 15.25;
    QTest::newRow("zero") << 0.0 << 11.0;
    QTest::newRow("negative") << -3.0 << 11.0;
    QTest::newRow("huge") << 1e6 << 22.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 14.0;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 14.0;
}

void TestMessageCard::fontSizeOfTheSettings()
{
    // The settings file is edited by hand: the cards lay out at a size the slider offers.
    QFETCH(double, stored);
    QFETCH(double, used);
    StoreFixture fx;
    std::unique_ptr<AppStore> store = fx.open();
    AppSettings settings = store->settings();
    settings.fontSize = stored;
    store->setSettings(settings);
    QCOMPARE(CardContext::of(*store).fontSize, used);
    // Built through contextOf, the route from a real store to a card, not through a fixture's
    // context. Height above 40 and a width below the offered 600 show that the corrected size
    // really reaches the layout and gives a short text a normal bubble.
    MessageCard card(assistant(QStringLiteral("Текст ответа")), MessageCard::contextOf(*store));
    QVERIFY(card.rebuild(600) > 40);
    QVERIFY(card.fittedWidth() < 600);
}

void TestMessageCard::widths_data()
{
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<int>("available");
    // A lower and an upper bound on the fitted width. They are equal where the rule gives an exact
    // number, and apart where the width depends on text measurement.
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");

    QTest::newRow("system") << ChatMessage(Role::system, QStringLiteral("x")) << false << false << 800 << 120 << 120;
    // The 120 floor wins over the offered width: a card given 100 is still 120 wide, so a caller
    // may get back more than it offered.
    QTest::newRow("floor above the available width")
        << assistant(QStringLiteral("Да.")) << false << false << 100 << 120 << 120;
    QTest::newRow("short user message") << ChatMessage(Role::user, QStringLiteral("Да")) << false << false << 600 << 120
                                        << 120;
    QTest::newRow("edit mode: 520 at most")
        << ChatMessage(Role::user, QStringLiteral("Да")) << false << true << 600 << 520 << 520;
    // Edit mode takes the smaller of 520 and the offered width and skips the floor: 600 gives 520,
    // 100 gives 100.
    QTest::newRow("edit mode: no floor") << ChatMessage(Role::user, QStringLiteral("Да")) << false << true << 100 << 100
                                         << 100;
    ChatMessage withTool = assistant(QStringLiteral("Ок"));
    withTool.toolCalls =
        QList<ToolCall>{tool(QStringLiteral("1"), QStringLiteral("shell"), QStringLiteral("{}"), ToolStatus::ok)};
    // A tool call row widens even a two-letter answer to 456. The truncation notice of a finished
    // answer does the same.
    QTest::newRow("tool call") << withTool << false << false << 800 << 456 << 456;
    ChatMessage truncated = assistant(QStringLiteral("Ок"));
    truncated.truncated = true;
    QTest::newRow("truncated, finished") << truncated << false << false << 800 << 456 << 456;
    // While streaming the notice is not shown, so it must not widen the card. The upper bound of
    // 455 is one less than the width the notice would force.
    QTest::newRow("truncated, streaming") << truncated << true << false << 800 << 120 << 455;
    ChatMessage sources = assistant(QString());
    // Without a model id the header has no model name that could set the width, so the source
    // title decides. A 300-letter title stops at 456 and does not run to the offered 800.
    sources.modelID.reset();
    sources.sources = QList<SearchSource>{{QString(300, u'ш'), QStringLiteral("https://a"), QString()}};
    QTest::newRow("long source title") << sources << false << false << 800 << 456 << 456;
    sources.sources = QList<SearchSource>{{QStringLiteral("a"), QStringLiteral("https://a"), QString()}};
    QTest::newRow("short source title") << sources << false << false << 800 << 186 << 186;
    QTest::newRow("long answer fills the column")
        << assistant(QStringLiteral("слово ").repeated(200)) << false << false << 700 << 700 << 700;
}

void TestMessageCard::widths()
{
    QFETCH(ChatMessage, message);
    QFETCH(bool, streaming);
    QFETCH(bool, edit);
    QFETCH(int, available);
    QFETCH(int, least);
    QFETCH(int, most);
    Fixture f(message, streaming);
    // Set before rebuild, because the footer and the notice depend on it and are laid out there.
    f.card->setLastAssistant(true);
    if (edit)
        f.card->startEdit();
    f.card->rebuild(available);
    QVERIFY2(f.card->fittedWidth() >= least && f.card->fittedWidth() <= most,
             qPrintable(QString::number(f.card->fittedWidth())));
    QCOMPARE(f.card->width(), f.card->fittedWidth());
    // The card remembers the width it was offered, not the one it chose: for the short user
    // message that is 600 while the card itself is 120 wide.
    QCOMPARE(f.card->lastMaxWidth(), available);
}

void TestMessageCard::heights()
{
    // A system message takes no room in the list: the height is zero and no child is left showing.
    // Its width is still the 120 floor, as the widths table states.
    Fixture system(ChatMessage(Role::system, QStringLiteral("x")));
    QCOMPARE(system.card->rebuild(500), 0);
    QVERIFY(system.card->children().isEmpty() || visible<QWidget>(*system.card).isEmpty());

    Fixture answer(assistant(QStringLiteral("Абзац ответа.")));
    // Taken before the call so that the card's own timestamp can be compared with it. The
    // comparison is "not earlier", since both may fall on the same clock tick.
    const auto before = MessageCard::Clock::now();
    const int h = answer.card->rebuild(400);
    QVERIFY(h > 40);
    QCOMPARE(answer.card->height(), h);
    QVERIFY(answer.card->lastRebuildAt() >= before);

    // A longer answer at the same width is taller, never wider than offered.
    Fixture longer(assistant(QStringLiteral("Абзац ответа, который длиннее. ").repeated(30)));
    QVERIFY(longer.card->rebuild(400) > h + 40);
    QCOMPARE(longer.card->fittedWidth(), 400);

    // Fifty lines do not make the edit box taller. The editor starts at 38 and is 110 high, the
    // buttons follow at 156, and the card ends at 192; longer text has to scroll inside the
    // editor.
    Fixture editing(ChatMessage(Role::user, QStringLiteral("строка\n").repeated(50)));
    editing.card->startEdit();
    QCOMPARE(editing.card->rebuild(600), 192);
}

void TestMessageCard::userBubbleGeometry()
{
    // Sixty repeated words are enough to fill a width of 300, so the card is exactly as wide as
    // offered and the insets can be checked as plain numbers.
    Fixture f(ChatMessage(Role::user, QStringLiteral("Слово ").repeated(60) + QStringLiteral("**звёздочки**")));
    const int h = f.card->rebuild(300);
    QCOMPARE(f.card->width(), 300);
    const QList<LinkTextView *> texts = visible<LinkTextView>(*f.card);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first()->geometry().topLeft(), QPoint(12, 38));
    // 300 less an inset of 12 on both sides. The height check follows the same pattern: 38 above
    // the text and 18 below it add up to 56.
    QCOMPARE(texts.first()->width(), 276);
    QCOMPARE(h, texts.first()->height() + 56);
    // The user's text is shown as typed: Markdown markers stay.
    QVERIFY(texts.first()->plainText().endsWith(QStringLiteral("**звёздочки**")));
}

// --- footer ----------------------------------------------------------------------------------

void TestMessageCard::footerButtons_data()
{
    using B = CardFooter::Button;
    QTest::addColumn<CardFooter::State>("state");
    QTest::addColumn<QList<B>>("buttons");
    // The arguments are six bare booleans, in the order user, edit, streaming, last, truncated,
    // generating. Swapping two of them still compiles, so check the order when adding a row.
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
    QTest::newRow("answer, not last") << s(false, false, false, false, false, false) << QList<B>{B::copy, B::remove};
    QTest::newRow("last answer") << s(false, false, false, true, false, false)
                                 << QList<B>{B::copy, B::regenerate, B::remove};
    QTest::newRow("last truncated answer")
        << s(false, false, false, true, true, false) << QList<B>{B::copy, B::continueAnswer, B::regenerate, B::remove};
    // A streaming answer can only be copied, although it is the last one. When a different answer
    // is running, the finished ones keep delete but lose continue and regenerate, which would
    // start a second generation.
    QTest::newRow("streaming") << s(false, false, true, true, false, true) << QList<B>{B::copy};
    QTest::newRow("while another answer runs")
        << s(false, false, false, true, true, true) << QList<B>{B::copy, B::remove};
    // A user message offers edit in place of regenerate. In edit mode the edit button disappears,
    // while copy and delete stay.
    QTest::newRow("user") << s(true, false, false, false, false, false) << QList<B>{B::copy, B::edit, B::remove};
    QTest::newRow("user editing") << s(true, true, false, false, false, false) << QList<B>{B::copy, B::remove};
}

void TestMessageCard::footerButtons()
{
    QFETCH(CardFooter::State, state);
    QFETCH(QList<CardFooter::Button>, buttons);
    QCOMPARE(CardFooter::buttons(state), buttons);
}

void TestMessageCard::footerOnCards()
{
    Fixture user(ChatMessage(Role::user, QStringLiteral("Вопрос")));
    user.card->rebuild(500);
    // The list stands in its own parentheses because commas inside braces would otherwise be read
    // as separate macro arguments. The wording differs by role: deleting a user message says it
    // takes everything below with it, deleting an answer does not.
    QCOMPARE(footerToolTips(*user.card),
             (QStringList{QStringLiteral("Копировать сообщение"), QStringLiteral("Редактировать"),
                          QStringLiteral("Удалить сообщение и всё ниже")}));
    ChatMessage m = assistant();
    m.truncated = true;
    Fixture answer(m);
    answer.card->setLastAssistant(true);
    answer.card->rebuild(500);
    QCOMPARE(footerToolTips(*answer.card),
             (QStringList{QStringLiteral("Копировать сообщение"),
                          QStringLiteral("Продолжить с места обрыва (ответ упёрся в лимит max_tokens)"),
                          QStringLiteral("Сгенерировать заново"), QStringLiteral("Удалить сообщение")}));
    // Icon-only buttons are named for screen readers by their tooltips.
    for (IconButton *button : answer.card->footer()->findChildren<IconButton *>())
        QCOMPARE(button->accessibleName(), button->toolTip());
    // Same state, same row; a changed state builds a new one.
    QWidget *row = answer.card->footer();
    answer.card->rebuild(500);
    QCOMPARE(answer.card->footer(), row);
    // The card is told nothing directly; it notices through the callback into the fixture's
    // context during the next rebuild. The answer is still last and truncated, so the two buttons
    // that vanish do so because of this flag.
    answer.context.isGenerating = true;
    answer.card->rebuild(500);
    QVERIFY(answer.card->footer() != row);
    QCOMPARE(footerToolTips(*answer.card),
             (QStringList{QStringLiteral("Копировать сообщение"), QStringLiteral("Удалить сообщение")}));
}

void TestMessageCard::footerRowGeometry()
{
    Fixture f(assistant());
    f.card->setLastAssistant(true);
    f.card->rebuild(600);
    QWidget *row = f.card->footer();
    QCOMPARE(row->height(), 20);
    QVERIFY(row->width() >= 1);
    // The row is anchored to the right: its end stays 14 from the card's edge however many buttons
    // it holds, so its x has to follow from both widths.
    QCOMPARE(row->x() + row->width(), f.card->width() - 14);
    QCOMPARE(row->y(), 14);
    // Equivalent to centring in a row 20 high, written without a division so that an odd button
    // height cannot be rounded into passing.
    for (IconButton *button : row->findChildren<IconButton *>())
        QCOMPARE(button->y() * 2 + button->height(), 20);
}

// --- texts -----------------------------------------------------------------------------------

void TestMessageCard::statistics_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("line");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The token count is speed times duration, rounded: 12.34 × 5.0 = 61.7 gives 62. The speed
    // itself is rounded separately to 12.
    QTest::newRow("rounds up") << 12.34 << 5.0 << QStringLiteral("12 ток/с · 5.0 с · 62 ток.");
    // 1.25 × 2.0 = 2.5 must become 3, so the count rounds halves away from zero. Rounding to even
    // would give 2.
    QTest::newRow("half away from zero") << 1.25 << 2.0 << QStringLiteral("1 ток/с · 2.0 с · 3 ток.");
    QTest::newRow("zero") << 0.0 << 0.0 << QStringLiteral("0 ток/с · 0.0 с · 0 ток.");
    // 1e10 × 10 is 1e11, too large for an int, so the count is left out and the line ends after
    // the duration.
    QTest::newRow("count beyond int") << 1e10 << 10.0 << QStringLiteral("10000000000 ток/с · 10.0 с");
    // Both inputs are finite, but their product overflows to infinity. The check therefore has to
    // look at the product, not at the two factors.
    QTest::newRow("count not finite") << 1e300 << 1e300 << QString::asprintf("%.0f ток/с · %.1f с", 1e300, 1e300);
    QTest::newRow("infinite speed") << inf << 1.0 << QStringLiteral("inf ток/с · 1.0 с");
    // The expected text is produced with asprintf because the printed spelling of NaN comes from
    // the C library's formatting rules.
    QTest::newRow("not a number") << nan << 2.0 << QString::asprintf("%.0f ток/с · 2.0 с", nan);
}

void TestMessageCard::statistics()
{
    QFETCH(double, speed);
    QFETCH(double, duration);
    QFETCH(QString, line);
    QCOMPARE(CardTexts::statistics(speed, duration), line);
    // The card shows the same line, and measures it without failing.
    ChatMessage m = assistant();
    m.tokPerSec = speed;
    m.duration = duration;
    // The extreme rows matter here as well: a 1e300 speed prints as some three hundred digits, and
    // the card has to lay out a label that long and keep its full text.
    Fixture f(m);
    f.card->rebuild(700);
    ElidingLabel *stats = labelNamed(*f.card, QStringLiteral("statistics"));
    QVERIFY(stats);
    QCOMPARE(stats->text(), line);
}

void TestMessageCard::truncationNotice_data()
{
    QTest::addColumn<bool>("last");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("notice");
    // The long form is taken from CardTexts, so a change of its wording does not break the rows.
    // The test itself checks that it begins with the short sentence followed by a dash, which
    // keeps the two forms distinguishable.
    const QString longForm = CardTexts::truncationNotice(true);
    const QString shortForm = QStringLiteral("⚠ Ответ оборван лимитом max_tokens");
    QTest::newRow("last, idle") << true << false << false << longForm;
    QTest::newRow("last, another answer runs") << true << true << false << shortForm;
    QTest::newRow("not last") << false << false << false << shortForm;
    QTest::newRow("streaming") << true << true << true << QString();
}

void TestMessageCard::truncationNotice()
{
    QFETCH(bool, last);
    QFETCH(bool, generating);
    QFETCH(bool, streaming);
    QFETCH(QString, notice);
    QVERIFY(CardTexts::truncationNotice(true).startsWith(QStringLiteral("⚠ Ответ оборван лимитом max_tokens — ")));
    ChatMessage m = assistant(QStringLiteral("Начало"));
    m.truncated = true;
    Fixture f(m, streaming);
    // Overwrites what the fixture set for a streaming message, so the generating column decides in
    // every row. The streaming row therefore has to carry true in both columns.
    f.context.isGenerating = generating;
    f.card->setLastAssistant(last);
    f.card->rebuild(700);
    ElidingLabel *label = labelNamed(*f.card, QStringLiteral("truncationNotice"));
    // A missing label counts as an empty text, which is what the streaming row expects.
    QCOMPARE(label ? label->text() : QString(), notice);
}

void TestMessageCard::statusLine_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("thinking");
    QTest::addColumn<bool>("searching");
    QTest::addColumn<QString>("reasoning");
    QTest::addColumn<bool>("showReasoning");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    // The rows fix the precedence. Deciding wins over searching although both flags are set,
    // searching wins over the waiting text, and an error removes the line even while streaming. A
    // leftover search flag on a card that is not streaming shows nothing.
    QTest::newRow("deciding") << true << true << true << QString() << true << QString()
                              << QStringLiteral("Решаю, нужен ли поиск…");
    QTest::newRow("searching") << true << false << true << QString() << true << QString()
                               << QStringLiteral("Ищу в интернете…");
    // The status says the model is reasoning even when the settings hide reasoning. What the
    // setting removes is the toggle, counted at the end of the test.
    QTest::newRow("reasoning, also hidden")
        << true << false << false << QStringLiteral("хм") << false << QString() << QStringLiteral("Размышляю…");
    QTest::newRow("waiting") << true << false << false << QString() << true << QString() << QStringLiteral("Думаю…");
    QTest::newRow("not streaming") << false << false << true << QString() << true << QString() << QString();
    QTest::newRow("error") << true << false << false << QString() << true << QStringLiteral("HTTP 500") << QString();
}

void TestMessageCard::statusLine()
{
    QFETCH(bool, streaming);
    QFETCH(bool, thinking);
    QFETCH(bool, searching);
    QFETCH(QString, reasoning);
    QFETCH(bool, showReasoning);
    QFETCH(QString, error);
    QFETCH(QString, status);
    ChatMessage m = assistant(QString());
    // The optional is left unset for an empty column, so that these rows test absent reasoning and
    // not reasoning that is present but empty.
    if (!reasoning.isEmpty())
        m.reasoning = reasoning;
    if (!error.isEmpty())
        m.error = error;
    Fixture f(m, streaming);
    f.context.isSearchThinking = thinking;
    f.context.isSearching = searching;
    f.context.showReasoning = showReasoning;
    f.card->rebuild(600);
    ElidingLabel *line = labelNamed(*f.card, QStringLiteral("statusLine"));
    QCOMPARE(line ? line->text() : QString(), status);
    QCOMPARE(buttonsNamed(*f.card, QStringLiteral("reasoningToggle")).size(),
             !reasoning.isEmpty() && showReasoning ? 1 : 0);
}

void TestMessageCard::errorIsPlainText()
{
    ChatMessage m = assistant(QString());
    // Servers often answer a failed request with an HTML page. The tags and the entity have to
    // appear as typed; if Qt guessed the format, it would treat such text as rich text and swallow
    // the markup.
    m.error = QStringLiteral("HTTP 502: <html><b>Bad</b> &amp; gateway</html>");
    Fixture f(m);
    f.card->rebuild(600);
    ElidingLabel *error = labelNamed(*f.card, QStringLiteral("errorLine"));
    QVERIFY(error);
    QCOMPARE(error->text(), QStringLiteral("⚠️ HTTP 502: <html><b>Bad</b> &amp; gateway</html>"));
    QCOMPARE(error->textFormat(), Qt::PlainText);
    QCOMPARE(error->height(), 34);
}

// --- tool calls -------------------------------------------------------------------------------

void TestMessageCard::toolTitles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("title");
    // Exactly at the limit: 90 characters stay whole, and the next row adds a different letter as
    // the 91st, which must be replaced by an ellipsis.
    const QString ninety(90, u'ж');
    QTest::newRow("90 characters whole") << QStringLiteral("shell") << ninety << int(ToolStatus::ok) << false
                                         << QStringLiteral("▸ 💻 shell · ") + ninety + QStringLiteral("  ✅");
    QTest::newRow("91 cut to 90") << QStringLiteral("read_file") << ninety + u'ы' << int(ToolStatus::running) << true
                                  << QStringLiteral("▾ 📖 read_file · ") + ninety + QStringLiteral("…  ⏳");
    // A carriage return with its line feed becomes one space, not two: "b\r\nc" turns into "b c".
    // The title has to stay on a single line because its row has a fixed height.
    QTest::newRow("line breaks as spaces")
        << QStringLiteral("write_file") << QStringLiteral("a\nb\r\nc") << int(ToolStatus::error) << false
        << QStringLiteral("▸ ✍️ write_file · a b c  ⚠️");
    QTest::newRow("recognize_image") << QStringLiteral("recognize_image") << QStringLiteral("{}") << int(ToolStatus::ok)
                                     << false << QStringLiteral("▸ 🔧 recognize_image · {}  ✅");
    // The arguments are 89 letters plus one emoji with a skin tone: 93 UTF-16 units but 90 visible
    // characters. They must stay whole; cutting by units would shorten them and could split the
    // emoji.
    QTest::newRow("emoji count as one character")
        << QStringLiteral("web_search") << QString(89, u'x') + QStringLiteral("👍🏽") << int(ToolStatus::ok)
        << false << QStringLiteral("▸ 🔎 web_search · ") + QString(89, u'x') + QStringLiteral("👍🏽  ✅");
}

void TestMessageCard::toolTitles()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(int, status);
    QFETCH(bool, expanded);
    QFETCH(QString, title);
    QCOMPARE(CardTexts::toolTitle(tool(QStringLiteral("1"), name, arguments, ToolStatus(status)), expanded), title);
}

void TestMessageCard::toolRows()
{
    ChatMessage m = assistant(QStringLiteral("Готово"));
    // The first call is still running and has no result, the second finished with an empty one.
    m.toolCalls = QList<ToolCall>{
        tool(QStringLiteral("a"), QStringLiteral("shell"), QStringLiteral("ls"), ToolStatus::running),
        tool(QStringLiteral("b"), QStringLiteral("list_dir"), QStringLiteral("/tmp"), ToolStatus::ok, QString()),
    };
    Fixture f(m);
    f.card->rebuild(700);
    QList<ElidingButton *> rows = buttonsNamed(*f.card, QStringLiteral("toolCall"));
    QCOMPARE(rows.size(), 2);
    // Rows span the card with 14 on both sides and are 20 high. The distance of 23 between two
    // tops leaves a gap of 3.
    QCOMPARE(rows.at(0)->geometry(), QRect(14, rows.at(0)->y(), f.card->width() - 28, 20));
    QCOMPARE(rows.at(1)->y() - rows.at(0)->y(), 23);
    QCOMPARE(rows.at(0)->toolTip(), CardTexts::kToolRowToolTip);
    const int collapsed = f.card->height();

    // The row opens to its arguments; an empty result shows only them.
    f.card->toggleToolCall(QStringLiteral("b"));
    f.card->rebuild(700);
    QVERIFY(f.card->isToolCallExpanded(QStringLiteral("b")));
    QVERIFY(f.card->height() > collapsed);
    QStringList shown;
    for (LinkTextView *text : visible<LinkTextView>(*f.card))
        shown.append(text->plainText());
    QVERIFY(shown.contains(QStringLiteral("аргументы: /tmp")));

    // The agent adds a result: the same row (its identity survives), now with the output.
    ChatMessage next = m;
    (*next.toolCalls)[0].status = ToolStatus::ok;
    (*next.toolCalls)[1].result = QStringLiteral("a.txt\nb.txt");
    // Message and key are handed over together; a caller has to compute the key from the same
    // message. The views change at the rebuild that follows.
    f.card->setMessage(next, MessageCard::signature(next, std::nullopt));
    f.card->rebuild(700);
    QList<ElidingButton *> again = buttonsNamed(*f.card, QStringLiteral("toolCall"));
    // The same button objects in the same order. Replacing them on each agent step would drop
    // focus and interrupt a click in progress.
    QCOMPARE(again, rows);
    QVERIFY(again.at(0)->text().endsWith(QStringLiteral("✅")));
    shown.clear();
    for (LinkTextView *text : visible<LinkTextView>(*f.card))
        shown.append(text->plainText());
    QVERIFY(shown.contains(QStringLiteral("a.txt\nb.txt")));

    // A call that disappears takes its row with it.
    ChatMessage fewer = next;
    // Removing the first call, not the last, separates keeping rows by id from keeping them by
    // index: with an index the row of b would be taken for the old a.
    fewer.toolCalls->removeFirst();
    f.card->setMessage(fewer, MessageCard::signature(fewer, std::nullopt));
    f.card->rebuild(700);
    QCOMPARE(buttonsNamed(*f.card, QStringLiteral("toolCall")).size(), 1);
    QVERIFY(f.card->isToolCallExpanded(QStringLiteral("b")));
}

// --- editing ---------------------------------------------------------------------------------

void TestMessageCard::editModeButtons()
{
    Fixture f(ChatMessage(Role::user, QStringLiteral("Текст")));
    f.card->rebuild(600);
    QVERIFY(!f.card->editor());
    f.card->startEdit();
    f.card->rebuild(600);
    QVERIFY(f.card->editMode());
    QPlainTextEdit *editor = f.card->editor();
    QVERIFY(editor);
    QCOMPARE(editor->toPlainText(), QStringLiteral("Текст"));
    // The editor sits where the message text was, at the insets userBubbleGeometry checks, so
    // entering edit mode does not shift the content. The position is mapped to the card, which
    // works at whatever depth the editor is nested.
    QCOMPARE(editor->mapTo(f.card.get(), QPoint(0, 0)), QPoint(12, 38));
    QCOMPARE(editor->size(), QSize(520 - 24, 110));
    QStringList titles;
    QList<QPushButton *> buttons = f.card->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    for (QPushButton *button : buttons) {
        titles.append(button->text());
        // 38 for the top, 110 for the editor and a gap of 8 make 156.
        QCOMPARE(button->mapTo(f.card.get(), QPoint(0, 0)).y(), 156);
    }
    QCOMPARE(titles, (QStringList{QStringLiteral("Отмена"), QStringLiteral("Сохранить"),
                                  QStringLiteral("Сохранить и заново")}));
    // No window-wide key: the buttons carry no shortcut.
    for (QPushButton *button : buttons)
        QVERIFY(button->shortcut().isEmpty());
}

void TestMessageCard::saveAndRerun()
{
    // Both ways to save behave alike apart from the flag passed on, so they share one body.
    // Objects are made anew in each round, with the delegate declared first so that it outlives
    // the card.
    for (const bool rerun : {false, true}) {
        RecordingDelegate delegate;
        Fixture f(ChatMessage(Role::user, QStringLiteral("Старый")));
        f.card->setDelegate(&delegate);
        f.card->startEdit();
        f.card->rebuild(600);
        f.card->editor()->setPlainText(QStringLiteral("Новый"));
        if (rerun)
            f.card->saveEditRerun();
        else
            f.card->saveEdit();
        QCOMPARE(delegate.edits, (QList<std::pair<QString, bool>>{{QStringLiteral("Новый"), rerun}}));
        QVERIFY(!f.card->editMode());
        // Leaving edit mode changes the height, so the card has to mark itself for another layout
        // pass.
        QVERIFY(f.card->needsRelayout());
        QVERIFY(delegate.toasts.isEmpty());
    }
}

void TestMessageCard::refusedEditStaysInEditMode()
{
    RecordingDelegate delegate;
    delegate.acceptEdits = false;
    Fixture f(ChatMessage(Role::user, QStringLiteral("Старый")));
    f.card->setDelegate(&delegate);
    f.card->startEdit();
    f.card->rebuild(600);
    f.card->editor()->setPlainText(QStringLiteral("Набранный текст"));
    f.card->saveEdit();
    QVERIFY(f.card->editMode());
    QCOMPARE(delegate.toasts, QStringList{CardTexts::kEditRefused});
    // A rebuild in between is the hard part: the typed text lives in the editor, not in the
    // message, and would be lost if the editor were filled again from the message.
    f.card->rebuild(600);
    QCOMPARE(f.card->editor()->toPlainText(), QStringLiteral("Набранный текст"));
    // Once the answer is over the same edit goes through.
    delegate.acceptEdits = true;
    f.card->saveEditRerun();
    QVERIFY(!f.card->editMode());
    QCOMPARE(delegate.edits.last(), (std::pair<QString, bool>(QStringLiteral("Набранный текст"), true)));
}

void TestMessageCard::saveWithoutDelegateLeavesEditMode()
{
    Fixture f(ChatMessage(Role::user, QStringLiteral("Текст")));
    f.card->startEdit();
    f.card->rebuild(600);
    // With nobody to take the edit the card has nothing to wait for. Treating a missing delegate
    // as a refusal would lock the user in edit mode.
    f.card->saveEdit();
    QVERIFY(!f.card->editMode());
    // A delegate that went away counts as none.
    auto delegate = std::make_unique<RecordingDelegate>();
    f.card->setDelegate(delegate.get());
    delegate.reset();
    QCOMPARE(f.card->delegate(), nullptr);
    f.card->startEdit();
    f.card->rebuild(600);
    f.card->saveEdit();
    QVERIFY(!f.card->editMode());
}

void TestMessageCard::cancelDropsTypedText()
{
    Fixture f(ChatMessage(Role::user, QStringLiteral("Сохранённый")));
    f.card->startEdit();
    f.card->rebuild(600);
    f.card->editor()->setPlainText(QStringLiteral("брошенный"));
    f.card->cancelEdit();
    f.card->rebuild(600);
    // cancelEdit ends the mode, and the editor is gone after the rebuild that follows. Opening it
    // again starts from the message's content, so the abandoned text must not come back.
    QVERIFY(!f.card->editMode());
    QVERIFY(!f.card->editor());
    f.card->startEdit();
    f.card->rebuild(600);
    QCOMPARE(f.card->editor()->toPlainText(), QStringLiteral("Сохранённый"));
}

void TestMessageCard::editingSurvivesRebuild()
{
    // Declared before the fixture on purpose. The window becomes the card's parent, but the
    // fixture's unique_ptr owns the card as well; destroyed first, the card takes itself off the
    // window's child list. In the opposite order it would be deleted twice.
    QWidget window;
    window.resize(800, 600);
    Fixture f(ChatMessage(Role::user, QStringLiteral("Первая строка")));
    f.card->setParent(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    f.card->rebuild(700);
    f.card->startEdit();
    f.card->rebuild(700);
    QPlainTextEdit *editor = f.card->editor();
    // Keyboard focus needs a window on screen and can arrive a little later, hence the retrying
    // check.
    QTRY_VERIFY(editor->hasFocus());
    // keyClicks passes characters through Latin-1, so Cyrillic text could not be typed this way.
    // The result shows that the cursor starts at the end of the text.
    QTest::keyClicks(editor, QStringLiteral(" and more"));
    QTextCursor cursor = editor->textCursor();
    // A position in the middle, which an editor made anew or filled again would not have by
    // chance.
    cursor.setPosition(3);
    editor->setTextCursor(cursor);
    // A narrower list, an appearance change and copy feedback all rebuild the card.
    f.card->rebuild(500);
    // The appearance is forced for the whole process and has to be released again, which happens
    // right after the rebuild.
    Theme::setFixedAppearance(Appearance::dark);
    f.card->rebuild(500);
    Theme::setFixedAppearance(std::nullopt);
    f.card->copyMessage();
    f.card->rebuild(500);
    // The same object, not an equal one: text, cursor and focus survive together because the
    // editor itself is kept and merely resized. The offered 500 is below the 520 limit, so its
    // width is 500 - 24 = 476.
    QCOMPARE(f.card->editor(), editor);
    QCOMPARE(editor->toPlainText(), QStringLiteral("Первая строка and more"));
    QCOMPARE(editor->textCursor().position(), 3);
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->width(), 500 - 24);
}

void TestMessageCard::returnInEditorIsALineBreak()
{
    RecordingDelegate delegate;
    QWidget window;
    Fixture f(ChatMessage(Role::user, QStringLiteral("текст")));
    f.card->setParent(&window);
    f.card->setDelegate(&delegate);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    f.card->startEdit();
    f.card->rebuild(600);
    QPlainTextEdit *editor = f.card->editor();
    QTRY_VERIFY(editor->hasFocus());
    editor->moveCursor(QTextCursor::End);
    // The key goes to the window, not straight to the editor, so a default button or a shortcut
    // would get its chance to take it. Return and the keypad's Enter are different keys and are
    // both tried; two line breaks show that neither was turned into a save.
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTest::keyClick(window.windowHandle(), Qt::Key_Enter);
    QCOMPARE(editor->toPlainText(), QStringLiteral("текст\n\n"));
    QVERIFY(delegate.edits.isEmpty());
    QVERIFY(f.card->editMode());
}

// --- actions ---------------------------------------------------------------------------------

void TestMessageCard::rebuildInsideClick()
{
    // The card list rebuilds a card from inside the click of one of its own buttons.
    RecordingDelegate delegate;
    QWidget window;
    window.resize(800, 600);
    ChatMessage m = assistant(QStringLiteral("Текст"));
    m.reasoning = QStringLiteral("мысли");
    m.toolCalls = QList<ToolCall>{tool(QStringLiteral("t"), QStringLiteral("shell"), QStringLiteral("ls"),
                                       ToolStatus::ok, QStringLiteral("out"))};
    Fixture f(m);
    f.card->setParent(&window);
    f.card->setDelegate(&delegate);
    // Signal and slot are in one thread, so the connection is direct and the rebuild runs before
    // the click handler has returned. A card that deleted the clicked button at this point would
    // return into a destroyed object.
    QObject::connect(f.card.get(), &MessageCard::relayoutRequested, f.card.get(), [&f] { f.card->rebuild(700); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    f.card->rebuild(700);
    // The first round opens the reasoning and the tool call, the second closes them again, which
    // is why the reasoning must be collapsed after the loop. The buttons are looked up afresh each
    // time, since a rebuild may replace them.
    for (int i = 0; i < 2; ++i) {
        ElidingButton *toggle = buttonsNamed(*f.card, QStringLiteral("reasoningToggle")).value(0);
        QVERIFY(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        ElidingButton *row = buttonsNamed(*f.card, QStringLiteral("toolCall")).value(0);
        QTest::mouseClick(row, Qt::LeftButton);
        // Widgets released with deleteLater would wait for the event loop, which the test does not
        // return to. Delivering the deletions by hand makes a pointer kept for too long fail here
        // and not somewhere later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QVERIFY(!f.card->expandedReasoning());

    // The user bubble: the edit button, then Save, each replace the widgets they sit in.
    Fixture u(ChatMessage(Role::user, QStringLiteral("вопрос")));
    u.card->setParent(&window);
    u.card->setDelegate(&delegate);
    QObject::connect(u.card.get(), &MessageCard::relayoutRequested, u.card.get(), [&u] { u.card->rebuild(600); });
    delegate.duringEdit = [&u] { u.card->rebuild(600); };
    // The window is already on screen, and Qt keeps a child added to a visible parent hidden until
    // show is called. The first card needed no such call because it was added before the window
    // was shown.
    u.card->show();
    u.card->rebuild(600);
    IconButton *edit = nullptr;
    for (IconButton *button : u.card->footer()->findChildren<IconButton *>()) {
        if (button->toolTip() == QStringLiteral("Редактировать"))
            edit = button;
    }
    QVERIFY(edit);
    // This click removes the button being clicked: edit mode has no edit button, and the signal
    // rebuilds the card at once.
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(u.card->editMode());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPushButton *save = nullptr;
    for (QPushButton *button : u.card->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Сохранить"))
            save = button;
    }
    QVERIFY(save);
    // Save goes through the delegate, whose duringEdit rebuilds the card before the answer is
    // known. A single recorded edit shows that the nested rebuild does not trigger a second save.
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(delegate.edits.size(), 1);
    u.card->rebuild(600);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!u.card->editMode());
    // The search includes hidden children, so this proves that the editor has been destroyed and
    // not just put out of sight.
    QVERIFY(u.card->findChildren<QPlainTextEdit *>().isEmpty());
}

void TestMessageCard::relayoutOnlyAsksTheList()
{
    ChatMessage m = assistant();
    m.reasoning = QStringLiteral("мысли");
    Fixture f(m);
    f.card->rebuild(600);
    // The flag is cleared by hand, as the list would do after placing the card, so that the next
    // check sees what the toggle sets.
    f.card->setNeedsRelayout(false);
    const int h = f.card->height();
    f.card->toggleReasoning();
    QVERIFY(f.card->needsRelayout());
    // Opening the reasoning does not resize the card by itself. The list decides when to rebuild,
    // because the cards below have to move as well.
    QCOMPARE(f.card->height(), h);
    QSignalSpy asked(f.card.get(), &MessageCard::relayoutRequested);
    f.card->toggleReasoning();
    QCOMPARE(asked.size(), 1);
}

void TestMessageCard::copyFeedback()
{
    QWidget parent;
    Fixture f(assistant(QStringLiteral("Копируемый **текст**")));
    f.card->setParent(&parent);
    f.card->rebuild(600);
    QSignalSpy asked(f.card.get(), &MessageCard::relayoutRequested);
    // Copy is the first button in the order CardFooter gives. This pointer is used up to the next
    // rebuild and not after it, since the row may then be replaced.
    IconButton *copy = f.card->footer()->findChildren<IconButton *>().value(0);
    QCOMPARE(copy->symbol(), QStringLiteral("doc.on.doc"));
    QTest::mouseClick(copy, Qt::LeftButton);
    // The clipboard receives the Markdown source with its asterisks, not the rendered text.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Копируемый **текст**"));
    QVERIFY(f.card->copied());
    QCOMPARE(copy->symbol(), QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(copy->tint(), Theme::resolvedColor(f.card.get(), Theme::systemGreen()));
    // A rebuild meanwhile shows the plain check in the normal tint.
    f.card->rebuild(600);
    IconButton *during = f.card->footer()->findChildren<IconButton *>().value(0);
    QCOMPARE(during->symbol(), QStringLiteral("checkmark"));
    // The feedback ends by itself after a while, so the check waits for up to five seconds. One
    // relayout request over the whole sequence means that the card does not ask again for each
    // change of the icon.
    QTRY_VERIFY_WITH_TIMEOUT(!f.card->copied(), 5000);
    QCOMPARE(asked.size(), 1);
    // The button made by the rebuild in between gets its normal icon back without another rebuild.
    // Resetting the button that was clicked would not be enough.
    QCOMPARE(during->symbol(), QStringLiteral("doc.on.doc"));
    f.card->rebuild(600);
    QCOMPARE(f.card->footer()->findChildren<IconButton *>().value(0)->symbol(), QStringLiteral("doc.on.doc"));
}

void TestMessageCard::sourcesOpenOnlyWebAddresses()
{
    ChatMessage m = assistant();
    // One address that may open and three that may not: two with the wrong scheme, and one that
    // has the http scheme but no host.
    m.sources = QList<SearchSource>{
        {QStringLiteral("Веб"), QStringLiteral("https://example.com/a"), QString()},
        {QStringLiteral("Файл"), QStringLiteral("file:///etc/passwd"), QString()},
        {QStringLiteral("Скрипт"), QStringLiteral("javascript:alert(1)"), QString()},
        {QStringLiteral("Без хоста"), QStringLiteral("http:relative"), QString()},
    };
    QWidget window;
    Fixture f(m);
    f.card->setParent(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    f.card->rebuild(600);
    m_urls.opened.clear();
    const QList<ElidingButton *> sources = buttonsNamed(*f.card, QStringLiteral("source"));
    QCOMPARE(sources.size(), 4);
    // The tooltip shows the address as it is even for a source that will not open, so the reader
    // can see where it points.
    QCOMPARE(sources.at(1)->toolTip(), QStringLiteral("file:///etc/passwd"));
    for (ElidingButton *source : sources)
        QTest::mouseClick(source, Qt::LeftButton);
    // All four rows are clicked and exactly one address arrives. The heading still counts four, so
    // refused sources are listed and merely do nothing.
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))});
    ElidingLabel *heading = labelNamed(*f.card, QStringLiteral("sourcesHeading"));
    QCOMPARE(heading->text(), QStringLiteral("🌐 Источники (4):"));
}

void TestMessageCard::appearanceChangeRebuilds()
{
    QWidget window;
    Fixture f(assistant());
    f.card->setParent(&window);
    f.card->rebuild(600);
    QCOMPARE(f.card->layerBackground(), std::optional<QColor>(Theme::vmCardBG().light));
    QSignalSpy asked(f.card.get(), &MessageCard::relayoutRequested);
    Theme::setFixedAppearance(Appearance::dark);
    // The event is sent by hand, because forcing the theme's appearance is separate from a change
    // of the system palette, which is what the card listens for.
    QEvent change(QEvent::PaletteChange);
    QCoreApplication::sendEvent(f.card.get(), &change);
    // The request may come after the event has been handled, so the check retries. As with the
    // other requests, the colour is inspected after the rebuild that the test then makes.
    QTRY_COMPARE(asked.size(), 1);
    f.card->rebuild(600);
    QCOMPARE(f.card->layerBackground(), std::optional<QColor>(Theme::vmCardBG().dark));
    // Releases the forced appearance, which would otherwise carry over into the tests that follow.
    Theme::setFixedAppearance(std::nullopt);
}

// --- selection -------------------------------------------------------------------------------

void TestMessageCard::hitsOverThreeLines()
{
    // The user's text is not parsed as Markdown, so each line break starts a new block and a block
    // number equals a line number, provided that 600 is wide enough to avoid wrapping.
    Fixture f(ChatMessage(Role::user, QStringLiteral("первая строка\nвторая строка\nтретья строка")));
    f.card->rebuild(600);
    LinkTextView *text = visible<LinkTextView>(*f.card).value(0);
    QVERIFY(text);
    const QPoint at = text->mapTo(f.card.get(), QPoint(0, 0));
    const QTextDocument &doc = text->document();
    // Adds up four offsets to get from a text line to card coordinates: the line in its layout,
    // the layout in the document, the inset of the text and the place of the view in the card.
    const auto lineRect = [&](int block) {
        const QTextLayout *layout = doc.findBlockByNumber(block).layout();
        return layout->lineAt(0).rect().translated(layout->position() + text->textInset() + at);
    };
    // From inside "первая" on the first line to inside "третья" on the last.
    const QTextLayout *first = doc.findBlockByNumber(0).layout();
    const QTextLayout *last = doc.findBlockByNumber(2).layout();
    // Position 7 in "первая строка" lies behind the word and its space, so one pixel further is
    // inside the first letter of "строка". On the last line position 3 less one pixel is still
    // inside the third letter, which gives "тре".
    const double left = at.x() + text->textInset().x() + first->lineAt(0).cursorToX(7) + 1;
    const double right = at.x() + text->textInset().x() + last->lineAt(0).cursorToX(3) - 1;
    // The end lies left of the start, because three letters are narrower than seven characters, so
    // this rectangle has a negative width. It stands for a drag from its first corner to its
    // second. Swapping the edges would begin the first line near its third letter and lose the
    // expected text.
    const QRectF band(QPointF(left, lineRect(0).center().y()), QPointF(right, lineRect(2).center().y()));
    const QList<MessageCard::SelectionHit> hits = f.card->selectionHits(band);
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().text, QStringLiteral("строка\nвторая строка\nтре"));
    // One rectangle for each line touched, in order from the top. The hit's own x and y are those
    // of the first one.
    QCOMPARE(hits.first().rects.size(), 3);
    QCOMPARE(hits.first().y, hits.first().rects.first().top());
    QCOMPARE(hits.first().x, hits.first().rects.first().left());
    // A band on part of one line takes only the glyphs it covers.
    const QRectF part(QPointF(left, lineRect(1).center().y() - 1), QSizeF(right - left, 2));
    QVERIFY(f.card->selectionHits(part).value(0).text.size() < QStringLiteral("вторая строка").size());
    // Nothing under the band: no hit.
    QVERIFY(f.card->selectionHits(QRectF(0, 0, 5, 5)).isEmpty());
}

void TestMessageCard::hitsKeepBlocksApart()
{
    Fixture f(assistant(QStringLiteral("- пункт 1\n- пункт 2\n\nАбзац")));
    f.card->rebuild(600);
    // The band covers the whole card. The two list items arrive as one hit with bullets and tabs,
    // while the paragraph is a hit of its own; contains compares whole strings, so a merged text
    // would not match.
    const QList<MessageCard::SelectionHit> hits = f.card->selectionHits(QRectF(0, 0, 600, f.card->height()));
    QStringList texts;
    for (const auto &hit : hits)
        texts.append(hit.text);
    QVERIFY2(texts.contains(QStringLiteral("•\tпункт 1\n•\tпункт 2")), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(QStringLiteral("Абзац")));
}

void TestMessageCard::hitsAcrossTable()
{
    Fixture f(assistant(QStringLiteral("| Имя | Возраст |\n| --- | ---: |\n| Пётр | 30 |\n| Анна | 25 |")));
    f.card->rebuild(600);
    MdTableView *table = f.card->findChild<MdTableView *>();
    QVERIFY(table);
    const QPoint at = table->mapTo(f.card.get(), QPoint(0, 0));
    // The band is 10 wide and stays near the left edge of the table, yet whole rows are expected,
    // with their cells joined by tabs. It starts 2 below the top and ends 4 inside the row with
    // index 2, so it touches the header and both data rows.
    QList<MessageCard::SelectionHit> hits =
        f.card->selectionHits(QRectF(at.x() + 5, at.y() + 2, 10, table->rowY().at(2) + 2));
    QCOMPARE(hits.size(), 3);
    QCOMPARE(hits.at(0).text, QStringLiteral("Имя\tВозраст"));
    QCOMPARE(hits.at(1).text, QStringLiteral("Пётр\t30"));
    QCOMPARE(hits.at(2).text, QStringLiteral("Анна\t25"));
    // The highlight covers the full row, not just the part under the band, in line with the text
    // being the whole row.
    QCOMPARE(hits.at(1).rects,
             (QList<QRectF>{QRectF(at.x(), at.y() + table->rowY().at(1), table->width(), table->rowH().at(1))}));
    // Below the header only.
    hits = f.card->selectionHits(QRectF(at.x() + 5, at.y() + table->rowY().at(2) + 2, 10, 4));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().text, QStringLiteral("Анна\t25"));
}

void TestMessageCard::hitsOfLabelsAndCode()
{
    ChatMessage m = assistant(QStringLiteral("```python\nprint(1)\nprint(2)\n```"));
    m.tokPerSec = 10;
    m.duration = 2;
    Fixture f(m);
    f.card->rebuild(600);
    CodeBlockView *code = f.card->findChild<CodeBlockView *>();
    QVERIFY(code);
    const QRect box(code->mapTo(f.card.get(), QPoint(0, 0)), code->size());
    // The language name and the code are separate hits, and the code keeps its line break. The
    // caption of the copy button belongs to the controls and must not end up in copied text.
    QStringList texts;
    for (const auto &hit : f.card->selectionHits(box))
        texts.append(hit.text);
    QVERIFY2(texts.contains(QStringLiteral("python")), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(QStringLiteral("print(1)\nprint(2)")));
    QVERIFY(!texts.contains(QStringLiteral("Копировать")));
    // A label gives its whole text however little of it the band covers.
    ElidingLabel *stats = labelNamed(*f.card, QStringLiteral("statistics"));
    const QPoint s = stats->mapTo(f.card.get(), QPoint(0, 0));
    // A spot of 3 by 3 pixels near the label's corner is enough for "10 ток/с · 2.0 с · 20 ток."
    // as a whole. Labels are not cut by glyph as message text is.
    const QList<MessageCard::SelectionHit> hits = f.card->selectionHits(QRectF(s.x() + 1, s.y() + 1, 3, 3));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().text, CardTexts::statistics(10, 2));
}

void TestMessageCard::hiddenAndEditorGiveNoHits()
{
    Fixture f(ChatMessage(Role::user, QStringLiteral("редактируемый текст")));
    f.card->startEdit();
    f.card->rebuild(600);
    // From y 30 to 150 the band covers the editor, which spans 38 to 148, and stops above the
    // buttons at 156. The editor has a selection of its own, so the card's selection leaves it
    // out.
    QVERIFY(f.card->selectionHits(QRectF(0, 30, 600, 120)).isEmpty());
    // The views a rebuild lets go of are hidden at once and give nothing any more.
    Fixture a(assistant(QStringLiteral("старый текст")));
    a.card->rebuild(600);
    // Makes sure that the text can be found at first; otherwise the check after the change would
    // pass without proving anything.
    QVERIFY(!a.card->selectionHits(QRectF(0, 0, 600, a.card->height())).isEmpty());
    ChatMessage other = a.card->message();
    other.content = QString();
    a.card->setMessage(other, MessageCard::signature(other, std::nullopt));
    a.card->rebuild(600);
    for (const auto &hit : a.card->selectionHits(QRectF(0, 0, 600, 400)))
        QVERIFY(!hit.text.contains(QStringLiteral("старый")));
}

// --- accessibility ---------------------------------------------------------------------------

static void collect(QAccessibleInterface *node, QStringList &texts, int depth = 0)
{
    if (!node || depth > 20)
        return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Value}) {
        const QString text = node->text(kind);
        if (!text.isEmpty())
            texts.append(text);
    }
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), texts, depth + 1);
}

void TestMessageCard::screenReadersReadTheCard()
{
    ChatMessage m =
        assistant(QStringLiteral("Абзац ответа.\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n```sh\necho hi\n```"));
    m.reasoning = QStringLiteral("мысли модели");
    m.error = QStringLiteral("HTTP 500");
    m.tokPerSec = 10;
    m.duration = 1;
    m.toolCalls =
        QList<ToolCall>{tool(QStringLiteral("t"), QStringLiteral("shell"), QStringLiteral("ls"), ToolStatus::ok)};
    QWidget window;
    Fixture f(m);
    f.card->setParent(&window);
    // Opened before the first rebuild, so that the reasoning text is part of the tree that is read
    // below.
    f.card->toggleReasoning();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    f.card->rebuild(700);
    QStringList texts;
    collect(QAccessible::queryAccessibleInterface(f.card.get()), texts);
    const QString all = texts.join(u'\n');
    // One sample of each kind of content: paragraph, table, code, reasoning, error, statistics,
    // tool row, model name and button. A table reads with tabs between cells and line breaks
    // between rows.
    for (const QString &expected :
         {QStringLiteral("Абзац ответа."), QStringLiteral("A\tB\n1\t2"), QStringLiteral("echo hi"),
          QStringLiteral("мысли модели"), QStringLiteral("⚠️ HTTP 500"), CardTexts::statistics(10, 1),
          CardTexts::toolTitle(m.toolCalls->first(), false), QStringLiteral("llama3:8b"),
          QStringLiteral("Копировать сообщение")})
        QVERIFY2(all.contains(expected), qPrintable(expected));
    // Rendered text reads as text, with the reading interface of Qt's own text views.
    LinkTextView *text = visible<LinkTextView>(*f.card).value(0);
    // Interfaces are owned by Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(text);
    QCOMPARE(face->role(), QAccessible::StaticText);
    QAccessibleTextInterface *reading = face->textInterface();
    QVERIFY(reading);
    QCOMPARE(reading->characterCount(), int(text->plainText().size()));
    QCOMPARE(reading->text(0, 5), text->plainText().first(5));
    // Filled with the bounds of the word found; the interface needs somewhere to write them even
    // though only the text is checked.
    int start = 0;
    int end = 0;
    QVERIFY(!reading->textAtOffset(1, QAccessible::WordBoundary, &start, &end).isEmpty());
    QVERIFY(reading->characterRect(0).isValid());
    QCOMPARE(QAccessible::queryAccessibleInterface(f.card->findChild<MdTableView *>())->role(), QAccessible::Table);
}

void TestMessageCard::longListsJoinAcrossRuns()
{
    QString list;
    for (int n = 1; n <= 40; ++n)
        list += QStringLiteral("%1. шаг %1\n").arg(n);
    Fixture f(assistant(list));
    f.card->rebuild(600);
    QList<LinkTextView *> runs = visible<LinkTextView>(*f.card);
    std::sort(runs.begin(), runs.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
    // A long list is split over several text views. The second begins with item 17, so the first
    // holds 16 items; the third ends with item 40, and counting the blocks below shows that none
    // is lost or repeated.
    QCOMPARE(runs.size(), 3);
    QVERIFY(runs.at(1)->plainText().startsWith(QStringLiteral("17.\tшаг 17")));
    QVERIFY(runs.at(2)->plainText().endsWith(QStringLiteral("40.\tшаг 40")));
    // Every item's line sits at the same pitch, across the runs too.
    QList<double> tops;
    for (LinkTextView *run : runs) {
        for (QTextBlock block = run->document().begin(); block.isValid(); block = block.next())
            tops.append(run->y() + run->textInset().y() + block.layout()->position().y());
    }
    QCOMPARE(tops.size(), 40);
    const double pitch = tops.at(1) - tops.at(0);
    // The first two items set the pitch and each later gap is compared with it, including the gaps
    // between two views. One pixel of tolerance is needed because widgets sit on whole pixels
    // while text layout uses fractions.
    for (qsizetype i = 1; i < tops.size(); ++i)
        QVERIFY2(qAbs(tops.at(i) - tops.at(i - 1) - pitch) <= 1, qPrintable(QString::number(i)));
    // The same list as one text when it is short.
    Fixture shortList(assistant(QStringLiteral("1. а\n2. б")));
    shortList.card->rebuild(600);
    QCOMPARE(visible<LinkTextView>(*shortList.card).size(), 1);
}

// What a card shows, view by view: kind, place and text.
static QStringList describe(const MessageCard &card)
{
    QStringList out;
    QList<QWidget *> views;
    // Direct children only: their geometry and text are enough to compare two cards, and nested
    // parts would merely repeat them.
    for (QWidget *child : card.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->isHidden())
            views.append(child);
    }
    // Sorted by place, because a streamed card creates its views in a different order than a card
    // built at once. Ties in y are settled by x, which gives parts on one line a fixed order.
    std::sort(views.begin(), views.end(),
              [](auto *a, auto *b) { return a->y() < b->y() || (a->y() == b->y() && a->x() < b->x()); });
    for (QWidget *view : views) {
        // The text stays empty for other kinds of view, which are compared by class and geometry
        // alone. For a table the total width is added, since the scroll view around it can keep
        // its size while the columns inside differ.
        QString text;
        if (auto *t = qobject_cast<LinkTextView *>(view))
            text = t->plainText();
        else if (auto *code = qobject_cast<CodeBlockView *>(view))
            text = code->copySource();
        else if (auto *table = qobject_cast<TableScrollView *>(view))
            text = table->table()->plainText() + QString::number(table->table()->totalWidth());
        // The text is filled in last, so a "%1" inside a message is not mistaken for a placeholder
        // by a later arg call.
        out.append(QStringLiteral("%1 %2,%3 %4x%5 %6")
                       .arg(QString::fromLatin1(view->metaObject()->className()))
                       .arg(view->x())
                       .arg(view->y())
                       .arg(view->width())
                       .arg(view->height())
                       .arg(text));
    }
    return out;
}

void TestMessageCard::streamingEndsLikeAFreshCard_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("step");
    QString list;
    for (int n = 1; n <= 35; ++n)
        list += QStringLiteral("%1. пункт **%1**\n").arg(n);
    QString quote;
    for (int n = 1; n <= 20; ++n)
        quote += QStringLiteral("> абзац цитаты %1\n>\n").arg(n);
    QString rows;
    // The second cell is between 1 and 7 letters long: n % 7 + 1 gives 2 for the first row and 7
    // for the sixth. The column therefore has to widen while rows are still arriving.
    for (int n = 1; n <= 30; ++n)
        rows += QStringLiteral("| к%1 | %2 |\n").arg(n).arg(QString(n % 7 + 1, u'ш'));
    const QString mixed = QStringLiteral("# Заголовок\n\nАбзац с `кодом` и **жирным**.\n\n") + list +
                          QStringLiteral("\n```python\nfor i in range(3):\n    print(i)  # длинный комментарий\n```\n\n"
                                         "| Ключ | Значение |\n| --- | ---: |\n") +
                          rows + QStringLiteral("\n") + quote + QStringLiteral("\n---\n\nКонец.");
    // One character at a time cuts the text at every position, including inside markers, fences
    // and table rows. Steps of 7 and 61 add several characters or lines at once, so that more than
    // one block can change in a single rebuild.
    for (const int step : {1, 7, 61})
        QTest::newRow(qPrintable(QStringLiteral("mixed, %1 at a time").arg(step))) << mixed << step;
}

void TestMessageCard::streamingEndsLikeAFreshCard()
{
    // However the answer arrived, the kept and updated views show what a new card shows.
    QFETCH(QString, markdown);
    QFETCH(int, step);
    ChatMessage m = assistant(QString());
    Fixture streamed(m, true);
    // Starts with an empty text and stops before the full one; the complete message is set after
    // the loop, together with the end of streaming.
    for (qsizetype length = 0; length < markdown.size(); length += step) {
        m.content = markdown.first(length);
        streamed.card->setMessage(m, MessageCard::signature(m, m.id));
        streamed.card->rebuild(700);
    }
    m.content = markdown;
    // Resetting the context clears the streaming id and the generating flag. It has to happen
    // before the rebuild, which reads the context, and it matches the key computed with no
    // streaming message.
    streamed.context = CardContext();
    streamed.card->setMessage(m, MessageCard::signature(m, std::nullopt));
    streamed.card->rebuild(700);
    Fixture fresh(m);
    fresh.card->rebuild(700);
    QCOMPARE(streamed.card->height(), fresh.card->height());
    QCOMPARE(streamed.card->fittedWidth(), fresh.card->fittedWidth());
    // Guards the comparison: two nearly empty cards would be equal as well.
    QVERIFY(describe(*fresh.card).size() > 20);
    QCOMPARE(describe(*streamed.card), describe(*fresh.card));
    // And after a new width.
    streamed.card->rebuild(560);
    fresh.card->rebuild(560);
    QCOMPARE(describe(*streamed.card), describe(*fresh.card));
}

void TestMessageCard::headerShowsOnAVisibleCard()
{
    // A card in the list is on screen when a streamed piece rebuilds it: what the
    // rebuild adds must be seen there too, not only on a card drawn off screen.
    ChatMessage m = assistant();
    // Gives the header its warning sign, so that all three of its parts exist and can be counted.
    m.error = QStringLiteral("сбой");
    Fixture f(m);
    f.card->rebuild(700);
    // The card is shown without a parent and is therefore a window of its own. The first rebuild
    // ran off screen; the second is the one under test.
    f.card->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.card.get()));
    f.card->setNeedsRelayout(true);
    f.card->rebuild(700);
    QList<QWidget *> headers;
    for (QWidget *w : visible<QWidget>(*f.card)) {
        if (w->objectName() == QLatin1String("cardHeader"))
            headers.append(w);
    }
    QCOMPARE(headers.size(), 1);
    QWidget *header = headers.first();
    QVERIFY(header->isVisible());
    const QList<QWidget *> parts = header->findChildren<QWidget *>();
    QCOMPARE(parts.size(), 3); // sparkles, model id, warning sign
    // isVisible can be used here because the card is on screen. It also demands that the parents
    // are visible, which isHidden would not.
    for (QWidget *part : parts)
        QVERIFY2(part->isVisible(), part->metaObject()->className());
    ElidingLabel *model = header->findChild<ElidingLabel *>();
    QVERIFY(model);
    QCOMPARE(model->text(), QStringLiteral("llama3:8b"));
}

// Widgets added under a parent already on screen and never shown: Qt leaves them hidden,
// and only a card drawn on screen shows the fault.
static QStringList neverShown(const QWidget &card)
{
    QStringList out;
    // The two attributes together mean hidden by default: nobody has called show or hide. Parts
    // the card hides on purpose carry the explicit mark and are skipped, as are separate windows.
    for (QWidget *w : card.findChildren<QWidget *>()) {
        if (!w->isWindow() && w->testAttribute(Qt::WA_WState_Hidden) &&
            !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            out.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    }
    return out;
}

void TestMessageCard::everyPartShowsOnAVisibleCard()
{
    // Every state a card goes through while it is on screen: each rebuild must show what it
    // adds, also inside views that grow (code, tables) and boxes made whole at once.
    QWidget window;
    window.resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ChatMessage m = assistant(QString());
    Fixture f(m, true);
    f.card->setParent(&window);
    f.card->rebuild(800);
    f.card->show();
    // The change runs first, so the key is computed from the new message and the new streaming id.
    // Pending deletions are delivered before the check, which then sees just the widgets that
    // remain. A failed check returns from this lambda only: it is recorded, and the later steps
    // still run.
    const auto step = [&](const char *what, const std::function<void()> &change) {
        change();
        f.card->setMessage(m, MessageCard::signature(m, f.context.streamingMessageID));
        f.card->rebuild(800);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList hidden = neverShown(*f.card);
        QVERIFY2(hidden.isEmpty(),
                 qPrintable(QString::fromLatin1(what) + QStringLiteral(": ") + hidden.join(QStringLiteral(", "))));
    };
    step("searching", [&] { f.context.isSearching = true; });
    step("content arrives", [&] {
        f.context.isSearching = false;
        m.content = QStringLiteral("Начало ответа");
        m.reasoning = QStringLiteral("Думаю");
    });
    // Appends to the existing text, as a stream would, so the paragraph view is kept while new
    // views are added beside it on a visible card.
    step("code and table grow",
         [&] { m.content += QStringLiteral("\n\n```cpp\nint x;\n```\n\n| a | b |\n| - | - |\n| 1 | 2 |\n"); });
    step("reasoning opens", [&] { f.card->toggleReasoning(); });
    step("tool call", [&] {
        m.toolCalls = QList<ToolCall>{tool(QStringLiteral("t"), QStringLiteral("shell"), QStringLiteral("ls"),
                                           ToolStatus::ok, QStringLiteral("a.txt"))};
    });
    step("tool call opens", [&] { f.card->toggleToolCall(QStringLiteral("t")); });
    step("finished with everything", [&] {
        // Ends streaming and clears the remaining flags in one go. The key in the same step then
        // comes out without the live mark.
        f.context = CardContext();
        m.error = QStringLiteral("<b>сбой</b>");
        m.sources = QList<SearchSource>{{QStringLiteral("Источник"), QStringLiteral("https://example.org/"), {}}};
        m.truncated = true;
        m.tokPerSec = 40;
        m.duration = 2;
        f.card->setLastAssistant(true);
    });
    // The feedback replaces the copy icon, so the footer is laid out again while it is on screen.
    step("copied", [&] { f.card->copyMessage(); });
    QVERIFY(labelNamed(*f.card, QStringLiteral("statistics"))->isVisible());
    QVERIFY(labelNamed(*f.card, QStringLiteral("truncationNotice"))->isVisible());
    QVERIFY(buttonsNamed(*f.card, QStringLiteral("source")).value(0)->isVisible());

    Fixture u(ChatMessage(Role::user, QStringLiteral("вопрос")));
    u.card->setParent(&window);
    u.card->rebuild(600);
    u.card->show();
    u.card->startEdit();
    u.card->rebuild(600);
    QVERIFY(u.card->editor() && u.card->editor()->isVisible());
    // The ranges of the scroll bars follow from the editor's layout, which may settle only once
    // events have been processed.
    QCoreApplication::processEvents();
    // A short text fits the box: no scroll bar beside it.
    QVERIFY(!u.card->editor()->verticalScrollBar()->isVisible());
    QVERIFY2(neverShown(*u.card).isEmpty(), qPrintable(neverShown(*u.card).join(QStringLiteral(", "))));
    // The way back is checked too: the text view has to reappear on a card that stayed visible all
    // along.
    u.card->cancelEdit();
    u.card->rebuild(600);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(neverShown(*u.card).isEmpty(), qPrintable(neverShown(*u.card).join(QStringLiteral(", "))));
    QVERIFY(!visible<LinkTextView>(*u.card).isEmpty());
    QVERIFY(visible<LinkTextView>(*u.card).first()->isVisible());
}

// Both Q_OBJECT classes are defined in this source file, so the moc output has to be included
// below them. RecordingDelegate is in an unnamed namespace and can be reached from this
// translation unit alone.
QUENDRA_TEST_GUI_MAIN(TestMessageCard)
#include "tst_MessageCard.moc"
