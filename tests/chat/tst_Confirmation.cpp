/*
 * Checks what a pane answers when asked about a dangerous command: true only for a click on the
 * allow button, false for Enter, Escape, closing, the decline button, a destroyed window or no
 * window at all. A test starts the question through ask(), finds the dialog with openDialog(),
 * acts on it and then waits for the optional that ask() fills. The answer arrives through the
 * event loop, so it is awaited and not read straight after the action.
 */
#include "support/TestEnv.h"
#include "ui/chat/Confirmation.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Runs up to the first suspension as soon as it is called, so the question is already pending when
// the caller goes on. The command is taken by value to live in the coroutine frame, while
// confirmation and out must outlive the coroutine. *out stays empty until the answer comes, which
// keeps "no answer yet" apart from false.
QCoro::Task<void> ask(PaneConfirmation &confirmation, QString command, std::optional<bool> *out)
{
    QCoro::Task<bool> question = confirmation.confirmDangerous(command);
    *out = co_await std::move(question);
}

// Repeats the child lookup while events are processed, for up to 5 seconds, because the dialog may
// appear only after the event loop has run. Callers check the result for null before using it.
ConfirmationDialog *openDialog(QWidget *window)
{
    ConfirmationDialog *found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = window->findChild<ConfirmationDialog *>()) && found->isVisible(); },
                          5000);
    return found;
}

} // namespace

class TestConfirmation final : public QObject {
    Q_OBJECT

private slots:
    void showsCommandAsPlainText();
    void answers_data();
    void answers();
    void destroyedUnansweredDeclines();
    void noWindowDeclines();
};

void TestConfirmation::showsCommandAsPlainText()
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    PaneConfirmation confirmation([&window] { return &window; });
    // The tags, the entity, the line break and the 3000 extra characters would come out changed if
    // the view read the text as HTML or shortened it.
    const QString command = u"sudo rm -rf / <b>скрыто</b> &amp;\n"_s + QString(3000, u'x');
    std::optional<bool> answer;
    QCoro::Task<void> running = ask(confirmation, command, &answer);
    ConfirmationDialog *dialog = openDialog(&window);
    QVERIFY(dialog);
    QCOMPARE(dialog->commandView()->toPlainText(), command);
    QVERIFY(dialog->commandView()->isReadOnly());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->allowButton()->text(), u"Разрешить"_s);
    QCOMPARE(dialog->declineButton()->text(), u"Отклонить"_s);
    QVERIFY(dialog->declineButton()->isDefault());
    QVERIFY(!dialog->allowButton()->isDefault());
    QStringList labels;
    for (const QLabel *l : dialog->findChildren<QLabel *>())
        labels.append(l->text());
    QVERIFY(labels.contains(u"Агент хочет выполнить потенциально опасную команду"_s));
    // Ends the question while answer is still in scope, since the coroutine writes to it through a
    // pointer.
    dialog->reject();
    QTRY_VERIFY(answer);
}

void TestConfirmation::answers_data()
{
    // The number selects the case in answers(): 0 Return, 1 Escape, 2 close(), 3 a click on allow,
    // 4 a click on decline.
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("Enter takes the default: decline") << 0 << false;
    QTest::newRow("Escape declines") << 1 << false;
    QTest::newRow("closing declines") << 2 << false;
    QTest::newRow("Разрешить allows") << 3 << true;
    QTest::newRow("Отклонить declines") << 4 << false;
}

void TestConfirmation::answers()
{
    QFETCH(int, how);
    QWidget window;
    window.resize(600, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaneConfirmation confirmation([&window] { return &window; });
    std::optional<bool> answer;
    QCoro::Task<void> running = ask(confirmation, u"rm -rf /"_s, &answer);
    ConfirmationDialog *dialog = openDialog(&window);
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Keys and clicks go to the native window, so the dialog itself decides which button Return
    // triggers.
    QWindow *handle = dialog->windowHandle();
    switch (how) {
    case 0:
        QTest::keyClick(handle, Qt::Key_Return);
        break;
    case 1:
        QTest::keyClick(handle, Qt::Key_Escape);
        break;
    case 2:
        dialog->close();
        break;
    case 3:
        QTest::mouseClick(handle, Qt::LeftButton, {},
                          dialog->allowButton()->mapTo(dialog, dialog->allowButton()->rect().center()));
        break;
    case 4:
        QTest::mouseClick(handle, Qt::LeftButton, {},
                          dialog->declineButton()->mapTo(dialog, dialog->declineButton()->rect().center()));
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
    QTEST(*answer, "allowed");
    // Retried because the dialog may be deleted a little after the answer is delivered.
    QTRY_VERIFY(!window.findChild<ConfirmationDialog *>());
}

void TestConfirmation::destroyedUnansweredDeclines()
{
    // On the heap, as the test deletes it while the question is still open.
    auto *window = new QWidget;
    window->resize(600, 400);
    window->show();
    PaneConfirmation confirmation([window] { return window; });
    std::optional<bool> answer;
    QCoro::Task<void> running = ask(confirmation, u"sudo reboot"_s, &answer);
    QVERIFY(openDialog(window) != nullptr);
    // The window goes and takes the dialog with it, unanswered: the run hears "declined".
    delete window;
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
    QCOMPARE(*answer, false);
}

void TestConfirmation::noWindowDeclines()
{
    // With a null parent window there is nothing to show a dialog on, and the answer must still
    // arrive, as false.
    PaneConfirmation confirmation([] { return nullptr; });
    std::optional<bool> answer;
    QCoro::Task<void> running = ask(confirmation, u"sudo reboot"_s, &answer);
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, false);
}

QUENDRA_TEST_GUI_MAIN(TestConfirmation)
#include "tst_Confirmation.moc"
