#pragma once

#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Turns attached pictures and PDF pages into JPEG data URLs for the model servers: upright
// (EXIF orientation applied), flattened onto white, at most maxDim pixels on the longest side.
namespace ImagePayload {

struct DataURLParts {
    QString mime;
    QString base64;
    bool operator==(const DataURLParts &) const = default;
};

[[nodiscard]] const QSet<QString> &imageExtensions();
[[nodiscard]] const QSet<QString> &documentExtensions();

[[nodiscard]] QStringList dataURLs(const QStringList &paths, int maxImages, int maxDim);
[[nodiscard]] QStringList pdfDataURLs(const QString &path, int maxPages, int maxDim);
[[nodiscard]] std::optional<DataURLParts> splitDataURL(const QString &text);

// The size a picture of `width` × `height` is scaled to: exact integer arithmetic, each side
// at least 1; unchanged when it already fits.
[[nodiscard]] QSize scaledSize(int width, int height, int maxDim);
// Loads a picture file upright, on white and at most `maxDim` pixels on its longest side,
// through the decoding path recognition uses (PageLoader: HEIC/HEIF through libheif within
// its pixel limit, large pictures decoded scaled); a null image when it cannot be read.
[[nodiscard]] QImage loadPicture(const QString &path, int maxDim);

} // namespace ImagePayload
