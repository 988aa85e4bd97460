// A child process for the tests that need a process of their own: the debug log reads its
// switch once per process, and the crash test kills a process in the middle of a save.
#include "platform/KeyStore.h"
#include "store/Store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QStringLiteral("dbg")) {
        AppStore::dbg(args.at(2));
        AppStore::dbg(args.at(2));
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QStringLiteral("save-forever")) {
        AppStore::Options options;
        options.dataDir = args.at(2);
        options.keyStore = std::make_shared<MemoryKeyStore>();
        options.startupRefresh = false;
        AppStore store(options);
        store.waitForChats();
        if (store.conversations().size() < 100) {
            QList<Conversation> &chats = store.editConversations();
            const QString body = QString(1000, QChar(u'ж'));
            for (int c = 0; c < 300; ++c) {
                Conversation chat;
                chat.id = QUuid::createUuid();
                chat.title = QStringLiteral("чат %1").arg(c);
                chat.createdAt = QDateTime::currentDateTimeUtc();
                chat.updatedAt = chat.createdAt;
                for (int m = 0; m < 20; ++m)
                    chat.messages.append(ChatMessage(m % 2 ? Role::assistant : Role::user, body));
                chats.append(chat);
            }
        }
        for (qint64 round = 0;; ++round) {
            store.editConversations()[1].title = QStringLiteral("раунд %1").arg(round);
            store.saveNow();
            store.waitForWrites();
            if (round == 0) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    }
    std::fputs("usage: store_helper dbg MESSAGE | save-forever DIR\n", stderr);
    return 2;
}
