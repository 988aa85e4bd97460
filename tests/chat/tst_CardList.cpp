/*
 * Drives the chat pane's message list through a PaneSetup, which holds the pane, its store and a
 * fake server, and checks where rows stand, when they are laid out again and what sending, editing
 * and deleting do to the chat. A test fills the chat directly or queues a reply and calls the
 * store's send(), then reads the transcript, its layout and its scroll bar. Plain QCOMPARE and
 * QVERIFY demand that an effect is there when the call returns; the QTRY_ forms let the event loop
 * run first. Layout counters are compared with a value read beforehand, so the order of reading
 * and acting matters.
 */
#include "support/TestEnv.h"
#include "tst_ChatPaneFixture.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/ComposerController.h"
#include "ui/chat/MessageActions.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/TopBar.h"
#include "ui/views/TextBlock.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// Long enough to wrap over several lines, which makes rows tall and a chat of a few dozen messages
// scroll. The number tells one paragraph from the next.
QString paragraph(int i)
{
    return u"Абзац номер %1: достаточно длинный текст, чтобы карточка заняла несколько строк и список "
           u"прокручивался, когда сообщений много."_s.arg(i);
}

// Pair i becomes a question at index 2i and an answer at 2i + 1; the answer holds paragraphs i and
// i + 1, split by a blank line. longChat(20) thus gives 40 messages and ends with an answer, which
// the tests that append to the last message rely on. Zero pairs give an empty list.
QList<ChatMessage> longChat(int pairs)
{
    QList<ChatMessage> out;
    for (int i = 0; i < pairs; ++i) {
        out.append(said(Role::user, u"Вопрос %1"_s.arg(i)));
        out.append(said(Role::assistant, paragraph(i) + u"\n\n"_s + paragraph(i + 1)));
    }
    return out;
}

// Looks for a message box among the window's children again and again, running the event loop in
// between, until one is visible or 3 seconds have passed. The result is null when no box was ever
// created, so callers check it before use. This works because the delete question does not block:
// the click that raised it has already returned.
QMessageBox *question(QWidget *window)
{
    QMessageBox *box = nullptr;
    (void)QTest::qWaitFor([&] { return (box = window->findChild<QMessageBox *>()) && box->isVisible(); }, 3000);
    return box;
}

// Matches the whole label, so a changed caption makes this return null. The cast also gives null
// if the matching button is not a QPushButton.
QPushButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

// Clicks through the top-level window at the widget's centre, so Qt finds the receiver by position
// as it does for a real mouse. A widget of 100 by 30 at (20, 200) has its centre at (49, 14) and
// is clicked at (69, 214). The native window must exist already, which is why the tests wait for a
// message box to be exposed before they click in it.
void click(QWidget *w)
{
    QWidget *top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

} // namespace

// Qt Test finds the private slots by itself and runs them in the order of declaration; a slot
// ending in _data fills the table for its namesake, which then runs once per row. No state passes
// between tests, since each one builds its own PaneSetup.
class TestCardList final : public QObject {
    Q_OBJECT

private slots:
    void emptyChatIsShort();
    void rowsStandInTheColumn_data();
    void rowsStandInTheColumn();
    void streamingRowIsThrottled();
    void followsTheEndUntilScrolledUp();
    void sentMessageBringsTheEndIntoView();
    void sameChatKeepsScrollPosition();
    void longChatBuildsWhatIsInView();
    void mouseHeldPostponesRows();
    void resizeWhileHeldLaysOut();
    void doubleClickCountsAsPress();
    void lostReleaseDoesNotFreeze();
    void deactivationReleases();
    void deleteWithoutQuestion_data();
    void deleteWithoutQuestion();
    void deleteWithQuestion_data();
    void deleteWithQuestion();
    void deleteDecidesAgainWhenConfirmed();
    void deleteAfterChatSwitchDoesNothing();
    void deleteStopsTheRunningAnswer();
    void lastAssistantFollowsEveryUpdate();
    void editRefusedWhileAnswering();
    void savedEditShowsItsTextAndGivesTheKeyboardBack();
    void fontSizeLaysRowsOutOnce();
    void switchShowsTheEnd();
    void modelMenuStaysDuringStream();
    void cutStreamEndsTheSpinner();
};

// With no rows the content is still 36 high: the top margin of 16, where a first row would start,
// and 20 below. The default pane is 900 wide, a width that later tests count on when they expect a
// column of 820.
void TestCardList::emptyChatIsShort()
{
    PaneSetup s;
    QVERIFY(s.chat().messages.isEmpty());
    QCOMPARE(s.transcript()->transcriptLayout().size(), qsizetype(0));
    QCOMPARE(s.contentHeight(), 36.0);
    QCOMPARE(s.transcript()->width(), 900);
}

// The expected column edges follow from the pane's width: 900 leaves a column of 820 centred
// between 40 and 860, while 500 is too narrow for that and keeps 20 free on both sides, from 20 to
// 480.
void TestCardList::rowsStandInTheColumn_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::newRow("900") << 900 << 40.0 << 860.0;
    QTest::newRow("500") << 500 << 20.0 << 480.0;
}

// Four messages cover the cases of the column: a short bubble, an answer, a system message that is
// hidden but still has its place in the layout, and a bubble wide enough to reach the width limit.
void TestCardList::rowsStandInTheColumn()
{
    QFETCH(int, width);
    QFETCH(double, left);
    QFETCH(double, right);
    PaneSetup s(QSize(width, 700));
    // The 400 letters form one word without a space, so the last bubble can stay within its limit
    // only if the word itself is broken.
    s.setMessages({said(Role::user, u"Короткий вопрос"_s), said(Role::assistant, paragraph(1)),
                   said(Role::system, u"скрыто"_s), said(Role::user, QString(400, u'ж'))});
    QCOMPARE(s.transcript()->transcriptLayout().size(), qsizetype(4));
    const QRectF q = s.frameAt(0);
    const QRectF a = s.frameAt(1);
    const QRectF sys = s.frameAt(2);
    const QRectF longQ = s.frameAt(3);
    // Bubbles right-aligned in the column, answers at its left edge.
    QCOMPARE(q.right(), right);
    // The frame kept by the layout and the row widget must agree in width, or the bubble would be
    // painted at another place than the one computed for it.
    QCOMPARE(q.width(), s.rowAt(0)->width());
    QCOMPARE(a.left(), left);
    // A bubble is limited to 600 or to the column, whichever is smaller: at a pane width of 900
    // that is min(600, 820) = 600, at 500 it is min(600, 460) = 460.
    QVERIFY(longQ.width() <= std::min(600.0, right - left));
    QCOMPARE(longQ.right(), right);
    // Stacked from y 16, 14 apart; a system message takes no height but its gap.
    QCOMPARE(q.top(), 16.0);
    QCOMPARE(a.top(), q.bottom() + 14);
    QCOMPARE(sys.height(), 0.0);
    QCOMPARE(longQ.top(), sys.top() + 14);
    // The 34 under the last row are the usual gap of 14 and the bottom margin of 20, the same
    // margin that makes an empty chat 36 high.
    QCOMPARE(s.contentHeight(), longQ.bottom() + 34);
}

// Counts store announcements against layouts of the answer's row while 24 pieces arrive. The row
// must skip many layouts on the way, yet end up with the whole text, because a pass scheduled for
// later catches up on the last skipped one.
void TestCardList::streamingRowIsThrottled()
{
    PaneSetup s;
    QStringList pieces;
    for (int i = 0; i < 24; ++i)
        pieces.append(u"слово%1 "_s.arg(i));
    s.server.enqueue(PaneSetup::openStream(pieces, 50));
    QVERIFY(s.store->send(u"Напиши много слов"_s, {}));
    QTRY_VERIFY(s.store->streamingMessageID());
    const QUuid answer = *s.store->streamingMessageID();
    QTRY_VERIFY(s.transcript()->row(answer));

    // Every announcement of the stream: count the row's layouts.
    int notifications = 0;
    // Counting starts once the row exists, so the layout that first built it is left out.
    // Announcements sent before this point are missed too, which is why 20 are asked for below and
    // not 24.
    qint64 seen = s.transcript()->rowLayouts();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    // Context object of the connection. It is declared after the locals that the lambda captures
    // and so is destroyed before them, which disconnects the lambda while they are still alive.
    QObject listening;
    connect(s.store.get(), &AppStore::changed, &listening, [&] {
        ++notifications;
        // The counter is compared at announcements, so several layouts between two of them add one
        // entry to the list.
        if (s.transcript()->rowLayouts() != seen) {
            seen = s.transcript()->rowLayouts();
            at.append(clock.elapsed());
        }
    });
    const QString full = pieces.join(QString());
    QTRY_VERIFY_WITH_TIMEOUT(s.chat().messages.last().content == full, 10000);
    // The catch-up pass shows what the last skipped layout would have shown.
    const auto shown = [&] {
        // The row is looked up anew at each call, and a missing row or one without blocks gives an
        // empty string, so the QTRY below keeps waiting instead of reading through a null pointer.
        // The huge rectangle is meant to take in all blocks, whatever the row's height.
        const MessageRow *row = s.transcript()->row(answer);
        const QList<RowContent::Placed> blocks =
            row ? const_cast<MessageRow *>(row)->content().blocksIn(QRectF(0, 0, 1e6, 1e6))
                : QList<RowContent::Placed>();
        return blocks.isEmpty() ? QString() : blocks.first().block->plainText();
    };
    // The pieces end in a space, so the joined text does too; the shown block does not carry it,
    // hence the trimmed comparison.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), full.trimmed(), 3000);
    QTRY_VERIFY(!s.transcript()->relayoutScheduled());
    QVERIFY2(notifications >= 20, qPrintable(QString::number(notifications)));
    // The division is of integers: with 24 announcements at most 11 of them may find a new layout.
    QVERIFY2(at.size() < notifications / 2, qPrintable(u"%1 layouts"_s.arg(at.size())));
    // It followed the end while the user did not scroll, and shows the whole answer.
    QVERIFY(s.transcript()->stickToBottom());
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
}

// The list follows the end while the scroll bar is less than 80 from its maximum. The test stands
// on both sides of that limit, at 81 and at 79, and appends text each time to see whether the view
// moves.
void TestCardList::followsTheEndUntilScrolledUp()
{
    PaneSetup s;
    s.setMessages(longChat(20));
    // Enough room to scroll is a precondition here: with a short list, a value 81 below the
    // maximum would be cut off at 0 and prove nothing.
    QVERIFY(s.bar()->maximum() > 300);
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
    const QUuid last = s.chat().messages.last().id;

    s.appendText(last, u"\n\n"_s + paragraph(99));
    QCOMPARE(s.bar()->value(), s.bar()->maximum());

    // Scrolled up by more than 80: the list stays where the user left it.
    s.bar()->setValue(s.bar()->maximum() - 81);
    QVERIFY(!s.transcript()->stickToBottom());
    const int kept = s.bar()->value();
    s.appendText(last, u"\n\n"_s + paragraph(100));
    QCOMPARE(s.bar()->value(), kept);
    // The kept value plus 81 is the old maximum, so this makes sure the content really grew while
    // the position stayed.
    QVERIFY(s.bar()->maximum() > kept + 81);

    // Back within 80 of the end: it follows again.
    s.bar()->setValue(s.bar()->maximum() - 79);
    QVERIFY(s.transcript()->stickToBottom());
    s.appendText(last, u"\n\n"_s + paragraph(101));
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
}

void TestCardList::sentMessageBringsTheEndIntoView()
{
    // A long message makes the composer grow over the list; sending it (the question and the
    // empty answer come in one announcement) shows both, wherever the user had scrolled to.
    PaneSetup s;
    s.setMessages(longChat(30));
    s.bar()->setValue(s.bar()->maximum() / 2);
    QVERIFY(!s.transcript()->stickToBottom());
    const int listHeight = s.transcript()->height();
    // The composer and the list share the pane's height, so twelve lines of text take height from
    // the list, and sending gives it back. The end has to be in view after that second change of
    // height as well.
    s.pane->composer()->composerBox()->setText(u"Длинный вопрос\n"_s.repeated(12));
    QTRY_VERIFY(s.transcript()->height() < listHeight);
    s.server.enqueue(PaneSetup::openStream({u"ответ"_s}, 0));
    s.pane->composer()->sendCurrentText();
    // 30 pairs are 60 messages; the question and its answer make 62, so the new rows are 60 and
    // 61.
    QTRY_COMPARE(s.chat().messages.size(), 62);
    QTRY_VERIFY(s.transcript()->height() >= listHeight);
    QVERIFY(s.transcript()->stickToBottom());
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
    const double top = s.transcript()->scrollY();
    QVERIFY(s.frameAt(60).top() >= top);
    QVERIFY(s.frameAt(61).bottom() <= top + s.transcript()->height());
}

// Takes the row at the top edge of the view and how far the view has cut into it. Comparing this
// distance, and not the bare scroll value, keeps the check right even if rows above get another
// height during the update.
void TestCardList::sameChatKeepsScrollPosition()
{
    PaneSetup s;
    s.setMessages(longChat(20));
    s.bar()->setValue(100);
    const qsizetype top = s.transcript()->transcriptLayout().indexAt(s.transcript()->scrollY());
    const double offset = s.transcript()->scrollY() - s.frameAt(top).top();
    s.store->renameChat(s.chatID(), u"другое имя"_s);
    // What the user reads stays where it was.
    QCOMPARE(s.transcript()->scrollY() - s.frameAt(top).top(), offset);
}

// Rows are created for what is in view, and the layout uses estimated heights for the rest. The
// count of built rows has to stay far below the 600 messages, and rows that leave the view have to
// be dropped again.
void TestCardList::longChatBuildsWhatIsInView()
{
    PaneSetup s;
    QList<ChatMessage> messages;
    for (int i = 0; i < 600; ++i)
        messages.append(said(i % 2 ? Role::assistant : Role::user, paragraph(i) + u"\n\n"_s + paragraph(i + 1)));
    // Read before the new chat is made, so the limit of 40 also covers whatever rows the switch
    // itself builds.
    const qint64 before = s.transcript()->rowsBuilt();
    s.store->newChat();
    s.setMessages(messages);
    // The end is in view and laid out; rows far above wait with an estimated height.
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
    QVERIFY(s.transcript()->rowsBuilt() - before < 40);
    QVERIFY(s.transcript()->transcriptLayout().estimatedCount() > 500);
    QVERIFY(s.rowAt(599) && s.rowAt(599)->isLaidOut());
    QVERIFY(!s.rowAt(0));
    // Scrolled to the top: what comes into view is built at once, and the end lets go.
    s.bar()->setValue(0);
    QVERIFY(s.rowAt(0) && s.rowAt(0)->isLaidOut());
    QVERIFY(!s.rowAt(599));
    // Nothing goes on afterwards.
    const qint64 built = s.transcript()->rowsBuilt();
    // Gives the event loop time to run anything still scheduled; the unchanged count shows that
    // the remaining rows are not built in the background.
    QTest::qWait(100);
    QCOMPARE(s.transcript()->rowsBuilt(), built);
}

// While the button is down, a change of content may not move rows under the pointer: the layout is
// noted as pending and made up for after the release.
void TestCardList::mouseHeldPostponesRows()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"короткий ответ"_s)});
    const double height = s.frameAt(1).height();
    const qint64 layouts = s.transcript()->rowLayouts();
    // Held down in the gap above the first row.
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    QVERIFY(s.transcript()->mouseIsDown());
    s.appendText(s.idAt(1), u"\n\n"_s + paragraph(1) + u"\n\n"_s + paragraph(2));
    QCOMPARE(s.transcript()->rowLayouts(), layouts);
    QCOMPARE(s.frameAt(1).height(), height);
    QVERIFY(s.transcript()->pendingRelayout());
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    // The pending mark is gone as soon as the release is handled; the new height may come a little
    // later, so it is waited for.
    QVERIFY(!s.transcript()->pendingRelayout());
    QTRY_VERIFY(s.frameAt(1).height() > height);
}

// A new width is the exception to waiting for the mouse: text laid out for 820 would not fit a
// column of 460. The rows follow the resize at once although the button is still down.
void TestCardList::resizeWhileHeldLaysOut()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, paragraph(1) + paragraph(2))});
    QCOMPARE(s.rowAt(1)->available(), 820.0);
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    s.pane->resize(500, 700);
    QCOMPARE(s.rowAt(1)->available(), 460.0);
    QCOMPARE(s.frameAt(1).left(), 20.0);
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(250, 6)));
}

// Presses, releases and presses again at one point. The second press must hold back rows as the
// first one does, and its release must let the pending text through.
void TestCardList::doubleClickCountsAsPress()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    const QPoint at = s.inWindow(QPointF(450, 6));
    QTest::mousePress(s.window(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, at);
    QVERIFY(!s.transcript()->mouseIsDown());
    // The second press of a double click is held like any other.
    QTest::mousePress(s.window(), Qt::LeftButton, {}, at);
    QVERIFY(s.transcript()->mouseIsDown());
    s.appendText(s.idAt(1), u" и ещё"_s);
    QVERIFY(s.transcript()->pendingRelayout());
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, at);
    QTRY_VERIFY(!s.transcript()->pendingRelayout());
    QTRY_VERIFY(
        s.rowAt(1)->content().blocksIn(QRectF(0, 0, 1e6, 1e6)).value(0).block->plainText().endsWith(u"и ещё"_s));
}

void TestCardList::lostReleaseDoesNotFreeze()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    // A press the pane saw whose release went elsewhere: the platform holds no button.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), s.transcript()->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the widget, the event does not pass through the window system layer, so
    // Qt's application-wide button state stays empty. The transcript has to go by that state: if
    // it trusted the press alone, rows would wait for a release that does not come.
    QApplication::sendEvent(s.transcript(), &press);
    QVERIFY(!s.transcript()->mouseIsDown());
    const double height = s.frameAt(1).height();
    s.appendText(s.idAt(1), u"\n\n"_s + paragraph(3));
    QVERIFY(!s.transcript()->pendingRelayout());
    QVERIFY(s.frameAt(1).height() > height);
}

// Losing the window's activation must end the hold without any release. The row therefore has to
// grow before the button is let go at the end, and that late release just leaves no button down
// for the tests after this one.
void TestCardList::deactivationReleases()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    const double height = s.frameAt(1).height();
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    s.appendText(s.idAt(1), u"\n\n"_s + paragraph(3));
    QVERIFY(s.transcript()->pendingRelayout());
    // The window loses the focus while the button is held: the release will not come here.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(s.pane.get(), &deactivate);
    QTRY_VERIFY(s.frameAt(1).height() > height);
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
}

// Both rows start from question, answer, question and end with two messages. Nothing else is lost
// in either case: an answer is removed alone, and the last question has nothing below it, so no
// confirmation is due.
void TestCardList::deleteWithoutQuestion_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("left");
    QTest::newRow("an answer") << 1 << 2;
    QTest::newRow("the last message, a question") << 2 << 2;
}

void TestCardList::deleteWithoutQuestion()
{
    QFETCH(int, index);
    PaneSetup s;
    s.setMessages({said(Role::user, u"раз"_s), said(Role::assistant, u"два"_s), said(Role::user, u"три"_s)});
    const QUuid id = s.idAt(index);
    QVERIFY(s.clickFooter(index, CardFooter::Button::remove));
    QVERIFY(!s.pane->findChild<QMessageBox *>());
    // QTEST compares with the table's column of that name, so the count expected here comes from
    // the data row.
    QTEST(int(s.chat().messages.size()), "left");
    QVERIFY(!s.transcript()->row(id));
    QCOMPARE(s.transcript()->transcriptLayout().size(), s.chat().messages.size());
}

// Removing the first question would take its answer along, so the program asks. Just the
// confirming button empties the chat; the cancel button and the Escape key leave both messages.
void TestCardList::deleteWithQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("left");
    QTest::newRow("Удалить") << u"Удалить"_s << 0;
    QTest::newRow("Отмена") << u"Отмена"_s << 2;
    QTest::newRow("Escape") << u"Escape"_s << 2;
}

void TestCardList::deleteWithQuestion()
{
    QFETCH(QString, answer);
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    QVERIFY(s.clickFooter(0, CardFooter::Button::remove));
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    // Titled as every alert of the program is.
    QCOMPARE(box->windowTitle(), u"Квендра"_s);
    QCOMPARE(box->text(), u"Удалить это сообщение и всё ниже?"_s);
    // The number in the text counts the question together with all that follows it, here 1 + 1 =
    // 2.
    QCOMPARE(box->informativeText(), u"Будет удалено сообщений: 2. Ответы модели без своего вопроса бессмысленны, "
                                     u"поэтому уходят вместе с ним. Отменить удаление нельзя."_s);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(s.chat().messages.size(), 2); // nothing goes before the answer
    QVERIFY(QTest::qWaitForWindowExposed(box));
    if (answer == u"Escape"_s)
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    else
        click(button(box, answer));
    // A closed box may be already deleted or still exist hidden, so either state counts as closed.
    QTRY_VERIFY(!s.pane->findChild<QMessageBox *>() || !s.pane->findChild<QMessageBox *>()->isVisible());
    QTEST(int(s.chat().messages.size()), "left");
}

// What to delete is worked out when the user confirms, not when the box opens. The box was raised
// for two messages, a third is added while it stands, and all three must go; a list kept from the
// moment of asking would leave the third behind.
void TestCardList::deleteDecidesAgainWhenConfirmed()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    QVERIFY(s.clickFooter(0, CardFooter::Button::remove));
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    // While the question stands, the chat grows (an answer goes on writing).
    s.append(said(Role::assistant, u"дописано"_s));
    QVERIFY(QTest::qWaitForWindowExposed(box));
    click(button(box, u"Удалить"_s));
    QTRY_COMPARE(s.chat().messages.size(), 0);
}

// The question belongs to the chat it was asked in. Both chats hold two messages, so a deletion by
// position would be possible in the new one, and the test checks that neither chat loses any.
void TestCardList::deleteAfterChatSwitchDoesNothing()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    const QUuid first = s.chatID();
    QVERIFY(s.clickFooter(0, CardFooter::Button::remove));
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    s.store->newChat();
    s.setMessages({said(Role::user, u"другой"_s), said(Role::assistant, u"чат"_s)});
    QVERIFY(QTest::qWaitForWindowExposed(box));
    click(button(box, u"Удалить"_s));
    // Nothing is expected to happen, so there is no condition to wait for; a short run of the
    // event loop gives a late deletion the chance to show itself.
    QTest::qWait(20);
    QCOMPARE(s.chat().messages.size(), 2);
    QCOMPARE(s.store->chat(first)->messages.size(), 2);
}

void TestCardList::deleteStopsTheRunningAnswer()
{
    PaneSetup s;
    s.server.enqueue(PaneSetup::openStream({u"начало "_s, u"ответа"_s}, 20));
    QVERIFY(s.store->send(u"вопрос"_s, {}));
    QTRY_COMPARE(s.chat().messages.last().content, u"начало ответа"_s);
    // The fake stream stays open after its last piece, so the store is still generating although
    // the full text has arrived. The deletion thus meets a running answer.
    QVERIFY(s.store->isGenerating());
    QTRY_VERIFY(s.footerButton(0, CardFooter::Button::remove));
    QVERIFY(s.clickFooter(0, CardFooter::Button::remove));
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    click(button(box, u"Удалить"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!s.store->isGenerating(), 5000);
    QTRY_COMPARE(s.chat().messages.size(), 0);
    // A piece of the stream handled late must not bring the answer back, so the chat is looked at
    // again after a while.
    QTest::qWait(100);
    QCOMPARE(s.chat().messages.size(), 0);
}

// The regenerate button belongs to the last answer. Whether a row has it depends on the messages
// after it, so an update must also reach rows whose own message did not change.
void TestCardList::lastAssistantFollowsEveryUpdate()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"раз"_s), said(Role::assistant, u"ответ один"_s)});
    QVERIFY(s.footerButton(1, CardFooter::Button::regenerate));
    s.append(said(Role::user, u"два"_s));
    // Its own message did not change, but it is no longer the last answer: no "regenerate".
    QVERIFY(!s.footerButton(1, CardFooter::Button::regenerate));
    s.append(said(Role::assistant, u"ответ два"_s));
    QVERIFY(s.footerButton(3, CardFooter::Button::regenerate));
    // An older answer asking to regenerate changes nothing (it would drop the newest answer).
    s.pane->messageActions()->regenerate(s.idAt(1));
    QCOMPARE(s.chat().messages.size(), 4);
    QCOMPARE(s.chat().messages.last().content, u"ответ два"_s);
}

void TestCardList::editRefusedWhileAnswering()
{
    PaneSetup s;
    s.server.enqueue(PaneSetup::openStream({u"пишу"_s}, 0));
    QVERIFY(s.store->send(u"вопрос"_s, {}));
    QTRY_VERIFY(s.store->isGenerating());
    // Editing drops every later message, the one being written too: refused while it runs,
    // the row stays in edit mode with the typed text and the user is told why.
    s.transcript()->startEdit(s.idAt(0));
    s.transcript()->editor()->setPlainText(u"другой вопрос"_s);
    // The refused save must leave the editor open, or the typed text would be lost. The same call
    // succeeds further down once the generation has stopped: the question takes the new text, the
    // answer is dropped and one message remains.
    s.transcript()->saveEdit(false);
    QCOMPARE(s.chat().messages.size(), 2);
    QVERIFY(s.transcript()->editor());
    QTRY_VERIFY(s.toasts().contains(CardTexts::kEditRefused));
    s.store->stopGeneration();
    QTRY_VERIFY(!s.store->isGenerating());
    s.transcript()->saveEdit(false);
    QCOMPARE(s.chat().messages.size(), 1);
    QCOMPARE(s.chat().messages.first().content, u"другой вопрос"_s);
}

void TestCardList::savedEditShowsItsTextAndGivesTheKeyboardBack()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"старый вопрос"_s), said(Role::assistant, u"ответ"_s)});
    // Qt gives keyboard focus inside the active window, so without this the focus checks below
    // would fail whatever the pane does.
    s.pane->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.pane.get()));
    QVERIFY(s.clickFooter(0, CardFooter::Button::edit));
    QPlainTextEdit *editor = s.transcript()->editor();
    QVERIFY(editor);
    QTRY_VERIFY(editor->hasFocus());
    editor->setPlainText(u"новый вопрос"_s);
    QPushButton *save = nullptr;
    for (QPushButton *b : s.transcript()->findChildren<QPushButton *>()) {
        if (b->text() == u"Сохранить"_s)
            save = b;
    }
    QVERIFY(save);
    click(save);
    // Widgets given to deleteLater() go away when their deferred delete event is handled. Sending
    // those events here removes what the closed editor left behind, so the later search for a
    // button does not meet it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The bubble shows the new text at once, not an empty editor's box.
    QCOMPARE(s.chat().messages.size(), 1);
    QCOMPARE(s.rowAt(0)->part(u"userText"_s)->block->text(), u"новый вопрос"_s);
    QVERIFY(s.frameAt(0).height() < 192);
    // The keyboard is the composer's again.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QVERIFY2(s.pane->composerBox()->isAncestorOf(focus), focus->metaObject()->className());
    // The same after "Отмена".
    QVERIFY(s.clickFooter(0, CardFooter::Button::edit));
    QTRY_VERIFY(s.transcript()->editor() && s.transcript()->editor()->hasFocus());
    QPushButton *cancel = nullptr;
    for (QPushButton *b : s.transcript()->findChildren<QPushButton *>()) {
        // Several buttons may carry this label, so a visible one is required.
        if (b->text() == u"Отмена"_s && b->isVisible())
            cancel = b;
    }
    QVERIFY(cancel);
    click(cancel);
    QVERIFY(!s.transcript()->editor());
    QVERIFY(s.pane->composerBox()->isAncestorOf(QApplication::focusWidget()));
}

// Four font sizes in a row must cost one layout for each of the 6 rows, not 24. The layout is put
// off, so the counter is unchanged right after the loop, and the one pass that follows uses the
// last size, 18.
void TestCardList::fontSizeLaysRowsOutOnce()
{
    PaneSetup s;
    s.setMessages(longChat(3));
    const qint64 before = s.transcript()->rowLayouts();
    AppSettings settings = s.store->settings();
    // A slider sends a value per step: the rows are laid out once, at the last size.
    for (double size : {15.0, 16.0, 17.0, 18.0}) {
        settings.fontSize = size;
        s.store->setSettings(settings);
    }
    QCOMPARE(s.transcript()->rowLayouts(), before);
    QTRY_COMPARE(s.transcript()->rowLayouts(), before + 6);
    QCOMPARE(s.rowAt(1)->context().fontSize, 18.0);
    // Waits past the deferred pass to catch a second one that would raise the count beyond 6.
    QTest::qWait(200);
    QCOMPARE(s.transcript()->rowLayouts(), before + 6);
    // Another setting changes nothing here.
    settings.temperature = 0.3;
    s.store->setSettings(settings);
    QTest::qWait(200);
    QCOMPARE(s.transcript()->rowLayouts(), before + 6);
}

// Opening a chat puts its end in view, whether it is new or seen before. The first chat was left
// at the very top, and coming back to it does not restore that position. The row counts, 24 and
// 20, show that the layout was replaced along with the chat.
void TestCardList::switchShowsTheEnd()
{
    PaneSetup s;
    s.setMessages(longChat(10));
    const QUuid first = s.chatID();
    s.bar()->setValue(0);
    QVERIFY(!s.transcript()->stickToBottom());
    s.store->newChat();
    s.setMessages(longChat(12));
    QCOMPARE(s.pane->lastChatID(), s.chatID());
    QCOMPARE(s.transcript()->transcriptLayout().size(), qsizetype(24));
    QVERIFY(s.transcript()->stickToBottom());
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
    s.store->setSelectedChatID(first);
    QCOMPARE(s.transcript()->transcriptLayout().size(), qsizetype(20));
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
}

void TestCardList::modelMenuStaysDuringStream()
{
    PaneSetup s;
    s.server.enqueue(PaneSetup::openStream({u"а"_s, u"б"_s, u"в"_s, u"г"_s, u"д"_s, u"е"_s}, 30));
    QVERIFY(s.store->send(u"вопрос"_s, {}));
    QTRY_VERIFY(s.store->streamingMessageID());
    // Read after the stream has started, so builds caused by sending do not count; from here on
    // the arriving pieces must cause none.
    const int builds = s.pane->topBar()->menuBuilds();
    QTRY_COMPARE(s.chat().messages.last().content, u"абвгде"_s);
    QCOMPARE(s.pane->topBar()->menuBuilds(), builds);
}

// The connection is aborted after the last piece instead of being kept open.
void TestCardList::cutStreamEndsTheSpinner()
{
    // An answer whose stream is cut ends like any other: the row no longer says it is answering.
    PaneSetup s;
    FakeReply reply = PaneSetup::openStream({u"начало"_s, u" ответа"_s}, 10);
    reply.end = FakeReply::End::abort;
    s.server.enqueue(reply);
    QVERIFY(s.store->send(u"вопрос"_s, {}));
    QTRY_VERIFY(s.store->streamingMessageID());
    // The id is copied while the stream runs, because the store's streaming id is optional and the
    // row has to be found again after the answer has ended.
    const QUuid answer = *s.store->streamingMessageID();
    QTRY_VERIFY(s.rowAt(1) && s.rowAt(1)->part(u"spinner"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!s.store->isGenerating(), 5000);
    QTRY_VERIFY(s.transcript()->row(answer) && !s.transcript()->row(answer)->part(u"spinner"_s));
    QVERIFY(!s.transcript()->row(answer)->streaming());
}

// The test class is defined in a .cpp file, so its generated meta-object code is included below
// the class; without it the program would not link.
QUENDRA_TEST_GUI_MAIN(TestCardList)
#include "tst_CardList.moc"
