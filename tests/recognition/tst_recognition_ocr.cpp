#include "Fixtures.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

using namespace RecognitionService;

// Text recognition end to end on small documents made in code. Kept to a few pages:
// recognition is slow under the sanitizers.
class RecognitionOcrTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }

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
        QVERIFY(Fixtures::writePdf(pdf, QSizeF(420, 160),
                                   {[&](QPainter &p, QSizeF) { Fixtures::drawLines(p, ru, 12); },
                                    [&](QPainter &p, QSizeF) { Fixtures::drawLines(p, en, 12); }}));
        const RecognitionResult r = run(pdf, RecognitionMode::text, quality);
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 2);
        const double cerRu = Fixtures::characterErrorRate(ru.join(u' '), r.pages.at(0).text.value_or(QString()));
        const double cerEn = Fixtures::characterErrorRate(en.join(u' '), r.pages.at(1).text.value_or(QString()));
        QVERIFY2(cerRu <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cerRu).arg(*r.pages.at(0).text)));
        QVERIFY2(cerEn <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cerEn).arg(*r.pages.at(1).text)));
        const QString report = markdown(r, RecognitionMode::text);
        QVERIFY(report.startsWith(
            QStringLiteral("🔍 Распознано «two.pdf» (PDF, страниц: 2; режим: Текст (OCR)):\n\n— Страница 1 —\n\n")));
        QVERIFY(report.contains(QStringLiteral("\n\n— Страница 2 —\n\n")));
    }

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
        QCOMPARE(table.count(u'\n'), 5);
        const QString text = r.pages.at(1).text.value_or(QString());
        QVERIFY2(!text.contains(u'|'), qPrintable(text));
        QCOMPARE(text.count(u'\n'), 3);
        QVERIFY(Fixtures::characterErrorRate(prose.join(u' '), text) <= 0.02);
    }

    void imagesReadUpright()
    {
        const QStringList lines{QStringLiteral("Поворот по метке"), QStringLiteral("Rotated photo text")};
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
            QVERIFY2(Fixtures::characterErrorRate(lines.join(u' '), text) <= 0.05, qPrintable(name + (": " + text)));
        }
    }

    // Scans and phone photos lie a degree or three askew: the lines must keep their order
    // and never mix with their neighbours.
    void tiltedPagesKeepTheirReadingOrder_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::newRow("1.5 clockwise") << 1.5;
        QTest::newRow("3 anticlockwise") << -3.0;
    }
    void tiltedPagesKeepTheirReadingOrder()
    {
        QFETCH(double, degrees);
        const QStringList lines = Fixtures::proseLines().mid(0, 20);
        QVERIFY(Fixtures::tiltedPage(lines, degrees).save(path("tilted.png")));
        const RecognitionResult r = run(path("tilted.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString text = r.pages.first().text.value_or(QString());
        QCOMPARE(text.count(u'\n'), lines.size() - 1);
        const double cer = Fixtures::characterErrorRate(lines.join(u'\n'), text);
        QVERIFY2(cer <= 0.02, qPrintable(QStringLiteral("%1: %2").arg(cer).arg(text)));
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
        const QList<QStringList> rows{
            {"Показатель", "Значение", "Норма", "Единицы"}, {"Глюкоза", "5.1", "3.3-5.5", "ммоль/л"},
            {"Мочевина", "4.0", "2.5-8.3", "ммоль/л"},      {"Белок", "72", "64-83", "г/л"},
            {"Железо", "18", "9-30", "мкмоль/л"},           {"Натрий", "140", "135-145", "ммоль/л"}};
        QImage page(1224, 520, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter p(&page);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(24);
            p.setFont(font);
            p.setPen(Qt::black);
            const double xs[] = {80, 380, 620, 880};
            for (int r = 0; r < rows.size(); ++r)
                for (int c = 0; c < 4; ++c)
                    p.drawText(QPointF(xs[c], 100 + r * 56), rows[r][c]);
        }
        QVERIFY(Fixtures::turned(page, degrees).save(path("table.png")));
        const RecognitionResult r = run(path("table.png"));
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        const QString table = r.pages.first().text.value_or(QString()).toLower();
        QVERIFY2(table.startsWith(QStringLiteral("| показатель | значение | норма | единицы |\n|---|---|---|---|\n")),
                 qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("| глюкоза | 5.1 | 3.3-5.5 | ммоль/л |")), qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("| натрий | 140 | 135-145 | ммоль/л |")), qPrintable(table));
        QCOMPARE(table.count(u'\n'), rows.size());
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
        QVERIFY2(text.startsWith(QStringLiteral("Годовой отчёт 2025\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Revenue grew by twelve percent.")), qPrintable(text));
    }

    void commandLine()
    {
        // The real executable: stderr carries the progress lines and nothing else.
        QVERIFY(Fixtures::textImage({QStringLiteral("Итого 42")}, 320, 100, 28).save(path("total.png")));
        QProcess proc;
        proc.start(QStringLiteral(QUENDRA_EXECUTABLE), {QStringLiteral("--recognize"), path("total.png"),
                                                        QStringLiteral("--mode"), QStringLiteral("text")});
        QVERIFY(proc.waitForFinished(120000));
        QCOMPARE(proc.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(proc.readAllStandardError()), QStringLiteral("Распознавание 1/1: total.png\n"));
        QCOMPARE(QString::fromUtf8(proc.readAllStandardOutput()),
                 QStringLiteral("🔍 Распознано «total.png» (изображение, страниц: 1; режим: Текст (OCR)):\n\n"
                                "Итого 42\n\n---\n\n\n"));

        proc.start(QStringLiteral(QUENDRA_EXECUTABLE), {QStringLiteral("--recognize"), path("notes.txt")});
        QVERIFY(proc.waitForFinished(60000));
        QCOMPARE(proc.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(proc.readAllStandardError()),
                 QStringLiteral("Нет поддерживаемых файлов (PDF/png/jpg/tiff/heic/gif/bmp)\n"));
        QVERIFY(proc.readAllStandardOutput().isEmpty());
    }
};

QUENDRA_TEST_GUI_MAIN(RecognitionOcrTest)
#include "tst_recognition_ocr.moc"
