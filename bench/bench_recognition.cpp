// Prints recognition figures beside those of the tesseract command-line tool (it runs the same
// engine) on the same pages, where it is installed:
// - the character error rate and pages per second of single pages: a dense page with every
//   fourth line red on a light-blue band and its grey copy, a page photographed turned by 0, 3,
//   6, 8, 12 and 20 degrees, and one lying turned by 90 degrees;
// - a generated 24-page PDF (prose and tables, scale 2.0) at accurate and at fast quality, and in
//   the full mode, with pages per second, the error rate, the peak memory of the process and
//   the processor time per page (which a busy machine does not change as it does the wall clock)
//   and the memory once the engines have started;
//   each run in a child process of its own, so that one run's peak is not hidden by another's.
//   The tool reads the same rendered pages, one process per page, as many at once as the machine
//   has cores, one thread each;
// - the time of one page's image analysis at 1400 pixels, and of measuring a tilted page's
//   skew and levelling it.
// Never a pass/fail test.
#include "../tests/recognition/Fixtures.h"
#include "platform/PageSkew.h"
#include "platform/TextRecognizer.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"

#include "ProcStatus.h"
#include <QDir>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kDensePages = 24;

// The rows drawn on page `index` of the dense PDF, each as its cells: prose on even pages
// (one cell a line), a table of four columns on odd ones.
QList<QStringList> denseRows(int index)
{
    static const char *const sentences[] = {
        "Распознавание идёт на машине пользователя, без сервера.",
        "The report keeps line layout, columns and tables of each page.",
        "Страницы PDF обрабатываются параллельно на ядрах процессора.",
        "A page of prose stays prose and is never taken for a table.",
        "Итоговый отчёт в формате Markdown прикладывается к сообщению.",
        "Barcodes, colours and shapes are described in short lines.",
        "Каждая страница получает заголовок с её номером.",
    };
    QList<QStringList> rows;
    if (index % 2 == 0) {
        for (int i = 0; i < 40; ++i)
            rows.append({QString::fromUtf8(sentences[(i + index) % 7])});
        return rows;
    }
    for (int r = 0; r < 30; ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells.append(r == 0 ? QStringLiteral("Колонка %1").arg(c + 1)
                                : QStringLiteral("%1.%2").arg(r * 7 + c).arg(index));
        rows.append(cells);
    }
    return rows;
}

QString denseText(int index)
{
    QStringList lines;
    for (const QStringList &row : denseRows(index))
        lines.append(row.join(u' '));
    return lines.join(u'\n');
}

void drawPage(QPainter &p, int index)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(11);
    p.setFont(font);
    p.setPen(Qt::black);
    const double xs[] = {54, 200, 330, 450};
    const QList<QStringList> rows = denseRows(index);
    const double pitch = index % 2 == 0 ? 17 : 22;
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows.at(r).size(); ++c)
            p.drawText(QPointF(xs[c], 60 + double(r) * pitch), rows.at(r).at(c));
}

// The text of a report page without its table markup, as the tool writes a table: cells
// apart by blanks, rows on lines.
QString plain(const QString &text)
{
    static const QRegularExpression separator(QStringLiteral("^\\|(---\\|)+$"), QRegularExpression::MultilineOption);
    QString out = text;
    out.remove(separator);
    out.replace(u'|', u' ');
    return out;
}

bool haveCli()
{
    return !QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty();
}

QProcessEnvironment oneThread()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    return env;
}

// The command-line tool's text of one image, read as this program reads (Russian and
// English, one thread), and the seconds it took.
std::pair<QString, double> cliText(const QString &image)
{
    QProcess tesseract;
    tesseract.setProcessEnvironment(oneThread());
    QElapsedTimer timer;
    timer.start();
    tesseract.start(QStringLiteral("tesseract"),
                    {image, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("rus+eng")});
    tesseract.waitForFinished(-1);
    return {QString::fromUtf8(tesseract.readAllStandardOutput()), double(timer.nsecsElapsed()) / 1e9};
}

// Seconds the command-line tool takes for every PNG in `dir`, `processes` at once; each text
// lands beside its page.
double cliSeconds(const QString &dir, int processes)
{
    QProcess shell;
    shell.setProcessEnvironment(oneThread());
    shell.setWorkingDirectory(dir);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("ls *.png | xargs -P %1 -I{} tesseract {} {} -l rus+eng 2>/dev/null").arg(processes)});
    shell.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Single {
    QByteArray name;
    QImage page;
    QStringList truth;
};

void singlePages(const QString &dir)
{
    const QStringList prose = Fixtures::proseLines();
    QList<Single> pages;
    const QImage banded = Fixtures::bandedPage(Fixtures::bandedLines());
    pages.append({"coloured band lines", banded, Fixtures::bandedLines()});
    pages.append({"  its grey copy", banded.convertToFormat(QImage::Format_Grayscale8), Fixtures::bandedLines()});
    for (const double degrees : {0.0, 3.0, 6.0, 8.0, 12.0, 20.0})
        pages.append({QStringLiteral("photo tilted %1°").arg(degrees).toUtf8(),
                      Fixtures::photographedPage(prose, degrees), prose});
    pages.append({"page turned 90°", Fixtures::photographedPage(prose, 0).transformed(QTransform().rotate(90)), prose});

    AppSettings settings;
    std::printf("%-22s %10s %8s %10s %8s\n", "single page", "CER", "pages/s", "CLI CER", "pages/s");
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString png = dir + QStringLiteral("/single-%1.png").arg(i);
        pages.at(i).page.save(png);
        // A warm-up run starts the engine.
        if (i == 0)
            (void)RecognitionService::recognizeNow(QUrl::fromLocalFile(png), RecognitionMode::text, settings);
        const QString truth = pages.at(i).truth.join(u'\n');
        QElapsedTimer timer;
        timer.start();
        const RecognitionResult r =
            RecognitionService::recognizeNow(QUrl::fromLocalFile(png), RecognitionMode::text, settings);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const QString ours = r.pages.isEmpty() ? QString() : plain(r.pages.first().text.value_or(QString()));
        std::printf("%-22s %8.2f %% %8.2f", pages.at(i).name.constData(),
                    Fixtures::characterErrorRate(truth, ours) * 100, 1 / seconds);
        if (haveCli()) {
            const auto [cli, cliTime] = cliText(png);
            std::printf(" %8.2f %% %8.2f\n", Fixtures::characterErrorRate(truth, cli) * 100, 1 / cliTime);
        } else {
            std::printf("  (tesseract CLI not installed)\n");
        }
        std::fflush(stdout);
    }
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// In the child: recognises the dense PDF once to start the engines, then again under the
// clock; prints "pages seconds errorRate peakMiB cpuSeconds warmMiB", the last the memory
// once the engines are started and the first pages read.
int runDense(const QString &pdf, RecognitionMode mode, OCRQuality quality)
{
    AppSettings settings;
    settings.ocrQuality = quality;
    settings.pdfMaxPages = std::min(kDensePages, QThread::idealThreadCount());
    (void)RecognitionService::recognizeNow(QUrl::fromLocalFile(pdf), mode, settings);
    settings.pdfMaxPages = kDensePages;
    const qint64 warm = statusKiB("VmRSS");
    QElapsedTimer timer;
    const double cpuBefore = cpuSeconds();
    timer.start();
    const RecognitionResult r = RecognitionService::recognizeNow(QUrl::fromLocalFile(pdf), mode, settings);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    double errors = 0;
    for (const RecognizedPage &p : r.pages)
        errors += Fixtures::characterErrorRate(denseText(p.number - 1), plain(p.text.value_or(QString())));
    std::printf("%lld %.4f %.6f %.1f %.3f %.1f %d\n", qlonglong(r.pages.size()), seconds,
                r.pages.isEmpty() ? 1.0 : errors / double(r.pages.size()), double(statusKiB("VmHWM")) / 1024.0, cpu,
                double(warm) / 1024.0, RecognitionService::pageWorkers());
    return 0;
}

void densePages(const QString &self, const QString &dir, const QString &pdf)
{
    std::printf("\n%d dense pages (PDF, scale 2.0, cores %d, recogniser threads per page %d):\n", kDensePages,
                QThread::idealThreadCount(), TextRecognizer::threadsPerRecognition());
    std::printf("%-22s %10s %8s %12s %12s %14s\n", "run", "CER", "pages/s", "peak memory", "CPU s/page",
                "engines warm");
    struct Run {
        const char *name;
        const char *mode;
        const char *quality;
    };
    double accurateSeconds = 0;
    for (const Run &run : {Run{"text, accurate", "text", "accurate"}, Run{"text, fast", "text", "fast"},
                           Run{"full, accurate", "full", "accurate"}}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self, {QStringLiteral("--dense"), pdf, QLatin1String(run.mode), QLatin1String(run.quality)});
        child.waitForFinished(-1);
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        const double pages = f.value(0).toDouble();
        const double seconds = f.value(1).toDouble();
        if (accurateSeconds == 0)
            accurateSeconds = seconds;
        std::printf("%-22s %8.2f %% %8.2f %9.0f MB %12.2f %11.0f MB\n", run.name, f.value(2).toDouble() * 100,
                    seconds > 0 ? pages / seconds : 0, f.value(3).toDouble(),
                    pages > 0 ? f.value(4).toDouble() / pages : 0, f.value(5).toDouble());
        std::fflush(stdout);
    }
    if (!haveCli())
        return;
    const QString pngs = dir + QStringLiteral("/pages");
    QDir().mkpath(pngs);
    const auto rendered = RecognitionService::loadPages(QUrl::fromLocalFile(pdf), kDensePages, 2.0);
    const auto &list = std::get<QList<PageImage>>(rendered);
    for (qsizetype i = 0; i < list.size(); ++i)
        list.at(i).image.save(pngs + QStringLiteral("/page%1.png").arg(i + 1, 2, 10, QLatin1Char('0')));
    const int cores = QThread::idealThreadCount();
    const double cli = cliSeconds(pngs, cores);
    double errors = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QFile text(pngs + QStringLiteral("/page%1.png.txt").arg(i + 1, 2, 10, QLatin1Char('0')));
        (void)text.open(QIODevice::ReadOnly);
        errors += Fixtures::characterErrorRate(denseText(int(i)), QString::fromUtf8(text.readAll()));
    }
    std::printf("%-22s %8.2f %% %8.2f   (%d processes at once; project/CLI speed %.2f)\n", "tesseract CLI",
                errors / double(list.size()) * 100, double(list.size()) / cli, cores, cli / accurateSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    TextRecognizer::restartWithThreadLimit(argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform wants a runtime folder; a bench run may have none.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == u"--dense")
        return runDense(args.at(2), enumFromRaw<RecognitionMode>(args.at(3)).value_or(RecognitionMode::text),
                        enumFromRaw<OCRQuality>(args.at(4)).value_or(OCRQuality::accurate));

    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/bench.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int i = 0; i < kDensePages; ++i) {
            if (i > 0)
                writer.newPage();
            drawPage(painter, i);
        }
    }
    if (args.size() == 3 && args.at(1) == u"--pages") {
        // Writes the dense pages as PNG files for comparison runs of other tools.
        const auto pages = RecognitionService::loadPages(QUrl::fromLocalFile(pdf), kDensePages, 2.0);
        const auto &list = std::get<QList<PageImage>>(pages);
        for (qsizetype i = 0; i < list.size(); ++i)
            list.at(i).image.save(args.at(2) + QStringLiteral("/page%1.png").arg(i + 1));
        return 0;
    }
    if (args.size() == 2 && args.at(1) == u"--memory") {
        // The dense pages in the full mode on 4, 8 and 15 processors (taskset), each run in a
        // child of its own: the peak memory must not grow with the processors.
        std::printf("%d dense pages, full mode, accurate:\n%-12s %8s %12s %10s\n", kDensePages, "processors", "pages/s",
                    "peak memory", "workers");
        for (const int cores : {4, 8, 15}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral("taskset"),
                        {QStringLiteral("-c"), QStringLiteral("0-%1").arg(cores - 1), args.first(),
                         QStringLiteral("--dense"), pdf, QStringLiteral("full"), QStringLiteral("accurate")});
            child.waitForFinished(-1);
            const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
            const double pages = f.value(0).toDouble();
            const double seconds = f.value(1).toDouble();
            std::printf("%-12d %8.2f %9.0f MB %10s\n", cores, seconds > 0 ? pages / seconds : 0, f.value(3).toDouble(),
                        f.value(6).constData());
            std::fflush(stdout);
        }
        return 0;
    }
    // "--dense" alone measures the dense pages only.
    const bool denseOnly = args.size() == 2 && args.at(1) == u"--dense";
    if (!denseOnly)
        singlePages(dir.path());
    densePages(args.first(), dir.path(), pdf);
    if (denseOnly)
        return 0;

    const auto pages = RecognitionService::loadPages(QUrl::fromLocalFile(pdf), 1, 2.0);
    const PageImage page = std::get<QList<PageImage>>(pages).first();
    QImage big = page.image.scaled(1400, 1400, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    (void)RecognitionService::analyzeDetail(PageImage{big, 1});
    constexpr int kRuns = 5;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRuns; ++i)
        (void)RecognitionService::analyzeDetail(PageImage{big, 1});
    std::printf("\nimage analysis of one %dx%d page: %.1f ms\n", big.width(), big.height(),
                double(timer.nsecsElapsed()) / 1e6 / kRuns);

    // The recogniser's own input: colour pages as RGB bytes.
    for (const double degrees : {3.0, 20.0}) {
        const QImage tilted =
            Fixtures::photographedPage(Fixtures::proseLines(), degrees).convertToFormat(QImage::Format_RGB888);
        double skew = 0;
        timer.restart();
        for (int i = 0; i < kRuns; ++i)
            skew = PageSkew::estimate(tilted);
        const double estimateMs = double(timer.nsecsElapsed()) / 1e6 / kRuns;
        timer.restart();
        for (int i = 0; i < kRuns; ++i)
            (void)PageSkew::level(tilted, skew);
        std::printf("skew of one %dx%d page turned %.0f°: measured %.2f° in %.1f ms, levelled in %.1f ms\n",
                    tilted.width(), tilted.height(), degrees, skew, estimateMs,
                    double(timer.nsecsElapsed()) / 1e6 / kRuns);
    }
    return 0;
}
