// Prints, for real pages of Debian's documentation (English and Russian, two-column pages
// among them), the character error rate of our recognition beside that of the tesseract
// command-line tool on the same picture: each page rendered at 150 and 300 dpi, upright,
// turned by 90, 180 and 270 degrees and tilted by 3 and 8 degrees, scored against the page's
// own text layer (its column reading order). Beside the rates: the runs of five or more dots
// in ours, the tool's and the text layer, and the quarter turns our reading found. Then the
// seconds of one page upright and turned, read one at a time.
//   bench_real_pages [--dpi N] [--only TEXT] [--jobs N] [--no-timing]
// Never a pass/fail test; tests/recognition/tst_recognition_real checks a part of the table.
#include "../tests/recognition/RealPages.h"
#include "platform/TextRecognizer.h"
#include "recognition/RecognitionService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>

namespace {

struct Row {
    QString page;
    int dpi = 0;
    QString variant;
    QString png;
    QString truth;
    int truthDots = 0;
    double ours = -1;
    double cli = -1;
    int oursDots = 0;
    int cliDots = 0;
    int turns = 0;
    double oursSeconds = 0;
    double cliSeconds = 0;
};

struct Ours {
    QString text;
    int turns = 0;
    double seconds = 0;
};

Ours recognise(const QString &png)
{
    QElapsedTimer timer;
    timer.start();
    const RecognitionResult r =
        RecognitionService::recognizeNow(QUrl::fromLocalFile(png), RecognitionMode::text, AppSettings());
    Ours out;
    out.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!r.pages.isEmpty()) {
        out.text = r.pages.first().text.value_or(QString());
        out.turns = r.pages.first().quarterTurns;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    TextRecognizer::restartWithThreadLimit(argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QList<int> dpis{150, 300};
    QString only;
    int jobs = 4;
    bool timing = true;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == u"--dpi" && i + 1 < args.size())
            dpis = {args.at(++i).toInt()};
        else if (args.at(i) == u"--only" && i + 1 < args.size())
            only = args.at(++i);
        else if (args.at(i) == u"--jobs" && i + 1 < args.size())
            jobs = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == u"--no-timing")
            timing = false;
    }
    QString why;
    if (!RealPages::haveTools(&why)) {
        std::printf("skipped: %s\n", qPrintable(why));
        return 0;
    }

    QList<Row> rows;
    for (const RealPages::Source &source : RealPages::catalogue()) {
        if (!only.isEmpty() && !source.name.contains(only))
            continue;
        const std::optional<QString> pdf = RealPages::document(source, &why);
        if (!pdf) {
            std::printf("%s: skipped: %s\n", qPrintable(source.name), qPrintable(why));
            continue;
        }
        const QString truth = RealPages::reference(source, *pdf);
        for (const int dpi : dpis) {
            const QString png = RealPages::rendered(*pdf, source.page, dpi);
            if (png.isEmpty())
                continue;
            const auto add = [&](const QString &variant, const QString &file) {
                Row row;
                row.page = source.name;
                row.dpi = dpi;
                row.variant = variant;
                row.png = file;
                row.truth = truth;
                row.truthDots = RealPages::dotRuns(truth);
                rows.append(row);
            };
            add(QStringLiteral("upright"), png);
            for (const int q : {1, 2, 3})
                add(QStringLiteral("turned %1°").arg(90 * q), RealPages::turned(png, q));
            for (const double t : {3.0, 8.0})
                add(QStringLiteral("tilted %1°").arg(t), RealPages::tilted(png, t));
        }
    }

    // Ours and the tool's readings, several pictures at once (the tool's come from the cache
    // after the first run).
    QThreadPool pool;
    pool.setMaxThreadCount(jobs);
    QList<QFuture<void>> work;
    for (Row &row : rows) {
        work.append(QtConcurrent::run(&pool, [&row] {
            const Ours ours = recognise(row.png);
            row.ours = RealPages::errorRate(row.truth, ours.text);
            row.oursDots = RealPages::dotRuns(ours.text);
            row.turns = ours.turns;
            row.oursSeconds = ours.seconds;
            if (const auto cli = RealPages::cliText(row.png)) {
                row.cli = RealPages::errorRate(row.truth, cli->text);
                row.cliDots = RealPages::dotRuns(cli->text);
                row.cliSeconds = cli->seconds;
            }
        }));
    }
    for (QFuture<void> &f : work)
        f.waitForFinished();

    std::printf("%-30s %4s %-11s %8s %8s %9s %11s %6s\n", "page", "dpi", "variant", "ours", "CLI", "CLI up",
                "dots o/c/p", "turns");
    QString lastPage;
    double uprightCli = 0;
    for (const Row &row : rows) {
        if (row.variant == u"upright")
            uprightCli = row.cli;
        std::printf("%-30s %4d %-11s %7.2f%% %7.2f%% %8.2f%% %5d/%d/%d %6d\n", qPrintable(row.page), row.dpi,
                    qPrintable(row.variant), row.ours * 100, row.cli * 100, uprightCli * 100, row.oursDots, row.cliDots,
                    row.truthDots, row.turns);
    }
    // Where ours falls behind: upright more than a point behind the tool on the same picture,
    // turned more than two behind the tool on the upright page, tilted behind the tool on the
    // same picture by more than a point, and dot runs the page does not have.
    int behind = 0;
    int dotted = 0;
    for (const Row &row : rows) {
        const auto upright = std::find_if(rows.begin(), rows.end(), [&row](const Row &r) {
            return r.page == row.page && r.dpi == row.dpi && r.variant == u"upright";
        });
        double limit = row.cli + 0.01;
        if (row.variant.startsWith(QStringLiteral("turned")))
            limit = upright->cli + 0.02;
        if (row.ours > limit) {
            ++behind;
            std::printf("behind: %s %d dpi %s by %.2f points\n", qPrintable(row.page), row.dpi, qPrintable(row.variant),
                        (row.ours - limit) * 100);
        }
        if (row.oursDots > row.truthDots)
            ++dotted;
    }
    std::printf("\n%lld readings: %d behind the tool beyond the margins, %d with dot runs the page lacks\n",
                qlonglong(rows.size()), behind, dotted);
    std::fflush(stdout);

    if (!timing)
        return 0;
    // One at a time: the seconds of a page upright and turned, ours and the tool's (its first run).
    std::printf("\n%-30s %4s %-11s %9s %9s\n", "seconds, one at a time", "dpi", "variant", "ours", "CLI");
    for (const Row &row : rows) {
        const bool uprightOrTurned = row.variant == u"upright" || row.variant.startsWith(QStringLiteral("turned"));
        if (row.dpi != 150 || !uprightOrTurned || !row.page.startsWith(QStringLiteral("maint-guide")))
            continue;
        const Ours ours = recognise(row.png);
        std::printf("%-30s %4d %-11s %8.2fs %8.2fs\n", qPrintable(row.page), row.dpi, qPrintable(row.variant),
                    ours.seconds, row.cliSeconds);
        std::fflush(stdout);
    }
    return 0;
}
