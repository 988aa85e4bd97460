#pragma once

#include <QProxyStyle>

class QAbstractButton;
class QPalette;

// Fusion with controls that stand out in both appearances: text fields, check boxes, radio
// buttons, push buttons, pop-ups and sliders draw their boundary at 3:1 or more against the
// window (the non-text contrast of WCAG 2.1), a ticked box is filled with the accent, and
// the buttons of a segmented control show the chosen segment in the accent. Fusion draws
// these edges in the window colour made a little darker, which on a dark window is all but
// invisible.
class ControlStyle final : public QProxyStyle {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlStyle)

public:
    ControlStyle();

    // Where a button sits in a row of segments: its outer corners are rounded.
    enum class Segment { first, middle, last };
    // Makes a checkable tool button a segment of a segmented control.
    static void makeSegment(QAbstractButton *button, Segment segment);

    // The colour of a control's edge on `palette`'s window: the window colour moved toward
    // the text colour until it stands at least 3:1 from the window (disabled: half as far).
    [[nodiscard]] static QColor boundaryColor(const QPalette &palette, bool enabled = true);
    // The WCAG 2.1 contrast ratio of two opaque colours, 1 to 21.
    [[nodiscard]] static double contrast(const QColor &a, const QColor &b);

    // Alt pressed and let go alone puts the keyboard on the menu bar, as F10 does.
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

private:
    void drawSlider(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const;
    void drawSegment(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget,
                     Segment segment) const;
};
