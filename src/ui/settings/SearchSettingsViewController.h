#pragma once

#include "ui/settings/SettingsTab.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

// "Поиск": web search before answering, the SearXNG server, results, page reading.
class SearchSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchSettingsViewController)

public:
    explicit SearchSettingsViewController(AppStore &store, QWidget *parent = nullptr);

private:
    void changed();

    QCheckBox *m_enableCheck = nullptr;
    QLineEdit *m_urlField = nullptr;
    Settings::StepSlider *m_resultsSlider = nullptr;
    QLabel *m_resultsValue = nullptr;
    QCheckBox *m_readPagesCheck = nullptr;
};
