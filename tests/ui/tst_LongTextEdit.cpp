#include "support/KeyInput.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/widgets/LongTextEdit.h"

#include <QApplication>

#include <QClipboard>
#include <QInputMethodEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPiece = LongTextEdit::kPiece;
// A selection that starts near the top of the text instead of near the first piece.
constexpr int kFromTop = std::numeric_limits<int>::min();

// A paragraph of numbered words without a line break, `size` characters long: no two
// places of it read alike, so a character lost or doubled anywhere shows.
QString paragraph(qsizetype size, const QString &word = u"слово"_s)
{
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += word + QString::number(i) + u' ';
    text.truncate(size);
    return text;
}

int pieceCount(const LongTextEdit *edit)
{
    int pieces = 0;
    for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
        pieces += LongTextEdit::continuesParagraph(block) ? 1 : 0;
    return pieces;
}

// The document position where the `n`th piece starts.
int pieceStart(const LongTextEdit *edit, int n = 0)
{
    for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
        if (LongTextEdit::continuesParagraph(block) && n-- == 0)
            return block.position();
    return -1;
}

// A document position as a position in the user's text: each piece boundary before it is
// a character of the document only.
int userPosition(const LongTextEdit *edit, int position)
{
    int boundaries = 0;
    for (QTextBlock block = edit->document()->firstBlock(); block.isValid() && block.position() <= position;
         block = block.next())
        boundaries += LongTextEdit::continuesParagraph(block) ? 1 : 0;
    return position - boundaries;
}

// Whether Qt shapes the block with HarfBuzz: only a block with a format asking for no
// shaping is laid out without.
bool isShaped(const QTextBlock &block)
{
    const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
    return !(formats.size() == 1 && formats.first().start == 0 && formats.first().length >= block.length() &&
             (formats.first().format.fontStyleStrategy() & QFont::PreferNoShaping));
}

// The text put in as the composer puts it back, with the cursor at its end, and the field
// laid out anew (its scroll bar shown) as it is by the time a user's next key or click comes.
void putText(LongTextEdit *edit, const QString &text)
{
    edit->setText(text);
    edit->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
}

void select(LongTextEdit *edit, int from, int to)
{
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
}

// No block is longer than a cut leaves it, and every piece starts where the user's text has
// a grapheme boundary.
bool piecesAreSound(const LongTextEdit *edit)
{
    const QString text = edit->text();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next()) {
        if (block.length() - 1 > 2 * kPiece) {
            qWarning("block at %d holds %d characters", block.position(), block.length() - 1);
            return false;
        }
        if (!LongTextEdit::continuesParagraph(block))
            continue;
        graphemes.setPosition(userPosition(edit, block.position()));
        if (!graphemes.isAtBoundary()) {
            qWarning("piece at %d starts inside a character", block.position());
            return false;
        }
    }
    return true;
}

// The field in a window of its own, as wide as the chat pane's composer and as high as it is
// there at most.
struct Field {
    std::unique_ptr<QWidget> window;
    LongTextEdit *edit = nullptr;

    Field()
        : window(std::make_unique<QWidget>())
        , edit(new LongTextEdit(window.get()))
    {
        // The composer's font and insets at its full height.
        edit->setFont(Theme::systemFont(14));
        edit->setTextMargins(QMargins(6, 8, 6, 7));
        edit->setGeometry(8, 6, 690, 208);
        window->resize(778, 220);
    }

    // Shown and active, with the focus in the field, so keys travel the real path.
    bool showActive() const
    {
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        edit->setFocus(Qt::OtherFocusReason);
        return true;
    }
    [[nodiscard]] QWindow *handle() const { return window->windowHandle(); }
};

} // namespace

// A long paragraph is held in several blocks of the field, and still reads, copies, pastes,
// deletes and undoes as one paragraph.
class TestLongTextEdit final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("atSpaces");
        const QString emoji = u"\U0001F600"_s;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("mixed short lines") << u"а\nбб\n\nввв\n"_s << false << false;
        QTest::newRow("blank lines around paragraphs") << u"\n\nабзац\n\n\nещё\n\n"_s << false << false;
        QTest::newRow("twice a piece: not cut") << paragraph(2 * kPiece) << false << true;
        QTest::newRow("one character more: cut") << paragraph(2 * kPiece + 1) << true << true;
        QTest::newRow("100 KB paragraph") << paragraph(100 * 1024) << true << true;
        QTest::newRow("long paragraph between short lines")
            << u"начало\n"_s + paragraph(10000) + u"\n\nконец\n"_s << true << true;
        QTest::newRow("lines of 100 KB") << QString(paragraph(70) + u'\n').repeated(1500) << false << false;
        QTest::newRow("no white space") << QString(10000, u'ж') << true << false;
        QTest::newRow("emoji without white space") << emoji.repeated(5000) << true << false;
        QTest::newRow("combining marks") << u"е\u0301"_s.repeated(5000) << true << false;
        QTest::newRow("marks after spaces") << u"а \u0301"_s.repeated(3000) << true << false;
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QFETCH(bool, atSpaces);
        LongTextEdit field;
        field.resize(700, 200);
        LongTextEdit *edit = &field;
        edit->setPlainText(u"прежний текст"_s);
        edit->insertPlainText(u" и правка"_s);
        putText(edit, text);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->document()->availableUndoSteps(), 0);
        QCOMPARE(edit->document()->availableRedoSteps(), 0);
        QCOMPARE(pieceCount(edit) > 0, cut);
        QVERIFY(piecesAreSound(edit));
        if (atSpaces)
            for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
                if (LongTextEdit::continuesParagraph(block))
                    QVERIFY(block.previous().text().endsWith(u' '));
        QCOMPARE(edit->isBlank(), text.trimmed().isEmpty());
    }

    // Keys typed into a long paragraph, at its end or inside a piece: the text is what was
    // typed where it was typed, and the paragraph is cut as it grows.
    void typingCutsAsItGrows_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("at"); // -1: the end
        QTest::addColumn<int>("typed");
        QTest::newRow("at the end of one block") << 2 * kPiece - 20 << -1 << 60;
        QTest::newRow("inside a piece of 100 KB") << 100 * 1024 << 50000 << 1700;
    }

    void typingCutsAsItGrows()
    {
        QFETCH(int, length);
        QFETCH(int, at);
        QFETCH(int, typed);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = paragraph(length);
        putText(edit, original);
        const int blocks = edit->blockCount();
        int user = int(original.size());
        if (at >= 0) {
            select(edit, at, at);
            user = userPosition(edit, at);
        }
        const QString keys = paragraph(typed, u"абв"_s);
        typeInto(f.handle(), keys);
        QTRY_VERIFY(edit->blockCount() > blocks);
        QCOMPARE(edit->text(), QString(original).insert(user, keys));
        QVERIFY(piecesAreSound(edit));
        QCOMPARE(userPosition(edit, edit->textCursor().position()), user + typed);
    }

    // A paragraph typed at its end is cut where its lines start, so that it wraps as one
    // paragraph would: no short line where a piece ends.
    void typedParagraphWrapsAsOne()
    {
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString typed = paragraph(3 * kPiece + 300);
        typeInto(f.handle(), typed);
        QTRY_COMPARE(pieceCount(edit), 2);
        QCOMPARE(edit->text(), typed);
        QList<int> starts;
        for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
            for (int i = 0; i < block.layout()->lineCount(); ++i)
                starts.append(userPosition(edit, block.position() + block.layout()->lineAt(i).textStart()));
        // The same text as one block of the field's width, font and format.
        const QTextLayout *first = edit->document()->firstBlock().layout();
        QTextLayout whole(typed, edit->font());
        whole.setTextOption(edit->document()->defaultTextOption());
        whole.setFormats(first->formats());
        QList<int> expected;
        whole.beginLayout();
        for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
            line.setLineWidth(first->lineAt(0).width());
            expected.append(line.textStart());
        }
        whole.endLayout();
        QCOMPARE(starts, expected);
    }

    // Return as a line break, at every place of a piece boundary: always a real "\n".
    void newlineInPiece_data()
    {
        QTest::addColumn<int>("offset"); // from the first piece's start
        QTest::newRow("inside a piece") << 40;
        QTest::newRow("at a piece's start") << 0;
        QTest::newRow("at the end of the block before") << -1;
    }

    void newlineInPiece()
    {
        QFETCH(int, offset);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = paragraph(4000);
        putText(edit, original);
        const int at = pieceStart(edit) + offset;
        QVERIFY(at > 0);
        select(edit, at, at);
        const int user = userPosition(edit, at);
        QTest::keyClick(f.handle(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(edit->text(), QString(original).insert(user, u'\n'));
        typeInto(f.handle(), u"ю"_s);
        QCOMPARE(edit->text(), QString(original).insert(user, u"\nю"_s));
    }

    // Ctrl+V of lines into a piece, over a selection or not: the lines' breaks are real,
    // a long pasted paragraph is cut at once, and one undo takes the paste back.
    void pasteIntoPiece_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected"); // the pasted text as the user's text holds it
        QTest::addColumn<int>("selected");     // characters selected across the boundary
        QTest::newRow("lines into a piece") << u"один\nдва\r\nтри\n"_s << u"один\nдва\nтри\n"_s << 0;
        QTest::newRow("lines over a selection across a boundary") << u"раз\n\nдва"_s << u"раз\n\nдва"_s << 30;
        const QString longLine = paragraph(9000, u"вставка"_s);
        QTest::newRow("a long paragraph and a line") << longLine + u"\nстрока"_s << longLine + u"\nстрока"_s << 0;
    }

    void pasteIntoPiece()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        QFETCH(int, selected);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = paragraph(5000);
        putText(edit, original);
        const int at = pieceStart(edit) - selected / 2;
        select(edit, at, at + selected);
        const int from = userPosition(edit, at);
        const int to = userPosition(edit, at + selected);
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(f.handle(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString(original).replace(from, to - from, expected));
        QVERIFY(piecesAreSound(edit));
        QCoreApplication::processEvents();
        QTest::keyClick(f.handle(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), original);
    }

    // Copy and cut of a selection across a piece boundary give the user's text, with no
    // line break; a real break in the selection stays.
    void copyAcrossBoundary_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("before"); // short lines before the long paragraph
        QTest::addColumn<int>("from");       // from the first piece's start
        QTest::addColumn<int>("to");
        QTest::newRow("copy across a boundary") << int(Qt::Key_C) << QString() << -10 << 10;
        QTest::newRow("cut across a boundary") << int(Qt::Key_X) << QString() << -10 << 10;
        QTest::newRow("copy ending at a piece's start") << int(Qt::Key_C) << QString() << -5 << 0;
        QTest::newRow("copy across a line break and a boundary") << int(Qt::Key_C) << u"строка\n"_s << kFromTop << 3;
    }

    void copyAcrossBoundary()
    {
        QFETCH(int, key);
        QFETCH(QString, before);
        QFETCH(int, from);
        QFETCH(int, to);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = before + paragraph(4000);
        putText(edit, original);
        const int start = pieceStart(edit);
        const int first = from == kFromTop ? 2 : start + from;
        select(edit, first, start + to);
        const int userFrom = userPosition(edit, first);
        const int userTo = userPosition(edit, start + to);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(f.handle(), Qt::Key(key), Qt::ControlModifier);
        const QString selected = original.mid(userFrom, userTo - userFrom);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
        QCOMPARE(selected.contains(u'\n'), !before.isEmpty());
        QCOMPARE(edit->text(), key == Qt::Key_X ? QString(original).remove(userFrom, userTo - userFrom) : original);
    }

    // Deleting keys at a piece boundary delete a character of the user's text (the boundary
    // alone is none); one undo brings it back.
    void deleteAtBoundary_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("offset"); // the cursor, from the first piece's start
        QTest::addColumn<QString>("deletes");
        const auto none = Qt::KeyboardModifiers();
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Backspace at a piece's start") << int(Qt::Key_Backspace) << none << 0 << u"character before"_s;
        QTest::newRow("Shift+Backspace at a piece's start")
            << int(Qt::Key_Backspace) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0 << u"character before"_s;
        QTest::newRow("Ctrl+Backspace at a piece's start") << int(Qt::Key_Backspace) << ctrl << 0 << u"word before"_s;
        QTest::newRow("Delete at the end of the block before a piece")
            << int(Qt::Key_Delete) << none << -1 << u"character after"_s;
        QTest::newRow("Ctrl+Delete at the end of the block before a piece")
            << int(Qt::Key_Delete) << ctrl << -1 << u"word after"_s;
        QTest::newRow("Backspace inside a piece") << int(Qt::Key_Backspace) << none << 3 << u"third character after"_s;
    }

    void deleteAtBoundary()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, offset);
        QFETCH(QString, deletes);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = paragraph(4000);
        putText(edit, original);
        const int start = pieceStart(edit);
        // Cuts are made after white space: the boundary is a word's start.
        const int boundary = userPosition(edit, start);
        QCOMPARE(original.at(boundary - 1), u' ');
        select(edit, start + offset, start + offset);
        QTest::keyClick(f.handle(), Qt::Key(key), modifiers);
        QString expected = original;
        if (deletes == u"character before")
            expected.remove(boundary - 1, 1);
        else if (deletes == u"word before")
            expected.remove(original.lastIndexOf(u' ', boundary - 2) + 1,
                            boundary - original.lastIndexOf(u' ', boundary - 2) - 1);
        else if (deletes == u"character after")
            expected.remove(boundary, 1);
        else if (deletes == u"word after")
            expected.remove(boundary, original.indexOf(u' ', boundary) + 1 - boundary);
        else
            expected.remove(boundary + 2, 1);
        QCOMPARE(edit->text(), expected);
        QCoreApplication::processEvents();
        QTest::keyClick(f.handle(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), original);
    }

    // Backspace at a real line break joins two paragraphs, and a paragraph grown too long
    // is cut within the same undo step.
    void joinedParagraphsAreCut()
    {
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        // Each short enough to stay whole, together too long.
        const QString first = paragraph(kPiece + kPiece / 2);
        const QString second = paragraph(kPiece + kPiece / 2, u"слог"_s);
        putText(edit, first + u'\n' + second);
        QCOMPARE(edit->blockCount(), 2);
        select(edit, int(first.size()) + 1, int(first.size()) + 1);
        QTest::keyClick(f.handle(), Qt::Key_Backspace);
        QTRY_VERIFY(pieceCount(edit) > 0);
        QCOMPARE(edit->text(), first + second);
        QVERIFY(piecesAreSound(edit));
        QTest::keyClick(f.handle(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), first + u'\n' + second);
        QCOMPARE(pieceCount(edit), 0);
    }

    // The key that makes a block too long and the cut after it are one undo step: undo gives
    // the earlier text, redo the typed one, and the cut pass leaves the redo steps alone.
    void undoAndRedoOfTypingThatCut()
    {
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        QWindow *window = f.handle();
        const QString original = paragraph(2 * kPiece);
        putText(edit, original);
        QCOMPARE(edit->blockCount(), 1);
        typeInto(window, u"ж"_s);
        QTRY_COMPARE(edit->blockCount(), 2);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), original);
        QCOMPARE(edit->blockCount(), 1);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(edit->document()->isRedoAvailable());
        const QKeyCombination redo = QKeySequence(QKeySequence::Redo)[0];
        QTest::keyClick(window, redo.key(), redo.keyboardModifiers());
        QCOMPARE(edit->text(), original + u"ж"_s);
        QCOMPARE(edit->blockCount(), 2);
    }

    // An input method that commits line breaks inside a piece makes real ones.
    void inputMethodLineBreaksInPiece()
    {
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = paragraph(4000);
        putText(edit, original);
        const int at = pieceStart(edit) + 20;
        select(edit, at, at);
        const int user = userPosition(edit, at);
        QInputMethodEvent commit;
        commit.setCommitString(u"да\nнет\r\n"_s);
        QApplication::sendEvent(edit, &commit);
        QCOMPARE(edit->text(), QString(original).insert(user, u"да\nнет\n"_s));
        QTest::keyClick(f.handle(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), original);
    }

    // The field repaints only the lines an edit changed: what is on screen after the edit is
    // what a repaint of the whole field draws.
    void editsRepaintWhatChanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at"); // from the end of the text
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("backspaces");
        const QString long_ = paragraph(1500);
        QTest::newRow("a word at the end") << long_ << 0 << 0 << u"ещё слово"_s << 0;
        QTest::newRow("a word in an early line rewraps the rest") << long_ << 900 << 0 << u"вставка "_s << 0;
        QTest::newRow("deleting pulls words up") << long_ << 900 << 0 << QString() << 12;
        QTest::newRow("a selection over lines replaced") << long_ << 600 << 250 << u"замена"_s << 0;
        QTest::newRow("a long word pushes the line's end down") << long_ << 700 << 0 << QString(60, u'ш') << 0;
        QTest::newRow("short lines") << QString(paragraph(40) + u'\n').repeated(12) << 90 << 0 << u"ab"_s << 3;
    }

    void editsRepaintWhatChanged()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QFETCH(int, selected);
        QFETCH(QString, typed);
        QFETCH(int, backspaces);
        // A steady cursor, so that two pictures of the field differ only where it is stale.
        const int flash = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        const auto restore = qScopeGuard([flash] { QApplication::setCursorFlashTime(flash); });
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        putText(edit, text);
        const int end = edit->document()->characterCount() - 1;
        select(edit, end - at - selected, end - at);
        const auto onScreen = [&] {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            const QRect field(edit->viewport()->mapTo(f.window.get(), QPoint()), edit->viewport()->size());
            return edit->screen()
                ->grabWindow(f.window->winId(), field.x(), field.y(), field.width(), field.height())
                .toImage();
        };
        (void)onScreen();
        typeInto(f.handle(), typed);
        for (int i = 0; i < backspaces; ++i)
            QTest::keyClick(f.handle(), Qt::Key_Backspace);
        const QImage edited = onScreen();
        edit->viewport()->repaint();
        const QImage repainted = onScreen();
        QVERIFY(!edited.isNull());
        QCOMPARE(edited, repainted);
    }

    // A block of alphabetic text is laid out without HarfBuzz; a block with an emoji, a
    // combining mark or another script keeps shaping.
    void plainBlocksSkipShaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shaped");
        QTest::newRow("Russian and English with punctuation")
            << u"Привет, world — «ок»… №5 за 10 ₽"_s << false;
        QTest::newRow("an emoji") << u"да \U0001F600 нет"_s << true;
        QTest::newRow("a skin-tone emoji alone") << u"\U0001F44D\U0001F3FD"_s << true;
        QTest::newRow("a combining mark") << u"сло\u0301во"_s << true;
        QTest::newRow("another script") << u"текст עברית"_s << true;
    }

    void plainBlocksSkipShaping()
    {
        QFETCH(QString, text);
        QFETCH(bool, shaped);
        LongTextEdit edit;
        edit.setText(u"строка\n"_s + text);
        const QTextBlock first = edit.document()->firstBlock();
        QVERIFY(!isShaped(first));
        QCOMPARE(isShaped(first.next()), shaped);
        QCOMPARE(edit.text(), u"строка\n"_s + text);
    }

    // An emoji typed into a piece makes that piece alone shaped; deleting it makes the piece
    // plain again.
    void shapingFollowsTyping()
    {
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        const QString original = paragraph(5 * kPiece);
        putText(edit, original);
        const int at = pieceStart(edit, 1) + 10;
        select(edit, at, at);
        const int user = userPosition(edit, at);
        const QString emoji = u"\U0001F600"_s;
        QTest::sendKeyEvent(QTest::Click, f.handle(), Qt::Key(0), emoji, Qt::NoModifier);
        QCOMPARE(edit->text(), QString(original).insert(user, emoji));
        for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
            QCOMPARE(isShaped(block), block.contains(at));
        QTest::keyClick(f.handle(), Qt::Key_Backspace);
        QCOMPARE(edit->text(), original);
        for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
            QVERIFY(!isShaped(block));
    }

    // The field wraps at its width and never scrolls sideways, however near its edge the
    // typed lines end, shaped or not.
    void neverScrollsSideways_data()
    {
        QTest::addColumn<QString>("words");
        QTest::newRow("English") << u"and then some more words typed at the very end of it all "_s;
        QTest::newRow("Russian") << u"и ещё немного слов в самом конце длинного абзаца "_s;
        QTest::newRow("with an emoji") << u"слово \U0001F600 и word "_s;
    }

    void neverScrollsSideways()
    {
        QFETCH(QString, words);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        putText(edit, words.repeated(20));
        edit->moveCursor(QTextCursor::End);
        int scrolled = 0;
        for (int round = 0; round < 12; ++round)
            for (const char32_t ch : words.toUcs4()) {
                QTest::sendKeyEvent(QTest::Click, f.handle(), Qt::Key(0), QString::fromUcs4(&ch, 1), Qt::NoModifier);
                scrolled += edit->horizontalScrollBar()->value() != 0 ? 1 : 0;
            }
        QCOMPARE(scrolled, 0);
        QCOMPARE(edit->text(), words.repeated(32));
    }

    // A triple click selects the paragraph under the mouse with its line break, as in any
    // field, however many pieces it is held in; a drag after it extends by paragraphs.
    void tripleClickSelectsTheParagraph_data()
    {
        QTest::addColumn<int>("clicked"); // the paragraph clicked, by number
        QTest::addColumn<int>("into");    // characters into it
        QTest::addColumn<int>("dragTo");  // the paragraph dragged to, or -1
        QTest::addColumn<QString>("selected");
        const QString head = u"первая строка"_s;
        const QString long_ = paragraph(5 * kPiece);
        const QString tail = u"последняя строка"_s;
        QTest::newRow("a long paragraph, in its third piece") << 1 << 2 * kPiece + 40 << -1 << long_ + u'\n';
        QTest::newRow("a short line") << 0 << 3 << -1 << head + u'\n';
        QTest::newRow("the last line") << 2 << 3 << -1 << tail;
        QTest::newRow("dragged down a line") << 1 << 5 * kPiece - 20 << 2 << long_ + u'\n' + tail;
        QTest::newRow("dragged up a line") << 1 << 20 << 0 << head + u'\n' + long_ + u'\n';
    }

    void tripleClickSelectsTheParagraph()
    {
        QFETCH(int, clicked);
        QFETCH(int, into);
        QFETCH(int, dragTo);
        QFETCH(QString, selected);
        Field f;
        QVERIFY(f.showActive());
        LongTextEdit *edit = f.edit;
        putText(edit, u"первая строка\n"_s + paragraph(5 * kPiece) + u"\nпоследняя строка"_s);
        const auto cursorIn = [edit](int paragraph, int offset) {
            QTextBlock block = edit->document()->firstBlock();
            for (int n = 0; n < paragraph; block = block.next())
                n += LongTextEdit::continuesParagraph(block.next()) ? 0 : 1;
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + offset);
            return cursor;
        };
        edit->setTextCursor(cursorIn(clicked, into));
        edit->centerCursor();
        const QPoint at = edit->cursorRect().center();
        const QPoint to = dragTo < 0 ? at : edit->cursorRect(cursorIn(dragTo, 3)).center();
        QWidget *viewport = edit->viewport();
        QVERIFY(viewport->rect().contains(to));
        // The view stays: the same text lies under the mouse.
        const int under = edit->cursorForPosition(to).position();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QCOMPARE(edit->cursorForPosition(to).position(), under);
        if (dragTo >= 0) {
            QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &move);
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(f.handle(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    }
};

QUENDRA_TEST_GUI_MAIN(TestLongTextEdit)
#include "tst_LongTextEdit.moc"
