#include "FakeTranscriptSource.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/UiTestSupport.h"
#include "ui/cards/RowFocus.h"
#include "ui/chat/TranscriptView.h"
#include "ui/views/CodeBlock.h"
#include "ui/views/TextBlock.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QString paragraphs(int count, int seed = 0)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Абзац %1 ответа с **жирным** словом, который переносится на несколько строк колонки. ")
                    .arg(i + seed)
                    .repeated(2) +
                QStringLiteral("\n\n");
    return text;
}

QList<ChatMessage> chatOf(int count)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        ChatMessage m(i % 2 == 0 ? Role::user : Role::assistant,
                      i % 2 == 0 ? QStringLiteral("Вопрос номер %1?").arg(i) : paragraphs(3, i));
        messages.append(m);
    }
    return messages;
}

// Counts the paints a widget gets beyond small spots (the spinner's steps).
struct PaintCounter final : QObject {
    int count = 0;
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && static_cast<QPaintEvent *>(event)->rect().height() > 40)
            ++count;
        return false;
    }
};

struct ViewSetup {
    FakeSource source;
    std::unique_ptr<TranscriptView> view;

    explicit ViewSetup(const QList<ChatMessage> &messages = {}, QSize size = QSize(900, 600))
    {
        source.list = messages;
        view = std::make_unique<TranscriptView>();
        view->setSource(&source);
        view->resize(size);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qWarning("view not exposed");
        view->showChat();
    }

    [[nodiscard]] QUuid chatID() const { return *source.chat; }
    void listChanged() { view->changed(StoreChange::chat(chatID(), true)); }
    void messageChanged(const QUuid &id) { view->changed(StoreChange::message(chatID(), id)); }
    void append(const ChatMessage &m)
    {
        source.list.append(m);
        listChanged();
    }
    void appendText(qsizetype index, const QString &text)
    {
        source.list[index].content += text;
        messageChanged(source.list.at(index).id);
    }
    [[nodiscard]] QRectF frame(qsizetype index) const { return view->rowFrame(source.list.at(index).id); }
    [[nodiscard]] QPoint widgetPoint(QPointF content) const { return view->toWidget(content).toPoint(); }
    [[nodiscard]] double visibleBottom() const { return view->scrollY() + view->height(); }
    [[nodiscard]] double contentHeight() const { return view->transcriptLayout().contentHeight(); }
};

} // namespace

class TestTranscriptView final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void emptyChatIsShort();
    void rowsStandInTheColumn_data();
    void rowsStandInTheColumn();
    void switchBuildsOnlyWhatIsInView();
    void followsTheEndUntilScrolledUp();
    void smallStepUpAtTheEndLeavesIt_data();
    void smallStepUpAtTheEndLeavesIt();
    void scrollingUpKeepsWhatIsRead();
    void sendingBringsTheEndIntoView();
    void composerGrowthKeepsFollowing();
    void streamingRowIsThrottled();
    void streamingTakesNoCopyOfTheAnswer();
    void announcementsOfOneTurnMakeOnePass();
    void piecesTheThrottleHoldsMakeNoPass();
    void mouseHeldPostponesRows();
    void newWidthLaysOutWhatShows();
    void newWidthLaysOutALongAnswerOnce_data();
    void newWidthLaysOutALongAnswerOnce();
    void newWidthKeepsWhatIsRead_data();
    void newWidthKeepsWhatIsRead();
    void themeSwitchIsARepaint();
    void rowsFarAwayKeepWhatWasOpened();
    void lastAnswerFollowsEveryUpdate();
    void footerButtonsAct();
    void copyFeedbackEnds();
    void linksAndSourcesOpenOnlyWebAddresses();
    void codeCopyAndSideScroll();
    void wheelOverSideBarsScrollsTheList();
    void editingOverTheRow();
    void savedEditLeavesEditModeFirst();
    void refusedEditStays();
    void bandAcrossRowsInReadingOrder();
    void smallDragsCopyNothing_data();
    void smallDragsCopyNothing();
    void keysWithAFinishedSelection();
    void screenReadersReadTheRows();
    void screenReadersFindRowsAfterChanges_data();
    void screenReadersFindRowsAfterChanges();
    void handCursorOverLinksOnly();
    void bandEndingOnALinkOpensNothing();
    void editorKeepsWhatIsTypedThroughPasses();
    void keysWalkEveryActionInReadingOrder();
    void keysPressTheMarkedPart();
    void markStaysInViewAndArrowsStepOverLongText();
    void markShowsForTheKeyboardOnly();
    void editorIsInTheTabChain();
    void markMovesOnWhenItsMessageGoes();

private:
    UrlRecorder m_urls;
};

void TestTranscriptView::initTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
}

void TestTranscriptView::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestTranscriptView::init()
{
    m_urls.opened.clear();
    Theme::setFixedAppearance(std::nullopt);
}

void TestTranscriptView::emptyChatIsShort()
{
    ViewSetup s;
    QCOMPARE(s.contentHeight(), 36.0);
    QCOMPARE(s.view->liveRowCount(), qsizetype(0));
    QCOMPARE(s.view->scrollY(), 0.0);
}

void TestTranscriptView::rowsStandInTheColumn_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::newRow("wide") << 900 << 40.0 << 860.0;
    QTest::newRow("narrow") << 500 << 20.0 << 480.0;
}

void TestTranscriptView::rowsStandInTheColumn()
{
    QFETCH(int, width);
    QFETCH(double, left);
    QFETCH(double, right);
    ViewSetup s({ChatMessage(Role::user, QStringLiteral("Короткий вопрос")),
                 ChatMessage(Role::assistant, paragraphs(2)), ChatMessage(Role::system, QStringLiteral("системное"))},
                QSize(width, 700));
    const QRectF user = s.frame(0);
    const QRectF answer = s.frame(1);
    // Answers start at the column's left, bubbles end at its right, both as wide as they chose.
    QCOMPARE(user.right(), right);
    QCOMPARE(user.width(), s.view->row(s.source.list.at(0).id)->width());
    QCOMPARE(answer.left(), left);
    QVERIFY(answer.width() <= std::min(width - 40.0, 820.0));
    QCOMPARE(user.top(), 16.0);
    QCOMPARE(answer.top(), user.bottom() + 14);
    // A system message lays out nothing and keeps its gap.
    QCOMPARE(s.frame(2).height(), 0.0);
    QCOMPARE(s.contentHeight(), s.frame(2).top() + 14 + 20);
}

void TestTranscriptView::switchBuildsOnlyWhatIsInView()
{
    // Two thousand messages: only the rows near the end are built and laid out; the rest stand
    // with estimated heights, and the view shows the end.
    ViewSetup s(chatOf(2000));
    QVERIFY2(s.view->liveRowCount() < 40, qPrintable(QString::number(s.view->liveRowCount())));
    QVERIFY(s.view->rowsBuilt() < 60);
    QVERIFY(s.view->transcriptLayout().estimatedCount() > 1900);
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    QVERIFY(s.view->stickToBottom());
    const QRectF last = s.frame(1999);
    QVERIFY(last.bottom() <= s.visibleBottom());
    QVERIFY(last.top() >= s.view->scrollY());
    // The scroller stands for the whole chat.
    QCOMPARE(s.view->scrollBar()->maximum(), int(std::ceil(s.view->maxScrollY())));
    QVERIFY(s.view->scrollBar()->isVisible());
}

void TestTranscriptView::followsTheEndUntilScrolledUp()
{
    ViewSetup s(chatOf(40));
    s.append(ChatMessage(Role::assistant, paragraphs(4)));
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    // Scrolled up by more than 80: the list stays where it was while messages come.
    s.view->scrollBy(-300);
    QVERIFY(!s.view->stickToBottom());
    const double at = s.view->scrollY();
    s.append(ChatMessage(Role::assistant, paragraphs(4)));
    QCOMPARE(s.view->scrollY(), at);
    // Back within 80 of the end: following again.
    s.view->scrollTo(s.view->maxScrollY() - 50);
    QVERIFY(s.view->stickToBottom());
    s.append(ChatMessage(Role::assistant, paragraphs(2)));
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
}

void TestTranscriptView::smallStepUpAtTheEndLeavesIt_data()
{
    QTest::addColumn<bool>("wheel");
    QTest::newRow("wheel") << true;
    QTest::newRow("arrow key") << false;
}

void TestTranscriptView::smallStepUpAtTheEndLeavesIt()
{
    // One notch of the wheel (or Ctrl+Up, the keys' step now that the arrows move the focus
    // mark) is less than the 80 within which the list follows its end: it must still scroll
    // up and stay there while the answer grows.
    QFETCH(bool, wheel);
    ViewSetup s(chatOf(200));
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    const auto stepUp = [&] {
        if (wheel) {
            const QPointF at(400, 300);
            QWheelEvent event(at, s.view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(s.view.get(), &event);
        } else {
            QTest::keyClick(s.view.get(), Qt::Key_Up, Qt::ControlModifier);
        }
    };
    stepUp();
    const double at = s.view->scrollY();
    QVERIFY2(at < s.view->maxScrollY() && at > s.view->maxScrollY() - 80, qPrintable(QString::number(at)));
    QVERIFY(!s.view->stickToBottom());
    // A second step goes on up from there.
    stepUp();
    QVERIFY(s.view->scrollY() < at);
    const double second = s.view->scrollY();
    s.appendText(s.source.list.size() - 1, QStringLiteral("\n\nЕщё абзац."));
    QCOMPARE(s.view->scrollY(), second);
    // Down to the end again: following.
    s.view->scrollBy(400);
    QVERIFY(s.view->stickToBottom());
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
}

void TestTranscriptView::scrollingUpKeepsWhatIsRead()
{
    // Scrolling up through estimated rows measures them: what the user reads stays put.
    ViewSetup s(chatOf(400));
    for (int step = 0; step < 30; ++step) {
        const double y = s.view->scrollY() - 400;
        const qsizetype index = s.view->transcriptLayout().indexAt(y + 10);
        const QUuid id = s.view->transcriptLayout().row(index).id;
        const double offset = y - s.view->rowFrame(id).top();
        s.view->scrollTo(y);
        // The row at the view's top is where the scroll put it, whatever was measured above.
        QVERIFY2(qAbs(s.view->rowFrame(id).top() + offset - s.view->scrollY()) < 1, qPrintable(QString::number(step)));
    }
    QVERIFY(s.view->transcriptLayout().estimatedCount() < 400);
    // Rows far behind were let go of.
    QVERIFY(s.view->liveRowCount() < 60);
}

void TestTranscriptView::sendingBringsTheEndIntoView()
{
    ViewSetup s(chatOf(60));
    s.view->scrollBy(-2000);
    QVERIFY(!s.view->stickToBottom());
    // A message the user sends brings the end into view; an answer appended while the user
    // reads further up does not.
    s.append(ChatMessage(Role::user, QStringLiteral("Новый вопрос ").repeated(50)));
    QVERIFY(s.view->stickToBottom());
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    QVERIFY(s.frame(60).bottom() <= s.visibleBottom());
}

void TestTranscriptView::composerGrowthKeepsFollowing()
{
    // The composer grows over the list (the view gets shorter): that is no scrolling away.
    ViewSetup s(chatOf(60));
    QVERIFY(s.view->stickToBottom());
    s.view->resize(900, 420);
    QVERIFY(s.view->stickToBottom());
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    s.append(ChatMessage(Role::assistant, paragraphs(3)));
    QVERIFY(s.frame(60).bottom() <= s.visibleBottom());
}

void TestTranscriptView::streamingRowIsThrottled()
{
    ViewSetup s(chatOf(6));
    ChatMessage answer(Role::assistant, QString());
    s.source.current.isGenerating = true;
    s.source.current.streamingMessageID = answer.id;
    s.append(answer);
    const qsizetype index = s.source.list.size() - 1;
    const qint64 before = s.view->rowLayouts();
    PaintCounter paints(s.view.get());
    QElapsedTimer clock;
    clock.start();
    // Pieces 10 ms apart for 0.3 s: the row is laid out at most every 0.12 s (and once more
    // by the catch-up pass), and a piece held back paints nothing.
    while (clock.elapsed() < 300) {
        s.appendText(index, QStringLiteral("слово "));
        QTest::qWait(10);
    }
    const qint64 during = s.view->rowLayouts() - before;
    QVERIFY2(during <= 4, qPrintable(QString::number(during)));
    QVERIFY2(paints.count <= during + 4, qPrintable(QString::number(paints.count)));
    QVERIFY(s.view->relayoutScheduled() || s.view->pendingRelayout());
    // The catch-up pass shows what arrived and keeps the end in view.
    QTest::qWait(200);
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    const MessageRow *row = s.view->row(answer.id);
    QVERIFY(row);
    QCOMPARE(s.frame(index).height(), row->height());
    QVERIFY(row->height() > 60);
}

void TestTranscriptView::streamingTakesNoCopyOfTheAnswer()
{
    // The store appends to the answer in place: the view holds no reference to its text, so an
    // append never copies the whole answer.
    ViewSetup s(chatOf(4));
    ChatMessage answer(Role::assistant, QString());
    s.source.current.streamingMessageID = answer.id;
    s.append(answer);
    const qsizetype index = s.source.list.size() - 1;
    for (int i = 0; i < 40; ++i) {
        s.appendText(index, paragraphs(1, i));
        QVERIFY(s.source.list[index].content.isDetached());
        QTest::qWait(i % 10 == 0 ? 140 : 1);
    }
    QVERIFY(s.source.list[index].content.isDetached());
}

void TestTranscriptView::announcementsOfOneTurnMakeOnePass()
{
    // Twenty announcements before the event loop turns: one pass lays out what they brought.
    ViewSetup s(chatOf(6));
    const qsizetype index = s.source.list.size() - 1;
    const QRectF before = s.frame(index);
    const qint64 passes = s.view->passes();
    const qint64 layouts = s.view->rowLayouts();
    for (int i = 0; i < 20; ++i)
        s.appendText(index, QStringLiteral(" ещё слово, и ещё одно, чтобы строка перенеслась"));
    QCoreApplication::processEvents();
    QCOMPARE(s.view->passes(), passes + 1);
    QCOMPARE(s.view->rowLayouts(), layouts + 1);
    const MessageRow *row = s.view->row(s.source.list.at(index).id);
    QVERIFY(row && row->height() > before.height());
    QCOMPARE(s.frame(index).height(), row->height());
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    // Asked before the loop turns, the view answers as laid out, and the pass is not run twice.
    s.appendText(index, QStringLiteral("\n\nНовый абзац в конце ответа."));
    const double grown = s.frame(index).height();
    QVERIFY(grown > row->height() - 1 && grown == s.view->row(s.source.list.at(index).id)->height());
    const qint64 asked = s.view->passes();
    QCoreApplication::processEvents();
    QCOMPARE(s.view->passes(), asked);
}

void TestTranscriptView::piecesTheThrottleHoldsMakeNoPass()
{
    // A piece for a streaming row laid out less than 0.12 s ago changes nothing on screen:
    // no pass runs for it, and the catch-up pass shows all that arrived meanwhile.
    ViewSetup s(chatOf(4));
    ChatMessage answer(Role::assistant, QStringLiteral("Начало ответа."));
    s.source.current.isGenerating = true;
    s.source.current.streamingMessageID = answer.id;
    s.append(answer);
    const qsizetype index = s.source.list.size() - 1;
    QVERIFY(s.view->row(answer.id));
    QElapsedTimer clock;
    clock.start();
    const qint64 passes = s.view->passes();
    // Well inside the throttle's interval, however slow the machine.
    for (int i = 0; i < 30 && clock.elapsed() < 50; ++i) {
        s.appendText(index, QStringLiteral(" слово"));
        QCoreApplication::processEvents();
    }
    if (clock.elapsed() < 100)
        QCOMPARE(s.view->passes(), passes);
    QVERIFY(s.view->pendingRelayout() || s.view->passes() > passes);
    const double height = s.frame(index).height();
    // Another row's change takes its pass at once.
    const QRectF other = s.frame(index - 1);
    s.appendText(index - 1, QStringLiteral("\n\nДописанный абзац предыдущего ответа."));
    QVERIFY(s.frame(index - 1).height() > other.height());
    QCOMPARE(s.frame(index - 1).height(), s.view->row(s.source.list.at(index - 1).id)->height());
    QTRY_VERIFY(!s.view->relayoutScheduled());
    QCOMPARE(s.frame(index).height(), s.view->row(answer.id)->height());
    QVERIFY(s.frame(index).height() >= height);
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
}

void TestTranscriptView::mouseHeldPostponesRows()
{
    ViewSetup s(chatOf(4));
    const qsizetype index = 3;
    const QUuid id = s.source.list.at(index).id;
    const double height = s.frame(index).height();
    // A press in the list (a rubber band may start): rows whose width stays wait for the release.
    QTest::mousePress(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(QPointF(5, 5)));
    s.appendText(index, paragraphs(3, 7));
    QCOMPARE(s.frame(index).height(), height);
    QVERIFY(s.view->pendingRelayout());
    // A new width lays them out at once, held or not.
    s.view->resize(700, 600);
    QVERIFY(s.frame(index).height() != height);
    const double resized = s.frame(index).height();
    s.appendText(index, paragraphs(2, 9));
    QCOMPARE(s.frame(index).height(), resized);
    QTest::mouseRelease(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(QPointF(5, 5)));
    QTRY_VERIFY(s.frame(index).height() > resized);
    QCOMPARE(s.frame(index).height(), s.view->row(id)->height());
}

void TestTranscriptView::newWidthLaysOutWhatShows()
{
    ViewSetup s(chatOf(2000));
    const qint64 before = s.view->rowLayouts();
    s.view->resize(700, 600);
    const qint64 laidOut = s.view->rowLayouts() - before;
    QVERIFY2(laidOut < 40, qPrintable(QString::number(laidOut)));
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    QVERIFY(s.frame(1999).bottom() <= s.visibleBottom());
}

void TestTranscriptView::newWidthLaysOutALongAnswerOnce_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrower") << 620;
    QTest::newRow("much narrower") << 420;
    QTest::newRow("wider") << 1300;
}

void TestTranscriptView::newWidthLaysOutALongAnswerOnce()
{
    // A 200 KB answer at the end of a followed list: a new width lays out what shows at its
    // end once, up from its bottom, however far the estimates above were off, and the end
    // stays in view.
    QFETCH(int, width);
    QList<ChatMessage> messages{ChatMessage(Role::user, QStringLiteral("Напиши длинный ответ")),
                                ChatMessage(Role::assistant, paragraphs(600))};
    ViewSetup s(messages);
    const QUuid id = messages.last().id;
    s.view->resize(width, 600);
    MessageRow *row = s.view->row(id);
    QVERIFY(row);
    QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
    QCOMPARE(s.frame(1).bottom() + TranscriptLayout::kGap + TranscriptLayout::kBottom, s.contentHeight());
    // Only the blocks within about two screens of the end were made, and every one of those
    // still shows at the end.
    const QList<RowContent::Placed> placed = row->content().placedBlocks();
    QVERIFY2(!placed.isEmpty() && placed.size() < 40, qPrintable(QString::number(placed.size())));
    QVERIFY2(row->content().liveSegments() < 40, qPrintable(QString::number(row->content().liveSegments())));
    const double contentEnd = row->contentOrigin().y() + row->content().height();
    for (const RowContent::Placed &block : placed)
        QVERIFY2(block.at.y() + block.block->height() > contentEnd - 4 * 600,
                 qPrintable(QStringLiteral("%1 of %2").arg(block.at.y()).arg(contentEnd)));
    QVERIFY(row->isLaidOut());
}

void TestTranscriptView::newWidthKeepsWhatIsRead_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("fontSize");
    QTest::newRow("narrower") << 600 << 14.0;
    QTest::newRow("wider") << 1300 << 14.0;
    QTest::newRow("larger font") << 900 << 20.0;
    QTest::newRow("smaller font") << 900 << 11.0;
}

void TestTranscriptView::newWidthKeepsWhatIsRead()
{
    // Scrolled away from the end, a new width or font size keeps the row the user reads at the
    // top of the view, however much the rows above it grew or shrank.
    QFETCH(int, width);
    QFETCH(double, fontSize);
    ViewSetup s(chatOf(2000));
    s.view->scrollBy(-5000);
    QVERIFY(!s.view->stickToBottom());
    const qsizetype index = s.view->transcriptLayout().indexAt(s.view->scrollY());
    const QUuid id = s.view->transcriptLayout().row(index).id;
    s.view->resize(width, 600);
    s.source.current.fontSize = fontSize;
    s.view->displayChanged();
    const QRectF frame = s.view->rowFrame(id);
    QVERIFY2(frame.top() <= s.view->scrollY() + 1 && frame.bottom() > s.view->scrollY(),
             qPrintable(QStringLiteral("%1 %2 %3").arg(frame.top()).arg(frame.bottom()).arg(s.view->scrollY())));
    QVERIFY(!s.view->stickToBottom());
}

void TestTranscriptView::themeSwitchIsARepaint()
{
    ViewSetup s(chatOf(20));
    const qint64 layouts = s.view->rowLayouts();
    const qint64 built = s.view->rowsBuilt();
    const QRectF frame = s.frame(19);
    const QPoint inside = s.widgetPoint(frame.topLeft() + QPointF(frame.width() / 2, frame.height() - 4));
    Theme::setFixedAppearance(Appearance::light);
    QCOMPARE(s.view->grab().toImage().pixelColor(inside).rgb(), Theme::vmCardBG().light.rgb());
    Theme::setFixedAppearance(Appearance::dark);
    QEvent change(QEvent::PaletteChange);
    QCoreApplication::sendEvent(s.view.get(), &change);
    QCOMPARE(s.view->grab().toImage().pixelColor(inside).rgb(), Theme::vmCardBG().dark.rgb());
    QCOMPARE(s.view->rowLayouts(), layouts);
    QCOMPARE(s.view->rowsBuilt(), built);
    Theme::setFixedAppearance(std::nullopt);
}

void TestTranscriptView::rowsFarAwayKeepWhatWasOpened()
{
    QList<ChatMessage> messages = chatOf(200);
    messages[199].reasoning = QStringLiteral("мысли модели");
    ViewSetup s(messages);
    const QUuid id = messages.at(199).id;
    s.view->toggleReasoning(id);
    QVERIFY(s.view->row(id)->part(QStringLiteral("reasoning")));
    s.view->scrollTo(0);
    QVERIFY(!s.view->row(id));
    s.view->scrollToBottom();
    QVERIFY(s.view->row(id));
    QVERIFY(s.view->row(id)->state().expandedReasoning);
    QVERIFY(s.view->row(id)->part(QStringLiteral("reasoning")));
}

void TestTranscriptView::lastAnswerFollowsEveryUpdate()
{
    ViewSetup s(chatOf(4));
    const QUuid answer = s.source.list.at(3).id;
    const auto hasRegenerate = [&](const QUuid &id) {
        return s.view->row(id)->footerButtons().contains(CardFooter::Button::regenerate);
    };
    QVERIFY(hasRegenerate(answer));
    // A new question after the answer: that answer is no longer the last.
    s.append(ChatMessage(Role::user, QStringLiteral("Ещё?")));
    QVERIFY(!hasRegenerate(answer));
    s.source.list.removeLast();
    s.listChanged();
    QVERIFY(hasRegenerate(answer));
    // While an answer runs the last one offers no regenerate.
    s.source.current.isGenerating = true;
    s.view->changed(StoreChange::of(StoreChange::RunState));
    QVERIFY(!hasRegenerate(answer));
}

void TestTranscriptView::footerButtonsAct()
{
    ViewSetup s(chatOf(4));
    const QUuid user = s.source.list.at(2).id;
    const QUuid answer = s.source.list.at(3).id;
    QSignalSpy deletes(s.view.get(), &TranscriptView::deleteRequested);
    QSignalSpy regenerates(s.view.get(), &TranscriptView::regenerateRequested);
    const auto click = [&](const QUuid &id, CardFooter::Button button) {
        const MessageRow *row = s.view->row(id);
        for (const MessageRow::Part &part : row->parts()) {
            if (part.kind == MessageRow::Part::Kind::footerButton && part.button == button) {
                const QPoint at = s.widgetPoint(s.view->rowFrame(id).topLeft() + part.rect.center());
                QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
                return true;
            }
        }
        return false;
    };
    QVERIFY(click(answer, CardFooter::Button::regenerate));
    QCOMPARE(regenerates.size(), 1);
    QCOMPARE(regenerates.first().first().toUuid(), answer);
    QVERIFY(click(user, CardFooter::Button::remove));
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first().first().toUuid(), user);
    // A press that leaves the button before the release does nothing.
    const MessageRow::Part &remove = s.view->row(answer)->parts().at(2);
    QCOMPARE(remove.button, CardFooter::Button::remove);
    const QPoint on = s.widgetPoint(s.view->rowFrame(answer).topLeft() + remove.rect.center());
    QTest::mousePress(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, on);
    QTest::mouseRelease(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, on + QPoint(0, 40));
    QCOMPARE(deletes.size(), 1);
}

void TestTranscriptView::copyFeedbackEnds()
{
    ViewSetup s(chatOf(2));
    const QUuid id = s.source.list.at(1).id;
    s.view->copyMessage(id);
    QCOMPARE(QGuiApplication::clipboard()->text(), s.source.list.at(1).content);
    QVERIFY(s.view->row(id)->copied());
    QTRY_VERIFY_WITH_TIMEOUT(!s.view->row(id)->copied(), 5000);
    QCOMPARE(s.view->row(id)->parts().value(0).symbol, QStringLiteral("doc.on.doc"));
}

void TestTranscriptView::linksAndSourcesOpenOnlyWebAddresses()
{
    ChatMessage m(Role::assistant, QStringLiteral("[веб](https://example.com/a) и [файл](file:///etc/passwd)"));
    m.sources = QList<SearchSource>{{QStringLiteral("Скрипт"), QStringLiteral("javascript:alert(1)"), QString()},
                                    {QStringLiteral("Веб"), QStringLiteral("https://example.org/"), QString()}};
    ViewSetup s({m});
    const MessageRow *row = s.view->row(m.id);
    const QRectF frame = s.frame(0);
    // Every point of the row clicked: only the web addresses open.
    for (double y = 30; y < frame.height(); y += 3) {
        for (double x = 14; x < frame.width() - 14; x += 4) {
            const QPoint at = s.widgetPoint(frame.topLeft() + QPointF(x, y));
            const MessageRow::Hit hit = s.view->row(m.id)->hitAt(QPointF(x, y));
            if (hit.kind == MessageRow::Hit::Kind::link || hit.kind == MessageRow::Hit::Kind::source)
                QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        }
    }
    QVERIFY(row);
    QVERIFY(m_urls.opened.contains(QUrl(QStringLiteral("https://example.com/a"))));
    QVERIFY(m_urls.opened.contains(QUrl(QStringLiteral("https://example.org/"))));
    for (const QUrl &url : m_urls.opened)
        QVERIFY2(url.scheme().startsWith(QLatin1String("http")), qPrintable(url.toString()));
}

void TestTranscriptView::codeCopyAndSideScroll()
{
    const QString code = QStringLiteral("x = 1  # ") + QString(300, u'ж') + QStringLiteral("\ny = 2");
    ChatMessage m(Role::assistant, QStringLiteral("```python\n") + code + QStringLiteral("\n```"));
    ViewSetup s({m});
    MessageRow *row = s.view->row(m.id);
    CodeBlock *block = nullptr;
    QPointF at;
    for (const RowContent::Placed &placed : row->content().placedBlocks()) {
        if ((block = dynamic_cast<CodeBlock *>(placed.block))) {
            at = s.frame(0).topLeft() + row->contentOrigin() + placed.at;
            break;
        }
    }
    QVERIFY(block);
    QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      s.widgetPoint(at + block->copyButtonRect().center()));
    QCOMPARE(QGuiApplication::clipboard()->text(), code);
    QCOMPARE(block->feedback(), CodeBlock::Feedback::copied);
    QTRY_COMPARE_WITH_TIMEOUT(block->feedback(), CodeBlock::Feedback::none, 5000);
    // A wide block with more than one line has a scroll bar under it, which scrolls it.
    QScrollBar *bar = nullptr;
    for (QScrollBar *candidate : s.view->findChildren<QScrollBar *>(QStringLiteral("sideScroller"))) {
        if (candidate->isVisible())
            bar = candidate;
    }
    QVERIFY(bar);
    QCOMPARE(double(bar->y()), s.view->toWidget(at).y() + block->codeRect().bottom());
    bar->setValue(100);
    QCOMPARE(block->scrollX(), 100.0);
}

void TestTranscriptView::wheelOverSideBarsScrollsTheList()
{
    // The wheel turned with the pointer standing still: the wide code blocks' scroll bars pass
    // under it. Each notch scrolls the list; none scrolls a block sideways.
    QList<ChatMessage> messages;
    for (int i = 0; i < 30; ++i) {
        messages.append(ChatMessage(Role::user, QStringLiteral("Вопрос %1").arg(i)));
        messages.append(
            ChatMessage(Role::assistant, QStringLiteral("Ответ.\n\n```python\ndef f(x):\n    return x  # ") +
                                             QString(200, u'ж') + QStringLiteral("\n```\n\nКонец.")));
    }
    ViewSetup s(messages);
    s.view->scrollTo(0);
    int barsPassed = 0;
    for (int notch = 0; notch < 200 && s.view->scrollY() < s.view->maxScrollY(); ++notch) {
        const QPoint at(450, 300);
        QWidget *target = s.view->childAt(at);
        if (!target)
            target = s.view.get();
        if (target->objectName() == QStringLiteral("sideScroller"))
            ++barsPassed;
        const QPointF local = target->mapFrom(s.view.get(), QPointF(at));
        QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        const double before = s.view->scrollY();
        QApplication::sendEvent(target, &event);
        QVERIFY2(s.view->scrollY() > before, qPrintable(QString::number(notch)));
        for (const QUuid &id : s.view->liveRows()) {
            for (const RowContent::Placed &placed : s.view->row(id)->content().placedBlocks())
                QCOMPARE(placed.block->scrollX(), 0.0);
        }
        for (QScrollBar *bar : s.view->findChildren<QScrollBar *>(QStringLiteral("sideScroller"))) {
            if (bar->isVisible())
                QCOMPARE(bar->value(), 0);
        }
    }
    QVERIFY(barsPassed > 0);
    // Going back up, every bar on screen scrolls the block above it.
    for (int notch = 0; notch < 60; ++notch) {
        s.view->scrollBy(-37);
        for (QScrollBar *bar : s.view->findChildren<QScrollBar *>(QStringLiteral("sideScroller"))) {
            if (!bar->isVisible())
                continue;
            bar->setValue(30);
            bool found = false;
            for (const QUuid &id : s.view->liveRows()) {
                for (const RowContent::Placed &placed : s.view->row(id)->content().placedBlocks()) {
                    if (placed.block->scrollX() == 30.0) {
                        found = true;
                        const QRectF frame = s.view->rowFrame(id);
                        const double under = frame.top() + s.view->row(id)->contentOrigin().y() + placed.at.y() +
                                             placed.block->sideScroll()->viewport.bottom();
                        QCOMPARE(double(bar->y()), s.view->toWidget(QPointF(0, under)).y());
                    }
                }
            }
            QVERIFY2(found, qPrintable(QString::number(notch)));
            bar->setValue(0);
        }
    }
}

void TestTranscriptView::editingOverTheRow()
{
    ViewSetup s(chatOf(4));
    const QUuid id = s.source.list.at(2).id;
    QSignalSpy finished(s.view.get(), &TranscriptView::editFinished);
    s.view->startEdit(id);
    QPlainTextEdit *editor = s.view->editor();
    QVERIFY(editor);
    QCOMPARE(editor->toPlainText(), s.source.list.at(2).content);
    QCOMPARE(s.frame(2).height(), 192.0);
    QCOMPARE(s.frame(2).width(), 520.0);
    QTRY_VERIFY(editor->hasFocus());
    const QPoint origin = editor->mapTo(s.view.get(), QPoint(0, 0));
    QCOMPARE(QPointF(s.view->toContent(origin)), s.frame(2).topLeft() + QPointF(12, 38));
    QCOMPARE(editor->size(), QSize(520 - 24, 110));
    QStringList titles;
    QList<QPushButton *> buttons = s.view->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    for (QPushButton *button : buttons)
        titles.append(button->text());
    QCOMPARE(titles, (QStringList{QStringLiteral("Отмена"), QStringLiteral("Сохранить"),
                                  QStringLiteral("Сохранить и заново")}));
    // Scrolling moves the editor with its row.
    s.view->scrollBy(-30);
    QCOMPARE(QPointF(s.view->toContent(editor->mapTo(s.view.get(), QPoint(0, 0)))),
             s.frame(2).topLeft() + QPointF(12, 38));
    // Cancelling drops what was typed and gives the keyboard back.
    editor->setPlainText(QStringLiteral("брошено"));
    buttons.first()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!s.view->editor());
    QCOMPARE(finished.size(), 1);
    QVERIFY(s.frame(2).height() < 192);
}

void TestTranscriptView::savedEditLeavesEditModeFirst()
{
    // The store is told after the row left edit mode: its announcement lays the row out with
    // the new text, never as an empty editor's box.
    ViewSetup s(chatOf(4));
    const QUuid id = s.source.list.at(2).id;
    bool checked = false;
    QObject::connect(s.view.get(), &TranscriptView::editRequested, s.view.get(),
                     [&](const QUuid &edited, const QString &text, bool regenerate) {
                         QCOMPARE(edited, id);
                         QCOMPARE(text, QStringLiteral("Новый текст"));
                         QVERIFY(regenerate);
                         QVERIFY(!s.view->row(id)->state().editMode);
                         // The store's part: the text replaced, the later messages dropped.
                         s.source.list[2].content = text;
                         s.source.list.resize(3);
                         s.listChanged();
                         checked = true;
                     });
    s.view->startEdit(id);
    s.view->editor()->setPlainText(QStringLiteral("Новый текст"));
    s.view->saveEdit(true);
    QVERIFY(checked);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!s.view->editor());
    QCOMPARE(s.view->row(id)->part(QStringLiteral("userText"))->block->text(), QStringLiteral("Новый текст"));
    QVERIFY(s.frame(2).height() < 100);
}

void TestTranscriptView::refusedEditStays()
{
    ViewSetup s(chatOf(4));
    const QUuid id = s.source.list.at(2).id;
    QSignalSpy edits(s.view.get(), &TranscriptView::editRequested);
    QSignalSpy toasts(s.view.get(), &TranscriptView::toastRequested);
    bool allowed = false;
    s.view->setEditGate([&allowed] { return allowed; });
    s.view->startEdit(id);
    s.view->editor()->setPlainText(QStringLiteral("Набранный текст"));
    s.view->saveEdit(false);
    QCOMPARE(edits.size(), 0);
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.first().first().toString(), CardTexts::kEditRefused);
    QCOMPARE(s.view->editor()->toPlainText(), QStringLiteral("Набранный текст"));
    allowed = true;
    s.view->saveEdit(false);
    QCOMPARE(edits.size(), 1);
}

void TestTranscriptView::bandAcrossRowsInReadingOrder()
{
    ViewSetup s({ChatMessage(Role::user, QStringLiteral("первый вопрос")),
                 ChatMessage(Role::assistant, QStringLiteral("первый ответ")),
                 ChatMessage(Role::user, QStringLiteral("второй вопрос"))});
    const QRectF band(0, 0, s.view->width(), s.frame(2).bottom() + 10);
    QStringList texts;
    for (const SelectionHit &hit : s.view->currentHits(band))
        texts.append(hit.text);
    QCOMPARE(texts.filter(QStringLiteral("вопрос")).first(), QStringLiteral("первый вопрос"));
    QVERIFY(texts.indexOf(QStringLiteral("первый вопрос")) < texts.indexOf(QStringLiteral("первый ответ")));
    QVERIFY(texts.indexOf(QStringLiteral("первый ответ")) < texts.indexOf(QStringLiteral("второй вопрос")));
    // Dragged with the mouse: highlighted, copied, toasted.
    QSignalSpy toasts(s.view.get(), &TranscriptView::toastRequested);
    QTest::mousePress(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(QPointF(4, 4)));
    QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(QPointF(200, 100)));
    QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(band.bottomRight() - QPointF(4, 4)));
    QVERIFY(s.view->band());
    QVERIFY(!s.view->highlights().isEmpty());
    QTest::mouseRelease(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        s.widgetPoint(band.bottomRight() - QPointF(4, 4)));
    QVERIFY(s.view->hasRubberSelection());
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("первый ответ")));
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.first().first().toString(), QStringLiteral("Выделенное скопировано (Ctrl+C — скопировать снова)"));
    // The highlight stays while its rows are let go of and built again.
    const QList<QRectF> lit = s.view->highlights();
    s.view->showChat();
    QVERIFY(!s.view->hasRubberSelection());
    QVERIFY(!lit.isEmpty());
}

void TestTranscriptView::smallDragsCopyNothing_data()
{
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("bandWhileDragging");
    QTest::newRow("3 by 3") << QPoint(3, 3) << false;
    QTest::newRow("100 by 3") << QPoint(100, 3) << true;
}

void TestTranscriptView::smallDragsCopyNothing()
{
    QFETCH(QPoint, delta);
    QFETCH(bool, bandWhileDragging);
    ViewSetup s({ChatMessage(Role::assistant, QStringLiteral("текст под рамкой"))});
    QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
    const QPoint from = s.widgetPoint(s.frame(0).topLeft() + QPointF(20, 50));
    QTest::mousePress(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(s.view->windowHandle(), from + delta);
    QCOMPARE(s.view->band().has_value(), bandWhileDragging);
    QTest::mouseRelease(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, from + delta);
    QVERIFY(!s.view->hasRubberSelection());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("прежнее"));
}

void TestTranscriptView::keysWithAFinishedSelection()
{
    ViewSetup s({ChatMessage(Role::assistant, QStringLiteral("выделяемый текст"))});
    QWidget *window = s.view->window();
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    QTest::mousePress(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(QPointF(4, 4)));
    QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(s.frame(0).bottomRight()));
    QTest::mouseRelease(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        s.widgetPoint(s.frame(0).bottomRight()));
    QVERIFY(s.view->hasRubberSelection());
    QGuiApplication::clipboard()->setText(QStringLiteral("другое"));
    QSignalSpy toasts(s.view.get(), &TranscriptView::toastRequested);
    QTest::keyClick(s.view->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("выделяемый текст")));
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.first().first().toString(), QStringLiteral("Выделенное скопировано"));
    QTest::keyClick(s.view->windowHandle(), Qt::Key_Escape);
    QVERIFY(!s.view->hasRubberSelection());
    QVERIFY(!s.view->copyRubberSelection());
}

void TestTranscriptView::handCursorOverLinksOnly()
{
    ViewSetup s({ChatMessage(Role::assistant, QStringLiteral("слева [ссылка](https://example.com) справа"))});
    MessageRow *row = s.view->row(s.source.list.at(0).id);
    std::optional<QPointF> onLink;
    std::optional<QPointF> beside;
    for (double x = 14; x < row->width() && (!onLink || !beside); x += 2) {
        const QPointF p(x, row->contentOrigin().y() + 9);
        if (row->hitAt(p).kind == MessageRow::Hit::Kind::link)
            onLink = p;
        else if (x > 20 && !onLink)
            beside = p;
    }
    QVERIFY(onLink && beside);
    const QPointF origin = s.frame(0).topLeft();
    for (int i = 0; i < 3; ++i) {
        QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(origin + *onLink));
        QTRY_COMPARE(s.view->cursor().shape(), Qt::PointingHandCursor);
    }
    QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(origin + *beside));
    QTRY_COMPARE(s.view->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(origin + *onLink));
    QTRY_COMPARE(s.view->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(s.view.get(), &leave);
    QCOMPARE(s.view->cursor().shape(), Qt::ArrowCursor);
}

void TestTranscriptView::bandEndingOnALinkOpensNothing()
{
    // A band started beside the text and released over a link selects; it opens nothing.
    ViewSetup s({ChatMessage(Role::assistant, QStringLiteral("слева [ссылка](https://example.com) справа"))});
    MessageRow *row = s.view->row(s.source.list.at(0).id);
    std::optional<QPointF> onLink;
    for (double x = 14; x < row->width() && !onLink; x += 2) {
        const QPointF p(x, row->contentOrigin().y() + 9);
        if (row->hitAt(p).kind == MessageRow::Hit::Kind::link)
            onLink = p;
    }
    QVERIFY(onLink);
    const QPointF origin = s.frame(0).topLeft();
    QTest::mousePress(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(origin + QPointF(4, 4)));
    QTest::mouseMove(s.view->windowHandle(), s.widgetPoint(origin + *onLink));
    QTest::mouseRelease(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(origin + *onLink));
    QVERIFY(m_urls.opened.isEmpty());
    QVERIFY(s.view->hasRubberSelection());
    // A press on the link opens it.
    QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, s.widgetPoint(origin + *onLink));
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com"))});
}

void TestTranscriptView::editorKeepsWhatIsTypedThroughPasses()
{
    // A narrower list, an appearance change, copy feedback and a streamed piece elsewhere all
    // lay rows out again: the editor, its text, cursor and focus stay.
    ViewSetup s(chatOf(4));
    const QUuid id = s.source.list.at(2).id;
    s.view->window()->activateWindow();
    s.view->startEdit(id);
    QPlainTextEdit *editor = s.view->editor();
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral(" and more"));
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(3);
    editor->setTextCursor(cursor);
    s.view->resize(700, 600);
    Theme::setFixedAppearance(Appearance::dark);
    QEvent change(QEvent::PaletteChange);
    QCoreApplication::sendEvent(s.view.get(), &change);
    Theme::setFixedAppearance(std::nullopt);
    s.view->copyMessage(id);
    s.appendText(3, QStringLiteral(" дописано"));
    QCOMPARE(s.view->editor(), editor);
    QCOMPARE(editor->toPlainText(), s.source.list.at(2).content + QStringLiteral(" and more"));
    QCOMPARE(editor->textCursor().position(), 3);
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->width(), 520 - 24);
    // Shift+Return in the editor is a line break and saves nothing; Return is "Сохранить и
    // заново".
    QSignalSpy edits(s.view.get(), &TranscriptView::editRequested);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(editor->toPlainText().endsWith(u'\n'));
    QCOMPARE(edits.size(), 0);
    const QString typed = editor->toPlainText();
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(edits.size(), 1);
    QCOMPARE(edits.first().at(1).toString(), typed);
    QCOMPARE(edits.first().at(2).toBool(), true);
}

namespace {

// A chat of every kind of part the keys reach.
QList<ChatMessage> actionChat()
{
    ChatMessage first(Role::user, QStringLiteral("Первый вопрос"));
    ChatMessage answer(Role::assistant, QStringLiteral("См. [ссылку](https://example.com/a).\n\n```sh\nls -la\n```"));
    answer.reasoning = QStringLiteral("мысли");
    answer.toolCalls = QList<ToolCall>{UiTestSupport::toolCall(
        QStringLiteral("t1"), QStringLiteral("shell"), QStringLiteral("ls"), ToolStatus::ok, QStringLiteral("a"))};
    SearchSource source;
    source.title = QStringLiteral("Источник");
    source.url = QStringLiteral("https://example.org/");
    answer.sources = QList<SearchSource>{source};
    ChatMessage second(Role::user, QStringLiteral("Второй вопрос"));
    ChatMessage last(Role::assistant, QStringLiteral("Последний ответ."));
    return {first, answer, second, last};
}

// The marked part as "row:identity".
QString marked(const TranscriptView &view, const QList<ChatMessage> &list)
{
    const std::optional<TranscriptView::KeyFocus> &mark = view.keyFocus();
    if (!mark)
        return {};
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == mark->row)
            return QString::number(i) + u':' + mark->identity;
    }
    return QStringLiteral("?");
}

// Moves the mark until it is on the part whose identity starts with `prefix` (up to 40 keys).
bool markUntil(ViewSetup &s, const QString &prefix, int key = Qt::Key_Up)
{
    for (int i = 0; i < 40; ++i) {
        if (marked(*s.view, s.source.list).section(u':', 1).startsWith(prefix))
            return true;
        QTest::keyClick(s.view.get(), Qt::Key(key));
    }
    return false;
}

bool focusByBacktab(ViewSetup &s)
{
    s.view->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(s.view->window()))
        return false;
    // Activating the window may have given the list the focus already: it comes in anew.
    s.view->clearFocus();
    s.view->setFocus(Qt::BacktabFocusReason);
    return s.view->hasFocus();
}

} // namespace

void TestTranscriptView::keysWalkEveryActionInReadingOrder()
{
    // Shift+Tab into the list marks the last part on screen; Up walks every part of every row
    // in reverse reading order, Down walks them back, and neither goes past the ends.
    ViewSetup s(actionChat(), QSize(900, 1400));
    QVERIFY(focusByBacktab(s));
    QStringList expected;
    for (qsizetype i = 0; i < s.source.list.size(); ++i) {
        MessageRow *r = s.view->row(s.source.list.at(i).id);
        QVERIFY(r);
        for (const RowFocus::Target &t : RowFocus::targets(*r, QRectF(0, 0, 2000, 10000)))
            expected.append(QString::number(i) + u':' + t.identity);
    }
    QCOMPARE(expected.size(), 3 + 2 + 1 + 1 + 1 + 1 + 1 + 3 + 3);
    QCOMPARE(marked(*s.view, s.source.list), expected.last());
    QVERIFY(s.view->focusMarkShown());
    QStringList up{marked(*s.view, s.source.list)};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(s.view.get(), Qt::Key_Up);
        up.prepend(marked(*s.view, s.source.list));
    }
    QCOMPARE(up, expected);
    // At the top nothing further: the mark stays.
    QTest::keyClick(s.view.get(), Qt::Key_Up);
    QCOMPARE(marked(*s.view, s.source.list), expected.first());
    QStringList down{marked(*s.view, s.source.list)};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(s.view.get(), Qt::Key_Down);
        down.append(marked(*s.view, s.source.list));
    }
    QCOMPARE(down, expected);
    // Tab by itself marks the first part on screen.
    s.view->clearFocus();
    s.view->setFocus(Qt::TabFocusReason);
    QCOMPARE(marked(*s.view, s.source.list), expected.last());
}

void TestTranscriptView::keysPressTheMarkedPart()
{
    ViewSetup s(actionChat(), QSize(900, 1400));
    const QUuid answer = s.source.list.at(1).id;
    QVERIFY(focusByBacktab(s));
    QSignalSpy deletes(s.view.get(), &TranscriptView::deleteRequested);
    QSignalSpy regenerates(s.view.get(), &TranscriptView::regenerateRequested);
    // The last answer's regenerate button, with Return.
    QVERIFY(markUntil(s, QStringLiteral("footer:%1").arg(int(CardFooter::Button::regenerate))));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QCOMPARE(regenerates.size(), 1);
    // The source, the tool call, the code, the link and the reasoning of the first answer,
    // with Space and Return.
    QVERIFY(markUntil(s, QStringLiteral("source:")));
    QTest::keyClick(s.view.get(), Qt::Key_Space);
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))});
    QVERIFY(markUntil(s, QStringLiteral("tool:t1")));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QVERIFY(s.view->row(answer)->state().expandedToolCalls.contains(QStringLiteral("t1")));
    QVERIFY(markUntil(s, QStringLiteral("code:")));
    QTest::keyClick(s.view.get(), Qt::Key_Space);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ls -la"));
    QVERIFY(markUntil(s, QStringLiteral("link:")));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QVERIFY(m_urls.opened.contains(QUrl(QStringLiteral("https://example.com/a"))));
    QVERIFY(markUntil(s, QStringLiteral("reasoning")));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QVERIFY(s.view->row(answer)->state().expandedReasoning);
    // The mark stays on the toggle the row was laid out again around.
    QCOMPARE(marked(*s.view, s.source.list), QStringLiteral("1:reasoning"));
    // The first question's footer: copy, then edit opens the editor, focused.
    QVERIFY(markUntil(s, QStringLiteral("footer:%1").arg(int(CardFooter::Button::copy))));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QCOMPARE(QGuiApplication::clipboard()->text(), s.source.list.at(1).content);
    QVERIFY(markUntil(s, QStringLiteral("footer:%1").arg(int(CardFooter::Button::remove))));
    QCOMPARE(marked(*s.view, s.source.list).section(u':', 0, 0), QStringLiteral("0"));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first().first().toUuid(), s.source.list.at(0).id);
    QVERIFY(markUntil(s, QStringLiteral("footer:%1").arg(int(CardFooter::Button::edit))));
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    QCOMPARE(s.view->editedMessage(), std::optional<QUuid>(s.source.list.at(0).id));
    QTRY_VERIFY(s.view->editor()->hasFocus());
}

void TestTranscriptView::markStaysInViewAndArrowsStepOverLongText()
{
    // Sixty rows: walking up from the end keeps the marked part inside the view all the way.
    ViewSetup s(chatOf(60));
    QVERIFY(focusByBacktab(s));
    const auto inView = [&] {
        const QRectF view(0, s.view->scrollY(), s.view->width(), s.view->height());
        for (const QRectF &r : s.view->focusMarks()) {
            if (!view.contains(r))
                return false;
        }
        return !s.view->focusMarks().isEmpty();
    };
    for (int i = 0; i < 50; ++i) {
        QTest::keyClick(s.view.get(), Qt::Key_Up);
        QVERIFY2(inView(), qPrintable(QString::number(i)));
    }
    // An answer far taller than the view with nothing to press in it: from the question above
    // it, Down steps through its text 40 at a time before the mark moves on.
    QList<ChatMessage> tall{ChatMessage(Role::user, QStringLiteral("Вопрос")),
                            ChatMessage(Role::assistant, paragraphs(60)),
                            ChatMessage(Role::user, QStringLiteral("Ещё вопрос"))};
    ViewSetup t(tall, QSize(900, 500));
    QVERIFY(focusByBacktab(t));
    t.view->scrollTo(0);
    t.view->moveKeyFocus(1);
    QCOMPARE(marked(*t.view, t.source.list).section(u':', 0, 0), QStringLiteral("0"));
    while (marked(*t.view, t.source.list).section(u':', 0, 0) == QStringLiteral("0"))
        QTest::keyClick(t.view.get(), Qt::Key_Down);
    // The answer's own footer is on its first line, then its text: steps.
    QCOMPARE(marked(*t.view, t.source.list).section(u':', 0, 0), QStringLiteral("1"));
    QVERIFY(markUntil(t, QStringLiteral("footer:%1").arg(int(CardFooter::Button::remove)), Qt::Key_Down));
    const double before = t.view->scrollY();
    const QString mark = marked(*t.view, t.source.list);
    QTest::keyClick(t.view.get(), Qt::Key_Down);
    QCOMPARE(t.view->scrollY(), before + 40);
    QCOMPARE(marked(*t.view, t.source.list), mark);
    // Up goes back along the footer, still on screen, without scrolling.
    QTest::keyClick(t.view.get(), Qt::Key_Up);
    QCOMPARE(marked(*t.view, t.source.list), QStringLiteral("1:footer:%1").arg(int(CardFooter::Button::copy)));
    QCOMPARE(t.view->scrollY(), before + 40);
    // Scrolled on until the footer is gone above: Down marks the first part on screen (the
    // next question's, once it shows), never one above the view.
    for (int i = 0; i < 400 && marked(*t.view, t.source.list).startsWith(u'1'); ++i)
        QTest::keyClick(t.view.get(), Qt::Key_Down);
    QCOMPARE(marked(*t.view, t.source.list).section(u':', 0, 0), QStringLiteral("2"));
    QCOMPARE(t.view->scrollY(), t.view->maxScrollY());
}

void TestTranscriptView::markShowsForTheKeyboardOnly()
{
    ViewSetup s(actionChat(), QSize(900, 1400));
    QVERIFY(focusByBacktab(s));
    QVERIFY(s.view->focusMarkShown());
    // A click hides it (the pointer's user sees no ring); the next arrow brings it back.
    const QRectF text = s.frame(3);
    QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      s.widgetPoint(text.center() + QPointF(0, 10)));
    QVERIFY(!s.view->focusMarkShown());
    QTest::keyClick(s.view.get(), Qt::Key_Down);
    QVERIFY(s.view->focusMarkShown());
    s.view->clearFocus();
    QVERIFY(!s.view->focusMarkShown());
}

void TestTranscriptView::editorIsInTheTabChain()
{
    // Tab walks the list, the editor and its three buttons; Escape on any of them cancels.
    ViewSetup s(chatOf(4));
    QVERIFY(focusByBacktab(s));
    const QUuid id = s.source.list.at(2).id;
    s.view->startEdit(id);
    QTRY_VERIFY(s.view->editor()->hasFocus());
    QList<QPushButton *> buttons = s.view->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    QCOMPARE(buttons.size(), 3);
    QWindow *window = s.view->windowHandle();
    for (QPushButton *button : buttons) {
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);
    }
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), s.view->editor());
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), s.view.get());
    // A button pressed with Return does what it says: "Сохранить" saves without a new answer.
    QSignalSpy edits(s.view.get(), &TranscriptView::editRequested);
    buttons.at(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(edits.size(), 1);
    QCOMPARE(edits.first().at(2).toBool(), false);
    // Escape in the box of a new edit cancels it.
    s.view->startEdit(id);
    QTRY_VERIFY(s.view->editor()->hasFocus());
    QSignalSpy finished(s.view.get(), &TranscriptView::editFinished);
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!s.view->editedMessage());
}

void TestTranscriptView::markMovesOnWhenItsMessageGoes()
{
    // A deleted row in the middle: the mark goes to the row that took its place; the last
    // row deleted: to the last part above it.
    ViewSetup s(actionChat(), QSize(900, 1400));
    QVERIFY(focusByBacktab(s));
    QVERIFY(markUntil(s, QStringLiteral("source:")));
    QVERIFY(markUntil(s, QStringLiteral("footer:%1").arg(int(CardFooter::Button::remove))));
    QCOMPARE(marked(*s.view, s.source.list).section(u':', 0, 0), QStringLiteral("1"));
    const QUuid next = s.source.list.at(2).id;
    s.source.list.removeAt(1);
    s.listChanged();
    QCOMPARE(s.view->keyFocus()->row, next);
    QCOMPARE(s.view->keyFocus()->identity, QStringLiteral("footer:%1").arg(int(CardFooter::Button::copy)));
    QVERIFY(s.view->focusMarkShown());
    const QUuid above = s.source.list.at(1).id;
    s.view->moveKeyFocus(1);
    s.view->moveKeyFocus(1);
    s.view->moveKeyFocus(1);
    s.view->moveKeyFocus(1);
    QCOMPARE(s.view->keyFocus()->row, s.source.list.last().id);
    s.source.list.removeLast();
    s.listChanged();
    QCOMPARE(s.view->keyFocus()->row, above);
    QCOMPARE(s.view->keyFocus()->identity, QStringLiteral("footer:%1").arg(int(CardFooter::Button::remove)));
}

static void collect(QAccessibleInterface *node, QStringList &texts, QList<QAccessible::Role> &roles, int depth = 0)
{
    if (!node || depth > 20)
        return;
    roles.append(node->role());
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
        const QString text = node->text(kind);
        if (!text.isEmpty())
            texts.append(text);
    }
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), texts, roles, depth + 1);
}

void TestTranscriptView::screenReadersFindRowsAfterChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("none") << QString();
    QTest::newRow("system message inserted") << QStringLiteral("system");
    QTest::newRow("message removed") << QStringLiteral("remove");
    QTest::newRow("message appended") << QStringLiteral("append");
    QTest::newRow("answer replaced") << QStringLiteral("replace");
    QTest::newRow("another chat") << QStringLiteral("chat");
}

void TestTranscriptView::screenReadersFindRowsAfterChanges()
{
    // A screen reader walking the list finds each row at its place among the readable ones
    // (system messages have none), also after the list changed under rows it already asked for.
    QFETCH(QString, change);
    QList<ChatMessage> messages = chatOf(40);
    messages.insert(5, ChatMessage(Role::system, QStringLiteral("системное")));
    ViewSetup s(messages);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(s.view.get());
    QVERIFY(list);
    QCOMPARE(list->childCount(), 40);
    const QString firstName = list->child(0)->text(QAccessible::Name);
    QVERIFY(!firstName.isEmpty());
    if (change == QLatin1String("system")) {
        s.source.list.insert(1, ChatMessage(Role::system, QStringLiteral("ещё одно")));
        s.listChanged();
    } else if (change == QLatin1String("remove")) {
        s.source.list.removeAt(2);
        s.listChanged();
    } else if (change == QLatin1String("append")) {
        s.append(ChatMessage(Role::user, QStringLiteral("новый вопрос")));
    } else if (change == QLatin1String("replace")) {
        s.source.list.removeLast();
        s.append(ChatMessage(Role::assistant, QStringLiteral("новый ответ")));
    } else if (change == QLatin1String("chat")) {
        s.source.chat = QUuid::createUuid();
        s.source.list = chatOf(7);
        s.view->showChat();
    }
    QList<QUuid> expected;
    for (const ChatMessage &m : std::as_const(s.source.list)) {
        if (m.role != Role::system)
            expected.append(m.id);
    }
    QCOMPARE(s.view->readableRows(), expected);
    QCOMPARE(list->childCount(), int(expected.size()));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(s.view->readableIndex(expected.at(i)), i);
        QAccessibleInterface *row = list->child(int(i));
        QVERIFY(row && row->isValid());
        QCOMPARE(list->indexOfChild(row), int(i));
    }
    for (const ChatMessage &m : std::as_const(s.source.list)) {
        if (m.role == Role::system)
            QCOMPARE(s.view->readableIndex(m.id), -1);
    }
    QCOMPARE(s.view->readableIndex(QUuid::createUuid()), -1);
    // The row under a point of the screen, as a reader's pointer finds it.
    const QUuid &last = expected.last();
    const QRect onScreen = s.view->globalRect(last, QRectF(QPointF(0, 0), s.view->rowFrame(last).size()));
    QCOMPARE(list->childAt(onScreen.center().x(), onScreen.center().y()), list->child(int(expected.size() - 1)));
    QCOMPARE(list->childAt(onScreen.left() - 5, onScreen.center().y()), nullptr);
}

void TestTranscriptView::screenReadersReadTheRows()
{
    ChatMessage m(Role::assistant,
                  QStringLiteral("# Заголовок\n\nАбзац ответа со [ссылкой](https://example.com/doc).\n\n"
                                 "| A | B |\n|---|---|\n| 1 | 2 |\n\n```sh\necho hi\n```"));
    m.modelID = QStringLiteral("llama3:8b");
    m.reasoning = QStringLiteral("мысли модели");
    m.error = QStringLiteral("HTTP 500");
    m.tokPerSec = 10;
    m.duration = 1;
    ToolCall call;
    call.id = QStringLiteral("t");
    call.name = QStringLiteral("shell");
    call.arguments = QStringLiteral("ls");
    call.status = ToolStatus::ok;
    m.toolCalls = QList<ToolCall>{call};
    ViewSetup s({ChatMessage(Role::user, QStringLiteral("вопрос пользователя")), m});
    s.view->toggleReasoning(m.id);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(s.view.get());
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 2);
    QCOMPARE(list->child(0)->role(), QAccessible::ListItem);
    QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("Ваше сообщение"));
    QStringList texts;
    QList<QAccessible::Role> roles;
    collect(list, texts, roles);
    const QString all = texts.join(u'\n');
    for (const QString &expected :
         {QStringLiteral("вопрос пользователя"), QStringLiteral("Заголовок"),
          QStringLiteral("Абзац ответа со ссылкой."), QStringLiteral("A\tB\n1\t2"), QStringLiteral("echo hi"),
          QStringLiteral("мысли модели"), QStringLiteral("⚠️ HTTP 500"), CardTexts::statistics(10, 1),
          CardTexts::toolTitle(call, false), QStringLiteral("llama3:8b"), QStringLiteral("Копировать сообщение"),
          QStringLiteral("https://example.com/doc")})
        QVERIFY2(all.contains(expected), qPrintable(expected));
    for (const QAccessible::Role role :
         {QAccessible::Heading, QAccessible::Paragraph, QAccessible::Table, QAccessible::Link, QAccessible::Button})
        QVERIFY2(roles.contains(role), qPrintable(QString::number(int(role), 16)));
    // Rendered text reads as text, with the reading interface of Qt's own text views.
    QAccessibleInterface *answer = list->child(1);
    QAccessibleInterface *paragraph = nullptr;
    for (int i = 0; i < answer->childCount(); ++i) {
        if (answer->child(i)->role() == QAccessible::Paragraph)
            paragraph = answer->child(i);
    }
    QVERIFY(paragraph);
    QAccessibleTextInterface *reading = paragraph->textInterface();
    QVERIFY(reading);
    QCOMPARE(reading->characterCount(), int(QStringLiteral("Абзац ответа со ссылкой.").size()));
    QCOMPARE(reading->text(0, 5), QStringLiteral("Абзац"));
    int start = 0;
    int end = 0;
    QVERIFY(!reading->textAtOffset(1, QAccessible::WordBoundary, &start, &end).isEmpty());
    QVERIFY(reading->characterRect(0).isValid());
    // A button can be pressed: the copy button copies.
    for (int i = 0; i < answer->childCount(); ++i) {
        QAccessibleInterface *part = answer->child(i);
        if (part->role() == QAccessible::Button &&
            part->text(QAccessible::Name) == QStringLiteral("Копировать сообщение"))
            part->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), m.content);
    // A streaming answer says so; after its end (a cut stream too) it does not any more.
    s.source.current.streamingMessageID = m.id;
    s.view->changed(StoreChange::of(StoreChange::RunState));
    QCOMPARE(list->child(1)->text(QAccessible::Description), QStringLiteral("Идёт ответ"));
    s.source.current.streamingMessageID.reset();
    s.view->changed(StoreChange::of(StoreChange::RunState));
    QCOMPARE(list->child(1)->text(QAccessible::Description), QString());
}

QUENDRA_TEST_GUI_MAIN(TestTranscriptView)
#include "tst_TranscriptView.moc"
