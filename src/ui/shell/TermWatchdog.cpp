#include "ui/shell/TermWatchdog.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <chrono>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kAskAgain = std::chrono::milliseconds(1000);

void writeError(const char *text)
{
    // The GUI thread may hold stdio's lock: plain writes of our own.
    size_t left = std::char_traits<char>::length(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        left -= size_t(n);
    }
}

std::atomic<TermWatchdog *> g_installed{nullptr};

} // namespace

struct TermWatchdog::State {
    Options options;
    sem_t wake{};
    std::atomic<bool> stop{false};
    std::atomic<bool> signalled{false};
    // Set by the GUI thread: the number of the last question it answered.
    std::atomic<quint64> answered{0};
    std::thread thread;

    // `self` is this state: the questions queued to the GUI thread hold it, so an answer that
    // arrives after the watchdog is gone writes into memory still alive.
    void run(const std::shared_ptr<State> &self)
    {
        while (::sem_wait(&wake) != 0) {
            // Interrupted by a signal's handler: wait on.
        }
        if (stop.load())
            return;
        quint64 asked = 0;
        quint64 seen = 0;
        auto lastAnswer = Clock::now();
        while (!stop.load()) {
            ++asked;
            QMetaObject::invokeMethod(
                options.gui, [self, question = asked] { self->answered.store(question); }, Qt::QueuedConnection);
            const auto askedAt = Clock::now();
            while (!stop.load() && answered.load() < asked && Clock::now() - askedAt < kAskAgain)
                std::this_thread::sleep_for(kPoll);
            if (stop.load())
                return;
            // Any answer, to this question or an older one, shows the loop running.
            if (const quint64 now = answered.load(); now != seen) {
                seen = now;
                lastAnswer = Clock::now();
            }
            if (answered.load() >= asked) {
                for (auto slept = Clock::duration::zero(); slept < kAskAgain && !stop.load(); slept += kPoll)
                    std::this_thread::sleep_for(kPoll);
                continue;
            }
            if (Clock::now() - lastAnswer < std::chrono::milliseconds(options.answerMs))
                continue;
            const bool drained = !options.drainWrites || options.drainWrites(options.drainMs);
            if (stop.load())
                return;
            writeError(drained ? "Quendra: окно не отвечает на сигнал завершения; выход, в файлах данных "
                                 "последнее удачное сохранение\n"
                               : "Quendra: окно не отвечает на сигнал завершения, а запись файлов не "
                                 "закончилась вовремя; выход, в файлах данных последнее удачное сохранение\n");
            if (options.exit)
                options.exit(1);
            else
                ::_exit(1);
            return;
        }
    }
};

TermWatchdog::TermWatchdog(Options options)
    : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
    ::sem_init(&m_state->wake, 0, 0);
    m_state->thread = std::thread([state = m_state] { state->run(state); });
}

TermWatchdog::~TermWatchdog()
{
    standDown();
    m_state->thread.join();
    ::sem_destroy(&m_state->wake);
}

void TermWatchdog::signalArrived() noexcept
{
    // One wake-up is enough; later signals are the quit flow's (or the bridge's second-signal exit).
    if (!m_state->signalled.exchange(true))
        ::sem_post(&m_state->wake);
}

void TermWatchdog::standDown() noexcept
{
    m_state->stop.store(true);
    if (!m_state->signalled.exchange(true))
        ::sem_post(&m_state->wake);
}

void TermWatchdog::install(Options options)
{
    if (g_installed.load())
        return;
    // Lives as long as the process: the thread sleeps until a signal.
    g_installed.store(new TermWatchdog(std::move(options)));
}

void TermWatchdog::wake() noexcept
{
    if (TermWatchdog *watchdog = g_installed.load())
        watchdog->signalArrived();
}

void TermWatchdog::standDownInstalled() noexcept
{
    if (TermWatchdog *watchdog = g_installed.load())
        watchdog->standDown();
}
