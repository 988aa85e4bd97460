// Prints how long the Markdown path of an answer takes: parsing, rendering cold and after a
// streamed append of 100 characters, and building the content views at a width of 800, for
// generated answers of 10, 50 and 200 KB and for hostile 1 MB inputs. Figures only; nothing
// here passes or fails.

#include "markdown/MarkdownParser.h"
#include "markdown/MarkdownRenderer.h"
#include "ui/views/ContentBlock.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The median of several runs, in milliseconds.
double timeMs(const std::function<void()> &run, int repeats)
{
    // Needs at least one repeat, since an empty vector has no middle element. An odd count gives a
    // true median: 15 sorted times are read at index 7, with seven on either side. An even count
    // would give the upper of the two middle times.
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Only the heading and the first paragraph carry n; the lists, table, code and quote are the same
// text in every section. Each part ends with a blank line or a closed fence, so sections can be
// joined without running into each other.
QString section(int n)
{
    QString s;
    s += QStringLiteral("## Раздел %1\n\n").arg(n);
    s += QStringLiteral("Это абзац ответа с **жирным**, *курсивом*, `кодом` и [ссылкой](https://example.com/%1). "
                        "Он достаточно длинный, чтобы переноситься на несколько строк при ширине карточки, "
                        "и содержит ~~зачёркнутое~~ слово.\n\n")
             .arg(n);
    s += QStringLiteral("- первый пункт с `кодом`\n- второй пункт\n  - вложенный пункт **жирный**\n  - ещё один\n"
                        "- третий пункт\n\n1. раз\n2. два\n3. три\n\n");
    s += QStringLiteral("| Параметр | Значение | Описание |\n| --- | ---: | :---: |\n");
    // The first arg fills both %1 places and the second fills %2, so r = 2 gives "ключ_2" and 34.
    for (int r = 0; r < 5; ++r)
        s += QStringLiteral("| ключ_%1 | %2 | описание **строки** %1 |\n").arg(r).arg(r * 17);
    // The fence opened here stays open through the loop below and is closed by the piece after it.
    s += QStringLiteral("\n```python\ndef f(x):  # комментарий\n    return \"строка\" + str(42)\n");
    for (int r = 0; r < 6; ++r)
        s += QStringLiteral("for i in range(%1):\n    print(i * %1)\n").arg(r);
    s += QStringLiteral("```\n\n> Цитата с пояснением и *акцентом*.\n\n---\n\n");
    return s;
}

QString answerOf(qsizetype bytes)
{
    QString text;
    int n = 0;
    // The size is taken in UTF-8 because a Cyrillic letter is one QChar but two bytes. Whole
    // sections are added, so the answer overshoots the target by up to one section, plus the
    // closing paragraph.
    while (text.toUtf8().size() < bytes)
        text += section(++n);
    // No line break follows the closing paragraph, so characters appended later continue it
    // instead of starting a new block.
    return text + QStringLiteral("Заключительный абзац ответа");
}

// Makes and lays out the block of every item, as a transcript row does, and returns how many it made.
int buildViews(const QList<RenderItem> &items, double width)
{
    // The blocks live until the function returns, so a timed call also includes destroying them.
    std::vector<std::unique_ptr<ContentBlock>> blocks;
    for (const RenderItem &item : items) {
        if (item.kind == RenderItem::Kind::divider)
            continue;
        blocks.push_back(ContentBlock::make(item));
        // The range from 0 to 1e12 takes in any real height, so the block is laid out whole and
        // not just near a view.
        blocks.back()->layout(width, 0, 1e12);
    }
    return int(blocks.size());
}

void answerRow(qsizetype bytes)
{
    const QString text = answerOf(bytes);
    const double kb = double(text.toUtf8().size()) / 1024.0;
    const double parse = timeMs([&] { (void)MarkdownParser::parse(text); }, 15);
    const double cold = timeMs(
        [&] {
            // Clearing inside the timed run makes every repeat cold; cleared once outside, later
            // repeats could be served from the cache.
            MarkdownRenderer::clearCache();
            (void)MarkdownRenderer::render(text, 14);
        },
        7);
    // A streaming rebuild: the answer was rendered a moment ago, then 100 characters arrived.
    const QString appended = text + QString(100, u'ж');
    std::vector<double> appendTimes;
    // timeMs would count the preparation too, so this loop keeps its own clock. Each round clears
    // the cache and renders the shorter text first, or the second round would find the appended
    // text already rendered by the first.
    for (int i = 0; i < 9; ++i) {
        MarkdownRenderer::clearCache();
        (void)MarkdownRenderer::render(text, 14);
        QElapsedTimer timer;
        timer.start();
        (void)MarkdownRenderer::render(appended, 14);
        appendTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(appendTimes.begin(), appendTimes.end());
    const double append = appendTimes[appendTimes.size() / 2];
    const QList<RenderItem> items = MarkdownRenderer::render(text, 14);
    int count = 0;
    const double views = timeMs([&] { count = buildViews(items, 800); }, 3);
    // After the append a card keeps the views of unchanged blocks and builds the others.
    const auto before = MarkdownRenderer::renderBlocks(text, 14);
    const auto after = MarkdownRenderer::renderBlocks(appended, 14);
    QList<RenderItem> changed;
    for (qsizetype i = 0; i < after.size(); ++i) {
        // Blocks are matched by position, and the size test comes first because at() must not be
        // given an index past the end. A block inserted in the middle would make those after it
        // count as changed; text added at the end leaves earlier positions comparable.
        if (i >= before.size() || !(before.at(i).block == after.at(i).block))
            changed.append(after.at(i).items);
    }
    const double changedViews = timeMs([&] { (void)buildViews(changed, 800); }, 5);
    std::printf("%6.0f KB  parse %6.2f ms (%5.3f ms/KB)  render cold %6.2f ms (%5.3f ms/KB)  "
                "after +100 chars %5.2f ms  views@800 all %6.1f ms (%5.3f ms/KB, %d views), changed only %5.2f ms\n",
                kb, parse, parse / kb, cold, cold / kb, append, views, views / kb, count, changedViews);
}

void hostileRow(const char *name, const QString &text)
{
    const double kb = double(text.toUtf8().size()) / 1024.0;
    const double parse = timeMs([&] { (void)MarkdownParser::parse(text); }, 5);
    const double render = timeMs(
        [&] {
            MarkdownRenderer::clearCache();
            (void)MarkdownRenderer::render(text, 14);
        },
        3);
    std::printf("%-34s %7.0f KB  parse %8.2f ms (%6.3f ms/KB)  render %8.2f ms (%6.3f ms/KB)\n", name, kb, parse,
                parse / kb, render, render / kb);
}

// Counts UTF-16 units, while hostileRow prints UTF-8 size, so Cyrillic units give a larger figure.
// It stops after a whole unit: "**a" with no separator reaches 1,048,578 for a target of
// 1,048,576. The unit and separator must not both be empty, or the loop never ends.
QString toSize(const QString &unit, qsizetype bytes, const QString &separator = QStringLiteral("\n"))
{
    QString text;
    while (text.size() < bytes)
        text += unit + separator;
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so this has to come first; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qsizetype mb = 1024 * 1024;

    std::printf("Generated answers (prose, lists, tables, code), base size 14:\n");
    for (const qsizetype kb : {10, 50, 200})
        answerRow(kb * 1024);

    for (const qsizetype size : {mb / 4, mb}) {
        std::printf("\nHostile inputs of about %lld KB:\n", static_cast<long long>(size / 1024));
        const qsizetype share = size / mb; // 0 for the smaller size
        hostileRow("unclosed fence",
                   QStringLiteral("```python\n") + toSize(QStringLiteral("x = [1, 2, 3]  # c"), size));
        // The blank line keeps the runs in separate paragraphs. At 10,002 characters each, the 1
        // MB input holds 105 of them.
        hostileRow("10,000 \"[\" per paragraph", toSize(QString(10000, u'['), size, QStringLiteral("\n\n")));
        hostileRow("one paragraph of \"[\"", QString(size, u'['));
        hostileRow("deep \">\" nesting (10,000 per line)",
                   toSize(QString(10000, u'>') + QStringLiteral(" текст"), size));
        {
            QString stairs;
            // Depth climbs from 1 to 1999, drops to 0 for one line without a mark, then climbs
            // again, so neighbouring lines nearly always differ in depth by one.
            for (int depth = 1; stairs.size() < size; ++depth)
                stairs += QString(depth % 2000, u'>') + QStringLiteral(" ступень\n");
            hostileRow("\">\" staircase", stairs);
        }
        {
            // 100,000 "*" (25,000 in the smaller input) in one paragraph, the rest plain words.
            const int count = share > 0 ? 100000 : 25000;
            QString stars = QStringLiteral("начало");
            // Ten stars take 21 characters with their line break, so 100,000 stars come to about
            // 210,000 characters and the words below fill the remainder.
            for (int i = 0; i < count; ++i)
                stars += (i % 10 == 9) ? QStringLiteral(" *\n") : QStringLiteral(" *");
            while (stars.size() < size)
                stars += QStringLiteral(" слово");
            hostileRow("\"*\" between words", stars);
        }
        hostileRow("\"**a\" repeated (bold runs)",
                   QStringLiteral("x ") + toSize(QStringLiteral("**a"), size, QString()));
        // The leading "x " keeps the backquotes from standing at the start of the line, where they
        // would open a code fence instead of being read as inline text.
        hostileRow("backquotes (empty code spans)", QStringLiteral("x ") + QString(size, u'`'));
    }
    return 0;
}
