/*
 * Paints a rounded box in two independent passes, the fill and then a one-unit outline on top,
 * each skipped when its colour is invalid or fully transparent. Fill rectangles are cut to the
 * exposed area, and corners outside it are left out. The painter's state is saved and restored
 * around both.
 */
#include "ui/views/BoxPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace BoxPainter {

void paint(QPainter &painter, const QRectF &box, double radius, const QColor &fill, const QColor &border,
           const QRectF &exposed)
{
    if (box.isEmpty())
        return;
    // Capping the radius at half of each side keeps the rectangles from going negative: a 100 by
    // 10 box with radius 8 gets 5, and its side strips become empty.
    const double r = std::min({radius, box.width() / 2, box.height() / 2});
    painter.save();
    if (fill.isValid() && fill.alpha() > 0) {
        // Three rectangles that do not overlap (a translucent fill must not blend twice), then
        // the four corners as smoothed quarter discs.
        const QRectF middle(box.left() + r, box.top(), box.width() - 2 * r, box.height());
        const QRectF left(box.left(), box.top() + r, r, box.height() - 2 * r);
        const QRectF right(box.right() - r, box.top() + r, r, box.height() - 2 * r);
        for (const QRectF &part : {middle, left, right}) {
            const QRectF shown = part.intersected(exposed);
            if (!shown.isEmpty())
                painter.fillRect(shown, fill);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Angles run counter-clockwise from three o'clock, so 90 starts the top-left quarter and
        // 270 the bottom-right one.
        const auto corner = [&](QPointF centre, double startAngle) {
            const QRectF square(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
            if (!square.intersects(exposed))
                return;
            QPainterPath pie;
            pie.moveTo(centre);
            pie.arcTo(square, startAngle, 90);
            pie.closeSubpath();
            painter.drawPath(pie);
        };
        corner(QPointF(box.left() + r, box.top() + r), 90);
        corner(QPointF(box.right() - r, box.top() + r), 0);
        corner(QPointF(box.right() - r, box.bottom() - r), 270);
        corner(QPointF(box.left() + r, box.bottom() - r), 180);
    }
    if (border.isValid() && border.alpha() > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, 1));
        QPainterPath outline;
        // The pen is centred on its path, so the half-unit inset keeps the stroke inside the box:
        // an edge at 0 is stroked from 0 to 1.
        outline.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        painter.drawPath(outline);
    }
    painter.restore();
}

} // namespace BoxPainter
