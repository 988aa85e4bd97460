/*
 * Cancellation runs one way, from parent to child, through the cancelled() signal.
 */
#include "platform/CancelToken.h"

std::shared_ptr<CancelToken> CancelToken::childOf(const CancelToken *parent)
{
    auto child = std::make_shared<CancelToken>();
    if (parent) {
        if (parent->isCancelled())
            child->cancel();
        else
            QObject::connect(parent, &CancelToken::cancelled, child.get(), &CancelToken::cancel);
    }
    return child;
}

void CancelToken::cancel()
{
    if (m_cancelled)
        return;
    // Set before the signal, so that a slot calling back here returns early.
    m_cancelled = true;
    Q_EMIT cancelled();
}
