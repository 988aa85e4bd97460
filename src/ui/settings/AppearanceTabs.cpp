#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsTabs.h"

#include "store/Store.h"
#include "ui/ThemeWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>

#include <algorithm>

SettingsTab::SettingsTab(AppStore &store, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_designSize(size)
{
    setFixedSize(size);
}

void SettingsTab::fitContent()
{
    QLayout *box = layout();
    if (!box) {
        setFixedSize(m_designSize);
        return;
    }
    // Size hints, not minimum sizes: a check box would shrink below its text. Where this
    // machine's fonts need more room than the design width, the empty margin after the
    // widest control gives it first: the window keeps one width on every tab.
    QMargins margins = box->contentsMargins();
    const int overflow = box->totalSizeHint().width() - m_designSize.width();
    if (overflow > 0 && margins.right() > kMinTrailingMargin) {
        margins.setRight(std::max(kMinTrailingMargin, margins.right() - overflow));
        box->setContentsMargins(margins);
    }
    QSize size = m_designSize.expandedTo(box->totalSizeHint());
    size.setHeight(m_designSize.height());
    // Wrapped texts are measured where the layout puts them; a tab grows until the lowest
    // control ends inside it.
    for (int round = 0; round < 3; ++round) {
        setFixedSize(size);
        box->activate();
        int bottom = 0;
        for (QWidget *child : findChildren<QWidget *>()) {
            // Pop-up lists of the combo boxes are windows of their own.
            if (!child->isVisibleTo(this) || child->window() != window() || child->width() <= 0)
                continue;
            const int height = child->hasHeightForWidth() ? child->heightForWidth(child->width()) : child->height();
            bottom = std::max(bottom, child->mapTo(this, QPoint(0, 0)).y() + height);
        }
        const int needed = bottom + kContentBottomMargin;
        if (needed <= size.height())
            break;
        size.setHeight(needed);
    }
}

namespace Settings {

void onTextCommitted(QLineEdit *field, QObject *context, std::function<void()> commit)
{
    // Return commits whatever the field holds; the end of editing only a changed text.
    // isModified() is set by the user's edits alone and cleared once committed, so the
    // editingFinished that follows Return writes nothing twice.
    QObject::connect(field, &QLineEdit::returnPressed, context, [field, commit] {
        field->setModified(false);
        commit();
    });
    QObject::connect(field, &QLineEdit::editingFinished, context, [field, commit] {
        if (!field->isModified())
            return;
        field->setModified(false);
        commit();
    });
}

} // namespace Settings

// --- Оформление ------------------------------------------------------------------------

AppearanceSettingsViewController::AppearanceSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 380), parent)
{
    const AppSettings &settings = m_store.settings();

    m_themePopup = new QComboBox(this);
    m_themePopup->setObjectName(QStringLiteral("themePopup"));
    m_themePopup->addItems({QStringLiteral("Системная"), QStringLiteral("Светлая"), QStringLiteral("Тёмная")});
    m_themePopup->setCurrentIndex(int(settings.theme));

    m_fontSlider = new Settings::ScaledSlider(Settings::kMinFontSize, Settings::kMaxFontSize, 100, this);
    m_fontSlider->setObjectName(QStringLiteral("fontSlider"));
    // Half-point steps from the keyboard; a drag reaches any hundredth.
    m_fontSlider->setSingleStep(50);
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
    settings.theme = index == 2 ? ThemeOption::dark : index == 1 ? ThemeOption::light : ThemeOption::system;
    m_store.setSettings(settings);
}

void AppearanceSettingsViewController::fontChanged()
{
    AppSettings settings = m_store.settings();
    settings.fontSize = m_fontSlider->doubleValue();
    m_store.setSettings(settings);
}

void AppearanceSettingsViewController::reasoningChanged(bool on)
{
    AppSettings settings = m_store.settings();
    settings.showReasoning = on;
    m_store.setSettings(settings);
}

// --- Чат -------------------------------------------------------------------------------

PromptTextView::PromptTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

QString PromptTextView::rawText() const
{
    // toPlainText() would turn no-break spaces into spaces and line separators into line
    // breaks; only the paragraph breaks of the document are line breaks of the text.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void PromptTextView::keyPressEvent(QKeyEvent *event)
{
    // Shift+Return would insert a Unicode line separator, which a model reads as an odd
    // character rather than a line break.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & Qt::ShiftModifier)) {
        textCursor().insertBlock();
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

ChatSettingsViewController::ChatSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 380), parent)
{
    const AppSettings &settings = m_store.settings();

    m_promptTextView = new PromptTextView(this);
    m_promptTextView->setObjectName(QStringLiteral("promptTextView"));
    m_promptTextView->setFrameShape(QFrame::Box);
    m_promptTextView->setLineWidth(1);
    m_promptTextView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_promptTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_promptTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_promptTextView->document()->setDocumentMargin(4);
    m_promptTextView->setMinimumWidth(420);
    m_promptTextView->setFixedHeight(120);
    m_promptTextView->setPlainText(settings.systemPrompt);
    applyPromptColors();

    m_enterToSendCheckbox = new QCheckBox(QStringLiteral("Enter отправляет сообщение (иначе — Ctrl+Enter)"), this);
    m_enterToSendCheckbox->setObjectName(QStringLiteral("enterToSendCheckbox"));
    m_enterToSendCheckbox->setChecked(settings.enterToSend);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(12);
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(1, 1);
    grid->addWidget(Settings::plainLabel(QStringLiteral("Системный промпт:"), this), 0, 0,
                    Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(m_promptTextView, 0, 1);
    grid->addWidget(Settings::spacer(146, this), 1, 0);
    grid->addWidget(m_enterToSendCheckbox, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto *save = new QPushButton(QStringLiteral("Сохранить промпт"), this);
    save->setObjectName(QStringLiteral("savePromptButton"));
    save->setAutoDefault(false);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 20, 16, 14);
    outer->setSpacing(0);
    auto *gridBox = new QHBoxLayout;
    gridBox->setContentsMargins(0, 0, 8, 0); // grid trailing 24 from the edge, the button 16
    gridBox->addLayout(grid);
    outer->addLayout(gridBox);
    outer->addStretch(1);
    outer->addWidget(save, 0, Qt::AlignRight);

    connect(m_promptTextView, &QPlainTextEdit::textChanged, this, &ChatSettingsViewController::savePrompt);
    connect(save, &QPushButton::clicked, this, &ChatSettingsViewController::savePrompt);
    connect(m_enterToSendCheckbox, &QCheckBox::clicked, this, &ChatSettingsViewController::enterToSendChanged);
}

void ChatSettingsViewController::savePrompt()
{
    AppSettings settings = m_store.settings();
    settings.systemPrompt = m_promptTextView->rawText();
    m_store.setSettings(settings);
}

void ChatSettingsViewController::enterToSendChanged(bool on)
{
    AppSettings settings = m_store.settings();
    settings.enterToSend = on;
    m_store.setSettings(settings);
}

void ChatSettingsViewController::applyPromptColors()
{
    const QSignalBlocker block(m_promptTextView);
    const QColor color = Theme::resolvedColor(this, Theme::labelColor());
    QPalette palette = m_promptTextView->palette();
    if (palette.color(QPalette::Text) != color) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::Text, color);
        m_promptTextView->setPalette(palette);
    }
    const QFont font = Theme::systemFont(12);
    if (m_promptTextView->font() != font)
        m_promptTextView->setFont(font);
}

void ChatSettingsViewController::changeEvent(QEvent *event)
{
    SettingsTab::changeEvent(event);
    // The appearance follows the palette (the theme setting or the desktop's preference).
    if (m_promptTextView &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        applyPromptColors();
}

void ChatSettingsViewController::showEvent(QShowEvent *event)
{
    SettingsTab::showEvent(event);
    applyPromptColors();
}
