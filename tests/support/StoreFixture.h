#pragma once

#include "engine/ChatEngine.h"
#include "model/ModelsJson.h"
#include "platform/KeyStore.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A store over its own temporary data folder with keys in memory, no model refresh, and the
// chat engine answering in it.
struct StoreFixture {
    QTemporaryDir root;
    QString dir = root.path() + QStringLiteral("/Quendra");
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    // When a failed save is tried again (tests of a full disk make it short).
    int saveRetryMs = 5000;
    // The history is in when open() returns, however large (-1: never read in the background).
    qint64 backgroundLoadBytes = -1;

    StoreFixture() { QDir().mkpath(dir); }

    [[nodiscard]] std::unique_ptr<AppStore> open() const
    {
        AppStore::Options options;
        options.dataDir = dir;
        options.keyStore = keys;
        options.startupRefresh = false;
        options.engine = ChatEngine::factory();
        options.saveRetryMs = saveRetryMs;
        options.backgroundLoadBytes = backgroundLoadBytes;
        return std::make_unique<AppStore>(options);
    }

    [[nodiscard]] QString path(const QString &name) const { return dir + QLatin1Char('/') + name; }

    void put(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    [[nodiscard]] QByteArray get(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    [[nodiscard]] QStringList files() const { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// Takes the pending save at once and waits until it is on the disk.
inline void flush(AppStore &store)
{
    store.saveNow();
    store.waitForWrites();
}

// Waits until the model refreshes that adding or changing a provider started have ended,
// so no request is still in flight when the store goes.
inline void settle(AppStore &store)
{
    QTRY_VERIFY_WITH_TIMEOUT(store.modelsLoading().isEmpty(), 10000);
}

inline ChatMessage messageAt(Role role, const QString &text, qint64 unixSeconds)
{
    ChatMessage m(role, text);
    m.createdAt = QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC);
    return m;
}
