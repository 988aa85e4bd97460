/*
 * Draws the shell's symbols as vector paths in one colour. paint() maps a 16 × 16 design box onto
 * the target rectangle and picks the drawing function by name, so those functions use fixed
 * coordinates and know nothing of the real size. icon() runs the same code on a transparent
 * pixmap, which fixes the colour and pixel density at that moment; a new colour needs a new icon.
 */
#include "ui/shell/ShellIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace ShellIcons {

namespace {

// Each symbol is drawn in a 16 × 16 box, scaled to the rectangle asked for.
void drawPin(QPainter *p, const QColor &c)
{
    p->setPen(Qt::NoPen);
    p->setBrush(c);
    QPainterPath head;
    head.addRoundedRect(QRectF(4.5, 1, 7, 7.5), 2, 2);
    p->drawPath(head);
    p->drawRect(QRectF(3, 7.5, 10, 1.8));
    p->setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
    // Starts inside the bar, which reaches down to 9.3, so the needle joins it without a gap; the
    // round cap ends near 15.7, still within the box.
    p->drawLine(QPointF(8, 9), QPointF(8, 15));
}

void drawTrash(QPainter *p, const QColor &c)
{
    p->setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The can's path is open at the top, but a brush would fill it all the same.
    p->setBrush(Qt::NoBrush);
    p->drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
    p->drawLine(QPointF(6, 3.5), QPointF(6.5, 1.5));
    p->drawLine(QPointF(6.5, 1.5), QPointF(9.5, 1.5));
    p->drawLine(QPointF(9.5, 1.5), QPointF(10, 3.5));
    QPainterPath can;
    can.moveTo(3.5, 3.5);
    can.lineTo(4.5, 14.5);
    can.lineTo(11.5, 14.5);
    can.lineTo(12.5, 3.5);
    p->drawPath(can);
    p->drawLine(QPointF(6.5, 6), QPointF(6.8, 12));
    p->drawLine(QPointF(9.5, 6), QPointF(9.2, 12));
}

void drawSquareAndPencil(QPainter *p, const QColor &c)
{
    p->setPen(QPen(c, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    QPainterPath square;
    // The outline runs from the middle of the top edge round to the middle of the right one,
    // leaving the upper right corner open for the pencil.
    square.moveTo(8, 2.5);
    square.lineTo(3.5, 2.5);
    square.quadTo(1.5, 2.5, 1.5, 4.5);
    square.lineTo(1.5, 12.5);
    square.quadTo(1.5, 14.5, 3.5, 14.5);
    square.lineTo(11.5, 14.5);
    square.quadTo(13.5, 14.5, 13.5, 12.5);
    square.lineTo(13.5, 8);
    p->drawPath(square);
    QPainterPath pencil;
    pencil.moveTo(6.5, 10);
    pencil.lineTo(7, 7.8);
    pencil.lineTo(13, 1.8);
    pencil.quadTo(13.8, 1.2, 14.5, 1.9);
    pencil.quadTo(15.1, 2.6, 14.4, 3.3);
    pencil.lineTo(8.5, 9.3);
    pencil.closeSubpath();
    p->drawPath(pencil);
}

void drawGear(QPainter *p, const QColor &c)
{
    QPainterPath gear;
    const QPointF centre(8, 8);
    constexpr int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Alternate outer and inner radii, two points each, for flat-topped teeth.
        const double r = (i % 2 == 0) ? 7.2 : 5.6;
        for (int k = 0; k < 2; ++k) {
            // Each step spans 22.5°, and its points lie at 15% and 85% of it. Step 0 gives 3.4°
            // and 19.1° on radius 7.2, step 1 starts at 25.9° on radius 5.6; the gap between them
            // is the tooth's sloping side.
            const double a = (double(i) + (k == 0 ? 0.15 : 0.85)) * M_PI / teeth;
            const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
            if (i == 0 && k == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
    }
    gear.closeSubpath();
    gear.addEllipse(centre, 2.4, 2.4);
    // Odd-even filling leaves the inner circle empty as the hub's hole, whichever way the two
    // outlines run.
    gear.setFillRule(Qt::OddEvenFill);
    p->setPen(Qt::NoPen);
    p->setBrush(c);
    p->drawPath(gear);
}

} // namespace

void paint(QPainter *painter, const QString &name, const QRectF &rect, const QColor &color)
{
    if (rect.isEmpty())
        return;
    // Pairs with restore() below, which an unknown name reaches too, so the caller's transform,
    // pen and brush come back unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.topLeft());
    // Pen widths scale as well: in a 24 × 24 rectangle the factor is 1.5, and a 1.4 line becomes
    // 2.1 wide. A rectangle that is not square stretches the symbol.
    painter->scale(rect.width() / 16.0, rect.height() / 16.0);
    if (name == QLatin1String("pin.fill"))
        drawPin(painter, color);
    else if (name == QLatin1String("trash"))
        drawTrash(painter, color);
    else if (name == QLatin1String("square.and.pencil"))
        drawSquareAndPencil(painter, color);
    else if (name == QLatin1String("gearshape"))
        drawGear(painter, color);
    painter->restore();
}

QIcon icon(const QString &name, int size, const QColor &color)
{
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels: 22 at a ratio of 2 gives 44 × 44. With the ratio set
    // before the painter opens, drawing still uses logical units from 0 to 22.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, name, QRectF(0, 0, size, size), color);
    painter.end();
    return QIcon(pixmap);
}

} // namespace ShellIcons
