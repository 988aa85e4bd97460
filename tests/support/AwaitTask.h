#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

// Runs a task to its end on a local event loop and hands back its value or rethrows its
// exception. QCoro::waitFor never returns when the task throws, hence this. A task that
// has not ended after `timeoutMs` ends the test process with a message naming the wait,
// instead of hanging until CTest's own limit; it cannot simply fail the one test, as the
// suspended task still refers to this frame.
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop,
                         [timeoutMs] { qFatal("awaitTask: the awaited task has not ended after %d ms", timeoutMs); });
        deadline.start(timeoutMs);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}
