/*
 * Checks the client side of a chat without a network: fixed stream lines, settings and model
 * descriptions go into ChatService and its neighbours, and the results are compared with expected
 * values. The helpers at the top flatten a parsed line, first to an optional delta and then to its
 * content or reasoning, so that skipped lines and absent fields can be compared without
 * unwrapping. The check functions are independent of one another. Only checkImagePayloads touches
 * the disk, where it writes one picture and removes it again.
 */
#include "selftest/SelfTest.h"

#include "client/ChatService.h"
#include "client/ImagePayload.h"
#include "model/ModelsJson.h"
#include "ui/chat/PasteFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>

namespace SelfTest {

namespace {

// The (content, reasoning) of a line: nothing for a skip, two absent texts for the end.
using Pair = std::pair<std::optional<QString>, std::optional<QString>>;

std::optional<Pair> pairOf(const StreamLineOutcome &outcome)
{
    switch (outcome.kind) {
    case StreamLineOutcome::Kind::skip:
        return std::nullopt;
    case StreamLineOutcome::Kind::end:
        return Pair{};
    case StreamLineOutcome::Kind::delta:
        return Pair{outcome.delta.content, outcome.delta.reasoning};
    }
    // Reached only when the kind matches none of the cases above.
    return std::nullopt;
}

std::optional<Pair> openAI(const QString &line)
{
    return pairOf(ChatService::parseOpenAIDataLine(line));
}

std::optional<Pair> ollama(const QString &line)
{
    return pairOf(ChatService::parseOllamaLine(line));
}

// False for a skipped line, for the end of the stream and for a delta without content, so a
// passing check proves that the text really arrived.
bool contentEquals(const std::optional<Pair> &pair, const QString &text)
{
    return pair && pair->first && *pair->first == text;
}

bool contentContains(const std::optional<QString> &content, const QString &text)
{
    return content && content->contains(text);
}

// The delta of a line, or nothing for a skip or the end of the stream.
std::optional<StreamDelta> deltaOf(const StreamLineOutcome &outcome)
{
    if (outcome.kind != StreamLineOutcome::Kind::delta)
        return std::nullopt;
    return outcome.delta;
}

// Merges two kinds of absence: no delta at all, and a delta without content. A check that expects
// no content therefore passes for a skipped line too, and needs a second check showing that the
// line was read.
std::optional<QString> contentOf(const std::optional<StreamDelta> &delta)
{
    return delta ? delta->content : std::nullopt;
}

std::optional<QString> reasoningOf(const std::optional<StreamDelta> &delta)
{
    return delta ? delta->reasoning : std::nullopt;
}

// Name and kind must match on the same preset; a right name listed under another API kind does not
// count.
bool hasPreset(const QString &name, ProviderKind kind)
{
    const QList<ProviderPreset> &presets = ProviderPreset::cloudPresets();
    return std::any_of(presets.cbegin(), presets.cend(),
                       [&](const ProviderPreset &p) { return p.name == name && p.kind == kind; });
}

} // namespace

void checkChatService(Runner &r)
{
    // All trailing slashes go, not just one, while the path before them stays: "/v1///" becomes
    // "/v1".
    r.checkEqual(ChatService::normalizedBase(QStringLiteral("http://host:8081/v1///")),
                 QStringLiteral("http://host:8081/v1"), QStringLiteral("нормализация URL"));
    r.check(contentEquals(openAI(QStringLiteral("data: {\"choices\":[{\"delta\":{\"content\":\"Прив\"}}]}")),
                          QStringLiteral("Прив")),
            QStringLiteral("openai content delta"));
    {
        const auto pair = openAI(QStringLiteral("data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"думаю\"}}]}"));
        // Comparing an optional with a plain string is false when the optional is empty, so no
        // separate test for missing reasoning is needed.
        r.check(pair && pair->second == QStringLiteral("думаю"), QStringLiteral("openai reasoning delta"));
    }
    r.check(ChatService::parseOpenAIDataLine(QStringLiteral("data: [DONE]")).kind == StreamLineOutcome::Kind::end,
            QStringLiteral("openai [DONE]"));
    // In an event stream, blank lines separate events and "event:" lines only name them. Both must
    // be skipped and not taken for the end, or the answer would stop early.
    r.check(ChatService::parseOpenAIDataLine(QString()).kind == StreamLineOutcome::Kind::skip,
            QStringLiteral("openai пустая строка"));
    r.check(ChatService::parseOpenAIDataLine(QStringLiteral("event: message")).kind == StreamLineOutcome::Kind::skip,
            QStringLiteral("openai не data-строка"));
    r.check(
        contentEquals(ollama(QStringLiteral(
                          "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"да\"},\"done\":false}")),
                      QStringLiteral("да")),
        QStringLiteral("ollama delta"));
    // A bare done ends the stream. When a done_reason comes with it, the line must be a delta
    // instead, as checkImagePayloads tests further down.
    r.check(ChatService::parseOllamaLine(QStringLiteral("{\"done\":true}")).kind == StreamLineOutcome::Kind::end,
            QStringLiteral("ollama done"));
    {
        // The error is expected in the content part, where the user can read it. The test looks
        // for a substring, which leaves the wording around the server's message free to change.
        const auto pair = ollama(QStringLiteral("{\"error\":\"model not found\"}"));
        r.check(pair && contentContains(pair->first, QStringLiteral("model not found")),
                QStringLiteral("ollama error"));
    }
}

void checkSearchDecision(Runner &r)
{
    using ChatService::obviouslyNoSearch;
    // True means the search can be ruled out without asking the model. The checks up to the
    // programming request must be ruled out, and those after it must not.
    r.check(obviouslyNoSearch(QStringLiteral("привет")),
            QStringLiteral("«привет» — поиск не нужен без обращения к модели"));
    r.check(obviouslyNoSearch(QStringLiteral("Спасибо!")), QStringLiteral("«спасибо» — без поиска"));
    r.check(obviouslyNoSearch(QStringLiteral("напиши функцию сортировки")), QStringLiteral("код-запрос — без поиска"));
    // The missing question mark must not be enough to rule a search out.
    r.check(!obviouslyNoSearch(QStringLiteral("когда вышел iphone 17")),
            QStringLiteral("вопрос без знака вопроса всё равно у модели"));
    r.check(!obviouslyNoSearch(QStringLiteral("сколько стоит macbook?")),
            QStringLiteral("вопрос со знаком вопроса — к модели"));
    // As short as a greeting, so length alone cannot decide; the word itself has to keep the
    // search possible.
    r.check(!obviouslyNoSearch(QStringLiteral("погода")), QStringLiteral("маркер «погода» — к модели"));
    r.check(!obviouslyNoSearch(
                QStringLiteral("это очень длинное сообщение пользователя которое явно требует проверки фактов")),
            QStringLiteral("длинное — к модели"));

    // auto has no API value at all. The fallback text turns that absence into something
    // comparable, and it differs from the values expected for low and high.
    r.checkEqual(apiValue(ReasoningEffort::auto_).value_or(QStringLiteral("нет")), QStringLiteral("нет"),
                 QStringLiteral("effort auto не отправляется"));
    r.checkEqual(apiValue(ReasoningEffort::low).value_or(QStringLiteral("нет")), QStringLiteral("low"),
                 QStringLiteral("effort low"));
    r.checkEqual(apiValue(ReasoningEffort::high).value_or(QStringLiteral("нет")), QStringLiteral("high"),
                 QStringLiteral("effort high"));
    {
        // An empty object stands for settings saved without this key: decoding must succeed and
        // fall back to auto.
        const auto decoded = ModelsJson::decodeSettings(QByteArrayLiteral("{}"));
        const QString label = QStringLiteral("effort по умолчанию — auto");
        if (decoded)
            r.checkEqual(decoded->reasoningEffort, ReasoningEffort::auto_, label);
        else
            r.check(false, label);
    }
    {
        AppSettings settings;
        // Uses medium because a value equal to the default would also pass if the field were never
        // written.
        settings.reasoningEffort = ReasoningEffort::medium;
        const auto decoded = ModelsJson::decodeSettings(ModelsJson::encodeSettings(settings));
        const QString label = QStringLiteral("effort сохраняется в json");
        if (decoded)
            r.checkEqual(decoded->reasoningEffort, ReasoningEffort::medium, label);
        else
            r.check(false, label);
    }

    using ChatService::sanitizeSearchQuery;
    // Several rules act on one input: the outer spaces and quotes go, and everything after the
    // line break is dropped, leaving only the first line.
    r.checkEqual(sanitizeSearchQuery(QStringLiteral("  \"MacBook Pro M5 дата выхода\"\nлишнее")),
                 QStringLiteral("MacBook Pro M5 дата выхода"), QStringLiteral("очистка: кавычки и перенос"));
    r.checkEqual(sanitizeSearchQuery(QStringLiteral("Запрос: погода Москва")), QStringLiteral("погода Москва"),
                 QStringLiteral("очистка: префикс «Запрос:»"));
    r.checkEqual(sanitizeSearchQuery(QStringLiteral("«ноутбук до 1000»")), QStringLiteral("ноутбук до 1000"),
                 QStringLiteral("очистка: ёлочки"));
    // The limit counts QString units, not bytes: 100 Cyrillic letters are cut to 80, although each
    // takes two bytes in UTF-8.
    r.check(sanitizeSearchQuery(QString(100, QChar(u'д'))).size() == 80, QStringLiteral("очистка: обрезка 80 симв."));
}

void checkCloudProviders(Runner &r)
{
    // A lower bound, so adding another API kind does not break the check.
    r.check(allCases<ProviderKind>().size() > 3, QStringLiteral("типов API стало ≥4 (добавлены Anthropic/Gemini)"));
    r.check(hasPreset(QStringLiteral("OpenAI"), ProviderKind::openai), QStringLiteral("пресет: OpenAI"));
    r.check(hasPreset(QStringLiteral("Anthropic (Claude)"), ProviderKind::anthropic),
            QStringLiteral("пресет: Anthropic"));
    r.check(hasPreset(QStringLiteral("Google Gemini"), ProviderKind::gemini), QStringLiteral("пресет: Gemini"));
    const QString anthropicHost = QStringLiteral("https://api.anthropic.com");
    const QString anthropicBase = anthropicHost + QStringLiteral("/v1");
    r.checkEqual(anthropicBase.endsWith(QLatin1String("/v1")), true,
                 QStringLiteral("anthropic base оканчивается на /v1"));
    // Together with the next check this makes the function repeatable: it adds /v1 to a bare host
    // and leaves an address that already ends in it unchanged, so users may enter either.
    r.checkEqual(ChatService::anthropicAPIBase(anthropicHost), anthropicBase,
                 QStringLiteral("anthropic base: /v1 дописан"));
    r.checkEqual(ChatService::anthropicAPIBase(anthropicBase), anthropicBase,
                 QStringLiteral("anthropic base: /v1 не дублируется"));

    using ChatService::parseAnthropicDataLine;
    r.checkEqual(
        contentOf(deltaOf(parseAnthropicDataLine(QStringLiteral(
            "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Привет\"}}")))),
        std::optional<QString>(QStringLiteral("Привет")), QStringLiteral("anthropic: text_delta → content"));
    // The same event type as the text case; only the inner delta type tells thinking from the
    // answer. The line is parsed once and tested twice, for reasoning present and content absent.
    const auto thinking = deltaOf(parseAnthropicDataLine(QStringLiteral(
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"думаю\"}}")));
    r.checkEqual(reasoningOf(thinking), std::optional<QString>(QStringLiteral("думаю")),
                 QStringLiteral("anthropic: thinking_delta → reasoning"));
    r.checkEqual(contentOf(thinking), std::optional<QString>(), QStringLiteral("anthropic: thinking не в content"));
    r.check(parseAnthropicDataLine(QStringLiteral("data: {\"type\":\"message_stop\"}")).kind ==
                StreamLineOutcome::Kind::end,
            QStringLiteral("anthropic: message_stop = конец стрима"));
    // The type is repeated inside the data line, so the "event:" line can be skipped without
    // losing anything.
    r.check(parseAnthropicDataLine(QStringLiteral("event: content_block_delta")).kind == StreamLineOutcome::Kind::skip,
            QStringLiteral("anthropic: event:-строка игнорируется"));
    r.check(contentContains(contentOf(deltaOf(parseAnthropicDataLine(QStringLiteral(
                                "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
                                "\"Overloaded\"}}")))),
                            QStringLiteral("Overloaded")),
            QStringLiteral("anthropic: error → текст предупреждения"));

    using ChatService::parseGeminiDataLine;
    // This parser returns an optional delta directly, not a StreamLineOutcome, so deltaOf is not
    // needed and an ignored line is simply an empty optional.
    r.checkEqual(contentOf(parseGeminiDataLine(QStringLiteral(
                     "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Привет\"}],\"role\":\"model\"}}]}"))),
                 std::optional<QString>(QStringLiteral("Привет")), QStringLiteral("gemini: parts[].text → content"));
    // Thoughts arrive in the same parts list as the answer and differ only by the thought flag.
    // Without that test they would be shown as part of the reply.
    const auto thought = parseGeminiDataLine(QStringLiteral(
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"размышление\",\"thought\":true}]}}]}"));
    r.checkEqual(reasoningOf(thought), std::optional<QString>(QStringLiteral("размышление")),
                 QStringLiteral("gemini: thought:true → reasoning"));
    r.checkEqual(contentOf(thought), std::optional<QString>(), QStringLiteral("gemini: thought не в content"));
    r.check(contentContains(
                contentOf(parseGeminiDataLine(QStringLiteral("data: {\"error\":{\"message\":\"API key not valid\"}}"))),
                QStringLiteral("API key")),
            QStringLiteral("gemini: error → предупреждение"));
    r.check(!parseGeminiDataLine(QStringLiteral("event: foo")), QStringLiteral("gemini: не data-строка игнорируется"));
}

void checkImagePayloads(Runner &r)
{
    OutboundMessage b1;
    b1.role = QStringLiteral("user");
    b1.content = QStringLiteral("текст");
    // A copy of b1, so the two messages share the role; b2 then gets its own text and one picture,
    // which is what must turn content from a string into an array.
    OutboundMessage b2 = b1;
    b2.content = QStringLiteral("смотри");
    b2.images = QStringList{QStringLiteral("data:image/jpeg;base64,QUJD")};

    r.check(ChatService::openAIMessageDict(b1).value(QStringLiteral("content")).isString(),
            QStringLiteral("OpenAI: без картинок content — строка"));
    QList<QJsonObject> parts;
    {
        const QJsonValue content = ChatService::openAIMessageDict(b2).value(QStringLiteral("content"));
        // The parts are collected only when every element is an object. A single odd element
        // leaves the list empty, so the count of 2 below fails instead of passing on a partial
        // list.
        bool allObjects = content.isArray();
        for (const QJsonValue &v : content.toArray())
            allObjects = allObjects && v.isObject();
        if (allObjects) {
            for (const QJsonValue &v : content.toArray())
                parts.append(v.toObject());
        }
    }
    r.checkEqual(qint64(parts.size()), qint64(2), QStringLiteral("OpenAI: с картинкой content — 2 части"));
    r.check(!parts.isEmpty() && parts.first().value(QStringLiteral("type")) == QStringLiteral("text"),
            QStringLiteral("OpenAI: первая часть — text"));
    {
        // The picture is looked for in the last part and the text in the first, so their order is
        // checked as well.
        const QJsonValue imageURL = parts.isEmpty() ? QJsonValue() : parts.last().value(QStringLiteral("image_url"));
        r.check(imageURL.isObject() &&
                    imageURL.toObject().value(QStringLiteral("url")) == QStringLiteral("data:image/jpeg;base64,QUJD"),
                QStringLiteral("OpenAI: image_url с data-URL"));
    }

    const auto split = ImagePayload::splitDataURL(QStringLiteral("data:image/jpeg;base64,QUJD"));
    r.checkEqual(split ? std::optional(split->mime) : std::nullopt,
                 std::optional<QString>(QStringLiteral("image/jpeg")), QStringLiteral("data-URL: mime"));
    r.checkEqual(split ? std::optional(split->base64) : std::nullopt, std::optional<QString>(QStringLiteral("QUJD")),
                 QStringLiteral("data-URL: base64"));
    r.check(!ImagePayload::splitDataURL(QStringLiteral("не url")), QStringLiteral("data-URL: мусор отклонён"));

    // A name in the shared temporary folder could be planted by another user: the picture
    // goes to the user's private folder, created new.
    QString imagePath;
    {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(QColor(255, 59, 48));
        QByteArray png;
        // The buffer writes into png, which therefore has to be declared first and outlive it.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG"))
            imagePath = PasteFiles::writeNew(QStringLiteral("quendra-selftest"), QStringLiteral(".png"), png)
                            .value_or(QString());
    }
    // A PNG goes in and the next checks expect a JPEG data URL, which shows that the picture is
    // re-encoded and not just wrapped.
    const QStringList urls = ImagePayload::dataURLs({imagePath}, 40, 1100);
    r.checkEqual(qint64(urls.size()), qint64(1), QStringLiteral("ImagePayload: png -> data-URL"));
    r.check(!urls.isEmpty() && urls.first().startsWith(QLatin1String("data:image/jpeg;base64,")),
            QStringLiteral("ImagePayload: JPEG data-URL префикс"));
    // A missing file must give an empty list, not an empty or broken data URL.
    r.check(ImagePayload::dataURLs({QStringLiteral("/нет/такого.png")}, 40, 1100).isEmpty(),
            QStringLiteral("ImagePayload: несуществующий файл -> пусто"));
    // Only now, because dataURLs above reads the file; the path is empty when encoding or writing
    // failed, and then there is nothing to remove.
    if (!imagePath.isEmpty())
        QFile::remove(imagePath);

    using ChatService::visionFromOpenAIModelDict;
    // Builds a minimal model description in which only the modalities vary, so a changed answer
    // can come from nothing else.
    const auto entryWith = [](const QStringList &modalities) {
        return QJsonObject{{QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("architecture"),
                            QJsonObject{{QStringLiteral("input_modalities"), QJsonArray::fromStringList(modalities)}}}};
    };
    // The answer has three states: image listed gives true, a list without it gives false, and no
    // list at all gives nothing. Callers must not read that last state as a plain no.
    r.checkEqual(visionFromOpenAIModelDict(entryWith({QStringLiteral("text"), QStringLiteral("image")})),
                 std::optional(true), QStringLiteral("vision: input_modalities содержит image"));
    r.checkEqual(visionFromOpenAIModelDict(entryWith({QStringLiteral("text")})), std::optional(false),
                 QStringLiteral("vision: только текст"));
    r.checkEqual(visionFromOpenAIModelDict(QJsonObject{{QStringLiteral("id"), QStringLiteral("что-то")}}),
                 std::optional<bool>(), QStringLiteral("vision: нет данных -> nil"));
    // With only a model name to go by, the match has to be narrow: llava and a name with vl count,
    // while the similar llama3 does not.
    r.check(ChatService::looksVisionOllama(QStringLiteral("llava:13b")), QStringLiteral("vision ollama: llava"));
    r.check(ChatService::looksVisionOllama(QStringLiteral("qwen2.5vl:7b")), QStringLiteral("vision ollama: qwen2.5vl"));
    r.check(!ChatService::looksVisionOllama(QStringLiteral("llama3:8b")),
            QStringLiteral("vision ollama: llama3 — не vision"));

    using ChatService::imageBudgets;
    // One number per message, in message order: how many of its pictures may be sent. With 3
    // pictures and a limit of 60 nothing is cut.
    r.checkEqual(imageBudgets({{QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("c")}}, 60),
                 QList<int>{1, 2}, QStringLiteral("бюджет: всё влезает"));
    // Five pictures for four places: the newer message keeps both of its own, and the older one
    // gets the 2 that remain of its 3.
    r.checkEqual(imageBudgets({{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                               {QStringLiteral("d"), QStringLiteral("e")}},
                              4),
                 QList<int>{2, 2}, QStringLiteral("бюджет: старое урезано"));
    // The names are all equal on purpose or not, but 30 of them must count as 30: duplicates are
    // not merged.
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(QStringLiteral("x"));
    QStringList seventy;
    for (int i = 0; i < 70; ++i)
        seventy.append(QStringLiteral("x"));
    r.checkEqual(imageBudgets({thirty}, 60), QList<int>{30}, QStringLiteral("бюджет: пачка из 30 целиком"));
    // The newest message has no exemption from the limit: alone with 70 pictures it is still cut
    // to 60.
    r.checkEqual(imageBudgets({seventy}, 60), QList<int>{60}, QStringLiteral("бюджет: свыше лимита урезано"));

    using ChatService::isLengthLimit;
    // Each API has its own word for an answer cut off by length, and the last two differ only in
    // letter case.
    r.check(isLengthLimit(QStringLiteral("length")) && isLengthLimit(QStringLiteral("max_tokens")) &&
                isLengthLimit(QStringLiteral("MAX_TOKENS")),
            QStringLiteral("isLengthLimit: причины OpenAI/Anthropic/Gemini"));
    // An absent reason counts as a normal end, so a stream that never names one is not reported as
    // cut off.
    r.check(!isLengthLimit(QStringLiteral("stop")) && !isLengthLimit(std::nullopt),
            QStringLiteral("isLengthLimit: обычный конец — не обрезка"));

    {
        const QString label = QStringLiteral("ollama: done_reason=length проброшен");
        // The counterpart of the bare done: here the line must survive as a delta, or the reason
        // for the cut would be lost.
        const auto delta =
            deltaOf(ChatService::parseOllamaLine(QStringLiteral("{\"done\":true,\"done_reason\":\"length\"}")));
        if (delta)
            r.checkEqual(delta->finishReason, std::optional<QString>(QStringLiteral("length")), label);
        else
            r.check(false, label);
    }
    {
        const QString label = QStringLiteral("anthropic: stop_reason=max_tokens проброшен");
        // The reason comes in a message_delta event, separate from both the text events and
        // message_stop, so the parser has to handle this type as well.
        const auto delta = deltaOf(ChatService::parseAnthropicDataLine(
            QStringLiteral("data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}")));
        if (delta)
            r.checkEqual(delta->finishReason, std::optional<QString>(QStringLiteral("max_tokens")), label);
        else
            r.check(false, label);
    }
    {
        // Text and finish reason share one line here, so the parser must not return as soon as it
        // has found the text.
        const auto delta = ChatService::parseGeminiDataLine(QStringLiteral(
            "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"х\"}]},\"finishReason\":\"MAX_TOKENS\"}]}"));
        r.checkEqual(delta ? delta->finishReason : std::nullopt, std::optional<QString>(QStringLiteral("MAX_TOKENS")),
                     QStringLiteral("gemini: finishReason=MAX_TOKENS проброшен"));
    }
}

} // namespace SelfTest
