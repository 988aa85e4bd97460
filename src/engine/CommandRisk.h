#pragma once

#include <QString>
#include <QStringList>

// Judges a shell command the agent wants to run: whether it can destroy data, write outside
// the work folder, change start-up or credential files, run code it does not show, take
// privileges, power the machine off, change the firewall or boot, or outlive its run. The
// command is read as the shell reads it (ShellSyntax); whatever cannot be read with
// certainty counts as dangerous, so that the user is asked.
namespace CommandRisk {

struct Context {
    QString workDir; // absolute: where the command runs and relative paths lead
    QString home;
    QString user;
    qint64 selfPid = 0; // this program, which a command must not end
    qint64 selfGroup = 0;
    qint64 selfSession = 0;
    QStringList selfNames; // the names this program runs under
};

// The context of this process for commands run in `workDir`.
[[nodiscard]] Context currentContext(const QString &workDir);

struct Verdict {
    bool dangerous = false;
    QString reason; // what made it dangerous, for diagnostics
    // The command may write something: a file, a redirection, a program that writes or one the
    // judge does not know. False only when everything in it is known to leave files alone.
    bool mayWrite = true;
};

[[nodiscard]] Verdict judge(const QString &command, const Context &context);

} // namespace CommandRisk
