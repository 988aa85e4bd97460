#include "ui/chat/ComposerView.h"

#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr int kBoxRadius = 12;
constexpr int kSendSide = 28;
constexpr int kAttachSide = 24;
// The text sits 14 from the box's top and left edges, as the placeholder does, and keeps
// 14 below its last line: 6 of the field's frame in the box plus 8 inside it.
constexpr int kFieldInsetX = 8;
constexpr int kFieldInsetY = 6;
constexpr int kTextInsetX = 6;
constexpr int kTextInsetY = 8;

// The Russian layout's letter on the V key, in both cases: Qt reports letters as the code
// of the upper-case form, the text as typed.
constexpr char16_t kCyrillicEmUpper = u'\u041C';
constexpr char16_t kCyrillicEmLower = u'\u043C';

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
    const qsizetype piece = ComposerTextEdit::kPiece;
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
    const QTextLine line = layout->lineForTextPosition(int(from + ComposerTextEdit::kPiece));
    if (!line.isValid() || line.textStart() <= from + ComposerTextEdit::kPiece / 2)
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
    format.clearProperty(ComposerTextEdit::kContinuesParagraph);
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

// Modifiers that choose a key's command: keypad and group-switch bits say nothing about
// which command was meant.
Qt::KeyboardModifiers commandModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

} // namespace

namespace ComposerKeys {

ComposerKey classify(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool enterToSend)
{
    const Qt::KeyboardModifiers held = commandModifiers(modifiers);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (held & Qt::ControlModifier)
            return enterToSend ? ComposerKey::newline : ComposerKey::send;
        return enterToSend && !(held & Qt::ShiftModifier) ? ComposerKey::send : ComposerKey::newline;
    }
    if (held == Qt::ControlModifier) {
        const bool pasteLetter = key == Qt::Key_V || key == kCyrillicEmUpper || key == kCyrillicEmLower ||
                                 text == QStringView(u"\u043C") || text == QStringView(u"\u041C");
        if (pasteLetter)
            return ComposerKey::paste;
    }
    return ComposerKey::other;
}

} // namespace ComposerKeys

ComposerGeometry ComposerGeometry::of(QSize box)
{
    ComposerGeometry g;
    g.send = QRect(box.width() - 10 - kSendSide, box.height() - 9 - kSendSide, kSendSide, kSendSide);
    g.attach =
        QRect(g.send.left() - 10 - kAttachSide, g.send.center().y() - kAttachSide / 2 + 1, kAttachSide, kAttachSide);
    g.text = QRect(kFieldInsetX, kFieldInsetY, std::max(0, g.attach.left() - 8 - kFieldInsetX),
                   std::max(0, box.height() - 2 * kFieldInsetY));
    return g;
}

int ComposerGeometry::heightFor(double usedHeight)
{
    const int content = int(std::ceil(std::max(0.0, usedHeight)));
    return std::clamp(content + 2 * (kFieldInsetY + kTextInsetY), kMinHeight, kMaxHeight);
}

// --- text field ---------------------------------------------------------------------------

ComposerTextEdit::ComposerTextEdit(QWidget *parent)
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
    setTabChangesFocus(false);
    document()->setDocumentMargin(0);
    // The field counts one pixel less than its height as visible: one pixel of the bottom
    // inset goes to the text so that lines that fit show no scroll bar.
    setViewportMargins(kTextInsetX, kTextInsetY, kTextInsetX, kTextInsetY - 1);
    // Dropped files are attachments, handled by the pane; as text they would become URLs.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Long blocks made by an edit are cut once the edit is over: the document must not change
    // inside its own change signal, and a burst of keys needs one pass.
    m_cutTimer.setSingleShot(true);
    m_cutTimer.setInterval(0);
    connect(&m_cutTimer, &QTimer::timeout, this, &ComposerTextEdit::cutChangedBlocks);
    connect(document(), &QTextDocument::contentsChange, this, &ComposerTextEdit::noteChange);
    // Qt repaints the whole block an edit touched, which in a piece is a field full of lines
    // and most of a keystroke's time. The field repaints only the lines whose text or place
    // changed; the layout's other signals keep their receivers.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    disconnect(layout, &QAbstractTextDocumentLayout::updateBlock, nullptr, nullptr);
    connect(layout, &QAbstractTextDocumentLayout::updateBlock, this, &ComposerTextEdit::repaintBlock);
}

double ComposerTextEdit::usedHeight(double limit) const
{
    double height = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && height <= limit; block = block.next())
        height += blockBoundingRect(block).height();
    return height;
}

bool ComposerTextEdit::continuesParagraph(const QTextBlock &block)
{
    return block.isValid() && block.blockFormat().boolProperty(kContinuesParagraph);
}

QString ComposerTextEdit::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

QString ComposerTextEdit::textBetween(int from, int to) const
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

void ComposerTextEdit::setText(const QString &text)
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

void ComposerTextEdit::cutLongBlocks(int from, int to)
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

void ComposerTextEdit::noteChange(int position, int removed, int added)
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

void ComposerTextEdit::noteLinesBefore(int position, int removed, int added)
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

void ComposerTextEdit::repaintBlock(const QTextBlock &block)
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

void ComposerTextEdit::keepGlyphsOf(const QTextBlock &block)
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

void ComposerTextEdit::shapeOnlyWhereNeeded(int from, int to)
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

void ComposerTextEdit::cutChangedBlocks()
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

bool ComposerTextEdit::mayLeaveLongBlock(const QTextCursor &cursor, qsizetype typed, bool joinsPrevious,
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

ComposerKey ComposerTextEdit::classify(const QKeyEvent *event) const
{
    return ComposerKeys::classify(event->key(), event->modifiers(), event->text(), !enterToSend || enterToSend());
}

bool ComposerTextEdit::event(QEvent *event)
{
    // A menu action on the same key would fire before the key reaches the field.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (classify(key) != ComposerKey::other) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ComposerTextEdit::keyPressEvent(QKeyEvent *event)
{
    switch (classify(event)) {
    case ComposerKey::send:
        event->accept();
        Q_EMIT sendRequested();
        return;
    case ComposerKey::newline:
        event->accept();
        insertNewline();
        return;
    case ComposerKey::paste:
        event->accept();
        if (pasteHandler && pasteHandler())
            return;
        paste();
        return;
    case ComposerKey::other:
        break;
    }
    if (editInOneStep(event)) {
        event->accept();
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool ComposerTextEdit::editInOneStep(const QKeyEvent *event)
{
    if (isReadOnly())
        return false;
    const QTextDocument *doc = document();
    QTextCursor cursor = textCursor();
    const int position = cursor.position();
    const Qt::KeyboardModifiers held = commandModifiers(event->modifiers());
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

void ComposerTextEdit::insertNewline()
{
    // A paragraph break: Qt's own Shift+Return would insert U+2028 instead of "\n", and a
    // block split off a piece would keep its marker and be no break in the text.
    QTextCursor cursor = textCursor();
    cursor.insertBlock(withoutContinuation(cursor.blockFormat()));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void ComposerTextEdit::inputMethodEvent(QInputMethodEvent *event)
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

void ComposerTextEdit::insertFromMimeData(const QMimeData *source)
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

QMimeData *ComposerTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void ComposerTextEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_sinceDoubleClick.start();
        m_doubleClickAt = event->position().toPoint();
    }
}

void ComposerTextEdit::mousePressEvent(QMouseEvent *event)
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

void ComposerTextEdit::mouseMoveEvent(QMouseEvent *event)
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

void ComposerTextEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        m_tripleFrom = m_tripleTo = -1;
}

void ComposerTextEdit::selectParagraphs(int anchor, int position, int top)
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

int ComposerTextEdit::topPosition() const
{
    return cursorForPosition(QPoint(0, 0)).position();
}

void ComposerTextEdit::scrollToPosition(int position)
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

// --- send button ----------------------------------------------------------------------------

QString SendLook::toolTip() const
{
    switch (mode) {
    case Mode::stopGeneration:
        return QStringLiteral("Остановить генерацию");
    case Mode::stopRecognition:
        return QStringLiteral("Остановить распознавание");
    case Mode::send:
        break;
    }
    return enterToSend ? QStringLiteral("Отправить (Enter)") : QStringLiteral("Отправить (Ctrl+Enter)");
}

QString SendLook::accessibleName() const
{
    return mode == Mode::send ? QStringLiteral("Отправить") : QStringLiteral("Остановить");
}

// --- the box ----------------------------------------------------------------------------------

ComposerBox::ComposerBox(QWidget *parent)
    : LayerView(parent)
    , m_text(new ComposerTextEdit(this))
    , m_send(new IconButton(QString(), QString(), this))
    , m_attach(new IconButton(QStringLiteral("paperclip"), QString(), this))
{
    setCornerRadius(kBoxRadius);
    setBorderWidth(1);
    setFixedHeight(ComposerGeometry::kMinHeight);
    setMinimumWidth(160);

    m_text->setFont(Theme::systemFont(14));
    m_text->setPlaceholderText(QStringLiteral("Спросите что-нибудь…"));

    m_send->setFixedSize(kSendSide, kSendSide);
    m_send->setSymbolSize(QSize(kSendSide, kSendSide));
    m_send->setFocusPolicy(Qt::NoFocus);
    m_attach->setFixedSize(kAttachSide, kAttachSide);
    m_attach->setSymbolSize(QSize(kAttachSide - 4, kAttachSide - 4));
    m_attach->setFocusPolicy(Qt::NoFocus);
    m_attach->setAccessibleName(QStringLiteral("Прикрепить PDF/картинки"));
    m_attach->setToolTip(QStringLiteral("Прикрепить PDF/картинки (распознаются при отправке)\n"
                                        "ПКМ — выбор режима или папки"));
    connect(m_send, &QAbstractButton::clicked, this, &ComposerBox::sendClicked);
    connect(m_attach, &QAbstractButton::clicked, this, &ComposerBox::attachClicked);
    // The right button opens the menu of modes on its release, as the left one clicks.
    m_attach->installEventFilter(this);
    connect(m_text, &ComposerTextEdit::sendRequested, this, &ComposerBox::sendKeyPressed);
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        updateHeight();
        Q_EMIT textEdited();
    });

    applyColors();
    applySendIcon();
    m_send->setToolTip(m_look.toolTip());
    m_send->setAccessibleName(m_look.accessibleName());
}

QString ComposerBox::text() const
{
    return m_text->text();
}

bool ComposerBox::isBlank() const
{
    // Stops at the first block with something in it: no copy of a long text per keystroke.
    for (QTextBlock block = m_text->document()->firstBlock(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        if (std::any_of(line.cbegin(), line.cend(), [](QChar c) { return !c.isSpace(); }))
            return false;
    }
    return true;
}

void ComposerBox::setText(const QString &text)
{
    const QSignalBlocker block(m_text);
    m_text->setText(text);
    m_text->moveCursor(QTextCursor::End);
    updateHeight();
}

void ComposerBox::setPlaceholder(const QString &text)
{
    if (m_text->placeholderText() == text)
        return;
    m_text->setPlaceholderText(text);
    // Qt keeps showing the old text until something else repaints the field.
    m_text->viewport()->update();
}

void ComposerBox::setSendLook(const SendLook &look)
{
    if (look == m_look)
        return;
    m_look = look;
    applySendIcon();
    m_send->setToolTip(look.toolTip());
    m_send->setAccessibleName(look.accessibleName());
}

void ComposerBox::setDropHighlight(bool on)
{
    if (on == m_dropHighlight)
        return;
    m_dropHighlight = on;
    applyColors();
}

void ComposerBox::updateHeight()
{
    const double limit = ComposerGeometry::kMaxHeight;
    const int height = ComposerGeometry::heightFor(m_text->usedHeight(limit));
    if (height != this->height())
        setFixedHeight(height);
}

void ComposerBox::resizeEvent(QResizeEvent *event)
{
    LayerView::resizeEvent(event);
    const ComposerGeometry g = ComposerGeometry::of(size());
    m_text->setGeometry(g.text);
    m_send->setGeometry(g.send);
    m_attach->setGeometry(g.attach);
    // Lines rewrap at a new width, so the height may change with it.
    if (g.text.width() != m_textWidth) {
        m_textWidth = g.text.width();
        updateHeight();
    }
}

void ComposerBox::changeEvent(QEvent *event)
{
    LayerView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
        applySendIcon();
    }
}

bool ComposerBox::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_attach && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                                type == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            if (type == QEvent::MouseButtonRelease && m_attach->rect().contains(mouse->position().toPoint()))
                Q_EMIT attachMenuRequested();
            return true;
        }
    }
    if (watched == m_attach && type == QEvent::ContextMenu)
        return true;
    return LayerView::eventFilter(watched, event);
}

QSize ComposerBox::sizeHint() const
{
    return QSize(std::max(width(), minimumWidth()), height());
}

void ComposerBox::applyColors()
{
    Theme::applyLayerColors(this, Theme::vmCardBG(), Theme::vmCardBorder());
    if (m_dropHighlight)
        setLayerBorder(Theme::vmAccent());
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::resolvedColor(this, Theme::labelColor()));
    palette.setColor(QPalette::PlaceholderText, Theme::resolvedColor(this, Theme::placeholderTextColor()));
    m_text->setPalette(palette);
    m_attach->setTint(Theme::resolvedColor(this, Theme::secondaryLabelColor()));
}

void ComposerBox::applySendIcon()
{
    if (m_look.mode != SendLook::Mode::send) {
        m_send->setSymbol(QStringLiteral("stop.circle.fill"));
        m_send->setTint(Theme::resolvedColor(this, Theme::systemRed()));
        return;
    }
    m_send->setSymbol(QStringLiteral("arrow.up.circle.fill"));
    m_send->setTint(m_look.dim ? Theme::resolvedColor(this, Theme::tertiaryLabelColor()) : Theme::vmAccent());
}
