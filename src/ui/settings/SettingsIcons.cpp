/*
 * Draws small line icons in code and returns them as QIcon objects in a requested colour and size.
 * icon() looks the symbol's name up in the table from drawings(), then either returns a cached
 * icon or runs the drawing function once per pixel ratio and caches the result. The drawing
 * functions know nothing of size or colour: icon() prepares the painter's scale and pen before
 * calling them. It paints pixmaps and shares one unguarded cache, so it belongs on the GUI thread.
 */
#include "ui/settings/SettingsIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>

namespace SettingsIcons {

namespace {

// Each symbol is drawn with a pen on a 24 × 24 grid.
using Drawing = std::function<void(QPainter &)>;

void paintbrush(QPainter &p)
{
    QPainterPath handle;
    handle.moveTo(19.5, 3.5);
    handle.lineTo(10.5, 13.0);
    handle.lineTo(12.0, 14.5);
    handle.lineTo(21.0, 5.0);
    handle.closeSubpath();
    p.drawPath(handle);
    QPainterPath tip;
    tip.moveTo(9.5, 14.0);
    tip.cubicTo(6.0, 13.5, 5.0, 16.0, 4.5, 18.0);
    tip.cubicTo(4.2, 19.5, 3.5, 20.0, 3.0, 20.5);
    tip.cubicTo(7.0, 21.0, 11.5, 19.5, 11.0, 15.5);
    tip.closeSubpath();
    p.drawPath(tip);
}

void sliders(QPainter &p)
{
    for (int i = 0; i < 3; ++i) {
        const double y = 6.0 + i * 6.0;
        // The knobs sit at x = 8, 15 and 11 from top to bottom. Each line is broken by the knob's
        // radius on both sides, because an unfilled circle would let it show through: the middle
        // one runs from 3 to 12.8 and from 17.2 to 21.
        const double knob = i == 1 ? 15.0 : (i == 0 ? 8.0 : 11.0);
        p.drawLine(QPointF(3, y), QPointF(knob - 2.2, y));
        p.drawLine(QPointF(knob + 2.2, y), QPointF(21, y));
        p.drawEllipse(QPointF(knob, y), 2.2, 2.2);
    }
}

void serverRack(QPainter &p)
{
    for (int i = 0; i < 2; ++i) {
        // The boxes span y = 4 to 11 and 12.5 to 19.5, leaving a gap of 1.5.
        const QRectF box(3.5, 4.0 + i * 8.5, 17, 7);
        p.drawRoundedRect(box, 2, 2);
        p.drawLine(QPointF(7, box.center().y()), QPointF(12, box.center().y()));
        p.drawEllipse(QPointF(17, box.center().y()), 0.8, 0.8);
    }
}

void textBubble(QPainter &p)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 12.5), 4, 4);
    QPainterPath tail;
    // The tail starts at y = 16, half a unit inside the bubble's lower edge at 16.5, so the two
    // shapes overlap and united() yields one outline with no line across the joint.
    tail.moveTo(7, 16);
    tail.lineTo(6, 20.5);
    tail.lineTo(11.5, 16);
    p.drawPath(bubble.united(tail));
    p.drawLine(QPointF(7, 8.5), QPointF(17, 8.5));
    p.drawLine(QPointF(7, 12), QPointF(14, 12));
}

void globe(QPainter &p)
{
    p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    p.drawEllipse(QPointF(12, 12), 3.8, 8.5);
    p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
    // At this height the circle reaches from about 4.8 to 19.2, so the line ends just inside it.
    p.drawLine(QPointF(5, 7.5), QPointF(19, 7.5));
    p.drawLine(QPointF(5, 16.5), QPointF(19, 16.5));
}

void wrenchAndScrewdriver(QPainter &p)
{
    // The wrench, lower left to upper right.
    QPainterPath wrench;
    wrench.moveTo(4.5, 18.0);
    wrench.lineTo(13.0, 9.5);
    p.drawPath(wrench);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc runs
    // from -60 to 240 degrees, which leaves a 60 degree opening at the bottom.
    p.drawArc(QRectF(12.0, 3.5, 8.0, 8.0), -60 * 16, 300 * 16);
    p.drawEllipse(QPointF(4.8, 18.6), 1.4, 1.4);
    // The screwdriver, upper left to lower right.
    p.drawLine(QPointF(4.0, 4.0), QPointF(11.5, 11.5));
    QPainterPath grip;
    grip.moveTo(13.0, 12.0);
    grip.lineTo(20.5, 19.5);
    grip.lineTo(19.0, 21.0);
    grip.lineTo(11.5, 13.5);
    grip.closeSubpath();
    p.drawPath(grip);
}

void textViewfinder(QPainter &p)
{
    // a and b are the near and far edges of the frame and c is the length of a corner's arms, so
    // the first corner reaches from 3.5 to 8.5.
    const double a = 3.5, b = 20.5, c = 5.0;
    p.drawLine(QPointF(a, a + c), QPointF(a, a));
    p.drawLine(QPointF(a, a), QPointF(a + c, a));
    p.drawLine(QPointF(b - c, a), QPointF(b, a));
    p.drawLine(QPointF(b, a), QPointF(b, a + c));
    p.drawLine(QPointF(a, b - c), QPointF(a, b));
    p.drawLine(QPointF(a, b), QPointF(a + c, b));
    p.drawLine(QPointF(b - c, b), QPointF(b, b));
    p.drawLine(QPointF(b, b - c), QPointF(b, b));
    p.drawLine(QPointF(8, 9), QPointF(16, 9));
    p.drawLine(QPointF(12, 9), QPointF(12, 16));
}

void gear(QPainter &p)
{
    QPainterPath outline;
    const int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = (i / double(teeth * 4)) * 2 * M_PI;
        // Four points make a tooth, 32 in all and 11.25 degrees apart: two on the outer radius,
        // then two on the inner one. Points 0 and 1 form a tooth's top, 2 and 3 the gap after it.
        const double r = (i % 4 == 0 || i % 4 == 1) ? 9.0 : 6.8;
        const QPointF pt(12 + r * std::cos(angle), 12 + r * std::sin(angle));
        if (i == 0)
            outline.moveTo(pt);
        else
            outline.lineTo(pt);
    }
    outline.closeSubpath();
    p.drawPath(outline);
    p.drawEllipse(QPointF(12, 12), 2.8, 2.8);
}

void trash(QPainter &p)
{
    p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    QPainterPath lid;
    lid.moveTo(9, 6.5);
    lid.lineTo(9.5, 3.5);
    lid.lineTo(14.5, 3.5);
    lid.lineTo(15, 6.5);
    p.drawPath(lid);
    // The can is left open at the top, where the line drawn first closes it.
    QPainterPath can;
    can.moveTo(6, 6.5);
    can.lineTo(7.2, 20.5);
    can.lineTo(16.8, 20.5);
    can.lineTo(18, 6.5);
    p.drawPath(can);
    p.drawLine(QPointF(10, 10), QPointF(10.3, 17));
    p.drawLine(QPointF(14, 10), QPointF(13.7, 17));
}

const QHash<QString, Drawing> &drawings()
{
    // Built on the first call and kept for the life of the program, so iterators into it stay
    // valid. A new symbol needs its function and an entry here.
    static const QHash<QString, Drawing> table{
        {QStringLiteral("paintbrush"), paintbrush},
        {QStringLiteral("slider.horizontal.3"), sliders},
        {QStringLiteral("server.rack"), serverRack},
        {QStringLiteral("text.bubble"), textBubble},
        {QStringLiteral("globe"), globe},
        {QStringLiteral("wrench.and.screwdriver"), wrenchAndScrewdriver},
        {QStringLiteral("text.viewfinder"), textViewfinder},
        {QStringLiteral("gear"), gear},
        {QStringLiteral("trash"), trash},
    };
    return table;
}

} // namespace

QIcon icon(const QString &symbol, const QColor &color, int size)
{
    const auto found = drawings().constFind(symbol);
    // An unknown name gives a null icon and leaves the cache untouched.
    if (found == drawings().constEnd())
        return {};
    static QHash<QString, QIcon> cache;
    // The colour is written with its alpha, so two colours that differ only in opacity get
    // separate entries, for example "gear|#ff000000|16".
    const QString key =
        symbol + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size);
    if (const auto hit = cache.constFind(key); hit != cache.constEnd())
        return *hit;
    QIcon result;
    // Sharp at the usual device pixel ratios.
    for (const double ratio : {1.0, 2.0}) {
        // A size of 16 gives pixmaps of 16 and 32 pixels, both 16 units wide once the ratio is
        // set.
        QPixmap pixmap(int(size * ratio), int(size * ratio));
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined until filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The ratio is left out because the painter already works in device-independent units. At
        // size 16 the factor is 0.667, and the 1.6 pen shrinks with it to about 1.07.
        painter.scale(size / 24.0, size / 24.0);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        (*found)(painter);
        // Painting has to finish before the pixmap is handed to the icon, and the painter's
        // destructor would run only after that.
        painter.end();
        result.addPixmap(pixmap);
    }
    cache.insert(key, result);
    return result;
}

} // namespace SettingsIcons
