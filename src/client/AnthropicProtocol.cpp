#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"

#include <QJsonDocument>

namespace ChatService {

StreamLineOutcome parseAnthropicDataLine(const QString &line)
{
    using ClientText::stringMember;
    const std::optional<QString> payload = ClientText::dataPayload(line);
    if (!payload)
        return StreamLineOutcome::skip();
    const std::optional<QJsonObject> event = ClientText::jsonObject(*payload);
    if (!event)
        return StreamLineOutcome::skip();
    const std::optional<QString> type = stringMember(*event, QStringLiteral("type"));
    if (!type)
        return StreamLineOutcome::skip();
    const QJsonValue deltaValue = event->value(QStringLiteral("delta"));
    if (*type == QLatin1String("content_block_delta")) {
        if (!deltaValue.isObject())
            return StreamLineOutcome::skip();
        const QJsonObject delta = deltaValue.toObject();
        const std::optional<QString> kind = stringMember(delta, QStringLiteral("type"));
        StreamDelta out;
        if (kind == QStringLiteral("text_delta")) {
            if (const auto text = stringMember(delta, QStringLiteral("text"))) {
                out.content = text;
                return StreamLineOutcome::of(out);
            }
        }
        if (kind == QStringLiteral("thinking_delta")) {
            if (const auto thinking = stringMember(delta, QStringLiteral("thinking"))) {
                out.reasoning = thinking;
                return StreamLineOutcome::of(out);
            }
        }
        return StreamLineOutcome::skip();
    }
    if (*type == QLatin1String("message_stop"))
        return StreamLineOutcome::end();
    if (*type == QLatin1String("message_delta")) {
        if (deltaValue.isObject()) {
            if (const auto reason = stringMember(deltaValue.toObject(), QStringLiteral("stop_reason"))) {
                StreamDelta out;
                out.finishReason = reason;
                return StreamLineOutcome::of(out);
            }
        }
        return StreamLineOutcome::skip();
    }
    if (*type == QLatin1String("error")) {
        const QJsonValue error = event->value(QStringLiteral("error"));
        if (error.isObject()) {
            if (const auto message = stringMember(error.toObject(), QStringLiteral("message"))) {
                StreamDelta out;
                out.content = ClientText::warning(*message);
                return StreamLineOutcome::of(out);
            }
        }
        return StreamLineOutcome::skip();
    }
    return StreamLineOutcome::skip();
}

ChatRequest anthropicRequest(const Provider &provider, const QString &model, const QList<OutboundMessage> &messages,
                             const GenerationOptions &options)
{
    const QString address = anthropicAPIBase(normalizedBase(provider.baseURL)) + QStringLiteral("/messages");
    const std::optional<QUrl> url = formURL(address);
    if (!url)
        throw ChatServiceError::badURL(address);
    QStringList system;
    QJsonArray turns;
    for (const OutboundMessage &m : messages) {
        if (m.content.isEmpty() && m.images.isEmpty())
            continue;
        if (m.role == QLatin1String("system")) {
            system.append(m.content);
            continue;
        }
        QJsonObject turn{{QStringLiteral("role"),
                          m.role == QLatin1String("assistant") ? QStringLiteral("assistant") : QStringLiteral("user")}};
        if (m.images.isEmpty()) {
            turn.insert(QStringLiteral("content"), m.content);
        } else {
            QJsonArray blocks;
            if (!m.content.isEmpty())
                blocks.append(
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), m.content}});
            for (const QString &dataURL : m.images) {
                const auto parts = ImagePayload::splitDataURL(dataURL);
                if (!parts)
                    continue;
                blocks.append(QJsonObject{
                    {QStringLiteral("type"), QStringLiteral("image")},
                    {QStringLiteral("source"), QJsonObject{{QStringLiteral("type"), QStringLiteral("base64")},
                                                           {QStringLiteral("media_type"), parts->mime},
                                                           {QStringLiteral("data"), parts->base64}}}});
            }
            turn.insert(QStringLiteral("content"), blocks);
        }
        turns.append(turn);
    }
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), turns},
                     {QStringLiteral("stream"), true},
                     {QStringLiteral("max_tokens"), options.maxTokens.value_or(4096)}};
    if (!system.isEmpty())
        body.insert(QStringLiteral("system"), system.join(QStringLiteral("\n\n")));
    if (options.temperature)
        body.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        body.insert(QStringLiteral("top_p"), *options.topP);
    ChatRequest request;
    request.url = *url;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    ClientNetwork::addAnthropicHeaders(request.headers, provider);
    request.parser = parseAnthropicDataLine;
    return request;
}

} // namespace ChatService
