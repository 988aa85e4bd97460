#pragma once

#include "ui/settings/SettingsTab.h"

#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

// A constant generation preset of the generation tab.
struct GenPreset {
    QString name;
    double temperature = 0;
    double topP = 0;
    qint64 maxTokens = 0;

    [[nodiscard]] static const QList<GenPreset> &all();
};

// "Генерация": reasoning effort, temperature, top P, token limit, context and the presets.
class GenerationSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GenerationSettingsViewController)

public:
    explicit GenerationSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    static const QList<qint64> &maxTokValues();
    // The index of the step equal to `value`, else of the nearest (the lower of two).
    [[nodiscard]] static int maxTokIndex(qint64 value);

private:
    void refreshLabels();
    void highlightActivePreset();
    void applyToStore();
    void allHistoryChanged(bool on);
    void presetChanged(int index);

    Settings::ScaledSlider *m_tempSlider = nullptr;
    Settings::ScaledSlider *m_topPSlider = nullptr;
    QSlider *m_maxTokSlider = nullptr;
    QSlider *m_ctxSlider = nullptr;
    QLabel *m_tempValue = nullptr;
    QLabel *m_topPValue = nullptr;
    QLabel *m_maxTokValue = nullptr;
    QLabel *m_ctxValue = nullptr;
    QCheckBox *m_allHistoryCheck = nullptr;
    QList<QPushButton *> m_presetButtons;
    QComboBox *m_effortPopup = nullptr;
};
