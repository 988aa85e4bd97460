#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"

#include <QJsonDocument>

namespace ChatService {

StreamLineOutcome parseOllamaLine(const QString &line)
{
    using ClientText::stringMember;
    const QString trimmed = ClientText::trimHorizontal(line);
    if (trimmed.isEmpty())
        return StreamLineOutcome::skip();
    const std::optional<QJsonObject> object = ClientText::jsonObject(trimmed);
    if (!object)
        return StreamLineOutcome::skip();
    if (const auto error = stringMember(*object, QStringLiteral("error"))) {
        StreamDelta out;
        out.content = ClientText::warning(*error, false);
        return StreamLineOutcome::of(out);
    }
    const QJsonValue done = object->value(QStringLiteral("done"));
    if (done.isBool() && done.toBool()) {
        if (stringMember(*object, QStringLiteral("done_reason")) == QStringLiteral("length")) {
            StreamDelta out;
            out.finishReason = QStringLiteral("length");
            return StreamLineOutcome::of(out);
        }
        return StreamLineOutcome::end();
    }
    const QJsonValue message = object->value(QStringLiteral("message"));
    if (message.isObject()) {
        StreamDelta out;
        out.content = stringMember(message.toObject(), QStringLiteral("content"));
        out.reasoning = stringMember(message.toObject(), QStringLiteral("thinking"));
        if (out.content || out.reasoning)
            return StreamLineOutcome::of(out);
    }
    return StreamLineOutcome::skip();
}

ChatRequest ollamaRequest(const Provider &provider, const QString &model, const QList<OutboundMessage> &messages,
                          const GenerationOptions &options)
{
    const QString base = normalizedBase(provider.baseURL);
    const std::optional<QUrl> url = formURL(base + QStringLiteral("/api/chat"));
    if (!url)
        throw ChatServiceError::badURL(base);
    QJsonArray list;
    for (const OutboundMessage &m : messages) {
        QJsonObject object{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}};
        QJsonArray images;
        for (const QString &dataURL : m.images) {
            if (const auto parts = ImagePayload::splitDataURL(dataURL))
                images.append(parts->base64);
        }
        if (!images.isEmpty())
            object.insert(QStringLiteral("images"), images);
        list.append(object);
    }
    QJsonObject body{
        {QStringLiteral("model"), model}, {QStringLiteral("messages"), list}, {QStringLiteral("stream"), true}};
    QJsonObject sampling;
    if (options.temperature)
        sampling.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        sampling.insert(QStringLiteral("top_p"), *options.topP);
    if (options.maxTokens)
        sampling.insert(QStringLiteral("num_predict"), *options.maxTokens);
    if (!sampling.isEmpty())
        body.insert(QStringLiteral("options"), sampling);
    if (options.reasoningEffort)
        body.insert(QStringLiteral("think"), *options.reasoningEffort != QLatin1String("none"));
    ChatRequest request;
    request.url = *url;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    ClientNetwork::addBearer(request.headers, provider);
    request.parser = parseOllamaLine;
    return request;
}

} // namespace ChatService
