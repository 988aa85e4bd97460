/*
 * Builds test documents and images in code and scores recognised text against the expected text.
 * Some files are written through Qt, libheif or libpng, while others are assembled byte by byte,
 * which allows unusual ones such as a PDF with no pages or a PNG that claims more pixels than it
 * holds. Page images come from text renderers, and one rotation helper serves both the tilted and
 * the photographed page, which differ in canvas size. The file writers report failure through
 * their bool result.
 */
#include "Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <libheif/heif.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <vector>

namespace Fixtures {

// At 72 dots per inch one painter unit is one point, so the callbacks draw in the same units as
// the page size they receive. All of them share one painter, so a font or pen set on one page is
// still set on the next.
bool writePdf(const QString &path, const QSizeF &pagePoints,
              const QList<std::function<void(QPainter &, QSizeF)>> &pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pagePoints, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    // begin() opens the first page, so the resolution, size and margins have to be set before it.
    if (!painter.begin(&writer))
        return false;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // The first page is already open; a newPage() here for index 0 would leave a blank page in
        // front.
        if (i > 0)
            writer.newPage();
        pages.at(i)(painter, pagePoints);
    }
    return painter.end();
}

void drawLines(QPainter &p, const QStringList &lines, double pointSize, double top, double left)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(pointSize);
    p.setFont(font);
    p.setPen(Qt::black);
    const double step = pointSize * 1.8;
    // drawText takes a baseline, so one point size is added to make top the upper edge of the
    // text. With a size of 10 and top at 50 the baselines are 60, 78 and 96.
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(left, top + pointSize + double(i) * step), lines.at(i));
}

namespace {

// A PDF of numbered objects with their cross-reference table and the given trailer entries.
QByteArray pdfOf(const QList<QByteArray> &objects, const QByteArray &trailer)
{
    // The object at index i gets number i + 1. The first must be the catalog, because the trailer
    // names 1 0 R as the root.
    QByteArray body = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table points at the first byte of "N 0 obj";
        // the first object starts at 9, right after the header line.
        offsets.append(body.size());
        body += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = body.size();
    // Entry 0 is the head of the free list, which is why the count is one more than the number of
    // objects.
    body += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        body += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    body += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailer +
            " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return body;
}

// Replaces an existing file; a short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits of
        // the sum.
        crc ^= quint8(c);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when that bit is set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Shifts rather than a memory copy make the result independent of the host's byte order: 258
// becomes 00 00 01 02.
QByteArray bigEndian(quint32 v)
{
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// The length counts the data alone, while the checksum covers the type and the data. An empty IEND
// therefore has length 0 but still a checksum over its four letters.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

} // namespace

// The cross-reference table and trailer are complete, so the only unusual thing about the file is
// a page tree without pages.
bool writeEmptyPdf(const QString &path)
{
    return writeBytes(path, pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}, {}));
}

bool writeLockedPdf(const QString &path)
{
    // The standard security handler, revision 2: the owner and user entries are not those
    // of an empty password, so a reader without the password cannot open the document.
    const QByteArray filler(32, 'q');
    // The order of the list matters: /Encrypt in the trailer refers to the fourth object, and
    // /Kids to the third.
    return writeBytes(path, pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                   "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + filler.toHex() + "> /U <" +
                                       QByteArray(32, 'u').toHex() + "> >>"},
                                  "/Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> "
                                  "<0123456789abcdef0123456789abcdef>]"));
}

// The file takes 66 bytes whatever dimensions it claims, so a huge image can be announced without
// storing one.
bool writePngHeader(const QString &path, quint32 width, quint32 height)
{
    // The explicit length is needed because the literal contains zero bytes, at which a plain C
    // string would end.
    const QByteArray header = bigEndian(width) + bigEndian(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
    // A zlib stream of a few stored bytes: far too little for the rows the header claims.
    const QByteArray data("\x78\x01\x01\x02\x00\xfd\xff\x00\xff", 9);
    return writeBytes(path, QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
                                pngChunk("IEND", {}));
}

// Paints a face of fixed size on a tile, softens it by scaling down to a quarter and back, and
// places the tile's middle at centre. The face does not grow with size, and whatever falls outside
// the image is cut off. Tile and image share one ground colour, so no border shows between them.
QImage drawnFace(const QSize &size, const QPoint &centre)
{
    const QColor ground(40, 40, 40);
    const QSize tileSize(320, 400);
    QImage tile(tileSize, QImage::Format_RGB32);
    tile.fill(ground);
    {
        // The inner scope ends the painter before the tile is scaled.
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPoint middle(tileSize.width() / 2, tileSize.height() / 2);
        // Offsets are from the tile's middle, (160, 200), and rx and ry are radii: the face oval
        // spans 60 to 260 across and 65 to 335 down. Later ovals cover earlier ones, so the face
        // has to come first.
        const auto oval = [&p, &middle](int dx, int dy, int rx, int ry, int grey) {
            p.setBrush(QColor(grey, grey, grey));
            p.drawEllipse(QPointF(middle + QPoint(dx, dy)), rx, ry);
        };
        oval(0, 0, 100, 135, 200); // the face
        oval(-38, -40, 26, 7, 40); // brows
        oval(38, -40, 26, 7, 40);
        oval(-38, -18, 18, 9, 20); // eyes
        oval(38, -18, 18, 9, 20);
        oval(0, 0, 10, 30, 225);  // the bridge of the nose
        oval(-10, 30, 6, 4, 140); // nostrils
        oval(10, 30, 6, 4, 140);
        oval(0, 62, 32, 9, 120); // the mouth
    }
    // Soft edges, as a photo has them.
    tile = tile.scaled(tileSize / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
               .scaled(tileSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage image(size, QImage::Format_RGB32);
    image.fill(ground);
    // The temporary painter ends with this statement, before the image is returned. For a centre
    // of (500, 400) the tile's corner lands at (340, 200).
    QPainter(&image).drawImage(centre - QPoint(tileSize.width() / 2, tileSize.height() / 2), tile);
    return image;
}

// Lines are neither wrapped nor shrunk, so the caller must choose a canvas large enough. At a
// pixel size of 20 the text starts at x = 20 with baselines at 40, 76 and 112.
QImage textImage(const QStringList &lines, int width, int height, int pixelSize)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(pixelSize, pixelSize * 2 + double(i) * pixelSize * 1.8), lines.at(i));
    return image;
}

// Forty different lines, Russian and English in turn. As no line repeats, a lost, merged or
// misplaced one can be told from its text.
QStringList proseLines()
{
    static const char *const lines[] = {
        "Распознавание текста идёт на машине пользователя без сервера.",
        "The report keeps the line layout of every page it has read.",
        "Снимки документов редко лежат ровно: камера держится в руке.",
        "A scanner feeds pages at a slight angle more often than not.",
        "Поэтому строки на странице идут под небольшим наклоном вниз.",
        "Reading order must survive a tilt of one or two degrees.",
        "Соседние строки не должны сливаться в одну длинную строку.",
        "Each line of the page is written once and in its own place.",
        "Таблицы распознаются по колонкам, проза остаётся прозой.",
        "Numbers such as 1024, 3.14 and 2026 keep their digits.",
        "Отчёт в формате Markdown прикладывается к сообщению в чате.",
        "The model then answers questions about the scanned letter.",
        "Письмо из банка содержит номер счёта и дату платежа.",
        "An invoice lists the items, their prices and the total due.",
        "Договор аренды подписан обеими сторонами в двух экземплярах.",
        "Meeting notes mention the budget, the plan and the risks.",
        "Справка выдана для предъявления по месту требования.",
        "The recipe needs flour, sugar, two eggs and a pinch of salt.",
        "Расписание поездов меняется с первого числа каждого месяца.",
        "Please return the signed form before the end of the week.",
        "Инструкция по установке прилагается к каждому устройству.",
        "The library opens at nine and closes at six on weekdays.",
        "Температура воздуха днём поднимется до двадцати градусов.",
        "Warranty claims are handled within thirty working days.",
        "Заявление рассматривается в течение десяти рабочих дней.",
        "The train to the airport leaves every fifteen minutes.",
        "Квитанция об оплате хранится не менее трёх лет.",
        "All measurements are given in millimetres unless noted.",
        "Пациенту рекомендован покой и обильное тёплое питьё.",
        "The committee will meet again after the summer holidays.",
        "Сотрудники отдела проходят обучение два раза в год.",
        "Keep the device away from water, heat and direct sunlight.",
        "Выписка из протокола заверена подписью председателя.",
        "The parcel was delivered to the neighbour at noon today.",
        "Экзамен начнётся ровно в десять часов в главном корпусе.",
        "Chapter three describes the results of the second survey.",
        "Гарантийный талон действителен при наличии чека.",
        "Her flight arrives late in the evening on Thursday.",
        "Объявление размещено на доске у входа в подъезд.",
        "The final page holds the signatures and the company seal.",
    };
    QStringList out;
    for (const char *line : lines)
        out.append(QString::fromUtf8(line));
    return out;
}

namespace {

QImage straightPage(const QStringList &lines)
{
    // US Letter, 8.5 by 11 inches, at 144 pixels per inch.
    QImage page(1224, 1584, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22); // 11 pt at 144 pixels per inch
    p.setFont(font);
    p.setPen(Qt::black);
    // The baselines are 28 pixels apart, so forty lines end at 130 + 39 * 28 = 1222. A 53rd line
    // would have its baseline at 1586, below the page.
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(108, 130 + double(i) * 28), lines.at(i));
    return page;
}

// The image turned by `degrees` about its centre onto a white canvas of `canvas`, centred.
QImage turnedOnto(const QImage &image, double degrees, const QSize &canvas)
{
    QImage out(canvas, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter applies these steps to the image in reverse: its centre moves to the origin, it
    // is turned there, then moved to the middle of the canvas. As y points down, positive degrees
    // turn clockwise.
    p.translate(out.width() / 2.0, out.height() / 2.0);
    p.rotate(degrees);
    p.translate(-image.width() / 2.0, -image.height() / 2.0);
    p.drawImage(0, 0, image);
    return out;
}

} // namespace

// The canvas keeps the page's size, so turned corners are cut off. At 2 degrees a corner moves
// about 28 pixels past the side, still less than the left text margin of 108.
QImage tiltedPage(const QStringList &lines, double degrees)
{
    return turned(straightPage(lines), degrees);
}

QImage photographedPage(const QStringList &lines, double degrees)
{
    const QImage page = straightPage(lines);
    // The bounding box of the turned page, rounded outwards, so the canvas grows and no corner is
    // lost. At 90 degrees 1224 by 1584 becomes 1584 by 1224.
    const QRect frame = QTransform().rotate(degrees).mapRect(QRectF(page.rect())).toAlignedRect();
    return turnedOnto(page, degrees, frame.size());
}

QStringList bandedLines()
{
    const QStringList prose = proseLines();
    QStringList out = prose;
    // Adds the first 44 - 40 = 4 prose lines again, so these four texts occur twice on the page.
    out += prose.mid(0, 44 - int(prose.size()));
    return out;
}

QImage bandedPage(const QStringList &lines, const QColor &band, const QColor &text)
{
    QImage page(1224, 1584, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double baseline = 110 + double(i) * 30;
        // Indexes 3, 7, 11 and so on get a band, which makes 11 of 44 lines.
        if (i % 4 == 3) {
            // Filled before the line's own text, which it would otherwise cover. It reaches from
            // 24 pixels above the baseline to 8 below, so at a pitch of 30 it starts 6 pixels
            // under the previous baseline.
            p.fillRect(QRectF(90, baseline - 24, 1044, 32), band);
            p.setPen(text);
        } else {
            // Set again each time, because a banded line leaves its own colour in the pen.
            p.setPen(Qt::black);
        }
        p.drawText(QPointF(108, baseline), lines.at(i));
    }
    return page;
}

QImage darkEdgedPage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // One percent of the width, but at least one pixel: 1224 gives 12, while 50 / 100 would be 0.
    const int edge = std::max(1, width / 100);
    p.fillRect(0, 0, edge, height, Qt::black);
    p.fillRect(width - edge, 0, edge, height, Qt::black);
    return image;
}

QImage turned(const QImage &image, double degrees)
{
    // Returns the pixels untouched, with no resampling for an upright page.
    if (degrees == 0)
        return image;
    return turnedOnto(image, degrees, image.size());
}

// The pixels are stored as given; only the Exif tag asks a reader to turn them. Exif defines the
// orientations 1 to 8, and the value is written without a range check.
bool writeJpegWithOrientation(const QString &path, const QImage &image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 95))
        return false;
    // APP1 "Exif" with a big-endian TIFF header and one IFD entry: Orientation (0x0112).
    QByteArray tiff;
    // The last four bytes are the offset of the directory, 8, which is directly behind this
    // header.
    tiff += QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                                        // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);                // tag, SHORT, count 1
    // A SHORT sits at the front of the four-byte value field, so orientation 6 is stored as 00 06
    // 00 00.
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, '\0'); // value
    tiff += QByteArray(4, '\0');                                              // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length includes its own two bytes but not the marker: 6 bytes of identifier and
    // 26 of TIFF give 34.
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1 += char((length >> 8) & 0xff);
    app1 += char(length & 0xff);
    app1 += payload;
    jpeg.insert(2, app1); // right after SOI
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(jpeg) == jpeg.size();
}

bool writeHeic(const QString &path, const QImage &source)
{
    // Three packed bytes per pixel, the layout of the interleaved RGB plane filled below.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_context *ctx = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *img = nullptr;
    // The chain stops at the first failure and leaves later pointers null, which the releases at
    // the end rely on. Without an HEVC encoder the image is never created.
    bool ok =
        heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code ==
            heif_error_Ok &&
        heif_image_add_plane(img, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t *data = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        // Copied row by row, because either side may pad its rows to a different stride.
        for (int y = 0; y < rgb.height(); ++y)
            memcpy(data + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        heif_encoder_set_lossy_quality(encoder, 90);
        ok = heif_context_encode_image(ctx, img, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    // Success and failure both pass through here, so whatever was allocated is released exactly
    // once.
    if (img)
        heif_image_release(img);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

namespace {
// Plain C data only between setjmp and longjmp.
bool encodeInterlacedGrey(std::FILE *fp, png_uint_32 width, png_uint_32 height, png_bytep *rows)
{
    // With no error handlers given, libpng reports an error by jumping to the point set by setjmp.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 on the direct call; a later libpng error returns here with a non-zero value
    // and takes the cleanup branch. The file stays open for the caller to close.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, fp);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Lets libpng split the full rows into the seven Adam7 passes itself, so the caller supplies
    // ordinary rows.
    png_set_interlace_handling(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
} // namespace

bool writeInterlacedPng(const QString &path, const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<png_bytep> rows(size_t(grey.height()));
    // The pointers refer to the memory of grey, which must stay alive and unchanged until encoding
    // is done. The cast only satisfies libpng's non-const row type.
    for (int y = 0; y < grey.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(grey.constScanLine(y));
    std::FILE *fp = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!fp)
        return false;
    const bool ok = encodeInterlacedGrey(fp, png_uint_32(grey.width()), png_uint_32(grey.height()), rows.data());
    // fclose comes first so that the file is closed even after a failed encode, and a failed final
    // flush also gives false.
    return std::fclose(fp) == 0 && ok;
}

bool writeMultiPageTiff(const QString &path, const QList<QImage> &pages)
{
    // Little-endian: the header, then per page its pixels followed by its directory.
    QByteArray out("II\x2a\x00\x00\x00\x00\x00", 8);
    const auto put16 = [&out](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    const auto patch32 = [&out](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char((v >> (8 * i)) & 0xff);
    };
    // Starts at the header's own offset field, then moves to the end of each directory, which
    // chains the pages. For a single 2 by 2 page the pixels are at 8, the directory at 12 and its
    // link at 122.
    qsizetype link = 4; // where the offset of the next directory goes
    for (const QImage &page : pages) {
        const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
        const auto pixels = quint32(out.size());
        // Only width bytes are taken, since QImage pads its scan lines to a multiple of four and
        // the strip must have no gaps.
        for (int y = 0; y < grey.height(); ++y)
            out.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
        // A directory has to begin on an even offset; a 3 by 3 page has 9 bytes of pixels and
        // needs one more.
        if (out.size() % 2)
            out.append('\0');
        patch32(link, quint32(out.size()));
        // TIFF wants the entries in ascending tag order. The whole page is one strip, so the rows
        // per strip equal the height and the byte count is width times height.
        const struct {
            quint16 tag, type;
            quint32 value;
        } entries[] = {
            {256, 4, quint32(grey.width())},
            {257, 4, quint32(grey.height())},
            {258, 3, 8},
            {259, 3, 1},
            {262, 3, 1},
            {273, 4, pixels},
            {277, 3, 1},
            {278, 4, quint32(grey.height())},
            {279, 4, quint32(grey.width() * grey.height())},
        };
        put16(quint16(std::size(entries)));
        for (const auto &e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(1);
            // Type 3 is a 16-bit value at the front of the four-byte field, with the rest zero;
            // type 4 fills the field.
            if (e.type == 3) {
                put16(quint16(e.value));
                put16(0);
            } else {
                put32(e.value);
            }
        }
        // The zero written here ends the chain unless another page follows and patches it.
        link = out.size();
        put32(0);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

QImage barcode(const QString &format, const QString &payload, int width, int height)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormatFromString(format.toStdString()));
    // Lets a QR code carry text such as Cyrillic; the other formats keep the writer's default
    // encoding.
    if (format == QLatin1String("QRCode"))
        writer.setEncoding(ZXing::CharacterSet::UTF8);
    const ZXing::BitMatrix matrix = writer.setMargin(10).encode(payload.toStdString(), width, height);
    // Sized from the matrix rather than from the requested width and height, so each cell read
    // below exists.
    QImage image(matrix.width(), matrix.height(), QImage::Format_RGB32);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// Edit distance divided by the expected length: one wrong letter in three gives 0.33. The result
// can exceed 1, as "a" read as "abcd" gives 3.
double characterErrorRate(const QString &expected, const QString &actual)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Runs of white space become one space, so line breaks do not count as errors. UCS-4 makes a
    // character outside the basic plane one unit instead of two.
    const QList<uint> a = expected.simplified().replace(space, QStringLiteral(" ")).toUcs4();
    const QList<uint> b = actual.simplified().replace(space, QStringLiteral(" ")).toUcs4();
    // Two rows are enough: prev holds the distances for one expected character fewer, cur the row
    // being filled.
    std::vector<qsizetype> prev(size_t(b.size()) + 1), cur(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        prev[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // Substitution, or a free step when the characters match; the next line weighs it
            // against a dropped and an added character.
            const qsizetype sub = prev[size_t(j - 1)] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            cur[size_t(j)] = std::min({sub, prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1});
        }
        std::swap(prev, cur);
    }
    // After the last swap the finished row is in prev. An empty expected text would divide by
    // zero, so it scores 0 against empty output and 1 against anything else.
    return a.isEmpty() ? (b.isEmpty() ? 0.0 : 1.0) : double(prev[size_t(b.size())]) / double(a.size());
}

} // namespace Fixtures
