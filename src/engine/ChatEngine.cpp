// The engine object: which kind of run a generation starts, the stop, the one streaming
// loop of plain answers and agent steps, and the end every run shares.
#include "engine/ChatEngine.h"

#include "platform/CancelToken.h"

ChatEngine::ChatEngine(AppStore &store)
    : m_store(store)
    , m_lifetime(std::make_shared<CancelToken>())
{
}

ChatEngine::~ChatEngine()
{
    // A request cancelled here may resume its task at once; alive() tells it to touch nothing.
    m_closing = true;
    m_lifetime->cancel();
}

AppStore::EngineFactory ChatEngine::factory()
{
    return [](AppStore &store) { return std::make_unique<ChatEngine>(store); };
}

void ChatEngine::install()
{
    AppStore::setEngineFactory(factory());
}

bool ChatEngine::alive(const QPointer<ChatEngine> &engine)
{
    return engine && !engine->m_closing;
}

void ChatEngine::startGeneration(const QUuid &chatID, const QString &modelID, const Provider &provider,
                                 const std::optional<QUuid> &continuationOf)
{
    const Conversation *c = m_store.chat(chatID);
    if (!c)
        return;
    if (!continuationOf && c->agentMode) {
        startAgentRun(chatID, modelID, provider);
        return;
    }
    startPlainAnswer(chatID, modelID, provider, continuationOf);
}

void ChatEngine::stopGeneration()
{
    // The running task clears the flags and posts as it ends.
    if (m_running)
        m_running->cancel();
}

std::shared_ptr<CancelToken> ChatEngine::beginRun()
{
    // A newer run takes the stop over; an older task still running keeps its own token.
    m_running = CancelToken::childOf(m_lifetime.get());
    return m_running;
}

void ChatEngine::endRun(const QUuid &chatID, const std::shared_ptr<CancelToken> &cancel,
                        const std::function<void()> &finalEdits)
{
    const AppStore::Update update(m_store);
    if (finalEdits)
        finalEdits();
    m_store.touchChat(chatID);
    m_store.setRunState(false, std::nullopt);
    if (m_running == cancel)
        m_running.reset();
}

QCoro::Task<ChatEngine::Streamed> ChatEngine::streamInto(QPointer<ChatEngine> engine, StreamRequest request,
                                                         QUuid chatID, QUuid messageID,
                                                         std::shared_ptr<CancelToken> cancel,
                                                         std::function<void()> firstPiece)
{
    Streamed out;
    std::unique_ptr<ChatStream> stream =
        ChatService::streamChat(request.provider, request.modelID, request.messages, request.options, request.tools);
    // A stop ends the stream normally: what arrived stays.
    QObject::connect(cancel.get(), &CancelToken::cancelled, stream.get(), &ChatStream::cancel);
    if (cancel->isCancelled())
        stream->cancel();
    try {
        while (true) {
            std::optional<StreamDelta> delta = co_await stream->next();
            if (!alive(engine)) {
                out.abandoned = true;
                co_return out;
            }
            if (!delta)
                break;
            if (out.pieces == 0 && firstPiece)
                firstPiece();
            if (ChatService::isLengthLimit(delta->finishReason))
                out.truncated = true;
            if (delta->toolCalls)
                ChatService::mergeToolCallFragments(out.toolCalls, *delta->toolCalls);
            if (!engine->m_store.appendToMessage(chatID, messageID, delta->content, delta->reasoning)) {
                // The chat or the message is gone: drop the request, not just the reading.
                stream->cancel();
                out.gone = true;
                break;
            }
            ++out.pieces;
        }
    } catch (const ChatServiceError &error) {
        // The server's reply goes with its message, so the answer keeps it to copy.
        out.failure = error.errorWithReply();
    } catch (const std::exception &) {
        out.failure = QStringLiteral("Не удалось получить ответ");
    }
    out.abandoned = !alive(engine);
    co_return out;
}
