#pragma once

#include "client/ChatService.h"

#include <QJsonObject>

// What tells the four server protocols apart, written once per protocol (in its own file)
// and used alike by the streamed answer, the one-shot request and the model list: where a
// call goes, how the key travels, what a body looks like and how a streamed line reads.
namespace Protocol {

enum class Call { stream, oneShot, models };

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Description {
    // The call's address on the normalised base, without a key.
    QString (*address)(const QString &base, Call call, const QString &model);
    // The key (and whatever else every request carries) as headers; may refuse the key.
    void (*addHeaders)(Headers &headers, const Provider &provider);
    // The key travels as the query parameter "key" instead (Gemini).
    bool keyInQuery = false;
    // A chat address that does not form names the base instead of the whole address.
    bool badURLNamesBase = false;
    QJsonObject (*streamBody)(const QString &model, const QList<OutboundMessage> &messages,
                              const GenerationOptions &options, const std::optional<QJsonArray> &tools);
    // Text only, not streamed, temperature 0 where the body has one.
    QJsonObject (*oneShotBody)(const QString &model, const QList<OutboundMessage> &messages, qint64 maxTokens,
                               const std::optional<QString> &reasoningEffort);
    StreamLine (*readLine)(const QString &line);
};

[[nodiscard]] const Description &of(ProviderKind kind);
extern const Description kOpenAI;
extern const Description kOllama;
extern const Description kAnthropic;
extern const Description kGemini;

struct Endpoint {
    QUrl url;
    Headers headers;
};
// Where the call goes and with which headers; throws ChatServiceError (badURL, naming an
// address without the key, or invalidHeader for a key that would forge headers).
[[nodiscard]] Endpoint endpoint(const Provider &provider, Call call, const QString &model = QString());

// The texts of the system messages and the other messages, in order, for the protocols that
// carry the system prompt apart; `dropEmpty` leaves out messages without text or pictures.
struct Split {
    QStringList system;
    QList<OutboundMessage> turns;
};
[[nodiscard]] Split splitSystem(const QList<OutboundMessage> &messages, bool dropEmpty);

} // namespace Protocol
