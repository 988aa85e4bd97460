/*
 * Builds the settings tab for the agent and writes each change straight to the store, so there is
 * no save step. The constructor fills the controls from the stored settings before it connects
 * them, and from then on every edit goes through changed(), which writes all three agent fields
 * together. The sandbox notice takes its own path: its text comes from Confinement, at once or
 * through a background probe, and showSandboxNotice() then enlarges the tab and, if needed, its
 * window.
 */
#include "ui/settings/AgentSettingsViewController.h"

#include "engine/Confinement.h"
#include "engine/ShellRunner.h"
#include "store/Store.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QtConcurrent/QtConcurrentRun>

QString AgentSettingsViewController::infoText()
{
    return QStringLiteral("Инструменты агента: shell (команды ") + ShellRunner::shellName() +
           QStringLiteral("), read_file, write_file, list_dir, web_search (SearXNG), web_fetch. Опасные команды "
                          "выполняются только после подтверждения. Режим включается переключателем «Чат/Агент» в "
                          "шапке чата; работают OpenAI-совместимые провайдеры.");
}

AgentSettingsViewController::AgentSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 340), parent)
{
    const AppSettings &settings = m_store.settings();

    m_shellCheck = new QCheckBox(QStringLiteral("Разрешить агенту выполнять команды (shell)"), this);
    m_shellCheck->setObjectName(QStringLiteral("shellCheck"));
    m_shellCheck->setChecked(settings.agentAllowShell);

    m_stepsSlider = new Settings::StepSlider(2, 30, 2, this);
    m_stepsSlider->setObjectName(QStringLiteral("stepsSlider"));
    m_stepsSlider->setStepValue(settings.agentMaxSteps);
    m_stepsValue = Settings::valueLabel(this);
    m_stepsValue->setObjectName(QStringLiteral("stepsValue"));
    m_stepsValue->setText(QString::number(settings.agentMaxSteps));

    m_workDirField = new QLineEdit(settings.agentWorkDir, this);
    m_workDirField->setObjectName(QStringLiteral("workDirField"));
    m_workDirField->setPlaceholderText(QDir::homePath() + QStringLiteral("  (пусто = домашняя папка)"));
    m_workDirField->setMinimumWidth(320);

    m_infoLabel = Settings::helpLabel(infoText(), this);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));

    m_sandboxNotice = Settings::helpLabel(QString(), this);
    m_sandboxNotice->setObjectName(QStringLiteral("sandboxNotice"));
    // A hidden widget takes no room in the layout, so the tab keeps its height unless there is a
    // notice to show.
    m_sandboxNotice->hide();

    QGridLayout *grid = Settings::tabGrid(this);
    Settings::addRow(grid, Settings::spacer(170, this), m_shellCheck);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Максимум шагов агента:"), this),
                     Settings::sliderRow(m_stepsSlider, m_stepsValue, this), true);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Рабочая папка команд:"), this), m_workDirField, true);
    Settings::addRow(grid, Settings::spacer(170, this), m_infoLabel);
    Settings::addRow(grid, Settings::spacer(170, this), m_sandboxNotice);

    // Finding out may start bubblewrap once: never on this thread.
    if (Confinement::probed()) {
        showSandboxNotice(Confinement::limitation());
    } else {
        // Connected before setFuture(), so a probe that ends at once is not missed. The watcher
        // delivers the result on this object's thread, where widgets may be touched.
        connect(&m_sandboxProbe, &QFutureWatcher<QString>::finished, this,
                [this] { showSandboxNotice(m_sandboxProbe.result()); });
        m_sandboxProbe.setFuture(QtConcurrent::run([] { return Confinement::limitation(); }));
    }

    connect(m_shellCheck, &QCheckBox::clicked, this, &AgentSettingsViewController::changed);
    connect(m_stepsSlider, &QSlider::valueChanged, this, &AgentSettingsViewController::changed);
    Settings::onTextCommitted(m_workDirField, this, [this] { changed(); });
}

void AgentSettingsViewController::showSandboxNotice(const QString &text)
{
    // Empty text means there is nothing to report: the label stays hidden and no size changes.
    if (text.isEmpty())
        return;
    m_sandboxNotice->setText(text);
    m_sandboxNotice->show();
    // Taken before fitContent(), which may make the tab taller for the label just shown; the
    // difference is what the window has to gain.
    const int before = height();
    fitContent();
    // Shown in the settings window already: the window grows with the tab.
    QWidget *top = window();
    // When the tab grows from 340 to 380, a window 500 high becomes 540. During construction the
    // tab is not visible yet, so only its own size changes.
    if (top != this && isVisible() && height() != before)
        top->setFixedSize(top->width(), top->height() + height() - before);
}

void AgentSettingsViewController::changed()
{
    // Starts from a copy of the current settings, so the fields edited on other tabs keep their
    // values.
    AppSettings settings = m_store.settings();
    settings.agentAllowShell = m_shellCheck->isChecked();
    settings.agentMaxSteps = m_stepsSlider->stepValue();
    settings.agentWorkDir = Settings::trimmedText(m_workDirField->text());
    m_store.setSettings(settings);
    m_stepsValue->setText(QString::number(settings.agentMaxSteps));
}
