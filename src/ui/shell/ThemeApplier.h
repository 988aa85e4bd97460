#pragma once

#include "model/Enums.h"
#include "theme/Theme.h"

#include <QObject>
#include <QPalette>

#include <optional>

// Applies the theme setting to the application: the Fusion style with controls that stand
// out (ControlStyle) and an explicit light or dark palette. "system" follows the desktop's colour-scheme preference,
// light when the desktop states none. A palette is set only when the appearance really changed: the settings assign the
// theme on every keystroke, and a palette set anew repaints every widget.
class ThemeApplier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeApplier)

public:
    explicit ThemeApplier(QObject *parent = nullptr);

    // The store's hook: the theme setting (assigned again on every settings change).
    void apply(ThemeOption option);
    // The desktop's preference changed (none: no preference).
    void setSystemPreference(std::optional<Appearance> preference);

    [[nodiscard]] Appearance appearance() const { return m_appearance; }
    // How often a palette was set (for tests).
    [[nodiscard]] int paletteChanges() const { return m_paletteChanges; }

    [[nodiscard]] static Appearance resolve(ThemeOption option, std::optional<Appearance> systemPreference);
    [[nodiscard]] static QPalette palette(Appearance appearance);

Q_SIGNALS:
    void appearanceChanged(Appearance appearance);

private:
    void update();

    ThemeOption m_option = ThemeOption::system;
    std::optional<Appearance> m_system;
    Appearance m_appearance = Appearance::light;
    bool m_applied = false;
    int m_paletteChanges = 0;
};
