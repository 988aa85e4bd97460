/*
 * Sends a single chat request without streaming and returns the text of the answer.
 * completeOneShot lets the provider's protocol build the body, awaits the reply and gives it to
 * oneShotAnswerText. That function is not told the provider: it tries the known reply shapes one
 * after another. An empty string stands for every reply in which no text was found, including one
 * that is not JSON.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/Protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ChatService {

namespace {

// An empty array passes as well, so callers that take the first element must test for emptiness
// themselves.
bool isListOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isObject())
            return false;
    }
    return true;
}

} // namespace

QString oneShotAnswerText(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Unlike modelsFromReply, this does not throw on broken JSON; the caller just gets an empty
    // string.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QString();
    const QJsonObject root = doc.object();
    const QJsonValue choices = root.value(QStringLiteral("choices"));
    // Only the first choice is looked at. If it holds no content string, the search goes on with
    // the next shape instead of giving up.
    if (isListOfObjects(choices) && !choices.toArray().isEmpty()) {
        const QJsonValue message = choices.toArray().first().toObject().value(QStringLiteral("message"));
        if (message.isObject()) {
            if (const auto text = ClientText::stringMember(message.toObject(), QStringLiteral("content")))
                return *text;
        }
    }
    const QJsonValue message = root.value(QStringLiteral("message"));
    if (message.isObject()) {
        if (const auto text = ClientText::stringMember(message.toObject(), QStringLiteral("content")))
            return *text;
    }
    const QJsonValue content = root.value(QStringLiteral("content"));
    if (isListOfObjects(content)) {
        QString joined;
        for (const QJsonValue &v : content.toArray()) {
            const QJsonObject block = v.toObject();
            // Blocks of other types are passed over and the text blocks are joined without a
            // separator: "A", a block of another type and "B" give "AB".
            if (ClientText::stringMember(block, QStringLiteral("type")) == QStringLiteral("text")) {
                if (const auto text = ClientText::stringMember(block, QStringLiteral("text")))
                    joined += *text;
            }
        }
        // With no text collected, the reply still gets its chance as the last shape below.
        if (!joined.isEmpty())
            return joined;
    }
    // Nothing follows this shape, so each mismatch inside it returns an empty string at once.
    if (root.contains(QStringLiteral("candidates"))) {
        const QJsonValue candidates = root.value(QStringLiteral("candidates"));
        if (!isListOfObjects(candidates) || candidates.toArray().isEmpty())
            return QString();
        const QJsonValue first = candidates.toArray().first().toObject().value(QStringLiteral("content"));
        if (!first.isObject())
            return QString();
        const QJsonValue parts = first.toObject().value(QStringLiteral("parts"));
        if (!isListOfObjects(parts))
            return QString();
        QString joined;
        for (const QJsonValue &v : parts.toArray()) {
            const QJsonObject part = v.toObject();
            const QJsonValue thought = part.value(QStringLiteral("thought"));
            // Parts marked as thoughts are the model's reasoning and must not get into the answer.
            if (thought.isBool() && thought.toBool())
                continue;
            if (const auto text = ClientText::stringMember(part, QStringLiteral("text")))
                joined += *text;
        }
        return joined;
    }
    return QString();
}

// The arguments are taken by value so that they last across the suspension. cancel is a plain
// pointer that is not owned here, so the token has to outlive the awaited request.
QCoro::Task<QString> completeOneShot(Provider provider, QString model, QList<OutboundMessage> messages,
                                     qint64 maxTokens, double timeoutSeconds, std::optional<QString> reasoningEffort,
                                     const CancelToken *cancel)
{
    const Protocol::Endpoint endpoint = Protocol::endpoint(provider, Protocol::Call::oneShot, model);
    const QJsonObject body = Protocol::of(provider.kind).oneShotBody(model, messages, maxTokens, reasoningEffort);
    // Seconds become whole milliseconds: 2.5 gives 2500. Zero and negative values are raised to
    // 0.001 and give 1, so the timeout is never zero.
    const auto timeout = std::chrono::milliseconds(qint64(std::llround(std::max(timeoutSeconds, 0.001) * 1000.0)));
    QNetworkRequest request = ClientNetwork::makeRequest(endpoint.url, timeout);
    // Set before the endpoint's headers, because setRawHeader replaces an earlier value: a
    // Content-Type among those would win.
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : endpoint.headers)
        request.setRawHeader(name, value);
    // Named, not a temporary inside the co_await: GCC 12 mishandles those.
    const std::optional<QByteArray> bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const ClientNetwork::Reply reply = co_await ClientNetwork::fetch(session(), request, bytes, timeout, cancel);
    co_return oneShotAnswerText(reply.body);
}

} // namespace ChatService
