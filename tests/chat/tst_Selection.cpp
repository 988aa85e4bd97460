/*
 * Drives rubber band selection in the chat transcript with synthetic mouse and key events and
 * checks the clipboard, highlights and toasts that follow. Releasing a large enough band over text
 * copies that text at once and leaves a finished selection, which then takes Ctrl+C and Escape
 * ahead of the focused widget until something clears it. Because the drag already copies, tests of
 * a later copy first overwrite the clipboard with other text. SelectionSetup provides the shared
 * starting state and the drags.
 */
#include "support/TestEnv.h"
#include "tst_ChatPaneFixture.h"
#include "ui/chat/Selection.h"
#include "ui/chat/TopBar.h"
#include "ui/widgets/ElidingLabel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>

using namespace Qt::StringLiterals;
using Hit = SelectionHit;

namespace {

// Builds a hit whose single 10 by 10 rectangle starts at the same point as its x and y, so
// position and geometry agree.
Hit hit(const QString &text, double x, double y)
{
    Hit h;
    h.text = text;
    h.x = x;
    h.y = y;
    h.rects = {QRectF(x, y, 10, 10)};
    return h;
}

// Reduces hits to their texts in list order, so a failed comparison prints readable strings.
QStringList texts(const QList<Hit> &hits)
{
    QStringList out;
    for (const Hit &h : hits)
        out.append(h.text);
    return out;
}

// A pane showing three messages, active, the clipboard holding a marker.
struct SelectionSetup : PaneSetup {
    SelectionSetup()
    {
        setMessages({said(Role::user, u"первый вопрос"_s), said(Role::assistant, u"ответ модели"_s),
                     said(Role::user, u"второй вопрос"_s)});
        // Key tests depend on keyboard focus, so the pane has to be the active window before any
        // event is sent.
        pane->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));
        // Set last, so a test that still reads this text knows that nothing was copied.
        QGuiApplication::clipboard()->setText(u"до выделения"_s);
    }

    // Presses, moves in four equal steps and releases, so the band grows over several events as in
    // a real drag. From x = 2 to x = 30 the step is 7 and the moves land on 9, 16, 23 and 30; the
    // last one is the release point.
    void drag(QPointF from, QPointF to)
    {
        QTest::mousePress(window(), Qt::LeftButton, {}, inWindow(from));
        const QPointF step = (to - from) / 4;
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(window(), inWindow(from + step * i));
        QTest::mouseRelease(window(), Qt::LeftButton, {}, inWindow(to));
    }

    // A band over the whole list, started in the left margin.
    void selectAll() { drag(QPointF(4, 4), QPointF(transcript()->width() - 4, contentHeight() - 4)); }

    [[nodiscard]] static QString clipboard() { return QGuiApplication::clipboard()->text(); }
};

} // namespace

class TestSelection final : public QObject {
    Q_OBJECT

private slots:
    void readingOrder_data();
    void readingOrder();
    void bandAcrossThreeCards();
    void smallDragsCopyNothing_data();
    void smallDragsCopyNothing();
    void bandOverNoText();
    void hitsOfAnEmptyArea();
    void clearedSelectionCopiesNothing();
    void keysWithAFinishedSelection_data();
    void keysWithAFinishedSelection();
    void escapeClears();
    void keysWithoutSelectionPass();
    void menuCopyDoesNotFireFirst();
    void focusedSelectionKeepsItsKeys();
    void clicksOutsideClear();
    void chatSwitchClears();
};

void TestSelection::readingOrder_data()
{
    QTest::addColumn<QList<Hit>>("hits");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("by top") << QList<Hit>{hit(u"низ"_s, 0, 50), hit(u"верх"_s, 0, 10)}
                            << QStringList{u"верх"_s, u"низ"_s};
    // Equal y values, so x decides: 20 comes before 300 although it is listed second.
    QTest::newRow("same line, left first")
        << QList<Hit>{hit(u"право"_s, 300, 10), hit(u"лево"_s, 20, 10)} << QStringList{u"лево"_s, u"право"_s};
    // Three hits at one point must keep their input order, which calls for a stable sort.
    QTest::newRow("same place keeps order")
        << QList<Hit>{hit(u"а"_s, 5, 5), hit(u"б"_s, 5, 5), hit(u"в"_s, 5, 5)} << QStringList{u"а"_s, u"б"_s, u"в"_s};
    QTest::newRow("empty") << QList<Hit>{} << QStringList{};
}

void TestSelection::readingOrder()
{
    QFETCH(QList<Hit>, hits);
    // Sorts in place, on the list that QFETCH copied out of the row.
    Selection::sortForReading(hits);
    QTEST(texts(hits), "order");
}

void TestSelection::bandAcrossThreeCards()
{
    SelectionSetup s;
    // The drag is spelled out here because the band has to be inspected while the button is still
    // down, and drag() would already have released it.
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(4, 4)));
    QTest::mouseMove(s.window(), s.inWindow(QPointF(400, 200)));
    QVERIFY(s.transcript()->band() && !s.transcript()->band()->isEmpty());
    const QPointF end(s.transcript()->width() - 4, s.contentHeight() - 4);
    QTest::mouseMove(s.window(), s.inWindow(end));
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(end));
    // The copied text holds one line per message, from top to bottom, with no sender names or
    // other extras between them.
    const QStringList lines = s.clipboard().split(u'\n');
    QCOMPARE(lines, (QStringList{u"первый вопрос"_s, u"ответ модели"_s, u"второй вопрос"_s}));
    QVERIFY(s.transcript()->hasRubberSelection());
    // The band goes; the highlight of what was copied stays.
    QVERIFY(!s.transcript()->band());
    QVERIFY(!s.transcript()->highlights().isEmpty());
    QVERIFY(s.toasts().contains(u"Выделенное скопировано (Ctrl+C — скопировать снова)"_s));
    // Only some platforms have a separate mouse selection clipboard; where it exists it must hold
    // the same text.
    if (QGuiApplication::clipboard()->supportsSelection())
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), s.clipboard());
}

void TestSelection::smallDragsCopyNothing_data()
{
    // Every row starts from the press at (4, 17). The end (7, 20) moves 3 by 3 and shows no band;
    // (400, 20) moves 396 by 3 and (7, 117) moves 3 by 100, and both show one. Length in one
    // direction is thus enough to draw a band, but not enough to copy.
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<bool>("bandWhileDragging");
    QTest::newRow("3 by 3") << QPointF(7, 20) << false;
    QTest::newRow("100 by 3, along a line") << QPointF(400, 20) << true;
    QTest::newRow("3 by 100") << QPointF(7, 117) << true;
}

void TestSelection::smallDragsCopyNothing()
{
    QFETCH(QPointF, to);
    QFETCH(bool, bandWhileDragging);
    SelectionSetup s;
    const QPointF from(4, 17);
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(from));
    QTest::mouseMove(s.window(), s.inWindow(to));
    // Must be read before the release, which removes the band in every row.
    QCOMPARE(s.transcript()->band().has_value(), bandWhileDragging);
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(to));
    QVERIFY(!s.transcript()->band());
    QVERIFY(s.transcript()->highlights().isEmpty());
    QVERIFY(!s.transcript()->hasRubberSelection());
    QCOMPARE(s.clipboard(), u"до выделения"_s);
    QVERIFY(s.toasts().isEmpty());
}

void TestSelection::bandOverNoText()
{
    SelectionSetup s;
    // The band is tall enough to count as a selection but stays within x 2 to 30, the margin left
    // of the text, so it is the lack of hits that prevents the copy.
    s.drag(QPointF(2, 2), QPointF(30, s.contentHeight() - 2));
    QVERIFY(!s.transcript()->hasRubberSelection());
    QCOMPARE(s.clipboard(), u"до выделения"_s);
    QVERIFY(s.toasts().isEmpty());
}

void TestSelection::hitsOfAnEmptyArea()
{
    SelectionSetup s;
    // The first area is a tall strip in the left margin, the second lies far below the three short
    // messages; neither touches text.
    QVERIFY(s.transcript()->currentHits(QRectF(0, 0, 30, 2000)).isEmpty());
    QVERIFY(s.transcript()->currentHits(QRectF(0, 5000, 900, 100)).isEmpty());
    // Two rows: the upper one's lines come first (the answer's header names no model here).
    const QRectF both(0, 0, 900, s.frameAt(1).bottom());
    QCOMPARE(texts(s.transcript()->currentHits(both)), (QStringList{u"первый вопрос"_s, u"ответ модели"_s}));
}

void TestSelection::clearedSelectionCopiesNothing()
{
    SelectionSetup s;
    s.selectAll();
    QVERIFY(s.transcript()->hasRubberSelection());
    s.transcript()->clearRubberSelection();
    QVERIFY(!s.transcript()->hasRubberSelection());
    QVERIFY(s.transcript()->highlights().isEmpty());
    // Replaces what the drag copied, so a copy made by the next call would show.
    QGuiApplication::clipboard()->setText(u"своё"_s);
    // Returns false with nothing selected and leaves the clipboard alone.
    QVERIFY(!s.transcript()->copyRubberSelection());
    QCOMPARE(s.clipboard(), u"своё"_s);
}

void TestSelection::keysWithAFinishedSelection_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("copies");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << u"c"_s << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    // 0x0421 is the Cyrillic letter Es, which sits on the same physical key as the Latin C. The
    // shortcut has to work without switching layouts.
    QTest::newRow("Ctrl+С, Russian layout") << 0x0421 << u"с"_s << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    // The keypad flag is ignored, while Shift, Alt or Meta in the rows below turns the key into a
    // different shortcut that must not copy.
    QTest::newRow("Ctrl+C on the keypad flag")
        << int(Qt::Key_C) << u"c"_s << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << true;
    QTest::newRow("Ctrl+Shift+C") << int(Qt::Key_C) << u"C"_s
                                  << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Alt+C") << int(Qt::Key_C) << u"c"_s
                                << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier) << false;
    QTest::newRow("Meta+C") << int(Qt::Key_C) << u"c"_s << Qt::KeyboardModifiers(Qt::MetaModifier) << false;
    QTest::newRow("C alone") << int(Qt::Key_C) << u"c"_s << Qt::KeyboardModifiers() << false;
}

void TestSelection::keysWithAFinishedSelection()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, copies);
    SelectionSetup s;
    s.selectAll();
    const QString selected = s.clipboard();
    // Without this the clipboard would still equal the selected text from the drag, and the rows
    // that expect no copy would fail.
    QGuiApplication::clipboard()->setText(u"потом другое"_s);
    // Compared as a difference, so only toasts raised by the key press itself count.
    const int toastsBefore = int(s.toasts().count(u"Выделенное скопировано"_s));
    QTest::sendKeyEvent(QTest::Click, s.window(), Qt::Key(key), text, modifiers);
    QCOMPARE(s.clipboard() == selected, copies);
    QCOMPARE(int(s.toasts().count(u"Выделенное скопировано"_s)) - toastsBefore, copies ? 1 : 0);
    // Holds for every row: neither a copy nor an unrelated key ends the selection.
    QVERIFY(s.transcript()->hasRubberSelection());
}

void TestSelection::escapeClears()
{
    SelectionSetup s;
    // Escape, with the composer focused, goes to the selection and not to the composer.
    s.pane->findChild<QPlainTextEdit *>()->setFocus();
    s.selectAll();
    int escapesSeen = 0;
    // Counts the Escape presses that reach the widget it watches. Returning false lets the event
    // continue, so counting does not change what happens.
    struct Counter : QObject {
        int *seen;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape)
                ++*seen;
            return false;
        }
    } counter;
    counter.seen = &escapesSeen;
    // Looked up after the drag, so the filter sits on whichever widget would receive the key now.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    focus->installEventFilter(&counter);
    QTest::keyClick(s.window(), Qt::Key_Escape);
    QVERIFY(!s.transcript()->hasRubberSelection());
    // Zero shows that the selection consumed the key before it was delivered to the focused
    // widget.
    QCOMPARE(escapesSeen, 0);
    // Without a selection Escape passes on.
    QTest::keyClick(s.window(), Qt::Key_Escape);
    QCOMPARE(escapesSeen, 1);
}

void TestSelection::keysWithoutSelectionPass()
{
    SelectionSetup s;
    QTest::keyClick(s.window(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(s.clipboard(), u"до выделения"_s);
    QVERIFY(s.toasts().isEmpty());
}

void TestSelection::menuCopyDoesNotFireFirst()
{
    SelectionSetup s;
    auto *copy = new QAction(u"Копировать"_s, s.pane.get());
    copy->setShortcut(QKeySequence::Copy);
    // An application-wide shortcut would normally win over key handling in the pane, which makes
    // it the hardest rival for Ctrl+C.
    copy->setShortcutContext(Qt::ApplicationShortcut);
    s.pane->addAction(copy);
    int fired = 0;
    connect(copy, &QAction::triggered, this, [&fired] { ++fired; });
    QTest::keyClick(s.window(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(fired, 1); // no selection: the menu's Copy is the one
    s.selectAll();
    const QString selected = s.clipboard();
    QGuiApplication::clipboard()->setText(u"потом"_s);
    QTest::keyClick(s.window(), Qt::Key_C, Qt::ControlModifier);
    // Still 1: the finished selection took the key before the action could fire, and the clipboard
    // below shows that it did the copy.
    QCOMPARE(fired, 1);
    QCOMPARE(s.clipboard(), selected);
}

void TestSelection::focusedSelectionKeepsItsKeys()
{
    SelectionSetup s;
    s.selectAll();
    auto *edit = s.pane->findChild<QPlainTextEdit *>();
    QVERIFY(edit);
    edit->setPlainText(u"текст композитора"_s);
    edit->setFocus();
    // Selected text inside the focused editor is what differs from escapeClears(), where the
    // editor has focus too. Here both keys belong to the editor: Ctrl+C copies its text and Escape
    // leaves the transcript's selection in place.
    edit->selectAll();
    QTest::keyClick(s.window(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(s.clipboard(), u"текст композитора"_s);
    QTest::keyClick(s.window(), Qt::Key_Escape);
    QVERIFY(s.transcript()->hasRubberSelection());
}

void TestSelection::clicksOutsideClear()
{
    SelectionSetup s;
    s.selectAll();
    // A button of a row lies inside the list: the selection stays.
    QVERIFY(s.clickFooter(1, CardFooter::Button::copy));
    QVERIFY(s.transcript()->hasRubberSelection());
    // A click in the top bar drops it.
    QWidget *title = s.pane->topBar()->titleLabel();
    // The event goes to the window, so the centre of the label is first mapped to pane
    // coordinates.
    QTest::mouseClick(s.window(), Qt::LeftButton, {}, title->mapTo(s.pane.get(), title->rect().center()));
    QVERIFY(!s.transcript()->hasRubberSelection());
    // So does one in the composer.
    s.selectAll();
    QVERIFY(s.transcript()->hasRubberSelection());
    QWidget *composer = s.pane->composerBox();
    // Uses the right button, so clearing is not tied to left clicks.
    QTest::mouseClick(s.window(), Qt::RightButton, {}, composer->mapTo(s.pane.get(), QPoint(30, 20)));
    QVERIFY(!s.transcript()->hasRubberSelection());
}

void TestSelection::chatSwitchClears()
{
    SelectionSetup s;
    s.selectAll();
    QVERIFY(s.transcript()->hasRubberSelection());
    // The new chat becomes the selected one. The check follows without waiting, so the selection
    // must be gone by the time newChat() returns.
    s.store->newChat();
    QVERIFY(!s.transcript()->hasRubberSelection());
}

QUENDRA_TEST_GUI_MAIN(TestSelection)
#include "tst_Selection.moc"
