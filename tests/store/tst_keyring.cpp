#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// Runs a task to its end on the test's event loop.
template <typename T>
T await(QCoro::Task<T> task)
{
    // Stays empty until the coroutine finishes; on a timeout the caller gets a default-constructed
    // T, so a comparison against an expected value is what exposes it.
    std::optional<T> result;
    auto done = [&result](QCoro::Task<T> t) -> QCoro::Task<void> { result = co_await t; };
    auto running = done(std::move(task));
    QElapsedTimer clock;
    clock.start();
    while (!result && clock.elapsed() < 20000)
        QTest::qWait(10);
    return result.value_or(T{});
}

// For tasks whose result doesn't matter, including void ones, which await() can't hold in an
// optional. QVERIFY returns from this helper only: after a timeout the test is marked failed, but
// the caller carries on.
template <typename T>
void awaitDone(QCoro::Task<T> task)
{
    bool done = false;
    auto run = [&done](QCoro::Task<T> t) -> QCoro::Task<void> {
        co_await t;
        done = true;
    };
    auto running = run(std::move(task));
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000)
        QTest::qWait(10);
    QVERIFY(done);
}

// Entry name for a provider's key: the UUID without braces in upper case, e.g. {a1b2...} becomes
// A1B2.... It has to match the name AppStore writes under, or the direct reads below find nothing.
QString keyName(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Keys in a real Secret Service: the test command runs a throw-away GNOME keyring on a
// private D-Bus session.
class TestKeyring final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes Qt Test skip every test slot.
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run through scripts/with-keyring: these tests need a Secret Service");
    }

    void systemStoreRoundTrip()
    {
        auto keys = makeSystemKeyStore();
        // A fresh UUID guarantees that the first read finds nothing, whatever the keyring already
        // holds.
        const QString id = keyName(QUuid::createUuid());
        QCOMPARE(await(keys->read(id)).status, KeyStore::Status::notFound);
        // The Cyrillic letters show that non-ASCII text survives the trip.
        QVERIFY(await(keys->write(id, u"sk-секрет"_s)).ok);
        const auto read = await(keys->read(id));
        QCOMPARE(read.status, KeyStore::Status::found);
        QCOMPARE(read.key, u"sk-секрет"_s);
        QVERIFY(await(keys->write(id, u"sk-2"_s)).ok);
        QCOMPARE(await(keys->read(id)).key, u"sk-2"_s);
        QVERIFY(await(keys->remove(id)).ok);
        QCOMPARE(await(keys->read(id)).status, KeyStore::Status::notFound);
        QVERIFY(await(keys->remove(id)).ok); // removing what is gone is fine
    }

    void quitWaitsForTheKeyring()
    {
        StoreFixture f;
        std::shared_ptr<KeyStore> system = makeSystemKeyStore();
        AppStore::Options options;
        options.dataDir = f.dir;
        options.keyStore = system;
        options.startupRefresh = false;
        const Provider p{QUuid::createUuid(),        u"p"_s,      ProviderKind::openai,
                         u"http://127.0.0.1:9/v1"_s, u"sk-new"_s, true};
        {
            AppStore store(options);
            store.addProvider(p);
            store.prepareForQuit();
            // The files are written; the key goes over D-Bus and is only safe once this ends.
            QVERIFY(!f.get(u"providers.json"_s).contains("sk-new"));
            awaitDone(store.keysSaved());
            QVERIFY(!store.keySyncRunning());
            settle(store);
        }
        // The store is gone by now, so the value can only come from the service.
        QCOMPARE(await(system->read(keyName(p.id))).key, u"sk-new"_s);
    }

    void legacyKeyMovesAndDeletedProviderLeaves()
    {
        StoreFixture f;
        std::shared_ptr<KeyStore> system = makeSystemKeyStore();
        const Provider p{QUuid::createUuid(), u"p"_s, ProviderKind::anthropic, u"https://127.0.0.1:1/v1"_s, {}, true};
        // The provider is built without a key and the field is added by hand, giving a file that
        // still carries the key in plain JSON.
        QJsonObject o = ModelsJson::toJson(p);
        o.insert("apiKey"_L1, u"sk-legacy"_s);
        f.put(u"providers.json"_s, QJsonDocument(QJsonArray{o}).toJson());

        AppStore::Options options;
        options.dataDir = f.dir;
        options.keyStore = system;
        options.startupRefresh = false;
        {
            AppStore store(options);
            QSignalSpy saves(&store, &AppStore::saveFinished);
            QTRY_VERIFY_WITH_TIMEOUT(!f.get(u"providers.json"_s).contains("apiKey"), 20000);
            // Read once, without retrying: when the key leaves the file it must already be in the
            // keyring.
            QCOMPARE(await(system->read(keyName(p.id))).key, u"sk-legacy"_s);
            QCOMPARE(store.providers().first().apiKey, std::optional(u"sk-legacy"_s));
            store.waitForWrites();
        }
        {
            AppStore store(options);
            // The file no longer has the key, so this start must fetch it from the service, which
            // takes a few turns of the event loop.
            QTRY_COMPARE_WITH_TIMEOUT(store.providers().first().apiKey, std::optional(u"sk-legacy"_s), 20000);
            store.deleteProvider(p.id);
            store.saveNow();
            // Each retry evaluates the expression again and so makes a new read.
            QTRY_COMPARE_WITH_TIMEOUT(await(system->read(keyName(p.id))).status, KeyStore::Status::notFound, 20000);
            store.waitForWrites();
        }
    }
};

QUENDRA_TEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
