// Streaming figures: how fast the client takes in 100,000 deltas from the fake
// OpenAI-compatible server; what a streamed answer costs the GUI thread per delta in a
// store holding 10 and 1,000 chats of 50 messages (the store alone, and the whole road from
// the socket through the engine into the store's announcement); and what the main window
// adds to that road per piece streamed at 5,000 pieces a second into an answer that already
// holds 50 KB, 800 KB or 8 MB. Figures only; nothing here passes or fails.
#include "client/ChatService.h"
#include "engine/ChatEngine.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/chat/TranscriptView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ThemeApplier.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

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

// The fake server as the store's one provider, its models listed.
void addServer(AppStore &store, const FakeModelServer &server)
{
    Provider provider{QUuid::createUuid(),
                      QStringLiteral("bench"),
                      ProviderKind::openai,
                      server.url(QStringLiteral("/v1")),
                      {},
                      true};
    store.addProvider(provider);
    while (!store.modelsLoading().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
    addServer(*store, server);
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

// A long answer as models write them: paragraphs with inline marks, headings, lists, code,
// tables and quotes in a seeded mix, until it holds `bytes` of UTF-8.
QString answerText(qsizetype bytes, quint32 seed, const QString &shape)
{
    // Or one block that grows all along: a fenced code block, a paragraph without a break, a
    // list, a table, or a quote of paragraphs.
    if (shape == QLatin1String("code") || shape == QLatin1String("paragraph") || shape == QLatin1String("list") ||
        shape == QLatin1String("table") || shape == QLatin1String("quote")) {
        QString text = shape == QLatin1String("code")    ? QStringLiteral("```cpp\n")
                       : shape == QLatin1String("table") ? QStringLiteral("| Ключ | Значение | Описание |\n"
                                                                          "| --- | ---: | --- |\n")
                                                         : QString();
        for (int n = 0; text.size() < bytes; ++n) {
            if (shape == QLatin1String("code"))
                text += QStringLiteral("    auto value_%1 = compute(items[%1], %1); // шаг %1\n").arg(n);
            else if (shape == QLatin1String("paragraph"))
                text += QStringLiteral("слово **%1** и `код` ещё ").arg(n);
            else if (shape == QLatin1String("list"))
                text += QStringLiteral("- пункт **%1** с `кодом` и *курсивом*, ещё слова\n").arg(n);
            else if (shape == QLatin1String("table"))
                text += QStringLiteral("| ключ_%1 | %1 | описание **строки** %1 |\n").arg(n);
            else
                text += (n % 4 == 3 ? QStringLiteral(">\n") : QString()) +
                        QStringLiteral("> строка цитаты %1 с **жирным** и `кодом`\n").arg(n);
        }
        return text;
    }
    QRandomGenerator random(seed);
    static const QStringList words{QStringLiteral("модель"),   QStringLiteral("ответ"),
                                   QStringLiteral("контекст"), QStringLiteral("**поток**"),
                                   QStringLiteral("`токен`"),  QStringLiteral("сервер"),
                                   QStringLiteral("*запрос*"), QStringLiteral("данные"),
                                   QStringLiteral("value"),    QStringLiteral("[ссылка](https://example.com/a)"),
                                   QStringLiteral("функция"),  QStringLiteral("результат")};
    const auto sentence = [&](int count) {
        QString out;
        for (int i = 0; i < count; ++i)
            out += words.at(random.bounded(int(words.size()))) + (i + 1 < count ? u' ' : u'.');
        return out;
    };
    QString text;
    qsizetype have = 0;
    int section = 0;
    while (have < bytes) {
        QString block;
        const int kind = random.bounded(20);
        if (kind == 0) {
            block = QStringLiteral("## Раздел %1\n\n").arg(++section);
        } else if (kind <= 2) {
            const int items = 3 + random.bounded(30);
            const bool ordered = random.bounded(2) == 0;
            for (int i = 0; i < items; ++i)
                block += (ordered ? QString::number(i + 1) + QStringLiteral(". ") : QStringLiteral("- ")) +
                         sentence(4 + random.bounded(12)) + u'\n';
            block += u'\n';
        } else if (kind == 3) {
            block = QStringLiteral("```cpp\n");
            const int lines = 4 + random.bounded(40);
            for (int i = 0; i < lines; ++i)
                block += QStringLiteral("    auto value_%1 = compute(items[%1], %2); // шаг %1\n")
                             .arg(i)
                             .arg(random.bounded(1000));
            block += QStringLiteral("```\n\n");
        } else if (kind == 4) {
            block = QStringLiteral("| Ключ | Значение | Описание |\n| --- | ---: | --- |\n");
            const int rows = 2 + random.bounded(12);
            for (int i = 0; i < rows; ++i)
                block += QStringLiteral("| ключ_%1 | %2 | %3 |\n").arg(i).arg(random.bounded(10000)).arg(sentence(3));
            block += u'\n';
        } else if (kind == 5) {
            block = QStringLiteral("> ") + sentence(10 + random.bounded(30)) + QStringLiteral("\n\n");
        } else {
            const int sentences = 1 + random.bounded(6);
            for (int i = 0; i < sentences; ++i)
                block += sentence(5 + random.bounded(15)) + u' ';
            block += QStringLiteral("\n\n");
        }
        have += block.toUtf8().size();
        text += block;
    }
    return text;
}

QByteArray deltaEvent(const QString &content)
{
    const QJsonObject delta{{QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("delta"), delta}};
    const QJsonObject event{{QStringLiteral("choices"), QJsonArray{choice}}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// The answer's first `bytes` (of UTF-8) arrive at once in large deltas, and are shown before
// the next `pieces` pieces (of 1 to 12 characters, 5 to a write, one write a millisecond: 5,000
// a second) come: those are what is measured, for an answer that holds `bytes` already.
struct PacedAnswer {
    FakeReply reply;
    qsizetype measuredFrom = 0;
    qsizetype size = 0;
    int pieces = 0;
};

PacedAnswer pacedAnswer(qsizetype bytes, int pieces, quint32 seed, const QString &shape)
{
    const QString text = answerText(bytes + qsizetype(pieces) * 24, seed, shape);
    PacedAnswer out;
    out.reply.contentType = "text/event-stream";
    qsizetype at = 0;
    for (qsizetype have = 0; at < text.size() && have < bytes; ++at)
        have += text.at(at).unicode() < 0x80    ? 1
                : text.at(at).isSurrogate()     ? 2
                : text.at(at).unicode() < 0x800 ? 2
                                                : 3;
    out.measuredFrom = at;
    QByteArray write;
    for (qsizetype from = 0; from < out.measuredFrom; from += 16 * 1024)
        write += deltaEvent(text.mid(from, std::min<qsizetype>(16 * 1024, out.measuredFrom - from)));
    if (!write.isEmpty())
        out.reply.chunks.append({write, 0});
    write.clear();
    QRandomGenerator random(seed * 31 + 1);
    for (int i = 0; i < pieces && at < text.size(); ++i) {
        const qsizetype length = std::min<qsizetype>(1 + random.bounded(12), text.size() - at);
        write += deltaEvent(text.mid(at, length));
        at += length;
        ++out.pieces;
        if ((i + 1) % 5 == 0 || i + 1 == pieces) {
            // The first paced write waits long enough for the start to be shown.
            out.reply.chunks.append({write, i < 5 ? 500 : 1});
            write.clear();
        }
    }
    if (!write.isEmpty())
        out.reply.chunks.append({write, 1});
    out.size = at;
    out.reply.chunks.append({"data: [DONE]\n\n", 1});
    return out;
}

// What one answer cost: the GUI thread's CPU per measured piece, the pieces a second that came
// meanwhile, and the transcript's layouts of the row (with a window).
struct Streamed {
    double perPiece = -1;
    double rate = 0;
    qint64 layouts = 0;
};

// Streams one answer through the store.
Streamed streamThrough(AppStore &store, FakeModelServer &server, const PacedAnswer &answer, const TranscriptView *view)
{
    server.enqueue(answer.reply);
    const QUuid chat = *store.selectedChatID();
    double start = -1;
    double stop = -1;
    QElapsedTimer wall;
    qint64 layoutsAtStart = 0;
    Streamed out;
    const QMetaObject::Connection watch =
        QObject::connect(&store, &AppStore::changed, &store, [&](const StoreChange &) {
            const Conversation *c = store.chat(chat);
            if (!c || c->messages.isEmpty() || c->messages.last().role != Role::assistant || stop >= 0)
                return;
            const qsizetype size = c->messages.last().content.size();
            if (start < 0 && size > answer.measuredFrom) {
                start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                wall.start();
                layoutsAtStart = view ? view->rowLayouts() : 0;
            }
            if (size >= answer.size) {
                stop = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                out.rate = double(answer.pieces) / std::max(1e-9, double(wall.nsecsElapsed()) / 1e9);
                out.layouts = view ? view->rowLayouts() - layoutsAtStart : 0;
            }
        });
    if (!store.send(QStringLiteral("Напиши длинный ответ"), {})) {
        std::printf("  the answer did not start\n");
        return out;
    }
    while (store.isGenerating())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(watch);
    if (start < 0 || stop < 0) {
        const Conversation *c = store.chat(chat);
        std::printf(
            "  the answer ended at %lld of %lld characters %s\n",
            c && !c->messages.isEmpty() ? qlonglong(c->messages.last().content.size()) : -1LL, qlonglong(answer.size),
            c && !c->messages.isEmpty() && c->messages.last().error ? qPrintable(*c->messages.last().error) : "");
        return out;
    }
    out.perPiece = (stop - start) / double(answer.pieces) * 1e6;
    return out;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void windowCost(int rounds, const QString &onlySize, const QString &shape)
{
    constexpr int kPieces = 10'000;
    StoreFixture fixture;
    fixture.put(QStringLiteral("conversations.json"), ModelsJson::encodeConversations(storedChats(10, 50)));
    FakeModelServer server;
    std::unique_ptr<AppStore> store = fixture.open();
    addServer(*store, server);
    const ModelInfo model = store->allModels().value(0);

    std::unique_ptr<MainWindow> window;
    const auto oneRound = [&](const PacedAnswer &answer) {
        store->newChat();
        const QUuid chat = *store->selectedChatID();
        store->setModel(model, chat);
        // An earlier exchange: the chat asks for no title after this answer (that request
        // would take the next round's reply).
        store->appendMessage(chat, ChatMessage(Role::user, QStringLiteral("Привет")));
        store->appendMessage(chat, ChatMessage(Role::assistant, QStringLiteral("Здравствуйте!")));
        const Streamed cost =
            streamThrough(*store, server, answer, window ? window->findChild<TranscriptView *>() : nullptr);
        store->deleteChat(chat);
        // The save the answer's end called for stays out of the next round.
        store->saveNow();
        store->waitForWrites();
        QCoreApplication::processEvents();
        return cost;
    };
    QList<std::pair<const char *, qsizetype>> sizes{
        {"50 KB", 50 * 1024}, {"800 KB", 800 * 1024}, {"8 MB", 8 * 1024 * 1024}};
    if (!onlySize.isEmpty())
        sizes.removeIf([&](const auto &size) { return QString::fromLatin1(size.first).remove(u' ') != onlySize; });
    std::vector<PacedAnswer> answers;
    for (qsizetype i = 0; i < sizes.size(); ++i)
        answers.push_back(pacedAnswer(sizes.at(i).second, kPieces, 7 + quint32(i), shape));
    // Streamed first with each new window, not measured: a window just made paints, lays out
    // and loads its fonts the first time, which no answer's figure should carry.
    const PacedAnswer warmUp = pacedAnswer(16 * 1024, 1000, 3, shape);

    std::printf("GUI-thread CPU per piece of an answer (%s) streamed at 5,000 pieces a second through the fake\n"
                "server, median of %d rounds: the road from the socket into the store without a window, and with\n"
                "the main window showing the answer as it streams; the window's part is the difference\n",
                shape.isEmpty() ? "blocks of every kind" : qPrintable(QStringLiteral("one %1 block").arg(shape)),
                rounds);
    std::vector<std::vector<double>> road(answers.size());
    std::vector<std::vector<double>> shown(answers.size());
    std::vector<std::vector<double>> rates(answers.size());
    std::vector<std::vector<double>> layouts(answers.size());
    // Each answer with and without the window one right after the other, so that a busy spell
    // of the machine weighs on both alike.
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < answers.size(); ++i) {
            road[i].push_back(oneRound(answers[i]).perPiece);
            window = std::make_unique<MainWindow>(*store);
            window->resize(MainWindow::kWidth, MainWindow::kHeight);
            window->show();
            QCoreApplication::processEvents();
            (void)oneRound(warmUp);
            const Streamed streamed = oneRound(answers[i]);
            shown[i].push_back(streamed.perPiece);
            rates[i].push_back(streamed.rate);
            layouts[i].push_back(double(streamed.layouts));
            window.reset();
            QCoreApplication::processEvents();
        }
    }
    double windowAt50 = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        const double alone = median(road[i]);
        const double with = median(shown[i]);
        const double part = with - alone;
        if (i == 0)
            windowAt50 = part;
        std::printf("  pieces after the first %-6s (%5d of them): road %5.2f us; with the window %6.2f us; "
                    "the window's part %6.2f us = %5.2fx the road, %4.2fx its part after 50 KB "
                    "(%.0f pieces a second came, %.0f layouts of the row)\n",
                    sizes.at(qsizetype(i)).first, answers[i].pieces, alone, with, part, part / alone,
                    windowAt50 > 0 ? part / windowAt50 : 0.0, median(rates[i]), median(layouts[i]));
    }
    window.reset();
    settle(*store);
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    Theme::setFixedAppearance(Appearance::light);
    QApplication::setPalette(ThemeApplier::palette(Appearance::light));
    // Only the parts named (client, store, window; several joined by commas); with window, a
    // number of rounds after it (3 unless given), optionally one size (50KB, 800KB, 8MB; "" for
    // all) and the answer's shape (mixed blocks unless "code", "paragraph", "list", "table" or
    // "quote": one block).
    const QStringList only = app.arguments().value(1).split(u',', Qt::SkipEmptyParts);
    const auto runs = [&](const char *part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    if (runs("client"))
        clientThroughput();
    if (runs("store")) {
        std::printf("GUI-thread CPU per streamed delta in a store: the store's part alone, the same with a save's\n"
                    "snapshot of the chats every 100 deltas, and the whole road from the socket through the engine\n");
        storeCost(10);
        storeCost(1000);
    }
    if (runs("window"))
        windowCost(std::max(1, app.arguments().value(2).toInt() > 0 ? app.arguments().value(2).toInt() : 3),
                   app.arguments().value(3), app.arguments().value(4));
    return 0;
}
