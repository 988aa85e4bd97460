#pragma once

#include "ui/ThemeWidgets.h"
#include "ui/chat/SendLook.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/LongTextEdit.h"

#include <functional>

class QKeyEvent;

// The rounded box at the foot of the chat pane: the text field, the send (or stop) button
// and the attach button. Its height follows the text between 46 and 220.
class ComposerBox final : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComposerBox)

public:
    explicit ComposerBox(QWidget *parent = nullptr);

    [[nodiscard]] LongTextEdit *textEdit() const { return m_text; }
    [[nodiscard]] IconButton *sendButton() const { return m_send; }
    [[nodiscard]] IconButton *attachButton() const { return m_attach; }

    // Read at every key, so a changed setting holds at once.
    std::function<bool()> enterToSend;
    // Takes attachments from the clipboard; true when it did, so the text paste is skipped.
    std::function<bool()> pasteHandler;

    // Nothing to send in the text: empty or only white space and line breaks.
    [[nodiscard]] bool isBlank() const;

    [[nodiscard]] QString text() const;
    // Sets the text in code (no edit signal) and fits the height to it.
    void setText(const QString &text);
    void setPlaceholder(const QString &text);

    void setSendLook(const SendLook &look);
    [[nodiscard]] const SendLook &sendLook() const { return m_look; }
    // The accent border while files are dragged over the pane.
    void setDropHighlight(bool on);
    [[nodiscard]] bool dropHighlight() const { return m_dropHighlight; }

    // Fits the box's height to the text.
    void updateHeight();
    // Its width as laid out, its height the one the text asks for (46 to 220).
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void sendClicked();
    // Return (or Ctrl+Return) as the setting says.
    void sendKeyPressed();
    void attachClicked();
    void attachMenuRequested();
    // After every edit by the user.
    void textEdited();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The send, line-break and paste keys of the field; true when it took the event.
    bool composerKey(QKeyEvent *event);
    void applyColors();
    void applySendIcon();

    LongTextEdit *m_text = nullptr;
    IconButton *m_send = nullptr;
    IconButton *m_attach = nullptr;
    SendLook m_look;
    bool m_dropHighlight = false;
    int m_textWidth = -1;
};
