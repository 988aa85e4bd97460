/*
 * Builds small picture and PDF files in a temporary folder, passes them to ImagePayload and
 * decodes the returned JPEG data URLs to compare their sizes and a few sampled colours. The
 * helpers at the top make the fixtures, some of them byte by byte, because the cases need an
 * orientation tag or a false size in the header. All test functions share one folder, so each uses
 * file names of its own. The last case goes through ChatService instead and counts how many
 * pictures each message of a history receives.
 */
#include "client/ChatService.h"
#include "client/ImagePayload.h"
#include "platform/PageLoader.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <libheif/heif.h>

namespace {

// Gives a null image for a malformed URL or another MIME type, so a bad result shows up as a
// failed size comparison in the calling test.
QImage decode(const QString &dataURL)
{
    const auto parts = ImagePayload::splitDataURL(dataURL);
    if (!parts || parts->mime != QLatin1String("image/jpeg"))
        return {};
    return QImage::fromData(QByteArray::fromBase64(parts->base64.toLatin1()), "JPEG");
}

// Compares channel by channel, because JPEG does not keep exact colours. With the default
// tolerance, red (255, 0, 0) accepts a red value from 215 up and green and blue up to 40.
bool near(QColor actual, QColor expected, int tolerance = 40)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// A JPEG of `image` that carries an EXIF orientation tag.
QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    // The explicit lengths matter here and below: without them QByteArray would stop at the first
    // zero byte. "MM" declares big-endian numbers, which is why the orientation is appended high
    // byte first.
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);         // one entry
    tiff += QByteArray("\x01\x12\x00\x03", 4); // Orientation, SHORT
    tiff += QByteArray("\x00\x00\x00\x01", 4); // count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    // The value field is four bytes wide and a SHORT fills only two, so the rest is padded.
    tiff += QByteArray("\x00\x00", 2);
    tiff += QByteArray("\x00\x00\x00\x00", 4); // no next directory
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    // The length counts its own two bytes but not the marker: 26 bytes of TIFF and 6 of Exif
    // prefix make 32, so 34 is written.
    const quint16 length = quint16(payload.size() + 2);
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += payload;
    // The segment goes directly after the two-byte start marker, ahead of everything Qt wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Rewrites the image size the file's header declares (its "ispe" property) without touching
// the coded picture, as a decompression bomb would.
bool claimSize(const QString &path, quint32 width, quint32 height)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // Only the first "ispe" is changed. From its name on, the property holds four bytes of name,
    // four of version and flags, then width and height of four bytes each, hence the 16 bytes
    // required below.
    const qsizetype at = bytes.indexOf("ispe");
    if (at < 0 || at + 16 > bytes.size())
        return false;
    for (int i = 0; i < 4; ++i) {
        // Big-endian, highest byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
        bytes[at + 8 + i] = char(width >> (24 - 8 * i));
        bytes[at + 12 + i] = char(height >> (24 - 8 * i));
    }
    // Reading left the position at the end, so it goes back to the start. The length has not
    // changed, so the write covers the old contents exactly.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// Red comes first and blue second: left and right when `vertical` is true, top and bottom
// otherwise. For an odd size the second half takes the extra pixel, so the fills cover the whole
// image, which QImage leaves uninitialised.
QImage halves(int width, int height, bool vertical)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    if (vertical) {
        painter.fillRect(0, 0, width / 2, height, Qt::red);
        painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    } else {
        painter.fillRect(0, 0, width, height / 2, Qt::red);
        painter.fillRect(0, height / 2, width, height - height / 2, Qt::blue);
    }
    return image;
}

// Draws red on the left and blue on the right. False means that no file was produced, and the
// callers then skip their test.
bool writeHeic(const QString &path, int width, int height)
{
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image *image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t *data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are found by the stride libheif reports, since a row may be padded beyond width
            // * 3 bytes.
            uint8_t *px = data + y * stride + x * 3;
            const bool left = x < width / 2;
            px[0] = left ? 255 : 0;
            px[1] = 0;
            px[2] = left ? 0 : 255;
        }
    }
    const bool encoded = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    heif_encoder_release(encoder);
    // Writing is tried only after a successful encode, while the releases around it run in either
    // case.
    const bool written =
        encoded && heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    heif_image_release(image);
    heif_context_free(context);
    return written;
}

// Needs at least one page, because the first size is read unconditionally.
void writePdf(const QString &path, const QList<QSizeF> &pagesInPoints)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the square below covers points 20 to
    // 60 on both axes.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // Set before the painter opens, since that begins the first page. For later pages the size is
    // likewise set before newPage().
    writer.setPageSize(QPageSize(pagesInPoints.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pagesInPoints.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pagesInPoints.at(i), QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(QRectF(20, 20, 40, 40), Qt::black);
    }
}

} // namespace

// Pictures and PDF pages as JPEG data URLs: orientation, white background, sizes, budgets.
class ImagePayloadTest final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void pngWithAlphaComesOutOnWhite()
    {
        QImage image(2106, 1000, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // The temporary painter is gone at the end of the statement, so the image is no longer
        // being painted on when it is saved.
        QPainter(&image).fillRect(0, 0, 400, 400, Qt::red);
        QVERIFY(image.save(path("alpha.PNG")));
        const QStringList urls = ImagePayload::dataURLs({path("alpha.PNG")}, 5, 1100);
        QCOMPARE(urls.size(), 1);
        QVERIFY(urls.first().startsWith("data:image/jpeg;base64,"));
        const QImage out = decode(urls.first());
        // The long side is brought to 1100 and the other follows: 1000 * 1100 / 2106 = 522.3, so
        // 522. The red square shrinks to about 209 pixels, which leaves (900, 400) in the formerly
        // transparent part.
        QCOMPARE(out.size(), QSize(1100, 522));
        QVERIFY(near(out.pixelColor(900, 400), Qt::white));
        QVERIFY(near(out.pixelColor(50, 50), Qt::red));
    }

    void jpegOrientationIsApplied()
    {
        QFile file(path("phone.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpegWithOrientation(halves(400, 200, true), 6));
        file.close();
        const QImage out = decode(ImagePayload::dataURLs({path("phone.jpg")}, 1, 1100).value(0));
        // The sides are swapped: 400 × 200 is stored and 200 × 400 comes out.
        QCOMPARE(out.size(), QSize(200, 400));
        // Rotated a quarter turn clockwise: the stored left half is now on top.
        QVERIFY(near(out.pixelColor(100, 50), Qt::red));
        QVERIFY(near(out.pixelColor(100, 350), Qt::blue));
    }

    void heicIsDecoded()
    {
        if (!writeHeic(path("photo.heic"), 300, 200))
            QSKIP("libheif has no HEVC encoder here");
        QImage out = decode(ImagePayload::dataURLs({path("photo.heic")}, 1, 1100).value(0));
        QCOMPARE(out.size(), QSize(300, 200));
        // The wider tolerance allows for two lossy steps, HEVC and then JPEG.
        QVERIFY(near(out.pixelColor(30, 100), Qt::red, 60));
        QVERIFY(near(out.pixelColor(270, 100), Qt::blue, 60));
        out = decode(ImagePayload::dataURLs({path("photo.heic")}, 1, 100).value(0));
        // 200 * 100 / 300 is 66.7 and the expected height is 66: the fraction is dropped, not
        // rounded.
        QCOMPARE(out.size(), QSize(100, 66));
    }

    void heicClaimingTooManyPixelsIsRefused()
    {
        if (!writeHeic(path("bomb.heic"), 64, 64))
            QSKIP("libheif has no HEVC encoder here");
        // Shows that the untouched file decodes, so the refusals below can only come from the
        // changed header.
        QCOMPARE(ImagePayload::dataURLs({path("bomb.heic")}, 1, 1100).size(), 1);
        // 20,000 × 20,000 declared: libheif would decode (and allocate for) what the picture
        // holds, so the refusal has to come from the size the header claims.
        QVERIFY(claimSize(path("bomb.heic"), 20000, 20000));
        QVERIFY(ImagePayload::dataURLs({path("bomb.heic")}, 1, 1100).isEmpty());
        QVERIFY(ImagePayload::loadPicture(path("bomb.heic"), 64).isNull());
        // Recognition reads through the same decoder and meets the same limit.
        PageLoader::ReadFailure failure = PageLoader::ReadFailure::unreadable;
        // `failure` starts with a different value, so the next comparison passes only if readImage
        // sets it.
        QVERIFY(!PageLoader::readImage(path("bomb.heic"), 1'000'000, PageLoader::Orientation::kept, &failure));
        QCOMPARE(failure, PageLoader::ReadFailure::tooLarge);
        QCOMPARE(PageLoader::failureText(failure, "bomb.heic"),
                 QStringLiteral("изображение «bomb.heic» больше 100 мегапикселей и не декодируется"));
        // Just under the limit the claim is believed and the real picture decodes.
        QVERIFY(claimSize(path("bomb.heic"), 10000, 10000));
        QCOMPARE(ImagePayload::dataURLs({path("bomb.heic")}, 1, 1100).size(), 1);
    }

    void pdfPagesAreRendered()
    {
        writePdf(path("two.pdf"), {QSizeF(612, 792), QSizeF(612, 792)});
        QStringList urls = ImagePayload::pdfDataURLs(path("two.pdf"), 24, 1100);
        QCOMPARE(urls.size(), 2);
        for (const QString &url : urls) {
            const QImage page = decode(url);
            // 792 points become 1100 pixels, a factor of 1.389, and 612 become 850. The black
            // square then spans about 28 to 83 pixels, with (55, 55) near its middle.
            QCOMPARE(page.size(), QSize(850, 1100));
            QVERIFY(near(page.pixelColor(800, 1000), Qt::white, 10));
            QVERIFY(near(page.pixelColor(55, 55), Qt::black));
        }
        QCOMPARE(ImagePayload::pdfDataURLs(path("two.pdf"), 1, 1100).size(), 1);
        QCOMPARE(ImagePayload::pdfDataURLs(path("two.pdf"), 0, 1100).size(), 0);
        writePdf(path("small.pdf"), {QSizeF(100, 50)});
        // A small page is enlarged only four times here, not up to the 1100 allowed.
        QCOMPARE(decode(ImagePayload::pdfDataURLs(path("small.pdf"), 1, 1100).value(0)).size(), QSize(400, 200));
        // A PDF among pictures uses up the allowance page by page.
        QVERIFY(halves(40, 30, true).save(path("a.png")));
        // Of the three places the PDF takes two and the first a.png the last, so the second a.png
        // is dropped.
        urls = ImagePayload::dataURLs({path("two.pdf"), path("a.png"), path("a.png")}, 3, 1100);
        QCOMPARE(urls.size(), 3);
        QCOMPARE(decode(urls.at(2)).size(), QSize(40, 30));
    }

    void largePictureIsDecodedScaled()
    {
        // Above Qt's image allocation limit when decoded whole.
        QImage big(6000, 6000, QImage::Format_RGB32);
        big.fill(Qt::green);
        // For PNG, quality 100 means no compression: a bigger file that is quicker to write.
        QVERIFY(big.save(path("big.png"), "PNG", 100));
        // Releases 144 million bytes of pixels before the file is decoded.
        big = QImage();
        const QImage out = decode(ImagePayload::dataURLs({path("big.png")}, 1, 1100).value(0));
        QCOMPARE(out.size(), QSize(1100, 1100));
        QVERIFY(near(out.pixelColor(500, 500), Qt::green));
    }

    void pathsThatAreSkipped()
    {
        QVERIFY(halves(40, 30, true).save(path("ok.png")));
        QFile text(path("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello");
        text.close();
        QFile broken(path("broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        // One bad path must not spoil the rest: a text file, two missing files and a PNG with
        // unreadable contents are passed over, and only the last path yields a URL.
        const QStringList urls = ImagePayload::dataURLs(
            {path("notes.txt"), path("noextension"), "/нет/такого.png", path("broken.png"), path("ok.png")}, 5, 1100);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(ImagePayload::dataURLs({path("ok.png")}, 0, 1100).size(), 0);
    }

    void historyBudget()
    {
        QVERIFY(halves(20, 10, true).save(path("s.png")));
        OutboundMessage older;
        older.role = "user";
        older.imagePaths = {path("s.png"), path("s.png")};
        OutboundMessage plain;
        plain.role = "assistant";
        plain.images = {"kept"};
        OutboundMessage newest;
        newest.role = "user";
        newest.imagePaths = QStringList(70, path("s.png"));
        const QList<OutboundMessage> out = QCoro::waitFor(ChatService::resolveImagePayloads({older, plain, newest}));
        // The newest message is served first: its 70 paths use up the whole budget of 60, which
        // leaves nothing for the older one. Pictures already present in `plain` stay as they are.
        QCOMPARE(out.at(0).images.size(), 0);
        QCOMPARE(out.at(1).images, QStringList{"kept"});
        QCOMPARE(out.at(2).images.size(), 60);
        const QList<OutboundMessage> none = QCoro::waitFor(ChatService::resolveImagePayloads({plain}));
        QCOMPARE(none, QList<OutboundMessage>{plain});
    }
};

QUENDRA_TEST_GUI_MAIN(ImagePayloadTest)
#include "tst_ImagePayload.moc"
