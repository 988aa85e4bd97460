/*
 * Runs one command line through the shell and turns its output and end into a Result. `run` hands
 * `runBlocking` to a small thread pool and passes a stop through a shared atomic flag.
 * `runBlocking` makes two pipes, prepares the sandbox when asked, and starts the command through a
 * keeper. It then polls the keeper's channel and both pipes until the keeper reports or is lost,
 * drains the pipes and builds the text. The pipe ends and the sandbox are released on the early
 * exits too, so a new exit must do the same.
 */
#include "engine/ShellRunner.h"

#include "engine/Confinement.h"
#include "engine/ProcessKeeper.h"
#include "model/Text.h"
#include "platform/CancelToken.h"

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
    // Gives null for a number the C library does not know, and the number itself is shown then.
    const char *text = ::strerrordesc_np(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("ошибка %1").arg(code);
}

bool localeInstalled(const char *name)
{
    // The locale is tested by loading it into an object of its own; the locale the process uses
    // stays as it is.
    const locale_t loc = ::newlocale(LC_ALL_MASK, name, locale_t(nullptr));
    if (!loc)
        return false;
    ::freelocale(loc);
    return true;
}

// One output stream of the child: what is kept, and whether its pipe is still open.
struct Stream {
    // -1 once closed; the poll loop then leaves the stream out.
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
                // With a cap of 1048576 and 1048000 bytes kept, room is 576: a read of 4096 bytes
                // adds 576, and later reads add nothing but still empty the pipe.
                const qsizetype room = maxKept - kept.size();
                if (room > 0)
                    kept.append(chunk, std::min<qsizetype>(room, n));
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            // An empty but open pipe, which shows up as an error only because `runBlocking` made
            // the descriptor non-blocking. Other errors count as a closed stream.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // 256 rounds of 65536 bytes are at most 16 MiB per call; then the caller gets back to its
        // time checks.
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
        // A ninth command waits in the queue. Its time limit does not run meanwhile, since the
        // deadline is set inside `runBlocking`.
        p->setMaxThreadCount(8);
        return p;
    }();
    return instance;
}

} // namespace

QString userName()
{
    // The strings of `entry` lie in this buffer, so the name is copied into a QString before it
    // goes. A failed lookup or a user without an entry falls back to the variable.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

Limits &limits()
{
    static Limits instance;
    return instance;
}

QString shellPath()
{
    // Looked up once per process: a shell installed later is seen after a restart.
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

Result runBlocking(const QString &command, int timeoutSeconds, const QString &cwd, const std::atomic<bool> *stop,
                   Rights rights)
{
    // One copy for the whole run; a later change of the shared limits does not reach it.
    const Limits lim = limits();
    // Program arguments end at the first NUL, so the shell would get only the part before it.
    if (command.contains(QChar(0)))
        return {launchFailure(QStringLiteral("команда содержит нулевой символ")), -1, {}};

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile. A stray
    // copy of a write end would hold back the end of the stream.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return {launchFailure(errnoText(errno)), -1, {}};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        // Saved first, because closing can change errno.
        const int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return {launchFailure(errnoText(e)), -1, {}};
    }

    ProcessKeeper::Command spawn;
    spawn.program = QFile::encodeName(shellPath());
    spawn.arguments = {spawn.program, QByteArrayLiteral("-c"), command.toUtf8()};
    for (const QString &entry : environment())
        spawn.environment.append(entry.toUtf8());
    Confinement::Launch sandbox;
    if (rights == Rights::confined) {
        sandbox = Confinement::prepare(spawn.program, spawn.arguments.last(), environment(), cwd);
        if (!sandbox.error.isEmpty()) {
            // Nothing has been handed on yet, so all four pipe ends are still closed here.
            Confinement::finish(sandbox);
            for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                ::close(fd);
            return {
                launchFailure(QStringLiteral("песочница не запустилась (") + sandbox.error + QLatin1Char(')')), -1, {}};
        }
        spawn.program = sandbox.program;
        spawn.arguments = sandbox.arguments;
        spawn.environment = sandbox.environment;
        spawn.landlockRuleset = sandbox.landlockRuleset;
        spawn.reportLeftovers = !sandbox.bubblewrap;
    }
    spawn.folder = QFile::encodeName(cwd);
    spawn.out = outPipe[1];
    spawn.err = errPipe[1];
    spawn.leftoverGraceMs = lim.leftoverGraceMs;
    int startError = 0;
    // This process's write ends are closed right after, whether the start worked or not: while one
    // stays open here, the pipes cannot reach their end.
    std::optional<ProcessKeeper::Keeper> keeper = ProcessKeeper::start(spawn, &startError);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (sandbox.landlockRuleset >= 0) {
        ::close(sandbox.landlockRuleset); // the keeper has its own copy
        // The structure is passed to `Confinement::finish` later and must not carry a closed
        // number that may belong to another file by then.
        sandbox.landlockRuleset = -1;
    }
    if (!keeper) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        Confinement::finish(sandbox);
        return {launchFailure(errnoText(startError)), -1, {}};
    }

    Stream out{outPipe[0], {}};
    Stream err{errPipe[0], {}};
    // Set on the read ends alone; the command's own writes still block when a pipe is full.
    for (const Stream *s : {&out, &err})
        ::fcntl(s->fd, F_SETFL, ::fcntl(s->fd, F_GETFL) | O_NONBLOCK);

    // A limit of zero or less is already over at the first pass of the loop.
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
    Clock::time_point killAt{};
    bool timedOut = false;
    bool stopped = false;
    bool killed = false;
    ProcessKeeper::Report report;
    bool reported = false;

    for (;;) {
        const auto now = Clock::now();
        // The first of time limit and stop wins and fixes both the grace time and the note. With a
        // limit of 10 s and 5000 ms of grace, terminate is ordered at 10 s and kill at 15 s.
        if (!timedOut && !stopped && now >= deadline) {
            timedOut = true;
            ProcessKeeper::order(*keeper, ProcessKeeper::Order::terminate);
            killAt = now + std::chrono::milliseconds(lim.killGraceMs);
        }
        if (!timedOut && !stopped && stop && stop->load()) {
            stopped = true;
            ProcessKeeper::order(*keeper, ProcessKeeper::Order::terminate);
            killAt = now + std::chrono::milliseconds(lim.stopGraceMs);
        }
        if ((timedOut || stopped) && !killed && now >= killAt) {
            ProcessKeeper::order(*keeper, ProcessKeeper::Order::kill);
            killed = true;
        }

        // Short slices, so that a stop is seen soon.
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = pollfd{keeper->channel, POLLIN, 0};
        for (const Stream *s : {&out, &err}) {
            if (s->fd >= 0)
                fds[count++] = pollfd{s->fd, POLLIN, 0};
        }
        // A timeout and an interrupted wait both lead back to the time checks.
        const int r = ::poll(fds, count, 50);
        if (r <= 0)
            continue;
        for (Stream *s : {&out, &err}) {
            if (s->fd < 0)
                continue;
            // Matched by descriptor, not by place: once standard output is closed, standard error
            // moves from slot 2 to slot 1.
            for (nfds_t i = 1; i < count; ++i) {
                // Any event counts, not just readable data: a hang-up leads to a read that returns
                // 0 and closes the stream.
                if (fds[i].fd == s->fd && fds[i].revents != 0 && !s->readAvailable(lim.maxKeptBytes))
                    s->close();
            }
        }
        // Closed streams do not end the loop, since a command may close its output and work on.
        // The keeper's report, or its loss, does.
        if (fds[0].revents != 0) {
            const ProcessKeeper::Read got = ProcessKeeper::read(*keeper, &report);
            if (got == ProcessKeeper::Read::report) {
                reported = true;
                break;
            }
            if (got == ProcessKeeper::Read::lost)
                break;
        }
    }
    // Every process of the command has ended: what they wrote last is still in the pipes.
    for (Stream *s : {&out, &err}) {
        if (s->fd >= 0)
            s->readAvailable(lim.maxKeptBytes);
        s->close();
    }
    ProcessKeeper::finish(*keeper);

    Confinement::finish(sandbox);
    if (reported && report.launchError != 0)
        return {launchFailure(errnoText(report.launchError)), -1, {}};
    // Bubblewrap that could not set the sandbox up says so on standard error and ends with 1
    // before the command ever started.
    if (sandbox.bubblewrap && reported && WIFEXITED(report.status) && WEXITSTATUS(report.status) == 1 &&
        out.kept.isEmpty() && err.kept.startsWith("bwrap: "))
        return {launchFailure(QStringLiteral("песочница не запустилась (") +
                              QString::fromUtf8(err.kept).trimmed().section(QLatin1Char('\n'), 0, 0) +
                              QLatin1Char(')')),
                -1,
                {}};
    // Exit status 3 gives 3. SIGKILL gives 9, the bare signal number without the 128 a shell adds.
    // A lost keeper leaves -1.
    int code = -1;
    if (reported && WIFEXITED(report.status))
        code = WEXITSTATUS(report.status);
    else if (reported && WIFSIGNALED(report.status))
        code = WTERMSIG(report.status);

    QString text = QString::fromUtf8(out.kept);
    const QString errText = QString::fromUtf8(err.kept);
    if (!errText.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("[stderr]\n") + errText;
    }
    // The notes come after the cut, so that a long output cannot hide them.
    QString notes;
    if (timedOut)
        notes += QStringLiteral("\n[команда прервана по таймауту %1 с]").arg(timeoutSeconds);
    else if (stopped)
        notes += QStringLiteral("\n[команда остановлена пользователем]");
    if (reported && report.leftovers)
        notes += QStringLiteral("\n[после команды остались запущенные ею процессы — они завершены]");
    if (rights == Rights::confined)
        notes += Confinement::denials(sandbox, command, text);
    // Only the text is cut, so the whole may exceed `maxChars` by the length of the notes.
    return {Text::graphemePrefix(text, lim.maxChars) + notes, code, notes};
}

QCoro::Task<Result> run(QString command, int timeoutSeconds, QString cwd, const CancelToken *cancel, Rights rights)
{
    // Shared by the worker and the connection, so the flag outlives this frame if the worker is
    // still running.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Lives as long as this frame, so the connection ends with the run.
    QObject listening;
    if (cancel) {
        // A token cancelled before the call is caught here; waiting for its signal alone would
        // miss it.
        stop->store(cancel->isCancelled());
        QObject::connect(cancel, &CancelToken::cancelled, &listening, [stop] { stop->store(true); });
    }
    // A named future: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    QFuture<Result> future = QtConcurrent::run(pool(), [command, timeoutSeconds, cwd, stop, rights] {
        return runBlocking(command, timeoutSeconds, cwd, stop.get(), rights);
    });
    co_return co_await future;
}

} // namespace ShellRunner
