#include "tst_ComposerFixture.h"

#include "ui/chat/Toasts.h"
#include "ui/chat/WelcomeView.h"

#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

// The welcome screen: its texts, the new-chat button once a provider exists, and quick
// connect to local servers before any does.
class TestWelcome final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textsAndQuickConnectRow()
    {
        StoreFixture fixture;
        auto store = fixture.open();
        WelcomeView view(*store);
        QStringList labels;
        for (QLabel *label : view.findChildren<QLabel *>())
            if (!label->text().isEmpty())
                labels << label->text();
        QVERIFY(labels.contains(u"Квендра"_s));
        QVERIFY(labels.contains(u"Быстрое подключение:"_s));
        QVERIFY(labels.contains(u"Локальный чат с моделями на вашем сервере: Tessun, Morvel, vLLM, Ollama.\n"
                                u"В режиме «Агент» модель умеет выполнять команды, читать и записывать файлы, "
                                u"искать в интернете."_s));
        QVERIFY(!view.newChatButton());
        QStringList titles;
        for (QPushButton *button : view.quickConnectButtons())
            titles << button->text();
        QCOMPARE(titles, (QStringList{u"Tessun"_s, u"Morvel"_s, u"vLLM"_s, u"Ollama"_s}));
    }

    // The quick-connect presets: the Tessun server on the local network, the others on this
    // machine; vLLM and Ollama share the provider editor's default base URLs.
    void presets()
    {
        const QList<ProviderPreset> &presets = ProviderPreset::localPresets();
        QCOMPARE(presets.size(), 4);
        QCOMPARE(presets.at(0).kind, ProviderKind::openai);
        QVERIFY(presets.at(0).baseURL.endsWith(u":8081/v1"_s));
        QCOMPARE(presets.at(1).baseURL, u"http://127.0.0.1:8081/v1"_s);
        QCOMPARE(presets.at(2).baseURL, defaultBaseURL(ProviderKind::openai));
        QCOMPARE(presets.at(2).baseURL, u"http://127.0.0.1:8001/v1"_s);
        QCOMPARE(presets.at(3).kind, ProviderKind::ollama);
        QCOMPARE(presets.at(3).baseURL, defaultBaseURL(ProviderKind::ollama));
        QCOMPARE(presets.at(3).baseURL, u"http://127.0.0.1:11434"_s);
    }

    void quickConnect_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<ProviderKind>("kind");
        QTest::addColumn<QString>("baseURL");
        // Tessun is left out: its server is on the network, and tests stay on this machine.
        QTest::newRow("Morvel") << 1 << u"Morvel"_s << ProviderKind::openai << u"http://127.0.0.1:8081/v1"_s;
        QTest::newRow("vLLM") << 2 << u"vLLM"_s << ProviderKind::openai << u"http://127.0.0.1:8001/v1"_s;
        QTest::newRow("Ollama") << 3 << u"Ollama"_s << ProviderKind::ollama << u"http://127.0.0.1:11434"_s;
    }

    // A click adds one enabled provider without a key; the row stays, no chat is opened, and
    // a second click adds a second provider.
    void quickConnect()
    {
        QFETCH(int, button);
        QFETCH(QString, name);
        QFETCH(ProviderKind, kind);
        QFETCH(QString, baseURL);
        StoreFixture fixture;
        auto store = fixture.open();
        // In a root of its own, as in the chat pane, whose toasts lie over the root.
        QWidget pane;
        pane.resize(810, 700);
        auto *welcome = new WelcomeView(*store, &pane);
        welcome->resize(pane.size());
        WelcomeView &view = *welcome;
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        const qsizetype chats = store->conversations().size();
        QTest::mouseClick(view.quickConnectButtons().at(button), Qt::LeftButton);
        QCOMPARE(store->providers().size(), 1);
        // The click is answered: a toast names what was added and where it is.
        const QList<ToastView *> toasts = pane.findChildren<ToastView *>();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first()->text(), u"Добавлен провайдер «"_s + name + u"» — "_s + baseURL);
        QVERIFY(toasts.first()->isVisible());
        const Provider &added = store->providers().first();
        QCOMPARE(added.name, name);
        QCOMPARE(added.kind, kind);
        QCOMPARE(added.baseURL, baseURL);
        QVERIFY(!added.apiKey);
        QVERIFY(added.enabled);
        QVERIFY(!added.id.isNull());
        QCOMPARE(view.quickConnectButtons().size(), 4);
        QVERIFY(view.quickConnectButtons().at(button)->isVisible());
        QCOMPARE(store->conversations().size(), chats);
        QTest::mouseClick(view.quickConnectButtons().at(button), Qt::LeftButton);
        QCOMPARE(store->providers().size(), 2);
        QVERIFY(store->providers().at(0).id != store->providers().at(1).id);
        settle(*store);
    }

    // With a provider: the new-chat button, which opens and selects a chat.
    void newChatButton()
    {
        StoreFixture fixture;
        auto store = fixture.open();
        store->addProvider(Provider{QUuid::createUuid(), u"p"_s, ProviderKind::openai, u"http://127.0.0.1:9/v1"_s,
                                    std::nullopt, true});
        store->deleteChat(*store->selectedChatID());
        QVERIFY(!store->selectedChatID());
        WelcomeView view(*store);
        QVERIFY(view.quickConnectButtons().isEmpty());
        QVERIFY(view.newChatButton());
        QCOMPARE(view.newChatButton()->text(), u"Новый чат (Ctrl+N)"_s);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(view.newChatButton(), Qt::LeftButton);
        QVERIFY(store->selectedChatID());
        settle(*store);
    }
};

QUENDRA_TEST_GUI_MAIN(TestWelcome)
#include "tst_Welcome.moc"
