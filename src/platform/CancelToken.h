#pragma once

#include <QObject>

#include <memory>

// Stops work that a user's stop or a deadline ends. QCoro has no cancellation of its own:
// whoever waits on a network reply connects the token to the reply's abort() and checks
// isCancelled() after every co_await.
class CancelToken final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CancelToken)

public:
    CancelToken() = default;

    // A token that is also cancelled when `parent` is; `parent` may be null.
    [[nodiscard]] static std::shared_ptr<CancelToken> childOf(const CancelToken *parent);

    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
    // Idempotent: the signal fires once.
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
