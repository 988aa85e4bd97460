#include "WindowDriver.h"

#include "model/ModelsJson.h"
#include "support/FakeModelServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

WindowDriver::WindowDriver() = default;

WindowDriver::~WindowDriver()
{
    for (QProcess *p : {&m_app, &m_xvfb}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

QProcessEnvironment WindowDriver::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    // The window runs as a user starts it: without the test's own thread limit.
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    env.remove(QStringLiteral("QUENDRA_DEBUG"));
    // Under AddressSanitizer, strict string checks trip inside libxkbcommon-x11.
    if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
        QStringList options = env.value(QStringLiteral("ASAN_OPTIONS")).split(u':', Qt::SkipEmptyParts);
        options.removeIf([](const QString &o) { return o.startsWith(QStringLiteral("strict_string_checks")); });
        env.insert(QStringLiteral("ASAN_OPTIONS"), options.join(u':'));
    }
    return env;
}

QByteArray WindowDriver::xdotool(const QStringList &arguments, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput().trimmed();
}

bool WindowDriver::startDisplay(QString *why)
{
    for (const char *tool : {"Xvfb", "xdotool", "taskset"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            *why = QStringLiteral("%1 is needed (scripts/install-deps installs it)").arg(QLatin1String(tool));
            return false;
        }
    }
    // Xvfb picks a free display and tells its number on the given descriptor.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(10000)) {
        *why = QStringLiteral("Xvfb does not start");
        return false;
    }
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!(number.endsWith('\n') && !number.trimmed().isEmpty()) && clock.elapsed() < 20000) {
        m_xvfb.waitForReadyRead(200);
        number += m_xvfb.readAllStandardOutput();
    }
    if (number.trimmed().isEmpty()) {
        *why = QStringLiteral("Xvfb names no display");
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

bool WindowDriver::startProgram(const QString &executable, const QString &cpus, FakeModelServer &server)
{
    const QString data = m_home.path() + QStringLiteral("/data/Quendra");
    QDir().mkpath(data);
    Provider provider{
        QUuid::createUuid(), QStringLiteral("Фейк"), ProviderKind::openai, server.url(QStringLiteral("/v1")), {}, true};
    QFile providers(data + QStringLiteral("/providers.json"));
    if (!providers.open(QIODevice::WriteOnly))
        return false;
    providers.write(ModelsJson::encodeProviders({provider}));
    providers.close();
    const int before = server.requestCount();
    m_app.setProcessEnvironment(environment());
    m_app.setProcessChannelMode(QProcess::ForwardedChannels);
    if (cpus.isEmpty())
        m_app.start(executable, {});
    else
        m_app.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cpus, executable});
    if (!m_app.waitForStarted(10000))
        return false;
    m_window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), QStringLiteral("^Квендра$")},
                       60000);
    if (m_window.isEmpty())
        return false;
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)});
    // The start-up refresh gives the new chat the fake server's model.
    QElapsedTimer clock;
    clock.start();
    while (server.requestCount() <= before && clock.elapsed() < 60000)
        QTest::qWait(50);
    QTest::qWait(500);
    return server.requestCount() > before;
}

bool WindowDriver::attach(const QString &path)
{
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    // The picker takes the path typed into its name field.
    QTest::qWait(1500);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), path});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTest::qWait(1000);
    // Back in the main window, whose composer has the focus again.
    const QByteArray active = xdotool({QStringLiteral("getactivewindow")});
    if (active != m_window)
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)});
    return m_app.state() == QProcess::Running;
}

void WindowDriver::send(const QString &text)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

int WindowDriver::quit(int timeoutMs)
{
    if (m_app.state() == QProcess::NotRunning)
        return m_app.exitCode();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    if (!m_app.waitForFinished(timeoutMs)) {
        m_app.kill();
        m_app.waitForFinished(5000);
        return -1;
    }
    return m_app.exitStatus() == QProcess::NormalExit ? m_app.exitCode() : -1;
}
