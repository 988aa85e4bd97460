#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <atomic>

class CancelToken;

// Runs one shell command for the agent's shell tool: the Z shell (or /bin/sh when zsh is
// missing) in its own process group, with a fixed environment, no input, a working folder
// and a time limit, under a keeper that ends every process the command started when it
// ends, when the limit is reached and when the user stops the run. The whole run happens on
// a worker thread; the caller awaits it without blocking its own thread.
namespace ShellRunner {

struct Result {
    QString out;   // standard output, then "[stderr]" and standard error, then the notes
    int code = 0;  // the exit status, the signal number for a killed process, -1 for a failed launch
    QString notes; // the end of `out` that says what was ended: time limit, stop, processes left behind
};

// Limits the tests can lower.
struct Limits {
    // After the time limit the command's processes get SIGTERM, and SIGKILL this much later.
    int killGraceMs = 5000;
    // The same after the user stopped the run.
    int stopGraceMs = 1000;
    // The same for what a command that ended on its own left running.
    int leftoverGraceMs = 1000;
    // Bytes kept per stream; the rest is read and dropped so the command never blocks.
    qsizetype maxKeptBytes = 1024 * 1024;
    // Characters of the assembled text handed back.
    qsizetype maxChars = 8000;
};
[[nodiscard]] Limits &limits();

// The login name of the user this program runs as.
[[nodiscard]] QString userName();

// "/bin/zsh" when it exists, else "/bin/sh".
[[nodiscard]] QString shellPath();
// "zsh" or "sh", as the tool descriptions name it.
[[nodiscard]] QString shellName();

// The five variables every command sees; LANG and LC_ALL fall back to C.UTF-8 when
// en_US.UTF-8 is not installed.
[[nodiscard]] QStringList environment();

// How a command runs: with the user's rights, or in the sandbox (Confinement), which a
// command the user did not approve gets.
enum class Rights { user, confined };

// Never throws. `cwd` is an absolute folder, already "~"-expanded. A cancelled `cancel`
// ends the command as the time limit does; it must outlive the awaiting.
[[nodiscard]] QCoro::Task<Result> run(QString command, int timeoutSeconds, QString cwd,
                                      const CancelToken *cancel = nullptr, Rights rights = Rights::user);

// The same run on the calling thread; blocks until the command has ended. `stop`, when set
// by another thread, ends it.
[[nodiscard]] Result runBlocking(const QString &command, int timeoutSeconds, const QString &cwd,
                                 const std::atomic<bool> *stop = nullptr, Rights rights = Rights::user);

} // namespace ShellRunner
