/*
 * Builds the tab for the generation parameters: temperature, top P, answer length, context length
 * and reasoning effort, with preset buttons that set the first three at once. Every user change
 * ends in applyToStore(), which reads all the controls, writes them in one go and then updates the
 * value labels and the highlighted preset. The labels are drawn from the controls, but the
 * highlight is worked out from the store, so it has to follow the write. The token slider holds an
 * index into maxTokValues(), not a number of tokens.
 */
#include "ui/settings/GenerationSettingsViewController.h"

#include "store/Store.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <cstdlib>

// The list is built on the first call and lives until the program ends, so references into it stay
// valid. A preset's position here is also the index its button passes to presetChanged().
const QList<GenPreset> &GenPreset::all()
{
    // Each token limit must also appear in maxTokValues(). Otherwise the slider would settle on a
    // neighbouring value, that value would be stored, and the preset would never be highlighted.
    static const QList<GenPreset> presets{
        {QStringLiteral("Точная"), 0.2, 0.8, 4096},
        {QStringLiteral("Сбалансированная"), 0.7, 0.95, 16384},
        {QStringLiteral("Креативная"), 1.2, 0.95, 32768},
    };
    return presets;
}

const QList<qint64> &GenerationSettingsViewController::maxTokValues()
{
    // Kept in ascending order, so that moving the slider to the right means a longer answer.
    static const QList<qint64> values{256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    return values;
}

// Finds the slider position for a token limit: the exact entry if there is one, otherwise the
// nearest. For 3000 the distances are 952 to 2048 and 1096 to 4096, so the result is index 3, the
// place of 2048. For 3072 both are 1024 away and index 3 wins again. Values beyond either end give
// the first or the last index.
int GenerationSettingsViewController::maxTokIndex(qint64 value)
{
    const QList<qint64> &values = maxTokValues();
    if (values.isEmpty())
        return 0;
    const qsizetype exact = values.indexOf(value);
    if (exact >= 0)
        return int(exact);
    int best = 0;
    for (int i = 1; i < values.size(); ++i) {
        // Strictly nearer only: the lower index wins a tie.
        if (std::llabs(values.at(i) - value) < std::llabs(values.at(best) - value))
            best = i;
    }
    return best;
}

namespace {

QString reasoningTitle(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::auto_:
        return QStringLiteral("Авто (по умолчанию сервера)");
    case ReasoningEffort::none:
        return QStringLiteral("Выключены");
    case ReasoningEffort::low:
        return QStringLiteral("Низкий");
    case ReasoningEffort::medium:
        return QStringLiteral("Средний");
    // Leaves the switch for the final return, so the function returns a title on every path.
    case ReasoningEffort::high:
        break;
    }
    return QStringLiteral("Высокий");
}

QLabel *sliderValueLabel(const char *name, QWidget *parent)
{
    QLabel *label = Settings::valueLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the slider beside it from changing size as the number gains or loses
    // digits.
    label->setFixedWidth(56);
    return label;
}

} // namespace

GenerationSettingsViewController::GenerationSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 380), parent)
{
    const AppSettings &settings = m_store.settings();

    // Positions in ten-thousandths, so that any value of two decimals and finer is reachable.
    m_tempSlider = new Settings::ScaledSlider(0, 2, 10000, this);
    m_tempSlider->setObjectName(QStringLiteral("tempSlider"));
    // An unset temperature is shown as 0.7, and an unset top P below as 1.0. These are only
    // displayed at first, but the next applyToStore() saves them, whichever control the user
    // touched.
    m_tempSlider->setDoubleValue(settings.temperature.value_or(0.7));

    m_topPSlider = new Settings::ScaledSlider(0, 1, 10000, this);
    m_topPSlider->setObjectName(QStringLiteral("topPSlider"));
    m_topPSlider->setDoubleValue(settings.topP.value_or(1.0));

    m_maxTokSlider = new QSlider(Qt::Horizontal, this);
    m_maxTokSlider->setObjectName(QStringLiteral("maxTokSlider"));
    m_maxTokSlider->setRange(0, int(maxTokValues().size()) - 1);
    m_maxTokSlider->setPageStep(1);
    m_maxTokSlider->setTickPosition(QSlider::TicksBelow);
    m_maxTokSlider->setTickInterval(1);
    // A stored limit that is not in the list is shown at its nearest position, and the next write
    // stores the listed value.
    m_maxTokSlider->setValue(maxTokIndex(settings.maxTokens.value_or(4096)));

    m_ctxSlider = new QSlider(Qt::Horizontal, this);
    m_ctxSlider->setObjectName(QStringLiteral("ctxSlider"));
    m_ctxSlider->setRange(4, 64);
    m_ctxSlider->setPageStep(4);
    // Fits the stored count into 4 to 64: 3 becomes 4, 20 stays 20 and 100 becomes 64. Zero stands
    // for the whole history; the slider then rests at 4 and is disabled below.
    m_ctxSlider->setValue(settings.contextMessages >= 5 ? int(std::min<qint64>(settings.contextMessages, 64)) : 4);

    m_allHistoryCheck = new QCheckBox(QStringLiteral("Вся история"), this);
    m_allHistoryCheck->setObjectName(QStringLiteral("allHistoryCheck"));
    m_allHistoryCheck->setChecked(settings.contextMessages == 0);
    m_ctxSlider->setEnabled(settings.contextMessages != 0);

    m_effortPopup = new QComboBox(this);
    m_effortPopup->setObjectName(QStringLiteral("effortPopup"));
    for (const ReasoningEffort effort : allCases<ReasoningEffort>())
        m_effortPopup->addItem(reasoningTitle(effort));
    // Uses the enum value as an index, so allCases() has to list the efforts in the order of their
    // numbers. applyToStore() relies on the same order to get back from index to effort.
    m_effortPopup->setCurrentIndex(int(settings.reasoningEffort));
    m_effortPopup->setFixedWidth(260);

    m_tempValue = sliderValueLabel("tempValue", this);
    m_topPValue = sliderValueLabel("topPValue", this);
    m_maxTokValue = sliderValueLabel("maxTokValue", this);
    m_ctxValue = sliderValueLabel("ctxValue", this);
    // Reads the sliders and the check box and writes to the four labels, so all of them must exist
    // by now.
    refreshLabels();

    auto *presetRow = new QWidget(this);
    auto *presetLayout = new QHBoxLayout(presetRow);
    presetLayout->setContentsMargins(0, 0, 0, 0);
    presetLayout->setSpacing(8);
    for (int i = 0; i < GenPreset::all().size(); ++i) {
        auto *button = new QPushButton(GenPreset::all().at(i).name, presetRow);
        button->setObjectName(QStringLiteral("preset%1").arg(i));
        button->setAutoDefault(false);
        presetLayout->addWidget(button);
        m_presetButtons.append(button);
        // The index is captured by value, so each button keeps its own number after the loop ends.
        connect(button, &QPushButton::clicked, this, [this, i] { presetChanged(i); });
    }

    QGridLayout *grid = Settings::tabGrid(this);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Пресет:"), this), presetRow);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Размышления модели:"), this), m_effortPopup);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Температура:"), this),
                     Settings::sliderRow(m_tempSlider, m_tempValue, this), true);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Top P:"), this),
                     Settings::sliderRow(m_topPSlider, m_topPValue, this), true);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Макс. токенов ответа:"), this),
                     Settings::sliderRow(m_maxTokSlider, m_maxTokValue, this), true);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Контекст (сообщений):"), this),
                     Settings::sliderRow(m_ctxSlider, m_ctxValue, this), true);
    Settings::addRow(grid, nullptr, m_allHistoryCheck);

    highlightActivePreset();

    // Connected once filled: filling a control must write nothing.
    for (QSlider *slider :
         {static_cast<QSlider *>(m_tempSlider), static_cast<QSlider *>(m_topPSlider), m_maxTokSlider, m_ctxSlider})
        connect(slider, &QSlider::valueChanged, this, &GenerationSettingsViewController::applyToStore);
    // activated is emitted for a choice made by the user, not when code sets the index.
    connect(m_effortPopup, &QComboBox::activated, this, &GenerationSettingsViewController::applyToStore);
    connect(m_allHistoryCheck, &QCheckBox::clicked, this, &GenerationSettingsViewController::allHistoryChanged);
}

void GenerationSettingsViewController::refreshLabels()
{
    m_tempValue->setText(QString::asprintf("%.2f", m_tempSlider->doubleValue()));
    m_topPValue->setText(QString::asprintf("%.2f", m_topPSlider->doubleValue()));
    m_maxTokValue->setText(QString::number(maxTokValues().value(m_maxTokSlider->value())));
    // With the whole history chosen the label says so, while the slider keeps its number for
    // later.
    m_ctxValue->setText(m_allHistoryCheck->isChecked() ? QStringLiteral("все") : QString::number(m_ctxSlider->value()));
}

void GenerationSettingsViewController::highlightActivePreset()
{
    const AppSettings &settings = m_store.settings();
    for (int i = 0; i < m_presetButtons.size(); ++i) {
        const GenPreset &preset = GenPreset::all().at(i);
        // The doubles are compared exactly. This relies on applyToStore() rounding to hundredths,
        // the precision the presets are written in. A field that is not set matches no preset.
        const bool active = settings.temperature && settings.topP && settings.maxTokens &&
                            *settings.temperature == preset.temperature && *settings.topP == preset.topP &&
                            *settings.maxTokens == preset.maxTokens;
        QPushButton *button = m_presetButtons.at(i);
        button->setProperty("active", active);
        Settings::bindTextColor(button, active ? DynamicColor{Theme::vmAccent(), Theme::vmAccent()}
                                               : Theme::secondaryLabelColor());
    }
}

void GenerationSettingsViewController::applyToStore()
{
    AppSettings settings = m_store.settings();
    // The slider can stop between hundredths, so its value is rounded to the two decimals the
    // label shows.
    settings.temperature = Settings::roundedToHundredths(m_tempSlider->doubleValue());
    settings.topP = Settings::roundedToHundredths(m_topPSlider->doubleValue());
    settings.maxTokens = maxTokValues().value(m_maxTokSlider->value());
    // Ticking the check box stores 0 and leaves the slider where it was; with the slider at 20,
    // clearing the box stores 20 again.
    settings.contextMessages = m_allHistoryCheck->isChecked() ? 0 : m_ctxSlider->value();
    // With no item selected the index is -1, and value() then returns the automatic effort instead
    // of reading outside the list.
    settings.reasoningEffort = allCases<ReasoningEffort>().value(m_effortPopup->currentIndex(), ReasoningEffort::auto_);
    m_store.setSettings(settings);
    refreshLabels();
    highlightActivePreset();
}

void GenerationSettingsViewController::allHistoryChanged(bool on)
{
    // Setting the enabled state does not emit valueChanged, so the write has to be asked for on
    // the next line.
    m_ctxSlider->setEnabled(!on);
    applyToStore();
}

void GenerationSettingsViewController::presetChanged(int index)
{
    if (index < 0 || index >= GenPreset::all().size())
        return;
    const GenPreset &preset = GenPreset::all().at(index);
    m_tempSlider->setDoubleValue(preset.temperature);
    m_topPSlider->setDoubleValue(preset.topP);
    {
        // Keeps this move from starting a write of its own through valueChanged; the call at the
        // end stores the new position.
        const QSignalBlocker block(m_maxTokSlider);
        m_maxTokSlider->setValue(maxTokIndex(preset.maxTokens));
    }
    // Needed even when no slider moved: if the sliders already showed the preset's numbers only as
    // defaults, this is what stores them. The context length and the effort are written back as
    // their controls show them.
    applyToStore();
}
