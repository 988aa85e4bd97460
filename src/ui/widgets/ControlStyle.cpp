/*
 * Paints field and plain frames, check and radio marks, push buttons, sliders and segmented tool
 * buttons itself, and leaves other drawing to Qt's Fusion style. Qt enters through drawPrimitive
 * and drawComplexControl; the second hands sliders to drawSlider and tool buttons tagged by
 * makeSegment to drawSegment. Colours are derived from the option's palette, with boundaryColor
 * giving outlines enough contrast with the window and accent marking focus and choice. The last
 * boundary computed is kept in statics shared by all instances, so painting is expected on the GUI
 * thread.
 */
#include "ui/widgets/ControlStyle.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QVariant>

#include <cmath>

namespace {

// The dynamic property that links makeSegment, which writes it, with drawComplexControl, which
// reads it back; both must use this one name.
constexpr const char *kSegmentProperty = "quendraSegment";
// The least contrast a boundary is given: 3:1 is the standard's floor, the rest is room for
// anti-aliasing.
constexpr double kBoundaryContrast = 3.2;
// The field radius also rounds check boxes, and the focus ring inside a field uses one less.
constexpr double kFieldRadius = 3;
constexpr double kButtonRadius = 4;
constexpr double kSegmentRadius = 5;

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
double luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Goes from the first colour at t = 0 to the second at t = 1; t is expected within that range. The
// result is opaque, whatever the alpha of the two.
QColor mixed(const QColor &from, const QColor &to, double t)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Compares the window with its own text instead of a fixed limit, so it works for any palette.
// Pressed fills get lighter when this is true and darker otherwise.
bool isDark(const QPalette &palette)
{
    return luminance(palette.color(QPalette::Window)) < luminance(palette.color(QPalette::WindowText));
}

QColor accent(const QPalette &palette)
{
    // Read from the active group whatever the option's state, so the accent stays the same in a
    // window that is not active.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

// A rectangle whose corners on the given sides are rounded.
QPainterPath roundedOn(const QRectF &r, double radius, bool left, bool right)
{
    const double rl = left ? radius : 0;
    const double rr = right ? radius : 0;
    QPainterPath path;
    // The path runs clockwise from the top left. arcTo counts angles counter-clockwise from three
    // o'clock, so each corner sweeps -90: the top right one starts at 90, its top, and ends at 0,
    // its right side.
    path.moveTo(r.left() + rl, r.top());
    path.lineTo(r.right() - rr, r.top());
    if (right)
        path.arcTo(QRectF(r.right() - 2 * rr, r.top(), 2 * rr, 2 * rr), 90, -90);
    path.lineTo(r.right(), r.bottom() - rr);
    if (right)
        path.arcTo(QRectF(r.right() - 2 * rr, r.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
    path.lineTo(r.left() + rl, r.bottom());
    if (left)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rl, 2 * rl, 2 * rl), 270, -90);
    path.lineTo(r.left(), r.top() + rl);
    if (left)
        path.arcTo(QRectF(r.left(), r.top(), 2 * rl, 2 * rl), 180, -90);
    path.closeSubpath();
    return path;
}

// The outline of a segment: every side but the trailing one of a segment another follows,
// whose own leading side is the line between the two.
QPainterPath segmentOutline(const QRectF &r, double radius, ControlStyle::Segment segment)
{
    const bool first = segment == ControlStyle::Segment::first;
    const bool last = segment == ControlStyle::Segment::last;
    // The last segment has no follower to draw its trailing side, so its outline is closed.
    if (last)
        return roundedOn(r, radius, false, true);
    const double rl = first ? radius : 0;
    QPainterPath path;
    // The path runs counter-clockwise from the open side, hence the sweeps of +90. The rectangle
    // passed in is half a pixel inside the button, so adding 0.5 takes the lines right to the
    // button's edge, where the next segment begins.
    path.moveTo(r.right() + 0.5, r.top());
    path.lineTo(r.left() + rl, r.top());
    if (first)
        path.arcTo(QRectF(r.left(), r.top(), 2 * rl, 2 * rl), 90, 90);
    path.lineTo(r.left(), r.bottom() - rl);
    if (first)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rl, 2 * rl, 2 * rl), 180, 90);
    path.lineTo(r.right() + 0.5, r.bottom());
    return path;
}

} // namespace

ControlStyle::ControlStyle()
    : QProxyStyle(QStringLiteral("Fusion"))
{
}

int ControlStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const
{
    // A non-zero answer lets the Alt key move keyboard focus to the menu bar.
    if (hint == SH_MenuBar_AltKeyNavigation)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// Only stores the position as an int; drawComplexControl looks it up at each paint. It affects
// buttons painted as tool buttons, since no other control reads the property.
void ControlStyle::makeSegment(QAbstractButton *button, Segment segment)
{
    button->setProperty(kSegmentProperty, int(segment));
}

double ControlStyle::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Moves from the window colour towards the text colour in steps of 0.01 until the contrast with
// the window is enough. Black text on white stops at 0.44, a grey with a contrast of about 3.24; a
// disabled control takes half that step, 0.22.
QColor ControlStyle::boundaryColor(const QPalette &palette, bool enabled)
{
    const QColor window = palette.color(QPalette::Window);
    // The active group's text is used for disabled controls too: their paler look comes from the
    // halved step below, and both states can share one cached value.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // Painted often and always with one of two palettes.
    static QRgb lastWindow = 0;
    static QRgb lastText = 0;
    // Real steps lie between 0 and 1, so -1 means nothing is cached yet. The cache holds one pair
    // of colours, and another window or text colour replaces it.
    static double lastStep = -1;
    if (lastStep < 0 || lastWindow != window.rgb() || lastText != text.rgb()) {
        double t = 0;
        while (t < 1 && contrast(mixed(window, text, t), window) < kBoundaryContrast)
            t += 0.01;
        lastWindow = window.rgb();
        lastText = text.rgb();
        // If even the text colour lacks contrast, the loop ends at 1 or, through rounding, just
        // above it; the limit keeps the mix from overshooting the text colour.
        lastStep = std::min(t, 1.0);
    }
    return mixed(window, text, enabled ? lastStep : lastStep / 2);
}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    const QPalette &palette = option->palette;
    const bool enabled = option->state & State_Enabled;
    // A pen 1 wide is centred on its path, so the path lies half a pixel inside: a rectangle from
    // 0 to 20 gives 0.5 to 19.5, and the line fills whole pixels. Cases that paint return; those
    // that break fall through to Fusion at the end.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    switch (element) {
    case PE_FrameLineEdit: {
        const bool focus = enabled && (option->state & State_HasFocus);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(focus ? accent(palette) : boundaryColor(palette, enabled), 1));
        painter->drawRoundedRect(box, kFieldRadius, kFieldRadius);
        // Focus adds a second, translucent line one pixel further in, with the radius reduced by
        // the same pixel so that the two curves stay parallel.
        if (focus) {
            QColor ring = accent(palette);
            ring.setAlphaF(0.45f);
            painter->setPen(QPen(ring, 1));
            painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), kFieldRadius - 1, kFieldRadius - 1);
        }
        painter->restore();
        return;
    }
    case PE_Frame:
        // The pop-up list of a combo box keeps Fusion's frame.
        if (widget && widget->inherits("QComboBoxPrivateContainer"))
            break;
        painter->save();
        painter->setPen(QPen(boundaryColor(palette, enabled), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
        const bool radio = element == PE_IndicatorRadioButton;
        const bool on = option->state & State_On;
        const bool partly = option->state & State_NoChange;
        const bool marked = on || partly;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = enabled ? palette.color(QPalette::Base) : palette.color(QPalette::Window);
        QColor edge = boundaryColor(palette, enabled);
        if (marked) {
            // A disabled mark is filled with the pale boundary colour instead of the accent, so it
            // still shows as set but not as usable.
            fill = enabled ? accent(palette) : boundaryColor(palette, false);
            edge = fill;
        }
        // The edge has already taken its colour, so a held-down indicator changes only inside.
        if (option->state & State_Sunken)
            fill = isDark(palette) ? fill.lighter(125) : fill.darker(112);
        painter->setPen(QPen(edge, 1));
        painter->setBrush(fill);
        if (radio)
            painter->drawEllipse(box);
        else
            painter->drawRoundedRect(box, kFieldRadius, kFieldRadius);
        if (marked) {
            // On a disabled control the mark has the window's colour and looks cut out of the
            // fill.
            const QColor mark = enabled ? QColor(Qt::white) : palette.color(QPalette::Window);
            const double w = box.width();
            const double h = box.height();
            if (radio) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(mark);
                painter->drawEllipse(box.center(), w * 0.2, h * 0.2);
            } else {
                // The line grows with the box but never falls below 1.5: a box 16 wide gets 2, and
                // one 12 wide or less gets 1.5.
                QPen pen(mark, std::max(1.5, w / 8));
                pen.setCapStyle(Qt::RoundCap);
                pen.setJoinStyle(Qt::RoundJoin);
                painter->setPen(pen);
                painter->setBrush(Qt::NoBrush);
                // The dash stands for partly checked. If both states are set, the tick wins.
                if (partly && !on) {
                    painter->drawLine(QPointF(box.left() + w * 0.28, box.center().y()),
                                      QPointF(box.right() - w * 0.28, box.center().y()));
                } else {
                    QPainterPath tick;
                    tick.moveTo(box.left() + w * 0.24, box.top() + h * 0.52);
                    tick.lineTo(box.left() + w * 0.42, box.top() + h * 0.70);
                    tick.lineTo(box.left() + w * 0.77, box.top() + h * 0.31);
                    painter->drawPath(tick);
                }
            }
        }
        painter->restore();
        return;
    }
    case PE_PanelButtonCommand: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool isDefault = button && (button->features & QStyleOptionButton::DefaultButton);
        // A checked button counts as pressed, so a toggle keeps the pressed fill while it is on.
        const bool pressed = option->state & (State_Sunken | State_On);
        // Focus shows only after it was moved by keyboard; a mouse click does not colour the
        // outline.
        const bool focus = enabled && (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        QColor fill = palette.color(QPalette::Button);
        if (pressed)
            fill = isDark(palette) ? fill.lighter(130) : fill.darker(115);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(fill);
        painter->setPen(QPen((isDefault || focus) && enabled ? accent(palette) : boundaryColor(palette, enabled), 1));
        painter->drawRoundedRect(box, kButtonRadius, kButtonRadius);
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if (control == CC_Slider) {
        drawSlider(option, painter, widget);
        return;
    }
    if (control == CC_ToolButton && widget) {
        const QVariant segment = widget->property(kSegmentProperty);
        // A property that was never set reads as an invalid variant, so untagged tool buttons go
        // on to Fusion.
        if (segment.isValid()) {
            drawSegment(option, painter, widget, Segment(segment.toInt()));
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void ControlStyle::drawSlider(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (!slider) {
        QProxyStyle::drawComplexControl(CC_Slider, option, painter, widget);
        return;
    }
    const QPalette &palette = slider->palette;
    const bool enabled = slider->state & State_Enabled;
    const bool horizontal = slider->orientation == Qt::Horizontal;
    // Asked through proxy() so that a style wrapped around this one can still change the geometry.
    // The slider uses the same rectangles to find the part under the mouse, so what is painted
    // must stay within them.
    const QRect groove = proxy()->subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
    const QRect handle = proxy()->subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
    const QColor edge = boundaryColor(palette, enabled);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (slider->subControls & SC_SliderGroove) {
        constexpr double kTrack = 4;
        // QRect::center() is a whole pixel, and the added 0.5 centres the track on the middle of
        // it: a centre of 10 gives 8.5 to 12.5.
        const QRectF track =
            horizontal ? QRectF(groove.left() + 1, groove.center().y() - kTrack / 2 + 0.5, groove.width() - 2, kTrack)
                       : QRectF(groove.center().x() - kTrack / 2 + 0.5, groove.top() + 1, kTrack, groove.height() - 2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(edge);
        painter->drawRoundedRect(track, kTrack / 2, kTrack / 2);
        if (enabled) {
            // The part up to the handle, from the end the smallest value sits at.
            QRectF done = track;
            const bool fromStart = horizontal ? !slider->upsideDown : slider->upsideDown;
            if (horizontal) {
                if (fromStart)
                    done.setRight(handle.center().x());
                else
                    done.setLeft(handle.center().x());
            } else if (fromStart) {
                done.setBottom(handle.center().y());
            } else {
                done.setTop(handle.center().y());
            }
            painter->setBrush(accent(palette));
            painter->drawRoundedRect(done, kTrack / 2, kTrack / 2);
        }
    }

    if ((slider->subControls & SC_SliderTickmarks) && slider->tickPosition != QSlider::NoTicks) {
        const int length = proxy()->pixelMetric(PM_SliderLength, slider, widget);
        const int available = proxy()->pixelMetric(PM_SliderSpaceAvailable, slider, widget);
        // Without a tick interval the page step is used, and at least 1, since a step of 0 would
        // never end the loop.
        const int interval = slider->tickInterval > 0 ? slider->tickInterval : std::max(1, slider->pageStep);
        const int tick = proxy()->pixelMetric(PM_SliderTickmarkOffset, slider, widget);
        // Ticks are straight one-pixel lines and stay crisp without smoothing; it is turned on
        // again below for the round knob.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(edge, 1));
        for (int value = slider->minimum; value <= slider->maximum; value += interval) {
            // The handle's leading edge travels over the available length, so half the handle is
            // added to put the tick under its middle. For 0 to 100 with 180 available and a handle
            // of 20, the value 50 lands at 90 + 10 = 100.
            const int at = QStyle::sliderPositionFromValue(slider->minimum, slider->maximum, value, available,
                                                           slider->upsideDown) +
                           length / 2;
            if (horizontal) {
                const int x = slider->rect.x() + at;
                if (slider->tickPosition & QSlider::TicksAbove)
                    painter->drawLine(x, slider->rect.top(), x, slider->rect.top() + tick - 1);
                if (slider->tickPosition & QSlider::TicksBelow)
                    painter->drawLine(x, slider->rect.bottom() - tick + 1, x, slider->rect.bottom());
            } else {
                const int y = slider->rect.y() + at;
                if (slider->tickPosition & QSlider::TicksLeft)
                    painter->drawLine(slider->rect.left(), y, slider->rect.left() + tick - 1, y);
                if (slider->tickPosition & QSlider::TicksRight)
                    painter->drawLine(slider->rect.right() - tick + 1, y, slider->rect.right(), y);
            }
            // Stops before the next step would pass the maximum, so the addition cannot overflow
            // near the largest int. With a maximum of 100 and an interval of 30, the last tick is
            // at 90.
            if (value > slider->maximum - interval)
                break;
        }
        painter->setRenderHint(QPainter::Antialiasing);
    }

    // The handle comes last so that it covers the track and the ticks.
    if (slider->subControls & SC_SliderHandle) {
        // Pressing the groove also sinks the slider, so the knob changes only when the handle is
        // the active part.
        const bool pressed = (slider->state & State_Sunken) && (slider->activeSubControls & SC_SliderHandle);
        const bool focus = enabled && (slider->state & State_HasFocus) && (slider->state & State_KeyboardFocusChange);
        QColor fill = palette.color(QPalette::Button);
        if (pressed)
            fill = isDark(palette) ? fill.lighter(130) : fill.darker(115);
        // The knob is a circle in the smaller dimension, less 2 to leave room for its outline. A
        // handle of 15 from 0 has its centre at 7 and gets a knob of 13 from 1 to 14.
        const double side = std::min(handle.width(), handle.height()) - 2;
        const QRectF knob(QPointF(handle.center()) - QPointF(side / 2 - 0.5, side / 2 - 0.5), QSizeF(side, side));
        painter->setBrush(fill);
        painter->setPen(QPen(focus ? accent(palette) : edge, 1));
        painter->drawEllipse(knob);
    }
    painter->restore();
}

void ControlStyle::drawSegment(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget,
                               Segment segment) const
{
    const auto *tool = qstyleoption_cast<const QStyleOptionToolButton *>(option);
    if (!tool) {
        QProxyStyle::drawComplexControl(CC_ToolButton, option, painter, widget);
        return;
    }
    const QPalette &palette = tool->palette;
    const bool enabled = tool->state & State_Enabled;
    const bool on = tool->state & State_On;
    const bool pressed = tool->state & State_Sunken;
    const QRectF box = QRectF(tool->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // Only the outer ends of the bar are rounded; a segment that is neither first nor last gets
    // square corners.
    const bool leftRound = segment == Segment::first;
    const bool rightRound = segment == Segment::last;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The chosen segment is filled with the accent; the others show the bar through them.
    QColor fill = Qt::transparent;
    if (on)
        fill = enabled ? accent(palette) : boundaryColor(palette, false);
    else if (pressed)
        fill = mixed(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.12);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    // The fill covers the full rectangle, not the half-pixel inset of the outline, so no gap shows
    // between neighbours. It has no pen because the outline, drawn next, may leave one side open.
    painter->drawPath(roundedOn(QRectF(tool->rect), kSegmentRadius, leftRound, rightRound));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(on && enabled ? accent(palette) : boundaryColor(palette, enabled), 1));
    painter->drawPath(segmentOutline(box, kSegmentRadius, segment));
    painter->restore();

    QStyleOptionToolButton label = *tool;
    const int frame = proxy()->pixelMetric(PM_DefaultFrameWidth, option, widget);
    label.rect = tool->rect.adjusted(frame, frame, -frame, -frame);
    // The label is drawn as for a released, unchecked button; the fill alone shows the state.
    label.state &= ~(State_Sunken | State_On);
    // White is for text on the accent. A chosen but disabled segment has the pale fill and keeps
    // the palette's text colour.
    if (on && enabled)
        label.palette.setColor(QPalette::ButtonText, Qt::white);
    proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);
    if ((tool->state & State_HasFocus) && (tool->state & State_KeyboardFocusChange)) {
        QStyleOptionFocusRect focus;
        // Copies just the common part, such as state and palette; the option keeps its own type
        // and version, which style code checks before casting it.
        focus.QStyleOption::operator=(*tool);
        focus.rect = tool->rect.adjusted(3, 3, -3, -3);
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}
