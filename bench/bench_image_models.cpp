// The image analysis nets on real photos (tests/recognition/photos.txt):
//   bench_image_models [photos]  per photo: the hands, the labels, the nets' time on one core
//                                (hands, labels) and the whole page analysis's time;
//   bench_image_models memory [CORES...]  peak memory and time of `quendra --recognize DIR`
//                                in each mode over 24 photo pages, on 1, 4, 8 and all cores
//                                (or the core counts given).
// Photos come from their installed packages or from the tests' cache (QUENDRA_TEST_PHOTOS,
// else ~/.cache/quendra-test-photos, filled by tests/recognition/fetch-photos).
#include "platform/ImageAnalyzer.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// inherits the environment.
extern char **environ;

using namespace RecognitionService;

namespace {

struct Photo {
    QString kind;
    QString file;
};

// The folder comes back without a trailing slash by default and photos() appends the listed path
// directly, so that path has to begin with a slash.
QString photoCache()
{
    // A variable that is set but empty counts as unset.
    const QString set = qEnvironmentVariable("QUENDRA_TEST_PHOTOS");
    return set.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache/quendra-test-photos") : set;
}

QList<Photo> photos()
{
    // An empty result means that the list could not be opened or that none of its photos exist;
    // both callers then end with status 1.
    QList<Photo> out;
    QStringList seen;
    QFile list(QStringLiteral(QUENDRA_PHOTO_LIST));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    while (!list.atEnd()) {
        const QStringList parts = QString::fromUtf8(list.readLine()).trimmed().split(u' ', Qt::SkipEmptyParts);
        // A usable line has exactly three fields separated by spaces, so a path containing a space
        // gives four or more and the line is dropped, like blank lines and comments.
        if (parts.size() != 3 || parts.at(0).startsWith(u'#'))
            continue;
        QString file = parts.at(2);
        // The listed path is tried as it stands first. If /usr/share/a.jpg is not installed, the
        // same path is looked up below the cache folder, as CACHE/usr/share/a.jpg.
        if (!QFileInfo(file).isFile())
            file = photoCache() + parts.at(2);
        if (!QFileInfo(file).isFile()) {
            std::printf("missing: %s (%s)\n", qPrintable(parts.at(2)), qPrintable(parts.at(1)));
            continue;
        }
        // Compared after the path is resolved, so a photo listed twice is measured once, under the
        // kind of its first line.
        if (seen.contains(file))
            continue;
        seen.append(file);
        out.append(Photo{parts.at(0), file});
    }
    return out;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

int photoTable()
{
    if (const std::optional<QString> problem = ImageAnalyzer::modelProblem()) {
        std::printf("no models: %s\n", qPrintable(*problem));
        return 1;
    }
    const QList<Photo> all = photos();
    if (all.isEmpty())
        return 1;
    // The first use loads the nets: timed apart.
    {
        // Loading the picture stays outside the clock; only the two net calls are timed, one after
        // the other on the same input.
        const auto pages = loadPages(QUrl::fromLocalFile(all.first().file), 1, 2.0);
        const AnalysisInput input = analysisInput(std::get<QList<PageImage>>(pages).first());
        QElapsedTimer t;
        t.start();
        (void)ImageAnalyzer::hands(input.picture);
        const double handsLoad = ms(t);
        t.restart();
        (void)ImageAnalyzer::objectLabels(input.picture);
        std::printf("first use (loading the nets, then one photo): hands %.0f ms, labels %.0f ms\n\n", handsLoad,
                    ms(t));
    }
    std::printf("%-8s %-46s %5s %9s %9s %9s  %s\n", "kind", "photo", "hands", "hands ms", "labels ms", "page ms",
                "labels");
    QList<double> nets;
    for (const Photo &p : all) {
        const auto pages = loadPages(QUrl::fromLocalFile(p.file), 1, 2.0);
        // A photo that does not load gets no row and no entry in the median.
        if (!std::holds_alternative<QList<PageImage>>(pages))
            continue;
        const PageImage &page = std::get<QList<PageImage>>(pages).first();
        const AnalysisInput input = analysisInput(page);
        QElapsedTimer t;
        t.start();
        // A count of -1 in the table means that the net gave no answer, as opposed to 0 for a
        // photo without hands. Failed labels become an empty list and look the same as no labels.
        const int hands = ImageAnalyzer::hands(input.picture).value_or(-1);
        const double handsMs = ms(t);
        t.restart();
        const QList<ImageAnalyzer::Label> labels =
            ImageAnalyzer::objectLabels(input.picture).value_or(QList<ImageAnalyzer::Label>());
        const double labelsMs = ms(t);
        t.restart();
        // Takes the loaded page, not the input prepared above, and is timed as a whole. This time
        // has its own column and is not part of the nets' sum.
        const VisualDetail d = analyzeDetail(page);
        const double pageMs = ms(t);
        QStringList names;
        for (const ImageAnalyzer::Label &l : labels)
            names.append(l.name + QStringLiteral(" ") + QString::number(l.confidence, 'f', 2));
        std::printf("%-8s %-46s %5d %9.0f %9.0f %9.0f  %s\n", qPrintable(p.kind),
                    qPrintable(QFileInfo(p.file).fileName().left(46)), hands, handsMs, labelsMs, pageMs,
                    qPrintable(names.join(QStringLiteral(", "))));
        // Cross-check of two paths to the same figure: the net called directly and the count that
        // the page analysis reports.
        if (d.hands != hands)
            std::printf("         (the page analysis counted %d)\n", d.hands);
        nets.append(handsMs + labelsMs);
    }
    std::sort(nets.begin(), nets.end());
    // With an even number of photos this takes the upper of the two middle values: of 24 sorted
    // times, index 12, the thirteenth.
    std::printf("\nboth nets per photo, one core: median %.0f ms, worst %.0f ms over %lld photos\n",
                nets.at(nets.size() / 2), nets.last(), qlonglong(nets.size()));
    return 0;
}

// The defaults describe a run that never got going. Status 0 is success, -2 a run stopped at the
// time limit, and any other value is shown as failed.
struct Run {
    double seconds = 0;
    long peakMiB = 0;
    int status = -1;
};

// The program in a child of its own on `cores` cores: its peak resident memory and wall time.
Run recognise(const QString &folder, const char *mode, int cores)
{
    const QByteArray exe = QByteArrayLiteral(QUENDRA_EXECUTABLE);
    // taskset takes a range of CPU numbers counted from zero, so 4 cores become "0-3" and 1 core
    // "0-0".
    const QByteArray list = "0-" + QByteArray::number(cores - 1);
    const QByteArray dir = QFile::encodeName(folder);
    // The pointers borrow from the byte arrays above, which must stay alive and unchanged until
    // the spawn. The closing nullptr marks the end of the list.
    const char *argv[] = {"taskset", "-c", list.constData(), exe.constData(), "--recognize", dir.constData(),
                          "--mode",  mode, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's output and errors, so that they do not break up the printed table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, "taskset", &actions, nullptr, const_cast<char **>(argv), environ) != 0)
        return run;
    posix_spawn_file_actions_destroy(&actions);
    // A run that does not end in five minutes is stopped and shown as hung.
    int status = 0;
    rusage usage{};
    for (;;) {
        // Polls without blocking, since a plain wait could not enforce the time limit. Zero means
        // the child still runs. taskset replaces itself with the program, so this pid and its
        // usage belong to the program.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return run;
        if (clock.elapsed() > 300'000) {
            kill(pid, SIGKILL);
            // Waits for the killed child, so that no zombie is left and the next run does not
            // overlap with it. The peak stays 0 in the result.
            wait4(pid, &status, 0, &usage);
            run.seconds = double(clock.nsecsElapsed()) / 1e9;
            run.status = -2;
            return run;
        }
        // The pause keeps the polling from taking CPU time from the measured program; it can add
        // up to about 20 ms to the wall time.
        usleep(20'000);
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    // Linux gives ru_maxrss in KiB: 524288 becomes 512 MiB.
    run.peakMiB = usage.ru_maxrss / 1024;
    // A child ended by a signal has no exit code and is reported as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int memory(const QList<int> &cores)
{
    QList<Photo> pages;
    for (const Photo &p : photos()) {
        // Takes the first 24 suitable photos in list order, so an unchanged list and photo set
        // give the same input on each run.
        if (p.kind != QLatin1String("other") && p.kind != QLatin1String("text") && pages.size() < 24)
            pages.append(p);
    }
    // Fewer pages would give figures that cannot be compared with those of a full set.
    if (pages.size() < 24) {
        std::printf("only %lld photos: fetch them with the tests first\n", qlonglong(pages.size()));
        return 1;
    }
    QTemporaryDir dir;
    // The two-digit prefix, as in "07-", keeps apart photos with equal file names and makes the
    // name order follow the list order.
    for (qsizetype i = 0; i < pages.size(); ++i)
        QFile::copy(pages.at(i).file, dir.path() + QStringLiteral("/%1-").arg(i, 2, 10, QChar(u'0')) +
                                          QFileInfo(pages.at(i).file).fileName());
    // The same photos as the pages of one PDF, whose pages are recognised in parallel.
    QTemporaryDir pdfDir;
    const QString pdf = pdfDir.path() + QStringLiteral("/photos.pdf");
    {
        // This scope ends the painter first and then the writer, so the PDF is complete on disk
        // before a child opens it.
        QPdfWriter writer(pdf);
        writer.setResolution(150);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            // The writer starts with a page already open; a call before the first photo would
            // leave that page blank.
            if (i > 0)
                writer.newPage();
            const QImage image(pages.at(i).file);
            const QRect area = painter.viewport();
            // Scales to the page without distortion: a 2000 by 1000 photo in an area 1000 wide and
            // 1400 high becomes 1000 by 500, placed at the top left.
            const QSize fitted = image.size().scaled(area.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRect(area.topLeft(), fitted), image);
        }
    }
    std::printf("%lld photos, `--recognize` of a folder of them (one file after another) and of a PDF with one "
                "on each page (pages in parallel), under taskset; peak = the process's maximum resident memory\n",
                qlonglong(pages.size()));
    std::printf("%6s %6s %8s %12s %10s\n", "cores", "mode", "input", "peak MiB", "seconds");
    const int most = QThread::idealThreadCount();
    QList<int> counts{1, 4, 8, most};
    if (!cores.isEmpty())
        counts = cores;
    // Applies to the defaults and to counts from the command line. With 6 threads the defaults 1,
    // 4, 8, 6 lose the 8.
    counts.erase(std::remove_if(counts.begin(), counts.end(), [most](int c) { return c > most; }), counts.end());
    // Only neighbours are merged, which is enough for the defaults: with 8 threads, 1, 4, 8, 8
    // becomes 1, 4, 8.
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (const int cores : counts) {
        for (const char *mode : {"full", "shapes", "text"}) {
            for (const QString &input : {dir.path(), pdf}) {
                const Run run = recognise(input, mode, cores);
                std::printf("%6d %6s %8s %12ld %10.2f%s\n", cores, mode, input == pdf ? "PDF" : "folder", run.peakMiB,
                            run.seconds,
                            run.status == 0    ? ""
                            : run.status == -2 ? "  (hung: stopped after 5 minutes)"
                                               : "  (failed)");
                // One run can take minutes, so each row is pushed out at once even when the output
                // goes to a file or a pipe.
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Any first argument other than "memory" leads to the photo table, as does none.
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("photos");
    if (part == QLatin1String("memory")) {
        QList<int> cores;
        for (int i = 2; i < argc; ++i)
            cores.append(QByteArray(argv[i]).toInt());
        return memory(cores);
    }
    return photoTable();
}
