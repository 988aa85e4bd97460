#include "engine/ShellRunner.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <clocale>
#include <csignal>
#include <locale.h>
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
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

bool waitGone(const QString &pid)
{
    for (int i = 0; i < 100 && !processGone(pid); ++i)
        QTest::qWait(20);
    return processGone(pid);
}

QString expectedLocale()
{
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
    return usage.ru_maxrss;
}

} // namespace

// The agent's shell runner: output layout, exit codes, environment, time limit, big output.
class TestShellRunner final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ShellRunner::limits() = ShellRunner::Limits{}; }

    void output_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("code");
        QTest::newRow("stdout then stderr") << u"printf a; printf b >&2"_s << u"a\n[stderr]\nb"_s << 0;
        QTest::newRow("line break before stderr") << u"echo a; printf b >&2"_s << u"a\n\n[stderr]\nb"_s << 0;
        QTest::newRow("stderr only") << u"printf b >&2"_s << u"[stderr]\nb"_s << 0;
        QTest::newRow("interleaved writes keep streams apart")
            << u"printf 1; printf x >&2; printf 2; printf y >&2"_s << u"12\n[stderr]\nxy"_s << 0;
        QTest::newRow("nothing") << u"true"_s << QString() << 0;
        QTest::newRow("exit code") << u"exit 3"_s << QString() << 3;
        QTest::newRow("output and exit code") << u"printf x; exit 7"_s << u"x"_s << 7;
        QTest::newRow("invalid UTF-8 replaced") << u"printf 'a\\377b'"_s << u"a\uFFFDb"_s << 0;
        QTest::newRow("cyrillic") << u"printf 'привет'"_s << u"привет"_s << 0;
        QTest::newRow("no input: cat ends at once") << u"cat"_s << QString() << 0;
        QTest::newRow("no input: read sees the end") << u"read line || printf eof"_s << u"eof"_s << 0;
        QTest::newRow("working folder") << u"pwd"_s << QDir::tempPath() + u"\n"_s << 0;
        QTest::newRow("killed by a signal") << u"kill -9 $$"_s << QString() << 9;
        QTest::newRow("a background child does not hold the run")
            << u"(sleep 0.3; printf late) & exit 0"_s << QString() << 0;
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
        const QStringList pids = r.out.section(u"\n[команда"_s, 0, 0).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(pids.size(), 2);
        for (const QString &pid : pids)
            QVERIFY2(waitGone(pid), qPrintable(pid));
    }

    void hugeOutputKeepsMemoryBounded()
    {
        const long before = maxRssKb();
        const ShellRunner::Result r =
            run(u"head -c 100000000 /dev/zero | tr '\\0' a; head -c 100000000 /dev/zero | tr '\\0' b >&2"_s, 120);
        const long grown = maxRssKb() - before;
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString(8000, u'a'));
        QVERIFY2(grown < 64 * 1024, qPrintable(u"%1 KiB"_s.arg(grown)));
    }

    void cutToLimit()
    {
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
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }
};

QUENDRA_TEST_MAIN(TestShellRunner)
#include "tst_shellrunner.moc"
