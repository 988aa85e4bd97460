#pragma once

#include <QImage>

#include <algorithm>
#include <cstring>

// Image conversions that never hand work to Qt's global thread pool. Qt splits the conversion
// of a large image into strips run on that pool and waits for them; on a thread of that pool,
// or while its threads are all taken by work that waits for ours, the strips never run. Strips
// of fewer than 65,536 pixels are converted on the calling thread.
namespace SerialImage {

inline int stripRows(int width)
{
    return std::max(1, 65535 / std::max(1, width));
}

// `image` in `format`; for a format without alpha, transparent areas count as black, as Qt's
// own conversion counts them.
inline QImage converted(const QImage &image, QImage::Format format)
{
    if (image.isNull() || image.format() == format)
        return image;
    QImage out(image.size(), format);
    if (out.isNull())
        return out;
    const int rows = stripRows(image.width());
    for (int y = 0; y < image.height(); y += rows) {
        const int n = std::min(rows, image.height() - y);
        const QImage strip = image.copy(0, y, image.width(), n).convertToFormat(format);
        const qsizetype bytes = std::min<qsizetype>(strip.bytesPerLine(), out.bytesPerLine());
        for (int r = 0; r < n; ++r)
            std::memcpy(out.scanLine(y + r), strip.constScanLine(r), size_t(bytes));
    }
    return out;
}

// The image as 8-bit RGB with transparent areas on white paper.
inline QImage rgbOnWhite(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return converted(image, QImage::Format_RGB888);
    const QImage premultiplied = converted(image, QImage::Format_ARGB32_Premultiplied);
    QImage out(image.size(), QImage::Format_RGB888);
    if (premultiplied.isNull() || out.isNull())
        return QImage();
    for (int y = 0; y < image.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(premultiplied.constScanLine(y));
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // A premultiplied colour over white: c + (1 - alpha) * white.
            const int paper = 255 - qAlpha(src[x]);
            dst[3 * x] = uchar(qRed(src[x]) + paper);
            dst[3 * x + 1] = uchar(qGreen(src[x]) + paper);
            dst[3 * x + 2] = uchar(qBlue(src[x]) + paper);
        }
    }
    return out;
}

} // namespace SerialImage
