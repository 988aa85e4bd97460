/*
 * Exercises the recognition helpers on small made-up inputs, without running any recognition. The
 * first function covers language codes, the assembly of positioned words into lines, spacing and
 * tables, and the markdown report. The second covers naming of image regions and colours and the
 * text summary of visual details. Word boxes use fractions of the page with y growing upwards,
 * which decides the line order expected here.
 */
#include "selftest/SelfTest.h"

#include "recognition/RecognitionService.h"

namespace SelfTest {

namespace {

// x and y are the lower left corner. The default size, 0.1 by 0.02, is what the gap examples below
// rely on. The text is decoded as UTF-8 because the literals contain Cyrillic.
OCRWord word(const char *text, double x, double y, double w = 0.1, double h = 0.02)
{
    return OCRWord{QString::fromUtf8(text), QRectF(x, y, w, h)};
}

} // namespace

void checkRecognitionHelpers(Runner &r)
{
    using namespace RecognitionService;
    // Comma and semicolon both separate, surrounding spaces are dropped and case is lowered, so "
    // EN " becomes "en".
    r.checkEqual(parseLanguages(QStringLiteral("ru, EN ;de ")), QStringList({"ru", "en", "de"}),
                 QStringLiteral("разбор строки языков"));
    // The result follows the order of the request, not of the available list: ru-RU comes first
    // although en-US is listed earlier.
    r.checkEqual(mapLanguages({"ru", "en"}, {"de-DE", "en-US", "ru-RU", "fr-FR"}), QStringList({"ru-RU", "en-US"}),
                 QStringLiteral("маппинг кодов в BCP-47"));
    // When no code matches, English alone is returned, not the whole available list.
    r.checkEqual(mapLanguages({"xx"}, {"en-US", "ru-RU"}), QStringList({"en-US"}),
                 QStringLiteral("фолбэк на en при неизвестном коде"));

    // The first two words differ by 0.005 in y, well within the 0.02 word height, so they share a
    // line. The third is 0.2 lower and starts another. A larger y is higher on the page and comes
    // first.
    const auto lines = groupIntoLines({word("верх", 0.1, 0.8), word("строка", 0.25, 0.805), word("низ", 0.1, 0.6)});
    r.checkEqual(qint64(lines.size()), qint64(2), QStringLiteral("группировка в строки: 2 строки"));
    const QString first = !lines.isEmpty() && !lines.first().isEmpty() ? lines.first().first().text : QString();
    r.checkEqual(first, QStringLiteral("верх"), QStringLiteral("верхняя строка идёт первой"));
    // The first word ends at 0.1 + 0.1 = 0.2 and the next starts at 0.5, a gap of 0.3, which gives
    // two spaces.
    r.checkEqual(layoutText({word("привет", 0.1, 0.8), word("мир", 0.5, 0.8)}), QStringLiteral("привет  мир"),
                 QStringLiteral("большой зазор -> двойной пробел"));
    // Here the gap is 0.21 - 0.2 = 0.01, so a single space is used.
    r.checkEqual(layoutText({word("при", 0.1, 0.8), word("вет", 0.21, 0.8)}), QStringLiteral("при вет"),
                 QStringLiteral("слова впритык -> один пробел"));

    // Twelve words in four rows and three columns. Columns start at 0.1, 0.4 and 0.7, and rows
    // step down from 0.8 to 0.62, so row 0 is the top one. These regular, wide gaps must be taken
    // as a table.
    QList<OCRWord> grid;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            grid.append(OCRWord{QStringLiteral("r%1c%2").arg(row).arg(col),
                                QRectF(0.1 + 0.3 * col, 0.8 - 0.06 * row, 0.08, 0.02)});
    const QString t = layoutText(grid);
    // Testing the start of the text also proves that nothing precedes the table and that the top
    // row serves as its header.
    r.check(t.startsWith(QStringLiteral("| r0c0 | r0c1 | r0c2 |")), QStringLiteral("таблица: строка заголовка"));
    r.check(t.contains(QStringLiteral("|---|---|---|")), QStringLiteral("таблица: разделитель колонок"));
    r.check(t.contains(QStringLiteral("r3c2")), QStringLiteral("таблица: последняя ячейка на месте"));

    // Two pages with text and no error; the report must show the file name and a section carrying
    // the page number.
    const RecognitionResult r1{
        QUrl::fromLocalFile(QStringLiteral("/tmp/анализ.pdf")),
        {{1, QStringLiteral("Глюкоза  5.1"), std::nullopt}, {2, QStringLiteral("Мочевина  4.0"), std::nullopt}},
        std::nullopt};
    const QString report = markdown(r1, RecognitionMode::text);
    r.check(report.contains(QStringLiteral("анализ.pdf")), QStringLiteral("markdown: имя файла в шапке"));
    r.check(report.contains(QStringLiteral("Страница 2")), QStringLiteral("markdown: раздел страниц"));
    r.check(report.contains(QStringLiteral("Глюкоза")), QStringLiteral("markdown: распознанный текст"));
    // The reverse case: no pages but an error text. The report then has to open with the warning
    // sign.
    const RecognitionResult r2{
        QUrl::fromLocalFile(QStringLiteral("/tmp/x.png")), {}, QStringLiteral("не удалось открыть")};
    r.check(markdown(r2, RecognitionMode::full).startsWith(QStringLiteral("⚠️")),
            QStringLiteral("markdown: ошибка помечена"));
}

void checkRecognitionAnalysis(Runner &r)
{
    using namespace RecognitionService;
    // The flag tells where y starts: false means the bottom edge, true the top. This box is
    // centred at (0.1, 0.85), which is near the top when y grows upwards.
    r.checkEqual(regionName(QRectF(0.05, 0.8, 0.1, 0.1), false), QStringLiteral("сверху слева"),
                 QStringLiteral("регион: верх-лево (origin снизу)"));
    r.checkEqual(regionName(QRectF(0.45, 0.45, 0.1, 0.1), false), QStringLiteral("в центре"),
                 QStringLiteral("регион: центр"));
    // With y counted from the top, a centre at (0.85, 0.9) is low on the image; the next check
    // moves the centre to y = 0.1 and expects the top.
    r.checkEqual(regionName(QRectF(0.8, 0.85, 0.1, 0.1), true), QStringLiteral("снизу справа"),
                 QStringLiteral("регион: origin сверху"));
    r.checkEqual(regionName(QRectF(0.8, 0.05, 0.1, 0.1), true), QStringLiteral("сверху справа"),
                 QStringLiteral("регион: origin сверху, верхний пояс"));
    r.checkEqual(classifyColor(1, 1, 1), QStringLiteral("белый"), QStringLiteral("цвет: белый"));
    r.checkEqual(classifyColor(0, 0, 0), QStringLiteral("чёрный"), QStringLiteral("цвет: чёрный"));
    r.checkEqual(classifyColor(0, 0, 1), QStringLiteral("синий"), QStringLiteral("цвет: синий"));
    // Components run from 0 to 1. This and the next sample are muted mixes, so naming has to work
    // by range and not only for pure colours.
    r.checkEqual(classifyColor(0.55, 0.35, 0.2), QStringLiteral("коричневый"), QStringLiteral("цвет: коричневый"));
    r.checkEqual(classifyColor(0.2, 0.6, 0.25), QStringLiteral("зелёный"), QStringLiteral("цвет: зелёный"));

    // Only labels, colours and brightness are filled in, and the summary must be built from those.
    // The score is printed with two decimals, the share as a percentage, and brightness 0.55 as a
    // word.
    VisualDetail d1;
    d1.labels = {{QStringLiteral("cabinet"), 0.77}};
    d1.colors = {{QStringLiteral("белый"), 60}, {QStringLiteral("коричневый"), 25}};
    d1.brightness = 0.55;
    const QString text = detailText(d1);
    r.check(text.contains(QStringLiteral("Категории: cabinet (0.77)")), QStringLiteral("detailText: категории"));
    r.check(text.contains(QStringLiteral("белый 60%")), QStringLiteral("detailText: цвета"));
    r.check(text.contains(QStringLiteral("средне")), QStringLiteral("detailText: освещённость"));
}

} // namespace SelfTest
