/*
 * Exercises the web-search helpers on fixed inputs, with no request sent: building the search
 * address, decoding the JSON results, turning a page into plain text and composing the context
 * block for the model. The stages are checked independently, each with its own sample, so a
 * failure in one does not feed wrong data to the next.
 */
#include "selftest/SelfTest.h"

#include "engine/WebSearch.h"

namespace SelfTest {

void checkWebSearch(Runner &r)
{
    const auto url =
        WebSearch::searchURL(QStringLiteral("http://searxng.local:8080/"), QStringLiteral("новости IT 2026"));
    // Without an address the text stays empty, so the checks below fail instead of dereferencing
    // nothing.
    const QString text = url ? url->toString(QUrl::FullyEncoded) : QString();
    r.check(url && text.contains(QStringLiteral("format=json")), QStringLiteral("URL поиска содержит format=json"));
    // These are the UTF-8 bytes of «новости», two per letter; FullyEncoded above keeps them as
    // percent escapes.
    r.check(text.contains(QStringLiteral("%D0%BD%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D0%B8")),
            QStringLiteral("URL кодирует запрос"));

    const QByteArray s1 =
        QStringLiteral("{\"query\":\"тест\",\"results\":["
                       "{\"url\":\"https://example.org/x\",\"title\":\"Заголовок А\",\"content\":\"сниппет А\"},"
                       "{\"url\":\"https://example.com\",\"title\":null,\"content\":null},"
                       "{\"nope\":1}]}")
            .toUtf8();
    // The limit of 5 exceeds the three entries, so a count of 2 can come only from dropping the
    // one without a url.
    const QList<WebSearch::Hit> hits = WebSearch::decodeResults(s1, 5);
    r.checkEqual(qint64(hits.size()), qint64(2), QStringLiteral("декод результатов (без url — отбрасывается)"));
    // value() gives a default Hit past the end, so a short list fails the comparison instead of
    // reading out of range.
    r.checkEqual(hits.value(0).title, QStringLiteral("Заголовок А"), QStringLiteral("title"));
    r.checkEqual(hits.value(1).title, QStringLiteral("https://example.com"), QStringLiteral("title-fallback = url"));
    r.checkEqual(qint64(WebSearch::decodeResults(s1, 1).size()), qint64(1), QStringLiteral("ограничение maxResults"));

    const QString h1 =
        QStringLiteral("<html><head><style>.a{color:red}</style><script>var x = \"<b>\";</script></head>\n"
                       "<body><h1>Привет</h1><p>Первый абзац &mdash; с тире &amp; сим &amp;#39;вол</p>\n"
                       "<div>Блок два<br>перенос внутри</div><!-- комментарий --><b>жирный</b></body></html>");
    const QString plain = WebSearch::plainText(h1);
    r.check(!plain.contains(QStringLiteral("color:red")) && !plain.contains(QStringLiteral("var x")),
            QStringLiteral("скрипты/стили удалены"));
    r.check(plain.contains(QStringLiteral("Привет")) && plain.contains(QStringLiteral("Первый абзац")),
            QStringLiteral("текст сохранён"));
    // The page's only apostrophe is written "&amp;#39;", so it takes two rounds of decoding:
    // "&amp;#39;" to "&#39;" to "'".
    r.check(plain.contains(QStringLiteral("—")) && plain.contains(QStringLiteral("&")) &&
                plain.contains(QStringLiteral("'")),
            QStringLiteral("сущности декодированы"));
    r.check(!plain.contains(QStringLiteral("<b>")), QStringLiteral("теги удалены"));
    r.check(plain.contains(QStringLiteral("перенос внутри")), QStringLiteral("br -> текст"));

    // The first source has a snippet and no page text, the second page text and an empty snippet,
    // so both fields have to reach the block.
    const QList<WebSearch::Hit> k1{
        {QStringLiteral("Т1"), QStringLiteral("https://example.org/1"), QStringLiteral("с1"), std::nullopt},
        {QStringLiteral("Т2"), QStringLiteral("https://example.com/2"), QString(), QStringLiteral("полная страница")},
    };
    const QString block = WebSearch::contextBlock(QStringLiteral("запрос"), k1);
    r.check(block.contains(QStringLiteral("[1] Т1")) && block.contains(QStringLiteral("[2] Т2")),
            QStringLiteral("нумерация источников"));
    r.check(block.contains(QStringLiteral("полная страница")) && block.contains(QStringLiteral("с1")),
            QStringLiteral("страница приоритетнее сниппета"));
    r.check(WebSearch::contextBlock(QStringLiteral("q"), {}).isEmpty(), QStringLiteral("пусто без результатов"));
}

} // namespace SelfTest
