/*
 * Checks the chat pane from two sides: the pure functions of PaneGeometry and TopBarModel, called
 * with plain values from tables, and a real ChatContainerViewController built on a store from
 * StoreFixture. In the widget tests the store is changed or a button is clicked, and the top bar,
 * the toasts and the store are read back, mostly right after the call because the pane answers at
 * once. The fixture comes first, then the store, then the pane: the pane holds a reference to the
 * store, and locals are destroyed in reverse order.
 */
#include "store/Store.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/ThemeWidgets.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/Toasts.h"
#include "ui/chat/TopBar.h"
#include "ui/chat/TopBarModel.h"
#include "ui/chat/TranscriptView.h"
#include "ui/widgets/ElidingLabel.h"
#include "ui/widgets/IconButton.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QToolButton>

using namespace Qt::StringLiterals;
using Row = TopBarModel::MenuRow;
using Kind = TopBarModel::MenuRow::Kind;

// Lets the enum serve as a column type in rebuildDecision_data(). The macro has to stand at global
// scope and before the first use of the type there.
Q_DECLARE_METATYPE(PaneGeometry::RebuildDecision)

namespace {

// Each call draws a new id, so two providers with the same name are still different keys in the
// menu's maps. The loopback address keeps any request made for such a provider on this machine.
Provider makeProvider(const QString &name, ProviderKind kind = ProviderKind::openai, bool enabled = true)
{
    Provider p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.kind = kind;
    p.baseURL = u"http://127.0.0.1:9/v1"_s;
    p.enabled = enabled;
    return p;
}

// Without a context length the menu shows the bare model id, with no size after it.
ModelInfo model(const QString &id, const QUuid &provider, std::optional<qint64> context = std::nullopt)
{
    ModelInfo m;
    m.id = id;
    m.providerID = provider;
    m.contextLength = context;
    return m;
}

// Collects the toasts that are children of the pane at this moment. One that is still showing from
// an earlier step is in the list too, so tests with several steps ask for contains() or count()
// and not for an exact list.
QStringList toastTexts(const QWidget *pane)
{
    QStringList texts;
    for (const ToastView *t : pane->findChildren<ToastView *>())
        texts.append(t->text());
    return texts;
}

// A row as one comparable line: kind, title, dot, selection.
QString describe(const Row &r)
{
    // Indexed by the numeric value of the kind, so the names must stay in the order of the enum; a
    // kind inserted there needs its name at the same place here.
    static const char *kinds[] = {"placeholder", "header",  "model",   "note",
                                  "separator",   "refresh", "problem", "addProvider"};
    QString s = QString::fromLatin1(kinds[int(r.kind)]);
    if (!r.title.isEmpty())
        s += u":"_s + r.title;
    // The state is optional and has three cases: unset adds nothing, true a green dot and false a
    // red one. A selected model row then reads like "model:tiny  ·  0K *", a header of a failed
    // provider like "header:Локальный ●red".
    if (r.online)
        s += *r.online ? u" ●green"_s : u" ●red"_s;
    if (r.selected)
        s += u" *"_s;
    return s;
}

QStringList describe(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows)
        out.append(describe(r));
    return out;
}

} // namespace

// The tests fall into two groups: the first works on computed values and needs no window, the
// second, from noChatShowsWelcome() on, builds the pane.
class TestChatPane final : public QObject {
    Q_OBJECT

private slots:
    void paneFrames_data();
    void paneFrames();
    void column_data();
    void column();
    void columnOnWholePixels();
    void rebuildDecision_data();
    void rebuildDecision();
    void followsEnd();

    void menuRows_data();
    void menuRows();
    void menuLastMatchWins();
    void menuMarksTheChatsOwnRow_data();
    void menuMarksTheChatsOwnRow();
    void transcript();
    void transcriptCutsToolArguments();

    void noChatShowsWelcome();
    void titleAndModeFollowStore();
    void searchToggleTintsOnly();
    void agentWarningForOtherKinds_data();
    void agentWarningForOtherKinds();
    void copyConversationToasts();
    void menuNotRebuiltWithoutChange();
    void menuRebuildWaitsWhileOpen();
    void selectModelSetsChatModel();
    void keyringProblemShown();
};

// The frames are stacked from the bottom up. In the first row the box is 46 high and ends 16 above
// the pane's edge, so it starts at 700 - 16 - 46 = 638; the strip ends 6 above it at 632, and the
// list ends 4 above the strip, at 628. Below the top bar of 48 that leaves 580 for the list.
void TestChatPane::paneFrames_data()
{
    QTest::addColumn<QSize>("root");
    QTest::addColumn<int>("composer");
    QTest::addColumn<int>("strip");
    QTest::addColumn<QRect>("topBar");
    QTest::addColumn<QRect>("scroll");
    QTest::addColumn<QRect>("stripFrame");
    QTest::addColumn<QRect>("box");
    QTest::newRow("start") << QSize(810, 700) << 46 << 0 << QRect(0, 0, 810, 48) << QRect(0, 48, 810, 580)
                           << QRect(16, 632, 778, 0) << QRect(16, 638, 778, 46);
    // Box and strip both take from the list: the box starts at 700 - 16 - 120 = 564, the strip at
    // 564 - 6 - 50 = 508, and the list keeps 508 - 4 - 48 = 456.
    QTest::newRow("strip and tall composer")
        << QSize(810, 700) << 120 << 50 << QRect(0, 0, 810, 48) << QRect(0, 48, 810, 456) << QRect(16, 508, 778, 50)
        << QRect(16, 564, 778, 120);
    // A wish of 400 is cut to 220, so the list keeps 406 of the height however much is typed.
    QTest::newRow("composer clamped high")
        << QSize(600, 700) << 400 << 0 << QRect(0, 0, 600, 48) << QRect(0, 48, 600, 406) << QRect(16, 458, 568, 0)
        << QRect(16, 464, 568, 220);
    // A wish of 10 is raised to 46, the height of the box in the first row.
    QTest::newRow("composer clamped low")
        << QSize(600, 300) << 10 << 0 << QRect(0, 0, 600, 48) << QRect(0, 48, 600, 180) << QRect(16, 232, 568, 0)
        << QRect(16, 238, 568, 46);
    // The width would be 20 - 32 = -12 and the list's height negative as well; both become 0.
    // Positions are not corrected, so the box starts at 60 - 16 - 46 = -2.
    QTest::newRow("too small keeps sizes non-negative")
        << QSize(20, 60) << 46 << 0 << QRect(0, 0, 20, 48) << QRect(0, 48, 20, 0) << QRect(16, -8, 0, 0)
        << QRect(16, -2, 0, 46);
}

// The input column is called "strip", so the expected frame needs another name, "stripFrame";
// QTEST finds its expected value by that name.
void TestChatPane::paneFrames()
{
    QFETCH(QSize, root);
    QFETCH(int, composer);
    QFETCH(int, strip);
    const PaneGeometry::PaneFrames f = PaneGeometry::paneFrames(root, composer, strip);
    QTEST(f.topBar, "topBar");
    QTEST(f.scroll, "scroll");
    QTEST(f.strip, "stripFrame");
    QTEST(f.composerBox, "box");
}

// A fitted width of 0 means that the text has not been measured. Answers then take the whole
// column, bubbles their limit of 600: in the 900 case the bubble starts at 860 - 600 = 260. A
// fitted bubble keeps its right edge, so 300 wide starts at 560.
void TestChatPane::column_data()
{
    QTest::addColumn<double>("clip");
    QTest::addColumn<bool>("user");
    QTest::addColumn<double>("fitted");
    QTest::addColumn<QRectF>("frame");
    // 900: the column is 820 wide from x 40.
    QTest::newRow("900 assistant fitted") << 900.0 << false << 500.0 << QRectF(40, 100, 500, 30);
    QTest::newRow("900 user fitted") << 900.0 << true << 300.0 << QRectF(560, 100, 300, 30);
    QTest::newRow("900 assistant unfitted") << 900.0 << false << 0.0 << QRectF(40, 100, 820, 30);
    QTest::newRow("900 user unfitted") << 900.0 << true << 0.0 << QRectF(260, 100, 600, 30);
    // 500: the column is 460 wide from x 20, bubbles at most 460 too.
    QTest::newRow("500 assistant unfitted") << 500.0 << false << 0.0 << QRectF(20, 100, 460, 30);
    QTest::newRow("500 user unfitted") << 500.0 << true << 0.0 << QRectF(20, 100, 460, 30);
    QTest::newRow("500 user fitted") << 500.0 << true << 120.0 << QRectF(360, 100, 120, 30);
    // The column does not grow past 820, so the rest is shared by both sides: (2000 - 820) / 2 =
    // 590.
    QTest::newRow("2000 centred") << 2000.0 << false << 0.0 << QRectF(590, 100, 820, 30);
}

void TestChatPane::column()
{
    QFETCH(double, clip);
    QFETCH(bool, user);
    QFETCH(double, fitted);
    const auto c = PaneGeometry::cardColumn(clip);
    // The column is optional, and a width of zero or less gives none, as the checks below show. It
    // must be tested before it is dereferenced.
    QVERIFY(c);
    QTEST(PaneGeometry::cardFrame(*c, user, fitted, 100, 30), "frame");
    QVERIFY(!PaneGeometry::cardColumn(0));
    QVERIFY(!PaneGeometry::cardColumn(-5));
    // A list without cards ends where its first card would start, plus the bottom margin, which
    // makes 36, the same height that the card list test finds for an empty chat.
    QCOMPARE(PaneGeometry::containerHeight(PaneGeometry::kFirstCardTop), 36.0);
}

// At every width the column and its cards start at whole pixels, and rows are painted from
// whole device pixels at any scale factor: no edge falls between two pixels.
void TestChatPane::columnOnWholePixels()
{
    // Stepping by one matters: at a width of 901 the centred column would start at (901 - 820) / 2
    // = 40.5, so the odd widths are the ones that need rounding.
    for (int clip = 100; clip <= 3000; ++clip) {
        const auto c = PaneGeometry::cardColumn(clip);
        QVERIFY(c);
        QCOMPARE(c->left, std::floor(c->left));
        for (const double fitted : {0.0, 120.0, 457.0, 600.0}) {
            const QRectF user = PaneGeometry::cardFrame(*c, true, fitted, 0, 10);
            const QRectF other = PaneGeometry::cardFrame(*c, false, fitted, 0, 10);
            QCOMPARE(user.left(), std::floor(user.left()));
            QCOMPARE(other.left(), std::floor(other.left()));
        }
    }
    for (const double ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
        for (double v = -50; v < 50; v += 0.37) {
            // The aligned value must be a whole number of device pixels and no further than half a
            // device pixel from the original. At a ratio of 1.5, for example, 10.2 is 15.3 device
            // pixels, so 15 is taken and the result is 10. The tolerance of 1e-9 covers rounding
            // in the floating-point arithmetic.
            const double aligned = PaneGeometry::deviceAligned(v, ratio);
            QVERIFY(std::abs(aligned * ratio - std::round(aligned * ratio)) < 1e-9);
            QVERIFY(std::abs(aligned - v) <= 0.5 / ratio + 1e-9);
        }
    }
}

// The table fixes which reason wins. Nothing changed means keep, even with the mouse held. A
// streaming card that was rebuilt a moment ago waits, even for a new width. After that a new
// width, or a card never built, goes ahead of the held mouse, which holds back a mere change of
// content.
void TestChatPane::rebuildDecision_data()
{
    using D = PaneGeometry::RebuildDecision;
    QTest::addColumn<bool>("needs");
    QTest::addColumn<double>("lastWidth");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<double>("since");
    QTest::addColumn<bool>("mouseDown");
    QTest::addColumn<D>("decision");
    // The test passes 400 as the current width, so a last width of 400 means no change, 300 a new
    // width and 0 a card that has not been built yet.
    QTest::newRow("unchanged") << false << 400.0 << false << 5.0 << false << D::keep;
    QTest::newRow("flagged") << true << 400.0 << false << 5.0 << false << D::rebuild;
    QTest::newRow("never built") << false << 0.0 << false << 5.0 << false << D::rebuild;
    QTest::newRow("never built, mouse held") << true << 0.0 << false << 5.0 << true << D::rebuild;
    QTest::newRow("new width") << false << 300.0 << false << 5.0 << false << D::rebuild;
    QTest::newRow("flagged, mouse held") << true << 400.0 << false << 5.0 << true << D::waitForMouse;
    QTest::newRow("new width, mouse held") << true << 300.0 << false << 5.0 << true << D::rebuild;
    // The limit lies somewhere between 0.05 and 0.13; these rows keep clear of the exact value.
    QTest::newRow("streaming, too soon") << true << 400.0 << true << 0.05 << false << D::waitForThrottle;
    QTest::newRow("streaming, due") << true << 400.0 << true << 0.13 << false << D::rebuild;
    QTest::newRow("streaming, new width too soon") << true << 300.0 << true << 0.05 << true << D::waitForThrottle;
    QTest::newRow("unchanged while held") << false << 400.0 << true << 0.01 << true << D::keep;
}

void TestChatPane::rebuildDecision()
{
    QFETCH(bool, needs);
    QFETCH(double, lastWidth);
    QFETCH(bool, streaming);
    QFETCH(double, since);
    QFETCH(bool, mouseDown);
    PaneGeometry::CardState s;
    s.needsRelayout = needs;
    s.lastMaxWidth = lastWidth;
    s.streaming = streaming;
    s.sinceRebuild = since;
    QTEST(PaneGeometry::rebuildDecision(s, 400, mouseDown), "decision");
}

// The distance to the end must be below 80: at 921 it is 79 and the list follows, at 920 it is
// exactly 80 and it does not. The end offset is content height minus view height, 1000 - 300 =
// 700, and stops at 0 when the content is shorter than the view.
void TestChatPane::followsEnd()
{
    QVERIFY(PaneGeometry::followsEnd(1000, 1000));
    QVERIFY(PaneGeometry::followsEnd(1000, 921));
    QVERIFY(!PaneGeometry::followsEnd(1000, 920));
    QCOMPARE(PaneGeometry::endOffset(1000, 300), 700.0);
    QCOMPARE(PaneGeometry::endOffset(100, 300), 0.0);
}

// Each row names a state that menuRows() turns into inputs, and the lines describe() should print.
// Without any enabled provider there is no header and no separator; the disabled one is not
// mentioned at all.
void TestChatPane::menuRows_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("rows");
    // 0: no enabled provider; 1: never refreshed; 2: refresh failed; 3: empty list;
    // 4: loading (an older list is not shown); 5: models with context sizes, the chat's selected.
    QTest::newRow("no enabled provider") << 0
                                         << QStringList{u"placeholder:Выбрать модель *"_s,
                                                        u"refresh:⟳ Обновить модели"_s,
                                                        u"addProvider:Добавить провайдер…"_s};
    QTest::newRow("never refreshed") << 1
                                     << QStringList{
                                            u"placeholder:Выбрать модель *"_s, u"header:Локальный"_s,
                                            u"note:Модели ещё не загружены"_s, u"separator"_s,
                                            u"refresh:⟳ Обновить модели"_s,    u"addProvider:Добавить провайдер…"_s};
    QTest::newRow("refresh failed") << 2
                                    << QStringList{
                                           u"placeholder:Выбрать модель *"_s, u"header:Локальный ●red"_s,
                                           u"note:Модели ещё не загружены"_s, u"separator"_s,
                                           u"refresh:⟳ Обновить модели"_s,    u"addProvider:Добавить провайдер…"_s};
    QTest::newRow("empty list") << 3
                                << QStringList{u"placeholder:Выбрать модель *"_s, u"header:Локальный ●green"_s,
                                               u"note:Нет доступных моделей"_s,   u"separator"_s,
                                               u"refresh:⟳ Обновить модели"_s,    u"addProvider:Добавить провайдер…"_s};
    QTest::newRow("loading") << 4
                             << QStringList{u"placeholder:Выбрать модель *"_s, u"header:Локальный ●green"_s,
                                            u"note:Загрузка моделей…"_s,       u"separator"_s,
                                            u"refresh:⟳ Обновить модели"_s,    u"addProvider:Добавить провайдер…"_s};
    // Sizes are divided by 1000 and cut down, not rounded: 131072 gives 131K and 999 gives 0K. The
    // chat's model is in the list, so its row carries the selection and the placeholder is left
    // out.
    QTest::newRow("context sizes") << 5
                                   << QStringList{u"header:Локальный ●green"_s,
                                                  u"model:big  ·  131K"_s,
                                                  u"model:tiny  ·  0K *"_s,
                                                  u"model:plain"_s,
                                                  u"separator"_s,
                                                  u"refresh:⟳ Обновить модели"_s,
                                                  u"addProvider:Добавить провайдер…"_s};
    // A failed refresh says why, and the menu always offers to add a provider.
    QTest::newRow("refresh failed with a reason") << 7
                                                  << QStringList{u"placeholder:Выбрать модель *"_s,
                                                                 u"header:Локальный ●red"_s,
                                                                 u"note:Модели ещё не загружены"_s,
                                                                 u"problem:Нет связи: Сервер не найден"_s,
                                                                 u"separator"_s,
                                                                 u"refresh:⟳ Обновить модели"_s,
                                                                 u"addProvider:Добавить провайдер…"_s};
    // A chat can name a model that no provider lists. The placeholder then shows that model's id
    // and is the selected row, so the user still sees what the chat is set to.
    QTest::newRow("chat model listed nowhere")
        << 6
        << QStringList{
               u"placeholder:gone-model *"_s,  u"header:Локальный ●green"_s,        u"model:plain"_s, u"separator"_s,
               u"refresh:⟳ Обновить модели"_s, u"addProvider:Добавить провайдер…"_s};
}

void TestChatPane::menuRows()
{
    QFETCH(int, state);
    TopBarModel::MenuInputs in;
    const Provider p = makeProvider(u"Локальный"_s);
    const Provider off = makeProvider(u"Выключенный"_s, ProviderKind::openai, false);
    // The disabled provider is present in all states, so every expected list also proves that it
    // is left out.
    in.providers = {off};
    in.hasChat = true;
    if (state >= 1)
        in.providers.append(p);
    // An entry in the map sets the header's dot, and no entry means no dot. States 0 and 1 have
    // none, as nothing was fetched yet.
    if (state == 2 || state == 7)
        in.online[p.id] = false;
    if (state == 7)
        in.problems[p.id] = u"Сервер не найден"_s;
    if (state >= 3 && state != 7)
        in.online[p.id] = true;
    if (state == 3)
        in.models[p.id] = {};
    // The old list is filled in on purpose: during loading the note has to replace it, so "old"
    // must not turn up among the rows.
    if (state == 4) {
        in.models[p.id] = {model(u"old"_s, p.id)};
        in.loading.insert(p.id);
    }
    if (state == 5) {
        in.models[p.id] = {model(u"big"_s, p.id, 131072), model(u"tiny"_s, p.id, 999), model(u"plain"_s, p.id)};
        in.chatModel = u"tiny"_s;
    }
    if (state == 6) {
        in.models[p.id] = {model(u"plain"_s, p.id)};
        in.chatModel = u"gone-model"_s;
    }
    QTEST(describe(TopBarModel::menuRows(in)), "rows");
}

// Here the chat names a model but no provider, and both A and B list it. One row is marked, that
// of the later provider; two marks would leave open where the chat's messages go.
void TestChatPane::menuLastMatchWins()
{
    TopBarModel::MenuInputs in;
    const Provider a = makeProvider(u"A"_s);
    const Provider b = makeProvider(u"B"_s);
    in.providers = {a, b};
    in.models[a.id] = {model(u"same"_s, a.id)};
    in.models[b.id] = {model(u"same"_s, b.id)};
    in.hasChat = true;
    in.chatModel = u"same"_s;
    const QList<Row> rows = TopBarModel::menuRows(in);
    QList<QUuid> selected;
    for (const Row &r : rows)
        if (r.selected)
            selected.append(r.providerID);
    QCOMPARE(selected, QList<QUuid>{b.id});
}

// With two or three providers offering one model id, the check mark sat on another
// provider's row: it is on the chat's own provider's row, or on none when that provider does
// not list the model now.
void TestChatPane::menuMarksTheChatsOwnRow_data()
{
    QTest::addColumn<int>("own");      // index of the chat's provider among A, B, C
    QTest::addColumn<int>("selected"); // index of the provider whose row is marked, -1: the placeholder
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("middle") << 1 << 1;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("own provider lists the model no more") << 3 << -1;
}

// Unlike menuLastMatchWins(), the chat names its provider, and that decides among A, B and C,
// which all list "gpt-4". D lists another model, so with D as the chat's own provider the mark
// goes to the placeholder and not to a provider the chat does not use.
void TestChatPane::menuMarksTheChatsOwnRow()
{
    QFETCH(int, own);
    QFETCH(int, selected);
    TopBarModel::MenuInputs in;
    const QList<Provider> providers{makeProvider(u"A"_s), makeProvider(u"B"_s), makeProvider(u"C"_s),
                                    makeProvider(u"D"_s)};
    in.providers = providers;
    for (int i = 0; i < 3; ++i)
        in.models[providers.at(i).id] = {model(u"other"_s, providers.at(i).id), model(u"gpt-4"_s, providers.at(i).id)};
    in.models[providers.at(3).id] = {model(u"other"_s, providers.at(3).id)};
    in.hasChat = true;
    in.chatModel = u"gpt-4"_s;
    in.chatProvider = providers.at(own).id;
    QList<Row> marked;
    for (const Row &r : TopBarModel::menuRows(in))
        if (r.selected)
            marked.append(r);
    // Exactly one row may carry the mark, and this also makes the calls of first() below valid.
    QCOMPARE(marked.size(), 1);
    if (selected < 0) {
        QCOMPARE(marked.first().kind, TopBarModel::MenuRow::Kind::placeholder);
        QCOMPARE(marked.first().title, u"gpt-4"_s);
        return;
    }
    QCOMPARE(marked.first().providerID, providers.at(selected).id);
    QCOMPARE(marked.first().modelID, u"gpt-4"_s);
}

// An answer without text, like one that has just been started, is left out of both text and count,
// so three messages give two entries. Entries are parted by a blank line, a rule and another blank
// line, and there is no rule after the last one.
void TestChatPane::transcript()
{
    Conversation c;
    ChatMessage q(Role::user, u"Привет"_s);
    ChatMessage a(Role::assistant, u"Здравствуйте"_s);
    a.modelID = u"llama3"_s;
    ChatMessage empty(Role::assistant, QString());
    c.messages = {q, a, empty};
    const TopBarModel::Transcript t = TopBarModel::transcript(c);
    QCOMPARE(t.entries, 2);
    QCOMPARE(t.text.split(u'\n'), (QStringList{u"### Вопрос"_s, u"Привет"_s, QString(), u"---"_s, QString(),
                                               u"### Ответ (llama3)"_s, u"Здравствуйте"_s}));
    // With nothing to write the count is 0 and the text empty, the case in which the copy button
    // reports an empty dialog.
    Conversation onlyEmpty;
    onlyEmpty.messages = {empty};
    QCOMPARE(TopBarModel::transcript(onlyEmpty).entries, 0);
    QCOMPARE(TopBarModel::transcript(onlyEmpty).text, QString());
}

// A message with no text still counts as an entry when it has tool calls. Of the 500 characters of
// arguments 200 are kept, without a sign that more were cut. The system message gets the same
// heading as an answer without a model id.
void TestChatPane::transcriptCutsToolArguments()
{
    ChatMessage a(Role::assistant, QString());
    ToolCall call;
    call.name = u"shell"_s;
    call.arguments = QString(500, u'x');
    a.toolCalls = QList<ToolCall>{call};
    ChatMessage system(Role::system, u"правила"_s);
    Conversation c;
    c.messages = {system, a};
    const TopBarModel::Transcript t = TopBarModel::transcript(c);
    QCOMPARE(t.entries, 2);
    QCOMPARE(t.text, u"### Ответ\nправила\n\n---\n\n### Ответ\n\n🔧 shell: "_s + QString(200, u'x'));
}

void TestChatPane::noChatShowsWelcome()
{
    StoreFixture fx;
    auto store = fx.open();
    ChatContainerViewController pane(*store);
    // Child widgets report isVisible() as false until their window is shown, so without this the
    // checks for visible views would fail.
    pane.show();
    // No provider yet: the start's empty chat shows the way to connect one, with the composer.
    QVERIFY(pane.connectView() && pane.connectView()->isVisible());
    QVERIFY(!pane.transcript()->isVisible());
    QVERIFY(pane.composerBox()->isVisible());
    // The welcome view may not exist yet at this point, so a null pointer is accepted as not
    // shown. Once the chat is deleted it has to exist.
    QVERIFY(!pane.welcomeView() || !pane.welcomeView()->isVisible());
    // The store opens with an empty chat selected, so the id can be read here. Deleting that chat
    // leaves no selection, and the welcome view takes the place of list and composer, while the
    // top bar stays.
    store->deleteChat(*store->selectedChatID());
    QVERIFY(!store->selectedChatID());
    QVERIFY(pane.welcomeView() && pane.welcomeView()->isVisible());
    QVERIFY(!pane.transcript()->isVisible());
    QVERIFY(!pane.composerBox()->isVisible());
    QVERIFY(pane.topBar()->isVisible());
    QCOMPARE(pane.topBar()->state().title, u"Новый чат"_s);
    QCOMPARE(pane.topBar()->modeControl()->selectedSegment(), 0);
    QVERIFY(!pane.lastChatID());
    store->newChat();
    QVERIFY(!pane.welcomeView()->isVisible());
    QVERIFY(pane.connectView()->isVisible());
    QCOMPARE(pane.lastChatID(), store->selectedChatID());
    // Once a provider exists, the empty chat is an empty chat.
    store->addProvider(makeProvider(u"Локальный"_s));
    QVERIFY(!pane.connectView()->isVisible());
    QVERIFY(pane.transcript()->isVisible());
}

// The title holds an ampersand and tags on purpose: the label is set to plain text so that Qt does
// not read a chat's name as markup. The pane is never shown here, because state and selected
// segment can be read without a window.
void TestChatPane::titleAndModeFollowStore()
{
    StoreFixture fx;
    auto store = fx.open();
    ChatContainerViewController pane(*store);
    const QUuid id = *store->selectedChatID();
    store->renameChat(id, u"Очень & важный <b>чат</b>"_s);
    QCOMPARE(pane.topBar()->state().title, u"Очень & важный <b>чат</b>"_s);
    QCOMPARE(pane.topBar()->titleLabel()->textFormat(), Qt::PlainText);
    store->setAgentMode(true);
    QCOMPARE(pane.topBar()->modeControl()->selectedSegment(), 1);
    store->setAgentMode(false);
    QCOMPARE(pane.topBar()->modeControl()->selectedSegment(), 0);
}

// One click turns web search on in the store's settings and tints the button, the next one undoes
// both. The colour is read back right after each click, so the way from button to store to button
// has to be complete by then.
void TestChatPane::searchToggleTintsOnly()
{
    StoreFixture fx;
    auto store = fx.open();
    ChatContainerViewController pane(*store);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    IconButton *globe = pane.topBar()->searchButton();
    const QColor off = globe->tint();
    // The resting colour depends on the widget it is resolved for, so the expected value is
    // resolved for the same button.
    QCOMPARE(off, Theme::resolvedColor(globe, Theme::secondaryLabelColor()));
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, globe->mapTo(&pane, globe->rect().center()));
    QVERIFY(store->settings().searchEnabled);
    QCOMPARE(globe->tint(), Theme::vmAccent());
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, globe->mapTo(&pane, globe->rect().center()));
    QVERIFY(!store->settings().searchEnabled);
    QCOMPARE(globe->tint(), off);
}

// A warning is expected for the three kinds other than openai; the row for openai guards against
// warning everyone.
void TestChatPane::agentWarningForOtherKinds_data()
{
    QTest::addColumn<ProviderKind>("kind");
    QTest::addColumn<bool>("warns");
    QTest::newRow("openai") << ProviderKind::openai << false;
    QTest::newRow("ollama") << ProviderKind::ollama << true;
    QTest::newRow("anthropic") << ProviderKind::anthropic << true;
    QTest::newRow("gemini") << ProviderKind::gemini << true;
}

void TestChatPane::agentWarningForOtherKinds()
{
    QFETCH(ProviderKind, kind);
    QFETCH(bool, warns);
    StoreFixture fx;
    auto store = fx.open();
    const Provider p = makeProvider(u"P"_s, kind);
    store->addProvider(p);
    settle(*store);
    store->applyModelFetch(p.id, QList<ModelInfo>{model(u"m"_s, p.id)});
    ChatContainerViewController pane(*store);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The chat had no model of its own and takes the one just fetched. Through it the chat is tied
    // to a provider of the kind under test.
    QCOMPARE(store->chat(*store->selectedChatID())->modelID, std::optional<QString>(u"m"_s));
    QToolButton *agent = pane.topBar()->modeControl()->segment(1);
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, agent->mapTo(&pane, agent->rect().center()));
    QVERIFY(store->chat(*store->selectedChatID())->agentMode);
    const QString warning = u"Внимание: агент работает с OpenAI-совместимыми провайдерами (Tessun, OpenRouter…)"_s;
    QCOMPARE(toastTexts(&pane).contains(warning), warns);
    QToolButton *chat = pane.topBar()->modeControl()->segment(0);
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, chat->mapTo(&pane, chat->rect().center()));
    QVERIFY(!store->chat(*store->selectedChatID())->agentMode);
    // Going back to chat mode adds no second warning. The first toast is still there, so the count
    // is 1 and not 0 for the kinds that warn.
    QCOMPARE(toastTexts(&pane).count(warning), warns ? 1 : 0);
}

// The first click meets an empty chat and leads to one toast. Then four messages are written into
// the chat; the last has no text and is skipped by TopBarModel::transcript(), so the toast speaks
// of 3, and the clipboard holds that function's text.
void TestChatPane::copyConversationToasts()
{
    StoreFixture fx;
    auto store = fx.open();
    ChatContainerViewController pane(*store);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    IconButton *copy = pane.topBar()->chatCopyButton();
    const QPoint at = copy->mapTo(&pane, copy->rect().center());
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, at);
    QCOMPARE(toastTexts(&pane), QStringList{u"Диалог пуст"_s});

    Conversation *c = store->editChat(*store->selectedChatID());
    c->messages = {ChatMessage(Role::user, u"раз"_s), ChatMessage(Role::assistant, u"два"_s),
                   ChatMessage(Role::user, u"три"_s), ChatMessage(Role::assistant, QString())};
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, at);
    QVERIFY(toastTexts(&pane).contains(u"Диалог скопирован (3 сообщения)"_s));
    QCOMPARE(QGuiApplication::clipboard()->text(), TopBarModel::transcript(*c).text);
}

// The menu is built again when its own inputs differ, not at each store change. Twenty renames
// leave the counter alone, while one new model raises it by exactly one.
void TestChatPane::menuNotRebuiltWithoutChange()
{
    StoreFixture fx;
    auto store = fx.open();
    const Provider p = makeProvider(u"P"_s);
    store->addProvider(p);
    settle(*store);
    store->applyModelFetch(p.id, QList<ModelInfo>{model(u"m"_s, p.id, 8192)});
    ChatContainerViewController pane(*store);
    const int builds = pane.topBar()->menuBuilds();
    // The button's label follows the rule of the menu rows: 8192 divided by 1000 and cut down
    // gives 8K.
    QCOMPARE(pane.topBar()->modelPopup()->fullText(), u"m  ·  8K"_s);
    // Notifications that leave the menu's inputs alone (a rename, a message) rebuild nothing.
    for (int i = 0; i < 20; ++i)
        store->renameChat(*store->selectedChatID(), u"чат %1"_s.arg(i));
    QCOMPARE(pane.topBar()->menuBuilds(), builds);
    store->applyModelFetch(p.id, QList<ModelInfo>{model(u"m"_s, p.id, 8192), model(u"n"_s, p.id)});
    pane.refresh(StoreChange::of(StoreChange::Models));
    QCOMPARE(pane.topBar()->menuBuilds(), builds + 1);
}

// Replacing the menu while it is open would take it away under the user's pointer. The rebuild
// waits until the menu is hidden, and the new model appears after that.
void TestChatPane::menuRebuildWaitsWhileOpen()
{
    StoreFixture fx;
    auto store = fx.open();
    const Provider p = makeProvider(u"P"_s);
    store->addProvider(p);
    settle(*store);
    store->applyModelFetch(p.id, QList<ModelInfo>{model(u"m"_s, p.id)});
    ChatContainerViewController pane(*store);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    ModelPopupButton *popup = pane.topBar()->modelPopup();
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, popup->mapTo(&pane, popup->rect().center()));
    // A QPointer turns null when its object is deleted, so it can show at the end that the old
    // menu is gone, where a plain pointer would dangle.
    QPointer<QMenu> open = popup->popupMenu();
    QTRY_VERIFY(open && open->isVisible());
    const int builds = pane.topBar()->menuBuilds();
    store->applyModelFetch(p.id, QList<ModelInfo>{model(u"m"_s, p.id), model(u"n"_s, p.id)});
    pane.refresh(StoreChange::of(StoreChange::Models));
    QCOMPARE(pane.topBar()->menuBuilds(), builds);
    // Comparing the pointers shows that the open menu is still the button's own and was not
    // replaced behind it.
    QCOMPARE(popup->popupMenu(), open.data());
    open->hide();
    QTRY_COMPARE(pane.topBar()->menuBuilds(), builds + 1);
    QTRY_VERIFY(!open);
}

// The menu exists before it is ever opened, so the action can be triggered without a window.
// Choosing a model stores the provider along with the model id, because several providers may
// offer the same id and the id alone would not tell them apart.
void TestChatPane::selectModelSetsChatModel()
{
    StoreFixture fx;
    auto store = fx.open();
    const Provider p = makeProvider(u"P"_s);
    store->addProvider(p);
    settle(*store);
    store->applyModelFetch(p.id, QList<ModelInfo>{model(u"first"_s, p.id), model(u"second"_s, p.id)});
    ChatContainerViewController pane(*store);
    QMenu *menu = pane.topBar()->modelPopup()->popupMenu();
    QAction *second = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == u"second"_s)
            second = a;
    QVERIFY(second);
    second->trigger();
    QCOMPARE(store->chat(*store->selectedChatID())->modelID, std::optional<QString>(u"second"_s));
    QCOMPARE(store->chat(*store->selectedChatID())->providerID, std::optional<QUuid>(p.id));
    QCOMPARE(pane.topBar()->modelPopup()->fullText(), u"second"_s);
}

void TestChatPane::keyringProblemShown()
{
    StoreFixture fx;
    // Must be set before the provider is added: adding one with a key leads to the write that is
    // meant to fail. The store reports the failure some time later, so the problem text is waited
    // for.
    fx.keys->failWrites = true;
    auto store = fx.open();
    Provider p = makeProvider(u"P"_s);
    p.apiKey = u"sk-test"_s;
    store->addProvider(p);
    settle(*store);
    QTRY_VERIFY(!store->keyringProblem().isEmpty());
    // Set before the pane existed: shown at load.
    ChatContainerViewController pane(*store);
    // The pane is not shown in this test, so isVisible() would be false in any case; isHidden()
    // tells whether the mark itself was hidden.
    QVERIFY(!pane.topBar()->keyringMark()->isHidden());
    QVERIFY(pane.topBar()->keyringMark()->toolTip().contains(store->keyringProblem()));
    QVERIFY(toastTexts(&pane).contains(u"Связка ключей: "_s + store->keyringProblem()));
}

// The .moc file below holds the meta-object code of the class above and has to follow its
// definition.
QUENDRA_TEST_GUI_MAIN(TestChatPane)
#include "tst_ChatPane.moc"
