/*
 * Declares a settings tab that has a single write path: any edit ends in changed(), which saves
 * the values of all the controls together.
 */
#pragma once

#include "ui/settings/SettingsTab.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

// "Распознавание": languages, quality, default mode, PDF pages, sidecar and vision.
class RecognitionSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecognitionSettingsViewController)

public:
    explicit RecognitionSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    [[nodiscard]] static QString infoText();

private:
    void changed();

    // The controls are children of the tab, which deletes them; these pointers own nothing and are
    // set once in the constructor.
    QLineEdit *m_langsField = nullptr;
    QComboBox *m_qualityPopup = nullptr;
    QComboBox *m_modePopup = nullptr;
    Settings::StepSlider *m_pagesSlider = nullptr;
    QLabel *m_pagesValue = nullptr;
    QCheckBox *m_saveMdCheck = nullptr;
    QCheckBox *m_sendImagesCheck = nullptr;
    QLabel *m_infoLabel = nullptr;
};
