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

    [[nodiscard]] const QString &copySource() const { return m_copySource; }
    [[nodiscard]] QToolButton *copyButton() const { return m_copyButton; }
    [[nodiscard]] QLabel *languageLabel() const { return m_languageLabel; }
    [[nodiscard]] QScrollArea *scrollView() const { return m_scroll; }
    [[nodiscard]] PassiveTextView *textView() const { return m_text; }
    [[nodiscard]] bool hasHorizontalScroller() const { return m_hasScroller; }

    // The width of the widest line in the code font; 0 for empty code.
    [[nodiscard]] static double maxLineWidth(const QString &code);

public slots:
    void copyCode();

private:
    void setButtonState(const QString &title, const DynamicColor &tint);

    QString m_copySource;
    QLabel *m_languageLabel = nullptr;
    QToolButton *m_copyButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    PassiveTextView *m_text = nullptr;
    bool m_hasScroller = false;
};
