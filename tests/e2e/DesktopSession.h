#pragma once

#include "model/ModelsJson.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// A desktop of the test's own for the real program: an X server (Xvfb, on a display it picks
// itself), optionally a D-Bus session bus of its own (for the accessibility bus), a private
// home and data folder, the program started on it and xdotool to type and click.
class DesktopSession final {
public:
    DesktopSession() = default;
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;
    ~DesktopSession() { stop(); }

    [[nodiscard]] static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    }

    // Starts the X server with a screen of `screen` pixels, and a session bus when asked.
    bool start(QSize screen, bool ownBus)
    {
        if (!m_home.isValid())
            return false;
        QDir().mkpath(data());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Xvfb picks a free display and tells its number on the given descriptor.
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        if (!m_xvfb.waitForStarted(10000))
            return false;
        const QByteArray number = readLine(m_xvfb, 20000);
        if (number.isEmpty())
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        if (!ownBus)
            return true;
        // The bus starts the accessibility bus launcher on demand; it gets the display from
        // the bus's environment.
        m_bus.setProcessEnvironment(environment());
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000))
            return false;
        m_busAddress = QString::fromLatin1(readLine(m_bus, 20000));
        if (m_busAddress.isEmpty())
            return false;
        return startKeyring();
    }

    // An unlocked throw-away keyring on the session's own bus, as a desktop has one running:
    // left to the bus to start on demand, a loaded machine can take longer than D-Bus waits
    // for it, and the program's first keyring calls then end in a time-out.
    bool startKeyring()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            return true;
        const auto run = [this](const QStringList &arguments, const QByteArray &input) {
            QProcess p;
            p.setProcessEnvironment(environment());
            p.start(QStringLiteral("gnome-keyring-daemon"), arguments);
            if (!p.waitForStarted(10000))
                return false;
            p.write(input);
            p.closeWriteChannel();
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        // --login creates and unlocks the login keyring with the password read from its
        // input, --start then puts the Secret Service on this bus.
        return run({QStringLiteral("--daemonize"), QStringLiteral("--login")}, QByteArrayLiteral("quendra-throwaway")) &&
               run({QStringLiteral("--start"), QStringLiteral("--components=secrets")}, {});
    }

    void stop()
    {
        stopApp();
        for (QProcess *p : {&m_bus, &m_xvfb}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    [[nodiscard]] QString home() const { return m_home.path(); }
    [[nodiscard]] QString data() const { return m_home.path() + QStringLiteral("/data/Quendra"); }
    [[nodiscard]] QString runtime() const { return m_home.path() + QStringLiteral("/run"); }
    [[nodiscard]] const QString &display() const { return m_display; }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
        if (!m_busAddress.isEmpty()) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        }
        // Under AddressSanitizer, strict string checks trip inside libxkbcommon-x11, which
        // copies counted, unterminated atom names with strndup while the connection opens.
        if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
            QStringList options = env.value(QStringLiteral("ASAN_OPTIONS")).split(u':', Qt::SkipEmptyParts);
            options.removeIf([](const QString &o) { return o.startsWith(QStringLiteral("strict_string_checks")); });
            env.insert(QStringLiteral("ASAN_OPTIONS"), options.join(u':'));
        }
        env.remove(QStringLiteral("QUENDRA_DEBUG"));
        return env;
    }

    // xdotool on the session's display; its standard output, trimmed.
    QByteArray xdotool(const QStringList &arguments, int timeoutMs = 20000) const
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

    // Keys typed as a user would, with a pause after them for the program to take them.
    void keys(const QStringList &names, int pauseMs = 150) const
    {
        for (const QString &name : names) {
            xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), name});
            QTest::qWait(pauseMs);
        }
    }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(data() + u'/' + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    [[nodiscard]] QList<Conversation> savedChats() const
    {
        QFile file(data() + QStringLiteral("/conversations.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return ModelsJson::decodeConversations(file.readAll()).value_or(QList<Conversation>{});
    }

    // Starts the program with `extra` in its environment and waits for its main window; the
    // window's X id, or empty.
    QByteArray startApp(const QString &executable, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = environment();
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(executable, {});
        if (!m_app.waitForStarted(10000))
            return {};
        const QByteArray window =
            xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Квендра$")});
        if (!window.isEmpty())
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        else
            qWarning() << "no window; the program is" << m_app.state() << m_app.exitCode()
                       << xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral(".")});
        return window;
    }

    [[nodiscard]] QProcess &app() { return m_app; }

    void stopApp()
    {
        if (m_app.state() == QProcess::NotRunning)
            return;
        m_app.terminate();
        if (!m_app.waitForFinished(15000)) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    // The window's place and size on the screen, in the screen's pixels.
    [[nodiscard]] QRect windowGeometry(const QByteArray &window) const
    {
        const QByteArray shell =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(window)});
        QHash<QByteArray, int> v;
        for (const QByteArray &line : shell.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                v.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
    }

private:
    static QByteArray readLine(QProcess &p, int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (!got.contains('\n') && timer.elapsed() < timeoutMs) {
            if (!p.waitForReadyRead(200) && p.state() == QProcess::NotRunning)
                break;
            got += p.readAllStandardOutput();
        }
        return got.contains('\n') ? got.left(got.indexOf('\n')).trimmed() : QByteArray();
    }

    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_bus;
    QProcess m_app;
    QString m_display;
    QString m_busAddress;
};
