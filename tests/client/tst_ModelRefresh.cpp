/*
 * Runs AppStore against fake model servers and in-memory keyrings, and checks which servers it
 * asks for models, when and with which key. Most cases use makeStore, which puts providers.json in
 * place before the store is constructed, so that a start-up pass finds it. Results arrive while
 * the event loop runs, so the tests wait on the store's online, models and loading state or on the
 * servers' request counts before comparing.
 */
#include "model/ModelsJson.h"
#include "platform/AtomicFile.h"
#include "platform/KeyStore.h"
#include "store/Store.h"
#include "support/ClientTestUtil.h"
#include "support/ClosedPort.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

// Must give the same spelling the store uses for its lookups: upper case, no braces. HeldKeyStore
// compares ids exactly, so another form would count as a missing key.
QString keyId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}
// A keyring whose reads wait until it is opened: a collection that asks to be unlocked and
// a prompt nobody answers.
class HeldKeyStore final : public QObject, public KeyStore {
    Q_OBJECT

public:
    QCoro::Task<ReadResult> read(QString id) override
    {
        // Once the keyring is open, reads no longer suspend. The entry is looked up after the
        // wait, so a key added in the meantime is found too.
        if (!m_open)
            co_await qCoro(this, &HeldKeyStore::opened);
        co_return entries.contains(id) ? ReadResult{Status::found, entries.value(id), {}}
                                       : ReadResult{Status::notFound, {}, {}};
    }
    QCoro::Task<WriteResult> write(QString id, QString key) override
    {
        // Writing and removing do not wait for the keyring to open; only reads are held.
        entries.insert(id, key);
        co_return WriteResult{true, {}};
    }
    QCoro::Task<WriteResult> remove(QString id) override
    {
        entries.remove(id);
        co_return WriteResult{true, {}};
    }
    void open()
    {
        // Set before the signal, so a read started by a resumed reader finds the keyring open and
        // does not wait for a signal that has already passed.
        m_open = true;
        Q_EMIT opened();
    }

    QHash<QString, QString> entries;

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};
} // namespace

// The store's model refresh: start-up passes, provider changes, overlapping refreshes.
class ModelRefreshTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStore> makeStore(const QTemporaryDir &dir, const QList<Provider> &providers,
                                        std::shared_ptr<MemoryKeyStore> keys, bool startup)
    {
        // With no providers no file is written and the store starts from an empty folder.
        if (!providers.isEmpty()) {
            QDir().mkpath(dir.path());
            // Keys are removed from a copy, so a key seen by a server can only have come from the
            // key store.
            QList<Provider> stored = providers;
            for (Provider &p : stored)
                p.apiKey.reset();
            // The file is closed at the end of this block, before the store is constructed, so its
            // contents are complete by then.
            QFile file(dir.filePath("providers.json"));
            if (!file.open(QIODevice::WriteOnly))
                return nullptr;
            file.write(ModelsJson::encodeProviders(stored));
        }
        AppStore::Options options;
        options.dataDir = dir.path();
        options.keyStore = std::move(keys);
        // False leaves out the start-up pass, so that requests come only from the provider changes
        // a test makes.
        options.startupRefresh = startup;
        return std::make_unique<AppStore>(options);
    }

private Q_SLOTS:
    void startupSinglePassWhenOneIsOnline()
    {
        FakeModelServer online;
        online.setModels({"m1", "m2"});
        FakeModelServer disabledServer;
        QTemporaryDir dir;
        const Provider offline =
            makeProvider(ProviderKind::openai, QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort()));
        const Provider reachable = makeProvider(ProviderKind::openai, online.url("/v1"));
        Provider disabled = makeProvider(ProviderKind::openai, disabledServer.url("/v1"));
        disabled.enabled = false;
        auto keys = std::make_shared<MemoryKeyStore>();
        keys->entries.insert(keyId(reachable.id), "k-online");
        auto store = makeStore(dir, {offline, reachable, disabled}, keys, true);
        QVERIFY(store);
        QVERIFY(QTest::qWaitFor([&] { return store->providerOnline().value(reachable.id); }, 5000));
        // The default of true makes a missing entry fail: the offline provider must be recorded as
        // offline, not merely be absent.
        QCOMPARE(store->providerOnline().value(offline.id, true), false);
        QCOMPARE(store->models().value(reachable.id).size(), 2);
        QVERIFY(!store->models().contains(offline.id));
        QCOMPARE(online.requests().value(0).header("authorization"), "Bearer k-online");
        const Conversation *selected = store->chat(*store->selectedChatID());
        QVERIFY(selected);
        // Nothing was chosen by hand; the first model of the only reachable provider is selected.
        QCOMPARE(selected->modelID, std::optional<QString>("m1"));
        QCOMPARE(selected->providerID, std::optional(reachable.id));
        QVERIFY(store->modelsLoading().isEmpty());
        // No second pass after the 3 s wait, and the disabled provider is never asked.
        QTest::qWait(3500);
        QCOMPARE(online.requestCount(), 1);
        QCOMPARE(disabledServer.requestCount(), 0);
    }

    // A keyring that does not answer holds the model lists back only for its bound: they are
    // asked for without the key, and again with it once the keyring answers.
    void startupGoesOnWhenTheKeyringIsSilent()
    {
        FakeModelServer server;
        server.setModels({"m1"});
        QTemporaryDir dir;
        const Provider p = makeProvider(ProviderKind::openai, server.url("/v1"));
        // The store is set up by hand because makeStore accepts only a MemoryKeyStore and does not
        // set the keyring time limit.
        QList<Provider> stored{p};
        stored.first().apiKey.reset();
        {
            QFile file(dir.filePath("providers.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ModelsJson::encodeProviders(stored));
        }
        auto keys = std::make_shared<HeldKeyStore>();
        keys->entries.insert(keyId(p.id), "k-late");
        AppStore::Options options;
        options.dataDir = dir.path();
        options.keyStore = keys;
        // A short limit, so the request without a key goes out soon while the read is still held.
        options.keyringAnswerMs = 200;
        AppStore store(options);
        QVERIFY(server.waitForRequests(1, 5000));
        QVERIFY(!store.keyringProblem().isEmpty());
        // An empty value means that the first request carried no authorization header.
        QCOMPARE(server.requests().value(0).header("authorization"), QByteArray());
        // Releases the held read. The key then arrives late and leads to the second request.
        keys->open();
        QVERIFY(server.waitForRequests(2, 5000));
        QCOMPARE(server.requests().value(1).header("authorization"), "Bearer k-late");
        QVERIFY(QTest::qWaitFor([&] { return store.providerOnline().value(p.id); }, 5000));
    }

    void startupRetriesOnceAfterThreeSeconds()
    {
        FakeModelServer server;
        // The queued 503 is used up by the first request, and the second gets the model list set
        // below.
        server.enqueue(FakeReply::body("starting", 503));
        server.setModels({"late"});
        QTemporaryDir dir;
        const Provider p = makeProvider(ProviderKind::ollama, server.url());
        QElapsedTimer timer;
        timer.start();
        auto store = makeStore(dir, {p}, std::make_shared<MemoryKeyStore>(), true);
        // Waits for the entry to exist, since a lookup without one would also give false and hide
        // that the first pass had not finished.
        QVERIFY(QTest::qWaitFor([&] { return store->providerOnline().contains(p.id); }, 3000));
        QCOMPARE(store->providerOnline().value(p.id), false);
        QVERIFY(QTest::qWaitFor([&] { return store->providerOnline().value(p.id); }, 6000));
        // The timer started before the store was built, so it cannot show less than the real wait.
        // The 100 ms below three seconds allow for timer inaccuracy.
        QVERIFY2(timer.elapsed() >= 2900, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(server.requestCount(), 2);
        QCOMPARE(store->allModels().value(0).id, "late");
    }

    void changeSupersedesSlowerRefresh()
    {
        FakeModelServer slow;
        FakeReply late = FakeReply::json(QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "old"}}}}});
        // Holds the old answer back for 800 ms, so that it arrives after the new one.
        late.headDelayMs = 800;
        slow.enqueue(late);
        FakeModelServer fast;
        fast.setModels({"new"});
        QTemporaryDir dir;
        auto store = makeStore(dir, {}, std::make_shared<MemoryKeyStore>(), false);
        Provider p = makeProvider(ProviderKind::openai, slow.url("/v1"));
        store->addProvider(p);
        // addProvider marks the provider as loading before it returns, without a turn of the event
        // loop.
        QVERIFY(store->modelsLoading().contains(p.id));
        // The change must come after the first request has reached the slow server; otherwise
        // there would be no overlap to test.
        QVERIFY(slow.waitForRequests(1));
        p.baseURL = fast.url("/v1");
        // The id stays the same and only the address differs, so both refreshes report for one
        // provider.
        store->updateProvider(p);
        QVERIFY(QTest::qWaitFor([&] { return store->models().contains(p.id); }, 3000));
        QCOMPARE(store->models().value(p.id).value(0).id, "new");
        // The first refresh still runs: the provider is still loading.
        QVERIFY(store->modelsLoading().contains(p.id));
        // Loading is empty only when both refreshes have ended. By then the late "old" list has
        // arrived and must not have replaced "new".
        QVERIFY(QTest::qWaitFor([&] { return store->modelsLoading().isEmpty(); }, 3000));
        QCOMPARE(store->models().value(p.id).size(), 1);
        QCOMPARE(store->models().value(p.id).value(0).id, "new");
        QCOMPARE(store->providerOnline().value(p.id), true);
    }

    void disabledProviderIsFetchedButNotOffered()
    {
        FakeModelServer server;
        server.setModels({"hidden"});
        QTemporaryDir dir;
        auto store = makeStore(dir, {}, std::make_shared<MemoryKeyStore>(), false);
        Provider enabled =
            makeProvider(ProviderKind::openai, QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort()));
        Provider p = makeProvider(ProviderKind::openai, server.url("/v1"));
        p.enabled = false;
        store->addProvider(p);
        store->addProvider(enabled);
        QVERIFY(QTest::qWaitFor([&] { return store->modelsLoading().isEmpty(); }, 3000));
        // Adding a disabled provider does fetch its models, whereas the start-up pass leaves such
        // a provider alone.
        QCOMPARE(store->models().value(p.id).value(0).id, "hidden");
        QCOMPARE(store->providerOnline().value(enabled.id), false);
        // Nothing is offered: one provider is disabled and the other cannot be reached.
        QVERIFY(store->allModels().isEmpty());
        // Looking up the provider by model id still finds the disabled one, though its model is
        // not in the offered list.
        QCOMPARE(store->provider(QStringLiteral("hidden")).value_or(Provider{}).id, p.id);
    }
};

QUENDRA_TEST_MAIN(ModelRefreshTest)
#include "tst_ModelRefresh.moc"
