// A libFuzzer target for what a model server's streamed reply goes through: the body cut
// into reads at points the input chooses, split into lines, each line read by the parser of
// one of the four protocols, the deltas merged as an answer is; or an HTTP error's body
// collected and decoded. Whatever the cuts, the lines, and the error's text, must be those
// of the body read in one go; the bytes held for an open line stay within the bound. With
// one bit of the input the whole body also goes to the other readers of what servers send
// (model lists, one-shot answers, SearXNG results, web pages) and of the settings and
// providers files.
//
// Input (as FuzzedDataProvider takes it): the last byte is the mode, the one before it the
// count of cut lengths, the bytes before those the lengths, and the rest from the start is the body.
// Built with QUENDRA_FUZZ=ON and clang; run e.g.
// `fuzz_stream -dict=tests/client/stream.dict -max_total_time=300 corpus/`, the corpus seeded by
// `QUENDRA_FUZZ_SEEDS=corpus/ fuzz_stream`.
#include "client/ChatService.h"
#include "client/Protocol.h"
#include "client/StreamFraming.h"
#include "engine/WebSearch.h"
#include "model/ModelsJson.h"
#include "model/Text.h"
#include "support/FuzzSeeds.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Small enough that the fuzzer's inputs reach it.
constexpr qsizetype kSmallBound = 96;

enum Mode : uint8_t {
    kKindBits = 3,
    kErrorBody = 4,
    kSmallLines = 8,
    kLastReadEnds = 16,
    kOtherReaders = 32,
};

[[noreturn]] void fault(const char *what, const std::string &body)
{
    std::fprintf(stderr, "stream fault: %s\nbody: %s\n", what, body.c_str());
    std::abort();
}

struct Lines {
    QList<QByteArray> lines;
    bool ended = false;
};

// What the streaming frame makes of the lines: every line to the protocol's parser, the
// stream over at its end mark.
Lines readLines(ProviderKind kind, qsizetype bound, const std::vector<QByteArrayView> &reads, bool lastReadEnds,
                const std::string &body)
{
    const Protocol::Description &protocol = Protocol::of(kind);
    LineSplitter splitter(bound);
    Lines out;
    QString content;
    QString reasoning;
    QMap<int, ToolCall> calls;
    const auto take = [&](QByteArray line) {
        const StreamLine read = protocol.readLine(QString::fromUtf8(line));
        out.lines.append(std::move(line));
        if (read.outcome.kind == StreamLineOutcome::Kind::end) {
            out.ended = true;
            return false;
        }
        const StreamDelta &delta = read.outcome.delta;
        if (delta.content)
            content += *delta.content;
        if (delta.reasoning)
            reasoning += *delta.reasoning;
        if (delta.toolCalls)
            ChatService::mergeToolCallFragments(calls, *delta.toolCalls);
        (void)ChatService::isLengthLimit(delta.finishReason);
        return true;
    };
    for (size_t i = 0; i < reads.size() && !out.ended; ++i) {
        const bool atEnd = lastReadEnds && i + 1 == reads.size();
        splitter.feed(reads[i], atEnd, take);
        if (splitter.buffered() > bound)
            fault("the open line's bytes outgrew the bound", body);
    }
    if (!out.ended && !(lastReadEnds && !reads.empty()))
        splitter.feed({}, true, take);
    return out;
}

QString readErrorBody(const std::vector<QByteArrayView> &reads, bool lastReadEnds)
{
    ErrorBody body;
    for (size_t i = 0; i < reads.size(); ++i) {
        const bool atEnd = lastReadEnds && i + 1 == reads.size();
        if (std::optional<QString> text = body.take(reads[i].toByteArray(), atEnd))
            return *text;
    }
    return body.take({}, true).value_or(QString());
}

void otherReaders(ProviderKind kind, const QByteArray &body)
{
    Provider provider;
    provider.id = QUuid(QStringLiteral("A1000000-0000-0000-0000-000000000001"));
    provider.kind = kind;
    // A reply that is no model list is refused with the client's own error.
    try {
        (void)ChatService::modelsFromReply(provider, body);
    } catch (const ChatServiceError &) {
    }
    (void)ChatService::oneShotAnswerText(body);
    (void)ModelsJson::decodeProviders(body);
    (void)ModelsJson::decodeSettings(body);
    (void)ModelsJson::decodeMessage(body);
    // A SearXNG server's results, and a page read for the model.
    (void)WebSearch::decodeResults(body, 5);
    (void)WebSearch::plainText(QString::fromUtf8(body));
}

void writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    int n = 0;
    const auto put = [&](uint8_t mode, const QByteArray &body) {
        QFile file(folder + QStringLiteral("/seed-%1").arg(n++));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        // Cuts of 1, 7 and 40 bytes, taken from the end.
        file.write(body + QByteArray("\x27\x06\x00\x02", 4) + QByteArray(1, char(mode)));
    };
    put(0,
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"думаю\"}}]}\r\n\r\n"
        ": keep-alive\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"Привет 😀\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":"
        "{\"name\":\"shell\",\"arguments\":\"{\\\"command\\\":\"}}]}}]}\n"
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"ls\\\"}\"}}]},"
        "\"finish_reason\":\"tool_calls\"}]}\n"
        "data: {\"error\":{\"message\":\"перегружен\"}}\n"
        "data: [DONE]\n");
    put(1,
        "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"<think>да</think>Ответ\"},\"done\":false}\n"
        "{\"message\":{\"role\":\"assistant\",\"content\":\"\",\"thinking\":\"мысль\",\"tool_calls\":[{\"function\":"
        "{\"name\":\"read_file\",\"arguments\":{\"path\":\"/tmp/a\"}}}]},\"done\":false}\n"
        "{\"error\":\"model not found\"}\n"
        "{\"done\":true,\"done_reason\":\"length\",\"eval_count\":5,\"eval_duration\":1000000}\n");
    put(2,
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n"
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
        "{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"хм\"}}\n"
        "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":\"Да\"}}\n"
        "data: {\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":\"tool_use\",\"id\":\"t1\","
        "\"name\":\"web_search\",\"input\":{}}}\n"
        "data: {\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\","
        "\"partial_json\":\"{\\\"q\\\":1}\"}}\n"
        "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n"
        "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n"
        "data: {\"type\":\"message_stop\"}\n");
    put(3, "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"мысль\",\"thought\":true},{\"text\":\"Ответ\"},"
           "{\"functionCall\":{\"name\":\"shell\",\"args\":{\"command\":\"ls\"}}}]}}]}\r\n\r\n"
           "data: {\"error\":{\"code\":429,\"message\":\"quota\"}}\r\n"
           "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"!\"}]},\"finishReason\":\"MAX_TOKENS\"}]}\r\n");
    put(kErrorBody, "<html>\r\n<body>Ошибка \xd0\r\n\xb6 \xff\xc3</body>\r\n</html>\r");
    put(kSmallLines, "data: " + QByteArray(200, 'x') + "\ndata: {\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\n" +
                         QByteArray(150, 'z') + "\r\ndata: [DONE]");
    put(kOtherReaders, "{\"data\":[{\"id\":\"gpt\",\"context_length\":8192,\"architecture\":{\"input_modalities\":"
                       "[\"text\",\"image\"]}}],\"models\":[{\"name\":\"llava:7b\",\"details\":{}}],"
                       "\"choices\":[{\"message\":{\"content\":\"Заголовок\"}}]}");
    put(kOtherReaders | 2, "{\"content\":[{\"type\":\"text\",\"text\":\"x\"}],\"data\":[{\"id\":\"claude\"}]}");
    put(kOtherReaders | 3, "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"x\"}]}}],\"models\":[{\"name\":"
                           "\"models/gemini\",\"inputTokenLimit\":1000000,\"supportedGenerationMethods\":"
                           "[\"generateContent\"]}]}");
    put(kOtherReaders, ModelsJson::encodeSettings(AppSettings{}));
    put(kOtherReaders, "{\"results\":[{\"title\":\"Заголовок\",\"url\":\"https://example.org/\",\"content\":"
                       "\"Фрагмент\"},{\"title\":1,\"url\":\"ftp://x\"}]}");
    put(kOtherReaders, "<!DOCTYPE html><html><head><title>T</title><style>p{}</style><script>var a='<p>';</script>"
                       "</head><body><h1>Заголовок</h1><p>Абзац &amp; &#x41;&nbsp;<b>жирно</b><br>строка</p>"
                       "<ul><li>один<li>два</ul><pre>  код\n</pre><!-- комментарий --></body></html>");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    writeSeedsWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeIntegral<uint8_t>();
    const auto cutCount = input.ConsumeIntegralInRange<uint8_t>(1, 16);
    std::vector<size_t> cuts;
    for (uint8_t i = 0; i < cutCount; ++i)
        cuts.push_back(input.ConsumeIntegralInRange<size_t>(1, 256));
    const std::string body = input.ConsumeRemainingBytesAsString();
    const QByteArrayView all(body.data(), qsizetype(body.size()));
    std::vector<QByteArrayView> reads;
    for (size_t at = 0, i = 0; at < body.size(); ++i) {
        const size_t n = std::min(cuts[i % cuts.size()], body.size() - at);
        reads.push_back(all.sliced(qsizetype(at), qsizetype(n)));
        at += n;
    }
    const bool lastReadEnds = mode & kLastReadEnds;
    const auto kind = static_cast<ProviderKind>(mode & kKindBits);

    if (mode & kErrorBody) {
        const QString whole = readErrorBody({all}, true);
        const QString cut = readErrorBody(reads, lastReadEnds);
        if (whole != cut)
            fault("the error's text depends on the reads", body);
        if (whole.size() > 32 * 1024 || Text::graphemeCount(whole) > ErrorBody::kKept)
            fault("the error's text is longer than it keeps", body);
    } else {
        const qsizetype bound = (mode & kSmallLines) ? kSmallBound : LineSplitter::kMaxLineBytes;
        const Lines whole = readLines(kind, bound, {all}, true, body);
        const Lines cut = readLines(kind, bound, reads, lastReadEnds, body);
        if (whole.lines != cut.lines || whole.ended != cut.ended)
            fault("the lines depend on the reads", body);
        for (const QByteArray &line : whole.lines) {
            if (line.size() > bound)
                fault("a line over the bound was handed on", body);
            // Every protocol's reader gets every line: any server may send anything.
            const QString text = QString::fromUtf8(line);
            (void)ChatService::parseOpenAIDataLine(text);
            (void)ChatService::parseOllamaLine(text);
            (void)ChatService::parseAnthropicDataLine(text);
            (void)ChatService::parseGeminiDataLine(text);
        }
    }
    if (mode & kOtherReaders)
        otherReaders(kind, all.toByteArray());
    return 0;
}
