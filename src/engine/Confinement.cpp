/*
 * Builds the confinement for one shell command and later explains what it blocked. support()
 * probes bubblewrap and Landlock once per process and hands out copies; prepare() combines that
 * with places(), which lists the folders and files to hide as they exist at that moment, and fills
 * a Launch with argv, environment and perhaps a Landlock ruleset descriptor. With bubblewrap the
 * hiding is done by the order of mounts; without it, by Landlock rules granted around the hidden
 * places. The caller has to check Launch::error before starting anything and call finish()
 * afterwards, also after an error, because a scratch folder may already exist. denials() reads
 * only the finished Launch and texts, so it must run on a Launch whose hidden list is still
 * filled.
 */
#include "engine/Confinement.h"

#include "engine/AgentPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Confinement {

namespace {

// Landlock's interface, written out here: the system's header can be older than its kernel.
struct RulesetAttr {
    // Rights named here are denied everywhere unless a rule grants them; rights left out stay
    // unrestricted.
    std::uint64_t handledAccessFs;
    // Stays zero in this code, so Landlock leaves the network alone.
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

// Packed because the kernel's struct is: 12 bytes, where natural alignment would pad it to 16.
struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowedAccess;
    // An open descriptor of the file or folder the rule is for; a folder's rule covers everything
    // below it. It is needed only during the add-rule call.
    std::int32_t parentFd;
};

// With this flag, a null attribute and size 0, the create call makes no ruleset and returns the
// ABI number instead of a descriptor.
constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

// The values are the kernel's bit positions and cannot be renumbered. Bits 0 (execute) and 3 (list
// a folder) have no constant here, so Landlock never restricts running programs or listing names.
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kRemoveDir = 1ULL << 4;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeChar = 1ULL << 6;
constexpr std::uint64_t kMakeDir = 1ULL << 7;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kMakeSock = 1ULL << 9;
constexpr std::uint64_t kMakeFifo = 1ULL << 10;
constexpr std::uint64_t kMakeBlock = 1ULL << 11;
constexpr std::uint64_t kMakeSym = 1ULL << 12;
constexpr std::uint64_t kRefer = 1ULL << 13;       // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;    // ABI 3
constexpr std::uint64_t kResolveUnix = 1ULL << 16; // ABI 9: connecting to a UNIX socket by its path

// Belongs in RulesetAttr::scoped, a bit set of its own: it shares the value 1 with other flags but
// must not be mixed into the file system rights.
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0; // ABI 6

// Where bubblewrap is looked for: fixed places, never the search path, which the agent's
// own commands can change.
const char *const kBubblewrapPlaces[] = {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"};

// A kernel without Landlock, or with it switched off, makes the call fail; both become 0, which
// the rest of the code reads as "no Landlock".
int kernelLandlockAbi()
{
    const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return v < 0 ? 0 : int(v);
}

// The arguments that make a sandbox's frame: the probe and every run use the same. The root
// is writable only when it is the work folder itself.
QList<QByteArray> frameArguments(bool rootIsWork = false)
{
    // bwrap carries out mounts in the order given and a later one covers an earlier one, so the
    // root has to come first and /dev, /proc and /tmp on top of it.
    return {rootIsWork ? "--bind" : "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"};
}

// Kept apart from the frame because a run puts its own mounts between the two, while the probe
// joins them directly.
QList<QByteArray> processArguments()
{
    // Its own processes only (and /proc shows no others); nothing it starts outlives it,
    // even if the keeper went away; no terminal to push input into.
    return {"--unshare-pid", "--die-with-parent", "--new-session"};
}

// Starts bwrap once with a frame like every run's and sees it set up a sandbox.
QString probeBubblewrap(const QString &bwrap, QString *problem)
{
    // argv will point into these byte arrays, so the list must be complete before the pointers are
    // taken and must live until the spawn call has returned.
    QList<QByteArray> args{QFile::encodeName(bwrap)};
    args += frameArguments();
    args += processArguments();
    // The command does nothing, so a zero exit status says that the sandbox itself could be set
    // up.
    args += {"--", "/bin/sh", "-c", ":"};
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both ends are close-on-exec; the copy made on descriptor 2 is not, so bwrap holds the pipe
    // only as its stderr.
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    // bwrap is probed with an empty environment, so its result does not depend on this process's
    // variables.
    char *envp[] = {nullptr};
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        ::close(errPipe[0]);
        *problem = QString::fromLocal8Bit(std::strerror(spawned));
        return {};
    }
    // End of file shows up only because the parent closed its own write end above; with that still
    // open, read() would never return 0 and each probe would last until the deadline.
    QByteArray said;
    // A steady clock keeps the ten seconds right when the system time is changed. poll() wakes at
    // least every 100 ms so the deadline gets checked even while bwrap is silent.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd fd{errPipe[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char chunk[1024];
            // Reading goes on after enough text is kept, so a talkative bwrap cannot block on a
            // full pipe. The size is tested before appending: 4095 bytes plus a full chunk of 1024
            // gives 5119 at most.
            const ssize_t n = ::read(errPipe[0], chunk, sizeof chunk);
            if (n > 0 && said.size() < 4096)
                said.append(chunk, n);
            if (n == 0)
                break;
        }
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(errPipe[0]);
    int status = 0;
    // Reaps the child on every path, the killed one included, and retries when a signal interrupts
    // the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline has not exited normally, so it counts as a failure whatever
    // it printed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return bwrap;
    // Only the first line is kept, because it ends up inside a sentence shown to the user.
    const QString text = QString::fromLocal8Bit(said).trimmed().section(QLatin1Char('\n'), 0, 0);
    *problem = text.isEmpty() ? QStringLiteral("bwrap не смог создать песочницу") : text;
    return {};
}

Support probe()
{
    Support s;
    s.landlockAbi = kernelLandlockAbi();
    QString found;
    // The first executable place wins and is the only one probed.
    for (const char *place : kBubblewrapPlaces) {
        if (::access(place, X_OK) == 0) {
            found = QString::fromLatin1(place);
            break;
        }
    }
    if (found.isEmpty())
        s.bubblewrapProblem = QStringLiteral("bubblewrap (bwrap) не установлен");
    else
        s.bubblewrap = probeBubblewrap(found, &s.bubblewrapProblem);
    return s;
}

// Follows links and leaves the result in `info` for the caller's file type test. Any failure of
// stat, a lack of permission included, counts as not existing, and `info` must not be used then.
bool exists(const QString &path, struct stat *info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

bool insideAny(const QString &path, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (AgentPaths::isInside(path, folder))
            return true;
    }
    return false;
}

// The places a confined command must not see, as they are now (links resolved, only what
// exists, so that bubblewrap never has to make a mount point on the real disk).
struct Places {
    // Both this and `work` are resolved, so they can be compared with the other resolved paths by
    // text.
    QString home;
    QString work;
    QStringList sessionFolders; // the session's sockets: bus, keyring, Wayland, agents
    QStringList cookies;        // X authority files and the container daemons' sockets
    // Folders and files are kept apart because bubblewrap hides them differently: an empty tmpfs
    // fits over a folder, /dev/null over a file.
    QStringList secretFolders;
    QStringList secretFiles;
    // Stays readable and only loses writing; used by the bubblewrap arguments alone, since a
    // Landlock rule cannot take back a right granted on the work folder.
    QStringList protectedInWork;
};

Places places(const QString &workDir)
{
    Places p;
    p.home = AgentPaths::resolve(QDir::homePath());
    p.work = AgentPaths::resolve(QDir::cleanPath(workDir));
    struct stat info {};
    // Skips what is missing or not a folder, and drops duplicates after resolving, so two names
    // for one folder give one mount.
    auto addFolder = [&info](QStringList &to, const QString &path) {
        const QString resolved = AgentPaths::resolve(path);
        if (!path.isEmpty() && exists(resolved, &info) && S_ISDIR(info.st_mode) && !to.contains(resolved))
            to.append(resolved);
    };
    addFolder(p.sessionFolders, QStringLiteral("/run/user/%1").arg(::getuid()));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset variable gives an empty string, which is not absolute, so it falls out here as a
    // relative value does.
    if (QDir::isAbsolutePath(runtime))
        addFolder(p.sessionFolders, runtime);
    addFolder(p.sessionFolders, QStringLiteral("/run/dbus"));
    // The user's screen sessions: a command handed to one would run outside the sandbox.
    addFolder(p.sessionFolders, QStringLiteral("/run/screen"));
    // The sockets in /tmp, for a work folder that holds it: X11, ICE, tmux, the SSH agent.
    addFolder(p.sessionFolders, QStringLiteral("/tmp/.X11-unix"));
    addFolder(p.sessionFolders, QStringLiteral("/tmp/.ICE-unix"));
    addFolder(p.sessionFolders, QStringLiteral("/tmp/tmux-%1").arg(::getuid()));
    for (const QString &agent :
         QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("ssh-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        addFolder(p.sessionFolders, QStringLiteral("/tmp/") + agent);
    // A folder that holds the home folder is not hidden whole (the work folder is bound
    // again on top of one that holds it).
    p.sessionFolders.removeIf(
        [&p](const QString &folder) { return folder == QLatin1String("/") || AgentPaths::isInside(p.home, folder); });

    // The X cookies, and the container daemons' sockets: whoever reaches one runs what it
    // likes as root, outside the sandbox.
    QStringList cookies{p.home + QStringLiteral("/.Xauthority"), p.home + QStringLiteral("/.ICEauthority"),
                        QStringLiteral("/run/docker.sock"), QStringLiteral("/run/podman/podman.sock")};
    const QString xauthority = qEnvironmentVariable("XAUTHORITY");
    if (QDir::isAbsolutePath(xauthority))
        cookies.append(xauthority);
    for (const QString &cookie : cookies) {
        const QString resolved = AgentPaths::resolve(cookie);
        // Folders are left out because /dev/null cannot be bound over a directory.
        if (exists(resolved, &info) && !S_ISDIR(info.st_mode) && !p.cookies.contains(resolved))
            p.cookies.append(resolved);
    }

    // A store that holds the work folder or the home folder would hide them: it stays.
    auto hidable = [&p](const QString &path) {
        // For a work folder /home/u/keys/app, a store at /home/u/keys is left visible, while
        // /home/u/.ssh can be hidden.
        return path != QLatin1String("/") && !AgentPaths::isInside(p.work, path) && !AgentPaths::isInside(p.home, path);
    };
    for (const QString &store : AgentPaths::existingSecretStores()) {
        const QString resolved = AgentPaths::resolve(store);
        if (!hidable(resolved) || !exists(resolved, &info))
            continue;
        QStringList &list = S_ISDIR(info.st_mode) ? p.secretFolders : p.secretFiles;
        if (!list.contains(resolved))
            list.append(resolved);
    }
    for (const QString &place : AgentPaths::existingProtectedPaths()) {
        const QString resolved = AgentPaths::resolve(place);
        // The work folder itself is excluded: binding it read-only would stop the command from
        // writing anywhere in it.
        if (!AgentPaths::isInside(resolved, p.work) || resolved == p.work || !exists(resolved, &info))
            continue;
        // A place already hidden must not come back. These binds are mounted last and take their
        // source from the real disk, so one inside a hidden store would show its contents again.
        if (insideAny(resolved, p.secretFolders) || p.secretFiles.contains(resolved) ||
            p.protectedInWork.contains(resolved))
            continue;
        p.protectedInWork.append(resolved);
    }
    return p;
}

// The order of the mounts is what makes this work: frame, home, work folder, then everything that
// hides or protects something, so that a store inside the work folder is covered too.
QList<QByteArray> bubblewrapArguments(const QString &bwrap, const Places &p)
{
    auto native = [](const QString &path) { return QFile::encodeName(path); };
    QList<QByteArray> args{native(bwrap)};
    const bool rootIsWork = p.work == QLatin1String("/");
    args += frameArguments(rootIsWork);
    // The home folder is seen read-only even where it lies in the hidden /tmp.
    if (AgentPaths::isInside(p.home, QStringLiteral("/tmp")) && QFileInfo(p.home).isDir())
        args += {"--ro-bind", native(p.home), native(p.home)};
    // The session's folders are hidden around the work folder: one that holds it before the
    // work folder is bound again on top, one inside it after.
    for (const QString &folder : p.sessionFolders) {
        if (AgentPaths::isInside(p.work, folder))
            args += {"--tmpfs", native(folder)};
    }
    // With "/" as the work folder the frame already bound it writable; binding it again here would
    // cover the private /dev, /proc and /tmp.
    if (!rootIsWork)
        args += {"--bind", native(p.work), native(p.work)};
    for (const QString &folder : p.sessionFolders) {
        if (!AgentPaths::isInside(p.work, folder))
            args += {"--tmpfs", native(folder)};
    }
    for (const QString &file : p.cookies + p.secretFiles)
        args += {"--ro-bind", "/dev/null", native(file)};
    // The tmpfs is made read-only after mounting, so a write into a hidden store fails instead of
    // seeming to work and vanishing with the sandbox.
    for (const QString &folder : p.secretFolders)
        args += {"--tmpfs", native(folder), "--remount-ro", native(folder)};
    for (const QString &place : p.protectedInWork)
        args += {"--ro-bind", native(place), native(place)};
    args += {"--chdir", native(p.work)};
    args += processArguments();
    return args;
}

// A kernel refuses a ruleset that names rights it does not know, so newer ones are added by ABI:
// ABI 1 gets neither kRefer nor kTruncate, ABI 2 only kRefer, ABI 3 and later both.
std::uint64_t writeRights(int abi)
{
    std::uint64_t rights = kWriteFile | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir | kMakeReg | kMakeSock |
                           kMakeFifo | kMakeBlock | kMakeSym;
    if (abi >= 2)
        rights |= kRefer;
    if (abi >= 3)
        rights |= kTruncate;
    return rights;
}

bool addRule(int ruleset, const QString &path, std::uint64_t rights)
{
    // O_PATH is enough to name the object in a rule and needs no read permission on it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The kernel rejects a rule that gives folder rights, such as making or removing entries, to a
    // file. Without this mask a work-independent grant on /dev/null or a single file could fail.
    if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode))
        rights &= kWriteFile | kReadFile | kTruncate; // the rights a file (not a folder) can hold
    const PathBeneathAttr rule{rights, fd};
    const bool added = ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0;
    ::close(fd);
    return added;
}

// Grants `rights` on everything below `folder` except `holes`: the folders on the way to a
// hole are entered and their other entries granted one by one. Links are skipped: what is
// reached through one is judged where it really lies.
void grantAround(int ruleset, const QString &folder, const QSet<QString> &holes, const QSet<QString> &onTheWay,
                 std::uint64_t rights, int depth)
{
    // Whatever lies deeper gets no rule and so stays closed.
    if (depth > 64)
        return;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The root is special so that its entries become "/usr" and not "//usr", which would match
        // neither set.
        const QString path =
            (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        // Landlock has no rule that denies: a hole stays closed only because neither it nor a
        // folder above it is granted.
        if (holes.contains(path))
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        // With the hole /home/u/.ssh, the walk enters /home and /home/u, while /usr gets one rule
        // for its whole tree. A failed rule is ignored: that entry just stays closed.
        if (S_ISDIR(info.st_mode) && onTheWay.contains(path))
            grantAround(ruleset, path, holes, onTheWay, rights, depth + 1);
        else
            addRule(ruleset, path, rights);
    }
    ::closedir(dir);
}

// Returns an empty string and sets *fd on success; on an error *fd is left as it was and the
// ruleset, if made, is closed.
QString landlockRuleset(const Places &p, int abi, const QString &scratch, int *fd)
{
    const std::uint64_t write = writeRights(abi);
    RulesetAttr attr{};
    // kResolveUnix is handled but no rule here grants it, so from ABI 9 on it is denied at every
    // path.
    attr.handledAccessFs = kReadFile | write | (abi >= 9 ? kResolveUnix : 0);
    attr.scoped = abi >= 6 ? kScopeAbstractUnixSocket : 0;
    // Passing the full struct to an older kernel works as long as the fields it does not know are
    // zero, which is why `scoped` is set only from ABI 6.
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0)
        return QStringLiteral("Landlock: ") + QString::fromLocal8Bit(std::strerror(errno));
    QStringList holeList = p.secretFolders + p.secretFiles + p.cookies + p.sessionFolders;
    QSet<QString> holes(holeList.begin(), holeList.end());
    QSet<QString> onTheWay;
    for (const QString &hole : holeList) {
        // Collects each parent folder: /home/u/.ssh adds /home/u and /home. The loop stops before
        // the root, where grantAround starts anyway.
        for (QString up = hole; up.lastIndexOf(QLatin1Char('/')) > 0;) {
            up.truncate(up.lastIndexOf(QLatin1Char('/')));
            onTheWay.insert(up);
        }
    }
    if (holes.isEmpty())
        addRule(ruleset, QStringLiteral("/"), kReadFile);
    else
        grantAround(ruleset, QStringLiteral("/"), holes, onTheWay, kReadFile, 0);
    // Rights from rules add up along a path, so the work folder gets writing only: reading granted
    // here would reopen a store inside it. Unlike the other rules, these two must succeed, as the
    // command is useless without them.
    if (!addRule(ruleset, p.work, write) || !addRule(ruleset, scratch, write | kReadFile)) {
        ::close(ruleset);
        return QStringLiteral("Landlock: рабочая папка недоступна");
    }
    // Ordinary commands write to these devices, which lie outside the work folder. Missing ones
    // are skipped, and kTruncate is added only where the ruleset handles it.
    for (const char *device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty", "/dev/ptmx", "/dev/pts"})
        addRule(ruleset, QString::fromLatin1(device), kWriteFile | kReadFile | (abi >= 3 ? kTruncate : 0));
    *fd = ruleset;
    return {};
}

// A ruleset that closes only abstract UNIX sockets: a domain with it may still mount, which
// bubblewrap must do.
int scopeRuleset()
{
    // No file system right is handled, so this ruleset needs no rules. Callers must have checked
    // for ABI 6; on failure the result is -1 with errno set.
    RulesetAttr attr{};
    attr.scoped = kScopeAbstractUnixSocket;
    return int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
}

// /home/u/.ssh becomes ~/.ssh for the home /home/u; the home folder itself and paths outside it
// stay as they are. denials() relies on the leading "~" to expand them again.
QString homeForm(const QString &path, const QString &home)
{
    return AgentPaths::isInside(path, home) && path != home ? QStringLiteral("~") + path.mid(home.size()) : path;
}

} // namespace

Overrides &overrides()
{
    static Overrides instance;
    return instance;
}

// Atomic because probed() reads it without going through the call_once; it is set only after
// `found` is complete.
std::atomic<bool> g_probed{false};

Support support()
{
    static std::once_flag once;
    static Support found;
    // Concurrent first callers wait here for one probe, which can take about ten seconds when
    // bwrap hangs.
    std::call_once(once, [] {
        found = probe();
        g_probed = true;
    });
    // Overrides change this copy, not the stored result, so a test can set and clear them between
    // calls.
    Support s = found;
    const Overrides &o = overrides();
    if (o.noBubblewrap) {
        s.bubblewrap.clear();
        s.bubblewrapProblem = QStringLiteral("bubblewrap отключён");
    }
    // Can only lower the version: a limit of 5 on a kernel with ABI 3 still gives 3.
    if (o.maxLandlockAbi >= 0)
        s.landlockAbi = std::min(s.landlockAbi, o.maxLandlockAbi);
    return s;
}

bool probed()
{
    return g_probed;
}

bool available()
{
    const Support s = support();
    return !s.bubblewrap.isEmpty() || s.landlockAbi > 0;
}

QString limitation()
{
    const Support s = support();
    if (s.bubblewrap.isEmpty() && s.landlockAbi == 0)
        return QStringLiteral("Песочница для команд агента недоступна: ") + s.bubblewrapProblem +
               QStringLiteral(", а в ядре нет Landlock. Поэтому каждая команда агента, которая может что-то "
                              "записать, выполняется только после подтверждения.");
    QStringList open;
    // Without bubblewrap the first two gaps are there at any ABI, so the text is empty only with
    // bubblewrap and ABI 6 or later.
    if (s.bubblewrap.isEmpty()) {
        open.append(QStringLiteral("другие процессы пользователя и их данные в /proc"));
        open.append(QStringLiteral("запись в файлы автозапуска внутри рабочей папки"));
        if (s.landlockAbi < 9)
            open.append(QStringLiteral("сокеты сеанса по пути (шина D-Bus, связка ключей, Wayland, X11)"));
    }
    if (s.landlockAbi < 6)
        open.append(QStringLiteral("абстрактные сокеты (на них часто слушают шина D-Bus и X-сервер)"));
    if (open.isEmpty())
        return {};
    const QString how = s.bubblewrap.isEmpty()
                            ? QStringLiteral("Команды агента ограничены только Landlock (bubblewrap недоступен: ") +
                                  s.bubblewrapProblem + QStringLiteral(")")
                            : (s.landlockAbi == 0 ? QStringLiteral("Команды агента ограничены bubblewrap, в ядре нет "
                                                                   "Landlock")
                                                  : QStringLiteral("Команды агента ограничены bubblewrap, Landlock "
                                                                   "ядра старый (ABI %1)")
                                                        .arg(s.landlockAbi));
    return how + QStringLiteral(": ") + open.join(QStringLiteral(", ")) + QStringLiteral(" остаются им доступны.");
}

Launch prepare(const QByteArray &shell, const QByteArray &command, const QStringList &environment,
               const QString &workDir)
{
    Launch launch;
    const Support s = support();
    const Places p = places(workDir);
    // Session folders are not listed here; denials() recognises those by what programs print.
    for (const QString &path : p.secretFolders + p.secretFiles + p.cookies)
        launch.hidden.append(homeForm(path, p.home));
    for (const QString &entry : environment)
        launch.environment.append(entry.toUtf8());
    if (!s.bubblewrap.isEmpty()) {
        launch.bubblewrap = true;
        launch.program = QFile::encodeName(s.bubblewrap);
        launch.arguments = bubblewrapArguments(s.bubblewrap, p);
        launch.arguments += {"--", shell, "-c", command};
        // Taken together with bubblewrap, Landlock only closes abstract sockets; file access is
        // already settled by the mounts. The error text must be built right after the call, while
        // errno is still its own.
        if (s.landlockAbi >= 6) {
            launch.landlockRuleset = scopeRuleset();
            if (launch.landlockRuleset < 0)
                launch.error = QStringLiteral("Landlock: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        return launch;
    }
    if (s.landlockAbi == 0) {
        launch.error = QStringLiteral("песочница недоступна");
        return launch;
    }
    // Landlock alone cannot give the command a /tmp of its own: it gets a folder of its own.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/quendra-sandbox-XXXXXX"));
    if (!scratch.isValid()) {
        launch.error = QStringLiteral("не удалось создать временную папку");
        return launch;
    }
    // Without this the folder would be deleted when `scratch` goes out of scope at the return;
    // from here on finish() has to remove it.
    scratch.setAutoRemove(false);
    launch.scratch = scratch.path();
    launch.program = shell;
    launch.arguments = {shell, "-c", command};
    launch.environment.append("TMPDIR=" + QFile::encodeName(launch.scratch));
    // On an error the descriptor stays -1, but the scratch folder exists and still has to go
    // through finish().
    launch.error = landlockRuleset(p, s.landlockAbi, launch.scratch, &launch.landlockRuleset);
    return launch;
}

void finish(Launch &launch)
{
    if (launch.landlockRuleset >= 0)
        ::close(launch.landlockRuleset);
    // Resetting both fields makes a second call harmless; otherwise it could close an unrelated
    // descriptor that had reused the number.
    launch.landlockRuleset = -1;
    if (!launch.scratch.isEmpty())
        QDir(launch.scratch).removeRecursively();
    launch.scratch.clear();
}

QString denials(const Launch &launch, const QString &command, const QString &output)
{
    QStringList notes;
    // Writes to a read-only mount fail with this text. Landlock refusals read as permission
    // errors, which under bubblewrap would more likely be ordinary ones, so those are tested only
    // without it.
    if (output.contains(QLatin1String("Read-only file system")))
        notes.append(QStringLiteral("вне рабочей папки и /tmp запись запрещена"));
    if (!launch.bubblewrap && (output.contains(QLatin1String("Permission denied")) ||
                               output.contains(QLatin1String("Operation not permitted"))))
        notes.append(QStringLiteral("вне рабочей папки и временной папки ($TMPDIR) запись запрещена, хранилища "
                                    "ключей закрыты"));
    // What programs say when a socket the sandbox hides is not there.
    struct Sign {
        const char *text;
        const char *note;
    };
    // The texts must be lower case, because they are searched in the lowered output.
    static const Sign signs[] = {
        {"autolaunch d-bus", "session"},         {"message bus", "session"},
        {"could not connect: ", "session"},      {"failed to connect to socket", "session"},
        {"failed to connect to bus", "session"}, {"open display", "session"},
        {"open x display", "session"},           {"xdo instance", "session"},
        {"dbus_session_bus_address", "session"}, {"wayland_display", "session"},
        {"docker daemon", "containers"},         {"podman.sock", "containers"},
        {"no screen session", "screen"},         {"no screen to be resumed", "screen"},
    };
    const QString lower = output.toLower();
    QStringList seen;
    for (const Sign &sign : signs) {
        const QString note = QString::fromLatin1(sign.note);
        // Several signs share a note; each note is collected once, so three bus errors give one
        // remark.
        if (!seen.contains(note) && lower.contains(QLatin1String(sign.text)))
            seen.append(note);
    }
    if (seen.contains(QLatin1String("session")))
        notes.append(QStringLiteral("сеансовая шина D-Bus, связка ключей и экран (X11, Wayland) недоступны"));
    if (seen.contains(QLatin1String("containers")))
        notes.append(QStringLiteral("службы контейнеров (docker, podman) недоступны"));
    if (seen.contains(QLatin1String("screen")))
        notes.append(QStringLiteral("сеансы screen недоступны"));
    QStringList named;
    const QString home = QDir::homePath();
    for (const QString &hidden : launch.hidden) {
        // A hidden ~/.ssh is looked for in three spellings: the absolute path, ~/.ssh and
        // $HOME/.ssh.
        const QString absolute = hidden.startsWith(QLatin1Char('~')) ? home + hidden.mid(1) : hidden;
        const QString viaHome = QStringLiteral("$HOME") + hidden.mid(1);
        // The command is searched too, since a program may fail without naming the path; the break
        // keeps a place found in both from being listed twice.
        for (const QString &text : {output, command}) {
            if (text.contains(absolute) ||
                (hidden.startsWith(QLatin1Char('~')) && (text.contains(hidden) || text.contains(viaHome)))) {
                named.append(hidden);
                break;
            }
        }
    }
    if (!named.isEmpty())
        notes.append(QStringLiteral("хранилища ключей и паролей скрыты (") + named.join(QStringLiteral(", ")) +
                     QLatin1Char(')'));
    // Empty means that nothing in the texts pointed to the sandbox, so the caller can append the
    // result unconditionally.
    if (notes.isEmpty())
        return {};
    return QStringLiteral("\n[доступ ограничен песочницей: ") + notes.join(QStringLiteral("; ")) + QLatin1Char(']');
}

} // namespace Confinement
