/*
 * Drives the providers tab of the settings window against a real AppStore and checks its rows, add
 * menu, editor and keyring line. A test fills a StoreFixture, opens the store on it, builds a
 * SettingsWindow over that store and then acts either through the tab's widgets or straight on the
 * store. Store contents are compared at once after an action, while the rows follow through the
 * event loop and are mostly awaited with the QTRY macros. Model lists are handed in with
 * applyModelFetch or come over HTTP from a local FakeModelServer.
 */
#include "SettingsTestUtil.h"

#include "support/ClosedPort.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"
#include "ui/settings/ProvidersSettingsViewController.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsWindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace SettingsTest;

// Qt Test runs the private slots one by one and calls a slot once per row of its _data partner.
// Each slot builds its own fixture, store and window, so no slot depends on what another left
// behind.
class TestProvidersTab final : public QObject {
    Q_OBJECT

private slots:
    void rowStatus_data();
    void rowStatus();
    void noProviders();
    void deleteFromItsOwnRow();
    void reloadsOnlyForProvidersAndModels();
    void addMenu();
    void presetOpensFilledEditor();
    void saveAddsAndEditReplacesInPlace();
    void refreshAllSkipsDisabled();
    void keyringProblemShownLive();
    void offlineRowSaysWhy_data();
    void offlineRowSaysWhy();
};

namespace {

// Each call makes a new id, so two providers with equal names and addresses are still different to
// the store. Tests keep the returned copy to look the provider up by that id later.
Provider makeProvider(const QString &name, bool enabled = true, const QString &url = QStringLiteral("http://h/v1"))
{
    // Aggregate initialization goes by member order, so reordering the fields of Provider changes
    // what these values mean. Members after enabled keep their defaults; a test that needs one,
    // such as apiKey, sets it on the copy.
    return Provider{QUuid::createUuid(), name, ProviderKind::openai, url, std::nullopt, enabled};
}

// Providers put into the store's file, so adding them starts no model refresh.
std::unique_ptr<AppStore> storeWith(StoreFixture &fixture, const QList<Provider> &providers)
{
    // The file has to be in the fixture before openStore, because the providers are meant to be
    // there from the start and not to arrive as a change.
    fixture.put(QStringLiteral("providers.json"), ModelsJson::encodeProviders(providers));
    return openStore(fixture);
}

// Works on a window that was neither shown nor switched to this tab, which lets tests that only
// read labels skip showActive. The cast gives null if index 2 ever holds another kind of tab, so
// moving tabs means changing this number.
ProvidersSettingsViewController *providersTab(SettingsWindow &window)
{
    return qobject_cast<ProvidersSettingsViewController *>(window.tab(2));
}

// The dot is a label coloured through its palette, so the colour is read from the WindowText role.
// No painting is needed, and the row may belong to a window that is not on screen.
QColor dotColor(ProviderRow *row)
{
    return row->findChild<QLabel *>(QStringLiteral("dot"))->palette().color(QPalette::WindowText);
}

// An empty string means that the row shows no count, which differs from a fetched but empty list:
// that one reads "0 моделей".
QString countText(ProviderRow *row)
{
    return row->findChild<QLabel *>(QStringLiteral("count"))->text();
}

} // namespace

void TestProvidersTab::rowStatus_data()
{
    QTest::addColumn<int>("outcome"); // 0 never fetched, 1 empty list, 2 two models, 3 failed
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<QString>("count");
    // The theme colours have a light and a dark variant. Resolving the expected ones for light
    // ties these rows to a test run in light appearance.
    const Appearance now = Appearance::light;
    QTest::newRow("never fetched") << 0 << true << Settings::tertiaryLabelColor().resolved(now) << QString();
    // An empty list is still a successful fetch, hence the green dot. The counts also cover
    // Russian plural forms: 0 takes "моделей", 2 takes "модели", and 1 takes "модель" in
    // refreshAllSkipsDisabled.
    QTest::newRow("empty list") << 1 << true << Theme::systemGreen().resolved(now) << QStringLiteral("0 моделей");
    QTest::newRow("two models") << 2 << true << Theme::systemGreen().resolved(now) << QStringLiteral("2 модели");
    // A failed fetch and one that never happened both leave the count empty, so only the dot's
    // colour tells these two rows apart.
    QTest::newRow("failed") << 3 << true << Settings::systemRed().resolved(now) << QString();
    QTest::newRow("disabled keeps its status")
        << 2 << false << Theme::systemGreen().resolved(now) << QStringLiteral("2 модели");
}

void TestProvidersTab::rowStatus()
{
    QFETCH(int, outcome);
    QFETCH(bool, enabled);
    QFETCH(QColor, dot);
    QFETCH(QString, count);
    StoreFixture fixture;
    // The Cyrillic letters and the ampersand must reach the name label unchanged; the comparison
    // with p.name below would show any escaping or loss.
    const Provider p = makeProvider(QStringLiteral("Сервер & Co"), enabled);
    auto store = storeWith(fixture, {p});
    // The window works on a reference to the store, so it is declared after it. Locals are
    // destroyed in reverse order: window first, then store, then fixture.
    SettingsWindow window(*store);
    ProvidersSettingsViewController *tab = providersTab(window);
    // Outcome 0 matches no branch and leaves the provider without any fetch result. The optional
    // separates the other cases: an engaged but empty list is a success with no models, nullopt is
    // a failure.
    if (outcome == 1)
        store->applyModelFetch(p.id, QList<ModelInfo>{});
    else if (outcome == 2)
        store->applyModelFetch(
            p.id, QList<ModelInfo>{{QStringLiteral("a"), p.id, {}, {}}, {QStringLiteral("b"), p.id, {}, {}}});
    else if (outcome == 3)
        store->applyModelFetch(p.id, std::nullopt);
    // Called directly so that the rows are up to date on the next line. Left to itself, the tab
    // would react to the store only once the event loop runs, and the plain comparisons below
    // would come too early.
    tab->reload();
    QCOMPARE(tab->rows().size(), 1);
    ProviderRow *row = tab->rows().first();
    QCOMPARE(dotColor(row), dot);
    QCOMPARE(countText(row), count);
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("name"))->text(), p.name);
    // With its default format a QLabel guesses whether a text is rich text, so a provider name
    // containing tags would be rendered as markup. Plain text shows the name as it was typed.
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("name"))->textFormat(), Qt::PlainText);
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("url"))->text(), p.baseURL);
    QCOMPARE(row->height(), 44);
    QCOMPARE(row->findChild<QToolButton *>(QStringLiteral("edit"))->accessibleName(), QStringLiteral("Настроить"));
    QCOMPARE(row->findChild<QToolButton *>(QStringLiteral("delete"))->accessibleName(), QStringLiteral("Удалить"));
}

// With no providers the refresh button has nothing to do, and pressing it must not even announce a
// store change.
void TestProvidersTab::noProviders()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(2);
    QVERIFY(showActive(&window));
    ProvidersSettingsViewController *tab = providersTab(window);
    QVERIFY(tab->rows().isEmpty());
    // Created after the window is shown, so the count covers the click alone and not anything that
    // opening might announce.
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    click(tab->findChild<QPushButton *>(QStringLiteral("refreshButton")));
    QCOMPARE(announced.count(), 0);
    // isHidden asks for the widget's own hidden flag and not whether it is on screen, so the
    // answer doesn't depend on the state of its parents.
    QVERIFY(tab->findChild<QLabel *>(QStringLiteral("keyringLabel"))->isHidden());
}

void TestProvidersTab::deleteFromItsOwnRow()
{
    StoreFixture fixture;
    const Provider a = makeProvider(QStringLiteral("A"));
    const Provider b = makeProvider(QStringLiteral("B"));
    auto store = storeWith(fixture, {a, b});
    SettingsWindow window(*store);
    window.selectTab(2);
    QVERIFY(showActive(&window));
    ProvidersSettingsViewController *tab = providersTab(window);
    QCOMPARE(tab->rows().size(), 2);
    ProviderRow *first = tab->rows().first();
    // A QPointer turns null when its object is destroyed, which a raw pointer can't show. These
    // two let the test hold on to widgets that are about to go and observe the moment the row
    // does.
    QPointer<QToolButton> trash = first->findChild<QToolButton *>(QStringLiteral("delete"));
    QPointer<ProviderRow> row = first;
    // A real click: the button's own handler deletes the provider, and the row it sits in
    // must outlive that handler.
    click(trash);
    // The store drops the provider inside the click, so this needs no waiting. The row list
    // catches up later, and the old row widget is destroyed later still or at the same time, hence
    // the two QTRY checks at the end.
    QCOMPARE(store->providers().size(), 1);
    QCOMPARE(store->providers().first().id, b.id);
    QTRY_COMPARE(tab->rows().size(), 1);
    QCOMPARE(tab->rows().first()->providerID(), b.id);
    QTRY_VERIFY(row.isNull());
}

void TestProvidersTab::reloadsOnlyForProvidersAndModels()
{
    StoreFixture fixture;
    const Provider p = makeProvider(QStringLiteral("A"));
    auto store = storeWith(fixture, {p});
    SettingsWindow window(*store);
    ProvidersSettingsViewController *tab = providersTab(window);
    ProviderRow *row = tab->rows().first();
    // Fetched once and read again after the reload. That is valid only because the reload keeps
    // the row and its label; rebuilding the rows would leave this pointer dangling.
    QLabel *name = row->findChild<QLabel *>(QStringLiteral("name"));
    // A burst of changes is one reload, after the notifications, and the row stays the same
    // widget, updated in place.
    Provider renamed = p;
    renamed.name = QStringLiteral("B");
    store->updateProvider(renamed);
    store->applyModelFetch(p.id, QList<ModelInfo>{});
    // Nothing since updateProvider has run the event loop, so the old name must still be there. A
    // reload made inside the notification would already show B here.
    QCOMPARE(name->text(), QStringLiteral("A"));
    QTRY_COMPARE(name->text(), QStringLiteral("B"));
    QCOMPARE(tab->rows().first(), row);
    settle(*store);
}

void TestProvidersTab::addMenu()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    ProvidersSettingsViewController *tab = providersTab(window);
    const QList<QAction *> actions = tab->addMenu()->actions();
    // Eleven entries: two provider kinds, a separator, a disabled heading and seven cloud presets.
    // The presets therefore take indexes 4 to 10.
    QCOMPARE(actions.size(), 11);
    QCOMPARE(tab->findChild<QPushButton *>(QStringLiteral("addButton"))->text(),
             QStringLiteral("+ Добавить провайдер"));
    QCOMPARE(actions.at(0)->text(), QStringLiteral("OpenAI-совместимый (Tessun, Morvel, vLLM)"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Ollama"));
    QVERIFY(actions.at(2)->isSeparator());
    QCOMPARE(actions.at(3)->text(), QStringLiteral("☁️ Облачные ИИ"));
    QVERIFY(!actions.at(3)->isEnabled());
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(actions.at(4 + i)->text(), ProviderPreset::cloudPresets().at(i).name);
        QCOMPARE(actions.at(4 + i)->toolTip(), ProviderPreset::cloudPresets().at(i).baseURL);
        // The action carries its preset's index as data, so the order of the menu must match
        // cloudPresets(): action 7 holds 3, for instance.
        QCOMPARE(actions.at(4 + i)->data().toInt(), i);
    }
    // QMenu does not show the tooltips of its actions unless this property is set, and the
    // presets' addresses are shown nowhere else in the entry.
    QVERIFY(tab->addMenu()->toolTipsVisible());
}

void TestProvidersTab::presetOpensFilledEditor()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(2);
    QVERIFY(showActive(&window));
    ProvidersSettingsViewController *tab = providersTab(window);
    // Groq: the fourth preset, OpenAI-compatible.
    tab->addMenu()->actions().at(4 + 3)->trigger();
    // The editor is there as soon as trigger() returns, which runs the action's handler without
    // the menu being popped up.
    ProviderEditorWindowController *editor = tab->editor();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    // Window modality blocks the settings window while the editor is open but leaves the
    // application's unrelated windows usable.
    QCOMPARE(editor->windowModality(), Qt::WindowModal);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Новый провайдер"));
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), QStringLiteral("Groq"));
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("urlField"))->text(),
             ProviderPreset::cloudPresets().at(3).baseURL);
    // Cancelling lets it go.
    QPointer<ProviderEditorWindowController> guard = editor;
    // The editor is destroyed after cancel() has returned, so its end is awaited through the
    // QPointer. After that the tab's editor() must answer null and not hand out the destroyed
    // object, and the preset must have added nothing.
    editor->cancel();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(!tab->editor());
    QVERIFY(store->providers().isEmpty());
}

void TestProvidersTab::saveAddsAndEditReplacesInPlace()
{
    FakeModelServer server;
    // Both providers use this server, so either row reads "2 модели" once its own fetch has
    // succeeded. The server is declared before the store and so outlives it.
    server.setModels({QStringLiteral("m1"), QStringLiteral("m2")});
    StoreFixture fixture;
    const Provider first = makeProvider(QStringLiteral("Первый"), true, server.url(QStringLiteral("/v1")));
    auto store = storeWith(fixture, {first});
    SettingsWindow window(*store);
    window.selectTab(2);
    QVERIFY(showActive(&window));
    ProvidersSettingsViewController *tab = providersTab(window);

    tab->addOpenAI();
    ProviderEditorWindowController *editor = tab->editor();
    QVERIFY(editor);
    auto *url = editor->findChild<QLineEdit *>(QStringLiteral("urlField"));
    // Only the address is filled in. The name stays as the editor proposed it, and saving must
    // still go through.
    url->setText(server.url(QStringLiteral("/v1")));
    click(editor->findChild<QPushButton *>(QStringLiteral("saveButton")));
    QCOMPARE(store->providers().size(), 2);
    // A new provider goes to the end of the list, so last() is the added one. Its id is taken from
    // the store because the test did not create it.
    const QUuid added = store->providers().last().id;
    QTRY_COMPARE(tab->rows().size(), 2);
    QCOMPARE(tab->rows().last()->providerID(), added);
    // The store's refresh ends: green dot and the count.
    QTRY_COMPARE(countText(tab->rows().last()), QStringLiteral("2 модели"));
    QCOMPARE(dotColor(tab->rows().last()), Theme::systemGreen().resolved(Appearance::light));

    // Editing the first (its gear) keeps its place; its count goes until the refresh has ended.
    QTRY_VERIFY(!tab->editor());
    click(tab->rows().first()->findChild<QToolButton *>(QStringLiteral("edit")));
    editor = tab->editor();
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Настройки провайдера"));
    auto *name = editor->findChild<QLineEdit *>(QStringLiteral("nameField"));
    name->setText(QStringLiteral("Переименован"));
    key(name, Qt::Key_Return); // Return saves
    // Return stores the change at once, under the same id and in the same place. Only the row's
    // label and count need time, the count because it waits for an HTTP answer.
    QCOMPARE(store->providers().first().name, QStringLiteral("Переименован"));
    QCOMPARE(store->providers().first().id, first.id);
    QTRY_COMPARE(tab->rows().first()->findChild<QLabel *>(QStringLiteral("name"))->text(),
                 QStringLiteral("Переименован"));
    QTRY_COMPARE(countText(tab->rows().first()), QStringLiteral("2 модели"));
    settle(*store);
}

void TestProvidersTab::refreshAllSkipsDisabled()
{
    // Two servers, one per provider, let the requests be told apart: any request to the second one
    // means that the disabled provider was asked.
    FakeModelServer on;
    FakeModelServer off;
    StoreFixture fixture;
    const Provider enabled = makeProvider(QStringLiteral("on"), true, on.url(QStringLiteral("/v1")));
    const Provider disabled = makeProvider(QStringLiteral("off"), false, off.url(QStringLiteral("/v1")));
    auto store = storeWith(fixture, {enabled, disabled});
    SettingsWindow window(*store);
    window.selectTab(2);
    QVERIFY(showActive(&window));
    ProvidersSettingsViewController *tab = providersTab(window);
    click(tab->findChild<QPushButton *>(QStringLiteral("refreshButton")));
    // The absence of a request proves something only after the refresh has really run. So the
    // enabled provider's request is awaited and the store settled before the other server's
    // counter is read.
    QVERIFY(on.waitForRequests(1));
    settle(*store);
    QCOMPARE(off.requestCount(), 0);
    QTRY_COMPARE(countText(tab->rows().first()), QStringLiteral("1 модель"));
    QCOMPARE(tab->rows().size(), 2);
    QCOMPARE(countText(tab->rows().last()), QString());
}

void TestProvidersTab::keyringProblemShownLive()
{
    StoreFixture fixture;
    fixture.keys->failWrites = true;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(2);
    QVERIFY(showActive(&window));
    ProvidersSettingsViewController *tab = providersTab(window);
    auto *label = tab->findChild<QLabel *>(QStringLiteral("keyringLabel"));
    // Writes already fail here, but no key has been written yet, so there is nothing to report.
    // The problem shows only after an attempt.
    QVERIFY(label->isHidden());
    Provider p = makeProvider(QStringLiteral("A"), true, QStringLiteral("http://127.0.0.1:1/v1"));
    p.apiKey = QStringLiteral("sk-secret");
    store->addProvider(p);
    flush(*store);
    QTRY_VERIFY(!label->isHidden());
    QVERIFY(label->text().startsWith(QStringLiteral("Хранилище ключей: ")));
    // The tab adds only the prefix; the reason is the store's own text. The next check makes sure
    // that this text doesn't carry the key itself.
    QCOMPARE(label->text(), QStringLiteral("Хранилище ключей: ") + store->keyringProblem());
    QVERIFY(!label->text().contains(QStringLiteral("sk-secret")));
    // The keyring takes the key again: the line goes.
    fixture.keys->failWrites = false;
    // No provider was edited in between. The key that could not be written is still pending, and
    // another flush alone is enough to store it and clear the problem.
    flush(*store);
    QTRY_VERIFY(label->isHidden());
    settle(*store);
}

// A provider whose model list could not be fetched says why on its row, and stops saying it
// once a fetch works.
void TestProvidersTab::offlineRowSaysWhy_data()
{
    QTest::addColumn<QString>("why");
    // The expected tooltip is the row's prefix followed by the store's reason. In the HTTP case
    // the reason joins the status code and the message taken from the JSON body of the reply.
    QTest::newRow("refused") << QStringLiteral("Нет связи: Не удалось подключиться к серверу: соединение отклонено");
    QTest::newRow("HTTP error") << QStringLiteral("Нет связи: HTTP 401: Incorrect API key provided.");
}

void TestProvidersTab::offlineRowSaysWhy()
{
    QFETCH(QString, why);
    StoreFixture fixture;
    FakeModelServer server;
    // The case is recognised by a word of its expected text, so rewording the first row without
    // changing this line would send it down the HTTP branch.
    const bool refused = why.contains(QStringLiteral("отклонено"));
    if (!refused)
        server.setRoute(QStringLiteral("/v1/models"),
                        FakeReply::body(R"j({"error": {"message": "Incorrect API key provided."}})j", 401));
    // The refused case needs a port on which nothing listens, the other one a server that answers
    // with an error. Both lead to a failed fetch but give different reasons.
    const QString base =
        refused ? QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort()) : server.url(QStringLiteral("/v1"));
    const Provider p = makeProvider(QStringLiteral("Дальний"), true, base);
    auto store = storeWith(fixture, {p});
    SettingsWindow window(*store);
    ProvidersSettingsViewController *tab = providersTab(window);
    // Runs the event loop until the refresh coroutine has finished, so its result is in the store
    // on the next line.
    QCoro::waitFor(store->refreshModels(p));
    // The store keeps the bare reason. mid() cuts off the 11 characters of the prefix, so the
    // second row compares with "HTTP 401: Incorrect API key provided.".
    QCOMPARE(store->providerProblem(p.id), why.mid(QStringLiteral("Нет связи: ").size()));
    tab->reload();
    ProviderRow *row = tab->rows().first();
    QCOMPARE(row->toolTip(), why);
    QCOMPARE(dotColor(row), Settings::systemRed().resolved(Appearance::light));
    // Reachable again: the reason goes.
    server.setRoute(QStringLiteral("/v1/models"),
                    FakeReply::json(QJsonDocument::fromJson(R"j({"data": []})j").object()));
    // For the refused case this moves the provider to the live server. For the HTTP case the
    // address stays the same and only the route's answer has changed, yet updating the provider
    // must fetch again there too.
    Provider fixed = p;
    fixed.baseURL = server.url(QStringLiteral("/v1"));
    store->updateProvider(fixed);
    // value() gives false for an id without an entry, so the wait covers both "not known yet" and
    // "still offline". The reply lists no models, which counts as online all the same.
    QTRY_VERIFY(store->providerOnline().value(p.id));
    QVERIFY(store->providerProblem(p.id).isEmpty());
    tab->reload();
    QCOMPARE(tab->rows().first()->toolTip(), QString());
}

// The .moc include that follows is required because a class with Q_OBJECT is defined in a .cpp;
// without it the meta-object code would be missing at link time.
QUENDRA_TEST_GUI_MAIN(TestProvidersTab)
#include "tst_ProvidersTab.moc"
