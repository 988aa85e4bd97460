// The agent run: steps of streamed answers whose tool calls are executed, recorded in the
// chat and handed back to the model, until it answers without tools or the step limit ends it.
#include "engine/ChatEngine.h"

#include "engine/AgentHistory.h"
#include "engine/AgentService.h"
#include "platform/CancelToken.h"
#include "platform/DebugLog.h"

#include <QElapsedTimer>

namespace {

// An empty assistant message: the caller streams an answer into it or sets its error before it is
// stored.
ChatMessage agentMessage(const QString &modelID)
{
    ChatMessage m(Role::assistant, QString());
    m.modelID = modelID;
    return m;
}

OutboundMessage systemMessage(const QString &content)
{
    OutboundMessage m;
    m.role = QStringLiteral("system");
    m.content = content;
    return m;
}

// One tool call of the message changed in place.
void updateToolCall(AppStore &store, const QUuid &chatID, const QUuid &messageID, qsizetype index,
                    const std::function<void(ToolCall &)> &mutate)
{
    const ChatMessage *m = store.message(chatID, messageID);
    // The lambda below dereferences toolCalls and indexes it unchecked, so a message that has
    // gone, or an index out of range, has to end here.
    if (!m || !m->toolCalls || index < 0 || index >= m->toolCalls->size())
        return;
    store.updateMessage(chatID, messageID, [&](ChatMessage &message) { mutate((*message.toolCalls)[index]); });
}

} // namespace

// Everything one run needs, copied at its start, so that settings changed meanwhile do not affect
// it. The coroutine shares ownership, which keeps the raw pointers in ToolContext valid while a
// tool runs.
struct ChatEngine::AgentJob {
    QUuid chatID;
    QString modelID;
    Provider provider;
    AppSettings settings;
    QJsonArray tools;
    qint64 stepLimit = 10;
    // The conversation so far; each step with tool calls appends its assistant message and the
    // results.
    QList<OutboundMessage> outbound;
    std::shared_ptr<CancelToken> cancel;
    std::shared_ptr<AgentService::Confirmation> confirmation;
    std::shared_ptr<AgentService::DocumentRecognizer> recognizer;
};

// Prepares the job synchronously and then starts the coroutine. A missing chat ends it silently,
// another kind of API leaves an error message in the chat; in both cases no run has begun.
void ChatEngine::startAgentRun(const QUuid &chatID, const QString &modelID, const Provider &provider)
{
    const Conversation *c = m_store.chat(chatID);
    if (!c)
        return;
    if (provider.kind != ProviderKind::openai) {
        ChatMessage refusal = agentMessage(modelID);
        refusal.error = QStringLiteral("Агентский режим работает с OpenAI-совместимыми провайдерами (Tessun, "
                                       "OpenRouter, OpenAI, Groq…). Провайдер «") +
                        provider.name + QStringLiteral("» — другой тип API.");
        m_store.appendMessage(chatID, refusal);
        return;
    }

    auto job = std::make_shared<AgentJob>();
    const AppSettings s = m_store.settings();
    // The user's own prompt comes first, the agent's instructions follow as a second system
    // message.
    if (!s.systemPrompt.trimmed().isEmpty())
        job->outbound.append(systemMessage(s.systemPrompt));
    job->outbound.append(systemMessage(AgentService::systemPrompt(s)));
    QList<ChatMessage> history;
    for (const ChatMessage &m : c->messages) {
        // Failed and blank messages are left out before the limit below is applied, so they do not
        // use up its count.
        if (!m.error && (!m.content.isEmpty() || (m.toolCalls && !m.toolCalls->isEmpty())))
            history.append(m);
    }
    // Keeps the newest ones: with 12 messages and a limit of 5, mid(7) leaves the last five. Zero
    // or less means no limit. A stored message holds its calls together with their results, so the
    // cut cannot part them.
    if (s.contextMessages > 0 && s.contextMessages < history.size())
        history = history.mid(history.size() - s.contextMessages);
    // Only a definite "no vision" holds images back; a model whose abilities are unknown still
    // gets them.
    const bool images = s.sendImagesToModel && m_store.modelSupportsVision(modelID) != std::optional(false);
    job->outbound.append(AgentService::buildOutbound(history, images));

    m_store.setRunState(true, std::nullopt);

    job->chatID = chatID;
    job->modelID = modelID;
    job->provider = provider;
    job->settings = s;
    job->tools = AgentService::toolSpecs(s.agentAllowShell);
    // At least one step, so the loop is entered: 0 becomes 1, and 100 becomes 40.
    job->stepLimit = std::clamp<qint64>(s.agentMaxSteps, 1, 40);
    job->cancel = beginRun();
    // Headless runs (no dialog installed) decline every dangerous command.
    const std::shared_ptr<AgentService::Confirmation> confirmation = AppStore::agentConfirmation();
    job->confirmation = confirmation ? confirmation : std::make_shared<AgentService::DecliningConfirmation>();
    job->recognizer = AppStore::documentRecognizer();
    agentRun(QPointer<ChatEngine>(this), job);
}

// Both parameters are taken by value, so they live in the coroutine's frame across every
// suspension. The engine may be destroyed while the coroutine waits, so it has to be checked after
// each co_await before it is used.
QCoro::Task<void> ChatEngine::agentRun(QPointer<ChatEngine> engine, std::shared_ptr<AgentJob> job)
{
    if (!alive(engine))
        co_return;
    enum class End { normal, cancelled, failed };
    End end = End::normal;
    bool limitReached = false;
    QString answerText;
    QString failure;
    // The message of the latest step, where a failure is shown if that message is still blank.
    std::optional<QUuid> current;
    QElapsedTimer runClock;
    runClock.start();

    job->outbound = co_await ChatService::resolveImagePayloads(job->outbound);
    if (!alive(engine))
        co_return;

    for (qint64 step = 0; step < job->stepLimit; ++step) {
        if (job->cancel->isCancelled()) {
            end = End::cancelled;
            break;
        }
        AppStore &store = engine->m_store;
        // The chat can disappear between steps; the run then ends as a normal one without an
        // answer.
        if (!store.chat(job->chatID))
            break;
        const ChatMessage message = agentMessage(job->modelID);
        current = message.id;
        {
            // Covers the three changes as one update; the braces end it before the coroutine
            // suspends.
            const AppStore::Update update(store);
            store.appendMessage(job->chatID, message);
            store.touchChat(job->chatID);
            store.setRunState(true, message.id);
        }

        QCoro::Task<Streamed> streaming = streamInto(engine,
                                                     StreamRequest{job->provider, job->modelID, job->outbound,
                                                                   GenerationOptions::from(job->settings), job->tools},
                                                     job->chatID, message.id, job->cancel, {});
        const Streamed streamed = co_await std::move(streaming);
        // Returns without endRun, just as when the engine is gone.
        if (streamed.abandoned)
            co_return;
        if (streamed.failure) {
            failure = *streamed.failure;
            end = End::failed;
            break;
        }
        if (streamed.gone)
            break;
        // Looked up again, since the store may have changed while the answer was streaming.
        const ChatMessage *m = engine->m_store.message(job->chatID, message.id);
        if (!m)
            break;

        QList<ToolCall> calls = streamed.toolCalls.values(); // QMap keeps the stream indices ascending
        for (ToolCall &call : calls) {
            // A result is matched to its call by id, so a missing one is made up: "call_" and the
            // first 12 characters of a UUID, as in call_1B4E28BA-2FA.
            if (call.id.isEmpty())
                call.id =
                    QStringLiteral("call_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(12);
        }
        // A copy, because it is needed after the store changes and the tools have been awaited,
        // when m may no longer be valid.
        const QString stepText = m->content;
        if (calls.isEmpty()) {
            // An answer that consists of reasoning alone is not an error, but it leaves answerText
            // empty.
            if (stepText.isEmpty() && m->reasoning.value_or(QString()).isEmpty())
                engine->m_store.updateMessage(job->chatID, message.id,
                                              [](ChatMessage &empty) { empty.error = QStringLiteral("Пустой ответ"); });
            answerText = stepText;
            break;
        }
        // Stored before the first call runs, so that index i finds the same call in the store and
        // in `calls`.
        engine->m_store.updateMessage(job->chatID, message.id,
                                      [&calls](ChatMessage &asked) { asked.toolCalls = calls; });

        QList<OutboundToolCall> repeated;
        QList<QPair<QString, QString>> results;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            // Checked before each call: those not yet started keep the status they have.
            if (job->cancel->isCancelled()) {
                end = End::cancelled;
                break;
            }
            updateToolCall(engine->m_store, job->chatID, message.id, i,
                           [](ToolCall &c) { c.status = ToolStatus::running; });
            QElapsedTimer toolClock;
            toolClock.start();
            const AgentService::ToolContext context{job->confirmation.get(), job->recognizer.get(), job->cancel.get()};
            QCoro::Task<AgentService::ToolOutcome> running = AgentService::execute(calls.at(i), job->settings, context);
            const AgentService::ToolOutcome outcome = co_await std::move(running);
            if (!alive(engine))
                co_return;
            // The duration is in seconds: 1500000000 ns are stored as 1.5.
            updateToolCall(engine->m_store, job->chatID, message.id, i, [&outcome, &toolClock](ToolCall &c) {
                c.result = outcome.result;
                c.status = outcome.status;
                c.duration = double(toolClock.nsecsElapsed()) / 1e9;
            });
            repeated.append(OutboundToolCall{calls.at(i).id, calls.at(i).name, calls.at(i).arguments});
            results.append({calls.at(i).id, outcome.result});
        }
        // Leaves before the messages are added, so every call repeated to the model has its
        // result.
        if (end == End::cancelled)
            break;

        OutboundMessage assistant;
        assistant.role = QStringLiteral("assistant");
        assistant.content = stepText;
        assistant.toolCalls = repeated;
        job->outbound.append(assistant);
        for (const auto &[id, result] : results) {
            OutboundMessage tool;
            tool.role = QStringLiteral("tool");
            tool.content = result;
            tool.toolCallID = id;
            job->outbound.append(tool);
        }
        // True only when the last allowed step ran its tools and the model has no turn left to use
        // them: with a limit of 10, at step 9. Every break above skips this line.
        limitReached = step == job->stepLimit - 1;
    }

    switch (end) {
    // Also the end of a run that reached the limit or lost its chat.
    case End::normal:
        DebugLog::write(QStringLiteral("agent: готово за %1 с")
                            .arg(QString::number(double(runClock.nsecsElapsed()) / 1e9, 'f', 2)));
        break;
    case End::cancelled:
        DebugLog::write(QStringLiteral("agent: остановлено пользователем"));
        answerText.clear();
        break;
    case End::failed:
        answerText.clear();
        break;
    }

    AppStore &store = engine->m_store;
    engine->endRun(job->chatID, job->cancel, [&] {
        if (limitReached && store.chat(job->chatID)) {
            ChatMessage limit = agentMessage(job->modelID);
            limit.error = QStringLiteral("Достигнут лимит шагов агента (%1). Увеличьте лимит в Настройках → Агент "
                                         "или уточните задачу.")
                              .arg(job->stepLimit);
            store.appendMessage(job->chatID, limit);
        }
        if (end != End::failed)
            return;
        const ChatMessage *m = current ? store.message(job->chatID, *current) : nullptr;
        // A blank message takes the error itself. If text or calls have already arrived they are
        // kept without an error, so later runs still send them, and the error goes into a message
        // of its own.
        if (m && m->content.isEmpty() && (!m->toolCalls || m->toolCalls->isEmpty())) {
            store.updateMessage(job->chatID, *current, [&failure](ChatMessage &failed) { failed.error = failure; });
        } else if (store.chat(job->chatID)) {
            ChatMessage failed = agentMessage(job->modelID);
            failed.error = failure;
            store.appendMessage(job->chatID, failed);
        }
    });

    // Empty after a cancelled, failed or limited run, so only a finished answer gives the chat a
    // title.
    if (!answerText.isEmpty())
        engine->titleFirstExchange(job->chatID, job->provider, job->modelID, answerText);
}
