#pragma once

#include "ui/settings/SettingsTab.h"

#include <QPlainTextEdit>

class QCheckBox;

// The prompt editor: a plain-text editor whose text is the document's own, line separators
// and no-break spaces included.
class PromptTextView final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptTextView)

public:
    explicit PromptTextView(QWidget *parent = nullptr);

    // The text as typed: paragraphs joined by "\n", every other character kept.
    [[nodiscard]] QString rawText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// "Чат": the system prompt and whether Enter sends.
class ChatSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatSettingsViewController)

public:
    explicit ChatSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    void savePrompt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Colours the editor for the appearance through its palette and font, with its signals
    // blocked: the document, its undo history and the selection stay as they are.
    void applyPromptColors();
    void enterToSendChanged(bool on);

    PromptTextView *m_promptTextView = nullptr;
    QCheckBox *m_enterToSendCheckbox = nullptr;
};
