#pragma once

#include <QImage>
#include <QPoint>

// The skew of a scanned page, measured from its lines of text, and the page turned level.
// Tesseract's page layout loses the lines of a dense page that lies a few degrees askew,
// so the recogniser reads the levelled page instead.
// The program calls these through the vision module (src/media): a function added here is
// forwarded by MediaEngines.h, VisionModule and PageSkewProxy.cpp as well.
namespace PageSkew {

// The widest skew levelled, in degrees either way: phone photos of pages lie up to 15° off.
constexpr double kRangeDegrees = 20;

// How many degrees the page's lines of text are turned clockwise (negative: anticlockwise),
// within the range above. 0 where no angle stands out clearly: a straight page, a blank
// one, a photo, specks or noise, a page turned further (sideways pages are the text
// recogniser's to turn).
[[nodiscard]] double estimate(const QImage &image);

struct Levelled {
    QImage image;
    // Where the original image's top left corner lies in the levelled one: the canvas grows
    // so that no corner of the page is cut off.
    QPoint offset;
};

// `image` (opaque: 8-bit grey stays grey, anything else becomes RGB888) turned by `degrees`
// anticlockwise about its centre, smoothly, on white.
[[nodiscard]] Levelled level(const QImage &image, double degrees);

} // namespace PageSkew
