// A differential libFuzzer target for the chats file's readers: the fast decoder (simdjson
// On Demand, chat by chat) must give every input the verdict of the QJsonDocument reader it
// stands in for: the same chats in the same order and the same count of chats that did not
// read, or the file refused by both. What the readers make up for a chat that lacks it (a
// fresh id, the time of reading) is not compared. A disagreement prints both verdicts and
// aborts.
//
// Seeds are chats files written by the program's own writer:
// `QUENDRA_FUZZ_SEEDS=corpus/ fuzz_chat_file` writes them and exits; then
// `fuzz_chat_file -dict=tests/model/chat_file.dict -max_total_time=300 corpus/`.
#include "model/ModelsJson.h"
#include "support/FuzzSeeds.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QUuid uuid(int n)
{
    return QUuid(QStringLiteral("A1000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'767'225'600 + seconds, Qt::UTC);
}

ChatMessage message(int n, Role role, QString content)
{
    ChatMessage m;
    m.id = uuid(100 + n);
    m.role = role;
    m.content = std::move(content);
    m.createdAt = at(n);
    return m;
}

QList<QList<Conversation>> seedHistories()
{
    QList<QList<Conversation>> out;
    out.append(QList<Conversation>{});

    Conversation plain;
    plain.id = uuid(1);
    plain.title = QStringLiteral("Привет");
    plain.createdAt = at(0);
    plain.updatedAt = at(60);
    plain.messages = {message(1, Role::user, QStringLiteral("Как дела?")),
                      message(2, Role::assistant, QStringLiteral("Хорошо \"в кавычках\"\n\tи \\ обратная черта"))};
    out.append({plain});

    Conversation full = plain;
    full.id = uuid(2);
    full.pinned = true;
    full.agentMode = true;
    full.modelID = QStringLiteral("qwen3:8b");
    full.providerID = uuid(3);
    ChatMessage answer = message(3, Role::assistant, QStringLiteral("Ответ с эмодзи 😀 и \u2028 разделителем"));
    answer.reasoning = QStringLiteral("Рассуждение");
    answer.modelID = QStringLiteral("qwen3:8b");
    answer.error = QStringLiteral("⚠️ Ответ оборван");
    answer.tokPerSec = 42.5;
    answer.duration = 1.25;
    answer.truncated = true;
    answer.sources = QList<SearchSource>{
        {QStringLiteral("Заголовок"), QStringLiteral("https://example.org/a?b=c"), QStringLiteral("Фрагмент")}};
    answer.attachments = QStringList{QStringLiteral("/tmp/a.png"), QString()};
    ToolCall call;
    call.id = QStringLiteral("call_1");
    call.name = QStringLiteral("shell");
    call.arguments = QStringLiteral(R"({"command":"ls -la"})");
    call.result = QStringLiteral("total 0\n");
    call.status = ToolStatus::ok;
    call.duration = 0.5;
    ToolCall running = call;
    running.id = QStringLiteral("call_2");
    running.result.reset();
    running.status = ToolStatus::running;
    running.duration.reset();
    answer.toolCalls = QList<ToolCall>{call, running};
    full.messages = {message(1, Role::user, QStringLiteral("Сделай")), answer, message(5, Role::system, QString())};
    out.append({full});
    out.append({plain, full, plain});
    return out;
}

void writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    int n = 0;
    const auto put = [&](const QByteArray &bytes) {
        QFile file(folder + QStringLiteral("/seed-%1.json").arg(n++));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    };
    for (const QList<Conversation> &history : seedHistories()) {
        const QByteArray bytes = ModelsJson::encodeConversations(history);
        put(bytes);
        put(QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact));
    }
    // What the writer leaves out and the readers fill in, a bad chat among good ones, dates
    // as numbers, and values of keys the records do not know.
    put(R"([{},{"title":5},{"createdAt":800000000.5,"updatedAt":"2026-01-01T03:00:00.250+03:00"}])");
    put(R"([{"future":{"a":[1,2.5e3,-0,true,null,"\u00e9\ud83d\ude00"]},"messages":[]},[],"x",7,null])");
    put(R"([{"id":"a1000000-0000-0000-0000-00000000000f","title":"\u041f","pinned":null}])");
}

QByteArray dump(const ModelsJson::ChatFile &file)
{
    if (!file.chats)
        return "refused";
    return "failed " + QByteArray::number(file.failed) + "\n" + ModelsJson::encodeConversations(*file.chats);
}

[[noreturn]] void disagree(const char *what, const QByteArray &input, const ModelsJson::ChatFile &fast,
                           const ModelsJson::ChatFile &exact)
{
    std::fprintf(stderr, "readers disagree (%s)\ninput: %s\nfast: %s\nexact: %s\n", what, input.constData(),
                 dump(fast).constData(), dump(exact).constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    writeSeedsWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The fast reader gets the fuzzer's own buffer, sized exactly, so that a read past the
    // end of the file is caught.
    const QByteArrayView view(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray input = view.toByteArray();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ModelsJson::ChatFile fast = ModelsJson::readConversations(view);
    const ModelsJson::ChatFile exact = ModelsJson::readConversationsExactly(input);
    const ModelsJson::ChatFile again = ModelsJson::readConversationsExactly(input);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    if (fast.chats.has_value() != exact.chats.has_value())
        disagree("one refused the file", input, fast, exact);
    if (!exact.chats)
        return 0;
    if (fast.failed != exact.failed || fast.chats->size() != exact.chats->size())
        disagree("counts", input, fast, exact);
    // What was made up for a missing field: an id that differs between two readings, a date
    // within the readings' time.
    const auto madeUp = [&](const QDateTime &d) { return d >= before && d <= after; };
    for (qsizetype i = 0; i < exact.chats->size(); ++i) {
        Conversation &f = (*fast.chats)[i];
        const Conversation &e = exact.chats->at(i);
        if (e.id != again.chats->at(i).id)
            f.id = e.id;
        if (madeUp(e.createdAt) && madeUp(f.createdAt))
            f.createdAt = e.createdAt;
        if (madeUp(e.updatedAt) && madeUp(f.updatedAt))
            f.updatedAt = e.updatedAt;
        if (!(f == e))
            disagree("chat differs", input, fast, exact);
    }
    // The count of chats weighed before a save replaces the backup holds every object of a
    // list that reads.
    const std::optional<qsizetype> counted = ModelsJson::countChats(view);
    if (!counted || *counted < exact.chats->size() || *counted > exact.chats->size() + exact.failed)
        disagree("countChats", input, fast, exact);
    return 0;
}
