#pragma once

#include "client/StreamFraming.h"
#include "model/Models.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;
class QNetworkAccessManager;
class QNetworkReply;

// A tool call repeated back to the server inside an assistant message.
struct OutboundToolCall {
    QString id;
    QString name;
    QString arguments;
    bool operator==(const OutboundToolCall &) const = default;
};

// One message as it is sent to a server.
struct OutboundMessage {
    QString role;
    QString content;
    QList<OutboundToolCall> toolCalls;
    std::optional<QString> toolCallID;
    QStringList imagePaths;
    // JPEG data URLs made from imagePaths; this, not imagePaths, is what goes on the wire.
    QStringList images;
    bool operator==(const OutboundMessage &) const = default;
};

// One streamed piece of a tool call.
struct ToolCallFragment {
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> argsChunk;
    bool operator==(const ToolCallFragment &) const = default;
};

// One increment of a streamed answer; an absent field carries nothing of that kind.
struct StreamDelta {
    std::optional<QString> content;
    std::optional<QString> reasoning;
    // By the server's tool-call index; absent rather than empty.
    std::optional<QMap<int, ToolCallFragment>> toolCalls;
    std::optional<QString> finishReason;
    bool operator==(const StreamDelta &) const = default;
};

// What the settings ask of one answer; an absent field is not sent.
struct GenerationOptions {
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<qint64> maxTokens;
    // The value servers receive: absent for the automatic effort.
    std::optional<QString> reasoningEffort;

    [[nodiscard]] static GenerationOptions from(const AppSettings &settings);
    bool operator==(const GenerationOptions &) const = default;
};

// What a protocol's line parser makes of one line of a streamed reply.
struct StreamLineOutcome {
    enum class Kind { skip, end, delta };
    Kind kind = Kind::skip;
    StreamDelta delta;

    [[nodiscard]] static StreamLineOutcome skip() { return {}; }
    [[nodiscard]] static StreamLineOutcome end() { return {Kind::end, {}}; }
    [[nodiscard]] static StreamLineOutcome of(StreamDelta d) { return {Kind::delta, std::move(d)}; }
    bool operator==(const StreamLineOutcome &) const = default;
};

// The error of the model-server client. badURL and http are the client's own failures;
// the other kinds stand for what the transport or the JSON reader reports. Every text is
// built from our own phrases and never contains an API key (Qt's network error strings
// carry the whole address, query included, so they are never shown).
class ChatServiceError final : public std::exception {
public:
    enum class Kind {
        badURL,        // payload: the address that did not form a URL
        http,          // status and at most 500 characters of the reply body
        invalidHeader, // a key or address with a line break or NUL would forge headers
        transport,     // no connection, refused, TLS, closed mid-reply
        timeout,       // the request's time-out ran out
        invalidJSON,   // a reply that had to be JSON was not
        cut,           // the answer's body ended before its protocol's end
        tooLong,       // a line of the streamed body was over the bound: the rest is refused
    };

    ChatServiceError(Kind kind, QString text, int status = 0);

    [[nodiscard]] static ChatServiceError badURL(const QString &address);
    // The body's message when it is a JSON error with one, else the body, cut to kBodyKept.
    [[nodiscard]] static ChatServiceError http(int status, const QString &body);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int status() const { return m_status; }
    // badURL: the address; http: the body; otherwise the whole text.
    [[nodiscard]] const QString &payload() const { return m_payload; }
    // The text the user sees: for an HTTP error the server's own message
    // ("HTTP 401: Incorrect API key provided.") when its body holds one.
    [[nodiscard]] QString errorDescription() const;
    // The description, and after kServerReply the server's whole reply where the description
    // shows only its message: what an answer keeps of the error, so it can be copied.
    [[nodiscard]] QString errorWithReply() const;

    // The characters of an HTTP error's body that are kept.
    static constexpr qsizetype kBodyKept = ErrorBody::kKept;
    // Where an error's text goes on with the server's reply ("\n\nОтвет сервера: {…}").
    static constexpr const char16_t *kServerReply = u"\n\nОтвет сервера: ";
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_payload;
    // http: the message of a JSON error body.
    QString m_message;
    int m_status = 0;
    QByteArray m_what;
};

// One line of a streamed reply as the streaming frame reads it: the parser's outcome, and
// whether the line tells that the answer is whole (the protocol's end mark, a finish reason,
// or an error the server reports as its last word). A body that ends before such a line
// was cut off.
struct StreamLine {
    StreamLineOutcome outcome;
    bool endsAnswer = false;

    // endsAnswer for the end mark and for a delta with a finish reason, or when `saidSo`.
    [[nodiscard]] static StreamLine of(StreamLineOutcome outcome, bool saidSo = false);
};

using LineParser = std::function<StreamLine(const QString &)>;

// A streamed request as one protocol forms it.
struct ChatRequest {
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    LineParser parser;
};

// The consuming end of one streamed answer. Deltas arrive in the order of the lines that
// carried them; next() gives the following one, nothing once the stream has finished, and
// throws ChatServiceError when it failed (after every delta that came before the failure).
// cancel() is the user's stop: the request is abandoned and the stream finishes normally.
class ChatStream final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatStream)

public:
    // A stream that has failed before any request was sent.
    explicit ChatStream(const ChatServiceError &failure, QObject *parent = nullptr);
    ChatStream(QNetworkAccessManager *session, const ChatRequest &request, QObject *parent = nullptr);
    ~ChatStream() override;

    [[nodiscard]] QCoro::Task<std::optional<StreamDelta>> next();
    void cancel();

    [[nodiscard]] bool isFinished() const { return m_state != State::open && m_queue.isEmpty(); }
    // The first bytes of the reply body (at most 64 KiB), for checks that must tell what a
    // server sent when it sent no stream.
    [[nodiscard]] const QByteArray &firstBytes() const { return m_firstBytes; }

Q_SIGNALS:
    // A delta arrived or the stream ended.
    void progressed();

private:
    enum class State { open, finished, failed };
    struct Wait;

    // Resumes a waiting next() from the event loop, never from inside a network handler.
    void wake();

    void onReadyRead();
    void onFinished();
    // Reads the status once, when the first bytes or the end arrive.
    void checkHead();
    // Hands every complete line on; at the end also a last line without a terminator.
    void consumeLines(QByteArrayView bytes, bool atEnd);
    void handleLine(QByteArray line);
    // The body of an HTTP error, its line ends dropped, up to what the error keeps; the
    // reply ends once enough has arrived.
    void takeErrorBody(QByteArray bytes, bool atEnd);
    [[nodiscard]] QByteArray readBody();
    void finish();
    void fail(const ChatServiceError &error);
    void stopReply();

    std::unique_ptr<QNetworkReply> m_reply;
    QTimer m_resourceTimer;
    LineParser m_parser;
    QByteArray m_firstBytes;
    LineSplitter m_lines;
    ErrorBody m_errorBody;
    // A line said the answer is whole (its end mark, a finish reason, a server's error).
    bool m_answerEnded = false;
    qint64 m_delivered = 0;
    QSet<QUrl> m_visited;
    int m_status = 0;
    bool m_headChecked = false;
    bool m_httpError = false;
    bool m_userStopped = false;
    bool m_resourceTimedOut = false;
    State m_state = State::open;
    std::optional<ChatServiceError> m_failure;
    QQueue<StreamDelta> m_queue;
    std::coroutine_handle<> m_waiter;
};

// The model-server client: stateless operations that speak the four server protocols.
namespace ChatService {

// The shared session of streamed answers and model lists (one per thread, as Qt's network
// access manager is bound to its thread).
[[nodiscard]] QNetworkAccessManager *session();

[[nodiscard]] QString normalizedBase(const QString &base);
// Fails with the http error for a status outside 200 to 299.
void validateResponse(int status, const QByteArray &body);
// An absolute http or https URL with a host, else nothing.
[[nodiscard]] std::optional<QUrl> formURL(const QString &text);
// Refuses header values that carry CR, LF or NUL.
void checkHeaderValue(const QString &value);
// The Anthropic API base: base with "/v1" appended unless it already ends with it.
[[nodiscard]] QString anthropicAPIBase(const QString &normalized);

// Starts the streamed answer; the stream fails with badURL before anything is sent when
// the address does not form. Owned by the caller.
[[nodiscard]] std::unique_ptr<ChatStream> streamChat(const Provider &provider, const QString &model,
                                                     const QList<OutboundMessage> &messages,
                                                     const GenerationOptions &options = {},
                                                     const std::optional<QJsonArray> &tools = std::nullopt);

// The streamed request as the provider's protocol forms it; throws ChatServiceError for an
// address that does not form or a key that would forge headers.
[[nodiscard]] ChatRequest chatRequest(const Provider &provider, const QString &model,
                                      const QList<OutboundMessage> &messages, const GenerationOptions &options,
                                      const std::optional<QJsonArray> &tools);

[[nodiscard]] QJsonObject openAIMessageDict(const OutboundMessage &message);
[[nodiscard]] StreamLineOutcome parseOpenAIDataLine(const QString &line);
[[nodiscard]] StreamLineOutcome parseOllamaLine(const QString &line);
[[nodiscard]] StreamLineOutcome parseAnthropicDataLine(const QString &line);
[[nodiscard]] std::optional<StreamDelta> parseGeminiDataLine(const QString &line);

// Tool-call merging and answer-text helpers.
void mergeToolCallFragments(QMap<int, ToolCall> &into, const QMap<int, ToolCallFragment> &fragments);
[[nodiscard]] bool isLengthLimit(const std::optional<QString> &reason);
[[nodiscard]] bool obviouslyNoSearch(const QString &text);
[[nodiscard]] QString sanitizeSearchQuery(const QString &text);

// Model lists.
[[nodiscard]] QCoro::Task<QList<ModelInfo>> fetchModels(Provider provider);
[[nodiscard]] QList<ModelInfo> modelsFromReply(const Provider &provider, const QByteArray &body);
[[nodiscard]] std::optional<bool> visionFromOpenAIModelDict(const QJsonObject &entry);
[[nodiscard]] bool looksVisionOllama(const QString &name);

// One short, non-streamed request; the answer's text ("" when the reply holds none).
// A fired `cancel` (may be null) fails the request at once.
[[nodiscard]] QCoro::Task<QString> completeOneShot(Provider provider, QString model, QList<OutboundMessage> messages,
                                                   qint64 maxTokens, double timeoutSeconds,
                                                   std::optional<QString> reasoningEffort = std::nullopt,
                                                   const CancelToken *cancel = nullptr);
[[nodiscard]] QString oneShotAnswerText(const QByteArray &body);

// Image payloads of a history, newest messages first, at most 60 pictures in all.
// Returns the history with the `images` of every message that had a job filled in.
[[nodiscard]] QCoro::Task<QList<OutboundMessage>> resolveImagePayloads(QList<OutboundMessage> messages);
[[nodiscard]] QList<int> imageBudgets(const QList<QStringList> &pathsPerMessage, int maxTotal);

} // namespace ChatService
