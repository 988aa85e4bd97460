#include "support/TestEnv.h"
#include "tst_ChatPaneFixture.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/TopBar.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

QString paragraph(int i)
{
    return u"Абзац номер %1: достаточно длинный текст, чтобы карточка заняла несколько строк и список "
           u"прокручивался, когда сообщений много."_s.arg(i);
}

QList<ChatMessage> longChat(int pairs)
{
    QList<ChatMessage> out;
    for (int i = 0; i < pairs; ++i) {
        out.append(said(Role::user, u"Вопрос %1"_s.arg(i)));
        out.append(said(Role::assistant, paragraph(i) + u"\n\n"_s + paragraph(i + 1)));
    }
    return out;
}

QMessageBox *question(QWidget *window)
{
    QMessageBox *box = nullptr;
    (void)QTest::qWaitFor([&] { return (box = window->findChild<QMessageBox *>()) && box->isVisible(); }, 3000);
    return box;
}

QPushButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

void click(QWidget *w)
{
    QWidget *top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

} // namespace

class TestCardList final : public QObject {
    Q_OBJECT

private slots:
    void emptyChatIsShort();
    void cardsStandInTheColumn_data();
    void cardsStandInTheColumn();
    void streamingCardIsThrottled();
    void followsTheEndUntilScrolledUp();
    void sameChatKeepsScrollPosition();
    void mouseHeldPostponesRebuilds();
    void resizeWhileHeldRebuilds();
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
    void removedCardsGoLater();
    void fontSizeRebuildsEveryCard();
    void switchRebuildsAndFollows();
    void modelMenuStaysDuringStream();
};

void TestCardList::emptyChatIsShort()
{
    PaneSetup s;
    QVERIFY(s.chat().messages.isEmpty());
    QVERIFY(s.pane->cardOrder().isEmpty());
    QCOMPARE(s.container()->height(), 36);
    QCOMPARE(s.container()->width(), 900);
}

void TestCardList::cardsStandInTheColumn_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::newRow("900") << 900 << 40 << 860;
    QTest::newRow("500") << 500 << 20 << 480;
}

void TestCardList::cardsStandInTheColumn()
{
    QFETCH(int, width);
    QFETCH(int, left);
    QFETCH(int, right);
    PaneSetup s(QSize(width, 700));
    s.setMessages({said(Role::user, u"Короткий вопрос"_s), said(Role::assistant, paragraph(1)),
                   said(Role::system, u"скрыто"_s), said(Role::user, QString(400, u'ж'))});
    QCOMPARE(s.pane->cardOrder().size(), 4);
    MessageCard *q = s.cardAt(0);
    MessageCard *a = s.cardAt(1);
    MessageCard *sys = s.cardAt(2);
    MessageCard *longQ = s.cardAt(3);
    // Bubbles right-aligned in the column, answers at its left edge.
    QCOMPARE(q->geometry().right() + 1, right);
    QCOMPARE(q->width(), q->fittedWidth());
    QCOMPARE(a->x(), left);
    QVERIFY(longQ->width() <= std::min(600, right - left));
    QCOMPARE(longQ->geometry().right() + 1, right);
    // Stacked from y 16, 14 apart; a system message takes no height but its gap.
    QCOMPARE(q->y(), 16);
    QCOMPARE(a->y(), q->geometry().bottom() + 1 + 14);
    QCOMPARE(sys->height(), 0);
    QCOMPARE(longQ->y(), sys->y() + 14);
    QCOMPARE(s.container()->height(), longQ->geometry().bottom() + 1 + 34);
}

void TestCardList::streamingCardIsThrottled()
{
    PaneSetup s;
    QStringList pieces;
    for (int i = 0; i < 24; ++i)
        pieces.append(u"слово%1 "_s.arg(i));
    s.server.enqueue(PaneSetup::openStream(pieces, 50));
    QVERIFY(s.store->send(u"Напиши много слов"_s, {}));
    QTRY_VERIFY(s.store->streamingMessageID());
    const QUuid answer = *s.store->streamingMessageID();
    QTRY_VERIFY(s.pane->card(answer));
    MessageCard *card = s.pane->card(answer);

    // Every announcement of the stream: record when the card was last rebuilt.
    QList<MessageCard::Clock::time_point> rebuilds;
    int notifications = 0;
    // Goes before the locals it reads: the stop at the fixture's end announces too.
    QObject listening;
    connect(s.store.get(), &AppStore::changed, &listening, [&] {
        ++notifications;
        if (rebuilds.isEmpty() || rebuilds.last() != card->lastRebuildAt())
            rebuilds.append(card->lastRebuildAt());
    });
    const QString full = pieces.join(QString());
    QTRY_VERIFY_WITH_TIMEOUT(s.chat().messages.last().content == full, 10000);
    // The catch-up pass shows what the last skipped rebuild would have shown.
    QTRY_VERIFY_WITH_TIMEOUT(card->message().content == full && !card->needsRelayout(), 3000);
    if (rebuilds.last() != card->lastRebuildAt())
        rebuilds.append(card->lastRebuildAt());
    QVERIFY2(notifications >= 20, qPrintable(QString::number(notifications)));
    QVERIFY2(rebuilds.size() < notifications, qPrintable(u"%1 rebuilds"_s.arg(rebuilds.size())));
    // Never two rebuilds of the streaming card less than 0.12 s apart.
    for (qsizetype i = 1; i < rebuilds.size(); ++i) {
        const double gap = std::chrono::duration<double>(rebuilds.at(i) - rebuilds.at(i - 1)).count();
        QVERIFY2(gap >= PaneGeometry::kStreamThrottle - 0.001, qPrintable(QString::number(gap)));
    }
    // It followed the end while the user did not scroll.
    QVERIFY(s.pane->stickToBottom());
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
}

void TestCardList::followsTheEndUntilScrolledUp()
{
    PaneSetup s;
    s.setMessages(longChat(20));
    QVERIFY(s.bar()->maximum() > 300);
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
    const QUuid last = s.chat().messages.last().id;

    s.appendText(last, u"\n\n"_s + paragraph(99));
    QCOMPARE(s.bar()->value(), s.bar()->maximum());

    // Scrolled up by more than 80: the list stays where the user left it.
    s.bar()->setValue(s.bar()->maximum() - 81);
    QVERIFY(!s.pane->stickToBottom());
    const int kept = s.bar()->value();
    s.appendText(last, u"\n\n"_s + paragraph(100));
    QCOMPARE(s.bar()->value(), kept);
    QVERIFY(s.bar()->maximum() > kept + 81);

    // Back within 80 of the end: it follows again.
    s.bar()->setValue(s.bar()->maximum() - 79);
    QVERIFY(s.pane->stickToBottom());
    s.appendText(last, u"\n\n"_s + paragraph(101));
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
}

void TestCardList::sameChatKeepsScrollPosition()
{
    PaneSetup s;
    s.setMessages(longChat(20));
    s.bar()->setValue(100);
    s.store->renameChat(s.chatID(), u"другое имя"_s);
    QCOMPARE(s.bar()->value(), 100);
}

void TestCardList::mouseHeldPostponesRebuilds()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"короткий ответ"_s)});
    MessageCard *card = s.cardAt(1);
    const int height = card->height();
    const auto built = card->lastRebuildAt();
    // Held down in the gap above the first card.
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    QVERIFY(s.pane->mouseIsDown());
    s.appendText(card->message().id, u"\n\n"_s + paragraph(1) + u"\n\n"_s + paragraph(2));
    QCOMPARE(card->lastRebuildAt(), built);
    QCOMPARE(card->height(), height);
    QVERIFY(card->needsRelayout());
    QVERIFY(s.pane->pendingRelayout());
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    QVERIFY(!s.pane->pendingRelayout());
    QTRY_VERIFY(!card->needsRelayout());
    QVERIFY(card->height() > height);
}

void TestCardList::resizeWhileHeldRebuilds()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, paragraph(1) + paragraph(2))});
    MessageCard *card = s.cardAt(1);
    QCOMPARE(card->lastMaxWidth(), 820);
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    s.pane->resize(500, 700);
    QCOMPARE(card->lastMaxWidth(), 460);
    QCOMPARE(card->x(), 20);
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(250, 6)));
}

void TestCardList::lostReleaseDoesNotFreeze()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    MessageCard *card = s.cardAt(1);
    // A press the pane saw whose release went elsewhere: the platform holds no button.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), s.container()->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.container(), &press);
    QVERIFY(!s.pane->mouseIsDown());
    s.appendText(card->message().id, u" и ещё"_s);
    QVERIFY(!card->needsRelayout());
}

void TestCardList::deactivationReleases()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    MessageCard *card = s.cardAt(1);
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
    s.appendText(card->message().id, u" и ещё"_s);
    QVERIFY(card->needsRelayout());
    // The window loses the focus while the button is held: the release will not come here.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(s.pane.get(), &deactivate);
    QTRY_VERIFY(!card->needsRelayout());
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.inWindow(QPointF(450, 6)));
}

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
    QPointer<MessageCard> card = s.cardAt(index);
    card->deleteMessage();
    QVERIFY(!s.pane->findChild<QMessageBox *>());
    QTEST(int(s.chat().messages.size()), "left");
    QVERIFY(!card || card->isHidden());
    QCOMPARE(s.pane->cardOrder().size(), s.chat().messages.size());
}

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
    s.cardAt(0)->deleteMessage();
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    QCOMPARE(box->text(), u"Удалить это сообщение и всё ниже?"_s);
    QCOMPARE(box->informativeText(), u"Будет удалено сообщений: 2. Ответы модели без своего вопроса бессмысленны, "
                                     u"поэтому уходят вместе с ним. Отменить удаление нельзя."_s);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(s.chat().messages.size(), 2); // nothing goes before the answer
    QVERIFY(QTest::qWaitForWindowExposed(box));
    if (answer == u"Escape"_s)
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    else
        click(button(box, answer));
    QTRY_VERIFY(!s.pane->findChild<QMessageBox *>() || !s.pane->findChild<QMessageBox *>()->isVisible());
    QTEST(int(s.chat().messages.size()), "left");
}

void TestCardList::deleteDecidesAgainWhenConfirmed()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    s.cardAt(0)->deleteMessage();
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    // While the question stands, the chat grows (an answer goes on writing).
    s.append(said(Role::assistant, u"дописано"_s));
    QVERIFY(QTest::qWaitForWindowExposed(box));
    click(button(box, u"Удалить"_s));
    QTRY_COMPARE(s.chat().messages.size(), 0);
}

void TestCardList::deleteAfterChatSwitchDoesNothing()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"вопрос"_s), said(Role::assistant, u"ответ"_s)});
    const QUuid first = s.chatID();
    s.cardAt(0)->deleteMessage();
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    s.store->newChat();
    s.setMessages({said(Role::user, u"другой"_s), said(Role::assistant, u"чат"_s)});
    QVERIFY(QTest::qWaitForWindowExposed(box));
    click(button(box, u"Удалить"_s));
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
    QVERIFY(s.store->isGenerating());
    s.cardAt(0)->deleteMessage();
    QMessageBox *box = question(s.pane.get());
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    click(button(box, u"Удалить"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!s.store->isGenerating(), 5000);
    QTRY_COMPARE(s.chat().messages.size(), 0);
    QTest::qWait(100);
    QCOMPARE(s.chat().messages.size(), 0);
}

void TestCardList::lastAssistantFollowsEveryUpdate()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"раз"_s), said(Role::assistant, u"ответ один"_s)});
    MessageCard *first = s.cardAt(1);
    QVERIFY(first->isLastAssistant());
    s.append(said(Role::user, u"два"_s));
    // Its own key did not change, but it is no longer the last answer: rebuilt without
    // "regenerate".
    QVERIFY(!first->isLastAssistant());
    QVERIFY(!first->needsRelayout());
    s.append(said(Role::assistant, u"ответ два"_s));
    QVERIFY(s.cardAt(3)->isLastAssistant());
    // An older answer asking to regenerate changes nothing (it would drop the newest answer).
    first->regenerate();
    QCOMPARE(s.chat().messages.size(), 4);
    QCOMPARE(s.chat().messages.last().content, u"ответ два"_s);
}

void TestCardList::removedCardsGoLater()
{
    PaneSetup s;
    s.setMessages({said(Role::user, u"раз"_s), said(Role::assistant, u"два"_s)});
    QPointer<MessageCard> card = s.cardAt(1);
    s.store->deleteMessages({card->message().id});
    QVERIFY(card);
    QVERIFY(card->isHidden());
    QVERIFY(!s.pane->cardOrder().contains(card->message().id));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!card);
}

void TestCardList::fontSizeRebuildsEveryCard()
{
    PaneSetup s;
    s.setMessages(longChat(3));
    const qint64 before = s.pane->cardRebuilds();
    AppSettings settings = s.store->settings();
    // A slider sends a value per step: one rebuild of every card at the end.
    for (double size : {15.0, 16.0, 17.0, 18.0}) {
        settings.fontSize = size;
        s.store->setSettings(settings);
    }
    QCOMPARE(s.pane->cardRebuilds(), before);
    QTRY_COMPARE(s.pane->cardRebuilds(), before + 6);
    QTest::qWait(200);
    QCOMPARE(s.pane->cardRebuilds(), before + 6);
    // Another setting changes nothing here.
    settings.temperature = 0.3;
    s.store->setSettings(settings);
    QTest::qWait(200);
    QCOMPARE(s.pane->cardRebuilds(), before + 6);
}

void TestCardList::switchRebuildsAndFollows()
{
    PaneSetup s;
    s.setMessages(longChat(10));
    const QUuid first = s.chatID();
    s.bar()->setValue(0);
    QVERIFY(!s.pane->stickToBottom());
    s.store->newChat();
    s.setMessages(longChat(12));
    QCOMPARE(s.pane->lastChatID(), s.chatID());
    QCOMPARE(s.pane->cardOrder().size(), 24);
    QVERIFY(s.pane->stickToBottom());
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
    s.store->setSelectedChatID(first);
    QCOMPARE(s.pane->cardOrder().size(), 20);
    QCOMPARE(s.bar()->value(), s.bar()->maximum());
}

void TestCardList::modelMenuStaysDuringStream()
{
    PaneSetup s;
    s.server.enqueue(PaneSetup::openStream({u"а"_s, u"б"_s, u"в"_s, u"г"_s, u"д"_s, u"е"_s}, 30));
    QVERIFY(s.store->send(u"вопрос"_s, {}));
    QTRY_VERIFY(s.store->streamingMessageID());
    const int builds = s.pane->topBar()->menuBuilds();
    QTRY_COMPARE(s.chat().messages.last().content, u"абвгде"_s);
    QCOMPARE(s.pane->topBar()->menuBuilds(), builds);
}

QUENDRA_TEST_GUI_MAIN(TestCardList)
#include "tst_CardList.moc"
