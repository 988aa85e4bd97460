#include "Fixtures.h"
#include "WindowDriver.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QPainter>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <sched.h>

// The real window on one processor: a PDF attached for recognition and sent reaches the
// model server with its report, while the window goes on painting; a quit signal then ends
// the program within seconds. Recognition used to wait on Qt's global thread pool, which on
// one processor has one thread, while Qt's own image conversions and the window's painting
// waited for the same thread: the window froze for good.
class RecognitionSendTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    static QString firstCpu()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set))
                return QString::number(i);
        }
        return QStringLiteral("0");
    }

private Q_SLOTS:
    void sendOnOneProcessor()
    {
        WindowDriver window;
        QString why;
        if (!window.startDisplay(&why))
            QSKIP(qPrintable(why));
        // A PDF page: rendered, it is a large premultiplied bitmap, which Qt's conversions
        // split onto its global pool.
        const QStringList lines{QStringLiteral("Счёт номер 4217 от мая"), QStringLiteral("Invoice total 980 EUR")};
        const QString picture = m_dir.path() + QStringLiteral("/invoice.pdf");
        QVERIFY(Fixtures::writePdf(picture, QSizeF(612, 792),
                                   {[&lines](QPainter &p, QSizeF) { Fixtures::drawLines(p, lines, 16, 60, 54); }}));

        FakeModelServer server;
        server.setModels({QStringLiteral("fake-model")});
        server.setAnswer({QStringLiteral("Счёт на 980 евро")});
        QVERIFY(window.startProgram(QStringLiteral(QUENDRA_EXECUTABLE), firstCpu(), server));
        QVERIFY(window.attach(picture));
        const int before = server.requestCount();
        window.send(QStringLiteral("Что в счёте?"));
        const auto reported = [&] {
            const QList<FakeRequest> requests = server.requests();
            for (qsizetype i = before; i < requests.size(); ++i) {
                const QString body = QString::fromUtf8(requests.at(i).body);
                if (body.contains(QStringLiteral("Распознано")) && body.contains(QStringLiteral("4217")))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reported(), 180000);
        // The first exchange names the chat with a request of its own: it is answered and the
        // name saved before the quit, so no request is left waiting when the program ends.
        const auto named = [&] {
            const QList<Conversation> chats = window.savedChats();
            return std::any_of(chats.begin(), chats.end(),
                               [](const Conversation &c) { return c.title == QStringLiteral("Счёт на 980 евро"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(named(), 60000);
        // The window still answers: it takes a quit signal through its own quit flow.
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(window.program().processId()), SIGTERM);
        QVERIFY(window.program().waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(window.program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.program().exitCode(), 0);
    }
};

QUENDRA_TEST_GUI_MAIN(RecognitionSendTest)
#include "tst_recognition_send.moc"
