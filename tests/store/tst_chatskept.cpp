// No chat is ever lost: every chat that was once saved whole, and that the user has not
// deleted since, exists whole in some file of the data folder at every moment. Tried over the
// real store with seeded random sequences of starts, user actions, saves, failing and dying
// disks and files spoiled from outside; the disk is looked at before every single step the
// store takes on it (any of them could be the last one before a crash) and after every action.
//
// QUENDRA_PROPERTY_SEED=N runs that one sequence and prints what it does;
// QUENDRA_PROPERTY_SEQUENCES=N sets how many run (2000 by default), QUENDRA_PROPERTY_FIRST=N
// the first seed (1 by default).
#include "model/ModelsJson.h"
#include "platform/AtomicFile.h"
#include "platform/KeyStore.h"
#include "store/Store.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray canonical(const Conversation &c)
{
    return QJsonDocument(ModelsJson::toJson(c)).toJson(QJsonDocument::Compact);
}

bool worthKeeping(const Conversation &c)
{
    return !c.messages.isEmpty() || c.pinned;
}

// The files of the data folder that hold chats for the user: the chats file, its backup and
// every copy set aside. Temporary files are not among them (a start removes them).
QStringList chatFiles(const QString &dir)
{
    QStringList names;
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "conversations.json", 18) == 0)
            names.append(QFile::decodeName(e->d_name));
    }
    ::closedir(d);
    names.sort();
    return names;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the store held of each chat over time, what the disk has held of it, and whether it
// may go.
class Oracle {
public:
    // A state of a chat the program has held (in memory, or written by the test as a file the
    // program finds): the newest state with that content is the one it stands for.
    void remember(const Conversation &c)
    {
        QHash<QByteArray, int> &known = m_versions[c.id];
        const QByteArray text = canonical(c);
        // A state held again (a pin toggled back) is the newest once more.
        const auto it = known.constFind(text);
        if (it == known.cend() || *it != m_latest.value(c.id)) {
            known.insert(text, ++m_latest[c.id]);
            ++m_rememberCount; // what a file's states stand for has changed
        }
        if (m_deleted.contains(c.id))
            return;
        if (worthKeeping(c)) {
            m_dropped.remove(c.id);
        } else {
            // The user emptied it: the store drops empty chats that are not pinned.
            m_dropped.insert(c.id);
            m_required.remove(c.id);
        }
    }
    void rememberAll(const QList<Conversation> &chats, const std::optional<QUuid> &streaming = {})
    {
        for (const Conversation &c : chats) {
            remember(c);
            // The file holds a streaming answer marked as cut: the same state of the chat.
            if (!streaming)
                continue;
            for (qsizetype m = 0; m < c.messages.size(); ++m) {
                if (c.messages.at(m).id != *streaming || c.messages.at(m).error)
                    continue;
                Conversation marked = c;
                marked.messages[m].error = u"Ответ оборван: программа завершилась, не дождавшись конца ответа"_s;
                m_versions[c.id].insert(canonical(marked), m_latest.value(c.id));
                ++m_rememberCount;
            }
        }
    }
    void deleted(const QUuid &id)
    {
        m_deleted.insert(id);
        m_dropped.insert(id);
        m_required.remove(id);
    }

    // The newest state of each chat that some file holds whole.
    QHash<QUuid, int> onDisk(const QString &dir)
    {
        QHash<QUuid, int> best;
        for (const QString &name : chatFiles(dir)) {
            for (const auto &[id, version] : fileStates(dir + u'/' + name))
                best[id] = std::max(best.value(id, -1), version);
        }
        return best;
    }

    // The states of the chats worth keeping that one file holds whole; read again only when
    // the file changed.
    const QList<std::pair<QUuid, int>> &fileStates(const QString &path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        const FileKey key{path, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_nsec};
        auto it = m_files.find(key.path);
        if (it != m_files.end() && it->key == key && it->versionsSeen == m_rememberCount)
            return it->states;
        Cached cached{key, m_rememberCount, {}};
        const ModelsJson::ChatFile file = ModelsJson::readConversationsExactly(readAll(path));
        if (file.chats) {
            for (const Conversation &c : *file.chats) {
                if (worthKeeping(c))
                    cached.states.append({c.id, m_versions.value(c.id).value(canonical(c), -1)});
            }
        }
        return m_files.insert(key.path, std::move(cached))->states;
    }

    // Empty when the property holds; then every state on the disk is required from now on.
    QString check(const QString &dir)
    {
        const QHash<QUuid, int> disk = onDisk(dir);
        QStringList lost;
        for (auto it = m_required.cbegin(); it != m_required.cend(); ++it) {
            if (m_dropped.contains(it.key()))
                continue;
            const int have = disk.value(it.key(), -1);
            if (have < it.value())
                lost.append(u"chat %1 state %2 is in no file (newest whole: %3; files: %4)"_s.arg(
                    label(it.key()), QString::number(it.value()), have < 0 ? u"none"_s : QString::number(have),
                    chatFiles(dir).join(u", ")));
        }
        if (!lost.isEmpty())
            return lost.join(u"; ");
        for (auto it = disk.cbegin(); it != disk.cend(); ++it) {
            if (!m_dropped.contains(it.key()) && it.value() > m_required.value(it.key(), -1))
                m_required.insert(it.key(), it.value());
        }
        return {};
    }

    // What the world did to the files is not the store's doing: only what is left is owed.
    void forgive(const QString &dir)
    {
        const QHash<QUuid, int> disk = onDisk(dir);
        for (auto it = m_required.begin(); it != m_required.end();) {
            const int have = disk.value(it.key(), -1);
            if (have < 0) {
                it = m_required.erase(it);
                continue;
            }
            it.value() = std::min(it.value(), have);
            ++it;
        }
        (void)check(dir);
    }

    [[nodiscard]] qsizetype required() const { return m_required.size(); }

    // A short name for a chat, for the sequence's log.
    QString label(const QUuid &id)
    {
        auto it = m_labels.find(id);
        if (it == m_labels.end())
            it = m_labels.insert(id, u"c%1"_s.arg(m_labels.size() + 1));
        return *it;
    }

    // Which state of which chat each file holds whole.
    QString describe(const QString &dir)
    {
        QStringList out;
        for (const QString &name : chatFiles(dir)) {
            const QByteArray bytes = readAll(dir + u'/' + name);
            const ModelsJson::ChatFile file = ModelsJson::readConversationsExactly(bytes);
            QStringList chats;
            if (file.chats) {
                for (const Conversation &c : *file.chats)
                    chats.append(label(c.id) + u'v' + QString::number(m_versions.value(c.id).value(canonical(c), -1)) +
                                 (worthKeeping(c) ? QString() : u"(empty)"_s));
            }
            out.append(u"    %1 (%2 bytes): %3%4"_s.arg(name)
                           .arg(bytes.size())
                           .arg(file.chats ? chats.join(u' ') : u"unreadable"_s,
                                file.failed > 0 ? u" +%1 spoiled"_s.arg(file.failed) : QString()));
        }
        QStringList owed;
        for (auto it = m_required.cbegin(); it != m_required.cend(); ++it)
            if (!m_dropped.contains(it.key()))
                owed.append(label(it.key()) + u'v' + QString::number(it.value()));
        owed.sort();
        out.append(u"    owed: "_s + owed.join(u' '));
        return out.join(u'\n');
    }

private:
    QHash<QUuid, QHash<QByteArray, int>> m_versions;
    QHash<QUuid, int> m_latest;
    QHash<QUuid, int> m_required;
    QSet<QUuid> m_deleted;
    QSet<QUuid> m_dropped;
    QHash<QUuid, QString> m_labels;
    struct FileKey {
        QString path;
        ino_t inode;
        off_t size;
        time_t mtime;
        long mtimeNs;
        long ctimeNs;
        bool operator==(const FileKey &) const = default;
    };
    struct Cached {
        FileKey key;
        quint64 versionsSeen = 0;
        QList<std::pair<QUuid, int>> states;
    };
    QHash<QString, Cached> m_files;
    quint64 m_rememberCount = 0;
};

// The disk under the store: each step may fail, and a crash freezes the folder as it is
// after some step, for whatever the dying process still tries.
struct Disk {
    QMutex mutex;
    QString dir;
    Oracle *oracle = nullptr;
    QRandomGenerator random;
    double failRate = 0;
    qint64 steps = 0;
    qint64 crashAt = -1;
    bool frozen = false;
    // A file that holds chats for the user changed since the property was last checked: only
    // then can it have broken (temporary files are not among those files).
    bool changed = true;
    QString violation;
    QStringList *log = nullptr;
};

Disk *g_disk = nullptr;

const char *stepName(AtomicFile::Step step)
{
    switch (step) {
    case AtomicFile::Step::create:
        return "create";
    case AtomicFile::Step::write:
        return "write";
    case AtomicFile::Step::sync:
        return "sync";
    case AtomicFile::Step::close:
        return "close";
    case AtomicFile::Step::rename:
        return "rename";
    case AtomicFile::Step::link:
        return "link";
    case AtomicFile::Step::unlink:
        return "unlink";
    case AtomicFile::Step::syncFolder:
        return "sync folder";
    }
    return "?";
}

// The file a step touches, without what makes a temporary name unique.
QString shortName(const QByteArray &path)
{
    QString name = QFileInfo(QFile::decodeName(path)).fileName();
    const qsizetype tmp = name.indexOf(u".tmp-"_s);
    return tmp < 0 ? name : name.left(tmp + 4);
}

int diskStep(AtomicFile::Step step, const QByteArray &path)
{
    Disk *disk = g_disk;
    if (!disk)
        return 0;
    const QMutexLocker lock(&disk->mutex);
    if (disk->frozen)
        return EIO;
    // The folder as it is now is what a crash right here would leave.
    if (disk->violation.isEmpty() && disk->oracle && std::exchange(disk->changed, false)) {
        const QString broken = disk->oracle->check(disk->dir);
        if (!broken.isEmpty())
            disk->violation = u"before %1 %2: "_s.arg(QLatin1String(stepName(step)), shortName(path)) + broken;
    }
    // Steps that may change what the user's files hold: a name given, replaced or taken.
    const bool naming =
        step == AtomicFile::Step::rename || step == AtomicFile::Step::link || step == AtomicFile::Step::unlink;
    if (naming && !shortName(path).endsWith(u".tmp"_s))
        disk->changed = true;
    if (disk->crashAt >= 0 && disk->steps++ >= disk->crashAt) {
        disk->frozen = true;
        if (disk->log)
            disk->log->append(u"  crash before %1 %2"_s.arg(QLatin1String(stepName(step)), shortName(path)));
        return EIO;
    }
    if (disk->failRate > 0 && disk->random.generateDouble() < disk->failRate) {
        static constexpr int errors[] = {ENOSPC, EIO, EROFS, EXDEV, EPERM, EDQUOT};
        const int error = errors[disk->random.bounded(int(std::size(errors)))];
        if (disk->log)
            disk->log->append(u"  %1 %2 fails: %3"_s.arg(QLatin1String(stepName(step)), shortName(path),
                                                         QString::fromLocal8Bit(strerror(error))));
        return error;
    }
    return 0;
}

QUuid seededId(QRandomGenerator &random)
{
    QUuid id;
    id.data1 = random.generate();
    id.data2 = ushort(random.generate());
    id.data3 = ushort(0x4000 | (random.generate() & 0x0fff));
    for (uchar &b : id.data4)
        b = uchar(random.generate());
    id.data4[0] = uchar(0x80 | (id.data4[0] & 0x3f));
    return id;
}

Conversation makeChat(QRandomGenerator &random, int index)
{
    Conversation c;
    c.id = seededId(random);
    c.title = u"чат %1"_s.arg(index);
    const qint64 base = 1700000000 + random.bounded(1000000);
    c.createdAt = QDateTime::fromSecsSinceEpoch(base, Qt::UTC);
    c.updatedAt = c.createdAt;
    c.modelID = random.bounded(3) == 0 ? std::optional<QString>() : std::optional(u"model-a"_s);
    const int messages = 1 + random.bounded(4);
    for (int i = 0; i < messages; ++i) {
        ChatMessage m(i % 2 == 0 ? Role::user : Role::assistant, u"сообщение %1.%2"_s.arg(index).arg(i));
        m.id = seededId(random);
        m.createdAt = QDateTime::fromSecsSinceEpoch(base + i, Qt::UTC);
        c.messages.append(m);
    }
    return c;
}

// Spoils one chat of a file that reads as a list: a wrong type, as an editor might leave.
bool spoilOneChat(const QString &path, QRandomGenerator &random)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(readAll(path), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().isEmpty())
        return false;
    QJsonArray array = doc.array();
    const int i = random.bounded(int(array.size()));
    QJsonObject chat = array.at(i).toObject();
    chat.insert("pinned"_L1, u"да"_s);
    array.replace(i, chat);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(QJsonDocument(array).toJson());
    return true;
}

// Cuts a file short, so that it is no complete list any more.
void cut(const QString &path, QRandomGenerator &random)
{
    const QByteArray bytes = readAll(path);
    const qsizetype last = bytes.lastIndexOf(']');
    const qsizetype keep = last > 1 ? 1 + random.bounded(int(last - 1)) : 0;
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.resize(keep);
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// One sequence: the start's files, then sessions of actions until the steps run out.
class Sequence {
public:
    Sequence(quint32 seed, bool verbose)
        : m_seed(seed)
        , m_random(seed)
        , m_verbose(verbose)
    {
    }

    // Empty when the property held throughout.
    QString run()
    {
        // A folder in memory where there is one: the sequences fsync thousands of times.
        const QFileInfo shm(u"/dev/shm"_s);
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        QTemporaryDir root(base + u"/quendra-chatskept-XXXXXX"_s);
        m_dir = root.path() + u"/Quendra"_s;
        QDir().mkpath(m_dir);
        m_disk.dir = m_dir;
        m_disk.oracle = &m_oracle;
        m_disk.random.seed(m_seed ^ 0x9e3779b9u);
        m_disk.log = &m_log;
        g_disk = &m_disk;
        const auto clear = qScopeGuard([] { g_disk = nullptr; });

        lay();
        const int actions = 16 + m_random.bounded(24);
        for (int i = 0; i < actions && m_failure.isEmpty(); ++i)
            step();
        if (m_failure.isEmpty() && m_store) {
            note(u"quit"_s);
            m_store->prepareForQuit();
            verify();
            m_store.reset();
        }
        m_store.reset();
        return m_failure;
    }

    [[nodiscard]] QString log() const { return m_log.join(u'\n'); }

private:
    QString path(const QString &name) const { return m_dir + u'/' + name; }

    // The files a start finds: a whole chats file or one that is empty, missing, cut or
    // partly readable, beside a backup that is whole, older, missing or spoiled too.
    void lay()
    {
        const int count = 1 + m_random.bounded(5);
        QList<Conversation> newer;
        QList<Conversation> older;
        for (int i = 0; i < count; ++i) {
            Conversation c = makeChat(m_random, i);
            Conversation before = c;
            if (before.messages.size() > 1 && m_random.bounded(2) == 0)
                before.messages.removeLast();
            older.append(before);
            newer.append(c);
        }
        // A chat only the backup holds (the chats file lost it, or it is older than the backup).
        if (m_random.bounded(5) == 0)
            older.append(makeChat(m_random, count));
        m_oracle.rememberAll(older);
        m_oracle.rememberAll(newer);
        const int backup = m_random.bounded(4); // whole, missing, cut, one chat spoiled
        if (backup != 1)
            put(path(u"conversations.json.bak"_s), ModelsJson::encodeConversations(older));
        if (backup == 2)
            cut(path(u"conversations.json.bak"_s), m_random);
        if (backup == 3)
            spoilOneChat(path(u"conversations.json.bak"_s), m_random);
        const int shape = m_random.bounded(6); // whole, empty, missing, cut, one chat spoiled, older
        if (shape != 2)
            put(path(u"conversations.json"_s),
                shape == 1 ? QByteArray() : ModelsJson::encodeConversations(shape == 5 ? older : newer));
        if (shape == 3)
            cut(path(u"conversations.json"_s), m_random);
        if (shape == 4)
            spoilOneChat(path(u"conversations.json"_s), m_random);
        static const char *const shapes[] = {"whole", "empty", "missing", "cut", "one chat spoiled", "older"};
        static const char *const backups[] = {"whole", "missing", "cut", "one chat spoiled"};
        note(u"files: %1 chats, chats file %2, backup %3"_s.arg(count).arg(QLatin1String(shapes[shape]),
                                                                           QLatin1String(backups[backup])));
        m_oracle.forgive(m_dir);
    }

    void open()
    {
        AppStore::Options options;
        options.dataDir = m_dir;
        options.keyStore = m_keys;
        options.startupRefresh = false;
        // Short times, so that many sessions fit into a test: what counts is their order.
        options.saveDebounceMs = 0;
        options.saveRetryMs = 0;
        const bool background = m_random.bounded(3) == 0;
        options.backgroundLoadBytes = background ? 0 : -1;
        m_disk.failRate = std::array{0.0, 0.0, 0.05, 0.3}[m_random.bounded(4)];
        m_disk.steps = 0;
        m_disk.crashAt = m_random.bounded(3) == 0 ? m_random.bounded(30) : -1;
        m_disk.frozen = false;
        note(u"start%1, failing %2 of steps%3"_s.arg(background ? u" (history in the background)"_s : QString())
                 .arg(m_disk.failRate)
                 .arg(m_disk.crashAt >= 0 ? u", crash before step %1"_s.arg(m_disk.crashAt) : QString()));
        m_store = std::make_unique<AppStore>(options);
        m_store->waitForWrites();
        remember();
        m_loadingActions = background ? m_random.bounded(3) : 0;
    }

    void remember()
    {
        const QMutexLocker lock(&m_disk.mutex);
        if (m_store)
            m_oracle.rememberAll(m_store->conversations(), m_store->streamingMessageID());
    }

    void note(const QString &line)
    {
        const QMutexLocker lock(&m_disk.mutex);
        m_log.append(line);
    }

    void verify()
    {
        if (!m_failure.isEmpty())
            return;
        {
            const QMutexLocker lock(&m_disk.mutex);
            if (!m_disk.violation.isEmpty()) {
                m_failure = m_disk.violation;
                return;
            }
            if (!std::exchange(m_disk.changed, false))
                return;
            m_failure = m_oracle.check(m_dir);
        }
        if (!m_failure.isEmpty())
            m_failure = u"after the action: "_s + m_failure;
    }

    // A chat of the store picked at random, or nothing.
    std::optional<QUuid> anyChat()
    {
        const QList<Conversation> &chats = m_store->conversations();
        if (chats.isEmpty())
            return std::nullopt;
        return chats.at(m_random.bounded(int(chats.size()))).id;
    }

    void step()
    {
        // The history read in the background arrives after a few actions (taking it when it is
        // read would make the order depend on the machine's speed).
        if (m_store && m_store->chatsLoading() && m_loadingActions-- <= 0) {
            note(u"the history is in"_s);
            m_store->waitForChats();
            m_store->waitForWrites();
        }
        if (!m_store)
            open();
        if (!m_failure.isEmpty())
            return;
        // A crash during the start ends the session at once.
        if (!crashed())
            act();
        remember();
        verify();
        if (m_verbose) {
            const QMutexLocker lock(&m_disk.mutex);
            m_log.append(m_oracle.describe(m_dir));
        }
        if (crashed()) {
            note(u"the process dies"_s);
            m_store.reset();
            const QMutexLocker lock(&m_disk.mutex);
            m_disk.frozen = false;
            m_disk.crashAt = -1;
        }
    }

    bool crashed()
    {
        const QMutexLocker lock(&m_disk.mutex);
        return m_disk.frozen;
    }

    void act()
    {
        AppStore &store = *m_store;
        const int what = m_random.bounded(100);
        if (what < 22) {
            const std::optional<QUuid> id = m_random.bounded(2) == 0 ? store.selectedChatID() : anyChat();
            if (!id)
                return;
            note(u"message in %1"_s.arg(m_oracle.label(*id)));
            (void)store.appendMessage(*id, ChatMessage(Role::user, u"вопрос %1"_s.arg(m_random.generate())));
        } else if (what < 30) {
            const std::optional<QUuid> id = store.selectedChatID();
            if (!id || store.isGenerating())
                return;
            // An answer streams in pieces and ends, or the session ends while it streams.
            ChatMessage answer(Role::assistant, QString());
            if (!store.appendMessage(*id, answer))
                return;
            note(u"answer streams in %1"_s.arg(m_oracle.label(*id)));
            store.setRunState(true, answer.id);
            const int pieces = 1 + m_random.bounded(6);
            for (int i = 0; i < pieces; ++i) {
                (void)store.appendToMessage(*id, answer.id, u"кусок %1 "_s.arg(i), std::nullopt);
                remember();
                if (m_random.bounded(3) == 0)
                    settle(false);
            }
            if (m_random.bounded(4) != 0)
                store.setRunState(false, std::nullopt);
        } else if (what < 36) {
            const std::optional<QUuid> id = anyChat();
            if (!id)
                return;
            note(u"rename %1"_s.arg(m_oracle.label(*id)));
            store.renameChat(*id, u"имя %1"_s.arg(m_random.bounded(1000)));
        } else if (what < 41) {
            const std::optional<QUuid> id = anyChat();
            if (!id)
                return;
            note(u"pin %1"_s.arg(m_oracle.label(*id)));
            store.togglePin(*id);
        } else if (what < 47) {
            const std::optional<QUuid> id = anyChat();
            if (!id || (store.isGenerating() && id == store.selectedChatID()))
                return;
            note(u"delete %1"_s.arg(m_oracle.label(*id)));
            {
                const QMutexLocker lock(&m_disk.mutex);
                m_oracle.deleted(*id);
            }
            store.deleteChat(*id);
        } else if (what < 51) {
            note(u"new chat"_s);
            store.newChat();
        } else if (what < 55) {
            note(u"settings"_s);
            AppSettings s = store.settings();
            s.fontSize = 10 + m_random.bounded(10);
            store.setSettings(s);
        } else if (what < 72) {
            note(u"save"_s);
            store.saveNow();
            store.waitForWrites();
        } else if (what < 80) {
            note(u"time passes"_s);
            settle();
        } else if (what < 86) {
            damage();
        } else if (what < 94) {
            note(u"quit"_s);
            store.prepareForQuit();
            remember();
            verify();
            m_store.reset();
        } else {
            note(u"the process is killed"_s);
            m_store.reset();
        }
    }

    // The event loop runs: a moment (what is due now runs: the debounced save), or a while
    // (up to a few tries after failed saves). Counted in rounds, not in time, so that a seed
    // plays the same way on a fast and on a loaded machine.
    void settle(bool mayWait = true)
    {
        if (m_store->chatsLoading()) {
            note(u"the history is in"_s);
            m_store->waitForChats();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_store->waitForWrites();
        const int rounds = mayWait && m_random.bounded(3) == 0 ? 1 + m_random.bounded(4) : 0;
        for (int i = 0; i < rounds && !crashed() && m_store->savePending(); ++i) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            m_store->waitForWrites();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_store->waitForWrites();
    }

    // Something outside the program spoils a file of the folder.
    void damage()
    {
        // The history's reader meets a file that changes under it in a test of its own; here
        // its outcome would depend on the machine's speed.
        if (m_store->chatsLoading()) {
            note(u"the history is in"_s);
            m_store->waitForChats();
            m_store->waitForWrites();
        }
        const QStringList files = chatFiles(m_dir);
        if (files.isEmpty())
            return;
        const QString name = files.at(m_random.bounded(int(files.size())));
        const QString file = path(name);
        switch (m_random.bounded(4)) {
        case 0:
            note(u"%1 removed from outside"_s.arg(name));
            QFile::remove(file);
            break;
        case 1:
            note(u"%1 emptied from outside"_s.arg(name));
            put(file, QByteArray());
            break;
        case 2:
            note(u"%1 cut from outside"_s.arg(name));
            cut(file, m_random);
            break;
        default:
            note(u"one chat of %1 spoiled from outside"_s.arg(name));
            spoilOneChat(file, m_random);
            break;
        }
        const QMutexLocker lock(&m_disk.mutex);
        m_oracle.forgive(m_dir);
        m_disk.changed = true;
    }

    int m_loadingActions = 0;
    quint32 m_seed;
    QRandomGenerator m_random;
    bool m_verbose;
    QString m_dir;
    Oracle m_oracle;
    Disk m_disk;
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    std::unique_ptr<AppStore> m_store;
    QStringList m_log;
    QString m_failure;
};

} // namespace

class TestChatsKept final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AtomicFile::setStepHook(&diskStep); }
    void cleanupTestCase() { AtomicFile::setStepHook(nullptr); }

    void noSavedChatIsEverLost()
    {
        const QByteArray only = qgetenv("QUENDRA_PROPERTY_SEED");
        const int sequences = qEnvironmentVariableIntValue("QUENDRA_PROPERTY_SEQUENCES");
        const QByteArray from = qgetenv("QUENDRA_PROPERTY_FIRST");
        const quint32 first = !only.isEmpty() ? only.toUInt() : !from.isEmpty() ? from.toUInt() : 1;
        const quint32 count = only.isEmpty() ? quint32(sequences > 0 ? sequences : 2000) : 1;
        int broken = 0;
        QString firstFailure;
        // Every failed save says so on standard error, thousands of times here; one sequence
        // run alone keeps it.
        std::fflush(stderr);
        const int savedStderr = only.isEmpty() ? ::dup(2) : -1;
        if (savedStderr >= 0) {
            const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (devNull >= 0) {
                ::dup2(devNull, 2);
                ::close(devNull);
            }
        }
        const auto restore = [savedStderr] {
            std::fflush(stderr);
            if (savedStderr >= 0) {
                ::dup2(savedStderr, 2);
                ::close(savedStderr);
            }
        };
        for (quint32 seed = first; seed < first + count; ++seed) {
            Sequence sequence(seed, !only.isEmpty());
            const QString failure = sequence.run();
            if (!only.isEmpty())
                qInfo().noquote() << sequence.log();
            if (failure.isEmpty())
                continue;
            ++broken;
            if (qEnvironmentVariableIsSet("QUENDRA_PROPERTY_LIST"))
                qInfo().noquote() << u"seed %1: %2"_s.arg(seed).arg(failure.left(200));
            if (firstFailure.isEmpty())
                firstFailure = u"seed %1 (QUENDRA_PROPERTY_SEED=%1 runs it alone): %2\n%3"_s.arg(seed).arg(
                    failure, sequence.log());
        }
        restore();
        qInfo("%d of %u sequences broke the property", broken, count);
        QVERIFY2(broken == 0, qPrintable(firstFailure));
    }
};

QUENDRA_TEST_MAIN(TestChatsKept)
#include "tst_chatskept.moc"
