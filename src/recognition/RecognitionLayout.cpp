#include "recognition/RecognitionService.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>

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

    // The recogniser's text lines are kept whole: their runs form one unit, placed by the
    // mean of their centres. A run of no known line is a unit of its own.
    struct Unit {
        QList<OCRWord> words;
        double centre = 0;
        double left = 0;
        double right = 0;
        int line = -1;
    };
    QList<Unit> units;
    QHash<int, qsizetype> unitOfLine;
    for (const OCRWord &w : words) {
        if (w.line >= 0) {
            const auto found = unitOfLine.constFind(w.line);
            if (found != unitOfLine.constEnd()) {
                units[*found].words.append(w);
                continue;
            }
            unitOfLine.insert(w.line, units.size());
        }
        units.append(Unit{{w}, 0, 0, 0, w.line});
    }
    for (Unit &u : units) {
        double sum = 0;
        u.left = u.words.first().box.x();
        u.right = u.words.first().box.x() + u.words.first().box.width();
        for (const OCRWord &w : u.words) {
            sum += centreY(w);
            u.left = std::min(u.left, w.box.x());
            u.right = std::max(u.right, w.box.x() + w.box.width());
        }
        u.centre = sum / double(u.words.size());
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit &a, const Unit &b) {
        if (a.centre != b.centre)
            return a.centre > b.centre;
        return a.left < b.left;
    });

    // Two known text lines side by side at one height (the cells of a table row) are one
    // line of the page; two that lie over one another never are, however close: on a tilted
    // page neighbouring lines come nearer than the tolerance. The known lines of a row never
    // overlap one another, so, ordered by their left edges, their right edges ascend too: the
    // one nearest to the left of a unit's right edge is the only one that can overlap it.
    std::map<double, double> knownInRow; // left edge -> right edge
    const auto sharesRow = [&knownInRow](const Unit &u) {
        // A unit of no known line, or one without width, overlaps nothing.
        if (u.line < 0 || !(u.right > u.left))
            return true;
        auto it = knownInRow.lower_bound(u.right);
        if (it == knownInRow.begin())
            return true;
        --it;
        return !(it->second > u.left);
    };
    const auto remember = [&knownInRow](const Unit &u) {
        if (u.line >= 0 && u.right > u.left)
            knownInRow.emplace(u.left, u.right);
    };
    QList<QList<const Unit *>> rows;
    double rowCentre = 0;
    double rowWords = 0;
    for (const Unit &u : units) {
        const auto n = double(u.words.size());
        if (!rows.isEmpty() && std::abs(u.centre - rowCentre) <= tolerance && sharesRow(u)) {
            rowCentre = (rowCentre * rowWords + u.centre * n) / (rowWords + n);
            rowWords += n;
            rows.last().append(&u);
        } else {
            rows.append({&u});
            rowCentre = u.centre;
            rowWords = n;
            knownInRow.clear();
        }
        remember(u);
    }
    QList<QList<OCRWord>> lines;
    lines.reserve(rows.size());
    for (const QList<const Unit *> &row : rows) {
        QList<OCRWord> line;
        for (const Unit *u : row)
            line.append(u->words);
        std::stable_sort(line.begin(), line.end(),
                         [](const OCRWord &a, const OCRWord &b) { return a.box.x() < b.box.x(); });
        lines.append(std::move(line));
    }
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
