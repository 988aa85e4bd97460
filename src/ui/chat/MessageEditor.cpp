#include "ui/chat/MessageEditor.h"

#include "theme/Theme.h"
#include "ui/chat/ComposerKeys.h"
#include "ui/widgets/LongTextEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

MessageEditor::MessageEditor(const QString &text, double fontSize, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("editBox"));
    m_text = new LongTextEdit(this);
    m_text->setObjectName(QStringLiteral("editor"));
    m_text->setFrameShape(QFrame::StyledPanel);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->document()->setDocumentMargin(4);
    // The box has its own background, as a text field does.
    m_text->viewport()->setAutoFillBackground(true);
    m_text->setFont(Theme::systemFont(fontSize));
    m_text->setText(text);
    m_text->moveCursor(QTextCursor::End);
    m_text->setAccessibleName(QStringLiteral("Текст сообщения"));
    m_text->installEventFilter(this);

    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("editButtons"));
    auto *layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const auto addButton = [&](const QString &title) {
        auto *button = new QPushButton(title, m_row);
        // Return presses a button only while that button has the focus; in the box it is
        // "Сохранить и заново".
        button->setAutoDefault(true);
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
        return button;
    };
    m_cancel = addButton(QStringLiteral("Отмена"));
    m_save = addButton(QStringLiteral("Сохранить"));
    m_saveAndRerun = addButton(QStringLiteral("Сохранить и заново"));
    // It looks like the default button: Return in the box presses it.
    m_saveAndRerun->setDefault(true);
    layout->addStretch(1);
    connect(m_cancel, &QPushButton::clicked, this, &MessageEditor::cancelRequested);
    connect(m_save, &QPushButton::clicked, this, [this] { Q_EMIT saveRequested(false); });
    connect(m_saveAndRerun, &QPushButton::clicked, this, [this] { Q_EMIT saveRequested(true); });
    // Escape on a button cancels as in the box.
    for (QPushButton *b : buttons())
        b->installEventFilter(this);
    setAccessibleName(QStringLiteral("Изменение сообщения"));
}

QString MessageEditor::text() const
{
    return m_text->text();
}

void MessageEditor::chainAfter(QWidget *before)
{
    QWidget::setTabOrder(before, m_text);
    QWidget::setTabOrder(m_text, m_cancel);
    QWidget::setTabOrder(m_cancel, m_save);
    QWidget::setTabOrder(m_save, m_saveAndRerun);
}

void MessageEditor::place(const QRect &area)
{
    setGeometry(area);
    m_text->setGeometry(0, 0, area.width(), kBoxHeight);
    m_row->setGeometry(0, kBoxHeight + kGap, area.width(), kButtonsHeight);
}

bool MessageEditor::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    EditorKey use = ComposerKeys::classifyEditor(key->key(), key->modifiers());
    // On the buttons only Escape is the editor's: Return and Space press the button itself.
    if (watched != m_text && use != EditorKey::cancel)
        return QWidget::eventFilter(watched, event);
    if (use == EditorKey::other)
        return QWidget::eventFilter(watched, event);
    key->accept();
    // A shortcut of the window on the same key would fire before the key reaches the box.
    if (type == QEvent::ShortcutOverride)
        return true;
    switch (use) {
    case EditorKey::saveAndRerun:
        m_saveAndRerun->click();
        break;
    case EditorKey::newline:
        m_text->insertParagraphBreak();
        break;
    case EditorKey::cancel:
        Q_EMIT cancelRequested();
        break;
    case EditorKey::other:
        break;
    }
    return true;
}
