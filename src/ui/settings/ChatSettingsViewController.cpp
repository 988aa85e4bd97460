/*
 * Provides the system prompt editor and the tab around it. Typed text is saved on every change:
 * textChanged leads to savePrompt(), which takes rawText() and writes it into a copy of the
 * current settings. The editor's key handling and rawText() work together so that a line break
 * reaches the store as "\n", however it was typed. The colours and font are applied apart from
 * this path, with the editor's signals blocked, during construction, on palette changes and
 * whenever the tab is shown.
 */
#include "ui/settings/ChatSettingsViewController.h"

#include "store/Store.h"
#include "ui/ThemeWidgets.h"
#include "ui/settings/SettingsControls.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>

PromptTextView::PromptTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

QString PromptTextView::rawText() const
{
    // toPlainText() would turn no-break spaces into spaces and line separators into line
    // breaks; only the paragraph breaks of the document are line breaks of the text.
    QString text = document()->toRawText();
    // The raw text marks the end of a paragraph with U+2029, so two paragraphs "a" and "b" come
    // out as "a\nb". A U+2028 that was pasted in stays as it is.
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void PromptTextView::keyPressEvent(QKeyEvent *event)
{
    // Shift+Return would insert a Unicode line separator, which a model reads as an odd
    // character rather than a line break.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & Qt::ShiftModifier)) {
        // A new block is a new paragraph, which rawText() turns into "\n". textCursor() returns a
        // copy, but the edit lands in the document and the editor's own cursor moves with it, so
        // only the scrolling is left to do.
        textCursor().insertBlock();
        ensureCursorVisible();
        // The base class must not see this key as well, or it would insert its line separator
        // after the new block.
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
    // Loaded before textChanged is connected, so opening the tab does not write the prompt back.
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
    // In a dialog an auto-default button can be pressed by Return; this one reacts only when it is
    // used itself.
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
    // The button repeats the write that typing has already made, through the same method.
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
    // textChanged is wired to savePrompt(), so without the blocker a restyling that emitted it
    // would write to the store.
    const QSignalBlocker block(m_promptTextView);
    const QColor color = Theme::resolvedColor(this, Theme::labelColor());
    QPalette palette = m_promptTextView->palette();
    // The palette and the font are set only when they differ, since this method runs often and
    // mostly finds nothing to do. The Disabled colour group is left alone.
    if (palette.color(QPalette::Text) != color) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::Text, color);
        m_promptTextView->setPalette(palette);
    }
    const QFont font = Theme::systemFont(12);
    if (m_promptTextView->font() != font)
        m_promptTextView->setFont(font);
}

// A change event can arrive while the constructor is still running, before the editor exists; the
// null check covers that time.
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
    // The colour is resolved against this widget, so it is checked again once the tab is shown in
    // its window.
    SettingsTab::showEvent(event);
    applyPromptColors();
}
