/*
 * Asks a provider for its models and turns the JSON reply into ModelInfo entries. fetchModels
 * sends the request and hands the body to modelsFromReply, which chooses the JSON keys by provider
 * kind and fills in what it can tell about image support: from the entry's own fields for the
 * OpenAI kind, from the model's name for the others. A body that is not JSON throws, whereas JSON
 * of an unexpected shape gives an empty list.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/Protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace ChatService {

namespace {

constexpr std::chrono::milliseconds kListTimeout{600'000};

// The return value says whether the list was usable, and answer is written only then. An empty
// array is usable and means no images; one entry that is not a string makes the whole list
// unusable, even after "image" was found.
bool listHasImage(const QJsonValue &value, std::optional<bool> &answer)
{
    if (!value.isArray())
        return false;
    bool found = false;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isString())
            return false;
        found = found || v.toString() == QLatin1String("image");
    }
    answer = found;
    return true;
}

} // namespace

// Tries three places in turn, and the first usable one decides even when it says no:
// input_modalities of ["text"] gives false although capabilities.vision may be true. An empty
// result means the entry does not tell.
std::optional<bool> visionFromOpenAIModelDict(const QJsonObject &entry)
{
    std::optional<bool> answer;
    const QJsonValue architecture = entry.value(QStringLiteral("architecture"));
    if (architecture.isObject() &&
        listHasImage(architecture.toObject().value(QStringLiteral("input_modalities")), answer))
        return answer;
    if (listHasImage(entry.value(QStringLiteral("supported_modalities")), answer))
        return answer;
    const QJsonValue capabilities = entry.value(QStringLiteral("capabilities"));
    if (capabilities.isObject() && capabilities.toObject().contains(QStringLiteral("vision"))) {
        const QJsonValue vision = capabilities.toObject().value(QStringLiteral("vision"));
        // Only a JSON boolean counts; a "vision" member of another type leaves the answer open.
        if (vision.isBool())
            return vision.toBool();
        return std::nullopt;
    }
    return std::nullopt;
}

bool looksVisionOllama(const QString &name)
{
    static const QStringList markers{
        QStringLiteral("llava"),    QStringLiteral("vision"),    QStringLiteral("-vl"),
        QStringLiteral("vl-"),      QStringLiteral("minicpm-v"), QStringLiteral("moondream"),
        QStringLiteral("pixtral"),  QStringLiteral("gemma3"),    QStringLiteral("glm-4v"),
        QStringLiteral("internvl"), QStringLiteral("nv-vit"),    QStringLiteral("qwen2.5vl"),
        QStringLiteral("qwen-vl"),
    };
    // Markers are lower case and may match anywhere in the name, so "Qwen2.5VL:7b" is recognised
    // through "qwen2.5vl".
    const QString lower = name.toLower();
    for (const QString &marker : markers) {
        if (lower.contains(marker))
            return true;
    }
    return false;
}

QList<ModelInfo> modelsFromReply(const Provider &provider, const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // An empty body ends up here too, because Qt reports it as a parse error.
    if (error.error != QJsonParseError::NoError)
        throw ChatServiceError(ChatServiceError::Kind::invalidJSON,
                               QStringLiteral("Ответ сервера со списком моделей — не JSON"));
    if (!doc.isObject())
        return {};
    const bool dataKey = provider.kind == ProviderKind::openai || provider.kind == ProviderKind::anthropic;
    const QJsonValue list = doc.object().value(dataKey ? QStringLiteral("data") : QStringLiteral("models"));
    if (!list.isArray())
        return {};
    // One element that is not an object discards the whole list. The check runs ahead of the loop
    // below, so no partly filled result is returned.
    for (const QJsonValue &v : list.toArray()) {
        if (!v.isObject())
            return {};
    }
    const QString nameKey = dataKey ? QStringLiteral("id") : QStringLiteral("name");
    QList<ModelInfo> out;
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject entry = v.toObject();
        const std::optional<QString> name = ClientText::stringMember(entry, nameKey);
        // An entry without a usable name is dropped alone; the others are kept.
        if (!name)
            continue;
        ModelInfo info;
        info.providerID = provider.id;
        info.id = *name;
        switch (provider.kind) {
        case ProviderKind::openai: {
            const QJsonValue meta = entry.value(QStringLiteral("meta"));
            if (meta.isObject())
                info.contextLength = ClientText::integerValue(meta.toObject().value(QStringLiteral("n_ctx")));
            info.supportsVision = visionFromOpenAIModelDict(entry);
            break;
        }
        case ProviderKind::ollama:
            if (looksVisionOllama(info.id))
                info.supportsVision = true;
            break;
        case ProviderKind::anthropic:
            if (info.id.contains(QLatin1String("claude")))
                info.supportsVision = true;
            break;
        case ProviderKind::gemini:
            // Cuts the seven characters of "models/", so "models/gemini-pro" is stored as
            // "gemini-pro". The tests below see the shortened id.
            if (info.id.startsWith(QLatin1String("models/")))
                info.id = info.id.mid(7);
            // Embedding models carry the family name as well, so they are ruled out explicitly.
            if (info.id.contains(QLatin1String("gemini")) && !info.id.contains(QLatin1String("embedding")))
                info.supportsVision = true;
            break;
        }
        out.append(info);
    }
    return out;
}

// provider is taken by value because it is read again after the co_await, when a caller's object
// might be gone.
QCoro::Task<QList<ModelInfo>> fetchModels(Provider provider)
{
    const Protocol::Endpoint endpoint = Protocol::endpoint(provider, Protocol::Call::models);
    QNetworkRequest request = ClientNetwork::makeRequest(endpoint.url, kListTimeout);
    for (const auto &[name, value] : endpoint.headers)
        request.setRawHeader(name, value);
    const ClientNetwork::Reply reply = co_await ClientNetwork::fetch(session(), request, std::nullopt, kListTimeout);
    co_return modelsFromReply(provider, reply.body);
}

} // namespace ChatService
