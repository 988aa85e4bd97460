/*
 * Turns the theme setting and the system's preference into one appearance and gives the
 * application its style and palette. Both inputs are stored by their setters, which then call
 * update(); it resolves them again and goes on to the palette only when the resulting appearance
 * differs from the applied one. The colours come from palette(), which depends on nothing but the
 * appearance passed in. Listeners hear of a change after the new palette is in place.
 */
#include "ui/shell/ThemeApplier.h"

#include "ui/widgets/ControlStyle.h"

#include <QApplication>

namespace {

// The accent of controls, one value for both appearances.
const QColor kAccent(0x00, 0x7a, 0xff);

// Active and Inactive share a colour, so controls keep their look when the window loses focus;
// only disabled ones differ.
void setBoth(QPalette &p, QPalette::ColorRole role, const QColor &color, const QColor &disabled)
{
    p.setColor(QPalette::Active, role, color);
    p.setColor(QPalette::Inactive, role, color);
    p.setColor(QPalette::Disabled, role, disabled);
}

} // namespace

ThemeApplier::ThemeApplier(QObject *parent)
    : QObject(parent)
{
}

// An explicit light or dark wins over the system. With the system option, a dark preference gives
// dark, and no known preference gives light.
Appearance ThemeApplier::resolve(ThemeOption option, std::optional<Appearance> systemPreference)
{
    switch (option) {
    case ThemeOption::light:
        return Appearance::light;
    case ThemeOption::dark:
        return Appearance::dark;
    case ThemeOption::system:
        break;
    }
    return systemPreference.value_or(Appearance::light);
}

// A role added to one branch needs its counterpart in the other, or it would keep QPalette's
// default in that appearance.
QPalette ThemeApplier::palette(Appearance appearance)
{
    QPalette p;
    if (appearance == Appearance::light) {
        setBoth(p, QPalette::Window, QColor(0xec, 0xec, 0xec), QColor(0xec, 0xec, 0xec));
        setBoth(p, QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f), QColor(0xa0, 0xa0, 0xa0));
        setBoth(p, QPalette::Base, QColor(0xff, 0xff, 0xff), QColor(0xf4, 0xf4, 0xf4));
        setBoth(p, QPalette::AlternateBase, QColor(0xf4, 0xf5, 0xf5), QColor(0xf4, 0xf5, 0xf5));
        setBoth(p, QPalette::Text, QColor(0x1d, 0x1d, 0x1f), QColor(0xa0, 0xa0, 0xa0));
        setBoth(p, QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93), QColor(0xb8, 0xb8, 0xb8));
        setBoth(p, QPalette::Button, QColor(0xf6, 0xf6, 0xf6), QColor(0xee, 0xee, 0xee));
        setBoth(p, QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f), QColor(0xa0, 0xa0, 0xa0));
        setBoth(p, QPalette::BrightText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setBoth(p, QPalette::ToolTipBase, QColor(0xff, 0xff, 0xf4), QColor(0xff, 0xff, 0xf4));
        setBoth(p, QPalette::ToolTipText, QColor(0x1d, 0x1d, 0x1f), QColor(0x1d, 0x1d, 0x1f));
        setBoth(p, QPalette::Light, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setBoth(p, QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3), QColor(0xe3, 0xe3, 0xe3));
        setBoth(p, QPalette::Mid, QColor(0xb4, 0xb4, 0xb4), QColor(0xc8, 0xc8, 0xc8));
        setBoth(p, QPalette::Dark, QColor(0x9c, 0x9c, 0x9c), QColor(0xb4, 0xb4, 0xb4));
        setBoth(p, QPalette::Shadow, QColor(0x76, 0x76, 0x76), QColor(0x76, 0x76, 0x76));
        setBoth(p, QPalette::Link, QColor(0x00, 0x68, 0xda), QColor(0x80, 0xa8, 0xd8));
        setBoth(p, QPalette::LinkVisited, QColor(0x55, 0x3a, 0xa8), QColor(0x9a, 0x8a, 0xc8));
    } else {
        setBoth(p, QPalette::Window, QColor(0x2a, 0x2a, 0x2c), QColor(0x2a, 0x2a, 0x2c));
        setBoth(p, QPalette::WindowText, QColor(0xe8, 0xe8, 0xea), QColor(0x76, 0x76, 0x78));
        setBoth(p, QPalette::Base, QColor(0x1e, 0x1e, 0x20), QColor(0x26, 0x26, 0x28));
        setBoth(p, QPalette::AlternateBase, QColor(0x26, 0x26, 0x28), QColor(0x26, 0x26, 0x28));
        setBoth(p, QPalette::Text, QColor(0xe8, 0xe8, 0xea), QColor(0x76, 0x76, 0x78));
        setBoth(p, QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93), QColor(0x5e, 0x5e, 0x62));
        setBoth(p, QPalette::Button, QColor(0x3a, 0x3a, 0x3c), QColor(0x30, 0x30, 0x32));
        setBoth(p, QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea), QColor(0x76, 0x76, 0x78));
        setBoth(p, QPalette::BrightText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff));
        setBoth(p, QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c), QColor(0x3a, 0x3a, 0x3c));
        setBoth(p, QPalette::ToolTipText, QColor(0xe8, 0xe8, 0xea), QColor(0xe8, 0xe8, 0xea));
        setBoth(p, QPalette::Light, QColor(0x4a, 0x4a, 0x4c), QColor(0x4a, 0x4a, 0x4c));
        setBoth(p, QPalette::Midlight, QColor(0x3e, 0x3e, 0x40), QColor(0x3e, 0x3e, 0x40));
        setBoth(p, QPalette::Mid, QColor(0x2e, 0x2e, 0x30), QColor(0x2e, 0x2e, 0x30));
        setBoth(p, QPalette::Dark, QColor(0x18, 0x18, 0x1a), QColor(0x18, 0x18, 0x1a));
        setBoth(p, QPalette::Shadow, QColor(0x00, 0x00, 0x00), QColor(0x00, 0x00, 0x00));
        setBoth(p, QPalette::Link, QColor(0x41, 0x9c, 0xff), QColor(0x4a, 0x6a, 0x90));
        setBoth(p, QPalette::LinkVisited, QColor(0xa8, 0x8c, 0xf0), QColor(0x6a, 0x5e, 0x90));
    }
    // The accent is shared, so the selection is set once after the branches; just its disabled
    // colours depend on the appearance. A disabled selection is grey, and its text takes the
    // normal text colour because white would be hard to read on the light grey.
    setBoth(p, QPalette::Highlight, kAccent,
            appearance == Appearance::light ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x46, 0x46, 0x48));
    setBoth(p, QPalette::HighlightedText, QColor(0xff, 0xff, 0xff),
            appearance == Appearance::light ? QColor(0x1d, 0x1d, 0x1f) : QColor(0xe8, 0xe8, 0xea));
    return p;
}

void ThemeApplier::apply(ThemeOption option)
{
    m_option = option;
    update();
}

void ThemeApplier::setSystemPreference(std::optional<Appearance> preference)
{
    // Stored even while the option is light or dark, so that a later switch to the system option
    // finds the latest preference.
    m_system = preference;
    update();
}

void ThemeApplier::update()
{
    // The content views' value is set ahead of the early return because it can change while the
    // appearance does not: going from system, resolved to light, to an explicit light turns it
    // from none into light.
    const Appearance appearance = resolve(m_option, m_system);
    // The fixed appearance of the content views follows the setting; it costs no repaint.
    Theme::setFixedAppearance(m_option == ThemeOption::system ? std::nullopt : std::optional(appearance));
    // The m_applied test lets the first call through even when the resolved appearance equals the
    // initial value of m_appearance.
    if (m_applied && appearance == m_appearance)
        return;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return; // no GUI: nothing to paint
    // The style is created once, and QApplication takes ownership of it; later changes replace the
    // palette alone.
    if (!m_applied)
        QApplication::setStyle(new ControlStyle);
    // Recorded before the palette and the signal go out, so a listener that calls back into
    // update() with the same result returns early instead of applying the palette again.
    m_applied = true;
    m_appearance = appearance;
    QApplication::setPalette(palette(appearance));
    ++m_paletteChanges;
    Q_EMIT appearanceChanged(appearance);
}
