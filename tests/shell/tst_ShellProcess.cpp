#include "Fixtures.h"
#include "model/ModelsJson.h"
#include "support/TestEnv.h"
#include "support/Tmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::StringLiterals;
using ShellFixtures::chat;

// The real executable as a desktop process (offscreen): signals end it through the quit
// flow, and a second start on the same data folder hands over and ends.
class TestShellProcess final : public QObject {
    Q_OBJECT

private:
    struct Home {
        QTemporaryDir root;
        // Where XDG_DATA_HOME points; a folder of its own (a small disk) when given.
        QString dataHome = root.path() + u"/data"_s;
        [[nodiscard]] QString data() const { return dataHome + u"/Quendra"_s; }
        [[nodiscard]] QString chats() const { return data() + u"/conversations.json"_s; }

        explicit Home(const QString &dataFolder = {})
        {
            if (!dataFolder.isEmpty())
                dataHome = dataFolder;
            QDir().mkpath(data());
            QFile file(chats());
            // The empty chat is dropped at start, a change that the start writes: start()
            // sees that save.
            if (file.open(QIODevice::WriteOnly))
                file.write(
                    ModelsJson::encodeConversations({chat(u"Сохранённый"_s, 100), chat(u"Пустой"_s, 200, false, {})}));
        }

        [[nodiscard]] QProcessEnvironment environment() const
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"HOME"_s, root.path());
            env.insert(u"XDG_DATA_HOME"_s, dataHome);
            env.insert(u"XDG_CONFIG_HOME"_s, root.path() + u"/config"_s);
            env.insert(u"XDG_CACHE_HOME"_s, root.path() + u"/cache"_s);
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            env.remove(u"QUENDRA_DEBUG"_s);
            return env;
        }

        [[nodiscard]] QStringList savedTitles() const
        {
            QFile file(chats());
            if (!file.open(QIODevice::ReadOnly))
                return {};
            QStringList titles;
            for (const Conversation &c :
                 ModelsJson::decodeConversations(file.readAll()).value_or(QList<Conversation>{}))
                titles.append(c.title);
            return titles;
        }

        // Starts the desktop program and waits until its start-up save (of the empty chat it
        // dropped, or of a chats file it did not find) has written the new chat it opens, so
        // the window, the store and the signal handlers are all in place.
        bool start(QProcess &process) const
        {
            process.setProcessEnvironment(environment());
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QStringLiteral(QUENDRA_EXECUTABLE), {});
            if (!process.waitForStarted(10000))
                return false;
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 20000) {
                if (savedTitles().contains(u"Новый чат"_s))
                    return true;
                if (process.state() != QProcess::Running)
                    return false;
                QTest::qWait(50);
            }
            return false;
        }

        [[nodiscard]] bool geometrySaved() const
        {
            QFile conf(root.path() + u"/config/Quendra/Quendra.conf"_s);
            return conf.open(QIODevice::ReadOnly) && conf.readAll().contains("MainWindow=");
        }
    };

private Q_SLOTS:
    void signalEndsThroughTheQuitFlow_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("count");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
        QTest::newRow("SIGINT") << int(SIGINT) << 1;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
        QTest::newRow("SIGTERM twice") << int(SIGTERM) << 2;
    }

    void signalEndsThroughTheQuitFlow()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, count);
        Home home;
        QProcess app;
        QVERIFY(home.start(app));
        QVERIFY(!home.geometrySaved());
        for (int i = 0; i < count; ++i)
            ::kill(pid_t(app.processId()), signalNumber);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // Only the quit flow drops the empty chat of this start and saves the window.
        QCOMPARE(home.savedTitles(), QStringList{u"Сохранённый"_s});
        QVERIFY(home.geometrySaved());
    }

    // At logout with the data folder full, the program ended with 0 and nothing said what was
    // lost. It writes what it can, says on stderr what could not be saved, and ends with 1.
    void signalWithAFullDiskSaysWhatWasLost()
    {
        Tmpfs disk;
        QUENDRA_REQUIRE_TMPFS(disk);
        Home home(disk.path());
        QVERIFY(disk.fill());
        QProcess app;
        app.setProcessEnvironment(home.environment());
        app.start(QStringLiteral(QUENDRA_EXECUTABLE), {});
        QVERIFY(app.waitForStarted(10000));
        // Dropping the empty chat is a change; its save fails and says so.
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        while (!err.contains("Не удалось сохранить") && clock.elapsed() < 20000 && app.state() == QProcess::Running) {
            app.waitForReadyRead(100);
            err += app.readAllStandardError();
        }
        QVERIFY2(err.contains("Не удалось сохранить чаты"), err.constData());
        QVERIFY2(err.contains("на диске нет места"), err.constData());
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
        err += app.readAllStandardError();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY2(err.contains("выход без сохранения изменений"), err.constData());
        QVERIFY2(err.contains("потеряно сообщений: 0"), err.constData());
        // The file as it was is still whole.
        QCOMPARE(home.savedTitles(), (QStringList{u"Сохранённый"_s, u"Пустой"_s}));
    }

    void secondStartHandsOverAndEnds()
    {
        Home home;
        QProcess first;
        QVERIFY(home.start(first));
        QProcess second;
        second.setProcessEnvironment(home.environment());
        second.start(QStringLiteral(QUENDRA_EXECUTABLE), {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // The command-line modes take no lock: a live check runs (and fails: nobody listens).
        QProcess check;
        check.setProcessEnvironment(home.environment());
        check.start(QStringLiteral(QUENDRA_EXECUTABLE), {u"--live-test"_s, u"http://127.0.0.1:1/v1"_s});
        QVERIFY(check.waitForFinished(60000));
        QCOMPARE(check.exitCode(), 1);
        QVERIFY(check.readAllStandardOutput().contains("LIVE FAIL"));

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(home.savedTitles(), QStringList{u"Сохранённый"_s});
    }

    void lockLeftByACrashDoesNotBlock()
    {
        Home home;
        QProcess crashed;
        QVERIFY(home.start(crashed));
        crashed.kill(); // SIGKILL: the lock file stays behind
        QVERIFY(crashed.waitForFinished(10000));
        QVERIFY(QFile::exists(home.data() + u"/.quendra.lock"_s));
        QProcess next;
        QFile::remove(home.chats());
        QVERIFY(home.start(next));
        ::kill(pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(20000));
        QCOMPARE(next.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    TestShellProcess tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ShellProcess.moc"
