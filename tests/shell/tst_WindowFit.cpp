#include "support/TestEnv.h"
#include "ui/widgets/WindowFit.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QWidget>

using WindowFit::Fitted;

namespace {
constexpr int kMax = QWIDGETSIZE_MAX;
} // namespace

Q_DECLARE_METATYPE(QMargins)

// Windows kept inside the available area of their screen.
class TestWindowFit final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fit_data()
    {
        QTest::addColumn<QRect>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        QTest::addColumn<QSize>("fittedMinimum");

        const QMargins frame(4, 30, 4, 4);
        const QSize none(0, 0);
        const QSize any(kMax, kMax);
        // The default window centred on a screen of 1920 × 1080 at scale 2 (960 × 540 logical):
        // it opened at (-70, -110), its title bar and composer off screen.
        QTest::newRow("default at 2x") << QRect(-70, -110, 1100, 760) << frame << QSize(600, 400) << any
                                       << QRect(0, 0, 960, 540) << QRect(4, 30, 952, 506) << QSize(600, 400);
        QTest::newRow("default at 1280x720") << QRect(90, -20, 1100, 760) << frame << QSize(600, 400) << any
                                             << QRect(0, 0, 1280, 720) << QRect(90, 30, 1100, 686) << QSize(600, 400);
        QTest::newRow("fits already") << QRect(100, 100, 800, 600) << frame << none << any << QRect(0, 0, 1920, 1080)
                                      << QRect(100, 100, 800, 600) << none;
        QTest::newRow("title bar above the top") << QRect(100, 10, 800, 600) << frame << none << any
                                                 << QRect(0, 0, 1920, 1080) << QRect(100, 30, 800, 600) << none;
        QTest::newRow("past the right and bottom") << QRect(1500, 900, 800, 600) << frame << none << any
                                                   << QRect(0, 0, 1920, 1080) << QRect(1116, 476, 800, 600) << none;
        // A panel at the top: the available area starts below it.
        QTest::newRow("below a panel") << QRect(0, 0, 800, 600) << frame << none << any << QRect(0, 28, 1920, 1052)
                                       << QRect(4, 58, 800, 600) << none;
        // A geometry remembered on a second screen that is gone.
        QTest::newRow("screen gone") << QRect(2500, 300, 1000, 700) << frame << none << any << QRect(0, 0, 1920, 1080)
                                     << QRect(916, 300, 1000, 700) << none;
        QTest::newRow("second screen to the left")
            << QRect(-2000, 100, 1000, 700) << frame << none << any << QRect(-1920, 0, 1920, 1080)
            << QRect(-1916, 100, 1000, 700) << none;
        // A minimum larger than the screen gives way.
        QTest::newRow("minimum gives way") << QRect(0, 0, 900, 700) << frame << QSize(900, 700) << any
                                           << QRect(0, 0, 640, 360) << QRect(4, 30, 632, 326) << QSize(632, 326);
        // A fixed size (settings) larger than the screen: both bounds give way as far as needed.
        QTest::newRow("fixed size") << QRect(0, 0, 640, 460) << frame << QSize(640, 460) << QSize(640, 460)
                                    << QRect(0, 0, 640, 360) << QRect(4, 30, 632, 326) << QSize(632, 326);
        QTest::newRow("no frame") << QRect(-5, -5, 300, 200) << QMargins() << none << any << QRect(0, 0, 800, 600)
                                  << QRect(0, 0, 300, 200) << none;
        // A window smaller than its minimum grows to it when there is room.
        QTest::newRow("below minimum") << QRect(10, 40, 100, 100) << frame << QSize(300, 200) << any
                                       << QRect(0, 0, 800, 600) << QRect(10, 40, 300, 200) << QSize(300, 200);
        // A screen too small for the frame alone still gets a window of its own size.
        QTest::newRow("tiny screen") << QRect(0, 0, 300, 200) << frame << none << any << QRect(0, 0, 20, 20)
                                     << QRect(4, 30, 12, 1) << none;
    }

    void fit()
    {
        QFETCH(QRect, client);
        QFETCH(QMargins, frame);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        QFETCH(QSize, fittedMinimum);
        const Fitted out = WindowFit::fit(client, frame, minimum, maximum, available);
        QCOMPARE(out.client, fitted);
        QCOMPARE(out.minimum, fittedMinimum);
        QVERIFY(out.maximum.width() >= out.client.width() && out.maximum.height() >= out.client.height());
        // Fitting what fits changes nothing.
        QCOMPARE(WindowFit::fit(out.client, frame, out.minimum, out.maximum, available), out);
    }

    // Random windows, frames and screens: the framed window ends inside the screen whenever
    // the screen holds the frame, keeps its size when it fits, and moves no more than needed.
    void fitProperty()
    {
        QRandomGenerator random(32);
        for (int i = 0; i < 100000; ++i) {
            const QRect available(random.bounded(-3000, 3000), random.bounded(-2000, 2000), random.bounded(100, 4000),
                                  random.bounded(100, 3000));
            const QMargins frame(random.bounded(0, 12), random.bounded(0, 60), random.bounded(0, 12),
                                 random.bounded(0, 12));
            const QRect client(random.bounded(-6000, 6000), random.bounded(-4000, 4000), random.bounded(1, 5000),
                               random.bounded(1, 4000));
            const QSize minimum(random.bounded(0, 2000), random.bounded(0, 1500));
            const Fitted out = WindowFit::fit(client, frame, minimum, QSize(kMax, kMax), available);
            const QRect framed = out.client.marginsAdded(frame);
            QVERIFY2(available.contains(framed), qPrintable(QStringLiteral("%1 %2").arg(i).arg(available.width())));
            const QSize room = available.size().shrunkBy(frame);
            if (client.width() <= room.width() && client.width() >= minimum.width())
                QCOMPARE(out.client.width(), client.width());
            if (client.height() <= room.height() && client.height() >= minimum.height())
                QCOMPARE(out.client.height(), client.height());
            QVERIFY(out.minimum.width() <= out.client.width() && out.minimum.height() <= out.client.height());
            if (available.contains(client.marginsAdded(frame)) && out.client.size() == client.size())
                QCOMPARE(out.client, client);
        }
    }
};

QUENDRA_TEST_GUI_MAIN(TestWindowFit)
#include "tst_WindowFit.moc"
