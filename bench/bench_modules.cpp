// What the recognition stack costs a start and a first recognition. The real desktop program
// is started (offscreen, empty history, a throw-away HOME) several times; 5 s after each start
// it prints the files the process maps, how many of them are the stack's (Tesseract, OpenCV,
// Poppler, libheif, ZXing, …) and its resident memory. Then this process, which links the
// program's libraries, recognises one page: the same figures before and after, and what the
// first recognition (which loads the modules) takes against the second. Printed, never judged.
//
//   bench_modules [EXECUTABLE [RUNS]]   (default: the program of this build, 5 runs)
#include "platform/MediaModules.h"
#include "recognition/RecognitionService.h"
#include "support/ProcessMaps.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// Counts are kept as double like the sizes, so that one pointer-to-member type lets printRange
// work on each field.
struct Figures {
    double files = 0;
    double libraries = 0;
    double stack = 0;
    double residentMB = 0;
    double anonymousMB = 0;
    double fileMB = 0;
};

// Reads a process from outside by its pid, which must still be running. The same function serves
// the started program and this process, so their figures are comparable.
Figures measure(qint64 pid)
{
    const QSet<QString> files = ProcessMaps::mappedFiles(pid);
    const ProcessMaps::Memory memory = ProcessMaps::memory(pid);
    Figures out;
    out.files = double(files.size());
    // Looks for ".so" anywhere in the path, so versioned names such as libfoo.so.5 are counted
    // too.
    out.libraries = double(std::count_if(files.begin(), files.end(),
                                         [](const QString &file) { return file.contains(QLatin1String(".so")); }));
    out.stack = double(ProcessMaps::recognitionStack(files).size());
    out.residentMB = memory.residentMB;
    out.anonymousMB = memory.anonymousMB;
    out.fileMB = memory.fileMB;
    return out;
}

void print(const char *label, const Figures &f)
{
    std::printf(
        "  %-28s files %4.0f  shared objects %4.0f  of the stack %3.0f  RSS %6.1f MB (anon %5.1f, file %5.1f)\n", label,
        f.files, f.libraries, f.stack, f.residentMB, f.anonymousMB, f.fileMB);
}

// Takes the list by value, so sorting leaves the caller's order alone. Of 5 values it returns the
// third; of an even number, the upper middle one.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Needs at least one run, because the smallest and largest values are dereferenced; main
// guarantees that by raising the number of runs to 1 or more.
void printRange(const char *label, const QList<Figures> &runs, double Figures::*field)
{
    QList<double> values;
    for (const Figures &f : runs)
        values.append(f.*field);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-16s median %6.1f  range %6.1f .. %6.1f\n", label, median(values), *low, *high);
}

// One cold start: launch, let it settle, measure, stop. A program that does not start within 10 s
// yields all zeros, which still enter the medians.
Figures startFiveSeconds(const QString &executable)
{
    // Declared before the process and so destroyed after it: the program's home folder exists for
    // as long as the program runs. A new one each time keeps one run's files from the next.
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(ProcessMaps::desktopEnvironment(home.path()));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(executable, {});
    if (!process.waitForStarted(10000))
        return {};
    QThread::msleep(5000);
    // Must come before terminate, since the mappings disappear with the process.
    const Figures figures = measure(process.processId());
    process.terminate();
    // Gives the program 30 s to close by itself, then forces it, so that it cannot run on beside
    // the next start.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return figures;
}

// Draws the test page in memory, one line in Russian and one in English, so the benchmark needs no
// image file of its own.
QImage page()
{
    QImage image(1224, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(40, 120), QStringLiteral("Распознавание загружается при первом вызове"));
    painter.drawText(QPointF(40, 220), QStringLiteral("The recognition stack loads on first use"));
    return image;
}

// A failed recognition is reported, but its time is still returned and printed like the others.
double recognitionMs(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    const RecognitionResult result =
        RecognitionService::recognizeNow(QUrl::fromLocalFile(path), RecognitionMode::full, AppSettings{});
    if (result.error)
        std::printf("  recognition failed: %s\n", qPrintable(*result.error));
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this has to be
    // set first; no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString executable = args.value(1, QStringLiteral(QUENDRA_EXECUTABLE));
    // Text that is not a number converts to 0 and, like negative values, becomes one run.
    const int runs = std::max(1, args.value(2, QStringLiteral("5")).toInt());

    std::printf("%s, empty history, 5 s after start (%d runs):\n", qPrintable(executable), runs);
    QList<Figures> starts;
    for (int i = 0; i < runs; ++i) {
        starts.append(startFiveSeconds(executable));
        print(qPrintable(QStringLiteral("run %1").arg(i + 1)), starts.last());
    }
    printRange("files", starts, &Figures::files);
    printRange("shared objects", starts, &Figures::libraries);
    printRange("of the stack", starts, &Figures::stack);
    printRange("RSS MB", starts, &Figures::residentMB);
    printRange("RSS anon MB", starts, &Figures::anonymousMB);
    printRange("RSS file MB", starts, &Figures::fileMB);

    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("page.png"));
    // Drawing and saving come before the first measurement, so the font and PNG code they load
    // counts as "before" and not as a cost of recognition.
    page().save(path);
    std::printf("this process, one page recognised (full mode):\n");
    const qint64 self = QCoreApplication::applicationPid();
    print("before", measure(self));
    // This must be the first recognition in the process: an earlier one would already have loaded
    // the modules and hidden their cost.
    const double first = recognitionMs(path);
    print("after the first", measure(self));
    // The same file again, so the difference from the first time is mostly the one-time loading.
    const double second = recognitionMs(path);
    std::printf("  first recognition %.0f ms (loads the modules), second %.0f ms\n", first, second);
    return 0;
}
