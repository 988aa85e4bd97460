/*
 * Forms requests for the Anthropic Messages API and reads its streamed replies. The description at
 * the end hands the address, header, body and line-reading functions to the shared client code,
 * which can then treat this protocol like the others. Both body builders first split the system
 * messages from the turns, because the API takes them in a separate field. Reading keeps no state
 * between lines: each line is judged alone, and both the public parser and the streaming reader go
 * through anthropicLine.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"
#include "client/Protocol.h"

#include <QJsonDocument>

namespace ChatService {

namespace {

// `serverError`: the line was an error event.
StreamLineOutcome anthropicLine(const QString &line, bool &serverError)
{
    using ClientText::stringMember;
    // The event's kind is taken from "type" inside the JSON, so a line that yields no payload, no
    // JSON object or no type is skipped without failing the stream.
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
        // An absent kind compares unequal to both names, so it needs no check of its own.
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
        // Reached by other delta kinds, such as input_json_delta or signature_delta, and by a
        // known kind whose text is missing.
        return StreamLineOutcome::skip();
    }
    if (*type == QLatin1String("message_stop"))
        return StreamLineOutcome::end();
    if (*type == QLatin1String("message_delta")) {
        if (deltaValue.isObject()) {
            // The stop reason becomes a delta rather than the end, so it reaches the consumer as
            // finishReason; message_stop is the end mark.
            if (const auto reason = stringMember(deltaValue.toObject(), QStringLiteral("stop_reason"))) {
                StreamDelta out;
                out.finishReason = reason;
                return StreamLineOutcome::of(out);
            }
        }
        return StreamLineOutcome::skip();
    }
    if (*type == QLatin1String("error")) {
        if (const auto warning = ClientText::errorWarning(event->value(QStringLiteral("error")))) {
            StreamDelta out;
            // The warning travels as answer content, so its outcome looks like ordinary text. The
            // flag is what tells the two apart.
            out.content = warning;
            serverError = true;
            return StreamLineOutcome::of(out);
        }
        return StreamLineOutcome::skip();
    }
    return StreamLineOutcome::skip();
}

} // namespace

StreamLineOutcome parseAnthropicDataLine(const QString &line)
{
    // The flag is dropped here, as this function returns the outcome alone; anthropicReadLine
    // passes it on.
    bool serverError = false;
    return anthropicLine(line, serverError);
}

} // namespace ChatService

namespace {

// The stop reason comes just before "message_stop": an answer cut between the two is whole.
StreamLine anthropicReadLine(const QString &line)
{
    // An error delta has no finish reason, so without this flag StreamLine::of would not count it
    // as ending the answer, and the reply would look cut off.
    bool serverError = false;
    StreamLineOutcome outcome = ChatService::anthropicLine(line, serverError);
    return StreamLine::of(std::move(outcome), serverError);
}

QString anthropicAddress(const QString &base, Protocol::Call call, const QString &)
{
    // The API base ends in /v1 whether or not the given one did, so both forms lead to
    // /v1/messages, or to /v1/models for the model list.
    return ChatService::anthropicAPIBase(base) +
           (call == Protocol::Call::models ? QStringLiteral("/models") : QStringLiteral("/messages"));
}

// Anthropic knows two roles; a system message travels apart.
QString anthropicRole(const QString &role)
{
    // Every role but assistant becomes user, a tool result's included.
    return role == QLatin1String("assistant") ? QStringLiteral("assistant") : QStringLiteral("user");
}

QJsonObject anthropicStreamBody(const QString &model, const QList<OutboundMessage> &messages,
                                const GenerationOptions &options, const std::optional<QJsonArray> &)
{
    const Protocol::Split split = Protocol::splitSystem(messages, true);
    QJsonArray turns;
    for (const OutboundMessage &m : split.turns) {
        QJsonObject turn{{QStringLiteral("role"), anthropicRole(m.role)}};
        // Content has two forms: a plain string without images, or an array of blocks with them,
        // text first and then the pictures in their order.
        if (m.images.isEmpty()) {
            turn.insert(QStringLiteral("content"), m.content);
        } else {
            QJsonArray blocks;
            // The API refuses empty text blocks, so a message with pictures and no words gets no
            // text block.
            if (!m.content.isEmpty())
                blocks.append(
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), m.content}});
            for (const QString &dataURL : m.images) {
                // The API wants the media type and the bare base64 in separate fields, not a data
                // URL. A picture that does not split is left out and the others still go.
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
    // The API requires max_tokens, so 4096 stands in when the options give none. Temperature and
    // top_p are optional and are added only when set, which leaves the server's defaults in force.
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), turns},
                     {QStringLiteral("stream"), true},
                     {QStringLiteral("max_tokens"), options.maxTokens.value_or(4096)}};
    // Several system messages become one string with a blank line between them: "A" and "B" give
    // "A\n\nB". With none, the field is absent.
    if (!split.system.isEmpty())
        body.insert(QStringLiteral("system"), split.system.join(QStringLiteral("\n\n")));
    if (options.temperature)
        body.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        body.insert(QStringLiteral("top_p"), *options.topP);
    return body;
}

QJsonObject anthropicOneShotBody(const QString &model, const QList<OutboundMessage> &messages, qint64 maxTokens,
                                 const std::optional<QString> &)
{
    // Turns here carry text only: the images of a message are not read, and content is a plain
    // string in each turn.
    const Protocol::Split split = Protocol::splitSystem(messages, false);
    QJsonArray turns;
    for (const OutboundMessage &m : split.turns)
        turns.append(
            QJsonObject{{QStringLiteral("role"), anthropicRole(m.role)}, {QStringLiteral("content"), m.content}});
    // Here the limit comes from the caller, so there is no default, and the reply arrives as one
    // JSON body instead of events.
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), turns},
                     {QStringLiteral("stream"), false},
                     {QStringLiteral("max_tokens"), maxTokens}};
    if (!split.system.isEmpty())
        body.insert(QStringLiteral("system"), split.system.join(QStringLiteral("\n\n")));
    return body;
}

} // namespace

// The values are matched by position, so their order must follow the fields of
// Protocol::Description.
const Protocol::Description Protocol::kAnthropic{
    anthropicAddress, ClientNetwork::addAnthropicHeaders, false, false, anthropicStreamBody, anthropicOneShotBody,
    anthropicReadLine};
