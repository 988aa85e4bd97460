#pragma once

#include "ui/ThemeWidgets.h"
#include "ui/widgets/IconButton.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRect>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFormat>
#include <QTimer>

#include <functional>

// What a key does in the composer.
enum class ComposerKey {
    send,    // send the message
    newline, // insert a line break
    paste,   // the paste key: attachments first, else the ordinary paste
    other    // the text view's own handling
};

namespace ComposerKeys {

// Return sends when `enterToSend` is on and Shift is not held; with it off, Ctrl+Return
// sends. Ctrl+V (also on the Russian layout, where the key gives "м") is the paste key;
// Ctrl+Shift+V and Shift+Insert are not.
[[nodiscard]] ComposerKey classify(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool enterToSend);

} // namespace ComposerKeys

// The geometry inside the composer box: the text, the send button at the bottom right and
// the attach button left of it.
struct ComposerGeometry {
    QRect text;
    QRect send;
    QRect attach;

    [[nodiscard]] static ComposerGeometry of(QSize box);
    // The box's height for text whose laid-out lines are `usedHeight` tall.
    [[nodiscard]] static int heightFor(double usedHeight);

    static constexpr int kMinHeight = 46;
    static constexpr int kMaxHeight = 220;
};

// The composer's plain-text field. Keys that send or paste go to their handlers; file drops
// are refused so that they reach the pane, which attaches them.
//
// Qt lays out a whole block on every edit in it, so a paragraph of 100 KB in one block costs
// tens of milliseconds per keystroke. A long paragraph is therefore held in several blocks
// ("pieces"): a block whose format carries `kContinuesParagraph` continues the previous
// block's paragraph, with no line break between them in the user's text. The marker is a
// block format so that undo and redo restore it exactly.
class ComposerTextEdit final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComposerTextEdit)

public:
    static constexpr int kContinuesParagraph = QTextFormat::UserProperty + 1;
    // A block longer than twice this is cut into pieces of about this many characters.
    static constexpr int kPiece = 1000;

    explicit ComposerTextEdit(QWidget *parent = nullptr);

    // Read at every key, so a changed setting holds at once.
    std::function<bool()> enterToSend;
    // Takes attachments from the clipboard; true when it did, so the text paste is skipped.
    std::function<bool()> pasteHandler;

    // The height of the laid-out text, counted only up to `limit` (lines further down need
    // no layout for the composer's height).
    [[nodiscard]] double usedHeight(double limit) const;

    // The user's text: pieces joined without a line break, paragraphs with "\n".
    [[nodiscard]] QString text() const;
    // Replaces the text and clears the history as setPlainText does; long paragraphs go in
    // already cut, so no block of the whole paragraph is ever laid out.
    void setText(const QString &text);
    [[nodiscard]] static bool continuesParagraph(const QTextBlock &block);

Q_SIGNALS:
    void sendRequested();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    [[nodiscard]] QMimeData *createMimeDataFromSelection() const override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    [[nodiscard]] ComposerKey classify(const QKeyEvent *event) const;
    // The user's text between two document positions.
    [[nodiscard]] QString textBetween(int from, int to) const;
    // Typing near a piece's limit and deleting at a piece boundary or across a line break,
    // done here in one edit block; false leaves the key to Qt.
    bool editInOneStep(const QKeyEvent *event);
    [[nodiscard]] bool mayLeaveLongBlock(const QTextCursor &cursor, qsizetype typed, bool joinsPrevious = false,
                                         bool joinsNext = false) const;
    void insertNewline();
    // Selects whole paragraphs from the one at `anchor` to the one at `position`, as Qt
    // selects a block on a triple click: each paragraph with the line break after it. The
    // view keeps the text position `top` at its top.
    void selectParagraphs(int anchor, int position, int top);
    // The text position at the top of the view, and the view brought back to it.
    [[nodiscard]] int topPosition() const;
    void scrollToPosition(int position);
    // Cuts the blocks from the one at `from` to the one at `to` that are too long.
    void cutLongBlocks(int from, int to);
    void noteChange(int position, int removed, int added);
    void keepGlyphsOf(const QTextBlock &block);
    void shapeOnlyWhereNeeded(int from, int to);
    void cutChangedBlocks();
    void noteLinesBefore(int position, int removed, int added);
    void repaintBlock(const QTextBlock &block);

    QTimer m_cutTimer;
    // What changed since the last cut pass, in positions of the current document.
    int m_changedFrom = -1;
    int m_changedTo = -1;
    bool m_cutting = false;
    // At the block whose layout keeps its glyphs.
    QTextCursor m_glyphsKept;
    // Since the last double click, for the triple click that follows it.
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickAt;
    // The paragraph a triple click selected, while its button is held: [start, end).
    int m_tripleFrom = -1;
    int m_tripleTo = -1;

    // The lines of the block an edit changed, as they were before Qt laid it out again.
    struct LineBefore {
        int start = 0;
        int length = 0;
        QRectF rect;
        QRectF natural;
    };
    struct LinesBefore {
        int block = -1;
        // The edit, in positions within the block.
        int at = 0;
        int removed = 0;
        int added = 0;
        QList<LineBefore> lines;
    };
    LinesBefore m_linesBefore;
};

// The send button's state: stop while an answer runs (or files are being recognised),
// otherwise send, dimmed when a send cannot succeed.
struct SendLook {
    enum class Mode { send, stopGeneration, stopRecognition };
    Mode mode = Mode::send;
    bool dim = true;
    bool enterToSend = true;

    [[nodiscard]] QString toolTip() const;
    [[nodiscard]] QString accessibleName() const;
    bool operator==(const SendLook &) const = default;
};

// The rounded box at the foot of the chat pane: the text field, the send (or stop) button
// and the attach button. Its height follows the text between 46 and 220.
class ComposerBox final : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComposerBox)

public:
    explicit ComposerBox(QWidget *parent = nullptr);

    [[nodiscard]] ComposerTextEdit *textEdit() const { return m_text; }
    [[nodiscard]] IconButton *sendButton() const { return m_send; }
    [[nodiscard]] IconButton *attachButton() const { return m_attach; }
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
    void applyColors();
    void applySendIcon();

    ComposerTextEdit *m_text = nullptr;
    IconButton *m_send = nullptr;
    IconButton *m_attach = nullptr;
    SendLook m_look;
    bool m_dropHighlight = false;
    int m_textWidth = -1;
};
