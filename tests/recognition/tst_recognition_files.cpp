/*
 * Checks the way from a file on disk to the written report: loadPages turns a file into page
 * images, analyzeDetail finds shapes, codes, faces and the like on one page, recognizeNow takes a
 * file through to a result, and markdown and detailText put the outcome into words. Apart from one
 * sample photo, the input is made here or by the fixtures, so positions and texts are known in
 * advance. The tests share one temporary folder, where a row overwrites files an earlier row left
 * under the same name. The last test drives runRecognize over several files and reads its exit
 * code and both outputs.
 */
#include "Fixtures.h"
#include "RealPages.h"
#include "platform/PageLoader.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QPolygonF>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace RecognitionService;

namespace {

using Painter = std::function<void(QPainter &, QSizeF)>;

// Not quite blank: one letter near the top left, far from the pixel that pdfPages reads to check
// the white ground. The page size handed in is not needed.
Painter blankPage()
{
    return [](QPainter &p, QSizeF) { p.drawText(QPointF(20, 40), QStringLiteral("x")); };
}

QImage whiteImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The first corner points straight up, because of the quarter turn taken off the angle, and the
// rest follow clockwise on screen, where y grows downwards. regular(3, (200, 200), 150) gives
// about (200, 50), (330, 275) and (70, 275).
QPolygonF regular(int corners, QPointF centre, double radius)
{
    QPolygonF poly;
    for (int i = 0; i < corners; ++i) {
        const double a = 2 * M_PI * i / corners - M_PI / 2;
        poly << centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    return poly;
}

// Lets a plain test function call a coroutine: the event loop runs here until the task ends, and
// its exit code is returned.
int syncRun(QCoro::Task<int> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

class RecognitionFilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }

private slots:
    void pdfPages_data()
    {
        QTest::addColumn<qint64>("maxPages");
        QTest::addColumn<int>("expected");
        QTest::newRow("0 renders one") << qint64(0) << 1;
        QTest::newRow("negative renders one") << qint64(-3) << 1;
        QTest::newRow("2 of 3") << qint64(2) << 2;
        QTest::newRow("more than there are") << qint64(50) << 3;
    }
    void pdfPages()
    {
        QFETCH(qint64, maxPages);
        QFETCH(int, expected);
        const QString pdf = path("three.PDF");
        QVERIFY(Fixtures::writePdf(pdf, QSizeF(612, 792), {blankPage(), blankPage(), blankPage()}));
        // The asked scale of 0.1 would make a page of about 61 x 79 pixels. The expected size, 306
        // x 396, is half of 612 x 792, so this scale has to be raised to 0.5.
        const auto pages = loadPages(QUrl::fromLocalFile(pdf), maxPages, 0.1);
        QVERIFY(std::holds_alternative<QList<PageImage>>(pages));
        const auto &list = std::get<QList<PageImage>>(pages);
        QCOMPARE(list.size(), expected);
        QCOMPARE(list.first().image.size(), QSize(306, 396));
        QCOMPARE(list.first().orientation, 1);
        // Rendered on white.
        QCOMPARE(QColor(list.first().image.pixel(300, 390)), QColor(Qt::white));
    }

    // The texts name the file without its folder. They are compared whole, so a change of wording
    // in the program shows here.
    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing.png"
                                 << "не удалось открыть файл «missing.png»";
        QTest::newRow("zero pages") << "empty.pdf"
                                    << "в файле «empty.pdf» нет читаемых страниц";
        QTest::newRow("no pdf at all") << "broken.pdf"
                                       << "не удалось открыть файл «broken.pdf»: файл не является PDF";
        QTest::newRow("damaged pdf") << "damaged.pdf"
                                     << "не удалось открыть файл «damaged.pdf»: PDF повреждён";
        QTest::newRow("password") << "locked.pdf"
                                  << "не удалось открыть файл «locked.pdf»: PDF защищён паролем";
        QTest::newRow("over 500 megapixels")
            << "huge.png"
            << "не удалось открыть файл «huge.png»: изображение больше 500 мегапикселей";
        QTest::newRow("no picture at all")
            << "broken.jpg"
            << "не удалось открыть файл «broken.jpg»: не удалось прочитать картинку: формат не поддерживается";
        QTest::newRow("empty picture") << "zero.png"
                                       << "не удалось открыть файл «zero.png»: файл пуст";
        QTest::newRow("empty pdf") << "zero.pdf"
                                   << "не удалось открыть файл «zero.pdf»: файл пуст";
        QTest::newRow("damaged picture")
            << "damaged.png"
            << "не удалось открыть файл «damaged.png»: не удалось прочитать картинку: данные картинки повреждены";
    }
    // Each row writes the whole set of bad files and then reads the one it names; missing.png is
    // the one that is not made.
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QVERIFY(Fixtures::writeEmptyPdf(path("empty.pdf")));
        QVERIFY(Fixtures::writeLockedPdf(path("locked.pdf")));
        QVERIFY(Fixtures::writePngHeader(path("huge.png"), 30000, 30000));
        for (const auto &[n, content] :
             {std::pair("broken.pdf", "not a document at all"), std::pair("broken.jpg", "not a document at all"),
              std::pair("damaged.pdf", "%PDF-1.4\nnothing of a document follows"), std::pair("zero.png", ""),
              std::pair("zero.pdf", ""),
              std::pair("damaged.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR but nothing of a picture follows")}) {
            QFile f(path(QLatin1String(n)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The failure has to come back as a value: an error text, no pages, and a report that is
        // one line made of the warning, the file name and that error.
        const RecognitionResult r = recognizeNow(QUrl::fromLocalFile(path(name)), RecognitionMode::full, AppSettings{});
        QCOMPARE(r.error, std::optional(error));
        QVERIFY(r.pages.isEmpty());
        QCOMPARE(markdown(r, RecognitionMode::full),
                 QStringLiteral("⚠️ Распознавание «") + name + "»: " + error);
    }

    // The content decides, not the name: a picture named .pdf is a picture, a PDF named .png
    // a PDF.
    void wrongNamesAreReadByContent()
    {
        QImage image = whiteImage(120, 80);
        QPainter(&image).fillRect(10, 10, 30, 30, Qt::black);
        // The format is given outright, because save would otherwise take it from the suffix, here
        // pdf.
        QVERIFY(image.save(path("picture.pdf"), "PNG"));
        // The scale of 2.0 does not touch a picture: it keeps its 120 x 80 pixels. The PDF below
        // is drawn to scale, 200 x 100 points at 1.0 giving 200 x 100 pixels.
        const auto picture = loadPages(QUrl::fromLocalFile(path("picture.pdf")), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(picture));
        QCOMPARE(std::get<QList<PageImage>>(picture).size(), 1);
        QCOMPARE(std::get<QList<PageImage>>(picture).first().image.size(), QSize(120, 80));

        QVERIFY(Fixtures::writePdf(path("document.png"), QSizeF(200, 100), {blankPage(), blankPage()}));
        const auto document = loadPages(QUrl::fromLocalFile(path("document.png")), 24, 1.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(document));
        QCOMPARE(std::get<QList<PageImage>>(document).size(), 2);
        QCOMPARE(std::get<QList<PageImage>>(document).first().image.size(), QSize(200, 100));
    }

    // A picture is a picture whatever its text chunk, comment or metadata carries: a PDF
    // header there does not make it a broken PDF.
    void picturesCarryingAPdfHeader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png text chunk") << "header.png" << QByteArray("PNG");
        QTest::newRow("jpeg comment") << "header.jpg" << QByteArray("JPEG");
        QTest::newRow("jpeg comment named pdf") << "header.pdf" << QByteArray("JPEG");
    }
    void picturesCarryingAPdfHeader()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QImage image = whiteImage(160, 90);
        QPainter(&image).fillRect(20, 20, 40, 40, Qt::black);
        // Qt writes this text into a text chunk of a PNG and into a comment of a JPEG, so the PDF
        // marker ends up ahead of the picture's data.
        image.setText(QStringLiteral("Comment"), QStringLiteral("%PDF-1.7 pasted from a document"));
        QVERIFY(image.save(path(name), format.constData()));
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Proves the premise: the marker is really among the first 1024 bytes. Without this the
        // test could pass on a file that carries no marker at all.
        QVERIFY(file.read(1024).contains("%PDF-"));
        file.close();
        const auto pages = loadPages(QUrl::fromLocalFile(path(name)), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(pages));
        QCOMPARE(std::get<QList<PageImage>>(pages).size(), 1);
        QCOMPARE(std::get<QList<PageImage>>(pages).first().image.size(), QSize(160, 90));
    }

    // A decoded picture keeps within the pixel budget and the longest side the image libraries
    // take, also when its size is only known once it is decoded: a strip is scaled down, never
    // handed on a million pixels long.
    void decodedPictureKeepsWithinTheLimits()
    {
        // One pixel wide and 100,000 high: scaled down in proportion, the width falls below one
        // pixel, so it has to be held at 1 or the picture would be empty.
        QImage strip(1, 100'000, QImage::Format_Grayscale8);
        strip.fill(255);
        QVERIFY(strip.save(path("strip.bmp"), "BMP"));
        const auto pages = loadPages(QUrl::fromLocalFile(path("strip.bmp")), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(pages));
        const QImage image = std::get<QList<PageImage>>(pages).first().image;
        QVERIFY2(image.height() <= PageLoader::kMaxSide && image.width() >= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        // The other side of the bound: scaled as far as needed and not much further.
        QVERIFY(image.height() > PageLoader::kMaxSide / 2);
        const RecognitionResult r =
            recognizeNow(QUrl::fromLocalFile(path("strip.bmp")), RecognitionMode::full, AppSettings{});
        QVERIFY2(!r.error, qPrintable(r.error.value_or(QString())));
        QCOMPARE(r.pages.size(), 1);
        QVERIFY(!r.pages.first().failed);
        QFile::remove(path("strip.bmp"));
    }

    // Pages past the limit are said in the report, never dropped without a word.
    void pageLimitIsSaid_data()
    {
        QTest::addColumn<qint64>("maxPages");
        QTest::addColumn<std::optional<PageLimit>>("cut");
        QTest::addColumn<QString>("line");
        // PageLimit holds the pages read and the pages there are, in that order. A limit of 0
        // reads one page, as in pdfPages, and a limit equal to the page count cuts nothing, so cut
        // stays empty and no line is written.
        QTest::newRow("2 of 5")
            << qint64(2) << std::optional(PageLimit{2, 5})
            << "⚠️ Распознаны первые 2 страницы из 5 (предел в "
               "настройках)";
        QTest::newRow("1 of 5") << qint64(0) << std::optional(PageLimit{1, 5})
                                << "⚠️ Распознана первая страница из 5 (предел в "
                                   "настройках)";
        QTest::newRow("all 5") << qint64(5) << std::optional<PageLimit>() << QString();
    }
    void pageLimitIsSaid()
    {
        QFETCH(qint64, maxPages);
        QFETCH(std::optional<PageLimit>, cut);
        QFETCH(QString, line);
        QList<QImage> tiffPages;
        for (int i = 0; i < 5; ++i)
            tiffPages.append(whiteImage(60, 40).convertToFormat(QImage::Format_Grayscale8));
        QVERIFY(Fixtures::writeMultiPageTiff(path("five.tiff"), tiffPages));
        QVERIFY(Fixtures::writePdf(path("five.pdf"), QSizeF(100, 100),
                                   {blankPage(), blankPage(), blankPage(), blankPage(), blankPage()}));
        AppSettings settings;
        settings.pdfMaxPages = maxPages;
        settings.pdfRenderScale = 0.5;
        for (const char *name : {"five.pdf", "five.tiff"}) {
            const RecognitionResult r =
                recognizeNow(QUrl::fromLocalFile(path(QLatin1String(name))), RecognitionMode::text, settings);
            QVERIFY(!r.error);
            QCOMPARE(r.cut, cut);
            QCOMPARE(r.pages.size(), cut ? cut->read : 5);
            // Split at newlines, part 0 is the header, 1 is blank, 2 is the warning, 3 is blank
            // and 4 begins the first page. value gives an empty string for a part that is not
            // there, so a short report fails the comparison and does not end the process.
            const QStringList report = markdown(r, RecognitionMode::text).split(u'\n');
            if (cut) {
                // Right under the header line, before the first page.
                QCOMPARE(report.value(2), line);
                // With two of five pages read, the first page opens with its heading. With one
                // page read there is no heading, and the note that no text was found follows the
                // warning directly.
                QCOMPARE(report.value(4),
                         cut->read > 1 ? QStringLiteral("— Страница 1 —") : QStringLiteral("(текст не найден)"));
            } else {
                QVERIFY(!report.join(u'\n').contains(QStringLiteral("предел")));
            }
        }
    }

    void imageFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("tiff") << "page.tiff" << QSize(120, 80);
        QTest::newRow("gif") << "page.gif" << QSize(1, 1);
        QTest::newRow("bmp") << "page.bmp" << QSize(120, 80);
        QTest::newRow("heic") << "page.heic" << QSize(120, 80);
    }
    void imageFormats()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QImage image = whiteImage(120, 80);
        QPainter(&image).fillRect(10, 10, 30, 30, Qt::black);
        if (name.endsWith(QLatin1String(".heic"))) {
            QVERIFY(Fixtures::writeHeic(path(name), image));
        } else if (name.endsWith(QLatin1String(".gif"))) {
            // Qt writes no GIF: the smallest one by hand.
            QFile f(path(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00"
                               "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                               43));
        } else {
            QVERIFY(image.save(path(name)));
        }
        const auto pages = loadPages(QUrl::fromLocalFile(path(name)), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(pages));
        QCOMPARE(std::get<QList<PageImage>>(pages).size(), 1);
        QCOMPARE(std::get<QList<PageImage>>(pages).first().image.size(), size);
    }

    void exifOrientation()
    {
        QImage image = whiteImage(200, 100);
        QPainter(&image).fillRect(0, 0, 20, 20, Qt::black); // a mark at the raw top left
        QVERIFY(Fixtures::writeJpegWithOrientation(path("turned.jpg"), image, 6));
        const auto pages = loadPages(QUrl::fromLocalFile(path("turned.jpg")), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(pages));
        const PageImage page = std::get<QList<PageImage>>(pages).first();
        // The loader hands the pixels on as stored and passes the EXIF value along; turning is
        // left to uprightImage.
        QCOMPARE(page.orientation, 6);
        const QImage up = uprightImage(page);
        // Value 6 asks for a quarter turn clockwise, so width and height change places. The mark
        // then covers x 80 to 99 and y 0 to 19, which puts (95, 5) in it and (5, 5) outside. The
        // grey limits leave room for JPEG losses.
        QCOMPARE(up.size(), QSize(100, 200));
        // Turned 90 degrees clockwise, the raw top left lands at the top right.
        QVERIFY(qGray(up.pixel(95, 5)) < 80);
        QVERIFY(qGray(up.pixel(5, 5)) > 200);

        // EXIF knows the values 1 to 8; this one outside the range has to be read as 1, upright.
        QVERIFY(Fixtures::writeJpegWithOrientation(path("nine.jpg"), image, 9));
        const auto nine = loadPages(QUrl::fromLocalFile(path("nine.jpg")), 24, 2.0);
        QCOMPARE(std::get<QList<PageImage>>(nine).first().orientation, 1);
    }

    void largeImageIsScaled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minWidth");
        // Fitting 30 megapixels into 24 takes a factor of about 0.894, the root of 24/30, so a
        // width near 5366 is the best possible; 5000 leaves some room. Every other pixel of the
        // interlaced picture gives 3000, hence its lower bound of 2900.
        QTest::newRow("jpeg") << "big.jpg" << 5000;
        QTest::newRow("png") << "big.png" << 5000;
        // Read from the pass that holds every other pixel of every other row.
        QTest::newRow("interlaced png") << "interlaced.png" << 2900;
    }
    void largeImageIsScaled()
    {
        QFETCH(QString, name);
        QFETCH(int, minWidth);
        // 6000 x 5000 = 30 MP, above the 24 MP budget and Qt's allocation limit for RGB.
        {
            // The inner block frees the 30 MB of this image before the loader needs memory of its
            // own.
            QImage big(6000, 5000, QImage::Format_Grayscale8);
            big.fill(200);
            for (int y = 0; y < 500; ++y)
                std::memset(big.scanLine(y), 0, 6000); // a dark band along the top
            if (name.startsWith(u"interlaced"))
                QVERIFY(Fixtures::writeInterlacedPng(path(name), big));
            else
                QVERIFY(big.save(path(name), nullptr, 50));
        }
        const auto pages = loadPages(QUrl::fromLocalFile(path(name)), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(pages));
        const QImage image = std::get<QList<PageImage>>(pages).first().image;
        QVERIFY(qint64(image.width()) * image.height() <= 24'000'000);
        QVERIFY(image.width() > minWidth);
        // The band tells that the picture is not only of the right size but whole and the right
        // way up: dark near the top, the 200 grey near the bottom, give or take 7 for JPEG losses.
        // Even at half size the band is 250 rows high, so row 100 lies in it.
        QVERIFY(qGray(image.pixel(100, 100)) < 30);
        QVERIFY(std::abs(qGray(image.pixel(100, image.height() - 100)) - 200) < 8);
        QFile::remove(path(name));
    }

    // Every page of a multi-page TIFF, as a PDF's pages, within the page limit.
    void multiPageTiff()
    {
        QList<QImage> pages;
        for (int i = 0; i < 3; ++i) {
            QImage page = whiteImage(300, 200);
            QPainter(&page).fillRect(QRect(20, 20 + 50 * i, 260, 30), Qt::black); // a band lower on each page
            pages.append(page);
        }
        QVERIFY(Fixtures::writeMultiPageTiff(path("three.tiff"), pages));
        const auto all = loadPages(QUrl::fromLocalFile(path("three.tiff")), 24, 2.0);
        QVERIFY(std::holds_alternative<QList<PageImage>>(all));
        const QList<PageImage> read = std::get<QList<PageImage>>(all);
        QCOMPARE(read.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(read.at(i).image.size(), QSize(300, 200));
            // The middle of this page's band is dark, and the middle of the next page's band is
            // light, the third page being held against the first. For i = 0, row 35 is dark and
            // row 85 light. A loader that repeats one page or mixes up the order fails here.
            QVERIFY(qGray(read.at(i).image.pixel(150, 35 + 50 * i)) < 30);
            QVERIFY(qGray(read.at(i).image.pixel(150, 35 + 50 * ((i + 1) % 3))) > 220);
        }
        const auto two = loadPages(QUrl::fromLocalFile(path("three.tiff")), 2, 2.0);
        QCOMPARE(std::get<QList<PageImage>>(two).size(), 2);
        const RecognitionResult r =
            recognizeNow(QUrl::fromLocalFile(path("three.tiff")), RecognitionMode::shapes, AppSettings{});
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 3);
        const QString report = markdown(r, RecognitionMode::shapes);
        QVERIFY(report.startsWith(QStringLiteral("🔍 Распознано «three.tiff» (изображение, страниц: 3;")));
        QVERIFY(report.contains(QStringLiteral("\n\n— Страница 3 —\n\n")));
    }

    // A JPEG cut off in its data decodes with grey where the rest was: the report says so.
    void truncatedJpeg_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("whole") << "whole" << false;
        QTest::newRow("cut in its data") << "cut" << true;
        QTest::newRow("cut in its header") << "header" << true;
        QTest::newRow("bytes after the end marker") << "trailer" << false;
        QTest::newRow("progressive, whole") << "progressive" << false;
        QTest::newRow("progressive, cut") << "progressive cut" << true;
        QTest::newRow("with an EXIF entry") << "exif" << false;
        QTest::newRow("a PNG") << "png" << false;
    }
    void truncatedJpeg()
    {
        QFETCH(QString, form);
        QFETCH(bool, truncated);
        QImage image = whiteImage(400, 300);
        QPainter(&image).fillRect(QRect(40, 40, 320, 60), Qt::black);
        const QString file = path(form == u"png" ? QStringLiteral("page.png") : QStringLiteral("page.jpg"));
        if (form == u"exif") {
            QVERIFY(Fixtures::writeJpegWithOrientation(file, image, 1));
        } else if (form == u"png") {
            QVERIFY(image.save(file));
        } else {
            QImageWriter writer(file, "jpeg");
            // A progressive file stores the picture in several passes, so a cut one may lack later
            // refinements rather than the lower rows; it must be recognised as cut all the same.
            writer.setProgressiveScanWrite(form.startsWith(u"progressive"));
            QVERIFY(writer.write(image));
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray bytes = f.readAll();
        f.resize(0);
        f.seek(0);
        // Catches both "cut" and "progressive cut". Six tenths of the bytes stay: a file of 5000
        // keeps 3000, which has to leave enough for the decoder to give a picture.
        if (form.endsWith(u"cut"))
            f.write(bytes.left(bytes.size() * 6 / 10));
        else if (form == u"header")
            f.write(bytes.left(40));
        else if (form == u"trailer")
            f.write(bytes + QByteArray("SEFT trailer of a camera", 24));
        else
            f.write(bytes);
        f.close();
        // A file that merely goes on after its end marker is complete, so the trailer row expects
        // false; a PNG is not a JPEG and so not a truncated one either.
        QCOMPARE(PageLoader::isTruncatedJpeg(file), truncated);
        if (form == u"header")
            return; // too little to decode at all
        // The decoder's warning is expected here. QtTest fails the test if an announced message
        // does not come, so the decoder has to have met the damage itself.
        if (truncated)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Corrupt JPEG data")));
        const RecognitionResult r = recognizeNow(QUrl::fromLocalFile(file), RecognitionMode::shapes, AppSettings{});
        QVERIFY(!r.error);
        QCOMPARE(r.pages.size(), 1);
        QCOMPARE(r.pages.first().damaged, truncated);
        const QString report = markdown(r, RecognitionMode::shapes);
        QCOMPARE(report.contains(QStringLiteral(
                     "\n\n⚠️ Файл повреждён: изображение обрывается, "
                     "распознана "
                     "только "
                     "прочитанная часть.")),
                 truncated);
    }

    void whiteImageAnalysis()
    {
        // An empty page has nothing but its colour and its brightness, and the lines for shapes,
        // codes, faces and so on are left out, not written with zeros. The text is compared whole,
        // so an extra line fails.
        const VisualDetail d = analyzeDetail(PageImage{whiteImage(300, 200), 1});
        QCOMPARE(detailText(d), QStringLiteral("• Цвета кадра: белый 100%\n• Освещённость: 1.00 (ярко)"));
    }

    void shapes()
    {
        QImage image = whiteImage(1200, 900);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // No outline, so that each polygon is one filled area with exactly the given corners.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPolygon(regular(3, QPointF(200, 200), 150)); // top left
            p.drawPolygon(QPolygonF({QPointF(850, 80), QPointF(1120, 120), QPointF(1080, 330), QPointF(820, 300)}));
            p.drawPolygon(regular(6, QPointF(600, 680), 170)); // bottom centre
        }
        const VisualDetail d = analyzeDetail(PageImage{image, 1});
        // The entries are joined, as the test asks for each shape and its place but not for their
        // order.
        const QString all = d.contourTop.join(u'\n');
        QVERIFY2(all.contains(QStringLiteral("сверху слева, треугольник")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("сверху справа, четырёхугольник")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("снизу по центру, шестиугольник")), qPrintable(all));
        QCOMPARE(d.contourCount, 3);
        // The object detector may name a drawn shape (a black hexagon passes for a stop sign);
        // the shapes' line follows the categories' line.
        const QStringList lines = detailText(d).split(u'\n');
        const qsizetype shapesLine = d.labels.isEmpty() ? 0 : 1;
        QVERIFY(lines.size() > shapesLine);
        QVERIFY2(lines.at(shapesLine).startsWith(QStringLiteral("• Фигуры: контуров 3. Крупнейшие: фигура ~")),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(d.faces, 0);
        QCOMPARE(d.people, 0);
        QCOMPARE(d.hands, 0);
    }

    // The eye goes to a lone dark shape on plain paper, wherever it lies; the saliency map is
    // taken far smaller than the page, so the place must survive the scaling.
    void salientShape_data()
    {
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<QString>("region");
        QTest::newRow("top left") << QPoint(220, 160) << QStringLiteral("сверху слева");
        QTest::newRow("bottom right") << QPoint(1180, 840) << QStringLiteral("снизу справа");
        QTest::newRow("centre") << QPoint(700, 500) << QStringLiteral("в центре");
    }
    void salientShape()
    {
        QFETCH(QPoint, centre);
        QFETCH(QString, region);
        QImage image = whiteImage(1400, 1000);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 40, 40));
            // The ellipse measures 180 x 140 pixels on a page of 1400 x 1000, about 1.4 percent of
            // its area.
            p.drawEllipse(centre, 90, 70);
        }
        const VisualDetail d = analyzeDetail(PageImage{image, 1});
        QVERIFY2(!d.saliency.isEmpty(), qPrintable(detailText(d)));
        QCOMPARE(d.saliency.first(), region);
    }

    // A face is found, and placed, wherever it lies in the picture.
    void drawnFace_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<QString>("region");
        QTest::newRow("in the middle") << QSize(800, 600) << QPoint(400, 300) << QStringLiteral("в центре");
        QTest::newRow("top left") << QSize(800, 600) << QPoint(170, 150) << QStringLiteral("сверху слева");
        QTest::newRow("bottom right") << QSize(900, 700) << QPoint(700, 500) << QStringLiteral("снизу справа");
        QTest::newRow("square picture") << QSize(800, 800) << QPoint(400, 400) << QStringLiteral("в центре");
    }
    void drawnFace()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, centre);
        QFETCH(QString, region);
        // Twice: the face model is read once and serves every detection after.
        for (int i = 0; i < 2; ++i) {
            const VisualDetail d = analyzeDetail(PageImage{Fixtures::drawnFace(size, centre), 1});
            // Exactly one: a second detection of the same face at a slightly different place or
            // size would raise the count.
            QCOMPARE(d.faces, 1);
            QCOMPARE(d.faceRegions, QStringList{region});
        }
    }

    void darkRectangle()
    {
        QImage image = whiteImage(1000, 800);
        QPainter(&image).fillRect(QRect(100, 100, 420, 250), QColor(30, 30, 30));
        const VisualDetail d = analyzeDetail(PageImage{image, 1});
        QVERIFY2(!d.rectangles.isEmpty(), qPrintable(detailText(d)));
        // 420 x 250 pixels are 105,000 of the page's 800,000, or 13.1 percent, written as ~13%.
        // The sides stand at 1.68 to 1, which the text calls wide, and the middle at (310, 225)
        // lies in the left and upper third of the page.
        QCOMPARE(d.rectangles.first(), QStringLiteral("прямоугольник ~13% кадра, сверху слева (широкоформатный)"));
    }

    void barcodes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QSize>("size");
        // The QR payload holds Cyrillic letters, which must come back unchanged. The last digit of
        // the EAN-13 code is its check digit: the twelve before it, weighted 1 and 3 in turn, add
        // up to 89, and 1 more makes 90.
        QTest::newRow("qr") << "QRCode"
                            << "https://quendra.example/привет" << QSize(300, 300);
        QTest::newRow("ean13") << "EAN-13"
                               << "4006381333931" << QSize(400, 150);
    }
    void barcodes()
    {
        QFETCH(QString, format);
        QFETCH(QString, payload);
        QFETCH(QSize, size);
        QImage page = whiteImage(900, 700);
        QPainter(&page).drawImage(200, 200, Fixtures::barcode(format, payload, size.width(), size.height()));
        const VisualDetail d = analyzeDetail(PageImage{page, 1});
        QCOMPARE(d.barcodes, QStringList({format + QStringLiteral(": ") + payload}));
        QVERIFY(detailText(d).contains(QStringLiteral("• Штрихкоды: ") + format));
    }

    // Every linear code of an image is read; the same code twice (a sheet of labels) must
    // not bring the process down and is listed once.
    void severalLinearCodes_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QStringList>("payloads");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("EAN-13 beside Code 128")
            << QStringList{"EAN-13", "Code128"} << QStringList{"9780306406157", "QUENDRA-128"}
            << QStringList{"EAN-13: 9780306406157", "Code128: QUENDRA-128"};
        QTest::newRow("the same EAN-13 twice")
            << QStringList{"EAN-13", "EAN-13"} << QStringList{"9780306406157", "9780306406157"}
            << QStringList{"EAN-13: 9780306406157"};
        QTest::newRow("four books") << QStringList{"EAN-13", "EAN-13", "EAN-13", "EAN-13"}
                                    << QStringList{"9780306406157", "9781861972712", "9780140449136", "9785170906307"}
                                    << QStringList{"EAN-13: 9780306406157", "EAN-13: 9781861972712",
                                                   "EAN-13: 9780140449136", "EAN-13: 9785170906307"};
    }
    void severalLinearCodes()
    {
        QFETCH(QStringList, formats);
        QFETCH(QStringList, payloads);
        QFETCH(QStringList, expected);
        QImage page = whiteImage(1000, 700);
        {
            QPainter p(&page);
            // Two columns and as many rows as needed. i / 2 is a whole-number division made before
            // the conversion, so index 3 lands at (520, 380) and its code ends at (920, 540),
            // inside the page, with 80 white pixels between the columns.
            for (qsizetype i = 0; i < formats.size(); ++i)
                p.drawImage(QPointF(40 + 480 * double(i % 2), 60 + 320 * double(i / 2)),
                            Fixtures::barcode(formats.at(i), payloads.at(i), 400, 160));
        }
        const VisualDetail d = analyzeDetail(PageImage{page, 1});
        QStringList found = d.barcodes;
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
    }

    // A photo of four books, each with its EAN-13 code, one of them upside down in glare
    // (OpenCV's own sample, from Debian's opencv-doc): every code is read, the hard one in a
    // second pass over its region at another scale.
    void booksOnATable()
    {
        const RealPages::Source sample{QStringLiteral("opencv 4_barcodes"), QStringLiteral("opencv-doc"),
                                       QStringLiteral("usr/share/doc/opencv-doc/opencv4/html/4_barcodes.jpg")};
        QString why;
        // The sample comes from a package and may be unavailable; then the test skips and gives
        // the reason received in why.
        const std::optional<QString> photo = RealPages::document(sample, &why);
        if (!photo)
            QSKIP(qPrintable(QStringLiteral("opencv-doc's sample not available: ") + why));
        const RecognitionResult r = recognizeNow(QUrl::fromLocalFile(*photo), RecognitionMode::shapes, AppSettings{});
        QVERIFY(!r.error);
        QStringList found = r.pages.first().detail->barcodes;
        found.sort();
        QCOMPARE(found,
                 (QStringList{QStringLiteral("EAN-13: 9783319200064"), QStringLiteral("EAN-13: 9787118081473"),
                              QStringLiteral("EAN-13: 9787122276124"), QStringLiteral("EAN-13: 9787564350840")}));
    }

    void textPageHasNoFacesOrPeople()
    {
        QStringList lines;
        for (int i = 0; i < 30; ++i)
            lines << QStringLiteral("Строка текста номер %1 with some English words 0123456789").arg(i);
        const VisualDetail d = analyzeDetail(PageImage{Fixtures::textImage(lines, 1224, 1584, 22), 1});
        QCOMPARE(d.faces, 0);
        QCOMPARE(d.people, 0);
        // The letters do count as shapes, so a high number shows that the page was analysed and
        // the zeros above are not those of a page passed over.
        QVERIFY(d.contourCount > 100);
    }

    void missingLanguageDataIsSaidOnce()
    {
        QTemporaryDir empty;
        // The old value is kept to be put back. The variable then points at a folder without
        // language data, so Tesseract finds none even where it is installed.
        const QByteArray saved = qgetenv("TESSDATA_PREFIX");
        qputenv("TESSDATA_PREFIX", QFile::encodeName(empty.path()));
        QStringList notices;
        // The handler writes to a local list, so it is taken out again below before the list goes
        // away.
        setNoticeHandler([&notices](const QString &m) { notices.append(m); });
        QVERIFY(Fixtures::textImage({QStringLiteral("Итого 42")}, 200, 80, 20).save(path("nodata.png")));
        // Two runs, as one run could not tell a notice given once from one given each time.
        for (int i = 0; i < 2; ++i) {
            const RecognitionResult r =
                recognizeNow(QUrl::fromLocalFile(path("nodata.png")), RecognitionMode::text, AppSettings{});
            QVERIFY(!r.error);
            // The text is there but empty, which differs from an absent one: lacking language data
            // is not an error of the file.
            QCOMPARE(r.pages.first().text, std::optional(QString()));
        }
        qputenv("TESSDATA_PREFIX", saved);
        // isEmpty is true for an unset variable as well as for an empty one. Putting the empty
        // value back would leave the variable set, so it is removed.
        if (saved.isEmpty())
            qunsetenv("TESSDATA_PREFIX");
        setNoticeHandler({});
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().contains(QStringLiteral("нет языковых данных Tesseract")));
    }

    void batch()
    {
        const QString folder = path("three");
        QDir().mkpath(folder);
        // Made out of order: the progress lines below expect the folder's files sorted by name.
        for (const char *n : {"b.png", "a.png", "c.bmp"})
            QVERIFY(whiteImage(64, 64).save(folder + u'/' + QLatin1String(n)));
        QByteArray out, err;
        // Both outputs are gathered in local arrays and kept apart, because the reports go to out
        // and the progress lines and the complaint about unsupported files to err.
        RecognitionService::BatchOutput sink{[&](const QByteArray &b) { out += b; },
                                             [&](const QByteArray &b) { err += b; }};
        QCOMPARE(syncRun(runRecognize({folder}, QStringLiteral("shapes"), sink)), 0);
        QCOMPARE(QString::fromUtf8(err), QStringLiteral("Распознавание 1/3: a.png\nРаспознавание 2/3: b.png\n"
                                                        "Распознавание 3/3: c.bmp\n"));
        // The separator follows every report, the last included, so three files give three of
        // them, and one more newline ends the output.
        QCOMPARE(out.count("\n\n---\n\n"), 3);
        QVERIFY(out.endsWith("\n\n---\n\n\n"));
        QVERIFY(out.startsWith("🔍 Распознано «a.png» (изображение, страниц: 1; режим: Фигуры и объекты):"));

        out.clear();
        err.clear();
        // No file of a supported kind: exit code 1, the message on err and nothing on out.
        QCOMPARE(syncRun(runRecognize({path("notes.txt")}, std::nullopt, sink)), 1);
        QCOMPARE(QString::fromUtf8(err), QStringLiteral("Нет поддерживаемых файлов (PDF/png/jpg/tiff/heic/gif/bmp)\n"));
        QVERIFY(out.isEmpty());

        out.clear();
        err.clear();
        // The mode's name is taken in capitals too. A file that cannot be read still has its
        // report on out, but with no file recognised the exit code is 1.
        QCOMPARE(syncRun(runRecognize({path("nowhere.png")}, QStringLiteral("TEXT"), sink)), 1);
        QCOMPARE(QString::fromUtf8(out),
                 QStringLiteral(
                     "⚠️ Распознавание «nowhere.png»: не удалось открыть файл "
                     "«nowhere.png»\n\n---\n\n\n"));

        out.clear();
        // One readable file is enough for exit code 0, although the other failed; its failure
        // stays visible in the report.
        QCOMPARE(syncRun(runRecognize({folder + "/a.png", path("nowhere.png")}, QStringLiteral("shapes"), sink)), 0);
        QVERIFY(out.contains("⚠️ Распознавание «nowhere.png»"));

        // "~/" is the home folder (the test's private one).
        QVERIFY(whiteImage(32, 32).save(QDir::homePath() + "/home.png"));
        out.clear();
        // The picture was saved under the full home path and is asked for with the tilde, which no
        // shell expands here, so runRecognize has to.
        QCOMPARE(syncRun(runRecognize({QStringLiteral("~/home.png")}, QStringLiteral("shapes"), sink)), 0);
        QVERIFY(out.startsWith("🔍 Распознано «home.png»"));
    }
};

QUENDRA_TEST_GUI_MAIN(RecognitionFilesTest)
#include "tst_recognition_files.moc"
