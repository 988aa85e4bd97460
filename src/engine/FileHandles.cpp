#include "engine/FileHandles.h"

#include "engine/AgentPaths.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace FileHandles {

namespace {

// How many nodes below the secret and protected places are known by inode at most: a
// browser profile holds thousands of files, and the walk must stay quick.
constexpr int kMaxNodes = 50000;
constexpr int kMaxDepth = 16;

struct Node {
    dev_t device;
    ino_t inode;
    bool operator==(const Node &) const = default;
};

struct NodeHash {
    size_t operator()(const Node &n) const noexcept { return std::hash<ino_t>()(n.inode) * 31 + size_t(n.device); }
};

// The places themselves as ever seen during this run of the program, so that a store moved
// away from its place is still known by its inode wherever it appears; and what lay below
// them at the last walk (replaced by every walk: a file deleted there long ago must not
// make an unrelated file that reuses its inode a secret).
struct Known {
    std::mutex mutex;
    std::unordered_set<Node, NodeHash> secretPlaces;
    std::unordered_set<Node, NodeHash> guardedPlaces;
    std::unordered_set<Node, NodeHash> secretBelow;
    std::unordered_set<Node, NodeHash> guardedBelow;
    bool walked = false;
};

Known &known()
{
    static Known instance;
    return instance;
}

void walkBelow(int dir, int depth, std::unordered_set<Node, NodeHash> &into, int &budget)
{
    if (depth > kMaxDepth)
        return;
    const int copy = ::dup(dir);
    if (copy < 0)
        return;
    DIR *listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return;
    }
    while (budget > 0) {
        const dirent *entry = ::readdir(listing);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        --budget;
        into.insert({info.st_dev, info.st_ino});
        if (!S_ISDIR(info.st_mode))
            continue;
        const int sub = ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        walkBelow(sub, depth + 1, into, budget);
        ::close(sub);
    }
    ::closedir(listing);
}

// Adds the places as they are now to `places`; with `below`, also what lies below them.
void learn(const QStringList &paths, std::unordered_set<Node, NodeHash> &places,
           std::unordered_set<Node, NodeHash> *below, int &budget)
{
    for (const QString &path : paths) {
        const QByteArray native = QFile::encodeName(path);
        struct stat info {};
        if (::stat(native.constData(), &info) != 0)
            continue;
        places.insert({info.st_dev, info.st_ino});
        if (!below || !S_ISDIR(info.st_mode))
            continue;
        const int dir = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        walkBelow(dir, 0, *below, budget);
        ::close(dir);
    }
}

// Brings the known nodes up to date: the places themselves always (a few stat calls), what
// lies below them on the first use and whenever `deep` asks for it (a file with more than
// one name, which may be a hard link into a store).
void refresh(bool deep)
{
    Known &k = known();
    const QStringList secrets = AgentPaths::existingSecretStores();
    const QStringList guarded = AgentPaths::existingProtectedPaths();
    std::lock_guard lock(k.mutex);
    deep = deep || !k.walked;
    int budget = kMaxNodes;
    if (deep) {
        k.secretBelow.clear();
        k.guardedBelow.clear();
    }
    learn(secrets, k.secretPlaces, deep ? &k.secretBelow : nullptr, budget);
    learn(guarded, k.guardedPlaces, deep ? &k.guardedBelow : nullptr, budget);
    k.walked = true;
}

Outcome lookup(const Node &node, Guard guard)
{
    Known &k = known();
    std::lock_guard lock(k.mutex);
    if (guard == Guard::none)
        return Outcome::opened;
    if (k.secretPlaces.count(node) || k.secretBelow.count(node))
        return Outcome::secret;
    if (guard == Guard::secretsAndProtected && (k.guardedPlaces.count(node) || k.guardedBelow.count(node)))
        return Outcome::guarded;
    return Outcome::opened;
}

Opened failure(Outcome outcome, int error = 0)
{
    Opened o;
    o.outcome = outcome;
    o.error = error;
    return o;
}

// Why opening `name` in `dir` without following links failed.
Outcome explain(int dir, const QByteArray &name, int error)
{
    if (error == ENOENT)
        return Outcome::missing;
    if (error == ELOOP || error == ENOTDIR) {
        struct stat info {};
        if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return S_ISLNK(info.st_mode) ? Outcome::changed : Outcome::notFolder;
        return error == ENOTDIR ? Outcome::notFolder : Outcome::changed;
    }
    return Outcome::failed;
}

Opened checked(Fd fd, Guard guard)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return failure(Outcome::failed, errno);
    const Outcome outcome = check(info.st_dev, info.st_ino, S_ISREG(info.st_mode), info.st_nlink, guard);
    if (outcome != Outcome::opened)
        return failure(outcome);
    Opened o;
    o.fd = std::move(fd);
    o.outcome = Outcome::opened;
    return o;
}

} // namespace

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Outcome check(dev_t device, ino_t inode, bool isRegularFile, nlink_t links, Guard guard)
{
    if (guard == Guard::none)
        return Outcome::opened;
    // A second name of a file may be a hard link made into a store since it was last walked.
    refresh(isRegularFile && links > 1);
    return lookup({device, inode}, guard);
}

Opened openIn(int dir, const QByteArray &name, int flags, Guard guard)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return failure(Outcome::changed);
    const int fd = ::openat(dir, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return failure(explain(dir, name, error), error);
    }
    return checked(Fd(fd), guard);
}

Opened openFolder(const QString &path, bool create, Guard guard)
{
    if (!path.startsWith(QLatin1Char('/')))
        return failure(Outcome::changed);
    Fd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return failure(Outcome::failed, errno);
    const QList<QByteArray> parts = QFile::encodeName(path).split('/');
    std::vector<QByteArray> names;
    for (const QByteArray &part : parts) {
        if (!part.isEmpty())
            names.push_back(part);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const QByteArray &name = names[i];
        Opened next = openIn(current.get(), name, O_PATH | O_DIRECTORY, guard);
        if (next.outcome == Outcome::missing && create) {
            if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return failure(Outcome::failed, errno);
            next = openIn(current.get(), name, O_PATH | O_DIRECTORY, guard);
        }
        if (next.outcome != Outcome::opened)
            return next;
        current = std::move(next.fd);
    }
    // A readable descriptor where the folder allows it: listing and flushing need one.
    const int readable = ::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Opened o;
    o.fd = readable >= 0 ? Fd(readable) : std::move(current);
    o.outcome = Outcome::opened;
    return o;
}

Opened openFile(const QString &path, int flags, Guard guard)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return failure(Outcome::changed);
    Opened folder = openFolder(slash == 0 ? QStringLiteral("/") : path.left(slash), false, guard);
    if (folder.outcome != Outcome::opened)
        return folder;
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    if (name.isEmpty()) // the root itself
        return folder;
    return openIn(folder.fd.get(), name, flags, guard);
}

} // namespace FileHandles
