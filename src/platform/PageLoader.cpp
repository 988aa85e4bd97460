#include "platform/PageLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <poppler-qt6.h>

#include <libheif/heif.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace PageLoader {

namespace {

int exifCode(QImageIOHandler::Transformations t)
{
    // The reader's transformation flags back to the EXIF orientation codes.
    switch (int(t)) {
    case QImageIOHandler::TransformationNone:
        return 1;
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// A resolution outside these is no scan's or photo's (Tesseract's own limits): unknown.
constexpr double kMinCredibleDpi = 70;
constexpr double kMaxCredibleDpi = 2400;

// The size within the pixel budget and the longest side the libraries take.
QSize withinBudget(const QSize &size, qint64 maxPixels)
{
    const double pixels = double(size.width()) * double(size.height());
    double f = pixels > double(maxPixels) ? std::sqrt(double(maxPixels) / pixels) : 1.0;
    f = std::min(f, double(kMaxSide) / std::max({size.width(), size.height(), 1}));
    if (f >= 1)
        return size;
    return QSize(std::clamp(int(size.width() * f), 1, kMaxSide), std::clamp(int(size.height() * f), 1, kMaxSide));
}

std::optional<Image> readHeif(const QString &path, qint64 maxPixels, ReadFailure &failure)
{
    heif_context *ctx = heif_context_alloc();
    if (!ctx)
        return std::nullopt;
    std::optional<Image> out;
    heif_image_handle *handle = nullptr;
    heif_image *img = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (heif_context_read_from_file(ctx, file.constData(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        const int w = heif_image_handle_get_width(handle);
        const int h = heif_image_handle_get_height(handle);
        if (qint64(w) * h > kHeifDecodeLimit)
            failure = ReadFailure::tooLarge;
        // The decoder applies the file's rotation and mirroring itself.
        if (w > 0 && h > 0 && qint64(w) * h <= kHeifDecodeLimit &&
            heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                heif_error_Ok) {
            int stride = 0;
            const uint8_t *data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
            const int iw = heif_image_get_width(img, heif_channel_interleaved);
            const int ih = heif_image_get_height(img, heif_channel_interleaved);
            if (data && iw > 0 && ih > 0) {
                QImage decoded = QImage(data, iw, ih, stride, QImage::Format_RGBA8888).copy();
                const QSize target = withinBudget(decoded.size(), maxPixels);
                if (target != decoded.size())
                    decoded = decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                if (!decoded.isNull())
                    out = Image{decoded, 1};
            }
        }
    }
    if (img)
        heif_image_release(img);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

// A PNG larger than the budget is decoded row by row into the smaller size, so neither
// the full bitmap nor Qt's allocation limit stands in the way (up to kPngStreamLimit).
// Adam7's sixth pass (0-based 5): from column 1 of row 0, every second pixel of every second row.
constexpr int kHalfPass = 5;

struct PngScaler {
    png_uint_32 width = 0, height = 0;
    int targetWidth = 0, targetHeight = 0;
    unsigned char *row = nullptr; // one source row, RGBA
    quint32 *sums = nullptr;      // per target pixel and channel
    quint32 *counts = nullptr;    // per target pixel
    unsigned char *out = nullptr; // the target, RGBA rows of 4 * targetWidth bytes
};

void freeScaler(PngScaler &s)
{
    std::free(s.row);
    std::free(s.sums);
    std::free(s.counts);
    std::free(s.out);
    s.row = s.out = nullptr;
    s.sums = s.counts = nullptr;
}

void pngError(png_structp png, png_const_charp)
{
    std::longjmp(png_jmpbuf(png), 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Plain C data only between setjmp and longjmp: nothing here has a destructor.
bool decodePngScaled(std::FILE *fp, qint64 maxPixels, PngScaler &s)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        freeScaler(s);
        return false;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    const png_uint_32 fullWidth = png_get_image_width(png, info);
    const png_uint_32 fullHeight = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (fullWidth == 0 || fullHeight == 0 || qint64(fullWidth) * fullHeight > kPngStreamLimit) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // An interlaced file holds the image as seven passes, each a part of its pixels; whole
    // rows appear only once all of them are read, which takes the full bitmap. Its sixth
    // pass alone is every other pixel of every other row: read as an image of its own, it
    // gives a quarter of the pixels, row by row, and the seventh pass is never decoded.
    const int pass = interlaced ? kHalfPass : -1;
    s.width = interlaced ? PNG_PASS_COLS(fullWidth, pass) : fullWidth;
    s.height = interlaced ? PNG_PASS_ROWS(fullHeight, pass) : fullHeight;
    if (s.width == 0 || s.height == 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const QSize fitted = withinBudget(QSize(int(s.width), int(s.height)), maxPixels);
    s.targetWidth = fitted.width();
    s.targetHeight = fitted.height();
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    s.row = static_cast<unsigned char *>(std::malloc(size_t(fullWidth) * 4));
    s.sums = static_cast<quint32 *>(std::calloc(size_t(s.targetWidth) * 4, sizeof(quint32)));
    s.counts = static_cast<quint32 *>(std::calloc(size_t(s.targetWidth), sizeof(quint32)));
    s.out = static_cast<unsigned char *>(std::malloc(size_t(s.targetWidth) * 4 * size_t(s.targetHeight)));
    if (!s.row || !s.sums || !s.counts || !s.out) {
        png_destroy_read_struct(&png, &info, nullptr);
        freeScaler(s);
        return false;
    }
    // The passes before the one kept are read and dropped (without interlace handling
    // libpng hands each pass's own rows); an empty pass holds no rows.
    for (int p = 0; p < pass; ++p) {
        if (PNG_PASS_COLS(fullWidth, p) == 0)
            continue;
        for (png_uint_32 y = 0; y < PNG_PASS_ROWS(fullHeight, p); ++y)
            png_read_row(png, s.row, nullptr);
    }
    int target = 0;
    for (png_uint_32 y = 0; y < s.height; ++y) {
        png_read_row(png, s.row, nullptr);
        for (png_uint_32 x = 0; x < s.width; ++x) {
            const size_t tx = size_t(quint64(x) * quint64(s.targetWidth) / s.width);
            for (int c = 0; c < 4; ++c)
                s.sums[tx * 4 + size_t(c)] += s.row[size_t(x) * 4 + size_t(c)];
            ++s.counts[tx];
        }
        // The source rows that fall into one target row are averaged into it.
        const int next = int(quint64(y + 1) * quint64(s.targetHeight) / s.height);
        if (next != target || y + 1 == s.height) {
            unsigned char *dst = s.out + size_t(target) * size_t(s.targetWidth) * 4;
            for (int tx = 0; tx < s.targetWidth; ++tx) {
                const quint32 n = std::max<quint32>(1, s.counts[tx]);
                for (int c = 0; c < 4; ++c)
                    dst[tx * 4 + c] = static_cast<unsigned char>(s.sums[size_t(tx) * 4 + size_t(c)] / n);
            }
            std::memset(s.sums, 0, size_t(s.targetWidth) * 4 * sizeof(quint32));
            std::memset(s.counts, 0, size_t(s.targetWidth) * sizeof(quint32));
            target = std::min(next, s.targetHeight - 1);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::optional<Image> readPngScaled(const QString &path, qint64 maxPixels)
{
    std::FILE *fp = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!fp)
        return std::nullopt;
    PngScaler s;
    const bool ok = decodePngScaled(fp, maxPixels, s);
    std::fclose(fp);
    if (!ok)
        return std::nullopt;
    QImage image(s.targetWidth, s.targetHeight, QImage::Format_RGBA8888);
    if (!image.isNull()) {
        for (int y = 0; y < s.targetHeight; ++y)
            std::memcpy(image.scanLine(y), s.out + size_t(y) * size_t(s.targetWidth) * 4, size_t(s.targetWidth) * 4);
    }
    freeScaler(s);
    if (image.isNull())
        return std::nullopt;
    return Image{image, 1};
}

std::optional<Image> readWithQt(const QString &path, qint64 maxPixels, Orientation orientation, ReadFailure &failure,
                                int index = 0)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // Kept apart, the orientation travels with the page and the recogniser applies it.
    reader.setAutoTransform(orientation == Orientation::applied);
    if (index > 0 && !reader.jumpToImage(index))
        return std::nullopt;
    const QSize size = reader.size();
    if (index == 0 && reader.format() == "png" && size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        if (qint64(size.width()) * size.height() > kPngStreamLimit) {
            failure = ReadFailure::tooLargePng;
            return std::nullopt;
        }
        return readPngScaled(path, maxPixels);
    }
    if (size.isValid() && !size.isEmpty()) {
        const QSize target = withinBudget(size, maxPixels);
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        switch (reader.error()) {
        case QImageReader::UnsupportedFormatError:
            failure = ReadFailure::unsupported;
            break;
        case QImageReader::InvalidDataError:
        case QImageReader::UnknownError:
            failure = ReadFailure::damaged;
            break;
        default:
            failure = ReadFailure::unreadable;
            break;
        }
        return std::nullopt;
    }
    // The file's resolution belongs to its full size. A file that tells none keeps Qt's default,
    // which says nothing of the picture.
    static const int defaultDpm = QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX();
    double dpi = image.dotsPerMeterX() == defaultDpm ? 0 : image.dotsPerMeterX() * 0.0254;
    if (size.isValid() && size.width() > 0)
        dpi *= double(image.width()) / size.width();
    const QSize target = withinBudget(image.size(), maxPixels);
    if (target != image.size()) {
        dpi *= double(target.width()) / image.width();
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    Image out{image, orientation == Orientation::applied ? 1 : exifCode(reader.transformation())};
    if (dpi >= kMinCredibleDpi && dpi <= kMaxCredibleDpi)
        out.dpi = dpi;
    return out;
}

} // namespace

std::optional<Image> readImage(const QString &path, qint64 maxPixels, Orientation orientation, ReadFailure *failure)
{
    ReadFailure why = ReadFailure::unreadable;
    const auto fail = [&]() -> std::optional<Image> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.isFile())
        return fail();
    if (info.size() == 0) {
        why = ReadFailure::empty;
        return fail();
    }
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif")) {
        if (auto image = readHeif(path, maxPixels, why))
            return image;
        // A refused bomb is not handed to another decoder.
        if (why == ReadFailure::tooLarge)
            return fail();
    }
    if (auto image = readWithQt(path, maxPixels, orientation, why))
        return image;
    return fail();
}

QString failureText(ReadFailure failure, const QString &fileName)
{
    switch (failure) {
    case ReadFailure::tooLarge:
    case ReadFailure::tooLargePng:
        return QStringLiteral("изображение «") + fileName +
               QStringLiteral("» больше %1 мегапикселей и не декодируется").arg(limitMegapixels(failure));
    case ReadFailure::empty:
        return QStringLiteral("файл «") + fileName + QStringLiteral("» пуст");
    case ReadFailure::unsupported:
    case ReadFailure::damaged:
        return QStringLiteral("не удалось прочитать изображение «") + fileName + QStringLiteral("»: ") +
               failureReason(failure);
    case ReadFailure::unreadable:
        break;
    }
    return QStringLiteral("не удалось прочитать изображение «") + fileName + QStringLiteral("»");
}

QString failureReason(ReadFailure failure)
{
    switch (failure) {
    case ReadFailure::tooLarge:
    case ReadFailure::tooLargePng:
        return QStringLiteral("изображение больше %1 мегапикселей").arg(limitMegapixels(failure));
    case ReadFailure::empty:
        return QStringLiteral("файл пуст");
    case ReadFailure::unsupported:
        return QStringLiteral("формат не поддерживается");
    case ReadFailure::damaged:
        return QStringLiteral("данные картинки повреждены");
    case ReadFailure::unreadable:
        break;
    }
    return QStringLiteral("файл не читается");
}

int pageCount(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (reader.format() != "tiff")
        return 1;
    return std::max(1, reader.imageCount());
}

std::optional<Image> readPage(const QString &path, int index, qint64 maxPixels, ReadFailure *failure)
{
    if (index == 0)
        return readImage(path, maxPixels, Orientation::kept, failure);
    ReadFailure why = ReadFailure::unreadable;
    auto image = QFileInfo(path).isFile() ? readWithQt(path, maxPixels, Orientation::kept, why, index) : std::nullopt;
    if (!image && failure)
        *failure = why;
    return image;
}

Content contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Content::unknown;
    const QByteArray head = file.read(1024);
    // The signatures of the picture formats Qt's readers and libheif decode.
    static const char *const signatures[] = {
        "\x89PNG\r\n\x1a\n", "\xff\xd8\xff", "GIF87a", "GIF89a", "II*\0", "MM\0*", "BM", "\0\0\1\0",
    };
    static const int lengths[] = {8, 3, 6, 6, 4, 4, 2, 4};
    for (size_t i = 0; i < std::size(signatures); ++i) {
        if (head.startsWith(QByteArray(signatures[i], lengths[i])))
            return Content::picture;
    }
    // RIFF....WEBP, and the ISO base media file of HEIF and AVIF: a box "ftyp" at byte 4.
    if ((head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") || head.mid(4, 4) == "ftyp")
        return Content::picture;
    return head.contains("%PDF-") ? Content::pdf : Content::unknown;
}

bool isPdf(const QString &path)
{
    return contentOf(path) == Content::pdf;
}

PdfDocument::PdfDocument(std::unique_ptr<Poppler::Document> doc)
    : m_doc(std::move(doc))
{
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const QString &path, PdfFailure *failure)
{
    if (failure)
        *failure = PdfFailure::unreadable;
    if (!QFileInfo(path).isFile())
        return nullptr;
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
    if (!doc)
        return nullptr;
    if (doc->isLocked()) {
        if (failure)
            *failure = PdfFailure::locked;
        return nullptr;
    }
    doc->setPaperColor(Qt::white);
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(doc)));
}

int PdfDocument::pageCount() const
{
    return m_doc->numPages();
}

std::optional<QSizeF> PdfDocument::pageSize(int index) const
{
    const std::unique_ptr<Poppler::Page> page = m_doc->page(index);
    if (!page)
        return std::nullopt;
    return page->pageSizeF();
}

QImage PdfDocument::render(int index, double factor, const QSize &pixels) const
{
    const std::unique_ptr<Poppler::Page> page = m_doc->page(index);
    if (!page)
        return {};
    QImage image = page->renderToImage(72.0 * factor, 72.0 * factor, 0, 0, pixels.width(), pixels.height());
    if (image.isNull())
        return {};
    if (image.size() != pixels) {
        QImage exact(pixels, QImage::Format_ARGB32_Premultiplied);
        exact.fill(Qt::white);
        QPainter painter(&exact);
        painter.drawImage(0, 0, image);
        painter.end();
        return exact;
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

namespace {

// Walks the marker segments of a JPEG and the entropy-coded data after each start of
// scan; true when the end-of-image marker is reached, false when the data runs out first.
// A file that is no JPEG counts as whole: it is not this check's to judge.
bool reachesEndOfImage(const uchar *data, qint64 size)
{
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return true;
    qint64 pos = 2;
    while (true) {
        // A marker, after any fill bytes.
        if (pos >= size)
            return false;
        if (data[pos] != 0xFF)
            return true; // no structure this walk knows: not ours to call damaged
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return false;
        const uchar marker = data[pos++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (pos + 2 > size)
            return false;
        const qint64 length = (qint64(data[pos]) << 8) | data[pos + 1];
        if (length < 2 || pos + length > size)
            return false;
        pos += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data: a 0xFF is followed by 0x00 (a stuffed byte) or a restart
        // marker inside it; any other marker ends it.
        while (true) {
            if (pos + 1 >= size)
                return false;
            if (data[pos] != 0xFF) {
                ++pos;
                continue;
            }
            const uchar next = data[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            if (next == 0xFF) {
                ++pos;
                continue;
            }
            break;
        }
    }
}

} // namespace

bool isTruncatedJpeg(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 2)
        return false;
    const qint64 size = file.size();
    if (const uchar *mapped = file.map(0, size)) {
        const bool whole = reachesEndOfImage(mapped, size);
        file.unmap(const_cast<uchar *>(mapped));
        return !whole;
    }
    const QByteArray bytes = file.readAll();
    return !reachesEndOfImage(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
}

void silenceDiagnostics()
{
    Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());
}

} // namespace PageLoader
