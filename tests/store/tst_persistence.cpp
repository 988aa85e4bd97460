#include "platform/AtomicFile.h"
#include "support/AwaitTask.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/Tmpfs.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The data folder on disk: first start, loading, setting aside, backups, the debounced
// save and where API keys go.
class TestPersistence final : public QObject {
    Q_OBJECT

private:
    static unsigned modeOf(const QString &path)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        return st.st_mode & 0777;
    }

    static Provider provider(std::optional<QString> key = {})
    {
        return Provider{QUuid::createUuid(), u"p"_s, ProviderKind::openai, u"http://127.0.0.1:1/v1"_s, key, true};
    }

    static QByteArray providersWithKey(const Provider &p, const QString &key)
    {
        QJsonObject o = ModelsJson::toJson(p);
        o.insert("apiKey"_L1, key);
        return QJsonDocument(QJsonArray{o}).toJson();
    }

    static QString keyName(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

    static Conversation chatNamed(const QString &title)
    {
        Conversation c;
        c.id = QUuid::createUuid();
        c.title = title;
        c.createdAt = QDateTime::currentDateTimeUtc();
        c.updatedAt = c.createdAt;
        c.messages = {ChatMessage(Role::user, title)};
        return c;
    }

    static QByteArray readFile(const QString &dir, const QString &name)
    {
        QFile file(dir + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QStringList setAside(const StoreFixture &f, const QString &name)
    {
        return QDir(f.dir).entryList({name + u".unreadable-*"_s}, QDir::Files, QDir::Name);
    }

private Q_SLOTS:
    void firstStart()
    {
        QTemporaryDir root;
        AppStore::Options options;
        options.dataDir = root.path() + u"/deep/Quendra"_s;
        options.keyStore = std::make_shared<MemoryKeyStore>();
        options.startupRefresh = false;
        AppStore store(options);
        QCOMPARE(modeOf(options.dataDir), 0700u);
        QSignalSpy saved(&store, &AppStore::saveFinished);
        QVERIFY(saved.wait(2000));
        for (const QString &name : {u"settings.json"_s, u"providers.json"_s, u"conversations.json"_s}) {
            const QString path = options.dataDir + u'/' + name;
            QVERIFY2(QFileInfo::exists(path), qPrintable(name));
            QCOMPARE(modeOf(path), 0600u);
        }
        QVERIFY(!QFileInfo::exists(options.dataDir + u"/conversations.json.bak"_s));
        QFile chats(options.dataDir + u"/conversations.json"_s);
        QVERIFY(chats.open(QIODevice::ReadOnly));
        const auto decoded = ModelsJson::decodeConversations(chats.readAll());
        QVERIFY(decoded && decoded->size() == 1);
    }

    // A start rewrote all three files 0.4 s after it, whatever it found: a whole large
    // history, and the backup rotated at every start. Only what differs from the files is
    // written, also when quitting right away.
    void startWritesOnlyWhatChanged_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("rewritten");
        QTest::newRow("nothing changed") << u"same"_s << QStringList{};
        QTest::newRow("an empty chat is dropped") << u"empty chat"_s << QStringList{u"conversations.json"_s};
        QTest::newRow("a key moves to the keyring") << u"legacy key"_s << QStringList{u"providers.json"_s};
        QTest::newRow("no settings file yet") << u"no settings"_s << QStringList{u"settings.json"_s};
    }

    void startWritesOnlyWhatChanged()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, rewritten);
        StoreFixture f;
        // Compact JSON: a rewrite (always pretty-printed) shows in the bytes.
        const auto compact = [](const QByteArray &pretty) {
            return QJsonDocument::fromJson(pretty).toJson(QJsonDocument::Compact);
        };
        QList<Conversation> chats{chatNamed(u"первый"_s), chatNamed(u"второй"_s)};
        if (setup == u"empty chat") {
            Conversation empty = chatNamed(u"пустой"_s);
            empty.messages.clear();
            chats.append(empty);
        }
        const Provider p = provider();
        if (setup != u"no settings")
            f.put(u"settings.json"_s, compact(ModelsJson::encodeSettings(AppSettings{})));
        f.put(u"providers.json"_s, setup == u"legacy key" ? compact(providersWithKey(p, u"sk-old"_s))
                                                          : compact(ModelsJson::encodeProviders({p})));
        f.put(u"conversations.json"_s, compact(ModelsJson::encodeConversations(chats)));
        QHash<QString, QByteArray> before;
        for (const QString &name : {u"settings.json"_s, u"providers.json"_s, u"conversations.json"_s})
            before.insert(name, f.get(name));

        auto store = f.open();
        QTest::qWait(700);
        // The key reaches the keyring first; the file follows.
        if (setup == u"legacy key")
            QTRY_VERIFY(!f.get(u"providers.json"_s).contains("sk-old"));
        store->prepareForQuit();
        for (const QString &name : {u"settings.json"_s, u"providers.json"_s, u"conversations.json"_s}) {
            if (rewritten.contains(name))
                QVERIFY2(f.get(name) != before.value(name), qPrintable(name));
            else
                QVERIFY2(f.get(name) == before.value(name), qPrintable(name));
        }
        QCOMPARE(QFileInfo::exists(f.path(u"conversations.json.bak"_s)), rewritten.contains(u"conversations.json"_s));
        // What was there is still there.
        QCOMPARE(ModelsJson::decodeConversations(f.get(u"conversations.json"_s))->size(), 2);
    }

    void predecessorFolderIsCopied()
    {
        QTemporaryDir root;
        const QString old = root.path() + u"/Velmarok"_s;
        QDir().mkpath(old);
        QFile f(old + u"/conversations.json"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ModelsJson::encodeConversations({chatNamed(u"из прошлого"_s)}));
        f.close();
        AppStore::Options options;
        options.dataDir = root.path() + u"/Quendra"_s;
        options.keyStore = std::make_shared<MemoryKeyStore>();
        options.startupRefresh = false;
        AppStore store(options);
        QCOMPARE(store.conversations().size(), 2);
        QCOMPARE(store.conversations().at(1).title, u"из прошлого"_s);
        QVERIFY(QFileInfo::exists(old + u"/conversations.json"_s)); // the old folder stays
    }

    void badFileIsSetAsideAndKept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("settings: theme unknown") << u"settings.json"_s << QByteArray(R"({"theme":"sepia"})");
        QTest::newRow("settings: not JSON") << u"settings.json"_s << QByteArray("{\"theme\":");
        QTest::newRow("chats: message without date")
            << u"conversations.json"_s
            << QByteArray(
                   R"([{"messages":[{"id":"A1000000-0000-0000-0000-000000000001","role":"user","content":"x"}]}])");
        QTest::newRow("providers: unknown kind")
            << u"providers.json"_s
            << QByteArray(
                   R"([{"id":"A1000000-0000-0000-0000-000000000001","name":"n","kind":"x","baseURL":"b","enabled":true}])");
    }

    void badFileIsSetAsideAndKept()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        StoreFixture f;
        // The other two files are good and must load.
        AppSettings good;
        good.fontSize = 17;
        const Conversation chat = chatNamed(u"живой"_s);
        const Provider p = provider();
        if (name != u"settings.json")
            f.put(u"settings.json"_s, ModelsJson::encodeSettings(good));
        if (name != u"conversations.json")
            f.put(u"conversations.json"_s, ModelsJson::encodeConversations({chat}));
        if (name != u"providers.json")
            f.put(u"providers.json"_s, ModelsJson::encodeProviders({p}));
        f.put(name, bytes);

        {
            auto store = f.open();
            QCOMPARE(setAside(f, name).size(), 1);
            QCOMPARE(f.get(setAside(f, name).first()), bytes);
            // The window says which file went where, once.
            QCOMPARE(store->loadNotices().size(), 1);
            QVERIFY2(store->loadNotices().first().contains(setAside(f, name).first()),
                     qPrintable(store->loadNotices().first()));
            QVERIFY(store->loadNotices().first().contains(f.dir));
            if (name != u"settings.json")
                QCOMPARE(store->settings().fontSize, 17.0);
            if (name != u"conversations.json")
                QCOMPARE(store->conversations().size(), 2);
            if (name != u"providers.json")
                QCOMPARE(store->providers().size(), 1);
            flush(*store);
        }
        const QString first = setAside(f, name).first();
        QCOMPARE(f.get(first), bytes);
        // A second bad start sets that file aside under another name; the first copy stays.
        f.put(name, bytes + ' ');
        {
            auto store = f.open();
            flush(*store);
        }
        const QStringList both = setAside(f, name);
        QCOMPARE(both.size(), 2);
        QCOMPARE(f.get(first), bytes);
        QVERIFY(both.contains(first));
    }

    static QList<Conversation> chatsNamed(const QString &prefix, int count)
    {
        QList<Conversation> out;
        for (int i = 0; i < count; ++i)
            out.append(chatNamed(prefix + QString::number(i)));
        return out;
    }

    static qsizetype chatsIn(const QByteArray &bytes)
    {
        const auto chats = ModelsJson::decodeConversations(bytes);
        return chats ? chats->size() : -1;
    }

    // A spoiled chats file beside a whole backup opened an empty list, and the second save
    // copied that over the backup: the chats were gone. The backup is read instead, and says so.
    void spoiledChatsFileLoadsTheBackup()
    {
        StoreFixture f;
        const QByteArray spoiled = "[{\"id\": \"A1000000-0000-0000-0000-0000000";
        f.put(u"conversations.json"_s, spoiled);
        f.put(u"conversations.json.bak"_s, ModelsJson::encodeConversations(chatsNamed(u"из копии "_s, 20)));
        auto store = f.open();
        QCOMPARE(store->conversations().size(), 21);
        QCOMPARE(setAside(f, u"conversations.json"_s).size(), 1);
        QCOMPARE(f.get(setAside(f, u"conversations.json"_s).first()), spoiled);
        QCOMPARE(store->loadNotices().size(), 1);
        const QString notice = store->loadNotices().first();
        QVERIFY2(notice.contains(u"conversations.json.bak"_s) && notice.contains(u"чатов: 20"_s), qPrintable(notice));
        QVERIFY2(notice.contains(setAside(f, u"conversations.json"_s).first()), qPrintable(notice));
        // Saves go on as usual, and the backup never holds less than it did.
        for (int i = 0; i < 3; ++i) {
            store->renameChat(store->conversations().at(1).id, u"правка %1"_s.arg(i));
            flush(*store);
            QVERIFY(chatsIn(f.get(u"conversations.json.bak"_s)) >= 20);
        }
        QCOMPARE(chatsIn(f.get(u"conversations.json"_s)), 21);
    }

    // A save never replaces a backup that reads with a file holding fewer chats, unless the
    // user deleted them in this session.
    void backupWithMoreChatsIsKept_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<qsizetype>("backupAfter");
        // The backup stands in for the missing file, so the next file holds its chats and more.
        QTest::newRow("no chats file at start") << u"missing"_s << qsizetype(21);
        QTest::newRow("chats file unreadable, backup too") << u"both spoiled"_s << qsizetype(-1);
        QTest::newRow("user deleted five chats") << u"deleted"_s << qsizetype(15);
        QTest::newRow("backup older and larger than the file") << u"smaller file"_s << qsizetype(20);
    }

    void backupWithMoreChatsIsKept()
    {
        QFETCH(QString, setup);
        QFETCH(qsizetype, backupAfter);
        StoreFixture f;
        const QList<Conversation> twenty = chatsNamed(u"чат "_s, 20);
        if (setup == u"both spoiled") {
            f.put(u"conversations.json"_s, "{");
            f.put(u"conversations.json.bak"_s, "[");
        } else if (setup != u"missing") {
            f.put(u"conversations.json"_s,
                  ModelsJson::encodeConversations(setup == u"smaller file" ? twenty.mid(0, 3) : twenty));
            f.put(u"conversations.json.bak"_s, ModelsJson::encodeConversations(twenty));
        } else {
            f.put(u"conversations.json.bak"_s, ModelsJson::encodeConversations(twenty));
        }
        auto store = f.open();
        if (setup == u"deleted") {
            for (int i = 0; i < 5; ++i)
                store->deleteChat(twenty.at(i).id);
        }
        QVERIFY(store->appendMessage(*store->selectedChatID(), ChatMessage(Role::user, u"новое"_s)));
        for (int i = 0; i < 3; ++i) {
            flush(*store);
            store->renameChat(*store->selectedChatID(), u"раунд %1"_s.arg(i));
        }
        flush(*store);
        if (backupAfter < 0) {
            // A backup that does not read was set aside, not lost; the next one is the file's.
            QCOMPARE(setAside(f, u"conversations.json.bak"_s).size(), 1);
            QCOMPARE(chatsIn(f.get(u"conversations.json.bak"_s)), 1);
        } else if (setup == u"deleted") {
            QCOMPARE(chatsIn(f.get(u"conversations.json.bak"_s)), 16);
        } else {
            QCOMPARE(chatsIn(f.get(u"conversations.json.bak"_s)), backupAfter);
            // Not only as many: the very chats.
            const auto backup = ModelsJson::decodeConversations(f.get(u"conversations.json.bak"_s));
            for (const Conversation &c : twenty)
                QVERIFY(std::any_of(backup->cbegin(), backup->cend(),
                                    [&c](const Conversation &b) { return b.id == c.id; }));
        }
    }

    // One chat with a wrong type out of twenty set the whole history aside. Every chat that
    // reads is loaded; the file is still set aside whole, and the notice says how many failed.
    void badChatLeavesTheOthers()
    {
        StoreFixture f;
        QList<Conversation> twenty = chatsNamed(u"чат "_s, 20);
        QJsonArray array = QJsonDocument::fromJson(ModelsJson::encodeConversations(twenty)).array();
        QJsonObject bad = array.at(7).toObject();
        bad.insert("pinned"_L1, u"да"_s);
        array.replace(7, bad);
        const QByteArray bytes = QJsonDocument(array).toJson();
        f.put(u"conversations.json"_s, bytes);
        auto store = f.open();
        QCOMPARE(store->conversations().size(), 20); // 19 and the new one
        QVERIFY(!store->chat(twenty.at(7).id));
        QVERIFY(store->chat(twenty.at(8).id));
        QCOMPARE(setAside(f, u"conversations.json"_s).size(), 1);
        QCOMPARE(f.get(setAside(f, u"conversations.json"_s).first()), bytes);
        QCOMPARE(store->loadNotices().size(), 1);
        QVERIFY2(store->loadNotices().first().contains(u"1 из 20"_s), qPrintable(store->loadNotices().first()));
        QVERIFY(store->loadNotices().first().contains(setAside(f, u"conversations.json"_s).first()));
        flush(*store);
        QCOMPARE(chatsIn(f.get(u"conversations.json"_s)), 20);
    }

    // A large history is read off the GUI thread: the store is there at once with the start's
    // fresh chat, the history joins it behind that chat, and nothing writes the chats file
    // before it is in. A small one is in before the constructor returns.
    void largeHistoryArrivesAfterTheStart_data()
    {
        QTest::addColumn<qint64>("threshold");
        QTest::addColumn<bool>("background");
        QTest::newRow("large") << qint64(1024) << true;
        QTest::newRow("small") << qint64(1 << 30) << false;
    }

    void largeHistoryArrivesAfterTheStart()
    {
        QFETCH(qint64, threshold);
        QFETCH(bool, background);
        StoreFixture f;
        f.backgroundLoadBytes = threshold;
        QList<Conversation> history = chatsNamed(u"история "_s, 40);
        history[3].modelID = u"qwen2.5:14b"_s;
        Conversation empty = chatNamed(u"пустой"_s);
        empty.messages.clear();
        history.append(empty);
        const QByteArray file = ModelsJson::encodeConversations(history);
        QVERIFY(file.size() > 1024);
        f.put(u"conversations.json"_s, file);

        auto store = f.open();
        QCOMPARE(store->chatsLoading(), background);
        const QUuid fresh = *store->selectedChatID();
        if (background) {
            QCOMPARE(store->conversations().size(), 1);
            QSignalSpy loaded(store.get(), &AppStore::chatsLoaded);
            QSignalSpy announced(store.get(), &AppStore::storeChanged);
            QVERIFY(loaded.wait(5000));
            QVERIFY(announced.count() >= 1);
            QVERIFY(!store->chatsLoading());
        }
        // As after any start: the fresh chat first and selected, with the history's latest
        // model, the empty chat gone, and the file written again for that alone.
        QCOMPARE(store->conversations().size(), 41);
        QCOMPARE(store->conversations().first().id, fresh);
        QCOMPARE(store->selectedChatID(), std::optional(fresh));
        QCOMPARE(store->conversations().first().modelID, std::optional(u"qwen2.5:14b"_s));
        QCOMPARE(store->conversations().at(1).id, history.first().id);
        QVERIFY(!store->chat(empty.id));
        QVERIFY(store->savePending());
    }

    void chatsFileWaitsForTheHistory()
    {
        StoreFixture f;
        f.backgroundLoadBytes = 0;
        const QByteArray file = ModelsJson::encodeConversations(chatsNamed(u"история "_s, 30));
        f.put(u"conversations.json"_s, file);
        auto store = f.open();
        QVERIFY(store->chatsLoading());
        const QUuid fresh = *store->selectedChatID();
        QVERIFY(store->appendMessage(fresh, ChatMessage(Role::user, u"пока читается"_s)));
        AppSettings s = store->settings();
        s.fontSize = 19;
        store->setSettings(s);
        // A save now writes the settings, and leaves the chats file alone.
        flush(*store);
        QVERIFY(f.get(u"settings.json"_s).contains("19"));
        QCOMPARE(f.get(u"conversations.json"_s), file);
        QVERIFY(!QFileInfo::exists(f.path(u"conversations.json.bak"_s)));
        // Quitting takes the history in first: nothing of it is lost.
        store->prepareForQuit();
        QVERIFY(!store->chatsLoading());
        const auto saved = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
        QVERIFY(saved);
        QCOMPARE(saved->size(), 31);
        QCOMPARE(saved->first().messages.first().content, u"пока читается"_s);
        QCOMPARE(f.get(u"conversations.json.bak"_s), file);
    }

    // What a user can do to the chats while a large history is read (the start's fresh chat is
    // all the list holds) keeps its effect once the history is in, and loses none of it.
    void chatActionsWhileTheHistoryLoads_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("rename") << u"rename"_s;
        QTest::newRow("pin") << u"pin"_s;
        QTest::newRow("delete") << u"delete"_s;
        QTest::newRow("new chat") << u"new"_s;
    }

    void chatActionsWhileTheHistoryLoads()
    {
        QFETCH(QString, action);
        StoreFixture f;
        f.backgroundLoadBytes = 0;
        const QList<Conversation> history = chatsNamed(u"история "_s, 30);
        const QByteArray file = ModelsJson::encodeConversations(history);
        f.put(u"conversations.json"_s, file);
        auto store = f.open();
        QVERIFY(store->chatsLoading());
        QSignalSpy loaded(store.get(), &AppStore::chatsLoaded);
        const QUuid fresh = *store->selectedChatID();
        QVERIFY(store->appendMessage(fresh, ChatMessage(Role::user, u"пока читается"_s)));
        if (action == u"rename"_s)
            store->renameChat(fresh, u"мой"_s);
        else if (action == u"pin"_s)
            store->togglePin(fresh);
        else if (action == u"delete"_s)
            store->deleteChat(fresh);
        else
            store->newChat();
        QVERIFY(loaded.count() == 1 || loaded.wait(5000));

        const bool deleted = action == u"delete"_s;
        QCOMPARE(store->conversations().size(), 30 + (deleted ? 0 : 1) + (action == u"new"_s ? 1 : 0));
        for (const Conversation &c : history)
            QVERIFY(store->chat(c.id));
        QCOMPARE(store->chat(fresh) != nullptr, !deleted);
        if (action == u"rename"_s)
            QCOMPARE(store->chat(fresh)->title, u"мой"_s);
        if (action == u"pin"_s)
            QVERIFY(store->chat(fresh)->pinned);
        // Some chat is open whenever the list holds any, as after a delete with the history in.
        QVERIFY(store->selectedChatID());
        QVERIFY(store->chat(*store->selectedChatID()));

        flush(*store);
        const auto saved = ModelsJson::decodeConversations(f.get(u"conversations.json"_s));
        QVERIFY(saved);
        QCOMPARE(saved->size(), store->conversations().size());
    }

    void historyReadLaterNamesWhatItSetAside()
    {
        StoreFixture f;
        f.backgroundLoadBytes = 0;
        QJsonArray array = QJsonDocument::fromJson(ModelsJson::encodeConversations(chatsNamed(u"чат "_s, 10))).array();
        QJsonObject bad = array.at(2).toObject();
        bad.insert("title"_L1, 7);
        array.replace(2, bad);
        f.put(u"conversations.json"_s, QJsonDocument(array).toJson());
        auto store = f.open();
        QSignalSpy notices(store.get(), &AppStore::loadNotice);
        QSignalSpy loaded(store.get(), &AppStore::chatsLoaded);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(notices.count(), 1);
        QVERIFY(notices.first().first().toString().contains(u"1 из 10"_s));
        QCOMPARE(store->conversations().size(), 10);
    }

    // A date the reader takes must survive a save and the next start: an unwritable one once
    // set the whole chats file aside, and the save after that replaced the backup.
    void oddDateSurvivesSaveAndRestart_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::newRow("seconds in year 11508") << QByteArray("300000000000");
        QTest::newRow("offset moves year 1 into year 0") << QByteArray(R"("0001-01-01T00:00:00+01:00")");
    }

    void oddDateSurvivesSaveAndRestart()
    {
        QFETCH(QByteArray, date);
        const QString id = u"B1000000-0000-0000-0000-000000000001"_s;
        StoreFixture f;
        f.put(u"conversations.json"_s, R"([{"id":")" + id.toLatin1() + R"(","title":"старый","createdAt":)" + date +
                                           R"(,"updatedAt":)" + date +
                                           R"(,"messages":[{"id":"A1000000-0000-0000-0000-000000000001",)" +
                                           R"("role":"user","content":"x","createdAt":)" + date + "}]}]");
        const auto titleOfOld = [&](const AppStore &store) {
            for (const Conversation &c : store.conversations())
                if (c.id == QUuid(id))
                    return c.title;
            return u"-"_s;
        };
        for (int start = 0; start < 2; ++start) {
            auto store = f.open();
            QCOMPARE(titleOfOld(*store), u"старый"_s);
            store->renameChat(*store->selectedChatID(), u"новый %1"_s.arg(start));
            flush(*store);
        }
        QVERIFY(setAside(f, u"conversations.json"_s).isEmpty());
        QVERIFY(f.get(u"conversations.json.bak"_s).contains("старый"));
    }

    void emptyChatsFileIsNoFailure()
    {
        StoreFixture f;
        f.put(u"conversations.json"_s, QByteArray());
        auto store = f.open();
        flush(*store);
        QVERIFY(setAside(f, u"conversations.json"_s).isEmpty());
        QVERIFY(!QFileInfo::exists(f.path(u"conversations.json.bak"_s)));
        QVERIFY(ModelsJson::decodeConversations(f.get(u"conversations.json"_s)));
    }

    void backupHoldsThePreviousFile()
    {
        StoreFixture f;
        auto store = f.open();
        store->renameChat(*store->selectedChatID(), u"первое"_s);
        flush(*store);
        const QByteArray before = f.get(u"conversations.json"_s);
        store->renameChat(*store->selectedChatID(), u"второе"_s);
        flush(*store);
        QCOMPARE(f.get(u"conversations.json.bak"_s), before);
        QVERIFY(f.get(u"conversations.json"_s).contains("второе"));
        QCOMPARE(modeOf(f.path(u"conversations.json.bak"_s)), 0600u);
        // Later saves keep replacing the backup; the previous backup's bytes are not kept.
        store->renameChat(*store->selectedChatID(), u"третье"_s);
        flush(*store);
        QVERIFY(f.get(u"conversations.json.bak"_s).contains("второе"));
        const QStringList leftovers = QDir(f.dir).entryList({u".*tmp*"_s}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u", ")));
    }

    // A save that failed after its backup step leaves the backup as a second link of the
    // chats file; the next backup step then renamed between two links of one file, which does
    // nothing and reports success, and left its temporary link behind at every save.
    void backupOfALinkedFileLeavesNoTemporary()
    {
        QTemporaryDir dir;
        const QString chats = dir.filePath(u"conversations.json"_s);
        const QString backup = dir.filePath(u"conversations.json.bak"_s);
        QFile f(chats);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[]");
        f.close();
        QCOMPARE(::link(QFile::encodeName(chats).constData(), QFile::encodeName(backup).constData()), 0);
        for (int i = 0; i < 3; ++i)
            QVERIFY(AtomicFile::replaceWithCopy(chats, backup));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{u"conversations.json"_s, u"conversations.json.bak"_s}));
        QFile b(backup);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("[]"));
    }

    // A save into a full or read-only folder was dropped without a word. The failure reaches
    // the GUI thread, names the reason and the folder, is tried again, leaves no temporary
    // file, and the next save that works clears it.
    void failedSaveIsReportedAndRetried_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << u"full"_s << u"на диске нет места"_s;
        QTest::newRow("read-only folder") << u"read-only"_s << u"только для чтения"_s;
    }

    void failedSaveIsReportedAndRetried()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        Tmpfs disk;
        QUENDRA_REQUIRE_TMPFS(disk);
        AppStore::Options options;
        options.dataDir = disk.path() + u"/Quendra"_s;
        options.keyStore = std::make_shared<MemoryKeyStore>();
        options.startupRefresh = false;
        options.saveRetryMs = 150;
        AppStore store(options);
        const QUuid id = *store.selectedChatID();
        QVERIFY(store.appendMessage(id, ChatMessage(Role::user, u"сохранено"_s)));
        flush(store);
        QVERIFY(store.saveProblem().isEmpty());
        QCOMPARE(store.unsavedMessageCount(), 0);

        QVERIFY(fault == u"full" ? disk.fill() : disk.setReadOnly(true));
        QSignalSpy problems(&store, &AppStore::saveProblemChanged);
        QThread *announcedOn = nullptr;
        connect(&store, &AppStore::saveProblemChanged, this,
                [&announcedOn] { announcedOn = QThread::currentThread(); });
        // A long answer, so that the file does not fit into what little the filler left.
        QVERIFY(store.appendMessage(id, ChatMessage(Role::user, u"вопрос"_s)));
        QVERIFY(store.appendMessage(id, ChatMessage(Role::assistant, QString(200000, u'ж'))));
        QVERIFY(problems.wait(3000));
        QCOMPARE(announcedOn, QThread::currentThread());
        QVERIFY2(store.saveProblem().startsWith(u"Не удалось сохранить чаты: "_s), qPrintable(store.saveProblem()));
        QVERIFY2(store.saveProblem().contains(reason), qPrintable(store.saveProblem()));
        QVERIFY2(store.saveProblem().contains(options.dataDir), qPrintable(store.saveProblem()));
        QVERIFY(store.hasUnsavedChanges());
        QCOMPARE(store.unsavedMessageCount(), 2);
        QVERIFY(store.savePending()); // the next try is on its way
        // It is tried again and again; nothing of the attempts is left behind.
        QSignalSpy saves(&store, &AppStore::saveFinished);
        QTRY_VERIFY_WITH_TIMEOUT(saves.count() >= 2, 5000);
        QCOMPARE(store.saveProblem(), problems.first().first().toString());
        QCOMPARE(QDir(options.dataDir).entryList({u".*tmp*"_s}, QDir::Files | QDir::Hidden), QStringList());

        QVERIFY(fault == u"full" ? (disk.unfill(), true) : disk.setReadOnly(false));
        QTRY_VERIFY_WITH_TIMEOUT(store.saveProblem().isEmpty(), 10000);
        QCOMPARE(problems.last().first().toString(), QString());
        QVERIFY(!store.hasUnsavedChanges());
        QCOMPARE(store.unsavedMessageCount(), 0);
        store.waitForWrites();
        const auto saved = ModelsJson::decodeConversations(readFile(options.dataDir, u"conversations.json"_s));
        QVERIFY(saved && saved->size() == 1);
        QCOMPARE(saved->first().messages.size(), 3);
        QCOMPARE(QDir(options.dataDir).entryList({u".*tmp*"_s}, QDir::Files | QDir::Hidden), QStringList());
    }

    void burstGivesOneSave()
    {
        StoreFixture f;
        auto store = f.open();
        flush(*store);
        QSignalSpy saves(store.get(), &AppStore::saveStarted);
        const QUuid id = *store->selectedChatID();
        QElapsedTimer clock;
        clock.start();
        qint64 previous = 0;
        qint64 widestGap = 0;
        for (int i = 0; i < 10; ++i) {
            store->renameChat(id, QString::number(i));
            const qint64 now = clock.elapsed();
            widestGap = std::max(widestGap, now - previous);
            previous = now;
            QTest::qWait(100);
        }
        const qint64 lastChange = clock.elapsed();
        // The burst is only a burst when no pause reached the debounce time.
        if (widestGap > 350)
            QSKIP("the machine was too busy to keep the changes 0.1 s apart");
        QVERIFY(saves.wait(2000));
        QVERIFY(clock.elapsed() - lastChange >= 250); // it waited for the burst to end
        QTest::qWait(600);
        QCOMPARE(saves.count(), 1);
        store->waitForWrites(); // the save was handed to the writer; on a busy machine it may still run
        QVERIFY(f.get(u"conversations.json"_s).contains("\"9\""));
    }

    void continuousBurstStillSaves()
    {
        StoreFixture f;
        auto store = f.open();
        flush(*store);
        QSignalSpy saves(store.get(), &AppStore::saveStarted);
        const QUuid id = *store->selectedChatID();
        QElapsedTimer clock;
        clock.start();
        int i = 0;
        // An answer streaming for 5 s: a change every 50 ms, never a 0.4 s pause.
        while (clock.elapsed() < 5000) {
            store->renameChat(id, QString::number(i++));
            QTest::qWait(50);
        }
        QVERIFY2(saves.count() >= 2, qPrintable(QString::number(saves.count())));
    }

    void legacyKeyMovesToTheKeyring()
    {
        StoreFixture f;
        const Provider p = provider();
        f.put(u"providers.json"_s, providersWithKey(p, u"sk-old"_s));
        auto store = f.open();
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-old"_s));
        flush(*store); // keys go to the keyring, the file waits for that
        QCOMPARE(f.keys->entries.value(keyName(p.id)), u"sk-old"_s);
        QVERIFY(store->savePending()); // the migration asks for a new providers.json
        flush(*store);
        const QByteArray file = f.get(u"providers.json"_s);
        QVERIFY(!file.contains("apiKey"));
        QVERIFY(!file.contains("sk-old"));
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-old"_s));
        // Next start: the key comes from the keyring.
        store.reset();
        auto again = f.open();
        QCOMPARE(again->providers().first().apiKey, std::optional(u"sk-old"_s));
    }

    void refusedKeyringKeepsTheOldFile()
    {
        StoreFixture f;
        const Provider p = provider();
        const QByteArray original = providersWithKey(p, u"sk-old"_s);
        f.put(u"providers.json"_s, original);
        f.keys->failWrites = true;
        auto store = f.open();
        QSignalSpy problems(store.get(), &AppStore::keyringProblemChanged);
        flush(*store);
        flush(*store);
        QCOMPARE(f.get(u"providers.json"_s), original);
        QVERIFY(!store->keyringProblem().isEmpty());
        QVERIFY(!store->keyringProblem().contains(u"sk-old"_s));
        QVERIFY(problems.count() >= 1);
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-old"_s));
        // Once the keyring takes the key, the file is rewritten without it.
        f.keys->failWrites = false;
        flush(*store);
        flush(*store);
        QVERIFY(!f.get(u"providers.json"_s).contains("sk-old"));
        QVERIFY(store->keyringProblem().isEmpty());
    }

    void newKeyRefusedStaysInMemory()
    {
        StoreFixture f;
        f.keys->failWrites = true;
        auto store = f.open();
        const Provider p = provider(u"sk-new"_s);
        store->addProvider(p);
        settle(*store);
        flush(*store);
        QVERIFY(!f.get(u"providers.json"_s).contains("sk-new"));
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-new"_s));
        QVERIFY(!store->keyringProblem().isEmpty());
    }

    // A key that the keyring never took was missed only in the session that entered it: after
    // a restart nothing warned, and requests went out without it. providers.json remembers
    // that a key belongs in the keyring (never the key), and every start says it is missing
    // until the user enters it again.
    void keyTheKeyringLostIsMissedInEverySession()
    {
        StoreFixture f;
        f.keys->failWrites = true;
        Provider p = provider(u"sk-потерянный"_s);
        p.name = u"Облако"_s;
        {
            auto store = f.open();
            store->addProvider(p);
            settle(*store);
            flush(*store);
            QVERIFY(!store->keyringProblem().isEmpty());
            store->prepareForQuit();
        }
        QVERIFY(!f.get(u"providers.json"_s).contains("sk-"));
        QVERIFY(f.get(u"providers.json"_s).contains("\"keyInKeyring\": true"));
        f.keys->failWrites = false;
        for (int start = 0; start < 2; ++start) {
            auto store = f.open();
            QVERIFY(awaitTask(store->keysLoaded()));
            QVERIFY2(store->keyringProblem().contains(u"«Облако»"_s) &&
                         store->keyringProblem().contains(u"Введите ключ снова"_s),
                     qPrintable(store->keyringProblem()));
            QVERIFY(!store->providers().first().apiKey);
            flush(*store);
            QVERIFY(!store->keyringProblem().isEmpty()); // a save does not make it go
            store->prepareForQuit();
        }
        // The user enters it again: it is stored, and no start misses it any more.
        {
            auto store = f.open();
            Provider again = store->providers().first();
            again.apiKey = u"sk-снова"_s;
            store->updateProvider(again);
            settle(*store);
            flush(*store);
            QCOMPARE(f.keys->entries.value(keyName(p.id)), u"sk-снова"_s);
            QVERIFY(store->keyringProblem().isEmpty());
            store->prepareForQuit();
        }
        auto store = f.open();
        QVERIFY(awaitTask(store->keysLoaded()));
        QVERIFY(store->keyringProblem().isEmpty());
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-снова"_s));
        QVERIFY(!f.get(u"providers.json"_s).contains("sk-"));
    }

    // A provider without a key (a local server) is never missed; one whose key the user clears
    // is not either.
    void providerWithoutAKeyIsNotMissed()
    {
        StoreFixture f;
        const Provider p = provider(u"sk-1"_s);
        {
            auto store = f.open();
            store->addProvider(provider());
            store->addProvider(p);
            settle(*store);
            flush(*store);
            Provider cleared = store->providers().last();
            cleared.apiKey.reset();
            store->updateProvider(cleared);
            settle(*store);
            store->prepareForQuit();
        }
        QVERIFY(!f.keys->entries.contains(keyName(p.id)));
        auto store = f.open();
        QVERIFY(awaitTask(store->keysLoaded()));
        QVERIFY2(store->keyringProblem().isEmpty(), qPrintable(store->keyringProblem()));
    }

    void deletedProviderTakesItsKey()
    {
        StoreFixture f;
        const Provider p = provider();
        const Provider other = provider();
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({p, other}));
        f.keys->entries.insert(keyName(p.id), u"sk-1"_s);
        f.keys->entries.insert(keyName(other.id), u"sk-2"_s);
        auto store = f.open();
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-1"_s));
        store->deleteProvider(p.id);
        flush(*store);
        QVERIFY(!f.keys->entries.contains(keyName(p.id)));
        QCOMPARE(f.keys->entries.value(keyName(other.id)), u"sk-2"_s);
    }

    void userClearsKey()
    {
        StoreFixture f;
        const Provider p = provider();
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({p}));
        f.keys->entries.insert(keyName(p.id), u"sk-1"_s);
        auto store = f.open();
        Provider cleared = store->providers().first();
        cleared.apiKey.reset();
        store->updateProvider(cleared);
        settle(*store);
        flush(*store);
        QVERIFY(!f.keys->entries.contains(keyName(p.id)));
    }

    void failedReadKeepsTheKey()
    {
        StoreFixture f;
        const Provider p = provider();
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({p}));
        f.keys->entries.insert(keyName(p.id), u"sk-locked"_s);
        f.keys->failReads = true;
        auto store = f.open();
        QVERIFY(!store->providers().first().apiKey);
        QVERIFY(!store->keyringProblem().isEmpty());
        // Saving, and the editor handing the provider back without a key, must not clear it.
        store->updateProvider(store->providers().first());
        settle(*store);
        flush(*store);
        QCOMPARE(f.keys->entries.value(keyName(p.id)), u"sk-locked"_s);
        QCOMPARE(f.keys->removes, 0);
        QCOMPARE(f.keys->writes, 0);
        // Unlocked later: the next save reads it back.
        f.keys->failReads = false;
        flush(*store);
        QCOMPARE(store->providers().first().apiKey, std::optional(u"sk-locked"_s));
        QCOMPARE(f.keys->entries.value(keyName(p.id)), u"sk-locked"_s);
    }

    void unchangedKeysAreNotRewritten()
    {
        StoreFixture f;
        const Provider p = provider();
        f.put(u"providers.json"_s, ModelsJson::encodeProviders({p}));
        f.keys->entries.insert(keyName(p.id), u"sk-1"_s);
        auto store = f.open();
        flush(*store);
        flush(*store);
        QCOMPARE(f.keys->writes, 0);
        QCOMPARE(f.keys->removes, 0);
    }
};

QUENDRA_TEST_MAIN(TestPersistence)
#include "tst_persistence.moc"
