/*
 * Builds requests for OpenAI-compatible chat servers and reads their streamed "data:" lines.
 * openAIMessageDict turns one message into JSON for the streaming body, while the one-shot body
 * writes a plainer form itself. openAILine sorts each line into a delta, an end or a skip, and
 * reports through a flag whether the text is a server error; parseOpenAIDataLine drops that flag
 * and openAIReadLine passes it on. Protocol::kOpenAI ties the address, body and reading functions
 * together.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/Protocol.h"

#include <QJsonDocument>

namespace ChatService {

QJsonObject openAIMessageDict(const OutboundMessage &message)
{
    QJsonObject object;
    object.insert(QStringLiteral("role"), message.role);
    // The type of "content" depends on the images: a plain string without them, an array of typed
    // parts with them. A text with two images gives three parts, the text first.
    if (message.images.isEmpty()) {
        object.insert(QStringLiteral("content"), message.content);
    } else {
        QJsonArray parts;
        // With images present, an empty text is left out, so no blank text part is sent.
        if (!message.content.isEmpty())
            parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                     {QStringLiteral("text"), message.content}});
        for (const QString &url : message.images)
            parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                     {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), url}}}});
        object.insert(QStringLiteral("content"), parts);
    }
    // Both tool members are added only when there is something to say, so an ordinary message has
    // just a role and content.
    if (!message.toolCalls.isEmpty()) {
        QJsonArray calls;
        for (const OutboundToolCall &call : message.toolCalls)
            calls.append(
                QJsonObject{{QStringLiteral("id"), call.id},
                            {QStringLiteral("type"), QStringLiteral("function")},
                            {QStringLiteral("function"), QJsonObject{{QStringLiteral("name"), call.name},
                                                                     {QStringLiteral("arguments"), call.arguments}}}});
        object.insert(QStringLiteral("tool_calls"), calls);
    }
    if (message.toolCallID)
        object.insert(QStringLiteral("tool_call_id"), *message.toolCallID);
    return object;
}

namespace {

// `serverError`: the line was an error the server reports inside the stream.
StreamLineOutcome openAILine(const QString &line, bool &serverError)
{
    using ClientText::stringMember;
    // Lines that carry no payload are skipped here.
    const std::optional<QString> payload = ClientText::dataPayload(line);
    if (!payload)
        return StreamLineOutcome::skip();
    // Has to be tested before parsing: "[DONE]" is not JSON and would be skipped as unreadable,
    // and the end would be missed.
    if (*payload == QLatin1String("[DONE]"))
        return StreamLineOutcome::end();
    const std::optional<QJsonObject> chunk = ClientText::jsonObject(*payload);
    if (!chunk)
        return StreamLineOutcome::skip();

    const QJsonValue choices = chunk->value(QStringLiteral("choices"));
    // hasChoice tells a usable first choice from a chunk without one. An empty list, or one with
    // an element that is not an object, leaves it false, and the chunk goes straight to the error
    // check below.
    bool hasChoice = false;
    QJsonObject choice;
    if (choices.isArray()) {
        const QJsonArray list = choices.toArray();
        bool allObjects = true;
        for (const QJsonValue &v : list)
            allObjects = allObjects && v.isObject();
        if (allObjects && !list.isEmpty()) {
            hasChoice = true;
            choice = list.first().toObject();
        }
    }
    if (hasChoice) {
        // toObject() gives an empty object when "delta" is missing, so a chunk with only a finish
        // reason still gets through.
        const QJsonObject delta = choice.value(QStringLiteral("delta")).toObject();
        StreamDelta out;
        out.content = stringMember(delta, QStringLiteral("content"));
        out.reasoning = stringMember(delta, QStringLiteral("reasoning_content"));
        // Servers differ in the name of this member; "reasoning" is read only when
        // "reasoning_content" gave nothing.
        if (!out.reasoning)
            out.reasoning = stringMember(delta, QStringLiteral("reasoning"));
        const QJsonValue calls = delta.value(QStringLiteral("tool_calls"));
        if (calls.isArray()) {
            const QJsonArray list = calls.toArray();
            bool allObjects = true;
            for (const QJsonValue &v : list)
                allObjects = allObjects && v.isObject();
            if (allObjects) {
                // Keyed by the call's index, which keeps the pieces of parallel calls apart. An
                // entry without a readable index counts as 0, and a second entry with the same
                // index in one chunk replaces the first.
                QMap<int, ToolCallFragment> map;
                for (const QJsonValue &v : list) {
                    const QJsonObject entry = v.toObject();
                    const int index = int(ClientText::integerValue(entry.value(QStringLiteral("index"))).value_or(0));
                    ToolCallFragment fragment;
                    fragment.id = stringMember(entry, QStringLiteral("id"));
                    const QJsonValue function = entry.value(QStringLiteral("function"));
                    if (function.isObject()) {
                        fragment.name = stringMember(function.toObject(), QStringLiteral("name"));
                        // This is only the piece of the arguments that came with this chunk, so it
                        // need not be valid JSON by itself.
                        fragment.argsChunk = stringMember(function.toObject(), QStringLiteral("arguments"));
                    }
                    map.insert(index, fragment);
                }
                // An empty list leaves toolCalls unset; otherwise the test below would take the
                // chunk for one that carries something.
                if (!map.isEmpty())
                    out.toolCalls = map;
            }
        }
        out.finishReason = stringMember(choice, QStringLiteral("finish_reason"));
        // As soon as the choice carries something, the delta is returned and an "error" member in
        // the same chunk is not looked at. A delta with just a role, as in {"role":"assistant"},
        // sets none of the four and falls through.
        if (out.content || out.reasoning || out.toolCalls || out.finishReason)
            return StreamLineOutcome::of(out);
    }
    // A server error inside the stream: in a chunk whose first choice carries nothing, and
    // also in a chunk without choices at all (servers send those), so the user sees it.
    if (const auto warning = ClientText::errorWarning(chunk->value(QStringLiteral("error")))) {
        StreamDelta out;
        out.content = warning;
        // The warning travels as normal content, so this flag is the caller's only sign that the
        // server and not the model wrote it.
        serverError = true;
        return StreamLineOutcome::of(out);
    }
    return StreamLineOutcome::skip();
}

} // namespace

StreamLineOutcome parseOpenAIDataLine(const QString &line)
{
    // Exists only to satisfy openAILine; callers of this function cannot tell a server error from
    // an answer.
    bool serverError = false;
    return openAILine(line, serverError);
}

} // namespace ChatService

namespace {

// Some servers end with a finish reason and no [DONE], others with [DONE] alone: either is the end.
StreamLine openAIReadLine(const QString &line)
{
    bool serverError = false;
    // Kept apart from the next line so that serverError is set before it is read; within one call
    // the order of arguments would be open.
    StreamLineOutcome outcome = ChatService::openAILine(line, serverError);
    return StreamLine::of(std::move(outcome), serverError);
}

QString openAIAddress(const QString &base, Protocol::Call call, const QString &)
{
    // The model is not part of the address; both body builders below put it into the JSON.
    return base + (call == Protocol::Call::models ? QStringLiteral("/models") : QStringLiteral("/chat/completions"));
}

QJsonObject openAIStreamBody(const QString &model, const QList<OutboundMessage> &messages,
                             const GenerationOptions &options, const std::optional<QJsonArray> &tools)
{
    QJsonArray list;
    for (const OutboundMessage &m : messages)
        list.append(ChatService::openAIMessageDict(m));
    QJsonObject body{
        {QStringLiteral("model"), model}, {QStringLiteral("messages"), list}, {QStringLiteral("stream"), true}};
    // From here on only values that are set are added, so the server applies its own defaults to
    // the rest.
    if (options.temperature)
        body.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        body.insert(QStringLiteral("top_p"), *options.topP);
    if (options.maxTokens)
        body.insert(QStringLiteral("max_tokens"), *options.maxTokens);
    if (options.reasoningEffort)
        body.insert(QStringLiteral("reasoning_effort"), *options.reasoningEffort);
    // An empty tool list is treated like none, and the member is left out.
    if (tools && !tools->isEmpty())
        body.insert(QStringLiteral("tools"), *tools);
    return body;
}

QJsonObject openAIOneShotBody(const QString &model, const QList<OutboundMessage> &messages, qint64 maxTokens,
                              const std::optional<QString> &reasoningEffort)
{
    QJsonArray list;
    // Takes role and text alone and bypasses openAIMessageDict, so images and tool calls on the
    // messages are not sent.
    for (const OutboundMessage &m : messages)
        list.append(QJsonObject{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}});
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), list},
                     {QStringLiteral("stream"), false},
                     {QStringLiteral("max_tokens"), maxTokens},
                     {QStringLiteral("temperature"), 0}};
    // The effort is sent as given, whereas Ollama's one-shot body ignores it.
    if (reasoningEffort)
        body.insert(QStringLiteral("reasoning_effort"), *reasoningEffort);
    return body;
}

} // namespace

// Filled by position: each entry has to stay in the order of the fields of Protocol::Description,
// as in kOllama.
const Protocol::Description Protocol::kOpenAI{openAIAddress,    ClientNetwork::addBearer, false,         true,
                                              openAIStreamBody, openAIOneShotBody,        openAIReadLine};
