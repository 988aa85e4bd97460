/*
 * Declares a settings tab whose three handlers each write one field to the store as soon as its
 * control changes.
 */
#pragma once

#include "ui/settings/SettingsTab.h"

class QCheckBox;
class QComboBox;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

// "Оформление": theme, text size of the chat, the reasoning block.
class AppearanceSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppearanceSettingsViewController)

public:
    explicit AppearanceSettingsViewController(AppStore &store, QWidget *parent = nullptr);

private:
    void themeChanged(int index);
    void fontChanged();
    void reasoningChanged(bool on);

    // The controls are created in the constructor as children of the tab, which deletes them with
    // itself.
    QComboBox *m_themePopup = nullptr;
    Settings::ScaledSlider *m_fontSlider = nullptr;
    QCheckBox *m_reasoningToggle = nullptr;
};
