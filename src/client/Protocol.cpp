/*
 * Builds the address and headers of a server call from a table of functions per protocol, and
 * separates system prompts from the other messages. endpoint() looks the table up with of(), forms
 * the URL, adds the key where the protocol wants it in the query, then lets the protocol add its
 * headers.
 */
#include "client/Protocol.h"

#include "client/ClientNetwork.h"

namespace Protocol {

const Description &of(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::openai:
        return kOpenAI;
    case ProviderKind::ollama:
        return kOllama;
    case ProviderKind::anthropic:
        return kAnthropic;
    case ProviderKind::gemini:
        return kGemini;
    }
    // Reached only by a value outside the four enumerators, which is then treated as OpenAI.
    return kOpenAI;
}

Endpoint endpoint(const Provider &provider, Call call, const QString &model)
{
    const Description &protocol = of(provider.kind);
    const QString base = ChatService::normalizedBase(provider.baseURL);
    const QString address = protocol.address(base, call, model);
    QString full = address;
    const bool hasKey = provider.apiKey && !provider.apiKey->isEmpty();
    if (protocol.keyInQuery && hasKey) {
        // Checked before encoding, which would turn a line break into harmless-looking %0A.
        ChatService::checkHeaderValue(*provider.apiKey);
        // Percent-encoded, so a key cannot change the address's shape.
        full += (address.contains(u'?') ? QStringLiteral("&key=") : QStringLiteral("?key=")) +
                ClientNetwork::percentEncoded(*provider.apiKey);
    }
    const std::optional<QUrl> url = ChatService::formURL(full);
    if (!url) {
        QString named = address;
        // With this flag a stream names the normalised base, a one-shot call the base as entered.
        if (protocol.badURLNamesBase && call != Call::models)
            named = call == Call::stream ? base : provider.baseURL;
        throw ChatServiceError::badURL(named);
    }
    Endpoint out;
    out.url = *url;
    if (protocol.addHeaders)
        protocol.addHeaders(out.headers, provider);
    return out;
}

Split splitSystem(const QList<OutboundMessage> &messages, bool dropEmpty)
{
    Split out;
    for (const OutboundMessage &m : messages) {
        if (dropEmpty && m.content.isEmpty() && m.images.isEmpty())
            continue;
        if (m.role == QLatin1String("system"))
            out.system.append(m.content);
        else
            out.turns.append(m);
    }
    return out;
}

} // namespace Protocol
