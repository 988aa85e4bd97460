/*
 * Carries a signal out of its handler as one byte: the handler writes the number into one end of a
 * socket pair, and a notifier on the other end has readPipe() emit signalReceived. The pair and
 * the flags are file-level because a handler has no object to reach, so only one bridge may be
 * installed at a time.
 */
#include "ui/shell/SignalBridge.h"

#include "ui/shell/TermWatchdog.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
std::atomic<bool> g_filesWritten{false};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number)
{
    // The handler can interrupt code about to read errno, so the write below must leave it
    // unchanged.
    const int saved = errno;
    const int count = g_received.fetch_add(1) + 1;
    if (count >= 2 && g_filesWritten.load())
        _exit(0);
    // Should the GUI thread never read the pipe, the watchdog ends the process.
    TermWatchdog::wake();
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe; a full pipe drops the byte, the first one is enough.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalBridge::SignalBridge(QObject *parent)
    : QObject(parent)
{
}

SignalBridge::~SignalBridge()
{
    if (!m_notifier)
        return;
    // Default handling comes back before the pair is closed, so a later signal does not write to a
    // closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool SignalBridge::install()
{
    if (m_notifier)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return false;
    // Reset before the handlers go in, or an early signal would drop out of the count.
    g_received = 0;
    g_filesWritten = false;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::readPipe);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int number : kSignals)
        ok = ::sigaction(number, &action, nullptr) == 0 && ok;
    return ok;
}

void SignalBridge::setFilesWritten(bool written)
{
    g_filesWritten = written;
}

int SignalBridge::received()
{
    return g_received.load();
}

void SignalBridge::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        // The descriptors do not block: an empty pair gives -1, which ends the loop.
        const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT signalReceived(bytes[i]);
    }
}
