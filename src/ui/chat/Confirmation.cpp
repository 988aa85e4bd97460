/*
 * Asks the user to allow or decline a command and hands the answer back to a suspended coroutine.
 * confirmDangerous() looks up the window, opens the dialog on it without blocking, and waits on a
 * small relay object that lives in the coroutine. The dialog's finished and destroyed signals both
 * feed that relay, and the first to arrive decides. Everything but an explicit accept comes out as
 * false.
 */
#include "ui/chat/Confirmation.h"

#include "theme/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <memory>

namespace {

// The answer the awaiting run is resumed with: given once, by the dialog's end or its
// destruction. Owned by the waiting coroutine, so the awaited object never goes first.
class Answer final : public QObject {
    Q_OBJECT

public:
    void give(bool allowed)
    {
        // After Allow, finished gives true and the later deletion of the dialog would give false;
        // the flag keeps the first answer.
        if (m_given)
            return;
        m_given = true;
        Q_EMIT given(allowed);
    }

Q_SIGNALS:
    void given(bool allowed);

private:
    bool m_given = false;
};

} // namespace

ConfirmationDialog::ConfirmationDialog(const QString &command, QWidget *window)
    : QDialog(window)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromUtf8(AgentService::kConfirmMessage));

    auto *icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);

    auto *message = new QLabel(QString::fromUtf8(AgentService::kConfirmMessage), this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);

    // Plain text, never rich text: nothing in the command can hide another part of it.
    m_command = new QPlainTextEdit(this);
    m_command->setReadOnly(true);
    m_command->setPlainText(command);
    m_command->setFont(Theme::monospacedFont(12));
    // Wrapping at the widget's width keeps long lines in view without sideways scrolling; a
    // command taller than the fixed height scrolls vertically.
    m_command->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_command->setMinimumWidth(420);
    m_command->setFixedHeight(140);
    m_command->setAccessibleName(QStringLiteral("Команда"));

    m_allow = new QPushButton(QString::fromUtf8(AgentService::kConfirmAllow), this);
    m_decline = new QPushButton(QString::fromUtf8(AgentService::kConfirmDecline), this);
    // An auto-default button becomes the default while it has the focus. Switched off here, so
    // tabbing to this button leaves decline as the dialog's default.
    m_allow->setAutoDefault(false);
    m_decline->setDefault(true);
    connect(m_allow, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_decline, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_allow);
    buttons->addWidget(m_decline);

    auto *text = new QVBoxLayout;
    text->addWidget(message);
    text->addWidget(m_command);
    text->addLayout(buttons);

    auto *root = new QHBoxLayout(this);
    root->addWidget(icon, 0, Qt::AlignTop);
    root->addLayout(text, 1);

    m_decline->setFocus();
}

PaneConfirmation::PaneConfirmation(std::function<QWidget *()> window)
    : m_window(std::move(window))
{
}

QCoro::Task<bool> PaneConfirmation::confirmDangerous(QString command)
{
    QWidget *window = m_window ? m_window() : nullptr;
    if (!window)
        co_return false;
    auto answer = std::make_unique<Answer>();
    auto *dialog = new ConfirmationDialog(command, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    Answer *a = answer.get();
    // The relay is the context object of both connections, so they end with it and no handler runs
    // on a dead pointer.
    QObject::connect(dialog, &QDialog::finished, a, [a, dialog](int result) {
        a->give(result == QDialog::Accepted);
        dialog->deleteLater();
    });
    // Destroyed unanswered, with its window or the pane: the run must not wait forever.
    QObject::connect(dialog, &QObject::destroyed, a, [a] { a->give(false); });
    // open() returns at once, unlike exec(), so the wait below is set up before the event loop can
    // deliver a click.
    dialog->open();
    auto waiting = qCoro(a, &Answer::given);
    const std::optional<bool> allowed = co_await std::move(waiting);
    // An empty result, a wait that ended without the signal, counts as declined.
    co_return allowed.value_or(false);
}

#include "Confirmation.moc"
