#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

// One request as the fake server received it.
struct FakeRequest {
    QByteArray method;
    QString path;                          // without the query, percent-encoding kept
    QString query;                         // after "?", percent-encoding kept
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    [[nodiscard]] bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    [[nodiscard]] QJsonObject json() const;
};

// One write of a scripted reply body, sent after `delayMs`.
struct FakeChunk {
    QByteArray bytes;
    int delayMs = 0;
};

// A scripted reply: status, head delay, the body in writes, and how it ends.
struct FakeReply {
    enum class End {
        close,    // the body ends properly and the connection closes
        holdOpen, // nothing more is sent and the connection stays open
        abort,    // the connection is cut in the middle of the body
        truncate, // the connection closes before the body's last chunk
    };

    int status = 200;
    QByteArray contentType = "application/json";
    // Further header lines, sent as they stand.
    QList<QByteArray> headers;
    int headDelayMs = 0;
    QList<FakeChunk> chunks;
    End end = End::close;

    [[nodiscard]] static FakeReply json(const QJsonValue &value, int status = 200);
    [[nodiscard]] static FakeReply body(const QByteArray &bytes, int status = 200,
                                        const QByteArray &contentType = "text/plain");
    // A redirect to `location` (absolute or a path on this server).
    [[nodiscard]] static FakeReply redirect(const QByteArray &location, int status = 307);
    // Each line one write, ended with `lineEnd`; `delayMs` before every write after the first.
    [[nodiscard]] static FakeReply lines(const QList<QByteArray> &lines, const QByteArray &lineEnd = "\n",
                                         int delayMs = 0, const QByteArray &contentType = "text/event-stream");
    // Event-stream data lines, each followed by a blank line.
    [[nodiscard]] static FakeReply events(const QList<QByteArray> &payloads, const QByteArray &lineEnd = "\n",
                                          int delayMs = 0);

    // The streamed answers of the four protocols for answer `pieces` (and optional reasoning
    // pieces before them), with their end marks.
    [[nodiscard]] static FakeReply openAIStream(const QStringList &pieces, const QStringList &reasoning = {},
                                                const QString &finishReason = QStringLiteral("stop"));
    // The OpenAI-compatible stream of `pieces`, `gapMs` apart, without its end: the
    // connection stays open after them, as for an answer that is still being written.
    [[nodiscard]] static FakeReply openAIStreamHeldOpen(const QStringList &pieces, int gapMs = 0);
    // The OpenAI-compatible reply to a one-shot request, answering `text` after `headDelayMs`.
    [[nodiscard]] static FakeReply openAICompletion(const QString &text, int headDelayMs = 0);
    [[nodiscard]] static FakeReply ollamaStream(const QStringList &pieces, const QStringList &thinking = {});
    [[nodiscard]] static FakeReply anthropicStream(const QStringList &pieces, const QStringList &thinking = {});
    [[nodiscard]] static FakeReply geminiStream(const QStringList &pieces, const QStringList &thoughts = {});
};

// A model server on 127.0.0.1 (port 0) that speaks the four protocols: the OpenAI-compatible
// chat completions and model list, Ollama's /api/chat and /api/tags, Anthropic's /v1/messages
// and /v1/models (told by its "anthropic-version" header) and Gemini's models and
// generateContent calls (any path that begins with "/gemini"). It runs in its own thread,
// records every request and answers each one with, in this order: the next queued reply,
// the reply set for its path, or the protocol's default answer from setModels/setAnswer.
// With a TLS configuration it serves HTTPS.
class FakeModelServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeModelServer)

public:
    explicit FakeModelServer(std::optional<QSslConfiguration> tls = std::nullopt, QObject *parent = nullptr);
    ~FakeModelServer() override;

    [[nodiscard]] quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT" (or https) followed by `path`.
    [[nodiscard]] QString url(const QString &path = QString()) const;

    void enqueue(const FakeReply &reply);
    void setRoute(const QString &path, const FakeReply &reply);
    void clearRoute(const QString &path);
    void setModels(const QStringList &ids);
    void setAnswer(const QStringList &pieces, const QStringList &reasoning = {});

    [[nodiscard]] QList<FakeRequest> requests() const;
    [[nodiscard]] int requestCount() const;
    // Waits (processing events) until `count` requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    // Connections the client has closed or that ended.
    [[nodiscard]] int closedConnections() const { return m_closed.load(); }
    bool waitForClosedConnections(int count, int timeoutMs = 5000) const;

    // Used by the server thread.
    FakeReply replyFor(const FakeRequest &request);
    void record(const FakeRequest &request);
    void connectionClosed() { ++m_closed; }

private:
    FakeReply defaultReply(const FakeRequest &request) const;

    mutable QMutex m_mutex;
    QList<FakeRequest> m_requests;
    QList<FakeReply> m_queue;
    QHash<QString, FakeReply> m_routes;
    QStringList m_models{QStringLiteral("fake-model")};
    QStringList m_answer{QStringLiteral("Привет"), QStringLiteral(", мир")};
    QStringList m_reasoning;
    std::atomic<int> m_closed{0};
    QThread m_thread;
    class Worker;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
};
