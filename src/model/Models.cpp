/*
 * Fills in new messages, works out what a deletion removes, and holds the fixed server addresses
 * offered for providers. The preset tables are built once and shared by reference, and two local
 * presets take their address from the same function that gives each provider kind its default, so
 * those texts cannot drift apart.
 */
#include "model/Models.h"

ChatMessage::ChatMessage(Role role_, QString content_)
    : id(QUuid::createUuid())
    , role(role_)
    , content(std::move(content_))
    , createdAt(QDateTime::currentDateTimeUtc())
{
}

QList<int> Conversation::doomedIndices(const QList<ChatMessage> &messages, int index)
{
    // An index outside the list removes nothing, so a caller may pass -1 for "not found".
    if (index < 0 || index >= messages.size())
        return {};
    if (messages.at(index).role != Role::user)
        return {index};
    // Five messages with a user message at index 2 give {2, 3, 4}.
    QList<int> out;
    out.reserve(messages.size() - index);
    for (int i = index; i < messages.size(); ++i)
        out.append(i);
    return out;
}

const QList<ProviderPreset> &ProviderPreset::cloudPresets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ProviderPreset> presets{
        {QStringLiteral("OpenAI"), ProviderKind::openai, QStringLiteral("https://api.openai.com/v1")},
        {QStringLiteral("Anthropic (Claude)"), ProviderKind::anthropic, QStringLiteral("https://api.anthropic.com/v1")},
        {QStringLiteral("Google Gemini"), ProviderKind::gemini,
         QStringLiteral("https://generativelanguage.googleapis.com/v1beta")},
        {QStringLiteral("Groq"), ProviderKind::openai, QStringLiteral("https://api.groq.com/openai/v1")},
        {QStringLiteral("OpenRouter"), ProviderKind::openai, QStringLiteral("https://openrouter.ai/api/v1")},
        {QStringLiteral("DeepSeek"), ProviderKind::openai, QStringLiteral("https://api.deepseek.com/v1")},
        {QStringLiteral("Mistral"), ProviderKind::openai, QStringLiteral("https://api.mistral.ai/v1")},
    };
    return presets;
}

QString defaultBaseURL(ProviderKind kind)
{
    // Without a default case, a compiler that warns about unhandled enumerators points here when a
    // kind is added; the empty return below serves only values outside the enum.
    switch (kind) {
    case ProviderKind::openai:
        return QStringLiteral("http://127.0.0.1:8001/v1");
    case ProviderKind::ollama:
        return QStringLiteral("http://127.0.0.1:11434");
    case ProviderKind::anthropic:
        return QStringLiteral("https://api.anthropic.com/v1");
    case ProviderKind::gemini:
        return QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
    }
    return {};
}

const QList<ProviderPreset> &ProviderPreset::localPresets()
{
    static const QList<ProviderPreset> presets{
        {QStringLiteral("Tessun"), ProviderKind::openai, QStringLiteral("http://tessun.local:8081/v1")},
        {QStringLiteral("Morvel"), ProviderKind::openai, QStringLiteral("http://127.0.0.1:8081/v1")},
        {QStringLiteral("vLLM"), ProviderKind::openai, defaultBaseURL(ProviderKind::openai)},
        {QStringLiteral("Ollama"), ProviderKind::ollama, defaultBaseURL(ProviderKind::ollama)},
    };
    return presets;
}

QString AppSettings::defaultSearxngURL()
{
    return QStringLiteral("http://searxng.local:8888");
}
