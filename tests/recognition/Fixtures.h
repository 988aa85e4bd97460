#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;

// Documents made in code for the recognition suites.
namespace Fixtures {

// A PDF with one page per painter callback; the page size is in points.
bool writePdf(const QString &path, const QSizeF &pagePoints,
              const QList<std::function<void(QPainter &, QSizeF)>> &pages);
// Lines of text drawn top to bottom on a painter whose coordinates are points.
void drawLines(QPainter &p, const QStringList &lines, double pointSize, double top = 30, double left = 30);
// A hand-written PDF whose page tree holds no pages.
bool writeEmptyPdf(const QString &path);
// A hand-written one-page PDF encrypted with a user password that is not empty.
bool writeLockedPdf(const QString &path);
// A PNG whose header claims `width` x `height` grey pixels; its image data is a few bytes.
bool writePngHeader(const QString &path, quint32 width, quint32 height);
// A face as a frontal face detector sees one (a light oval with dark brows, eyes and mouth)
// on dark ground, about 200 x 270 pixels around `centre`.
QImage drawnFace(const QSize &size, const QPoint &centre);
// A white image with black text lines.
QImage textImage(const QStringList &lines, int width, int height, int pixelSize);
// Forty distinct lines of Russian and English prose, about sixty characters each.
QStringList proseLines();
// A dense page of prose as a scan at 144 pixels per inch gives it (US Letter, 11 pt,
// 1224 x 1584 pixels), turned by `degrees` (positive: clockwise) on white.
QImage tiltedPage(const QStringList &lines, double degrees);
// A white picture with a dark band down its left and its right edge: the ink the skew's
// sweep carries furthest, into the rows past the page's ends.
QImage darkEdgedPage(int width, int height);
// The same page as a photo of the sheet shows it: turned by `degrees` (positive: clockwise)
// on a white canvas grown so that no corner is cut off.
QImage photographedPage(const QStringList &lines, double degrees);
// A dense page of prose (US Letter at 144 pixels per inch) on which every fourth line is
// printed on a coloured band, as highlighted lines are: red on light blue unless told.
QImage bandedPage(const QStringList &lines, const QColor &band = QColor(170, 215, 245),
                  const QColor &text = QColor(215, 25, 25));
// The 44 lines bandedPage draws, from proseLines.
QStringList bandedLines();
// The image turned by `degrees` (positive: clockwise) about its centre, on white.
QImage turned(const QImage &image, double degrees);
// A JPEG of `image` with an EXIF orientation entry.
bool writeJpegWithOrientation(const QString &path, const QImage &image, int orientation);
bool writeHeic(const QString &path, const QImage &image);
// A TIFF with one 8-bit grey page per image, uncompressed (Qt writes single pages only).
bool writeMultiPageTiff(const QString &path, const QList<QImage> &pages);
// An Adam7-interlaced 8-bit grey PNG of `image` (Qt writes no interlaced files).
bool writeInterlacedPng(const QString &path, const QImage &image);
// A barcode image of ZXing's writer ("QRCode", "EAN-13").
QImage barcode(const QString &format, const QString &payload, int width, int height);
// Character error rate of `actual` against `expected` (Levenshtein over code points,
// white space collapsed).
double characterErrorRate(const QString &expected, const QString &actual);

} // namespace Fixtures
