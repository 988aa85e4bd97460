/*
 * Keeps the web search controls and the store in step in both directions. showSettings() carries
 * values from the store to the controls, from the constructor and again on each show event. The
 * four handlers carry them back: each copies the current settings, replaces one field, stores the
 * copy and, where a label depends on the value, updates that label itself.
 */
#include "ui/settings/SearchSettingsViewController.h"

#include "engine/WebSearch.h"
#include "store/Store.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

SearchSettingsViewController::SearchSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 300), parent)
{
    m_enableCheck = new QCheckBox(QStringLiteral("Использовать поиск в интернете перед генерацией"), this);
    m_enableCheck->setObjectName(QStringLiteral("enableCheck"));

    m_urlField = new QLineEdit(this);
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_urlField->setPlaceholderText(QString::fromUtf8(kPlaceholder));
    m_urlField->setMinimumWidth(320);
    m_unsetHint = Settings::helpLabel(QString::fromUtf8(kUnsetHint), this);
    m_unsetHint->setObjectName(QStringLiteral("unsetHint"));
    // The field and its hint share one widget because a grid row takes a single control; when the
    // hint is hidden, the column closes up around the field.
    auto *address = new QWidget(this);
    auto *addressColumn = new QVBoxLayout(address);
    addressColumn->setContentsMargins(0, 0, 0, 0);
    addressColumn->setSpacing(4);
    addressColumn->addWidget(m_urlField);
    addressColumn->addWidget(m_unsetHint);

    // With a step of 1 starting at 1, slider positions 0 to 9 stand for 1 to 10 results.
    m_resultsSlider = new Settings::StepSlider(1, 10, 1, this);
    m_resultsSlider->setObjectName(QStringLiteral("resultsSlider"));
    m_resultsValue = Settings::valueLabel(this);
    m_resultsValue->setObjectName(QStringLiteral("resultsValue"));

    m_readPagesCheck = new QCheckBox(QStringLiteral("Читать страницы целиком (иначе — только сниппеты)"), this);
    m_readPagesCheck->setObjectName(QStringLiteral("readPagesCheck"));

    QGridLayout *grid = Settings::tabGrid(this);
    Settings::addRow(grid, Settings::spacer(146, this), m_enableCheck);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Адрес SearXNG:"), this), address, true);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Число результатов:"), this),
                     Settings::sliderRow(m_resultsSlider, m_resultsValue, this), true);
    Settings::addRow(grid, Settings::spacer(146, this), m_readPagesCheck);

    // Needs all the controls to exist, since it dereferences each of them.
    showSettings();
    // Connected once filled: filling writes nothing, and each control writes its own setting.
    connect(m_enableCheck, &QCheckBox::clicked, this, &SearchSettingsViewController::enableChanged);
    connect(m_readPagesCheck, &QCheckBox::clicked, this, &SearchSettingsViewController::readPagesChanged);
    connect(m_resultsSlider, &QSlider::valueChanged, this, &SearchSettingsViewController::resultsChanged);
    Settings::onTextCommitted(m_urlField, this, [this] { urlCommitted(); });
}

void SearchSettingsViewController::showEvent(QShowEvent *event)
{
    // The base class handles the event first, then the controls are refilled, which leaves an
    // uncommitted address in place.
    SettingsTab::showEvent(event);
    showSettings();
}

void SearchSettingsViewController::showSettings()
{
    const AppSettings &settings = m_store.settings();
    // The blockers last until the function returns, so resultsChanged() can't run and write to the
    // store while the slider is being filled. The address field needs none: setText() emits
    // neither returnPressed nor editingFinished.
    const QSignalBlocker blockEnable(m_enableCheck);
    const QSignalBlocker blockResults(m_resultsSlider);
    const QSignalBlocker blockRead(m_readPagesCheck);
    m_enableCheck->setChecked(settings.searchEnabled);
    m_resultsSlider->setStepValue(settings.searchMaxResults);
    m_resultsValue->setText(QString::number(settings.searchMaxResults));
    m_readPagesCheck->setChecked(settings.searchReadPages);
    // A text being typed stays; the store's address is shown otherwise.
    const bool unset = WebSearch::isUnset(settings.searxngURL);
    // The modified flag is set by the user's typing and cleared by setText() and by
    // onTextCommitted(), so it marks exactly the text not yet committed.
    if (!m_urlField->isModified()) {
        const QString shown = unset ? QString() : settings.searxngURL;
        // Setting an equal text again would still move the cursor to the end and drop the
        // selection and undo history.
        if (m_urlField->text() != shown)
            m_urlField->setText(shown);
    }
    m_unsetHint->setVisible(unset);
}

void SearchSettingsViewController::enableChanged()
{
    AppSettings settings = m_store.settings();
    settings.searchEnabled = m_enableCheck->isChecked();
    m_store.setSettings(settings);
}

void SearchSettingsViewController::urlCommitted()
{
    AppSettings settings = m_store.settings();
    const QString typed = Settings::trimmedText(m_urlField->text());
    // Committing the address as it is (an unset one shown empty) changes nothing.
    const QString current = WebSearch::isUnset(settings.searxngURL) ? QString() : settings.searxngURL;
    // The comparison uses the trimmed text, so adding a space after the stored address writes
    // nothing. Clearing a stored address does differ from it, and the empty text is saved.
    if (typed == current)
        return;
    settings.searxngURL = typed;
    m_store.setSettings(settings);
    // The hint is updated here because showSettings() runs only when the tab is built or shown.
    m_unsetHint->setVisible(WebSearch::isUnset(typed));
}

void SearchSettingsViewController::resultsChanged()
{
    // Runs for each stop the handle passes during a drag, not just on release, so the store and
    // the label follow the movement.
    AppSettings settings = m_store.settings();
    settings.searchMaxResults = m_resultsSlider->stepValue();
    m_store.setSettings(settings);
    m_resultsValue->setText(QString::number(settings.searchMaxResults));
}

void SearchSettingsViewController::readPagesChanged()
{
    AppSettings settings = m_store.settings();
    settings.searchReadPages = m_readPagesCheck->isChecked();
    m_store.setSettings(settings);
}
