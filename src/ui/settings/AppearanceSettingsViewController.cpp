/*
 * Builds the tab for theme, text size and the reasoning block, and keeps it in step with the
 * store. The controls are filled first and connected afterwards; each handler then copies the
 * current settings, replaces its one field and writes the copy back. In the other direction, a
 * settings change reported by the store refreshes the theme popup, while the slider and the check
 * box are left as they are.
 */
#include "ui/settings/AppearanceSettingsViewController.h"

#include "store/Store.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

AppearanceSettingsViewController::AppearanceSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 380), parent)
{
    const AppSettings &settings = m_store.settings();

    m_themePopup = new QComboBox(this);
    m_themePopup->setObjectName(QStringLiteral("themePopup"));
    m_themePopup->addItems({QStringLiteral("Системная"), QStringLiteral("Светлая"), QStringLiteral("Тёмная")});
    // The item order has to match the numbering of ThemeOption, because the enum value is used as
    // the index here and in the store handler below. themeChanged() maps the index back by hand,
    // so a new or moved item needs all three places changed.
    m_themePopup->setCurrentIndex(int(settings.theme));

    m_fontSlider = new Settings::ScaledSlider(Settings::kMinFontSize, Settings::kMaxFontSize, 100, this);
    m_fontSlider->setObjectName(QStringLiteral("fontSlider"));
    // Half-point steps from the keyboard; a drag reaches any hundredth.
    m_fontSlider->setSingleStep(50);
    // The slider has 100 positions to a point, so a page step is one whole point and the single
    // step above is half of one.
    m_fontSlider->setPageStep(100);
    m_fontSlider->setDoubleValue(Settings::usableFontSize(settings.fontSize));
    m_fontSlider->setFixedWidth(240);

    m_reasoningToggle = new QCheckBox(QStringLiteral("Показывать блок «Размышления»"), this);
    m_reasoningToggle->setObjectName(QStringLiteral("reasoningToggle"));
    m_reasoningToggle->setChecked(settings.showReasoning);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(14);
    grid->setHorizontalSpacing(12);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Тема оформления:"), this), m_themePopup);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Размер текста:"), this), m_fontSlider);
    Settings::addRow(grid, Settings::plainLabel(QString(), this), m_reasoningToggle);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 0, 0);
    auto *row = new QHBoxLayout;
    row->addLayout(grid);
    // The two stretches take up the spare room and hold the grid in the upper left corner.
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    // Connected once filled: filling a control must write nothing.
    connect(m_themePopup, &QComboBox::activated, this, &AppearanceSettingsViewController::themeChanged);
    connect(m_fontSlider, &QSlider::valueChanged, this, &AppearanceSettingsViewController::fontChanged);
    connect(m_reasoningToggle, &QCheckBox::clicked, this, &AppearanceSettingsViewController::reasoningChanged);
    // The theme also changes from the menu (Ctrl+T) while this tab is open; showing it
    // again writes nothing (only a user's choice is an activation).
    connect(&m_store, &AppStore::changed, this, [this](const StoreChange &change) {
        if (change.touches(StoreChange::Settings))
            m_themePopup->setCurrentIndex(int(m_store.settings().theme));
    });
}

void AppearanceSettingsViewController::themeChanged(int index)
{
    AppSettings settings = m_store.settings();
    // Index 2 is dark and 1 is light; anything else, including the -1 of an empty selection, falls
    // back to the system theme.
    settings.theme = index == 2 ? ThemeOption::dark : index == 1 ? ThemeOption::light : ThemeOption::system;
    m_store.setSettings(settings);
}

void AppearanceSettingsViewController::fontChanged()
{
    AppSettings settings = m_store.settings();
    // Runs on each valueChanged, and the slider's value is stored without rounding to half points.
    settings.fontSize = m_fontSlider->doubleValue();
    m_store.setSettings(settings);
}

void AppearanceSettingsViewController::reasoningChanged(bool on)
{
    AppSettings settings = m_store.settings();
    settings.showReasoning = on;
    m_store.setSettings(settings);
}
