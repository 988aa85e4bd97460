#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

// Ends the process when a signal to quit (SIGTERM, SIGINT, SIGHUP) finds the GUI thread
// unable to take it: the quit flow runs on that thread's event loop, and a loop blocked for
// good (a wait inside Qt, a library that hangs) would leave only SIGKILL. A thread of its own
// asks the GUI thread to answer; while it answers, the quit flow is left to do its work. When
// it stays silent, the watchdog lets the store's writer finish what it is writing (bounded),
// says on standard error that the files hold the last save that succeeded, and ends the
// process with status 1, within about ten seconds of the signal.
class TermWatchdog final {
public:
    struct Options {
        // Answers the watchdog's questions on the GUI thread (queued to it); must outlive the
        // watchdog.
        QObject *gui = nullptr;
        // Waits up to the given milliseconds for the store's writes in progress; true when
        // none is left. Called on the watchdog's thread: it must be safe there.
        std::function<bool(int)> drainWrites;
        int answerMs = 5000; // how long the GUI thread may stay silent
        int drainMs = 3000;  // how long the writer may take after that
        // How the process ends; tests record it instead. Default: _exit.
        std::function<void(int)> exit;
    };

    explicit TermWatchdog(Options options);
    // Stops the thread (at once while it sleeps; after its current question otherwise).
    ~TermWatchdog();
    TermWatchdog(const TermWatchdog &) = delete;
    TermWatchdog &operator=(const TermWatchdog &) = delete;

    // Wakes the watchdog; async-signal-safe.
    void signalArrived() noexcept;
    // The event loop has ended, the quit flow with it: from now on nothing is watched.
    void standDown() noexcept;

    // The process's watchdog: started once by main(), woken by the signal handler.
    static void install(Options options);
    static void wake() noexcept;
    static void standDownInstalled() noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
