#include "recognition/RecognitionService.h"

#include <algorithm>
#include <cmath>

namespace RecognitionService {

namespace {

constexpr double kLineToleranceFactor = 0.7;
constexpr double kMinLineTolerance = 0.004;
constexpr double kColumnTolerance = 0.025;
constexpr double kWideGap = 0.025;
constexpr int kMinTableColumns = 3;
constexpr int kFullLineWords = 3;

double centreY(const OCRWord &w)
{
    return w.box.y() + w.box.height() / 2;
}

QString plainLine(const QList<OCRWord> &line)
{
    QString out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (i > 0) {
            const QRectF &prev = line.at(i - 1).box;
            out +=
                line.at(i).box.x() - (prev.x() + prev.width()) > kWideGap ? QStringLiteral("  ") : QStringLiteral(" ");
        }
        out += line.at(i).text;
    }
    return out;
}

} // namespace

QList<QList<OCRWord>> groupIntoLines(const QList<OCRWord> &words)
{
    if (words.isEmpty())
        return {};
    QList<double> heights;
    heights.reserve(words.size());
    for (const OCRWord &w : words)
        heights.append(w.box.height());
    std::sort(heights.begin(), heights.end());
    const double tolerance = std::max(kMinLineTolerance, kLineToleranceFactor * heights.at(heights.size() / 2));

    QList<OCRWord> ordered = words;
    std::stable_sort(ordered.begin(), ordered.end(), [](const OCRWord &a, const OCRWord &b) {
        const double ca = centreY(a);
        const double cb = centreY(b);
        if (ca != cb)
            return ca > cb;
        return a.box.x() < b.box.x();
    });

    QList<QList<OCRWord>> lines;
    double lineCentre = 0;
    for (const OCRWord &w : ordered) {
        const double c = centreY(w);
        if (!lines.isEmpty() && std::abs(c - lineCentre) <= tolerance) {
            const auto n = double(lines.last().size());
            lineCentre = (lineCentre * n + c) / (n + 1);
            lines.last().append(w);
        } else {
            lines.append(QList<OCRWord>{w});
            lineCentre = c;
        }
    }
    for (QList<OCRWord> &line : lines)
        std::stable_sort(line.begin(), line.end(),
                         [](const OCRWord &a, const OCRWord &b) { return a.box.x() < b.box.x(); });
    return lines;
}

QList<double> columnStarts(const QList<OCRWord> &words, double tolerance)
{
    QList<double> xs;
    xs.reserve(words.size());
    for (const OCRWord &w : words)
        xs.append(w.box.x());
    std::sort(xs.begin(), xs.end());
    QList<double> starts;
    for (const double x : xs) {
        if (!starts.isEmpty() && x - starts.last() <= tolerance)
            starts.last() = (x + starts.last()) / 2;
        else
            starts.append(x);
    }
    return starts;
}

QString tableMarkdown(const QList<QList<OCRWord>> &lines, const QList<double> &cols)
{
    QStringList rows;
    for (const QList<OCRWord> &line : lines) {
        QStringList cells(cols.size());
        for (const OCRWord &w : line) {
            qsizetype best = 0;
            double bestDistance = INFINITY;
            for (qsizetype c = 0; c < cols.size(); ++c) {
                const double d = std::abs(w.box.x() - cols.at(c));
                if (d < bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
            if (cols.isEmpty())
                continue;
            QString text = w.text;
            text.replace(u'|', QStringLiteral("\\|"));
            QString &cell = cells[best];
            cell = cell.isEmpty() ? text : cell + u' ' + text;
        }
        rows.append(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
        if (rows.size() == 1) {
            QStringList dashes(cols.size(), QStringLiteral("---"));
            rows.append(u'|' + dashes.join(u'|') + u'|');
        }
    }
    return rows.join(u'\n');
}

QString layoutText(const QList<OCRWord> &words)
{
    const QList<QList<OCRWord>> lines = groupIntoLines(words);
    if (lines.isEmpty())
        return {};
    const QList<double> cols = columnStarts(words, kColumnTolerance);
    qsizetype full = 0;
    for (const QList<OCRWord> &line : lines) {
        if (line.size() >= kFullLineWords)
            ++full;
    }
    if (cols.size() >= kMinTableColumns && full >= std::max<qsizetype>(3, 6 * lines.size() / 10))
        return tableMarkdown(lines, cols);
    QStringList out;
    out.reserve(lines.size());
    for (const QList<OCRWord> &line : lines)
        out.append(plainLine(line));
    return out.join(u'\n');
}

} // namespace RecognitionService
