#include "support/TestEnv.h"
#include "ui/shell/TermWatchdog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

// The watchdog of the quit signals: it leaves a running event loop to the quit flow and ends
// the process, after the writer's last save, when the loop does not answer.
class TestTermWatchdog final : public QObject {
    Q_OBJECT

    // Standard error, sent to a file while a test runs.
    struct ErrorCapture {
        QTemporaryFile file;
        int saved = -1;
        ErrorCapture()
        {
            (void)file.open();
            saved = ::dup(STDERR_FILENO);
            ::dup2(file.handle(), STDERR_FILENO);
        }
        QString text()
        {
            restore();
            file.seek(0);
            return QString::fromUtf8(file.readAll());
        }
        void restore()
        {
            if (saved >= 0) {
                ::dup2(saved, STDERR_FILENO);
                ::close(saved);
                saved = -1;
            }
        }
        ~ErrorCapture() { restore(); }
    };

    struct Recorder {
        std::atomic<int> status{-1};
        std::atomic<int> drainedWith{-1};
    };

    static TermWatchdog::Options options(QObject *gui, Recorder &recorder, bool writerDone = true)
    {
        TermWatchdog::Options o;
        o.gui = gui;
        o.answerMs = 300;
        o.drainMs = 200;
        o.drainWrites = [&recorder, writerDone](int ms) {
            recorder.drainedWith.store(ms);
            return writerDone;
        };
        o.exit = [&recorder](int status) { recorder.status.store(status); };
        return o;
    }

    // The GUI thread stuck for `ms`, as a loop blocked in a wait is: no event is handled.
    static void block(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private Q_SLOTS:
    void blockedLoopEndsAfterTheWriter_data()
    {
        QTest::addColumn<bool>("writerDone");
        QTest::addColumn<QString>("says");
        QTest::newRow("writer idle") << true << QStringLiteral("последнее удачное сохранение");
        QTest::newRow("writer still busy") << false << QStringLiteral("запись файлов не закончилась");
    }

    void blockedLoopEndsAfterTheWriter()
    {
        QFETCH(bool, writerDone);
        QFETCH(QString, says);
        QObject gui;
        Recorder recorder;
        ErrorCapture error;
        TermWatchdog watchdog(options(&gui, recorder, writerDone));
        watchdog.signalArrived();
        QElapsedTimer clock;
        clock.start();
        while (recorder.status.load() < 0 && clock.elapsed() < 10000)
            block(50);
        QCOMPARE(recorder.status.load(), 1);
        QCOMPARE(recorder.drainedWith.load(), 200);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        const QString text = error.text();
        QVERIFY2(text.contains(QStringLiteral("окно не отвечает на сигнал завершения")), qPrintable(text));
        QVERIFY2(text.contains(says), qPrintable(text));
    }

    void runningLoopIsLeftToTheQuitFlow()
    {
        QObject gui;
        Recorder recorder;
        TermWatchdog watchdog(options(&gui, recorder));
        watchdog.signalArrived();
        // Answers come in while the loop runs; seconds pass, far beyond the silence allowed.
        QTest::qWait(2500);
        QCOMPARE(recorder.status.load(), -1);
        QCOMPARE(recorder.drainedWith.load(), -1);
        // A loop that stops answering later (stuck in the middle of quitting) is caught too.
        block(2500);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.status.load(), 1, 5000);
    }

    void standingDownEndsTheWatch()
    {
        QObject gui;
        Recorder recorder;
        {
            TermWatchdog watchdog(options(&gui, recorder));
            watchdog.signalArrived();
            QTest::qWait(200);
            // The loop has ended as the quit flow ends it: what comes after is not watched.
            watchdog.standDown();
            block(1500);
        }
        QCOMPARE(recorder.status.load(), -1);
        // Without a signal the watchdog sleeps and goes away at once.
        QElapsedTimer clock;
        clock.start();
        {
            TermWatchdog idle(options(&gui, recorder));
        }
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(recorder.status.load(), -1);
    }
};

QUENDRA_TEST_MAIN(TestTermWatchdog)
#include "tst_TermWatchdog.moc"
