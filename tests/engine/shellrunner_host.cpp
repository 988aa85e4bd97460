// Runs one command through the shell runner and waits for its end, so that a test can end
// this process (as a crash or a kill would) while the command runs.
#include "engine/ShellRunner.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const ShellRunner::Result r = ShellRunner::runBlocking(QString::fromLocal8Bit(argv[1]), 300, QDir::currentPath());
    std::fputs(r.out.toUtf8().constData(), stdout);
    return 0;
}
