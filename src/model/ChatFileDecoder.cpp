// The chats file straight into the records: the top-level list is cut into the byte ranges
// of its chats, and the chats are decoded in parallel from those ranges with simdjson's
// On Demand parser, each text converted once into a QString of its exact size. The reader
// built on QJsonDocument stays the judge: a chat that the fast path does not take as a whole
// (any error, a duplicate key, anything unusual) is decoded by it, and a file whose list
// cannot be cut goes to it whole, so every verdict is the one it gives.
#include "model/ModelsJson.h"

#include <QByteArrayView>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ModelsJson {

namespace {

namespace od = simdjson::ondemand;

// The fast path gives up; the exact reader decides.
struct Bail {};

[[noreturn]] void bail()
{
    throw Bail{};
}

struct Range {
    size_t begin = 0;
    size_t end = 0;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The end of the string whose opening quote is at `p`, past its closing quote; null when it
// never ends.
const char *stringEnd(const char *p, const char *end)
{
    const char *q = p + 1;
    for (;;) {
        q = static_cast<const char *>(std::memchr(q, '"', size_t(end - q)));
        if (!q)
            return nullptr;
        const char *b = q;
        while (b > p + 1 && b[-1] == '\\')
            --b;
        if ((q - b) % 2 == 0)
            return q + 1;
        ++q;
    }
}

// The byte ranges of the top-level list's elements, or nothing when the bytes are no list
// that can be cut (the exact reader then reads them whole). Only the structure is looked at:
// every element is validated by whoever decodes it, and between them only white space and
// single commas are allowed, as RFC 8259 says. `passed` is told how far the cut has come.
std::optional<std::vector<Range>> cutList(QByteArrayView bytes, const std::function<void(size_t)> &passed)
{
    const char *const start = bytes.data();
    const char *const end = start + bytes.size();
    const char *p = start;
    while (p < end && isSpace(*p))
        ++p;
    if (p == end || *p != '[')
        return std::nullopt;
    ++p;
    while (p < end && isSpace(*p))
        ++p;
    std::vector<Range> ranges;
    if (p < end && *p == ']') {
        ++p;
    } else {
        size_t lastReport = 0;
        for (;;) {
            if (p == end)
                return std::nullopt;
            const char *first = p;
            if (*p == '{' || *p == '[') {
                int depth = 0;
                while (p < end) {
                    const char c = *p;
                    if (c == '"') {
                        p = stringEnd(p, end);
                        if (!p)
                            return std::nullopt;
                        continue;
                    }
                    if (c == '{' || c == '[') {
                        ++depth;
                    } else if (c == '}' || c == ']') {
                        if (--depth == 0) {
                            ++p;
                            break;
                        }
                    }
                    ++p;
                }
                if (depth != 0)
                    return std::nullopt;
            } else if (*p == '"') {
                p = stringEnd(p, end);
                if (!p)
                    return std::nullopt;
            } else {
                while (p < end && !isSpace(*p) && *p != ',' && *p != ']')
                    ++p;
            }
            ranges.push_back(Range{size_t(first - start), size_t(p - start)});
            while (p < end && isSpace(*p))
                ++p;
            if (p == end)
                return std::nullopt;
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p != ',')
                return std::nullopt;
            ++p;
            while (p < end && isSpace(*p))
                ++p;
            if (passed && size_t(p - start) - lastReport >= (8u << 20)) {
                lastReport = size_t(p - start);
                passed(lastReport);
            }
        }
    }
    while (p < end && isSpace(*p))
        ++p;
    if (p != end)
        return std::nullopt;
    return ranges;
}

// Texts that recur across messages (model names, tool names, errors) share one QString
// instead of each holding a copy, and an optional one shares its box as well.
class Interner {
public:
    template <typename Make>
    RareOptional<QString> get(std::string_view text, Make make)
    {
        if (text.size() > 96)
            return make(text);
        for (Entry &e : m_entries) {
            if (e.used && e.text == text)
                return e.value;
        }
        Entry &slot = m_entries[m_next];
        m_next = (m_next + 1) % m_entries.size();
        slot.used = true;
        slot.text.assign(text);
        slot.value = make(text);
        return slot.value;
    }

private:
    struct Entry {
        bool used = false;
        std::string text;
        RareOptional<QString> value;
    };
    std::array<Entry, 16> m_entries;
    size_t m_next = 0;
};

// One decoding thread: a parser, a decoder of UTF-8, and what recurs.
class ChatDecoder {
public:
    explicit ChatDecoder(const QDateTime &now)
        : m_now(now)
    {
    }

    // Decodes the chat in `json`; Bail or a simdjson error when the fast path cannot.
    Conversation decode(const char *json, size_t length, size_t capacity)
    {
        od::document doc = m_parser.iterate(json, length, capacity);
        od::object object = doc.get_object();
        Conversation c = conversation(object);
        // Nothing may follow the chat's object.
        const char *after = nullptr;
        if (doc.current_location().get(after) != simdjson::OUT_OF_BOUNDS)
            bail();
        return c;
    }

private:
    // The UTF-8 text as a QString of exactly its UTF-16 length, allocated once.
    QString text(std::string_view utf8)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
        const size_t n = utf8.size();
        size_t units = 0;
        for (size_t i = 0; i < n; ++i)
            units += size_t((p[i] & 0xC0) != 0x80) + size_t(p[i] >= 0xF0);
        if (units == n)
            return QString::fromLatin1(utf8.data(), qsizetype(n));
        QString out(qsizetype(units), Qt::Uninitialized);
        const QChar *written = m_utf8.appendToBuffer(out.data(), QByteArrayView(utf8.data(), qsizetype(n)));
        // simdjson has validated the UTF-8, so the count is exact; anything else is a bail.
        if (m_utf8.hasError() || written - out.constData() != qsizetype(units))
            bail();
        return out;
    }

    RareOptional<QString> shared(std::string_view utf8)
    {
        return m_interner.get(utf8, [this](std::string_view t) { return text(t); });
    }

    QString sharedText(std::string_view utf8)
    {
        const RareOptional<QString> text = shared(utf8);
        return *text;
    }

    static bool isNull(od::value &v) { return v.is_null(); }
    static od::json_type typeOf(od::value &v) { return v.type(); }

    static std::string_view stringOf(od::value &v)
    {
        if (typeOf(v) != od::json_type::string)
            bail();
        return v.get_string();
    }

    static bool booleanOf(od::value &v)
    {
        if (typeOf(v) != od::json_type::boolean)
            bail();
        return v.get_bool();
    }

    // A number as QJsonDocument takes it: simdjson reads one that underflows as zero, which
    // QJsonDocument refuses as it refuses one that overflows; and every zero, "-0" and "-0e5"
    // too, is QJsonDocument's +0.
    static double numberOf(od::value &v)
    {
        const std::string_view token = v.raw_json_token();
        const double d = v.get_double();
        if (d == 0) {
            for (const char c : token) {
                if (c == 'e' || c == 'E')
                    break;
                if (c >= '1' && c <= '9')
                    bail();
            }
            return 0.0;
        }
        return d;
    }

    static double realOf(od::value &v)
    {
        if (typeOf(v) != od::json_type::number)
            bail();
        return numberOf(v);
    }

    static QUuid uuidOf(od::value &v)
    {
        const std::string_view s = stringOf(v);
        const auto id = Json::parseUUID(QLatin1StringView(s.data(), qsizetype(s.size())));
        if (!id)
            bail();
        return *id;
    }

    static QDateTime dateOf(od::value &v)
    {
        const od::json_type type = typeOf(v);
        std::optional<QDateTime> date;
        if (type == od::json_type::string) {
            const std::string_view s = v.get_string();
            date = Json::parseISODate(QLatin1StringView(s.data(), qsizetype(s.size())));
        } else if (type == od::json_type::number) {
            date = Json::dateFromReferenceSeconds(numberOf(v));
        }
        if (!date)
            bail();
        return *date;
    }

    template <typename E>
    static E enumOf(od::value &v)
    {
        const std::string_view s = stringOf(v);
        const auto &names = EnumInfo<E>::raw;
        for (size_t i = 0; i < names.size(); ++i) {
            if (s == names[i])
                return static_cast<E>(i);
        }
        bail();
    }

    // A value of a key the records do not know: read whole, so that nothing in it escapes the
    // validation the exact reader would do. Deep nesting is left to the exact reader.
    static void skip(od::value &v, int depth)
    {
        if (depth > 64)
            bail();
        switch (typeOf(v)) {
        case od::json_type::object:
            for (auto field : v.get_object()) {
                od::field f;
                if (std::move(field).get(f) != simdjson::SUCCESS)
                    bail();
                (void)std::string_view(f.unescaped_key());
                skip(f.value(), depth + 1);
            }
            return;
        case od::json_type::array:
            for (auto element : v.get_array()) {
                od::value e;
                if (std::move(element).get(e) != simdjson::SUCCESS)
                    bail();
                skip(e, depth + 1);
            }
            return;
        case od::json_type::string:
            (void)std::string_view(v.get_string());
            return;
        case od::json_type::number:
            (void)numberOf(v);
            return;
        case od::json_type::boolean:
            (void)bool(v.get_bool());
            return;
        case od::json_type::null:
            if (!v.is_null())
                bail();
            return;
        }
        bail();
    }

    // The array in `v` as a list of exactly its size, each element made by `make`.
    template <typename List, typename Make>
    static List listOf(od::value &v, Make make)
    {
        if (typeOf(v) != od::json_type::array)
            bail();
        od::array array = v.get_array();
        List list;
        list.reserve(qsizetype(size_t(array.count_elements())));
        for (auto element : array) {
            od::value e;
            if (std::move(element).get(e) != simdjson::SUCCESS)
                bail();
            list.append(make(e));
        }
        return list;
    }

    // Every field of an object once: `take` gets the known ones by their index in `keys`, a
    // repeated known key is left to the exact reader, and the others are read and dropped.
    template <size_t N, typename Take>
    static void fields(od::object &object, const std::array<std::string_view, N> &keys, Take take)
    {
        quint32 seen = 0;
        for (auto field : object) {
            od::field f;
            if (std::move(field).get(f) != simdjson::SUCCESS)
                bail();
            const std::string_view key = f.unescaped_key();
            const auto it = std::find(keys.begin(), keys.end(), key);
            if (it == keys.end()) {
                skip(f.value(), 1);
                continue;
            }
            const quint32 bit = 1u << quint32(it - keys.begin());
            if (seen & bit)
                bail();
            seen |= bit;
            od::value &v = f.value();
            // A null reads as the key's absence.
            if (isNull(v))
                continue;
            take(size_t(it - keys.begin()), v);
        }
    }

    static od::object objectOf(od::value &v)
    {
        if (typeOf(v) != od::json_type::object)
            bail();
        return v.get_object();
    }

    SearchSource source(od::value &v)
    {
        static constexpr std::array<std::string_view, 3> keys{"title", "url", "snippet"};
        od::object o = objectOf(v);
        SearchSource s;
        quint32 present = 0;
        fields(o, keys, [&](size_t k, od::value &x) {
            QString value = text(stringOf(x));
            (k == 0 ? s.title : k == 1 ? s.url : s.snippet) = std::move(value);
            present |= 1u << k;
        });
        if (present != 7)
            bail();
        return s;
    }

    ToolCall toolCall(od::value &v)
    {
        static constexpr std::array<std::string_view, 6> keys{"id",     "name",   "arguments",
                                                              "result", "status", "duration"};
        od::object o = objectOf(v);
        ToolCall c;
        quint32 present = 0;
        fields(o, keys, [&](size_t k, od::value &x) {
            present |= 1u << k;
            switch (k) {
            case 0:
                c.id = sharedText(stringOf(x));
                break;
            case 1:
                c.name = sharedText(stringOf(x));
                break;
            case 2:
                c.arguments = text(stringOf(x));
                break;
            case 3:
                c.result = text(stringOf(x));
                break;
            case 4:
                c.status = enumOf<ToolStatus>(x);
                break;
            case 5:
                c.duration = realOf(x);
                break;
            }
        });
        // id, name, arguments and status are required.
        if ((present & 0b10111) != 0b10111)
            bail();
        return c;
    }

    ChatMessage message(od::value &v)
    {
        static constexpr std::array<std::string_view, 13> keys{
            "id",        "role",     "content", "reasoning", "modelID",     "createdAt", "error",
            "tokPerSec", "duration", "sources", "toolCalls", "attachments", "truncated"};
        od::object o = objectOf(v);
        ChatMessage m;
        quint32 present = 0;
        fields(o, keys, [&](size_t k, od::value &x) {
            present |= 1u << k;
            switch (k) {
            case 0:
                m.id = uuidOf(x);
                break;
            case 1:
                m.role = enumOf<Role>(x);
                break;
            case 2:
                m.content = text(stringOf(x));
                break;
            case 3:
                m.reasoning = text(stringOf(x));
                break;
            case 4:
                m.modelID = shared(stringOf(x));
                break;
            case 5:
                m.createdAt = dateOf(x);
                break;
            case 6:
                m.error = shared(stringOf(x));
                break;
            case 7:
                m.tokPerSec = realOf(x);
                break;
            case 8:
                m.duration = realOf(x);
                break;
            case 9:
                m.sources = listOf<QList<SearchSource>>(x, [this](od::value &e) { return source(e); });
                break;
            case 10:
                m.toolCalls = listOf<QList<ToolCall>>(x, [this](od::value &e) { return toolCall(e); });
                break;
            case 11:
                m.attachments = listOf<QStringList>(x, [this](od::value &e) { return text(stringOf(e)); });
                break;
            case 12:
                m.truncated = booleanOf(x);
                break;
            }
        });
        // id, role, content and createdAt are required.
        if ((present & 0b100111) != 0b100111)
            bail();
        return m;
    }

    Conversation conversation(od::object &o)
    {
        static constexpr std::array<std::string_view, 9> keys{
            "id", "title", "createdAt", "updatedAt", "pinned", "modelID", "providerID", "messages", "agentMode"};
        Conversation c;
        std::optional<QUuid> id;
        std::optional<QString> title;
        std::optional<QDateTime> created;
        std::optional<QDateTime> updated;
        fields(o, keys, [&](size_t k, od::value &x) {
            switch (k) {
            case 0:
                id = uuidOf(x);
                break;
            case 1:
                title = text(stringOf(x));
                break;
            case 2:
                created = dateOf(x);
                break;
            case 3:
                updated = dateOf(x);
                break;
            case 4:
                c.pinned = booleanOf(x);
                break;
            case 5:
                c.modelID = sharedText(stringOf(x));
                break;
            case 6:
                c.providerID = uuidOf(x);
                break;
            case 7:
                c.messages = listOf<QList<ChatMessage>>(x, [this](od::value &e) { return message(e); });
                break;
            case 8:
                c.agentMode = booleanOf(x);
                break;
            }
        });
        c.id = id.value_or(QUuid::createUuid());
        c.title = title.value_or(QStringLiteral("Новый чат"));
        c.createdAt = created.value_or(m_now);
        c.updatedAt = updated.value_or(m_now);
        return c;
    }

    QDateTime m_now;
    od::parser m_parser;
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    Interner m_interner;
};

enum class Verdict { ok, failed, notJson };

// The id a chat's object names, if it names a valid one.
std::optional<QUuid> namedId(const QJsonValue &chat)
{
    const QJsonValue id = chat.toObject().value(QLatin1StringView("id"));
    return id.isString() ? Json::parseUUID(id.toString()) : std::nullopt;
}

// The exact reader on one element of the list: the verdict the whole document would get.
Verdict decodeExactly(QByteArrayView element, const QDateTime &now, Conversation &out, std::optional<QUuid> &failedId)
{
    QByteArray wrapped;
    wrapped.reserve(element.size() + 2);
    wrapped.append('[').append(element).append(']');
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return Verdict::notJson;
    try {
        out = conversationFrom(doc.array().at(0), now);
        return Verdict::ok;
    } catch (const Json::DecodeError &) {
        failedId = namedId(doc.array().at(0));
        return Verdict::failed;
    }
}

// What decoding a list gave, chat by chat; the good chats went to the caller as they came.
struct Decoded {
    bool notJson = false;
    std::vector<char> bad;
    std::vector<std::optional<QUuid>> failedIds;

    [[nodiscard]] qsizetype failed() const { return qsizetype(std::count(bad.begin(), bad.end(), char(1))); }
    [[nodiscard]] QList<QUuid> ids() const
    {
        QList<QUuid> out;
        for (size_t i = 0; i < bad.size(); ++i) {
            if (bad[i] && failedIds[i])
                out.append(*failedIds[i]);
        }
        return out;
    }
};

// Decodes every chat of the list in `bytes`, of which `capacity` bytes may be read (simdjson
// reads a little past what it parses). `prepare(count)` hears how many there are before the
// first is decoded; each chat that reads goes to `take(index, chat)`, from any of the decoding
// threads; `release(from, to)` hears of each range once it is done with. Nothing when the list
// cannot be cut (the exact reader then reads the bytes whole).
template <typename Prepare, typename Take>
std::optional<Decoded> decodeEach(QByteArrayView bytes, size_t capacity,
                                  const std::function<void(size_t, size_t)> &release, const Prepare &prepare,
                                  const Take &take)
{
    const std::optional<std::vector<Range>> ranges = cutList(bytes, {});
    if (!ranges)
        return std::nullopt;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const size_t count = ranges->size();
    prepare(count);
    Decoded result;
    result.bad.assign(count, 0);
    result.failedIds.resize(count);
    std::atomic<bool> notJson{false};
    std::atomic<size_t> next{0};

    // The bytes before every chat still being decoded are given back in a few large pieces:
    // one call per chat made the threads queue for the kernel's lock on the address space and
    // flush each other's address caches.
    std::mutex releasing;
    std::vector<char> done(release ? count : 0, 0);
    size_t frontier = 0;
    size_t releasedTo = 0;
    const auto passed = [&](size_t i) {
        const std::lock_guard lock(releasing);
        done[i] = 1;
        while (frontier < count && done[frontier])
            ++frontier;
        const size_t upTo = frontier < count ? (*ranges)[frontier].begin : size_t(bytes.size());
        if (upTo - releasedTo >= (8u << 20) || frontier == count) {
            release(releasedTo, upTo);
            releasedTo = upTo;
        }
    };

    const auto work = [&]() {
        ChatDecoder decoder(now);
        std::string padded;
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || notJson.load(std::memory_order_relaxed))
                return;
            const Range r = (*ranges)[i];
            const char *json = bytes.data() + r.begin;
            const size_t length = r.end - r.begin;
            // The bytes after the chat serve as simdjson's padding, except near the end of
            // bytes without room, where the chat is copied into a buffer with room.
            size_t room = capacity - r.begin;
            if (room < length + simdjson::SIMDJSON_PADDING) {
                padded.assign(json, length);
                padded.resize(length + simdjson::SIMDJSON_PADDING, ' ');
                json = padded.data();
                room = padded.size();
            }
            Conversation chat;
            bool good = false;
            if (bytes.data()[r.begin] == '{') {
                try {
                    chat = decoder.decode(json, length, room);
                    good = true;
                } catch (const Bail &) {
                } catch (const simdjson::simdjson_error &) {
                }
            }
            if (!good) {
                const Verdict verdict =
                    decodeExactly(bytes.sliced(qsizetype(r.begin), qsizetype(length)), now, chat, result.failedIds[i]);
                if (verdict == Verdict::notJson)
                    notJson = true;
                else if (verdict == Verdict::failed)
                    result.bad[i] = 1;
                good = verdict == Verdict::ok;
            }
            if (good)
                take(i, std::move(chat));
            if (release)
                passed(i);
        }
    };

    const bool large = count >= 16 && bytes.size() >= (1 << 20);
    const int threads = large ? std::clamp(QThread::idealThreadCount(), 1, 8) : 1;
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &h : helpers)
        h.join();
    result.notJson = notJson;
    return result;
}

ChatFile decodeChats(QByteArrayView bytes, size_t capacity, const std::function<void(size_t, size_t)> &release)
{
    QList<Conversation> chats;
    Conversation *out = nullptr;
    const std::optional<Decoded> decoded = decodeEach(
        bytes, capacity, release,
        [&chats, &out](size_t count) {
            chats.resize(qsizetype(count));
            out = chats.data(); // detached once here, written by the decoding threads
        },
        [&out](size_t i, Conversation &&chat) { out[i] = std::move(chat); });
    if (!decoded)
        return readConversationsExactly(bytes.toByteArray());
    if (decoded->notJson)
        return {};
    const qsizetype failed = decoded->failed();
    if (failed > 0) {
        size_t i = 0;
        chats.removeIf([&decoded, &i](const Conversation &) { return decoded->bad[i++] != 0; });
    }
    return ChatFile{std::move(chats), failed, decoded->ids()};
}

// A file's bytes in memory of this process, with room for simdjson's padding after them.
// Anonymous memory: pages given back read as zeros, where pages of a mapped file that another
// program shortened meanwhile would kill the reader.
class FileBytes final {
public:
    FileBytes() = default;
    ~FileBytes()
    {
        if (m_data)
            ::munmap(m_data, m_mapped);
    }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    // What reading the file gave: the outcome, and for `ok` the bytes in data().
    ChatFileRead::Outcome read(const QString &path, FileStamp &stamp, bool &changed)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? ChatFileRead::Outcome::missing : ChatFileRead::Outcome::unreadable;
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        struct stat before {};
        if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode))
            return ChatFileRead::Outcome::unreadable;
        stamp = stampOf(before);
        m_size = size_t(before.st_size);
        if (m_size == 0)
            return ChatFileRead::Outcome::empty;
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        m_mapped = (m_size + simdjson::SIMDJSON_PADDING + page - 1) / page * page;
        void *memory = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            m_mapped = 0;
            return ChatFileRead::Outcome::unreadable;
        }
        m_data = static_cast<char *>(memory);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // A large file is read in parts by several threads: the copies out of the page cache
        // and the faults on the fresh pages share the cores, as the mapping's did.
        constexpr size_t partSize = 8u << 20;
        const size_t parts = (m_size + partSize - 1) / partSize;
        std::atomic<int> failure{0}; // 1: a read failed, 2: the file is shorter than it was
        std::atomic<size_t> nextPart{0};
        const auto reader = [&] {
            for (size_t part = nextPart++; part < parts; part = nextPart++) {
                size_t done = part * partSize;
                const size_t end = std::min(m_size, done + partSize);
                while (done < end && failure.load(std::memory_order_relaxed) == 0) {
                    const ssize_t n = ::pread(fd, m_data + done, end - done, off_t(done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        failure = n == 0 ? 2 : 1;
                        return;
                    }
                    done += size_t(n);
                }
            }
        };
        const size_t helpers = std::min<size_t>(parts, size_t(std::clamp(QThread::idealThreadCount(), 1, 8))) - 1;
        std::vector<std::thread> threads;
        threads.reserve(helpers);
        for (size_t t = 0; t < helpers; ++t)
            threads.emplace_back(reader);
        reader();
        for (std::thread &t : threads)
            t.join();
        if (failure != 0) {
            changed = failure == 2;
            return ChatFileRead::Outcome::unreadable;
        }
        // Longer now, or written to, or replaced in place while it was read: its bytes need
        // not be any one version of it.
        char more = 0;
        struct stat after {};
        if (::pread(fd, &more, 1, off_t(m_size)) != 0 || ::fstat(fd, &after) != 0 || !(stampOf(after) == stamp) ||
            after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
            changed = true;
            return ChatFileRead::Outcome::unreadable;
        }
        return ChatFileRead::Outcome::ok;
    }

    [[nodiscard]] QByteArrayView bytes() const { return {m_data, qsizetype(m_size)}; }
    [[nodiscard]] size_t capacity() const { return m_mapped; }

    // Gives back the whole pages inside [from, to) once the decoding is done with them, so
    // that the file and its records are not in memory at once.
    void release(size_t from, size_t to) const
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t first = (from + page - 1) / page * page;
        const size_t last = std::min(to, m_size) / page * page;
        if (first < last)
            ::madvise(m_data + first, last - first, MADV_DONTNEED);
    }

    static FileStamp stampOf(const struct stat &st)
    {
        return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                         qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }

private:
    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
};

} // namespace

ChatFile readConversations(QByteArrayView bytes)
{
    return decodeChats(bytes, size_t(bytes.size()), {});
}

FileStamp stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return FileBytes::stampOf(st);
}

ChatFileRead readConversationsFile(const QString &path)
{
    ChatFileRead read;
    FileBytes bytes;
    read.outcome = bytes.read(path, read.stamp, read.changed);
    if (read.outcome != ChatFileRead::Outcome::ok)
        return read;
    read.size = bytes.bytes().size();
    read.file =
        decodeChats(bytes.bytes(), bytes.capacity(), [&bytes](size_t from, size_t to) { bytes.release(from, to); });
    return read;
}

ChatIdentity identityOf(const Conversation &chat)
{
    ChatIdentity identity;
    identity.chat = chat.id;
    if (!chat.messages.isEmpty())
        identity.firstMessage = chat.messages.first().id;
    identity.worthKeeping = !chat.messages.isEmpty() || chat.pinned;
    return identity;
}

ChatIdentities readChatIdentities(const QString &path)
{
    ChatIdentities out;
    FileBytes bytes;
    bool changed = false;
    out.outcome = bytes.read(path, out.stamp, changed);
    if (out.outcome != ChatFileRead::Outcome::ok)
        return out;
    std::vector<std::optional<ChatIdentity>> found;
    const std::optional<Decoded> decoded = decodeEach(
        bytes.bytes(), bytes.capacity(), [&bytes](size_t from, size_t to) { bytes.release(from, to); },
        [&found](size_t count) { found.resize(count); },
        [&found](size_t i, Conversation &&chat) { found[i] = identityOf(chat); });
    if (!decoded) {
        // A list that cannot be cut goes to the exact reader whole, as when it is loaded.
        const ChatFile file = readConversationsExactly(bytes.bytes().toByteArray());
        if (!file.chats) {
            out.outcome = ChatFileRead::Outcome::unreadable;
            return out;
        }
        for (const Conversation &c : *file.chats)
            out.whole.append(identityOf(c));
        out.failed = file.failed;
        return out;
    }
    if (decoded->notJson) {
        out.outcome = ChatFileRead::Outcome::unreadable;
        return out;
    }
    for (const std::optional<ChatIdentity> &entry : found) {
        if (entry)
            out.whole.append(*entry);
    }
    out.failed = decoded->failed();
    return out;
}

} // namespace ModelsJson
