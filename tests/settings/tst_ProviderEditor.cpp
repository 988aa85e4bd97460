/*
 * Drives the provider editor as a user would, with clicks and keys sent to its window, and checks
 * what it shows and which Provider it passes to onSave. Most tests open the editor alone and find
 * its controls by object name; connection tests point it at a local fake server and wait for
 * testFinished. The last test opens it from the settings window over a real store whose keyring
 * answers late, so that saving goes through to the stored provider. Tests that send input first
 * make the window active, because keys reach whichever widget has the focus.
 */
#include "SettingsTestUtil.h"

#include "support/ClosedPort.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"
#include "ui/settings/ProviderEditorWindowController.h"
#include "ui/settings/ProvidersSettingsViewController.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsWindow.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <QCoro/QCoroSignal>

using namespace SettingsTest;

// Lets a test data column and QFETCH carry the optional kind; it has to come before their first
// use with this type.
Q_DECLARE_METATYPE(std::optional<ProviderKind>)

class TestProviderEditor final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first and then runs the test of the same name once per
    // row.
    void fill_data();
    void fill();
    void kindChange_data();
    void kindChange();
    void validation_data();
    void validation();
    void saveBuildsProvider();
    void returnSaves();
    void connectionTest_data();
    void connectionTest();
    void oneTestAtATime();
    void keyNeverShown_data();
    void keyNeverShown();
    void keyFieldIsPassword();
    void staleEditorKeepsKey();
};

namespace {

// findChild gives null when no child has that name and type, so the object names set in the editor
// must stay in step with the ones used here.
QLineEdit *field(QWidget *editor, const char *name)
{
    return editor->findChild<QLineEdit *>(QLatin1String(name));
}

QComboBox *kinds(QWidget *editor)
{
    return editor->findChild<QComboBox *>(QStringLiteral("kindPopup"));
}

QLabel *result(QWidget *editor)
{
    return editor->findChild<QLabel *>(QStringLiteral("resultLabel"));
}

QColor resultColor(QWidget *editor)
{
    return result(editor)->palette().color(QPalette::WindowText);
}

// A disabled provider with its own name and key: these values differ from what a new editor fills
// in, so one lost during editing shows up in a comparison.
Provider stored(const QString &url = QStringLiteral("http://127.0.0.1:9/v1"))
{
    return Provider{
        QUuid::createUuid(), QStringLiteral("Мой"), ProviderKind::anthropic, url, QStringLiteral("sk-1"), false};
}

// A keyring that answers a read only when told to.
class LateKeyStore final : public QObject, public KeyStore {
    Q_OBJECT

public:
    // Waits for the next released signal and only then looks the id up, so the answer reflects the
    // entries at that moment. A read begun after a release waits for another one. The id is taken
    // by value, which keeps it alive while the coroutine is suspended.
    QCoro::Task<ReadResult> read(QString id) override
    {
        co_await qCoro(this, &LateKeyStore::released);
        co_return ReadResult{entries.contains(id) ? Status::found : Status::notFound, entries.value(id), {}};
    }
    // Writes and removals finish at once; only reads are held back.
    QCoro::Task<WriteResult> write(QString id, QString key) override
    {
        entries.insert(id, key);
        co_return WriteResult{true, {}};
    }
    QCoro::Task<WriteResult> remove(QString id) override
    {
        entries.remove(id);
        co_return WriteResult{true, {}};
    }
    void release() { Q_EMIT released(); }

    QHash<QString, QString> entries;

Q_SIGNALS:
    void released();
};

} // namespace

void TestProviderEditor::fill_data()
{
    // The source decides which constructor argument is filled: with 0 only the default kind
    // counts, with 1 the preset, with 2 the stored provider.
    QTest::addColumn<int>("source"); // 0 none, 1 preset, 2 provider
    QTest::addColumn<std::optional<ProviderKind>>("defaultKind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    const auto none = std::optional<ProviderKind>();
    QTest::newRow("openai") << 0 << std::optional(ProviderKind::openai) << "Новый провайдер" << 0 << "vLLM"
                            << defaultBaseURL(ProviderKind::openai) << "";
    QTest::newRow("no kind -> openai") << 0 << none << "Новый провайдер" << 0 << "vLLM"
                                       << defaultBaseURL(ProviderKind::openai) << "";
    QTest::newRow("ollama") << 0 << std::optional(ProviderKind::ollama) << "Новый провайдер" << 1 << "Ollama"
                            << defaultBaseURL(ProviderKind::ollama) << "";
    // The URL follows the kind, but the name does not: Gemini gets "vLLM" just as OpenAI does, and
    // only Ollama has a name of its own here.
    QTest::newRow("gemini") << 0 << std::optional(ProviderKind::gemini) << "Новый провайдер" << 3 << "vLLM"
                            << defaultBaseURL(ProviderKind::gemini) << "";
    // A preset fills the name, kind and address, yet the title still says the provider is new;
    // only an existing provider changes it.
    QTest::newRow("preset") << 1 << none << "Новый провайдер" << 2 << "Anthropic (Claude)"
                            << ProviderPreset::cloudPresets().at(1).baseURL << "";
    QTest::newRow("provider") << 2 << none << "Настройки провайдера" << 2 << "Мой"
                              << "http://127.0.0.1:9/v1"
                              << "sk-1";
}

void TestProviderEditor::fill()
{
    QFETCH(int, source);
    QFETCH(std::optional<ProviderKind>, defaultKind);
    QFETCH(QString, title);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, key);
    const std::optional<ProviderPreset> preset =
        source == 1 ? std::optional(ProviderPreset::cloudPresets().at(1)) : std::nullopt;
    const std::optional<Provider> provider = source == 2 ? std::optional(stored()) : std::nullopt;
    ProviderEditorWindowController editor(provider, defaultKind, preset);
    QCOMPARE(editor.windowTitle(), title);
    QCOMPARE(kinds(&editor)->currentIndex(), kind);
    QCOMPARE(field(&editor, "nameField")->text(), name);
    QCOMPARE(field(&editor, "urlField")->text(), url);
    QCOMPARE(field(&editor, "keyField")->text(), key);
    QCOMPARE(editor.size(), QSize(480, 300));
    QCOMPARE(result(&editor)->text(), QString());
    QCOMPARE(kinds(&editor)->count(), 4);
    // The kind numbers in the data rows are positions in this pop-up, so reordering its items
    // changes what those rows mean.
    QCOMPARE(kinds(&editor)->itemText(0), QStringLiteral("OpenAI-совместимый (Tessun, Morvel, vLLM)"));
    QCOMPARE(kinds(&editor)->itemText(3), QStringLiteral("Google Gemini"));
}

void TestProviderEditor::kindChange_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("toKind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default follows") << defaultBaseURL(ProviderKind::ollama) << 0
                                     << defaultBaseURL(ProviderKind::openai);
    QTest::newRow("and back") << defaultBaseURL(ProviderKind::openai) << 1 << defaultBaseURL(ProviderKind::ollama);
    QTest::newRow("to gemini") << defaultBaseURL(ProviderKind::anthropic) << 3 << defaultBaseURL(ProviderKind::gemini);
    // An empty address counts as not typed, so the chosen kind may fill it.
    QTest::newRow("empty gets default") << QString() << 2 << defaultBaseURL(ProviderKind::anthropic);
    QTest::newRow("typed url stays") << "http://my:1/v1" << 1 << "http://my:1/v1";
    // A preset's address is not the default of a kind, so it is kept like a typed one.
    QTest::newRow("preset url stays") << ProviderPreset::cloudPresets().at(3).baseURL << 2
                                      << ProviderPreset::cloudPresets().at(3).baseURL;
    // The comparison with the defaults is exact: one trailing space is enough to make the address
    // the user's own.
    QTest::newRow("default with a space is typed")
        << defaultBaseURL(ProviderKind::openai) + " " << 1 << defaultBaseURL(ProviderKind::openai) + " ";
}

void TestProviderEditor::kindChange()
{
    QFETCH(QString, url);
    QFETCH(int, toKind);
    QFETCH(QString, expected);
    ProviderEditorWindowController editor(std::nullopt, ProviderKind::ollama, std::nullopt);
    QVERIFY(showActive(&editor));
    QComboBox *popup = kinds(&editor);
    // Starts the pop-up away from the target, so at least one key press is needed. The URL is set
    // after this step, so whatever the index change does to the field is overwritten.
    popup->setCurrentIndex(toKind == 0 ? 1 : 0);
    field(&editor, "urlField")->setText(url);
    // The user's choice from the keyboard: the pop-up moves and reports it.
    while (popup->currentIndex() < toKind)
        key(popup, Qt::Key_Down);
    // Just one of the two loops runs: target 0 starts at 1 and takes one Up, while target 3 starts
    // at 0 and takes three Downs, passing the kinds between.
    while (popup->currentIndex() > toKind)
        key(popup, Qt::Key_Up);
    QCOMPARE(field(&editor, "urlField")->text(), expected);
}

void TestProviderEditor::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message"); // empty: saved
    QTest::newRow("empty name") << ""
                                << "http://h/v1"
                                << "Заполните название и URL";
    QTest::newRow("empty url") << "x"
                               << ""
                               << "Заполните название и URL";
    // The name is tested for being empty without trimming, so three spaces are accepted and saved
    // as they are.
    QTest::newRow("spaces name passes") << "   "
                                        << "http://h/v1"
                                        << "";
    // Text before a colon can be read as a scheme, here "localhost", so having something in that
    // place is not enough to make the address valid.
    QTest::newRow("no scheme") << "x"
                               << "localhost:8001/v1"
                               << "Некорректный URL: localhost:8001/v1";
    QTest::newRow("ftp") << "x"
                         << "ftp://h/v1"
                         << "Некорректный URL: ftp://h/v1";
    // The break sits inside the address, where trimming the ends cannot remove it, and the message
    // repeats the text unchanged.
    QTest::newRow("pasted line break") << "x"
                                       << "http://h\n:8001/v1"
                                       << "Некорректный URL: http://h\n:8001/v1";
    QTest::newRow("spaces around are fine") << "x"
                                            << "  http://h:8001/v1/ "
                                            << "";
}

void TestProviderEditor::validation()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, message);
    ProviderEditorWindowController editor(std::nullopt, ProviderKind::openai, std::nullopt);
    QVERIFY(showActive(&editor));
    // Stays empty unless onSave runs, which is how the test tells a refused save from an accepted
    // one. It is read straight after the click, so saving must not be put off to a later event.
    std::optional<Provider> saved;
    editor.onSave = [&saved](const Provider &p) { saved = p; };
    field(&editor, "nameField")->setText(name);
    field(&editor, "urlField")->setText(url);
    click(editor.findChild<QPushButton *>(QStringLiteral("saveButton")));
    if (message.isEmpty()) {
        QVERIFY(saved);
        // Stored as typed: the client trims when it forms its requests.
        QCOMPARE(saved->baseURL, url);
        QCOMPARE(saved->name, name);
        QVERIFY(!editor.isVisible());
        return;
    }
    QVERIFY(!saved);
    QVERIFY(editor.isVisible());
    QCOMPARE(result(&editor)->text(), message);
    QCOMPARE(resultColor(&editor), Settings::systemRed().resolved(Appearance::light));
    QCOMPARE(field(&editor, "urlField")->text(), url); // the fields keep their text
}

void TestProviderEditor::saveBuildsProvider()
{
    const Provider original = stored();
    ProviderEditorWindowController editor(original, std::nullopt, std::nullopt);
    QVERIFY(showActive(&editor));
    std::optional<Provider> saved;
    editor.onSave = [&saved](const Provider &p) { saved = p; };
    // typeInto selects everything and presses Backspace before typing, so an empty text simply
    // clears the field.
    typeInto(field(&editor, "keyField"), QString()); // the user clears the key
    // The stored kind is Anthropic at position 2; one Up moves to position 1, Ollama.
    key(kinds(&editor), Qt::Key_Up);
    click(editor.findChild<QPushButton *>(QStringLiteral("saveButton")));
    QVERIFY(saved);
    // Editing keeps the id and the disabled state, neither of which is set through the fields used
    // here.
    QCOMPARE(saved->id, original.id);
    QCOMPARE(saved->enabled, false);
    QCOMPARE(saved->kind, ProviderKind::ollama);
    // A cleared field must give no key at all, not a key holding an empty string.
    QCOMPARE(saved->apiKey, std::optional<QString>());

    ProviderEditorWindowController fresh(std::nullopt, ProviderKind::openai, std::nullopt);
    QVERIFY(showActive(&fresh));
    fresh.onSave = [&saved](const Provider &p) { saved = p; };
    typeInto(field(&fresh, "keyField"), QStringLiteral("sk-new"));
    click(fresh.findChild<QPushButton *>(QStringLiteral("saveButton")));
    QVERIFY(!saved->id.isNull());
    // saved still holds the first editor's result until the second one calls onSave, so a
    // different id proves both that the new save arrived and that it made an id of its own.
    QVERIFY(saved->id != original.id);
    QVERIFY(saved->enabled);
    QCOMPARE(saved->name, QStringLiteral("vLLM"));
    QCOMPARE(saved->apiKey, std::optional<QString>(QStringLiteral("sk-new")));
}

void TestProviderEditor::returnSaves()
{
    ProviderEditorWindowController editor(std::nullopt, ProviderKind::ollama, std::nullopt);
    QVERIFY(showActive(&editor));
    int saves = 0;
    editor.onSave = [&saves](const Provider &) { ++saves; };
    // Return in the key field is tried only if Return in the URL field saved nothing, because a
    // save closes the editor.
    for (const char *name : {"urlField", "keyField"}) {
        key(field(&editor, name), Qt::Key_Return);
        if (saves)
            break;
    }
    // One press must save once, even though both the field and a default button can react to
    // Return.
    QCOMPARE(saves, 1);
    QVERIFY(!editor.isVisible());
}

void TestProviderEditor::connectionTest_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("expected");
    // An empty model list is still a successful connection, reported as 0 models.
    QTest::newRow("empty list") << QStringList() << false << "✅ Доступно моделей: 0";
    QTest::newRow("two") << QStringList{"a", "b"} << false << "✅ Доступно моделей: 2";
    QTest::newRow("closed port") << QStringList() << true
                                 << "❌ Не удалось подключиться к серверу: соединение отклонено";
}

void TestProviderEditor::connectionTest()
{
    QFETCH(QStringList, models);
    QFETCH(bool, closed);
    QFETCH(QString, expected);
    FakeModelServer server;
    server.setModels(models);
    ProviderEditorWindowController editor(std::nullopt, ProviderKind::openai, std::nullopt);
    QVERIFY(showActive(&editor));
    field(&editor, "urlField")
        ->setText(closed ? QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())
                         : server.url(QStringLiteral("/v1")));
    field(&editor, "nameField")->clear(); // the name plays no part in a test
    // The spy is set up before the click so that the signal cannot be missed.
    QSignalSpy finished(&editor, &ProviderEditorWindowController::testFinished);
    click(editor.findChild<QPushButton *>(QStringLiteral("testButton")));
    // Checked without waiting: the progress text and the testing state must be in place as soon as
    // the click has been handled, before an answer arrives.
    QCOMPARE(result(&editor)->text(), QStringLiteral("Проверка…"));
    QVERIFY(editor.isTesting());
    QVERIFY(finished.wait(10000));
    QVERIFY(!editor.isTesting());
    QCOMPARE(result(&editor)->text(), expected);
    QCOMPARE(resultColor(&editor), (closed ? Settings::systemRed() : Theme::systemGreen()).resolved(Appearance::light));
    // The models path is added to the base address: "/v1" becomes "/v1/models".
    if (!closed)
        QCOMPARE(server.requests().first().path, QStringLiteral("/v1/models"));
}

void TestProviderEditor::oneTestAtATime()
{
    FakeModelServer server;
    FakeReply slow = FakeReply::json(QJsonObject{{"data", QJsonArray{}}});
    // Holding the reply for 300 ms keeps the first test running when the second click comes.
    slow.headDelayMs = 300;
    server.enqueue(slow);
    ProviderEditorWindowController editor(std::nullopt, ProviderKind::openai, std::nullopt);
    QVERIFY(showActive(&editor));
    field(&editor, "urlField")->setText(server.url(QStringLiteral("/v1")));
    QSignalSpy finished(&editor, &ProviderEditorWindowController::testFinished);
    auto *button = editor.findChild<QPushButton *>(QStringLiteral("testButton"));
    click(button);
    click(button);
    QVERIFY(finished.wait(10000));
    // Gives a second request or a second finished signal time to appear before both are counted.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(server.requestCount(), 1);
}

void TestProviderEditor::keyNeverShown_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    // The two rows differ in how the server repeats the key: as plain text, or percent-encoded as
    // in a query string. The key's Cyrillic letters make these two forms different, so masking
    // only one of them would not be enough.
    QTest::newRow("openai echoes the bearer")
        << int(ProviderKind::openai) << QByteArray("{\"error\":\"bad key sk-секрет-42 given\"}");
    QTest::newRow("gemini echoes the query")
        << int(ProviderKind::gemini) << QByteArray("GET /models?key=sk-%D1%81%D0%B5%D0%BA%D1%80%D0%B5%D1%82-42");
}

void TestProviderEditor::keyNeverShown()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    const QString secret = QStringLiteral("sk-секрет-42");
    FakeModelServer server;
    server.enqueue(FakeReply::body(body, 401));
    ProviderEditorWindowController editor(std::nullopt, ProviderKind(kind), std::nullopt);
    QVERIFY(showActive(&editor));
    field(&editor, "urlField")
        ->setText(server.url(kind == int(ProviderKind::gemini) ? QStringLiteral("/gemini") : QStringLiteral("/v1")));
    typeInto(field(&editor, "keyField"), secret);
    QSignalSpy finished(&editor, &ProviderEditorWindowController::testFinished);
    click(editor.findChild<QPushButton *>(QStringLiteral("testButton")));
    QVERIFY(finished.wait(10000));
    const QString shown = result(&editor)->text();
    QVERIFY2(shown.startsWith(QStringLiteral("❌ HTTP 401: ")), qPrintable(shown));
    // The dots show that the server's text was displayed with the key masked. Without this check,
    // a message that dropped the body altogether would also pass the ones below.
    QVERIFY2(shown.contains(QStringLiteral("•••")), qPrintable(shown));
    QVERIFY(!shown.contains(secret));
    // Percent-encoding may use upper or lower case hex digits, so case is ignored.
    QVERIFY(!shown.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret)), Qt::CaseInsensitive));
    QVERIFY(!result(&editor)->toolTip().contains(secret));
}

void TestProviderEditor::keyFieldIsPassword()
{
    ProviderEditorWindowController editor(stored(), std::nullopt, std::nullopt);
    QLineEdit *keyField = field(&editor, "keyField");
    QCOMPARE(keyField->echoMode(), QLineEdit::Password);
    // These hints tell an input method not to store the text, suggest words from it or show it,
    // which the password echo mode alone leaves to the platform.
    QVERIFY(keyField->inputMethodHints() & Qt::ImhSensitiveData);
    QVERIFY(keyField->inputMethodHints() & Qt::ImhNoPredictiveText);
    QVERIFY(keyField->inputMethodHints() & Qt::ImhHiddenText);
    QVERIFY(showActive(&editor));
    // Copying a masked key leaves the clipboard as it was.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The keys below go to the window, which hands them to the focused widget, so the field needs
    // both the focus and a selection for copy and cut to have something to act on.
    keyField->setFocus();
    keyField->selectAll();
    QTest::keyClick(editor.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(editor.windowHandle(), Qt::Key_X, Qt::ControlModifier);
    // (Cut still removes the selection, as in any password field, without copying it.)
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
}

void TestProviderEditor::staleEditorKeepsKey()
{
    // A provider whose key the keyring hands over late; an editor opened before that shows
    // an empty key field.
    StoreFixture fixture;
    Provider p = stored();
    p.apiKey.reset();
    fixture.put(QStringLiteral("providers.json"), ModelsJson::encodeProviders({p}));
    auto keys = std::make_shared<LateKeyStore>();
    // The entry is stored under the id in upper case without braces, the form the store asks for;
    // under another form the read would answer notFound.
    keys->entries.insert(p.id.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("sk-from-keyring"));
    AppStore::Options options;
    options.dataDir = fixture.dir;
    options.keyStore = keys;
    options.startupRefresh = false;
    AppStore store(options);

    // The order of the passes matters. The first begins with the key still held back and ends with
    // it in the store; the second relies on that and opens an editor that shows the key from the
    // start.
    for (const bool edited : {false, true}) {
        SettingsWindow window(store);
        window.selectTab(2);
        QVERIFY(showActive(&window));
        auto *tab = qobject_cast<ProvidersSettingsViewController *>(window.loadedTab(2));
        tab->editProvider(p.id);
        ProviderEditorWindowController *editor = tab->editor();
        QVERIFY(editor);
        if (!edited) {
            QCOMPARE(field(editor, "keyField")->text(), QString());
            // The key arrives while the editor is already open, so the store has it and the field
            // does not.
            keys->release();
            QTRY_COMPARE(store.providers().first().apiKey, std::optional<QString>(QStringLiteral("sk-from-keyring")));
            field(editor, "nameField")->setText(QStringLiteral("Новое имя"));
            // The key field is empty but was never touched, so saving must change the name alone.
            // Taking the empty field at its word would wipe the key that came from the keyring.
            click(editor->findChild<QPushButton *>(QStringLiteral("saveButton")));
            QCOMPARE(store.providers().first().name, QStringLiteral("Новое имя"));
            QCOMPARE(store.providers().first().apiKey, std::optional<QString>(QStringLiteral("sk-from-keyring")));
        } else {
            // Clearing the key on purpose still removes it.
            QCOMPARE(field(editor, "keyField")->text(), QStringLiteral("sk-from-keyring"));
            // The field is just as empty at saving as in the first pass, but this time the user
            // emptied it, and that difference decides whether the key goes.
            typeInto(field(editor, "keyField"), QString());
            click(editor->findChild<QPushButton *>(QStringLiteral("saveButton")));
            QCOMPARE(store.providers().first().apiKey, std::optional<QString>());
        }
        settle(store);
    }
}

QUENDRA_TEST_GUI_MAIN(TestProviderEditor)
#include "tst_ProviderEditor.moc"
