#pragma once

#include "model/Models.h"

#include <QString>
#include <QUuid>

#include <optional>

// What answers in the store's chats. The chat engine (src/engine) implements it; the store
// checks an operation's refusals, appends what the user wrote and hands over, and the engine
// writes the answer back through the store's own operations. Destroying it ends the running
// answer and every request it still has open.
class AnswerEngine {
public:
    virtual ~AnswerEngine() = default;

    // Starts an answer into the chat, or an agent run when the chat is in agent mode and
    // nothing is continued; `continuationOf` names the truncated answer to extend.
    virtual void startGeneration(const QUuid &chatID, const QString &modelID, const Provider &provider,
                                 const std::optional<QUuid> &continuationOf) = 0;
    // The user's stop: the running answer ends as soon as it can and clears the run flags itself.
    virtual void stopGeneration() = 0;
};
