// Loads and saves generated chat files and prints what they cost: the load at start-up,
// the time a save takes from the GUI thread, the whole save, and the file size; and how long
// quitting waits before it can ask, when the data folder is full (needs root for a tmpfs).
#include "model/ModelsJson.h"
#include "platform/KeyStore.h"
#include "store/Store.h"
#include "support/Tmpfs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QList<Conversation> generate(int chats, int messages, int messageChars)
{
    QString body;
    const QString phrase = QStringLiteral("Пример ответа модели with some English and `code` — ");
    while (body.size() < messageChars)
        body += phrase;
    body.truncate(messageChars);
    QList<Conversation> out;
    out.reserve(chats);
    for (int c = 0; c < chats; ++c) {
        Conversation chat;
        chat.id = QUuid::createUuid();
        chat.title = QStringLiteral("Чат номер %1").arg(c);
        chat.createdAt = QDateTime::currentDateTimeUtc();
        chat.updatedAt = chat.createdAt;
        chat.modelID = QStringLiteral("qwen2.5:14b");
        for (int m = 0; m < messages; ++m) {
            ChatMessage message(m % 2 ? Role::assistant : Role::user, body);
            if (m % 2) {
                message.modelID = chat.modelID;
                message.tokPerSec = 42.5;
                message.duration = 3.2;
            }
            chat.messages.append(message);
        }
        out.append(chat);
    }
    return out;
}

void run(const char *name, int chats, int messages, int messageChars)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/Quendra");
    QDir().mkpath(data);
    {
        QFile f(data + QStringLiteral("/conversations.json"));
        f.open(QIODevice::WriteOnly);
        f.write(ModelsJson::encodeConversations(generate(chats, messages, messageChars)));
    }
    const qint64 size = QFileInfo(data + QStringLiteral("/conversations.json")).size();

    AppStore::Options options;
    options.dataDir = data;
    options.keyStore = std::make_shared<MemoryKeyStore>();
    options.startupRefresh = false;

    QElapsedTimer clock;
    clock.start();
    AppStore store(options);
    store.waitForChats();
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;

    double guiWorst = 0, guiTotal = 0, wholeTotal = 0;
    constexpr int kSaves = 5;
    for (int i = 0; i < kSaves; ++i) {
        store.editConversations()[1].title = QStringLiteral("save %1").arg(i);
        clock.restart();
        store.saveNow();
        const double gui = double(clock.nsecsElapsed()) / 1e6;
        store.waitForWrites();
        const double whole = double(clock.nsecsElapsed()) / 1e6;
        // The change after a save detaches the shared lists; that copy is GUI-thread time too.
        clock.restart();
        store.editConversations()[2].title = QStringLiteral("edit %1").arg(i);
        const double detach = double(clock.nsecsElapsed()) / 1e6;
        guiWorst = std::max(guiWorst, gui + detach);
        guiTotal += gui + detach;
        wholeTotal += whole;
    }
    std::printf("%-34s file %7.1f MB  load %7.1f ms  GUI thread per save %6.2f ms (worst %6.2f)  whole save %7.1f ms\n",
                name, double(size) / 1e6, loadMs, guiTotal / kSaves, guiWorst, wholeTotal / kSaves);
}

// Quitting writes synchronously; on a full disk the question can come only once that write
// has failed. The history lives on a tmpfs of its own, which is then filled.
void quitIntoFullDisk(const char *name, int chats, int messages, int messageChars)
{
    const QByteArray file = ModelsJson::encodeConversations(generate(chats, messages, messageChars));
    Tmpfs disk(file.size() * 3 + 8 * 1024 * 1024);
    if (!disk.mounted()) {
        std::printf("%-34s quit into a full disk: skipped (mounting a tmpfs needs root)\n", name);
        return;
    }
    const QString data = disk.path() + QStringLiteral("/Quendra");
    QDir().mkpath(data);
    {
        QFile f(data + QStringLiteral("/conversations.json"));
        f.open(QIODevice::WriteOnly);
        f.write(file);
    }
    AppStore::Options options;
    options.dataDir = data;
    options.keyStore = std::make_shared<MemoryKeyStore>();
    options.startupRefresh = false;
    AppStore store(options);
    store.waitForChats();
    store.saveNow();
    store.waitForWrites();
    disk.fill();
    store.editConversations()[1].title = QStringLiteral("после заполнения");
    QElapsedTimer clock;
    clock.start();
    store.prepareForQuit();
    const double waited = double(clock.nsecsElapsed()) / 1e6;
    std::printf("%-34s quit into a full disk waits %7.1f ms before it can ask (unsaved: %s)\n", name, waited,
                store.hasUnsavedChanges() ? "yes" : "no");
    disk.unfill();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    run("500 chats x 20 messages", 500, 20, 950);
    run("1000 chats x 50 long messages", 1000, 50, 1150);
    quitIntoFullDisk("500 chats x 20 messages", 500, 20, 950);
    quitIntoFullDisk("1000 chats x 50 long messages", 1000, 50, 1150);
    return 0;
}
