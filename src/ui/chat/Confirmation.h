#pragma once

#include "engine/AgentService.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QPlainTextEdit;
class QPushButton;

// The question before a dangerous agent command: a window-modal warning that shows the whole
// command as plain text, with "Отклонить" as the default; Escape and closing decline.
class ConfirmationDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfirmationDialog)

public:
    ConfirmationDialog(const QString &command, QWidget *window);

    [[nodiscard]] QPushButton *allowButton() const { return m_allow; }
    [[nodiscard]] QPushButton *declineButton() const { return m_decline; }
    [[nodiscard]] QPlainTextEdit *commandView() const { return m_command; }

private:
    QPlainTextEdit *m_command = nullptr;
    QPushButton *m_allow = nullptr;
    QPushButton *m_decline = nullptr;
};

// The chat window's answer to the agent's question. The dialog opens on the window that
// `window` names at the time of the question; without one the command is declined. A dialog
// that goes away unanswered (its window closed, the pane torn down) declines too, so the
// waiting run always ends.
class PaneConfirmation final : public AgentService::Confirmation {
public:
    explicit PaneConfirmation(std::function<QWidget *()> window);
    [[nodiscard]] QCoro::Task<bool> confirmDangerous(QString command) override;

private:
    std::function<QWidget *()> m_window;
};
