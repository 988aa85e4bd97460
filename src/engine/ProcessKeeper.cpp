#include "engine/ProcessKeeper.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ProcessKeeper {

namespace {

// Where the keeper holds its descriptors; the command's file actions name these numbers.
constexpr int kChannel = 3;
constexpr int kOut = 4;
constexpr int kErr = 5;
constexpr int kNull = 6;
constexpr int kRuleset = 7;
constexpr int kFirstFree = 8;

constexpr int kMaxProcesses = 8192;
// How long the keeper keeps sending SIGKILL to what is left before it gives up on a
// process it cannot end (one that runs as another user).
constexpr long kKillForMs = 3000;

enum MessageKind : std::int32_t { kLaunchFailed = 1, kDone = 2 };

struct Message {
    std::int32_t kind;
    std::int32_t value;
    std::int32_t leftovers;
};

// Everything the keeper uses, made before the fork: after it, nothing may allocate.
struct Prepared {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    const char *program = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int fds[5] = {-1, -1, -1, -1, -1}; // channel, out, err, null, ruleset, as numbered before the fork
    int leftoverGraceMs = 1000;
    bool reportLeftovers = true;
};

// ---- the keeper's side: async-signal-safe calls only ----

struct Dirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

struct Table {
    pid_t pid[kMaxProcesses];
    pid_t ppid[kMaxProcesses];
    bool below[kMaxProcesses];
    int size;
};

// Only the keeper touches it, in its own copy of this memory.
Table g_table;

long nowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void say(std::int32_t kind, std::int32_t value, std::int32_t leftovers)
{
    const Message m{kind, value, leftovers};
    (void)::send(kChannel, &m, sizeof m, MSG_NOSIGNAL);
}

bool allDigits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

long parseNumber(const char *s)
{
    long v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return v;
}

// The parent of process `name` from /proc/NAME/stat, or -1.
pid_t parentOf(const char *name)
{
    char path[64] = "/proc/";
    int at = 6;
    for (const char *s = name; *s && at < 50; ++s)
        path[at++] = *s;
    const char tail[] = "/stat";
    for (const char *s = tail; *s; ++s)
        path[at++] = *s;
    path[at] = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    // "pid (name) S ppid …": the name may hold anything, so look for its last ")".
    const char *close = nullptr;
    for (const char *s = buf; *s; ++s) {
        if (*s == ')')
            close = s;
    }
    if (!close || close[1] != ' ' || !close[2] || close[3] != ' ')
        return -1;
    return pid_t(parseNumber(close + 4));
}

// Every process below the keeper, however it detached: the orphans became its children.
int scanBelow(pid_t self)
{
    Table &t = g_table;
    t.size = 0;
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    alignas(8) char buf[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            const auto *d = reinterpret_cast<const Dirent64 *>(buf + off);
            off += d->reclen;
            if (!allDigits(d->name) || t.size >= kMaxProcesses)
                continue;
            const pid_t ppid = parentOf(d->name);
            if (ppid <= 0)
                continue;
            t.pid[t.size] = pid_t(parseNumber(d->name));
            t.ppid[t.size] = ppid;
            t.below[t.size] = false;
            ++t.size;
        }
    }
    ::close(dir);
    int count = 0;
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < t.size; ++i) {
            if (t.below[i])
                continue;
            bool parentBelow = t.ppid[i] == self;
            for (int j = 0; !parentBelow && j < t.size; ++j)
                parentBelow = t.below[j] && t.pid[j] == t.ppid[i];
            if (parentBelow) {
                t.below[i] = true;
                grew = true;
                ++count;
            }
        }
    }
    return count;
}

// Sends `sig` to every process below; counts those other than `except`.
int signalBelow(pid_t self, int sig, pid_t except)
{
    scanBelow(self);
    int others = 0;
    for (int i = 0; i < g_table.size; ++i) {
        if (!g_table.below[i])
            continue;
        ::kill(g_table.pid[i], sig);
        if (sig == SIGTERM)
            ::kill(g_table.pid[i], SIGCONT); // a stopped process acts on SIGTERM only when it runs
        if (g_table.pid[i] != except)
            ++others;
    }
    return others;
}

struct State {
    pid_t self = 0;
    pid_t command = -1;
    int status = 0;
    bool ended = false; // the command was reaped
    int signalFd = -1;  // the signalfd
};

void reap(State &s)
{
    for (;;) {
        int st = 0;
        const pid_t p = ::waitpid(-1, &st, WNOHANG);
        if (p <= 0)
            return;
        if (p == s.command) {
            s.status = st;
            s.ended = true;
        }
    }
}

// Waits up to `ms` for a signal (a child's end), and takes what came.
void rest(State &s, int ms)
{
    pollfd fd{s.signalFd, POLLIN, 0};
    ::poll(&fd, 1, ms);
    signalfd_siginfo info{};
    while (::read(s.signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
    }
    reap(s);
}

void killBelow(State &s)
{
    const long until = nowMs() + kKillForMs;
    for (;;) {
        reap(s);
        if (signalBelow(s.self, SIGKILL, -1) == 0 && scanBelow(s.self) == 0)
            break;
        if (nowMs() > until)
            break;
        rest(s, 5);
    }
    reap(s);
}

// After the command ended: what it left running gets SIGTERM, a grace, then SIGKILL.
bool endLeftovers(State &s, int graceMs)
{
    if (scanBelow(s.self) == 0)
        return false;
    signalBelow(s.self, SIGTERM, -1);
    const long until = nowMs() + graceMs;
    while (nowMs() < until) {
        rest(s, 20);
        if (scanBelow(s.self) == 0)
            return true;
    }
    killBelow(s);
    return true;
}

[[noreturn]] void keep(const Prepared &p)
{
    // The descriptors go to fixed numbers, everything else this program had open is closed.
    const bool confined = p.fds[4] >= 0;
    const int count = confined ? 5 : 4;
    int high[5];
    for (int i = 0; i < count; ++i) {
        high[i] = ::fcntl(p.fds[i], F_DUPFD_CLOEXEC, 64);
        if (high[i] < 0)
            ::_exit(127);
    }
    for (int i = 0; i < count; ++i) {
        if (::dup3(high[i], kChannel + i, O_CLOEXEC) < 0)
            ::_exit(127);
    }
    if (::syscall(SYS_close_range, unsigned(kFirstFree), ~0U, 0U) != 0) {
        for (int fd = kFirstFree; fd < 65536; ++fd)
            ::close(fd);
    }
    // Its own group: a Ctrl+C in the terminal that started this program must not end it.
    ::setpgid(0, 0);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int sig :
         {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH, SIGURG, SIGVTALRM, SIGPROF})
        ::sigaction(sig, &ignore, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &standard, nullptr);
    sigset_t watched;
    ::sigemptyset(&watched);
    for (const int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        ::sigaddset(&watched, sig);
    ::sigprocmask(SIG_SETMASK, &watched, nullptr);

    State s;
    s.self = ::getpid();
    s.signalFd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (s.signalFd < 0) {
        say(kLaunchFailed, errno, 0);
        ::_exit(0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    if (confined) {
        // The keeper takes the sandbox on itself, and the command inherits it; the keeper
        // itself only reads /proc, sends signals and talks on its channel, which stay allowed.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_landlock_restrict_self, kRuleset, 0U) != 0) {
            say(kLaunchFailed, errno, 0);
            ::_exit(0);
        }
        ::close(kRuleset);
    }

    const int launched = ::posix_spawn(&s.command, p.program, &p.actions, &p.attributes, p.argv, p.envp);
    // Nothing of the command's streams stays open here, or their readers would never see the end.
    ::dup2(kNull, 0);
    ::dup2(kNull, 1);
    ::dup2(kNull, 2);
    ::close(kOut);
    ::close(kErr);
    ::close(kNull);
    if (launched != 0) {
        say(kLaunchFailed, launched, 0);
        ::_exit(0);
    }

    bool ordered = false;
    bool leftovers = false;
    for (;;) {
        pollfd fds[2] = {{kChannel, POLLIN, 0}, {s.signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        bool told = false;
        signalfd_siginfo info{};
        while (::read(s.signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            if (info.ssi_signo != SIGCHLD)
                told = true;
        }
        reap(s);
        if (told) {
            killBelow(s);
            break;
        }
        if (s.ended) {
            const bool left = endLeftovers(s, p.leftoverGraceMs);
            leftovers = left && !ordered && p.reportLeftovers;
            break;
        }
        if (fds[0].revents == 0)
            continue;
        char order = 0;
        const ssize_t n = ::recv(kChannel, &order, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0 || order == char(Order::kill)) {
            // Told to, or this program is gone.
            killBelow(s);
            break;
        }
        if (order == char(Order::terminate)) {
            ordered = true;
            signalBelow(s.self, SIGTERM, -1);
        }
    }
    if (!s.ended) {
        killBelow(s);
        if (!s.ended)
            s.status = SIGKILL; // as if killed: it could not be reaped
    }
    say(kDone, s.status, leftovers ? 1 : 0);
    ::_exit(0);
}

} // namespace

std::optional<Keeper> start(const Command &command, int *error)
{
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        *error = errno;
        return std::nullopt;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) {
        *error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }

    QList<QByteArray> arguments = command.arguments;
    QList<QByteArray> environment = command.environment;
    std::vector<char *> argv;
    for (QByteArray &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Prepared p;
    ::posix_spawn_file_actions_init(&p.actions);
    // No input: a command that reads standard input (cat, a password prompt) sees its end
    // at once instead of waiting for the time limit.
    ::posix_spawn_file_actions_adddup2(&p.actions, kNull, 0);
    ::posix_spawn_file_actions_adddup2(&p.actions, kOut, 1);
    ::posix_spawn_file_actions_adddup2(&p.actions, kErr, 2);
    ::posix_spawn_file_actions_addchdir_np(&p.actions, command.folder.constData());
    ::posix_spawn_file_actions_addclosefrom_np(&p.actions, 3);
    ::posix_spawnattr_init(&p.attributes);
    // Its own process group, every signal in its default state and none blocked.
    ::posix_spawnattr_setflags(&p.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&p.attributes, 0);
    sigset_t mask;
    ::sigemptyset(&mask);
    ::posix_spawnattr_setsigmask(&p.attributes, &mask);
    ::sigfillset(&mask);
    ::posix_spawnattr_setsigdefault(&p.attributes, &mask);
    p.program = command.program.constData();
    p.argv = argv.data();
    p.envp = envp.data();
    p.fds[0] = channel[1];
    p.fds[1] = command.out;
    p.fds[2] = command.err;
    p.fds[3] = null;
    p.fds[4] = command.landlockRuleset;
    p.leftoverGraceMs = command.leftoverGraceMs;
    p.reportLeftovers = command.reportLeftovers;

    const pid_t pid = ::fork();
    if (pid == 0)
        keep(p);
    const int forkError = errno;
    ::posix_spawn_file_actions_destroy(&p.actions);
    ::posix_spawnattr_destroy(&p.attributes);
    ::close(channel[1]);
    ::close(null);
    if (pid < 0) {
        ::close(channel[0]);
        *error = forkError;
        return std::nullopt;
    }
    return Keeper{pid, channel[0]};
}

void order(const Keeper &keeper, Order what)
{
    const char c = char(what);
    (void)::send(keeper.channel, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

Read read(const Keeper &keeper, Report *report)
{
    Message m{};
    const ssize_t n = ::recv(keeper.channel, &m, sizeof m, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Read::pending;
    if (n != ssize_t(sizeof m))
        return Read::lost;
    if (m.kind == kLaunchFailed) {
        report->launchError = m.value;
        return Read::report;
    }
    if (m.kind == kDone) {
        report->status = m.value;
        report->leftovers = m.leftovers != 0;
        return Read::report;
    }
    return Read::lost;
}

void finish(Keeper &keeper)
{
    if (keeper.channel >= 0)
        ::close(keeper.channel);
    keeper.channel = -1;
    if (keeper.pid > 0) {
        int status = 0;
        while (::waitpid(keeper.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    keeper.pid = -1;
}

} // namespace ProcessKeeper
