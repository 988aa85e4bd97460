// The chats file and its backup in every shape a start may find them, what the backup may
// lose and when, a save that failed and the change after it, and a start that has nothing to
// write.
#include "platform/AtomicFile.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <atomic>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// Makes every step on a file whose name starts with the given text fail with ENOSPC.
std::atomic<bool> g_failChats{false};

int failChatsSteps(AtomicFile::Step, const QByteArray &path)
{
    return g_failChats && path.contains("conversations.json") ? ENOSPC : 0;
}

Conversation chatNamed(const QString &title, qint64 secondsAgo)
{
    Conversation c;
    c.id = QUuid::createUuid();
    c.title = title;
    c.createdAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - secondsAgo, Qt::UTC);
    c.updatedAt = c.createdAt;
    ChatMessage m(Role::user, title);
    m.createdAt = c.createdAt;
    c.messages = {m};
    return c;
}

QList<Conversation> chats(const QString &prefix, int count)
{
    QList<Conversation> out;
    for (int i = 0; i < count; ++i)
        out.append(chatNamed(prefix + QString::number(i), 1000 + i));
    return out;
}

// The list with one chat spoiled (a text where a boolean belongs), as an editor might leave it.
QByteArray withOneSpoiled(const QList<Conversation> &list, int index)
{
    QJsonArray array = QJsonDocument::fromJson(ModelsJson::encodeConversations(list)).array();
    QJsonObject bad = array.at(index).toObject();
    bad.insert("pinned"_L1, u"да"_s);
    array.replace(index, bad);
    return QJsonDocument(array).toJson();
}

QByteArray cut(const QByteArray &bytes)
{
    return bytes.left(bytes.size() / 2);
}

// Which chats the files of the folder hold whole, by id: the chats file, its backup and every
// copy set aside.
QSet<QUuid> wholeOnDisk(const StoreFixture &f)
{
    QSet<QUuid> ids;
    for (const QString &name : QDir(f.dir).entryList({u"conversations.json*"_s}, QDir::Files)) {
        const ModelsJson::ChatFile file = ModelsJson::readConversationsExactly(f.get(name));
        for (const Conversation &c : file.chats.value_or(QList<Conversation>()))
            ids.insert(c.id);
    }
    return ids;
}

QSet<QUuid> idsIn(const QByteArray &bytes)
{
    QSet<QUuid> ids;
    for (const Conversation &c : ModelsJson::readConversationsExactly(bytes).chats.value_or(QList<Conversation>()))
        ids.insert(c.id);
    return ids;
}

QStringList setAside(const StoreFixture &f, const QString &name)
{
    return QDir(f.dir).entryList({name + u".unreadable-*"_s}, QDir::Files, QDir::Name);
}

} // namespace

class TestChatFiles final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        AtomicFile::setStepHook(nullptr);
        g_failChats = false;
    }

    // An empty or missing chats file beside a backup that reads was an empty list, and the
    // backup went at the save that held as many chats again. Every shape of the two files: what
    // loads, what the notice names, what is set aside, and that no chat that was whole in some
    // file at the start is in none after saves.
    void startFromEveryShape_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<QStringList>("notice");
        QTest::addColumn<bool>("fileAside");
        QTest::addColumn<bool>("backupAside");
        // The backup is still the one of the start after the session's saves.
        QTest::addColumn<bool>("backupStays");

        const QStringList none;
        QTest::newRow("empty, whole backup")
            << u"empty"_s << u"whole"_s << 20
            << QStringList{u"пуст (0 байт)"_s, u"conversations.json.bak"_s, u"чатов: 20"_s, u"отложен под именем"_s}
            << true << false << false;
        QTest::newRow("missing, whole backup")
            << u"missing"_s << u"whole"_s << 20
            << QStringList{u"Файл чатов conversations.json не найден"_s, u"резервной копии conversations.json.bak"_s,
                           u"чатов: 20"_s}
            << false << false << false;
        QTest::newRow("empty, no backup") << u"empty"_s << u"missing"_s << 0 << none << false << false << false;
        QTest::newRow("missing, no backup") << u"missing"_s << u"missing"_s << 0 << none << false << false << false;
        QTest::newRow("empty, cut backup")
            << u"empty"_s << u"cut"_s << 0 << QStringList{u"пуст (0 байт)"_s, u"прочитать не удалось"_s} << false
            << true << false;
        QTest::newRow("missing, cut backup")
            << u"missing"_s << u"cut"_s << 0 << QStringList{u"не найден"_s, u"прочитать не удалось"_s} << false << true
            << false;
        QTest::newRow("missing, backup with a spoiled chat")
            << u"missing"_s << u"one spoiled"_s << 19 << QStringList{u"не найден"_s, u"чатов: 19"_s, u"не целиком"_s}
            << false << true << false;
        QTest::newRow("cut, whole backup")
            << u"cut"_s << u"whole"_s << 20 << QStringList{u"Не удалось прочитать файл чатов"_s, u"чатов: 20"_s} << true
            << false << false;
        QTest::newRow("cut, cut backup") << u"cut"_s << u"cut"_s << 0
                                         << QStringList{u"прочитать тоже не удалось"_s, u"Список чатов пуст"_s} << true
                                         << true << false;
        QTest::newRow("one spoiled, backup holds it")
            << u"one spoiled"_s << u"whole"_s << 20
            << QStringList{u"1 из 20"_s, u"из резервной копии conversations.json.bak взято чатов: 1"_s} << true << false
            << false;
        QTest::newRow("one spoiled, backup without it")
            << u"one spoiled"_s << u"older"_s << 19 << QStringList{u"1 из 20"_s, u"остаётся как есть"_s} << true
            << false << true;
        QTest::newRow("one spoiled, no backup")
            << u"one spoiled"_s << u"missing"_s << 19 << QStringList{u"1 из 20"_s} << true << false << false;
    }

    void startFromEveryShape()
    {
        QFETCH(QString, file);
        QFETCH(QString, backup);
        QFETCH(int, loaded);
        QFETCH(QStringList, notice);
        QFETCH(bool, fileAside);
        QFETCH(bool, backupAside);
        QFETCH(bool, backupStays);

        StoreFixture f;
        const QList<Conversation> twenty = chats(u"чат "_s, 20);
        const QByteArray whole = ModelsJson::encodeConversations(twenty);
        if (file == u"empty")
            f.put(u"conversations.json"_s, QByteArray());
        else if (file == u"cut")
            f.put(u"conversations.json"_s, cut(whole));
        else if (file == u"one spoiled")
            f.put(u"conversations.json"_s, withOneSpoiled(twenty, 7));
        if (backup == u"whole")
            f.put(u"conversations.json.bak"_s, whole);
        else if (backup == u"cut")
            f.put(u"conversations.json.bak"_s, cut(whole));
        else if (backup == u"one spoiled")
            f.put(u"conversations.json.bak"_s, withOneSpoiled(twenty, 3));
        else if (backup == u"older") // an older backup, from before the spoiled chat was made
            f.put(u"conversations.json.bak"_s, ModelsJson::encodeConversations(twenty.mid(0, 7) + twenty.mid(8)));
        const QSet<QUuid> wholeAtStart = wholeOnDisk(f);
        const QByteArray backupAtStart = f.get(u"conversations.json.bak"_s);

        auto store = f.open();
        QCOMPARE(store->conversations().size(), loaded + 1); // and the start's fresh chat
        if (notice.isEmpty()) {
            QCOMPARE(store->loadNotices(), QStringList());
        } else {
            QCOMPARE(store->loadNotices().size(), 1);
            const QString said = store->loadNotices().first();
            for (const QString &part : notice)
                QVERIFY2(said.contains(part), qPrintable(said));
            for (const QString &aside : setAside(f, u"conversations.json"_s) + setAside(f, u"conversations.json.bak"_s))
                QVERIFY2(said.contains(aside), qPrintable(said));
        }
        QCOMPARE(setAside(f, u"conversations.json"_s).size(), fileAside ? 1 : 0);
        QCOMPARE(setAside(f, u"conversations.json.bak"_s).size(), backupAside ? 1 : 0);
        // A backup is never replaced before its chats are in the chats file.
        QCOMPARE(f.get(u"conversations.json.bak"_s), backupAside ? QByteArray() : backupAtStart);

        for (int round = 0; round < 3; ++round) {
            QVERIFY(store->appendMessage(*store->selectedChatID(), ChatMessage(Role::user, u"раунд %1"_s.arg(round))));
            flush(*store);
            QVERIFY(wholeOnDisk(f).contains(wholeAtStart));
        }
        if (backupStays)
            QCOMPARE(f.get(u"conversations.json.bak"_s), backupAtStart);
        store->prepareForQuit();
        store.reset();
        QVERIFY(wholeOnDisk(f).contains(wholeAtStart));
        // The next start reads the chats file whole, with every chat of this session.
        auto again = f.open();
        QCOMPARE(again->loadNotices(), QStringList());
        QCOMPARE(again->conversations().size(), loaded + 2);
    }

    // The backup was replaced by any file that held as many chats as it: a chat only the backup
    // held went once the user had made enough new ones. It follows identities now.
    void backupFollowsIdentities_data()
    {
        QTest::addColumn<QString>("story");
        QTest::newRow("a chat only the backup holds") << u"only in the backup"_s;
        QTest::newRow("the user deletes a chat") << u"delete"_s;
        QTest::newRow("the user deletes a chat and quits") << u"delete and quit"_s;
        QTest::newRow("the user empties a chat and quits") << u"empty and quit"_s;
        QTest::newRow("another program spoils the chats file") << u"spoiled meanwhile"_s;
        QTest::newRow("the backup does not read") << u"backup unreadable"_s;
    }

    void backupFollowsIdentities()
    {
        QFETCH(QString, story);
        StoreFixture f;
        const QList<Conversation> twenty = chats(u"чат "_s, 20);
        const Conversation victim = twenty.at(3);
        f.put(u"conversations.json"_s, ModelsJson::encodeConversations(
                                           story == u"only in the backup" ? twenty.mid(0, 3) + twenty.mid(4) : twenty));
        f.put(u"conversations.json.bak"_s,
              story == u"backup unreadable" ? QByteArray("[{\"id\":") : ModelsJson::encodeConversations(twenty));
        auto store = f.open();
        const auto change = [&store](const QString &text) {
            store->newChat();
            QVERIFY(store->appendMessage(*store->selectedChatID(), ChatMessage(Role::user, text)));
            flush(*store);
        };

        if (story == u"only in the backup") {
            // More new chats than the backup holds: a count would have let it go long ago.
            for (int i = 0; i < 25; ++i)
                change(u"новый %1"_s.arg(i));
            QVERIFY(idsIn(f.get(u"conversations.json.bak"_s)).contains(victim.id));
        } else if (story == u"delete") {
            store->deleteChat(victim.id);
            change(u"после удаления"_s);
            QVERIFY(!idsIn(f.get(u"conversations.json"_s)).contains(victim.id));
            change(u"ещё раз"_s);
            QVERIFY(!idsIn(f.get(u"conversations.json.bak"_s)).contains(victim.id));
        } else if (story == u"delete and quit" || story == u"empty and quit") {
            if (story == u"delete and quit") {
                store->deleteChat(victim.id);
            } else {
                store->setSelectedChatID(victim.id);
                store->deleteMessages(store->deletionPlan(victim.messages.first().id));
            }
            flush(*store);
            store->prepareForQuit();
            store.reset();
            // Neither file keeps it, or the next start, which knows nothing of the deletion,
            // would keep the backup as it is for ever.
            QVERIFY(!idsIn(f.get(u"conversations.json"_s)).contains(victim.id));
            QVERIFY(!idsIn(f.get(u"conversations.json.bak"_s)).contains(victim.id));
            store = f.open();
            change(u"следующий запуск"_s);
            change(u"и ещё"_s);
            QVERIFY(!wholeOnDisk(f).contains(victim.id));
        } else if (story == u"spoiled meanwhile") {
            const QByteArray backupBefore = f.get(u"conversations.json.bak"_s);
            f.put(u"conversations.json"_s, cut(f.get(u"conversations.json"_s)));
            QSignalSpy notices(store.get(), &AppStore::loadNotice);
            change(u"после порчи"_s);
            QCOMPARE(f.get(u"conversations.json.bak"_s), backupBefore);
            QCOMPARE(setAside(f, u"conversations.json"_s).size(), 1);
            QCOMPARE(notices.count(), 1);
            QVERIFY2(notices.first().first().toString().contains(setAside(f, u"conversations.json"_s).first()),
                     qPrintable(notices.first().first().toString()));
            // Its 20 chats, the start's fresh one and the new one.
            QCOMPARE(idsIn(f.get(u"conversations.json"_s)).size(), 22);
        } else {
            change(u"первый"_s);
            change(u"второй"_s);
            // The chats file of the first save: 20, the fresh chat and the first new one.
            QCOMPARE(idsIn(f.get(u"conversations.json.bak"_s)).size(), 22);
        }
        if (story != u"delete" && story != u"delete and quit" && story != u"empty and quit") {
            for (const Conversation &c : twenty)
                QVERIFY(wholeOnDisk(f).contains(c.id));
        }
    }

    // Another program shortening the chats file while the history is read in the background
    // ended the program with SIGBUS. Now the history comes in whole, or the file is set aside
    // as one that changed and the backup stands in; the chats of the backup are there either way.
    void chatsFileShortenedWhileTheHistoryIsRead()
    {
        QList<Conversation> history = chats(u"чат "_s, 400);
        for (Conversation &c : history) {
            for (int m = 0; m < 6; ++m)
                c.messages.append(ChatMessage(m % 2 ? Role::assistant : Role::user, QString(3000, u'ж')));
        }
        const QByteArray bytes = ModelsJson::encodeConversations(history);
        int changed = 0;
        for (int round = 0; round < 6; ++round) {
            StoreFixture f;
            f.backgroundLoadBytes = 0;
            f.put(u"conversations.json"_s, bytes);
            f.put(u"conversations.json.bak"_s, bytes);
            auto store = f.open();
            QSignalSpy loaded(store.get(), &AppStore::chatsLoaded);
            QTest::qWait(2 * round);
            {
                QFile g(f.path(u"conversations.json"_s));
                QVERIFY(g.open(QIODevice::ReadWrite));
                g.resize(bytes.size() / 4);
            }
            QVERIFY(loaded.count() == 1 || loaded.wait(20000));
            QCOMPARE(store->conversations().size(), history.size() + 1);
            if (!store->loadNotices().isEmpty()) {
                // Cut before the read began, or while it ran.
                const QString said = store->loadNotices().first();
                QVERIFY2(said.startsWith(u"Не удалось прочитать файл чатов"_s) &&
                             said.contains(u"Чаты загружены из резервной копии conversations.json.bak (чатов: 400)"_s),
                         qPrintable(said));
                changed += said.contains(u"изменился, пока его читали"_s) ? 1 : 0;
                QCOMPARE(setAside(f, u"conversations.json"_s).size(), 1);
            }
        }
        qInfo("%d of 6 starts met the change while reading", changed);
    }

    // A part answer saved while it streamed was stored exactly like a finished one: after a
    // crash nothing told the user that it was cut. The file holds it as cut until it ends.
    void partAnswerIsSavedAsCut_data()
    {
        QTest::addColumn<bool>("ends");
        QTest::newRow("the program dies while it streams") << false;
        QTest::newRow("the answer ends") << true;
    }

    void partAnswerIsSavedAsCut()
    {
        QFETCH(bool, ends);
        StoreFixture f;
        auto store = f.open();
        const QUuid chat = *store->selectedChatID();
        QVERIFY(store->appendMessage(chat, ChatMessage(Role::user, u"вопрос"_s)));
        const ChatMessage answer(Role::assistant, QString());
        QVERIFY(store->appendMessage(chat, answer));
        store->setRunState(true, answer.id);
        QVERIFY(store->appendToMessage(chat, answer.id, u"начало ответа"_s, std::nullopt));
        flush(*store);
        // In memory it streams on, unmarked; nothing is unsaved.
        QVERIFY(!store->message(chat, answer.id)->error);
        QCOMPARE(store->unsavedMessageCount(), 0);
        const auto saved = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
        QVERIFY(saved && saved->size() == 1);
        const ChatMessage &part = saved->first().messages.last();
        QCOMPARE(part.content, u"начало ответа"_s);
        QCOMPARE(part.error.value_or(QString()), u"Ответ оборван: программа завершилась, не дождавшись конца ответа"_s);
        if (ends) {
            QVERIFY(store->appendToMessage(chat, answer.id, u", конец"_s, std::nullopt));
            store->setRunState(false, std::nullopt);
            store->touchChat(chat);
            flush(*store);
            const auto whole = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
            QCOMPARE(whole->first().messages.last().content, u"начало ответа, конец"_s);
            QVERIFY(!whole->first().messages.last().error);
            return;
        }
        store.reset(); // no quitting: the process is gone
        auto again = f.open();
        const ChatMessage *after = again->message(chat, answer.id);
        QVERIFY(after);
        QCOMPARE(after->content, u"начало ответа"_s);
        QCOMPARE(after->error.value_or(QString()),
                 u"Ответ оборван: программа завершилась, не дождавшись конца ответа"_s);
    }

    // While a large history was read in the background, Return said "Модели ещё не загружены":
    // the start-up refresh waited for the history. The lists come at once, a message goes, and
    // the history joins it; a fresh chat that nobody touched takes the history's latest model.
    void messageGoesWhileTheHistoryIsRead_data()
    {
        QTest::addColumn<bool>("send");
        QTest::newRow("a message is sent") << true;
        QTest::newRow("the fresh chat stays empty") << false;
    }

    void messageGoesWhileTheHistoryIsRead()
    {
        QFETCH(bool, send);
        FakeModelServer server;
        server.setModels({u"listed-first"_s});
        server.setAnswer({u"ответ"_s});
        StoreFixture f;
        QList<Conversation> history = chats(u"чат "_s, 300);
        for (Conversation &c : history) {
            c.modelID = u"from-history"_s;
            for (int m = 0; m < 8; ++m)
                c.messages.append(ChatMessage(m % 2 ? Role::assistant : Role::user, QString(8000, u'ж')));
        }
        f.put(u"conversations.json"_s, ModelsJson::encodeConversations(history));
        const Provider p{QUuid::createUuid(), u"p"_s, ProviderKind::openai, server.url(u"/v1"_s), {}, true};
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({p}));
        AppStore::Options options;
        options.dataDir = f.dir;
        options.keyStore = f.keys;
        options.engine = ChatEngine::factory();
        options.backgroundLoadBytes = 0;
        auto store = std::make_unique<AppStore>(options);
        QVERIFY(store->chatsLoading());
        const QUuid fresh = *store->selectedChatID();
        // The lists are asked for at once, not after the history.
        int askedBeforeTheHistory = -1;
        connect(store.get(), &AppStore::chatsLoaded, this,
                [&askedBeforeTheHistory, &server] { askedBeforeTheHistory = server.requestCount(); });
        if (send) {
            QTRY_VERIFY_WITH_TIMEOUT(!store->allModels().isEmpty() || !store->chatsLoading(), 20000);
            if (!store->chatsLoading())
                QSKIP("this machine read 40 MB of history before a model list came over the loopback");
            QCOMPARE(store->chat(fresh)->modelID, std::optional(u"listed-first"_s));
            QVERIFY(store->send(u"вопрос, пока читается история"_s, {}));
            QTRY_VERIFY_WITH_TIMEOUT(!store->isGenerating(), 20000);
            QCOMPARE(store->chat(fresh)->messages.last().content, u"ответ"_s);
        }
        QSignalSpy loaded(store.get(), &AppStore::chatsLoaded);
        QVERIFY(!store->chatsLoading() || loaded.wait(30000));
        QVERIFY(askedBeforeTheHistory >= 1);
        QCOMPARE(store->conversations().size(), history.size() + 1);
        QCOMPARE(store->conversations().first().id, fresh);
        // The chat that was written in keeps its model; the untouched one takes the history's.
        QCOMPARE(store->chat(fresh)->modelID, std::optional(send ? u"listed-first"_s : u"from-history"_s));
        settle(*store);
        store->prepareForQuit();
    }

    // After a failed save a new message waited for the growing retry (5 s, then 10, 20, 30)
    // even when the disk took writes again. A change is tried at the usual time; streamed
    // pieces and retries with nothing new keep to the back-off.
    // The first save of a program started over a history: the copy of the chats file held
    // while the new one is written was once given the very name the write took next, in a
    // process that had written no file before, and every save of that session failed. So it
    // is also run in a process of its own, where nothing was written yet.
    void firstSaveOverAHistory()
    {
        const bool fresh = qEnvironmentVariableIsSet("QUENDRA_FRESH_PROCESS");
        if (!fresh) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QUENDRA_FRESH_PROCESS"_s, u"1"_s);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {u"firstSaveOverAHistory"_s});
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
        StoreFixture f;
        const QList<Conversation> old = chats(u"старый "_s, 3);
        f.put(u"conversations.json"_s, ModelsJson::encodeConversations(old));
        f.put(u"conversations.json.bak"_s, ModelsJson::encodeConversations(old.mid(0, 2)));
        // Settings and providers as a start finds them, so that nothing but the chats is written.
        f.put(u"settings.json"_s, ModelsJson::encodeSettings(AppSettings()));
        Provider provider;
        provider.id = QUuid::createUuid();
        provider.name = u"Локальный"_s;
        provider.baseURL = u"http://127.0.0.1:9/v1"_s;
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({provider}));
        auto store = f.open();
        QVERIFY(store->conversations().size() >= old.size());
        const QUuid id = old.first().id;
        QVERIFY(store->appendMessage(id, ChatMessage(Role::user, u"новое"_s)));
        flush(*store);
        QCOMPARE(store->saveProblem(), QString());
        const auto saved = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
        QVERIFY(saved);
        const auto chat = std::find_if(saved->cbegin(), saved->cend(), [&](const Conversation &c) { return c.id == id; });
        QVERIFY(chat != saved->cend());
        QCOMPARE(chat->messages.last().content, u"новое"_s);
        QCOMPARE(idsIn(f.get(u"conversations.json.bak"_s)), idsIn(ModelsJson::encodeConversations(old)));
        QCOMPARE(f.files().filter(u".tmp-"_s), QStringList());
    }

    void changeAfterAFailedSaveIsNotHeldBack()
    {
        StoreFixture f;
        f.saveRetryMs = 60000;
        auto store = f.open();
        const QUuid id = *store->selectedChatID();
        AtomicFile::setStepHook(&failChatsSteps);
        g_failChats = true;
        QSignalSpy problems(store.get(), &AppStore::saveProblemChanged);
        QVERIFY(store->appendMessage(id, ChatMessage(Role::user, u"не сохранится"_s)));
        QVERIFY(problems.wait(5000));
        QVERIFY(!store->saveProblem().isEmpty());

        // A streamed piece waits for the retry, a minute away.
        ChatMessage answer(Role::assistant, QString());
        QSignalSpy tried(store.get(), &AppStore::saveFinished);
        QVERIFY(store->appendMessage(id, answer));
        QVERIFY(tried.wait(5000)); // that message was a change: tried at once, failed again
        QVERIFY(!store->saveProblem().isEmpty());
        QSignalSpy saves(store.get(), &AppStore::saveStarted);
        QVERIFY(store->appendToMessage(id, answer.id, u"кусок"_s, std::nullopt));
        QTest::qWait(1500);
        QCOMPARE(saves.count(), 0);

        // The disk takes writes again: the next change is saved at once, and the banner goes.
        g_failChats = false;
        store->renameChat(id, u"переименован"_s);
        QTRY_VERIFY_WITH_TIMEOUT(store->saveProblem().isEmpty(), 10000);
        store->waitForWrites();
        QCOMPARE(problems.last().first().toString(), QString());
        QCOMPARE(store->unsavedMessageCount(), 0);
        const auto saved = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
        QVERIFY(saved && saved->size() == 1);
        QCOMPARE(saved->first().messages.size(), 2);
        QCOMPARE(saved->first().messages.last().content, u"кусок"_s);
    }

    // With chats that carry no model, the fresh chat took the first model when the list
    // arrived, and that rewrote the whole history at every start.
    void startWritesNothingWhenTheModelsArrive()
    {
        FakeModelServer server;
        server.setModels({u"m-1"_s, u"m-2"_s});
        StoreFixture f;
        QList<Conversation> old = chats(u"старый "_s, 5);
        for (Conversation &c : old)
            c.modelID.reset();
        f.put(u"conversations.json"_s, ModelsJson::encodeConversations(old));
        const Provider p{QUuid::createUuid(), u"p"_s, ProviderKind::openai, server.url(u"/v1"_s), {}, true};
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({p}));
        f.put(u"settings.json"_s, ModelsJson::encodeSettings(AppSettings{}));
        const QStringList names{u"conversations.json"_s, u"providers.json"_s, u"settings.json"_s};
        QHash<QString, QByteArray> before;
        for (const QString &name : names)
            before.insert(name, f.get(name));

        auto store = f.open();
        QSignalSpy saves(store.get(), &AppStore::saveStarted);
        QCoro::Task<void> refresh = store->refreshModels(p);
        QTRY_VERIFY_WITH_TIMEOUT(store->modelsLoading().isEmpty(), 10000);
        // The fresh chat has its model, and nothing was written for it.
        QCOMPARE(store->chat(*store->selectedChatID())->modelID, std::optional(u"m-1"_s));
        QTest::qWait(800);
        QCOMPARE(saves.count(), 0);
        for (const QString &name : names)
            QVERIFY2(f.get(name) == before.value(name), qPrintable(name));
        QVERIFY(!store->hasUnsavedChanges());

        // The first message saves the chat with its model.
        QVERIFY(store->appendMessage(*store->selectedChatID(), ChatMessage(Role::user, u"привет"_s)));
        flush(*store);
        const auto saved = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
        QVERIFY(saved && saved->size() == 6);
        QCOMPARE(saved->first().modelID, std::optional(u"m-1"_s));
    }
};

QUENDRA_TEST_MAIN(TestChatFiles)
#include "tst_chatfiles.moc"
