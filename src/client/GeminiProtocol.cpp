#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"

#include <QJsonDocument>

namespace ChatService {

std::optional<StreamDelta> parseGeminiDataLine(const QString &line)
{
    using ClientText::stringMember;
    const std::optional<QString> payload = ClientText::dataPayload(line);
    if (!payload)
        return std::nullopt;
    const std::optional<QJsonObject> chunk = ClientText::jsonObject(*payload);
    if (!chunk)
        return std::nullopt;
    const QJsonValue error = chunk->value(QStringLiteral("error"));
    if (error.isObject()) {
        if (const auto message = stringMember(error.toObject(), QStringLiteral("message"))) {
            StreamDelta out;
            out.content = ClientText::warning(*message);
            return out;
        }
    }
    const QJsonValue candidates = chunk->value(QStringLiteral("candidates"));
    if (!candidates.isArray() || candidates.toArray().isEmpty())
        return std::nullopt;
    for (const QJsonValue &v : candidates.toArray()) {
        if (!v.isObject())
            return std::nullopt;
    }
    const QJsonObject candidate = candidates.toArray().first().toObject();
    const QJsonValue content = candidate.value(QStringLiteral("content"));
    if (!content.isObject())
        return std::nullopt;
    const QJsonValue parts = content.toObject().value(QStringLiteral("parts"));
    if (!parts.isArray())
        return std::nullopt;
    QString answer;
    QString reasoning;
    for (const QJsonValue &v : parts.toArray()) {
        if (!v.isObject())
            return std::nullopt;
    }
    for (const QJsonValue &v : parts.toArray()) {
        const QJsonObject part = v.toObject();
        const QString text = stringMember(part, QStringLiteral("text")).value_or(QString());
        const QJsonValue thought = part.value(QStringLiteral("thought"));
        if (thought.isBool() && thought.toBool())
            reasoning += text;
        else
            answer += text;
    }
    StreamDelta out;
    if (!answer.isEmpty())
        out.content = answer;
    if (!reasoning.isEmpty())
        out.reasoning = reasoning;
    out.finishReason = stringMember(candidate, QStringLiteral("finishReason"));
    if (!out.content && !out.reasoning && !out.finishReason)
        return std::nullopt;
    return out;
}

ChatRequest geminiRequest(const Provider &provider, const QString &model, const QList<OutboundMessage> &messages,
                          const GenerationOptions &options)
{
    // The model and the key are percent-encoded, so neither can change the address's shape.
    const QString address = normalizedBase(provider.baseURL) + QStringLiteral("/models/") +
                            ClientNetwork::percentEncoded(model) + QStringLiteral(":streamGenerateContent?alt=sse");
    QString full = address;
    if (provider.apiKey && !provider.apiKey->isEmpty()) {
        checkHeaderValue(*provider.apiKey);
        full += QStringLiteral("&key=") + ClientNetwork::percentEncoded(*provider.apiKey);
    }
    const std::optional<QUrl> url = formURL(full);
    if (!url)
        throw ChatServiceError::badURL(address);
    QStringList system;
    QJsonArray contents;
    for (const OutboundMessage &m : messages) {
        if (m.content.isEmpty() && m.images.isEmpty())
            continue;
        if (m.role == QLatin1String("system")) {
            system.append(m.content);
            continue;
        }
        QJsonArray parts;
        if (!m.content.isEmpty())
            parts.append(QJsonObject{{QStringLiteral("text"), m.content}});
        for (const QString &dataURL : m.images) {
            const auto split = ImagePayload::splitDataURL(dataURL);
            if (!split)
                continue;
            parts.append(
                QJsonObject{{QStringLiteral("inline_data"), QJsonObject{{QStringLiteral("mime_type"), split->mime},
                                                                        {QStringLiteral("data"), split->base64}}}});
        }
        contents.append(
            QJsonObject{{QStringLiteral("role"),
                         m.role == QLatin1String("assistant") ? QStringLiteral("model") : QStringLiteral("user")},
                        {QStringLiteral("parts"), parts}});
    }
    QJsonObject body{{QStringLiteral("contents"), contents}};
    if (!system.isEmpty())
        body.insert(
            QStringLiteral("systemInstruction"),
            QJsonObject{{QStringLiteral("parts"),
                         QJsonArray{QJsonObject{{QStringLiteral("text"), system.join(QStringLiteral("\n\n"))}}}}});
    QJsonObject config;
    if (options.temperature)
        config.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        config.insert(QStringLiteral("topP"), *options.topP);
    if (options.maxTokens)
        config.insert(QStringLiteral("maxOutputTokens"), *options.maxTokens);
    if (!config.isEmpty())
        body.insert(QStringLiteral("generationConfig"), config);
    ChatRequest request;
    request.url = *url;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.parser = [](const QString &line) {
        if (auto delta = parseGeminiDataLine(line))
            return StreamLineOutcome::of(*delta);
        return StreamLineOutcome::skip();
    };
    return request;
}

} // namespace ChatService
