// Streams answers of about 200 KB into one transcript row the way the transcript drives it
// (the text taken as grown at its end, then a layout near the view at the column's width, at
// most every 0.12 s) and prints what a tick costs on the GUI thread: thread CPU time and wall
// time, median and maximum, and the share of the 0.12 s cadence. Also a layout for a new
// width and a first build at 200 KB, and a paint of the row's visible end. Figures only;
// nothing here passes or fails.

#include "markdown/MarkdownRenderer.h"
#include "ui/cards/MessageRow.h"
#include "ui/views/TextBlock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <numeric>
#include <vector>

namespace {

// The streamed answers' size; `--kb=N` sets another.
qsizetype g_answerBytes = 200 * 1024;
constexpr double kCadenceMs = 120;
constexpr int kWidth = 820;

// Time spent by this thread, not by the others this machine runs at the same time.
double threadMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Cost {
    double cpu = 0;
    double wall = 0;
};

Cost measure(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadMs();
    run();
    return {threadMs() - cpu, double(timer.nsecsElapsed()) / 1e6};
}

// Appends pieces until the text holds the answers' size of UTF-8.
QString grow(QString text, const std::function<QString(int)> &piece)
{
    qsizetype bytes = text.toUtf8().size();
    for (int n = 1; bytes < g_answerBytes; ++n) {
        const QString next = piece(n);
        bytes += next.toUtf8().size();
        text += next;
    }
    return text;
}

QString prose()
{
    return grow(QString(), [](int n) {
        QString text;
        if (n % 12 == 1)
            text += QStringLiteral("## Раздел %1\n\n").arg(n / 12 + 1);
        text += QStringLiteral("Абзац %1 ответа с **жирным**, *курсивом*, `кодом` и [ссылкой](https://example.com/%1). "
                               "Он достаточно длинный, чтобы переноситься на несколько строк при ширине "
                               "карточки, и содержит ~~зачёркнутое~~ слово и ещё немного обычного текста.\n\n")
                    .arg(n);
        return text;
    });
}

// One paragraph without a line break that grows all along.
QString paragraph()
{
    return grow(QString(), [](int n) { return QStringLiteral("слово **%1** и `код` ещё ").arg(n); });
}

QString code()
{
    return grow(QStringLiteral("Вот программа:\n\n```python\n"), [](int n) {
        return QStringLiteral("    total_%1 = compute(values[%1], factor=%1)  # шаг %1\n").arg(n);
    });
}

QString table()
{
    return grow(QStringLiteral("Таблица:\n\n| Ключ | Значение | Описание |\n| --- | ---: | :---: |\n"),
                [](int n) { return QStringLiteral("| ключ_%1 | %2 | описание **строки** %1 |\n").arg(n).arg(n * 17); });
}

QString quote()
{
    return grow(QStringLiteral("Цитата:\n\n"), [](int n) {
        return QStringLiteral("> Абзац цитаты %1 с *курсивом* и `кодом`, достаточно длинный, чтобы переноситься.\n>\n")
            .arg(n);
    });
}

QString list()
{
    return grow(QStringLiteral("Список:\n\n"), [](int n) {
        return QStringLiteral("%1. пункт списка с `кодом` и **жирным** словом номер %1\n").arg(n);
    });
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double mean(const std::vector<double> &values)
{
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// The part of the row the user sees while it streams: its last 700 points.
double paintEnd(MessageRow &row)
{
    QPixmap target(kWidth, 700);
    const Cost cost = measure([&] {
        target.fill(Qt::white);
        QPainter painter(&target);
        const double top = std::max(0.0, row.height() - 700);
        painter.translate(0, -top);
        row.paint(painter, QRectF(0, top, kWidth, 700), Appearance::light, MessageRow::PaintState());
    });
    return cost.cpu;
}

// Lays the row out for the view at its end, as the transcript does while it follows the end.
void layoutAtEnd(MessageRow &row, double width)
{
    const double end = row.height();
    row.layout(width, end - 2100, end + 1400);
}

void stream(const char *name, const QString &answer)
{
    ChatMessage message(Role::assistant, QString());
    message.modelID = QStringLiteral("qwen2.5-coder:32b");
    RowContext context;
    context.isGenerating = true;
    context.streaming = true;
    context.isLastAssistant = true;
    MessageRow row(message, context);
    row.layout(kWidth);

    // What the transcript does for a pass that takes the streamed text.
    const auto tick = [&](qsizetype length) {
        message.content = answer.first(length);
        row.update(message, context, MessageRow::TextChange::grew);
        layoutAtEnd(row, kWidth);
    };

    // Most of the answer arrives untimed in large steps (4 KB, or a 256th of a long answer); the
    // last 10 KB at a token rate of about 60 per second, some 40 characters per 0.12 s tick, is
    // timed.
    const qsizetype timedFrom = answer.size() - 10 * 1024;
    const qsizetype step = std::max<qsizetype>(4096, answer.size() / 256);
    for (qsizetype length = 0; length < timedFrom; length += step)
        tick(length);
    // The first timed tick carries 40 characters like the others, not what the large steps left.
    tick(timedFrom);
    std::vector<double> cpu;
    std::vector<double> wall;
    for (qsizetype length = timedFrom + 40; length <= answer.size(); length += 40) {
        const Cost cost = measure([&] { tick(length); });
        cpu.push_back(cost.cpu);
        wall.push_back(cost.wall);
    }
    const double paint = paintEnd(row);
    std::printf("%-6s %4.0f KB, %3zu ticks: CPU median %6.2f ms, max %6.2f ms, share of 0.12 s %5.1f %%;"
                " wall median %6.2f ms, max %6.2f ms; paint of the visible end %6.2f ms\n",
                name, double(answer.toUtf8().size()) / 1024, cpu.size(), median(cpu), maximum(cpu),
                100 * mean(cpu) / kCadenceMs, median(wall), maximum(wall), paint);

    // The answer is over: the row shows its end and statistics.
    context.isGenerating = false;
    context.streaming = false;
    message.content = answer;
    message.tokPerSec = 40;
    message.duration = 60;
    const Cost last = measure([&] {
        row.update(message, context, MessageRow::TextChange::none);
        layoutAtEnd(row, kWidth);
    });
    const Cost narrower = measure([&] { layoutAtEnd(row, kWidth - 120); });
    const Cost wider = measure([&] { layoutAtEnd(row, kWidth); });
    // A first build with the end in view: estimated whole, laid out near its end.
    const Cost first = measure([&] {
        MessageRow fresh(message, context);
        fresh.layout(kWidth, 0, 0);
        layoutAtEnd(fresh, kWidth);
    });
    std::printf("       end of stream %6.2f ms; new width %6.2f ms (wall %6.2f), back %6.2f ms; "
                "first build %7.2f ms (wall %7.2f)\n",
                last.cpu, narrower.cpu, narrower.wall, wider.cpu, first.cpu, first.wall);
}

// A finished 200 KB answer laid out for a width that keeps changing (a window being resized).
void resize(const QString &answer)
{
    ChatMessage message(Role::assistant, answer);
    MessageRow row(message, RowContext());
    layoutAtEnd(row, kWidth);
    std::vector<double> cpu;
    for (int i = 0; i < 20; ++i) {
        const int width = kWidth - 10 * (i % 2 + 1);
        cpu.push_back(measure([&] { layoutAtEnd(row, width); }).cpu);
    }
    std::printf("resize %4.0f KB, %zu layouts for a new width: CPU median %6.2f ms, max %6.2f ms\n",
                double(answer.toUtf8().size()) / 1024, cpu.size(), median(cpu), maximum(cpu));
}

} // namespace

// One text laid out at the column's width: an unbroken line against words of the same size,
// whole and as the view lays it out (only what is near the view).
void unbroken()
{
    std::printf("one text laid out at width %d (wall):\n", kWidth - 28);
    for (const qsizetype kib : {64, 1024}) {
        const QString line(kib * 1024, u'a');
        QString words;
        while (words.size() < line.size())
            words += QStringLiteral("word ");
        words.truncate(line.size());
        for (const auto &[name, text] : {std::pair{"unbroken line", line}, std::pair{"words", words}}) {
            double height = 0;
            const StyledText styled = MarkdownRenderer::render(text, 14).value(0).styled;
            const Cost whole = measure([&] {
                TextBlock block(styled);
                height = block.layout(kWidth - 28);
            });
            const Cost near = measure([&] {
                TextBlock block(styled);
                block.layout(kWidth - 28, 0, 1400);
            });
            std::printf("  %4lld KiB %-13s whole %8.1f ms, %.0f px high; near the view %6.1f ms\n", qlonglong(kib),
                        name, whole.wall, height, near.wall);
        }
    }
}

// One row of a long chat (1.8 KB of prose with bold and code) painted again and again.
void paintRow()
{
    static const QStringList words{QStringLiteral("модель"),    QStringLiteral("ответ"), QStringLiteral("контекст"),
                                   QStringLiteral("**жирно**"), QStringLiteral("`код`"), QStringLiteral("список"),
                                   QStringLiteral("токен"),     QStringLiteral("поток"), QStringLiteral("сервер")};
    QString text;
    for (int i = 0; text.toUtf8().size() < 1800; ++i) {
        text += words.at(i % words.size()) + QLatin1Char(' ');
        if (i % 40 == 39)
            text += QStringLiteral("\n\n");
    }
    for (const Role role : {Role::assistant, Role::user}) {
        MessageRow row(ChatMessage(role, text), RowContext());
        row.layout(role == Role::user ? 600 : kWidth);
        QImage target(kWidth, int(row.height()), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> cpu;
        for (int i = 0; i < 20; ++i) {
            cpu.push_back(measure([&] {
                            QPainter painter(&target);
                            row.paint(painter, QRectF(0, 0, kWidth, row.height()), Appearance::light,
                                      MessageRow::PaintState());
                        }).cpu);
        }
        std::printf("paint of a %s row of 1.8 KB (%.0f px high): first %.2f ms, then median %.2f ms\n",
                    role == Role::user ? "user" : "answer", row.height(), cpu.front(), median(cpu));
        // New rows, each built, laid out and painted once, as scrolling meets them.
        std::vector<double> fresh;
        std::vector<double> layouts;
        for (int i = 0; i < 100; ++i) {
            MessageRow made(ChatMessage(role, text + QString::number(i)), RowContext());
            layouts.push_back(measure([&] { made.layout(role == Role::user ? 600 : kWidth); }).cpu);
            fresh.push_back(measure([&] {
                            QPainter painter(&target);
                            made.paint(painter, QRectF(0, 0, kWidth, made.height()), Appearance::light,
                                       MessageRow::PaintState());
                        }).cpu);
        }
        std::printf("  a new row: built and laid out median %.2f ms, first paint median %.2f ms\n", median(layouts),
                    median(fresh));
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("One card, width %d, streaming at the 0.12 s cadence (times are this thread's CPU time unless "
                "marked wall):\n",
                kWidth);
    // Optional arguments name the kinds to run (prose, paragraph, code, table, list, quote, resize,
    // unbroken); `--kb=N` streams answers of N KB instead of 200.
    QStringList kinds = app.arguments().mid(1);
    for (auto it = kinds.begin(); it != kinds.end();) {
        if (it->startsWith(QLatin1String("--kb="))) {
            g_answerBytes = std::max(16, it->mid(5).toInt()) * qsizetype(1024);
            it = kinds.erase(it);
        } else {
            ++it;
        }
    }
    if (kinds.isEmpty())
        kinds = {QStringLiteral("prose"), QStringLiteral("paragraph"), QStringLiteral("code"),
                 QStringLiteral("table"), QStringLiteral("list"),      QStringLiteral("quote"),
                 QStringLiteral("resize"), QStringLiteral("unbroken")};
    for (const QString &kind : kinds) {
        if (kind == QLatin1String("prose"))
            stream("prose", prose());
        else if (kind == QLatin1String("paragraph"))
            stream("para", paragraph());
        else if (kind == QLatin1String("code"))
            stream("code", code());
        else if (kind == QLatin1String("table"))
            stream("table", table());
        else if (kind == QLatin1String("list"))
            stream("list", list());
        else if (kind == QLatin1String("quote"))
            stream("quote", quote());
        else if (kind == QLatin1String("resize"))
            resize(prose());
        else if (kind == QLatin1String("unbroken"))
            unbroken();
        else if (kind == QLatin1String("paint"))
            paintRow();
    }
    return 0;
}
