// The agent run: steps of streamed answers whose tool calls are executed, recorded in the
// chat and handed back to the model, until it answers without tools or the step limit ends it.
#include "store/Store.h"

#include "client/ChatService.h"
#include "engine/AgentHistory.h"
#include "engine/AgentService.h"
#include "platform/CancelToken.h"

#include <QElapsedTimer>

namespace {

std::shared_ptr<AgentService::Confirmation> &installedConfirmation()
{
    static std::shared_ptr<AgentService::Confirmation> confirmation;
    return confirmation;
}

std::shared_ptr<AgentService::DocumentRecognizer> &installedRecognizer()
{
    static std::shared_ptr<AgentService::DocumentRecognizer> recognizer;
    return recognizer;
}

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

} // namespace

struct AppStore::AgentJob {
    QUuid chatID;
    QString modelID;
    Provider provider;
    AppSettings settings;
    QJsonArray tools;
    qint64 stepLimit = 10;
    QList<OutboundMessage> outbound;
    std::shared_ptr<CancelToken> cancel;
    std::shared_ptr<AgentService::Confirmation> confirmation;
    std::shared_ptr<AgentService::DocumentRecognizer> recognizer;
};

void AppStore::setAgentConfirmation(std::shared_ptr<AgentService::Confirmation> confirmation)
{
    installedConfirmation() = std::move(confirmation);
}

void AppStore::setDocumentRecognizer(std::shared_ptr<AgentService::DocumentRecognizer> recognizer)
{
    installedRecognizer() = std::move(recognizer);
}

void AppStore::updateToolCall(const QUuid &chatID, const QUuid &messageID, qsizetype index,
                              const std::function<void(ToolCall &)> &mutate)
{
    ChatMessage *m = findMessage(chatID, messageID);
    if (!m || !m->toolCalls || index < 0 || index >= m->toolCalls->size())
        return;
    mutate((*m->toolCalls)[index]);
    scheduleSave();
}

void AppStore::startAgentGeneration(QUuid chatID, QString modelID, Provider provider)
{
    const Conversation *c = chat(chatID);
    if (!c)
        return;
    if (provider.kind != ProviderKind::openai) {
        ChatMessage refusal = agentMessage(modelID);
        refusal.error = QStringLiteral("Агентский режим работает с OpenAI-совместимыми провайдерами (Tessun, "
                                       "OpenRouter, OpenAI, Groq…). Провайдер «") +
                        provider.name + QStringLiteral("» — другой тип API.");
        editChat(chatID)->messages.append(refusal);
        notifyChanged();
        return;
    }

    auto job = std::make_shared<AgentJob>();
    const AppSettings &s = m_settings;
    if (!s.systemPrompt.trimmed().isEmpty())
        job->outbound.append(systemMessage(s.systemPrompt));
    job->outbound.append(systemMessage(AgentService::systemPrompt(s)));
    QList<ChatMessage> history;
    for (const ChatMessage &m : c->messages) {
        if (!m.error && (!m.content.isEmpty() || (m.toolCalls && !m.toolCalls->isEmpty())))
            history.append(m);
    }
    if (s.contextMessages > 0 && s.contextMessages < history.size())
        history = history.mid(history.size() - s.contextMessages);
    const bool images = s.sendImagesToModel && modelSupportsVision(modelID) != std::optional(false);
    job->outbound.append(AgentService::buildOutbound(history, images));

    m_isGenerating = true;
    notifyChanged();

    job->chatID = chatID;
    job->modelID = modelID;
    job->provider = provider;
    job->settings = s;
    job->tools = AgentService::toolSpecs(s.agentAllowShell);
    job->stepLimit = std::clamp<qint64>(s.agentMaxSteps, 1, 40);
    job->cancel = std::make_shared<CancelToken>();
    // Headless runs (no dialog installed) decline every dangerous command.
    job->confirmation =
        installedConfirmation() ? installedConfirmation() : std::make_shared<AgentService::DecliningConfirmation>();
    job->recognizer = installedRecognizer();
    m_genCancel = job->cancel;
    agentRun(QPointer<AppStore>(this), job);
}

QCoro::Task<void> AppStore::agentRun(QPointer<AppStore> store, std::shared_ptr<AgentJob> job)
{
    if (!store)
        co_return;
    enum class End { normal, cancelled, failed };
    End end = End::normal;
    QString answerText;
    QString failure;
    std::optional<QUuid> current;
    QElapsedTimer runClock;
    runClock.start();

    job->outbound = co_await ChatService::resolveImagePayloads(job->outbound);
    if (!store)
        co_return;

    for (qint64 step = 0; step < job->stepLimit; ++step) {
        if (job->cancel->isCancelled()) {
            end = End::cancelled;
            break;
        }
        if (!store->chat(job->chatID))
            break;
        const ChatMessage message = agentMessage(job->modelID);
        current = message.id;
        Conversation *c = store->editChat(job->chatID);
        c->messages.append(message);
        c->updatedAt = QDateTime::currentDateTimeUtc();
        store->m_streamingMessageID = message.id;
        store->notifyChanged();

        QMap<int, ToolCall> fragments;
        std::unique_ptr<ChatStream> stream = ChatService::streamChat(
            job->provider, job->modelID, job->outbound, job->settings.temperature, job->settings.topP,
            job->settings.maxTokens, apiValue(job->settings.reasoningEffort), std::optional<QJsonArray>(job->tools));
        QObject::connect(job->cancel.get(), &CancelToken::cancelled, stream.get(), &ChatStream::cancel);
        if (job->cancel->isCancelled())
            stream->cancel();
        bool gone = false;
        try {
            while (true) {
                std::optional<StreamDelta> delta = co_await stream->next();
                if (!store)
                    co_return;
                if (!delta)
                    break;
                ChatMessage *m = store->findMessage(job->chatID, message.id);
                if (!m) {
                    stream->cancel(); // the chat or the message is gone: drop the request too
                    gone = true;
                    break;
                }
                if (delta->content)
                    m->content += *delta->content;
                if (delta->reasoning)
                    m->reasoning = m->reasoning.value_or(QString()) + *delta->reasoning;
                if (delta->toolCalls)
                    ChatService::mergeToolCallFragments(fragments, *delta->toolCalls);
                store->notifyChanged();
            }
        } catch (const ChatServiceError &error) {
            failure = error.errorDescription();
            end = End::failed;
        } catch (const std::exception &) {
            failure = QStringLiteral("Не удалось получить ответ");
            end = End::failed;
        }
        if (!store)
            co_return;
        if (end == End::failed || gone)
            break;
        ChatMessage *m = store->findMessage(job->chatID, message.id);
        if (!m)
            break;

        QList<ToolCall> calls = fragments.values(); // QMap keeps the stream indices ascending
        for (ToolCall &call : calls) {
            if (call.id.isEmpty())
                call.id =
                    QStringLiteral("call_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(12);
        }
        const QString stepText = m->content;
        if (calls.isEmpty()) {
            if (stepText.isEmpty() && m->reasoning.value_or(QString()).isEmpty())
                m->error = QStringLiteral("Пустой ответ");
            answerText = stepText;
            break;
        }
        m->toolCalls = calls;
        store->notifyChanged();

        QList<OutboundToolCall> repeated;
        QList<QPair<QString, QString>> results;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (job->cancel->isCancelled()) {
                end = End::cancelled;
                break;
            }
            store->updateToolCall(job->chatID, message.id, i, [](ToolCall &c) { c.status = ToolStatus::running; });
            store->notifyChanged();
            QElapsedTimer toolClock;
            toolClock.start();
            const AgentService::ToolContext context{job->confirmation.get(), job->recognizer.get(), job->cancel.get()};
            QCoro::Task<AgentService::ToolOutcome> running = AgentService::execute(calls.at(i), job->settings, context);
            const AgentService::ToolOutcome outcome = co_await std::move(running);
            if (!store)
                co_return;
            store->updateToolCall(job->chatID, message.id, i, [&outcome, &toolClock](ToolCall &c) {
                c.result = outcome.result;
                c.status = outcome.status;
                c.duration = double(toolClock.nsecsElapsed()) / 1e9;
            });
            repeated.append(OutboundToolCall{calls.at(i).id, calls.at(i).name, calls.at(i).arguments});
            results.append({calls.at(i).id, outcome.result});
            store->notifyChanged();
        }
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
        if (step == job->stepLimit - 1 && store->chat(job->chatID)) {
            ChatMessage limit = agentMessage(job->modelID);
            limit.error = QStringLiteral("Достигнут лимит шагов агента (%1). Увеличьте лимит в Настройках → Агент "
                                         "или уточните задачу.")
                              .arg(job->stepLimit);
            store->editChat(job->chatID)->messages.append(limit);
        }
    }

    switch (end) {
    case End::normal:
        dbg(QStringLiteral("agent: готово за %1 с")
                .arg(QString::number(double(runClock.nsecsElapsed()) / 1e9, 'f', 2)));
        break;
    case End::cancelled:
        dbg(QStringLiteral("agent: остановлено пользователем"));
        answerText.clear();
        break;
    case End::failed: {
        answerText.clear();
        ChatMessage *m = current ? store->findMessage(job->chatID, *current) : nullptr;
        if (m && m->content.isEmpty() && (!m->toolCalls || m->toolCalls->isEmpty())) {
            m->error = failure;
        } else if (store->chat(job->chatID)) {
            ChatMessage failed = agentMessage(job->modelID);
            failed.error = failure;
            store->editChat(job->chatID)->messages.append(failed);
        }
        break;
    }
    }

    if (Conversation *c = store->editChat(job->chatID))
        c->updatedAt = QDateTime::currentDateTimeUtc();
    store->setRunState(false, std::nullopt);
    if (store->m_genCancel == job->cancel)
        store->m_genCancel.reset();
    store->notifyChanged();

    if (!answerText.isEmpty())
        store->titleFirstExchange(job->chatID, job->provider, job->modelID, answerText);
}
