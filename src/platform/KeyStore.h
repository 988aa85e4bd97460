#pragma once

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// Where providers' API keys live: one entry per provider id. The store talks to this
// interface so tests can put a refusing or locked store in its place.
class KeyStore {
public:
    enum class Status { found, notFound, failed };
    struct ReadResult {
        Status status = Status::failed;
        QString key;
        QString error;
    };
    struct WriteResult {
        bool ok = false;
        QString error;
    };

    virtual ~KeyStore() = default;
    virtual QCoro::Task<ReadResult> read(QString id) = 0;
    virtual QCoro::Task<WriteResult> write(QString id, QString key) = 0;
    // Removing an entry that does not exist succeeds.
    virtual QCoro::Task<WriteResult> remove(QString id) = 0;
};

// The system keyring through the Secret Service (QtKeychain), service "Quendra".
// Never falls back to a plain-text file.
[[nodiscard]] std::unique_ptr<KeyStore> makeSystemKeyStore();

// Keys held only in memory, for runs that must not touch the keyring (self tests) and for
// tests, which can make it refuse reads or writes.
class MemoryKeyStore final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString id) override;
    QCoro::Task<WriteResult> write(QString id, QString key) override;
    QCoro::Task<WriteResult> remove(QString id) override;

    QHash<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};
