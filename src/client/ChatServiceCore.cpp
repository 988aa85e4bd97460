/*
 * Sends a chat request over HTTP and hands out the streamed answer piece by piece, next to the
 * error texts and request helpers the protocols share. streamChat() builds the request and a
 * ChatStream posts it; arriving bytes are cut into lines, the protocol's parser reads a line as a
 * skip, an end or a delta, and deltas wait in a queue that next() drains. The stream's state
 * leaves open once, through finish() or fail(), and reply signals are ignored after that. Deltas
 * queued before a failure are still handed out before next() throws it. fetch() is the separate
 * path for replies that are read whole.
 */
#include "client/ChatService.h"
#include "client/ClientNetwork.h"
#include "client/ClientText.h"
#include "client/Protocol.h"
#include "model/Text.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <utility>

ChatServiceError::ChatServiceError(Kind kind, QString text, int status)
    : m_kind(kind)
    , m_payload(std::move(text))
    , m_status(status)
{
    // Built from the other fields, so it must be rebuilt whenever one of them changes later, as
    // http() does.
    m_what = errorDescription().toUtf8();
}

ChatServiceError ChatServiceError::badURL(const QString &address)
{
    return ChatServiceError(Kind::badURL, address);
}

ChatServiceError ChatServiceError::http(int status, const QString &body)
{
    // The message is read from the whole body: a JSON error cut short parses no more.
    ChatServiceError error(Kind::http, Text::graphemePrefix(body, kBodyKept), status);
    // An empty message stands for none; errorDescription() then shows the kept start of the body.
    error.m_message = ClientText::serverMessage(body).value_or(QString());
    // The constructor ran before the message was known. For status 404 and the body {"error":"x"}
    // its text was the status and the raw JSON; now it is "HTTP 404: x".
    error.m_what = error.errorDescription().toUtf8();
    return error;
}

QString ChatServiceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::badURL:
        return QStringLiteral("Некорректный URL: ") + m_payload;
    case Kind::http:
        return QStringLiteral("HTTP ") + QString::number(m_status) + QStringLiteral(": ") +
               (m_message.isEmpty() ? m_payload : m_message);
    case Kind::invalidHeader:
    case Kind::transport:
    case Kind::timeout:
    case Kind::invalidJSON:
    case Kind::cut:
    case Kind::tooLong:
        // These kinds carry a finished text as their payload, so it is returned unchanged.
        break;
    }
    return m_payload;
}

QString ChatServiceError::errorWithReply() const
{
    // Without a server message the description already ends with the payload, and appending it
    // would show the body twice.
    if (m_kind != Kind::http || m_message.isEmpty())
        return errorDescription();
    return errorDescription() + QString::fromUtf16(kServerReply) + m_payload;
}

namespace ClientNetwork {

ChatServiceError transportError(QNetworkReply::NetworkError code)
{
    using E = QNetworkReply::NetworkError;
    switch (code) {
    case E::ConnectionRefusedError:
        return {ChatServiceError::Kind::transport,
                QStringLiteral("Не удалось подключиться к серверу: соединение отклонено")};
    case E::HostNotFoundError:
        return {ChatServiceError::Kind::transport, QStringLiteral("Сервер не найден")};
    case E::RemoteHostClosedError:
        return {ChatServiceError::Kind::transport, QStringLiteral("Сервер закрыл соединение")};
    // Qt reports an expired transfer time-out as a cancelled operation, so both codes read as a
    // time-out. A deliberate stop must be sorted out before this call, as cancel() and fetch() do.
    case E::TimeoutError:
    case E::OperationCanceledError:
        return timeoutError();
    case E::SslHandshakeFailedError:
        return {ChatServiceError::Kind::transport, QStringLiteral("Не удалось установить защищённое соединение (TLS)")};
    case E::TooManyRedirectsError:
        return redirectLoopError();
    case E::InsecureRedirectError:
        return {ChatServiceError::Kind::transport,
                QStringLiteral("Сервер перенаправил запрос с HTTPS на HTTP: перенаправление отклонено")};
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return {ChatServiceError::Kind::transport, QStringLiteral("Сеть недоступна")};
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
        return {ChatServiceError::Kind::transport, QStringLiteral("Ошибка прокси-сервера")};
    default:
        break;
    }
    return {ChatServiceError::Kind::transport, QStringLiteral("Ошибка сети (код %1)").arg(int(code))};
}

ChatServiceError redirectLoopError()
{
    return {ChatServiceError::Kind::transport,
            QStringLiteral("Слишком много перенаправлений: сервер переадресует запрос по кругу")};
}

ChatServiceError timeoutError()
{
    return {ChatServiceError::Kind::timeout, QStringLiteral("Превышено время ожидания ответа сервера")};
}

ChatServiceError cutError()
{
    return {ChatServiceError::Kind::cut, QStringLiteral("Ответ оборван: соединение закрыто сервером")};
}

ChatServiceError tooLongLineError(qsizetype bound)
{
    // The bound is shown in MiB only when it divides evenly: 8388608 gives 8 MiB, while 1500000
    // gives 1 in the division, fails the check back and is shown in bytes. A bound of 0 is shown
    // in bytes too.
    const qsizetype mib = bound / (1024 * 1024);
    const QString size = mib * 1024 * 1024 == bound && mib > 0 ? QStringLiteral("%1 МиБ").arg(mib)
                                                               : QStringLiteral("%1 байт").arg(bound);
    return {ChatServiceError::Kind::tooLong,
            QStringLiteral("Сервер прислал строку ответа длиннее %1; дальше ответ не принят").arg(size)};
}

bool isTransportFailure(QNetworkReply::NetworkError code)
{
    // Codes below 200 are failures of the connection itself; from 200 on Qt mirrors the
    // HTTP status, which the client reports itself.
    return code != QNetworkReply::NoError && int(code) < 200;
}

QNetworkRequest makeRequest(const QUrl &url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // This limit restarts whenever data moves, so it ends a silent connection but not a slow,
    // steady one. A limit on the whole exchange needs a timer of its own.
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

std::optional<int> httpStatus(const QNetworkReply *reply)
{
    // The attribute is missing until an HTTP head has arrived. onFinished() relies on this to tell
    // a failure before the head from one after it.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// A missing or empty key adds no header, so servers without keys can be asked. A key that cannot
// be a header value throws before anything is appended.
void addBearer(QList<QPair<QByteArray, QByteArray>> &headers, const Provider &provider)
{
    if (provider.apiKey && !provider.apiKey->isEmpty()) {
        ChatService::checkHeaderValue(*provider.apiKey);
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + provider.apiKey->toUtf8()});
    }
}

void addAnthropicHeaders(QList<QPair<QByteArray, QByteArray>> &headers, const Provider &provider)
{
    if (provider.apiKey && !provider.apiKey->isEmpty()) {
        ChatService::checkHeaderValue(*provider.apiKey);
        headers.append({QByteArrayLiteral("x-api-key"), provider.apiKey->toUtf8()});
    }
    // Sent with or without a key, unlike the header above.
    headers.append({QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01")});
}

QString percentEncoded(const QString &text)
{
    // Percent-encoding leaves only ASCII, so reading it as Latin-1 loses nothing. A slash is
    // encoded as well: "a/b" becomes "a%2Fb" and stays one path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace ClientNetwork

StreamLine StreamLine::of(StreamLineOutcome outcome, bool saidSo)
{
    // Read before the outcome is moved from. A line ends the answer if the parser says so, if it
    // is an end mark, or if its delta carries a finish reason; in the last case the delta is still
    // delivered.
    const bool ends = saidSo || outcome.kind == StreamLineOutcome::Kind::end ||
                      (outcome.kind == StreamLineOutcome::Kind::delta && outcome.delta.finishReason);
    return {std::move(outcome), ends};
}

GenerationOptions GenerationOptions::from(const AppSettings &settings)
{
    return {settings.temperature, settings.topP, settings.maxTokens, apiValue(settings.reasoningEffort)};
}

namespace ChatService {

QNetworkAccessManager *session()
{
    // Qt's access manager belongs to one thread; each thread that asks gets its own.
    // On the application's thread it lives exactly as long as the application object.
    static thread_local QPointer<QNetworkAccessManager> manager;
    // The QPointer turns null when the manager is deleted with the application object, so a later
    // call makes a new one instead of using a dangling pointer.
    if (!manager) {
        QCoreApplication *app = QCoreApplication::instance();
        const bool onAppThread = app && QThread::currentThread() == app->thread();
        // A QObject's parent must live in the child's thread, so the application can own the
        // manager only on its own thread.
        manager = new QNetworkAccessManager(onAppThread ? app : nullptr);
        // A redirect from HTTPS to HTTP is refused and arrives as InsecureRedirectError, which
        // transportError() has a text for.
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return manager;
}

QString normalizedBase(const QString &base)
{
    // " host/v1// " becomes "host/v1", so paths can be appended with their own leading slash. Text
    // of slashes alone becomes empty.
    QString text = base.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

void validateResponse(int status, const QByteArray &body)
{
    if (status >= 200 && status <= 299)
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The bytes are decoded when the result is converted to a QString, so hasError() means
    // something only after this assignment.
    QString text = decoder.decode(body);
    // A body that is not UTF-8 is dropped whole, and the error then shows the status alone.
    if (decoder.hasError())
        text.clear();
    throw ChatServiceError::http(status, text);
}

std::optional<QUrl> formURL(const QString &text)
{
    for (QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    // Text without a scheme is relative and stops here.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A host and port without a scheme, such as myhost:8080, parse as the scheme "myhost"; they
    // pass the check for relative URLs and are refused here.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

// A line break inside a value would end its header line and let the rest be read as another
// header. The check throws, so it has to come before the value is added.
void checkHeaderValue(const QString &value)
{
    for (QChar c : value) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            throw ChatServiceError(ChatServiceError::Kind::invalidHeader,
                                   QStringLiteral("Ключ API содержит недопустимый символ (перевод строки или NUL)"));
    }
}

QString anthropicAPIBase(const QString &normalized)
{
    // Expects a base without a trailing slash, as normalizedBase() returns it: "host/v1/" would
    // not match and would get a second "/v1".
    return normalized.endsWith(QLatin1String("/v1")) ? normalized : normalized + QStringLiteral("/v1");
}

// Gathers what a stream needs from the provider's protocol: address and headers from the endpoint,
// the JSON body, and the line parser. As the parser travels with the request, ChatStream works
// without knowing the provider.
ChatRequest chatRequest(const Provider &provider, const QString &model, const QList<OutboundMessage> &messages,
                        const GenerationOptions &options, const std::optional<QJsonArray> &tools)
{
    const Protocol::Description &protocol = Protocol::of(provider.kind);
    Protocol::Endpoint endpoint = Protocol::endpoint(provider, Protocol::Call::stream, model);
    ChatRequest request;
    request.url = endpoint.url;
    request.body = QJsonDocument(protocol.streamBody(model, messages, options, tools)).toJson(QJsonDocument::Compact);
    request.headers = std::move(endpoint.headers);
    request.parser = protocol.readLine;
    return request;
}

// A ChatServiceError raised while the request is built is not thrown to the caller but wrapped in
// a stream that has already failed. Callers so meet it in next(), where network failures arrive
// too.
std::unique_ptr<ChatStream> streamChat(const Provider &provider, const QString &model,
                                       const QList<OutboundMessage> &messages, const GenerationOptions &options,
                                       const std::optional<QJsonArray> &tools)
{
    try {
        return std::make_unique<ChatStream>(session(), chatRequest(provider, model, messages, options, tools));
    } catch (const ChatServiceError &error) {
        return std::make_unique<ChatStream>(error);
    }
}

} // namespace ChatService

// --- the streaming frame ---------------------------------------------------------------

namespace {
// Ten minutes without any data moving.
constexpr std::chrono::milliseconds kRequestTimeout{600'000};
// One hour for the whole answer, however steadily it arrives.
constexpr std::chrono::milliseconds kResourceTimeout{3'600'000};
constexpr qsizetype kFirstBytesKept = 64 * 1024;
} // namespace

// No reply exists here and the state is never open, so the first next() throws without suspending,
// and cancel() does nothing.
ChatStream::ChatStream(const ChatServiceError &failure, QObject *parent)
    : QObject(parent)
    , m_state(State::failed)
    , m_failure(failure)
{
}

ChatStream::ChatStream(QNetworkAccessManager *session, const ChatRequest &request, QObject *parent)
    : QObject(parent)
    , m_parser(request.parser)
{
    QNetworkRequest http = ClientNetwork::makeRequest(request.url, kRequestTimeout);
    http.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    // Set after Content-Type, so a protocol that names the same header replaces the default.
    for (const auto &[name, value] : request.headers)
        http.setRawHeader(name, value);
    m_reply.reset(session->post(http, request.body));
    connect(m_reply.get(), &QIODevice::readyRead, this, &ChatStream::onReadyRead);
    connect(m_reply.get(), &QNetworkReply::finished, this, &ChatStream::onFinished);
    // A redirect back to an address already asked is a loop: it ends at once, named as such.
    // Qt would follow it fifty times, and after a few 307 or 308 replies fail to send the
    // POST again with an error that names nothing.
    m_visited.insert(request.url);
    connect(m_reply.get(), &QNetworkReply::redirected, this, [this](const QUrl &target) {
        // Queued because fail() aborts the reply, which must not happen while that reply is still
        // emitting this signal. If the stream is destroyed first, Qt drops the call; if it has
        // ended first, fail() ignores it.
        if (m_visited.contains(target))
            QMetaObject::invokeMethod(
                this, [this] { fail(ClientNetwork::redirectLoopError()); }, Qt::QueuedConnection);
        m_visited.insert(target);
    });
    m_resourceTimer.setSingleShot(true);
    connect(&m_resourceTimer, &QTimer::timeout, this, [this] {
        // Set before abort(), which can emit finished() at once: onFinished() reads the flag to
        // report a time-out.
        m_resourceTimedOut = true;
        if (m_reply)
            m_reply->abort();
    });
    m_resourceTimer.start(kResourceTimeout);
}

ChatStream::~ChatStream()
{
    stopReply();
}

// QCoro 0.8's signal awaiter can run its queued slot after the awaiting frame is gone when
// the signal fires twice in a row, so next() waits with an awaiter of its own.
struct ChatStream::Wait {
    ChatStream *stream;
    [[nodiscard]] bool await_ready() const noexcept
    {
        // Suspends only when there is nothing to deliver and the stream can still produce
        // something.
        return !stream->m_queue.isEmpty() || stream->m_state != State::open;
    }
    // One handle is kept, so only one next() may be pending at a time; a second would replace the
    // first, which would then not be resumed.
    void await_suspend(std::coroutine_handle<> handle) noexcept { stream->m_waiter = handle; }
    void await_resume() const noexcept {}
};

void ChatStream::wake()
{
    Q_EMIT progressed();
    if (!m_waiter)
        return;
    // Resumed from the event loop, not from here: the waiting code may destroy the stream, and the
    // slot that called wake() is still running on it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Two wakes can be queued before the first runs. The second then finds no waiter, or
            // one that has begun to wait again, which next() handles by checking its condition
            // once more.
            if (!m_waiter)
                return;
            // Cleared before resuming, since the coroutine may wait again at once and store a new
            // handle, or destroy this stream.
            std::coroutine_handle<> handle = std::exchange(m_waiter, {});
            handle.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<StreamDelta>> ChatStream::next()
{
    // A loop, because a resumed waiter may find the queue still empty.
    while (m_queue.isEmpty() && m_state == State::open)
        co_await Wait{this};
    // The queue comes before the state, so text received ahead of a failure or a stop is not lost.
    if (!m_queue.isEmpty())
        co_return m_queue.dequeue();
    // The failure is kept, so a further call throws it again.
    if (m_state == State::failed && m_failure)
        throw *m_failure;
    // A normal end and a stop by cancel() both return nothing.
    co_return std::nullopt;
}

// Ends the stream as finished, not failed. Deltas already queued can still be read.
void ChatStream::cancel()
{
    if (m_state != State::open)
        return;
    m_userStopped = true;
    finish();
}

void ChatStream::stopReply()
{
    m_resourceTimer.stop();
    if (!m_reply)
        return;
    // Disconnected first, as abort() emits finished() and would re-enter onFinished(). The reply
    // object itself is kept, because this can run inside one of its own signals.
    disconnect(m_reply.get(), nullptr, this, nullptr);
    if (m_reply->isRunning())
        m_reply->abort();
}

void ChatStream::finish()
{
    if (m_state != State::open)
        return;
    // The state changes before anything is stopped or woken, so whoever runs next sees a closed
    // stream. The first of finish() and fail() decides the outcome; a later call returns above.
    m_state = State::finished;
    stopReply();
    wake();
}

void ChatStream::fail(const ChatServiceError &error)
{
    if (m_state != State::open)
        return;
    m_state = State::failed;
    // Stored before wake(), whose progressed() signal is emitted directly and may lead a listener
    // to look at the stream.
    m_failure = error;
    stopReply();
    wake();
}

void ChatStream::checkHead()
{
    if (m_headChecked)
        return;
    m_headChecked = true;
    const std::optional<int> status = ClientNetwork::httpStatus(m_reply.get());
    // A reply without a status counts as 200, so its body is read as an answer.
    m_status = status.value_or(200);
    // Anything outside 200 to 299 is an error, including a redirect Qt did not follow: 204 passes,
    // 302 and 404 do not.
    m_httpError = status && (*status < 200 || *status > 299);
}

void ChatStream::consumeLines(QByteArrayView bytes, bool atEnd)
{
    // A line over the bound ends the answer where it came, with an error that says so: what
    // streamed before it stays, nothing after it passes for the rest of the answer.
    const auto refused = [this] {
        if (m_lines.droppedLines() == 0)
            return false;
        fail(ClientNetwork::tooLongLineError(m_lines.bound()));
        return true;
    };
    m_lines.feed(bytes, atEnd, [this, &refused](QByteArray line) {
        // Checked before the line is handled, so a line that follows a dropped one is not parsed.
        if (refused())
            return false;
        handleLine(std::move(line));
        return m_state == State::open;
    });
    // The dropped line may be the last thing in these bytes, with no further line to trigger the
    // check in the callback.
    if (m_state == State::open)
        refused();
}

void ChatStream::onReadyRead()
{
    if (m_state != State::open)
        return;
    checkHead();
    if (m_httpError) {
        // An error body is not parsed as an answer; it is gathered until there is enough of it for
        // the error text.
        takeErrorBody(readBody(), false);
        return;
    }
    // Compared after the lines are read, so that skipped lines, such as blank ones between events,
    // wake nobody.
    const qsizetype queued = m_queue.size();
    consumeLines(readBody(), false);
    // finish() or fail() has already woken the reader.
    if (m_state != State::open)
        return;
    if (m_queue.size() != queued)
        wake();
}

QByteArray ChatStream::readBody()
{
    QByteArray bytes = m_reply->readAll();
    // Only the start of the body is copied. With 60 KiB held and 10 KiB arriving, 4 KiB are added;
    // the minimum also keeps first() within the bytes at hand.
    if (m_firstBytes.size() < kFirstBytesKept)
        m_firstBytes += QByteArrayView(bytes).first(std::min(bytes.size(), kFirstBytesKept - m_firstBytes.size()));
    return bytes;
}

void ChatStream::takeErrorBody(QByteArray bytes, bool atEnd)
{
    // Without a text the stream stays open and waits for more of the body.
    if (const std::optional<QString> text = m_errorBody.take(std::move(bytes), atEnd))
        fail(ChatServiceError::http(m_status, *text));
}

void ChatStream::handleLine(QByteArray bytes)
{
    const QString line = QString::fromUtf8(bytes);
    StreamLine read = m_parser(line);
    // Noted for skipped lines too, and not a reason to close yet: lines after a finish reason are
    // still read. onFinished() uses it to tell a whole answer from a cut one.
    if (read.endsAnswer)
        m_answerEnded = true;
    switch (read.outcome.kind) {
    case StreamLineOutcome::Kind::skip:
        return;
    case StreamLineOutcome::Kind::end:
        // An end mark closes the stream without waiting for the server to close the connection.
        finish();
        return;
    case StreamLineOutcome::Kind::delta:
        // Counts what was ever queued. The queue's size cannot serve for that, since next()
        // empties it.
        ++m_delivered;
        m_queue.enqueue(std::move(read.outcome.delta));
        return;
    }
}

void ChatStream::onFinished()
{
    if (m_state != State::open)
        return;
    if (m_userStopped) {
        finish();
        return;
    }
    const QNetworkReply::NetworkError code = m_reply->error();
    // Nobody stopped it: the transfer time-out (idle) or the resource time-out ended it.
    const bool timedOut = m_resourceTimedOut || code == QNetworkReply::OperationCanceledError;
    const bool transportFailed = timedOut || ClientNetwork::isTransportFailure(code);
    const auto failure = [&] { return timedOut ? ClientNetwork::timeoutError() : ClientNetwork::transportError(code); };
    // No head arrived (refused, no such host, TLS): nothing was answered.
    if (transportFailed && !ClientNetwork::httpStatus(m_reply.get())) {
        fail(failure());
        return;
    }
    // A reply without a body may finish with no readyRead before it, so the head may be unchecked
    // still.
    checkHead();
    if (m_httpError) {
        // A failure while the error body is read is passed on instead of the http error.
        if (transportFailed)
            fail(failure());
        else
            takeErrorBody(readBody(), true);
        return;
    }
    // The rest of the body, and its last line without a terminator.
    consumeLines(readBody(), true);
    // An end mark or an overlong line in the rest has closed the stream. Each path below closes it
    // as well and so wakes the reader for deltas just queued.
    if (m_state != State::open)
        return;
    // The answer said it was whole: how the connection ended after that does not matter.
    if (m_answerEnded) {
        finish();
        return;
    }
    // A connection closed by the server is left out here, so that it gets the text for a cut
    // answer below.
    if (transportFailed && code != QNetworkReply::RemoteHostClosedError) {
        fail(failure());
        return;
    }
    // The status was a success, yet Qt reports an error outside the transport range.
    if (code != QNetworkReply::NoError && !transportFailed) {
        fail(ClientNetwork::transportError(code));
        return;
    }
    // The body stopped before its protocol's end: what arrived stays, and the answer is
    // marked as cut. A body that held nothing of an answer (a server that ignored the
    // request to stream) is left for the caller to call empty.
    if (m_delivered == 0 && !transportFailed) {
        finish();
        return;
    }
    // Reached when deltas came without an end, or when the server closed the connection early.
    // Twelve deltas and a clean close end here; no deltas and a clean close end as finished above.
    fail(ClientNetwork::cutError());
}

namespace ClientNetwork {

QCoro::Task<Reply> fetch(QNetworkAccessManager *session, QNetworkRequest request, std::optional<QByteArray> postBody,
                         std::chrono::milliseconds timeout, const CancelToken *cancel)
{
    // A token fired before this call will not signal again for it, so it is asked up front.
    if (cancel && cancel->isCancelled())
        throw ChatServiceError(ChatServiceError::Kind::transport, QStringLiteral("Запрос отменён"));
    request.setTransferTimeout(int(timeout.count()));
    // A body that is present but empty still makes a POST; only an absent one makes a GET.
    std::unique_ptr<QNetworkReply> reply(postBody ? session->post(request, *postBody) : session->get(request));
    // The transfer time-out only counts idle time; the caller's time-out is for the whole exchange.
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        // Both aborts end in the same Qt error code, so these flags are what tells a time-out from
        // a cancellation.
        timedOut = true;
        r->abort();
    });
    deadline.start(timeout);
    bool cancelled = false;
    if (cancel) {
        QObject::connect(cancel, &CancelToken::cancelled, reply.get(), [&cancelled, r = reply.get()] {
            cancelled = true;
            r->abort();
        });
    }
    // A reply that has already finished would not emit the signal again, and the wait would not
    // end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    deadline.stop();
    // Tested before the error code, which would otherwise turn a cancellation into a time-out.
    if (cancelled)
        throw ChatServiceError(ChatServiceError::Kind::transport, QStringLiteral("Запрос отменён"));
    const QNetworkReply::NetworkError code = reply->error();
    if (timedOut || code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError)
        throw timeoutError();
    if (isTransportFailure(code))
        throw transportError(code);
    Reply out;
    out.status = httpStatus(reply.get()).value_or(200);
    out.body = reply->readAll();
    // Throws for a status outside 200 to 299. It comes before the remaining Qt codes, which mirror
    // that status and would hide the server's own message.
    ChatService::validateResponse(out.status, out.body);
    if (code != QNetworkReply::NoError)
        throw transportError(code);
    co_return out;
}

} // namespace ClientNetwork
