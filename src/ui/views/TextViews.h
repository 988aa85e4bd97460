#pragma once

#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

// A read-only view that paints one QTextDocument at a fixed inset. It is built whole for a
// width and reports its height; the card builds a new one when width, text or appearance change.
class StaticTextView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StaticTextView)

public:
    explicit StaticTextView(QWidget *parent = nullptr);

    [[nodiscard]] QTextDocument &document() { return m_document; }
    [[nodiscard]] const QTextDocument &document() const { return m_document; }
    [[nodiscard]] QPointF textInset() const { return m_inset; }
    void setTextInset(QPointF inset);
    // The colour of text without a colour of its own.
    void setTextColor(const QColor &color);
    // The document's used height for a layout width.
    [[nodiscard]] double layoutHeight(double width);

    // Shows a styled text, replacing the document's content.
    void setStyledText(const StyledText &text);
    // Shows a styled text by editing only what differs from the text shown now: the part
    // both share at the start stays in the document (and keeps its layout), the rest is
    // replaced. A growing answer thus costs what it added, not its length. Returns how many
    // characters were kept.
    qsizetype updateStyledText(const StyledText &text);
    // The styled text shown (as last set).
    [[nodiscard]] const StyledText &styledText() const { return m_styled; }
    // The document's text as plain text, line breaks as "\n" (what screen readers get).
    [[nodiscard]] QString plainText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A text with a run longer than any line breaks anywhere: that run is broken anywhere
    // either way, and Qt lays such a text out in one pass instead of one pass per line.
    void applyWrapMode();

    QTextDocument m_document;
    StyledText m_styled;
    QPointF m_inset;
    QColor m_textColor;
};

// Rendered message text. It takes mouse events only over links (pointing hand, a click opens
// the link); every other press, move and drag passes on to the views behind it, where the
// chat window runs its own selection across cards.
class LinkTextView final : public StaticTextView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkTextView)

public:
    explicit LinkTextView(QWidget *parent = nullptr);

    // The link under a point in the view's coordinates, or nothing.
    [[nodiscard]] std::optional<QUrl> linkAt(QPointF point) const;
    // Whether a point in the parent's coordinates would be taken by this view.
    [[nodiscard]] bool hitTest(QPointF pointInParent) const;
    // Links that open: http and https with a host, and mailto. Any other address (file:,
    // custom schemes, relative paths written by a model or a page) keeps its colour and does nothing.
    [[nodiscard]] static bool isOpenable(const QUrl &url);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateCursor(bool overLink);

    bool m_handCursor = false;
    // This view took the press (it was over a link): only then is the release its own, so
    // a press that passed on (a rubber band started on the text) keeps its release too.
    bool m_pressTaken = false;
};

// The code of a code block: never takes mouse events.
class PassiveTextView final : public StaticTextView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PassiveTextView)

public:
    explicit PassiveTextView(QWidget *parent = nullptr);
};

namespace TextViewFactory {

struct StaticText {
    std::unique_ptr<LinkTextView> view;
    double height = 0;
};

// A sized LinkTextView for a styled text and a width: height = used height rounded up + 2.
[[nodiscard]] StaticText staticText(const StyledText &text, double width,
                                    Appearance appearance = Theme::currentAppearance());
// The width the text takes on unlimited lines (its widest line, indents included), rounded up.
[[nodiscard]] double naturalWidth(const StyledText &text);

} // namespace TextViewFactory
