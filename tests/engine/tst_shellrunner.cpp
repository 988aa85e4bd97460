/*
 * Drives the shell runner with real shell commands and checks the text, exit code and notes it
 * hands back, then looks in /proc to see that the processes those commands started are gone. The
 * tests start a command through run() or, where a cancel token is needed, through ShellRunner::run
 * with awaitTask; two tests start a separate host program instead, because they kill it or change
 * how it runs. Commands print the ids of their children, printedIds() picks these out of the
 * output, and waitGone() polls each one. Grace periods sit in the shared ShellRunner::limits(),
 * which init() resets.
 */
#include "engine/ShellRunner.h"
#include "platform/CancelToken.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <clocale>
#include <csignal>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

ShellRunner::Result run(const QString &command, int timeout = 30, const QString &cwd = QDir::tempPath())
{
    return awaitTask(ShellRunner::run(command, timeout, cwd));
}

// Gone, or a zombie that only waits for its new parent to reap it.
bool processGone(const QString &pid)
{
    QFile stat(u"/proc/"_s + pid + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one to trust. In "42 (sleep) Z 1" it is at index 9, and the state letter is two further
    // on, at 11.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// The process ids a command printed, one a line, before the runner's notes.
QStringList printedIds(const QString &out)
{
    QStringList ids;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        bool number = false;
        // Only lines that are whole numbers count, so "[stderr]" and the bracketed notes drop out
        // without the callers having to cut them off first.
        line.toInt(&number);
        if (number)
            ids.append(line);
    }
    return ids;
}

bool waitGone(const QString &pid)
{
    // Up to 500 waits of 20 ms, about 10 seconds. Signals and reaping take effect a little after
    // the runner returns, so a single look could fail by chance.
    for (int i = 0; i < 500 && !processGone(pid); ++i)
        QTest::qWait(20);
    return processGone(pid);
}

QString expectedLocale()
{
    // Asks whether the locale is installed without changing the locale of this process; newlocale
    // returns null if it is not, and C.UTF-8 is then expected.
    const locale_t loc = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(nullptr));
    if (!loc)
        return u"C.UTF-8"_s;
    ::freelocale(loc);
    return u"en_US.UTF-8"_s;
}

long maxRssKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this is the peak in KiB, not the present use. It never falls, so the difference of
    // two readings shows how far a run pushed the peak up.
    return usage.ru_maxrss;
}

} // namespace

// The agent's shell runner: output layout, exit codes, environment, time limit, big output.
class TestShellRunner final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The limits are shared state,
    // so without the reset a grace period shortened by one test would carry over to the next.
    void init() { ShellRunner::limits() = ShellRunner::Limits{}; }

    void output_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("code");
        QTest::newRow("stdout then stderr") << u"printf a; printf b >&2"_s << u"a\n[stderr]\nb"_s << 0;
        // The header brings its own line break even after output that already ends in one, hence
        // the empty line here and none in the row above.
        QTest::newRow("line break before stderr") << u"echo a; printf b >&2"_s << u"a\n\n[stderr]\nb"_s << 0;
        QTest::newRow("stderr only") << u"printf b >&2"_s << u"[stderr]\nb"_s << 0;
        QTest::newRow("interleaved writes keep streams apart")
            << u"printf 1; printf x >&2; printf 2; printf y >&2"_s << u"12\n[stderr]\nxy"_s << 0;
        QTest::newRow("nothing") << u"true"_s << QString() << 0;
        QTest::newRow("exit code") << u"exit 3"_s << QString() << 3;
        QTest::newRow("output and exit code") << u"printf x; exit 7"_s << u"x"_s << 7;
        // Octal 377 is the byte 0xFF, which never occurs in valid UTF-8; it becomes one
        // replacement character and its neighbours stay.
        QTest::newRow("invalid UTF-8 replaced") << u"printf 'a\\377b'"_s << u"a\uFFFDb"_s << 0;
        QTest::newRow("cyrillic") << u"printf 'привет'"_s << u"привет"_s << 0;
        // With an input left open, cat would wait until the time limit and end with a signal's
        // code instead of 0.
        QTest::newRow("no input: cat ends at once") << u"cat"_s << QString() << 0;
        QTest::newRow("no input: read sees the end") << u"read line || printf eof"_s << u"eof"_s << 0;
        QTest::newRow("working folder") << u"pwd"_s << QDir::tempPath() + u"\n"_s << 0;
        // The code is the bare signal number, 9, not the 128 + 9 = 137 that a shell would report.
        QTest::newRow("killed by a signal") << u"kill -9 $$"_s << QString() << 9;
        // The child would print after 0.3 s. That "late" is absent shows it was ended first, and
        // the code is still that of the shell.
        QTest::newRow("a background child does not hold the run and is ended")
            << u"(sleep 0.3; printf late) & exit 0"_s
            << u"\n[после команды остались запущенные ею процессы — они завершены]"_s << 0;
    }

    void output()
    {
        QFETCH(QString, command);
        QFETCH(QString, out);
        QFETCH(int, code);
        const ShellRunner::Result r = run(command);
        QCOMPARE(r.out, out);
        QCOMPARE(r.code, code);
    }

    void environmentIsFixed()
    {
        // Set in this process, so a child that simply inherited the environment would see it. The
        // form ${NAME-unset} prints "unset" only if the variable does not exist; an empty one
        // would print nothing.
        qputenv("QUENDRA_SECRET_TOKEN", "do-not-leak");
        const ShellRunner::Result r = run(
            u"printf '%s|%s|%s|%s|' \"$LANG\" \"$LC_ALL\" \"$PATH\" \"${QUENDRA_SECRET_TOKEN-unset}\"; env | wc -l"_s);
        const QString locale = expectedLocale();
        QCOMPARE(r.out.section(u'|', 0, 3),
                 locale + u'|' + locale + u"|/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin:/opt/homebrew/bin|unset"_s);
        QCOMPARE(r.code, 0);
        const ShellRunner::Result home = run(u"printf %s \"$HOME\""_s);
        QCOMPARE(home.out, QDir::homePath());
    }

    void missingWorkingFolder()
    {
        // The command never starts, so there is no exit status and the code is -1. The size check
        // below asks for a reason after the prefix without fixing its wording, which comes from
        // the system.
        const ShellRunner::Result r = run(u"pwd"_s, 30, QDir::tempPath() + u"/quendra-no-such-folder/x"_s);
        QVERIFY2(r.out.startsWith(u"Не удалось запустить процесс: "_s), qPrintable(r.out));
        QVERIFY(r.out.size() > u"Не удалось запустить процесс: "_s.size());
        QCOMPARE(r.code, -1);
    }

    void timeout_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::newRow("ends on SIGTERM") << u"printf started; sleep 30"_s << int(SIGTERM);
        // An ignored signal stays ignored in the children, so SIGTERM ends neither the shell nor
        // its sleep, and only the SIGKILL after the grace period does.
        QTest::newRow("shell ignores SIGTERM") << u"printf started; trap '' TERM; sleep 30; sleep 30"_s << int(SIGKILL);
    }

    void timeout()
    {
        QFETCH(QString, command);
        QFETCH(int, code);
        ShellRunner::limits().killGraceMs = 300;
        const ShellRunner::Result r = run(command, 1);
        QCOMPARE(r.out, u"started\n[команда прервана по таймауту 1 с]"_s);
        QCOMPARE(r.code, code);
    }

    void timeoutKillsTheTree()
    {
        ShellRunner::limits().killGraceMs = 300;
        // A child that ignores SIGTERM and a grandchild below it; the shell prints their ids.
        const ShellRunner::Result r =
            run(u"(trap '' TERM; sleep 60 & echo $!; exec sleep 60) & echo $!; sleep 60"_s, 1);
        QVERIFY2(r.out.endsWith(u"[команда прервана по таймауту 1 с]"_s), qPrintable(r.out));
        // The inner echo gives the grandchild's id. The outer one gives the subshell's, which exec
        // keeps when it turns into sleep. Their order may vary, so only the count is checked.
        const QStringList pids = r.out.section(u"\n[команда"_s, 0, 0).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(pids.size(), 2);
        for (const QString &pid : pids)
            QVERIFY2(waitGone(pid), qPrintable(pid));
    }

    // Whatever a command starts ends with it: a child left in the background, one that moved
    // to a session of its own, one whose parent left it (double fork), one that ignores
    // SIGTERM. None of them holds the run either.
    void leftoversEnd_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("&") << u"sleep 1000 >/dev/null 2>&1 & echo $!"_s;
        // This sleep keeps the output pipe open, so a runner that waited for the end of output
        // would wait 1000 seconds.
        QTest::newRow("& keeping the pipe") << u"sleep 1000 & echo $!"_s;
        QTest::newRow("setsid") << u"setsid sleep 1000 >/dev/null 2>&1 & echo $!"_s;
        // These two end before what they started has said who it is; they wait for its id in a
        // file, as a fixed pause lost the race on a busy machine.
        QTest::newRow("setsid --fork")
            << u"f=$(mktemp); setsid -f sh -c \"echo \\$\\$ >$f; exec sleep 1000\" </dev/null >/dev/null 2>&1; "
               "while [ ! -s $f ]; do sleep 0.05; done; cat $f; rm -f $f"_s;
        // The inner sh exits right after writing the id, which leaves sleep without its parent.
        // The escaped $! is expanded by that inner sh, while $f is filled in by the outer shell.
        QTest::newRow("double fork") << u"f=$(mktemp); (sh -c \"sleep 1000 >/dev/null 2>&1 & echo \\$! >$f\" &); "
                                        "while [ ! -s $f ]; do sleep 0.05; done; cat $f; rm -f $f"_s;
        QTest::newRow("nohup") << u"nohup sleep 1000 >/dev/null 2>&1 & echo $!"_s;
        QTest::newRow("ignores SIGTERM") << u"(trap '' TERM; exec sleep 1000) >/dev/null & echo $!"_s;
        // The short sleep gives the subshell time to print both ids before the command ends and
        // the leftovers are cleared.
        QTest::newRow("a tree") << u"(sleep 1000 & echo $!; sleep 1000 & echo $!; wait) & sleep 0.2"_s;
    }

    void leftoversEnd()
    {
        QFETCH(QString, command);
        ShellRunner::limits().leftoverGraceMs = 300;
        QElapsedTimer clock;
        clock.start();
        const ShellRunner::Result r = run(command, 60);
        // Well below both the 60 s limit and the 1000 s sleeps, so a pass means the runner waited
        // for neither.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.endsWith(u"\n[после команды остались запущенные ею процессы — они завершены]"_s),
                 qPrintable(r.out));
        // The note is also given on its own, apart from the command's output.
        QCOMPARE(r.notes, u"\n[после команды остались запущенные ею процессы — они завершены]"_s);
        const QStringList ids = printedIds(r.out);
        // Without an id the loop below would check nothing and pass.
        QVERIFY2(!ids.isEmpty(), qPrintable(r.out));
        for (const QString &pid : ids)
            QVERIFY2(waitGone(pid), qPrintable(pid));
    }

    // The time limit reaches what escaped the command's process group.
    void timeoutEndsWhatLeftTheGroup()
    {
        ShellRunner::limits().killGraceMs = 300;
        // Both sleeps run in sessions of their own, so a signal to the shell's process group
        // misses them. The second has also lost its parent, as its subshell exits after the echo.
        const ShellRunner::Result r = run(u"setsid sleep 1000 & echo $!; (setsid sleep 1000 & echo $!); sleep 60"_s, 1);
        QVERIFY2(r.out.endsWith(u"[команда прервана по таймауту 1 с]"_s), qPrintable(r.out));
        const QStringList ids = printedIds(r.out);
        QCOMPARE(ids.size(), 2);
        for (const QString &pid : ids)
            QVERIFY2(waitGone(pid), qPrintable(pid));
    }

    // A stop by the user ends the command and all it started at once, not at its time limit.
    void stopEndsTheCommand()
    {
        ShellRunner::limits().stopGraceMs = 300;
        CancelToken cancel;
        // The timer fires from the event loop, so the stop arrives while awaitTask is waiting for
        // the run.
        QTimer::singleShot(500, &cancel, &CancelToken::cancel);
        QElapsedTimer clock;
        clock.start();
        const ShellRunner::Result r = awaitTask(ShellRunner::run(
            u"setsid sleep 1000 & echo $!; sleep 1000 & echo $!; sleep 60"_s, 300, QDir::tempPath(), &cancel));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(r.out.endsWith(u"\n[команда остановлена пользователем]"_s), qPrintable(r.out));
        // SIGTERM was enough for the shell, so the code is not that of the SIGKILL which follows
        // the grace period.
        QCOMPARE(r.code, int(SIGTERM));
        const QStringList ids = printedIds(r.out);
        QCOMPARE(ids.size(), 2);
        for (const QString &pid : ids)
            QVERIFY2(waitGone(pid), qPrintable(pid));
    }

    // When this program itself goes away (a crash, a kill), the command goes with it.
    void programKilledEndsTheCommand()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess host;
        host.setWorkingDirectory(dir.path());
        host.start(QStringLiteral(QUENDRA_SHELLRUNNER_HOST),
                   {u"setsid sleep 1000 >/dev/null 2>&1 & echo $! > pid; sleep 1000"_s});
        QVERIFY(host.waitForStarted(10000));
        // The redirection creates the file before echo writes to it, so the test waits for content
        // and not just for the file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath(u"pid"_s)).size() > 0, 10000);
        QFile file(dir.filePath(u"pid"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString pid = QString::fromLatin1(file.readAll()).trimmed();
        // The process must be alive at this point, or its absence at the end would prove nothing.
        QVERIFY(!processGone(pid));
        ::kill(pid_t(host.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the host had no chance to clean up; the command has to end
        // without its help.
        QVERIFY(host.waitForFinished(10000));
        QVERIFY2(waitGone(pid), qPrintable(pid));
    }

    // The runner's notes stay at the end however much the command wrote.
    void notesSurviveTheCut()
    {
        ShellRunner::limits().killGraceMs = 300;
        // The format prints an x and zero characters of its argument, so 9000 arguments give 9000
        // x. The output is cut to 8000 and the note is added beyond that.
        const ShellRunner::Result r = run(u"printf 'x%.0s' $(seq 1 9000); sleep 60"_s, 1);
        QCOMPARE(r.out, QString(8000, u'x') + u"\n[команда прервана по таймауту 1 с]"_s);
    }

    // A command can read neither the program's environment (API keys, the session bus) nor
    // its memory, nor those of the keeper forked from it, once the program has closed itself.
    void programMemoryIsClosed_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("open, as the check's control") << false;
        QTest::newRow("closed") << true;
    }

    void programMemoryIsClosed()
    {
        // The command makes three probes: two count PATH lines in an environment, giving 1 if it
        // can be read and 0 if not, and the third tries to open a process's memory.
        QFETCH(bool, closed);
        // /proc/PID/environ holds the environment a process started with; PATH is in it.
        const QString read = u"tr '\\0' '\\n' < /proc/@PID/environ | grep -c '^PATH='; "
                             u"tr '\\0' '\\n' < /proc/$PPID/environ | grep -c '^PATH='; "
                             u"exec 3< /proc/@PID/mem && echo mem-open"_s;
        QProcess host;
        host.setWorkingDirectory(u"/"_s);
        QStringList arguments{QStringLiteral(QUENDRA_SHELLRUNNER_HOST), read};
        if (closed)
            arguments.append(u"--closed"_s);
        // Root reads any process; run as an ordinary user, which the program is.
        if (::geteuid() == 0)
            arguments = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--inh-caps=-all"_s} +
                        arguments;
        // For an ordinary user the host's path is taken off the list and becomes the program; for
        // root it stays in the list, as the command that setpriv runs.
        const QString program = ::geteuid() == 0 ? u"setpriv"_s : arguments.takeFirst();
        host.start(program, arguments);
        QVERIFY(host.waitForFinished(30000));
        const QString out = QString::fromUtf8(host.readAllStandardOutput());
        if (closed) {
            QVERIFY2(!out.contains(u"1\n"_s) && !out.contains(u"mem-open"_s), qPrintable(out));
            // One refusal for each probe. This rules out a pass where the probes failed for
            // another reason, such as a missing file.
            QCOMPARE(out.count(u"permission denied"_s, Qt::CaseInsensitive), 3);
        } else {
            // The same probes succeed when the program is left open, so their failure in the other
            // row is due to the closing.
            QVERIFY2(out.startsWith(u"1\n1\nmem-open"_s), qPrintable(out));
        }
    }

    void hugeOutputKeepsMemoryBounded()
    {
        const long before = maxRssKb();
        const ShellRunner::Result r =
            run(u"head -c 100000000 /dev/zero | tr '\\0' a; head -c 100000000 /dev/zero | tr '\\0' b >&2"_s, 120);
        // The command writes 200 MB in all, so holding even one whole stream would break the 64
        // MiB bound below. Exit code 0 shows that both streams were read to the end, though only
        // 8000 characters are kept.
        const long grown = maxRssKb() - before;
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString(8000, u'a'));
        QVERIFY2(grown < 64 * 1024, qPrintable(u"%1 KiB"_s.arg(grown)));
    }

    void cutToLimit()
    {
        // The cut applies to the joined text: standard output alone fills the 8000 characters, so
        // the stderr part falls away and no mark is left in its place.
        const ShellRunner::Result r = run(u"printf 'x%.0s' $(seq 1 9000); printf e >&2"_s);
        QCOMPARE(r.out, QString(8000, u'x'));
    }

    void guiThreadKeepsRunning()
    {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        const ShellRunner::Result r = run(u"sleep 0.5; printf done"_s);
        QCOMPARE(r.out, u"done"_s);
        // Half a second at 10 ms allows about 50 ticks. Asking for 10 leaves room for a busy
        // machine, yet a run that blocked this thread would fall short.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }
};

QUENDRA_TEST_MAIN(TestShellRunner)
#include "tst_shellrunner.moc"
