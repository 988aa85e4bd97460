/*
 * Builds request addresses and JSON bodies for Ollama and reads its streamed answer, in which each
 * line is a JSON object. ollamaLine does the parsing for two callers: parseOllamaLine returns the
 * bare outcome, and ollamaReadLine also passes on whether the server reported an error. The
 * address, body and reading functions come together in Protocol::kOllama at the end, so their
 * signatures have to fit that description.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"
#include "client/Protocol.h"
#include "model/Text.h"

#include <QJsonDocument>

namespace ChatService {

namespace {

// `serverError`: the line was an error the server reports inside the stream.
StreamLineOutcome ollamaLine(const QString &line, bool &serverError)
{
    using ClientText::stringMember;
    const QString trimmed = Text::trimHorizontal(line).toString();
    if (trimmed.isEmpty())
        return StreamLineOutcome::skip();
    const std::optional<QJsonObject> object = ClientText::jsonObject(trimmed);
    // A line that does not yield a JSON object is passed over and does not break off the answer.
    if (!object)
        return StreamLineOutcome::skip();
    // Tested before "done", so a line holding both still shows its error. The text goes out as
    // ordinary content, and the flag is what sets it apart from the model's own words.
    if (const auto error = stringMember(*object, QStringLiteral("error"))) {
        StreamDelta out;
        out.content = ClientText::warning(*error, false);
        serverError = true;
        return StreamLineOutcome::of(out);
    }
    // Only a boolean true ends the answer; a missing member or another type lets the line be read
    // as a normal message.
    const QJsonValue done = object->value(QStringLiteral("done"));
    if (done.isBool() && done.toBool()) {
        // The length limit is passed on as a finish reason so that the cut-off is not lost; any
        // other reason, or none, is a plain end. Either way the message in a "done" line is not
        // read.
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
        // A message with neither text is skipped, so no empty delta goes out.
        if (out.content || out.reasoning)
            return StreamLineOutcome::of(out);
    }
    return StreamLineOutcome::skip();
}

} // namespace

StreamLineOutcome parseOllamaLine(const QString &line)
{
    // The flag is needed only to call ollamaLine and is dropped here.
    bool serverError = false;
    return ollamaLine(line, serverError);
}

} // namespace ChatService

namespace {

// "done" ends the answer, also with the length limit (which the parser passes on as a
// finish reason); an error line is the server's last word.
StreamLine ollamaReadLine(const QString &line)
{
    bool serverError = false;
    // Parsed in a statement of its own: nested in the call below, serverError could be read before
    // ollamaLine sets it, as C++ leaves the order of arguments open.
    StreamLineOutcome outcome = ChatService::ollamaLine(line, serverError);
    return StreamLine::of(std::move(outcome), serverError);
}

QString ollamaAddress(const QString &base, Protocol::Call call, const QString &)
{
    // The unnamed last parameter is the model, which Ollama takes in the request body and not in
    // the address.
    return base + (call == Protocol::Call::models ? QStringLiteral("/api/tags") : QStringLiteral("/api/chat"));
}

QJsonObject ollamaStreamBody(const QString &model, const QList<OutboundMessage> &messages,
                             const GenerationOptions &options, const std::optional<QJsonArray> &)
{
    QJsonArray list;
    for (const OutboundMessage &m : messages) {
        QJsonObject object{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}};
        QJsonArray images;
        for (const QString &dataURL : m.images) {
            // Ollama wants the bare base64 text, so "data:image/jpeg;base64,AAAA" is sent as
            // "AAAA". A URL that splitDataURL refuses is left out.
            if (const auto parts = ImagePayload::splitDataURL(dataURL))
                images.append(parts->base64);
        }
        if (!images.isEmpty())
            object.insert(QStringLiteral("images"), images);
        list.append(object);
    }
    QJsonObject body{
        {QStringLiteral("model"), model}, {QStringLiteral("messages"), list}, {QStringLiteral("stream"), true}};
    // Gathers only the options that are set. If none is, the "options" member is omitted and the
    // server's own defaults hold.
    QJsonObject sampling;
    if (options.temperature)
        sampling.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.topP)
        sampling.insert(QStringLiteral("top_p"), *options.topP);
    if (options.maxTokens)
        sampling.insert(QStringLiteral("num_predict"), *options.maxTokens);
    if (!sampling.isEmpty())
        body.insert(QStringLiteral("options"), sampling);
    // The effort is reduced to a switch: "none" gives false, any other value such as "low" gives
    // true, and an unset effort leaves the member out.
    if (options.reasoningEffort)
        body.insert(QStringLiteral("think"), *options.reasoningEffort != QLatin1String("none"));
    return body;
}

// The reasoning effort is for OpenAI-compatible servers only.
QJsonObject ollamaOneShotBody(const QString &model, const QList<OutboundMessage> &messages, qint64 maxTokens,
                              const std::optional<QString> &)
{
    // Only role and text are sent here; images on the messages are not passed on.
    QJsonArray list;
    for (const OutboundMessage &m : messages)
        list.append(QJsonObject{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}});
    return QJsonObject{{QStringLiteral("model"), model},
                       {QStringLiteral("messages"), list},
                       {QStringLiteral("stream"), false},
                       {QStringLiteral("options"),
                        QJsonObject{{QStringLiteral("num_predict"), maxTokens}, {QStringLiteral("temperature"), 0}}}};
}

} // namespace

// The values are matched to the fields of Protocol::Description by position, so reordering those
// fields means reordering this list.
const Protocol::Description Protocol::kOllama{ollamaAddress,    ClientNetwork::addBearer, false,         true,
                                              ollamaStreamBody, ollamaOneShotBody,        ollamaReadLine};
