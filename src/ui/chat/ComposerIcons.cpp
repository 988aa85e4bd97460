/*
 * Paints the composer's icons in code and keeps each finished one for the life of the process, so
 * a repeated request costs one hash lookup. The name picks the drawing by its suffix and prefix,
 * and an unknown name still yields a picture, not an empty icon. The colour functions return
 * references to function-local statics, which callers may hold on to.
 */
#include "ui/chat/ComposerIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ComposerIcons {

QIcon symbol(const QString &name, const QColor &tint, QSize size)
{
    static QHash<QString, QIcon> cache;
    // Everything that affects the pixels must be in the key, alpha included; otherwise a request
    // would get an icon drawn for another tint or size.
    const QString key = name + QLatin1Char('|') + QString::number(tint.rgba(), 16) + QLatin1Char('|') +
                        QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    // The pixmap holds twice the pixels in each direction, while the painter keeps working in
    // logical units.
    const qreal dpr = 2;
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, size.width() - 2, size.height() - 2);
    if (name.endsWith(QLatin1String(".circle.fill"))) {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, box.width() / 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF c = box.center();
        // The glyph scales with the disc: a 28 wide symbol gives a box of 26, so r is 6.5 and the
        // stroke about 2.9.
        const qreal r = box.width() / 4;
        if (name.startsWith(QLatin1String("arrow.up"))) {
            p.drawLine(QPointF(c.x(), c.y() + r), QPointF(c.x(), c.y() - r));
            p.drawPolyline(QPolygonF({QPointF(c.x() - r * 0.8, c.y() - r * 0.2), QPointF(c.x(), c.y() - r),
                                      QPointF(c.x() + r * 0.8, c.y() - r * 0.2)}));
        } else if (name.startsWith(QLatin1String("stop"))) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(c.x() - r * 0.7, c.y() - r * 0.7, r * 1.4, r * 1.4), 2, 2);
        } else {
            // Any other name with the circle suffix gets a cross.
            p.drawLine(QPointF(c.x() - r * 0.7, c.y() - r * 0.7), QPointF(c.x() + r * 0.7, c.y() + r * 0.7));
            p.drawLine(QPointF(c.x() + r * 0.7, c.y() - r * 0.7), QPointF(c.x() - r * 0.7, c.y() + r * 0.7));
        }
    } else {
        p.setPen(QPen(tint, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(box.width() / 3, 1, -box.width() / 3, -1), box.width() / 6, box.width() / 6);
    }
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    const QIcon icon(pixmap);
    cache.insert(key, icon);
    return icon;
}

const DynamicColor &tertiaryLabelColor()
{
    static const DynamicColor color{QColor::fromRgbF(0, 0, 0, 0.26f), QColor::fromRgbF(1, 1, 1, 0.25f)};
    return color;
}

const DynamicColor &placeholderTextColor()
{
    static const DynamicColor color{QColor::fromRgbF(0, 0, 0, 0.25f), QColor::fromRgbF(1, 1, 1, 0.25f)};
    return color;
}

const DynamicColor &systemRed()
{
    static const DynamicColor color{QColor(255, 59, 48), QColor(255, 69, 58)};
    return color;
}

} // namespace ComposerIcons
