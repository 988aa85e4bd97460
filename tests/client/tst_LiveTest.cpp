/*
 * Runs SelfTest::runLiveTest against local fake servers and compares its status and the lines it
 * prints. Each case prepares a server, and run() captures the output until the coroutine has
 * finished. The lines are checked by position: the address, the model count, the answer, then any
 * failure reason and the verdict. A run that breaks off early prints fewer of them.
 */
#include "selftest/LiveTest.h"
#include "support/ClosedPort.h"
#include "support/FakeModelServer.h"
#include "support/StdioCapture.h"
#include "support/TestEnv.h"

#include <QJsonDocument>

#include <cstdio>

namespace {
struct Run {
    // Neither 0 nor 1, so a run that never reports a status matches no expectation.
    int status = -1;
    QStringList lines;
};

// The URL is taken by value, so the coroutine keeps its own copy while suspended. The two pointers
// must stay valid until it ends, which run() ensures by waiting for it.
QCoro::Task<void> runInto(QString url, std::FILE *out, int *status)
{
    *status = co_await SelfTest::runLiveTest(url, out);
}

Run run(const QString &url)
{
    StdioCapture out;
    Run result;
    QCoro::waitFor(runInto(url, out.file(), &result.status));
    // Read only after the wait, when all output has been written.
    result.lines = out.lines();
    return result;
}
} // namespace

// The --live-test check against a fake OpenAI-compatible server.
class LiveTestTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void passes()
    {
        FakeModelServer server;
        server.setModels({"a", "b", "c", "d", "e"});
        server.setAnswer({"О", "К"});
        const QString url = server.url("/v1/");
        const Run r = run(url);
        QCOMPARE(r.status, 0);
        // Five models are counted but only three named. Two pieces of text give three chunks
        // because the fake server adds a closing one.
        QCOMPARE(r.lines, (QStringList{"live-тест против " + url, "моделей: 5 → [\"a\", \"b\", \"c\"]",
                                       "ответ (3 чанка): 『ОК』; размышлений: 0 симв.", "LIVE OK"}));
        // Request 0 fetched the model list, so request 1 is the chat. It must use the first listed
        // model and leave out the optional parameters checked below.
        const QJsonObject body = server.requests().value(1).json();
        QCOMPARE(body.value("model").toString(), "a");
        QCOMPARE(body.value("max_tokens").toInt(), 128);
        QCOMPARE(body.value("temperature").toDouble(), 0.0);
        QVERIFY(!body.contains("reasoning_effort"));
        QVERIFY(!body.contains("top_p"));
    }

    void reasoningOnlyPasses()
    {
        FakeModelServer server;
        server.setAnswer({}, {"хм", "м"});
        const Run r = run(server.url("/v1"));
        QCOMPARE(r.status, 0);
        // The 3 characters are "хм" and "м" together; the 3 chunks are those two pieces and the
        // closing one. Reasoning without any text is enough to pass.
        QCOMPARE(r.lines.value(2), "ответ (3 чанка): 『』; размышлений: 3 симв.");
    }

    void failures()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort());
        Run r = run(url);
        QCOMPARE(r.status, 1);
        // With no connection the run ends before the model line, so only three lines are printed.
        QCOMPARE(r.lines, (QStringList{"live-тест против " + url,
                                       "FAIL: Не удалось подключиться к серверу: соединение отклонено", "LIVE FAIL"}));

        FakeModelServer empty;
        empty.setModels({});
        r = run(empty.url("/v1"));
        QCOMPARE(r.lines, (QStringList{"live-тест против " + empty.url("/v1"), "моделей: 0 → []", "FAIL: нет моделей",
                                       "LIVE FAIL"}));

        // A server error streamed as a chunk without choices is no answer.
        FakeModelServer refusing;
        // Only the chat route is replaced. The model list still works, which is why the comparison
        // skips the first two lines.
        refusing.setRoute("/v1/chat/completions",
                          FakeReply::events({R"j({"error":{"message":"Incorrect API key provided"}})j", "[DONE]"}));
        r = run(refusing.url("/v1"));
        QCOMPARE(r.status, 1);
        QCOMPARE(
            r.lines.mid(2),
            (QStringList{
                "ответ (1 чанк): 『⚠️ Incorrect API key provided』; размышлений: 0 симв.",
                "FAIL: сервер сообщил об ошибке: Incorrect API key provided", "LIVE FAIL"}));

        // A server that ignores "stream": true and answers with one JSON object.
        FakeModelServer whole;
        whole.setRoute("/v1/chat/completions",
                       FakeReply::json(
                           QJsonDocument::fromJson(R"j({"choices":[{"message":{"role":"assistant","content":"ОК"}}]})j")
                               .object()));
        r = run(whole.url("/v1"));
        QCOMPARE(r.status, 1);
        // The JSON reply does contain an answer, yet no chunk is counted and the run must fail.
        QCOMPARE(r.lines.mid(2), (QStringList{"ответ (0 чанков): 『』; размышлений: 0 симв.",
                                              "FAIL: сервер ответил одним JSON-объектом, а не потоком событий: он не "
                                              "поддерживает \"stream\": true",
                                              "LIVE FAIL"}));

        // An answer whose connection closed before the end of its stream is no answer either.
        FakeModelServer cut;
        FakeReply cutReply = FakeReply::openAIStream({"О", "К"});
        // Keeps the two text chunks and drops what follows, so the connection closes before the
        // stream is complete. No answer line is expected then, although text had arrived.
        cutReply.chunks = cutReply.chunks.mid(0, 2);
        cutReply.end = FakeReply::End::truncate;
        cut.setRoute("/v1/chat/completions", cutReply);
        r = run(cut.url("/v1"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.lines.mid(2), (QStringList{"FAIL: Ответ оборван: соединение закрыто сервером", "LIVE FAIL"}));

        FakeModelServer silent;
        silent.setAnswer({});
        r = run(silent.url("/v1"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.lines.mid(2),
                 (QStringList{"ответ (1 чанк): 『』; размышлений: 0 симв.",
                              "FAIL: сервер не прислал ответа: ни текста, ни размышлений", "LIVE FAIL"}));

        // A stream of events that carry nothing, and one that ends at once.
        for (const QList<QByteArray> &events :
             {QList<QByteArray>{R"j({"choices":[{"delta":{}}]})j",
                          R"j({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})j", "[DONE]"},
              QList<QByteArray>{"[DONE]"}}) {
            FakeModelServer nothing;
            nothing.setRoute("/v1/chat/completions", FakeReply::events(events));
            r = run(nothing.url("/v1"));
            QCOMPARE(r.status, 1);
            // The answer line at index 2 is left unchecked, and only the failure and the verdict
            // must be the same for both streams.
            QCOMPARE(r.lines.value(3), "FAIL: сервер не прислал ответа: ни текста, ни размышлений");
            QCOMPARE(r.lines.value(4), "LIVE FAIL");
        }
    }
};

QUENDRA_TEST_MAIN(LiveTestTest)
#include "tst_LiveTest.moc"
