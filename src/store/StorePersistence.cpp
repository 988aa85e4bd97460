#include "store/Store.h"

#include "model/ModelsJson.h"
#include "platform/AtomicFile.h"
#include "platform/KeyStore.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kSettingsFile = QStringLiteral("settings.json");
const QString kProvidersFile = QStringLiteral("providers.json");
const QString kConversationsFile = QStringLiteral("conversations.json");
const QString kBackupFile = QStringLiteral("conversations.json.bak");

constexpr int kDebounceMs = 400;
// However long a burst of changes lasts, what it changed reaches the disk this often.
constexpr qint64 kMaxDeferralMs = 2000;

enum class ReadOutcome { missing, ok, unreadable };

struct FileBytes {
    ReadOutcome outcome = ReadOutcome::missing;
    QByteArray bytes;
};

FileBytes readDataFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {ReadOutcome::unreadable, {}};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {ReadOutcome::unreadable, {}};
    if (bytes.isEmpty())
        return {};
    return {ReadOutcome::ok, std::move(bytes)};
}

// What one save writes; every list is an implicitly shared copy taken on the GUI thread.
struct SaveJob {
    QString dir;
    std::optional<AppSettings> settings;
    std::optional<QList<Provider>> providers;
    std::optional<QList<Conversation>> conversations;
};

void writeSave(const SaveJob &job)
{
    const auto path = [&job](const QString &name) { return job.dir + QLatin1Char('/') + name; };
    if (job.settings)
        (void)AtomicFile::write(path(kSettingsFile), ModelsJson::encodeSettings(*job.settings));
    if (job.providers)
        (void)AtomicFile::write(path(kProvidersFile), ModelsJson::encodeProviders(*job.providers));
    if (job.conversations) {
        const QFileInfo current(path(kConversationsFile));
        if (current.isFile() && current.size() > 0 && current.isReadable())
            (void)AtomicFile::replaceWithCopy(current.filePath(), path(kBackupFile));
        (void)AtomicFile::write(path(kConversationsFile), ModelsJson::encodeConversations(*job.conversations));
    }
}

} // namespace

QString AppStore::keyName(const QUuid &providerID)
{
    return Json::encodeUUID(providerID);
}

QString AppStore::filePath(const QString &name) const
{
    return m_dir + QLatin1Char('/') + name;
}

bool AppStore::setAside(const QString &name)
{
    // "<name>.unreadable-<UTC time>[-n]": never a name the store writes, never reused.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = filePath(name) + QStringLiteral(".unreadable-") + stamp;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    // link + unlink instead of rename: link fails when the target exists, so nothing is
    // ever overwritten even if another process raced us to the name.
    const QByteArray from = QFile::encodeName(filePath(name));
    const QByteArray to = QFile::encodeName(target);
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0)
            return true;
        ::unlink(to.constData());
        return false;
    }
    return QFile::rename(filePath(name), target);
}

void AppStore::load()
{
    // A save cut off by a crash leaves its temporary file behind; the real files are whole.
    const QStringList stale = QDir(m_dir).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : stale)
        QFile::remove(filePath(name));

    // Each file on its own: one that fails keeps its defaults and is set aside.
    const auto handleFailure = [this](const QString &name) {
        if (!setAside(name))
            m_blockedFiles.insert(name);
    };

    const FileBytes settingsBytes = readDataFile(filePath(kSettingsFile));
    if (settingsBytes.outcome == ReadOutcome::ok) {
        if (auto settings = ModelsJson::decodeSettings(settingsBytes.bytes))
            setSettings(*settings);
        else
            handleFailure(kSettingsFile);
    } else if (settingsBytes.outcome == ReadOutcome::unreadable) {
        handleFailure(kSettingsFile);
    }

    const FileBytes providerBytes = readDataFile(filePath(kProvidersFile));
    if (providerBytes.outcome == ReadOutcome::ok) {
        if (auto providers = ModelsJson::decodeProviders(providerBytes.bytes)) {
            QList<QUuid> toRead;
            for (Provider &p : *providers) {
                KeyRecord record;
                if (p.apiKey && !p.apiKey->isEmpty()) {
                    // An older file still holds the key: it moves to the keyring at the next save.
                    record.known = true;
                    record.legacy = true;
                } else {
                    p.apiKey.reset();
                    toRead.append(p.id);
                }
                m_keys.insert(p.id, record);
            }
            m_providers = *providers;
            scheduleSave();
            if (!toRead.isEmpty())
                readKeys(toRead);
        } else {
            handleFailure(kProvidersFile);
        }
    } else if (providerBytes.outcome == ReadOutcome::unreadable) {
        handleFailure(kProvidersFile);
    }

    const FileBytes chatBytes = readDataFile(filePath(kConversationsFile));
    if (chatBytes.outcome == ReadOutcome::ok) {
        if (auto chats = ModelsJson::decodeConversations(chatBytes.bytes)) {
            m_conversations = std::move(*chats);
            scheduleSave();
        } else {
            handleFailure(kConversationsFile);
        }
    } else if (chatBytes.outcome == ReadOutcome::unreadable) {
        handleFailure(kConversationsFile);
    }
}

void AppStore::scheduleSave()
{
    if (!m_firstUnsavedChange.isValid())
        m_firstUnsavedChange.start();
    const qint64 left = kMaxDeferralMs - m_firstUnsavedChange.elapsed();
    m_saveTimer.start(int(std::clamp<qint64>(left, 0, kDebounceMs)));
}

void AppStore::saveNow()
{
    m_saveTimer.stop();
    m_firstUnsavedChange.invalidate();

    SaveJob job;
    job.dir = m_dir;
    if (!m_blockedFiles.contains(kSettingsFile))
        job.settings = m_settings;
    // While a key from an older providers.json is not yet in the keyring, that file stays
    // as it is: rewriting it would drop the only copy of the key.
    const bool legacyPending = std::any_of(m_providers.cbegin(), m_providers.cend(),
                                           [this](const Provider &p) { return m_keys.value(p.id).legacy; });
    if (!m_blockedFiles.contains(kProvidersFile) && !legacyPending) {
        QList<Provider> withoutKeys = m_providers;
        for (Provider &p : withoutKeys)
            p.apiKey.reset();
        job.providers = std::move(withoutKeys);
    }
    if (!m_blockedFiles.contains(kConversationsFile))
        job.conversations = m_conversations;

    Q_EMIT saveStarted();
    // The destructor waits for the writer, so the store outlives every job it handed over;
    // a queued call to a store destroyed since is dropped by Qt.
    AppStore *store = this;
    m_writer->start(QRunnable::create([job = std::move(job), store]() {
        writeSave(job);
        QMetaObject::invokeMethod(
            store, [store] { Q_EMIT store->saveFinished(); }, Qt::QueuedConnection);
    }));
    syncKeys();
}

void AppStore::waitForWrites()
{
    m_writer->waitForDone();
}

QCoro::Task<bool> AppStore::keysLoaded()
{
    QPointer<AppStore> self(this);
    const std::shared_ptr<KeyringWaker> waker = m_keyWaker;
    while (self && self->m_keyReadsPending > 0)
        co_await qCoro(waker.get(), &KeyringWaker::woke);
    co_return !self.isNull();
}

QCoro::Task<bool> AppStore::keysSaved()
{
    QPointer<AppStore> self(this);
    const std::shared_ptr<KeyringWaker> waker = m_keyWaker;
    while (self && self->m_keySyncRunning)
        co_await qCoro(waker.get(), &KeyringWaker::woke);
    co_return !self.isNull();
}

QCoro::Task<AppStore::KeyRead> AppStore::readKey(QUuid id)
{
    QPointer<AppStore> self(this);
    std::shared_ptr<KeyStore> keys = m_keyStore;
    const KeyStore::ReadResult result = co_await keys->read(AppStore::keyName(id));
    if (!self)
        co_return KeyRead::storeGone;
    auto record = m_keys.find(id);
    if (record == m_keys.end() || record->known)
        co_return KeyRead::done; // deleted meanwhile, or the user has set a key since
    if (result.status == KeyStore::Status::failed) {
        reportKeyring(QStringLiteral("не удалось прочитать ключ API из системного хранилища: ") + result.error);
        co_return KeyRead::failed;
    }
    record->known = true;
    if (result.status == KeyStore::Status::found) {
        record->stored = result.key;
        for (Provider &p : m_providers) {
            if (p.id == id && !p.apiKey) {
                p.apiKey = result.key;
                // Not announced on its own; the next announcement carries it.
                noteChange(StoreChange::of(StoreChange::Providers));
            }
        }
    }
    co_return KeyRead::done;
}

QCoro::Task<void> AppStore::readKeys(QList<QUuid> ids)
{
    QPointer<AppStore> self(this);
    m_keyReadsPending += int(ids.size());
    for (const QUuid &id : ids) {
        QCoro::Task<KeyRead> reading = readKey(id);
        const KeyRead read = co_await std::move(reading);
        if (read == KeyRead::storeGone || !self)
            co_return;
        --m_keyReadsPending;
    }
    if (self && m_keyReadsPending == 0) {
        Q_EMIT keysRead();
        Q_EMIT m_keyWaker->woke();
    }
}

QCoro::Task<void> AppStore::syncKeys()
{
    if (m_keySyncRunning) {
        m_keySyncAgain = true;
        co_return;
    }
    m_keySyncRunning = true;
    QPointer<AppStore> self(this);
    std::shared_ptr<KeyStore> keys = m_keyStore;
    bool problem = false;
    do {
        m_keySyncAgain = false;
        problem = false;
        bool migrated = false;
        const QList<Provider> providers = m_providers;
        QSet<QUuid> present;
        for (const Provider &p : providers) {
            present.insert(p.id);
            KeyRecord record = m_keys.value(p.id);
            if (!record.known && m_keyReadsPending == 0) {
                // The read at start-up failed: try again, and never overwrite or remove an
                // entry whose content is unknown.
                QCoro::Task<KeyRead> reading = readKey(p.id);
                const KeyRead read = co_await std::move(reading);
                if (read == KeyRead::storeGone || !self)
                    co_return;
                problem = problem || read == KeyRead::failed;
                continue;
            }
            if (!record.known)
                continue;
            const std::optional<QString> desired =
                p.apiKey && !p.apiKey->isEmpty() ? p.apiKey : std::optional<QString>();
            if (desired == record.stored && !record.legacy)
                continue;
            // Each task in a named local, awaited on its own: GCC 12 destroys the result of a
            // co_await inside a conditional expression twice, and the refusal's text freed twice
            // spoiled the heap for whatever came next (the quit question's icon).
            KeyStore::WriteResult result;
            if (desired) {
                QCoro::Task<KeyStore::WriteResult> writing = keys->write(keyName(p.id), *desired);
                result = co_await std::move(writing);
            } else {
                QCoro::Task<KeyStore::WriteResult> removing = keys->remove(keyName(p.id));
                result = co_await std::move(removing);
            }
            if (!self)
                co_return;
            if (!result.ok) {
                problem = true;
                reportKeyring(QStringLiteral("системное хранилище ключей отказало: ") + result.error);
                continue;
            }
            auto it = m_keys.find(p.id);
            if (it == m_keys.end())
                continue;
            it->stored = desired;
            if (it->legacy) {
                it->legacy = false;
                migrated = true;
            }
        }
        // A provider that is gone takes its keyring entry with it.
        const QList<QUuid> known = m_keys.keys();
        for (const QUuid &id : known) {
            if (present.contains(id) ||
                std::any_of(m_providers.cbegin(), m_providers.cend(), [&id](const Provider &p) { return p.id == id; }))
                continue;
            QCoro::Task<KeyStore::WriteResult> removing = keys->remove(keyName(id));
            const KeyStore::WriteResult result = co_await std::move(removing);
            if (!self)
                co_return;
            if (result.ok) {
                m_keys.remove(id);
            } else {
                problem = true;
                reportKeyring(QStringLiteral("системное хранилище ключей отказало: ") + result.error);
            }
        }
        if (migrated)
            scheduleSave(); // now providers.json can be written without the key
    } while (m_keySyncAgain);
    m_keySyncRunning = false;
    if (!problem && !m_keyringProblem.isEmpty()) {
        m_keyringProblem.clear();
        Q_EMIT keyringProblemChanged(m_keyringProblem);
    }
    Q_EMIT keySyncFinished();
    Q_EMIT m_keyWaker->woke();
}

void AppStore::reportKeyring(const QString &problem)
{
    m_keyringProblem = problem;
    dbg(QStringLiteral("keyring: ") + problem);
    std::fprintf(stderr, "Quendra: %s\n", problem.toLocal8Bit().constData());
    Q_EMIT keyringProblemChanged(problem);
}
