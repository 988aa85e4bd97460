/*
 * Builders of messages and conversations for tests that need stored chats without typing them.
 */
#pragma once

#include "model/Models.h"

#include <QDateTime>
#include <QUuid>

// Chats made in code for the shell's tests.
namespace ShellFixtures {

inline ChatMessage message(Role role, const QString &text, std::optional<QString> error = std::nullopt)
{
    ChatMessage m(role, text);
    // A fixed time, so equal arguments give messages with equal times.
    m.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    m.error = std::move(error);
    return m;
}

inline Conversation chat(const QString &title, qint64 secondsAgo, bool pinned = false,
                         const QList<ChatMessage> &messages = {message(Role::user, QStringLiteral("вопрос"))})
{
    Conversation c;
    c.id = QUuid::createUuid();
    c.title = title;
    // Counted back from now: 100 gives a chat last changed 100 seconds ago.
    c.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    c.createdAt = c.updatedAt;
    c.pinned = pinned;
    c.messages = messages;
    return c;
}

} // namespace ShellFixtures
