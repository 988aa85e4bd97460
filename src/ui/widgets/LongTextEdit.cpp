#include "ui/widgets/LongTextEdit.h"

#include "markdown/StyledText.h"
#include "ui/widgets/Keys.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace {

// Ctrl+Tab types the tab that Tab no longer types.
bool isCtrlTab(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Tab && Keys::commandModifiers(event->modifiers()) == Qt::ControlModifier;
}

// A cut goes after the last white space this far before the piece's limit.
constexpr int kCutWindow = 200;
// Characters past the limit that the grapheme analysis sees, so that a mark after the limit
// still belongs to the character before it.
constexpr int kGraphemeContext = 32;

// The characters at which QTextCursor::insertText starts a new block.
bool isBlockBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == u'\uFDD0' || c == u'\uFDD1';
}

// White space where a line may wrap: a cut after a no-break space would break the line where
// the writer asked it not to.
bool breaksAfter(QChar c)
{
    return c.isSpace() && c != QChar::Nbsp && c != u'\u2007' && c != u'\u202F';
}

// Where the piece that starts at `from` ends: after the last white space in the last
// kCutWindow characters before from + kPiece, else at the grapheme boundary at or before that
// limit, so that a cut never splits a surrogate pair or parts a mark from its letter. The
// cut changes only the layout, never the user's text.
qsizetype cutPoint(QStringView text, qsizetype from)
{
    const qsizetype piece = LongTextEdit::kPiece;
    const qsizetype limit = from + piece;
    const QStringView window = text.sliced(from, std::min(text.size() - from, piece + kGraphemeContext));
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, window.data(), window.size());
    const auto atBoundary = [&](qsizetype at) {
        graphemes.setPosition(at - from);
        return graphemes.isAtBoundary();
    };
    for (qsizetype at = limit; at > limit - kCutWindow; --at)
        if (breaksAfter(text.at(at - 1)) && atBoundary(at))
            return at;
    if (atBoundary(limit))
        return limit;
    const qsizetype before = graphemes.toPreviousBoundary();
    if (before > 0)
        return from + before;
    // One grapheme longer than a piece (a pile of marks): cut after it, or inside it when it
    // runs past what the analysis saw.
    graphemes.setPosition(piece);
    const qsizetype after = graphemes.toNextBoundary();
    return after > 0 && after < window.size() ? from + after : limit;
}

// Where the piece that starts at `from` ends when the block is laid out as it reads now: at
// the start of the line that holds the piece's limit. Each piece then holds the very lines
// the whole block had, and the paragraph shows no short line where it was cut, until an edit
// or a new width wraps it anew. None when Qt has not laid the block out, or that line starts
// too early for a piece.
std::optional<qsizetype> cutAtLineStart(const QTextBlock &block, qsizetype from)
{
    const QTextLayout *layout = block.layout();
    const int lines = layout->lineCount();
    if (lines == 0)
        return std::nullopt;
    const QTextLine last = layout->lineAt(lines - 1);
    if (last.textStart() + last.textLength() != block.length() - 1)
        return std::nullopt;
    const QTextLine line = layout->lineForTextPosition(int(from + LongTextEdit::kPiece));
    if (!line.isValid() || line.textStart() <= from + LongTextEdit::kPiece / 2)
        return std::nullopt;
    return line.textStart();
}

// What QTextDocument::toPlainText makes of the characters of a block's text.
void toPlainCharacters(QString &text)
{
    for (QChar &c : text) {
        switch (c.unicode()) {
        case 0xFDD0:
        case 0xFDD1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
}

QTextBlockFormat withoutContinuation(QTextBlockFormat format)
{
    format.clearProperty(LongTextEdit::kContinuesParagraph);
    return format;
}

// Inserts text at the cursor, every line break a real one: Qt would give a new block the
// format of the block it splits, and in a piece the break would vanish from the text.
void insertLines(QTextCursor &cursor, QStringView text)
{
    const QTextBlockFormat format = withoutContinuation(cursor.blockFormat());
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isBlockBreak(text.at(i)))
            continue;
        if (i > start)
            cursor.insertText(text.sliced(start, i - start).toString());
        cursor.insertBlock(format);
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        cursor.insertText(text.sliced(start).toString());
}

} // namespace

LongTextEdit::LongTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt counts the document a few pixels wider than its widest line, so a field that wraps
    // at its width still scrolled sideways by those pixels when the cursor reached the end of
    // a long line, and every line lost the edge of its first letter.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (max > 0)
            horizontalScrollBar()->setRange(0, 0);
    });
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The field is one stop of the window's Tab chain, not a trap in it.
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Long blocks made by an edit are cut once the edit is over: the document must not change
    // inside its own change signal, and a burst of keys needs one pass.
    m_cutTimer.setSingleShot(true);
    m_cutTimer.setInterval(0);
    connect(&m_cutTimer, &QTimer::timeout, this, &LongTextEdit::cutChangedBlocks);
    connect(document(), &QTextDocument::contentsChange, this, &LongTextEdit::noteChange);
    // Qt repaints the whole block an edit touched, which in a piece is a field full of lines
    // and most of a keystroke's time. The field repaints only the lines whose text or place
    // changed; the layout's other signals keep their receivers.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    disconnect(layout, &QAbstractTextDocumentLayout::updateBlock, nullptr, nullptr);
    connect(layout, &QAbstractTextDocumentLayout::updateBlock, this, &LongTextEdit::repaintBlock);
}

double LongTextEdit::usedHeight(double limit) const
{
    double height = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && height <= limit; block = block.next())
        height += blockBoundingRect(block).height();
    return height;
}

void LongTextEdit::setTextMargins(const QMargins &margins)
{
    setViewportMargins(margins);
}

bool LongTextEdit::isBlank() const
{
    // Stops at the first block with something in it: no copy of a long text per keystroke.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        if (std::any_of(line.cbegin(), line.cend(), [](QChar c) { return !c.isSpace(); }))
            return false;
    }
    return true;
}

bool LongTextEdit::continuesParagraph(const QTextBlock &block)
{
    return block.isValid() && block.blockFormat().boolProperty(kContinuesParagraph);
}

QString LongTextEdit::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

QString LongTextEdit::textBetween(int from, int to) const
{
    QString text;
    if (to <= from)
        return text;
    text.reserve(to - from);
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = block.position();
        // The break before this block lies in the range.
        if (start > from && !continuesParagraph(block))
            text += u'\n';
        const QString line = block.text();
        const int begin = std::max(from, start) - start;
        const int end = std::min<int>(to - start, int(line.size()));
        if (end > begin)
            text += QStringView(line).sliced(begin, end - begin);
    }
    toPlainCharacters(text);
    return text;
}

void LongTextEdit::setText(const QString &text)
{
    QTextDocument *doc = document();
    clear();
    const bool history = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    m_cutting = true;
    QTextCursor cursor(doc);
    // One edit: the document is laid out once, after the cuts.
    cursor.beginEditBlock();
    insertLines(cursor, text);
    cutLongBlocks(0, doc->characterCount() - 1);
    cursor.endEditBlock();
    m_cutting = false;
    doc->setUndoRedoEnabled(history);
    doc->setModified(false);
    m_changedFrom = m_changedTo = -1;
    setTextCursor(QTextCursor(doc));
}

void LongTextEdit::cutLongBlocks(int from, int to)
{
    QTextDocument *doc = document();
    QTextCursor cursor(doc);
    int position = doc->findBlock(from).position();
    while (position >= 0 && position <= to) {
        const QTextBlock block = doc->findBlock(position);
        if (!block.isValid())
            break;
        const QString line = block.text();
        const int start = block.position();
        QList<qsizetype> cuts;
        // A composed text is not cut under the input method's hands.
        if (line.size() > 2 * kPiece && block.layout()->preeditAreaText().isEmpty())
            for (qsizetype at = 0; line.size() - at > 2 * kPiece;) {
                const std::optional<qsizetype> lineStart = cutAtLineStart(block, at);
                at = lineStart ? *lineStart : cutPoint(line, at);
                cuts.append(at);
            }
        QTextBlockFormat piece = block.blockFormat();
        piece.setProperty(kContinuesParagraph, true);
        // From the back, so that the earlier positions stay where they were.
        for (auto at = cuts.crbegin(); at != cuts.crend(); ++at) {
            cursor.setPosition(start + int(*at));
            cursor.insertBlock(piece);
        }
        to += int(cuts.size());
        position = start + int(line.size()) + int(cuts.size()) + 1;
        if (position >= doc->characterCount())
            break;
    }
}

void LongTextEdit::noteChange(int position, int removed, int added)
{
    // Qt lays the changed blocks out after this signal.
    noteLinesBefore(position, removed, added);
    keepGlyphsOf(document()->findBlock(position));
    shapeOnlyWhereNeeded(position, position + added);
    if (m_cutting)
        return;
    if (m_changedFrom < 0) {
        m_changedFrom = position;
        m_changedTo = position + added;
    } else {
        // What lay after this change moved by its size.
        if (m_changedTo >= position)
            m_changedTo = std::max(position + added, m_changedTo + added - removed);
        m_changedFrom = std::min(m_changedFrom, position);
        m_changedTo = std::max(m_changedTo, position + added);
    }
    if (!m_cutTimer.isActive())
        m_cutTimer.start();
}

void LongTextEdit::noteLinesBefore(int position, int removed, int added)
{
    m_linesBefore = {};
    const QTextBlock block = document()->findBlock(position);
    // Only an edit inside one block is laid out in place; any other repaints what follows.
    if (!block.isValid() || !block.contains(position + added))
        return;
    // The layout still holds the lines of the text before the edit: Qt drops them only when
    // it lays the block out again.
    const QTextLayout *layout = block.layout();
    m_linesBefore.block = block.blockNumber();
    m_linesBefore.at = position - block.position();
    m_linesBefore.removed = removed;
    m_linesBefore.added = added;
    m_linesBefore.lines.reserve(layout->lineCount());
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        m_linesBefore.lines.append({line.textStart(), line.textLength(), line.rect(), line.naturalTextRect()});
    }
}

void LongTextEdit::repaintBlock(const QTextBlock &block)
{
    QRectF area = blockBoundingGeometry(block).translated(contentOffset());
    const LinesBefore before = std::exchange(m_linesBefore, {});
    const QTextLayout *layout = block.layout();
    const int count = layout->lineCount();
    if (before.block == block.blockNumber() && !before.lines.isEmpty() && count > 0) {
        const auto same = [](const QTextLine &line, const LineBefore &old, int shift) {
            return line.textStart() == old.start + shift && line.textLength() == old.length &&
                   line.rect() == old.rect && line.naturalTextRect() == old.natural;
        };
        // Lines that end before the edit and kept their text and place...
        int first = 0;
        while (first < count && first < before.lines.size()) {
            const QTextLine line = layout->lineAt(first);
            if (line.textStart() + line.textLength() >= before.at || !same(line, before.lines.at(first), 0))
                break;
            ++first;
        }
        // ...and lines that start after it and only moved with it need no paint.
        int last = count - 1;
        qsizetype oldLast = before.lines.size() - 1;
        const int shift = before.added - before.removed;
        while (last >= first && oldLast >= 0) {
            const LineBefore &old = before.lines.at(oldLast);
            if (old.start < before.at + before.removed || !same(layout->lineAt(last), old, shift))
                break;
            --last;
            --oldLast;
        }
        if (first <= last) {
            const double top = layout->lineAt(first).rect().top();
            const double bottom = layout->lineAt(last).rect().bottom();
            area = QRectF(area.left(), area.top() + top, area.width(), bottom - top);
        }
    }
    // Lines shrink as well as grow: the whole width is painted, as Qt does.
    const QRect dirty =
        QRectF(0, area.top(), viewport()->width(), area.height()).adjusted(0, -1, 0, 1).toAlignedRect() &
        viewport()->rect();
    if (dirty.isEmpty())
        return;
    viewport()->update(dirty);
    Q_EMIT updateRequest(dirty, 0);
}

void LongTextEdit::keepGlyphsOf(const QTextBlock &block)
{
    // Qt drops a block's shaped glyphs after laying it out, and shapes the block again to
    // paint it and to place the cursor. The block being edited keeps them (this is called
    // before Qt lays it out); the one edited before lets them go.
    if (!block.isValid())
        return;
    const QTextBlock kept = m_glyphsKept.isNull() ? QTextBlock() : m_glyphsKept.block();
    if (kept == block)
        return;
    if (kept.isValid())
        kept.layout()->setCacheEnabled(false);
    block.layout()->setCacheEnabled(true);
    m_glyphsKept = QTextCursor(block);
}

void LongTextEdit::shapeOnlyWhereNeeded(int from, int to)
{
    // A block of alphabetic text only is laid out without HarfBuzz, as answers are (see
    // StyledText::layoutFormat): that halves the layout of the block being typed in. Any
    // other block (an emoji, a combining mark, another script) keeps Qt's shaping. The format
    // is the layout's own, not the document's, so neither the text nor the undo history
    // changes; it covers more than the block can hold so that typing never changes it: Qt
    // lays out the following blocks and repaints the whole field when a layout's formats
    // change.
    const QTextDocument *doc = document();
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        QTextLayout *layout = block.layout();
        const bool plain = StyledText::shapesPlainly(block.text());
        if (layout->formats().isEmpty() != plain)
            continue;
        QList<QTextLayout::FormatRange> formats;
        if (plain) {
            QTextLayout::FormatRange all{0, std::numeric_limits<int>::max() / 2, {}};
            all.format.setFontStyleStrategy(
                QFont::StyleStrategy(doc->defaultFont().styleStrategy() | QFont::PreferNoShaping));
            formats.append(all);
        }
        layout->setFormats(formats);
        // Its glyphs change on every line, even where the lines keep their places.
        if (block.blockNumber() == m_linesBefore.block)
            m_linesBefore = {};
    }
}

void LongTextEdit::cutChangedBlocks()
{
    if (m_changedFrom < 0)
        return;
    QTextDocument *doc = document();
    const int last = doc->characterCount() - 1;
    const int from = std::clamp(m_changedFrom, 0, last);
    const int to = std::clamp(m_changedTo, from, last);
    m_changedFrom = m_changedTo = -1;
    // Undo brought this text back: a new edit would drop the steps the user can still redo.
    if (doc->availableRedoSteps() > 0)
        return;
    bool anyLong = false;
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to && !anyLong;
         block = block.next())
        anyLong = block.length() - 1 > 2 * kPiece;
    if (!anyLong)
        return;
    // With history, the cut joins the edit that made the block long, so that one undo takes
    // back both. Without (the text was set in code), a cut alone is no step to undo.
    const bool history = doc->isUndoRedoEnabled() && doc->availableUndoSteps() > 0;
    const bool undoOn = doc->isUndoRedoEnabled();
    if (!history)
        doc->setUndoRedoEnabled(false);
    m_cutting = true;
    QTextCursor group(doc);
    if (history)
        group.joinPreviousEditBlock();
    else
        group.beginEditBlock();
    cutLongBlocks(from, to);
    group.endEditBlock();
    m_cutting = false;
    doc->setUndoRedoEnabled(undoOn);
    if (hasFocus())
        ensureCursorVisible();
}

bool LongTextEdit::mayLeaveLongBlock(const QTextCursor &cursor, qsizetype typed, bool joinsPrevious,
                                     bool joinsNext) const
{
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    qsizetype length = last.position() + last.length() - first.position() + typed;
    // Deleting a line break joins the neighbouring block.
    if (!cursor.hasSelection() && joinsPrevious && cursor.atBlockStart())
        length += first.previous().length();
    if (!cursor.hasSelection() && joinsNext && cursor.atBlockEnd())
        length += first.next().length();
    return length > 2 * kPiece;
}

void LongTextEdit::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly()) {
        event->accept();
        insertParagraphBreak();
        return;
    }
    if (isCtrlTab(event) && !isReadOnly()) {
        event->accept();
        insertPlainText(QStringLiteral("\t"));
        ensureCursorVisible();
        return;
    }
    if (editInOneStep(event)) {
        event->accept();
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool LongTextEdit::editInOneStep(const QKeyEvent *event)
{
    if (isReadOnly())
        return false;
    const QTextDocument *doc = document();
    QTextCursor cursor = textCursor();
    const int position = cursor.position();
    const Qt::KeyboardModifiers held = Keys::commandModifiers(event->modifiers());
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == u'\t');
    if (printable && (held & ~Qt::ShiftModifier) == Qt::NoModifier) {
        if (!mayLeaveLongBlock(cursor, typed.size()))
            return false;
        cursor.beginEditBlock();
        cursor.insertText(typed);
        cursor.endEditBlock();
        setTextCursor(cursor);
        return true;
    }
    const bool backspace = event->key() == Qt::Key_Backspace && (held & ~Qt::ShiftModifier) == Qt::NoModifier;
    const bool wordBack = event->key() == Qt::Key_Backspace && held == Qt::ControlModifier;
    const bool del = event->key() == Qt::Key_Delete && held == Qt::NoModifier;
    const bool wordForward = event->key() == Qt::Key_Delete && held == Qt::ControlModifier;
    if (!backspace && !wordBack && !del && !wordForward)
        return false;
    // A piece boundary is no character of the user's text: the key deletes what lies beyond
    // it (and the boundary with it), else it would seem to do nothing.
    int beyond = position;
    if (!cursor.hasSelection() && (backspace || wordBack))
        while (beyond > 0 && doc->findBlock(beyond).position() == beyond && continuesParagraph(doc->findBlock(beyond)))
            --beyond;
    if (!cursor.hasSelection() && (del || wordForward))
        for (QTextBlock block = doc->findBlock(beyond);
             beyond == block.position() + block.length() - 1 && continuesParagraph(block.next()); block = block.next())
            ++beyond;
    // Qt's deletions are no edit block, and only an edit block can take a cut that follows
    // into the same undo step.
    if (beyond == position && !mayLeaveLongBlock(cursor, 0, backspace || wordBack, del || wordForward))
        return false;
    if (!cursor.hasSelection()) {
        // Where Qt's own handling of the key would delete to, found before anything changes.
        QTextCursor probe(document());
        probe.setPosition(beyond);
        if (backspace) {
            const bool pair = beyond > 1 && doc->characterAt(beyond - 1).isLowSurrogate() &&
                              doc->characterAt(beyond - 2).isHighSurrogate();
            probe.setPosition(std::max(0, beyond - (pair ? 2 : 1)));
        } else {
            probe.movePosition(wordBack      ? QTextCursor::PreviousWord
                               : wordForward ? QTextCursor::NextWord
                                             : QTextCursor::NextCharacter);
        }
        cursor.setPosition(probe.position(), QTextCursor::KeepAnchor);
    }
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.endEditBlock();
    setTextCursor(cursor);
    return true;
}

void LongTextEdit::insertParagraphBreak()
{
    // Qt's own Shift+Return would insert U+2028 instead of "\n", and a
    // block split off a piece would keep its marker and be no break in the text.
    QTextCursor cursor = textCursor();
    cursor.insertBlock(withoutContinuation(cursor.blockFormat()));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void LongTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    if (std::none_of(commit.cbegin(), commit.cend(), isBlockBreak)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Qt inserts the commit with its line breaks as blocks of the current block's format;
    // in a piece the breaks would vanish from the text. The blocks that start inside the
    // committed text are new, and lose the marker in the same undo step.
    const int at = textCursor().selectionStart() + std::min(0, event->replacementStart());
    const int extent = int(commit.size() - commit.count(QStringLiteral("\r\n")));
    QPlainTextEdit::inputMethodEvent(event);
    QTextDocument *doc = document();
    QTextCursor fix(doc);
    bool joined = false;
    for (QTextBlock block = doc->findBlock(at).next(); block.isValid() && block.position() <= at + extent;
         block = block.next()) {
        if (!continuesParagraph(block))
            continue;
        if (!joined)
            fix.joinPreviousEditBlock();
        joined = true;
        fix.setPosition(block.position());
        fix.setBlockFormat(withoutContinuation(block.blockFormat()));
    }
    if (joined)
        fix.endEditBlock();
}

void LongTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source)
        return;
    // Only the text: this is a plain-text field.
    const QString text = source->text();
    if (text.isEmpty())
        return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int from = cursor.position();
    insertLines(cursor, text);
    cutLongBlocks(from, cursor.position());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData *LongTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void LongTextEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_sinceDoubleClick.start();
        m_doubleClickAt = event->position().toPoint();
    }
}

void LongTextEdit::mousePressEvent(QMouseEvent *event)
{
    // Qt takes a press this soon after a double click, this near it, as a triple click, and
    // selects the block under the mouse: in a long paragraph that is one piece of it.
    const bool triple =
        event->button() == Qt::LeftButton && m_sinceDoubleClick.isValid() &&
        !m_sinceDoubleClick.hasExpired(QApplication::doubleClickInterval()) &&
        (event->position().toPoint() - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance();
    m_sinceDoubleClick.invalidate();
    m_tripleFrom = m_tripleTo = -1;
    // Qt scrolls to the end of what it selected, in a piece often ten lines further on.
    const int top = triple ? topPosition() : -1;
    QPlainTextEdit::mousePressEvent(event);
    if (!triple || !textCursor().hasSelection())
        return;
    const int at = textCursor().selectionStart();
    selectParagraphs(at, at, top);
    m_tripleFrom = textCursor().selectionStart();
    m_tripleTo = textCursor().selectionEnd();
}

void LongTextEdit::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging after a triple click extends the selection by paragraphs, not by pieces. Qt
    // extends it first by blocks and scrolls to the end of its own selection, so the place
    // under the mouse and the view are taken before.
    const QPoint point = event->position().toPoint();
    const bool triple = m_tripleFrom >= 0 && (event->buttons() & Qt::LeftButton);
    if (!triple) {
        QPlainTextEdit::mouseMoveEvent(event);
        return;
    }
    const int at = cursorForPosition(point).position();
    const int top = topPosition();
    QPlainTextEdit::mouseMoveEvent(event);
    // Outside the field Qt scrolls on purpose, toward the mouse.
    selectParagraphs(at < m_tripleFrom ? m_tripleTo : m_tripleFrom, at,
                     viewport()->rect().contains(point) ? top : topPosition());
}

void LongTextEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        m_tripleFrom = m_tripleTo = -1;
}

void LongTextEdit::selectParagraphs(int anchor, int position, int top)
{
    const QTextDocument *doc = document();
    const auto paragraphStart = [doc](int at) {
        QTextBlock block = doc->findBlock(at);
        while (continuesParagraph(block) && block.previous().isValid())
            block = block.previous();
        return block.position();
    };
    // After the paragraph's line break, as Qt ends a block it selects; the text's end if none.
    const auto paragraphEnd = [doc](int at) {
        QTextBlock block = doc->findBlock(at);
        while (continuesParagraph(block.next()))
            block = block.next();
        return block.next().isValid() ? block.next().position() : block.position() + block.length() - 1;
    };
    const int low = std::min(anchor, position);
    const int high = std::max(anchor, position);
    // The end of the selection at a paragraph's start belongs to the paragraph before it.
    const QTextBlock highBlock = doc->findBlock(high);
    const bool endsAtParagraphStart = high > low && highBlock.position() == high && !continuesParagraph(highBlock);
    const int from = paragraphStart(low);
    const int to = paragraphEnd(endsAtParagraphStart ? high - 1 : high);
    QTextCursor cursor = textCursor();
    cursor.setPosition(position < anchor ? to : from);
    cursor.setPosition(position < anchor ? from : to, QTextCursor::KeepAnchor);
    // The view stays where the user clicked, not at the far end of a long paragraph.
    setTextCursor(cursor);
    scrollToPosition(top);
}

int LongTextEdit::topPosition() const
{
    // The first line wholly in view: scrolled to the end, Qt shows a part of the line above
    // the one the scroll bar names, and going back to that line would move the view.
    const QTextBlock first = firstVisibleBlock();
    if (!first.isValid())
        return 0;
    const double blockTop = blockBoundingGeometry(first).translated(contentOffset()).top();
    const QTextLayout *layout = first.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (blockTop + line.y() >= -0.5)
            return first.position() + line.textStart();
    }
    const QTextBlock next = first.next();
    return next.isValid() ? next.position() : first.position();
}

void LongTextEdit::scrollToPosition(int position)
{
    // The scroll bar counts lines, and Qt counts a block it has not laid out yet as one line:
    // the same value can mean another place once Qt has laid out more, so the line is found
    // again from the text.
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return;
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    verticalScrollBar()->setValue(block.firstLineNumber() + (line.isValid() ? line.lineNumber() : 0));
}
