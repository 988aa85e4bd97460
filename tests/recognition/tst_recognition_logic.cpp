/*
 * Checks the recognition logic on hand-made input: choosing files and languages, grouping
 * recognised runs into lines, tables, columns and code, naming colours and regions, sizing images,
 * and writing reports and sidecar files. The helpers at the top build runs, make empty files and
 * flatten results to plain strings, so that expectations read as text. Layout tests place runs on
 * a unit page whose y grows upwards, pass them to groupIntoLines() or layoutText() and compare the
 * outcome; a slower grouping kept here serves as a reference on random pages. The test class has
 * no fields, so each test builds its own input and none depends on another having run.
 */
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unistd.h>

using namespace RecognitionService;

namespace {

// The line id and the pitch keep their defaults, so the run belongs to no known text line and is
// grouped by its height alone. The y given is the lower edge of the box, as y grows upwards.
OCRWord word(const QString &text, double x, double y, double w = 0.1, double h = 0.02)
{
    return OCRWord{text, QRectF(x, y, w, h)};
}

// As word(), but the run carries the recogniser's line id. Runs that share an id of 0 or more are
// kept together whatever their heights.
OCRWord onLine(int line, const QString &text, double x, double y, double w = 0.1, double h = 0.02)
{
    return OCRWord{text, QRectF(x, y, w, h), line};
}

// Flattens grouped lines to one string a line, so that a comparison shows which runs went together
// and in what order, without their boxes.
QStringList texts(const QList<QList<OCRWord>> &lines)
{
    QStringList out;
    for (const QList<OCRWord> &line : lines) {
        QStringList words;
        for (const OCRWord &w : line)
            words.append(w.text);
        out.append(words.join(u' '));
    }
    return out;
}

// WriteOnly truncates, so a file already there is emptied. A failed QVERIFY marks the running test
// as failed but returns only from this helper; the test itself goes on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Keeps the order and drops the folders, so a file from a subfolder shows as its bare name.
QStringList names(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &u : urls)
        out.append(u.fileName());
    return out;
}

// A file that can't be opened and an empty one both come back as an empty string.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The grouping as it was before rows were kept in an ordered map: every unit compared with
// every other of its row. The reference for the faster one on small inputs.
QList<QList<OCRWord>> quadraticGroupIntoLines(const QList<OCRWord> &words)
{
    // The median below reads an element of the list, which an empty one doesn't have.
    if (words.isEmpty())
        return {};
    QList<double> heights;
    heights.reserve(words.size());
    for (const OCRWord &w : words)
        heights.append(w.box.height());
    std::sort(heights.begin(), heights.end());
    // The median height sets the scale, so a few very tall or flat runs hardly move the tolerance;
    // with an even count the upper of the two middle heights is taken. Heights of 0.02 give 0.7 *
    // 0.02 = 0.014. The floor of 0.004 takes over when the median falls below about 0.0057.
    const double tolerance = std::max(0.004, 0.7 * heights.at(heights.size() / 2));

    // The recogniser's text lines are kept whole: their runs form one unit, placed by the
    // mean of their centres. A run of no known line is a unit of its own.
    struct Unit {
        QList<OCRWord> words;
        // Mean of the centres of the unit's runs, with every run counting the same whatever its
        // width.
        double centre = 0;
        // Together with right, the extent over all runs of the unit, gaps included. It is what
        // decides whether two known lines lie over one another.
        double left = 0;
        double right = 0;
        // -1 marks a run of no known line. Such a unit holds exactly one run.
        int line = -1;
    };
    QList<Unit> units;
    // Holds positions in units rather than pointers, because appending to units may move its
    // elements.
    QHash<int, qsizetype> unitOfLine;
    for (const OCRWord &w : words) {
        if (w.line >= 0) {
            const auto found = unitOfLine.constFind(w.line);
            if (found != unitOfLine.constEnd()) {
                units[*found].words.append(w);
                continue;
            }
            // The id is entered before the unit is appended, so the present size is the position
            // the new unit is about to take.
            unitOfLine.insert(w.line, units.size());
        }
        units.append(Unit{{w}, 0, 0, 0, w.line});
    }
    for (Unit &u : units) {
        double sum = 0;
        // The extents start from the first run, not from the zeros set above; otherwise left would
        // stay at 0 for runs further right. A unit has at least one run, so first() is valid.
        u.left = u.words.first().box.x();
        u.right = u.words.first().box.x() + u.words.first().box.width();
        for (const OCRWord &w : u.words) {
            sum += w.box.y() + w.box.height() / 2;
            u.left = std::min(u.left, w.box.x());
            u.right = std::max(u.right, w.box.x() + w.box.width());
        }
        u.centre = sum / double(u.words.size());
    }
    // Top of the page first, since y grows upwards, then left to right. Centres are compared
    // exactly: a comparison within the tolerance would not be transitive, and sorting needs an
    // order that is. The stable sort leaves full ties in input order, which the comparison with
    // the faster grouping relies on.
    std::stable_sort(units.begin(), units.end(), [](const Unit &a, const Unit &b) {
        if (a.centre != b.centre)
            return a.centre > b.centre;
        return a.left < b.left;
    });

    // Two known text lines side by side at one height (the cells of a table row) are one
    // line of the page; two that lie over one another never are, however close: on a tilted
    // page neighbouring lines come nearer than the tolerance.
    const auto sharesRow = [](const QList<const Unit *> &row, const Unit &u) {
        // A run without a line id may join any row near enough in height, even where it overlaps
        // what is already there.
        if (u.line < 0)
            return true;
        // The strict comparison lets touching edges share a row: extents 0.1 to 0.2 and 0.2 to 0.3
        // give 0.2 > 0.2, which is false. For the same reason a unit without width overlaps
        // nothing.
        return std::none_of(row.begin(), row.end(), [&u](const Unit *other) {
            return other->line >= 0 && std::min(other->right, u.right) > std::max(other->left, u.left);
        });
    };
    // The rows point into units, so units must not grow or be reordered from here on.
    QList<QList<const Unit *>> rows;
    double rowCentre = 0;
    double rowWords = 0;
    for (const Unit &u : units) {
        const auto n = double(u.words.size());
        // Only the last row is tried, as the units come from top to bottom. When an overlap forces
        // a new row, later units are measured against that new row and can't go back to the one
        // above.
        if (!rows.isEmpty() && std::abs(u.centre - rowCentre) <= tolerance && sharesRow(rows.last(), u)) {
            // The row's centre is a running mean weighted by the number of runs. A row of one run
            // at 0.51 joined by a unit of three runs at 0.506 moves to (0.51 + 1.518) / 4 = 0.507.
            // The centre can therefore drift along a row, and the order in which units arrive
            // matters.
            rowCentre = (rowCentre * rowWords + u.centre * n) / (rowWords + n);
            rowWords += n;
            rows.last().append(&u);
        } else {
            rows.append({&u});
            rowCentre = u.centre;
            rowWords = n;
        }
    }
    QList<QList<OCRWord>> lines;
    lines.reserve(rows.size());
    for (const QList<const Unit *> &row : rows) {
        QList<OCRWord> line;
        for (const Unit *u : row)
            line.append(u->words);
        // Units were appended by height, and the runs of one may stand between those of another,
        // so the whole row is put in order by left edge. Runs with the same left edge keep the
        // order they were appended in.
        std::stable_sort(line.begin(), line.end(),
                         [](const OCRWord &a, const OCRWord &b) { return a.box.x() < b.box.x(); });
        lines.append(std::move(line));
    }
    return lines;
}

} // namespace

// Qt Test calls the private slots by itself. A slot named like another with _data added fills the
// table for it, and the test then runs once for each row, so the two names must be changed
// together.
class RecognitionLogicTest : public QObject {
    Q_OBJECT

private slots:
    void extensionsAndModes()
    {
        QCOMPARE(supportedExtensions().size(), 10);
        // Raw mode names are matched with case: "Full" gives no value while "full" does.
        QVERIFY(!enumFromRaw<RecognitionMode>(QStringLiteral("Full")));
        QCOMPARE(enumFromRaw<RecognitionMode>(QStringLiteral("full")), std::optional(RecognitionMode::full));
    }

    void selection()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        // Suffixes in mixed case check that the extension is matched without regard to case. The
        // text file and the file without a suffix must drop out, and the rest must keep the order
        // in which they were picked.
        for (const char *n : {"photo.JPG", "scan.Pdf", "page.tiff", "notes.txt", "noext"})
            touch(d + "/pick/" + QLatin1String(n));
        const QStringList picked = names(
            expandSelection({QUrl::fromLocalFile(d + "/pick/photo.JPG"), QUrl::fromLocalFile(d + "/pick/scan.Pdf"),
                             QUrl::fromLocalFile(d + "/pick/page.tiff"), QUrl::fromLocalFile(d + "/pick/notes.txt"),
                             QUrl::fromLocalFile(d + "/pick/noext")}));
        QCOMPARE(picked, QStringList({"photo.JPG", "scan.Pdf", "page.tiff"}));
        QVERIFY(expandSelection({}).isEmpty());
        QVERIFY(expandSelection({QUrl::fromLocalFile(d + "/pick/notes.txt")}).isEmpty());

        for (const char *n : {"B.png", "a.png", "c.PNG", ".hidden.png", "sub/deep.jpg", "x.txt"})
            touch(d + "/order/" + QLatin1String(n));
        // Names are ordered without regard to case: a plain comparison by character code would put
        // B.png before a.png. Hidden files count, subfolders are entered and the text file is left
        // out.
        QCOMPARE(names(supportedFiles(QUrl::fromLocalFile(d + "/order"), 200)),
                 QStringList({".hidden.png", "a.png", "B.png", "c.PNG", "deep.jpg"}));

        // The numbers are padded to three digits so that order by text and order by number agree.
        // 250 files exceed the limit of 200 passed below.
        for (int i = 0; i < 250; ++i)
            touch(d + QStringLiteral("/many/img%1.png").arg(i, 3, 10, QLatin1Char('0')));
        const QList<QUrl> many = supportedFiles(QUrl::fromLocalFile(d + "/many"), 200);
        QCOMPARE(many.size(), 200);
        QVERIFY(std::is_sorted(many.begin(), many.end(),
                               [](const QUrl &a, const QUrl &b) { return a.fileName() < b.fileName(); }));

        for (int i = 0; i < 150; ++i)
            touch(d + QStringLiteral("/f150/a%1.png").arg(i));
        for (int i = 0; i < 100; ++i)
            touch(d + QStringLiteral("/f100/b%1.png").arg(i));
        // The limit covers the whole selection, not each folder: the first folder gives all its
        // 150 files and the second only the 50 that still fit.
        const QList<QUrl> two = expandSelection({QUrl::fromLocalFile(d + "/f150"), QUrl::fromLocalFile(d + "/f100")});
        QCOMPARE(two.size(), 200);
        QCOMPARE(std::count_if(two.begin(), two.end(), [](const QUrl &u) { return u.fileName().startsWith('b'); }), 50);

        // A missing file with a supported extension stays; a symlink loop is never followed.
        QCOMPARE(expandSelection({QUrl::fromLocalFile(d + "/nowhere.png")}).size(), 1);
        touch(d + "/loop/one.png");
        // The link inside the folder points back at the folder itself. A walk that entered it
        // would find one.png again under back/, and again below that.
        QVERIFY(::symlink(QFile::encodeName(d + "/loop").constData(),
                          QFile::encodeName(d + "/loop/back").constData()) == 0);
        QCOMPARE(names(supportedFiles(QUrl::fromLocalFile(d + "/loop"), 200)), QStringList({"one.png"}));
    }

    void languages_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("supported");
        QTest::addColumn<QStringList>("expected");
        const QStringList enRu{"en-US", "ru-RU"};
        // The result follows the order of the setting, not that of the supported list.
        QTest::newRow("ru,en") << "ru,en" << enRu << QStringList{"ru-RU", "en-US"};
        // Both codes lead to zh-Hans, which is listed once; zh-Hant is not added although it is
        // Chinese too.
        QTest::newRow("zh") << "zh zh-hans" << QStringList{"zh-Hans", "zh-Hant"} << QStringList{"zh-Hans"};
        QTest::newRow("en twice") << "en;en-us" << enRu << QStringList{"en-US"};
        // When nothing matches, English is chosen if it is supported, even where it doesn't stand
        // first.
        QTest::newRow("unknown") << "xx" << QStringList{"ru-RU", "en-US"} << QStringList{"en-US"};
        QTest::newRow("empty") << "" << enRu << QStringList{"en-US"};
        // With nothing supported the answer is still en-US, so the list is not left empty.
        QTest::newRow("no supported") << "ru" << QStringList{} << QStringList{"en-US"};
        // A line break doesn't separate codes, so "ru\r\nen" remains one unknown code and the
        // result falls back to English.
        QTest::newRow("crlf") << "ru\r\nen" << enRu << QStringList{"en-US"};
        // Without English among the supported languages the first of them is the fallback.
        QTest::newRow("no english") << "xx" << QStringList{"de-DE", "ru-RU"} << QStringList{"de-DE"};
    }
    void languages()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, supported);
        QFETCH(QStringList, expected);
        QCOMPARE(mapLanguages(parseLanguages(setting), supported), expected);
    }

    void parseSplits()
    {
        // Commas, semicolons and blanks separate, runs of them yield no empty codes, and codes are
        // lowered in case.
        QCOMPARE(parseLanguages(QStringLiteral("ru, EN ;de ")), QStringList({"ru", "en", "de"}));
        QCOMPARE(parseLanguages(QStringLiteral("ru\r\nen")), QStringList({"ru\r\nen"}));
        // A no-break space and an em space around a code are dropped, and a tab separates.
        // Repeated codes stay at this stage; mapLanguages() is what lists a language once.
        QCOMPARE(parseLanguages(QStringLiteral("\u00a0ru\u2003,en\ten")), QStringList({"ru", "en", "en"}));
    }

    void lines()
    {
        QVERIFY(groupIntoLines({}).isEmpty());
        QCOMPARE(layoutText({}), QString());
        // The first two runs differ by 0.005 in height, well within the tolerance of 0.014, and
        // form one line; the third lies 0.2 lower. The upper line comes first.
        const auto l = groupIntoLines({word("верх", 0.1, 0.8), word("строка", 0.25, 0.805), word("низ", 0.1, 0.6)});
        QCOMPARE(l.size(), 2);
        QCOMPARE(l.first().first().text, QStringLiteral("верх"));
        // The width of the gap sets the separator. Here the first run ends at 0.2 and the next
        // starts at 0.5, which gives two spaces; below, a gap of 0.01 gives one.
        QCOMPARE(layoutText({word("привет", 0.1, 0.8), word("мир", 0.5, 0.8)}), QStringLiteral("привет  мир"));
        QCOMPARE(layoutText({word("при", 0.1, 0.8), word("вет", 0.21, 0.8)}), QStringLiteral("при вет"));
        // tolerance = 0.7 x 0.02 = 0.014: 0.014 joins, 0.015 starts a new line.
        QCOMPARE(groupIntoLines({word("a", 0.1, 0.5), word("b", 0.3, 0.5135)}).size(), 1);
        // The steps of 0.0135 and 0.0151 lie a little to each side of the bound, so rounding can't
        // tip either case.
        QCOMPARE(groupIntoLines({word("a", 0.1, 0.5), word("b", 0.3, 0.5151)}).size(), 2);
        // Unescaped in plain text.
        QCOMPARE(layoutText({word("a|b", 0.1, 0.5)}), QStringLiteral("a|b"));
    }

    // On a tilted page the runs of one line step down from left to right by more than the
    // line pitch leaves between lines: regrouped by height alone, neighbouring lines mix.
    void tiltedLinesStayWhole()
    {
        QList<OCRWord> known;
        QList<OCRWord> unknown;
        QStringList expected;
        for (int l = 0; l < 6; ++l) {
            QStringList line;
            for (int r = 0; r < 3; ++r) {
                const double x = 0.1 + 0.3 * r;
                const double y = 0.8 - 0.022 * l - 0.04 * x; // pitch 0.022, slope 0.04
                const QString text = QStringLiteral("l%1r%2").arg(l).arg(r);
                known.append(onLine(l, text, x, y, 0.25));
                unknown.append(word(text, x, y, 0.25));
                line.append(text);
            }
            expected.append(line.join(u' '));
        }
        QCOMPARE(texts(groupIntoLines(known)), expected);
        // Proves that the page is tilted enough for the test to mean something: if heights alone
        // gave the right lines, the check above would say nothing about line ids.
        QVERIFY(texts(groupIntoLines(unknown)) != expected); // what the heights alone give
        // The runs may come in any order.
        std::reverse(known.begin(), known.end());
        QCOMPARE(texts(groupIntoLines(known)), expected);
    }

    // Cells of one row that the recogniser keeps as separate text lines side by side are
    // still one line of the page, so tables come out as before.
    void linesSideBySideShareARow()
    {
        QList<OCRWord> words;
        // Every cell gets an id of its own, so nothing but height and the lack of overlap can
        // bring a row together. Heights within a row differ by at most 0.004.
        int line = 0;
        for (int r = 0; r < 4; ++r) {
            const double y = 0.9 - 0.05 * r;
            for (int c = 0; c < 3; ++c)
                words.append(
                    onLine(line++, QStringLiteral("r%1c%2").arg(r).arg(c), 0.1 + 0.3 * c, y + 0.002 * c, 0.08));
        }
        const QString t = layoutText(words);
        QVERIFY2(t.startsWith(QStringLiteral("| r0c0 | r0c1 | r0c2 |\n|---|---|---|\n| r1c0 | r1c1 | r1c2 |")),
                 qPrintable(t));
        // Four rows and the rule under the header make five lines, hence four breaks and none at
        // the end.
        QCOMPARE(t.count(u'\n'), 4);
        // Two lines over one another stay two lines however close their heights.
        const auto close = groupIntoLines({onLine(0, "a", 0.1, 0.5, 0.3), onLine(1, "b", 0.2, 0.505, 0.3)});
        QCOMPARE(texts(close), (QStringList{"b", "a"}));
    }

    // The same lines as the quadratic grouping gave, on small pages of every shape: runs of
    // known and unknown lines side by side, over one another, touching, without width.
    void groupingMatchesTheQuadraticOne_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("lineIds");
        QTest::addColumn<double>("spread");
        QTest::newRow("one row of cells") << 1 << 30 << 30 << 0.0;
        QTest::newRow("cells and unknown runs") << 2 << 30 << 10 << 0.01;
        QTest::newRow("few lines, many runs") << 3 << 40 << 4 << 0.02;
        QTest::newRow("all unknown") << 4 << 25 << 0 << 0.03;
        QTest::newRow("dense overlaps") << 5 << 60 << 20 << 0.005;
        QTest::newRow("tall page") << 6 << 60 << 60 << 0.5;
        // The remainders vary the shape with the seed. Seed 36 gives 37 runs, no line ids and a
        // spread of 0.011; seed 37 gives a single run; seed 25 has a spread of 0, which puts all
        // its runs at one height.
        for (int seed = 10; seed < 40; ++seed)
            QTest::addRow("random %d", seed) << seed << 1 + seed % 37 << seed % 9 << 0.001 * (seed % 25);
    }
    void groupingMatchesTheQuadraticOne()
    {
        QFETCH(int, seed);
        QFETCH(int, count);
        QFETCH(int, lineIds);
        QFETCH(double, spread);
        // A fixed seed builds the same page on every run, so a row that fails can be repeated.
        QRandomGenerator random{quint32(seed)};
        QList<OCRWord> words;
        for (int i = 0; i < count; ++i) {
            // Coarse steps make ties, touching edges and zero widths common.
            const double x = random.bounded(20) * 0.05;
            // Eleven heights, from 0.5 to 0.5 plus the spread. With a spread of 0.02 neighbouring
            // steps are 0.002 apart, so many runs fall near one another and some on either side of
            // the tolerance.
            const double y = 0.5 + random.bounded(11) * spread / 10;
            const double w = random.bounded(5) * 0.025;
            // Where there are line ids, about three runs in four get one and the rest stay
            // unknown. With lineIds at 0 all are unknown, and the test for it comes first because
            // a range of 0 has no number to draw.
            const int line = lineIds > 0 && random.bounded(4) != 0 ? int(random.bounded(lineIds)) : -1;
            words.append(onLine(line, QStringLiteral("w%1").arg(i), x, y, w, 0.02));
        }
        // Compares the runs themselves and their order, not only which line they fall in, so the
        // faster grouping has to settle ties in the same way. The numbered texts tell apart runs
        // with equal boxes.
        QCOMPARE(groupIntoLines(words), quadraticGroupIntoLines(words));
    }

    void tables_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("extraSingles");
        QTest::addColumn<bool>("table");
        // Three full rows are enough for a table and two are not. Rows with a single run count
        // against it: six full rows out of ten still make one, five out of ten don't.
        QTest::newRow("3 full") << 3 << 0 << true;
        QTest::newRow("3 full + 1 single") << 3 << 1 << true;
        QTest::newRow("2 full") << 2 << 0 << false;
        QTest::newRow("6 of 10") << 6 << 4 << true;
        QTest::newRow("5 of 10") << 5 << 5 << false;
    }
    void tables()
    {
        QFETCH(int, rows);
        QFETCH(int, extraSingles);
        QFETCH(bool, table);
        QList<OCRWord> words;
        for (int r = 0; r < rows + extraSingles; ++r) {
            const double y = 0.9 - 0.05 * r;
            words.append(word(QStringLiteral("r%1c0").arg(r), 0.1, y, 0.08));
            // Rows past the full ones get only their first cell, in line with the first column, so
            // position alone doesn't tell them from table rows.
            if (r < rows) {
                words.append(word(QStringLiteral("r%1c1").arg(r), 0.4, y, 0.08));
                words.append(word(QStringLiteral("r%1c2").arg(r), 0.7, y, 0.08));
            }
        }
        const QString t = layoutText(words);
        // Compared with the flag rather than merely required, so the rows that must not become a
        // table are checked as well.
        QCOMPARE(t.startsWith(QStringLiteral("| r0c0 | r0c1 | r0c2 |\n|---|---|---|")), table);
        // Single runs after the last full row are no rows: they follow the table as lines.
        if (table && extraSingles > 0)
            QVERIFY2(t.contains(QStringLiteral("| r%1c2 |\n\nr%2c0").arg(rows - 1).arg(rows)), qPrintable(t));
    }

    // A page header and a figure caption stay out of the table, and make no columns of their
    // own: every column holds a cell of some row.
    void headerAndCaptionStayOutOfTables()
    {
        // The header starts at 0.42, close to the middle column at 0.4, and the caption further
        // down at 0.55, halfway between two columns. Either could be taken for a cell or for the
        // start of a fourth column.
        QList<OCRWord> words{word("Отчёт за квартал", 0.42, 0.95, 0.2)};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                words.append(word(QStringLiteral("r%1c%2").arg(r).arg(c), 0.1 + 0.3 * c, 0.85 - 0.05 * r, 0.08));
        words.append(word("Рис. 1. Продажи", 0.55, 0.55, 0.25));
        QCOMPARE(layoutText(words), QStringLiteral("Отчёт за квартал\n\n"
                                                   "| r0c0 | r0c1 | r0c2 |\n|---|---|---|\n"
                                                   "| r1c0 | r1c1 | r1c2 |\n| r2c0 | r2c1 | r2c2 |\n"
                                                   "| r3c0 | r3c1 | r3c2 |\n\n"
                                                   "Рис. 1. Продажи"));
    }

    // A page set in two columns is read column by column, left first; a line across the gutter
    // (a title, a caption) stays where it stands, between the columns above and below it; a
    // running head is read first. Terms beside their descriptions, one column and tables are
    // read across as before.
    void columnsInReadingOrder_data()
    {
        // The kind picks the page that columnsInReadingOrder() builds. The line texts are spelled
        // out both here and there and must be kept alike.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        const auto column = [](const QString &side, int from, int to) {
            QStringList lines;
            for (int i = from; i <= to; ++i)
                lines.append(QStringLiteral("%1 column line %2 of prose text").arg(side).arg(i));
            return lines;
        };
        QTest::newRow("two columns under a title")
            << "title"
            << (QStringList{"A title across both columns of the page"} + column("left", 1, 20) + column("right", 1, 20))
                   .join(u'\n');
        QTest::newRow("a caption across the middle") << "caption"
                                                     << (column("left", 1, 10) + column("right", 1, 10) +
                                                         QStringList{"Figure 1. A caption across both columns"} +
                                                         column("left", 11, 20) + column("right", 11, 20))
                                                            .join(u'\n');
        // The page number and the head are two runs far apart on one line, hence the two spaces
        // between them.
        QTest::newRow("a running head")
            << "head"
            << (QStringList{"132  INDEX OF TERMS"} + column("left", 1, 20) + column("right", 1, 20)).join(u'\n');
        QTest::newRow("a long line reaching into the gutter")
            << "long" << (column("left", 1, 20) + column("right", 1, 20)).join(u'\n');
        QStringList terms;
        for (int i = 1; i <= 20; ++i)
            terms.append(QStringLiteral("ls%1  lists the files of a folder, one a line, sorted by name").arg(i));
        QTest::newRow("terms beside descriptions") << "terms" << terms.join(u'\n');
        QTest::newRow("one column") << "one" << column("only", 1, 30).join(u'\n');
    }
    void columnsInReadingOrder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        constexpr double kPitch = 0.025;
        constexpr double kHeight = 0.012;
        // Takes the top edge of the run and subtracts the height, because the box is stored by its
        // lower edge.
        const auto run = [&](const QString &text, double x, double w, double top) {
            return OCRWord{text, QRectF(x, top - kHeight, w, kHeight)};
        };
        QList<OCRWord> words;
        // Lines `from`..`to` of both columns, the first of them at `top`.
        const auto columns = [&](int from, int to, double top) {
            for (int i = from; i <= to; ++i) {
                const double y = top - (i - from) * kPitch;
                // The left column spans 0.08 to 0.46 and the right one 0.54 to 0.92, which leaves
                // a gutter 0.08 wide around 0.5.
                words.append(run(QStringLiteral("left column line %1 of prose text").arg(i), 0.08, 0.38, y));
                words.append(run(QStringLiteral("right column line %1 of prose text").arg(i), 0.54, 0.38, y));
            }
        };
        if (kind == u"title") {
            words.append(run("A title across both columns of the page", 0.2, 0.6, 0.95));
            columns(1, 20, 0.9);
        } else if (kind == u"caption") {
            columns(1, 10, 0.9);
            // The caption's top is at 0.6375, halfway between the last line above it at 0.675 and
            // the first below it at 0.6. It spans 0.25 to 0.75 and so crosses the gutter, which
            // splits the page into two pairs of columns.
            words.append(run("Figure 1. A caption across both columns", 0.25, 0.5, 0.9 - 10.5 * kPitch));
            columns(11, 20, 0.9 - 12 * kPitch);
        } else if (kind == u"long") {
            columns(1, 20, 0.9);
            // Line 7 of the left column runs on past the middle of the gutter.
            words[12].box.setWidth(0.425);
        } else if (kind == u"head") {
            // Neither run crosses the gutter: one stands over the left column, the other over the
            // right. Read by columns they would be torn apart, yet the line is expected whole and
            // first.
            words.append(run("132", 0.08, 0.03, 0.97));
            words.append(run("INDEX OF TERMS", 0.7, 0.22, 0.97));
            columns(1, 20, 0.9);
        } else if (kind == u"terms") {
            // The strip from 0.12 to 0.3 is free on every line, just as a gutter would be, but the
            // left side holds only short terms. Reading down it would part each term from its
            // description.
            for (int i = 1; i <= 20; ++i) {
                const double y = 0.9 - (i - 1) * kPitch;
                words.append(run(QStringLiteral("ls%1").arg(i), 0.08, 0.04, y));
                words.append(run("lists the files of a folder, one a line, sorted by name", 0.3, 0.6, y));
            }
        } else {
            for (int i = 1; i <= 30; ++i)
                words.append(
                    run(QStringLiteral("only column line %1 of prose text").arg(i), 0.08, 0.84, 0.9 - i * kPitch));
        }
        // Whatever order the recogniser reports the runs in.
        std::reverse(words.begin(), words.end());
        QCOMPARE(layoutText(words), expected);
    }

    // Rows of cells that fall into columns are still a table, as before.
    void tablesAreNoColumns()
    {
        // The cells leave two free strips down all twelve rows, which could pass for gutters. The
        // table must win over reading by columns.
        QList<OCRWord> words;
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 3; ++c)
                words.append(word(QStringLiteral("r%1c%2").arg(r).arg(c), 0.1 + 0.35 * c, 0.9 - 0.05 * r, 0.08));
        QVERIFY(layoutText(words).startsWith(QStringLiteral("| r0c0 | r0c1 | r0c2 |\n|---|---|---|\n")));
    }

    // Lines set in a monospaced face keep their indentation in character cells; prose keeps none.
    void codeKeepsItsIndentation()
    {
        // The width of one character cell. Each run starts its indent times this width to the
        // right of 0.1, and is as wide as its characters.
        constexpr double kPitch = 0.01;
        const auto code = [](int line, const QString &text, int indent) {
            return OCRWord{text, QRectF(0.1 + indent * kPitch, 0.9 - 0.03 * line, text.size() * kPitch, 0.02), line,
                           kPitch};
        };
        // The indentation is the distance from the block's margin measured in cells: the second
        // line starts at 0.14, and (0.14 - 0.1) / 0.01 gives four spaces.
        QCOMPARE(layoutText({code(0, "def total(items):", 0), code(1, "if not items:", 4), code(2, "return 0", 8),
                             code(3, "return sum(items)", 4)}),
                 QStringLiteral("def total(items):\n    if not items:\n        return 0\n    return sum(items)"));
        // The block's leftmost line sets the margin, wherever it stands on the page.
        QCOMPARE(layoutText({code(0, "x = 1", 2), code(1, "y = 2", 0)}), QStringLiteral("  x = 1\ny = 2"));
        // A line too short to tell joins the block it stands in, and only such a block.
        OCRWord shortLine = code(2, "return 0", 8);
        // A negative pitch marks the line as too short to tell, while its size still gives the
        // width of a cell.
        shortLine.pitch = -kPitch;
        QCOMPARE(layoutText({code(0, "def f():", 0), code(1, "if x:", 4), shortLine}),
                 QStringLiteral("def f():\n    if x:\n        return 0"));
        // The same short line next to prose loses its eight cells of indentation, because there is
        // no code block for it to join.
        QCOMPARE(layoutText({word("Итого", 0.1, 0.9), shortLine}), QStringLiteral("Итого\nreturn 0"));
        // These runs carry no pitch, so the first line's offset of 0.04 is taken as a paragraph
        // indent and dropped.
        QCOMPARE(layoutText({word("Первая строка абзаца", 0.14, 0.9, 0.3), word("вторая строка", 0.1, 0.87, 0.3)}),
                 QStringLiteral("Первая строка абзаца\nвторая строка"));
    }

    void tableCells()
    {
        // Runs go to the nearest column start and those in one cell are joined by a space: 0.12
        // falls to 0.1. A bar inside a cell is escaped, as it would otherwise end the cell, and
        // columns without runs still get an empty cell.
        const QList<QList<OCRWord>> l{{word("a|b", 0.1, 0.5), word("x", 0.12, 0.5), word("mid", 0.25, 0.5)}};
        // 0.25 is exactly halfway between 0.1 and 0.4: the left start wins.
        QCOMPARE(tableMarkdown(l, {0.1, 0.4, 0.7}), QStringLiteral("| a\\|b x mid |  |  |\n|---|---|---|"));
    }

    void colors_data()
    {
        QTest::addColumn<double>("r");
        QTest::addColumn<double>("g");
        QTest::addColumn<double>("b");
        QTest::addColumn<QString>("name");
        QTest::newRow("white") << 1.0 << 1.0 << 1.0 << "белый";
        QTest::newRow("black") << 0.0 << 0.0 << 0.0 << "чёрный";
        QTest::newRow("blue") << 0.0 << 0.0 << 1.0 << "синий";
        // This colour, the beige and the orange below all have a hue of 30 degrees, as green lies
        // halfway between blue and red in each. Only brightness and saturation tell the three
        // names apart.
        QTest::newRow("brown") << 0.5 << 0.3 << 0.1 << "коричневый";
        QTest::newRow("green") << 0.2 << 0.8 << 0.2 << "зелёный";
        QTest::newRow("beige") << 0.9 << 0.8 << 0.7 << "бежевый";
        QTest::newRow("orange") << 0.9 << 0.5 << 0.1 << "оранжевый";
        QTest::newRow("dark grey") << 0.3 << 0.3 << 0.3 << "тёмно-серый";
        QTest::newRow("dark red") << 0.35 << 0.05 << 0.05 << "тёмно-красный";
        QTest::newRow("dark yellow") << 0.4 << 0.4 << 0.1 << "тёмно-жёлтый";
        QTest::newRow("blue 2") << 0.15 << 0.15 << 0.9 << "синий";
        // Greys are split by brightness: 0.1 still counts as black, while 0.3 is dark grey.
        QTest::newRow("near black") << 0.1 << 0.1 << 0.1 << "чёрный";
        // Red and green tie for the largest channel, and the answer must be yellow rather than
        // red.
        QTest::newRow("red formula") << 0.9 << 0.9 << 0.2 << "жёлтый";
        QTest::newRow("self-test brown") << 0.55 << 0.35 << 0.2 << "коричневый";
        QTest::newRow("self-test green") << 0.2 << 0.6 << 0.25 << "зелёный";
    }
    void colors()
    {
        QFETCH(double, r);
        QFETCH(double, g);
        QFETCH(double, b);
        QFETCH(QString, name);
        QCOMPARE(classifyColor(r, g, b), name);
    }

    void regions_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<bool>("topLeft");
        QTest::addColumn<QString>("name");
        QTest::newRow("top left") << QRectF(0.05, 0.85, 0.1, 0.1) << false << "сверху слева";
        QTest::newRow("centre") << QRectF(0.45, 0.45, 0.1, 0.1) << false << "в центре";
        // The flag turns the vertical axis over: a y of 0.85 is near the bottom when the origin is
        // at the top left, and near the top otherwise.
        QTest::newRow("top-left origin low") << QRectF(0.85, 0.85, 0.1, 0.1) << true << "снизу справа";
        QTest::newRow("top-left origin high") << QRectF(0.85, 0.05, 0.1, 0.1) << true << "сверху справа";
        // Rectangles without size put the tested point exactly on a bound. A value on a bound
        // belongs to the part after it: one third is already the middle and two thirds already the
        // right side.
        QTest::newRow("on a third") << QRectF(1.0 / 3, 1.0 / 3, 0, 0) << false << "в центре";
        QTest::newRow("on two thirds") << QRectF(2.0 / 3, 0.1, 0, 0) << false << "снизу справа";
        // The far edge still belongs to the last third; there is no fourth part for it to fall
        // into.
        QTest::newRow("at 1.0") << QRectF(1.0, 1.0, 0, 0) << false << "сверху справа";
    }
    void regions()
    {
        QFETCH(QRectF, rect);
        QFETCH(bool, topLeft);
        QFETCH(QString, name);
        QCOMPARE(regionName(rect, topLeft), name);
    }

    void sizes_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("analysis");
        QTest::addColumn<QSize>("thumbnail");
        // Analysis doesn't enlarge a small picture, but the thumbnail is scaled up until its
        // longer side is 96.
        QTest::newRow("small") << QSize(50, 50) << QSize(50, 50) << QSize(96, 96);
        // Scaled by 1400 / 4000 = 0.35, so 1000 becomes 350. The thumbnail is worked out from that
        // size: 350 * 96 / 1400 = 24.
        QTest::newRow("wide") << QSize(4000, 1000) << QSize(1400, 350) << QSize(96, 24);
        QTest::newRow("fits") << QSize(1400, 700) << QSize(1400, 700) << QSize(96, 48);
    }
    void sizes()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, analysis);
        QFETCH(QSize, thumbnail);
        QImage img(image, QImage::Format_RGB32);
        img.fill(Qt::gray);
        QCOMPARE(downscale(PageImage{img, 6}, kAnalysisMaxSide).image.size(), analysis);
        // Scaling leaves the orientation value as it was; it must travel with the pixels.
        QCOMPARE(downscale(PageImage{img, 6}, kAnalysisMaxSide).orientation, 6);
        QCOMPARE(thumbnailSize(analysis), thumbnail);
    }

    void pageSizes_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("2.0") << 2.0 << QSize(1224, 1584);
        // At a full scale of 10 the page would be 6120 x 7920, about 48 million pixels. The
        // expected size has the same proportions but a little under 24 million.
        QTest::newRow("10") << 10.0 << QSize(4306, 5573);
        // Too small a scale is raised: 306 x 396 is half of 612 x 792. NaN and infinity end at
        // this same size instead of reaching the conversion to whole pixels.
        QTest::newRow("0.1") << 0.1 << QSize(306, 396);
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QSize(306, 396);
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << QSize(306, 396);
    }
    void pageSizes()
    {
        QFETCH(double, scale);
        QFETCH(QSize, pixels);
        QCOMPARE(pagePixelSize(QSizeF(612, 792), scale), std::optional(pixels));
        // At this scale the page would be only two pixels wide, and it gets no size at all.
        QVERIFY(!pagePixelSize(QSizeF(1, 792), 2.0));
    }

    void colorStatsOfFlatImages()
    {
        QImage white(50, 50, QImage::Format_RGB32);
        white.fill(Qt::white);
        auto [colors, brightness] = colorStats(white);
        QCOMPARE(colors, QList<ColorShare>({{QStringLiteral("белый"), 100}}));
        // The fallback of -1 can't equal a real brightness, so an absent value fails the
        // comparison.
        QCOMPARE(brightness.value_or(-1), 1.0);
        QImage clear(40, 40, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        std::tie(colors, brightness) = colorStats(clear);
        // Fully transparent pixels are counted as black with a brightness of 0; they are not
        // skipped.
        QCOMPARE(colors, QList<ColorShare>({{QStringLiteral("чёрный"), 100}}));
        QCOMPARE(brightness.value_or(-1), 0.0);
        // One pixel among 96 x 96 still shows 1%.
        QImage dot(96, 96, QImage::Format_RGB32);
        // One pixel of 9216 is about 0.01%, which would round to 0. A colour that is present is
        // shown with at least 1%, after the larger share.
        dot.fill(Qt::white);
        dot.setPixel(5, 5, qRgb(0, 0, 255));
        std::tie(colors, brightness) = colorStats(dot);
        QCOMPARE(colors.size(), 2);
        QCOMPARE(colors.at(1), (ColorShare{QStringLiteral("синий"), 1}));
    }

    void findingsText_data()
    {
        QTest::addColumn<double>("brightness");
        QTest::addColumn<QString>("word");
        // Both bounds, 0.35 and 0.65, belong to the middle band. The band is chosen from the exact
        // value and not from the printed one, so 0.651 prints as 0.65 yet counts as bright, and
        // 0.349 prints as 0.35 yet counts as dim.
        QTest::newRow("0.35") << 0.35 << "0.35 (средне)";
        QTest::newRow("0.65") << 0.65 << "0.65 (средне)";
        QTest::newRow("0.651") << 0.651 << "0.65 (ярко)";
        QTest::newRow("0.349") << 0.349 << "0.35 (тускло)";
    }
    void findingsText()
    {
        QFETCH(double, brightness);
        QFETCH(QString, word);
        VisualDetail d;
        // Without findings the text is empty, so the brightness line set next is the only one
        // expected.
        QCOMPARE(detailText(d), QString());
        d.brightness = brightness;
        QCOMPARE(detailText(d), QStringLiteral("• Освещённость: ") + word);
    }

    void findingsLines()
    {
        VisualDetail d;
        d.labels = {{QStringLiteral("cabinet"), 0.77}, {QStringLiteral("desk"), 0.5}};
        d.contourCount = 5;
        d.nestedContours = 2;
        d.faces = 1;
        d.faceRegions = {QStringLiteral("в центре")};
        d.colors = {{QStringLiteral("белый"), 60}, {QStringLiteral("чёрный"), 40}};
        d.documents = 1;
        d.barcodes = {QStringLiteral("QRCode: x")};
        // The lines come in a fixed order, whatever order the fields were set in. Hands are left
        // out of the people line because their count was not set.
        QCOMPARE(detailText(d), QStringLiteral("• Категории: cabinet (0.77), desk (0.50)\n"
                                               "• Фигуры: контуров 5, вложенных 2\n"
                                               "• Люди: поз 0, лиц 1 (расположение: в центре)\n"
                                               "• Цвета кадра: белый 60%, чёрный 40%\n"
                                               "• Областей, похожих на документы: 1\n"
                                               "• Штрихкоды: QRCode: x"));
        VisualDetail hands;
        hands.hands = 2;
        // Hands alone are enough for the people line. The zero counts of poses and faces are then
        // printed too, while all the other lines stay away.
        QCOMPARE(detailText(hands), QStringLiteral("• Люди: поз 0, лиц 0, рук 2"));
    }

    void reportForms()
    {
        // A result with an error yields just the warning, with no page count and no mode.
        RecognitionResult failed{QUrl::fromLocalFile("/tmp/x.png"),
                                 {},
                                 RecognitionError{RecognitionError::Kind::unreadable, "x.png"}.description()};
        QCOMPARE(
            markdown(failed, RecognitionMode::full),
            QStringLiteral(
                "⚠️ Распознавание «x.png»: не удалось открыть файл «x.png»"));

        VisualDetail colours;
        colours.colors = {{QStringLiteral("белый"), 100}};
        // A single page gets no page heading. The suffix in capitals is still recognised as an
        // image.
        RecognitionResult one{QUrl::fromLocalFile("/tmp/photo.JPEG"), {{1, QStringLiteral("Итого 42"), colours}}, {}};
        QCOMPARE(
            markdown(one, RecognitionMode::full),
            QStringLiteral("🔍 Распознано «photo.JPEG» (изображение, страниц: 1; режим: Текст + объекты):\n\n"
                           "Итого 42\n\nДетальный анализ изображения (локальный Vision):\n• Цвета кадра: белый 100%"));

        // An empty text means that the page was read and nothing was found, which the report says.
        // The first page also carries a detail, but text mode prints no analysis section. With two
        // pages each gets its heading.
        RecognitionResult two{QUrl::fromLocalFile("/tmp/report.PDF"),
                              {{1, QString(), VisualDetail{}}, {2, QStringLiteral("b"), std::nullopt}},
                              {}};
        QCOMPARE(markdown(two, RecognitionMode::text),
                 QStringLiteral("🔍 Распознано «report.PDF» (PDF, страниц: 2; режим: Текст (OCR)):\n\n— Страница 1 —\n\n"
                                "(текст не найден)\n\n— Страница 2 —\n\nb"));
        // Here the text has no value at all, so no text section appears, not even the note that
        // none was found. An empty detail, by contrast, is reported as nothing significant.
        RecognitionResult shapes{QUrl::fromLocalFile("/tmp/s.png"), {{1, std::nullopt, VisualDetail{}}}, {}};
        QCOMPARE(markdown(shapes, RecognitionMode::shapes),
                 QStringLiteral("🔍 Распознано «s.png» (изображение, страниц: 1; режим: Фигуры и объекты):\n\n"
                                "Детальный анализ изображения (локальный Vision):\n(значимого не обнаружено)"));
    }

    // A page read after turning it upright says how it lay, before its text; one read as it lay
    // says nothing.
    void turnedPageLine_data()
    {
        QTest::addColumn<int>("quarterTurns");
        QTest::addColumn<QString>("line");
        QTest::newRow("as it lay") << 0 << QString();
        // The quarter turns count anticlockwise: 3 of them are the same as one clockwise, and 1 is
        // a single turn anticlockwise.
        QTest::newRow("turned clockwise") << 3
                                          << "↻ Страница была повёрнута на 90° по часовой стрелке; текст прочитан "
                                             "после поворота.\n\n";
        QTest::newRow("upside down") << 2
                                     << "↻ Страница была перевёрнута вверх ногами; текст прочитан после поворота.\n\n";
        QTest::newRow("turned anticlockwise")
            << 1 << "↻ Страница была повёрнута на 90° против часовой стрелки; текст прочитан после поворота.\n\n";
    }
    void turnedPageLine()
    {
        QFETCH(int, quarterTurns);
        QFETCH(QString, line);
        RecognizedPage page{1, QStringLiteral("Итого 42"), std::nullopt};
        page.quarterTurns = quarterTurns;
        const RecognitionResult r{QUrl::fromLocalFile("/tmp/scan.png"), {page}, {}};
        // The line stands between the report's heading and the text, and brings its own blank
        // line, so an empty one leaves no gap.
        QCOMPARE(markdown(r, RecognitionMode::text),
                 QStringLiteral("🔍 Распознано «scan.png» (изображение, страниц: 1; режим: Текст (OCR)):\n\n") + line +
                     QStringLiteral("Итого 42"));
    }

    // A library that throws on one page leaves that page marked, never the worker's caller.
    void throwingPageWorkStaysInThePage()
    {
        const RecognizedPage ok = guardedPage(3, [] { return RecognizedPage{3, QStringLiteral("a"), std::nullopt}; });
        QVERIFY(!ok.failed);
        QCOMPARE(ok.text, std::optional(QStringLiteral("a")));
        // One function throws a standard exception and the other a plain int, so catching
        // std::exception alone is not enough. The return type is written out because a body that
        // only throws would otherwise be deduced as void.
        for (const std::function<RecognizedPage()> &work : QList<std::function<RecognizedPage()>>{
                 []() -> RecognizedPage { throw std::runtime_error("resize: size 0"); },
                 []() -> RecognizedPage { throw 42; }}) {
            const RecognizedPage page = guardedPage(2, work);
            QVERIFY(page.failed);
            // The work returned no page, so the number can only come from the argument.
            QCOMPARE(page.number, 2);
            QVERIFY(!page.text && !page.detail);
        }
        // A failed page keeps its place and heading in the report, and the pages around it keep
        // their text.
        RecognizedPage failed{2, std::nullopt, std::nullopt};
        failed.failed = true;
        const RecognitionResult r{
            QUrl::fromLocalFile("/tmp/a.pdf"), {{1, QStringLiteral("x"), std::nullopt}, failed}, {}};
        QCOMPARE(
            markdown(r, RecognitionMode::full),
            QStringLiteral(
                "🔍 Распознано «a.pdf» (PDF, страниц: 2; режим: Текст + объекты):\n\n— Страница 1 —\n\n"
                "x\n\n— Страница 2 —\n\n⚠️ Страницу не удалось распознать: "
                "сбой "
                "библиотеки "
                "распознавания."));
        const RecognitionError error{RecognitionError::Kind::failed, "a.png"};
        QCOMPARE(error.description(),
                 QStringLiteral("не удалось распознать файл «a.png»: сбой библиотеки распознавания"));
    }

    void pageLimitLine_data()
    {
        // The counts cover the Russian plural forms: 24 and 102 take the form for 2 to 4, 5 takes
        // the general plural, and 21 the singular. 11 and 12 take the general plural although they
        // end in 1 and 2. A count of 1 is worded without its number.
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("line");
        QTest::newRow("24 of 153")
            << 24 << 153
            << "⚠️ Распознаны первые 24 страницы из 153 (предел в "
               "настройках)";
        QTest::newRow("1 of 2") << 1 << 2
                                << "⚠️ Распознана первая страница из 2 (предел в "
                                   "настройках)";
        QTest::newRow("5 of 9") << 5 << 9
                                << "⚠️ Распознаны первые 5 страниц из 9 (предел в "
                                   "настройках)";
        QTest::newRow("11 of 40")
            << 11 << 40
            << "⚠️ Распознаны первые 11 страниц из 40 (предел в "
               "настройках)";
        QTest::newRow("12 of 40")
            << 12 << 40
            << "⚠️ Распознаны первые 12 страниц из 40 (предел в "
               "настройках)";
        QTest::newRow("21 of 40")
            << 21 << 40
            << "⚠️ Распознана первая 21 страница из 40 (предел в "
               "настройках)";
        QTest::newRow("102 of 500")
            << 102 << 500
            << "⚠️ Распознаны первые 102 страницы из 500 (предел в "
               "настройках)";
    }
    void pageLimitLine()
    {
        QFETCH(int, read);
        QFETCH(int, total);
        QFETCH(QString, line);
        RecognitionResult r{QUrl::fromLocalFile("/tmp/long.pdf"), {{1, QStringLiteral("a"), std::nullopt}}, {}};
        // The heading counts the pages held in the result, here one, while the limit line takes
        // both its numbers from this field.
        r.cut = PageLimit{read, total};
        QCOMPARE(markdown(r, RecognitionMode::text),
                 QStringLiteral("🔍 Распознано «long.pdf» (PDF, страниц: 1; режим: Текст (OCR)):\n\n") + line +
                     QStringLiteral("\n\na"));
    }

    void sidecar()
    {
        QTemporaryDir dir;
        const QString doc = dir.path() + "/scan.pdf";
        touch(doc);
        RecognitionResult r{QUrl::fromLocalFile(doc), {{1, QStringLiteral("текст"), std::nullopt}}, {}};
        const QString report = markdown(r, RecognitionMode::text);
        QCOMPARE(saveSidecarMarkdown(r, RecognitionMode::text),
                 std::optional(QUrl::fromLocalFile(dir.path() + "/scan.md")));
        QCOMPARE(readAll(dir.path() + "/scan.md"), report);
        const QUrl second = QUrl::fromLocalFile(dir.path() + "/scan.распознано.md");
        // scan.md now exists, so the second name is used, although the report would be the same.
        // From then on that second file is replaced on every save, and scan.md keeps its first
        // content.
        QCOMPARE(saveSidecarMarkdown(r, RecognitionMode::text), std::optional(second));
        r.pages[0].text = QStringLiteral("другой");
        QCOMPARE(saveSidecarMarkdown(r, RecognitionMode::text), std::optional(second));
        QCOMPARE(readAll(second.toLocalFile()), markdown(r, RecognitionMode::text));
        QCOMPARE(readAll(dir.path() + "/scan.md"), report);
        // The document and the two reports. Hidden files are listed too, so a leftover temporary
        // whose name starts with a dot would be counted.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // no temporary left

        RecognitionResult failed = r;
        // A result with an error gets no sidecar, even though it still has pages.
        failed.error = QStringLiteral("x");
        QVERIFY(!saveSidecarMarkdown(failed, RecognitionMode::text));
    }

    void sidecarNeverWritesThroughSymlinks()
    {
        QTemporaryDir dir;
        const QString victim = dir.path() + "/victim.txt";
        touch(victim);
        const QString doc = dir.path() + "/a.png";
        // Dangling and live links at both names: neither target is written.
        QVERIFY(::symlink(QFile::encodeName(dir.path() + "/elsewhere").constData(),
                          QFile::encodeName(dir.path() + "/a.md").constData()) == 0);
        // The target exists and is empty, so a single byte written through this link would show in
        // the check below.
        QVERIFY(::symlink(QFile::encodeName(victim).constData(),
                          QFile::encodeName(dir.path() + "/a.распознано.md").constData()) == 0);
        RecognitionResult r{QUrl::fromLocalFile(doc), {{1, QStringLiteral("t"), std::nullopt}}, {}};
        // A dangling link counts as a name already taken, although its target doesn't exist, so
        // the second name is used. The link found there is replaced by a regular file and its
        // target is not touched.
        QCOMPARE(saveSidecarMarkdown(r, RecognitionMode::text),
                 std::optional(QUrl::fromLocalFile(dir.path() + "/a.распознано.md")));
        QCOMPARE(readAll(victim), QString());
        QVERIFY(!QFileInfo::exists(dir.path() + "/elsewhere"));
        QVERIFY(!QFileInfo(dir.path() + "/a.распознано.md").isSymLink());
    }
};

// The moc output is included at the end because the class with Q_OBJECT is declared in this source
// file and not in a header; the generated code needs its full definition.
QUENDRA_TEST_GUI_MAIN(RecognitionLogicTest)
#include "tst_recognition_logic.moc"
