// Prints how long an attachment's recognition takes in the window, sent as a user sends it
// (Ctrl+O, the picker, a question, Return; timed from Return until the fake model server has
// the message with the report), beside `quendra --recognize` on the same file and the same
// processors, and the ratio of the two. The files: a real page of Debian's documentation as a
// picture (150 dpi) and a two-page PDF of prose.
//   bench_window_recognition [--cpus LIST] [--runs N] [FILE...]
// LIST is taskset's ("0,1"); by default the first two processors this process may use.
// Never a pass/fail test.
#include "../tests/recognition/Fixtures.h"
#include "../tests/recognition/RealPages.h"
#include "../tests/recognition/WindowDriver.h"
#include "support/FakeModelServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sched.h>

namespace {

QString defaultCpus(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    QStringList cpus;
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < count; ++i) {
        if (CPU_ISSET(i, &set))
            cpus.append(QString::number(i));
    }
    return cpus.join(u',');
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double commandLineSeconds(const QString &file, const QString &cpus, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("taskset"),
            {QStringLiteral("-c"), cpus, QStringLiteral(QUENDRA_EXECUTABLE), QStringLiteral("--recognize"), file});
    p.waitForFinished(-1);
    return double(clock.nsecsElapsed()) / 1e9;
}

// Seconds from Return until the message with the report reached the server; -1 on failure.
double windowSeconds(const QString &file, const QString &cpus)
{
    FakeModelServer server;
    server.setModels({QStringLiteral("fake-model")});
    server.setAnswer({QStringLiteral("Готово")});
    WindowDriver window;
    QString why;
    if (!window.startDisplay(&why)) {
        std::printf("skipped: %s\n", qPrintable(why));
        return -1;
    }
    if (!window.startProgram(QStringLiteral(QUENDRA_EXECUTABLE), cpus, server) || !window.attach(file))
        return -1;
    const int before = server.requestCount();
    QElapsedTimer clock;
    window.send(QStringLiteral("Что здесь написано?"));
    clock.start();
    const auto arrived = [&] {
        const QList<FakeRequest> requests = server.requests();
        for (qsizetype i = before; i < requests.size(); ++i) {
            if (requests.at(i).body.contains("Распознано"))
                return true;
        }
        return false;
    };
    while (!arrived() && clock.elapsed() < 600000)
        QTest::qWait(20);
    const double seconds = arrived() ? double(clock.nsecsElapsed()) / 1e9 : -1;
    window.quit();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString cpus = defaultCpus(2);
    int runs = 2;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--cpus" && i + 1 < args.size())
            cpus = args.at(++i);
        else if (args.at(i) == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args.at(++i).toInt());
        else
            files.append(QFileInfo(args.at(i)).absoluteFilePath());
    }
    QTemporaryDir dir;
    if (files.isEmpty()) {
        QString why;
        const QList<RealPages::Source> catalogue = RealPages::catalogue();
        if (const auto pdf = RealPages::document(catalogue.first(), &why))
            files.append(RealPages::rendered(*pdf, catalogue.first().page, 150));
        else
            std::printf("no real page: %s\n", qPrintable(why));
        const QString pdf = dir.path() + QStringLiteral("/two-pages.pdf");
        const QStringList prose = Fixtures::proseLines();
        const auto page = [&prose](int from) {
            return [&prose, from](QPainter &p, QSizeF) { Fixtures::drawLines(p, prose.mid(from, 20), 11, 60, 54); };
        };
        Fixtures::writePdf(pdf, QSizeF(612, 792), {page(0), page(20)});
        files.append(pdf);
    }
    std::printf("processors %s, %d runs each, medians\n", qPrintable(cpus), runs);
    std::printf("%-40s %12s %12s %8s\n", "file", "--recognize", "window", "ratio");
    for (const QString &file : files) {
        QList<double> cli, window;
        for (int r = 0; r < runs; ++r) {
            cli.append(commandLineSeconds(file, cpus, dir.path()));
            window.append(windowSeconds(file, cpus));
        }
        const double c = median(cli), w = median(window);
        std::printf("%-40s %11.2fs %11.2fs %8.2f\n", qPrintable(QFileInfo(file).fileName()), c, w, c > 0 ? w / c : 0);
        std::fflush(stdout);
    }
    return 0;
}
