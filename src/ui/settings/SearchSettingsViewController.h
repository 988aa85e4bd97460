#pragma once

#include "ui/settings/SettingsTab.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

// "Поиск": web search before answering, the SearXNG server, results, page reading. The tab
// shows the settings as they are each time it is shown (the chat's globe switches search
// too), and a control writes only its own setting: editing the address never turns search
// off. An address nobody set shows as empty, with a hint that search needs one.
class SearchSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchSettingsViewController)

public:
    explicit SearchSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    static constexpr const char *kUnsetHint =
        "Адрес не задан: укажите адрес своего сервера SearXNG, без него поиск в интернете не работает.";
    static constexpr const char *kPlaceholder = "не задан, например http://127.0.0.1:8888";

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Brings the controls in line with the store without writing anything.
    void showSettings();
    void enableChanged();
    void urlCommitted();
    void resultsChanged();
    void readPagesChanged();

    QCheckBox *m_enableCheck = nullptr;
    QLineEdit *m_urlField = nullptr;
    QLabel *m_unsetHint = nullptr;
    Settings::StepSlider *m_resultsSlider = nullptr;
    QLabel *m_resultsValue = nullptr;
    QCheckBox *m_readPagesCheck = nullptr;
};
