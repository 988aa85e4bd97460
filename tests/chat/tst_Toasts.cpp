/*
 * Checks the toast pills laid over a pane: their size and place, stacking, fading, letting clicks
 * pass and dying with the pane. Each test makes a root widget, has ToastView::present() put a pill
 * in it and watches the pill through the returned pointer. The pills remove themselves, so a test
 * that waits for one to go holds it in a QPointer, which turns null on deletion.
 */
#include "support/TestEnv.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/Toasts.h"

#include <QApplication>
#include <QPushButton>

using namespace Qt::StringLiterals;

class TestToasts final : public QObject {
    Q_OBJECT

private slots:
    void pillFitsItsText_data();
    void pillFitsItsText();
    void stacksNewestOnTop();
    void fadesInThenGoes();
    void letsClicksThrough();
    void goesWithItsPane();
};

void TestToasts::pillFitsItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << u"Диалог пуст"_s;
    QTest::newRow("long, never wrapped or cut")
        << QString(u"Выделенное скопировано (Ctrl+C — скопировать снова) "_s).repeated(4);
    QTest::newRow("ampersand stays one") << u"A & B"_s;
}

void TestToasts::pillFitsItsText()
{
    QFETCH(QString, text);
    QWidget root;
    root.resize(810, 700);
    ToastView *t = ToastView::present(&root, text);
    QCOMPARE(t->text(), text);
    const int w = ToastView::textWidth(text);
    // A text 100 wide gives a pill 128 wide at x = (810 - 128) / 2 = 341. The top stays at 44
    // whatever the text.
    QCOMPARE(t->geometry(), QRect((810 - (w + 28)) / 2, 44, w + 28, 28));
    QCOMPARE(t->geometry(), PaneGeometry::toastFrame(810, w));
}

void TestToasts::stacksNewestOnTop()
{
    QWidget root;
    root.resize(600, 400);
    root.show();
    ToastView *first = ToastView::present(&root, u"Максимум 50 вложений"_s);
    ToastView *second = ToastView::present(&root, u"Прикреплено 50 файлов · уйдут в чат при отправке"_s);
    QCOMPARE(first->y(), second->y());
    const QObjectList children = root.children();
    QVERIFY(children.indexOf(second) > children.indexOf(first)); // painted later: on top
    QPointer<ToastView> a(first);
    QPointer<ToastView> b(second);
    QTRY_VERIFY_WITH_TIMEOUT(!a, 5000);
    // Each goes on its own timer: the newer one is still there or goes right after.
    QTRY_VERIFY_WITH_TIMEOUT(!b, 5000);
}

void TestToasts::fadesInThenGoes()
{
    QWidget root;
    root.resize(600, 400);
    root.show();
    QPointer<ToastView> t(ToastView::present(&root, u"Диалог скопирован (3 сообщения)"_s));
    QVERIFY(t->isVisible());
    // No event loop has run since present(), so the fade still stands at its start value.
    QCOMPARE(t->opacity(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(t->opacity(), 1.0, 3000);
    // Then it fades out by itself and is removed.
    QTRY_VERIFY_WITH_TIMEOUT(!t || t->opacity() < 1.0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!t, 5000);
}

void TestToasts::letsClicksThrough()
{
    QWidget root;
    root.resize(600, 400);
    auto *button = new QPushButton(u"под тостом"_s, &root);
    // The button covers y 30 to 89 and the pill 44 to 71, so the pill's centre lies over the
    // button.
    button->setGeometry(0, 30, 600, 60);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    ToastView *t = ToastView::present(&root, u"тост"_s);
    int clicks = 0;
    connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    // The click goes to the window, not to the button, so Qt itself picks the widget under the
    // point. Sent to the button, it would count even if the pill took clicks.
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, t->geometry().center());
    QCOMPARE(clicks, 1);
}

void TestToasts::goesWithItsPane()
{
    auto *root = new QWidget;
    root->resize(600, 400);
    QPointer<ToastView> t(ToastView::present(root, u"тост"_s));
    delete root;
    QVERIFY(!t);
    // The pill's timers went with it: nothing fires on a dead view.
    QTest::qWait(50);
}

QUENDRA_TEST_GUI_MAIN(TestToasts)
#include "tst_Toasts.moc"
