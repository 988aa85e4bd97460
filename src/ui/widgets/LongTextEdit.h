#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QPlainTextEdit>
#include <QRect>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFormat>
#include <QTimer>

// A plain-text field that stays quick to type in however long its paragraphs are. Return
// always breaks the paragraph with "\n"; copy, paste, the deleting keys, undo and a triple
// click treat a paragraph as one. Tab and Shift+Tab move the focus on, as in a form's
// fields; Ctrl+Tab types a tab, and pasted tabs stay.
//
// Qt lays out a whole block on every edit in it, so a paragraph of 100 KB in one block costs
// tens of milliseconds per keystroke. A long paragraph is therefore held in several blocks
// ("pieces"): a block whose format carries `kContinuesParagraph` continues the previous
// block's paragraph, with no line break between them in the user's text. The marker is a
// block format so that undo and redo restore it exactly.
class LongTextEdit final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LongTextEdit)

public:
    static constexpr int kContinuesParagraph = QTextFormat::UserProperty + 1;
    // A block longer than twice this is cut into pieces of about this many characters.
    static constexpr int kPiece = 1000;

    explicit LongTextEdit(QWidget *parent = nullptr);

    // The height of the laid-out text, counted only up to `limit` (lines further down need
    // no layout for a field that stops growing there).
    [[nodiscard]] double usedHeight(double limit) const;
    // The space between the field's edges and its text.
    void setTextMargins(const QMargins &margins);

    // The user's text: pieces joined without a line break, paragraphs with "\n".
    [[nodiscard]] QString text() const;
    // Nothing but white space and line breaks (or nothing at all).
    [[nodiscard]] bool isBlank() const;
    // Replaces the text and clears the history as setPlainText does; long paragraphs go in
    // already cut, so no block of the whole paragraph is ever laid out.
    void setText(const QString &text);
    [[nodiscard]] static bool continuesParagraph(const QTextBlock &block);
    // Breaks the paragraph at the cursor, as Return does.
    void insertParagraphBreak();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    [[nodiscard]] QMimeData *createMimeDataFromSelection() const override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // The user's text between two document positions.
    [[nodiscard]] QString textBetween(int from, int to) const;
    // Typing near a piece's limit and deleting at a piece boundary or across a line break,
    // done here in one edit block; false leaves the key to Qt.
    bool editInOneStep(const QKeyEvent *event);
    [[nodiscard]] bool mayLeaveLongBlock(const QTextCursor &cursor, qsizetype typed, bool joinsPrevious = false,
                                         bool joinsNext = false) const;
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
