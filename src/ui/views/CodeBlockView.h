#pragma once

#include "ui/ThemeWidgets.h"

#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class PassiveTextView;

// One fenced code block of an answer: a rounded box with the language and a copy button in
// its header, and the code below in a monospaced view that scrolls sideways when lines are
// too long. Built whole for a width; its height follows the code.
class CodeBlockView final : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CodeBlockView)

public:
    static constexpr int kFeedbackMs = 1500;

    CodeBlockView(const std::optional<QString> &lang, const QString &code, double width, QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<QString> &language() const { return m_lang; }
    // Shows new code of the same block: code that extends the shown code (a streaming
    // answer) is appended to the text view and only its new lines are measured; other code
    // replaces the text. The view keeps its width; its height follows the code.
    void setCode(const QString &code);
    // Lays the box out for another width. Code does not wrap, so the text keeps its layout.
    void setWidth(double width);

    [[nodiscard]] const QString &copySource() const { return m_copySource; }
    [[nodiscard]] QToolButton *copyButton() const { return m_copyButton; }
    [[nodiscard]] QLabel *languageLabel() const { return m_languageLabel; }
    [[nodiscard]] QScrollArea *scrollView() const { return m_scroll; }
    [[nodiscard]] PassiveTextView *textView() const { return m_text; }
    [[nodiscard]] bool hasHorizontalScroller() const { return m_hasScroller; }
    // The width of the widest line of the code shown, kept up to date as code is appended.
    [[nodiscard]] double widestLine() const { return m_widest; }

    // The width of the widest line in the code font; 0 for empty code.
    [[nodiscard]] static double maxLineWidth(const QString &code);

public slots:
    void copyCode();

private:
    void setButtonState(const QString &title, const DynamicColor &tint);
    void layoutBox();
    void placeCopyButton();

    std::optional<QString> m_lang;
    QString m_copySource;
    double m_width = 0;
    // The widest line measured so far and where the last line starts: appended code is
    // measured from the last line on.
    double m_widest = 0;
    qsizetype m_lastLineStart = 0;
    QLabel *m_languageLabel = nullptr;
    QToolButton *m_copyButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    PassiveTextView *m_text = nullptr;
    bool m_hasScroller = false;
};
