/*
 * Drives AppStore through its public calls and checks the resulting state, the signals and whether
 * a save is due. Most store tests follow one path: write JSON files into a fixture, open a store
 * on them, perform an operation, then compare. Seeding has to come before opening, and opening
 * itself adds a selected chat, which shifts the seeded ones and leaves a save pending. Model lists
 * are mostly handed in through applyModelFetch(), so no server is needed; one test runs two fake
 * servers to follow a real answer. The export tests at the end partly use static functions,
 * without a store.
 */
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

// Store operations: what each changes, announces and saves.
class TestStore final : public QObject {
    Q_OBJECT

private:
    // The one number becomes createdAt, updatedAt and the time of each message, in seconds since
    // the epoch, so tests can order chats by small values. Roles alternate from the user: 3
    // messages give user, assistant, user. Passing 0 messages makes the empty chat that start-up
    // and quitting treat specially.
    static Conversation chatWith(const QString &title, qint64 updated, bool pinned = false, int messages = 1)
    {
        Conversation c;
        c.id = QUuid::createUuid();
        c.title = title;
        c.createdAt = QDateTime::fromSecsSinceEpoch(updated, Qt::UTC);
        c.updatedAt = c.createdAt;
        c.pinned = pinned;
        for (int i = 0; i < messages; ++i)
            c.messages.append(messageAt(i % 2 ? Role::assistant : Role::user, u"m"_s, updated));
        return c;
    }

    // Call this before f.open(), so that the store finds the files when it loads. With no
    // providers given, providers.json is not written at all, rather than written as an empty list.
    static void seed(const StoreFixture &f, const QList<Conversation> &chats, const QList<Provider> &providers = {})
    {
        f.put(u"conversations.json"_s, ModelsJson::encodeConversations(chats));
        if (!providers.isEmpty())
            f.put(u"providers.json"_s, ModelsJson::encodeProviders(providers));
    }

    // The address is port 1 on the local machine, so a model refresh started for this provider
    // stays off the network. Each call makes a new id, so keep the returned value if the test has
    // to refer to it later.
    static Provider provider(const QString &name, bool enabled = true)
    {
        return Provider{QUuid::createUuid(), name, ProviderKind::ollama, u"http://127.0.0.1:1"_s, {}, enabled};
    }

private Q_SLOTS:
    void startUpOpensFreshSelectedChat()
    {
        StoreFixture f;
        const Conversation kept = chatWith(u"есть сообщения"_s, 1000);
        const Conversation pinnedEmpty = chatWith(u"закреплён"_s, 900, true, 0);
        const Conversation empty = chatWith(u"пустой"_s, 800, false, 0);
        seed(f, {kept, pinnedEmpty, empty});
        auto store = f.open();
        // Three chats were stored and one was opened, yet 3 remain: the empty unpinned chat was
        // dropped, while the pinned one stayed although it is empty too.
        QCOMPARE(store->conversations().size(), 3);
        const Conversation &fresh = store->conversations().first();
        QCOMPARE(fresh.title, u"Новый чат"_s);
        QCOMPARE(store->selectedChatID(), std::optional(fresh.id));
        QVERIFY(store->conversations().at(1) == kept);
        QVERIFY(store->conversations().at(2) == pinnedEmpty);
        // Opening already changed the list, so a save is due before any operation runs. Tests that
        // look at savePending() afterwards have to flush first.
        QVERIFY(store->savePending());
    }

    // Each row names an operation that the test below maps to a call. The posts column counts
    // signals, and saves tells whether a save is pending right after the call. The rows also fix
    // what happens for unchanged values and unknown ids, which differs from one operation to
    // another.
    void operationsPostAndSave_data()
    {
        using S = StoreChange;
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("saves");
        // What the announcements name together, and which chat ("" for none).
        QTest::addColumn<quint32>("aspects");
        // The chat column holds a word, not an id, because ids are made at run time; the test
        // turns "selected", "other" and "new" into the matching id.
        QTest::addColumn<QString>("chat");
        QTest::newRow("settings") << u"settings"_s << 1 << true << quint32(S::Settings) << u""_s;
        // Setting equal settings is not filtered out: it posts and schedules a save just like a
        // real change. Selecting the chat that is already selected posts as well.
        QTest::newRow("settings unchanged") << u"settings same"_s << 1 << true << quint32(S::Settings) << u""_s;
        // The selection is not a reason to save: moving it posts, but leaves no save pending.
        QTest::newRow("selection") << u"select"_s << 1 << false << quint32(S::Selection) << u""_s;
        QTest::newRow("selection unchanged") << u"select same"_s << 1 << false << quint32(S::Selection) << u""_s;
        QTest::newRow("new chat") << u"new"_s << 2 << true << quint32(S::ChatList | S::Chats | S::Selection)
                                  << u"new"_s;
        // Deleting the selected chat also moves the selection, which costs a second post; deleting
        // another chat needs 1.
        QTest::newRow("delete selected") << u"delete selected"_s << 2 << true
                                         << quint32(S::ChatList | S::Chats | S::Selection) << u"selected"_s;
        QTest::newRow("delete other") << u"delete other"_s << 1 << true << quint32(S::ChatList | S::Chats)
                                      << u"other"_s;
        // An unknown id still posts and schedules a save here, but the post names no aspect and no
        // chat. Rename, pin and set model stay silent for an unknown id.
        QTest::newRow("delete unknown") << u"delete unknown"_s << 1 << true << quint32(0) << u""_s;
        QTest::newRow("rename") << u"rename"_s << 1 << true << quint32(S::Chats) << u"other"_s;
        QTest::newRow("rename unknown") << u"rename unknown"_s << 0 << false << quint32(0) << u""_s;
        // A pin names the list as well as the chat, since it can reorder the list; a rename names
        // only the chat.
        QTest::newRow("pin") << u"pin"_s << 1 << true << quint32(S::Chats | S::ChatList) << u"other"_s;
        QTest::newRow("pin unknown") << u"pin unknown"_s << 0 << false << quint32(0) << u""_s;
        QTest::newRow("set model") << u"model"_s << 1 << true << quint32(S::Chats) << u"other"_s;
        QTest::newRow("set model unknown") << u"model unknown"_s << 0 << false << quint32(0) << u""_s;
        QTest::newRow("agent mode") << u"agent"_s << 1 << true << quint32(S::Chats) << u"selected"_s;
        QTest::newRow("agent mode no selection") << u"agent unselected"_s << 0 << false << quint32(0) << u""_s;
        // The model refresh that adding or changing a provider starts posts once at once.
        QTest::newRow("add provider") << u"add provider"_s << 2 << true << quint32(S::Providers | S::Models) << u""_s;
        QTest::newRow("update provider") << u"update provider"_s << 2 << true << quint32(S::Providers | S::Models)
                                         << u""_s;
        QTest::newRow("update unknown provider") << u"update unknown"_s << 0 << false << quint32(0) << u""_s;
        QTest::newRow("delete provider") << u"delete provider"_s << 1 << true << quint32(S::Providers | S::Models)
                                         << u""_s;
        // Deleting an unknown provider announces the same aspects as deleting a real one, so a
        // listener can't take the post as proof that something was removed.
        QTest::newRow("delete unknown provider")
            << u"delete unknown provider"_s << 1 << true << quint32(S::Providers | S::Models) << u""_s;
        QTest::newRow("stop without answer") << u"stop"_s << 0 << false << quint32(0) << u""_s;
    }

    // Performs one operation on a store whose start-up save is already flushed, with the signals
    // connected only afterwards, so that the counts belong to the operation alone. The named
    // aspects and chats are merged over the posts and compared as a whole; how they spread over
    // two posts is checked in announcementsNameWhatCameBefore().
    void operationsPostAndSave()
    {
        QFETCH(QString, operation);
        QFETCH(int, posts);
        QFETCH(bool, saves);
        QFETCH(quint32, aspects);
        QFETCH(QString, chat);
        StoreFixture f;
        const Conversation other = chatWith(u"другой"_s, 1000);
        const Provider p = provider(u"p"_s);
        seed(f, {other}, {p});
        auto store = f.open();
        // This is the chat opened at start, not the seeded one, so "selected" and "other" are
        // different chats.
        const QUuid selected = *store->selectedChatID();
        // Without the flush, the save left pending by opening would make the rows that expect no
        // save fail.
        flush(*store);
        QVERIFY(!store->savePending());
        QSignalSpy spy(store.get(), &AppStore::storeChanged);
        QList<StoreChange> changes;
        connect(store.get(), &AppStore::changed, this, [&changes](const StoreChange &c) { changes.append(c); });

        if (operation == u"settings") {
            AppSettings s = store->settings();
            s.theme = ThemeOption::dark;
            store->setSettings(s);
        } else if (operation == u"settings same") {
            store->setSettings(store->settings());
        } else if (operation == u"select") {
            store->setSelectedChatID(other.id);
        } else if (operation == u"select same") {
            store->setSelectedChatID(selected);
        } else if (operation == u"new") {
            store->newChat();
        } else if (operation == u"delete selected") {
            store->deleteChat(selected);
        } else if (operation == u"delete other") {
            store->deleteChat(other.id);
        } else if (operation == u"delete unknown") {
            store->deleteChat(QUuid::createUuid());
        } else if (operation == u"rename") {
            store->renameChat(other.id, u"x"_s);
        } else if (operation == u"rename unknown") {
            store->renameChat(QUuid::createUuid(), u"x"_s);
        } else if (operation == u"pin") {
            store->togglePin(other.id);
        } else if (operation == u"pin unknown") {
            store->togglePin(QUuid::createUuid());
        } else if (operation == u"model") {
            store->setModel(ModelInfo{u"m"_s, p.id, {}, {}}, other.id);
        } else if (operation == u"model unknown") {
            store->setModel(ModelInfo{u"m"_s, p.id, {}, {}}, QUuid::createUuid());
        } else if (operation == u"agent") {
            store->setAgentMode(true);
        } else if (operation == u"agent unselected") {
            // Clearing the selection posts too, so both recorders are emptied before the call that
            // is measured.
            store->setSelectedChatID(std::nullopt);
            spy.clear();
            changes.clear();
            store->setAgentMode(true);
        } else if (operation == u"add provider") {
            store->addProvider(provider(u"q"_s));
        } else if (operation == u"update provider") {
            Provider changed = p;
            changed.name = u"новое имя"_s;
            store->updateProvider(changed);
        } else if (operation == u"update unknown") {
            store->updateProvider(provider(u"нет"_s));
        } else if (operation == u"delete provider") {
            store->deleteProvider(p.id);
        } else if (operation == u"delete unknown provider") {
            store->deleteProvider(QUuid::createUuid());
        } else if (operation == u"stop") {
            store->stopGeneration();
        } else {
            // Stops a row whose operation has no branch; otherwise a row expecting no posts and no
            // save would pass without testing anything.
            QFAIL("unknown operation");
        }
        QCOMPARE(spy.count(), posts);
        QCOMPARE(store->savePending(), saves);
        // Each post says precisely what it changed, right before storeChanged().
        QCOMPARE(changes.size(), posts);
        // Starts out naming nothing, which is what the rows with 0 posts compare against. For "new
        // chat" the 2 posts merge into ChatList, Chats and Selection.
        StoreChange named;
        for (const StoreChange &c : std::as_const(changes)) {
            // This is checked post by post, because a post that says "everything" would tell
            // listeners nothing about the operation.
            QVERIFY(!c.everything);
            named |= c;
        }
        QCOMPARE(named.aspects, aspects);
        QSet<QUuid> chats;
        if (chat == u"selected")
            chats.insert(selected);
        else if (chat == u"other")
            chats.insert(other.id);
        else if (chat == u"new")
            chats.insert(*store->selectedChatID());
        QCOMPARE(named.chats, chats);
        // No operation in the table changes a chat's messages, so none may be reported as changed.
        QVERIFY(named.messages.isEmpty());
        // The rows that add or change a provider have started a model refresh, so the store is
        // settled before it is destroyed.
        settle(*store);
    }

    // A post has to cover what changed since the last one, even when that change did not post by
    // itself. The test makes silent changes in several ways and looks at what the next post, here
    // mostly a change of selection, reports.
    void announcementsNameWhatCameBefore()
    {
        StoreFixture f;
        const Conversation other = chatWith(u"другой"_s, 1000);
        seed(f, {other});
        auto store = f.open();
        QList<StoreChange> changes;
        connect(store.get(), &AppStore::changed, this, [&changes](const StoreChange &c) { changes.append(c); });

        // The selection posts first, and by then the list holds the new chat: that post says so.
        store->newChat();
        QCOMPARE(changes.size(), 2);
        const QUuid fresh = *store->selectedChatID();
        QVERIFY(changes.first().touches(StoreChange::ChatList));
        QVERIFY(changes.first().touches(StoreChange::Selection));
        QVERIFY(changes.first().touchesMessageList(fresh));
        // The second post still goes out, but the first has already named the changes, so its
        // aspects are 0. The number of posts and what they name are therefore separate things.
        QCOMPARE(changes.last().aspects, 0u);

        // Raw access cannot say what it changed, so the next post says it may be anything.
        changes.clear();
        // The edit itself does not post: after it and the selection there is 1 change in the list,
        // and that one carries the everything flag.
        store->editConversations()[1].title = u"правка"_s;
        store->setSelectedChatID(other.id);
        QCOMPARE(changes.size(), 1);
        QVERIFY(changes.first().everything);

        changes.clear();
        // editChat() is given an id, so the store knows which chat may differ. The next post names
        // that chat's message list and leaves the others out, unlike after editConversations().
        store->editChat(other.id)->messages.clear();
        store->setSelectedChatID(fresh);
        QCOMPARE(changes.size(), 1);
        QVERIFY(!changes.first().everything);
        QVERIFY(changes.first().touchesMessageList(other.id));
        QVERIFY(!changes.first().touchesMessageList(fresh));

        // Quitting removes the empty chats without a post; the next post names them.
        changes.clear();
        QSet<QUuid> empty;
        for (const Conversation &c : store->conversations())
            empty.insert(c.id); // the chat opened at start, the new one, and the one just cleared
        // All three chats have no messages by now, so each of them is one that quitting removes.
        // The ids are collected beforehand because the list no longer holds them afterwards.
        QCOMPARE(empty.size(), 3);
        store->prepareForQuit();
        QVERIFY(changes.isEmpty());
        // Selecting nothing is used here just to cause a post, which then has to carry the removal
        // made while quitting.
        store->setSelectedChatID(std::nullopt);
        QCOMPARE(changes.size(), 1);
        QVERIFY(changes.first().touches(StoreChange::ChatList));
        QCOMPARE(changes.first().chats, empty);
    }

    // The rows go from no source for a model, through a known list, to an older chat with a model
    // while lists are known too. The last one shows which source wins.
    void newChatModel_data()
    {
        QTest::addColumn<bool>("olderChatHasModel");
        QTest::addColumn<bool>("modelsKnown");
        QTest::addColumn<QString>("expectedModel");
        QTest::newRow("nothing known") << false << false << QString();
        QTest::newRow("first model of the list") << false << true << u"first"_s;
        QTest::newRow("older chat lends its model") << true << true << u"older"_s;
    }

    // Checks where a new chat takes its model from, and that the provider comes from the same
    // source. A model id taken from one place with a provider from another would send the chat to
    // a server that may not list it.
    void newChatModel()
    {
        QFETCH(bool, olderChatHasModel);
        QFETCH(bool, modelsKnown);
        QFETCH(QString, expectedModel);
        StoreFixture f;
        Conversation older = chatWith(u"старый"_s, 1000);
        const QUuid gone = QUuid::createUuid(); // a provider deleted since: still lent
        if (olderChatHasModel) {
            older.modelID = u"older"_s;
            older.providerID = gone;
        }
        // The disabled provider stands before the enabled one and gets a known list as well.
        // Expecting "first" rather than "hidden" shows that disabled providers are passed over.
        const Provider disabled = provider(u"off"_s, false);
        const Provider p = provider(u"on"_s);
        seed(f, {older}, {disabled, p});
        auto store = f.open();
        if (modelsKnown) {
            store->applyModelFetch(disabled.id, QList<ModelInfo>{{u"hidden"_s, disabled.id, {}, {}}});
            store->applyModelFetch(p.id, QList<ModelInfo>{{u"first"_s, p.id, {}, {}}, {u"second"_s, p.id, {}, {}}});
        }
        store->newChat();
        const Conversation &fresh = store->conversations().first();
        // A missing model is turned into an empty string, so that the first row can be compared in
        // the same way as the others.
        QCOMPARE(fresh.modelID.value_or(QString()), expectedModel);
        if (olderChatHasModel)
            QCOMPARE(fresh.providerID, std::optional(gone));
        else if (modelsKnown)
            QCOMPARE(fresh.providerID, std::optional(p.id));
        else
            QVERIFY(!fresh.providerID);
    }

    // Covers three outcomes in turn: another chat goes and the selection stays, the selected chat
    // goes and a remaining one is selected, and the last chat goes and nothing is selected. Each
    // step relies on the deletions before it.
    void deleteMovesSelection()
    {
        StoreFixture f;
        const Conversation a = chatWith(u"a"_s, 100);
        const Conversation b = chatWith(u"b"_s, 200);
        seed(f, {a, b});
        auto store = f.open();
        const QUuid fresh = *store->selectedChatID();
        store->setSelectedChatID(b.id);
        store->deleteChat(a.id);
        QCOMPARE(store->selectedChatID(), std::optional(b.id));
        // The first chat of the stored order takes the selection, not the newest.
        store->deleteChat(b.id);
        QCOMPARE(store->selectedChatID(), std::optional(fresh));
        store->deleteChat(fresh);
        // Deleting the last chat leaves the list empty; a fresh chat is opened at start, not here.
        QVERIFY(store->conversations().isEmpty());
        QVERIFY(!store->selectedChatID());
    }

    // Only a wholly empty title is replaced by the placeholder. A single space is kept, so the
    // text is not trimmed before that check.
    void renameKeepsTextAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QString() << u"Без названия"_s;
        QTest::newRow("one space") << u" "_s << u" "_s;
        QTest::newRow("text") << u"Отчёт"_s << u"Отчёт"_s;
    }

    void renameKeepsTextAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        StoreFixture f;
        auto store = f.open();
        const QUuid id = *store->selectedChatID();
        const QDateTime updated = store->conversations().first().updatedAt;
        store->renameChat(id, typed);
        QCOMPARE(store->conversations().first().title, stored);
        // Renaming leaves updatedAt alone; otherwise a new title would move an old chat up the
        // next time the list is sorted by date.
        QCOMPARE(store->conversations().first().updatedAt, updated);
    }

    // Pinned chats come first, then the newer before the older, and chats with equal dates keep
    // their stored order. The two ties at 200 need a stable sort, or their order could change
    // between pins.
    void pinSortsStably()
    {
        StoreFixture f;
        const Conversation oldest = chatWith(u"oldest"_s, 100);
        const Conversation tieA = chatWith(u"tieA"_s, 200);
        const Conversation tieB = chatWith(u"tieB"_s, 200);
        const Conversation newest = chatWith(u"newest"_s, 300);
        // Stored order deliberately out of date order: only a pin re-sorts.
        seed(f, {oldest, tieA, newest, tieB});
        auto store = f.open();
        // Removes the chat opened at start, so that only the seeded titles are compared.
        store->deleteChat(*store->selectedChatID());
        QStringList titles;
        // The chat dated 100 moves to the front because it is pinned; the rest follow as 300, 200,
        // 200.
        store->togglePin(oldest.id);
        for (const auto &c : store->conversations())
            titles << c.title;
        QCOMPARE(titles, (QStringList{u"oldest"_s, u"newest"_s, u"tieA"_s, u"tieB"_s}));
        // Unpinning sorts again: with no pinned chat left, the dates alone give 300, 200, 200, 100
        // and the same chat drops to the end.
        store->togglePin(oldest.id);
        titles.clear();
        for (const auto &c : store->conversations())
            titles << c.title;
        QCOMPARE(titles, (QStringList{u"newest"_s, u"tieA"_s, u"tieB"_s, u"oldest"_s}));
    }

    // setAgentMode() takes no id and acts on the selected chat, which right after opening is the
    // first in the list. Both directions are checked, so a call that just sets the flag would
    // fail.
    void agentModeOnSelectedChat()
    {
        StoreFixture f;
        auto store = f.open();
        store->setAgentMode(true);
        QVERIFY(store->conversations().first().agentMode);
        store->setAgentMode(false);
        QVERIFY(!store->conversations().first().agentMode);
    }

    // Asks the store about model ids while one provider is disabled and two are enabled. The
    // questions differ in which lists they use: some look at enabled providers only, while the
    // lookup by model id goes through disabled ones too.
    void modelQuestions()
    {
        StoreFixture f;
        const Provider off = provider(u"off"_s, false);
        const Provider on = provider(u"on"_s);
        const Provider other = provider(u"other"_s);
        seed(f, {}, {off, on, other});
        auto store = f.open();
        store->applyModelFetch(off.id, QList<ModelInfo>{{u"vis"_s, off.id, {}, true}});
        store->applyModelFetch(on.id, QList<ModelInfo>{{u"text"_s, on.id, 8192, false}, {u"vis"_s, on.id, {}, {}}});
        // The two come from the enabled provider; the disabled one's "vis" is left out.
        QCOMPARE(store->allModels().size(), 2);
        QCOMPARE(store->provider(u"vis"_s)->id, off.id); // every known list counts here
        QCOMPARE(store->provider(u"text"_s)->id, on.id);
        QVERIFY(!store->provider(u"unknown"_s)); // two enabled providers: no guess
        QVERIFY(!store->provider(std::nullopt));
        QCOMPARE(store->modelSupportsVision(u"text"_s), std::optional(false));
        // The disabled provider says true for the same id, but its word is not used. An unknown
        // answer stays nullopt, which is different from false.
        QCOMPARE(store->modelSupportsVision(u"vis"_s), std::nullopt); // the enabled one does not say
        // With "off" disabled and "other" deleted, one enabled provider is left, and only then
        // does an unlisted model fall back to it.
        store->deleteProvider(other.id);
        QCOMPARE(store->provider(u"unknown"_s)->id, on.id); // the only enabled provider
        // A nullopt result stands for a failed fetch: the known list is removed instead of kept,
        // and the provider counts as offline.
        store->applyModelFetch(on.id, std::nullopt);
        QVERIFY(!store->models().contains(on.id));
        QCOMPARE(store->providerOnline().value(on.id), false);
    }

    // With two providers listing one model id, a chat set to the second was answered by the
    // first: the chat's provider answers while it exists and lists the model, or while its
    // list is not known (a server that is down is no reason to send the chat elsewhere); the
    // first that lists the model only when the chat's provider is gone or the chat names none.
    void chatsOwnProviderAnswers_data()
    {
        QTest::addColumn<QString>("chatProvider"); // "A", "B", "C" (offline), "gone", "none"
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("answers"); // "A", "B", "C" or "" for nobody
        QTest::newRow("chat on B, both list it") << u"B"_s << u"gpt-4"_s << u"B"_s;
        QTest::newRow("chat on A, both list it") << u"A"_s << u"gpt-4"_s << u"A"_s;
        QTest::newRow("chat on C, whose list failed") << u"C"_s << u"gpt-4"_s << u"C"_s;
        QTest::newRow("chat on a deleted provider") << u"gone"_s << u"gpt-4"_s << u"A"_s;
        QTest::newRow("chat without a provider") << u"none"_s << u"gpt-4"_s << u"A"_s;
        // B's list is known and lacks it: A is not B, and three are on, so nobody.
        QTest::newRow("chat on B, a model only A lists") << u"B"_s << u"only-a"_s << QString();
        // Neither a provider of its own nor a list helps this chat, and with three providers
        // enabled there is no single one to fall back to.
        QTest::newRow("deleted provider, model nobody lists") << u"gone"_s << u"nowhere"_s << QString();
    }

    void chatsOwnProviderAnswers()
    {
        QFETCH(QString, chatProvider);
        QFETCH(QString, model);
        QFETCH(QString, answers);
        StoreFixture f;
        auto store = f.open();
        const Provider a = provider(u"A"_s);
        const Provider b = provider(u"B"_s);
        const Provider c = provider(u"C"_s);
        store->addProvider(a);
        store->addProvider(b);
        store->addProvider(c);
        // Adding the providers started refreshes of their own. They have to be over before the
        // lists are put in by hand, or a late failure could remove them again.
        settle(*store);
        const auto listed = [](const QString &id, const QUuid &provider) {
            ModelInfo m;
            m.id = id;
            m.providerID = provider;
            return m;
        };
        store->applyModelFetch(a.id, QList<ModelInfo>{listed(u"gpt-4"_s, a.id), listed(u"only-a"_s, a.id)});
        store->applyModelFetch(b.id, QList<ModelInfo>{listed(u"gpt-4"_s, b.id)});
        // A failed fetch leaves C without a known list, which is not the same as a list that lacks
        // the model: C still answers for its chat, whereas B with "only-a" does not.
        store->applyModelFetch(c.id, std::nullopt);
        // "gone" gets a new random id that belongs to no provider, which is how a chat looks once
        // its provider has been deleted.
        const QHash<QString, QUuid> ids{
            {u"A"_s, a.id}, {u"B"_s, b.id}, {u"C"_s, c.id}, {u"gone"_s, QUuid::createUuid()}};
        Conversation chat;
        chat.modelID = model;
        if (chatProvider != u"none")
            chat.providerID = ids.value(chatProvider);
        // This lookup takes the whole chat, so it can weigh the chat's provider against the model;
        // the one taking a model id knows nothing of the chat.
        const std::optional<Provider> serving = store->provider(chat);
        if (answers.isEmpty()) {
            QVERIFY(!serving);
            return;
        }
        QVERIFY(serving);
        QCOMPARE(serving->id, ids.value(answers));
    }

    // "err500 → gpt-4" got a normal answer: the other server that also lists gpt-4 answered
    // the chat. The chat's provider answers, and its failure is the answer's.
    void failingProviderIsNotStoodInFor()
    {
        FakeModelServer good;
        FakeModelServer failing;
        good.setModels({u"gpt-4"_s});
        good.setAnswer({u"не тот сервер"_s});
        failing.setModels({u"gpt-4"_s});
        failing.setRoute(u"/v1/chat/completions"_s, FakeReply::body("сервер упал", 500));
        StoreFixture f;
        auto store = f.open();
        // The working server is added first, so a lookup by model id alone would choose it and the
        // test would notice.
        const Provider a{QUuid::createUuid(), u"ok"_s, ProviderKind::openai, good.url(u"/v1"_s), {}, true};
        const Provider b{QUuid::createUuid(), u"err500"_s, ProviderKind::openai, failing.url(u"/v1"_s), {}, true};
        store->addProvider(a);
        store->addProvider(b);
        // The refreshes have to finish here, because the loop below reads the list that came from
        // the failing server.
        settle(*store);
        const QUuid chat = *store->selectedChatID();
        // The entry comes from b's own list and so carries b's id. If that list were empty the
        // loop would do nothing, and the comparison after it would fail.
        for (const ModelInfo &m : store->models().value(b.id))
            store->setModel(m, chat);
        QCOMPARE(store->chat(chat)->providerID, std::optional(b.id));
        // Counted after the refreshes, which also make requests, so any increase can only come
        // from sending the message.
        const int goodBefore = good.requestCount();
        QVERIFY(store->send(u"вопрос"_s, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!store->isGenerating(), 20000);
        const ChatMessage &answer = store->chat(chat)->messages.last();
        QCOMPARE(answer.role, Role::assistant);
        // The failure is stored in the answer's error, made of the status code and the reply body,
        // while the content stays empty.
        QVERIFY(answer.content.isEmpty());
        QCOMPARE(answer.error.value_or(QString()), u"HTTP 500: сервер упал"_s);
        QCOMPARE(good.requestCount(), goodBefore);
        settle(*store);
    }

    // A chat opened before any list is known has no model, and the first fetch fills it in. The
    // second fetch lists only "b", yet the chat keeps "a": a model once set is not replaced, even
    // when it is no longer listed.
    void firstFetchGivesSelectedChatAModel()
    {
        StoreFixture f;
        const Provider p = provider(u"p"_s);
        seed(f, {}, {p});
        auto store = f.open();
        QVERIFY(!store->conversations().first().modelID);
        store->applyModelFetch(p.id, QList<ModelInfo>{{u"a"_s, p.id, {}, {}}});
        QCOMPARE(store->conversations().first().modelID, std::optional(u"a"_s));
        store->applyModelFetch(p.id, QList<ModelInfo>{{u"b"_s, p.id, {}, {}}});
        QCOMPARE(store->conversations().first().modelID, std::optional(u"a"_s));
    }

    void updateProviderForgetsModels()
    {
        StoreFixture f;
        const Provider p = provider(u"p"_s);
        seed(f, {}, {p});
        auto store = f.open();
        store->applyModelFetch(p.id, QList<ModelInfo>{{u"a"_s, p.id, {}, {}}});
        Provider changed = p;
        changed.baseURL = u"http://127.0.0.1:2"_s;
        store->updateProvider(changed);
        // The list came from the old address, so it is dropped at once instead of being kept until
        // the refresh ends.
        QVERIFY(store->allModels().isEmpty());
        // The online flag, unlike the list, survives the change at this point; it is read before
        // the store is settled.
        QCOMPARE(store->providerOnline().value(p.id), true);
        QCOMPARE(store->providers().first().baseURL, changed.baseURL);
        settle(*store);
    }

    // Opening leaves an empty chat and a pending save. Quitting has to remove the one and write
    // the other itself, without a signal.
    void quitRemovesFreshChatSilently()
    {
        StoreFixture f;
        auto store = f.open();
        QSignalSpy spy(store.get(), &AppStore::storeChanged);
        store->prepareForQuit();
        QCOMPARE(spy.count(), 0);
        QVERIFY(store->conversations().isEmpty());
        QVERIFY(!store->savePending());
        // Reads the file rather than the store: the empty list must already be on disk when
        // prepareForQuit() returns.
        QCOMPARE(f.get(u"conversations.json"_s).trimmed(), QByteArray("[\n]"));
    }

    // Five messages go in and three come out. The failed answer is left out although it has some
    // text, and so is the system message. An assistant message with no text and no error is kept.
    void exportText()
    {
        StoreFixture f;
        Conversation c = chatWith(u"Разговор"_s, 100, false, 0);
        ChatMessage q(Role::user, u"вопрос"_s);
        ChatMessage a(Role::assistant, u"ответ"_s);
        a.modelID = u"llama3"_s;
        ChatMessage plain(Role::assistant, QString());
        ChatMessage failed(Role::assistant, u"частично"_s);
        failed.error = u"Пустой ответ"_s;
        ChatMessage system(Role::system, u"скрыто"_s);
        c.messages = {q, a, plain, failed, system};
        seed(f, {c});
        auto store = f.open();
        // Each message is a heading, a blank line, the text and a blank line, so the empty answer
        // ends in four newlines. The model appears in the heading only when the message has one.
        QCOMPARE(*store->exportMarkdown(c.id), u"# Разговор\n\n"
                                               u"## 👤 Пользователь\n\nвопрос\n\n"
                                               u"## 🤖 Ассистент (`llama3`)\n\nответ\n\n"
                                               u"## 🤖 Ассистент\n\n\n\n"_s);
        // The chat opened at start has no messages and exports as its title alone; an unknown id
        // gives no text at all, so callers must check the result.
        QCOMPARE(*store->exportMarkdown(store->conversations().first().id), u"# Новый чат\n\n"_s);
        QVERIFY(!store->exportMarkdown(QUuid::createUuid()));
    }

    void exportFileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Отчёт"_s << u"Отчёт.md"_s;
        QTest::newRow("slash") << u"a/b"_s << u"a-b.md"_s;
        // Each slash becomes a dash, giving "..-..-etc-passwd"; then the leading dots go, which
        // leaves "-..-etc-passwd". Dots further in are kept.
        QTest::newRow("climbing") << u"../../etc/passwd"_s << u"-..-etc-passwd.md"_s;
        QTest::newRow("empty") << QString() << u"Чат.md"_s;
        QTest::newRow("blank") << u"   "_s << u"Чат.md"_s;
        QTest::newRow("hidden") << u".bashrc"_s << u"bashrc.md"_s;
        QTest::newRow("control") << u"a\nb"_s << u"a-b.md"_s;
        // Dots and blanks at the front are removed together, in any mix. Stripping one kind after
        // the other would stop at the second dot.
        QTest::newRow("dots behind blanks") << u". .x"_s << u"x.md"_s;
        // Nothing is left after stripping, so the fallback name is used, as for an empty title.
        QTest::newRow("dots and blanks only") << u" . . "_s << u"Чат.md"_s;
    }

    void exportFileName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(AppStore::proposedExportFileName(title), name);
    }

    void exportFileNameStaysShort()
    {
        // Each letter takes 2 bytes in UTF-8, so the title is 600 bytes long though it has 300
        // characters. The limit of 255 is in bytes; with 3 for ".md", at most 126 letters fit.
        const QString name = AppStore::proposedExportFileName(QString(300, u'ж'));
        QVERIFY(name.toUtf8().size() <= 255);
        QVERIFY(name.endsWith(u".md"_s));
        // Shows that the title was shortened and not swapped for the fallback name.
        QVERIFY(name.startsWith(u"жжж"_s));
    }

    void exportWriteReplacesWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"чат.md"_s);
        QVERIFY(AppStore::writeExport(path, u"первый"_s));
        // Both texts are the same length, so the content is what proves the replacement, and an
        // append would show as both words.
        QVERIFY(AppStore::writeExport(path, u"второй"_s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), u"второй"_s);
        // Hidden files are listed too, since a leftover temporary could have a name starting with
        // a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
        // A missing folder is not created: the write fails and says so through its result.
        QVERIFY(!AppStore::writeExport(dir.filePath(u"нет/такой/папки.md"_s), u"x"_s));
    }
};

QUENDRA_TEST_MAIN(TestStore)
#include "tst_store.moc"
