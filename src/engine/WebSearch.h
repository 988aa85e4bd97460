#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

class CancelToken;

// Web search through a SearXNG server's JSON API, page reading, and the context block the
// answer hands to the model. Stateless; the network calls run on the calling (GUI) thread's
// event loop without blocking it.
namespace WebSearch {

struct Hit {
    QString title;
    QString url;
    QString snippet;
    std::optional<QString> pageText;
    bool operator==(const Hit &) const = default;
};

// A failed search. The text is ours (never Qt's, which repeats the whole address).
struct Error : std::runtime_error {
    enum class Kind { badURL, badServerResponse, transport, cancelled };
    Error(Kind kind, const QString &message);
    Kind kind;
    QString message;
};

struct Gathered {
    std::optional<QString> context;
    QList<Hit> hits;
    // Why the search failed (the error's text), or nothing when it ran; a search that ran and
    // found nothing is no failure.
    std::optional<QString> failure;
};

// No server was set: the address is empty, or the default that the settings start with
// (a name on a local network that nobody has unless they made it).
[[nodiscard]] bool isUnset(const QString &base);
inline constexpr const char *kUnsetServer = "адрес сервера SearXNG не задан — укажите его в Настройках → Поиск";

// Time and size limits. Idle time-outs alone would let a trickling server hold an answer
// forever, so every request also has a deadline. Tests lower them to stay quick.
struct Limits {
    int searchIdleMs = 15000;
    int pageIdleMs = 8000;
    int searchDeadlineMs = 30000;
    int pageDeadlineMs = 20000;
    int gatherDeadlineMs = 30000;
    // A page or a search reply larger than this is no page a model needs.
    qint64 maxBody = 4 * 1024 * 1024;
};
[[nodiscard]] Limits &limits();

inline constexpr const char *kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Quendra/1.0";
inline constexpr const char *kPageAccept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5";

// "<base without trailing slashes>/search?q=<query>&format=json"; nothing when the base is
// no absolute http(s) address with a host.
[[nodiscard]] std::optional<QUrl> searchURL(const QString &base, const QString &query);

// At most `maxResults` hits of a reply body; undecodable bodies give none.
[[nodiscard]] QList<Hit> decodeResults(const QByteArray &body, qsizetype maxResults);

// Throws Error. `cancel` may be null.
[[nodiscard]] QCoro::Task<QList<Hit>> search(QString base, QString query, qsizetype maxResults,
                                             const CancelToken *cancel = nullptr);

// The page's plain text, cut to `maxChars` characters; nothing on every failure.
[[nodiscard]] QCoro::Task<std::optional<QString>> readPage(QString address, qsizetype maxChars,
                                                           const CancelToken *cancel = nullptr);

// Search, then read the first five result pages at once; never throws: a failed search is
// told in `failure`, and a server that was never set is not asked.
[[nodiscard]] QCoro::Task<Gathered> gather(QString base, QString query, qsizetype maxResults, bool readPages,
                                           const CancelToken *cancel = nullptr);

[[nodiscard]] QString contextBlock(const QString &query, const QList<Hit> &hits);

// HTML (or plain text) reduced to readable text; linear in the size of the page.
[[nodiscard]] QString plainText(const QString &html);

} // namespace WebSearch
