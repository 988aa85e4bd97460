#include "RealPages.h"
#include "recognition/RecognitionService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>

// Real pages of Debian's documentation, English and Russian, at 150 dpi, the usual resolution
// of a scan: ours beside the tesseract command line on the same picture, scored against the
// page's own text layer. Ours is never more than a point behind the tool on a page as it
// comes, never more than two behind the tool's reading of the upright page when the page lies
// turned, and writes no run of dots the page does not have. The packages are fetched with
// apt-get download once into a cache outside the build folder; without them the suite is
// skipped and says why. bench_real_pages prints the whole table, at 300 dpi too.
class RecognitionRealTest : public QObject {
    Q_OBJECT

    struct Reading {
        QString page;
        QString variant;
        QString picture;
        QString truth;
        int quarters = 0; // turned by this many quarter turns clockwise
        double tilt = 0;  // degrees
        bool turned = false;
        double ours = -1;
        double cli = -1;
        double cliUpright = -1;
        int oursDots = 0;
        int truthDots = 0;
        int oursTurns = 0;
    };
    QList<Reading> m_readings;
    QString m_skipped;

    static constexpr int kDpi = 150;

private Q_SLOTS:
    void initTestCase()
    {
        if (!RealPages::haveTools(&m_skipped))
            return;
        struct Pick {
            QString page;
            QList<int> turns;
            QList<double> tilts;
        };
        // Every upright page (the table too: its Markdown rows are scored as the tool's lines,
        // and the rules either reading takes for bars count against both), each turn on one
        // page or another, and a tilt.
        const QList<Pick> picks{
            {QStringLiteral("maint-guide en p9"), {1}, {}},
            {QStringLiteral("maint-guide en p17"), {}, {}},
            {QStringLiteral("maint-guide ru p9"), {}, {3.0}},
            {QStringLiteral("maint-guide ru p26"), {2}, {}},
            {QStringLiteral("maint-guide ru p5 (contents)"), {}, {}},
            {QStringLiteral("debian-reference p15"), {}, {}},
            {QStringLiteral("debian-reference p35 (notes)"), {3}, {}},
            {QStringLiteral("debian-reference p150 (table)"), {}, {}},
            {QStringLiteral("texlive-ru p35"), {3}, {}},
            {QStringLiteral("lshort ru p148 (index, 2 col)"), {}, {}},
            {QStringLiteral("tugboat p1 (2 col)"), {1}, {}},
            {QStringLiteral("tugboat p2 (2 col)"), {2}, {}},
        };
        const QList<RealPages::Source> catalogue = RealPages::catalogue();
        for (const Pick &pick : picks) {
            const auto source = std::find_if(catalogue.begin(), catalogue.end(),
                                             [&pick](const RealPages::Source &s) { return s.name == pick.page; });
            QVERIFY2(source != catalogue.end(), qPrintable(pick.page));
            const std::optional<QString> pdf = RealPages::document(*source, &m_skipped);
            if (!pdf) {
                m_readings.clear();
                return;
            }
            const QString upright = RealPages::rendered(*pdf, source->page, kDpi);
            QVERIFY2(!upright.isEmpty(), qPrintable(pick.page));
            Reading base;
            base.page = pick.page;
            base.truth = RealPages::reference(*source, *pdf);
            base.truthDots = RealPages::dotRuns(base.truth);
            Reading plain = base;
            plain.variant = QStringLiteral("upright");
            plain.picture = upright;
            m_readings.append(plain);
            for (const int q : pick.turns) {
                Reading r = base;
                r.variant = QStringLiteral("turned %1°").arg(90 * q);
                r.picture = RealPages::turned(upright, q);
                r.quarters = q;
                r.turned = true;
                m_readings.append(r);
            }
            for (const double t : pick.tilts) {
                Reading r = base;
                r.variant = QStringLiteral("tilted %1°").arg(t);
                r.picture = RealPages::tilted(upright, t);
                r.tilt = t;
                m_readings.append(r);
            }
        }
        // Ours and the tool's readings, four pictures at once; the tool's come from the cache
        // after the first run.
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        QList<QFuture<void>> work;
        for (Reading &r : m_readings) {
            work.append(QtConcurrent::run(&pool, [&r] {
                const RecognitionResult result = RecognitionService::recognizeNow(QUrl::fromLocalFile(r.picture),
                                                                                  RecognitionMode::text, AppSettings());
                const QString text = result.pages.isEmpty() ? QString() : result.pages.first().text.value_or(QString());
                r.ours = RealPages::errorRate(r.truth, text);
                r.oursDots = RealPages::dotRuns(text);
                r.oursTurns = result.pages.isEmpty() ? -1 : result.pages.first().quarterTurns;
                if (const auto cli = RealPages::cliText(r.picture))
                    r.cli = RealPages::errorRate(r.truth, cli->text);
            }));
        }
        for (QFuture<void> &f : work)
            f.waitForFinished();
        for (Reading &r : m_readings) {
            const auto upright = std::find_if(m_readings.begin(), m_readings.end(), [&r](const Reading &u) {
                return u.page == r.page && u.variant == u"upright";
            });
            r.cliUpright = upright->cli;
        }
        std::printf("%-30s %-11s %8s %8s %9s %10s %6s\n", "page (150 dpi)", "variant", "ours", "CLI", "CLI up",
                    "dots o/p", "turns");
        for (const Reading &r : std::as_const(m_readings))
            std::printf("%-30s %-11s %7.2f%% %7.2f%% %8.2f%% %7d/%d %6d\n", qPrintable(r.page), qPrintable(r.variant),
                        r.ours * 100, r.cli * 100, r.cliUpright * 100, r.oursDots, r.truthDots, r.oursTurns);
        std::fflush(stdout);
    }

    void readsAsWellAsTheTool_data()
    {
        QTest::addColumn<int>("index");
        for (qsizetype i = 0; i < m_readings.size(); ++i)
            QTest::newRow(qPrintable(m_readings.at(i).page + u' ' + m_readings.at(i).variant)) << int(i);
        if (m_readings.isEmpty())
            QTest::newRow("no pages") << -1;
    }
    void readsAsWellAsTheTool()
    {
        QFETCH(int, index);
        if (index < 0)
            QSKIP(qPrintable(QStringLiteral("real pages not available: ") + m_skipped));
        const Reading &r = m_readings.at(index);
        QVERIFY2(r.cli >= 0, "the tesseract command line gave no reading");
        // Upright and tilted: against the tool on the same picture, a point at most behind.
        // Turned: against the tool on the upright page, two points at most behind.
        const double limit = r.turned ? r.cliUpright + 0.02 : r.cli + 0.01;
        QVERIFY2(r.ours <= limit, qPrintable(QStringLiteral("ours %1 %, the tool %2 %")
                                                 .arg(r.ours * 100, 0, 'f', 2)
                                                 .arg((r.turned ? r.cliUpright : r.cli) * 100, 0, 'f', 2)));
        QVERIFY2(r.oursDots <= r.truthDots,
                 qPrintable(QStringLiteral("%1 runs of dots where the page has %2").arg(r.oursDots).arg(r.truthDots)));
        // A turned page is found turned, by as much as it lies turned.
        QCOMPARE(r.oursTurns, (4 - r.quarters) % 4);
    }
};

QUENDRA_TEST_GUI_MAIN(RecognitionRealTest)
#include "tst_recognition_real.moc"
