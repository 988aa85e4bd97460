/*
 * Turns attached picture and PDF paths into base64 JPEG data URLs and puts them on outgoing chat
 * messages. Control enters at resolveImagePayloads, which shares a total image budget out from the
 * last message backwards and then runs dataURLs for the messages that got a share, all on one
 * worker. dataURLs picks loadPicture or pdfDataURLs by file extension; both paths flatten onto
 * white before jpegData encodes. What cannot be read or encoded is left out, so a message may get
 * fewer images than its share. splitDataURL takes such a URL apart again.
 */
#include "client/ImagePayload.h"
#include "client/ChatService.h"
#include "platform/DebugLog.h"
#include "platform/PageLoader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ImagePayload {

namespace {

constexpr int kJpegQuality = 82;
// Qt refuses to decode pictures above its allocation limit (128 MB); stay well below it and
// let the decoder scale such pictures while it reads them.
constexpr qint64 kMaxDecodePixels = 96LL * 1024 * 1024 / 4;

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// Transparent areas become white, not the black a JPEG would give them.
QImage onWhite(const QImage &image)
{
    QImage source = image;
    // This must come before the drawing below: QPainter copies colour values without converting
    // them, so a wide-gamut picture would come out with shifted colours. A picture with no colour
    // space attached is taken as it is.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    if (!source.hasAlphaChannel())
        return source.convertToFormat(QImage::Format_RGB32);
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, source);
    // Ends the painting first, so flat is no longer a paint target when it is handed back.
    painter.end();
    return flat;
}

QImage downscaled(const QImage &image, int maxDim)
{
    const QSize target = scaledSize(image.width(), image.height(), maxDim);
    if (target == image.size())
        return image;
    // target already keeps the proportions up to rounding, so the aspect ratio is ignored here;
    // keeping it could make one side a pixel shorter than scaledSize promised.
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
    // Pictures that fit are never enlarged. The second test also keeps a zero length out of the
    // divisions below.
    if (maxDim >= longest || longest <= 0)
        return QSize(width, height);
    // Integer arithmetic: a floating-point scale floors some sides one pixel short.
    const int w = int(qint64(width) * maxDim / longest);
    // The product is taken in 64 bits because width times maxDim can exceed an int. With maxDim
    // 1100, 4000 × 3000 becomes 1100 × 825; for 5000 × 2 the height works out as 0 and is raised
    // to 1 on return.
    const int h = int(qint64(height) * maxDim / longest);
    return QSize(std::max(w, 1), std::max(h, 1));
}

QImage loadPicture(const QString &path, int maxDim)
{
    PageLoader::ReadFailure failure = PageLoader::ReadFailure::unreadable;
    const std::optional<PageLoader::Image> read =
        PageLoader::readImage(path, kMaxDecodePixels, PageLoader::Orientation::applied, &failure);
    if (!read) {
        // Only the file name goes into the message, not the folder it lies in. The null image
        // returned next tells dataURLs to skip this path.
        DebugLog::write(QStringLiteral("payload: ") + PageLoader::failureText(failure, QFileInfo(path).fileName()));
        return {};
    }
    // Flattening comes before scaling, so the smooth filter mixes pixels already laid on white.
    return downscaled(onWhite(read->image), maxDim);
}

QStringList dataURLs(const QStringList &paths, int maxImages, int maxDim)
{
    QStringList out;
    for (const QString &path : paths) {
        // The limit counts finished URLs, not paths: a picture that fails uses up no place, and a
        // later path can take it.
        if (out.size() >= maxImages)
            break;
        // The type is judged by the lower-cased suffix alone; a file with a suffix in neither set
        // adds nothing.
        const QString extension = extensionOf(path);
        if (imageExtensions().contains(extension)) {
            const QImage image = loadPicture(path, maxDim);
            if (image.isNull())
                continue;
            if (const auto jpeg = jpegData(image))
                out.append(dataURL(*jpeg));
        } else if (documentExtensions().contains(extension)) {
            // A PDF may fill only the places still free: with maxImages 5 and two URLs done, it is
            // asked for at most 3 pages.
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
    const std::unique_ptr<PageLoader::PdfDocument> document = PageLoader::PdfDocument::open(path);
    if (!document)
        return {};
    QStringList out;
    // The bound is on page numbers, not on results, so a skipped page is not replaced by a later
    // one: with maxPages 3 and an unusable second page, only the first and third are returned.
    for (int i = 0; i < std::min(maxPages, document->pageCount()); ++i) {
        const std::optional<QSizeF> size = document->pageSize(i);
        // Written as negated comparisons so that a NaN side is rejected too. Past this point both
        // sides exceed 1, which makes the division below well defined.
        if (!size || !(size->width() > 1) || !(size->height() > 1))
            continue;
        const double longest = std::max(size->width(), size->height());
        // The clamp has precedence over maxDim. With maxDim 1100, a 612 × 792 page gets about 1.39
        // and becomes 850 × 1100, while a longest side of 200 stops at 4.0 and gives 800 pixels.
        const double scale = std::clamp(double(maxDim) / longest, 0.5, 4.0);
        // A tiny tolerance keeps exact products (612 × 1100 / 792 = 850) from flooring to one less.
        const int width = std::max(1, int(std::floor(size->width() * scale + 1e-6)));
        const int height = std::max(1, int(std::floor(size->height() * scale + 1e-6)));
        const QImage image = document->render(i, scale, QSize(width, height));
        if (image.isNull())
            continue;
        if (const auto jpeg = jpegData(onWhite(image)))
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
    // Skips the five characters of "data:". For "data:image/jpeg;base64,AAAA" the header is
    // "image/jpeg;base64", and the result is "image/jpeg" with "AAAA".
    const QString header = text.mid(5, comma - 5);
    const qsizetype semicolon = header.indexOf(u';');
    if (semicolon < 0)
        return std::nullopt;
    // Everything after the first semicolon must be exactly "base64", so a header with a further
    // parameter such as a charset is refused. The data itself is not decoded or checked.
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
    // Walks from the last message to the first, so later messages are served before earlier ones.
    // With 30, 50 and 20 paths and a total of 60, the shares are 0, 40 and 20.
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
    // Shares count paths, not pages: a message whose only attachment is a PDF has a cap of 1 and
    // so gets its first page at most.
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
    // The lambda captures its own copy of jobs, so the worker shares no message data with the
    // coroutine.
    QFuture<Results> future = QtConcurrent::run([jobs] {
        Results out;
        for (const Job &job : jobs)
            out.append({job.idx, ImagePayload::dataURLs(job.paths, job.cap, 1100)});
        return out;
    });
    // Suspends the coroutine instead of blocking its thread; once it resumes, result() returns
    // without waiting.
    co_await qCoro(future).waitForFinished();
    const Results results = future.result();
    for (const auto &[idx, urls] : results) {
        // idx leads back to the right message, since messages without a share have no job. Their
        // images stay untouched, while a message whose files all failed gets an empty list.
        if (idx >= 0 && idx < messages.size())
            messages[idx].images = urls;
    }
    co_return messages;
}

} // namespace ChatService
