// Streams 100,000 deltas from the fake OpenAI-compatible server through streamChat and
// prints how fast the client takes them in. Figures only; nothing here passes or fails.
#include "client/ChatService.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    constexpr int kDeltas = 100'000;
    constexpr int kPerWrite = 500;

    FakeModelServer server;
    FakeReply reply;
    reply.contentType = "text/event-stream";
    QByteArray write;
    for (int i = 0; i < kDeltas; ++i) {
        write += "data: {\"choices\":[{\"delta\":{\"content\":\"слово" + QByteArray::number(i % 10) + " \"}}]}\n\n";
        if ((i + 1) % kPerWrite == 0) {
            reply.chunks.append({write, 0});
            write.clear();
        }
    }
    write += "data: [DONE]\n\n";
    reply.chunks.append({write, 0});
    server.enqueue(reply);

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

    std::printf("deltas received:            %lld of %d\n", static_cast<long long>(received), kDeltas);
    std::printf("wall time:                  %.3f s\n", seconds);
    std::printf("deltas per second:          %.0f\n", double(received) / seconds);
    std::printf("CPU per delta, GUI thread:  %.2f us (parsing and delivery)\n", threadCpu / double(received) * 1e6);
    std::printf("CPU per delta, process:     %.2f us (also Qt's network thread and the fake server)\n",
                processCpu / double(received) * 1e6);
    return received == kDeltas ? 0 : 1;
}
