#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ChatService {

namespace {

QJsonObject textTurn(const QString &role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

QString joinedSystem(const QList<OutboundMessage> &messages, bool &any)
{
    QStringList parts;
    for (const OutboundMessage &m : messages) {
        if (m.role == QLatin1String("system"))
            parts.append(m.content);
    }
    any = !parts.isEmpty();
    return parts.join(QStringLiteral("\n\n"));
}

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
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QString();
    const QJsonObject root = doc.object();
    const QJsonValue choices = root.value(QStringLiteral("choices"));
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
            if (ClientText::stringMember(block, QStringLiteral("type")) == QStringLiteral("text")) {
                if (const auto text = ClientText::stringMember(block, QStringLiteral("text")))
                    joined += *text;
            }
        }
        if (!joined.isEmpty())
            return joined;
    }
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
            if (thought.isBool() && thought.toBool())
                continue;
            if (const auto text = ClientText::stringMember(part, QStringLiteral("text")))
                joined += *text;
        }
        return joined;
    }
    return QString();
}

QCoro::Task<QString> completeOneShot(Provider provider, QString model, QList<OutboundMessage> messages,
                                     qint64 maxTokens, double timeoutSeconds, std::optional<QString> reasoningEffort,
                                     const CancelToken *cancel)
{
    const QString base = normalizedBase(provider.baseURL);
    QString address;
    QString shown;
    QList<QPair<QByteArray, QByteArray>> headers;
    QJsonObject body;
    bool anySystem = false;
    const QString system = joinedSystem(messages, anySystem);
    switch (provider.kind) {
    case ProviderKind::openai:
    case ProviderKind::ollama: {
        const bool openai = provider.kind == ProviderKind::openai;
        address = base + (openai ? QStringLiteral("/chat/completions") : QStringLiteral("/api/chat"));
        shown = provider.baseURL;
        ClientNetwork::addBearer(headers, provider);
        QJsonArray list;
        for (const OutboundMessage &m : messages)
            list.append(textTurn(m.role, m.content));
        body = QJsonObject{
            {QStringLiteral("model"), model}, {QStringLiteral("messages"), list}, {QStringLiteral("stream"), false}};
        if (openai) {
            body.insert(QStringLiteral("max_tokens"), maxTokens);
            body.insert(QStringLiteral("temperature"), 0);
            if (reasoningEffort)
                body.insert(QStringLiteral("reasoning_effort"), *reasoningEffort);
        } else {
            body.insert(QStringLiteral("options"),
                        QJsonObject{{QStringLiteral("num_predict"), maxTokens}, {QStringLiteral("temperature"), 0}});
        }
        break;
    }
    case ProviderKind::anthropic: {
        address = anthropicAPIBase(base) + QStringLiteral("/messages");
        shown = address;
        ClientNetwork::addAnthropicHeaders(headers, provider);
        QJsonArray list;
        for (const OutboundMessage &m : messages) {
            if (m.role == QLatin1String("system"))
                continue;
            list.append(
                textTurn(m.role == QLatin1String("assistant") ? QStringLiteral("assistant") : QStringLiteral("user"),
                         m.content));
        }
        body = QJsonObject{{QStringLiteral("model"), model},
                           {QStringLiteral("messages"), list},
                           {QStringLiteral("stream"), false},
                           {QStringLiteral("max_tokens"), maxTokens}};
        if (anySystem)
            body.insert(QStringLiteral("system"), system);
        break;
    }
    case ProviderKind::gemini: {
        address = base + QStringLiteral("/models/") + ClientNetwork::percentEncoded(model) +
                  QStringLiteral(":generateContent");
        shown = address;
        if (provider.apiKey && !provider.apiKey->isEmpty()) {
            checkHeaderValue(*provider.apiKey);
            address += QStringLiteral("?key=") + ClientNetwork::percentEncoded(*provider.apiKey);
        }
        QJsonArray contents;
        for (const OutboundMessage &m : messages) {
            if (m.role == QLatin1String("system"))
                continue;
            contents.append(
                QJsonObject{{QStringLiteral("role"),
                             m.role == QLatin1String("assistant") ? QStringLiteral("model") : QStringLiteral("user")},
                            {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), m.content}}}}});
        }
        body =
            QJsonObject{{QStringLiteral("contents"), contents},
                        {QStringLiteral("generationConfig"), QJsonObject{{QStringLiteral("maxOutputTokens"), maxTokens},
                                                                         {QStringLiteral("temperature"), 0}}}};
        if (anySystem)
            body.insert(
                QStringLiteral("systemInstruction"),
                QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), system}}}}});
        break;
    }
    }
    const std::optional<QUrl> url = formURL(address);
    if (!url)
        throw ChatServiceError::badURL(shown);
    const auto timeout = std::chrono::milliseconds(qint64(std::llround(std::max(timeoutSeconds, 0.001) * 1000.0)));
    QNetworkRequest request = ClientNetwork::makeRequest(*url, timeout);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Named, not a temporary inside the co_await: GCC 12 mishandles those.
    const std::optional<QByteArray> bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const ClientNetwork::Reply reply = co_await ClientNetwork::fetch(session(), request, bytes, timeout, cancel);
    co_return oneShotAnswerText(reply.body);
}

} // namespace ChatService
