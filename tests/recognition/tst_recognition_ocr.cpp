/*
 * Checks text recognition against pages whose words are known: a test paints text, saves it as a
 * PDF or picture in one temporary directory, runs the recognition service on it and compares the
 * result with what was painted. The skew tests call PageSkew directly on images in memory, and the
 * last test starts the real executable. A function ending in _data fills a table, and Qt Test runs
 * the function of the same name without the suffix once per row. Rows of a test reuse one file
 * name, so each row has to write its file before reading it.
 */
#include "Fixtures.h"
#include "platform/PageSkew.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using namespace RecognitionService;

// Text recognition end to end on small documents made in code. Kept to a few pages:
// recognition is slow under the sanitizers.
class RecognitionOcrTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Everything the tests write goes under m_dir, which QTemporaryDir removes when the test
    // object is destroyed. The function only joins strings, so a returned path need not exist.
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }

    // The rows of a blood test's table, a heading row first.
    static QList<QStringList> labRows()
    {
        // Both table painters index columns 0 to 3, so each row needs exactly four cells. Each
        // cell must also stay a single word without spaces: ruledTableReadsItsWordsOnly splits the
        // recognized text at spaces and compares it word by word.
        return {{"Показатель", "Значение", "Норма", "Единицы"}, {"Глюкоза", "5.1", "3.3-5.5", "ммоль/л"},
                {"Мочевина", "4.0", "2.5-8.3", "ммоль/л"},      {"Белок", "72", "64-83", "г/л"},
                {"Железо", "18", "9-30", "мкмоль/л"},           {"Натрий", "140", "135-145", "ммоль/л"}};
    }

    // A four-column table of `rows` on a page as wide as a scanned letter's.
    static QImage tablePage(const QList<QStringList> &rows)
    {
        // The height suits a handful of rows: baselines start at 100 and step by 56, so the six
        // rows of labRows end at 100 + 5 * 56 = 380. From the eighth row on, the text would come
        // within 30 pixels of the bottom edge or fall off the page.
        QImage page(1224, 520, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(24);
        p.setFont(font);
        p.setPen(Qt::black);
        // Fixed column starts with wide empty gaps between them. No rules are drawn here, so the
        // gaps are all that tells the columns apart.
        const double xs[] = {80, 380, 620, 880};
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 4; ++c)
                p.drawText(QPointF(xs[c], 100 + r * 56), rows[r][c]);
        return page;
    }

    // The same table set as a printed document rules it at 150 dpi: every cell framed by
    // lines `rule` pixels wide, each column as wide as its widest text, which comes within two
    // pixels of the rule on its right.
    static QImage ruledTablePage(const QList<QStringList> &rows, int rule)
    {
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(18);
        const QFontMetricsF metrics(font);
        // Holds the x of every vertical rule, the left border first. Each column appends the next
        // one: 6 pixels of padding, the widest text, then 2 pixels. With a widest text of 100 the
        // second rule lies at 130 + 6 + 100 + 2 = 238. Four columns give five rules.
        QList<double> xs{130};
        for (int c = 0; c < 4; ++c) {
            double widest = 0;
            for (const QStringList &row : rows)
                widest = std::max(widest, metrics.horizontalAdvance(row[c]));
            xs.append(xs.last() + 6 + widest + 2);
        }
        // The page can only be sized once the last rule is known. It leaves 130 pixels on either
        // side and 60 above and below: six rows give a height of 120 + 6 * 32 = 312, with the
        // table running from 60 to 252.
        QImage page(int(xs.last()) + 130, 120 + int(rows.size()) * 32, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        p.setFont(font);
        const double top = 60, pitch = 32;
        p.setPen(QColor(0, 0, 200));
        // The baseline sits 10 pixels above the rule that closes the row: row 0 has its baseline
        // at 60 + 32 - 10 = 82 and its lower rule at 92.
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 4; ++c)
                p.drawText(QPointF(xs[c] + 6, top + (r + 1) * pitch - 10), rows[r][c]);
        // The rules are drawn after the text and centred on their x, so a wider pen eats into the
        // 2 pixel gap at the right of the widest text. At 3 pixels a rule reaches about 1.5 to
        // each side, which leaves about half a pixel.
        p.setPen(QPen(Qt::black, rule));
        const double bottom = top + double(rows.size()) * pitch;
        for (const double x : xs)
            p.drawLine(QPointF(x, top), QPointF(x, bottom));
        // Counts to rows.size() inclusive, because n rows need n + 1 horizontal rules to be closed
        // at the bottom as well.
        for (int r = 0; r <= rows.size(); ++r)
            p.drawLine(QPointF(xs.first(), top + r * pitch), QPointF(xs.last(), top + r * pitch));
        return page;
    }

    // Lets a test use the asynchronous service like a plain call: QCoro::waitFor keeps an event
    // loop running until the coroutine has finished, then hands over its result. Settings other
    // than the quality keep their defaults.
    static RecognitionResult run(const QString &file, RecognitionMode mode = RecognitionMode::text,
                                 OCRQuality quality = OCRQuality::accurate)
    {
        AppSettings settings;
        settings.ocrQuality = quality;
        return QCoro::waitFor(recognize(QUrl::fromLocalFile(file), mode, settings));
    }

private slots:
    void twoLanguagesTwoPages_data()
    {
        // Both qualities have to meet the same error limits; the fast one gets no allowance.
        QTest::addColumn<OCRQuality>("quality");
        QTest::newRow("accurate") << OCRQuality::accurate;
        QTest::newRow("fast") << OCRQuality::fast;
    }
    void twoLanguagesTwoPages()
    {
        QFETCH(OCRQuality, quality);
        const QStringList ru{QStringLiteral("Съешь же ещё этих мягких французских булок"),
                             QStringLiteral("Анализ крови показал норму глюкозы")};
        const QStringList en{QStringLiteral("The quick brown fox jumps over the lazy dog"),
                             QStringLiteral("Recognition runs on the local machine")};
        const QString pdf = path("two.pdf");
        // Each painter in the list draws one page, so the Russian lines become page 1 and the
        // English lines page 2.
        QVERIFY(Fixtures::writePdf(pdf, QSizeF(420, 160),
                                   {[&](QPainter &p, QSizeF) { Fixtures::drawLines(p, ru, 12); },
                                    [&](QPainter &p, QSizeF) { Fixtures::drawLines(p, en, 12); }}));
        const RecognitionResult r = run(pdf, RecognitionMode::text, quality);
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 2);
        // A page without text counts as an empty string, so it shows up as a high error rate. The
        // joined Russian reference is 77 characters long; with the rate taken as edits over
        // reference length, the limit of 0.02 leaves room for one wrong character (1 / 77 = 0.013)
        // but not for two.
        const double cerRu = Fixtures::characterErrorRate(ru.join(u' '), r.pages.at(0).text.value_or(QString()));
        const double cerEn = Fixtures::characterErrorRate(en.join(u' '), r.pages.at(1).text.value_or(QString()));
        QVERIFY2(cerRu <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cerRu).arg(*r.pages.at(0).text)));
        QVERIFY2(cerEn <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cerEn).arg(*r.pages.at(1).text)));
        const QString report = markdown(r, RecognitionMode::text);
        // startsWith pins the whole opening of the report: file name, document kind, page count
        // and mode, with the first page's heading right after it. The second heading may stand
        // anywhere, since the text between them can vary by a character.
        QVERIFY(report.startsWith(
            QStringLiteral("🔍 Распознано «two.pdf» (PDF, страниц: 2; режим: Текст (OCR)):\n\n— Страница 1 —\n\n")));
        QVERIFY(report.contains(QStringLiteral("\n\n— Страница 2 —\n\n")));
    }

    // The full mode reads each page's text and analyses the page apart, later: every page
    // keeps its own findings, in page order.
    void fullModeKeepsEachPagesFindings()
    {
        // Every page pairs its own line with its own block colour, and names holds the expected
        // colour names in the same order. A finding attached to the wrong page therefore cannot
        // match.
        const QList<std::pair<QString, QColor>> pages{
            {QStringLiteral("Первая страница отчёта"), QColor(40, 170, 60)},
            {QStringLiteral("Second page of the report"), QColor(30, 60, 200)},
            {QStringLiteral("Третья страница отчёта"), QColor(220, 30, 30)}};
        const QStringList names{QStringLiteral("зелёный"), QStringLiteral("синий"), QStringLiteral("красный")};
        QList<std::function<void(QPainter &, QSizeF)>> painters;
        // Each painter copies its line and colour, so nothing of the loop is needed when writePdf
        // runs the painters later.
        for (const auto &[line, colour] : pages)
            painters.append([line, colour](QPainter &p, QSizeF size) {
                p.fillRect(QRectF(0, size.height() / 2, size.width(), size.height() / 2), colour);
                Fixtures::drawLines(p, {line}, 14);
            });
        const QString pdf = path("colours.pdf");
        QVERIFY(Fixtures::writePdf(pdf, QSizeF(420, 200), painters));
        const RecognitionResult r = run(pdf, RecognitionMode::full);
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const RecognizedPage &page = r.pages.at(i);
            QCOMPARE(page.number, i + 1);
            // The line has to be contained without a single wrong character. Its text also
            // identifies the page, so swapped texts fail here even if the page numbers are right.
            QVERIFY2(page.text.value_or(QString()).contains(pages.at(i).first), qPrintable(page.text.value_or("")));
            QVERIFY(page.detail);
            QStringList colours;
            for (const ColorShare &c : page.detail->colors)
                colours.append(c.name);
            // Checks all three names on each page: its own colour must be present and the other
            // two absent. Page 2, for instance, must list синий and neither зелёный nor красный,
            // which catches findings that are swapped as well as findings that are merged.
            for (int other = 0; other < 3; ++other)
                QVERIFY2(colours.contains(names.at(other)) == (other == i), qPrintable(colours.join(u',')));
        }
    }

    // Puts a table and a paragraph in one document, to check both directions of the layout
    // decision: the first page has to become a Markdown table, the second must not.
    void tableAndProse()
    {
        const QList<QStringList> rows{{"Показатель", "Значение", "Норма", "Единицы"},
                                      {"Глюкоза", "5.1", "3.3-5.5", "ммоль/л"},
                                      {"Мочевина", "4.0", "2.5-8.3", "ммоль/л"},
                                      {"Белок", "72", "64-83", "г/л"},
                                      {"Железо", "18", "9-30", "мкмоль/л"}};
        const QStringList prose{QStringLiteral("Recognition turns scanned pages into text that a"),
                                QStringLiteral("language model can read. It runs on this machine and"),
                                QStringLiteral("keeps the line layout of ordinary paragraphs so that"),
                                QStringLiteral("prose stays prose and is never mistaken for a table.")};
        const QString pdf = path("table.pdf");
        QVERIFY(Fixtures::writePdf(pdf, QSizeF(480, 200),
                                   {[&](QPainter &p, QSizeF) {
                                        QFont font(QStringLiteral("DejaVu Sans"));
                                        font.setPointSize(11);
                                        p.setFont(font);
                                        // Column starts in the page's own units, on a page 480
                                        // wide. The five baselines run from 40 to 40 + 4 * 28 =
                                        // 152, inside the height of 200.
                                        const double xs[] = {30, 150, 250, 360};
                                        for (int r = 0; r < 5; ++r)
                                            for (int c = 0; c < 4; ++c)
                                                p.drawText(QPointF(xs[c], 40 + r * 28), rows[r][c]);
                                    },
                                    [&](QPainter &p, QSizeF) { Fixtures::drawLines(p, prose, 11); }}));
        const RecognitionResult r = run(pdf);
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 2);
        // Lower case: at this size several Cyrillic small letters are their capitals' shapes.
        const QString table = r.pages.at(0).text.value_or(QString()).toLower();
        QVERIFY2(table.startsWith(QStringLiteral("| показатель | значение | норма | единицы |\n|---|---|---|---|\n")),
                 qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("| глюкоза | 5.1 | 3.3-5.5 | ммоль/л |")), qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("| железо | 18 | 9-30 | мкмоль/л |")), qPrintable(table));
        // Five rows and the separator under the heading make six lines, hence five line breaks. A
        // row split in two or an extra empty line would change the count.
        QCOMPARE(table.count(u'\n'), 5);
        const QString text = r.pages.at(1).text.value_or(QString());
        QVERIFY2(!text.contains(u'|'), qPrintable(text));
        // Four lines of prose keep their three breaks. The count matters beside the error rate,
        // because joining two lines changes too few characters to exceed the limit.
        QCOMPARE(text.count(u'\n'), 3);
        QVERIFY(Fixtures::characterErrorRate(prose.join(u' '), text) <= 0.02);
    }

    void imagesReadUpright()
    {
        const QStringList lines{QStringLiteral("Поворот по метке"), QStringLiteral("Rotated photo text")};
        // The same upright picture feeds all three files, so one reference text serves for each
        // format. The JPEG stores it as 200 by 640 pixels, and its words can only be read in order
        // if the orientation tag is honoured.
        QImage upright = Fixtures::textImage(lines, 640, 200, 32);
        // Stored turned a quarter to the left; orientation 6 turns it back.
        QVERIFY(
            Fixtures::writeJpegWithOrientation(path("turned.jpg"), upright.transformed(QTransform().rotate(-90)), 6));
        QVERIFY(Fixtures::writeHeic(path("photo.heic"), upright));
        QVERIFY(upright.save(path("scan.tiff")));
        for (const char *name : {"turned.jpg", "photo.heic", "scan.tiff"}) {
            const RecognitionResult r = run(path(QLatin1String(name)));
            QVERIFY(!r.error);
            QCOMPARE(r.pages.size(), 1);
            const QString text = r.pages.first().text.value_or(QString());
            // The inner parentheses are needed: name and ": " are both plain C strings, which
            // cannot be added, so the QString has to take part in the first addition.
            QVERIFY2(Fixtures::characterErrorRate(lines.join(u' '), text) <= 0.05, qPrintable(name + (": " + text)));
        }
    }

    // Scans and phone photos lie a degree or three askew: the lines must keep their order
    // and never mix with their neighbours.
    void tiltedPagesKeepTheirReadingOrder_data()
    {
        // Positive angles are clockwise, negative ones anticlockwise, as in the other tests that
        // tilt a page.
        QTest::addColumn<double>("degrees");
        QTest::newRow("1.5 clockwise") << 1.5;
        QTest::newRow("2 clockwise") << 2.0;
        QTest::newRow("2.5 clockwise") << 2.5;
        QTest::newRow("3 clockwise") << 3.0;
        QTest::newRow("3 anticlockwise") << -3.0;
        // Phone photos of a sheet lie further off.
        QTest::newRow("8 clockwise") << 8.0;
        QTest::newRow("12 anticlockwise") << -12.0;
        QTest::newRow("20 clockwise") << 20.0;
    }
    void tiltedPagesKeepTheirReadingOrder()
    {
        QFETCH(double, degrees);
        const QStringList lines = Fixtures::proseLines().mid(0, 20);
        // Every row writes the same tilted.png. This is sound because rows run one after another
        // and each overwrites the file before reading it.
        QVERIFY(Fixtures::photographedPage(lines, degrees).save(path("tilted.png")));
        const RecognitionResult r = run(path("tilted.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString text = r.pages.first().text.value_or(QString());
        // Twenty lines must give nineteen breaks. The reference for the error rate is joined with
        // line breaks too, so lines that come out in the wrong order cost characters as well.
        QCOMPARE(text.count(u'\n'), lines.size() - 1);
        const double cer = Fixtures::characterErrorRate(lines.join(u'\n'), text);
        QVERIFY2(cer <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cer).arg(text)));
    }

    // A page scanned or photographed lying on its side or upside down reads as upright.
    void turnedPagesReadUpright_data()
    {
        // Clockwise angles, as QTransform::rotate turns an image whose y axis points down. 270
        // therefore stands for a quarter turn anticlockwise.
        QTest::addColumn<int>("degrees");
        QTest::newRow("90 clockwise") << 90;
        QTest::newRow("upside down") << 180;
        QTest::newRow("90 anticlockwise") << 270;
    }
    void turnedPagesReadUpright()
    {
        QFETCH(int, degrees);
        const QStringList lines = Fixtures::proseLines().mid(0, 16);
        QVERIFY(
            Fixtures::photographedPage(lines, 0).transformed(QTransform().rotate(degrees)).save(path("turned.png")));
        const RecognitionResult r = run(path("turned.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString text = r.pages.first().text.value_or(QString());
        QCOMPARE(text.count(u'\n'), lines.size() - 1);
        const double cer = Fixtures::characterErrorRate(lines.join(u'\n'), text);
        QVERIFY2(cer <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cer).arg(text)));
        // Turned back by as much as it was turned, and the report says so.
        QCOMPARE(r.pages.first().quarterTurns, (360 - degrees) / 90);
        QVERIFY(markdown(r, RecognitionMode::text).contains(QStringLiteral("↻ Страница был")));
    }

    // The cells of one row of a tilted table lie at different heights across the page; the
    // page turned level by its skew keeps rows and columns.
    void tiltedTableKeepsRowsAndColumns_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::newRow("1.5 clockwise") << 1.5;
        QTest::newRow("2.5 anticlockwise") << -2.5;
    }
    void tiltedTableKeepsRowsAndColumns()
    {
        QFETCH(double, degrees);
        const QList<QStringList> rows = labRows();
        // The first and last columns start 800 pixels apart, so a tilt of 2.5 degrees moves their
        // cells about 800 * tan(2.5°) = 35 pixels against each other, more than half the row pitch
        // of 56. Grouping words by height alone would put cells into neighbouring rows.
        QVERIFY(Fixtures::turned(tablePage(rows), degrees).save(path("table.png")));
        const RecognitionResult r = run(path("table.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString table = r.pages.first().text.value_or(QString()).toLower();
        QVERIFY2(table.startsWith(QStringLiteral("| показатель | значение | норма | единицы |\n|---|---|---|---|\n")),
                 qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("| глюкоза | 5.1 | 3.3-5.5 | ммоль/л |")), qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("| натрий | 140 | 135-145 | ммоль/л |")), qPrintable(table));
        // Six rows plus the separator line are seven lines, which have as many breaks between them
        // as there are rows.
        QCOMPARE(table.count(u'\n'), rows.size());
    }

    // The rules of a ruled table are no text: its cells' words come out as they are written,
    // with no bar or bracket that the rule beside a cell's text reads as.
    void ruledTableReadsItsWordsOnly_data()
    {
        QTest::addColumn<int>("rule");
        QTest::newRow("hairline") << 1;
        QTest::newRow("two pixels") << 2;
        QTest::newRow("three pixels") << 3;
    }
    void ruledTableReadsItsWordsOnly()
    {
        QFETCH(int, rule);
        const QList<QStringList> rows = labRows();
        // The rule width is what varies between the rows of this test; text and cell sizes stay
        // the same, so a failure in one row points at the thickness of the rules.
        QVERIFY(ruledTablePage(rows, rule).save(path("ruled.png")));
        const RecognitionResult r = run(path("ruled.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString text = r.pages.first().text.value_or(QString()).toLower();
        // The words, row by row, whatever cells the layout makes of them.
        QStringList words;
        // Skips the Markdown separator and drops tokens that begin with a bar, which are the
        // table's own cell borders. A misread rule still shows: a bar stuck to the end of a word,
        // as in "5.1|", stays in the list, and a word with a bar in front is dropped and then
        // missing from the comparison.
        for (const QString &line : text.split(u'\n')) {
            if (!line.startsWith(QStringLiteral("|---")))
                words.append(line.split(u' ', Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^[^|]"))));
        }
        // Appending a QStringList to another adds its elements, so this becomes one flat list of
        // 24 words in reading order.
        QStringList expected;
        for (const QStringList &row : rows)
            expected.append(row);
        // The match must be exact, without an error rate: a single stray bracket or bar is what
        // this test looks for, and a tolerance would let it pass.
        QCOMPARE(words.join(u' '), expected.join(u' ').toLower());
    }

    // The skew comes from the lines of text, whatever their layout and the scan's resolution.
    void skewIsMeasuredFromLinesOfText_data()
    {
        QTest::addColumn<QImage>("page");
        QTest::addColumn<double>("degrees");
        const QStringList lines = Fixtures::proseLines();
        QTest::newRow("straight page") << Fixtures::tiltedPage(lines, 0) << 0.0;
        QTest::newRow("prose 2.5 clockwise") << Fixtures::tiltedPage(lines, 2.5) << 2.5;
        QTest::newRow("prose 4 anticlockwise") << Fixtures::tiltedPage(lines.mid(0, 20), -4) << -4.0;
        // 2550 by 3300 pixels is a page of 8.5 by 11 inches at 300 dpi. An angle survives scaling
        // only if both axes grow alike, and the aspect ratio is ignored here, so the page from
        // tiltedPage has to be close to 17:22 for 1.5 to stay the right answer.
        QTest::newRow("300 dpi scan 1.5 clockwise")
            << Fixtures::tiltedPage(lines, 1.5).scaled(2550, 3300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            << 1.5;
        QTest::newRow("table 3 clockwise")
            << Fixtures::turned(tablePage({{"Показатель", "Значение", "Норма", "Единицы"},
                                           {"Глюкоза", "5.1", "3.3-5.5", "ммоль/л"},
                                           {"Белок", "72", "64-83", "г/л"}}),
                                3)
            << 3.0;
        // The hardest case for evidence: a single line is all there is to measure on an otherwise
        // white page.
        QTest::newRow("one line on a blank page 2 anticlockwise")
            << Fixtures::turned(Fixtures::textImage(lines.mid(0, 1), 1224, 1584, 22), -2) << -2.0;
        QTest::newRow("grey page 1 clockwise")
            << Fixtures::tiltedPage(lines, 1).convertToFormat(QImage::Format_Grayscale8) << 1.0;
        // Phone photos of a sheet lie further off.
        for (const double degrees : {8.0, -10.0, 12.0, 15.0, -20.0})
            QTest::addRow("photo %+.0f", degrees) << Fixtures::photographedPage(lines, degrees) << degrees;
        // Six lines cover only a small part of the sheet, so the wide angle has to be found from
        // little text.
        QTest::newRow("short photo 14 anticlockwise") << Fixtures::photographedPage(lines.mid(0, 6), -14) << -14.0;
    }
    void skewIsMeasuredFromLinesOfText()
    {
        QFETCH(QImage, page);
        QFETCH(double, degrees);
        const double skew = PageSkew::estimate(page);
        // The result is the page's tilt with clockwise positive, and the sign is checked along
        // with the size. An error of 0.15 degrees lets a line drift by about 3 pixels across a
        // page 1224 pixels wide.
        QVERIFY2(std::abs(skew - degrees) <= 0.15, qPrintable(QString::number(skew)));
    }

    // A page without clear lines of text is left as it is: noise must never turn a photo
    // or a blank page.
    void noSkewWithoutLinesOfText_data()
    {
        QTest::addColumn<QImage>("image");
        // The fixed seed gives the same pictures on every run. The specks, noise and soft photo
        // draw from this one generator in turn, so a new random row placed between them changes
        // the pictures of the rows after it.
        QRandomGenerator random(42);
        QImage blank(1224, 1584, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QTest::newRow("blank page") << blank;
        // QImage shares its pixels until one copy is written to. The first setPixel detaches
        // specks, so blank stays white for the shaded page that is made from it later.
        QImage specks = blank;
        for (int i = 0; i < 3000; ++i)
            specks.setPixel(random.bounded(specks.width()), random.bounded(specks.height()), qRgb(0, 0, 0));
        QTest::newRow("specks") << specks;
        // A blank scan darkened towards one edge, as a book's gutter shades it.
        QImage shaded = blank;
        {
            // The inner block ends the painter before the image is turned, so the drawing is
            // finished when the pixels are read.
            QPainter p(&shaded);
            // Runs from grey 200 at the top edge to white at y = 400. Turned by 3 degrees
            // afterwards, the shading is slanted like tilted text, yet must not be taken for it.
            QLinearGradient shade(0, 0, 0, 400);
            shade.setColorAt(0, QColor(200, 200, 200));
            shade.setColorAt(1, Qt::white);
            p.fillRect(0, 0, shaded.width(), 400, shade);
        }
        QTest::newRow("shaded blank page") << Fixtures::turned(shaded, 3);
        QImage noise(800, 600, QImage::Format_Grayscale8);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.scanLine(y)[x] = uchar(random.bounded(256));
        QTest::newRow("noise") << noise;
        // Soft patches of colour, as a photo of clouds or foliage shows them.
        QImage seed(8, 6, QImage::Format_RGB32);
        // Only 48 random pixels are drawn. Scaled smoothly from 8 by 6 to 1200 by 900, each
        // spreads over about 150 pixels, which gives soft patches without any sharp edge.
        for (int y = 0; y < seed.height(); ++y)
            for (int x = 0; x < seed.width(); ++x)
                seed.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        QTest::newRow("soft photo") << Fixtures::turned(
            seed.scaled(1200, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 3);
        // A dark field under a light sky: one long straight edge, a tilted horizon.
        QImage landscape(1200, 900, QImage::Format_RGB32);
        landscape.fill(QColor(150, 200, 250));
        // The unnamed painter lives until the end of this statement, so painting is over before
        // the picture is turned. The field starts at 360 and its height of 540 takes it to the
        // bottom edge at 900.
        QPainter(&landscape).fillRect(0, 360, 1200, 540, QColor(40, 90, 30));
        QTest::newRow("landscape photo") << Fixtures::turned(landscape, 3);
        const QStringList lines = Fixtures::proseLines();
        // The widest tilt that the other test expects to be measured is 20 degrees. At 30 the
        // answer has to be zero, not the nearest angle the estimate can reach.
        QTest::newRow("page turned beyond the range") << Fixtures::photographedPage(lines, 30);
        QTest::newRow("page lying sideways") << Fixtures::tiltedPage(lines, 90);
        // A null image has no pixels and no size; the estimate has to answer zero for it too.
        QTest::newRow("empty") << QImage();
    }
    void noSkewWithoutLinesOfText()
    {
        QFETCH(QImage, image);
        // QCOMPARE compares doubles relative to their size, so against 0.0 only an exact zero
        // passes. A tiny leftover angle would fail, which is intended: zero is the answer for
        // leaving a page alone.
        QCOMPARE(PageSkew::estimate(image), 0.0);
    }

    // The sweep shears the page's strips by up to the widest angle either way; the last
    // strip's ink must land inside the sheared rows whatever the page's width.
    void skewSweepStaysInsideThePage_data()
    {
        QTest::addColumn<QImage>("page");
        QTest::newRow("993x60 dark edges") << Fixtures::darkEdgedPage(993, 60);
        QTest::newRow("513x40 dark edges") << Fixtures::darkEdgedPage(513, 40);
        QTest::newRow("417x60 dark edges") << Fixtures::darkEdgedPage(417, 60);
        const QStringList lines = Fixtures::proseLines().mid(0, 4);
        // Combines the narrow widths with a tilt either way. The text rows offer lines to measure,
        // while the edge rows put dark ink at the borders, where a strip shifted too far would
        // leave the page.
        for (const int width : {417, 513, 993}) {
            for (const double degrees : {6.0, -6.0}) {
                // The format makes names such as "417 wide text +6"; the forced sign keeps the two
                // directions apart in the test's output.
                QTest::addRow("%d wide text %+.0f", width, degrees)
                    << Fixtures::turned(Fixtures::textImage(lines, width, 240, 14), degrees);
                QTest::addRow("%d wide edges %+.0f", width, degrees)
                    << Fixtures::turned(Fixtures::darkEdgedPage(width, 120), degrees);
            }
        }
    }
    void skewSweepStaysInsideThePage()
    {
        QFETCH(QImage, page);
        const double skew = PageSkew::estimate(page);
        // Only the bounds are checked, not the angle, since dark edges have no true tilt to
        // compare with. The finite check states plainly that a division by an empty sum must not
        // leak out as NaN.
        QVERIFY2(std::isfinite(skew) && std::abs(skew) <= PageSkew::kRangeDegrees, qPrintable(QString::number(skew)));
        // The whole road of a picture, as the command line takes it.
        QVERIFY(page.save(path("edges.png")));
        // The picture also goes through the whole service. Its text is not compared; the run just
        // has to end without an error and with one page.
        const RecognitionResult r = run(path("edges.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
    }

    // A picture whose short side shrinks to nothing on the way (over 1000:1) is read to its
    // end in every mode: a throw inside a page's worker once left the document waiting forever.
    void thinPicturesEndCleanly_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<RecognitionMode>("mode");
        // The two strips have a ratio of 2000:1, one in each direction, and the single pixel is
        // the smallest picture there is.
        for (const QSize size : {QSize(3, 6000), QSize(6000, 3), QSize(1, 1)}) {
            for (const RecognitionMode mode : {RecognitionMode::text, RecognitionMode::full})
                QTest::addRow("%dx%d %s", size.width(), size.height(), qPrintable(rawValue(mode))) << size << mode;
        }
    }
    void thinPicturesEndCleanly()
    {
        QFETCH(QSize, size);
        QFETCH(RecognitionMode, mode);
        QImage strip(size, QImage::Format_RGB32);
        strip.fill(Qt::white);
        // Blackens about a third of each side. Dividing a QSize rounds, so 3 by 6000 gives 1 by
        // 2000, and the added pixel makes it 2 by 2001. For 1 by 1 the division gives 0 by 0, and
        // only the added pixel keeps the rectangle from being empty.
        QPainter(&strip).fillRect(QRect(QPoint(0, 0), size / 3 + QSize(1, 1)), Qt::black);
        QVERIFY(strip.save(path("strip.png")));
        // On a thread of its own, so that a hang fails the row instead of the whole suite.
        std::packaged_task<RecognitionResult()> task(
            [file = path("strip.png"), mode] { return recognizeNow(QUrl::fromLocalFile(file), mode, AppSettings{}); });
        // The future has to be taken before the task is moved into the thread, as the moved-from
        // task no longer holds the shared state.
        std::future<RecognitionResult> done = task.get_future();
        // Detached, because joining a hung thread would hang the suite as well. The task holds its
        // own copies of the path and mode, so it uses no locals of this function if it outlives
        // it, and a future from a packaged_task does not block when destroyed.
        std::thread(std::move(task)).detach();
        // On a timeout the macro returns from the function before get() below, which would
        // otherwise wait without limit. If the recognition threw, the future is ready too, and
        // get() throws the exception again here.
        QVERIFY2(done.wait_for(std::chrono::seconds(60)) == std::future_status::ready, "recognition did not end");
        const RecognitionResult r = done.get();
        QVERIFY2(!r.error, qPrintable(r.error.value_or(QString())));
        QCOMPARE(r.pages.size(), 1);
        QVERIFY(!r.pages.first().failed);
    }

    // The levelled page loses no corner: the canvas grows, and each point of the page lies
    // where turning it back about its centre puts it.
    void levelledPageKeepsItsCorners_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::newRow("3 anticlockwise") << 3.0;
        QTest::newRow("2.5 clockwise") << -2.5;
        QTest::newRow("6 anticlockwise") << 6.0;
    }
    void levelledPageKeepsItsCorners()
    {
        QFETCH(double, degrees);
        // The marks are 12 pixel squares that keep 2 white pixels to the page's edges: the last
        // one starts at 586, 386 and ends at 597, 397. So close to the corners, they are the first
        // thing a canvas that is too small would cut.
        constexpr int kW = 600, kH = 400, kMark = 12;
        QImage page(kW, kH, QImage::Format_Grayscale8);
        page.fill(255);
        const QList<QPoint> corners{{2, 2}, {kW - 2 - kMark, 2}, {2, kH - 2 - kMark}, {kW - 2 - kMark, kH - 2 - kMark}};
        for (const QPoint &c : corners)
            for (int y = c.y(); y < c.y() + kMark; ++y)
                std::fill_n(page.scanLine(y) + c.x(), kMark, uchar(0));
        // level turns anticlockwise for a positive angle, whereas estimate reports a clockwise
        // tilt as positive. An estimated skew can therefore be passed on without changing its
        // sign.
        const PageSkew::Levelled levelled = PageSkew::level(page, degrees);
        QCOMPARE(levelled.image.format(), QImage::Format_Grayscale8);
        // The canvas grows by the same offset on both sides, so the page's centre stays the
        // canvas's centre. The offset maps a point of the turned page to the canvas.
        QCOMPARE(levelled.image.size(), QSize(kW + 2 * levelled.offset.x(), kH + 2 * levelled.offset.y()));
        const double a = degrees * M_PI / 180;
        // The centre in pixel coordinates, where the first pixel is 0 and the last kW - 1: 299.5
        // and 199.5 here. Using kW / 2 would shift the expected places by half a pixel, as much as
        // the tolerance below.
        const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
        for (const QPoint &c : corners) {
            // The mark's centre relative to the page's. The top left mark has its centre at 2 +
            // 5.5 = 7.5, so dx = -292 and dy = -192. Turned by 3 degrees it lands at about x =
            // -2.1, y = 23.0 before the offset is added: outside the old page on the left, which
            // is why the canvas must grow.
            const double dx = c.x() + (kMark - 1) / 2.0 - cx, dy = c.y() + (kMark - 1) / 2.0 - cy;
            // Anticlockwise on the screen, whose y axis points down.
            const double ex = cx + dx * std::cos(a) + dy * std::sin(a) + levelled.offset.x();
            const double ey = cy - dx * std::sin(a) + dy * std::cos(a) + levelled.offset.y();
            double mass = 0, mx = 0, my = 0;
            // Sums the ink and its centre of gravity in a window reaching 24 pixels each way. A
            // mark turned to any angle reaches only about 8.5 pixels from its centre, so it fits
            // with room for a misplacement, and the other marks are hundreds of pixels away.
            for (int y = int(ey) - 2 * kMark; y <= int(ey) + 2 * kMark; ++y) {
                for (int x = int(ex) - 2 * kMark; x <= int(ex) + 2 * kMark; ++x) {
                    // The marks lie near the canvas's edge, so part of the window can fall outside
                    // it, where scan lines must not be read.
                    if (x < 0 || y < 0 || x >= levelled.image.width() || y >= levelled.image.height())
                        continue;
                    // White counts 0 and black 1. The grey pixels that turning leaves along a
                    // mark's edges count as fractions, so the sum still comes close to the mark's
                    // area.
                    const double ink = (255 - levelled.image.constScanLine(y)[x]) / 255.0;
                    mass += ink;
                    mx += ink * x;
                    my += ink * y;
                }
            }
            // The ink must be 144 within 7.2. A clipped mark would lose ink, and canvas corners
            // filled with something darker than white would add some. This also comes first
            // because the centre below divides by the mass.
            QVERIFY2(std::abs(mass - kMark * kMark) <= 0.05 * kMark * kMark, qPrintable(QString::number(mass)));
            // With the amount of ink settled, its centre must lie within half a pixel of the
            // computed place. A wrong direction of turning or a wrong offset fails here.
            QVERIFY2(
                std::hypot(mx / mass - ex, my / mass - ey) <= 0.5,
                qPrintable(QStringLiteral("%1,%2 instead of %3,%4").arg(mx / mass).arg(my / mass).arg(ex).arg(ey)));
        }
    }

    // A transparent background is white paper, whatever colour its pixels store.
    void transparentImageReadsOnWhite()
    {
        const QStringList lines{QStringLiteral("Прозрачный фон"), QStringLiteral("Transparent background")};
        QImage image(640, 200, QImage::Format_ARGB32);
        image.fill(Qt::transparent); // stored as black with no coverage
        {
            QPainter p(&image);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(32);
            p.setFont(font);
            // The text is black and so are the colours stored for the background; only the alpha
            // channel tells them apart. A reader that dropped alpha would see a solid black page.
            p.setPen(Qt::black);
            for (qsizetype i = 0; i < lines.size(); ++i)
                p.drawText(QPointF(32, 64 + double(i) * 58), lines.at(i));
        }
        QVERIFY(image.save(path("transparent.png")));
        const RecognitionResult r = run(path("transparent.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString text = r.pages.first().text.value_or(QString());
        QVERIFY2(Fixtures::characterErrorRate(lines.join(u' '), text) <= 0.05, qPrintable(text));
    }

    // A headline in a light colour is as dark as the body text in one of its channels.
    void colouredHeadlineIsRead()
    {
        QImage image(900, 360, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(44);
            font.setBold(true);
            p.setFont(font);
            // In grey this colour is light, about 182 of 255 by Qt's own weights, while its blue
            // channel is 0, as dark as the black body text.
            p.setPen(QColor(255, 190, 0));
            p.drawText(QPointF(40, 80), QStringLiteral("Годовой отчёт 2025"));
            font.setPixelSize(26);
            font.setBold(false);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QPointF(40, 170), QStringLiteral("Выручка выросла на двенадцать процентов."));
            p.drawText(QPointF(40, 220), QStringLiteral("Revenue grew by twelve percent."));
        }
        QVERIFY(image.save(path("headline.png")));
        const RecognitionResult r = run(path("headline.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString text = r.pages.first().text.value_or(QString());
        // The headline has to be the complete first line without any error, so a headline that is
        // skipped or merged with the body cannot hide in an error rate.
        QVERIFY2(text.startsWith(QStringLiteral("Годовой отчёт 2025\n")), qPrintable(text));
        // section(u'\n', 1) takes everything after the first break, so the body is scored apart
        // from the headline.
        const double cer = Fixtures::characterErrorRate(
            QStringLiteral("Выручка выросла на двенадцать процентов.\nRevenue grew by twelve percent."),
            text.section(u'\n', 1));
        QVERIFY2(cer <= 0.05, qPrintable(text));
    }

    // Lines on a coloured band read as well as the rest of the page, as well as in the page's
    // grey copy, whatever the band's and the text's colours.
    void colouredBandsAreRead_data()
    {
        QTest::addColumn<QColor>("band");
        QTest::addColumn<QColor>("text");
        // The pairs differ in which side is darker. Red on light blue even disagrees between
        // channels: in red the text is brighter than the band (215 against 170), in green it is
        // far darker (25 against 215). White on dark blue is lighter than its band in all three.
        QTest::newRow("red on light blue") << QColor(170, 215, 245) << QColor(215, 25, 25);
        QTest::newRow("black on yellow") << QColor(255, 225, 40) << QColor(Qt::black);
        QTest::newRow("white on dark blue") << QColor(20, 40, 120) << QColor(Qt::white);
        QTest::newRow("dark green on pale green") << QColor(200, 240, 200) << QColor(0, 100, 0);
    }
    void colouredBandsAreRead()
    {
        QFETCH(QColor, band);
        QFETCH(QColor, text);
        const QStringList lines = Fixtures::proseLines().mid(0, 16);
        const QImage page = Fixtures::bandedPage(lines, band, text);
        QVERIFY(page.save(path("banded.png")));
        // The grey copy holds the same page with the same lines and serves as the yardstick for
        // the coloured one.
        QVERIFY(page.convertToFormat(QImage::Format_Grayscale8).save(path("banded-grey.png")));
        const RecognitionResult colour = run(path("banded.png"));
        const RecognitionResult grey = run(path("banded-grey.png"));
        QVERIFY(!colour.error && !grey.error);
        const QString read = colour.pages.first().text.value_or(QString());
        const double cer = Fixtures::characterErrorRate(lines.join(u'\n'), read);
        const double greyCer =
            Fixtures::characterErrorRate(lines.join(u'\n'), grey.pages.first().text.value_or(QString()));
        QVERIFY2(cer <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cer).arg(read)));
        // Beside the absolute limit, colour may be at most half a percentage point worse than
        // grey. If the grey copy reads without error, the coloured page has to stay within 0.005.
        QVERIFY2(cer <= greyCer + 0.005,
                 qPrintable(QStringLiteral("%1 against the grey copy's %2").arg(cer).arg(greyCer)));
        QCOMPARE(read.count(u'\n'), lines.size() - 1);
    }

    // A listing keeps its indentation; prose set in a proportional face gets none, even where
    // a paragraph's first line is indented.
    void codeKeepsItsIndentation()
    {
        // The leading spaces are part of the expected result: the levels are 0, 4, 8 and 4.
        const QStringList code{QStringLiteral("def total(items):"), QStringLiteral("    if not items:"),
                               QStringLiteral("        return 0"), QStringLiteral("    return sum(items)")};
        const QStringList prose{QStringLiteral("    Recognition turns scanned pages into text that a"),
                                QStringLiteral("language model can read, on this machine.")};
        QImage page(1224, 600, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter p(&page);
            QFont mono(QStringLiteral("DejaVu Sans Mono"));
            mono.setPixelSize(24);
            p.setFont(mono);
            p.setPen(Qt::black);
            for (qsizetype i = 0; i < code.size(); ++i)
                p.drawText(QPointF(120, 80 + double(i) * 40), code.at(i));
            QFont sans(QStringLiteral("DejaVu Sans"));
            sans.setPixelSize(24);
            p.setFont(sans);
            // The prose line is drawn without its spaces, moved right by their width in this font.
            // In the picture that looks the same as an indented first line, which must come out
            // without leading spaces.
            const double indent = QFontMetricsF(sans).horizontalAdvance(QStringLiteral("    "));
            p.drawText(QPointF(120 + indent, 400), prose.at(0).trimmed());
            p.drawText(QPointF(120, 440), prose.at(1));
        }
        QVERIFY(page.save(path("code.png")));
        const RecognitionResult r = run(path("code.png"));
        QVERIFY(!r.error);
        const QStringList lines = r.pages.first().text.value_or(QString()).split(u'\n');
        // Four lines of code and two of prose. The wide gap between them, from baseline 200 to
        // 400, must not add an empty line, and the fixed count makes the indexes used below valid.
        QVERIFY2(lines.size() == 6, qPrintable(lines.join(u'\n')));
        for (qsizetype i = 0; i < code.size(); ++i) {
            // Takes the leading spaces of the expected line. Comparing with the trimmed length
            // works because no line of the listing ends in a space: "    return sum(items)" is
            // four longer than its trimmed form.
            const QString indent = code.at(i).left(code.at(i).size() - code.at(i).trimmed().size());
            // Both halves are needed: startsWith alone would accept too many spaces, and the
            // second condition requires that the text begins right after the indentation.
            QVERIFY2(lines.at(i).startsWith(indent) && !lines.at(i).at(indent.size()).isSpace(),
                     qPrintable(lines.join(u'\n')));
        }
        QVERIFY2(!lines.at(4).startsWith(u' ') && !lines.at(5).startsWith(u' '), qPrintable(lines.join(u'\n')));
    }

    // A table of contents as a PDF page at the default scale (144 pixels per inch): dot
    // leaders run from each title to its page number at the right margin.
    void contentsKeepTheirPageNumbers_data()
    {
        QTest::addColumn<QString>("leader");
        // The leader is the unit that gets repeated, so the second row leaves gaps between the
        // dots and its run ends in a space.
        QTest::newRow("dense dots") << QStringLiteral(".");
        QTest::newRow("spaced dots") << QStringLiteral(". ");
    }
    void contentsKeepTheirPageNumbers()
    {
        QFETCH(QString, leader);
        const QList<std::pair<QString, int>> entries{
            {QStringLiteral("Введение"), 3},         {QStringLiteral("Глава 1. Постановка задачи"), 12},
            {QStringLiteral("Глава 2. Методы"), 27}, {QStringLiteral("Results and discussion"), 41},
            {QStringLiteral("Заключение"), 58},      {QStringLiteral("Список литературы"), 60},
            {QStringLiteral("Приложение А"), 104},
        };
        const QString pdf = path("contents.pdf");
        QVERIFY(Fixtures::writePdf(pdf, QSizeF(612, 792), {[&](QPainter &p, QSizeF) {
                                       QFont font(QStringLiteral("DejaVu Serif"));
                                       font.setPointSize(11);
                                       p.setFont(font);
                                       p.setPen(Qt::black);
                                       // A font set in points has a width that depends on the
                                       // resolution of the device. Measuring for the painter's own
                                       // device makes the widths agree with what is drawn, so the
                                       // dots stop short of the number.
                                       const QFontMetricsF metrics(font, p.device());
                                       const double right = 540;
                                       for (qsizetype i = 0; i < entries.size(); ++i) {
                                           const double y = 80 + double(i) * 22;
                                           const QString number = QString::number(entries.at(i).second);
                                           // Right aligned: the numbers 3 and 104 both end at x =
                                           // 540 but start at different places, so the dots have
                                           // to be measured anew for each entry.
                                           const double numberX = right - metrics.horizontalAdvance(number);
                                           p.drawText(QPointF(72, y), entries.at(i).first);
                                           QString dots;
                                           const double start = 72 + metrics.horizontalAdvance(entries.at(i).first) + 6;
                                           // Adds leaders as long as one more still ends 6 units
                                           // before the number. The check covers the longer string
                                           // before it is stored, so the run never crosses that
                                           // limit; a title that left no room would get no dots at
                                           // all.
                                           while (metrics.horizontalAdvance(dots + leader) < numberX - 6 - start)
                                               dots += leader;
                                           p.drawText(QPointF(start, y), dots);
                                           p.drawText(QPointF(numberX, y), number);
                                       }
                                   }}));
        const RecognitionResult r = run(pdf);
        QVERIFY(!r.error);
        const QString text = r.pages.first().text.value_or(QString());
        const QStringList lines = text.split(u'\n');
        QVERIFY2(lines.size() == entries.size(), qPrintable(text));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString &line = lines.at(i);
            QVERIFY2(line.startsWith(entries.at(i).first), qPrintable(text));
            // The space before the number is part of the check, so digits glued to the dots fail.
            // What stands between title and number is left open, since the dots may be read in
            // various ways.
            QVERIFY2(line.endsWith(u' ' + QString::number(entries.at(i).second)), qPrintable(text));
        }
    }

    void commandLine()
    {
        // The real executable: stderr carries the progress lines and nothing else.
        QVERIFY(Fixtures::textImage({QStringLiteral("Итого 42")}, 320, 100, 28).save(path("total.png")));
        QProcess proc;
        proc.start(QStringLiteral(QUENDRA_EXECUTABLE), {QStringLiteral("--recognize"), path("total.png"),
                                                        QStringLiteral("--mode"), QStringLiteral("text")});
        // waitForFinished returns false after two minutes, so a hanging program fails the test
        // instead of blocking it.
        QVERIFY(proc.waitForFinished(120000));
        QCOMPARE(proc.exitCode(), 0);
        // The comparison is exact, so a library warning printed to stderr would fail it too, and
        // the single picture must give one progress line.
        QCOMPARE(QString::fromUtf8(proc.readAllStandardError()), QStringLiteral("Распознавание 1/1: total.png\n"));
        // The whole output is fixed, down to the separator and the blank lines after the last
        // page. A change to the report's layout has to be made here as well.
        QCOMPARE(QString::fromUtf8(proc.readAllStandardOutput()),
                 QStringLiteral("🔍 Распознано «total.png» (изображение, страниц: 1; режим: Текст (OCR)):\n\n"
                                "Итого 42\n\n---\n\n\n"));

        // A thin strip ends the run like any picture.
        QImage strip(3, 6000, QImage::Format_RGB32);
        strip.fill(Qt::white);
        QVERIFY(strip.save(path("strip.png")));
        // The same QProcess can be started again because the run before has finished. No mode is
        // given this time, so the program's default applies, and only the start of the report is
        // checked.
        proc.start(QStringLiteral(QUENDRA_EXECUTABLE), {QStringLiteral("--recognize"), path("strip.png")});
        QVERIFY(proc.waitForFinished(120000));
        QCOMPARE(proc.exitCode(), 0);
        QVERIFY(proc.readAllStandardOutput().startsWith("🔍 Распознано «strip.png»"));

        // No test writes notes.txt. The run has to end with exit code 1, explain itself on stderr
        // and leave stdout empty, so that a caller reading the output does not mistake a message
        // for a report.
        proc.start(QStringLiteral(QUENDRA_EXECUTABLE), {QStringLiteral("--recognize"), path("notes.txt")});
        QVERIFY(proc.waitForFinished(60000));
        QCOMPARE(proc.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(proc.readAllStandardError()),
                 QStringLiteral("Нет поддерживаемых файлов (PDF/png/jpg/tiff/heic/gif/bmp)\n"));
        QVERIFY(proc.readAllStandardOutput().isEmpty());
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// generates for it has to be included here, after the declaration.
QUENDRA_TEST_GUI_MAIN(RecognitionOcrTest)
#include "tst_recognition_ocr.moc"
