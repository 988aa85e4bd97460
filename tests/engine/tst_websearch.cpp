/*
 * Exercises web search from query address to the text block given to the model. Address building,
 * result decoding, HTML reduction and block layout are called directly, while search, page reading
 * and gathering run through awaitTask, mostly against a local FakeWeb. Those tests set up routes
 * before the call and then inspect the returned value and often the recorded requests. A failed
 * search throws WebSearch::Error, a page that can't be used gives nullopt, and gather turns a
 * failed search into an empty result. The limits are shared by the whole process, so they are
 * reset before every test.
 */
#include "engine/WebSearch.h"
#include "model/Text.h"
#include "platform/CancelToken.h"
#include "support/AwaitTask.h"
#include "support/ClosedPort.h"
#include "support/FakeWeb.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Content-Type is the only header set here. Callers build on that: readPage clears the list to
// send no type, and readPageRedirects appends Location, knowing it will be last.
FakeWeb::Reply page(const QByteArray &body, const QByteArray &type = "text/html; charset=utf-8", int status = 200)
{
    FakeWeb::Reply r;
    r.status = status;
    r.headers = {{"Content-Type", type}};
    r.body = body;
    return r;
}

// The values are pasted in without JSON escaping, so they must not contain quotes or backslashes.
// Passing the three strings to one arg() call replaces them in a single pass, so a %2 inside a
// title would stay as it is.
QByteArray result(const QString &title, const QString &url, const QString &content)
{
    return QStringLiteral("{\"title\":\"%1\",\"url\":\"%2\",\"content\":\"%3\"}").arg(title, url, content).toUtf8();
}

// Reduces a search to the kind of error it threw, so that failures can be compared in one line.
WebSearch::Error::Kind searchFails(const QString &base, const QString &query = u"q"_s)
{
    try {
        (void)awaitTask(WebSearch::search(base, query, 5));
    } catch (const WebSearch::Error &e) {
        return e.kind;
    }
    // Reached when the search threw nothing. The value stands for no error, so a test that expects
    // a certain failure sees a mismatch instead of passing.
    return WebSearch::Error::Kind(-1);
}

} // namespace

// SearXNG queries, page reading, HTML to text and the context block.
class TestWebSearch final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each test function and each data row. Without the reset, the
    // small limits set in hostileServersEnd would carry over into the tests after it.
    void init() { WebSearch::limits() = WebSearch::Limits{}; }

    void plainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs") << u"<p>один</p><p>два</p>"_s << u"один\nдва"_s;
        QTest::newRow("line breaks") << u"a<br>b<BR/>c<br  />d"_s << u"a\nb\nc\nd"_s;
        QTest::newRow("script and style gone")
            << u"<style>.a{}</style><SCRIPT type=x>var s = \"<b>\";</SCRIPT>текст"_s << u"текст"_s;
        // Without a closing tag only the opener is removed. Dropping everything up to the end
        // would lose the rest of a page with one broken script.
        QTest::newRow("unclosed script stays as text") << u"<script>var a"_s << u"var a"_s;
        // The comment is replaced by a blank, not by nothing, so the words on both sides do not
        // run together.
        QTest::newRow("comment") << u"a<!-- <p>скрыто</p> -->b"_s << u"a b"_s;
        QTest::newRow("other tags become spaces") << u"<b>жир</b><i>ный</i>"_s << u"жир ный"_s;
        QTest::newRow("empty angle brackets stay") << u"a <> b"_s << u"a <> b"_s;
        QTest::newRow("lone less-than") << u"a < b"_s << u"a < b"_s;
        QTest::newRow("named entities any case") << u"&mdash;&NBSP;&Laquo;x&raquo;&minus;"_s << u"— «x»−"_s;
        QTest::newRow("escaped less-than") << u"&amp;lt;"_s << u"<"_s;
        // Nested escapes are undone level by level: &amp;amp;lt; becomes &amp;lt;, then &lt;, then
        // <. The resulting sign is text and is not taken for the start of a tag.
        QTest::newRow("escaped twice") << u"&amp;amp;lt;"_s << u"<"_s;
        QTest::newRow("numeric") << u"&#x41;&#66;"_s << u"AB"_s;
        QTest::newRow("escaped numeric") << u"&amp;#39;"_s << u"'"_s;
        // U+D800 is half of a surrogate pair and no character by itself, so the reference is left
        // as written. The same goes for 0x110000 below, one past the last Unicode code point.
        QTest::newRow("surrogate kept") << u"&#xD800;"_s << u"&#xD800;"_s;
        QTest::newRow("capital X kept") << u"&#X41;"_s << u"&#X41;"_s;
        QTest::newRow("too large kept") << u"&#x110000;"_s << u"&#x110000;"_s;
        QTest::newRow("eight digits kept") << u"&#12345678;"_s << u"&#12345678;"_s;
        // Two breaks, meaning one empty line, are the most that survive; longer runs shrink to
        // that.
        QTest::newRow("four breaks become two") << u"a\n\n\n\nb"_s << u"a\n\nb"_s;
        QTest::newRow("blanks around a break") << u"a \t \n  b"_s << u"a\nb"_s;
        QTest::newRow("trimmed") << u"  \n <div> x </div> \n"_s << u"x"_s;
        // QString compares a null string equal to an empty one, so this row accepts either.
        QTest::newRow("only scripts") << u"<script>x</script><b></b>"_s << QString();
        // The breaks come from the closing tags of block elements. The three closers at the end of
        // the table would add breaks too, but trimming the result removes them.
        QTest::newRow("block closers") << u"<h2>T</h2><li>1</li><li>2</li><table><tr><td>a</td></tr></table>"_s
                                       << u"T\n1\n2\na"_s;
    }

    void plainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(WebSearch::plainText(html), text);
    }

    void plainTextSample()
    {
        // The script holds a <b> inside a string, so removing tags before whole scripts would
        // leave var x in the text. The &amp;#39; is escaped twice and must still end up as an
        // apostrophe.
        const QString h1 = u"<html><head><style>.a{color:red}</style><script>var x = \"<b>\";</script></head>\n"
                           u"<body><h1>Привет</h1><p>Первый абзац &mdash; с тире &amp; сим &amp;#39;вол</p>\n"
                           u"<div>Блок два<br>перенос внутри</div><!-- комментарий --><b>жирный</b></body></html>"_s;
        const QString text = WebSearch::plainText(h1);
        QVERIFY(!text.contains(u"color:red"_s) && !text.contains(u"var x"_s) && !text.contains(u"<b>"_s));
        QVERIFY(text.contains(u"Привет\nПервый абзац — с тире & сим 'вол"_s));
        QVERIFY(text.contains(u"Блок два\nперенос внутри"_s));
    }

    void hostilePagesStayLinear_data()
    {
        QTest::addColumn<QString>("html");
        // Each opener invites a search for a closer that never comes. The text has 1.6 million
        // characters, so 200000 scans to its end would cost about 160 billion steps.
        QTest::newRow("openers without closers") << QString(u"<script "_s).repeated(200000);
        QTest::newRow("comment openers") << QString(u"<!--"_s).repeated(200000);
        QTest::newRow("less-than signs") << QString(u"<"_s).repeated(1000000);
        QTest::newRow("entity starts") << QString(u"&#"_s).repeated(500000);
    }

    void hostilePagesStayLinear()
    {
        QFETCH(QString, html);
        // A quadratic step would take minutes here; the suite's time-out catches it.
        const QString text = WebSearch::plainText(html);
        // Reduction may drop or shorten text but must not make it longer, even for input made of
        // nothing but broken markup.
        QVERIFY(text.size() <= html.size());
    }

    void searchURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("url"); // empty: none
        // Each Cyrillic letter is two bytes in UTF-8 and so two percent escapes: к becomes %D0%BA.
        QTest::newRow("bare") << u"http://searx.test:8080"_s << u"кот"_s
                              << u"http://searx.test:8080/search?q=%D0%BA%D0%BE%D1%82&format=json"_s;
        QTest::newRow("spaces and slashes") << u"  http://searx.test:8080//  "_s << u"кот"_s
                                            << u"http://searx.test:8080/search?q=%D0%BA%D0%BE%D1%82&format=json"_s;
        // A bare plus in a query is commonly read as a space, and a bare ampersand would start a
        // new parameter, so both must be escaped. The path /searx of the base is kept in front of
        // /search.
        QTest::newRow("plus and ampersand") << u"https://s.test/searx"_s << u"C++ & Rust"_s
                                            << u"https://s.test/searx/search?q=C%2B%2B%20%26%20Rust&format=json"_s;
        // By URL syntax localhost is the scheme here and 8080 the path, so this is not an http
        // address although it looks like a host and port.
        QTest::newRow("no scheme") << u"localhost:8080"_s << u"q"_s << QString();
        QTest::newRow("file base") << u"file:///etc"_s << u"q"_s << QString();
        QTest::newRow("garbage") << u"не адрес"_s << u"q"_s << QString();
        QTest::newRow("empty") << QString() << u"q"_s << QString();
    }

    void searchURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, query);
        QFETCH(QString, url);
        const auto made = WebSearch::searchURL(base, query);
        // The default form of toString() decodes some escapes for display. FullyEncoded shows the
        // address as it is sent, which is what the rows state.
        QCOMPARE(made ? made->toString(QUrl::FullyEncoded) : QString(), url);
    }

    void decodeResults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("titles");
        const QByteArray three = "{\"results\":[{\"url\":\"\",\"title\":\"пусто\"},{\"title\":\"Т\",\"url\":\"https://"
                                 "a.test/x\",\"content\":\"с\"},{\"url\":\"https://b.test\"}]}";
        // The maximum counts raw entries. The first two are the one with an empty url and Т; the
        // first is then filtered out, leaving one hit. The third entry is not pulled in to fill
        // the gap.
        QTest::newRow("cut before the filter") << three << 2 << QStringList{u"Т"_s};
        // The last entry has no title, so its url serves as one.
        QTest::newRow("url as title") << three << 3 << QStringList{u"Т"_s, u"https://b.test"_s};
        QTest::newRow("zero") << three << 0 << QStringList{};
        QTest::newRow("no results key") << QByteArray("{\"query\":\"q\"}") << 5 << QStringList{};
        QTest::newRow("results not a list") << QByteArray("{\"results\":{}}") << 5 << QStringList{};
        QTest::newRow("empty body") << QByteArray() << 5 << QStringList{};
        QTest::newRow("html page") << QByteArray("<html>503</html>") << 5 << QStringList{};
        // A title of the wrong type yields no hit at all, whereas the null in the next row counts
        // as absent and lets the url stand in.
        QTest::newRow("title a number") << QByteArray("{\"results\":[{\"title\":5,\"url\":\"https://a.test\"}]}") << 5
                                        << QStringList{};
        QTest::newRow("null fields")
            << QByteArray("{\"results\":[{\"title\":null,\"url\":\"https://a.test\",\"content\":null}]}") << 5
            << QStringList{u"https://a.test"_s};
        QTest::newRow("entry without url") << QByteArray("{\"results\":[{\"nope\":1}]}") << 5 << QStringList{};
    }

    void decodeResults()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, max);
        QFETCH(QStringList, titles);
        QStringList got;
        for (const auto &hit : WebSearch::decodeResults(body, max))
            got << hit.title;
        QCOMPARE(got, titles);
    }

    void searchAsksSearxng()
    {
        FakeWeb web;
        web.searchResults({result(u"Т1"_s, u"https://a.test/1"_s, u"с1"_s)});
        // The base ends in a slash on purpose: the path checked below must still be /search, with
        // no doubled slash.
        const auto hits = awaitTask(WebSearch::search(web.base() + u"/"_s, u"C++ новости"_s, 5));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().snippet, u"с1"_s);
        QCOMPARE(web.requests.size(), 1);
        const auto &r = web.requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, u"/search"_s);
        // The raw query is compared because a decoded one could not show whether the pluses
        // travelled as %2B or as spaces.
        QCOMPARE(r.rawQuery, QByteArray("q=C%2B%2B%20%D0%BD%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D0%B8&format=json"));
        QCOMPARE(r.headers.value("user-agent"), QByteArray(WebSearch::kUserAgent));
        QVERIFY(!r.headers.contains("authorization"));
    }

    void searchFailures()
    {
        FakeWeb web;
        web.route(u"/search"_s, page("busy", "text/plain", 503));
        QCOMPARE(searchFails(web.base()), WebSearch::Error::Kind::badServerResponse);
        // The body is valid JSON and 201 is a success status, yet the search fails. Being in the
        // 2xx range is not enough.
        web.route(u"/search"_s, page("{}", "application/json", 201));
        QCOMPARE(searchFails(web.base()), WebSearch::Error::Kind::badServerResponse);
        QCOMPARE(searchFails(u"ftp://127.0.0.1"_s), WebSearch::Error::Kind::badURL);
        // No server answers here, so there is no status to judge and the failure is reported as
        // transport.
        QCOMPARE(searchFails(u"http://127.0.0.1:%1"_s.arg(closedPort())), WebSearch::Error::Kind::transport);
        // A 200 that is an HTML page is no error, just no hits.
        web.route(u"/search"_s, page("<html>oops</html>"));
        QVERIFY(awaitTask(WebSearch::search(web.base(), u"q"_s, 5)).isEmpty());
    }

    void searchErrorsNeverRepeatTheAddress()
    {
        FakeWeb web;
        web.route(u"/search"_s, page("no", "text/plain", 500));
        try {
            (void)awaitTask(WebSearch::search(web.base() + u"/?token=secret"_s, u"q"_s, 5));
            QFAIL("no error");
        } catch (const WebSearch::Error &e) {
            QVERIFY(!e.message.contains(u"secret"_s));
        }
    }

    void readPage_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text"); // "-" for nothing
        QTest::newRow("html") << QByteArray("text/html") << 200 << QByteArray("<p>Привет</p>") << u"Привет"_s;
        // Plain text goes through the same reduction as HTML: <b> is taken for a tag, turns into a
        // blank, and the blanks around it merge into one.
        QTest::newRow("plain text is reduced too")
            << QByteArray("text/plain") << 200 << QByteArray("a <b> c") << u"a c"_s;
        QTest::newRow("type in capitals") << QByteArray("TEXT/HTML") << 200 << QByteArray("x") << u"x"_s;
        QTest::newRow("json") << QByteArray("application/json") << 200 << QByteArray("{}") << u"-"_s;
        QTest::newRow("image") << QByteArray("image/png") << 200 << QByteArray("png") << u"-"_s;
        QTest::newRow("no type") << QByteArray() << 200 << QByteArray("x") << u"-"_s;
        QTest::newRow("not found") << QByteArray("text/html") << 404 << QByteArray("<p>нет</p>") << u"-"_s;
        // The single byte E9 is not valid UTF-8. The é can only come out right if the charset
        // named in the header is used for decoding.
        QTest::newRow("latin-1") << QByteArray("text/html; charset=iso-8859-1") << 200 << QByteArray("caf\xe9")
                                 << u"café"_s;
        // A page that reduces to nothing counts as unreadable, so callers get nullopt and not an
        // empty string.
        QTest::newRow("empty reduction") << QByteArray("text/html") << 200 << QByteArray("<script>x</script>")
                                         << u"-"_s;
    }

    void readPage()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        FakeWeb web;
        FakeWeb::Reply reply = page(body, type, status);
        // An empty type in the row means no Content-Type header at all, which differs from a
        // header with an empty value.
        if (type.isEmpty())
            reply.headers.clear();
        web.route(u"/p"_s, reply);
        const auto got = awaitTask(WebSearch::readPage(web.url(u"/p"_s), 100));
        QCOMPARE(got.value_or(u"-"_s), text);
        // Rows that expect nothing are checked here too, since the page is refused on its response
        // and the request has already been made by then.
        QCOMPARE(web.requests.first().headers.value("accept"), QByteArray(WebSearch::kPageAccept));
        QCOMPARE(web.requests.first().headers.value("user-agent"), QByteArray(WebSearch::kUserAgent));
    }

    void readPageRedirects()
    {
        FakeWeb web;
        FakeWeb::Reply moved = page("", "text/html", 302);
        moved.headers.append({"Location", web.url(u"/final"_s).toLatin1()});
        web.route(u"/moved"_s, moved);
        web.route(u"/final"_s, page("<p>дошли</p>"));
        QCOMPARE(awaitTask(WebSearch::readPage(web.url(u"/moved"_s), 100)), std::optional(u"дошли"_s));
        FakeWeb::Reply lost = moved;
        // The copy still has Location as its last header, so this redirects it to a path for which
        // no route was set. A redirect to a page that fails must give nothing.
        lost.headers.last().second = web.url(u"/missing"_s).toLatin1();
        web.route(u"/lost"_s, lost);
        QCOMPARE(awaitTask(WebSearch::readPage(web.url(u"/lost"_s), 100)), std::nullopt);
    }

    void readPageRefusesOtherSchemes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("ftp") << u"ftp://127.0.0.1/x"_s;
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        QTest::newRow("relative") << u"/etc/passwd"_s;
        QTest::newRow("garbage") << u"::"_s;
    }

    void readPageRefusesOtherSchemes()
    {
        QFETCH(QString, address);
        // A bad address gives nullopt here, while search throws badURL for one. One bad link among
        // the hits therefore need not end the whole gathering.
        QCOMPARE(awaitTask(WebSearch::readPage(address, 100)), std::nullopt);
    }

    void readPageCutsWholeCharacters()
    {
        FakeWeb web;
        const QString family = u"👨‍👩‍👧"_s;
        web.route(u"/p"_s, page((u"аб"_s + family + u"в"_s).toUtf8()));
        // The limit counts visible characters: а, б and the family make 3, although they take 10
        // UTF-16 units. With a limit of 2 the family is left out whole, never cut into parts.
        QCOMPARE(awaitTask(WebSearch::readPage(web.url(u"/p"_s), 3)), std::optional(u"аб"_s + family));
        QCOMPARE(awaitTask(WebSearch::readPage(web.url(u"/p"_s), 2)), std::optional(u"аб"_s));
    }

    void hostileServersEnd_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("endless body") << false;
        QTest::newRow("trickling body") << true;
    }

    void hostileServersEnd()
    {
        QFETCH(bool, trickle);
        // The limits must be lowered before the read starts. They let both rows finish quickly: a
        // body without end meets the size cap or the deadline, and a slow one meets the deadline.
        WebSearch::limits().pageDeadlineMs = 1500;
        WebSearch::limits().maxBody = 256 * 1024;
        FakeWeb web;
        FakeWeb::Reply reply = page("");
        reply.trickle = trickle;
        reply.endless = !trickle;
        web.route(u"/p"_s, reply);
        QElapsedTimer clock;
        clock.start();
        // Text received before the limit was hit is thrown away; an unfinished page yields
        // nothing, not a part of itself.
        QCOMPARE(awaitTask(WebSearch::readPage(web.url(u"/p"_s), 100)), std::nullopt);
        QVERIFY(clock.elapsed() < 10000);
    }

    void gatherReadsFirstFivePagesInParallel()
    {
        FakeWeb web;
        QList<QByteArray> results;
        for (int i = 1; i <= 8; ++i) {
            results << result(u"Т%1"_s.arg(i), web.url(u"/p%1"_s.arg(i)), u"с%1"_s.arg(i));
            FakeWeb::Reply r = page(u"<p>страница %1</p>"_s.arg(i).toUtf8());
            // The delay is what makes the timing check meaningful: five pages read together take
            // about one second.
            r.delayMs = 1000;
            web.route(u"/p%1"_s.arg(i), r);
        }
        web.searchResults(results);
        QElapsedTimer clock;
        clock.start();
        const auto gathered = awaitTask(WebSearch::gather(web.base(), u"запрос"_s, 8, true));
        // One after another would take five seconds.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(gathered.hits.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(gathered.hits.at(i).title, u"Т%1"_s.arg(i + 1));
            // Only the first five hits are read. The other three stay in the list, in their
            // original order, with just their snippets.
            QCOMPARE(gathered.hits.at(i).pageText.has_value(), i < 5);
        }
        // One search and five pages; a seventh request would mean that a page beyond the fifth was
        // fetched.
        QCOMPARE(web.requests.size(), 6);
        QVERIFY(gathered.context && gathered.context->contains(u"страница 5"_s));
        // The sixth hit has no page text, so its snippet must appear in the context instead.
        QVERIFY(gathered.context->contains(u"с6"_s));
    }

    void gatherWithoutPages()
    {
        FakeWeb web;
        web.searchResults({result(u"Т"_s, web.url(u"/p"_s), u"с"_s)});
        const auto gathered = awaitTask(WebSearch::gather(web.base(), u"q"_s, 5, false));
        // The single request is the search itself, so with the last argument false the page of the
        // hit is not fetched.
        QCOMPARE(web.requests.size(), 1);
        QCOMPARE(gathered.hits.size(), 1);
        QVERIFY(!gathered.hits.first().pageText);
    }

    void gatherFailsQuietly()
    {
        FakeWeb web;
        web.route(u"/search"_s, page("down", "text/plain", 503));
        // The same 503 makes search throw. Here the error must not reach the caller, who sees no
        // context and no hits.
        const auto gathered = awaitTask(WebSearch::gather(web.base(), u"q"_s, 5, true));
        QVERIFY(!gathered.context);
        QVERIFY(gathered.hits.isEmpty());
    }

    void stopEndsASearchAtOnce()
    {
        FakeWeb web;
        // The reply is held back for 5 seconds. Finishing in under 3 therefore proves that the
        // stop ended the wait and not the arrival of the results.
        web.searchResults({result(u"Т"_s, u"https://a.test"_s, u"с"_s)}, 5000);
        CancelToken token;
        // Stopped once the server holds the query, so the stop meets a search in flight.
        QTimer watch;
        watch.setInterval(10);
        // The token is the connection's context object, so the connection ends with it. The timer
        // is stopped before cancelling, so the token is cancelled once.
        connect(&watch, &QTimer::timeout, &token, [&] {
            if (!web.requests.isEmpty()) {
                watch.stop();
                token.cancel();
            }
        });
        watch.start();
        QElapsedTimer clock;
        clock.start();
        const auto gathered = awaitTask(WebSearch::gather(web.base(), u"q"_s, 5, true, &token));
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(gathered.hits.isEmpty());
        // Qt's network thread drops the connection some moments after the stop; a program
        // ending before then leaves Qt's request object behind in that thread, which the leak
        // checker reports on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(web.closedByClient > 0, 20000);
        QCOMPARE(searchFails(u"ftp://x"_s), WebSearch::Error::Kind::badURL);
    }

    void contextBlock()
    {
        using WebSearch::Hit;
        // Without hits there is no heading and no instruction either, just an empty string.
        QCOMPARE(WebSearch::contextBlock(u"q"_s, {}), QString());
        const QString long2000 = QString(2000, u'ж');
        const QString block =
            WebSearch::contextBlock(u"запрос"_s, {Hit{u"Т1"_s, u"https://a.test"_s, u"с1"_s, std::nullopt},
                                                  Hit{u"Т2"_s, u"https://b.test"_s, QString(), std::nullopt},
                                                  Hit{u"Т3"_s, u"https://c.test"_s, u"сниппет"_s, long2000}});
        // The second hit has no snippet, and its line is left out altogether: the address is
        // followed directly by the empty line that separates hits.
        QVERIFY(block.startsWith(u"РЕЗУЛЬТАТЫ ПОИСКА В ИНТЕРНЕТЕ (запрос: «запрос»):\n\n[1] Т1\nhttps://a.test\nс1\n"
                                 u"\n[2] Т2\nhttps://b.test\n\n[3] Т3\nhttps://c.test\n"_s));
        // Together with the next check this fixes the cut at exactly 1800 of the 2000 letters:
        // 1800 are followed by the closing instruction, and 1801 in a row do not occur.
        QVERIFY(block.contains(QString(1800, u'ж') + u"\n\nИспользуй эти данные"_s));
        QVERIFY(!block.contains(QString(1801, u'ж')));
        // Page text replaces the snippet of the same hit; the two are not shown together.
        QVERIFY(!block.contains(u"сниппет"_s));
        QVERIFY(block.endsWith(u"Не выдумывай ссылки."_s));
    }
};

QUENDRA_TEST_MAIN(TestWebSearch)
#include "tst_websearch.moc"
