/*
 * Takes a quit request through saving the files, then waiting for the key sync, to leaving the
 * event loop. request() starts a round; filesWritten() and keysDone() then either move on or open
 * a question, whose answer leads to finish() or to stay(). Nothing here blocks on a dialog or on
 * the keyring: answers come back through signals and the timer, so the state and the round number
 * decide whether an answer still counts. finish() is the one exit, and once it has run no request
 * starts again.
 */
#include "ui/shell/QuitFlow.h"

#include "model/Plural.h"
#include "store/Store.h"
#include "ui/shell/SignalBridge.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

QuitFlow::QuitFlow(AppStore &store, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_hooks(std::move(hooks))
{
    m_keyTimer.setSingleShot(true);
    // The time-out carries the round current when it fires; keysDone() stops the timer, so it does
    // not outlive the wait it was started for.
    connect(&m_keyTimer, &QTimer::timeout, this, [this] { keysDone(m_round, true); });
}

void QuitFlow::request(Trigger trigger)
{
    if (m_state == State::done)
        return;
    const bool interactive = trigger == Trigger::user || trigger == Trigger::lastWindow;
    // A second request by the user or the last window is dropped while a round runs, so there is
    // one question at a time.
    if (m_state != State::idle) {
        // A signal or the session's end while waiting or asking: the files are written,
        // so leave now.
        if (!interactive)
            finish();
        return;
    }
    m_interactive = interactive;
    // Set before the files are written, so that a request arriving during the writes is treated as
    // a second one and does not start another round.
    m_state = State::waitingForKeys;
    // A new number makes the callbacks of earlier rounds, which captured the old one, return
    // without effect.
    ++m_round;
    writeFiles();
    filesWritten();
}

void QuitFlow::filesWritten()
{
    // Without a question, what cannot be written is reported when leaving.
    if (m_interactive && m_store.hasUnsavedChanges()) {
        askSave();
        return;
    }
    SignalBridge::setFilesWritten(true);
    waitForKeys();
}

void QuitFlow::waitForKeys()
{
    // Also reached from the save question, where the state is still askingSave; keysDone() ignores
    // its call in any state but this one.
    m_state = State::waitingForKeys;
    // With no sync running there may be no signal to wait for, so the result is read at once.
    if (!m_store.keySyncRunning()) {
        keysDone(m_round, false);
        return;
    }
    m_keyTimer.start(m_keyWaitMs);
    awaitKeys(m_round);
}

QString QuitFlow::quitLosingText(qsizetype messages)
{
    // Zero is a real case: changes can be unsaved without a message among them, and the button
    // then names no count.
    if (messages <= 0)
        return QStringLiteral("Выйти без сохранения");
    return QStringLiteral("Выйти, потеряв ") + Plural::counted(messages, Plural::kMessages);
}

void QuitFlow::askSave()
{
    m_state = State::askingSave;
    const qsizetype lost = m_store.unsavedMessageCount();
    QString details = m_store.saveProblem() + QStringLiteral(".\n\n");
    details += lost > 0 ? QStringLiteral("Если выйти сейчас, пропадут изменения с последнего сохранения, "
                                         "в том числе сообщений: %1.")
                              .arg(lost)
                        : QStringLiteral("Если выйти сейчас, пропадут изменения с последнего сохранения.");
    QMessageBox *box = makeQuestion(QString::fromUtf8(kSaveQuestion), details);
    QPushButton *retry = box->addButton(QString::fromUtf8(kRetryButton), QMessageBox::AcceptRole);
    QPushButton *quit = box->addButton(quitLosingText(lost), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QString::fromUtf8(kCancelButton), QMessageBox::RejectRole);
    // Enter repeats the save; Esc or closing the box counts as cancel, so no changes are given up
    // without a press of the quit button.
    box->setDefaultButton(retry);
    box->setEscapeButton(cancel);
    const quint64 round = m_round;
    connect(box, &QMessageBox::finished, this, [this, box, retry, quit, round](int) {
        // finish() may close this box while it is open, which emits finished() too; the state is
        // done by then, so the handler does nothing.
        if (round != m_round || m_state != State::askingSave)
            return;
        if (box->clickedButton() == retry) {
            // Leaves askingSave before saving again. If the save fails once more, filesWritten()
            // opens a fresh box, as this one deletes itself on closing.
            m_state = State::waitingForKeys;
            m_store.saveNow();
            m_store.waitForWrites();
            filesWritten();
        } else if (box->clickedButton() == quit) {
            // Changes are still unsaved here, but the user has accepted the loss, so the flow goes
            // on as after a good save.
            SignalBridge::setFilesWritten(true);
            waitForKeys();
        } else {
            stay();
        }
    });
    box->open();
}

void QuitFlow::writeFiles()
{
    if (m_hooks.endEditing)
        m_hooks.endEditing();
    m_store.prepareForQuit();
}

void QuitFlow::saveNow()
{
    if (m_state == State::done)
        return;
    // Editing ends before the save, so that pending text is part of what is written. The state
    // stays as it was: a later request() still runs the whole flow.
    if (m_hooks.endEditing)
        m_hooks.endEditing();
    m_store.waitForChats();
    m_store.saveNow();
    m_store.waitForWrites();
    if (m_hooks.saveGeometry)
        m_hooks.saveGeometry();
}

void QuitFlow::awaitKeys(quint64 round)
{
    // A connection rather than a suspended coroutine: when the keyring never answers and the
    // time-out decides, nothing is left waiting behind.
    disconnect(m_keyWait);
    m_keyWait = connect(&m_store, &AppStore::keySyncFinished, this, [this, round] {
        // A finished signal while another sync is still running is passed over; the connection
        // stays and waits for the next one.
        if (!m_store.keySyncRunning())
            keysDone(round, false);
    });
}

void QuitFlow::keysDone(quint64 round, bool timedOut)
{
    // The signal and the time-out compete to end the wait. The first one moves the state on or
    // finishes, and a late one is dropped here.
    if (round != m_round || m_state != State::waitingForKeys)
        return;
    m_keyTimer.stop();
    disconnect(m_keyWait);
    QString problem;
    // Whole seconds: the default 10000 ms reads as 10, while 1500 would read as 1.
    if (timedOut)
        problem = QStringLiteral("системное хранилище ключей не ответило за %1 с").arg(m_keyWaitMs / 1000);
    else
        problem = m_store.keyringProblem();
    if (problem.isEmpty()) {
        finish();
        return;
    }
    if (!m_interactive) {
        std::fprintf(stderr, "Quendra: выход без сохранения ключа API: %s\n", problem.toLocal8Bit().constData());
        finish();
        return;
    }
    ask(problem);
}

QMessageBox *QuitFlow::makeQuestion(const QString &text, const QString &details)
{
    QWidget *parent = m_hooks.dialogParent ? m_hooks.dialogParent() : nullptr;
    auto *box = new QMessageBox(parent);
    // The box deletes itself when closed, and the QPointer in m_question turns null with it, so
    // neither needs clearing by hand.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Квендра"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(details);
    // Window-modal needs a window to block; without a parent the box blocks the whole application
    // instead.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_question = box;
    return box;
}

void QuitFlow::ask(const QString &problem)
{
    m_state = State::asking;
    QMessageBox *box = makeQuestion(QString::fromUtf8(kQuestion),
                                    QStringLiteral("Причина: ") + problem +
                                        QStringLiteral(".\n\nЕсли выйти сейчас, ключ, введённый или изменённый "
                                                       "недавно, будет потерян."));
    QPushButton *quit = box->addButton(QString::fromUtf8(kQuitButton), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QString::fromUtf8(kCancelButton), QMessageBox::RejectRole);
    // Unlike the save question, Enter here stays in the program: quitting loses the key, so it
    // takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const quint64 round = m_round;
    connect(box, &QMessageBox::finished, this, [this, box, quit, round](int) {
        if (round != m_round || m_state != State::asking)
            return;
        if (box->clickedButton() == quit) {
            finish();
            return;
        }
        stay();
    });
    box->open();
}

void QuitFlow::stay()
{
    // Back to idle, so that request() accepts the next quit and begins again with writing the
    // files.
    m_state = State::idle;
    SignalBridge::setFilesWritten(false);
    // Dropping the empty chats was not announced; the views catch up now.
    m_store.setSelectedChatID(m_store.selectedChatID());
    Q_EMIT cancelled();
}

void QuitFlow::finish()
{
    if (m_state == State::done)
        return;
    // Set before the box is closed and before the hooks run, so that the box's handler and any
    // nested request() find the flow over.
    m_state = State::done;
    m_keyTimer.stop();
    disconnect(m_keyWait);
    if (m_question && m_question->isVisible())
        m_question->close();
    // What changed while the keys were awaited (a streamed answer goes on) is written too,
    // and what failed before is tried once more.
    if (m_store.savePending()) {
        m_store.saveNow();
        m_store.waitForWrites();
    }
    // Read after the last attempt above, so a save that succeeded only now counts as no loss and
    // the exit status is 0.
    const bool lost = m_store.hasUnsavedChanges();
    if (lost) {
        const qsizetype messages = m_store.unsavedMessageCount();
        std::fprintf(stderr, "Quendra: выход без сохранения изменений (%s), потеряно сообщений: %lld\n",
                     m_store.saveProblem().toLocal8Bit().constData(), static_cast<long long>(messages));
    }
    SignalBridge::setFilesWritten(true);
    if (m_hooks.saveGeometry)
        m_hooks.saveGeometry();
    // Listeners hear this before the loop is told to exit, while the application is still fully
    // running.
    Q_EMIT finishing();
    const int status = lost ? 1 : 0;
    if (m_hooks.exit)
        m_hooks.exit(status);
    else
        QCoreApplication::exit(status);
}
