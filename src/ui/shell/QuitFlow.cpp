#include "ui/shell/QuitFlow.h"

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
    connect(&m_keyTimer, &QTimer::timeout, this, [this] { keysDone(m_round, true); });
}

void QuitFlow::request(Trigger trigger)
{
    if (m_state == State::done)
        return;
    const bool interactive = trigger == Trigger::user || trigger == Trigger::lastWindow;
    if (m_state != State::idle) {
        // A signal or the session's end while waiting or asking: the files are written,
        // so leave now.
        if (!interactive)
            finish();
        return;
    }
    m_interactive = interactive;
    m_state = State::waitingForKeys;
    const quint64 round = ++m_round;
    writeFiles();
    SignalBridge::setFilesWritten(true);
    if (!m_store.keySyncRunning()) {
        keysDone(round, false);
        return;
    }
    m_keyTimer.start(m_keyWaitMs);
    awaitKeys(round);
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
    if (m_hooks.endEditing)
        m_hooks.endEditing();
    m_store.saveNow();
    m_store.waitForWrites();
    if (m_hooks.saveGeometry)
        m_hooks.saveGeometry();
}

QCoro::Task<void> QuitFlow::awaitKeys(quint64 round)
{
    QPointer<QuitFlow> self(this);
    auto saved = m_store.keysSaved();
    const bool storeLives = co_await std::move(saved);
    if (self && storeLives)
        self->keysDone(round, false);
}

void QuitFlow::keysDone(quint64 round, bool timedOut)
{
    if (round != m_round || m_state != State::waitingForKeys)
        return;
    m_keyTimer.stop();
    QString problem;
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

void QuitFlow::ask(const QString &problem)
{
    m_state = State::asking;
    QWidget *parent = m_hooks.dialogParent ? m_hooks.dialogParent() : nullptr;
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Квендра"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromUtf8(kQuestion));
    box->setInformativeText(QStringLiteral("Причина: ") + problem +
                            QStringLiteral(".\n\nЕсли выйти сейчас, ключ, введённый или изменённый недавно, "
                                           "будет потерян."));
    QPushButton *quit = box->addButton(QString::fromUtf8(kQuitButton), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QString::fromUtf8(kCancelButton), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    const quint64 round = m_round;
    connect(box, &QMessageBox::finished, this, [this, box, quit, round](int) {
        if (round != m_round || m_state != State::asking)
            return;
        if (box->clickedButton() == quit) {
            finish();
            return;
        }
        m_state = State::idle;
        SignalBridge::setFilesWritten(false);
        // Dropping the empty chats was not announced; the views catch up now.
        m_store.setSelectedChatID(m_store.selectedChatID());
        Q_EMIT cancelled();
    });
    m_question = box;
    box->open();
}

void QuitFlow::finish()
{
    if (m_state == State::done)
        return;
    m_state = State::done;
    m_keyTimer.stop();
    if (m_question && m_question->isVisible())
        m_question->close();
    // What changed while the keys were awaited (a streamed answer goes on) is written too.
    if (m_store.savePending()) {
        m_store.saveNow();
        m_store.waitForWrites();
    }
    SignalBridge::setFilesWritten(true);
    if (m_hooks.saveGeometry)
        m_hooks.saveGeometry();
    Q_EMIT finishing();
    if (m_hooks.exit)
        m_hooks.exit(0);
    else
        QCoreApplication::exit(0);
}
