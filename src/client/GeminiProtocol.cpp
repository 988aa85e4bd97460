/*
 * Translates between the client's messages and Gemini's JSON, for streamed and single requests.
 * Going out, system messages are split from the turns and sent in a field of their own, and the
 * model name goes into the address. Coming back, a data line is read into answer text, reasoning
 * and a finish reason. Whether the line ends the answer is reported separately, because a line
 * with nothing to deliver can still be the last one. The description at the end hands these
 * functions to the shared transport.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"
#include "client/Protocol.h"

#include <QJsonDocument>

namespace ChatService {

namespace {

// `ends`: the line was an error the server reports, or its candidate carries a finish reason,
// which Gemini sends instead of an end mark (also on a candidate without content, whose
// finish reason the parser does not pass on).
std::optional<StreamDelta> geminiLine(const QString &line, bool &ends)
{
    using ClientText::stringMember;
    const std::optional<QString> payload = ClientText::dataPayload(line);
    if (!payload)
        return std::nullopt;
    const std::optional<QJsonObject> chunk = ClientText::jsonObject(*payload);
    if (!chunk)
        return std::nullopt;
    if (const auto warning = ClientText::errorWarning(chunk->value(QStringLiteral("error")))) {
        StreamDelta out;
        // An error inside the stream is shown as part of the answer, and the stream does not fail.
        out.content = warning;
        ends = true;
        return out;
    }
    const QJsonValue candidates = chunk->value(QStringLiteral("candidates"));
    if (!candidates.isArray() || candidates.toArray().isEmpty())
        return std::nullopt;
    // One candidate that is not an object discards the whole line, though only the first candidate
    // is used. This happens before the finish reason is read, so such a line does not end the
    // answer.
    for (const QJsonValue &v : candidates.toArray()) {
        if (!v.isObject())
            return std::nullopt;
    }
    const QJsonObject candidate = candidates.toArray().first().toObject();
    // Set before the content is looked at, so the returns below still report the end.
    ends = candidate.value(QStringLiteral("finishReason")).isString();
    const QJsonValue content = candidate.value(QStringLiteral("content"));
    if (!content.isObject())
        return std::nullopt;
    const QJsonValue parts = content.toObject().value(QStringLiteral("parts"));
    if (!parts.isArray())
        return std::nullopt;
    QString answer;
    QString reasoning;
    // Checked in a pass of its own: one malformed part drops the line's text as a whole.
    for (const QJsonValue &v : parts.toArray()) {
        if (!v.isObject())
            return std::nullopt;
    }
    for (const QJsonValue &v : parts.toArray()) {
        const QJsonObject part = v.toObject();
        const QString text = stringMember(part, QStringLiteral("text")).value_or(QString());
        const QJsonValue thought = part.value(QStringLiteral("thought"));
        // Parts marked as thought go to the reasoning, the others to the answer. Two parts, "a"
        // with thought true and "b" without it, give the reasoning "a" and the answer "b".
        if (thought.isBool() && thought.toBool())
            reasoning += text;
        else
            answer += text;
    }
    StreamDelta out;
    // Empty text stays unset, so that the check below can recognise a delta with nothing in it.
    if (!answer.isEmpty())
        out.content = answer;
    if (!reasoning.isEmpty())
        out.reasoning = reasoning;
    out.finishReason = stringMember(candidate, QStringLiteral("finishReason"));
    if (!out.content && !out.reasoning && !out.finishReason)
        return std::nullopt;
    return out;
}

} // namespace

// Returns the delta alone; whether the line ended the answer is known only through
// geminiReadLine().
std::optional<StreamDelta> parseGeminiDataLine(const QString &line)
{
    bool ends = false;
    return geminiLine(line, ends);
}

} // namespace ChatService

namespace {

// The model is percent-encoded, so it cannot change the address's shape.
QString geminiAddress(const QString &base, Protocol::Call call, const QString &model)
{
    switch (call) {
    case Protocol::Call::stream:
        return base + QStringLiteral("/models/") + ClientNetwork::percentEncoded(model) +
               QStringLiteral(":streamGenerateContent?alt=sse");
    case Protocol::Call::oneShot:
        return base + QStringLiteral("/models/") + ClientNetwork::percentEncoded(model) +
               QStringLiteral(":generateContent");
    case Protocol::Call::models:
        // Listing the models needs no model name, so the argument is ignored.
        break;
    }
    return base + QStringLiteral("/models");
}

// Gemini's roles are "user" and "model"; a system message travels apart.
QString geminiRole(const QString &role)
{
    // Any role other than "assistant" is sent as "user".
    return role == QLatin1String("assistant") ? QStringLiteral("model") : QStringLiteral("user");
}

QJsonObject systemInstruction(const QStringList &system)
{
    // Several system messages become one text, separated by blank lines.
    return QJsonObject{{QStringLiteral("parts"),
                        QJsonArray{QJsonObject{{QStringLiteral("text"), system.join(QStringLiteral("\n\n"))}}}}};
}

// The unnamed parameters are not sent in this body: the model, which is part of the address, and
// the tools.
QJsonObject geminiStreamBody(const QString &, const QList<OutboundMessage> &messages, const GenerationOptions &options,
                             const std::optional<QJsonArray> &)
{
    const Protocol::Split split = Protocol::splitSystem(messages, true);
    QJsonArray contents;
    for (const OutboundMessage &m : split.turns) {
        QJsonArray parts;
        // A message of images alone gets no empty text part.
        if (!m.content.isEmpty())
            parts.append(QJsonObject{{QStringLiteral("text"), m.content}});
        for (const QString &dataURL : m.images) {
            const auto image = ImagePayload::splitDataURL(dataURL);
            // An image that cannot be split into type and data is left out; the rest of the
            // message is still sent.
            if (!image)
                continue;
            parts.append(
                QJsonObject{{QStringLiteral("inline_data"), QJsonObject{{QStringLiteral("mime_type"), image->mime},
                                                                        {QStringLiteral("data"), image->base64}}}});
        }
        contents.append(QJsonObject{{QStringLiteral("role"), geminiRole(m.role)}, {QStringLiteral("parts"), parts}});
    }
    QJsonObject body{{QStringLiteral("contents"), contents}};
    if (!split.system.isEmpty())
        body.insert(QStringLiteral("systemInstruction"), systemInstruction(split.system));
    QJsonObject config;
    // Unset options are omitted rather than sent as null, which leaves the server's defaults in
    // force.
    if (options.temperature)
        config.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        config.insert(QStringLiteral("topP"), *options.topP);
    if (options.maxTokens)
        config.insert(QStringLiteral("maxOutputTokens"), *options.maxTokens);
    if (!config.isEmpty())
        body.insert(QStringLiteral("generationConfig"), config);
    return body;
}

// Sends text only, so images in the messages are not passed on. The temperature is fixed at 0,
// which keeps the output as predictable as the model allows.
QJsonObject geminiOneShotBody(const QString &, const QList<OutboundMessage> &messages, qint64 maxTokens,
                              const std::optional<QString> &)
{
    const Protocol::Split split = Protocol::splitSystem(messages, false);
    QJsonArray contents;
    for (const OutboundMessage &m : split.turns)
        contents.append(
            QJsonObject{{QStringLiteral("role"), geminiRole(m.role)},
                        {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), m.content}}}}});
    QJsonObject body{{QStringLiteral("contents"), contents},
                     {QStringLiteral("generationConfig"),
                      QJsonObject{{QStringLiteral("maxOutputTokens"), maxTokens}, {QStringLiteral("temperature"), 0}}}};
    if (!split.system.isEmpty())
        body.insert(QStringLiteral("systemInstruction"), systemInstruction(split.system));
    return body;
}

StreamLine geminiReadLine(const QString &line)
{
    bool ends = false;
    // Fills in `ends`, so it has to run before the outcome is built. A candidate with a finish
    // reason but no content gives no delta and becomes a skip that still ends the answer.
    std::optional<StreamDelta> delta = ChatService::geminiLine(line, ends);
    return StreamLine::of(delta ? StreamLineOutcome::of(std::move(*delta)) : StreamLineOutcome::skip(), ends);
}

} // namespace

// Initialised by position, so the values must stay in the order of the description's fields.
const Protocol::Description Protocol::kGemini{geminiAddress,    nullptr,           true,          false,
                                              geminiStreamBody, geminiOneShotBody, geminiReadLine};
