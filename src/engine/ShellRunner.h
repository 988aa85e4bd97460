#pragma once

#include <QString>

#include <QCoro/QCoroTask>

// Runs one shell command for the agent's shell tool: a child of the Z shell (or /bin/sh
// when zsh is missing) in its own process group, with a fixed environment, no input, a
// working folder and a time limit. The whole run happens on a worker thread; the caller
// awaits it without blocking its own thread.
namespace ShellRunner {

struct Result {
    QString out;
    int code = 0; // the exit status, the signal number for a killed process, -1 for a failed launch
};

// Limits the tests can lower.
struct Limits {
    // After the time limit the group gets SIGTERM, and SIGKILL this much later.
    int killGraceMs = 5000;
    // Bytes kept per stream; the rest is read and dropped so the command never blocks.
    qsizetype maxKeptBytes = 1024 * 1024;
    // Characters of the assembled text handed back.
    qsizetype maxChars = 8000;
};
[[nodiscard]] Limits &limits();

// "/bin/zsh" when it exists, else "/bin/sh".
[[nodiscard]] QString shellPath();
// "zsh" or "sh", as the tool descriptions name it.
[[nodiscard]] QString shellName();

// The five variables every command sees; LANG and LC_ALL fall back to C.UTF-8 when
// en_US.UTF-8 is not installed.
[[nodiscard]] QStringList environment();

// Never throws. `cwd` is an absolute folder, already "~"-expanded.
[[nodiscard]] QCoro::Task<Result> run(QString command, int timeoutSeconds, QString cwd);

// The same run on the calling thread; blocks until the command has ended.
[[nodiscard]] Result runBlocking(const QString &command, int timeoutSeconds, const QString &cwd);

} // namespace ShellRunner
