#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class AppStore;

class QWidget;

// The one way out of the program, whatever asked for it (the menu, closing the last window,
// Ctrl+W, a signal, the end of the session): end editing, drop the empty chats and write the
// files, ask before quitting when they could not be written, wait (bounded) until the keys
// are in the keyring, ask before quitting when the keyring refused one, then save the
// window's geometry and leave the event loop: with 0, or with 1 when changes were lost (a
// signal or the session's end asks nothing and says on stderr what was lost).
class QuitFlow final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuitFlow)

public:
    enum class Trigger { user, lastWindow, signal, session };

    struct Hooks {
        // Makes every window give up its focus, so pending edits reach the store.
        std::function<void()> endEditing;
        std::function<void()> saveGeometry;
        // The window the question is shown on (made visible first); null: free-standing.
        std::function<QWidget *()> dialogParent;
        // Leaves the event loop; QCoreApplication::exit when empty.
        std::function<void(int)> exit;
    };

    QuitFlow(AppStore &store, Hooks hooks, QObject *parent = nullptr);

    void request(Trigger trigger);
    // Writes what quitting writes, synchronously, and stays running: for the session
    // manager's save request and for a loop that ends without this flow.
    void saveNow();

    [[nodiscard]] bool running() const { return m_state != State::idle; }
    [[nodiscard]] bool finished() const { return m_state == State::done; }
    // The open question about unsaved changes or an unsaved key, or null.
    [[nodiscard]] QMessageBox *question() const { return m_question; }
    void setKeyWaitMs(int ms) { m_keyWaitMs = ms; }
    // Replaces how the loop is left (tests record it instead).
    void setExit(std::function<void(int)> exit) { m_hooks.exit = std::move(exit); }

    static constexpr int kKeyWaitMs = 10000;
    static constexpr const char *kQuestion = "Ключ API не сохранён в системном хранилище";
    static constexpr const char *kQuitButton = "Выйти";
    static constexpr const char *kCancelButton = "Отмена";
    static constexpr const char *kSaveQuestion = "Не удалось сохранить изменения";
    static constexpr const char *kRetryButton = "Повторить";
    // "Выйти, потеряв 3 сообщения", or without a count when no message is among the losses.
    [[nodiscard]] static QString quitLosingText(qsizetype messages);

Q_SIGNALS:
    // The user chose to stay; the program goes on.
    void cancelled();
    // Everything is saved; the event loop ends next.
    void finishing();

private:
    enum class State { idle, askingSave, waitingForKeys, asking, done };

    void writeFiles();
    // After a save: asks when it failed, else goes on to the keys.
    void filesWritten();
    void askSave();
    void waitForKeys();
    void awaitKeys(quint64 round);
    void keysDone(quint64 round, bool timedOut);
    void ask(const QString &problem);
    // A warning box on the main window (free-standing without one), opened without a loop of
    // its own; the caller adds the buttons, then open().
    QMessageBox *makeQuestion(const QString &text, const QString &details);
    // The user stays: the program goes on, and a later quit starts over.
    void stay();
    void finish();

    AppStore &m_store;
    Hooks m_hooks;
    State m_state = State::idle;
    bool m_interactive = true;
    quint64 m_round = 0;
    int m_keyWaitMs = kKeyWaitMs;
    QTimer m_keyTimer;
    QMetaObject::Connection m_keyWait;
    QPointer<QMessageBox> m_question;
};
