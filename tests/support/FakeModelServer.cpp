#include "support/FakeModelServer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

// A body that is empty, malformed or not a JSON object gives an empty object, so callers can look
// up keys without checking first.
QJsonObject FakeRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// --- reply builders ----------------------------------------------------------------------

FakeReply FakeReply::json(const QJsonValue &value, int status)
{
    // Only an array or an object can be the top level here: any other value, such as a string or
    // null, turns into an empty object and goes out as "{}".
    const QByteArray bytes = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return body(bytes, status, "application/json");
}

FakeReply FakeReply::body(const QByteArray &bytes, int status, const QByteArray &contentType)
{
    FakeReply reply;
    reply.status = status;
    reply.contentType = contentType;
    // An empty body must add no chunk. In chunked encoding a chunk of size 0 marks the end of the
    // body, and endReply already writes that marker.
    if (!bytes.isEmpty())
        reply.chunks.append({bytes, 0});
    return reply;
}

FakeReply FakeReply::redirect(const QByteArray &location, int status)
{
    FakeReply reply = body(QByteArray(), status);
    // Entries in headers are whole lines without the line break, which sendHead adds.
    reply.headers.append("Location: " + location);
    return reply;
}

// Each line becomes a chunk of its own. The delay counts from the chunk before, and the first has
// none: three lines with a delay of 50 go out at about 0, 50 and 100 ms after the head.
FakeReply FakeReply::lines(const QList<QByteArray> &lines, const QByteArray &lineEnd, int delayMs,
                           const QByteArray &contentType)
{
    FakeReply reply;
    reply.contentType = contentType;
    for (qsizetype i = 0; i < lines.size(); ++i)
        reply.chunks.append({lines.at(i) + lineEnd, i == 0 ? 0 : delayMs});
    return reply;
}

// Wraps each payload as one server-sent event. The line end is written twice because the blank
// line is what closes an event; delays work as in lines.
FakeReply FakeReply::events(const QList<QByteArray> &payloads, const QByteArray &lineEnd, int delayMs)
{
    FakeReply reply;
    reply.contentType = "text/event-stream";
    for (qsizetype i = 0; i < payloads.size(); ++i)
        reply.chunks.append({"data: " + payloads.at(i) + lineEnd + lineEnd, i == 0 ? 0 : delayMs});
    return reply;
}

namespace {
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

// Sends all reasoning first, then the content, then an empty delta that carries the finish reason.
// The closing "[DONE]" is a bare marker and not JSON, so it bypasses compact.
FakeReply FakeReply::openAIStream(const QStringList &pieces, const QStringList &reasoning, const QString &finishReason)
{
    QList<QByteArray> payloads;
    for (const QString &r : reasoning)
        payloads.append(
            compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"reasoning_content", r}}}}}}}));
    for (const QString &p : pieces)
        payloads.append(compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", p}}}}}}}));
    payloads.append(
        compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{}}, {"finish_reason", finishReason}}}}}));
    payloads.append("[DONE]");
    return events(payloads);
}

// Streams the pieces and then falls silent with the connection still open, for tests that cancel
// or time out in mid-answer. Cutting by pieces.size() relies on no reasoning being passed, which
// would come first: "a", "b", "c" make five events, of which the first three stay, with delays 0,
// gapMs and gapMs.
FakeReply FakeReply::openAIStreamHeldOpen(const QStringList &pieces, int gapMs)
{
    FakeReply r = openAIStream(pieces);
    // Only the content events: no finish, no [DONE].
    r.chunks = r.chunks.mid(0, pieces.size());
    for (qsizetype i = 1; i < r.chunks.size(); ++i)
        r.chunks[i].delayMs = gapMs;
    r.end = End::holdOpen;
    return r;
}

// headDelayMs holds back even the status line, so the client sees no sign of a reply until it has
// passed.
FakeReply FakeReply::openAICompletion(const QString &text, int headDelayMs)
{
    FakeReply r = json(QJsonObject{
        {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", text}}}}}}});
    r.headDelayMs = headDelayMs;
    return r;
}

FakeReply FakeReply::ollamaStream(const QStringList &pieces, const QStringList &thinking)
{
    QList<QByteArray> lines;
    for (const QString &t : thinking)
        lines.append(compact(
            {{"message", QJsonObject{{"role", "assistant"}, {"content", ""}, {"thinking", t}}}, {"done", false}}));
    for (const QString &p : pieces)
        lines.append(compact({{"message", QJsonObject{{"role", "assistant"}, {"content", p}}}, {"done", false}}));
    lines.append(compact({{"done", true}, {"done_reason", "stop"}}));
    // The class name is needed in this call, as the local list of the same name hides the static
    // builder.
    return FakeReply::lines(lines, "\n", 0, "application/x-ndjson");
}

// Builds the events line by line, since each has an "event:" line as well as its "data:" line. The
// empty strings become the blank lines that end an event; leaving one out would merge two events
// into one.
FakeReply FakeReply::anthropicStream(const QStringList &pieces, const QStringList &thinking)
{
    QList<QByteArray> lines;
    lines.append("event: message_start");
    lines.append("data: " + compact({{"type", "message_start"}}));
    lines.append("");
    for (const QString &t : thinking) {
        lines.append("event: content_block_delta");
        lines.append("data: " + compact({{"type", "content_block_delta"},
                                         {"delta", QJsonObject{{"type", "thinking_delta"}, {"thinking", t}}}}));
        lines.append("");
    }
    for (const QString &p : pieces) {
        lines.append("event: content_block_delta");
        lines.append("data: " + compact({{"type", "content_block_delta"},
                                         {"delta", QJsonObject{{"type", "text_delta"}, {"text", p}}}}));
        lines.append("");
    }
    lines.append("event: message_delta");
    lines.append("data: " + compact({{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", "end_turn"}}}}));
    lines.append("");
    lines.append("event: message_stop");
    lines.append("data: " + compact({{"type", "message_stop"}}));
    lines.append("");
    return FakeReply::lines(lines);
}

// Has no closing marker: the end shows only in the finishReason of the last piece. With no pieces,
// no finishReason is sent at all. Events are separated with CRLF here, so the client's line
// splitting meets that form too.
FakeReply FakeReply::geminiStream(const QStringList &pieces, const QStringList &thoughts)
{
    QList<QByteArray> payloads;
    for (const QString &t : thoughts)
        payloads.append(
            compact({{"candidates",
                      QJsonArray{QJsonObject{
                          {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", t}, {"thought", true}}}},
                                                  {"role", "model"}}}}}}}));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QJsonObject candidate{
            {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", pieces.at(i)}}}}, {"role", "model"}}}};
        if (i == pieces.size() - 1)
            candidate.insert("finishReason", "STOP");
        payloads.append(compact({{"candidates", QJsonArray{candidate}}}));
    }
    return events(payloads, "\r\n");
}

// --- the server thread -------------------------------------------------------------------

class FakeModelServer::Worker final : public QTcpServer {
public:
    Worker(FakeModelServer *owner, std::optional<QSslConfiguration> tls)
        : m_owner(owner)
        , m_tls(std::move(tls))
    {
    }

    // The call below is QObject::disconnect, which drops signal handlers and leaves the network
    // alone. Without it, a socket closing during its destruction would call back into a Worker
    // that is already partly gone.
    ~Worker() override
    {
        // Sockets still open go with the server; their handlers must not run meanwhile.
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->disconnect();
    }

protected:
    // Runs on the server thread for each accepted connection. The socket is a child of the server,
    // so one that never disconnects, as with a held-open reply, is still freed with it.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
        if (m_tls) {
            auto *ssl = new QSslSocket(this);
            ssl->setSslConfiguration(*m_tls);
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The bytes so far and the handled flag belong to this one connection. The readyRead
        // handler shares ownership of them, so they live as long as that handler stays connected.
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        // A request may arrive in several pieces, so each arrival adds to the buffer and the whole
        // of it is parsed again until one request is complete. Later bytes are read but not
        // answered: there is one reply per connection.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, handled] {
            *buffer += socket->readAll();
            if (!*handled)
                tryHandle(socket, *buffer, *handled);
        });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_owner->connectionClosed();
            // The socket is still emitting this signal, so it may not be deleted on the spot.
            socket->deleteLater();
        });
        // The handshake starts only once the handlers are connected. From then on readyRead
        // delivers decrypted bytes, and the rest of the code need not know about TLS.
        if (m_tls)
            static_cast<QSslSocket *>(socket)->startServerEncryption();
    }

private:
    // Returns without effect while the head or body is incomplete, so it can be called after every
    // read. For "GET /v1/models?limit=5 HTTP/1.1" the path is "/v1/models" and the query
    // "limit=5", both left percent-encoded as sent. The body is measured by Content-Length alone;
    // without that header it is empty.
    void tryHandle(QTcpSocket *socket, const QByteArray &buffer, bool &handled)
    {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> headLines = buffer.left(headEnd).split('\n');
        FakeRequest request;
        const QList<QByteArray> first = headLines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = QString::fromLatin1(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1));
        qsizetype length = 0;
        for (qsizetype i = 1; i < headLines.size(); ++i) {
            // Splitting at '\n' leaves a '\r' on each line but the last, whose own was cut off
            // with the blank line.
            QByteArray line = headLines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // Names are stored in lower case, so a lookup must use lower case as well, whatever
            // the client sent.
            const QByteArray name = line.left(colon).trimmed().toLower();
            // Leading white space goes; trailing stays, so tests see a value exactly as sent.
            QByteArray value = line.mid(colon + 1);
            while (value.startsWith(' ') || value.startsWith('\t'))
                value.remove(0, 1);
            request.headers.insert(name, value);
            if (name == "content-length")
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length of 20,
        // parsing waits until 124 bytes are there.
        if (buffer.size() < headEnd + 4 + length)
            return;
        // Set before the reply is scheduled: bytes arriving during the head delay would otherwise
        // parse the same request again, record it twice and use up a second queued reply.
        handled = true;
        request.body = buffer.mid(headEnd + 4, length);
        // Recorded before replying, so a client that has its answer can count on the request being
        // in the log.
        m_owner->record(request);
        const FakeReply reply = m_owner->replyFor(request);
        QPointer<QTcpSocket> guard(socket);
        // Even a delay of 0 goes through the event loop. The lambda holds its own copy of the
        // reply, as the local one is gone when the timer fires; the socket as context cancels the
        // timer if it is destroyed first.
        QTimer::singleShot(reply.headDelayMs, socket, [this, guard, reply] {
            if (guard)
                sendHead(guard, reply);
        });
    }

    // Other codes get a filler text, such as "307 Status"; clients go by the number.
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

    void sendHead(QTcpSocket *socket, const FakeReply &reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        for (const QByteArray &line : reply.headers)
            head += line + "\r\n";
        // 204 and 304 never have a body, so announcing a chunked one would be wrong; endReply
        // makes the same exception for the final chunk.
        if (reply.status != 204 && reply.status != 304)
            head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->flush();
        sendChunk(socket, reply, 0);
    }

    // Writes chunks from index onwards until one has a delay, then leaves the rest to a timer that
    // writes that chunk and comes back with the next index. With delays 0, 0, 50, 0 the first two
    // go out at once and the last two together after 50 ms. If the client has gone, the reply
    // stops there without reaching endReply.
    void sendChunk(QTcpSocket *socket, const FakeReply &reply, qsizetype index)
    {
        // Chunks without a delay go out in a loop, not by recursion: a reply of ten thousand
        // of them would otherwise run this thread out of stack.
        while (index < reply.chunks.size() && reply.chunks.at(index).delayMs <= 0) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            writeChunk(socket, reply.chunks.at(index).bytes);
            ++index;
        }
        if (index < reply.chunks.size()) {
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(reply.chunks.at(index).delayMs, socket, [this, guard, reply, index] {
                if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                    return;
                writeChunk(guard, reply.chunks.at(index).bytes);
                sendChunk(guard, reply, index + 1);
            });
            return;
        }
        endReply(socket, reply);
    }

    // The size is in hexadecimal, as chunked encoding demands: 26 bytes are announced as "1a". The
    // flush hands each chunk to the system now instead of letting several gather in Qt's buffer.
    static void writeChunk(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        socket->flush();
    }

    // A clean close sends the zero-size chunk first, which tells the client the body is complete.
    // Truncating closes in the normal way but without that chunk, so the client can tell the body
    // was cut short. Holding open does neither and leaves the connection to the client or to the
    // server's destruction.
    void endReply(QTcpSocket *socket, const FakeReply &reply)
    {
        switch (reply.end) {
        case FakeReply::End::close:
            if (reply.status != 204 && reply.status != 304)
                socket->write("0\r\n\r\n");
            socket->flush();
            socket->disconnectFromHost();
            break;
        case FakeReply::End::holdOpen:
            break;
        case FakeReply::End::truncate:
            socket->flush();
            socket->disconnectFromHost();
            break;
        case FakeReply::End::abort: {
            // Cut the connection once what was written has had time to arrive.
            socket->flush();
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(100, socket, [guard] {
                if (!guard)
                    return;
                // A zero linger time makes the close a reset, as a crashed server's would be.
                const linger reset{1, 0};
                setsockopt(int(guard->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                guard->abort();
            });
            break;
        }
        }
    }

    FakeModelServer *m_owner;
    std::optional<QSslConfiguration> m_tls;
};

FakeModelServer::FakeModelServer(std::optional<QSslConfiguration> tls, QObject *parent)
    : QObject(parent)
    , m_tls(tls.has_value())
{
    // The worker gets no parent, because an object with a parent cannot be moved to another
    // thread.
    m_worker = new Worker(this, std::move(tls));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Listening has to start on the thread that will handle the connections. The call blocks until
    // that is done, so m_port is set before the constructor returns and can be read later without
    // the lock. Port 0 lets the system pick a free one, so parallel tests do not collide.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_worker->listen(QHostAddress::LocalHost, 0);
            m_port = m_worker->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

// The worker and its sockets must be deleted on their own thread, and that needs its event loop,
// so quit comes after. The blocking call also ensures that no handler can reach this object once
// its members start to go.
FakeModelServer::~FakeModelServer()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

// The path is put straight after the port number, so one that is not empty must start with '/'.
QString FakeModelServer::url(const QString &path) const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(m_port) + path;
}

// Queued replies are used once each, in order, by whichever request comes next, whatever its path.
void FakeModelServer::enqueue(const FakeReply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(reply);
}

// The path must match exactly and without the query. Unlike a queued reply, a route keeps
// answering until it is cleared.
void FakeModelServer::setRoute(const QString &path, const FakeReply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, reply);
}

void FakeModelServer::clearRoute(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_routes.remove(path);
}

void FakeModelServer::setModels(const QStringList &ids)
{
    QMutexLocker lock(&m_mutex);
    m_models = ids;
}

// Applies to default replies made from now on; one already being sent works from its own copy.
// Streams send each piece as a separate delta, while other replies join the pieces and leave the
// reasoning out.
void FakeModelServer::setAnswer(const QStringList &pieces, const QStringList &reasoning)
{
    QMutexLocker lock(&m_mutex);
    m_answer = pieces;
    m_reasoning = reasoning;
}

// Hands out a copy made under the lock, so the test can walk through it while the server goes on
// recording.
QList<FakeRequest> FakeModelServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeModelServer::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

// Keeps the test thread's event loop running while it waits, which a client living on that thread
// needs to send anything. The count is a minimum: further requests do not make it fail. False
// means the time ran out.
bool FakeModelServer::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

bool FakeModelServer::waitForClosedConnections(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return closedConnections() >= count; }, timeoutMs);
}

void FakeModelServer::record(const FakeRequest &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

// The queue goes first, then a route, then the default. With one queued 500 and a route for the
// same path, the first request gets the 500 and later ones the route's reply.
FakeReply FakeModelServer::replyFor(const FakeRequest &request)
{
    QMutexLocker lock(&m_mutex);
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    const auto route = m_routes.constFind(request.path);
    if (route != m_routes.constEnd())
        return *route;
    return defaultReply(request);
}

// Reads the models and answers under the lock that replyFor already holds, so it takes none
// itself. The API is recognised by the "/gemini" prefix first, then by the anthropic-version
// header, then by the path's ending. The header has to be checked before the endings, or a model
// list request carrying it would get the OpenAI form.
FakeReply FakeModelServer::defaultReply(const FakeRequest &request) const
{
    const QString &path = request.path;
    // A GET has no JSON body and a missing key counts as false, so only an explicit true asks for
    // a stream. Gemini requests show it in the path instead.
    const bool stream = request.json().value("stream").toBool(false);
    QString answer = m_answer.join(QString());
    if (path.startsWith(QLatin1String("/gemini"))) {
        if (request.method == "GET") {
            QJsonArray models;
            for (const QString &id : m_models)
                models.append(QJsonObject{{"name", QStringLiteral("models/") + id}});
            return FakeReply::json(QJsonObject{{"models", models}});
        }
        if (path.contains(QLatin1String(":streamGenerateContent")))
            return FakeReply::geminiStream(m_answer, m_reasoning);
        const QJsonObject part{{"text", answer}};
        const QJsonObject content{{"parts", QJsonArray{part}}};
        const QJsonObject candidate{{"content", content}};
        return FakeReply::json(QJsonObject{{"candidates", QJsonArray{candidate}}});
    }
    if (request.hasHeader("anthropic-version")) {
        if (request.method == "GET") {
            QJsonArray data;
            for (const QString &id : m_models)
                data.append(QJsonObject{{"id", id}, {"type", "model"}});
            return FakeReply::json(QJsonObject{{"data", data}});
        }
        if (stream)
            return FakeReply::anthropicStream(m_answer, m_reasoning);
        return FakeReply::json(QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", answer}}}}});
    }
    if (path.endsWith(QLatin1String("/api/tags"))) {
        QJsonArray models;
        for (const QString &id : m_models)
            models.append(QJsonObject{{"name", id}});
        return FakeReply::json(QJsonObject{{"models", models}});
    }
    if (path.endsWith(QLatin1String("/api/chat"))) {
        if (stream)
            return FakeReply::ollamaStream(m_answer, m_reasoning);
        return FakeReply::json(
            QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", answer}}}, {"done", true}});
    }
    if (path.endsWith(QLatin1String("/chat/completions"))) {
        if (stream)
            return FakeReply::openAIStream(m_answer, m_reasoning);
        const QJsonObject message{{"role", "assistant"}, {"content", answer}};
        const QJsonObject choice{{"message", message}};
        return FakeReply::json(QJsonObject{{"choices", QJsonArray{choice}}});
    }
    if (request.method == "GET" && path.endsWith(QLatin1String("/models"))) {
        QJsonArray data;
        for (const QString &id : m_models)
            data.append(QJsonObject{{"id", id}, {"object", "model"}});
        return FakeReply::json(QJsonObject{{"object", "list"}, {"data", data}});
    }
    // A path that fits none of the forms gets a JSON error, so a wrongly built URL shows up in the
    // test as a 404 and not as a hang.
    return FakeReply::json(QJsonObject{{"error", QJsonObject{{"message", "not found"}}}}, 404);
}
