#include "client/ImagePayload.h"
#include "client/ChatService.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <libheif/heif.h>
#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ImagePayload {

namespace {

constexpr int kJpegQuality = 82;
// Qt refuses to decode pictures above its allocation limit (128 MB); stay well below it and
// let the decoder scale such pictures while it reads them.
constexpr qint64 kMaxDecodeBytes = 96LL * 1024 * 1024;

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

QImage loadHeif(const QString &path)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context)
        return {};
    const QByteArray file = QFile::encodeName(path);
    if (heif_context_read_from_file(context.get(), file.constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
        return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    heif_image *rawImage = nullptr;
    // The default decoding options apply the file's rotation and mirroring.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
            heif_error_Ok ||
        !rawImage)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || width <= 0 || height <= 0)
        return {};
    return QImage(data, width, height, stride, QImage::Format_RGBA8888).copy();
}

// Transparent areas become white, not the black a JPEG would give them.
QImage onWhite(const QImage &image)
{
    QImage source = image;
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    if (!source.hasAlphaChannel())
        return source.convertToFormat(QImage::Format_RGB32);
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, source);
    painter.end();
    return flat;
}

QImage downscaled(const QImage &image, int maxDim)
{
    const QSize target = scaledSize(image.width(), image.height(), maxDim);
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QByteArray> jpegData(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

QString dataURL(const QByteArray &jpeg)
{
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

} // namespace

const QSet<QString> &imageExtensions()
{
    static const QSet<QString> set{QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                   QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tiff"),
                                   QStringLiteral("tif"),  QStringLiteral("bmp"),  QStringLiteral("gif")};
    return set;
}

const QSet<QString> &documentExtensions()
{
    static const QSet<QString> set{QStringLiteral("pdf")};
    return set;
}

QSize scaledSize(int width, int height, int maxDim)
{
    const int longest = std::max(width, height);
    if (maxDim >= longest || longest <= 0)
        return QSize(width, height);
    // Integer arithmetic: a floating-point scale floors some sides one pixel short.
    const int w = int(qint64(width) * maxDim / longest);
    const int h = int(qint64(height) * maxDim / longest);
    return QSize(std::max(w, 1), std::max(h, 1));
}

QImage loadPicture(const QString &path, int maxDim)
{
    const QString extension = extensionOf(path);
    QImage image;
    if (extension == QLatin1String("heic") || extension == QLatin1String("heif")) {
        image = loadHeif(path);
    } else {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() * 4 > kMaxDecodeBytes)
            reader.setScaledSize(scaledSize(size.width(), size.height(), maxDim));
        image = reader.read();
    }
    if (image.isNull())
        return {};
    return onWhite(image);
}

QStringList dataURLs(const QStringList &paths, int maxImages, int maxDim)
{
    QStringList out;
    for (const QString &path : paths) {
        if (out.size() >= maxImages)
            break;
        const QString extension = extensionOf(path);
        if (imageExtensions().contains(extension)) {
            const QImage image = loadPicture(path, maxDim);
            if (image.isNull())
                continue;
            const QImage scaled = downscaled(image, maxDim);
            if (scaled.isNull())
                continue;
            if (const auto jpeg = jpegData(scaled))
                out.append(dataURL(*jpeg));
        } else if (documentExtensions().contains(extension)) {
            const QStringList pages = pdfDataURLs(path, maxImages - int(out.size()), maxDim);
            for (const QString &page : pages) {
                if (out.size() >= maxImages)
                    break;
                out.append(page);
            }
        }
    }
    return out;
}

QStringList pdfDataURLs(const QString &path, int maxPages, int maxDim)
{
    if (maxPages <= 0)
        return {};
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return {};
    const int count = document->numPages();
    if (count <= 0)
        return {};
    document->setPaperColor(Qt::white);
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    QStringList out;
    for (int i = 0; i < std::min(maxPages, count); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        const QSizeF size = page->pageSizeF();
        if (!(size.width() > 1) || !(size.height() > 1))
            continue;
        const double longest = std::max(size.width(), size.height());
        const double scale = std::clamp(double(maxDim) / longest, 0.5, 4.0);
        // A tiny tolerance keeps exact products (612 × 1100 / 792 = 850) from flooring to one less.
        const int width = std::max(1, int(std::floor(size.width() * scale + 1e-6)));
        const int height = std::max(1, int(std::floor(size.height() * scale + 1e-6)));
        QImage image = page->renderToImage(72.0 * scale, 72.0 * scale, 0, 0, width, height);
        if (image.isNull())
            continue;
        if (image.size() != QSize(width, height))
            image = image.copy(0, 0, width, height);
        const QImage flat = onWhite(image);
        if (const auto jpeg = jpegData(flat))
            out.append(dataURL(*jpeg));
    }
    return out;
}

std::optional<DataURLParts> splitDataURL(const QString &text)
{
    if (!text.startsWith(QLatin1String("data:")))
        return std::nullopt;
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = text.mid(5, comma - 5);
    const qsizetype semicolon = header.indexOf(u';');
    if (semicolon < 0)
        return std::nullopt;
    if (header.mid(semicolon + 1) != QLatin1String("base64"))
        return std::nullopt;
    return DataURLParts{header.left(semicolon), text.mid(comma + 1)};
}

} // namespace ImagePayload

namespace ChatService {

QList<int> imageBudgets(const QList<QStringList> &pathsPerMessage, int maxTotal)
{
    QList<int> out(pathsPerMessage.size(), 0);
    int remainder = maxTotal;
    for (qsizetype i = pathsPerMessage.size() - 1; i >= 0 && remainder > 0; --i) {
        const int take = std::min(int(pathsPerMessage.at(i).size()), remainder);
        out[i] = take;
        remainder -= take;
    }
    return out;
}

QCoro::Task<QList<OutboundMessage>> resolveImagePayloads(QList<OutboundMessage> messages)
{
    QList<QStringList> paths;
    for (const OutboundMessage &m : messages)
        paths.append(m.imagePaths);
    const QList<int> budgets = imageBudgets(paths, 60);
    struct Job {
        qsizetype idx;
        QStringList paths;
        int cap;
    };
    QList<Job> jobs;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (!messages.at(i).imagePaths.isEmpty() && budgets.at(i) > 0)
            jobs.append(Job{i, messages.at(i).imagePaths, budgets.at(i)});
    }
    if (jobs.isEmpty())
        co_return messages;
    // Decoding, scaling and encoding are heavy: one worker does all jobs in turn. The future
    // is a named local: GCC 12 mishandles temporaries inside a co_await expression.
    using Results = QList<QPair<qsizetype, QStringList>>;
    QFuture<Results> future = QtConcurrent::run([jobs] {
        Results out;
        for (const Job &job : jobs)
            out.append({job.idx, ImagePayload::dataURLs(job.paths, job.cap, 1100)});
        return out;
    });
    co_await qCoro(future).waitForFinished();
    const Results results = future.result();
    for (const auto &[idx, urls] : results) {
        if (idx >= 0 && idx < messages.size())
            messages[idx].images = urls;
    }
    co_return messages;
}

} // namespace ChatService
