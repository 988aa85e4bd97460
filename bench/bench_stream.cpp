// Streaming figures: how fast the client takes in 100,000 deltas from the fake
// OpenAI-compatible server, and what a streamed answer costs the GUI thread per delta in a
// store holding 10 and 1,000 chats of 50 messages (the store alone, and the whole road from
// the socket through the engine into the store's announcement). Figures only; nothing here
// passes or fails.
#include "client/ChatService.h"
#include "engine/ChatEngine.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QCoro::Task<qint64> consume(ChatStream *stream)
{
    qint64 count = 0;
    while (const auto delta = co_await stream->next())
        count += delta->content ? 1 : 0;
    co_return count;
}

// An event-stream reply of `deltas` content pieces, `perWrite` of them per write.
FakeReply streamOf(int deltas, int perWrite)
{
    FakeReply reply;
    reply.contentType = "text/event-stream";
    QByteArray write;
    for (int i = 0; i < deltas; ++i) {
        write += "data: {\"choices\":[{\"delta\":{\"content\":\"слово" + QByteArray::number(i % 10) + " \"}}]}\n\n";
        if ((i + 1) % perWrite == 0) {
            reply.chunks.append({write, 0});
            write.clear();
        }
    }
    write += "data: [DONE]\n\n";
    reply.chunks.append({write, 0});
    return reply;
}

void clientThroughput()
{
    constexpr int kDeltas = 100'000;
    FakeModelServer server;
    server.enqueue(streamOf(kDeltas, 500));

    Provider provider;
    provider.id = QUuid::createUuid();
    provider.kind = ProviderKind::openai;
    provider.baseURL = server.url(QStringLiteral("/v1"));
    OutboundMessage question;
    question.role = QStringLiteral("user");
    question.content = QStringLiteral("bench");

    const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    const std::unique_ptr<ChatStream> stream = ChatService::streamChat(provider, QStringLiteral("m"), {question});
    const qint64 received = QCoro::waitFor(consume(stream.get()));
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double threadCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;

    std::printf("client alone\n");
    std::printf("  deltas received:            %lld of %d\n", static_cast<long long>(received), kDeltas);
    std::printf("  wall time:                  %.3f s\n", seconds);
    std::printf("  deltas per second:          %.0f\n", double(received) / seconds);
    std::printf("  CPU per delta, GUI thread:  %.2f us (parsing and delivery)\n", threadCpu / double(received) * 1e6);
    std::printf("  CPU per delta, process:     %.2f us (also Qt's network thread and the fake server)\n",
                processCpu / double(received) * 1e6);
}

QList<Conversation> storedChats(int chats, int messages)
{
    QList<Conversation> out;
    const QString text = QString(400, QChar(u'ж'));
    for (int c = 0; c < chats; ++c) {
        Conversation chat;
        chat.id = QUuid::createUuid();
        chat.title = QStringLiteral("чат %1").arg(c);
        chat.createdAt = QDateTime::currentDateTimeUtc();
        chat.updatedAt = chat.createdAt;
        for (int m = 0; m < messages; ++m)
            chat.messages.append(ChatMessage(m % 2 ? Role::assistant : Role::user, text));
        out.append(chat);
    }
    return out;
}

void storeCost(int chats)
{
    constexpr int kMessages = 50;
    constexpr int kDeltas = 20'000;
    // A debounced save takes a snapshot of the chats at most every 2 s; at 50 pieces a second
    // that is one snapshot, and one copy-on-write of what the next piece touches, per 100
    // pieces. The loop holds such a snapshot itself, as the writer would.
    constexpr int kPiecesPerSnapshot = 100;

    StoreFixture fixture;
    fixture.put(QStringLiteral("conversations.json"), ModelsJson::encodeConversations(storedChats(chats, kMessages)));
    FakeModelServer server;
    std::unique_ptr<AppStore> store = fixture.open();
    Provider provider{QUuid::createUuid(),
                      QStringLiteral("bench"),
                      ProviderKind::openai,
                      server.url(QStringLiteral("/v1")),
                      {},
                      true};
    store->addProvider(provider);
    while (!store->modelsLoading().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The streamed chat sits in the middle of the list, not at its front.
    const QUuid target = store->conversations().at(store->conversations().size() / 2).id;
    store->setSelectedChatID(target);
    store->setModel(store->allModels().value(0), target);
    qint64 announced = 0;
    QObject::connect(store.get(), &AppStore::changed, store.get(),
                     [&announced](const StoreChange &c) { announced += c.messages.size(); });

    // The store alone: one piece appended and announced, without and with a save's snapshot
    // now and then.
    ChatMessage answer(Role::assistant, QString());
    store->appendMessage(target, answer);
    const QString piece = QStringLiteral("слово ");
    const auto appendPieces = [&](int snapshotEvery) {
        double spent = 0;
        QList<Conversation> snapshot;
        for (int i = 0; i < kDeltas; ++i) {
            if (snapshotEvery > 0 && i % snapshotEvery == 0)
                snapshot = store->conversations();
            const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            store->appendToMessage(target, answer.id, piece, std::nullopt);
            spent += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        }
        return spent / kDeltas * 1e6;
    };
    const double alone = appendPieces(0);
    const double withSnapshots = appendPieces(kPiecesPerSnapshot);
    store->deleteMessages({answer.id});

    // The whole road: the fake server streams an answer through the client and the engine.
    server.enqueue(streamOf(kDeltas, 50));
    announced = 0;
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    if (!store->send(QStringLiteral("вопрос"), {})) {
        std::printf("  %4d chats: the answer did not start\n", chats);
        return;
    }
    while (store->isGenerating())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double whole = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    std::printf("  %4d chats x %d messages: store %5.2f us, with snapshots %5.2f us; whole road %5.2f us "
                "(%lld pieces announced in %.2f s)\n",
                chats, kMessages, alone, withSnapshots, whole / kDeltas * 1e6, static_cast<long long>(announced),
                seconds);
    settle(*store);
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    clientThroughput();
    std::printf("GUI-thread CPU per streamed delta in a store: the store's part alone, the same with a save's\n"
                "snapshot of the chats every 100 deltas, and the whole road from the socket through the engine\n");
    storeCost(10);
    storeCost(1000);
    return 0;
}
