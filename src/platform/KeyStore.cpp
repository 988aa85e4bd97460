/*
 * Stores keys by id behind one coroutine interface, either in the system keyring or in a hash in
 * memory. The keyring store runs one QtKeychain job per call: it configures the job, starts it,
 * suspends until the job finishes and turns its error code into a result. The memory store gives
 * the same kinds of result without suspending, and its flags force failures.
 */
#include "platform/KeyStore.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

// Read, write and remove must share this name; changing it leaves keys already stored out of
// reach.
const QString kService = QStringLiteral("Quendra");

class SecretServiceKeyStore final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString id) override
    {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(kService);
        prepare(*job, id);
        job->start();
        // Nothing may be awaited between start() and this line, since a finished signal emitted
        // before the wait begins would be missed.
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        ReadResult result;
        if (job->error() == QKeychain::NoError) {
            result.status = Status::found;
            result.key = job->textData();
        } else if (job->error() == QKeychain::EntryNotFound) {
            result.status = Status::notFound;
        } else {
            // Kept apart from notFound, so a keyring that cannot answer is not mistaken for a
            // missing key.
            result.status = Status::failed;
            result.error = job->errorString();
        }
        co_return result;
    }

    QCoro::Task<WriteResult> write(QString id, QString key) override
    {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(kService);
        prepare(*job, id);
        job->setTextData(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        co_return WriteResult{job->error() == QKeychain::NoError, job->errorString()};
    }

    QCoro::Task<WriteResult> remove(QString id) override
    {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(kService);
        prepare(*job, id);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // A missing entry counts as removed, and its error text is dropped so that a success
        // carries none.
        const bool ok = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
        co_return WriteResult{ok, ok ? QString() : job->errorString()};
    }

private:
    static void prepare(QKeychain::Job &job, const QString &id)
    {
        // We own the job: an auto-deleted object would never resume the awaiting coroutine.
        job.setAutoDelete(false);
        // Without a usable keyring the job then ends in an error instead of storing the key
        // unencrypted.
        job.setInsecureFallback(false);
        job.setKey(id);
    }
};

} // namespace

std::unique_ptr<KeyStore> makeSystemKeyStore()
{
    return std::make_unique<SecretServiceKeyStore>();
}

QCoro::Task<KeyStore::ReadResult> MemoryKeyStore::read(QString id)
{
    // Counted before the failure check, so refused reads are included.
    ++reads;
    if (failReads)
        co_return ReadResult{Status::failed, {}, QStringLiteral("хранилище ключей заблокировано")};
    const auto it = entries.constFind(id);
    if (it == entries.constEnd())
        co_return ReadResult{Status::notFound, {}, {}};
    co_return ReadResult{Status::found, *it, {}};
}

QCoro::Task<KeyStore::WriteResult> MemoryKeyStore::write(QString id, QString key)
{
    ++writes;
    if (failWrites)
        co_return WriteResult{false, QStringLiteral("хранилище ключей отказало")};
    entries.insert(id, key);
    co_return WriteResult{true, {}};
}

QCoro::Task<KeyStore::WriteResult> MemoryKeyStore::remove(QString id)
{
    // failWrites refuses removals too, and the entry then stays.
    ++removes;
    if (failWrites)
        co_return WriteResult{false, QStringLiteral("хранилище ключей отказало")};
    entries.remove(id);
    co_return WriteResult{true, {}};
}
