#pragma once

#include "client/ChatService.h"
#include "platform/CancelToken.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>

// What the protocol files share of the transport: requests, headers and error texts.
namespace ClientNetwork {

// Our own text for a transport failure; never Qt's, which names the whole address.
[[nodiscard]] ChatServiceError transportError(QNetworkReply::NetworkError code);
[[nodiscard]] ChatServiceError timeoutError();
[[nodiscard]] ChatServiceError redirectLoopError();
// A streamed answer whose body ended before its protocol's end.
[[nodiscard]] ChatServiceError cutError();
// A line of a streamed body over `bound` bytes: what came before it stays, the rest is refused.
[[nodiscard]] ChatServiceError tooLongLineError(qsizetype bound);
[[nodiscard]] bool isTransportFailure(QNetworkReply::NetworkError code);

// A request that bypasses the local cache, with `timeout` as its idle time-out.
[[nodiscard]] QNetworkRequest makeRequest(const QUrl &url, std::chrono::milliseconds timeout);
[[nodiscard]] std::optional<int> httpStatus(const QNetworkReply *reply);

void addBearer(QList<QPair<QByteArray, QByteArray>> &headers, const Provider &provider);
void addAnthropicHeaders(QList<QPair<QByteArray, QByteArray>> &headers, const Provider &provider);
[[nodiscard]] QString percentEncoded(const QString &text);

// Fetches the whole reply of a GET or POST on `session`, with `timeout` for the whole
// exchange; throws the transport's error, our texts. Returns the status and the body.
struct Reply {
    int status = 200;
    QByteArray body;
};
// A fired `cancel` (may be null) abandons the request and fails it as cancelled.
[[nodiscard]] QCoro::Task<Reply> fetch(QNetworkAccessManager *session, QNetworkRequest request,
                                       std::optional<QByteArray> postBody, std::chrono::milliseconds timeout,
                                       const CancelToken *cancel = nullptr);

} // namespace ClientNetwork
