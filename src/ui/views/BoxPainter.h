#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// A rounded box filled and outlined as the rows and code blocks draw theirs. Its straight
// stretches are filled as plain rectangles and only its corners are smoothed: a translucent
// bubble filled as one smoothed path costs milliseconds a paint.
namespace BoxPainter {

// `border` invalid: none. Only the parts that meet `exposed` are drawn.
void paint(QPainter &painter, const QRectF &box, double radius, const QColor &fill, const QColor &border,
           const QRectF &exposed);

} // namespace BoxPainter
