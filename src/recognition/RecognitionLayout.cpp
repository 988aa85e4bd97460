#include "recognition/RecognitionService.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace RecognitionService {

namespace {

constexpr double kLineToleranceFactor = 0.7;
constexpr double kMinLineTolerance = 0.004;
constexpr double kColumnTolerance = 0.025;
constexpr double kWideGap = 0.025;
constexpr int kMinTableColumns = 3;
constexpr int kFullLineWords = 3;
// No code line is indented further than this many blanks.
constexpr long kMaxIndent = 200;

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

// The column start nearest to a left edge; of two as near, the leftmost.
qsizetype nearestColumn(double x, const QList<double> &cols)
{
    qsizetype best = 0;
    double bestDistance = INFINITY;
    for (qsizetype c = 0; c < cols.size(); ++c) {
        const double d = std::abs(x - cols.at(c));
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

// Plain lines, each as plainLine writes it. A run of lines set in a monospaced face (code)
// keeps its indentation: each line's leading blanks are as many character cells as its first
// run stands right of the block's leftmost line. Lines too short to tell join such a run.
QString plainLines(const QList<QList<OCRWord>> &lines)
{
    const auto pitchOf = [&lines](qsizetype i) { return lines.at(i).first().pitch; };
    QStringList out;
    out.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size();) {
        qsizetype end = i;
        double margin = INFINITY;
        QList<double> pitches;
        for (; end < lines.size() && pitchOf(end) != 0; ++end) {
            margin = std::min(margin, lines.at(end).first().box.x());
            if (pitchOf(end) > 0)
                pitches.append(pitchOf(end));
        }
        if (pitches.isEmpty()) {
            for (end = std::max(end, i + 1); i < end; ++i)
                out.append(plainLine(lines.at(i)));
            continue;
        }
        std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
        const double pitch = pitches.at(pitches.size() / 2);
        for (; i < end; ++i) {
            const auto indent = std::lround((lines.at(i).first().box.x() - margin) / pitch);
            out.append(QString(qsizetype(std::clamp<long>(indent, 0, kMaxIndent)), u' ') + plainLine(lines.at(i)));
        }
    }
    return out.join(u'\n');
}

// Columns of text. A page set in columns has a gutter: a vertical band no word crosses
// through most of the height of its text, with text on either side. Such a page is read
// column by column, left first, each column top to bottom; a line crossing the gutter (a
// title, a heading or a figure over both columns) stays where it stands, and the columns
// above it are read before it, those below after it.
constexpr double kGutterBin = 0.002;
constexpr double kMinGutter = 0.012;
// The gutter is clear of words for at least this share of the text's height.
constexpr double kGutterClear = 0.6;
constexpr double kGutterCore = 0.1;
constexpr double kGutterPlateau = 0.005;
// Each side holds at least this share of the characters and this many lines, and the
// narrower side is at least this share of the wider one: a list of short terms beside long
// descriptions, a column of bullets or of page numbers, is no column of text.
constexpr double kMinSideShare = 0.25;
constexpr int kMinSideLines = 5;
constexpr double kMinWidthBalance = 0.5;
// Words enough to tell columns from a handful of labels.
constexpr int kMinColumnWords = 20;
// Columns inside columns, at most this deep (three or four columns on a page).
constexpr int kMaxColumnDepth = 2;
// A first or last line this many line pitches away from the next is a running head or foot.
constexpr double kRunningHeadGap = 1.8;

struct Gutter {
    double left = 0;
    double right = 0;
    // Where the columns part: the middle of the clearest stretch, which a column's longest
    // lines reach into the gutter from either side never cross.
    double split = 0;
};

double rightOf(const OCRWord &w)
{
    return w.box.x() + w.box.width();
}

bool crosses(const OCRWord &w, double x)
{
    return w.box.x() < x && rightOf(w) > x;
}

qsizetype characters(const QList<OCRWord> &words)
{
    qsizetype n = 0;
    for (const OCRWord &w : words)
        n += w.text.size();
    return n;
}

std::optional<Gutter> findGutter(const QList<OCRWord> &words)
{
    if (words.size() < kMinColumnWords)
        return std::nullopt;
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const OCRWord &w : words) {
        x0 = std::min(x0, w.box.x());
        x1 = std::max(x1, rightOf(w));
        y0 = std::min(y0, w.box.y());
        y1 = std::max(y1, w.box.y() + w.box.height());
    }
    const double height = y1 - y0;
    // Boxes are normalised to the page: anything wider than it is no page of text.
    if (!(height > 0) || !(x1 - x0 > 3 * kGutterBin) || x1 - x0 > 1.5)
        return std::nullopt;
    const auto bins = qsizetype((x1 - x0) / kGutterBin);
    // For each narrow band of x, the share of the text's height that no word covers there.
    QList<QList<std::pair<double, double>>> covered(bins);
    for (const OCRWord &w : words) {
        const auto from = std::clamp<qsizetype>(qsizetype((w.box.x() - x0) / kGutterBin), 0, bins - 1);
        const auto to = std::clamp<qsizetype>(qsizetype((rightOf(w) - x0) / kGutterBin), 0, bins - 1);
        for (qsizetype b = from; b <= to; ++b)
            covered[b].append({w.box.y(), w.box.y() + w.box.height()});
    }
    QList<double> clear(bins, 1.0);
    for (qsizetype b = 0; b < bins; ++b) {
        QList<std::pair<double, double>> &spans = covered[b];
        std::sort(spans.begin(), spans.end());
        double length = 0, start = -INFINITY, end = -INFINITY;
        for (const auto &[from, to] : spans) {
            if (from > end) {
                length += std::max(0.0, end - start);
                start = from;
            }
            end = std::max(end, to);
        }
        length += std::max(0.0, end - start);
        clear[b] = 1.0 - length / height;
    }
    const qsizetype total = characters(words);
    std::optional<Gutter> best;
    double bestWidth = 0;
    for (qsizetype b = 0; b < bins;) {
        if (clear.at(b) < kGutterClear) {
            ++b;
            continue;
        }
        qsizetype end = b;
        while (end < bins && clear.at(end) >= kGutterClear)
            ++end;
        // The gutter is the clearest part of the band: beside it, a column's indented lines
        // (a list, a hanging indent) leave its edge clear for much of the height too.
        const double clearest = *std::max_element(clear.begin() + b, clear.begin() + end);
        qsizetype coreFrom = b;
        while (clear.at(coreFrom) < clearest - kGutterCore)
            ++coreFrom;
        qsizetype coreTo = coreFrom;
        while (coreTo < end && clear.at(coreTo) >= clearest - kGutterCore)
            ++coreTo;
        qsizetype plateauFrom = coreFrom, plateauTo = coreFrom;
        for (qsizetype p = coreFrom; p < coreTo;) {
            if (clear.at(p) < clearest - kGutterPlateau) {
                ++p;
                continue;
            }
            qsizetype q = p;
            while (q < coreTo && clear.at(q) >= clearest - kGutterPlateau)
                ++q;
            if (q - p > plateauTo - plateauFrom) {
                plateauFrom = p;
                plateauTo = q;
            }
            p = q;
        }
        const Gutter gutter{x0 + double(coreFrom) * kGutterBin, x0 + double(coreTo) * kGutterBin,
                            x0 + double(plateauFrom + plateauTo) / 2 * kGutterBin};
        const double width = gutter.right - gutter.left;
        b = end;
        if (width < kMinGutter || width <= bestWidth)
            continue;
        QList<OCRWord> left, right;
        for (const OCRWord &w : words) {
            if (crosses(w, gutter.split))
                continue;
            (rightOf(w) <= gutter.split ? left : right).append(w);
        }
        if (left.isEmpty() || right.isEmpty())
            continue;
        double leftFrom = INFINITY, rightTo = -INFINITY;
        for (const OCRWord &w : left)
            leftFrom = std::min(leftFrom, w.box.x());
        for (const OCRWord &w : right)
            rightTo = std::max(rightTo, rightOf(w));
        const double leftWidth = gutter.left - leftFrom;
        const double rightWidth = rightTo - gutter.right;
        if (double(characters(left)) < kMinSideShare * double(total) ||
            double(characters(right)) < kMinSideShare * double(total) ||
            std::min(leftWidth, rightWidth) < kMinWidthBalance * std::max(leftWidth, rightWidth) ||
            groupIntoLines(left).size() < kMinSideLines || groupIntoLines(right).size() < kMinSideLines)
            continue;
        best = gutter;
        bestWidth = width;
    }
    return best;
}

// The words of a page or of one column, as lines in reading order: column by column where a
// gutter parts them, else top to bottom.
QList<QList<QList<OCRWord>>> columnBlocks(const QList<OCRWord> &words, int depth)
{
    const std::optional<Gutter> gutter = depth < kMaxColumnDepth ? findGutter(words) : std::nullopt;
    if (!gutter)
        return {groupIntoLines(words)};
    QList<QList<QList<OCRWord>>> out;
    QList<OCRWord> left, right;
    const auto flush = [&] {
        if (!left.isEmpty())
            out.append(columnBlocks(left, depth + 1));
        if (!right.isEmpty())
            out.append(columnBlocks(right, depth + 1));
        left.clear();
        right.clear();
    };
    const QList<QList<OCRWord>> lines = groupIntoLines(words);
    // A running head or foot (a page number on one side, a title on the other) stands apart
    // from the columns by more than their lines do from each other: it is read across.
    QList<double> centres;
    for (const QList<OCRWord> &line : lines)
        centres.append(centreY(line.first()));
    QList<double> pitches;
    for (qsizetype i = 1; i < centres.size(); ++i)
        pitches.append(centres.at(i - 1) - centres.at(i));
    double pitch = INFINITY;
    if (!pitches.isEmpty()) {
        std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
        pitch = pitches.at(pitches.size() / 2);
    }
    const auto apart = [&](qsizetype i) {
        if (lines.size() < 3)
            return false;
        if (i == 0)
            return centres.at(0) - centres.at(1) > kRunningHeadGap * pitch;
        if (i == lines.size() - 1)
            return centres.at(i - 1) - centres.at(i) > kRunningHeadGap * pitch;
        return false;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<OCRWord> &line = lines.at(i);
        const bool spans = apart(i) || std::any_of(line.begin(), line.end(),
                                                   [&](const OCRWord &w) { return crosses(w, gutter->split); });
        if (spans) {
            flush();
            out.append({line});
            continue;
        }
        for (const OCRWord &w : line)
            (rightOf(w) <= gutter->split ? left : right).append(w);
    }
    flush();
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
            if (cols.isEmpty())
                continue;
            const qsizetype best = nearestColumn(w.box.x(), cols);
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
    if (cols.size() < kMinTableColumns || full < std::max<qsizetype>(3, 6 * lines.size() / 10)) {
        const QList<QList<QList<OCRWord>>> blocks = columnBlocks(words, 0);
        if (blocks.size() == 1)
            return plainLines(lines);
        QStringList parts;
        for (const QList<QList<OCRWord>> &block : blocks)
            parts.append(plainLines(block));
        return parts.join(u'\n');
    }
    // A page header above the table and a caption below it are single runs, no rows: they
    // stay plain lines, and their places make no columns.
    qsizetype first = 0;
    qsizetype last = lines.size();
    while (first < last && lines.at(first).size() < 2)
        ++first;
    while (last > first && lines.at(last - 1).size() < 2)
        --last;
    const QList<QList<OCRWord>> body = lines.mid(first, last - first);
    QList<OCRWord> bodyWords;
    for (const QList<OCRWord> &line : body)
        bodyWords.append(line);
    // A start no word is nearest to would be a column of empty cells.
    const QList<double> starts = columnStarts(bodyWords, kColumnTolerance);
    QList<bool> used(starts.size(), false);
    for (const OCRWord &w : bodyWords)
        used[nearestColumn(w.box.x(), starts)] = true;
    QList<double> columns;
    for (qsizetype c = 0; c < starts.size(); ++c) {
        if (used.at(c))
            columns.append(starts.at(c));
    }
    // Blank lines part them from the table, which Markdown would otherwise run on.
    QStringList parts;
    if (first > 0)
        parts.append(plainLines(lines.mid(0, first)));
    parts.append(tableMarkdown(body, columns));
    if (last < lines.size())
        parts.append(plainLines(lines.mid(last)));
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace RecognitionService
