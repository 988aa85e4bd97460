/*
 * Starts a helper program as a child process and judges it from outside, by its exit code, its
 * output and the files it leaves. One test sets or removes an environment variable, lets the
 * helper finish and reads the log. The other kills the helper at a random moment, several rounds
 * over, and decodes the chats file each time. Both point the helper at a temporary folder, which
 * has to outlive the process.
 */
#include "model/ModelsJson.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Behaviour that only a whole process shows: the debug log switch, and a kill during a save.
class TestProcess final : public QObject {
    Q_OBJECT

private:
    static QString helper() { return QStringLiteral(STORE_HELPER); }

private Q_SLOTS:
    void debugLog_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("empty value switches it on") << true << QByteArray();
        QTest::newRow("any value switches it on") << true << QByteArray("0");
        QTest::newRow("unset writes nothing") << false << QByteArray();
    }

    void debugLog()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_DATA_HOME"_s, data.path());
        // A value inherited from the shell would break the unset row, so it is removed before the
        // row decides.
        env.remove(u"QUENDRA_DEBUG"_s);
        if (set)
            env.insert(u"QUENDRA_DEBUG"_s, QString::fromUtf8(value));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(helper(), {u"dbg"_s, u"gen: привет"_s});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QFile log(data.path() + u"/Quendra/debug.log"_s);
        if (!set) {
            QVERIFY(!log.exists());
            return;
        }
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // One run is expected to log the text twice, each line led by ten digits, a dot, three
        // digits and two spaces.
        static const QRegularExpression line(u"^\\d{10}\\.\\d{3}  gen: привет\\n\\d{10}\\.\\d{3}  gen: привет\\n$"_s);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
    }

    void killDuringSaveLeavesALoadableFile()
    {
        QTemporaryDir dir;
        auto *rng = QRandomGenerator::global();
        // The folder is shared by the rounds, so each helper after the first starts on what a kill
        // left behind.
        for (int round = 0; round < 6; ++round) {
            QProcess p;
            p.start(helper(), {u"save-forever"_s, dir.path()});
            QVERIFY(p.waitForStarted());
            QVERIFY(p.waitForReadyRead(60000));
            QCOMPARE(p.readLine().trimmed(), QByteArray("ready"));
            // bounded() leaves out its upper end, so the kill comes 20 to 399 ms after "ready".
            QTest::qWait(int(rng->bounded(20, 400)));
            p.kill(); // SIGKILL: no chance to finish anything
            QVERIFY(p.waitForFinished(10000));
            QFile chats(dir.path() + u"/conversations.json"_s);
            QVERIFY(chats.open(QIODevice::ReadOnly));
            const auto decoded = ModelsJson::decodeConversations(chats.readAll());
            QVERIFY2(decoded, "a killed save left a chats file that does not load");
            // Decoding alone is not enough: a valid but emptied list would pass it, and the count
            // catches that.
            QVERIFY(decoded->size() >= 300);
            QVERIFY(QDir(dir.path()).entryList({u"*.unreadable-*"_s}).isEmpty());
            // Each start clears what the kill before it left; at most this round's remain.
            QVERIFY(QDir(dir.path()).entryList({u".*.tmp-*"_s}, QDir::Files | QDir::Hidden).size() <= 3);
        }
    }
};

QUENDRA_TEST_MAIN(TestProcess)
#include "tst_process.moc"
