/*
 * Shows the store's text recognition settings as a grid of controls and writes them back as the
 * user edits. The constructor creates each control, fills it from the store, places it in the grid
 * and only then connects it. Every connection leads to the one slot changed(), which reads all the
 * controls, builds a complete settings value and hands it to the store. Combo box rows are matched
 * to enum values by position, so the order in which the lists are filled matters in both
 * directions.
 */
#include "ui/settings/RecognitionSettingsViewController.h"

#include "store/Store.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

// The pieces join into one paragraph without line breaks; the help label it is given to wraps it
// to its own maximum width.
QString RecognitionSettingsViewController::infoText()
{
    return QStringLiteral(
        "Распознавание работает полностью локально (Tesseract + Poppler), без сети. Файлы прикрепляются "
        "перетаскиванием в окно чата, Ctrl+V или кнопкой 📎 (ПКМ — выбор режима). Если у модели есть vision — "
        "картинки и PDF уходят ей как изображения, сообщение остаётся только из вашего текста. Локальное "
        "распознавание (OCR с таблицами) вставится в сообщение для текстовых моделей или при ручном выборе "
        "режима: ПКМ по 📎 → режим. Таблицы восстанавливаются в markdown, `.md`-sidecar — по желанию.");
}

RecognitionSettingsViewController::RecognitionSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 360), parent)
{
    const AppSettings &settings = m_store.settings();

    m_langsField = new QLineEdit(settings.ocrLanguages, this);
    m_langsField->setObjectName(QStringLiteral("langsField"));
    m_langsField->setPlaceholderText(QStringLiteral("ru,en"));
    m_langsField->setMinimumWidth(220);

    m_qualityPopup = new QComboBox(this);
    m_qualityPopup->setObjectName(QStringLiteral("qualityPopup"));
    for (const OCRQuality quality : allCases<OCRQuality>())
        m_qualityPopup->addItem(title(quality));
    // Row 1 has to be the fast quality: changed() turns the index back into a value by its
    // position in allCases, so reordering the cases would select the wrong row here.
    m_qualityPopup->setCurrentIndex(settings.ocrQuality == OCRQuality::fast ? 1 : 0);

    m_modePopup = new QComboBox(this);
    m_modePopup->setObjectName(QStringLiteral("modePopup"));
    for (const RecognitionMode mode : allCases<RecognitionMode>())
        m_modePopup->addItem(icon(mode) + QStringLiteral("  ") + title(mode));
    // The enum's number serves directly as the row, which holds only while the cases are numbered
    // from 0 in the order allCases lists them.
    m_modePopup->setCurrentIndex(int(settings.defaultRecognitionMode));

    // Stops are the even numbers from 2 to 60, held as positions 0 to 29: position 9 reads as 2 +
    // 9 * 2 = 20 pages.
    m_pagesSlider = new Settings::StepSlider(2, 60, 2, this);
    m_pagesSlider->setObjectName(QStringLiteral("pagesSlider"));
    m_pagesSlider->setStepValue(settings.pdfMaxPages);
    m_pagesValue = Settings::valueLabel(this);
    m_pagesValue->setObjectName(QStringLiteral("pagesValue"));
    m_pagesValue->setText(QString::number(settings.pdfMaxPages));

    m_saveMdCheck = new QCheckBox(QStringLiteral("Сохранять .md рядом с распознанными файлами"), this);
    m_saveMdCheck->setObjectName(QStringLiteral("saveMdCheck"));
    m_saveMdCheck->setChecked(settings.saveRecognizedMarkdown);

    m_sendImagesCheck = new QCheckBox(QStringLiteral("Отправлять модели оригиналы картинок и PDF (vision)"), this);
    m_sendImagesCheck->setObjectName(QStringLiteral("sendImagesCheck"));
    m_sendImagesCheck->setChecked(settings.sendImagesToModel);

    m_infoLabel = Settings::helpLabel(infoText(), this);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));

    QGridLayout *grid = Settings::tabGrid(this);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Языки OCR (через запятую):"), this), m_langsField);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Качество распознавания:"), this), m_qualityPopup);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Режим по умолчанию:"), this), m_modePopup);
    Settings::addRow(grid, Settings::plainLabel(QStringLiteral("Максимум страниц PDF:"), this),
                     Settings::sliderRow(m_pagesSlider, m_pagesValue, this), true);
    // The empty cells stand in for a label and hold the first column at 190 or wider, so the check
    // boxes and the help text line up under the other controls.
    Settings::addRow(grid, Settings::spacer(190, this), m_saveMdCheck);
    Settings::addRow(grid, Settings::spacer(190, this), m_sendImagesCheck);
    Settings::addRow(grid, Settings::spacer(190, this), m_infoLabel);

    // activated and clicked report user actions only, while valueChanged also reports changes made
    // by code; setStepValue() blocks it, and the slider is already filled by now.
    connect(m_qualityPopup, &QComboBox::activated, this, &RecognitionSettingsViewController::changed);
    connect(m_modePopup, &QComboBox::activated, this, &RecognitionSettingsViewController::changed);
    connect(m_pagesSlider, &QSlider::valueChanged, this, &RecognitionSettingsViewController::changed);
    connect(m_saveMdCheck, &QCheckBox::clicked, this, &RecognitionSettingsViewController::changed);
    connect(m_sendImagesCheck, &QCheckBox::clicked, this, &RecognitionSettingsViewController::changed);
    Settings::onTextCommitted(m_langsField, this, [this] { changed(); });
}

void RecognitionSettingsViewController::changed()
{
    // Works on a copy, so settings that have no control on this tab go back to the store
    // unchanged.
    AppSettings settings = m_store.settings();
    const QString languages = Settings::trimmedText(m_langsField->text());
    // A blank field, or one of spaces only, stores the same default that the placeholder shows.
    settings.ocrLanguages = languages.isEmpty() ? QStringLiteral("ru,en") : languages;
    // The second argument is used when the index is outside the list, such as -1 for a combo box
    // with no selection.
    settings.ocrQuality = allCases<OCRQuality>().value(m_qualityPopup->currentIndex(), OCRQuality::accurate);
    settings.defaultRecognitionMode =
        allCases<RecognitionMode>().value(m_modePopup->currentIndex(), RecognitionMode::full);
    settings.pdfMaxPages = m_pagesSlider->stepValue();
    settings.saveRecognizedMarkdown = m_saveMdCheck->isChecked();
    settings.sendImagesToModel = m_sendImagesCheck->isChecked();
    m_store.setSettings(settings);
    m_pagesValue->setText(QString::number(settings.pdfMaxPages));
}
