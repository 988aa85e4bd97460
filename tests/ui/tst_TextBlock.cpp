#include "markdown/MarkdownInline.h"
#include "markdown/MarkdownRenderer.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/views/TextBlock.h"
#include <QApplication>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QtTest>

#include <cmath>

namespace {

StyledText rendered(const QString &markdown, double size = 14)
{
    return MarkdownRenderer::render(markdown, size).value(0).styled;
}

StyledText plain(const QString &text, const QFont &font)
{
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    StyledText styled;
    styled.append(text, format);
    return styled;
}

// What the text views showed before: the same styled text in a QTextDocument.
double documentHeight(const StyledText &styled, double width, bool wrap = true)
{
    QTextDocument doc;
    doc.setDocumentMargin(0);
    QTextOption option = doc.defaultTextOption();
    option.setTabStopDistance(28);
    if (!wrap)
        option.setWrapMode(QTextOption::NoWrap);
    doc.setDefaultTextOption(option);
    styled.writeTo(doc);
    if (wrap)
        doc.setTextWidth(width);
    return doc.size().height();
}

double documentIdealWidth(const StyledText &styled)
{
    QTextDocument doc;
    doc.setDocumentMargin(0);
    QTextOption option = doc.defaultTextOption();
    option.setTabStopDistance(28);
    doc.setDefaultTextOption(option);
    styled.writeTo(doc);
    return std::ceil(doc.idealWidth());
}

} // namespace

class TestTextBlock final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heightsAsTheDocument_data();
    void heightsAsTheDocument();
    void naturalWidthAsTheDocument_data();
    void naturalWidthAsTheDocument();
    void naturalWidthStopsAtTheLimit();
    void codeKeepsItsLines();
    void longParagraphsComeInPieces();
    void unbrokenLineLaysOutNearTheView();
    void newWidthScalesUntilLaidOut();
    void growingTextKeepsItsStart();
    void hitsOverThreeLines();
    void hitsKeepParagraphsApart();
    void linksOnlyOverTheirCharacters();
    void coloursComeFromThePaintingAppearance();
    void readingByPosition();
    void longUnbrokenRuns_data();
    void longUnbrokenRuns();
    void unbrokenRunsOfLettersAsTheLineBreakerFindsThem();
    void shapingOnlyWhereTheScriptNeedsIt_data();
    void shapingOnlyWhereTheScriptNeedsIt();
    void openableLinks_data();
    void openableLinks();
    void noLinksNoHits();
    void growingParagraphFindsItsRunsAsAWhole();
    void growingTextLaysOutAsAWhole_data();
    void growingTextLaysOutAsAWhole();
};

void TestTextBlock::heightsAsTheDocument_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<double>("width");
    QTest::newRow("one line") << QStringLiteral("Абзац ответа.") << 400.0;
    QTest::newRow("wrapping paragraph") << QStringLiteral("Слово за словом, ").repeated(40) << 300.0;
    QTest::newRow("source lines") << QStringLiteral("первая строка\nвторая\nтретья строка") << 400.0;
    QTest::newRow("heading") << QStringLiteral("## Заголовок второго уровня") << 200.0;
    QTest::newRow("list with wrapping items")
        << QStringLiteral("- пункт, который переносится на вторую строку при узкой ширине\n- второй\n  - вложенный")
        << 250.0;
    QTest::newRow("ordered list") << QStringLiteral("1. раз\n2. два\n3. три") << 400.0;
    QTest::newRow("inline code and bold")
        << QStringLiteral("Текст с `кодом` и **жирным** словом. ").repeated(8) << 320.0;
    QTest::newRow("quote") << QStringLiteral("> цитата, которая тоже переносится при узкой ширине колонки") << 220.0;
    QTest::newRow("emoji") << QStringLiteral("Готово ✅ и 👍🏽 — всё ").repeated(10) << 260.0;
}

void TestTextBlock::heightsAsTheDocument()
{
    QFETCH(QString, markdown);
    QFETCH(double, width);
    const StyledText styled = rendered(markdown);
    TextBlock block(styled);
    QCOMPARE(block.layout(width), documentHeight(styled, width));
    QVERIFY(block.isExact());
    // Plain text (a user's message) lays out as its document too.
    const StyledText raw = plain(markdown, Theme::systemFont(14));
    TextBlock text(raw);
    QCOMPARE(text.layout(width), documentHeight(raw, width));
}

void TestTextBlock::naturalWidthAsTheDocument_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::newRow("short") << QStringLiteral("Да.");
    QTest::newRow("two lines") << QStringLiteral("короткая\nстрока подлиннее");
    QTest::newRow("list") << QStringLiteral("- пункт\n- ещё пункт\n  - вложенный пункт");
    QTest::newRow("styled") << QStringLiteral("**жирно** и `код`");
}

void TestTextBlock::naturalWidthAsTheDocument()
{
    QFETCH(QString, markdown);
    const StyledText styled = rendered(markdown);
    TextBlock block(styled);
    QVERIFY(qAbs(block.naturalWidth() - documentIdealWidth(styled)) <= 1);
}

void TestTextBlock::naturalWidthStopsAtTheLimit()
{
    // A megabyte on one line: measured from its start until it passes the limit.
    TextBlock block(rendered(QString(1024 * 1024, u'ж')));
    QCOMPARE(block.naturalWidth(600), 600.0);
    TextBlock words(rendered(QStringLiteral("слово ").repeated(2000)));
    QCOMPARE(words.naturalWidth(500), 500.0);
}

void TestTextBlock::codeKeepsItsLines()
{
    QString code;
    for (int i = 0; i < 2000; ++i)
        code += QStringLiteral("    value_%1 = compute(%1)  # комментарий\n").arg(i);
    code += QString(6000, u'x');
    const StyledText styled = plain(code, Theme::monospacedFont(12.5));
    TextBlock block(styled, TextBlock::Options{false, 80});
    QCOMPARE(block.layout(300), documentHeight(styled, 300, false));
    // Lines go in groups; the long last line is one piece, never cut.
    QVERIFY(block.pieceCount() > 1);
    QVERIFY(block.pieceCount() < 100);
    // A width does not change code: its layout stays.
    const qsizetype laidOut = block.laidOutPieceCount();
    QCOMPARE(block.layout(200), documentHeight(styled, 300, false));
    QCOMPARE(block.laidOutPieceCount(), laidOut);
}

void TestTextBlock::longParagraphsComeInPieces()
{
    // One paragraph of 40,000 characters of words: pieces of at most kPieceLength, cut after
    // a blank, laid out as one paragraph would be but for the lines at the cuts.
    const StyledText styled = rendered(QStringLiteral("слово ").repeated(7000));
    TextBlock block(styled);
    QVERIFY(block.pieceCount() >= 42000 / TextBlock::kPieceLength);
    const double height = block.layout(500);
    const double document = documentHeight(styled, 500);
    // A cut ends a line early at most once per piece.
    const double line = 19;
    QVERIFY2(height >= document && height <= document + double(block.pieceCount()) * line,
             qPrintable(QStringLiteral("%1 against %2").arg(height).arg(document)));
}

void TestTextBlock::unbrokenLineLaysOutNearTheView()
{
    // The answer of one unbroken megabyte: only what the view shows is laid out.
    TextBlock block(rendered(QString(1024 * 1024, u'a')));
    QVERIFY(block.pieceCount() >= 1024 * 1024 / TextBlock::kPieceLength);
    const double estimated = block.layout(600, 0, 800);
    QVERIFY(block.laidOutPieceCount() <= 2);
    QVERIFY(!block.isExact());
    QVERIFY(estimated > 100000);
    // Laid out whole, it has every line full but the pieces' last ones.
    const double exact = block.layout(600);
    QVERIFY(block.isExact());
    QVERIFY2(qAbs(exact - estimated) / exact < 0.5, qPrintable(QStringLiteral("%1 %2").arg(exact).arg(estimated)));
    // A short unbroken run breaks where the document broke it.
    const StyledText run = rendered(QString(3000, u'q'));
    TextBlock shortRun(run);
    QCOMPARE(shortRun.layout(300), documentHeight(run, 300));
    // Words around a long run keep breaking between words.
    const StyledText mixed = rendered(QStringLiteral("слово ").repeated(50) + QString(1000, u'q'));
    TextBlock around(mixed);
    QVERIFY(around.pieceCount() >= 2);
    QVERIFY(around.layout(300) >= documentHeight(rendered(QStringLiteral("слово ").repeated(50)), 300));
}

void TestTextBlock::newWidthScalesUntilLaidOut()
{
    const StyledText styled =
        rendered(QStringLiteral("абзац текста ").repeated(40) + u'\n' + QStringLiteral("второй абзац ").repeated(40));
    TextBlock block(styled);
    const double wide = block.layout(600);
    // Half the width: estimated about twice as high without laying anything out.
    const double guess = block.layout(300, 0, -1);
    QCOMPARE(block.laidOutPieceCount(), 0);
    QVERIFY(guess > wide * 1.5 && guess < wide * 2.6);
    QCOMPARE(block.layout(300), documentHeight(styled, 300));
}

void TestTextBlock::growingTextKeepsItsStart()
{
    QString text = QStringLiteral("Первый абзац ответа.\nВторой абзац");
    TextBlock block(rendered(text));
    block.layout(400);
    QCOMPARE(block.laidOutPieceCount(), 2);
    text += QStringLiteral(", который растёт");
    const qsizetype kept = block.setStyled(rendered(text));
    QVERIFY(kept >= QStringLiteral("Первый абзац ответа.\nВторой абзац").size() - 1);
    // The first paragraph keeps its lines; the grown one is laid out again.
    QCOMPARE(block.laidOutPieceCount(), 1);
    QCOMPARE(block.layout(400), documentHeight(rendered(text), 400));
}

void TestTextBlock::hitsOverThreeLines()
{
    TextBlock block(plain(QStringLiteral("первая строка\nвторая строка\nтретья строка"), Theme::systemFont(14)));
    const double height = block.layout(600);
    const double line = height / 3;
    const QRectF first = block.characterRect(7);
    const QRectF last = block.characterRect(QStringLiteral("первая строка\nвторая строка\n").size() + 3);
    const QRectF band(QPointF(first.left() + 1, line / 2), QPointF(last.left() - 1, line * 2.5));
    const std::optional<TextBlock::Hit> hit = block.selectionHit(band);
    QVERIFY(hit);
    QCOMPARE(hit->text, QStringLiteral("строка\nвторая строка\nтре"));
    QCOMPARE(hit->rects.size(), 3);
    // Part of one line; nothing under the band.
    QVERIFY(block.selectionHit(QRectF(first.left() + 1, line * 1.5 - 1, 30, 2))->text.size() < 6);
    QVERIFY(!block.selectionHit(QRectF(0, height + 5, 600, 20)));
}

void TestTextBlock::hitsKeepParagraphsApart()
{
    TextBlock block(rendered(QStringLiteral("- пункт 1\n- пункт 2")));
    const double height = block.layout(600);
    const std::optional<TextBlock::Hit> hit = block.selectionHit(QRectF(0, 0, 600, height + 10));
    QVERIFY(hit);
    QCOMPARE(hit->text, QStringLiteral("•\tпункт 1\n•\tпункт 2"));
}

void TestTextBlock::linksOnlyOverTheirCharacters()
{
    StyledText styled = MarkdownInline::attributed(
        QStringLiteral("Смотрите [документацию](https://example.com/docs) здесь"), Theme::systemFont(14));
    TextBlock block(styled);
    block.layout(600);
    const qsizetype start = styled.text.indexOf(QStringLiteral("документацию"));
    const QRectF on = block.characterRect(start + 3);
    QCOMPARE(block.linkAt(on.center()), std::optional<QUrl>(QUrl(QStringLiteral("https://example.com/docs"))));
    QVERIFY(!block.linkAt(block.characterRect(2).center()));
    QVERIFY(!block.linkAt(QPointF(on.center().x(), on.bottom() + 20)));
}

void TestTextBlock::coloursComeFromThePaintingAppearance()
{
    // One block, two appearances: the inline code's background is the appearance's own.
    TextBlock block(rendered(QStringLiteral("`код`")));
    block.layout(200);
    for (const Appearance appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
        QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            block.paint(painter, QPointF(0, 0), QRectF(0, 0, 200, 40), appearance);
        }
        const QColor expected = Theme::vmInlineCodeBG().resolved(appearance);
        QCOMPARE(image.pixelColor(1, 2).rgb(), expected.rgb());
    }
}

void TestTextBlock::readingByPosition()
{
    TextBlock block(plain(QStringLiteral("строка один\nстрока два"), Theme::systemFont(14)));
    block.layout(400);
    const QRectF rect = block.characterRect(14);
    QVERIFY(rect.isValid());
    QVERIFY(rect.top() > 10);
    QCOMPARE(block.offsetAt(QPointF(rect.left() + 1, rect.center().y())), 14);
}

void TestTextBlock::longUnbrokenRuns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isLong");
    const QString run(StyledText::kLongRun + 1, u'a');
    QTest::newRow("short") << QString(StyledText::kLongRun, u'a') << false;
    QTest::newRow("one char longer") << run << true;
    QTest::newRow("inside words") << QStringLiteral("слово ").repeated(100) + run + QStringLiteral(" конец") << true;
    QTest::newRow("words only") << QStringLiteral("слово ").repeated(200) << false;
    QTest::newRow("runs just short, many") << (QString(StyledText::kLongRun, u'x') + u' ').repeated(8) << false;
    // Ideographs break between each other without spaces.
    QTest::newRow("ideographs") << QStringLiteral("漢字").repeated(400) << false;
    // Unicode lets a line break after a slash: such a blob breaks there, as Qt breaks it.
    QTest::newRow("slashes break") << QStringLiteral("QUJDRA+/").repeated(100) << false;
    QTest::newRow("digits") << QStringLiteral("1234567890").repeated(30) << true;
}

void TestTextBlock::longUnbrokenRuns()
{
    QFETCH(QString, text);
    QFETCH(bool, isLong);
    QCOMPARE(StyledText::hasLongUnbrokenRun(text), isLong);
    // Such a run is laid out on its own, breaking anywhere.
    TextBlock block(rendered(text));
    QCOMPARE(block.pieceCount() > 1, isLong && text.contains(u' '));
}

// Paragraphs of letters, digits and spaces have their unbroken runs found without the line
// breaker: the runs must be those it finds.
void TestTextBlock::unbrokenRunsOfLettersAsTheLineBreakerFindsThem()
{
    const QString alphabet = QStringLiteral("aZ_éßÿĀžƒǅαΩжЯѣӁ");
    QRandomGenerator random(20261224);
    for (int round = 0; round < 1000; ++round) {
        QString text;
        const int stretches = 1 + int(random.bounded(6));
        for (int s = 0; s < stretches; ++s) {
            // The first is longer than a line, so that the paragraph is looked at closely.
            const qsizetype length =
                qsizetype(random.bounded(2 * quint32(StyledText::kLongRun))) + (s == 0 ? StyledText::kLongRun + 1 : 0);
            for (qsizetype i = 0; i < length; ++i)
                text += alphabet.at(qsizetype(random.bounded(quint32(alphabet.size()))));
            text += QString(qsizetype(random.bounded(3)), u' ');
        }
        if (round % 3 == 0)
            text.prepend(u' ');
        QList<std::pair<qsizetype, qsizetype>> expected;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        qsizetype previous = 0;
        for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
            if (at - previous > StyledText::kLongRun)
                expected.append({previous, at});
            previous = at;
        }
        QCOMPARE(StyledText::longUnbrokenRuns(text), expected);
    }
}

void TestTextBlock::shapingOnlyWhereTheScriptNeedsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shaped");
    QTest::newRow("Cyrillic and Latin") << QStringLiteral("Привет, world — «ёлка» № 5…") << false;
    QTest::newRow("Greek") << QStringLiteral("αβγ") << false;
    QTest::newRow("family emoji") << QStringLiteral("семья \U0001F468\u200D\U0001F469\u200D\U0001F467") << true;
    QTest::newRow("flag") << QStringLiteral("флаг \U0001F1F7\U0001F1FA") << true;
    QTest::newRow("combining accent") << QStringLiteral("e\u0301") << true;
    QTest::newRow("Arabic") << QStringLiteral("مرحبا") << true;
}

void TestTextBlock::shapingOnlyWhereTheScriptNeedsIt()
{
    // Emoji sequences, marks and complex scripts are shaped; they would break apart otherwise.
    QFETCH(QString, text);
    QFETCH(bool, shaped);
    QCOMPARE(!StyledText::shapesPlainly(text), shaped);
    const QTextCharFormat format = StyledText::layoutFormat(QTextCharFormat(), text);
    QCOMPARE(!(format.fontStyleStrategy() & QFont::PreferNoShaping), shaped);
}

void TestTextBlock::openableLinks_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QStringLiteral("https://example.com/x") << true;
    QTest::newRow("http") << QStringLiteral("http://example.com") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("custom scheme") << QStringLiteral("x-custom://run") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com") << false;
    QTest::newRow("relative") << QStringLiteral("docs/readme") << false;
    QTest::newRow("http without host") << QStringLiteral("http:relative") << false;
}

void TestTextBlock::openableLinks()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QCOMPARE(TextBlock::isOpenable(QUrl(address, QUrl::StrictMode)), opens);
}

void TestTextBlock::noLinksNoHits()
{
    TextBlock block(rendered(QStringLiteral("Текст без ссылок, но с `кодом` и **жирным**.")));
    const double height = block.layout(300);
    for (double y = 0; y < height; y += 3) {
        for (double x = 0; x < 300; x += 7)
            QVERIFY(!block.linkAt(QPointF(x, y)));
    }
}

namespace {

// Random text over words, spaces, long unbroken stretches of letters, digits, slashes,
// ideographs, emoji, combining marks and brackets, with line breaks now and then; with
// `extra` pieces mixed in (inline markers, other scripts).
QString randomText(QRandomGenerator &random, qsizetype length, bool lines, const QStringList &extra = {})
{
    static const QStringList common{QStringLiteral("слово "),
                                    QStringLiteral("word "),
                                    QStringLiteral(" "),
                                    QStringLiteral("  "),
                                    QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                                    QStringLiteral("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"),
                                    QStringLiteral("1234567890"),
                                    QStringLiteral("QUJD+/"),
                                    QStringLiteral("漢字"),
                                    QStringLiteral("😀"),
                                    QStringLiteral("e\u0301"),
                                    QStringLiteral("( "),
                                    QStringLiteral("\u00A0"),
                                    QStringLiteral("-"),
                                    QStringLiteral("\""),
                                    QStringLiteral(".")};
    const QStringList pieces = common + extra;
    QString text;
    while (text.size() < length) {
        if (lines && random.bounded(40) == 0)
            text += u'\n';
        // Long stretches of one kind, so that paragraphs have unbroken runs to find.
        const QString &piece = pieces.at(random.bounded(int(pieces.size())));
        text += piece.repeated(random.bounded(8) == 0 ? int(random.bounded(1, 60)) : 1);
    }
    return text;
}

} // namespace

// A paragraph that grows in pieces (and now and then loses its end): its unbroken runs,
// found from where they could change, are those the whole paragraph gives.
void TestTextBlock::growingParagraphFindsItsRunsAsAWhole()
{
    QRandomGenerator random(20261226);
    qsizetype read = 0;
    qsizetype grown = 0;
    for (int round = 0; round < 150; ++round) {
        const QString text = randomText(random, qsizetype(random.bounded(200, 6000)), false);
        UnbrokenRunScan scan;
        qsizetype at = 0;
        qsizetype given = 0;
        while (at < text.size()) {
            qsizetype same = given;
            if (at > 10 && random.bounded(20) == 0)
                same = at -= qsizetype(random.bounded(1, 10));
            else if (at > 1000 && random.bounded(200) == 0)
                same = at -= qsizetype(random.bounded(1, 1000));
            at = std::min(text.size(), at + qsizetype(random.bounded(1, 40)));
            const QStringView now = QStringView(text).first(at);
            const UnbrokenRunScan::Runs &runs = scan.update(now, same);
            if (runs != StyledText::longUnbrokenRuns(now))
                QFAIL(qPrintable(QStringLiteral("round %1 at %2").arg(round).arg(at)));
            read += scan.lastRead();
            grown += at - std::min(same, given);
            given = at;
        }
    }
    // Read about as much as it grew, not the paragraph again at every step.
    QVERIFY2(read < grown * 60, qPrintable(QStringLiteral("%1 read for %2 grown").arg(read).arg(grown)));
}

namespace {

// The shapes an answer's last block takes while it grows: what stands before its inline
// text (a list's marker, a quote's bar), its paragraph format and whether it wraps.
enum class Shape { paragraph, code, list, quote, cell, scripts, unbroken, lines };

QTextBlockFormat spacedFormat(double indent, bool marker)
{
    QTextBlockFormat format;
    format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    format.setLeftMargin(indent + (marker ? 20 : 0));
    format.setTextIndent(marker ? -20 : 0);
    if (marker)
        format.setTabPositions({QTextOption::Tab(indent + 20, QTextOption::LeftTab)});
    format.setBottomMargin(4);
    return format;
}

} // namespace

void TestTextBlock::growingTextLaysOutAsAWhole_data()
{
    QTest::addColumn<int>("shapeNumber");
    QTest::newRow("paragraph") << int(Shape::paragraph);
    QTest::newRow("code") << int(Shape::code);
    QTest::newRow("list item") << int(Shape::list);
    QTest::newRow("quote") << int(Shape::quote);
    QTest::newRow("table cell") << int(Shape::cell);
    QTest::newRow("mixed scripts") << int(Shape::scripts);
    QTest::newRow("long unbroken runs") << int(Shape::unbroken);
    QTest::newRow("lines without spacing") << int(Shape::lines);
}

// A text that grows in pieces, handed over either whole or as what changed (the styler's
// tail), is cut into the pieces the whole text is cut into, holds the same characters and
// runs, and lays out to the same height and the same character places at every step.
void TestTextBlock::growingTextLaysOutAsAWhole()
{
    QFETCH(int, shapeNumber);
    const auto shape = Shape(shapeNumber);
    QRandomGenerator random(20261227 + quint32(shape));
    const QFont font = Theme::systemFont(14);
    const bool wrap = shape != Shape::code && shape != Shape::cell;
    const TextBlock::Options options{wrap, wrap ? 28.0 : 80.0};
    std::optional<QTextBlockFormat> paragraph;
    if (shape == Shape::list)
        paragraph = spacedFormat(0, true);
    else if (shape == Shape::quote)
        paragraph = spacedFormat(16, false);
    else if (shape != Shape::code && shape != Shape::cell && shape != Shape::lines)
        paragraph = spacedFormat(0, false);
    QTextCharFormat codeFormat;
    codeFormat.setFont(Theme::monospacedFont(12.5), QTextCharFormat::FontPropertiesAll);
    // What stands before the growing inline text.
    StyledText lead;
    if (shape == Shape::list)
        lead.append(u"\u2022\t", plain(QString(), font).runs.value(0).format);
    else if (shape == Shape::quote)
        lead.append(u"\u258D ", plain(QString(), font).runs.value(0).format);
    QStringList extra;
    if (shape != Shape::code) {
        extra = {QStringLiteral("**"), QStringLiteral("*"), QStringLiteral("`"),
                 QStringLiteral("[ссылка](https://example.org/a)"), QStringLiteral("~~")};
    }
    if (shape == Shape::scripts) {
        extra += {QStringLiteral("مرحبا بالعالم "), QStringLiteral("שלום "), QStringLiteral("Γειά σου "),
                  QStringLiteral("👨‍👩‍👧 "), QStringLiteral("🇷🇺")};
    }
    if (shape == Shape::unbroken) {
        extra += {QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0123456789+/").repeated(40),
                  QStringLiteral("ааааааааааааааааааааааааааааааааааааааааааааа").repeated(30)};
    }
    const auto styledOf = [&](QStringView source) {
        if (shape == Shape::code) {
            StyledText code;
            code.append(source.toString(), codeFormat);
            return code;
        }
        StyledText styled = lead;
        styled.append(MarkdownInline::attributed(source.toString(), font, Appearance::light));
        styled.paragraph = paragraph;
        return styled;
    };
    for (int round = 0; round < 8; ++round) {
        const QString text = randomText(random, qsizetype(random.bounded(500, round % 4 == 0 ? 30000 : 9000)),
                                        shape != Shape::paragraph && shape != Shape::unbroken, extra);
        MarkdownInline::Growing growing(font, Appearance::light);
        std::optional<TextBlock> grown;
        qsizetype at = 0;
        qsizetype given = 0;
        int step = 0;
        while (at < text.size()) {
            at = std::min(text.size(), at + qsizetype(random.bounded(1, 700)));
            const QStringView source = QStringView(text).first(at);
            const StyledText whole = styledOf(source);
            if (!grown) {
                grown.emplace(whole, options);
                if (shape != Shape::code)
                    (void)growing.update(source, 0);
            } else if (step % 3 != 2) {
                // As a streaming answer's last block hands it over: what changed.
                if (shape == Shape::code) {
                    grown->splice(given, source.sliced(given), 0, whole.runs);
                } else {
                    const MarkdownInline::Growing::Tail tail = growing.update(source, given);
                    const qsizetype shift = lead.text.size();
                    QList<QTextLayout::FormatRange> runs = tail.runs;
                    for (QTextLayout::FormatRange &run : runs)
                        run.start += int(shift);
                    grown->splice(tail.textFrom + shift, tail.chars, tail.firstRun + lead.runs.size(), runs);
                }
            } else {
                grown->setStyled(whole);
                if (shape != Shape::code)
                    (void)growing.update(source, given);
            }
            given = at;
            ++step;
            TextBlock fresh(whole, options);
            if (grown->pieceSpans() != fresh.pieceSpans())
                QFAIL(qPrintable(QStringLiteral("round %1 step %2: %3 pieces, %4 shown at once")
                                     .arg(round)
                                     .arg(step)
                                     .arg(grown->pieceCount())
                                     .arg(fresh.pieceCount())));
            QCOMPARE(grown->text(), whole.text);
            QVERIFY(grown->styled().runs == whole.runs);
            if (step % 5 == 0) {
                QCOMPARE(grown->layout(420), fresh.layout(420));
            } else {
                // Laid out only near the view's end, as a streaming answer is.
                const double end = grown->layout(420, 0, 0);
                grown->layout(420, end - 700, end + 700);
            }
        }
        TextBlock fresh(styledOf(text), options);
        QCOMPARE(grown->layout(420), fresh.layout(420));
        // Shaped alike: every character stands where the text shown at once has it.
        for (int probe = 0; probe < 40; ++probe) {
            const qsizetype offset = qsizetype(random.bounded(int(fresh.text().size())));
            QCOMPARE(grown->characterRect(offset), fresh.characterRect(offset));
        }
    }
}

QUENDRA_TEST_GUI_MAIN(TestTextBlock)
#include "tst_TextBlock.moc"
