#include "engine/AgentHistory.h"
#include "engine/AgentService.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One streamed delta carrying a tool-call fragment.
QByteArray fragment(int index, const QString &id, const QString &name, const QString &args)
{
    QJsonObject function;
    if (!name.isEmpty())
        function.insert("name"_L1, name);
    function.insert("arguments"_L1, args);
    QJsonObject call{{"index", index}, {"function", function}};
    if (!id.isEmpty())
        call.insert("id"_L1, id);
    const QJsonObject delta{{"tool_calls", QJsonArray{call}}};
    const QJsonObject choice{{"delta", delta}};
    return compact(QJsonObject{{"choices", QJsonArray{choice}}});
}

FakeReply toolStep(const QList<QByteArray> &fragments)
{
    QList<QByteArray> payloads = fragments;
    const QJsonObject finish{{"delta", QJsonObject{}}, {"finish_reason", "tool_calls"}};
    payloads.append(compact(QJsonObject{{"choices", QJsonArray{finish}}}));
    payloads.append("[DONE]");
    return FakeReply::events(payloads);
}

QString shellArgs(const QString &command)
{
    return QString::fromUtf8(compact(QJsonObject{{"command", command}}));
}

} // namespace

// The agent loop end to end: steps, tool calls, records and what goes back to the model.
class TestAgentLoop final : public QObject {
    Q_OBJECT

private:
    struct Setup {
        FakeModelServer server;
        StoreFixture fixture;
        QTemporaryDir work;
        std::unique_ptr<AppStore> store;
        Provider provider;

        explicit Setup(ProviderKind kind = ProviderKind::openai)
        {
            store = fixture.open();
            const QString base = kind == ProviderKind::openai ? server.url(u"/v1"_s) : server.url();
            provider = Provider{QUuid::createUuid(), u"Сервер"_s, kind, base, {}, true};
            store->addProvider(provider);
            settle(*store);
            AppSettings s = store->settings();
            s.agentWorkDir = work.path();
            store->setSettings(s);
            store->setAgentMode(true);
        }

        ~Setup()
        {
            // The store abandons its title requests as it goes; let them wind down.
            settle(*store);
            store.reset();
            QTest::qWait(50);
        }

        [[nodiscard]] const Conversation &chat() const { return *store->chat(*store->selectedChatID()); }
        [[nodiscard]] QList<FakeRequest> chatRequests() const { return server.requests().mid(1); }
        void waitIdle() const { QTRY_VERIFY_WITH_TIMEOUT(!store->isGenerating(), 20000); }
        void file(const QString &name, const QByteArray &text) const
        {
            QFile f(work.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
    };

private Q_SLOTS:
    void toolCallsAreMergedRunAndSentBack()
    {
        Setup s;
        s.file(u"a.txt"_s, "первый");
        s.file(u"b.txt"_s, "второй");
        s.file(u"c.txt"_s, "третий");
        // Fragments by index 2, 0, 1; index 1 has no id and its arguments come in two pieces.
        s.server.enqueue(toolStep({
            fragment(2, u"c2"_s, u"read_file"_s, u"{\"path\":\"c.txt\"}"_s),
            fragment(0, u"c0"_s, u"read_file"_s, u"{\"path\":\"a.txt\"}"_s),
            fragment(1, QString(), u"read_file"_s, u"{\"path\":"_s),
            fragment(1, QString(), QString(), u"\"b.txt\"}"_s),
        }));
        s.server.enqueue(FakeReply::openAIStream({u"Все три файла прочитаны."_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Чтение файлов"_s));
        QList<StoreChange> changes;
        connect(s.store.get(), &AppStore::changed, this, [&changes](const StoreChange &c) { changes.append(c); });
        QVERIFY(s.store->send(u"прочитай файлы"_s, {}));
        QVERIFY(s.store->isGenerating());
        s.waitIdle();

        const QList<ChatMessage> &messages = s.chat().messages;
        QCOMPARE(messages.size(), 3);
        const ChatMessage &step = messages.at(1);
        // Pieces, tool calls and their results name the step's message; a new step names the
        // chat's list of messages; nothing names another chat or says "everything".
        int stepChanges = 0;
        for (const StoreChange &c : std::as_const(changes)) {
            QVERIFY(!c.everything);
            QVERIFY(c.chats.isEmpty() || c.chats == QSet<QUuid>{s.chat().id});
            if (c.messages == QSet<QUuid>{step.id} && c.messageLists.isEmpty())
                ++stepChanges;
        }
        // four fragments and the finish, the calls recorded, each call running and done
        QCOMPARE(stepChanges, 5 + 1 + 3 * 2);
        QVERIFY(step.toolCalls);
        QCOMPARE(step.toolCalls->size(), 3);
        const QStringList expected{u"первый"_s, u"второй"_s, u"третий"_s};
        for (int i = 0; i < 3; ++i) {
            const ToolCall &call = step.toolCalls->at(i);
            QCOMPARE(call.status, ToolStatus::ok);
            QVERIFY2(call.result && call.result->contains(expected.at(i)), qPrintable(call.result.value_or(u"-"_s)));
            QVERIFY(call.duration && *call.duration >= 0);
        }
        QCOMPARE(step.toolCalls->at(0).id, u"c0"_s);
        QCOMPARE(step.toolCalls->at(2).id, u"c2"_s);
        const QString made = step.toolCalls->at(1).id;
        QVERIFY2(QRegularExpression(u"^call_[0-9A-F]{8}-[0-9A-F]{3}$"_s).match(made).hasMatch(), qPrintable(made));
        QCOMPARE(step.toolCalls->at(1).arguments, u"{\"path\":\"b.txt\"}"_s);
        QCOMPARE(messages.at(2).content, u"Все три файла прочитаны."_s);
        QVERIFY(!messages.at(2).toolCalls);

        QVERIFY(s.server.waitForRequests(4)); // the model list, two steps and the title
        const QList<FakeRequest> requests = s.chatRequests();
        QCOMPARE(requests.size(), 3);
        const QJsonObject first = requests.at(0).json();
        QVERIFY(first.value("tools"_L1).isArray());
        const QJsonArray sent = requests.at(1).json().value("messages"_L1).toArray();
        // system prompt of the agent, the question, the step with its calls, three results
        QCOMPARE(sent.size(), 6);
        const QJsonObject assistant = sent.at(2).toObject();
        QCOMPARE(assistant.value("role"_L1).toString(), u"assistant"_s);
        const QJsonArray repeated = assistant.value("tool_calls"_L1).toArray();
        QCOMPARE(repeated.size(), 3);
        QCOMPARE(repeated.at(1).toObject().value("id"_L1).toString(), made);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject tool = sent.at(3 + i).toObject();
            QCOMPARE(tool.value("role"_L1).toString(), u"tool"_s);
            QCOMPARE(tool.value("tool_call_id"_L1).toString(), step.toolCalls->at(i).id);
            QVERIFY(tool.value("content"_L1).toString().contains(expected.at(i)));
        }
        // the title: first question, last step's text
        QVERIFY(requests.at(2)
                    .json()
                    .value("messages"_L1)
                    .toArray()
                    .first()
                    .toObject()
                    .value("content"_L1)
                    .toString()
                    .contains(u"Ответ: Все три файла прочитаны."_s));
        QTRY_COMPARE(s.chat().title, u"Чтение файлов"_s);
    }

    void stepLimitEndsTheRun()
    {
        Setup s;
        AppSettings settings = s.store->settings();
        settings.agentMaxSteps = -3;
        s.store->setSettings(settings);
        s.server.enqueue(toolStep({fragment(0, u"c0"_s, u"list_dir"_s, u"{\"path\":\".\"}"_s)}));
        QVERIFY(s.store->send(u"посмотри папку"_s, {}));
        s.waitIdle();
        const QList<ChatMessage> &messages = s.chat().messages;
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(1).toolCalls->first().status, ToolStatus::ok);
        QCOMPARE(messages.at(2).error,
                 std::optional(u"Достигнут лимит шагов агента (1). Увеличьте лимит в Настройках → Агент или "
                               u"уточните задачу."_s));
        QTest::qWait(300);
        QCOMPARE(s.chatRequests().size(), 1); // the model never sees the result, and no title
    }

    void otherProvidersAreRefused()
    {
        Setup s(ProviderKind::ollama);
        QVERIFY(s.store->send(u"сделай"_s, {}));
        QVERIFY(!s.store->isGenerating());
        const QList<ChatMessage> &messages = s.chat().messages;
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).content, QString());
        QCOMPARE(messages.at(1).error,
                 std::optional(u"Агентский режим работает с OpenAI-совместимыми провайдерами (Tessun, OpenRouter, "
                               u"OpenAI, Groq…). Провайдер «Сервер» — другой тип API."_s));
        QTest::qWait(200);
        QCOMPARE(s.chatRequests().size(), 0);
    }

    void dangerousCommandDeclinedWithoutADialog()
    {
        Setup s;
        s.file(u"keep.txt"_s, "x");
        s.server.enqueue(toolStep({fragment(0, u"c0"_s, u"shell"_s, shellArgs(u"rm -rf ./"_s))}));
        s.server.enqueue(FakeReply::openAIStream({u"Не стал удалять."_s}));
        s.server.enqueue(FakeReply::openAICompletion(u"Имя"_s));
        QVERIFY(s.store->send(u"очисти папку"_s, {}));
        s.waitIdle();
        const ToolCall &call = s.chat().messages.at(1).toolCalls->first();
        QCOMPARE(call.status, ToolStatus::error);
        QVERIFY(call.result->contains(u"отклонил"_s));
        QVERIFY(QFile::exists(s.work.filePath(u"keep.txt"_s)));
    }

    void stopDuringTheSecondOfThreeCalls()
    {
        Setup s;
        s.server.enqueue(toolStep({
            fragment(0, u"c0"_s, u"shell"_s, shellArgs(u"echo раз"_s)),
            fragment(1, u"c1"_s, u"shell"_s, shellArgs(u"echo два; sleep 30"_s)),
            fragment(2, u"c2"_s, u"shell"_s, shellArgs(u"echo три"_s)),
        }));
        QVERIFY(s.store->send(u"выполни"_s, {}));
        // The second call runs once the first has its result.
        QTRY_VERIFY_WITH_TIMEOUT(s.chat().messages.size() == 2 && s.chat().messages.at(1).toolCalls &&
                                     s.chat().messages.at(1).toolCalls->at(0).result.has_value(),
                                 10000);
        QTest::qWait(200);
        // The command that runs is ended by the stop, not left to run to its end.
        QElapsedTimer clock;
        clock.start();
        s.store->stopGeneration();
        s.waitIdle();
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        const QList<ToolCall> calls = *s.chat().messages.at(1).toolCalls;
        QVERIFY(calls.at(1).result.has_value());
        QCOMPARE(calls.at(1).status, ToolStatus::error);
        QVERIFY2(calls.at(1).result->startsWith(u"два\n[команда остановлена пользователем]\n[код возврата "_s),
                 qPrintable(*calls.at(1).result));
        QCOMPARE(calls.at(2).status, ToolStatus::running);
        QVERIFY(!calls.at(2).result);
        QCOMPARE(s.chat().messages.size(), 2);
        QVERIFY(!s.store->streamingMessageID());
        QTest::qWait(300);
        QCOMPARE(s.chatRequests().size(), 1); // no next step and no title
    }

    void failedSecondStepPutsTheErrorOnItsMessage()
    {
        Setup s;
        s.server.enqueue(toolStep({fragment(0, u"c0"_s, u"list_dir"_s, u"{\"path\":\".\"}"_s)}));
        s.server.enqueue(FakeReply::body("overloaded", 503));
        QVERIFY(s.store->send(u"посмотри"_s, {}));
        s.waitIdle();
        const QList<ChatMessage> &messages = s.chat().messages;
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(2).error, std::optional(u"HTTP 503: overloaded"_s));
    }

    void historyRepeatsEarlierCalls()
    {
        ChatMessage step(Role::assistant, QString());
        step.toolCalls = QList<ToolCall>{{u"a"_s, u"shell"_s, u"{}"_s, u"вывод"_s, ToolStatus::ok, 0.1},
                                         {u"b"_s, u"shell"_s, u"{}"_s, std::nullopt, ToolStatus::running, {}}};
        ChatMessage user(Role::user, u"вопрос"_s);
        user.attachments = QStringList{u"/tmp/a.png"_s, u"/tmp/b.pdf"_s};
        const QList<OutboundMessage> out = AgentService::buildOutbound({user, step}, true);
        QCOMPARE(out.size(), 4);
        QCOMPARE(out.at(0).imagePaths.size(), 2);
        QCOMPARE(out.at(1).toolCalls.size(), 2);
        QCOMPARE(out.at(2).toolCallID, std::optional(u"a"_s));
        QCOMPARE(out.at(2).content, u"вывод"_s);
        QCOMPARE(out.at(3).content, u"(нет результата)"_s);
        QVERIFY(AgentService::buildOutbound({user}, false).first().imagePaths.isEmpty());
        QVERIFY(AgentService::buildOutbound({}, true).isEmpty());
    }
};

QUENDRA_TEST_MAIN(TestAgentLoop)
#include "tst_agentloop.moc"
