#include "engine/WebSearch.h"

#include "model/Models.h"
#include "model/Text.h"
#include "platform/CancelToken.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace WebSearch {

Error::Error(Kind kind_, const QString &message_)
    : std::runtime_error(message_.toStdString())
    , kind(kind_)
    , message(message_)
{
}

namespace {

constexpr int kPagesRead = 5;

// The web's own session, apart from the model-server client's.
QNetworkAccessManager &webSession()
{
    static QPointer<QNetworkAccessManager> session;
    if (!session)
        session = new QNetworkAccessManager(QCoreApplication::instance());
    return *session;
}

enum class Ended { finished, cancelled, deadline, refused, tooLarge };

struct Fetched {
    Ended ended = Ended::finished;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// One GET whose body is kept whole, within kMaxBody and `deadlineMs`. `acceptHead` sees
// the reply as soon as its headers arrive and may refuse it before the body is read.
QCoro::Task<Fetched> fetch(QNetworkRequest request, int deadlineMs, const CancelToken *cancel,
                           std::function<bool(int status, const QByteArray &contentType)> acceptHead)
{
    Fetched out;
    if (cancel && cancel->isCancelled()) {
        out.ended = Ended::cancelled;
        co_return out;
    }
    // The coroutine resumes inside the reply's finished signal, so the reply must outlive
    // that emission: it is deleted later, never in place.
    const auto deleteLater = [](QNetworkReply *reply) { reply->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(webSession().get(request), deleteLater);
    QNetworkReply *r = reply.get();
    QTimer deadline;
    deadline.setSingleShot(true);
    // Declared last so its connections go before the reply does.
    QObject guard;
    // Aborting from inside one of the reply's own signals confuses Qt's reply, and so does
    // aborting one that has already failed on its own (its finished signal is then lost):
    // leave the handler first, and abort only a reply that is still going.
    const auto stop = [&out, r](Ended why) {
        if (out.ended != Ended::finished)
            return;
        out.ended = why;
        QMetaObject::invokeMethod(
            r,
            [r] {
                if (!r->isFinished() && r->error() == QNetworkReply::NoError)
                    r->abort();
            },
            Qt::QueuedConnection);
    };
    if (cancel)
        QObject::connect(cancel, &CancelToken::cancelled, &guard, [stop] { stop(Ended::cancelled); });
    QObject::connect(&deadline, &QTimer::timeout, &guard, [stop] { stop(Ended::deadline); });
    QObject::connect(r, &QNetworkReply::metaDataChanged, &guard, [r, stop, &acceptHead] {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return; // a redirect the session follows
        if (acceptHead && !acceptHead(status, r->header(QNetworkRequest::ContentTypeHeader).toByteArray()))
            stop(Ended::refused);
    });
    QObject::connect(r, &QNetworkReply::readyRead, &guard, [r, stop, &out] {
        out.body += r->readAll();
        if (out.body.size() > limits().maxBody)
            stop(Ended::tooLarge);
    });
    deadline.start(deadlineMs);
    if (!r->isFinished())
        co_await qCoro(r, &QNetworkReply::finished);
    if (out.ended == Ended::finished)
        out.body += r->readAll();
    out.error = r->error();
    out.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = r->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return out;
}

QNetworkRequest makeRequest(const QUrl &url, int idleMs)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    request.setTransferTimeout(idleMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

std::optional<QString> optionalString(const QJsonObject &o, QLatin1StringView key, bool &broken)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString()) {
        broken = true;
        return std::nullopt;
    }
    return v.toString();
}

bool isWebURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

Limits &limits()
{
    static Limits values;
    return values;
}

std::optional<QUrl> searchURL(const QString &base, const QString &query)
{
    QString text = base.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    QUrl url(text + QStringLiteral("/search"), QUrl::StrictMode);
    // Qt reads nearly any text as some URL ("localhost:8080" has the scheme "localhost"); only
    // an absolute web address is a SearXNG server, and file: bases would read local files.
    if (!isWebURL(url))
        return std::nullopt;
    // Every reserved character is encoded, "+" included: servers read a bare "+" as a space,
    // which would search "C++" as "C".
    const QByteArray q = QUrl::toPercentEncoding(query);
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(q) + QStringLiteral("&format=json"), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QList<Hit> decodeResults(const QByteArray &body, qsizetype maxResults)
{
    if (maxResults <= 0)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonValue results = doc.object().value(QLatin1StringView("results"));
    if (results.isUndefined() || results.isNull())
        return {};
    if (!results.isArray())
        return {};
    const QJsonArray entries = results.toArray();
    // The whole reply decodes or none of it: check every entry before taking any.
    struct Entry {
        std::optional<QString> title, url, content;
    };
    QList<Entry> decoded;
    decoded.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        if (!value.isObject())
            return {};
        const QJsonObject o = value.toObject();
        bool broken = false;
        Entry e{optionalString(o, QLatin1StringView("title"), broken),
                optionalString(o, QLatin1StringView("url"), broken),
                optionalString(o, QLatin1StringView("content"), broken)};
        if (broken)
            return {};
        decoded.append(e);
    }
    QList<Hit> hits;
    for (qsizetype i = 0; i < std::min(maxResults, decoded.size()); ++i) {
        const Entry &e = decoded.at(i);
        if (!e.url || e.url->isEmpty())
            continue;
        hits.append(Hit{e.title.value_or(*e.url), *e.url, e.content.value_or(QString()), std::nullopt});
    }
    return hits;
}

QCoro::Task<QList<Hit>> search(QString base, QString query, qsizetype maxResults, const CancelToken *cancel)
{
    const std::optional<QUrl> url = searchURL(base, query);
    if (!url)
        throw Error(Error::Kind::badURL, QStringLiteral("некорректный адрес сервера поиска"));
    const Fetched reply = co_await fetch(makeRequest(*url, limits().searchIdleMs), limits().searchDeadlineMs, cancel,
                                         [](int status, const QByteArray &) { return status == 200 || status == 0; });
    switch (reply.ended) {
    case Ended::cancelled:
        throw Error(Error::Kind::cancelled, QStringLiteral("поиск отменён"));
    case Ended::deadline:
        throw Error(Error::Kind::transport, QStringLiteral("сервер поиска не ответил вовремя"));
    case Ended::tooLarge:
        throw Error(Error::Kind::badServerResponse, QStringLiteral("ответ сервера поиска слишком велик"));
    case Ended::refused:
    case Ended::finished:
        break;
    }
    if (reply.status != 0 && reply.status != 200)
        throw Error(Error::Kind::badServerResponse, QStringLiteral("сервер поиска ответил HTTP %1").arg(reply.status));
    if (reply.error != QNetworkReply::NoError) {
        if (reply.error == QNetworkReply::OperationCanceledError || reply.error == QNetworkReply::TimeoutError)
            throw Error(Error::Kind::transport, QStringLiteral("сервер поиска не ответил вовремя"));
        throw Error(Error::Kind::transport, QStringLiteral("сервер поиска недоступен"));
    }
    co_return decodeResults(reply.body, maxResults);
}

QCoro::Task<std::optional<QString>> readPage(QString address, qsizetype maxChars, const CancelToken *cancel)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!isWebURL(url))
        co_return std::nullopt;
    QNetworkRequest request = makeRequest(url, limits().pageIdleMs);
    request.setRawHeader("Accept", kPageAccept);
    const auto acceptable = [](int status, const QByteArray &contentType) {
        const QByteArray type = contentType.toLower();
        return status >= 200 && status <= 299 && (type.contains("html") || type.contains("text"));
    };
    const Fetched reply = co_await fetch(request, limits().pageDeadlineMs, cancel, acceptable);
    if (reply.ended != Ended::finished || reply.error != QNetworkReply::NoError ||
        !acceptable(reply.status, reply.contentType))
        co_return std::nullopt;
    // Stateless: a sequence cut off at the end is an error too, not input still to come.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(reply.body);
    if (utf8.hasError())
        text = QString::fromLatin1(reply.body);
    const QString plain = plainText(text);
    if (plain.isEmpty())
        co_return std::nullopt;
    co_return Text::graphemePrefix(plain, maxChars);
}

QCoro::Task<Gathered> gather(QString base, QString query, qsizetype maxResults, bool readPages,
                             const CancelToken *cancel)
{
    // The whole search with its pages has one deadline; what is read by then is used.
    const std::shared_ptr<CancelToken> token = CancelToken::childOf(cancel);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, token.get(), &CancelToken::cancel);
    deadline.start(limits().gatherDeadlineMs);

    Gathered out;
    if (isUnset(base)) {
        out.failure = QString::fromUtf8(kUnsetServer);
        co_return out;
    }
    try {
        out.hits = co_await search(base, query, maxResults, token.get());
    } catch (const Error &error) {
        // The whole search's deadline ends it as a cancellation; the user's stop does too, and
        // then nobody reads the failure.
        Gathered failed;
        failed.failure = error.kind == Error::Kind::cancelled && !(cancel && cancel->isCancelled())
                             ? QStringLiteral("сервер поиска не ответил вовремя")
                             : error.message;
        co_return failed;
    }
    if (readPages && !out.hits.isEmpty()) {
        // Tasks start at once, so the pages load in parallel; each result lands by index.
        std::vector<QCoro::Task<std::optional<QString>>> pages;
        const qsizetype n = std::min<qsizetype>(out.hits.size(), kPagesRead);
        for (qsizetype i = 0; i < n; ++i)
            pages.push_back(readPage(out.hits.at(i).url, 2000, token.get()));
        for (qsizetype i = 0; i < n; ++i) {
            std::optional<QString> text = co_await std::move(pages[size_t(i)]);
            if (text)
                out.hits[i].pageText = std::move(text);
        }
    }
    const QString block = contextBlock(query, out.hits);
    if (!block.isEmpty())
        out.context = block;
    co_return out;
}

bool isUnset(const QString &base)
{
    const QString trimmed = base.trimmed();
    return trimmed.isEmpty() || trimmed == AppSettings::defaultSearxngURL();
}

QString contextBlock(const QString &query, const QList<Hit> &hits)
{
    if (hits.isEmpty())
        return QString();
    QString block = QStringLiteral("РЕЗУЛЬТАТЫ ПОИСКА В ИНТЕРНЕТЕ (запрос: «") + query + QStringLiteral("»):\n");
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const Hit &hit = hits.at(i);
        block += QStringLiteral("\n[%1] ").arg(i + 1) + hit.title + u'\n' + hit.url + u'\n';
        const QString text = hit.pageText.value_or(hit.snippet);
        if (!text.isEmpty())
            block += Text::graphemePrefix(text, 1800) + u'\n';
    }
    block += QStringLiteral(
        "\nИспользуй эти данные для ответа, указывай источники в виде markdown-ссылок [N](url) — ссылки "
        "кликабельны в интерфейсе. Если данных недостаточно — отвечай по своим знаниям и честно скажи, что "
        "поиск не помог. Не выдумывай ссылки.");
    return block;
}

} // namespace WebSearch
