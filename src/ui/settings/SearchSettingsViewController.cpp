#include "ui/settings/SearchSettingsViewController.h"

#include "store/Store.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

SearchSettingsViewController::SearchSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 300), parent)
{
    const AppSettings &settings = m_store.settings();

    m_enableCheck = new QCheckBox(QStringLiteral("Использовать поиск в интернете перед генерацией"), this);
    m_enableCheck->setObjectName(QStringLiteral("enableCheck"));
    m_enableCheck->setChecked(settings.searchEnabled);

    m_urlField = new QLineEdit(settings.searxngURL, this);
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_urlField->setPlaceholderText(AppSettings::defaultSearxngURL());
    m_urlField->setMinimumWidth(320);

    m_resultsSlider = new Settings::StepSlider(1, 10, 1, this);
    m_resultsSlider->setObjectName(QStringLiteral("resultsSlider"));
    m_resultsSlider->setStepValue(settings.searchMaxResults);
    m_resultsValue = Settings::valueLabel(this);
    m_resultsValue->setObjectName(QStringLiteral("resultsValue"));
    m_resultsValue->setText(QString::number(settings.searchMaxResults));

    m_readPagesCheck = new QCheckBox(QStringLiteral("Читать страницы целиком (иначе — только сниппеты)"), this);
    m_readPagesCheck->setObjectName(QStringLiteral("readPagesCheck"));
    m_readPagesCheck->setChecked(settings.searchReadPages);

    QGridLayout *grid = Settings::tabGrid(this);
    Settings::addRow(grid, Settings::spacer(146, this), m_enableCheck);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Адрес SearXNG:"), this), m_urlField, true);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Число результатов:"), this),
                     Settings::sliderRow(m_resultsSlider, m_resultsValue, this), true);
    Settings::addRow(grid, Settings::spacer(146, this), m_readPagesCheck);

    connect(m_enableCheck, &QCheckBox::clicked, this, &SearchSettingsViewController::changed);
    connect(m_readPagesCheck, &QCheckBox::clicked, this, &SearchSettingsViewController::changed);
    connect(m_resultsSlider, &QSlider::valueChanged, this, &SearchSettingsViewController::changed);
    Settings::onTextCommitted(m_urlField, this, [this] { changed(); });
}

void SearchSettingsViewController::changed()
{
    AppSettings settings = m_store.settings();
    settings.searchEnabled = m_enableCheck->isChecked();
    settings.searxngURL = Settings::trimmedText(m_urlField->text());
    settings.searchMaxResults = m_resultsSlider->stepValue();
    settings.searchReadPages = m_readPagesCheck->isChecked();
    m_store.setSettings(settings);
    m_resultsValue->setText(QString::number(settings.searchMaxResults));
}
