/*
 * Checks which chats the sidebar lists for a search, in what order and with what preview, and how
 * little the list model touches when the store changes. Search text is normalised, matched and
 * filtered by ChatListOrder; the model must arrive at the same rows through setSearchText(). The
 * model does not follow the store by itself here: a test edits the store first and then passes a
 * StoreChange to sync(). That call returns true when the listed chats or their order changed, and
 * false when the rows could stay where they are.
 */
#include "Fixtures.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/shell/ChatListModel.h"
#include "ui/shell/ChatListOrder.h"

#include <QApplication>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using ShellFixtures::chat;
using ShellFixtures::message;

// Which chats the sidebar lists and how the list model follows the store.
class TestChatList final : public QObject {
    Q_OBJECT

private:
    // A fixed set: a fresh chat, one found only by a message, an old pinned one, two with
    // the same date (store order D before E).
    static QList<Conversation> sample()
    {
        // Taken once and shared, as two calls to the clock could differ and the dates would no
        // longer be equal. Two days back puts both chats below the other unpinned ones.
        const QDateTime same = QDateTime::currentDateTimeUtc().addDays(-2);
        Conversation d = chat(u"Равный Д"_s, 0);
        Conversation e = chat(u"Равный Е"_s, 0);
        d.updatedAt = same;
        e.updatedAt = same;
        return {
            chat(u"Новый чат"_s, 60),
            chat(u"Рецепт"_s, 3600, false,
                 {message(Role::user, u"Свёкла и капуста"_s), message(Role::assistant, u"Про ЗАКВАСКУ и соль"_s)}),
            chat(u"Старый закреплённый"_s, 365 * 24 * 3600, true),
            d,
            e,
        };
    }

    static QStringList titles(const QList<Conversation> &chats, const QList<qsizetype> &order)
    {
        // The order holds positions in chats, not chats; turning them into titles makes a failure
        // readable.
        QStringList out;
        for (const qsizetype i : order)
            out.append(chats.at(i).title);
        return out;
    }

    static QStringList titles(const ChatListModel &model)
    {
        QStringList out;
        for (const ChatRow &row : model.rows())
            out.append(row.title);
        return out;
    }

    // A store holding exactly `chats` (its own new chat removed).
    static std::unique_ptr<AppStore> storeWith(const StoreFixture &f, const QList<Conversation> &chats)
    {
        auto store = f.open();
        store->editConversations() = chats;
        return store;
    }

private Q_SLOTS:
    void filterAndOrder_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // The pinned chat leads although it is a year old; the others follow from newest to
        // oldest, and the equal dates stay as stored.
        const QStringList everything = {u"Старый закреплённый"_s, u"Новый чат"_s, u"Рецепт"_s, u"Равный Д"_s,
                                        u"Равный Е"_s};
        QTest::newRow("no query: pinned-old above unpinned-new") << QString() << everything;
        QTest::newRow("spaces and tabs only show every chat") << u"  \t "_s << everything;
        QTest::newRow("upper-case Cyrillic, padded") << u" НОВЫЙ\t"_s << QStringList{u"Новый чат"_s};
        // The query is lower case and the message has the word in capitals, while no title
        // contains it.
        QTest::newRow("a word only in a message") << u"закваск"_s << QStringList{u"Рецепт"_s};
        QTest::newRow("equal dates keep the store's order") << u"равный"_s << QStringList{u"Равный Д"_s, u"Равный Е"_s};
        QTest::newRow("nothing matches") << u"жжж"_s << QStringList{};
        // Only spaces and tabs are trimmed. The break stays in the query, and no title or message
        // has one after that word.
        QTest::newRow("a line break is not trimmed") << u"новый\n"_s << QStringList{};
    }

    void filterAndOrder()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        const QList<Conversation> chats = sample();
        const QString query = ChatListOrder::normalizedQuery(search);
        QCOMPARE(titles(chats, ChatListOrder::filtered(chats, query)), expected);

        // The model shows the same, whether it starts with the query or narrows to it.
        StoreFixture f;
        auto store = storeWith(f, chats);
        ChatListModel model(*store);
        model.setSearchText(search);
        QCOMPARE(titles(model), expected);
        // Enters the query one character at a time, as typing does, so that each step can build on
        // the list before it. The end result must equal that of setting the whole query at once;
        // for an empty search the loop does not run and the untouched list is compared.
        ChatListModel narrowed(*store);
        for (qsizetype n = 1; n <= search.size(); ++n)
            narrowed.setSearchText(search.left(n));
        QCOMPARE(titles(narrowed), expected);
    }

    void matcher_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("upper-case Cyrillic text") << u"кошк"_s << u"Про КОШКУ"_s << true;
        QTest::newRow("mixed case in the middle") << u"рецепт"_s << u"мой РеЦепТ борща"_s << true;
        // The try at index 1 reads "aa" and then meets another a where b is wanted. The match
        // starts at index 2, inside the part already read, so the search must not skip ahead past
        // it.
        QTest::newRow("a later start after a false one") << u"aab"_s << u"xaaab"_s << true;
        QTest::newRow("cut off at the end") << u"кошка"_s << u"кошк"_s << false;
        // Many false starts in both cases, since each a is followed by another a or by c, and
        // never by b.
        QTest::newRow("first letters in both cases, no match") << u"ab"_s << u"aAaAac"_s << false;
        QTest::newRow("the Kelvin sign is a k") << u"km"_s << u"5 Km"_s << true;
        // Lower-casing maps the capital sharp s to ß, one character to one. It is not spelled out
        // as ss.
        QTest::newRow("capital sharp s is sharp s") << u"aße"_s << u"STRA\u1E9EE"_s << true;
        // Final sigma is a lower-case letter already, so lower-casing leaves it alone, and the
        // word has no other sigma.
        QTest::newRow("final sigma is not sigma") << u"σ"_s << u"λόγος"_s << false;
        QTest::newRow("capital sigma is sigma") << u"σο"_s << u"ΣΟΦΙΑ"_s << true;
        // The emoji takes two UTF-16 units and has no case, so it must pass through unchanged next
        // to letters that do.
        QTest::newRow("emoji") << u"🙂 да"_s << u"ответ 🙂 ДА"_s << true;
        QTest::newRow("query longer than text") << u"длинный запрос"_s << u"длин"_s << false;
        // An empty query matches every text, in line with the full list shown when nothing is
        // searched for.
        QTest::newRow("empty query") << QString() << u"что угодно"_s << true;
    }

    void matcher()
    {
        QFETCH(QString, search);
        QFETCH(QString, text);
        QFETCH(bool, found);
        // The matcher expects a query that is already normalised, while the text is handed over
        // raw.
        const ChatListOrder::Matcher matcher(ChatListOrder::normalizedQuery(search));
        QCOMPARE(matcher.contains(text), found);
    }

    void widerQueryLooksAtEveryChatAgain()
    {
        StoreFixture f;
        auto store = storeWith(f, sample());
        ChatListModel model(*store);
        model.setSearchText(u"рецепт"_s);
        QCOMPARE(titles(model), QStringList{u"Рецепт"_s});
        // The shorter query also occurs inside "закреплённый", a chat the longer one had dropped.
        // A model that only searched the rows still on show would miss it.
        model.setSearchText(u"ре"_s);
        QCOMPARE(titles(model), (QStringList{u"Старый закреплённый"_s, u"Рецепт"_s}));
        model.setSearchText(QString());
        QCOMPARE(model.rows().size(), 5);
    }

    void preview_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("expected");
        // A message with an error is passed over, even though it holds some text.
        QTest::newRow("last answer failed: the message before it")
            << QList<ChatMessage>{message(Role::user, u"вопрос"_s),
                                  message(Role::assistant, u"часть"_s, u"HTTP 500: сбой"_s)}
            << u"вопрос"_s;
        QTest::newRow("every message failed") << QList<ChatMessage>{message(Role::assistant, u"а"_s, u"ошибка"_s),
                                                                    message(Role::assistant, u"б"_s, u""_s)}
                                              << u"Пусто"_s;
        QTest::newRow("no messages") << QList<ChatMessage>{} << u"Пусто"_s;
        // Each line break becomes one space and runs are not merged, so the blank line leaves two
        // spaces in the result.
        QTest::newRow("lines become one")
            << QList<ChatMessage>{message(Role::assistant, u"раз\nдва\n\nтри"_s)} << u"раз два  три"_s;
        // An empty message without an error still counts as the last one: neither the message
        // before it nor the placeholder takes its place.
        QTest::newRow("an empty last message is shown empty")
            << QList<ChatMessage>{message(Role::user, u"вопрос"_s), message(Role::assistant, QString())} << QString();
    }

    void preview()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, expected);
        QCOMPARE(ChatListOrder::preview(chat(u"т"_s, 0, false, messages)), expected);
    }

    void previewReadsOnlyTheHead()
    {
        // Megabytes of answer give a short head; a character is never cut in two.
        const QString huge = QString(ChatListOrder::kPreviewHead - 1, u'я') + u"😀"_s + QString(4'000'000, u'ж');
        // The emoji's two UTF-16 units straddle the limit. With a limit of 10 there would be nine
        // letters at 0 to 8 and the pair at 9 and 10, so a plain cut would keep half of it. The
        // preview gives up that unit and is one shorter.
        const QString head = ChatListOrder::preview(chat(u"т"_s, 0, false, {message(Role::assistant, huge)}));
        QCOMPARE(head.size(), ChatListOrder::kPreviewHead - 1);
        QVERIFY(!head.back().isSurrogate());
        // One letter fewer, so the pair ends exactly at the limit and must be kept whole.
        const QString exact = QString(ChatListOrder::kPreviewHead - 2, u'я') + u"😀"_s + u"хвост"_s;
        QCOMPARE(ChatListOrder::preview(chat(u"т"_s, 0, false, {message(Role::assistant, exact)})),
                 exact.left(ChatListOrder::kPreviewHead));
    }

    void streamedTokenTouchesOnlyItsRow_data()
    {
        QTest::addColumn<QString>("search");
        QTest::newRow("no search") << QString();
        // The letter occurs in every title here, so all fifty rows stay listed and only the
        // matching work is added.
        QTest::newRow("while searching") << u"а"_s;
    }

    void streamedTokenTouchesOnlyItsRow()
    {
        QFETCH(QString, search);
        StoreFixture f;
        QList<Conversation> chats;
        for (int i = 0; i < 50; ++i)
            chats.append(chat(u"чат %1"_s.arg(i), i, false,
                              {message(Role::user, u"вопрос"_s), message(Role::assistant, u"ответ"_s)}));
        auto store = storeWith(f, chats);
        ChatListModel model(*store);
        model.setSearchText(search);
        // Building the model and setting the search may count already, so the test compares with
        // these figures and not with zero.
        const int resets = model.resetCount();
        const int updates = model.rowUpdateCount();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        Conversation &streaming = store->editConversations()[7];
        const QUuid chatID = streaming.id;
        const QUuid messageID = streaming.messages.last().id;
        // Twenty tokens must cost twenty updates of one row and no reset; a reset would rebuild
        // the whole list for each token.
        for (int token = 0; token < 20; ++token) {
            store->editConversations()[7].messages.last().content += u" слово"_s;
            QVERIFY(!model.sync(StoreChange::message(chatID, messageID)));
        }
        QCOMPARE(model.resetCount(), resets);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.rowUpdateCount(), updates + 20);
        QCOMPARE(changed.count(), 20);
        // Looked up by id, since a chat's place in the list need not be its place in the store.
        const int row = model.rowOf(chatID);
        // The first and last index of each signal name the same row, so no neighbour is announced
        // as changed.
        for (const QList<QVariant> &signal : changed) {
            QCOMPARE(signal.at(0).toModelIndex().row(), row);
            QCOMPARE(signal.at(1).toModelIndex().row(), row);
        }
        QVERIFY(model.rows().at(row).preview.endsWith(u"слово"_s));
    }

    void wholeChangeResetsOnlyWhenTheOrderChanged()
    {
        StoreFixture f;
        auto store = storeWith(f, sample());
        ChatListModel model(*store);
        const int resets = model.resetCount();
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // A selection or a rename keeps the order: rows are updated, not reset.
        store->setSelectedChatID(store->conversations().at(1).id);
        // all() names no chat, so the model has to find out for itself that the same chats stand
        // in the same order.
        QVERIFY(!model.sync(StoreChange::all()));
        store->renameChat(store->conversations().at(1).id, u"Рецепт борща"_s);
        QVERIFY(!model.sync(StoreChange::all()));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.rows().at(model.rowOf(store->conversations().at(1).id)).title, u"Рецепт борща"_s);

        // A new chat and a pin change the order.
        store->newChat();
        QVERIFY(model.sync(StoreChange::all()));
        // Row 0 belongs to the pinned chat, so the newest unpinned one comes second.
        QCOMPARE(model.rows().at(1).title, u"Новый чат"_s);
        store->togglePin(store->conversations().back().id);
        // The change names the front chat while the pin was set on the last one; the new order
        // must be noticed all the same.
        QVERIFY(model.sync(StoreChange::chat(store->conversations().front().id)));
        // One reset for the new chat and one for the pin; the selection and the rename added none.
        QCOMPARE(model.resetCount(), resets + 2);
    }

    void preciseChangeShowsAChatThatStartsToMatch()
    {
        StoreFixture f;
        auto store = storeWith(f, sample());
        ChatListModel model(*store);
        model.setSearchText(u"щавель"_s);
        QVERIFY(model.rows().isEmpty());
        Conversation &target = store->editConversations()[0];
        // A near miss: "щавеля" shares the first five letters with the query and differs in the
        // sixth, so the chat stays hidden and sync() returns false.
        target.messages.first().content = u"суп из щавеля"_s;
        QVERIFY(!model.sync(StoreChange::message(target.id, target.messages.first().id)));
        target.messages.first().content = u"суп: щавель"_s;
        // Now the whole word is there. A change that names a single message must still be able to
        // add a row.
        QVERIFY(model.sync(StoreChange::message(target.id, target.messages.first().id)));
        QCOMPARE(titles(model), QStringList{u"Новый чат"_s});
        // A chat deleted from the store goes from the list.
        store->deleteChat(target.id);
        // This change names no chat, so the model has to see from the store that the listed one is
        // gone.
        QVERIFY(model.sync(StoreChange::of(StoreChange::ChatList)));
        QVERIFY(model.rows().isEmpty());
    }
};

QUENDRA_TEST_GUI_MAIN(TestChatList)
#include "tst_ChatList.moc"
