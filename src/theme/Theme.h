#pragma once

#include <QColor>
#include <QFont>
#include <QTextFormat>

#include <optional>

class QPalette;

// The system's own named colours for messages, code and cards, each with a light and a
// dark value, and the fonts the content views use. Qt has no dynamic colours: a value is
// resolved for an appearance when a view or a styled text is built, and views are built
// anew when the appearance changes.
enum class Appearance { light, dark };

// A colour with one value per appearance.
struct DynamicColor {
    QColor light;
    QColor dark;

    [[nodiscard]] QColor resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    bool operator==(const DynamicColor &) const = default;
};

// Colours named by what they are for, so that text and views built once can be painted in
// whatever appearance is current when they are drawn: a theme switch is then a repaint.
enum class ColorRole : quint8 {
    none,
    label,
    secondaryLabel,
    tertiaryLabel,
    link,
    accent,
    inlineCodeText,
    inlineCodeBG,
    codeText,
    codeHeaderText,
    codeBlockBG,
    cardBG,
    cardBorder,
    userBubble,
    separator,
    headerText,
    alternatingContentBackground,
    systemGreen,
    systemOrange,
    selectedTextBackground,
    textBackground,
};
namespace Theme {

// Messages, code and cards.
[[nodiscard]] const DynamicColor &vmInlineCodeBG();
[[nodiscard]] const DynamicColor &vmInlineCodeText();
[[nodiscard]] const DynamicColor &vmCodeBlockBG();
[[nodiscard]] const DynamicColor &vmCodeHeaderText();
[[nodiscard]] const DynamicColor &vmCodeText();
[[nodiscard]] const DynamicColor &vmCodeKeyword();
[[nodiscard]] const DynamicColor &vmCodeString();
[[nodiscard]] const DynamicColor &vmCodeComment();
[[nodiscard]] const DynamicColor &vmCodeNumber();
[[nodiscard]] const DynamicColor &vmCardBG();
[[nodiscard]] const DynamicColor &vmCardBorder();
[[nodiscard]] const DynamicColor &vmUserBubble();
// The accent of controls: the application palette's highlight, the same in both appearances.
[[nodiscard]] QColor vmAccent();

// The platform's semantic colours that the content views use.
[[nodiscard]] const DynamicColor &labelColor();
[[nodiscard]] const DynamicColor &secondaryLabelColor();
[[nodiscard]] const DynamicColor &tertiaryLabelColor();
[[nodiscard]] const DynamicColor &quaternaryLabelColor();
[[nodiscard]] const DynamicColor &placeholderTextColor();
[[nodiscard]] const DynamicColor &linkColor();
[[nodiscard]] const DynamicColor &separatorColor();
[[nodiscard]] const DynamicColor &headerTextColor();
[[nodiscard]] const DynamicColor &alternatingContentBackground();
[[nodiscard]] const DynamicColor &systemGreen();
[[nodiscard]] const DynamicColor &systemOrange();
[[nodiscard]] const DynamicColor &systemRed();
// The background of selected text (the rubber-band highlight draws it at half alpha).
[[nodiscard]] const DynamicColor &selectedTextBackgroundColor();
// The background of editable text (the message editor, text fields).
[[nodiscard]] const DynamicColor &textBackgroundColor();

// The colour of a role in an appearance; `none` gives an invalid colour.
[[nodiscard]] QColor color(ColorRole role, Appearance appearance);
// Text formats carry the roles of their colours under these properties (next to the colours
// resolved when they were made, which views that paint by role ignore).
inline constexpr int kForegroundRoleProperty = QTextFormat::UserProperty + 0x5101;
inline constexpr int kBackgroundRoleProperty = QTextFormat::UserProperty + 0x5102;
void setForeground(QTextCharFormat &format, ColorRole role, Appearance appearance);
void setBackground(QTextCharFormat &format, ColorRole role, Appearance appearance);
[[nodiscard]] ColorRole foregroundRole(const QTextFormat &format);
[[nodiscard]] ColorRole backgroundRole(const QTextFormat &format);

// The appearance a palette stands for: dark when its window colour is darker than its
// text colour; a palette that is neither (equal lightness) counts as light.
[[nodiscard]] Appearance appearanceOf(const QPalette &palette);
// The appearance content is built for now: the fixed one when set (the theme setting),
// else the application palette's, else light (no application object).
[[nodiscard]] Appearance currentAppearance();
void setFixedAppearance(std::optional<Appearance> appearance);
[[nodiscard]] std::optional<Appearance> fixedAppearance();

// Sizes here are logical pixels (the points of the layout); Qt fonts are sized in
// typographic points, so every font goes through these helpers.
[[nodiscard]] QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal);
[[nodiscard]] QFont monospacedFont(double pixels, QFont::Weight weight = QFont::Normal);
[[nodiscard]] double pixelSize(const QFont &font);

} // namespace Theme
