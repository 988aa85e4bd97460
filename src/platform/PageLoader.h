#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace Poppler {
class Document;
}

// Reading pages from files: PDF pages through Poppler, images through QImageReader (with
// their EXIF orientation) and libheif for HEIC/HEIF. Each object is used by one thread.
// The program calls these through the pages module (src/media): a function added here is
// forwarded by MediaEngines.h, PagesModule and PageLoaderProxy.cpp as well.
namespace PageLoader {

struct Image {
    QImage image;
    int orientation = 1; // EXIF code 1..8 in which the bitmap is to be read
    // Pixels per inch of the bitmap as decoded (the file's resolution, scaled with the
    // picture); 0 when the file tells none or one no scan or photo has.
    double dpi = 0;
};

// The one decoding path of pictures, for recognition and for attachments sent to a model.
// `kept` leaves the EXIF orientation to the caller; `applied` hands the picture upright.
enum class Orientation { kept, applied };
// Why a picture gave nothing: a file that cannot be read, an empty one, one whose format no
// decoder knows, one whose data is broken, or one over a decoder's pixel limit (libheif's, or
// the PNG reader's below).
enum class ReadFailure { unreadable, tooLarge, tooLargePng, empty, unsupported, damaged };

// A HEIC/HEIF picture is decoded whole by libheif before it can be scaled; one whose
// header claims more pixels than this is refused instead of decoded into gigabytes.
inline constexpr qint64 kHeifDecodeLimit = 100'000'000;
// A PNG larger than the pixel budget is decoded row by row into the smaller size; beyond this
// many source pixels a file is refused: decoding it would take minutes.
inline constexpr qint64 kPngStreamLimit = 500'000'000;
// The limit a too large picture went over, in megapixels; 0 for a picture that is not too large.
// Inline: it needs neither decoder, so the program answers it without loading the pages module.
[[nodiscard]] constexpr qint64 limitMegapixels(ReadFailure failure)
{
    switch (failure) {
    case ReadFailure::tooLarge:
        return kHeifDecodeLimit / 1'000'000;
    case ReadFailure::tooLargePng:
        return kPngStreamLimit / 1'000'000;
    case ReadFailure::unreadable:
    case ReadFailure::empty:
    case ReadFailure::unsupported:
    case ReadFailure::damaged:
        break;
    }
    return 0;
}

// The first image of a file, decoded scaled so it holds at most `maxPixels` pixels, or
// nothing when the file cannot be read or decoded (the reason in `failure`, when given).
[[nodiscard]] std::optional<Image> readImage(const QString &path, qint64 maxPixels,
                                             Orientation orientation = Orientation::kept,
                                             ReadFailure *failure = nullptr);
// Our own words for a failure, naming the file.
[[nodiscard]] QString failureText(ReadFailure failure, const QString &fileName);
// Why the picture could not be read, in a few words of our own without the file's name
// ("файл пуст", "формат не поддерживается"), for a message that names the file itself.
[[nodiscard]] QString failureReason(ReadFailure failure);

// No side of a decoded picture is longer than this: the image libraries behind recognition
// take no more (OpenCV's geometric transforms stop short of 32768). A longer picture is
// scaled down to it, as one over the pixel budget is.
inline constexpr int kMaxSide = 32000;

// How many pages an image file holds: the pages of a multi-page TIFF, else 1 (the frames of
// an animation are no pages).
[[nodiscard]] int pageCount(const QString &path);
// Page `index` (from 0) of an image file, decoded as readImage decodes the first.
[[nodiscard]] std::optional<Image> readPage(const QString &path, int index, qint64 maxPixels,
                                            ReadFailure *failure = nullptr);

// What a file's content is, whatever its name says: a picture when it begins with a picture
// format's signature (PNG, JPEG, GIF, BMP, TIFF, WebP, HEIF and the like), even when its text
// or metadata carries a PDF header; a PDF when the PDF header stands within the first
// kilobyte, as readers accept it; anything else is unknown (a PDF only if Poppler opens it).
enum class Content { picture, pdf, unknown };
[[nodiscard]] Content contentOf(const QString &path);
// contentOf(path) == Content::pdf.
[[nodiscard]] bool isPdf(const QString &path);

// Why a PDF could not be opened.
enum class PdfFailure { unreadable, locked };

class PdfDocument final {
public:
    [[nodiscard]] static std::unique_ptr<PdfDocument> open(const QString &path, PdfFailure *failure = nullptr);
    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    [[nodiscard]] int pageCount() const;
    // The page's box in points, or nothing when the page cannot be had.
    [[nodiscard]] std::optional<QSizeF> pageSize(int index) const;
    // The page drawn on white at `factor` pixels per point into exactly `pixels`.
    [[nodiscard]] QImage render(int index, double factor, const QSize &pixels) const;

private:
    explicit PdfDocument(std::unique_ptr<Poppler::Document> doc);
    // Shared, not unique, for its deleter: whoever destroys the document needs no Poppler.
    std::shared_ptr<Poppler::Document> m_doc;
};

// True when the file is a JPEG whose data ends before its end-of-image marker: a cut-off
// download or copy, which decoders fill with grey instead of failing. Bytes after the
// marker (some cameras append their own data) are no damage.
[[nodiscard]] bool isTruncatedJpeg(const QString &path);

// Keeps Poppler's own error messages off standard error.
void silenceDiagnostics();

} // namespace PageLoader
