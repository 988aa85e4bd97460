/*
 * Converts the program's records to JSON and back, and whole files between bytes and lists of
 * records. Writing goes from a record through toJson to Json::encodeDocument; reading goes from
 * Json::parseDocument to the "From" functions, which throw Json::DecodeError on a bad value. The
 * functions that take bytes turn that exception into an empty result, or, for chats, into a count
 * of failed records. Keys must be spelled alike in toJson and its reader, since nothing else ties
 * the two together. Large chat lists are converted on several threads, and countChats counts chats
 * without building a document.
 */
#include "model/ModelsJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

using namespace Qt::StringLiterals;

namespace ModelsJson {

namespace {

// Keeps the order of the list; an empty list gives an empty array, not a missing value.
template <typename T, typename F>
QJsonArray arrayOf(const QList<T> &items, F &&convert)
{
    QJsonArray out;
    for (const T &item : items)
        out.append(convert(item));
    return out;
}

// An exception from convert leaves at once, so one bad element fails the whole list and no
// shortened list is returned.
template <typename T, typename F>
QList<T> listFrom(const QJsonValue &value, QLatin1StringView key, F &&convert)
{
    const QJsonArray array = Json::array(value, key);
    QList<T> out;
    out.reserve(array.size());
    for (const QJsonValue &element : array)
        out.append(convert(element));
    return out;
}

// Takes a value and a key like the readers in Json, so it can be passed to Json::optional as it
// is. The key is captured so that an error about an element names the list it sits in.
QStringList stringList(const QJsonValue &value, QLatin1StringView key)
{
    return listFrom<QString>(value, key, [key](const QJsonValue &v) { return Json::string(v, key); });
}

// Records inside an array have no key of their own, so the error names the record type instead.
QJsonObject objectOf(const QJsonValue &value, const char *what)
{
    if (!value.isObject())
        throw Json::DecodeError(QStringLiteral("ожидался объект: ") + QLatin1String(what));
    return value.toObject();
}

// Gives Json::enumeration the (value, key) form that the field readers expect, as in
// enumeration<Role>. An unknown raw value throws rather than falling back to a default.
template <typename E>
E enumeration(const QJsonValue &value, QLatin1StringView key)
{
    return Json::enumeration<E>(value, key);
}

// std::optional or the records' own optionals (Optional.h).
template <typename Optional>
void putOptional(QJsonObject &object, QLatin1StringView key, const Optional &value)
{
    // Tests presence, not the value: a std::optional<bool> holding false is still written. An
    // absent value leaves its key out instead of writing null, and the readers treat both alike.
    if (value)
        object.insert(key, *value);
}

} // namespace

QJsonObject toJson(const SearchSource &source)
{
    return QJsonObject{{"title"_L1, source.title}, {"url"_L1, source.url}, {"snippet"_L1, source.snippet}};
}

// The four keys written here unconditionally are the ones toolCallFrom requires; result and
// duration may be absent.
QJsonObject toJson(const ToolCall &call)
{
    QJsonObject o{{"id"_L1, call.id},
                  {"name"_L1, call.name},
                  {"arguments"_L1, call.arguments},
                  {"status"_L1, rawValue(call.status)}};
    putOptional(o, "result"_L1, call.result);
    putOptional(o, "duration"_L1, call.duration);
    return o;
}

// createdAt is written in whole seconds, so a message created with milliseconds does not compare
// equal to itself after a save and a load.
QJsonObject toJson(const ChatMessage &m)
{
    QJsonObject o{{"id"_L1, Json::encodeUUID(m.id)},
                  {"role"_L1, rawValue(m.role)},
                  {"content"_L1, m.content},
                  {"createdAt"_L1, Json::encodeDate(m.createdAt)}};
    putOptional(o, "reasoning"_L1, m.reasoning);
    putOptional(o, "modelID"_L1, m.modelID);
    putOptional(o, "error"_L1, m.error);
    putOptional(o, "tokPerSec"_L1, m.tokPerSec);
    putOptional(o, "duration"_L1, m.duration);
    if (m.sources)
        o.insert("sources"_L1, arrayOf(*m.sources, [](const SearchSource &s) { return toJson(s); }));
    if (m.toolCalls)
        o.insert("toolCalls"_L1, arrayOf(*m.toolCalls, [](const ToolCall &c) { return toJson(c); }));
    if (m.attachments)
        o.insert("attachments"_L1, QJsonArray::fromStringList(*m.attachments));
    putOptional(o, "truncated"_L1, m.truncated);
    return o;
}

// QJsonObject sorts its keys, so the order of this list has no effect on the file.
QJsonObject toJson(const Conversation &c)
{
    QJsonObject o{{"id"_L1, Json::encodeUUID(c.id)},
                  {"title"_L1, c.title},
                  {"createdAt"_L1, Json::encodeDate(c.createdAt)},
                  {"updatedAt"_L1, Json::encodeDate(c.updatedAt)},
                  {"pinned"_L1, c.pinned},
                  {"messages"_L1, arrayOf(c.messages, [](const ChatMessage &m) { return toJson(m); })},
                  {"agentMode"_L1, c.agentMode}};
    putOptional(o, "modelID"_L1, c.modelID);
    // Written by hand because the id has to pass through Json::encodeUUID, which putOptional does
    // not do.
    if (c.providerID)
        o.insert("providerID"_L1, Json::encodeUUID(*c.providerID));
    return o;
}

// apiKey is left out on purpose of the format: no text made from this object carries the key, and
// a new field of Provider must be added here and in providerFrom by hand.
QJsonObject toJson(const Provider &p)
{
    return QJsonObject{{"id"_L1, Json::encodeUUID(p.id)},
                       {"name"_L1, p.name},
                       {"kind"_L1, rawValue(p.kind)},
                       {"baseURL"_L1, p.baseURL},
                       {"enabled"_L1, p.enabled}};
}

QJsonObject toJson(const ModelInfo &m)
{
    QJsonObject o{{"id"_L1, m.id}, {"providerID"_L1, Json::encodeUUID(m.providerID)}};
    putOptional(o, "contextLength"_L1, m.contextLength);
    putOptional(o, "supportsVision"_L1, m.supportsVision);
    return o;
}

// Each setting with a plain value is written even when it equals its default. A saved file
// therefore keeps the old value if a default in AppSettings changes later.
QJsonObject toJson(const AppSettings &s)
{
    QJsonObject o{
        {"theme"_L1, rawValue(s.theme)},
        {"fontSize"_L1, s.fontSize},
        {"systemPrompt"_L1, s.systemPrompt},
        {"contextMessages"_L1, s.contextMessages},
        {"enterToSend"_L1, s.enterToSend},
        {"showReasoning"_L1, s.showReasoning},
        {"reasoningEffort"_L1, rawValue(s.reasoningEffort)},
        {"searchEnabled"_L1, s.searchEnabled},
        {"searxngURL"_L1, s.searxngURL},
        {"searchMaxResults"_L1, s.searchMaxResults},
        {"searchReadPages"_L1, s.searchReadPages},
        {"agentMaxSteps"_L1, s.agentMaxSteps},
        {"agentAllowShell"_L1, s.agentAllowShell},
        {"agentWorkDir"_L1, s.agentWorkDir},
        {"ocrLanguages"_L1, s.ocrLanguages},
        {"ocrQuality"_L1, rawValue(s.ocrQuality)},
        {"pdfMaxPages"_L1, s.pdfMaxPages},
        {"pdfRenderScale"_L1, s.pdfRenderScale},
        {"defaultRecognitionMode"_L1, rawValue(s.defaultRecognitionMode)},
        {"saveRecognizedMarkdown"_L1, s.saveRecognizedMarkdown},
        {"sendImagesToModel"_L1, s.sendImagesToModel},
    };
    // These three have no default value: without a key they read back as unset.
    putOptional(o, "temperature"_L1, s.temperature);
    putOptional(o, "topP"_L1, s.topP);
    putOptional(o, "maxTokens"_L1, s.maxTokens);
    return o;
}

// All three texts must be present, though each may be empty. Braced initialisers run left to
// right, so the error names the first missing key in that order.
SearchSource searchSourceFrom(const QJsonValue &value)
{
    const QJsonObject o = objectOf(value, "SearchSource");
    return SearchSource{Json::required(o, "title"_L1, Json::string), Json::required(o, "url"_L1, Json::string),
                        Json::required(o, "snippet"_L1, Json::string)};
}

// status is required here although the struct has a default for it, so a call without one is
// refused instead of being taken as running.
ToolCall toolCallFrom(const QJsonValue &value)
{
    const QJsonObject o = objectOf(value, "ToolCall");
    ToolCall c;
    c.id = Json::required(o, "id"_L1, Json::string);
    c.name = Json::required(o, "name"_L1, Json::string);
    c.arguments = Json::required(o, "arguments"_L1, Json::string);
    c.result = Json::optional(o, "result"_L1, Json::string);
    c.status = Json::required(o, "status"_L1, enumeration<ToolStatus>);
    c.duration = Json::optional(o, "duration"_L1, Json::real);
    return c;
}

// Only id, role, content and createdAt are required. An optional field may be missing or null, but
// one of the wrong type still fails the message, and with it the chat that holds it.
ChatMessage messageFrom(const QJsonValue &value)
{
    const QJsonObject o = objectOf(value, "ChatMessage");
    ChatMessage m;
    m.id = Json::required(o, "id"_L1, Json::uuid);
    m.role = Json::required(o, "role"_L1, enumeration<Role>);
    m.content = Json::required(o, "content"_L1, Json::string);
    m.reasoning = Json::optional(o, "reasoning"_L1, Json::string);
    m.modelID = Json::optional(o, "modelID"_L1, Json::string);
    // decodeDate takes no key, so the lambda drops the one that Json::required passes.
    m.createdAt =
        Json::required(o, "createdAt"_L1, [](const QJsonValue &v, QLatin1StringView) { return Json::decodeDate(v); });
    m.error = Json::optional(o, "error"_L1, Json::string);
    m.tokPerSec = Json::optional(o, "tokPerSec"_L1, Json::real);
    m.duration = Json::optional(o, "duration"_L1, Json::real);
    m.sources = Json::optional(o, "sources"_L1, [](const QJsonValue &v, QLatin1StringView key) {
        return listFrom<SearchSource>(v, key, searchSourceFrom);
    });
    m.toolCalls = Json::optional(o, "toolCalls"_L1, [](const QJsonValue &v, QLatin1StringView key) {
        return listFrom<ToolCall>(v, key, toolCallFrom);
    });
    m.attachments = Json::optional(o, "attachments"_L1, stringList);
    m.truncated = Json::optional(o, "truncated"_L1, Json::boolean);
    return m;
}

// Every field may be missing, and gets a fallback or stays unset, so an empty object is a valid
// chat. A value of the wrong type still throws, as does one bad message in the list.
Conversation conversationFrom(const QJsonValue &value, const QDateTime &now)
{
    const QJsonObject o = objectOf(value, "Conversation");
    const auto date = [](const QJsonValue &v, QLatin1StringView) { return Json::decodeDate(v); };
    Conversation c;
    // A chat without an id gets a new random one on each read, so decoding the same bytes twice
    // gives two different ids.
    c.id = Json::optional(o, "id"_L1, Json::uuid).value_or(QUuid::createUuid());
    c.title = Json::optional(o, "title"_L1, Json::string).value_or(QStringLiteral("Новый чат"));
    // The time comes from the caller, so all undated chats of one file get the same moment rather
    // than slightly different ones.
    c.createdAt = Json::optional(o, "createdAt"_L1, date).value_or(now);
    c.updatedAt = Json::optional(o, "updatedAt"_L1, date).value_or(now);
    c.pinned = Json::optional(o, "pinned"_L1, Json::boolean).value_or(false);
    c.modelID = Json::optional(o, "modelID"_L1, Json::string);
    c.providerID = Json::optional(o, "providerID"_L1, Json::uuid);
    c.messages = Json::optional(o, "messages"_L1, [](const QJsonValue &v, QLatin1StringView key) {
                     return listFrom<ChatMessage>(v, key, messageFrom);
                 }).value_or(QList<ChatMessage>{});
    c.agentMode = Json::optional(o, "agentMode"_L1, Json::boolean).value_or(false);
    return c;
}

Provider providerFrom(const QJsonValue &value)
{
    const QJsonObject o = objectOf(value, "Provider");
    Provider p;
    p.id = Json::required(o, "id"_L1, Json::uuid);
    p.name = Json::required(o, "name"_L1, Json::string);
    p.kind = Json::required(o, "kind"_L1, enumeration<ProviderKind>);
    p.baseURL = Json::required(o, "baseURL"_L1, Json::string);
    // A key found in the text is taken into the record, but toJson does not write it back, so
    // reading and saving again removes it from the text.
    p.apiKey = Json::optional(o, "apiKey"_L1, Json::string);
    p.enabled = Json::required(o, "enabled"_L1, Json::boolean);
    return p;
}

ModelInfo modelInfoFrom(const QJsonValue &value)
{
    const QJsonObject o = objectOf(value, "ModelInfo");
    ModelInfo m;
    m.id = Json::required(o, "id"_L1, Json::string);
    m.providerID = Json::required(o, "providerID"_L1, Json::uuid);
    // Json::integer refuses fractions: 4096 is read, 4096.5 fails the record.
    m.contextLength = Json::optional(o, "contextLength"_L1, Json::integer);
    m.supportsVision = Json::optional(o, "supportsVision"_L1, Json::boolean);
    return m;
}

// Starts from the defaults of AppSettings and overwrites only what the object holds: {"fontSize":
// 16} changes the size and leaves pdfMaxPages at 24. One value of the wrong type, or an unknown
// enum text, fails the whole object.
AppSettings settingsFrom(const QJsonValue &value)
{
    const QJsonObject o = objectOf(value, "AppSettings");
    AppSettings s;
    // A missing key or null leaves the field at its default. Fields that are themselves optional
    // are assigned directly below, since for them absence is a value.
    const auto take = [&o](QLatin1StringView key, auto &field, auto read) {
        if (auto v = Json::optional(o, key, read))
            field = *v;
    };
    take("theme"_L1, s.theme, enumeration<ThemeOption>);
    take("fontSize"_L1, s.fontSize, Json::real);
    take("systemPrompt"_L1, s.systemPrompt, Json::string);
    s.temperature = Json::optional(o, "temperature"_L1, Json::real);
    s.topP = Json::optional(o, "topP"_L1, Json::real);
    s.maxTokens = Json::optional(o, "maxTokens"_L1, Json::integer);
    take("contextMessages"_L1, s.contextMessages, Json::integer);
    take("enterToSend"_L1, s.enterToSend, Json::boolean);
    take("showReasoning"_L1, s.showReasoning, Json::boolean);
    take("reasoningEffort"_L1, s.reasoningEffort, enumeration<ReasoningEffort>);
    take("searchEnabled"_L1, s.searchEnabled, Json::boolean);
    take("searxngURL"_L1, s.searxngURL, Json::string);
    take("searchMaxResults"_L1, s.searchMaxResults, Json::integer);
    take("searchReadPages"_L1, s.searchReadPages, Json::boolean);
    take("agentMaxSteps"_L1, s.agentMaxSteps, Json::integer);
    take("agentAllowShell"_L1, s.agentAllowShell, Json::boolean);
    take("agentWorkDir"_L1, s.agentWorkDir, Json::string);
    take("ocrLanguages"_L1, s.ocrLanguages, Json::string);
    take("ocrQuality"_L1, s.ocrQuality, enumeration<OCRQuality>);
    take("pdfMaxPages"_L1, s.pdfMaxPages, Json::integer);
    take("pdfRenderScale"_L1, s.pdfRenderScale, Json::real);
    take("defaultRecognitionMode"_L1, s.defaultRecognitionMode, enumeration<RecognitionMode>);
    take("saveRecognizedMarkdown"_L1, s.saveRecognizedMarkdown, Json::boolean);
    take("sendImagesToModel"_L1, s.sendImagesToModel, Json::boolean);
    return s;
}

QByteArray encodeConversations(const QList<Conversation> &chats)
{
    return Json::encodeDocument(arrayOf(chats, [](const Conversation &c) { return toJson(c); }));
}

QByteArray encodeProviders(const QList<Provider> &providers)
{
    return Json::encodeDocument(arrayOf(providers, [](const Provider &p) { return toJson(p); }));
}

// Same text as the overload above, plus a mark on the providers whose id is in keyed. providerFrom
// ignores the mark; providersWithKeyringKey reads it.
QByteArray encodeProviders(const QList<Provider> &providers, const QSet<QUuid> &keyed)
{
    return Json::encodeDocument(arrayOf(providers, [&keyed](const Provider &p) {
        QJsonObject o = toJson(p);
        // No key is written for the others, because the reader takes a missing mark as false.
        if (keyed.contains(p.id))
            o.insert("keyInKeyring"_L1, true);
        return o;
    }));
}

// Lenient, unlike decodeProviders: an entry that is damaged or unmarked is passed over and the
// rest still count.
QSet<QUuid> providersWithKeyringKey(const QByteArray &bytes)
{
    QSet<QUuid> out;
    // Bytes that do not parse give a null document, whose array() is empty, so the loop does not
    // run and the set comes back empty.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        // toObject() and toBool() do not throw: an element that is no object acts as an empty one,
        // and a mark that is no boolean counts as false.
        if (o.value("keyInKeyring"_L1).toBool() && o.value("id"_L1).isString()) {
            if (const std::optional<QUuid> id = Json::parseUUID(o.value("id"_L1).toString()))
                out.insert(*id);
        }
    }
    return out;
}

QByteArray encodeSettings(const AppSettings &settings)
{
    return Json::encodeDocument(toJson(settings));
}

QByteArray encodeMessage(const ChatMessage &message)
{
    return Json::encodeDocument(toJson(message));
}

namespace {
// Parses and converts in one guarded step, so a syntax error and a bad field give the same empty
// result. Other exceptions, such as running out of memory, pass through.
template <typename T, typename F>
std::optional<T> decodeWith(const QByteArray &bytes, F &&convert)
{
    try {
        return convert(Json::parseDocument(bytes));
    } catch (const Json::DecodeError &) {
        return std::nullopt;
    }
}
} // namespace

// All or nothing: a single failed chat rejects the list, so a caller cannot mistake a partial list
// for the whole file.
std::optional<QList<Conversation>> decodeConversations(const QByteArray &bytes)
{
    ChatFile file = readConversations(bytes);
    if (file.failed > 0)
        return std::nullopt;
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(file.chats);
}

// Converts each chat on its own, so a bad one is dropped and counted while its neighbours survive.
// The result holds the good chats in file order, the number that failed, and the ids that could
// still be read from those.
ChatFile readConversationsExactly(const QByteArray &bytes)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray array;
    try {
        // Bytes that are no JSON array end here, before any thread starts.
        array = Json::array(Json::parseDocument(bytes), "conversations"_L1);
    } catch (const Json::DecodeError &) {
        return {};
    }
    // Turning the parsed document into records costs as much as parsing it (every text
    // becomes UTF-16), so a large chat file is converted in slices on several threads.
    // Only const reads of the shared document happen off this thread.
    const qsizetype count = array.size();
    // Below 64 chats everything stays on this thread; above that, one slice per ideal thread, from
    // one to eight.
    const int slices = count < 64 ? 1 : int(std::clamp<qsizetype>(QThread::idealThreadCount(), 1, 8));
    QList<Conversation> chats(count);
    // char and not bool: std::vector<bool> packs several flags into one byte, and slices writing
    // neighbouring flags at once would race. Separate char elements may be written from different
    // threads.
    std::vector<char> bad(size_t(count), 0);
    std::vector<std::optional<QUuid>> failedIds(static_cast<size_t>(count));
    Conversation *out = chats.data(); // detached once here, written by slice below
    // Declared after the buffers that the tasks use, so it is destroyed before them. If an
    // exception leaves this function early, the futures from std::async wait for their tasks while
    // the buffers still exist.
    std::vector<std::future<qsizetype>> done;
    // Handles the half-open range from..to and touches only those slots of out, bad and failedIds,
    // which is why no lock is needed. Returns its own failure count so that the threads share no
    // counter.
    const auto convert = [&array, out, &bad, &failedIds, &now](qsizetype from, qsizetype to) {
        qsizetype failed = 0;
        for (qsizetype i = from; i < to; ++i) {
            try {
                out[i] = conversationFrom(array.at(i), now);
            } catch (const Json::DecodeError &) {
                bad[size_t(i)] = 1;
                // An element that is no object, or has no id text, leaves its slot empty here.
                // There can thus be fewer ids than failures.
                const QJsonValue id = array.at(i).toObject().value("id"_L1);
                if (id.isString())
                    failedIds[size_t(i)] = Json::parseUUID(id.toString());
                ++failed;
            }
        }
        return failed;
    };
    // Rounds up so that the slices cover everything: 100 chats in 8 slices give a step of 13,
    // seven slices of 13 and a last one from 91 to 100. An empty array gives a step of 0 and no
    // work.
    const qsizetype step = (count + slices - 1) / std::max(slices, 1);
    // Starts at 1 because slice 0 runs on this thread below. std::launch::async forces a thread of
    // its own; the default policy could put the work off until get().
    for (int s = 1; s < slices; ++s) {
        const qsizetype from = s * step;
        const qsizetype to = std::min(count, from + step);
        if (from < to)
            done.push_back(std::async(std::launch::async, convert, from, to));
    }
    qsizetype failed = convert(0, std::min(count, step));
    // get() waits for the slice and rethrows anything other than a DecodeError. Only after this
    // loop may bad, failedIds and chats be read here.
    for (auto &slice : done)
        failed += slice.get();
    QList<QUuid> ids;
    if (failed > 0) {
        qsizetype i = 0;
        // The predicate ignores the chat and walks bad by position, so it relies on being called
        // once for each element from the first on. Failed slots hold default-made chats, which
        // must not reach the caller.
        chats.removeIf([&bad, &i](const Conversation &) { return bad[size_t(i++)] != 0; });
        for (const std::optional<QUuid> &id : failedIds) {
            if (id)
                ids.append(*id);
        }
    }
    return ChatFile{std::move(chats), failed, ids};
}

// Counts the objects directly inside the outer array by following nesting and strings alone. In
// [{"a":[{}]},{}] the inner object sits at depth 3, so the result is 2. A number means that the
// nesting closes, not that the text would parse as JSON. Bytes of multi-byte UTF-8 characters
// never equal a quote, bracket or backslash, so a scan by byte is enough.
std::optional<qsizetype> countChats(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    // The readers take a file that an editor began with a byte order mark.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        p += 3;
    while (p < end && isSpace(*p))
        ++p;
    if (p == end || *p != '[')
        return std::nullopt;
    ++p;
    qsizetype objects = 0;
    // The outer bracket is already consumed, so depth 1 means directly inside the array.
    int depth = 1;
    while (p < end) {
        const char c = *p;
        // Strings are skipped whole, since brackets in a message's text must not change the depth.
        if (c == '"') {
            // The end of the string: the next quote that no odd run of backslashes escapes.
            const char *q = p + 1;
            for (;;) {
                q = static_cast<const char *>(std::memchr(q, '"', size_t(end - q)));
                // No closing quote before the end means the text is cut off. This also covers an
                // opening quote as the last byte, where the search length is 0.
                if (!q)
                    return std::nullopt;
                const char *b = q;
                while (b > p + 1 && b[-1] == '\\')
                    --b;
                if ((q - b) % 2 == 0)
                    break;
                ++q;
            }
            p = q + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            if (depth == 1 && c == '{')
                ++objects;
            ++depth;
        } else if (c == '}' || c == ']') {
            // Breaks before ++p, so p stays on the bracket that closes the array, and the last
            // loop starts just behind it.
            if (--depth == 0)
                break;
        }
        ++p;
    }
    // The bytes ran out with something still open, as in a file written only in part.
    if (depth != 0)
        return std::nullopt;
    // Only whitespace may follow the array; anything else means this is not a single document.
    for (++p; p < end; ++p) {
        if (!isSpace(*p))
            return std::nullopt;
    }
    return objects;
}

// One bad provider makes listFrom throw, so the result is the full list or nothing.
std::optional<QList<Provider>> decodeProviders(const QByteArray &bytes)
{
    return decodeWith<QList<Provider>>(
        bytes, [](const QJsonValue &v) { return listFrom<Provider>(v, "providers"_L1, providerFrom); });
}

// An empty object gives the defaults, while an array or broken text gives nothing, so the caller
// can tell the two cases apart.
std::optional<AppSettings> decodeSettings(const QByteArray &bytes)
{
    return decodeWith<AppSettings>(bytes, settingsFrom);
}

std::optional<ChatMessage> decodeMessage(const QByteArray &bytes)
{
    return decodeWith<ChatMessage>(bytes, messageFrom);
}

} // namespace ModelsJson
