// Prints recognition figures: the character error rate on a dense page turned by 0, 1.5 and
// 3 degrees; pages per second for a generated 24-page PDF (text and tables, scale 2.0) at
// accurate and at fast quality with the peak memory; the time of one page's image analysis
// at 1400 pixels; the time of measuring a tilted page's skew and of levelling it. Where the
// tesseract command-line tool is installed (it runs the same engine), it reads the same
// rendered pages side by side: one process per page, as many at once as the machine has
// cores, one thread each. Never a pass/fail test.
#include "../tests/recognition/Fixtures.h"
#include "platform/PageSkew.h"
#include "platform/TextRecognizer.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

void drawPage(QPainter &p, int index)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(11);
    p.setFont(font);
    p.setPen(Qt::black);
    if (index % 2 == 0) {
        static const char *const sentences[] = {
            "Распознавание идёт на машине пользователя, без сервера.",
            "The report keeps line layout, columns and tables of each page.",
            "Страницы PDF обрабатываются параллельно на ядрах процессора.",
            "A page of prose stays prose and is never taken for a table.",
            "Итоговый отчёт в формате Markdown прикладывается к сообщению.",
            "Barcodes, colours and shapes are described in short lines.",
            "Каждая страница получает заголовок с её номером.",
        };
        for (int i = 0; i < 40; ++i)
            p.drawText(QPointF(54, 60 + i * 17), QString::fromUtf8(sentences[(i + index) % 7]));
        return;
    }
    const double xs[] = {54, 200, 330, 450};
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 4; ++c)
            p.drawText(QPointF(xs[c], 60 + r * 22), r == 0 ? QStringLiteral("Колонка %1").arg(c + 1)
                                                           : QStringLiteral("%1.%2").arg(r * 7 + c).arg(index));
}

bool haveCli()
{
    return !QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty();
}

// The command-line tool's text of one image, read as this program reads (Russian and
// English, one thread).
QString cliText(const QString &image)
{
    QProcess tesseract;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(env);
    tesseract.start(QStringLiteral("tesseract"),
                    {image, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("rus+eng")});
    tesseract.waitForFinished(-1);
    return QString::fromUtf8(tesseract.readAllStandardOutput());
}

// Seconds the command-line tool takes for every PNG in `dir`, `processes` at once.
double cliSeconds(const QString &dir, int processes)
{
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(dir);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("ls *.png | xargs -P %1 -I{} tesseract {} {} -l rus+eng 2>/dev/null").arg(processes)});
    shell.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e9;
}

void tiltFigures(const QString &dir)
{
    const QStringList lines = Fixtures::proseLines();
    const QString truth = lines.join(u'\n');
    AppSettings settings;
    std::printf("character error rate on a dense page of %lld lines (project / tesseract CLI):\n",
                qlonglong(lines.size()));
    for (const double degrees : {0.0, 1.5, 3.0, -1.5, -3.0}) {
        const QString png = dir + QStringLiteral("/tilt-%1.png").arg(degrees);
        Fixtures::tiltedPage(lines, degrees).save(png);
        const RecognitionResult r =
            RecognitionService::recognizeNow(QUrl::fromLocalFile(png), RecognitionMode::text, settings);
        const QString ours = r.pages.isEmpty() ? QString() : r.pages.first().text.value_or(QString());
        const double cer = Fixtures::characterErrorRate(truth, ours);
        if (haveCli())
            std::printf("  turned %4.1f° %-14s %5.2f %% / %5.2f %%\n", std::abs(degrees),
                        degrees > 0   ? "clockwise:"
                        : degrees < 0 ? "anticlockwise:"
                                      : "",
                        cer * 100, Fixtures::characterErrorRate(truth, cliText(png)) * 100);
        else
            std::printf("  turned %4.1f° %-14s %5.2f %% (tesseract CLI not installed)\n", std::abs(degrees),
                        degrees > 0   ? "clockwise:"
                        : degrees < 0 ? "anticlockwise:"
                                      : "",
                        cer * 100);
    }
}

double peakMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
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
    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/bench.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int i = 0; i < 24; ++i) {
            if (i > 0)
                writer.newPage();
            drawPage(painter, i);
        }
    }
    if (argc > 2) {
        // Writes the first two pages as PNG files for comparison runs of other tools.
        const auto pages = RecognitionService::loadPages(QUrl::fromLocalFile(pdf), 2, 2.0);
        const auto &list = std::get<QList<PageImage>>(pages);
        for (qsizetype i = 0; i < list.size(); ++i)
            list.at(i).image.save(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/page%1.png").arg(i + 1));
        return 0;
    }
    std::printf("cores: %d, recogniser threads per page: %d\n", QThread::idealThreadCount(),
                TextRecognizer::threadsPerRecognition());
    tiltFigures(dir.path());
    for (const OCRQuality quality : {OCRQuality::accurate, OCRQuality::fast}) {
        AppSettings settings;
        settings.ocrQuality = quality;
        // A warm-up run starts one engine per worker.
        settings.pdfMaxPages = std::min(24, QThread::idealThreadCount());
        (void)RecognitionService::recognizeNow(QUrl::fromLocalFile(pdf), RecognitionMode::text, settings);
        settings.pdfMaxPages = argc > 1 ? QByteArray(argv[1]).toInt() : 24;
        QElapsedTimer timer;
        timer.start();
        const RecognitionResult r =
            RecognitionService::recognizeNow(QUrl::fromLocalFile(pdf), RecognitionMode::text, settings);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        qsizetype chars = 0;
        for (const RecognizedPage &p : r.pages)
            chars += p.text.value_or(QString()).size();
        std::printf("%-8s: %lld pages in %.2f s = %.2f pages/s (%lld characters), peak memory %.0f MB\n",
                    qPrintable(rawValue(quality)), qlonglong(r.pages.size()), seconds, double(r.pages.size()) / seconds,
                    qlonglong(chars), peakMB());
        if (quality == OCRQuality::accurate && haveCli()) {
            // The same rendered pages for the command-line tool.
            const QString pngs = dir.path() + QStringLiteral("/pages");
            QDir().mkpath(pngs);
            const auto rendered = RecognitionService::loadPages(QUrl::fromLocalFile(pdf), settings.pdfMaxPages, 2.0);
            const auto &list = std::get<QList<PageImage>>(rendered);
            for (qsizetype i = 0; i < list.size(); ++i)
                list.at(i).image.save(pngs + QStringLiteral("/page%1.png").arg(i + 1, 2, 10, QLatin1Char('0')));
            const int cores = QThread::idealThreadCount();
            const double cli = cliSeconds(pngs, cores);
            std::printf("%-8s: %lld pages in %.2f s = %.2f pages/s with the tesseract CLI, %d processes at once "
                        "(project/CLI speed: %.2f)\n",
                        "CLI", qlonglong(list.size()), cli, double(list.size()) / cli, cores, cli / seconds);
        }
    }

    const auto pages = RecognitionService::loadPages(QUrl::fromLocalFile(pdf), 1, 2.0);
    const PageImage page = std::get<QList<PageImage>>(pages).first();
    QImage big = page.image.scaled(1400, 1400, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    (void)RecognitionService::analyzeDetail(PageImage{big, 1});
    constexpr int kRuns = 5;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRuns; ++i)
        (void)RecognitionService::analyzeDetail(PageImage{big, 1});
    std::printf("image analysis of one %dx%d page: %.1f ms\n", big.width(), big.height(),
                double(timer.nsecsElapsed()) / 1e6 / kRuns);

    // The recogniser's own input: colour pages as RGB bytes.
    const QImage tilted = Fixtures::tiltedPage(Fixtures::proseLines(), 3).convertToFormat(QImage::Format_RGB888);
    double skew = 0;
    timer.restart();
    for (int i = 0; i < kRuns; ++i)
        skew = PageSkew::estimate(tilted);
    const double estimateMs = double(timer.nsecsElapsed()) / 1e6 / kRuns;
    timer.restart();
    for (int i = 0; i < kRuns; ++i)
        (void)PageSkew::level(tilted, skew);
    std::printf("skew of one %dx%d page turned 3°: measured %.2f° in %.1f ms, levelled in %.1f ms\n", tilted.width(),
                tilted.height(), skew, estimateMs, double(timer.nsecsElapsed()) / 1e6 / kRuns);
    return 0;
}
