#pragma once

#include "ui/settings/SettingsTab.h"

#include <QFutureWatcher>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

// "Агент": shell commands, the step limit and the work folder.
class AgentSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentSettingsViewController)

public:
    explicit AgentSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    // The help text; it names the shell the agent's commands really run in.
    [[nodiscard]] static QString infoText();

private:
    void changed();
    // Shows what the sandbox of the agent's commands cannot close on this machine, if anything.
    void showSandboxNotice(const QString &text);

    QCheckBox *m_shellCheck = nullptr;
    Settings::StepSlider *m_stepsSlider = nullptr;
    QLabel *m_stepsValue = nullptr;
    QLineEdit *m_workDirField = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *m_sandboxNotice = nullptr;
    QFutureWatcher<QString> m_sandboxProbe;
};
