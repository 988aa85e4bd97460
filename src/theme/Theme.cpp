/*
 * Resolves named colour roles and pixel sizes into concrete QColor and QFont values. A colour
 * request goes from a role through its light and dark pair to the value for the appearance passed
 * in; currentAppearance supplies that appearance from one process-wide override slot, then from
 * the application palette. Text formats get the resolved colour and its role together, so the role
 * can be read back and resolved again later. Fonts start as copies of two cached base fonts and
 * are sized through the same DPI that pixelSize uses to convert back.
 */
#include "theme/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

// Qt's own resolution for font sizes of documents and widgets without a paint device.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace {

// Components and alpha run from 0 to 1, not 0 to 255.
QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A grey with equal components, not only white: white(0.0, 0.85) is black at 85 % opacity, and
// white(1.0, 0.25) is white at a quarter.
QColor white(double w, double a = 1.0)
{
    return rgb(w, w, w, a);
}

// The one place the override lives. It returns a reference, so setFixedAppearance assigns through
// it and the readers see the new value at their next call; it starts empty, meaning that no
// appearance is fixed.
std::optional<Appearance> &fixedSlot()
{
    static std::optional<Appearance> value;
    return value;
}

} // namespace

namespace Theme {

// Function-local statics: created once on first use, also when two threads ask at once.
#define QUENDRA_DYNAMIC_COLOR(name, lightValue, darkValue)                                                             \
    const DynamicColor &name()                                                                                         \
    {                                                                                                                  \
        static const DynamicColor color{lightValue, darkValue};                                                        \
        return color;                                                                                                  \
    }

// The light value comes first, the dark one second. Values with an alpha below 1 blend with what
// is painted beneath them, so their look depends on the background.
QUENDRA_DYNAMIC_COLOR(vmInlineCodeBG, rgb(0.92, 0.92, 0.94), rgb(0.22, 0.23, 0.26))
QUENDRA_DYNAMIC_COLOR(vmInlineCodeText, rgb(0.75, 0.22, 0.17), rgb(0.98, 0.65, 0.60))
QUENDRA_DYNAMIC_COLOR(vmCodeBlockBG, rgb(0.96, 0.96, 0.98), rgb(0.13, 0.14, 0.17))
QUENDRA_DYNAMIC_COLOR(vmCodeHeaderText, white(0.45), white(0.60))
QUENDRA_DYNAMIC_COLOR(vmCodeText, white(0.12), white(0.88))
QUENDRA_DYNAMIC_COLOR(vmCodeKeyword, rgb(0.45, 0.20, 0.75), rgb(0.72, 0.55, 1.0))
QUENDRA_DYNAMIC_COLOR(vmCodeString, rgb(0.10, 0.50, 0.20), rgb(0.55, 0.85, 0.55))
QUENDRA_DYNAMIC_COLOR(vmCodeComment, white(0.45), white(0.50))
QUENDRA_DYNAMIC_COLOR(vmCodeNumber, rgb(0.70, 0.35, 0.0), white(0.60))
QUENDRA_DYNAMIC_COLOR(vmCardBG, white(1.0), rgb(0.16, 0.17, 0.20))
QUENDRA_DYNAMIC_COLOR(vmCardBorder, white(0.85), white(0.28))
QUENDRA_DYNAMIC_COLOR(vmUserBubble, rgb(0.0, 0.44, 0.85, 0.12), rgb(0.36, 0.60, 1.0, 0.18))

QUENDRA_DYNAMIC_COLOR(labelColor, white(0.0, 0.85), white(1.0, 0.85))
// Secondary text is small (model names, previews, help): it stands at least 4.5:1 (WCAG 2.1
// AA) from the card, the window and a quiet selection in either appearance.
QUENDRA_DYNAMIC_COLOR(secondaryLabelColor, white(0.0, 0.60), white(1.0, 0.65))
QUENDRA_DYNAMIC_COLOR(tertiaryLabelColor, white(0.0, 0.26), white(1.0, 0.25))
QUENDRA_DYNAMIC_COLOR(quaternaryLabelColor, white(0.0, 0.10), white(1.0, 0.10))
QUENDRA_DYNAMIC_COLOR(placeholderTextColor, white(0.0, 0.25), white(1.0, 0.25))
QUENDRA_DYNAMIC_COLOR(linkColor, rgb(0.0, 0.41, 0.85), rgb(0.25, 0.61, 1.0))
QUENDRA_DYNAMIC_COLOR(separatorColor, white(0.0, 0.10), white(1.0, 0.10))
QUENDRA_DYNAMIC_COLOR(headerTextColor, white(0.0, 0.85), white(1.0, 1.0))
QUENDRA_DYNAMIC_COLOR(alternatingContentBackground, white(0.96), white(1.0, 0.05))
QUENDRA_DYNAMIC_COLOR(systemGreen, rgb(0.16, 0.66, 0.27), rgb(0.19, 0.82, 0.35))
// Errors and notices are written in it: a burnt orange on light backgrounds, where the bright
// one stands 2.2:1 from white and cannot be read.
QUENDRA_DYNAMIC_COLOR(systemOrange, rgb(0.70, 0.34, 0.0), rgb(1.0, 0.62, 0.04))
QUENDRA_DYNAMIC_COLOR(systemRed, rgb(1.0, 0.23, 0.19), rgb(1.0, 0.27, 0.23))
QUENDRA_DYNAMIC_COLOR(selectedTextBackgroundColor, rgb(0.70, 0.84, 1.0), rgb(0.25, 0.37, 0.55))
QUENDRA_DYNAMIC_COLOR(textBackgroundColor, white(1.0), rgb(0.12, 0.12, 0.13))

#undef QUENDRA_DYNAMIC_COLOR

QColor vmAccent()
{
    // The cast gives null without an application object and also under a plain QCoreApplication,
    // neither of which has a GUI palette to ask; the fixed blue below is used then.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return rgb(0.0, 0.48, 1.0);
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a role is added to the enum without a case.
QColor color(ColorRole role, Appearance appearance)
{
    switch (role) {
    case ColorRole::none:
        return {};
    case ColorRole::label:
        return labelColor().resolved(appearance);
    case ColorRole::secondaryLabel:
        return secondaryLabelColor().resolved(appearance);
    case ColorRole::tertiaryLabel:
        return tertiaryLabelColor().resolved(appearance);
    case ColorRole::link:
        return linkColor().resolved(appearance);
    // Read from the palette at the time of the call, so the appearance argument has no effect on
    // this role.
    case ColorRole::accent:
        return vmAccent();
    case ColorRole::inlineCodeText:
        return vmInlineCodeText().resolved(appearance);
    case ColorRole::inlineCodeBG:
        return vmInlineCodeBG().resolved(appearance);
    case ColorRole::codeText:
        return vmCodeText().resolved(appearance);
    case ColorRole::codeHeaderText:
        return vmCodeHeaderText().resolved(appearance);
    case ColorRole::codeBlockBG:
        return vmCodeBlockBG().resolved(appearance);
    case ColorRole::cardBG:
        return vmCardBG().resolved(appearance);
    case ColorRole::cardBorder:
        return vmCardBorder().resolved(appearance);
    case ColorRole::userBubble:
        return vmUserBubble().resolved(appearance);
    case ColorRole::separator:
        return separatorColor().resolved(appearance);
    case ColorRole::headerText:
        return headerTextColor().resolved(appearance);
    case ColorRole::alternatingContentBackground:
        return alternatingContentBackground().resolved(appearance);
    case ColorRole::systemGreen:
        return systemGreen().resolved(appearance);
    case ColorRole::systemOrange:
        return systemOrange().resolved(appearance);
    case ColorRole::selectedTextBackground:
        return selectedTextBackgroundColor().resolved(appearance);
    case ColorRole::textBackground:
        return textBackgroundColor().resolved(appearance);
    }
    // Reached by a number that matches no enumerator, which can happen because roles are cast back
    // from integers stored in text formats; the result is an invalid colour, as for none.
    return {};
}

// The role is stored as an int beside the brush, and foregroundRole reads it back. Setting the
// brush alone would leave an earlier role in the format, and the two would then disagree.
void setForeground(QTextCharFormat &format, ColorRole role, Appearance appearance)
{
    format.setForeground(color(role, appearance));
    format.setProperty(kForegroundRoleProperty, int(role));
}

void setBackground(QTextCharFormat &format, ColorRole role, Appearance appearance)
{
    format.setBackground(color(role, appearance));
    format.setProperty(kBackgroundRoleProperty, int(role));
}

// A missing property would read as 0 through intProperty; asking hasProperty first keeps the
// answer at none even if the order of the enumerators changes.
ColorRole foregroundRole(const QTextFormat &format)
{
    return format.hasProperty(kForegroundRoleProperty) ? ColorRole(format.intProperty(kForegroundRoleProperty))
                                                       : ColorRole::none;
}

ColorRole backgroundRole(const QTextFormat &format)
{
    return format.hasProperty(kBackgroundRoleProperty) ? ColorRole(format.intProperty(kBackgroundRoleProperty))
                                                       : ColorRole::none;
}

// Compares HSL lightness, 0 to 255: a window at 30 with text at 220 is dark, a window at 240 with
// text at 0 is light.
Appearance appearanceOf(const QPalette &palette)
{
    const int window = palette.color(QPalette::Window).lightness();
    const int text = palette.color(QPalette::WindowText).lightness();
    return window < text ? Appearance::dark : Appearance::light;
}

Appearance currentAppearance()
{
    // Tests whether the slot is filled, not what it holds: a fixed light, whose enumerator is 0,
    // still wins over a dark palette.
    if (const auto fixed = fixedSlot())
        return *fixed;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return appearanceOf(QGuiApplication::palette());
    return Appearance::light;
}

// Passing nullopt gives the choice back to the palette. This only stores the value: nothing is
// repainted here, and colours already resolved keep their old values.
void setFixedAppearance(std::optional<Appearance> appearance)
{
    fixedSlot() = appearance;
}

std::optional<Appearance> fixedAppearance()
{
    return fixedSlot();
}

namespace {

// A point is 1/72 inch, so at 96 DPI 16 pixels become 12 points. pixelSize inverts this and has to
// use the same DPI and the same fallback of 96, or sizes would drift on a round trip.
double pointsForPixels(double pixels)
{
    const int dpi = qt_defaultDpiY();
    return pixels * 72.0 / double(dpi > 0 ? dpi : 96);
}

} // namespace

namespace {

// The platform's base fonts, asked of the font database once: every styled run needs one.
const QFont &baseFont(bool monospaced)
{
    // Both statics are filled on the first call, whichever font it asks for, and stay for the life
    // of the process. A first call made before the GUI application exists therefore settles on the
    // fallback fonts for good.
    static const QFont general = [] {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                   ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                   : QFont();
    }();
    static const QFont fixed = [] {
        QFont font = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                         ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                         : QFont(QStringLiteral("monospace"));
        // The hint guides Qt's choice of a substitute when the family itself is not installed.
        font.setStyleHint(QFont::Monospace);
        // QFontInfo describes the face actually matched, not the one requested. Without a GUI
        // application there is no font database to ask, so the font is returned unchecked.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || QFontInfo(font).fixedPitch())
            return font;
        // fontconfig's "monospace" can resolve to a face with double-width glyphs (Noto Sans
        // Mono), which Qt does not count as fixed pitch: code would lose its columns.
        for (const char *family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono"}) {
            QFont candidate(QString::fromLatin1(family));
            candidate.setStyleHint(QFont::Monospace);
            // A family that is not installed is replaced by another face; this test rejects it
            // when that face is not fixed pitch.
            if (QFontInfo(candidate).fixedPitch())
                return candidate;
        }
        // No candidate passed, so the platform's own choice stands.
        return font;
    }();
    return monospaced ? fixed : general;
}

QFont sized(bool monospaced, double pixels, QFont::Weight weight)
{
    // A copy, so the setters below leave the cached font alone. Sizes under one pixel are raised
    // to 1, which is 0.75 points at 96 DPI. NaN needs the isfinite test, because std::max(NaN,
    // 1.0) would return NaN.
    QFont font = baseFont(monospaced);
    // A size that is not positive is no font; the smallest size stands in for it.
    font.setPointSizeF(pointsForPixels(std::isfinite(pixels) ? std::max(pixels, 1.0) : 1.0));
    // Weight and slant are set explicitly, so that whatever the platform's font carries does not
    // show through.
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

} // namespace

QFont systemFont(double pixels, QFont::Weight weight)
{
    return sized(false, pixels, weight);
}

QFont monospacedFont(double pixels, QFont::Weight weight)
{
    return sized(true, pixels, weight);
}

// A QFont holds its size either in pixels or in points, and the unused one reads as -1; hence the
// pixel size is tested first. A 12 point font gives 16 at 96 DPI.
double pixelSize(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    const int dpi = qt_defaultDpiY();
    return font.pointSizeF() * double(dpi > 0 ? dpi : 96) / 72.0;
}

} // namespace Theme
