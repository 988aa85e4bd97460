/*
 * Feeds fixed inputs to the static helpers of ChatService and to the error-text, image and
 * line-splitting helpers, and compares the results with literal values, without a server. Most
 * checks come in pairs: a slot ending in _data fills a table of named rows, and the slot with the
 * same name minus the suffix runs once per row. The two halves must agree on column names and
 * types, because QFETCH looks them up at run time. The slots share no fields, so they can run
 * alone or in any order.
 */
#include "client/ChatService.h"
#include "client/ClientText.h"
#include "client/ImagePayload.h"
#include "client/StreamFraming.h"
#include "support/ClientTestUtil.h"
#include "support/TestEnv.h"

#include <QJsonDocument>

using LineOutcome = StreamLineOutcome;
// Table cells travel through Qt's meta-type system, so these types must be declared at global
// scope before addColumn and QFETCH use them. LineOutcome is an alias, so the declaration of
// StreamLineOutcome covers it.
Q_DECLARE_METATYPE(StreamLineOutcome)
Q_DECLARE_METATYPE(std::optional<StreamDelta>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

// Pure parts of the client: line parsers, message forms, helpers.
class ClientParsersTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows expect one of three outcomes: end for the closing marker, skip for a line that yields
    // nothing, and of for a line that yields a delta.
    void openAILine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<LineOutcome>("expected");
        QTest::newRow("done") << "data: [DONE]" << LineOutcome::end();
        // Blanks around the line and a missing space after the colon are tolerated, but the marker
        // itself must match exactly: one extra character in the next row turns end into skip.
        QTest::newRow("done no space, tabs") << "\tdata:[DONE]  " << LineOutcome::end();
        QTest::newRow("done plus char") << "data: [DONE]x" << LineOutcome::skip();
        QTest::newRow("empty") << "" << LineOutcome::skip();
        QTest::newRow("event") << "event: message" << LineOutcome::skip();
        QTest::newRow("comment") << ": keep-alive" << LineOutcome::skip();
        // The prefix is case-sensitive. The same JSON after a lower-case "data:" would give
        // content "x".
        QTest::newRow("upper case") << "DATA: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}" << LineOutcome::skip();
        QTest::newRow("content") << "data: {\"choices\":[{\"delta\":{\"content\":\"Прив\"}}]}"
                                 << LineOutcome::of(content("Прив"));
        QTest::newRow("reasoning_content") << "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"думаю\"}}]}"
                                           << LineOutcome::of(reasoning("думаю"));
        // When both keys hold text, reasoning_content wins and "b" is dropped, not joined on. The
        // next row shows that a null there falls back to reasoning.
        QTest::newRow("both reasonings")
            << "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"a\",\"reasoning\":\"b\"}}]}"
            << LineOutcome::of(reasoning("a"));
        QTest::newRow("null reasoning_content")
            << "data: {\"choices\":[{\"delta\":{\"reasoning_content\":null,\"reasoning\":\"b\"}}]}"
            << LineOutcome::of(reasoning("b"));
        // A delta with no text still counts when it brings a finish reason, since the caller needs
        // that reason.
        QTest::newRow("finish only") << "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}"
                                     << LineOutcome::of(finish("tool_calls"));
        // A server error becomes answer text, with a line feed in front to set it apart from text
        // already streamed. It is found at the top level even when a choice with an empty delta
        // comes along.
        QTest::newRow("error in empty choice")
            << "data: {\"choices\":[{\"delta\":{}}],\"error\":{\"message\":\"boom\"}}"
            << LineOutcome::of(content("\n⚠️ boom"));
        QTest::newRow("error without choices")
            << "data: {\"error\":{\"message\":\"quota\"}}" << LineOutcome::of(content("\n⚠️ quota"));
        // With no message there is nothing to show, so the line is skipped and no bare warning
        // sign appears.
        QTest::newRow("error without message") << "data: {\"error\":{\"code\":1}}" << LineOutcome::skip();
        // An empty choices array is a normal line here, so the parser must not count on a first
        // element.
        QTest::newRow("usage summary") << "data: {\"choices\":[],\"usage\":{\"total_tokens\":3}}"
                                       << LineOutcome::skip();
        QTest::newRow("not json") << "data: {nope" << LineOutcome::skip();
        // A value of the wrong JSON type is treated as absent: 5 is not turned into the text "5".
        QTest::newRow("number content") << "data: {\"choices\":[{\"delta\":{\"content\":5}}]}" << LineOutcome::skip();
        // The first fragment of a call carries its id and name. Its arguments are a present but
        // empty string, which is a different value from std::nullopt, and the map key is the index
        // sent by the server.
        StreamDelta call;
        call.toolCalls = QMap<int, ToolCallFragment>{{0, ToolCallFragment{"call_42", "shell", ""}}};
        QTest::newRow("tool call start")
            << "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_42\",\"function\":{"
               "\"name\":\"shell\",\"arguments\":\"\"}}]}}]}"
            << LineOutcome::of(call);
        // A later fragment has just an index and more arguments, so id and name stay std::nullopt.
        // After unescaping, the arguments read {"a", which is not complete JSON, so they must be
        // passed on as text and not parsed at this stage.
        StreamDelta piece;
        piece.toolCalls = QMap<int, ToolCallFragment>{{1, ToolCallFragment{std::nullopt, std::nullopt, "{\"a\""}}};
        QTest::newRow("tool call piece") << "data: "
                                            "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{"
                                            "\"arguments\":\"{\\\"a\\\"\"}}]}}]}"
                                         << LineOutcome::of(piece);
    }
    void openAILine()
    {
        QFETCH(QString, line);
        QFETCH(LineOutcome, expected);
        QCOMPARE(ChatService::parseOpenAIDataLine(line), expected);
    }

    // These lines are bare JSON objects with no "data:" prefix, and the end is told by the done
    // field instead of a marker.
    void ollamaLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<LineOutcome>("expected");
        QTest::newRow("content")
            << "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"да\"},\"done\":false}"
            << LineOutcome::of(content("да"));
        // Unlike in the other three formats, the warning here has no line feed in front.
        QTest::newRow("error") << "{\"error\":\"model not found\"}"
                               << LineOutcome::of(content("⚠️ model not found"));
        QTest::newRow("done") << "{\"done\":true}" << LineOutcome::end();
        // A length reason on the last line must reach the caller, so the line gives a finish delta
        // and not end. With "stop", or with no reason, it gives a plain end.
        QTest::newRow("done length") << "{\"done\":true,\"done_reason\":\"length\"}"
                                     << LineOutcome::of(finish("length"));
        QTest::newRow("done stop") << "{\"done\":true,\"done_reason\":\"stop\"}" << LineOutcome::end();
        // The end outcome carries no text, so content on a done line is dropped.
        QTest::newRow("done with text") << "{\"done\":true,\"message\":{\"content\":\"x\"}}" << LineOutcome::end();
        QTest::newRow("thinking") << "{\"message\":{\"thinking\":\"хм\"}}" << LineOutcome::of(reasoning("хм"));
        // An empty content string still makes a delta, while a message with no content key, as in
        // the next row, is skipped.
        QTest::newRow("empty content") << "{\"message\":{\"content\":\"\"}}" << LineOutcome::of(content(""));
        QTest::newRow("no fields") << "{\"message\":{\"role\":\"assistant\"}}" << LineOutcome::skip();
        QTest::newRow("spaces") << "   " << LineOutcome::skip();
        QTest::newRow("event") << "event: x" << LineOutcome::skip();
    }
    void ollamaLine()
    {
        QFETCH(QString, line);
        QFETCH(LineOutcome, expected);
        QCOMPARE(ChatService::parseOllamaLine(line), expected);
    }

    // The type field inside the JSON selects the case. The separate "event:" lines repeat that
    // type and are skipped.
    void anthropicLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<LineOutcome>("expected");
        QTest::newRow("text")
            << "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Привет\"}}"
            << LineOutcome::of(content("Привет"));
        QTest::newRow("thinking")
            << "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"думаю\"}}"
            << LineOutcome::of(reasoning("думаю"));
        QTest::newRow("stop") << "data: {\"type\":\"message_stop\"}" << LineOutcome::end();
        // The stop reason and the end come on different lines: message_delta brings the reason,
        // and message_stop closes the stream.
        QTest::newRow("stop reason") << "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}"
                                     << LineOutcome::of(finish("max_tokens"));
        // A JSON null is no reason at all, so it must not turn into a delta with an empty finish
        // reason.
        QTest::newRow("null stop reason")
            << "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":null}}" << LineOutcome::skip();
        QTest::newRow("event") << "event: content_block_delta" << LineOutcome::skip();
        QTest::newRow("error")
            << "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"
            << LineOutcome::of(content("\n⚠️ Overloaded"));
        QTest::newRow("other type") << "data: {\"type\":\"ping\"}" << LineOutcome::skip();
        // A delta without a type cannot be assigned to a case, so the line is skipped and not
        // guessed at.
        QTest::newRow("no type") << "data: {\"delta\":{}}" << LineOutcome::skip();
    }
    void anthropicLine()
    {
        QFETCH(QString, line);
        QFETCH(LineOutcome, expected);
        QCOMPARE(ChatService::parseAnthropicDataLine(line), expected);
    }

    // This parser returns an optional delta and not a line outcome, so it has no way to report the
    // end: even "[DONE]" gives an empty optional, the same as a blank line.
    void geminiLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<StreamDelta>>("expected");
        QTest::newRow("text") << "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Привет\"}]}}]}"
                              << std::optional(content("Привет"));
        QTest::newRow("thought")
            << "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"размышление\",\"thought\":true}]}}]}"
            << std::optional(reasoning("размышление"));
        // One line can carry text and a finish reason together, and both must land in the same
        // delta.
        StreamDelta both = content("х");
        both.finishReason = "MAX_TOKENS";
        QTest::newRow("finish")
            << "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"х\"}]},\"finishReason\":\"MAX_TOKENS\"}]}"
            << std::optional(both);
        QTest::newRow("error") << "data: {\"error\":{\"message\":\"API key not valid\"}}"
                               << std::optional(content("\n⚠️ API key not valid"));
        // A finish reason with no content beside it gives nothing, unlike the "finish only" row of
        // the OpenAI table.
        QTest::newRow("finish without content")
            << "data: {\"candidates\":[{\"finishReason\":\"STOP\"}]}" << std::optional<StreamDelta>();
        QTest::newRow("done") << "data: [DONE]" << std::optional<StreamDelta>();
        QTest::newRow("blank") << "" << std::optional<StreamDelta>();
        QTest::newRow("event") << "event: foo" << std::optional<StreamDelta>();
        // Parts are sorted by their thought flag and joined in order within each kind: "a" and "b"
        // make the content "ab", and "t" goes to reasoning. An explicit false counts the same as a
        // missing flag.
        StreamDelta mixed = content("ab");
        mixed.reasoning = "t";
        QTest::newRow("mixed parts") << "data: "
                                        "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"},{\"text\":\"t\","
                                        "\"thought\":true},{\"text\":\"b\",\"thought\":false}]}}]}"
                                     << std::optional(mixed);
    }
    void geminiLine()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<StreamDelta>, expected);
        QCOMPARE(ChatService::parseGeminiDataLine(line), expected);
    }

    // The braces fill OutboundMessage by position, so a new field placed in the middle would shift
    // the values in these cases.
    void messageDict()
    {
        // An image turns content from a string into an array of parts, with the text first and the
        // image after it.
        OutboundMessage m{"user", "hi", {}, std::nullopt, {}, {"data:image/jpeg;base64,QQ=="}};
        QCOMPARE(
            ChatService::openAIMessageDict(m),
            obj(R"j({"role":"user","content":[{"type":"text","text":"hi"},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QQ=="}}]})j"));
        // With the text cleared, two images must give exactly 2 parts, which shows that no empty
        // text part is added.
        m.content.clear();
        m.images.append("data:image/jpeg;base64,Qg==");
        QCOMPARE(ChatService::openAIMessageDict(m).value("content").toArray().size(), 2);
        // Without images content stays a plain string, and the key is written even when the text
        // is empty.
        QCOMPARE(ChatService::openAIMessageDict(OutboundMessage{"user", "", {}, std::nullopt, {}, {}}),
                 obj(R"j({"role":"user","content":""})j"));
        // The arguments go out as a string holding JSON, with their quotes escaped, and not as a
        // nested object.
        OutboundMessage a{"assistant", "", {{"c1", "shell", "{\"cmd\":\"ls\"}"}}, std::nullopt, {}, {}};
        QCOMPARE(ChatService::openAIMessageDict(a),
                 obj("{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"c1\",\"type\":\"function\","
                     "\"function\":{\"name\":\"shell\",\"arguments\":\"{\\\"cmd\\\":\\\"ls\\\"}\"}}]}"));
        // The optional id is set but empty here, so tool_call_id is written as "". In the cases
        // above it is std::nullopt and the key is left out.
        OutboundMessage t{"tool", "out", {}, QString(), {}, {}};
        QCOMPARE(ChatService::openAIMessageDict(t), obj(R"j({"role":"tool","content":"out","tool_call_id":""})j"));
    }

    // Plays a stream of fragments into one map keyed by call index, the way the deltas from the
    // line parsers arrive.
    void mergeFragments()
    {
        QMap<int, ToolCall> calls;
        ChatService::mergeToolCallFragments(calls, {{0, {"call_42", "shell", ""}}});
        ChatService::mergeToolCallFragments(calls, {{0, {std::nullopt, std::nullopt, "{\"a\":"}}});
        // The empty id leaves "call_42" as it was, and the arguments grow from {"a": to {"a":1}.
        // The same batch opens a second call at index 1, whose arguments are absent.
        ChatService::mergeToolCallFragments(calls, {{0, {"", std::nullopt, "1}"}}, {1, {"c2", "read", std::nullopt}}});
        // An empty batch must change nothing.
        ChatService::mergeToolCallFragments(calls, {});
        // The size is checked first because operator[] on a non-const QMap inserts a missing key,
        // which would hide a lost call.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].id, "call_42");
        QCOMPARE(calls[0].name, "shell");
        QCOMPARE(calls[0].arguments, "{\"a\":1}");
        // No fragment carries a status, so a merged call starts out as running.
        QCOMPARE(calls[0].status, ToolStatus::running);
        QCOMPARE(calls[1].name, "read");
        // Names are appended like arguments, not replaced: "read" followed by "read" gives
        // "readread". This lets a name arrive in pieces, but it also means a fragment must not be
        // merged twice.
        ChatService::mergeToolCallFragments(calls, {{1, {std::nullopt, "read", std::nullopt}}});
        QCOMPARE(calls[1].name, "readread");
    }

    // The providers spell the same limit differently: the parser tables above show "length",
    // "max_tokens" and "MAX_TOKENS". An empty or absent reason is not a limit.
    void lengthLimit_data()
    {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<bool>("expected");
        QTest::newRow("length") << std::optional<QString>("length") << true;
        QTest::newRow("max_tokens") << std::optional<QString>("max_tokens") << true;
        QTest::newRow("MAX_TOKENS") << std::optional<QString>("MAX_TOKENS") << true;
        QTest::newRow("max_output_tokens") << std::optional<QString>("max_output_tokens") << true;
        QTest::newRow("stop") << std::optional<QString>("stop") << false;
        QTest::newRow("empty") << std::optional<QString>("") << false;
        QTest::newRow("absent") << std::optional<QString>() << false;
    }
    void lengthLimit()
    {
        QFETCH(std::optional<QString>, reason);
        QFETCH(bool, expected);
        QCOMPARE(ChatService::isLengthLimit(reason), expected);
    }

    // True means that the message plainly needs no web search. A false result makes no claim that
    // a search is needed, just that it cannot be ruled out from the text.
    void noSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("greeting") << "Привет" << true;
        QTest::newRow("thanks") << "Спасибо!" << true;
        QTest::newRow("code") << "напиши функцию сортировки" << true;
        // Empty and blank texts give nothing to search for, so they count as true.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("spaces") << "   " << true;
        // This text has no question mark. Its length is what the row is about.
        QTest::newRow("long") << "это очень длинное сообщение пользователя которое явно требует проверки фактов"
                              << false;
        // A question mark outweighs shortness: the text has two letters and still gives false.
        QTest::newRow("question mark") << "ок?" << false;
        QTest::newRow("weather") << "погода в сочи" << false;
        QTest::newRow("when") << "когда вышел iphone 17" << false;
        // A hyphenated word that begins with a question word also gives false, although nothing is
        // being asked.
        QTest::newRow("hyphen") << "какой-то текст" << false;
        QTest::newRow("news") << "свежие новости" << false;
        // The adjective by itself is no sign of a request for news. Compare the row above, where
        // it stands next to the word for news and the result is false.
        QTest::newRow("svezh alone") << "свежий хлеб" << true;
        // The particle after CR LF is not picked up as a word of its own, so the text is still
        // judged as a greeting.
        QTest::newRow("crlf no separator") << "привет\r\nли" << true;
    }
    void noSearch()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(ChatService::obviouslyNoSearch(text), expected);
    }

    // Cleans a search query of the wrapping that may surround it: a leading label, quotes, further
    // lines and closing punctuation.
    void sanitize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("prefix") << "Запрос: погода Москва"
                                << "погода Москва";
        QTest::newRow("guillemets") << "«ноутбук до 1000»"
                                    << "ноутбук до 1000";
        // Just the first line is kept, then outer blanks and quotes go, so the text after the line
        // feed does not reach the query.
        QTest::newRow("quotes and line") << "  \"MacBook Pro M5 дата выхода\"\nлишнее"
                                         << "MacBook Pro M5 дата выхода";
        // A label with nothing after it is kept as the query. It loses its colon as closing
        // punctuation, so the result is not empty.
        QTest::newRow("prefix alone") << "Запрос:"
                                      << "Запрос";
        // The longer label is removed as a whole, and the final full stop goes too.
        QTest::newRow("long prefix") << "Поисковый запрос: два слова."
                                     << "два слова";
        // Order matters here: the outer quotes are trimmed while the label still stands in front.
        // The closing quote is at the edge and goes, the opening one is still inside and stays,
        // and removing the label then brings it to the front.
        QTest::newRow("hidden quote") << "Запрос: «слово»"
                                      << "«слово";
        // The limit is counted in characters: 100 come in and the first 80 stay, although each
        // takes two bytes in UTF-8.
        QTest::newRow("cut") << QString(100, u'д') << QString(80, u'д');
    }
    void sanitize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ChatService::sanitizeSearchQuery(text), expected);
    }

    // Outer blanks and the slashes at the end are removed, so that a path starting with "/" can be
    // added without doubling it. Slashes inside the address stay.
    void normalizedBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slashes") << "  http://host:8081/v1///  "
                                 << "http://host:8081/v1";
        // A lone slash is all trailing slash, so the result is empty, as it is for blanks.
        QTest::newRow("slash only") << "/"
                                    << "";
        QTest::newRow("spaces") << "   "
                                << "";
        QTest::newRow("inner slash") << "http://h/a/b"
                                     << "http://h/a/b";
    }
    void normalizedBase()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(ChatService::normalizedBase(base), expected);
    }

    // An address is accepted when it has the scheme http or https, a host, and no characters that
    // would have to be repaired.
    void formURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("http") << "http://127.0.0.1:11434/api/chat" << true;
        QTest::newRow("https") << "https://api.openai.com/v1/models" << true;
        // The text before the first colon reads as a scheme, so "localhost" would pass a check
        // that merely asks for some scheme.
        QTest::newRow("no scheme") << "localhost:11434/api/chat" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/v1/models" << false;
        // The scheme is right, but three slashes in a row leave the host empty.
        QTest::newRow("no host") << "http:///x" << false;
        // Put into a request as it is, CR LF would end the line and begin a new header. The text
        // is refused, not trimmed or encoded, and so is the one with a space below.
        QTest::newRow("line feed") << "http://h/x\r\nX-Evil: 1" << false;
        QTest::newRow("space") << "http://h/a b" << false;
    }
    void formURL()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ChatService::formURL(text).has_value(), valid);
    }

    // What servers put in their JSON error bodies, as they send them.
    void serverMessage_data()
    {
        // An empty expected message stands for no message: the test maps std::nullopt to
        // QString(), and Qt treats null and empty strings as equal.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("openai")
            << R"j({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error",
            "param": null, "code": "invalid_api_key"}})j"
            << "Incorrect API key provided.";
        QTest::newRow("anthropic") << R"j({"type":"error","error":{"type":"authentication_error",
            "message":"invalid x-api-key"}})j"
                                   << "invalid x-api-key";
        // The error object sits inside an array here, so the lookup has to go through its element
        // before it reads the message.
        QTest::newRow("gemini array")
            << R"j([{"error": {"code": 400, "message": "API key not valid. Please pass a valid API key.",
            "status": "INVALID_ARGUMENT"}}])j"
            << "API key not valid. Please pass a valid API key.";
        // The error value is itself the text, not an object with a message in it.
        QTest::newRow("ollama") << R"j({"error":"model 'llama9' not found, try pulling it first"})j"
                                << "model 'llama9' not found, try pulling it first";
        // The message is at the top level, and "object" just says that this is an error.
        QTest::newRow("vllm") << R"j({"object":"error","message":"The model `x` does not exist.","type":"NotFoundError",
            "param":null,"code":404})j"
                              << "The model `x` does not exist.";
        QTest::newRow("fastapi") << R"j({"detail":"Not Found"})j"
                                 << "Not Found";
        // The detail key holds either a string, as above, or a list of entries, where the text is
        // under msg.
        QTest::newRow("fastapi validation") << R"j({"detail":[{"loc":["body","model"],"msg":"field required",
            "type":"value_error.missing"}]})j"
                                            << "field required";
        QTest::newRow("spaces trimmed") << R"j({"error":{"message":"  rate limited \n"}})j"
                                        << "rate limited";
        // An empty message counts as none, so the error falls back to showing the body.
        QTest::newRow("empty message") << R"j({"error":{"message":""}})j" << QString();
        QTest::newRow("number") << R"j({"error":{"message":42}})j" << QString();
        QTest::newRow("not json") << "<html><body>502 Bad Gateway</body></html>" << QString();
        // Broken JSON is not searched for a readable piece, even though the start of the message
        // can be seen in it.
        QTest::newRow("cut json") << "{\"error\": {\"message\": \"Incorrect API" << QString();
        QTest::newRow("empty") << "" << QString();
        // A bare string has no key to look under, so it is not taken for a message.
        QTest::newRow("string") << R"j("oops")j" << QString();
    }

    void serverMessage()
    {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QCOMPARE(ClientText::serverMessage(body).value_or(QString()), message);
        // The error shows the message where there is one, and keeps the body to copy.
        const ChatServiceError error = ChatServiceError::http(401, body);
        // The payload is the raw body cut to kBodyKept characters, whether or not a message was
        // found.
        QCOMPARE(error.payload(), body.left(ChatServiceError::kBodyKept));
        // With no message the description already shows the body, so errorWithReply adds nothing.
        // Otherwise the body would appear twice.
        if (message.isEmpty()) {
            QCOMPARE(error.errorDescription(), "HTTP 401: " + body.left(ChatServiceError::kBodyKept));
            QCOMPARE(error.errorWithReply(), error.errorDescription());
        } else {
            QCOMPARE(error.errorDescription(), "HTTP 401: " + message);
            // The uncut body can be used here because the rows with a message are all shorter than
            // the kept length.
            QCOMPARE(error.errorWithReply(), "HTTP 401: " + message + "\n\nОтвет сервера: " + body);
        }
        // The text from what() is UTF-8, so it has to be decoded as such before the comparison.
        QCOMPARE(QString::fromUtf8(error.what()), error.errorDescription());
    }

    // A body longer than what the error keeps still gives its message.
    void longBodyKeepsItsMessage()
    {
        // The message stands at the front and 3000 filler characters follow. Cut to the kept
        // length, this would no longer parse as JSON, so the message must be read from the whole
        // body before the cut.
        const QString body = "{\"error\":{\"message\":\"quota exceeded\",\"details\":\"" + QString(3000, u'd') + "\"}}";
        const ChatServiceError error = ChatServiceError::http(429, body);
        QCOMPARE(error.errorDescription(), "HTTP 429: quota exceeded");
        QCOMPARE(error.payload().size(), ChatServiceError::kBodyKept);
        // The same body goes through the public check, which takes bytes and must also decode them
        // before it cuts.
        try {
            ChatService::validateResponse(429, body.toUtf8());
            QFAIL("429 passed");
        } catch (const ChatServiceError &e) {
            QCOMPARE(e.errorDescription(), "HTTP 429: quota exceeded");
        }
    }

    // A status from 200 to 299 returns quietly. The first two calls need no assertion, because an
    // exception escaping from them fails the test by itself.
    void validateResponse()
    {
        ChatService::validateResponse(204, "");
        ChatService::validateResponse(299, "");
        try {
            // 300 is the first status past the accepted range, so a redirect counts as an error.
            ChatService::validateResponse(300, "moved");
            QFAIL("300 passed");
        } catch (const ChatServiceError &e) {
            QCOMPARE(e.errorDescription(), "HTTP 300: moved");
        }
        try {
            // The first two bytes are not valid UTF-8, and the whole body is then dropped, with no
            // replacement characters shown. The length 6 is two bytes plus " bad". The space also
            // ends the hex escape, since b, a and d are hex digits.
            ChatService::validateResponse(500, QByteArray("\xff\xfe bad", 6));
            QFAIL("500 passed");
        } catch (const ChatServiceError &e) {
            QCOMPARE(e.payload(), QString());
            QCOMPARE(e.errorDescription(), "HTTP 500: ");
        }
        try {
            // The literal 500 pins the kept length, which the other tests read from the constant:
            // 3000 bytes come in and 500 characters stay.
            ChatService::validateResponse(401, QByteArray(3000, 'x'));
            QFAIL("401 passed");
        } catch (const ChatServiceError &e) {
            QCOMPARE(e.payload().size(), 500);
        }
    }

    // The answer has three states: true, false, and an empty optional when the entry says nothing
    // usable.
    void vision_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("image") << obj(R"j({"architecture":{"input_modalities":["text","image"]}})j")
                               << std::optional(true);
        // The architecture list is consulted first and decides alone: it names just text, so
        // vision set to true further on is ignored.
        QTest::newRow("text only wins")
            << obj(R"j({"architecture":{"input_modalities":["text"]},"capabilities":{"vision":true}})j")
            << std::optional(false);
        // An architecture object without a list settles nothing, so the search goes on to
        // supported_modalities.
        QTest::newRow("supported") << obj(R"j({"architecture":{},"supported_modalities":["image"]})j")
                                   << std::optional(true);
        QTest::newRow("capabilities") << obj(R"j({"capabilities":{"vision":false}})j") << std::optional(false);
        // A string is not a boolean, so "yes" gives unknown and not true.
        QTest::newRow("capabilities not bool")
            << obj(R"j({"capabilities":{"vision":"yes"}})j") << std::optional<bool>();
        QTest::newRow("nothing") << obj(R"j({"id":"x"})j") << std::optional<bool>();
        // Values are compared with case. Since a list is present, a failed match means false and
        // not unknown.
        QTest::newRow("case") << obj(R"j({"architecture":{"input_modalities":["Image"]}})j") << std::optional(false);
    }
    void vision()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(std::optional<bool>, expected);
        QCOMPARE(ChatService::visionFromOpenAIModelDict(entry), expected);
    }

    // Here the model name is the only evidence. A match may sit anywhere in the name and ignores
    // case, while "llama3" shares its first letters with "llava" and must not match.
    void ollamaVision()
    {
        QVERIFY(ChatService::looksVisionOllama("llava:13b"));
        QVERIFY(ChatService::looksVisionOllama("qwen2.5vl:7b"));
        QVERIFY(ChatService::looksVisionOllama("LLaVA-Phi3"));
        QVERIFY(!ChatService::looksVisionOllama("llama3:8b"));
    }

    // One provider object is reused with its kind changed between steps, and its id must turn up
    // in the resulting models.
    void modelsFromReply()
    {
        Provider p;
        p.id = QUuid::createUuid();
        p.kind = ProviderKind::openai;
        // Two entries come in and one model comes out, because the second has no id. The context
        // size 4096 is taken from n_ctx.
        auto list =
            ChatService::modelsFromReply(p, R"j({"data":[{"id":"qwen","meta":{"n_ctx":4096}},{"object":"x"}]})j");
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0], (ModelInfo{"qwen", p.id, 4096, std::nullopt}));
        // Valid JSON without a usable list gives an empty result, while a body that is not JSON
        // throws. Callers can so tell "no models" from "not a model server".
        QVERIFY(ChatService::modelsFromReply(p, "{}").isEmpty());
        QVERIFY(ChatService::modelsFromReply(p, R"j({"data":5})j").isEmpty());
        QVERIFY_THROWS_EXCEPTION(ChatServiceError, (void)ChatService::modelsFromReply(p, "plain text"));
        p.kind = ProviderKind::gemini;
        // The "models/" prefix is removed where present, and "other" passes through unchanged. The
        // embedding model stays in the list, but its vision support is left unknown.
        list = ChatService::modelsFromReply(
            p,
            R"j({"models":[{"name":"models/gemini-2.0-flash"},{"name":"models/gemini-embedding-001"},{"name":"other"}]})j");
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0], (ModelInfo{"gemini-2.0-flash", p.id, std::nullopt, true}));
        QCOMPARE(list[1].supportsVision, std::nullopt);
        QCOMPARE(list[2].id, "other");
        p.kind = ProviderKind::ollama;
        // A name that does not look like a vision model gives unknown and not false, since a name
        // proves nothing about what is missing.
        list = ChatService::modelsFromReply(p, R"j({"models":[{"name":"llava:13b"},{"name":"llama3:8b"}]})j");
        QCOMPARE(list[0].supportsVision, std::optional(true));
        QCOMPARE(list[1].supportsVision, std::nullopt);
        p.kind = ProviderKind::anthropic;
        list = ChatService::modelsFromReply(p, R"j({"data":[{"id":"claude-3-5-haiku"},{"id":"x"}]})j");
        QCOMPARE(list[0].supportsVision, std::optional(true));
        QCOMPARE(list[1].supportsVision, std::nullopt);
    }

    // The function gets just the body, not the provider, so it has to recognise the reply by its
    // keys.
    void oneShotText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("openai") << QByteArray(R"j({"choices":[{"message":{"content":"Да"}}]})j") << "Да";
        QTest::newRow("openai null") << QByteArray(R"j({"choices":[{"message":{"content":null}}]})j") << "";
        QTest::newRow("ollama") << QByteArray(R"j({"message":{"content":"ок"}})j") << "ок";
        // Blocks of type thinking are left out, so the model's reasoning does not end up in the
        // answer.
        QTest::newRow("anthropic")
            << QByteArray(R"j({"content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"A"}]})j") << "A";
        // The thought part is left out and the rest is joined without a separator: "a" and "b"
        // give "ab".
        QTest::newRow("gemini")
            << QByteArray(
                   R"j({"candidates":[{"content":{"parts":[{"text":"t","thought":true},{"text":"a"},{"text":"b","thought":false}]}}]})j")
            << "ab";
        // A body that is not JSON gives an empty text and no exception, the same result as null
        // content.
        QTest::newRow("html") << QByteArray("<html>oops</html>") << "";
        // Blanks and line feeds are kept as sent, so a caller that needs a trimmed text must trim
        // it.
        QTest::newRow("untrimmed") << QByteArray("{\"message\":{\"content\":\"  x \\n\"}}") << "  x \n";
    }
    void oneShotText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(ChatService::oneShotAnswerText(body), expected);
    }

    // Shares a total number of images among messages, one result per message in the same order.
    void budgets()
    {
        QCOMPARE(ChatService::imageBudgets({{"a"}, {"b", "c"}}, 60), (QList<int>{1, 2}));
        // The budget is filled from the last message back: 4 less the 2 of the last leaves 2 for
        // the first, which has 3. Recent images therefore win over older ones.
        QCOMPARE(ChatService::imageBudgets({{"a", "b", "c"}, {"d", "e"}}, 4), (QList<int>{2, 2}));
        QCOMPARE(ChatService::imageBudgets({QStringList(70, "x")}, 60), (QList<int>{60}));
        // The last message uses up the budget of 1, so the first gets 0. The message without
        // images keeps its place with a 0, so the results still line up with the messages.
        QCOMPARE(ChatService::imageBudgets({{"a"}, {}, {"b"}}, 1), (QList<int>{0, 0, 1}));
    }

    // The accepted form is narrow: "data:", a type, ";base64," and the payload, which is returned
    // as text and not decoded.
    void splitDataURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<QString>("payload");
        QTest::newRow("jpeg") << "data:image/jpeg;base64,QUJD" << std::optional<QString>("image/jpeg") << "QUJD";
        // A missing type is still a match, with mime set to an empty string. An empty optional in
        // this column means that the text did not match at all.
        QTest::newRow("no mime") << "data:;base64,QUJD" << std::optional<QString>("") << "QUJD";
        QTest::newRow("plain") << "hello" << std::optional<QString>() << "";
        QTest::newRow("no marker") << "data:image/png,QUJD" << std::optional<QString>() << "";
        QTest::newRow("capital marker") << "data:image/png;BASE64,QUJD" << std::optional<QString>() << "";
        // A further parameter before the marker is refused, so it cannot slip into mime.
        QTest::newRow("extra param") << "data:image/png;charset=x;base64,QUJD" << std::optional<QString>() << "";
    }
    void splitDataURL()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, mime);
        QFETCH(QString, payload);
        const auto parts = ImagePayload::splitDataURL(text);
        // Rows without a match have no payload to compare, so the other columns are read just when
        // parts exist.
        QCOMPARE(parts.has_value(), mime.has_value());
        if (parts) {
            QCOMPARE(parts->mime, *mime);
            QCOMPARE(parts->base64, payload);
        }
    }

    // The longer side is brought down to 1100 with the proportions kept, and an image that already
    // fits is not enlarged.
    void scaledSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("fits") << QSize(800, 600) << QSize(800, 600);
        // 1000 * 1100 / 4000 = 275.
        QTest::newRow("wide") << QSize(4000, 1000) << QSize(1100, 275);
        // 1 * 1100 / 3000 is about 0.37, which would come out as 0. The short side is held at 1 so
        // that the image does not lose a dimension.
        QTest::newRow("thin") << QSize(1, 3000) << QSize(1, 1100);
        // 1000 * 1100 / 2106 is about 522.3, giving 522. The long side must be exactly 1100:
        // multiplying by a rounded scale factor and cutting the fraction could leave 1099.
        QTest::newRow("2106") << QSize(2106, 1000) << QSize(1100, 522);
        QTest::newRow("4212") << QSize(3000, 4212) << QSize(783, 1100);
    }
    void scaledSize()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        QCOMPARE(ImagePayload::scaledSize(size.width(), size.height(), 1100), expected);
    }

    // The lines of a body are the same whatever the reads, and a line over the bound goes
    // whole: a tail of it never passes for a line of its own.
    void lineSplitting_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qsizetype>("bound");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<int>("dropped");
        const qsizetype big = LineSplitter::kMaxLineBytes;
        // LF and CR LF both end a line, the empty line between them is kept, and "c" is delivered
        // although no LF follows it.
        QTest::newRow("line ends") << QByteArray("a\r\nb\n\nc") << big << QList<QByteArray>{"a", "b", "", "c"} << 0;
        // A CR counts as part of a line end just before LF or, as in the next row, at the end of
        // the body. Elsewhere it is data.
        QTest::newRow("CR inside a line") << QByteArray("a\rb\n") << big << QList<QByteArray>{"a\rb"} << 0;
        QTest::newRow("CR at the end") << QByteArray("x\r") << big << QList<QByteArray>{"x"} << 0;
        QTest::newRow("nothing after the last LF") << QByteArray("x\n") << big << QList<QByteArray>{"x"} << 0;
        // The bound is inclusive: a line of 8 bytes passes with a bound of 8.
        QTest::newRow("at the bound") << QByteArray("01234567\nok") << qsizetype(8)
                                      << QList<QByteArray>{"01234567", "ok"} << 0;
        QTest::newRow("CR within the bound")
            << QByteArray("0123456\r\nok") << qsizetype(8) << QList<QByteArray>{"0123456", "ok"} << 0;
        // The CR counts towards the bound although it would be stripped: 8 bytes plus CR make 9,
        // so the line is dropped. In the row above, 7 plus CR make 8 and the line passes.
        QTest::newRow("CR over the bound")
            << QByteArray("01234567\r\nok") << qsizetype(8) << QList<QByteArray>{"ok"} << 1;
        // If just the first 16 bytes were thrown away, what follows the blanks could later be
        // taken for a real event. The whole line has to go, up to its LF.
        QTest::newRow("blanks then an event, over the bound")
            << QByteArray(40, ' ') + "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\nok\n"
            << qsizetype(16) << QList<QByteArray>{"ok"} << 1;
        // The last line has no LF to end it, yet it is dropped and counted as well.
        QTest::newRow("over the bound at the end")
            << QByteArray("ok\n123456789") << qsizetype(4) << QList<QByteArray>{"ok"} << 1;
        // Dropping stops at the LF, so "ok" gets through, and the next long line is counted anew.
        QTest::newRow("two lines over the bound, one between")
            << QByteArray("0123456789\nok\n0123456789") << qsizetype(4) << QList<QByteArray>{"ok"} << 2;
    }

    void lineSplitting()
    {
        QFETCH(QByteArray, body);
        QFETCH(qsizetype, bound);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(int, dropped);
        // Each row is replayed with reads of 1 byte up to the whole body, so a read can end
        // between CR and LF, inside a long line or right at the bound.
        for (qsizetype read = 1; read <= body.size(); ++read) {
            // A splitter holds unfinished bytes and a drop count, so each read size needs a new
            // one.
            LineSplitter splitter(bound);
            QList<QByteArray> got;
            const auto take = [&got](QByteArray line) {
                got.append(std::move(line));
                return true;
            };
            for (qsizetype at = 0; at < body.size(); at += read) {
                // The last read may be shorter, and sliced must stay inside the view: a body of 5
                // bytes with reads of 2 is fed as 2, 2 and 1.
                splitter.feed(QByteArrayView(body).sliced(at, std::min(read, body.size() - at)), false, take);
                // This must hold after each read and not just at the end, since the bound is there
                // to limit memory while a long line is still arriving.
                QVERIFY(splitter.buffered() <= bound);
            }
            // The closing call brings no bytes. It releases a last line that had no LF, so without
            // it "c" in the first row would be missing.
            splitter.feed({}, true, take);
            // A plain comparison would not say which read size failed, so the message names it.
            QVERIFY2(got == lines, qPrintable(QStringLiteral("reads of %1 bytes").arg(read)));
            // Each line over the bound is counted once, however it arrived.
            QCOMPARE(splitter.droppedLines(), dropped);
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below
// it.
QUENDRA_TEST_MAIN(ClientParsersTest)
#include "tst_ClientParsers.moc"
