#include "support/ClosedPort.h"
#include "support/FakeModelServer.h"
#include "support/FakeWeb.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

QList<Conversation> manyChats(int chats, int messages)
{
    QList<Conversation> out;
    for (int c = 0; c < chats; ++c) {
        Conversation chat;
        chat.id = QUuid::createUuid();
        chat.title = u"чат %1"_s.arg(c);
        chat.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + c, Qt::UTC);
        chat.updatedAt = chat.createdAt;
        for (int m = 0; m < messages; ++m)
            chat.messages.append(
                messageAt(m % 2 ? Role::assistant : Role::user, u"сообщение %1"_s.arg(m), 1'700'000'000 + c));
        out.append(chat);
    }
    return out;
}

QStringList roles(const QJsonArray &messages)
{
    QStringList out;
    for (const QJsonValue &m : messages)
        out << m.toObject().value("role"_L1).toString();
    return out;
}

} // namespace

// Answers end to end: the store, the generation pipeline and a fake model server.
class TestGeneration final : public QObject {
    Q_OBJECT

private:
    struct Setup {
        FakeModelServer server;
        StoreFixture fixture;
        std::unique_ptr<AppStore> store;
        Provider provider;

        // `storedChats` chats of 50 messages each are on the disk before the store opens.
        explicit Setup(int storedChats = 0)
        {
            if (storedChats > 0)
                fixture.put(u"conversations.json"_s, ModelsJson::encodeConversations(manyChats(storedChats, 50)));
            store = fixture.open();
            provider = Provider{QUuid::createUuid(), u"fake"_s, ProviderKind::openai, server.url(u"/v1"_s), {}, true};
            store->addProvider(provider);
            QTRY_VERIFY(store->modelsLoading().isEmpty());
            QVERIFY(store->conversations().first().modelID.has_value());
            server.waitForRequests(1);
        }

        [[nodiscard]] const Conversation &chat() const { return *store->chat(*store->selectedChatID()); }
        [[nodiscard]] const ChatMessage &last() const { return chat().messages.last(); }
        // The requests after the model list.
        [[nodiscard]] QList<FakeRequest> chatRequests() const { return server.requests().mid(1); }
        void waitIdle() const { QTRY_VERIFY_WITH_TIMEOUT(!store->isGenerating(), 15000); }

        ~Setup()
        {
            // The store abandons its title requests as it goes; let them wind down.
            if (store)
                settle(*store);
            store.reset();
            QTest::qWait(50);
        }
    };

private Q_SLOTS:
    void streamsIntoOneAnswer()
    {
        Setup s;
        FakeReply stream = FakeReply::openAIStream({u"a"_s, u"b"_s, u"c"_s});
        for (auto &chunk : stream.chunks)
            chunk.delayMs = 200; // the answer takes more than 0.5 s, so it gets a speed
        s.server.enqueue(stream);
        s.server.enqueue(FakeReply::openAICompletion(u"«Буквы подряд»."_s));
        QSignalSpy posts(s.store.get(), &AppStore::storeChanged);
        QVERIFY(s.store->send(u"  Напиши три буквы  "_s, {}));
        QVERIFY(s.store->isGenerating());
        QCOMPARE(s.store->streamingMessageID(), std::optional(s.last().id));
        s.waitIdle();
        const ChatMessage &answer = s.last();
        QCOMPARE(answer.content, u"abc"_s);
        QVERIFY(!answer.error);
        QVERIFY(!answer.truncated);
        QVERIFY(answer.tokPerSec && answer.duration && *answer.duration > 0.5);
        QCOMPARE(*answer.tokPerSec, 4.0 / *answer.duration); // three pieces and the finish
        QVERIFY(posts.count() >= 5);
        QVERIFY(!s.store->streamingMessageID());
        QCOMPARE(s.chat().messages.first().content, u"Напиши три буквы"_s);
        QTRY_COMPARE(s.chat().title, u"Буквы подряд"_s);

        const QList<FakeRequest> requests = s.chatRequests();
        QCOMPARE(requests.size(), 2);
        const QJsonObject body = requests.first().json();
        QCOMPARE(body.value("stream"_L1), QJsonValue(true));
        QCOMPARE(roles(body.value("messages"_L1).toArray()), QStringList{u"user"_s});
        const QJsonObject title = requests.at(1).json();
        QCOMPARE(title.value("max_tokens"_L1).toInt(), 24);
        QVERIFY(title.value("messages"_L1)
                    .toArray()
                    .first()
                    .toObject()
                    .value("content"_L1)
                    .toString()
                    .contains(u"Запрос: Напиши три буквы\nОтвет: abc"_s));
    }

    void piecesAnnounceOnlyTheirMessage()
    {
        Setup s(1000);
        QCOMPARE(s.store->conversations().size(), 1001);
        s.server.enqueue(FakeReply::openAIStream({u"а"_s, u"б"_s, u"в"_s, u"г"_s, u"д"_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        QList<StoreChange> changes;
        connect(s.store.get(), &AppStore::changed, this, [&changes](const StoreChange &c) { changes.append(c); });
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        const QUuid chatID = s.chat().id;
        const QUuid answerID = s.last().id;
        s.waitIdle();
        QTRY_COMPARE(s.chat().title, u"Имя"_s);

        for (const StoreChange &c : std::as_const(changes)) {
            QVERIFY(!c.everything);
            QVERIFY(!c.touches(StoreChange::ChatList));
            QVERIFY(c.chats.isEmpty() || c.chats == QSet<QUuid>{chatID});
        }
        // The start: the question and the empty answer in the chat's list, and the run flags.
        QVERIFY(changes.size() >= 8);
        QVERIFY(changes.first().touchesMessageList(chatID));
        QVERIFY(changes.first().touches(StoreChange::RunState));
        // Then each piece (five texts and the finish): that message of that chat, nothing else.
        const StoreChange piece = StoreChange::message(chatID, answerID);
        qsizetype i = 1;
        for (; i < changes.size() && changes.at(i).aspects == piece.aspects && changes.at(i).chats == piece.chats &&
               changes.at(i).messages == piece.messages && changes.at(i).messageLists.isEmpty();
             ++i) {
        }
        QCOMPARE(i - 1, 6);
        // The end clears the run flags; the title renames the chat.
        QVERIFY(changes.at(i).touches(StoreChange::RunState));
        QVERIFY(!changes.at(i).touchesMessageList(chatID));
        QCOMPARE(changes.last().aspects, quint32(StoreChange::Chats));
    }

    void truncatedThenContinued()
    {
        Setup s;
        s.server.enqueue(FakeReply::openAIStream({u"Мужчина в"_s}, {}, u"LENGTH"_s));
        s.server.enqueue(FakeReply::openAICompletion(u"Мужчина"_s));
        QVERIFY(s.store->send(u"Опиши"_s, {}));
        s.waitIdle();
        const QUuid answerID = s.last().id;
        QCOMPARE(s.last().truncated, std::optional(true));
        QTRY_COMPARE(s.server.requestCount(), 3);

        s.server.enqueue(FakeReply::openAIStream({u" шляпе"_s}));
        s.store->continueTruncated(answerID);
        s.waitIdle();
        QCOMPARE(s.chat().messages.size(), 2);
        QCOMPARE(s.last().id, answerID);
        QCOMPARE(s.last().content, u"Мужчина в шляпе"_s);
        QVERIFY(!s.last().truncated);
        const QJsonArray sent = s.server.requests().at(3).json().value("messages"_L1).toArray();
        QCOMPARE(roles(sent), (QStringList{u"user"_s, u"assistant"_s, u"user"_s}));
        QVERIFY(sent.last().toObject().value("content"_L1).toString().endsWith(u"«Мужчина в»"_s));
        QTest::qWait(300);
        QCOMPARE(s.server.requestCount(), 4); // a continuation asks for no title
    }

    void failuresAndEmptyAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("http error") << 401 << QByteArray("bad key") << u"HTTP 401: bad key"_s;
        QTest::newRow("empty stream") << 200 << QByteArray("data: [DONE]\n\n") << u"Пустой ответ"_s;
    }

    void failuresAndEmptyAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        Setup s;
        s.server.enqueue(FakeReply::body(body, status, "text/event-stream"));
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        s.waitIdle();
        QCOMPARE(s.last().error, std::optional(error));
        QCOMPARE(s.last().content, QString());
        QTest::qWait(200);
        QCOMPARE(s.server.requestCount(), 2); // no title for a failed answer
    }

    // A reply cut before its end keeps its text, marked as cut, without a speed; a redirect
    // loop names itself.
    void cutAnswers_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");
        const QString cut = u"Ответ оборван: соединение закрыто сервером"_s;
        QTest::newRow("reset") << int(FakeReply::End::abort) << false << u"Начало ответа"_s << cut;
        QTest::newRow("last chunk missing") << int(FakeReply::End::truncate) << false << u"Начало ответа"_s << cut;
        QTest::newRow("body ends") << int(FakeReply::End::close) << false << u"Начало ответа"_s << cut;
        QTest::newRow("redirect loop") << int(FakeReply::End::close) << true << QString()
                                       << u"Слишком много перенаправлений: сервер переадресует запрос по кругу"_s;
    }

    void cutAnswers()
    {
        QFETCH(int, end);
        QFETCH(bool, redirect);
        QFETCH(QString, content);
        QFETCH(QString, error);
        Setup s;
        if (redirect) {
            s.server.setRoute(u"/v1/chat/completions"_s, FakeReply::redirect("/v1/chat/completions", 302));
        } else {
            FakeReply stream = FakeReply::openAIStream({u"Начало"_s, u" ответа"_s});
            stream.chunks = stream.chunks.mid(0, 2); // no finish reason, no [DONE]
            for (auto &chunk : stream.chunks)
                chunk.delayMs = 400; // long enough for a speed, had it finished
            stream.end = FakeReply::End(end);
            s.server.enqueue(stream);
            s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        }
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        s.waitIdle();
        const ChatMessage &answer = s.last();
        QCOMPARE(answer.content, content);
        QCOMPARE(answer.error, std::optional(error));
        QVERIFY(!answer.tokPerSec);
        QVERIFY(!answer.duration);
        QVERIFY(!answer.truncated);
        if (!redirect)
            QTRY_COMPARE(s.chat().title, u"Имя"_s); // what arrived still names the chat
    }

    void stopEndsTheAnswer_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::newRow("silent stream") << QStringList{};
        QTest::newRow("after some text") << QStringList{u"Начало"_s};
    }

    void stopEndsTheAnswer()
    {
        QFETCH(QStringList, before);
        Setup s;
        s.server.enqueue(FakeReply::openAIStreamHeldOpen(before));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        QVERIFY(s.server.waitForRequests(2));
        if (!before.isEmpty())
            QTRY_COMPARE(s.last().content, before.first());
        QElapsedTimer clock;
        clock.start();
        s.store->stopGeneration();
        s.waitIdle();
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(s.server.waitForClosedConnections(2));
        if (before.isEmpty()) {
            QCOMPARE(s.last().error, std::optional(u"Пустой ответ"_s));
            QTest::qWait(300);
            QCOMPARE(s.server.requestCount(), 2);
        } else {
            QVERIFY(!s.last().error);
            QTRY_COMPARE(s.server.requestCount(), 3); // a first exchange with text still gets its title
        }
    }

    void deletingTheChatAbortsTheRequest()
    {
        Setup s;
        s.server.enqueue(FakeReply::openAIStreamHeldOpen({u"раз"_s, u"два"_s}, 300));
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        QTRY_COMPARE(s.last().content, u"раз"_s);
        const QUuid id = s.chat().id;
        const int closedBefore = s.server.closedConnections();
        s.store->deleteChat(id);
        s.waitIdle();
        QVERIFY(s.server.waitForClosedConnections(closedBefore + 1));
        QVERIFY(!s.store->chat(id));
        QVERIFY(!s.store->streamingMessageID());
    }

    void destroyingTheStoreEndsTheAnswer_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::newRow("plain answer") << false;
        QTest::newRow("agent step") << true;
    }

    void destroyingTheStoreEndsTheAnswer()
    {
        QFETCH(bool, agent);
        Setup s;
        if (agent)
            s.store->setAgentMode(true);
        s.server.enqueue(FakeReply::openAIStreamHeldOpen({u"раз"_s}));
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        QTRY_COMPARE(s.last().content, u"раз"_s);
        const int closedBefore = s.server.closedConnections();
        QPointer<AppStore> gone(s.store.get());
        s.store.reset();
        QVERIFY(!gone);
        // The held-open reply is dropped now, not when its hour of resource time runs out.
        QVERIFY(s.server.waitForClosedConnections(closedBefore + 1));
    }

    void userRenameWinsOverTheTitle()
    {
        Setup s;
        s.server.enqueue(FakeReply::openAIStream({u"ответ"_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя модели"_s, 600));
        QVERIFY(s.store->send(u"вопрос"_s, {}));
        s.waitIdle();
        QVERIFY(s.server.waitForRequests(3));
        s.store->renameChat(s.chat().id, u"Моё имя"_s);
        QTest::qWait(1200);
        QCOMPARE(s.chat().title, u"Моё имя"_s);
    }

    void historyWindowAndPrompt()
    {
        Setup s;
        AppSettings settings = s.store->settings();
        settings.contextMessages = 2;
        settings.systemPrompt = u"  Будь краток  "_s;
        s.store->setSettings(settings);
        Conversation *c = s.store->editChat(s.chat().id);
        for (int i = 0; i < 3; ++i) {
            c->messages.append(ChatMessage(Role::user, u"q%1"_s.arg(i)));
            ChatMessage a(Role::assistant, u"a%1"_s.arg(i));
            c->messages.append(a);
        }
        ChatMessage failed(Role::assistant, u"частично"_s);
        failed.error = u"HTTP 500: x"_s;
        c->messages.append(failed);
        s.server.enqueue(FakeReply::openAIStream({u"ok"_s}));
        QVERIFY(s.store->send(u"новый"_s, {u"/tmp/нет-такого.png"_s}));
        s.waitIdle();
        const QJsonArray sent = s.chatRequests().first().json().value("messages"_L1).toArray();
        QCOMPARE(roles(sent), (QStringList{u"system"_s, u"assistant"_s, u"user"_s}));
        QCOMPARE(sent.at(0).toObject().value("content"_L1).toString(), u"  Будь краток  "_s);
        QCOMPARE(sent.at(1).toObject().value("content"_L1).toString(), u"a2"_s);
        QCOMPARE(s.chat().messages.at(7).attachments, std::optional(QStringList{u"/tmp/нет-такого.png"_s}));
    }

    void sendRefusals()
    {
        Setup s;
        QVERIFY(!s.store->send(u" \n\t "_s, {}));
        QCOMPARE(s.chat().messages.size(), 0);
        s.server.enqueue(FakeReply::openAIStreamHeldOpen({}));
        QVERIFY(s.store->send(u"первый"_s, {}));
        QVERIFY(s.server.waitForRequests(2));     // the held-open reply is taken by the answer, not a later request
        QVERIFY(!s.store->send(u"второй"_s, {})); // an answer runs
        s.store->editMessage(s.chat().messages.first().id, u"правка"_s, false);
        QCOMPARE(s.chat().messages.first().content, u"первый"_s);
        s.store->stopGeneration();
        s.waitIdle();
        s.store->newChat();
        Conversation *fresh = s.store->editChat(s.chat().id);
        fresh->modelID = u"нет-такой-модели"_s;
        s.store->addProvider(
            Provider{QUuid::createUuid(), u"второй"_s, ProviderKind::ollama, s.server.url(), {}, true});
        QVERIFY(!s.store->send(u"вопрос"_s, {})); // no list holds the model and two providers are on
        settle(*s.store);
    }

    void sendIntoAnotherChat()
    {
        Setup s;
        const QUuid first = s.chat().id;
        s.store->newChat();
        const QUuid second = *s.store->selectedChatID();
        QVERIFY(first != second);

        QVERIFY(!s.store->send(QUuid::createUuid(), u"в никуда"_s, {}));
        QVERIFY(!s.store->send(first, u"  \n "_s, {}));
        QVERIFY(s.store->chat(first)->messages.isEmpty());

        s.server.enqueue(FakeReply::openAIStream({u"ответ"_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        QVERIFY(s.store->send(first, u" вопрос "_s, {u"/tmp/a.pdf"_s}));
        QCOMPARE(s.store->selectedChatID(), std::optional(second));
        QCOMPARE(s.store->chat(first)->title, u"вопрос"_s);
        QVERIFY(!s.store->send(second, u"пока идёт ответ"_s, {}));
        s.waitIdle();
        const Conversation &target = *s.store->chat(first);
        QCOMPARE(target.messages.size(), 2);
        QCOMPARE(target.messages.first().content, u"вопрос"_s);
        QCOMPARE(target.messages.first().attachments, std::optional(QStringList{u"/tmp/a.pdf"_s}));
        QCOMPARE(target.messages.last().content, u"ответ"_s);
        QVERIFY(s.store->chat(second)->messages.isEmpty());
        QCOMPARE(s.store->selectedChatID(), std::optional(second));
        QTRY_COMPARE(s.store->chat(first)->title, u"Имя"_s);
    }

    void interimTitle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("exactly 42") << QString(42, u'ж') << QString(42, u'ж');
        QTest::newRow("43") << QString(43, u'ж') << QString(42, u'ж') + u"…"_s;
    }

    void interimTitle()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        Setup s;
        s.server.enqueue(FakeReply::openAIStreamHeldOpen({}));
        QVERIFY(s.store->send(text, {}));
        QCOMPARE(s.chat().title, title);
        QVERIFY(s.server.waitForRequests(2));
        s.store->stopGeneration();
        s.waitIdle();
    }

    void regenerateEditDelete()
    {
        Setup s;
        Conversation *c = s.store->editChat(s.chat().id);
        c->messages = {ChatMessage(Role::user, u"q1"_s), ChatMessage(Role::assistant, u"a1"_s),
                       ChatMessage(Role::assistant, u"a1b"_s), ChatMessage(Role::user, u"q2"_s),
                       ChatMessage(Role::assistant, u"a2"_s)};
        const QList<ChatMessage> original = s.chat().messages;
        QCOMPARE(s.store->deletionPlan(original.at(4).id), QList<QUuid>{original.at(4).id});
        QCOMPARE(s.store->deletionPlan(original.at(3).id), (QList<QUuid>{original.at(3).id, original.at(4).id}));
        QVERIFY(s.store->deletionPlan(QUuid::createUuid()).isEmpty());

        s.server.enqueue(FakeReply::openAIStream({u"a2new"_s}));
        s.store->regenerate();
        s.waitIdle();
        QCOMPARE(s.chat().messages.size(), 5);
        QCOMPARE(s.last().content, u"a2new"_s);
        QCOMPARE(s.chat().messages.at(2).content, u"a1b"_s);

        s.store->editMessage(original.at(0).id, u"q1 правка"_s, false);
        QCOMPARE(s.chat().messages.size(), 1);
        QCOMPARE(s.chat().messages.first().content, u"q1 правка"_s);

        QSignalSpy posts(s.store.get(), &AppStore::storeChanged);
        const QDateTime before = s.chat().updatedAt;
        QTest::qWait(5);
        s.store->deleteMessages({});
        QCOMPARE(posts.count(), 1);
        QVERIFY(s.chat().updatedAt > before);
        s.store->deleteMessages({s.chat().messages.first().id});
        QVERIFY(s.chat().messages.isEmpty());
    }

    void searchStage_data()
    {
        QTest::addColumn<QString>("decision"); // the model's reply; "!" for a failing decision
        QTest::addColumn<bool>("searxngUp");
        QTest::addColumn<QString>("query"); // what SearXNG is asked; empty: no search
        QTest::addColumn<bool>("results");  // a results block (else the no-results note)
        QTest::newRow("model query") << u"«курс евро»"_s << true << u"курс евро"_s << true;
        QTest::newRow("refusal") << u"no."_s << true << QString() << false;
        QTest::newRow("refusal in Russian") << u"нет"_s << true << QString() << false;
        QTest::newRow("failed decision") << u"!"_s << true << u"сколько стоит евро"_s << true;
        QTest::newRow("searxng down") << u"евро"_s << false << u"евро"_s << false;
    }

    void searchStage()
    {
        QFETCH(QString, decision);
        QFETCH(bool, searxngUp);
        QFETCH(QString, query);
        QFETCH(bool, results);
        Setup s;
        FakeWeb web;
        if (searxngUp)
            web.searchResults({QByteArray("{\"title\":\"Курс\",\"url\":\"") + web.url(u"/p"_s).toUtf8() +
                               "\",\"content\":\"" + QByteArray(300, 'x') + "\"}"});
        else
            web.route(u"/search"_s, FakeWeb::Reply{503, {{"Content-Type", "text/plain"}}, "down"});
        web.route(u"/p"_s, FakeWeb::Reply{200, {{"Content-Type", "text/html"}}, "<p>Евро стоит дорого</p>"});
        AppSettings settings = s.store->settings();
        settings.searchEnabled = true;
        settings.searxngURL = web.base();
        settings.systemPrompt = u"Промпт"_s;
        s.store->setSettings(settings);
        if (decision == u"!")
            s.server.enqueue(FakeReply::body("boom", 500));
        else
            s.server.enqueue(FakeReply::openAICompletion(decision));
        s.server.enqueue(FakeReply::openAIStream({u"ответ"_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        QVERIFY(s.store->send(u"сколько стоит евро?"_s, {}));
        s.waitIdle();
        QVERIFY(!s.store->isSearching() && !s.store->isSearchThinking());

        const QList<FakeRequest> requests = s.chatRequests();
        QVERIFY(requests.first()
                    .json()
                    .value("messages"_L1)
                    .toArray()
                    .first()
                    .toObject()
                    .value("content"_L1)
                    .toString()
                    .contains(u"\nПоследнее сообщение: сколько стоит евро?"_s));
        const QJsonArray sent = requests.at(1).json().value("messages"_L1).toArray();
        if (query.isEmpty()) {
            QVERIFY(web.requests.isEmpty());
            QCOMPARE(roles(sent), (QStringList{u"system"_s, u"system"_s, u"user"_s}));
            QVERIFY(!s.last().sources);
            return;
        }
        QCOMPARE(web.requests.first().query.queryItemValue(u"q"_s, QUrl::FullyDecoded), query);
        QCOMPARE(roles(sent), (QStringList{u"system"_s, u"system"_s, u"system"_s, u"user"_s}));
        QCOMPARE(sent.at(0).toObject().value("content"_L1).toString(), u"Промпт"_s);
        const QString inserted = sent.at(1).toObject().value("content"_L1).toString();
        QVERIFY(sent.at(2).toObject().value("content"_L1).toString().startsWith(u"В приложении включён поиск"_s));
        if (results) {
            QVERIFY(inserted.startsWith(u"РЕЗУЛЬТАТЫ ПОИСКА В ИНТЕРНЕТЕ (запрос: «"_s + query + u"»)"_s));
            QVERIFY(inserted.contains(u"Евро стоит дорого"_s));
            QVERIFY(s.last().sources);
            QCOMPARE(s.last().sources->size(), 1);
            QCOMPARE(s.last().sources->first().snippet.size(), 200);
            QVERIFY(!s.store->searchFailures().contains(s.last().id));
        } else {
            QCOMPARE(inserted, u"Поиск в интернете был вызван (запрос «"_s + query +
                                   u"»), но не вернул результатов — сервер поиска недоступен. Не говори, что у тебя "
                                   u"нет поиска; честно скажи, что поиск сейчас не работает."_s);
            QVERIFY(!s.last().sources);
            // The answer went on, and says why it has no sources.
            QCOMPARE(s.last().content, u"ответ"_s);
            QVERIFY(!s.last().error);
            QCOMPARE(s.store->searchFailures().value(s.last().id),
                     u"Поиск не удался: сервер поиска ответил HTTP 503"_s);
        }
    }

    // A server nobody set (the empty address, or the default the settings start with) is not
    // asked, nor is the model asked whether to search: the answer comes, telling where the
    // address is set; a server that does not answer at all is told as unreachable.
    void searchWithoutAServer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("failure");
        const QString unset = u"Поиск не удался: адрес сервера SearXNG не задан — укажите его в Настройках → Поиск"_s;
        QTest::newRow("default") << AppSettings::defaultSearxngURL() << unset;
        QTest::newRow("empty") << QString() << unset;
        QTest::newRow("spaces") << u"  "_s << unset;
        QTest::newRow("closed port") << u"http://127.0.0.1:%1"_s.arg(closedPort())
                                     << u"Поиск не удался: сервер поиска недоступен"_s;
        QTest::newRow("no address") << u"searxng"_s << u"Поиск не удался: некорректный адрес сервера поиска"_s;
    }

    void searchWithoutAServer()
    {
        QFETCH(QString, address);
        QFETCH(QString, failure);
        Setup s;
        AppSettings settings = s.store->settings();
        settings.searchEnabled = true;
        settings.searxngURL = address;
        s.store->setSettings(settings);
        const bool unset = failure.contains(u"не задан"_s);
        if (!unset)
            s.server.enqueue(FakeReply::openAICompletion(u"курс евро"_s));
        s.server.enqueue(FakeReply::openAIStream({u"ответ без поиска"_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        QVERIFY(s.store->send(u"сколько стоит евро?"_s, {}));
        s.waitIdle();
        QCOMPARE(s.last().content, u"ответ без поиска"_s);
        QVERIFY(!s.last().error);
        QCOMPARE(s.store->searchFailures().value(s.last().id), failure);
        // Without a server the first request is the answer itself.
        QCOMPARE(s.chatRequests().first().json().value("stream"_L1), QJsonValue(unset));
    }

    void stopDuringTheDecision()
    {
        Setup s;
        FakeWeb web;
        web.searchResults({});
        AppSettings settings = s.store->settings();
        settings.searchEnabled = true;
        settings.searxngURL = web.base();
        s.store->setSettings(settings);
        s.server.enqueue(FakeReply::openAICompletion(u"курс евро"_s, 5000));
        QVERIFY(s.store->send(u"сколько стоит евро?"_s, {}));
        QTRY_VERIFY(s.store->isSearchThinking());
        QVERIFY(s.server.waitForRequests(2));
        QElapsedTimer clock;
        clock.start();
        s.store->stopGeneration();
        s.waitIdle();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!s.store->isSearchThinking() && !s.store->isSearching());
        QCOMPARE(s.last().error, std::optional(u"Пустой ответ"_s));
        QVERIFY(web.requests.isEmpty()); // the stopped search never went out
    }

    void localFilterSkipsTheDecision()
    {
        Setup s;
        AppSettings settings = s.store->settings();
        settings.searchEnabled = true;
        settings.searxngURL = u"http://127.0.0.1:9"_s;
        s.store->setSettings(settings);
        s.server.enqueue(FakeReply::openAIStream({u"Привет!"_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Приветствие"_s));
        QVERIFY(s.store->send(u"привет"_s, {}));
        s.waitIdle();
        const QJsonObject first = s.chatRequests().first().json();
        QCOMPARE(first.value("stream"_L1), QJsonValue(true)); // straight to the answer
        QCOMPARE(roles(first.value("messages"_L1).toArray()), (QStringList{u"system"_s, u"user"_s}));
    }
};

QUENDRA_TEST_MAIN(TestGeneration)
#include "tst_generation.moc"
