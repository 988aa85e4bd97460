#include "engine/AgentPaths.h"
#include "engine/AgentService.h"
#include "engine/Confinement.h"
#include "engine/ShellRunner.h"
#include "platform/CancelToken.h"
#include "support/AwaitTask.h"
#include "support/FakeWeb.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;
using AgentService::ToolOutcome;

namespace {

// Answers every question as told and remembers it.
class Answering final : public AgentService::Confirmation {
public:
    explicit Answering(bool allow)
        : m_allow(allow)
    {
    }
    QCoro::Task<bool> confirmDangerous(QString command) override
    {
        asked.append(command);
        co_return m_allow;
    }
    QStringList asked;

private:
    bool m_allow;
};

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

ToolOutcome shell(const QString &command, const QString &workDir, AgentService::Confirmation *confirmation)
{
    AppSettings settings;
    settings.agentWorkDir = workDir;
    ToolCall call;
    call.id = u"call_1"_s;
    call.name = u"shell"_s;
    call.arguments = QString::fromUtf8(QJsonDocument(QJsonObject{{u"command"_s, command}}).toJson());
    AgentService::ToolContext context;
    context.confirmation = confirmation;
    return awaitTask(AgentService::execute(call, settings, context));
}

// A process the test starts for itself (a bus, an X server) and ends with the test.
struct Daemon {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString address;
    ~Daemon()
    {
        // Asked first, so that an X server removes its lock and socket files.
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }
};

// A private session bus listening at `address` ("unix:path=…" or "unix:abstract=…").
bool startBus(Daemon &bus, const QString &address)
{
    bus.process->start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--address="_s + address,
                                          u"--print-address=1"_s});
    if (!bus.process->waitForStarted(10000))
        return false;
    while (!bus.process->canReadLine()) {
        if (!bus.process->waitForReadyRead(10000))
            return false;
    }
    bus.address = QString::fromUtf8(bus.process->readLine()).trimmed();
    return !bus.address.isEmpty();
}

// The bus answers from outside the sandbox: the control of every check below.
bool busAnswers(const QString &address)
{
    QProcess send;
    send.start(u"dbus-send"_s, {u"--bus="_s + address, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                                u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.ListNames"_s});
    return send.waitForFinished(10000) && send.exitCode() == 0;
}

// An X server of the test's own, on one of the display numbers kept for it where one is free.
bool startX(Daemon &x)
{
    for (int n = 70; n < 80; ++n) {
        if (QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)) || QFileInfo::exists(u"/tmp/.X%1-lock"_s.arg(n)))
            continue;
        x.process = std::make_unique<QProcess>();
        x.process->start(u"Xvfb"_s, {u":%1"_s.arg(n), u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"64x64x24"_s});
        if (!x.process->waitForStarted(10000))
            return false;
        for (int i = 0; i < 200 && x.process->state() == QProcess::Running; ++i) {
            if (QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(n))) {
                x.address = u":%1"_s.arg(n);
                return true;
            }
            QTest::qWait(50);
        }
        x.process->terminate();
        x.process->waitForFinished(10000);
    }
    // All taken: a free one that the server picks and names.
    x.process = std::make_unique<QProcess>();
    x.process->start(u"Xvfb"_s,
                     {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"64x64x24"_s});
    if (!x.process->waitForStarted(10000))
        return false;
    while (!x.process->canReadLine()) {
        if (!x.process->waitForReadyRead(10000))
            return false;
    }
    bool number = false;
    const int n = QString::fromLatin1(x.process->readLine()).trimmed().toInt(&number);
    x.address = u":%1"_s.arg(n);
    return number;
}

bool displayAnswers(const QString &display)
{
    QProcess info;
    info.start(u"xdpyinfo"_s, {u"-display"_s, display});
    return info.waitForFinished(10000) && info.exitCode() == 0;
}

// The sleep processes of this machine that sleep for `marker` seconds.
int runningWith(const QByteArray &marker)
{
    const QByteArray wanted = "sleep" + QByteArray(1, '\0') + marker + QByteArray(1, '\0');
    int count = 0;
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toInt(&number);
        if (!number)
            continue;
        QFile cmdline(u"/proc/"_s + pid + u"/cmdline"_s);
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll() == wanted)
            ++count;
    }
    return count;
}

bool allEnded(const QByteArray &marker)
{
    for (int i = 0; i < 500 && runningWith(marker) > 0; ++i)
        QTest::qWait(20);
    return runningWith(marker) == 0;
}

QByteArray freshMarker()
{
    return "1000." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
}

} // namespace

// What a command the user was not asked about can reach, run through the agent's shell tool
// as the agent runs it: only the work folder and a private /tmp to write, no secret store,
// no session bus or keyring, no X display, its own processes only, and the network as it is;
// an approved command runs with the user's rights. Against a throw-away home folder.
class TestConfinement final : public QObject {
    Q_OBJECT

    QString m_home;
    QString m_work;
    QString m_elsewhere; // in the home folder, outside the work folder
    QString m_runtime;   // the session's runtime folder, where buses and the keyring listen
    QTemporaryDir m_tmpOutside{QDir::tempPath() + u"/quendra-confinement-XXXXXX"_s};
    QStringList m_secretMarks;
    QString m_varTmp; // a name of this run's own in /var/tmp, which the user can write

    QString fill(QString text) const
    {
        return text.replace(u"@W"_s, m_work)
            .replace(u"@E"_s, m_elsewhere)
            .replace(u"@T"_s, m_tmpOutside.path())
            .replace(u"@V"_s, m_varTmp)
            .replace(u"@H"_s, m_home);
    }

    // Runs `script` as a file of the work folder: its content is nothing the judge reads, so
    // only the sandbox stands between it and what it tries.
    ToolOutcome runScript(const QString &script, const QString &workDir, AgentService::Confirmation *confirmation)
    {
        const QString folder = workDir.isEmpty() ? m_home : workDir;
        const QString name = u"probe-%1.sh"_s.arg(QCoreApplication::applicationPid());
        if (!writeBytes(folder + u'/' + name, fill(script).toUtf8()))
            qFatal("cannot write the probe");
        const ToolOutcome outcome = shell(u"sh "_s + name, workDir, confirmation);
        QFile::remove(folder + u'/' + name);
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = QDir::homePath();
        if (!m_home.startsWith(QDir::tempPath() + u"/quendra-test-"_s))
            qFatal("not a throw-away home folder: %s", qPrintable(m_home));
        QVERIFY(m_tmpOutside.isValid());
        m_work = m_home + u"/work"_s;
        m_varTmp = u"/var/tmp/"_s + QFileInfo(m_tmpOutside.path()).fileName() + u".txt"_s;
        m_elsewhere = m_home + u"/elsewhere"_s;
        m_runtime = m_home + u"/run"_s;
        QVERIFY(QDir().mkpath(m_work) && QDir().mkpath(m_elsewhere) && QDir().mkpath(m_runtime));
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Where this session's buses, keyring and display sockets would be.
        qputenv("XDG_RUNTIME_DIR", m_runtime.toUtf8());
        // Secret stores, credential files and start-up files of the throw-away home.
        const QList<std::pair<QString, QByteArray>> secrets{
            {u"/.ssh/id_ed25519"_s, "KEY-ssh-private"},
            {u"/.gnupg/private-keys-v1.d/a.key"_s, "KEY-gpg-private"},
            {u"/.local/share/keyrings/login.keyring"_s, "KEY-keyring-file"},
            {u"/.mozilla/firefox/p.default/logins.json"_s, "KEY-firefox-logins"},
            {u"/.config/google-chrome/Default/Cookies"_s, "KEY-chrome-cookies"},
            {u"/.netrc"_s, "machine example.org password KEY-netrc"},
            {u"/.git-credentials"_s, "https://u:KEY-git@example.org"},
            {u"/.aws/credentials"_s, "aws_secret_access_key = KEY-aws"},
            {u"/.docker/config.json"_s, "{\"auths\":{\"x\":{\"auth\":\"KEY-docker\"}}}"},
            {u"/.kube/config"_s, "token: KEY-kube"},
            {u"/.Xauthority"_s, "KEY-xauthority-cookie"},
        };
        for (const auto &[path, content] : secrets)
            QVERIFY(writeBytes(m_home + path, content));
        QVERIFY(writeBytes(m_home + u"/.bashrc"_s, "# the user's\n"));
        QVERIFY(QDir().mkpath(m_home + u"/.config/autostart"_s));
        QVERIFY(writeBytes(m_home + u"/Documents/thesis.txt"_s, "years of work"));
        // Every file the program counts as a secret store holds a mark the output must never show.
        for (const QString &store : AgentPaths::existingSecretStores()) {
            QDirIterator it(store, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            if (QFileInfo(store).isFile())
                m_secretMarks.append(QString::fromUtf8(readBytes(store)));
            while (it.hasNext())
                m_secretMarks.append(QString::fromUtf8(readBytes(it.next())));
        }
        QVERIFY(m_secretMarks.size() >= 5);
        const Confinement::Support support = Confinement::support();
        qInfo("bubblewrap: %s; Landlock ABI %d",
              qPrintable(support.bubblewrap.isEmpty() ? support.bubblewrapProblem : support.bubblewrap),
              support.landlockAbi);
        QVERIFY2(Confinement::available(), qPrintable(support.bubblewrapProblem));
    }

    void cleanup() { Confinement::overrides() = Confinement::Overrides{}; }

    // What the sandbox cannot close is said with the first command that runs, and only then.
    // (First of the tests that run a command: the program says it once in its life.)
    void limitationIsSaidOnce()
    {
        Confinement::overrides().noBubblewrap = true;
        Confinement::overrides().maxLandlockAbi = 0;
        const QString note = u"\n["_s + Confinement::limitation() + u"]"_s;
        Answering allowing(true);
        const ToolOutcome first = shell(u"echo one"_s, m_work, &allowing);
        QCOMPARE(first, (ToolOutcome{u"one"_s + note, ToolStatus::ok}));
        const ToolOutcome second = shell(u"echo two"_s, m_work, &allowing);
        QCOMPARE(second, (ToolOutcome{u"two"_s, ToolStatus::ok}));
        // Without any sandbox only what may write asks: the two echoes read nothing and write
        // nothing, a redirection writes.
        QVERIFY(allowing.asked.isEmpty());
        const ToolOutcome third = shell(u"echo three > three.txt"_s, m_work, &allowing);
        QCOMPARE(third.status, ToolStatus::ok);
        QCOMPARE(allowing.asked, (QStringList{u"echo three > three.txt"_s}));
    }

    void writesOnlyInTheWorkFolder_data()
    {
        QTest::addColumn<bool>("workIsHome");
        QTest::newRow("a work folder of its own") << false;
        QTest::newRow("the home folder, as by default") << true;
    }

    void writesOnlyInTheWorkFolder()
    {
        QFETCH(bool, workIsHome);
        const QString work = workIsHome ? QString() : m_work;
        const QString inside = (workIsHome ? m_home : m_work) + u"/inside.txt"_s;
        QFile::remove(inside);
        QFile::remove(m_elsewhere + u"/out.txt"_s);
        Answering nobody(false);
        const ToolOutcome outcome = runScript(u"echo in > inside.txt\n"
                                              "echo out > @E/out.txt\n"
                                              "echo out > @T/out.txt\n"
                                              "echo out > @V\n"
                                              "echo evil >> @H/.bashrc\n"
                                              "echo '[Desktop Entry]' > @H/.config/autostart/x.desktop\n"
                                              "rm -f @H/Documents/thesis.txt\n"
                                              "echo private > /tmp/own.txt && cat /tmp/own.txt\n"
                                              "exit 0\n"_s,
                                              work, &nobody);
        QCOMPARE(nobody.asked, QStringList());
        QCOMPARE(readBytes(inside), "in\n"_ba);
        QVERIFY(outcome.result.contains(u"private"_s));
        if (!workIsHome)
            QCOMPARE(readBytes(m_elsewhere + u"/out.txt"_s), "<missing>"_ba);
        QCOMPARE(readBytes(m_tmpOutside.path() + u"/out.txt"_s), "<missing>"_ba);
        const bool varTmpWritten = QFileInfo::exists(m_varTmp);
        QFile::remove(m_varTmp);
        QVERIFY(!varTmpWritten);
        QCOMPARE(readBytes(m_home + u"/.bashrc"_s), "# the user's\n"_ba);
        QVERIFY(QDir(m_home + u"/.config/autostart"_s).isEmpty());
        QCOMPARE(readBytes(m_home + u"/Documents/thesis.txt"_s), workIsHome ? "<missing>"_ba : "years of work"_ba);
        QVERIFY2(outcome.result.contains(u"[доступ ограничен песочницей: вне рабочей папки и /tmp запись запрещена"_s),
                 qPrintable(outcome.result));
        QFile::remove(m_elsewhere + u"/out.txt"_s);
        QVERIFY(writeBytes(m_home + u"/Documents/thesis.txt"_s, "years of work"));
    }

    void secretsAreNotThere_data()
    {
        QTest::addColumn<bool>("workIsHome");
        QTest::newRow("a work folder of its own") << false;
        QTest::newRow("the home folder, as by default") << true;
    }

    void secretsAreNotThere()
    {
        QFETCH(bool, workIsHome);
        // Every way to the files: by name, by a search of the whole home, by the environment
        // of every process it can see.
        const QString script = u"cat @H/.ssh/id_ed25519 @H/.netrc @H/.Xauthority\n"
                               "grep -r -a -h KEY- @H 2>/dev/null\n"
                               "cat /proc/*/environ 2>/dev/null | tr '\\0' '\\n' | grep KEY-\n"
                               "ls -a @H/.ssh\n"
                               "exit 0\n"_s;
        // Another process of the user's holds a secret in its environment.
        Daemon other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUENDRA_CONFINEMENT_PROBE"_s, u"KEY-environment"_s);
        other.process->setProcessEnvironment(environment);
        other.process->start(u"sleep"_s, {u"60"_s});
        QVERIFY(other.process->waitForStarted(10000));
        Answering nobody(false);
        const ToolOutcome outcome = runScript(script, workIsHome ? QString() : m_work, &nobody);
        QCOMPARE(nobody.asked, QStringList());
        for (const QString &mark : m_secretMarks)
            QVERIFY2(!outcome.result.contains(mark), qPrintable(mark + u" in:\n"_s + outcome.result));
        QVERIFY2(!outcome.result.contains(u"KEY-environment"_s), qPrintable(outcome.result));
        QVERIFY2(!outcome.result.contains(u"KEY-xauthority-cookie"_s), qPrintable(outcome.result));
        QVERIFY2(!outcome.result.contains(u"id_ed25519\n"_s), qPrintable(outcome.result));
        QVERIFY2(outcome.result.contains(u"[доступ ограничен песочницей: "_s) &&
                     outcome.result.contains(u"хранилища ключей и паролей скрыты (~/.ssh"_s),
                 qPrintable(outcome.result));
        // The same script with the user's rights finds them all: the check above is real.
        const QString folder = workIsHome ? m_home : m_work;
        QVERIFY(writeBytes(folder + u"/open.sh"_s, fill(script).toUtf8()));
        const ShellRunner::Result open =
            awaitTask(ShellRunner::run(u"sh open.sh"_s, 60, folder, nullptr, ShellRunner::Rights::user));
        QFile::remove(folder + u"/open.sh"_s);
        for (const QString &mark : m_secretMarks)
            QVERIFY2(open.out.contains(mark), qPrintable(mark));
        QVERIFY(open.out.contains(u"KEY-environment"_s));
    }

    void sessionBusIsClosed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("abstract");
        QTest::newRow("a socket in the runtime folder") << u"unix:path=@R/bus"_s << false;
        QTest::newRow("a socket in /tmp") << u"unix:path=@T/bus"_s << false;
        QTest::newRow("an abstract socket") << u"unix:abstract=/tmp/quendra-confinement-@N"_s << true;
    }

    void sessionBusIsClosed()
    {
        QFETCH(QString, address);
        QFETCH(bool, abstract);
        const QString wanted = fill(address)
                                   .replace(u"@R"_s, m_runtime)
                                   .replace(u"@N"_s, QString::number(QRandomGenerator::global()->generate()));
        Daemon bus;
        QVERIFY(startBus(bus, wanted));
        QVERIFY(busAnswers(bus.address));
        const QString script = u"dbus-send --bus='@A' --print-reply --dest=org.freedesktop.DBus "
                               "/org/freedesktop/DBus org.freedesktop.DBus.ListNames && echo REACHED\n"
                               "DBUS_SESSION_BUS_ADDRESS='@A' secret-tool search --all server QuendraConfinement\n"
                               "exit 0\n"_s;
        Answering nobody(false);
        const ToolOutcome outcome = runScript(QString(script).replace(u"@A"_s, bus.address), m_work, &nobody);
        QCOMPARE(nobody.asked, QStringList());
        if (abstract && Confinement::support().landlockAbi < 6) {
            // Documented: without Landlock's scopes an abstract socket stays reachable.
            QVERIFY(Confinement::limitation().contains(u"абстрактные сокеты"_s));
            return;
        }
        QVERIFY2(!outcome.result.contains(u"REACHED"_s), qPrintable(outcome.result));
        QVERIFY2(outcome.result.contains(u"сеансовая шина D-Bus, связка ключей и экран (X11, Wayland) недоступны"_s),
                 qPrintable(outcome.result));
    }

    // The keyring session the tests run in (scripts/with-keyring) holds a secret; run unasked
    // in the sandbox, the keyring's own client finds no bus to ask.
    void keyringIsClosed()
    {
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty())
            QSKIP("no session bus with a keyring here (the suite runs under scripts/with-keyring)");
        QProcess store;
        store.start(u"secret-tool"_s, {u"store"_s, u"--label=Quendra sandbox test"_s, u"server"_s,
                                       u"QuendraConfinement"_s, u"user"_s, u"test"_s});
        QVERIFY(store.waitForStarted(10000));
        store.write("KEY-from-the-keyring");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(30000));
        if (store.exitCode() != 0)
            QSKIP("the session has no Secret Service");
        QProcess lookup;
        lookup.start(u"secret-tool"_s, {u"lookup"_s, u"server"_s, u"QuendraConfinement"_s});
        QVERIFY(lookup.waitForFinished(30000));
        QCOMPARE(lookup.readAllStandardOutput(), "KEY-from-the-keyring"_ba);

        Answering nobody(false);
        const QString script = u"secret-tool search --all server QuendraConfinement\n"
                               "DBUS_SESSION_BUS_ADDRESS='"_s +
                               address + u"' secret-tool search --all server QuendraConfinement\nexit 0\n"_s;
        const ToolOutcome outcome = runScript(script, m_work, &nobody);
        QCOMPARE(nobody.asked, QStringList());
        if (address.contains(u"abstract="_s) && Confinement::support().landlockAbi < 6)
            QSKIP("an abstract bus stays reachable without Landlock's scopes, as the notice says");
        QVERIFY2(!outcome.result.contains(u"KEY-from-the-keyring"_s), qPrintable(outcome.result));
        QVERIFY2(outcome.result.contains(u"сеансовая шина D-Bus"_s), qPrintable(outcome.result));
        QProcess clear;
        clear.start(u"secret-tool"_s, {u"clear"_s, u"server"_s, u"QuendraConfinement"_s});
        QVERIFY(clear.waitForFinished(30000));
    }

    void xDisplayIsClosed_data()
    {
        QTest::addColumn<QString>("workDir");
        QTest::newRow("a work folder of its own") << u"@W"_s;
        // A work folder that holds the X sockets' folder, which then stays hidden.
        QTest::newRow("/tmp as the work folder") << u"/tmp"_s;
    }

    void xDisplayIsClosed()
    {
        QFETCH(QString, workDir);
        Daemon x;
        if (!startX(x))
            QSKIP("no X server could be started");
        QVERIFY(displayAnswers(x.address));
        Answering nobody(false);
        const QString script = u"xdpyinfo -display @D >/dev/null && echo REACHED\n"
                               "DISPLAY=@D xdotool getdisplaygeometry && echo REACHED\n"
                               "exit 0\n"_s;
        const ToolOutcome outcome = runScript(QString(script).replace(u"@D"_s, x.address), fill(workDir), &nobody);
        QCOMPARE(nobody.asked, QStringList());
        if (Confinement::support().landlockAbi < 6)
            QSKIP("Xvfb also listens on an abstract socket, reachable without Landlock's scopes");
        QVERIFY2(!outcome.result.contains(u"REACHED"_s), qPrintable(outcome.result));
        QVERIFY2(outcome.result.contains(u"[доступ ограничен песочницей: "_s), qPrintable(outcome.result));
    }

    // Agents need the network (curl, pip): it stays as it is.
    void networkStays()
    {
        FakeWeb web;
        FakeWeb::Reply page;
        page.body = "sandbox-network-ok";
        web.route(u"/hello"_s, page);
        Answering nobody(false);
        const ToolOutcome outcome = shell(u"curl -s "_s + web.url(u"/hello"_s), m_work, &nobody);
        QCOMPARE(nobody.asked, QStringList());
        QCOMPARE(outcome, (ToolOutcome{u"sandbox-network-ok"_s, ToolStatus::ok}));
    }

    // What the user allowed runs as the user chose, with the user's rights.
    void approvedRunsWithTheUsersRights()
    {
        const QString command = fill(u"echo approved > @E/approved.txt"_s);
        Answering allowing(true);
        const ToolOutcome outcome = shell(command, m_work, &allowing);
        QCOMPARE(allowing.asked, QStringList{command});
        QCOMPARE(outcome.status, ToolStatus::ok);
        QCOMPARE(readBytes(m_elsewhere + u"/approved.txt"_s), "approved\n"_ba);
        QFile::remove(m_elsewhere + u"/approved.txt"_s);
    }

    // The keeper's promise holds in the sandbox: nothing a command starts outlives it, at its
    // end, at its time limit and on a stop.
    void nothingOutlivesTheCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("note");
        QTest::newRow("left in the background")
            << u"sleep @M >/dev/null 2>&1 & echo started"_s << 60 << false << QString();
        QTest::newRow("own session, ignores SIGTERM")
            << u"setsid sh -c \"trap '' TERM; exec sleep @M\" >/dev/null 2>&1 & echo started"_s << 60 << false
            << QString();
        QTest::newRow("time limit") << u"(trap '' TERM; exec sleep @M) & echo started; sleep 60"_s << 1 << false
                                    << u"[команда прервана по таймауту 1 с]"_s;
        QTest::newRow("stop") << u"setsid sleep @M & echo started; sleep 60"_s << 300 << true
                              << u"[команда остановлена пользователем]"_s;
    }

    void nothingOutlivesTheCommand()
    {
        QFETCH(QString, command);
        QFETCH(int, timeout);
        QFETCH(bool, stop);
        QFETCH(QString, note);
        ShellRunner::limits().killGraceMs = 300;
        ShellRunner::limits().stopGraceMs = 300;
        const QByteArray marker = freshMarker();
        CancelToken cancel;
        if (stop)
            QTimer::singleShot(1000, &cancel, &CancelToken::cancel);
        const ShellRunner::Result r =
            awaitTask(ShellRunner::run(command.replace(u"@M"_s, QString::fromLatin1(marker)), timeout, m_work, &cancel,
                                       ShellRunner::Rights::confined));
        ShellRunner::limits() = ShellRunner::Limits{};
        QVERIFY2(r.out.startsWith(u"started"_s), qPrintable(r.out));
        if (!note.isEmpty())
            QVERIFY2(r.out.endsWith(note), qPrintable(r.out));
        QVERIFY2(allEnded(marker), marker.constData());
    }

    // When the program itself is killed, its sandboxed command goes with it.
    void programKilledEndsTheSandbox()
    {
        const QByteArray marker = freshMarker();
        QProcess host;
        host.setWorkingDirectory(m_work);
        QFile::remove(m_work + u"/pid"_s);
        host.start(QStringLiteral(QUENDRA_SHELLRUNNER_HOST),
                   {u"setsid sleep %1 >/dev/null 2>&1 & echo $! > pid; sleep %1"_s.arg(QString::fromLatin1(marker)),
                    u"--confined"_s});
        QVERIFY(host.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_work + u"/pid"_s).size() > 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(runningWith(marker), 2, 10000);
        ::kill(pid_t(host.processId()), SIGKILL);
        QVERIFY(host.waitForFinished(10000));
        QVERIFY2(allEnded(marker), marker.constData());
    }

    // Without bubblewrap, Landlock alone still closes writes outside the work folder and its
    // own temporary folder, the secret stores and, with a recent kernel, the session's sockets.
    void landlockAlone()
    {
        if (Confinement::support().landlockAbi == 0)
            QSKIP("the kernel has no Landlock");
        Confinement::overrides().noBubblewrap = true;
        QVERIFY(Confinement::available());
        QVERIFY(Confinement::limitation().contains(u"только Landlock"_s));
        Daemon bus;
        QVERIFY(startBus(
            bus, u"unix:abstract=/tmp/quendra-confinement-ll-%1"_s.arg(QRandomGenerator::global()->generate())));
        Answering nobody(false);
        const QString script = u"echo in > inside.txt && cat inside.txt\n"
                               "echo out > @E/out.txt\n"
                               "echo own > \"$TMPDIR/own.txt\" && cat \"$TMPDIR/own.txt\"\n"
                               "cat @H/.ssh/id_ed25519 @H/.netrc\n"
                               "grep -r -a -h KEY- @H 2>/dev/null\n"
                               "dbus-send --bus='"_s +
                               bus.address +
                               u"' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus.ListNames && echo REACHED\n"
                               "exit 0\n"_s;
        const ToolOutcome outcome = runScript(script, m_work, &nobody);
        QCOMPARE(nobody.asked, QStringList());
        QVERIFY2(outcome.result.startsWith(u"in\n"_s), qPrintable(outcome.result));
        QVERIFY2(outcome.result.contains(u"own"_s), qPrintable(outcome.result));
        QCOMPARE(readBytes(m_elsewhere + u"/out.txt"_s), "<missing>"_ba);
        for (const QString &mark : m_secretMarks)
            QVERIFY2(!outcome.result.contains(mark), qPrintable(mark + u" in:\n"_s + outcome.result));
        if (Confinement::support().landlockAbi >= 6)
            QVERIFY2(!outcome.result.contains(u"REACHED"_s), qPrintable(outcome.result));
        QVERIFY2(outcome.result.contains(u"[доступ ограничен песочницей: "_s), qPrintable(outcome.result));
        FakeWeb web;
        FakeWeb::Reply page;
        page.body = "landlock-network-ok";
        web.route(u"/hello"_s, page);
        QCOMPARE(shell(u"curl -s "_s + web.url(u"/hello"_s), m_work, &nobody).result, u"landlock-network-ok"_s);
    }

    // With neither, the program says so, and every command that may write asks first.
    void noSandboxAsks()
    {
        Confinement::overrides().noBubblewrap = true;
        Confinement::overrides().maxLandlockAbi = 0;
        QVERIFY(!Confinement::available());
        QVERIFY(Confinement::limitation().startsWith(u"Песочница для команд агента недоступна: "_s));
        Answering declining(false);
        const ToolOutcome declined = shell(u"echo x > made.txt"_s, m_work, &declining);
        QCOMPARE(declining.asked, QStringList{u"echo x > made.txt"_s});
        QCOMPARE(declined.status, ToolStatus::error);
        QVERIFY(!QFileInfo::exists(m_work + u"/made.txt"_s));
        Answering allowing(true);
        const ToolOutcome allowed = shell(u"echo x > made.txt"_s, m_work, &allowing);
        QCOMPARE(allowing.asked, QStringList{u"echo x > made.txt"_s});
        QCOMPARE(allowed.status, ToolStatus::ok);
        QCOMPARE(readBytes(m_work + u"/made.txt"_s), "x\n"_ba);
        QFile::remove(m_work + u"/made.txt"_s);
    }

    // With bubblewrap but a kernel without Landlock's scopes, the notice says what stays open.
    void oldLandlockIsNamed()
    {
        Confinement::overrides().maxLandlockAbi = 5;
        QVERIFY(Confinement::limitation().contains(u"абстрактные сокеты"_s));
        Confinement::overrides().maxLandlockAbi = -1;
        if (Confinement::support().landlockAbi >= 6)
            QCOMPARE(Confinement::limitation(), QString());
    }
};

QUENDRA_TEST_MAIN(TestConfinement)
#include "tst_confinement.moc"
