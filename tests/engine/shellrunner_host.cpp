// Runs one command through the shell runner and waits for its end, so that a test can end
// this process (as a crash or a kill would) while the command runs, or look at it from the
// command as the program it stands for. "@PID" in the command is this process's id; with
// "--closed" the process first closes itself to other processes, as the program does; with
// "--confined" the command runs in the sandbox.
#include "engine/ShellRunner.h"
#include "platform/ProcessPrivacy.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    bool confined = false;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--closed")
            ProcessPrivacy::closeToOtherProcesses();
        confined = confined || QByteArray(argv[i]) == "--confined";
    }
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QString command = QString::fromLocal8Bit(argv[1]);
    command.replace(QStringLiteral("@PID"), QString::number(::getpid()));
    const ShellRunner::Result r =
        ShellRunner::runBlocking(command, 300, QDir::currentPath(), nullptr,
                                 confined ? ShellRunner::Rights::confined : ShellRunner::Rights::user);
    std::fputs(r.out.toUtf8().constData(), stdout);
    return 0;
}
