/*
 * Drives the program through keystrokes and waits, so the order of calls matters. startDisplay()
 * must succeed first; startProgram() then writes the provider file, launches the program and keeps
 * its window id in m_window. attach() and send() type into whichever window has the focus, and
 * attach() uses that id to give the focus back to the main window. quit() ends the run and turns
 * the process state into one number.
 */
#include "WindowDriver.h"

#include "model/ModelsJson.h"
#include "support/FakeModelServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

// `why` must not be null; it is written only when the result is false.
bool WindowDriver::startDisplay(QString *why)
{
    if (!DesktopSession::available() || QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty()) {
        *why = QStringLiteral("Xvfb, xdotool and taskset are needed (scripts/install-deps installs them)");
        return false;
    }
    if (!m_session.start(QSize(1280, 900), false)) {
        *why = QStringLiteral("Xvfb does not start");
        return false;
    }
    return true;
}

bool WindowDriver::startProgram(const QString &executable, const QString &cpus, FakeModelServer &server)
{
    Provider provider{
        QUuid::createUuid(), QStringLiteral("Фейк"), ProviderKind::openai, server.url(QStringLiteral("/v1")), {}, true};
    m_session.writeFile(QStringLiteral("providers.json"), ModelsJson::encodeProviders({provider}));
    // The processors are chosen by a starter that becomes the program (taskset executes it),
    // so the process is the program's own.
    QString program = executable;
    // startApp() is given a single path, so taskset's arguments go into a script: "2,3" gives exec
    // taskset -c '2,3' '<executable>'.
    if (!cpus.isEmpty()) {
        program = m_session.home() + QStringLiteral("/start-on-cpus");
        QFile starter(program);
        if (!starter.open(QIODevice::WriteOnly))
            return false;
        starter.write("#!/bin/sh\nexec taskset -c '" + cpus.toLatin1() + "' '" + executable.toLocal8Bit() + "'\n");
        // Closing flushes the script, which must be complete before it is run.
        starter.close();
        starter.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Counted before the launch, so requests from an earlier run on the same server do not pass
    // for this one's.
    const int before = server.requestCount();
    m_window = m_session.startApp(program);
    if (m_window.isEmpty())
        return false;
    // The start-up refresh gives the new chat the fake server's model.
    QElapsedTimer clock;
    clock.start();
    while (server.requestCount() <= before && clock.elapsed() < 60000)
        QTest::qWait(50);
    // A counted request is not yet a handled reply; this leaves the program time to take the model
    // list in.
    QTest::qWait(500);
    return server.requestCount() > before;
}

bool WindowDriver::attach(const QString &path)
{
    m_session.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    // The picker takes the path typed into its name field.
    QTest::qWait(1500);
    m_session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), path});
    m_session.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTest::qWait(1000);
    // Back in the main window, whose composer has the focus again.
    if (m_session.xdotool({QStringLiteral("getactivewindow")}) != m_window)
        m_session.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)});
    return program().state() == QProcess::Running;
}

void WindowDriver::send(const QString &text)
{
    m_session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
    m_session.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

int WindowDriver::quit(int timeoutMs)
{
    QProcess &app = program();
    // A program that has already ended gets no keys, as they would land elsewhere.
    if (app.state() == QProcess::NotRunning)
        return app.exitCode();
    m_session.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    if (!app.waitForFinished(timeoutMs)) {
        app.kill();
        app.waitForFinished(5000);
        return -1;
    }
    // A crash gives -1 too, since exitCode() means something only after a normal exit.
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
}
