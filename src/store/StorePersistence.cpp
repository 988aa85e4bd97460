#include "store/Store.h"
#include "store/StoreWriter.h"

#include "model/ModelsJson.h"
#include "platform/AtomicFile.h"
#include "platform/DataPaths.h"
#include "platform/KeyStore.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kSettingsFile = QStringLiteral("settings.json");
const QString kProvidersFile = QStringLiteral("providers.json");
const QString kConversationsFile = QStringLiteral("conversations.json");
const QString kBackupFile = QStringLiteral("conversations.json.bak");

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

// "чаты", "чаты и настройки", …: the files a failure names.
QString namesOf(quint8 files, quint8 settings, quint8 providers, quint8 chats)
{
    QStringList names;
    if (files & chats)
        names.append(QStringLiteral("чаты"));
    if (files & settings)
        names.append(QStringLiteral("настройки"));
    if (files & providers)
        names.append(QStringLiteral("список провайдеров"));
    if (names.size() <= 1)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" и ") + last;
}

// "<path>.unreadable-<UTC time>[-n]": never a name the store writes, never one in use.
QString asideName(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return target;
}

} // namespace

namespace {

// What one save writes; every list is an implicitly shared copy taken on the GUI thread.
struct SaveJob {
    QString dir;
    std::optional<AppSettings> settings;
    std::optional<QList<Provider>> providers;
    // The providers whose key belongs in the keyring.
    QSet<QUuid> keyed;
    std::optional<QList<Conversation>> conversations;
    // Chats the user deleted in this session (and empty ones dropped), by chat and first
    // message id: the backup may lose them.
    QSet<QUuid> removed;
    std::optional<StoreWriter::Knowledge> knowledge;
    // Quitting: a backup that still holds chats deleted in this session follows the chats
    // file, or the next session, which does not know of the deletion, would keep it for ever.
    bool settleBackup = false;
    // The answer still streaming: the file holds it as cut (should the program end before the
    // answer does, a restart must not show the part as the whole), memory as it is.
    std::optional<QUuid> streaming;
};

// What a part answer saved while it streamed says after a restart.
const QString kCutByExit = QStringLiteral("Ответ оборван: программа завершилась, не дождавшись конца ответа");

// The chats as the file holds them: the streaming answer, if any, marked as cut.
QList<Conversation> asWritten(const QList<Conversation> &chats, const std::optional<QUuid> &streaming)
{
    if (!streaming)
        return chats;
    for (qsizetype c = 0; c < chats.size(); ++c) {
        const QList<ChatMessage> &messages = chats.at(c).messages;
        for (qsizetype m = messages.size() - 1; m >= 0; --m) {
            if (messages.at(m).id != *streaming)
                continue;
            if (messages.at(m).error)
                return chats;
            QList<Conversation> marked = chats;
            marked[c].messages[m].error = kCutByExit;
            return marked;
        }
    }
    return chats;
}

QList<ModelsJson::ChatIdentity> identitiesOf(const QList<Conversation> &chats)
{
    QList<ModelsJson::ChatIdentity> out;
    out.reserve(chats.size());
    for (const Conversation &c : chats)
        out.append(ModelsJson::identityOf(c));
    return out;
}

// The backup as it is now, read only when it changed since the writer knew it; nothing when
// there is none or it does not read as a list.
std::optional<QList<ModelsJson::ChatIdentity>> backupChats(StoreWriter::Inbox &state, const QString &path,
                                                           const StoreWriter::KnownFile &oldMain = {})
{
    const ModelsJson::FileStamp now = ModelsJson::stampOf(path);
    if (now.isNull() || now.size == 0)
        return std::nullopt;
    if (state.backup.stamp == now)
        return state.backup.chats;
    // A backup made by linking a chats file that this program knows (quitting makes one) is
    // that file.
    for (const StoreWriter::KnownFile *known : {static_cast<const StoreWriter::KnownFile *>(&state.main), &oldMain}) {
        if (!known->stamp.isNull() && known->stamp == now) {
            state.backup = *known;
            return known->chats;
        }
    }
    const ModelsJson::ChatIdentities read = ModelsJson::readChatIdentities(path);
    if (read.outcome != ModelsJson::ChatFileRead::Outcome::ok)
        return std::nullopt;
    state.backup = {read.stamp, read.whole};
    return read.whole;
}

// Whether the backup may be replaced after `chats` were written: only when every chat it
// holds whole is among them, was deleted by the user in this session, or holds nothing. A
// backup that does not read may go.
bool backupMayGo(StoreWriter::Inbox &state, const QString &path, const QList<ModelsJson::ChatIdentity> &chats,
                 const QSet<QUuid> &removed, const StoreWriter::KnownFile &oldMain = {})
{
    if (state.keepBackup)
        return false;
    const std::optional<QList<ModelsJson::ChatIdentity>> old = backupChats(state, path, oldMain);
    if (!old)
        return true;
    QSet<QUuid> present;
    present.reserve(chats.size() * 2);
    for (const ModelsJson::ChatIdentity &c : chats) {
        present.insert(c.chat);
        if (c.firstMessage)
            present.insert(*c.firstMessage);
    }
    for (const ModelsJson::ChatIdentity &c : *old) {
        if (!c.worthKeeping)
            continue;
        const bool kept = present.contains(c.chat) || (c.firstMessage && present.contains(*c.firstMessage));
        const bool deleted = removed.contains(c.chat) || (c.firstMessage && removed.contains(*c.firstMessage));
        if (!kept && !deleted)
            return false;
    }
    return true;
}

// The chats file as it was before this save, held under a temporary name while the new one is
// written, becomes the backup when it reads whole and the backup may go; one that another
// program spoiled is set aside. Any other way, the held name goes.
void settleHeld(StoreWriter::Inbox &state, StoreWriter::Outcome &outcome, const QString &held,
                const ModelsJson::FileStamp &heldStamp, const StoreWriter::KnownFile &oldMain, const QString &mainPath,
                const QString &backupPath, const QList<ModelsJson::ChatIdentity> &written, const QSet<QUuid> &removed)
{
    std::optional<QList<ModelsJson::ChatIdentity>> chats;
    if (!oldMain.stamp.isNull() && oldMain.stamp == heldStamp) {
        chats = oldMain.chats;
    } else {
        // Not the file this program last wrote or read: it must read whole to be a backup.
        const ModelsJson::ChatIdentities read = ModelsJson::readChatIdentities(held);
        if (read.outcome == ModelsJson::ChatFileRead::Outcome::ok && read.failed == 0) {
            chats = read.whole;
        } else if (read.outcome != ModelsJson::ChatFileRead::Outcome::empty) {
            const QString target = asideName(mainPath);
            if (AtomicFile::moveAside(held, target)) {
                outcome.setAside = QFileInfo(target).fileName();
                return;
            }
        }
    }
    if (chats && backupMayGo(state, backupPath, written, removed, oldMain) &&
        AtomicFile::putInPlace(held, backupPath)) {
        const ModelsJson::FileStamp stamp = ModelsJson::stampOf(backupPath);
        state.backup = {stamp, *chats};
        return;
    }
    AtomicFile::remove(held);
}

StoreWriter::Outcome writeSave(SaveJob &job, StoreWriter::Inbox &state, quint8 settingsFile, quint8 providersFile,
                               quint8 chatsFile)
{
    StoreWriter::Outcome outcome;
    const auto path = [&job](const QString &name) { return job.dir + QLatin1Char('/') + name; };
    const auto put = [&](quint8 file, const QString &name, const QByteArray &bytes) {
        outcome.attempted |= file;
        int error = 0;
        if (AtomicFile::write(path(name), bytes, nullptr, 0600, &error))
            return true;
        outcome.failed |= file;
        if (outcome.error == 0)
            outcome.error = error != 0 ? error : EIO;
        return false;
    };
    if (job.knowledge) {
        if (job.knowledge->main)
            state.main = *job.knowledge->main;
        if (job.knowledge->backup)
            state.backup = *job.knowledge->backup;
        state.keepBackup = job.knowledge->keepBackup;
    }
    if (job.settings)
        put(settingsFile, kSettingsFile, ModelsJson::encodeSettings(*job.settings));
    if (job.providers)
        put(providersFile, kProvidersFile, ModelsJson::encodeProviders(*job.providers, job.keyed));
    const QString mainPath = path(kConversationsFile);
    const QString backupPath = path(kBackupFile);
    if (job.conversations) {
        // The chats file as it is stays at hand under a second name while the new one is
        // written: the backup is decided once the new file is whole, and at every moment the
        // disk holds the old file or the new one, and the backup or the old file.
        const ModelsJson::FileStamp before = ModelsJson::stampOf(mainPath);
        const QString held = before.isNull() || before.size == 0 ? QString() : AtomicFile::holdCopy(mainPath, mainPath);
        const QList<ModelsJson::ChatIdentity> written = identitiesOf(*job.conversations);
        if (put(chatsFile, kConversationsFile,
                ModelsJson::encodeConversations(asWritten(*job.conversations, job.streaming)))) {
            const StoreWriter::KnownFile oldMain = std::exchange(state.main, {ModelsJson::stampOf(mainPath), written});
            outcome.writtenChats = std::move(job.conversations);
            if (!held.isEmpty())
                settleHeld(state, outcome, held, before, oldMain, mainPath, backupPath, written, job.removed);
        } else if (!held.isEmpty()) {
            AtomicFile::remove(held);
        }
    }
    if (job.settleBackup && !state.main.stamp.isNull() && ModelsJson::stampOf(mainPath) == state.main.stamp) {
        const std::optional<QList<ModelsJson::ChatIdentity>> old = backupChats(state, backupPath);
        const auto holdsRemoved = [&job](const ModelsJson::ChatIdentity &c) {
            return job.removed.contains(c.chat) || (c.firstMessage && job.removed.contains(*c.firstMessage));
        };
        if (old && std::any_of(old->cbegin(), old->cend(), holdsRemoved) &&
            backupMayGo(state, backupPath, state.main.chats, job.removed) &&
            AtomicFile::replaceWithCopy(mainPath, backupPath))
            state.backup = {ModelsJson::stampOf(backupPath), state.main.chats};
    }
    return outcome;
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

std::optional<QString> AppStore::setAside(const QString &name)
{
    const QString target = asideName(filePath(name));
    if (AtomicFile::moveAside(filePath(name), target))
        return QFileInfo(target).fileName();
    return std::nullopt;
}

bool AppStore::setAsideAndSay(const QString &name, const QString &problem, const QString &instead)
{
    const std::optional<QString> copy = setAside(name);
    if (!copy) {
        m_blockedFiles.insert(name);
        addLoadNotice(problem + QStringLiteral(", и его не удалось отложить в сторону: программа не будет его "
                                               "перезаписывать, и изменения в нём не сохранятся до "
                                               "перезапуска. Папка: %1")
                                    .arg(m_dir));
        return false;
    }
    addLoadNotice(problem + QStringLiteral("; он отложен под именем %1 в папке %2. %3").arg(*copy, m_dir, instead));
    return true;
}

void AppStore::load()
{
    // A save cut off by a crash leaves its temporary file behind; the real files are whole.
    const QStringList stale = QDir(m_dir).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : stale)
        AtomicFile::remove(filePath(name));

    // Each file on its own: one that fails keeps its defaults and is set aside. A file is
    // written again at start only when it differs from what the store holds: missing, set
    // aside, or holding a key that moves to the keyring.
    const auto handleFailure = [this](const QString &name, DataFile file) {
        setAsideAndSay(name,
                       (file == SettingsFile ? QStringLiteral("Не удалось прочитать файл настроек ")
                                             : QStringLiteral("Не удалось прочитать файл провайдеров ")) +
                           name,
                       file == SettingsFile ? QStringLiteral("Действуют настройки по умолчанию.")
                                            : QStringLiteral("Список провайдеров пуст."));
        scheduleSave(file);
    };

    const FileBytes settingsBytes = readDataFile(filePath(kSettingsFile));
    if (settingsBytes.outcome == ReadOutcome::ok) {
        // The theme is applied once the start-up is done.
        if (auto settings = ModelsJson::decodeSettings(settingsBytes.bytes))
            m_settings = *settings;
        else
            handleFailure(kSettingsFile, SettingsFile);
    } else if (settingsBytes.outcome == ReadOutcome::unreadable) {
        handleFailure(kSettingsFile, SettingsFile);
    } else {
        scheduleSave(SettingsFile);
    }

    const FileBytes providerBytes = readDataFile(filePath(kProvidersFile));
    if (providerBytes.outcome == ReadOutcome::ok) {
        if (auto providers = ModelsJson::decodeProviders(providerBytes.bytes)) {
            m_keyExpected = ModelsJson::providersWithKeyringKey(providerBytes.bytes);
            QList<QUuid> toRead;
            for (Provider &p : *providers) {
                KeyRecord record;
                if (p.apiKey && !p.apiKey->isEmpty()) {
                    // An older file still holds the key: it moves to the keyring at the next save.
                    record.known = true;
                    record.legacy = true;
                    m_keyExpected.insert(p.id);
                    scheduleSave(ProvidersFile);
                } else {
                    p.apiKey.reset();
                    toRead.append(p.id);
                }
                m_keys.insert(p.id, record);
            }
            m_providers = *providers;
            if (!toRead.isEmpty())
                readKeys(toRead);
        } else {
            handleFailure(kProvidersFile, ProvidersFile);
        }
    } else if (providerBytes.outcome == ReadOutcome::unreadable) {
        handleFailure(kProvidersFile, ProvidersFile);
    } else {
        scheduleSave(ProvidersFile);
    }

    const QFileInfo chats(filePath(kConversationsFile));
    if (m_backgroundLoadBytes >= 0 && chats.isFile() && chats.size() > m_backgroundLoadBytes) {
        // A large history is read off this thread; the window need not wait for it.
        m_chatsLoading = true;
        AppStore *store = this; // the destructor waits for the read
        m_chatsRead = std::async(std::launch::async, [dir = m_dir, store] {
            // Below the GUI thread, which builds and paints the window meanwhile; on Linux
            // the nice value is the thread's, and the decoding threads it starts inherit it.
            ::setpriority(PRIO_PROCESS, 0, 5);
            ChatsRead read;
            try {
                read = readChats(dir);
            } catch (const std::exception &) {
                // Out of memory, most likely: the file is kept, set aside, and said so.
                read = ChatsRead{};
                read.main.outcome = ModelsJson::ChatFileRead::Outcome::unreadable;
            }
            // Low priority: a window waiting for its first paint paints first.
            QCoreApplication::postEvent(store, new QEvent(chatsReadEvent()), Qt::LowEventPriority);
            return read;
        });
        return;
    }
    applyChats(readChats(m_dir));
}

void AppStore::takeChats()
{
    if (!m_chatsRead.valid())
        return;
    ChatsRead read = m_chatsRead.get();
    // The chats of this session so far (the fresh one at least) stay in front.
    QList<Conversation> early = std::exchange(m_conversations, {});
    applyChats(std::move(read));
    // What a start does with the history: its empty chats that are not pinned go, and the
    // fresh chat takes the latest model of it.
    for (const Conversation &c : std::as_const(m_conversations)) {
        if (c.messages.isEmpty() && !c.pinned)
            noteRemoved(c);
    }
    const qsizetype dropped =
        m_conversations.removeIf([](const Conversation &c) { return c.messages.isEmpty() && !c.pinned; });
    if (dropped > 0)
        scheduleSave(ChatsFile);
    const auto lender = std::find_if(m_conversations.cbegin(), m_conversations.cend(),
                                     [](const Conversation &c) { return c.modelID.has_value(); });
    // The fresh chat takes the history's latest model, also over the first listed model that
    // the model lists gave it meanwhile, unless the user has chosen or written since.
    for (Conversation &c : early) {
        const bool fresh = m_unsavedFreshChat && c.id == *m_unsavedFreshChat;
        const bool lent = !c.modelID || (m_freshModelListed && c.messages.isEmpty());
        if (fresh && lent && lender != m_conversations.cend()) {
            c.modelID = lender->modelID;
            c.providerID = lender->providerID;
        }
    }
    m_freshModelListed = false;
    early.append(std::move(m_conversations));
    m_conversations = std::move(early);
    // A chat deleted while the history was read left none to open in its place; with the
    // history in, the first chat opens, as the delete would have chosen.
    if (!m_selectedChatID && !m_conversations.isEmpty())
        m_selectedChatID = m_conversations.first().id;
    m_chatsLoading = false;
    noteChange(StoreChange::all());
    notifyChanged(StoreChange());
    Q_EMIT chatsLoaded();
    // Changes of the chats made while the history was read are written now.
    if ((m_dirty & ChatsFile) != 0)
        scheduleSave(ChatsFile);
}

QEvent::Type AppStore::chatsReadEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool AppStore::event(QEvent *event)
{
    if (event->type() == chatsReadEvent()) {
        takeChats();
        return true;
    }
    return QObject::event(event);
}

void AppStore::waitForChats()
{
    if (m_chatsRead.valid())
        takeChats();
}

void AppStore::addLoadNotice(const QString &text)
{
    m_loadNotices.append(text);
    Q_EMIT loadNotice(text);
}

AppStore::ChatsRead AppStore::readChats(const QString &dir)
{
    using Outcome = ModelsJson::ChatFileRead::Outcome;
    ChatsRead read;
    read.main = ModelsJson::readConversationsFile(dir + QLatin1Char('/') + kConversationsFile);
    const ModelsJson::ChatFile &file = read.main.file;
    // A chats file that is not whole in every chat calls for the backup: one that is missing,
    // empty or unreadable, or one with chats that do not read.
    if (read.main.outcome != Outcome::ok || !file.chats || file.failed > 0)
        read.backup = ModelsJson::readConversationsFile(dir + QLatin1Char('/') + kBackupFile);
    return read;
}

namespace {

StoreWriter::KnownFile knownFrom(const ModelsJson::ChatFileRead &read)
{
    StoreWriter::KnownFile known;
    known.stamp = read.stamp;
    for (const Conversation &c : read.file.chats.value_or(QList<Conversation>()))
        known.chats.append(ModelsJson::identityOf(c));
    return known;
}

} // namespace

void AppStore::applyChats(ChatsRead read)
{
    using Outcome = ModelsJson::ChatFileRead::Outcome;
    m_knowledge = StoreWriter::Knowledge{};
    ModelsJson::ChatFile &file = read.main.file;
    if (read.main.outcome == Outcome::ok && file.chats && file.failed == 0) {
        m_conversations = std::move(*file.chats);
        m_savedChats = m_conversations;
        m_knowledge->main = knownFrom(read.main);
        return;
    }
    const ModelsJson::ChatFileRead backup = read.backup.value_or(ModelsJson::ChatFileRead{});
    if (backup.outcome == Outcome::ok && backup.file.chats)
        m_knowledge->backup = knownFrom(backup);
    const bool backupGives = backup.outcome == Outcome::ok && backup.file.chats && !backup.file.chats->isEmpty();
    // The backup could not give what it held: it is set aside as it is, and the next backup
    // is the chats file's.
    const auto backupSpoiled = backup.outcome == Outcome::unreadable ||
                               (backup.outcome == Outcome::ok && (!backup.file.chats || backup.file.failed > 0));
    const auto setBackupAside = [this]() -> QString {
        const std::optional<QString> copy = setAside(kBackupFile);
        if (!copy)
            return QStringLiteral(" Резервную копию %1 прочитать не удалось, и отложить её в сторону тоже.")
                .arg(kBackupFile);
        m_knowledge->backup.reset();
        return QStringLiteral(" Резервную копию %1 прочитать удалось не целиком; она отложена под именем %2.")
            .arg(kBackupFile, *copy);
    };
    // What takes the chats file's place: the backup's chats, and what the notice says of it.
    const auto fromBackup = [&]() -> QString {
        m_conversations = std::move(*read.backup->file.chats);
        QString said = QStringLiteral("Чаты загружены из резервной копии %1 (чатов: %2).")
                           .arg(kBackupFile)
                           .arg(m_conversations.size());
        if (backup.file.failed > 0)
            said += setBackupAside();
        return said;
    };
    scheduleSave(ChatsFile);

    if (read.main.outcome == Outcome::missing || read.main.outcome == Outcome::empty) {
        const bool empty = read.main.outcome == Outcome::empty;
        // A first start, or nothing to lose: the defaults stand.
        if (backup.outcome == Outcome::missing || (backup.outcome == Outcome::ok && !backupSpoiled && !backupGives))
            return;
        if (backupGives) {
            const QString loaded = fromBackup();
            if (!empty) {
                addLoadNotice(
                    QStringLiteral("Файл чатов %1 не найден в папке %2. %3").arg(kConversationsFile, m_dir, loaded));
                return;
            }
            setAsideAndSay(kConversationsFile, QStringLiteral("Файл чатов %1 пуст (0 байт)").arg(kConversationsFile),
                           loaded);
            return;
        }
        const std::optional<QString> copy = setAside(kBackupFile);
        m_knowledge->backup.reset();
        addLoadNotice(
            (empty ? QStringLiteral("Файл чатов %1 пуст (0 байт), а резервную копию %2 прочитать не удалось")
                   : QStringLiteral("Файл чатов %1 не найден, а резервную копию %2 прочитать не удалось"))
                .arg(kConversationsFile, kBackupFile) +
            (copy ? QStringLiteral("; она отложена под именем %1 в папке %2. Список чатов пуст.").arg(*copy, m_dir)
                  : QStringLiteral(". Папка: %1. Список чатов пуст.").arg(m_dir)));
        return;
    }

    if (read.main.outcome == Outcome::ok && file.chats && !file.chats->isEmpty()) {
        // The list reads, some chats do not: every chat that reads is kept, and those that do
        // not are taken from the backup where it holds them whole.
        const qsizetype total = file.chats->size() + file.failed;
        m_conversations = std::move(*file.chats);
        qsizetype recovered = 0;
        if (backup.outcome == Outcome::ok && backup.file.chats) {
            for (const QUuid &id : std::as_const(file.failedIds)) {
                const auto whole = std::find_if(backup.file.chats->cbegin(), backup.file.chats->cend(),
                                                [&id](const Conversation &c) { return c.id == id; });
                if (whole == backup.file.chats->cend())
                    continue;
                // In the chat order the file keeps: pinned first, the latest change first.
                const auto at =
                    std::find_if(m_conversations.cbegin(), m_conversations.cend(), [&whole](const Conversation &c) {
                        return (whole->pinned && !c.pinned) ||
                               (whole->pinned == c.pinned && whole->updatedAt > c.updatedAt);
                    });
                m_conversations.insert(at - m_conversations.cbegin(), *whole);
                ++recovered;
            }
        }
        const qsizetype lost = file.failed - recovered;
        QString instead = QStringLiteral("Остальные чаты загружены.");
        if (recovered > 0)
            instead = QStringLiteral("Остальные чаты загружены, а из резервной копии %1 взято чатов: %2.")
                          .arg(kBackupFile)
                          .arg(recovered);
        if (lost > 0 && backup.outcome != Outcome::missing) {
            m_knowledge->keepBackup = true;
            instead += QStringLiteral(" Резервная копия %1 до следующего запуска остаётся как есть.").arg(kBackupFile);
        }
        setAsideAndSay(kConversationsFile,
                       QStringLiteral("Не удалось прочитать чатов: %1 из %2 в файле %3")
                           .arg(file.failed)
                           .arg(total)
                           .arg(kConversationsFile),
                       instead);
        return;
    }

    // Nothing reads: the backup stands in when it can be read.
    QString unreadable = QStringLiteral("Не удалось прочитать файл чатов ") + kConversationsFile;
    if (read.main.changed)
        unreadable += QStringLiteral(" (он изменился, пока его читали)");
    if (backupGives) {
        const QString loaded = fromBackup();
        setAsideAndSay(kConversationsFile, unreadable, loaded);
        return;
    }
    if (backup.outcome == Outcome::missing || !backupSpoiled) {
        setAsideAndSay(kConversationsFile, unreadable,
                       backup.outcome == Outcome::missing
                           ? QStringLiteral("Резервной копии нет; список чатов пуст.")
                           : QStringLiteral("Резервная копия пуста; список чатов пуст."));
        return;
    }
    // A backup that does not read is kept too, under a name of its own.
    const std::optional<QString> backupCopy = setAside(kBackupFile);
    m_knowledge->backup.reset();
    setAsideAndSay(
        kConversationsFile, unreadable,
        backupCopy
            ? QStringLiteral("Резервную копию %1 прочитать тоже не удалось; она отложена под "
                             "именем %2. Список чатов пуст.")
                  .arg(kBackupFile, *backupCopy)
            : QStringLiteral("Резервную копию %1 прочитать тоже не удалось. Список чатов пуст.").arg(kBackupFile));
}

void AppStore::scheduleSave(quint8 files, SaveCause cause)
{
    m_dirty |= files;
    if (m_isInitializing)
        return;
    // After a failure the next try keeps its time for streamed pieces: an answer would
    // otherwise encode the whole history every two seconds into a full disk. Anything else is
    // new, and the disk may take it again: it is tried at the usual time.
    if (m_retryTimer.isActive() && cause == SaveCause::streamed)
        return;
    if (!m_firstUnsavedChange.isValid())
        m_firstUnsavedChange.start();
    const qint64 left = kMaxDeferralMs - m_firstUnsavedChange.elapsed();
    m_saveTimer.start(int(std::clamp<qint64>(left, 0, m_debounceMs)));
}

void AppStore::prepareWriter()
{
    // One writer thread: saves reach the disk one at a time and in order.
    m_writer->setMaxThreadCount(1);
    m_writer->setExpiryTimeout(-1);
    m_inbox = std::make_shared<StoreWriter::Inbox>();
}

void AppStore::saveNow()
{
    save(false);
}

void AppStore::save(bool settleBackup)
{
    m_saveTimer.stop();
    m_retryTimer.stop();
    m_firstUnsavedChange.invalidate();

    SaveJob job;
    job.dir = m_dir;
    const quint8 writable = writableFiles();
    if ((m_dirty & writable & SettingsFile) != 0) {
        job.settings = m_settings;
        m_dirty &= ~SettingsFile;
    }
    // While a key from an older providers.json is not yet in the keyring, that file stays
    // as it is: rewriting it would drop the only copy of the key. It is written once the
    // keyring holds the key.
    if ((m_dirty & writable & ProvidersFile) != 0) {
        QList<Provider> withoutKeys = m_providers;
        for (Provider &p : withoutKeys)
            p.apiKey.reset();
        job.providers = std::move(withoutKeys);
        job.keyed = m_keyExpected;
        m_dirty &= ~ProvidersFile;
    }
    if ((m_dirty & writable & ChatsFile) != 0) {
        job.conversations = m_conversations;
        job.streaming = m_streamingMessageID;
        m_dirty &= ~ChatsFile;
        m_unsavedFreshChat.reset();
    }
    job.removed = m_removedIds;
    if (m_knowledge && (job.conversations || settleBackup))
        job.knowledge = std::exchange(m_knowledge, std::nullopt);
    job.settleBackup = settleBackup && m_backupHoldsRemoved && (writable & ChatsFile) != 0;
    // The keyring is brought in line at every save, also when no file changed: a key whose
    // read failed at start is read again.
    if (!job.settings && !job.providers && !job.conversations && !job.settleBackup) {
        syncKeys();
        return;
    }

    Q_EMIT saveStarted();
    // The destructor waits for the writer, so the store outlives every job it handed over;
    // a queued call to a store destroyed since is dropped by Qt.
    AppStore *store = this;
    m_writer->start(QRunnable::create([job = std::move(job), store, inbox = m_inbox]() mutable {
        StoreWriter::Outcome outcome = writeSave(job, *inbox, SettingsFile, ProvidersFile, ChatsFile);
        {
            const QMutexLocker lock(&inbox->mutex);
            inbox->outcomes.append(std::move(outcome));
        }
        QMetaObject::invokeMethod(store, &AppStore::takeSaveOutcomes, Qt::QueuedConnection);
    }));
    syncKeys();
}

void AppStore::waitForWrites()
{
    m_writer->waitForDone();
    // Whoever waited learns at once how the writes went (the quit flow asks on a failure).
    takeSaveOutcomes();
}

bool AppStore::waitForWriterIdle(int msecs) const
{
    return m_writer->waitForDone(msecs);
}

void AppStore::takeSaveOutcomes()
{
    QList<StoreWriter::Outcome> outcomes;
    {
        const QMutexLocker lock(&m_inbox->mutex);
        outcomes.swap(m_inbox->outcomes);
    }
    for (StoreWriter::Outcome &outcome : outcomes)
        applySaveOutcome(outcome);
}

void AppStore::applySaveOutcome(StoreWriter::Outcome &outcome)
{
    if (outcome.writtenChats)
        m_savedChats = std::move(*outcome.writtenChats);
    if (outcome.setAside)
        addLoadNotice(QStringLiteral("Файл чатов %1 изменила другая программа, и он не читается целиком; он отложен "
                                     "под именем %2 в папке %3, а чаты записаны в файл заново.")
                          .arg(kConversationsFile, *outcome.setAside, m_dir));
    m_failedFiles = (m_failedFiles & ~outcome.attempted) | outcome.failed;
    if (outcome.failed != 0) {
        // What failed is still to be written, changed since or not.
        m_dirty |= outcome.failed;
        const QString problem = QStringLiteral("Не удалось сохранить %1: %2 (папка %3)")
                                    .arg(namesOf(m_failedFiles, SettingsFile, ProvidersFile, ChatsFile),
                                         DataPaths::describeWriteError(outcome.error), m_dir);
        const int previous = m_retryTimer.interval();
        const int delay = m_saveProblem.isEmpty() ? m_retryMs : std::min(previous * 2, m_retryMs * 6);
        // A change made while this save was under way keeps its own, earlier time.
        m_retryTimer.start(delay);
        if (problem != m_saveProblem) {
            m_saveProblem = problem;
            dbg(QStringLiteral("save: ") + problem);
            std::fprintf(stderr, "Quendra: %s\n", problem.toLocal8Bit().constData());
            Q_EMIT saveProblemChanged(problem);
        }
    } else if (!m_saveProblem.isEmpty() && (m_failedFiles & writableFiles()) == 0) {
        m_saveProblem.clear();
        Q_EMIT saveProblemChanged(m_saveProblem);
    }
    Q_EMIT saveFinished();
}

quint8 AppStore::writableFiles() const
{
    quint8 files = 0;
    if (!m_blockedFiles.contains(kSettingsFile))
        files |= SettingsFile;
    // providers.json waits for the keyring while it holds the only copy of a key.
    const bool legacyPending = std::any_of(m_providers.cbegin(), m_providers.cend(),
                                           [this](const Provider &p) { return m_keys.value(p.id).legacy; });
    if (!m_blockedFiles.contains(kProvidersFile) && !legacyPending)
        files |= ProvidersFile;
    // The chats file waits for the history being read: written now, it would lose it.
    if (!m_blockedFiles.contains(kConversationsFile) && !m_chatsLoading)
        files |= ChatsFile;
    return files;
}

bool AppStore::hasUnsavedChanges() const
{
    return (m_dirty & writableFiles()) != 0 || m_saveTimer.isActive();
}

qsizetype AppStore::unsavedMessageCount() const
{
    QHash<QUuid, const Conversation *> saved;
    saved.reserve(m_savedChats.size());
    for (const Conversation &c : m_savedChats)
        saved.insert(c.id, &c);
    qsizetype count = 0;
    for (const Conversation &c : m_conversations) {
        const Conversation *before = saved.value(c.id);
        if (!before) {
            count += c.messages.size();
            continue;
        }
        // Equal lists that share their data compare at once: only changed chats cost.
        if (c.messages == before->messages)
            continue;
        QHash<QUuid, const ChatMessage *> messages;
        for (const ChatMessage &m : before->messages)
            messages.insert(m.id, &m);
        for (const ChatMessage &m : c.messages) {
            const ChatMessage *old = messages.value(m.id);
            if (!old || !(*old == m))
                ++count;
        }
    }
    return count;
}

QCoro::Task<bool> AppStore::keysLoaded()
{
    QPointer<AppStore> self(this);
    const std::shared_ptr<KeyringWaker> waker = m_keyWaker;
    while (self && self->m_keyReadsPending > 0)
        co_await qCoro(waker.get(), &KeyringWaker::woke);
    co_return !self.isNull();
}

QCoro::Task<bool> AppStore::keysLoadedOrSilent()
{
    QPointer<AppStore> self(this);
    const std::shared_ptr<KeyringWaker> waker = m_keyWaker;
    while (self && self->m_keyReadsPending > 0 && !self->m_keyringSilent)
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
    beginKeyringWait();
    const KeyStore::ReadResult result = co_await keys->read(AppStore::keyName(id));
    if (!self)
        co_return KeyRead::storeGone;
    endKeyringWait();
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
        // Marked in providers.json with its next save: the start writes nothing for it.
        m_keyExpected.insert(id);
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
        // A key the keyring should hold and does not: missed out loud in every session, until
        // the user enters it again.
        if (m_keyringProblem.isEmpty())
            showLostKeys();
        Q_EMIT keysRead();
        Q_EMIT m_keyWaker->woke();
        if (m_refreshAwaitsKeys) {
            m_refreshAwaitsKeys = false;
            startupRefresh(QPointer<AppStore>(this), 1);
        }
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
            beginKeyringWait();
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
            endKeyringWait();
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
            beginKeyringWait();
            QCoro::Task<KeyStore::WriteResult> removing = keys->remove(keyName(id));
            const KeyStore::WriteResult result = co_await std::move(removing);
            if (!self)
                co_return;
            endKeyringWait();
            if (result.ok) {
                m_keys.remove(id);
            } else {
                problem = true;
                reportKeyring(QStringLiteral("системное хранилище ключей отказало: ") + result.error);
            }
        }
        if (migrated)
            scheduleSave(ProvidersFile); // now providers.json can be written without the key
    } while (m_keySyncAgain);
    m_keySyncRunning = false;
    if (!problem)
        showLostKeys();
    Q_EMIT keySyncFinished();
    Q_EMIT m_keyWaker->woke();
}

void AppStore::beginKeyringWait()
{
    if (m_keyringWaits++ == 0)
        m_keyringWatch.start();
}

void AppStore::endKeyringWait()
{
    if (--m_keyringWaits > 0)
        return;
    m_keyringWatch.stop();
    m_keyringSilent = false;
    // It answered after all; whether it refused is for the caller to say next.
    if (!m_keyringProblem.isEmpty() && m_keyringProblem == keyringUnansweredText()) {
        m_keyringProblem.clear();
        Q_EMIT keyringProblemChanged(m_keyringProblem);
    }
}

QString AppStore::lostKeysText() const
{
    QStringList names;
    for (const Provider &p : m_providers) {
        const KeyRecord record = m_keys.value(p.id);
        if (m_keyExpected.contains(p.id) && record.known && !record.stored && (!p.apiKey || p.apiKey->isEmpty()))
            names.append(QStringLiteral("«%1»").arg(p.name));
    }
    if (names.isEmpty())
        return {};
    return (names.size() == 1 ? QStringLiteral("ключа API провайдера %1 нет в системном хранилище: сохранить его туда "
                                               "не удалось. Введите ключ снова в настройках провайдера")
                              : QStringLiteral("ключей API провайдеров %1 нет в системном хранилище: сохранить их туда "
                                               "не удалось. Введите ключи снова в настройках провайдеров"))
        .arg(names.join(QStringLiteral(", ")));
}

void AppStore::showLostKeys()
{
    const QString lost = lostKeysText();
    if (lost == m_keyringProblem)
        return;
    m_keyringProblem = lost;
    if (!lost.isEmpty())
        dbg(QStringLiteral("keyring: ") + lost);
    Q_EMIT keyringProblemChanged(m_keyringProblem);
}

QString AppStore::keyringUnansweredText()
{
    return QStringLiteral("системное хранилище ключей не отвечает: возможно, оно ждёт ответа на свой запрос "
                          "(создать или открыть связку ключей)");
}

void AppStore::keyringUnanswered()
{
    // A keyring that wants the user first (a prompt to create or unlock a collection) keeps
    // the request open, perhaps for ever: the key is not safe, and the user must know it,
    // as when there is no keyring at all.
    reportKeyring(keyringUnansweredText());
    m_keyringSilent = true;
    Q_EMIT m_keyWaker->woke();
}

void AppStore::reportKeyring(const QString &problem)
{
    m_keyringProblem = problem;
    dbg(QStringLiteral("keyring: ") + problem);
    std::fprintf(stderr, "Quendra: %s\n", problem.toLocal8Bit().constData());
    Q_EMIT keyringProblemChanged(problem);
}
