/*
 * Runs the chat client against a scripted HTTP server on loopback and checks both directions: the
 * JSON, path and headers the server recorded, and the deltas or error the caller received. A
 * typical test queues a reply on its own FakeModelServer, starts a request through ChatService
 * with a provider whose base URL points at that server, and collects the stream until it ends. The
 * reply has to be queued before the request starts; without one the server gives its default or
 * preset answer. In the data-driven tests enums travel as int and are cast back in the test body.
 * Tests share nothing but a constant image, so they can run in any order.
 */
#include "client/StreamFraming.h"
#include "support/ClientTestUtil.h"
#include "support/ClosedPort.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {
// One data URL for all protocols, so the tests show how it is taken apart: the OpenAI form sends
// it whole, Ollama sends just the part after the comma, and Anthropic and Gemini send the media
// type and the data as separate fields.
const QString kImage = QStringLiteral("data:image/jpeg;base64,QUJD");
} // namespace

// Streamed answers of the four protocols against the fake server on loopback.
class ChatStreamingTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The fullest OpenAI request: options, tools, a system message and an image together. The
    // whole body is compared, so a field too many fails the test as surely as a missing one.
    void openAIRequestAndDeltas()
    {
        FakeModelServer server;
        server.setAnswer({"При", "вет"}, {"думаю"});
        QJsonArray tools{obj(R"j({"type":"function","function":{"name":"shell"}})j")};
        // All three trailing slashes have to go before the endpoint is appended; otherwise the
        // path would be /v1////chat/completions and not the one compared below.
        const Provider p = makeProvider(ProviderKind::openai, server.url("/v1///"), "sk-test");
        // The options are positional: temperature 0.5, top_p 0.9, a limit of 256 tokens and the
        // reasoning effort. The expected JSON below shows the field each one ends up in.
        const Collected c = collect(ChatService::streamChat(
            p, "m1", {message("system", "sys"), message("user", "смотри", {kImage})}, {0.5, 0.9, 256, "high"}, tools));
        QVERIFY(!c.error);
        // Reasoning comes before the text, and the finish reason is a delta of its own after it.
        // Order and piece boundaries count here, since the deltas are compared one by one and not
        // as joined text.
        QCOMPARE(c.deltas, (QList<StreamDelta>{reasoning("думаю"), content("При"), content("вет"), finish("stop")}));
        // value(0) yields an empty request if the server recorded none, so a request that was not
        // sent fails in the comparisons below and does not read out of range.
        const FakeRequest r = server.requests().value(0);
        QCOMPARE(r.method, "POST");
        QCOMPARE(r.path, "/v1/chat/completions");
        QCOMPARE(r.header("authorization"), "Bearer sk-test");
        QCOMPARE(r.header("content-type"), "application/json");
        // The system message stays a plain string, while the user message with an image turns into
        // an array of parts, text first. The order of keys does not matter to the comparison, the
        // order of array elements does.
        QCOMPARE(r.json(), obj(R"j({"model":"m1","stream":true,"temperature":0.5,"top_p":0.9,"max_tokens":256,
                 "reasoning_effort":"high","tools":[{"type":"function","function":{"name":"shell"}}],
                 "messages":[{"role":"system","content":"sys"},
                 {"role":"user","content":[{"type":"text","text":"смотри"},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]}]})j"));
    }

    // With no options and an empty tools array the body shrinks to model, stream and messages. An
    // empty "tools" or a null option would make the comparison fail.
    void openAIPlainWithoutOptionals()
    {
        FakeModelServer server;
        const Provider p = makeProvider(ProviderKind::openai, server.url("/v1"), "   ");
        const Collected c = collect(ChatService::streamChat(p, "m", {message("user", "hi")}, {}, QJsonArray{}));
        QVERIFY(!c.error);
        QCOMPARE(c.content(), "Привет, мир");
        const FakeRequest r = server.requests().value(0);
        // A key of three spaces is not trimmed and does not count as missing: the header is
        // "Bearer", the separating space and the three spaces of the key.
        QCOMPARE(r.header("authorization"), "Bearer    ");
        QCOMPARE(r.json(), obj(R"j({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})j"));
    }

    // Covers tool calls both ways: a call that arrives in fragments has to be joined, and an
    // earlier call with its result has to go out again as history.
    void openAIToolCalls()
    {
        FakeModelServer server;
        // One call spread over events with index 0: first the id and name with empty arguments,
        // then {"cmd": and then "ls"}. Neither piece of the arguments is valid JSON alone, so they
        // cannot be parsed before the merge.
        server.enqueue(FakeReply::events(
            {R"j({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_42","function":{"name":"shell","arguments":""}}]}}]})j",
             "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"cmd\\\":\"}}]}}"
             "]}",
             "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"ls\\\"}\"}}]}}]"
             "}",
             R"j({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})j", "[DONE]"}));
        // The history of a finished call: the assistant message that made call c0 and the tool
        // message answering it. The shared id is what ties the result to the call.
        OutboundMessage assistant = message("assistant", "");
        assistant.toolCalls = {{"c0", "read", "{}"}};
        OutboundMessage tool = message("tool", "result");
        tool.toolCallID = "c0";
        const Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                                            {message("user", "q"), assistant, tool}));
        QVERIFY(!c.error);
        QMap<int, ToolCall> calls;
        // The stream passes fragments on as they come, and joining them is left to the caller. The
        // map is keyed by the call's index because the later fragments carry no id.
        for (const StreamDelta &d : c.deltas) {
            if (d.toolCalls)
                ChatService::mergeToolCallFragments(calls, *d.toolCalls);
        }
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].id, "call_42");
        QCOMPARE(calls[0].name, "shell");
        QCOMPARE(calls[0].arguments, "{\"cmd\":\"ls\"}");
        QCOMPARE(c.deltas.last(), finish("tool_calls"));
        // Index 0 is the user's question, so the assistant message is at 1 and the tool result at
        // 2. The assistant's empty content is still sent as "" beside its tool_calls.
        const QJsonArray sent = server.requests().value(0).json().value("messages").toArray();
        QCOMPARE(
            sent.at(1).toObject(),
            obj(R"j({"role":"assistant","content":"","tool_calls":[{"id":"c0","type":"function","function":{"name":"read","arguments":"{}"}}]})j"));
        QCOMPARE(sent.at(2).toObject(), obj(R"j({"role":"tool","content":"result","tool_call_id":"c0"})j"));
        // The provider was made without a key, so no bearer token may be sent; compare the key of
        // spaces above, which is sent.
        QVERIFY(server.requests().value(0).header("authorization").isEmpty());
    }

    // The same features in Ollama's form. The tool definitions and the assistant's tool call are
    // passed in but are absent from the expected body, which pins that this request leaves them
    // out.
    void ollamaRequestAndDeltas()
    {
        FakeModelServer server;
        server.setAnswer({"да", "!"}, {"хм"});
        const Provider p = makeProvider(ProviderKind::ollama, server.url(), "");
        // The middle entry is no data URL and is skipped without failing the request, so three
        // images go in and two come out, in order.
        OutboundMessage user = message("user", "фото", {kImage, "not a data url", kImage});
        OutboundMessage assistant = message("assistant", "");
        assistant.toolCalls = {{"c", "n", "{}"}};
        // The limit of 256 becomes options.num_predict, and the effort "none" becomes "think":
        // false; the two unset options must not appear at all.
        const Collected c = collect(ChatService::streamChat(
            p, "llava", {user, assistant}, {std::nullopt, std::nullopt, 256, "none"}, QJsonArray{obj("{}")}));
        QVERIFY(!c.error);
        // The thinking chunk also carries an empty content field. StreamDelta tells empty text
        // from absent text, so content has to be set to "" here for the deltas to be equal.
        StreamDelta think;
        think.content = "";
        think.reasoning = "хм";
        // An ordinary Ollama answer ends without a finish delta; the next test shows the length
        // limit producing one.
        QCOMPARE(c.deltas, (QList<StreamDelta>{think, content("да"), content("!")}));
        const FakeRequest r = server.requests().value(0);
        QCOMPARE(r.path, "/api/chat");
        QVERIFY(!r.hasHeader("authorization"));
        QCOMPARE(r.json(), obj(R"j({"model":"llava","stream":true,"options":{"num_predict":256},"think":false,
                 "messages":[{"role":"user","content":"фото","images":["QUJD","QUJD"]},{"role":"assistant","content":""}]})j"));
    }

    void ollamaThinkAndLength()
    {
        FakeModelServer server;
        // The done line with a reason yields a finish delta but does not stop the reader: the line
        // after it is still read and gives "b". For this protocol the answer is over when the body
        // is.
        server.enqueue(
            FakeReply::lines({R"j({"message":{"content":"a"},"done":false})j",
                              R"j({"done":true,"done_reason":"length"})j", R"j({"message":{"content":"b"}})j"},
                             "\n", 0, "application/x-ndjson"));
        const Collected c =
            collect(ChatService::streamChat(makeProvider(ProviderKind::ollama, server.url(), "k"), "m",
                                            {message("user", "q")}, {0.2, std::nullopt, std::nullopt, "high"}));
        QCOMPARE(c.deltas, (QList<StreamDelta>{content("a"), finish("length"), content("b")}));
        const FakeRequest r = server.requests().value(0);
        QCOMPARE(r.header("authorization"), "Bearer k");
        // The effort is reduced to a boolean: "high" gives true here, while "none" gave false in
        // the test before.
        QCOMPARE(r.json().value("think"), QJsonValue(true));
        // The whole options object is compared, so the unset top_p and token limit have to be left
        // out and not sent as null.
        QCOMPARE(r.json().value("options").toObject(), obj(R"j({"temperature":0.2})j"));
    }

    // The Anthropic form keeps system text outside the messages and authenticates with its own
    // header, so both the rearranged history and the absence of a bearer header are checked.
    void anthropicRequestAndDeltas()
    {
        FakeModelServer server;
        server.setAnswer({"Прив", "ет"}, {"думаю"});
        const Provider p = makeProvider(ProviderKind::anthropic, server.url("/v1/"), "ak");
        // Five messages become two. The system texts "a" and "b" are joined by a blank line
        // although they stand at opposite ends, the empty user message is dropped, and the tool
        // message goes out as plain user text.
        const Collected c = collect(
            ChatService::streamChat(p, "claude",
                                    {message("system", "a"), message("user", ""), message("user", "hi", {kImage}),
                                     message("tool", "out"), message("system", "b")},
                                    {std::nullopt, 0.5, std::nullopt, "high"}, QJsonArray{obj("{}")}));
        QVERIFY(!c.error);
        QCOMPARE(c.deltas,
                 (QList<StreamDelta>{reasoning("думаю"), content("Прив"), content("ет"), finish("end_turn")}));
        const FakeRequest r = server.requests().value(0);
        // The base already ends in /v1/, which must not be doubled; the next test covers a base
        // without it and reaches the same path.
        QCOMPARE(r.path, "/v1/messages");
        QCOMPARE(r.header("x-api-key"), "ak");
        QCOMPARE(r.header("anthropic-version"), "2023-06-01");
        QVERIFY(!r.hasHeader("authorization"));
        // max_tokens is required by this API, so 4096 is filled in when the caller gives no limit.
        // The effort "high" and the tools leave no trace in this body. The wide gaps in the
        // literal stand between JSON tokens and do not affect the comparison.
        QCOMPARE(
            r.json(),
            obj("{\"model\":\"claude\",\"stream\":true,\"max_tokens\":4096,\"top_p\":0.5,\"system\":\"a\\n\\nb\",\n    "
                "             \"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"hi\"},\n     "
                "            "
                "{\"type\":\"image\",\"source\":{\"type\":\"base64\",\"media_type\":\"image/"
                "jpeg\",\"data\":\"QUJD\"}}]},\n                 {\"role\":\"user\",\"content\":\"out\"}]}"));
    }

    // A base without /v1 gets it added. Without a key the x-api-key header is left out altogether,
    // but the version header still goes with the request.
    void anthropicBaseWithoutV1()
    {
        FakeModelServer server;
        const Collected c =
            collect(ChatService::streamChat(makeProvider(ProviderKind::anthropic, server.url()), "m",
                                            {message("user", "q")}, {std::nullopt, std::nullopt, 100, std::nullopt}));
        QVERIFY(!c.error);
        const FakeRequest r = server.requests().value(0);
        QCOMPARE(r.path, "/v1/messages");
        QVERIFY(!r.hasHeader("x-api-key"));
        QCOMPARE(r.header("anthropic-version"), "2023-06-01");
        // The caller's limit replaces the default of 4096 seen in the test before.
        QCOMPARE(r.json().value("max_tokens"), QJsonValue(100));
        QVERIFY(!r.json().contains("system"));
    }

    // The Gemini form puts the model and the action into the path and the key into the query, so
    // this test looks closely at how the address is built.
    void geminiRequestAndDeltas()
    {
        FakeModelServer server;
        server.setAnswer({"При", "вет"}, {"мысль"});
        // The key holds characters with a meaning of their own in a query. They must arrive
        // percent-encoded, / as %2F, + as %2B, & as %26 and = as %3D; a bare & would cut the key
        // short and start another parameter.
        const QString key = QStringLiteral("AIza/+&=key");
        const Provider p = makeProvider(ProviderKind::gemini, server.url("/gemini/v1beta"), key);
        const Collected c = collect(ChatService::streamChat(
            p, "gemini-2.0-flash", {message("system", "s"), message("assistant", "a"), message("user", "b", {kImage})},
            {std::nullopt, std::nullopt, 512, std::nullopt}));
        QVERIFY(!c.error);
        // Here the finish reason arrives together with the last piece of text, so it belongs to
        // that delta and no separate finish delta follows.
        StreamDelta last = content("вет");
        last.finishReason = "STOP";
        QCOMPARE(c.deltas, (QList<StreamDelta>{reasoning("мысль"), content("При"), last}));
        const FakeRequest r = server.requests().value(0);
        QCOMPARE(r.path, "/gemini/v1beta/models/gemini-2.0-flash:streamGenerateContent");
        QCOMPARE(r.query, "alt=sse&key=AIza%2F%2B%26%3Dkey");
        QVERIFY(!r.hasHeader("authorization"));
        // The assistant role is renamed to "model", and the system text moves to
        // systemInstruction, out of the contents list.
        QCOMPARE(r.json(),
                 obj(R"j({"systemInstruction":{"parts":[{"text":"s"}]},"generationConfig":{"maxOutputTokens":512},
                 "contents":[{"role":"model","parts":[{"text":"a"}]},
                 {"role":"user","parts":[{"text":"b"},{"inline_data":{"mime_type":"image/jpeg","data":"QUJD"}}]}]})j"));
    }

    // This protocol's key is part of the URL, so an error that quotes the address could show it to
    // the user or in a log. The test provokes a refused address and a failed connection, the
    // latter for both a stream and a model list.
    void geminiKeyNeverInErrors()
    {
        const QString key = QStringLiteral("SECRET-KEY-123");
        // A base that forms no URL.
        Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::gemini, "localhost:1/v1beta", key),
                                                      "m", {message("user", "q")}));
        QVERIFY(c.error);
        // The message quotes the full address with alt=sse but without the key parameter, so the
        // reader can still see what was wrong with it.
        QCOMPARE(c.error->errorDescription(),
                 "Некорректный URL: localhost:1/v1beta/models/m:streamGenerateContent?alt=sse");
        // A server that cannot be reached.
        const QString base = QStringLiteral("http://127.0.0.1:%1/gemini").arg(closedPort());
        c = collect(
            ChatService::streamChat(makeProvider(ProviderKind::gemini, base, key), "m", {message("user", "q")}));
        QVERIFY(c.error);
        QVERIFY(!c.error->errorDescription().contains(key));
        const auto [models, error] = outcomeOf(ChatService::fetchModels(makeProvider(ProviderKind::gemini, base, key)));
        QVERIFY(error);
        QVERIFY(!error->errorDescription().contains(key));
        // what() is checked besides errorDescription() because it is a second way for the text to
        // leave the exception, for instance through a generic handler.
        QVERIFY(!QString::fromUtf8(error->what()).contains(key));
    }

    void badURLSendsNothing_data()
    {
        // The expected texts also pin which address an error names. For a stream, the OpenAI and
        // Ollama rows name the base without its trailing slash, while the Anthropic row names the
        // full address built from it.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("call"); // "stream", "one-shot" or "models"
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        // By URL grammar "localhost:" in front of the port reads as a scheme, so looking for a
        // missing scheme would not catch this common slip.
        QTest::newRow("openai no scheme") << int(ProviderKind::openai) << "stream"
                                          << "localhost:11434/v1/"
                                          << "Некорректный URL: localhost:11434/v1";
        // A well-formed URL whose scheme is not HTTP is refused as well.
        QTest::newRow("ollama file") << int(ProviderKind::ollama) << "stream"
                                     << "file:///etc"
                                     << "Некорректный URL: file:///etc";
        // The base of two spaces is trimmed to nothing, which leaves just the path in the message.
        QTest::newRow("anthropic empty") << int(ProviderKind::anthropic) << "stream"
                                         << "  "
                                         << "Некорректный URL: /v1/messages";
        // The line feed sits inside the address, where trimming the ends cannot remove it, and the
        // message repeats it unchanged.
        QTest::newRow("openai line feed") << int(ProviderKind::openai) << "stream"
                                          << "http://127.0.0.1/v1\nX: y"
                                          << "Некорректный URL: http://127.0.0.1/v1\nX: y";
        // A one-shot request names the base as stored, a model list its whole address.
        QTest::newRow("openai one-shot") << int(ProviderKind::openai) << "one-shot"
                                         << "localhost:11434/v1/"
                                         << "Некорректный URL: localhost:11434/v1/";
        // The Anthropic and Gemini one-shot rows name the built address. Here "host/v1/" becomes
        // "host/v1/messages", with the slash and the version folded as in a stream.
        QTest::newRow("anthropic one-shot") << int(ProviderKind::anthropic) << "one-shot"
                                            << "host/v1/"
                                            << "Некорректный URL: host/v1/messages";
        QTest::newRow("gemini one-shot") << int(ProviderKind::gemini) << "one-shot"
                                         << "host/v1beta"
                                         << "Некорректный URL: host/v1beta/models/m:generateContent";
        QTest::newRow("ollama models") << int(ProviderKind::ollama) << "models"
                                       << "localhost:11434/"
                                       << "Некорректный URL: localhost:11434/api/tags";
        QTest::newRow("anthropic models") << int(ProviderKind::anthropic) << "models"
                                          << "host"
                                          << "Некорректный URL: host/v1/models";
    }
    // Sends each bad base through one of three entry points. No server is started; the kind badURL
    // is what sets a refused address apart from a connection that failed.
    void badURLSendsNothing()
    {
        QFETCH(int, kind);
        QFETCH(QString, call);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        const Provider provider = makeProvider(ProviderKind(kind), base, "sk");
        // A stream reports its failure through the collected result, the other two calls through
        // the second half of outcomeOf. Gathering them in one optional lets the checks at the end
        // serve all three.
        std::optional<ChatServiceError> error;
        if (call == "stream") {
            const Collected c = collect(ChatService::streamChat(provider, "m", {message("user", "q")}));
            QVERIFY(c.deltas.isEmpty());
            error = c.error;
        } else if (call == "one-shot") {
            error = outcomeOf(ChatService::completeOneShot(provider, "m", {message("user", "q")}, 10, 10)).second;
        } else {
            error = outcomeOf(ChatService::fetchModels(provider)).second;
        }
        QVERIFY(error);
        QCOMPARE(error->kind(), ChatServiceError::Kind::badURL);
        QCOMPARE(error->errorDescription(), expected);
    }

    // A line break in a header value would end that header and let the rest of the key pass as
    // another one. The key is therefore refused before anything is sent, for all protocols, even
    // Gemini, whose key goes into the query.
    void keyWithLineBreakIsRefused()
    {
        FakeModelServer server;
        for (const ProviderKind kind : allCases<ProviderKind>()) {
            // The /gemini base can serve all kinds here because no request is meant to reach the
            // server.
            const Collected c = collect(ChatService::streamChat(
                makeProvider(kind, server.url("/gemini"), "sk\r\nX-Injected: 1"), "m", {message("user", "q")}));
            QVERIFY(c.error);
            QCOMPARE(c.error->kind(), ChatServiceError::Kind::invalidHeader);
            // The error may say that the key is unusable but must not quote it; "sk" is how the
            // key begins.
            QVERIFY(!c.error->errorDescription().contains("sk"));
        }
        QCOMPARE(server.requestCount(), 0);
    }

    // Two replies are queued and used up in order by two identical requests: the first shows the
    // length limit of an error's text, the second how its lines are joined.
    void httpErrorBodyIsCut()
    {
        FakeModelServer server;
        server.enqueue(FakeReply::body(QByteArray(5000, 'x'), 401));
        FakeReply first = FakeReply::lines({"первая", "вторая", "третья"}, "\n", 0, "text/plain");
        first.status = 404;
        server.enqueue(first);
        const Provider p = makeProvider(ProviderKind::openai, server.url("/v1"));
        Collected c = collect(ChatService::streamChat(p, "m", {message("user", "q")}));
        QVERIFY(c.error);
        QCOMPARE(c.error->status(), 401);
        // Of the 5000 characters sent the error keeps the first 500.
        QCOMPARE(c.error->payload(), QString(500, u'x'));
        c = collect(ChatService::streamChat(p, "m", {message("user", "q")}));
        QVERIFY(c.error);
        // Line ends are removed and nothing is put in their place, so the three words run
        // together.
        QCOMPARE(c.error->errorDescription(), "HTTP 404: перваявтораятретья");
    }

    // A hostile error body must not keep the reply, or the window, busy: reading stops once
    // the error has what it keeps, even while the server goes on sending.
    void hostileErrorBodyEndsTheReply_data()
    {
        QTest::addColumn<QByteArray>("unit");  // repeated after an "a" to make the body
        QTest::addColumn<int>("perWrite");     // units per write
        QTest::addColumn<QString>("expected"); // the error's payload starts with this
        QTest::addColumn<int>("size");         // and holds this many UTF-16 units
        // U+0301 is a combining accent that attaches to the letter before it. An "a" followed by
        // thousands of them is still one character to the reader, so a limit of 500 characters
        // would not be reached and the bound of 32 * 1024 UTF-16 units has to stop the reading.
        const QString mark(1, QChar(0x301));
        // One character that never ends: cut at the bound of the error body.
        QTest::newRow("combining marks in lines")
            << (mark + mark + u"\n"_s).toUtf8() << 20 << u"a"_s + mark.repeated(4) << 32 * 1024;
        // The leading "a" and 499 times "x" make 500 characters: with no line end in sight, the
        // limit has to work inside an open line.
        QTest::newRow("one endless line") << QByteArray("x") << 4096 << u"a"_s + QString(499, u'x') << 500;
        // Line ends are not kept and do not count: "a", 249 times "ab" and one more "a" are 1 +
        // 498 + 1 = 500, so the cut falls in the middle of a line.
        QTest::newRow("short lines") << QByteArray("ab\r\n") << 64 << u"a"_s + u"ab"_s.repeated(249) + u"a"_s << 500;
    }

    void hostileErrorBodyEndsTheReply()
    {
        QFETCH(QByteArray, unit);
        QFETCH(int, perWrite);
        QFETCH(QString, expected);
        QFETCH(int, size);
        FakeModelServer server;
        FakeReply reply;
        reply.status = 500;
        reply.contentType = "text/html";
        // The first write holds a lone letter, which gives the combining marks something to attach
        // to.
        reply.chunks.append({"a", 0});
        // Scripts about 1 MiB, far more than the error keeps. The size of the writes varies by
        // row: 256 writes of 4096 bytes for the endless line, 4096 writes of 256 bytes for the
        // short lines.
        for (qsizetype sent = 0; sent < 1024 * 1024; sent += unit.size() * perWrite)
            reply.chunks.append({unit.repeated(perWrite), 0});
        reply.end = FakeReply::End::holdOpen;
        server.enqueue(reply);
        auto stream =
            ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m", {message("user", "q")});
        // The server never ends the body: only the client's own bound can end the reply.
        QVERIFY(QTest::qWaitFor([&] { return stream->isFinished(); }, 60000));
        // The stream has ended but keeps its error for whoever reads it afterwards. The unique_ptr
        // still owns it and has to outlive this wait, since the collector gets a bare pointer.
        const Collected c = QCoro::waitFor(collectStream(stream.get()));
        QVERIFY(c.error);
        QCOMPARE(c.error->status(), 500);
        // The start and the length are checked separately because the first row's text is 32768
        // units long; a failure prints just its first 20 units.
        QVERIFY2(c.error->payload().startsWith(expected), qPrintable(c.error->payload().left(20)));
        QCOMPARE(c.error->payload().size(), size);
    }

    // Line ends and letters may fall on either side of a read, and the joined text must not show
    // where. The pauses between the writes are there to make them arrive as separate reads.
    void errorBodyLineEndsAcrossWrites()
    {
        FakeModelServer server;
        FakeReply reply;
        reply.status = 502;
        reply.contentType = "text/plain";
        // The pieces cut a CRLF in two, put a whole one at the end of a write, place a lone CR
        // inside a line, and split a two-byte letter. A CR at the end of a read has to wait for
        // the next byte: before a line feed it is dropped, before "y" it is text. The last CR,
        // with nothing after it, is dropped too.
        for (const QByteArray &piece : {QByteArray("one\r"), QByteArray("\ntwo\r\n"), QByteArray("x\ry"),
                                        QByteArray("\xd0"), QByteArray("\xb6\r")})
            reply.chunks.append({piece, 20});
        server.enqueue(reply);
        const Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                                            {message("user", "q")}));
        QVERIFY(c.error);
        QCOMPARE(c.error->payload(), u"onetwox\ryж"_s);
    }

    // An error body that is not valid UTF-8 reads the same however the reads cut it.
    void errorBodyDecodesTheSameInEverySplit_data()
    {
        QTest::addColumn<int>("split");
        // A sequence cut short before an invalid byte, a whole letter, a sequence cut short
        // before a space, an emoji, and a lead byte at the very end.
        const QByteArray body = QByteArray("ok\xd0\xff ") + "\xd0\xb6" + "\xe2\x82 x" + "\xf0\x9f\x98\x80" + "\xc3";
        // The body has 16 bytes, so splits 1 to 15 leave neither part empty. Split 6, for example,
        // falls between the two bytes of the whole letter, and splits 12 to 14 fall inside the
        // emoji.
        for (int split = 1; split < body.size(); ++split)
            QTest::addRow("%d", split) << split;
    }

    void errorBodyDecodesTheSameInEverySplit()
    {
        QFETCH(int, split);
        // These bytes must stay equal to those in the data function, because the row's number is
        // an offset into them.
        const QByteArray body = QByteArray("ok\xd0\xff ") + "\xd0\xb6" + "\xe2\x82 x" + "\xf0\x9f\x98\x80" + "\xc3";
        FakeModelServer server;
        FakeReply reply;
        reply.status = 500;
        reply.contentType = "text/plain";
        // The pause before the second part keeps the two writes from reaching the client as one
        // read, which would leave the split untested.
        reply.chunks = {{body.left(split), 0}, {body.mid(split), 30}};
        server.enqueue(reply);
        const Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                                            {message("user", "q")}));
        QVERIFY(c.error);
        // The measure is the body decoded in one go, including the replacement characters for its
        // invalid bytes. A decoder that dropped its state between reads would produce different
        // ones.
        QCOMPARE(c.error->payload(), QString::fromUtf8(body));
    }

    void serverErrorEvents_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        // In the three event-stream protocols the warning starts on a new line, so that it stands
        // apart from text already shown; the Ollama row has no such line break.
        QTest::newRow("openai chunk without choices")
            << int(ProviderKind::openai) << "/v1" << QByteArray(R"j(data: {"error":{"message":"rate limited"}})j")
            << "\n⚠️ rate limited";
        QTest::newRow("ollama") << int(ProviderKind::ollama) << "" << QByteArray(R"j({"error":"model not found"})j")
                                << "⚠️ model not found";
        QTest::newRow("anthropic") << int(ProviderKind::anthropic) << ""
                                   << QByteArray(R"j(data: {"type":"error","error":{"message":"Overloaded"}})j")
                                   << "\n⚠️ Overloaded";
        QTest::newRow("gemini") << int(ProviderKind::gemini) << "/gemini"
                                << QByteArray(R"j(data: {"error":{"message":"API key not valid"}})j")
                                << "\n⚠️ API key not valid";
    }
    // An error reported inside a stream that began normally becomes visible text and not a
    // ChatServiceError. The reply then ends without the protocol's end mark, yet it must not be
    // reported as cut on top of that.
    void serverErrorEvents()
    {
        QFETCH(int, kind);
        QFETCH(QString, base);
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        FakeModelServer server;
        server.enqueue(FakeReply::lines({line, ""}));
        const Collected c = collect(
            ChatService::streamChat(makeProvider(ProviderKind(kind), server.url(base)), "m", {message("user", "q")}));
        QVERIFY(!c.error);
        QCOMPARE(c.deltas, QList<StreamDelta>{content(expected)});
    }

    // Checks that cancel() wakes a reader that is waiting for a server which has gone quiet; no
    // further data arrives that could wake it.
    void stopWhileSilent()
    {
        FakeModelServer server;
        FakeReply reply = FakeReply::events({R"j({"choices":[{"delta":{"content":"a"}}]})j"});
        reply.end = FakeReply::End::holdOpen;
        server.enqueue(reply);
        std::unique_ptr<ChatStream> stream =
            ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m", {message("user", "q")});
        auto first = QCoro::waitFor(stream->next());
        QCOMPARE(first, std::optional(content("a")));
        bool ended = false;
        // Filled beforehand with a delta the server does not send, so that finding nullopt
        // afterwards proves that next() returned and said the stream was over.
        std::optional<StreamDelta> after = content("sentinel");
        // The coroutine reaches its captures through the lambda object, so the lambda is a named
        // local that lives until the test ends. Called as a temporary, it would be gone by the
        // time the coroutine resumes.
        auto waiter = [&]() -> QCoro::Task<void> {
            after = co_await stream->next();
            ended = true;
        };
        auto task = waiter();
        // Running the event loop for a while shows that the reader is truly suspended; without
        // this, cancel() might be tested on a read that had already ended.
        QTest::qWait(100);
        QVERIFY(!ended);
        QElapsedTimer timer;
        timer.start();
        stream->cancel();
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 1000));
        QVERIFY(timer.elapsed() < 500);
        QCOMPARE(after, std::nullopt);
        QVERIFY(stream->isFinished());
        // Ending the wait is not enough: the connection has to close too, as that is how the
        // server learns that nobody wants the rest.
        QVERIFY(server.waitForClosedConnections(1));
    }

    // Destroying the stream without cancel() must close the connection as well. One delta is read
    // first, so that the request is known to be under way when the stream goes.
    void droppedStreamClosesTheConnection()
    {
        FakeModelServer server;
        FakeReply reply = FakeReply::events({R"j({"choices":[{"delta":{"content":"a"}}]})j"});
        reply.end = FakeReply::End::holdOpen;
        server.enqueue(reply);
        auto stream =
            ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m", {message("user", "q")});
        QCOMPARE(QCoro::waitFor(stream->next()), std::optional(content("a")));
        stream.reset();
        QVERIFY(server.waitForClosedConnections(1));
    }

    // Sets two failures apart: a server that cannot be reached is a transport error, while a
    // connection lost after the answer began is a cut, and the text received so far stays.
    void transportFailures()
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort());
        Collected c =
            collect(ChatService::streamChat(makeProvider(ProviderKind::openai, base), "m", {message("user", "q")}));
        QVERIFY(c.error);
        QCOMPARE(c.error->kind(), ChatServiceError::Kind::transport);
        QCOMPARE(c.error->errorDescription(), "Не удалось подключиться к серверу: соединение отклонено");

        FakeModelServer server;
        FakeReply cut = FakeReply::events({R"j({"choices":[{"delta":{"content":"a"}}]})j"});
        cut.end = FakeReply::End::abort;
        server.enqueue(cut);
        c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                            {message("user", "q")}));
        // What arrived before the cut is kept, and the stream fails as cut, whether or not Qt
        // noticed the reset in the middle of the chunked body.
        QCOMPARE(c.deltas, QList<StreamDelta>{content("a")});
        QVERIFY(c.error);
        QCOMPARE(c.error->kind(), ChatServiceError::Kind::cut);
    }

    // A reply that stops before its protocol's end keeps what arrived and fails as cut; one
    // that said it was done is whole, however the connection ends after that.
    void cutStreams_data()
    {
        // Besides protocol and lines, a row gives the way the connection ends, the text that must
        // survive, and whether the result counts as cut. The text is expected in both outcomes.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        using End = FakeReply::End;
        const QByteArray openAIPiece = R"j(data: {"choices":[{"delta":{"content":"часть"}}]})j";
        const QByteArray openAIFinish = R"j(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})j";
        const QByteArray ollamaPiece = R"j({"message":{"role":"assistant","content":"часть"},"done":false})j";
        const QByteArray anthropicPiece =
            R"j(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"часть"}})j";
        const QByteArray anthropicStop = R"j(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})j";
        const QByteArray geminiPiece = R"j(data: {"candidates":[{"content":{"parts":[{"text":"часть"}]}}]})j";
        const int openai = int(ProviderKind::openai);
        const int ollama = int(ProviderKind::ollama);
        const int anthropic = int(ProviderKind::anthropic);
        const int gemini = int(ProviderKind::gemini);
        // Three endings times four protocols give twelve rows, none with an end mark in its lines.
        // Even "body ends", where HTTP itself finishes properly, counts as cut: a complete body
        // does not prove a complete answer.
        for (const auto &[name, end] : {std::pair{"reset", End::abort}, std::pair{"last chunk missing", End::truncate},
                                        std::pair{"body ends", End::close}}) {
            QTest::addRow("openai, %s", name)
                << openai << "/v1" << QList{openAIPiece, QByteArray()} << int(end) << "часть" << true;
            // An Ollama line is complete by itself, so no blank line follows it as in the event
            // streams, where one closes the event.
            QTest::addRow("ollama, %s", name) << ollama << "" << QList{ollamaPiece} << int(end) << "часть" << true;
            QTest::addRow("anthropic, %s", name)
                << anthropic << "" << QList<QByteArray>{"event: content_block_delta", anthropicPiece, ""} << int(end)
                << "часть" << true;
            QTest::addRow("gemini, %s", name)
                << gemini << "/gemini" << QList{geminiPiece, QByteArray()} << int(end) << "часть" << true;
        }
        // Servers that end with one of the two marks and not the other are whole.
        QTest::newRow("openai, finish reason without [DONE], reset")
            << openai << "/v1" << QList{openAIPiece, QByteArray(), openAIFinish, QByteArray()} << int(End::abort)
            << "часть" << false;
        // The counterpart of the row before: the end mark alone also makes the answer whole,
        // although no finish reason was given.
        QTest::newRow("openai, [DONE] without finish reason")
            << openai << "/v1" << QList<QByteArray>{openAIPiece, "", "data: [DONE]", ""} << int(End::truncate)
            << "часть" << false;
        // The usage event after the finish reason has no choices. It must not make the client
        // forget that the answer was already finished.
        QTest::newRow("openai, finish reason then usage, last chunk missing")
            << openai << "/v1"
            << QList<QByteArray>{openAIPiece, "", openAIFinish, "", R"j(data: {"choices":[],"usage":{}})j", ""}
            << int(End::truncate) << "часть" << false;
        QTest::newRow("ollama, done") << ollama << "" << QList<QByteArray>{ollamaPiece, R"j({"done":true})j"}
                                      << int(End::abort) << "часть" << false;
        // An answer shortened by the token limit is still finished in the protocol's sense: the
        // server said it was done, so no cut is reported.
        QTest::newRow("ollama, length limit, body ends")
            << ollama << "" << QList<QByteArray>{ollamaPiece, R"j({"done":true,"done_reason":"length"})j"}
            << int(End::close) << "часть" << false;
        // The stop reason comes in a message_delta event before the closing message_stop, and it
        // is enough to call the answer whole.
        QTest::newRow("anthropic, stop reason without message_stop")
            << anthropic << "" << QList<QByteArray>{anthropicPiece, "", anthropicStop, ""} << int(End::truncate)
            << "часть" << false;
        QTest::newRow("anthropic, message_stop")
            << anthropic << "" << QList<QByteArray>{anthropicPiece, "", R"j(data: {"type":"message_stop"})j", ""}
            << int(End::abort) << "часть" << false;
        QTest::newRow("gemini, finish reason")
            << gemini << "/gemini"
            << QList<
                   QByteArray>{R"j(data: {"candidates":[{"content":{"parts":[{"text":"часть"}]},"finishReason":"STOP"}]})j",
                               ""}
            << int(End::close) << "часть" << false;
        // The parser reads no finish reason from a candidate without content, but it ends the answer.
        QTest::newRow("gemini, finish reason on a candidate without content")
            << gemini << "/gemini"
            << QList<QByteArray>{geminiPiece, "", R"j(data: {"candidates":[{"finishReason":"STOP"}]})j", ""}
            << int(End::truncate) << "часть" << false;
        // An error the server reports is the reason it stopped: no second one is added.
        QTest::newRow("anthropic, error event")
            << anthropic << ""
            << QList<QByteArray>{anthropicPiece, "", R"j(data: {"type":"error","error":{"message":"Overloaded"}})j", ""}
            << int(End::close) << "часть\n⚠️ Overloaded" << false;
        // As in the error rows above, Ollama's warning brings no line break and follows the text
        // directly.
        QTest::newRow("ollama, error line") << ollama << "" << QList<QByteArray>{ollamaPiece, R"j({"error":"oom"})j"}
                                            << int(End::close) << "часть⚠️ oom" << false;
    }

    void cutStreams()
    {
        QFETCH(int, kind);
        QFETCH(QString, base);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(int, end);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        FakeModelServer server;
        FakeReply reply = FakeReply::lines(lines);
        // Just the ending is changed; the lines are sent in full before it, so a lost piece of
        // text would be the client's doing.
        reply.end = FakeReply::End(end);
        server.enqueue(reply);
        const Collected c = collect(
            ChatService::streamChat(makeProvider(ProviderKind(kind), server.url(base)), "m", {message("user", "q")}));
        QCOMPARE(c.content(), text);
        if (!cut) {
            // The message has to cope with an empty optional, because it may be evaluated when the
            // check passes and there is no error to describe.
            QVERIFY2(!c.error, qPrintable(c.error ? c.error->errorDescription() : QString()));
            return;
        }
        QVERIFY(c.error);
        QCOMPARE(c.error->kind(), ChatServiceError::Kind::cut);
        QCOMPARE(c.error->errorDescription(), u"Ответ оборван: соединение закрыто сервером"_s);
    }

    // A line over the 64 MiB bound was dropped whole without a word: the card said "Пустой
    // ответ" though the server had answered. What streamed before it stays, and the error
    // names the bound.
    void lineOverTheBound_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("longLine");
        QTest::addColumn<QString>("text");
        // The filler alone is one byte over the bound, so the line is too long however the JSON
        // around it is counted. Each row holds its own copy of more than 64 MiB, which is worth
        // knowing before adding rows.
        const QByteArray huge(LineSplitter::kMaxLineBytes + 1, 'x');
        // The long line is complete, valid JSON, so its length is the one reason to refuse it.
        QTest::newRow("event stream, after some text")
            << int(ProviderKind::openai) << u"/v1"_s
            << QByteArray(R"j(data: {"choices":[{"delta":{"content":"начало"}}]})j"
                          "\n\n")
            << QByteArray(R"j(data: {"choices":[{"delta":{"content":")j") + huge + "\"}}]}" << u"начало"_s;
        // The text and the done mark are both on the refused line, so nothing is left to show. The
        // error has to name the length, and must not claim that the connection was cut.
        QTest::newRow("NDJSON, the whole answer on one line")
            << int(ProviderKind::ollama) << QString() << QByteArray()
            << QByteArray(R"j({"message":{"role":"assistant","content":")j") + huge + "\"},\"done\":true}" << QString();
    }

    void lineOverTheBound()
    {
        QFETCH(int, kind);
        QFETCH(QString, base);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, longLine);
        QFETCH(QString, text);
        FakeModelServer server;
        FakeReply reply;
        reply.contentType = "text/event-stream";
        // In chunked transfer a chunk of length zero marks the end of the body, so an empty
        // "before" is not queued as a chunk.
        if (!before.isEmpty())
            reply.chunks.append({before, 0});
        reply.chunks.append({longLine + "\n", 0});
        // A proper event after the long line. Its text must not turn up in the OpenAI row:
        // skipping the line and reading on would leave an answer with an unseen hole in it.
        reply.chunks.append({"data: {\"choices\":[{\"delta\":{\"content\":\"после\"}}]}\n\n", 0});
        server.enqueue(reply);
        const Collected c = collect(
            ChatService::streamChat(makeProvider(ProviderKind(kind), server.url(base)), "m", {message("user", "q")}));
        QCOMPARE(c.content(), text);
        QVERIFY(c.error);
        QCOMPARE(c.error->kind(), ChatServiceError::Kind::tooLong);
        QCOMPARE(c.error->errorDescription(), u"Сервер прислал строку ответа длиннее 64 МиБ; дальше ответ не принят"_s);
    }

    // A redirect that goes nowhere names itself; it never reads as an empty answer.
    void redirectLoop_data()
    {
        QTest::addColumn<int>("status");
        // For 301, 302 and 303 a client may repeat a POST as a GET, while 307 and 308 keep the
        // method. The loop has to be noticed in both cases.
        for (int status : {301, 302, 303, 307, 308})
            QTest::addRow("%d", status) << status;
    }

    void redirectLoop()
    {
        QFETCH(int, status);
        FakeModelServer server;
        // The path redirects to itself. It is set as a route and not queued once, so that the
        // repeated request meets the same redirect again.
        server.setRoute("/v1/chat/completions", FakeReply::redirect("/v1/chat/completions", status));
        const Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                                            {message("user", "q")}));
        QVERIFY(c.deltas.isEmpty());
        QVERIFY(c.error);
        QCOMPARE(c.error->errorDescription(), u"Слишком много перенаправлений: сервер переадресует запрос по кругу"_s);
        // Found at the first repetition, not after Qt's fifty.
        QVERIFY(server.requestCount() <= 3);
    }

    // Sends one answer with most of the irregularities an event stream may show and expects
    // exactly four deltas: comments, blank lines and event names produce none.
    void lineFraming()
    {
        FakeModelServer server;
        const QByteArray word = QStringLiteral("жёлтый").toUtf8();
        FakeReply reply;
        reply.contentType = "text/event-stream";
        // A comment, a blank line, CRLF ends, two events in one write, a character split
        // across writes, and a last line without a terminator.
        reply.chunks.append({": keep-alive\r\n\r\nevent: message\r\n", 0});
        reply.chunks.append({"data: {\"choices\":[{\"delta\":{\"content\":\"1\"}}]}\r\n\r\n"
                             "data: {\"choices\":[{\"delta\":{\"content\":\"2\"}}]}\r\n\r\n",
                             20});
        // The first byte of the two-byte letter "ж" ends this write and the other eleven bytes of
        // the word begin the next. Decoding each read separately would put replacement characters
        // in its place.
        reply.chunks.append({"data: {\"choices\":[{\"delta\":{\"content\":\"" + word.left(1), 20});
        reply.chunks.append({word.mid(1) + "\"}}]}\n", 30});
        reply.chunks.append({"data: {\"choices\":[{\"delta\":{\"content\":\"end\"},\"finish_reason\":\"stop\"}]}", 20});
        server.enqueue(reply);
        const Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                                            {message("user", "q")}));
        QVERIFY(!c.error);
        // The last event has text and finish reason in one choice, so both belong to one delta. It
        // arrives although its line has no terminator, because the end of the body completes the
        // line.
        StreamDelta last = content("end");
        last.finishReason = "stop";
        QCOMPARE(c.deltas, (QList<StreamDelta>{content("1"), content("2"), content("жёлтый"), last}));
    }

    // Line ends split across writes in every way, one byte per write.
    void lineFramingByteByByte()
    {
        FakeModelServer server;
        FakeReply reply;
        reply.contentType = "text/event-stream";
        // The events end in CRLF twice, in LF twice and in a single CRLF. The last case shows that
        // each data line is read by itself and needs no blank line after it, and that [DONE]
        // counts even without a line end.
        const QByteArray body = "data: {\"choices\":[{\"delta\":{\"content\":\"один\"}}]}\r\n\r\n"
                                "data: {\"choices\":[{\"delta\":{\"content\":\"два\"}}]}\n\n"
                                "data: {\"choices\":[{\"delta\":{\"content\":\"три\"}}]}\r\n"
                                "data: [DONE]";
        for (char byte : body)
            reply.chunks.append({QByteArray(1, byte), 0});
        server.enqueue(reply);
        const Collected c = collect(ChatService::streamChat(makeProvider(ProviderKind::openai, server.url("/v1")), "m",
                                                            {message("user", "q")}));
        QVERIFY(!c.error);
        // The end mark adds no delta, and a CR that arrived apart from its LF neither stays in the
        // text nor starts another line.
        QCOMPARE(c.deltas, (QList<StreamDelta>{content("один"), content("два"), content("три")}));
    }

    void oneShotRequests_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        // The bodies show what the forms have in common and where they part: the token limit is in
        // all of them, temperature 0 in all but Anthropic's, and the effort "none" is sent in the
        // OpenAI row alone.
        QTest::newRow("openai")
            << int(ProviderKind::openai) << "/v1"
            << "/v1/chat/completions"
            << obj(R"j({"model":"m","stream":false,"max_tokens":20,"temperature":0,"reasoning_effort":"none",
                                   "messages":[{"role":"system","content":"s"},{"role":"user","content":"q"},{"role":"assistant","content":"a"}]})j");
        QTest::newRow("ollama") << int(ProviderKind::ollama) << ""
                                << "/api/chat"
                                << obj(R"j({"model":"m","stream":false,"options":{"num_predict":20,"temperature":0},
                                   "messages":[{"role":"system","content":"s"},{"role":"user","content":"q"},{"role":"assistant","content":"a"}]})j");
        // As in a stream, the system text leaves the message list; the other roles keep their
        // names.
        QTest::newRow("anthropic") << int(ProviderKind::anthropic) << ""
                                   << "/v1/messages"
                                   << obj(R"j({"model":"m","stream":false,"max_tokens":20,"system":"s",
                                      "messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}]})j");
        // The action is generateContent where the stream used streamGenerateContent, and "/v1beta"
        // is absent because the base does not contain it: unlike Anthropic's /v1, it is not added.
        QTest::newRow("gemini") << int(ProviderKind::gemini) << "/gemini"
                                << "/gemini/models/m:generateContent"
                                << obj(R"j({"generationConfig":{"maxOutputTokens":20,"temperature":0},
                                   "systemInstruction":{"parts":[{"text":"s"}]},
                                   "contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"text":"a"}]}]})j");
    }
    void oneShotRequests()
    {
        QFETCH(int, kind);
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        FakeModelServer server;
        server.setAnswer({"Заголовок"});
        // The user message has an image, but the expected bodies hold plain text: one-shot
        // requests leave images out. The 20 is the token limit and the 10 the timeout in seconds.
        const auto [text, error] = outcomeOf(ChatService::completeOneShot(
            makeProvider(ProviderKind(kind), server.url(base)), "m",
            {message("system", "s"), message("user", "q", {kImage}), message("assistant", "a")}, 20, 10, "none"));
        QVERIFY(!error);
        QCOMPARE(*text, "Заголовок");
        const FakeRequest r = server.requests().value(0);
        QCOMPARE(r.path, path);
        QCOMPARE(r.json(), body);
    }

    // The time limit covers the wait for the response head, not just gaps within a body: the
    // server here sends nothing at all before the limit passes.
    void oneShotTimeout()
    {
        FakeModelServer server;
        FakeReply slow = FakeReply::json(obj(R"j({"message":{"content":"late"}})j"));
        slow.headDelayMs = 5000;
        server.enqueue(slow);
        QElapsedTimer timer;
        timer.start();
        const auto [text, error] = outcomeOf(ChatService::completeOneShot(
            makeProvider(ProviderKind::ollama, server.url()), "m", {message("user", "q")}, 10, 0.5));
        const qint64 elapsed = timer.elapsed();
        QVERIFY(error);
        QCOMPARE(error->kind(), ChatServiceError::Kind::timeout);
        // The limit is 0.5 s. The lower bound of 450 ms leaves room for a timer that fires a
        // little early, and the upper one of 4000 ms shows that the call did not wait for the
        // head, which is due after 5000 ms.
        QVERIFY2(elapsed >= 450 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    }

    // A one-shot request reports an HTTP failure in the same form as a stream, the status followed
    // by the body's text.
    void oneShotHttpError()
    {
        FakeModelServer server;
        server.enqueue(FakeReply::body("slow down", 429));
        const auto [text, error] = outcomeOf(ChatService::completeOneShot(
            makeProvider(ProviderKind::openai, server.url("/v1")), "m", {message("user", "q")}, 10, 10));
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), "HTTP 429: slow down");
    }

    // Asks for the models in each protocol's way, then checks two failures. The results reuse the
    // same two variables, so each check has to follow its own request.
    void modelLists()
    {
        FakeModelServer server;
        // The three entries cover a known context length with text input alone, a vision flag
        // without a length, and an entry without an id, which is dropped. This route serves the
        // OpenAI request; the other protocols get the names set below.
        server.setRoute("/v1/models", FakeReply::json(obj(R"j({"data":[{"id":"qwen","meta":{"n_ctx":4096},
                        "architecture":{"input_modalities":["text"]}},{"id":"vis","capabilities":{"vision":true}},{"x":1}]})j")));
        server.setModels({"llava:13b", "claude-3-5-haiku", "gemini-2.0-flash"});

        Provider openai = makeProvider(ProviderKind::openai, server.url("/v1/"), "sk");
        auto [list, error] = outcomeOf(ChatService::fetchModels(openai));
        QVERIFY(!error);
        // Vision has three states: false where the listed modalities lack images, true where the
        // flag says so, and nullopt when unknown. A missing context length is nullopt as well, not
        // zero.
        QCOMPARE(*list, (QList<ModelInfo>{{"qwen", openai.id, 4096, false}, {"vis", openai.id, std::nullopt, true}}));
        QCOMPARE(server.requests().last().method, "GET");
        QCOMPARE(server.requests().last().header("authorization"), "Bearer sk");

        Provider ollama = makeProvider(ProviderKind::ollama, server.url());
        std::tie(list, error) = outcomeOf(ChatService::fetchModels(ollama));
        QVERIFY(!error);
        QCOMPARE(list->value(0), (ModelInfo{"llava:13b", ollama.id, std::nullopt, true}));
        QCOMPARE(server.requests().last().path, "/api/tags");
        QVERIFY(!server.requests().last().hasHeader("authorization"));

        Provider anthropic = makeProvider(ProviderKind::anthropic, server.url("/anthropic"), "ak");
        std::tie(list, error) = outcomeOf(ChatService::fetchModels(anthropic));
        QVERIFY(!error);
        QCOMPARE(list->value(1), (ModelInfo{"claude-3-5-haiku", anthropic.id, std::nullopt, true}));
        // For this provider nothing is known about the vision of the first model, although the
        // same name counted as capable in the Ollama list. Unknown is kept apart from false.
        QCOMPARE(list->value(0).supportsVision, std::nullopt);
        // The base has no /v1, so it is added for the model list just as it is for a message.
        QCOMPARE(server.requests().last().path, "/anthropic/v1/models");
        QCOMPARE(server.requests().last().header("x-api-key"), "ak");
        QCOMPARE(server.requests().last().header("anthropic-version"), "2023-06-01");

        Provider gemini = makeProvider(ProviderKind::gemini, server.url("/gemini/v1beta"), "gk");
        std::tie(list, error) = outcomeOf(ChatService::fetchModels(gemini));
        QVERIFY(!error);
        QCOMPARE(list->value(2), (ModelInfo{"gemini-2.0-flash", gemini.id, std::nullopt, true}));
        QCOMPARE(server.requests().last().path, "/gemini/v1beta/models");
        // The key goes into the query here too, but without alt=sse, as this reply is not a
        // stream.
        QCOMPARE(server.requests().last().query, "key=gk");

        // A queued reply takes precedence over the route set for this path and is used once. The
        // error's text is cut to 500 characters, the same limit as for a stream.
        server.enqueue(FakeReply::body(QByteArray(3000, 'h'), 401, "text/html"));
        std::tie(list, error) = outcomeOf(ChatService::fetchModels(openai));
        QVERIFY(error);
        QCOMPARE(error->status(), 401);
        QCOMPARE(error->payload().size(), 500);
        // A success status with a body that is no JSON must be an error; an empty list would look
        // like a server without models.
        server.enqueue(FakeReply::body("plain text", 200));
        std::tie(list, error) = outcomeOf(ChatService::fetchModels(openai));
        QVERIFY(error);
        QCOMPARE(error->kind(), ChatServiceError::Kind::invalidJSON);
    }
};

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header; without it, its meta-object code would be missing at link time.
QUENDRA_TEST_MAIN(ChatStreamingTest)
#include "tst_ChatStreaming.moc"
