#pragma once

#include "ui/views/ContentBlock.h"

#include <QString>

#include <memory>
#include <optional>

// One fenced code block of an answer, painted: a rounded box with the language and a copy
// button in its header, and the code below in a monospaced text that does not wrap and
// scrolls sideways when its lines are too long (a scroll bar shows under it when the code
// has more than one line). Its height follows the code.
class CodeBlock final : public ContentBlock {
public:
    static constexpr int kFeedbackMs = 1500;
    static constexpr double kHeaderHeight = 24;

    // What the copy button shows: its title and colour after a copy, for kFeedbackMs.
    enum class Feedback { none, copied, failed };

    CodeBlock(std::optional<QString> lang, const QString &code);
    ~CodeBlock() override;

    [[nodiscard]] Kind kind() const override { return Kind::code; }
    [[nodiscard]] bool update(const RenderItem &item) override;
    // Shows new code of the same block: code that extends the shown code (a streaming answer)
    // keeps what was laid out and only its new lines are measured.
    void setCode(const QString &code);

    [[nodiscard]] double naturalWidth(double limit) override;
    double layout(double width, double top, double bottom) override;
    [[nodiscard]] double height() const override { return m_height; }
    [[nodiscard]] bool isExact() const override;
    void release(double top, double bottom) override;
    void paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance) override;
    [[nodiscard]] Action actionAt(QPointF point) override;
    [[nodiscard]] QList<SelectionHit> selectionHits(const QRectF &band) override;
    [[nodiscard]] QString plainText() const override { return m_code; }
    [[nodiscard]] std::optional<SideScroll> sideScroll() const override;

    [[nodiscard]] const std::optional<QString> &language() const { return m_lang; }
    // The language as the header shows it: "code" without one.
    [[nodiscard]] QString languageTitle() const;
    [[nodiscard]] const QString &copySource() const { return m_code; }
    [[nodiscard]] double widestLine() const { return m_widest; }
    [[nodiscard]] bool hasHorizontalScroller() const { return m_scroller; }
    [[nodiscard]] Feedback feedback() const { return m_feedback; }
    void setFeedback(Feedback feedback) { m_feedback = feedback; }
    [[nodiscard]] QString copyTitle() const;
    // Places in the block's coordinates, as laid out.
    [[nodiscard]] QRectF languageRect() const;
    [[nodiscard]] QRectF copyButtonRect() const;
    // Where the code's text shows (the scrolling area without its bar).
    [[nodiscard]] QRectF codeRect() const;
    // The code as laid-out text, and where its first line starts in the block as scrolled
    // now: screen readers read it by position as they read a text field.
    [[nodiscard]] TextBlock *codeTextBlock() const { return m_text.get(); }
    [[nodiscard]] QPointF codeTextOrigin() const;

    // The width of the widest line in the code font; 0 for empty code.
    [[nodiscard]] static double maxLineWidth(const QString &code);

private:
    std::optional<QString> m_lang;
    QString m_code;
    std::unique_ptr<TextBlock> m_text;
    // The widest line measured so far and where the last line starts: appended code is
    // measured from the last line on.
    double m_widest = 0;
    qsizetype m_lastLineStart = 0;
    double m_width = 0;
    double m_textHeight = 0;
    double m_height = 0;
    bool m_scroller = false;
    Feedback m_feedback = Feedback::none;
};
