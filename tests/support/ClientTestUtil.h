#pragma once

#include "client/ChatService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <optional>

// Deltas and JSON objects as the client tests write their expectations.
inline StreamDelta content(const QString &text)
{
    StreamDelta d;
    d.content = text;
    return d;
}

inline StreamDelta reasoning(const QString &text)
{
    StreamDelta d;
    d.reasoning = text;
    return d;
}

inline StreamDelta finish(const QString &reason)
{
    StreamDelta d;
    d.finishReason = reason;
    return d;
}

inline QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Runs a stream to its end inside the test, collecting every delta and the failure.
struct Collected {
    QList<StreamDelta> deltas;
    std::optional<ChatServiceError> error;

    [[nodiscard]] QString content() const
    {
        QString out;
        for (const StreamDelta &d : deltas)
            out += d.content.value_or(QString());
        return out;
    }
};

inline QCoro::Task<Collected> collectStream(ChatStream *stream)
{
    Collected out;
    try {
        while (const auto delta = co_await stream->next())
            out.deltas.append(*delta);
    } catch (const ChatServiceError &error) {
        out.error = error;
    }
    co_return out;
}

inline Collected collect(std::unique_ptr<ChatStream> stream)
{
    return QCoro::waitFor(collectStream(stream.get()));
}

template <typename T>
using Outcome = std::pair<std::optional<T>, std::optional<ChatServiceError>>;

template <typename T>
QCoro::Task<Outcome<T>> catching(QCoro::Task<T> task)
{
    try {
        T value = co_await std::move(task);
        co_return Outcome<T>{std::move(value), std::nullopt};
    } catch (const ChatServiceError &error) {
        co_return Outcome<T>{std::nullopt, error};
    }
}

// Awaits a task inside the test and gives its value or the error it threw (QCoro's own
// waitFor never returns when the task throws).
template <typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(catching(std::move(task)));
}

inline Provider makeProvider(ProviderKind kind, const QString &baseURL, std::optional<QString> key = std::nullopt)
{
    Provider p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("test");
    p.kind = kind;
    p.baseURL = baseURL;
    p.apiKey = std::move(key);
    p.enabled = true;
    return p;
}

inline OutboundMessage message(const QString &role, const QString &content, const QStringList &images = {})
{
    OutboundMessage m;
    m.role = role;
    m.content = content;
    m.images = images;
    return m;
}
