#include "engine/ShellRunner.h"

#include "model/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ShellRunner {

namespace {

using Clock = std::chrono::steady_clock;

QString launchFailure(const QString &reason)
{
    return QStringLiteral("Не удалось запустить процесс: ") + reason;
}

QString errnoText(int code)
{
    const char *text = ::strerrordesc_np(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("ошибка %1").arg(code);
}

QString userName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

bool localeInstalled(const char *name)
{
    const locale_t loc = ::newlocale(LC_ALL_MASK, name, locale_t(nullptr));
    if (!loc)
        return false;
    ::freelocale(loc);
    return true;
}

// One output stream of the child: what is kept, and whether its pipe is still open.
struct Stream {
    int fd = -1;
    QByteArray kept;

    // Reads what is there now; false once the pipe is closed or broken.
    bool readAvailable(qsizetype maxKept)
    {
        char chunk[65536];
        // Bounded, so a grandchild that writes without pause cannot hold the run forever.
        for (int round = 0; round < 256; ++round) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                const qsizetype room = maxKept - kept.size();
                if (room > 0)
                    kept.append(chunk, std::min<qsizetype>(room, n));
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        return true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

QThreadPool *pool()
{
    // Never destroyed: a command still running at exit must not hold the process back
    // while a static pool's destructor waits for it.
    static QThreadPool *const instance = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return instance;
}

} // namespace

Limits &limits()
{
    static Limits instance;
    return instance;
}

QString shellPath()
{
    static const QString path =
        QFileInfo(QStringLiteral("/bin/zsh")).isExecutable() ? QStringLiteral("/bin/zsh") : QStringLiteral("/bin/sh");
    return path;
}

QString shellName()
{
    return QFileInfo(shellPath()).fileName();
}

QStringList environment()
{
    static const QString locale =
        localeInstalled("en_US.UTF-8") ? QStringLiteral("en_US.UTF-8") : QStringLiteral("C.UTF-8");
    return {
        QStringLiteral("HOME=") + QDir::homePath(),
        QStringLiteral("USER=") + userName(),
        QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin:/opt/homebrew/bin"),
        QStringLiteral("LANG=") + locale,
        QStringLiteral("LC_ALL=") + locale,
    };
}

Result runBlocking(const QString &command, int timeoutSeconds, const QString &cwd)
{
    const Limits lim = limits();
    if (command.contains(QChar(0)))
        return {launchFailure(QStringLiteral("команда содержит нулевой символ")), -1};

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return {launchFailure(errnoText(errno)), -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return {launchFailure(errnoText(e)), -1};
    }

    const QByteArray shell = QFile::encodeName(shellPath());
    const QByteArray script = command.toUtf8();
    const QByteArray folder = QFile::encodeName(cwd);
    char *argv[] = {const_cast<char *>(shell.constData()), const_cast<char *>("-c"),
                    const_cast<char *>(script.constData()), nullptr};
    QList<QByteArray> envBytes;
    for (const QString &entry : environment())
        envBytes.append(entry.toUtf8());
    std::vector<char *> envp;
    for (QByteArray &entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // No input: a command that reads standard input (cat, a password prompt) sees its end
    // at once instead of waiting for the time limit.
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    // Its own process group, so the time limit reaches every process the command starts.
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attr, 0);
    sigset_t mask;
    sigemptyset(&mask);
    ::posix_spawnattr_setsigmask(&attr, &mask);
    sigfillset(&mask);
    ::posix_spawnattr_setsigdefault(&attr, &mask);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell.constData(), &actions, &attr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return {launchFailure(errnoText(spawned)), -1};
    }

    Stream out{outPipe[0], {}};
    Stream err{errPipe[0], {}};
    for (const Stream *s : {&out, &err})
        ::fcntl(s->fd, F_SETFL, ::fcntl(s->fd, F_GETFL) | O_NONBLOCK);

    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
    Clock::time_point killAt{};
    bool timedOut = false;
    bool killed = false;
    bool reaped = false;
    int status = 0;

    for (;;) {
        if (!reaped) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD))
                reaped = true;
        }
        if (reaped) {
            // What the command wrote just before it ended is still in the pipes.
            for (Stream *s : {&out, &err}) {
                if (s->fd >= 0 && !s->readAvailable(lim.maxKeptBytes))
                    s->close();
            }
            if (!timedOut || killed)
                break;
            // Timed out: what is left of the group (children that ignore SIGTERM) must go too.
            if (::kill(-pid, 0) != 0)
                break;
        }

        const auto now = Clock::now();
        if (!timedOut && now >= deadline) {
            timedOut = true;
            ::kill(-pid, SIGTERM);
            killAt = now + std::chrono::milliseconds(lim.killGraceMs);
        }
        if (timedOut && !killed && now >= killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
            continue;
        }

        // Short slices, so the end of the shell is seen even while a background child keeps
        // the pipes open.
        pollfd fds[2];
        nfds_t count = 0;
        for (const Stream *s : {&out, &err}) {
            if (s->fd >= 0)
                fds[count++] = pollfd{s->fd, POLLIN, 0};
        }
        const int r = ::poll(fds, count, 25);
        if (r > 0) {
            for (Stream *s : {&out, &err}) {
                if (s->fd < 0)
                    continue;
                for (nfds_t i = 0; i < count; ++i) {
                    if (fds[i].fd == s->fd && fds[i].revents != 0 && !s->readAvailable(lim.maxKeptBytes))
                        s->close();
                }
            }
        }
    }
    out.close();
    err.close();

    int code = -1;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status);

    QString text = QString::fromUtf8(out.kept);
    const QString errText = QString::fromUtf8(err.kept);
    if (!errText.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("[stderr]\n") + errText;
    }
    if (timedOut)
        text += QStringLiteral("\n[команда прервана по таймауту %1 с]").arg(timeoutSeconds);
    return {Text::graphemePrefix(text, lim.maxChars), code};
}

QCoro::Task<Result> run(QString command, int timeoutSeconds, QString cwd)
{
    // A named future: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    QFuture<Result> future =
        QtConcurrent::run(pool(), [command, timeoutSeconds, cwd] { return runBlocking(command, timeoutSeconds, cwd); });
    co_return co_await future;
}

} // namespace ShellRunner
