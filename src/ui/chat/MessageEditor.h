#pragma once

#include <QWidget>

class LongTextEdit;
class QPushButton;

// The editor of a user message being edited, laid over its row in the transcript: a text
// box and the buttons "Отмена", "Сохранить" and "Сохранить и заново". Return in the box is
// "Сохранить и заново", Shift+Return a line break, Escape "Отмена"; Tab walks the box and the
// three buttons. Screen readers find it under its row.
class MessageEditor final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageEditor)

public:
    static constexpr int kBoxHeight = 110;
    static constexpr int kGap = 8;
    static constexpr int kButtonsHeight = 24;

    MessageEditor(const QString &text, double fontSize, QWidget *parent);

    [[nodiscard]] LongTextEdit *textEdit() const { return m_text; }
    // The user's text (long paragraphs held in pieces come back whole).
    [[nodiscard]] QString text() const;
    [[nodiscard]] QList<QPushButton *> buttons() const { return {m_cancel, m_save, m_saveAndRerun}; }

    // Puts the box and the buttons into the window's Tab chain right after `before`.
    void chainAfter(QWidget *before);
    // Lays the box and the buttons out for the area over the row.
    void place(const QRect &area);

Q_SIGNALS:
    void cancelRequested();
    void saveRequested(bool regenerate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LongTextEdit *m_text = nullptr;
    QWidget *m_row = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_saveAndRerun = nullptr;
};
