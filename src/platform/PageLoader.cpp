#include "platform/PageLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <poppler-qt6.h>

#include <libheif/heif.h>

#include <cmath>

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

QSize withinBudget(const QSize &size, qint64 maxPixels)
{
    const double pixels = double(size.width()) * double(size.height());
    if (pixels <= double(maxPixels))
        return size;
    const double f = std::sqrt(double(maxPixels) / pixels);
    return QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
}

// libheif decodes whole images only; beyond this many pixels a file is refused rather
// than decoded into gigabytes.
constexpr qint64 kHeifDecodeLimit = 100'000'000;

std::optional<Image> readHeif(const QString &path, qint64 maxPixels)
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

std::optional<Image> readWithQt(const QString &path, qint64 maxPixels)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // The orientation is kept apart and applied by the recogniser, as the page says.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        const QSize target = withinBudget(size, maxPixels);
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    const QSize target = withinBudget(image.size(), maxPixels);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Image{image, exifCode(reader.transformation())};
}

} // namespace

std::optional<Image> readImage(const QString &path, qint64 maxPixels)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif")) {
        if (auto image = readHeif(path, maxPixels))
            return image;
    }
    return readWithQt(path, maxPixels);
}

PdfDocument::PdfDocument(std::unique_ptr<Poppler::Document> doc)
    : m_doc(std::move(doc))
{
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return nullptr;
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
    if (!doc || doc->isLocked())
        return nullptr;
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

void silenceDiagnostics()
{
    Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());
}

} // namespace PageLoader
