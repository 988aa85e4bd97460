#pragma once

#include "client/ChatService.h"
#include "store/AnswerEngine.h"
#include "store/Store.h"

#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CancelToken;

// The chat engine: plain answers with their search stage, chat titles and the agent loop.
// It owns the running jobs and writes into its store only through the store's operations;
// the store makes one for itself (factory()) and destroying it stops what still runs.
class ChatEngine final : public QObject, public AnswerEngine {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatEngine)

public:
    explicit ChatEngine(AppStore &store);
    ~ChatEngine() override;

    [[nodiscard]] static AppStore::EngineFactory factory();
    // Makes this the engine of every store created from now on that names none of its own.
    static void install();

    void startGeneration(const QUuid &chatID, const QString &modelID, const Provider &provider,
                         const std::optional<QUuid> &continuationOf) override;
    void stopGeneration() override;

private:
    struct AnswerJob;
    struct AgentJob;

    // One streamed request into one message of a chat.
    struct StreamRequest {
        Provider provider;
        QString modelID;
        QList<OutboundMessage> messages;
        GenerationOptions options;
        std::optional<QJsonArray> tools;
    };
    // How it went.
    struct Streamed {
        // The engine went meanwhile: the caller returns at once, touching nothing.
        bool abandoned = false;
        // The chat or the message went: the request was dropped, not only the reading.
        bool gone = false;
        qint64 pieces = 0;
        // A piece ended on the token limit.
        bool truncated = false;
        std::optional<QString> failure;
        // The tool-call fragments merged, by the server's index.
        QMap<int, ToolCall> toolCalls;
    };

    // The engine still stands and is not being taken down.
    [[nodiscard]] static bool alive(const QPointer<ChatEngine> &engine);
    // A new run's stop token; it takes stopGeneration() over from an older run.
    [[nodiscard]] std::shared_ptr<CancelToken> beginRun();
    // What every run does at its end, under one announcement with `finalEdits` (the run's
    // last changes of its messages): the chat's date, the run flags cleared.
    void endRun(const QUuid &chatID, const std::shared_ptr<CancelToken> &cancel,
                const std::function<void()> &finalEdits);

    // Streams the request into the message: content and reasoning appended, one
    // announcement per piece, the user's stop honoured, failures caught.
    static QCoro::Task<Streamed> streamInto(QPointer<ChatEngine> engine, StreamRequest request, QUuid chatID,
                                            QUuid messageID, std::shared_ptr<CancelToken> cancel,
                                            std::function<void()> firstPiece);

    // Plain answers (Generation.cpp).
    void startPlainAnswer(const QUuid &chatID, const QString &modelID, const Provider &provider,
                          const std::optional<QUuid> &continuationOf);
    static QCoro::Task<void> answerTask(QPointer<ChatEngine> engine, std::shared_ptr<AnswerJob> job);
    static QCoro::Task<void> searchStage(QPointer<ChatEngine> engine, std::shared_ptr<AnswerJob> job);

    // Chat titles (Generation.cpp). Asks for a title when the chat holds exactly one user message.
    void titleFirstExchange(const QUuid &chatID, const Provider &provider, const QString &modelID,
                            const QString &answer);
    static QCoro::Task<void> generateTitle(QPointer<ChatEngine> engine, std::shared_ptr<CancelToken> lifetime,
                                           QUuid chatID, Provider provider, QString model, QString question,
                                           QString answer, QString interim);

    // The agent loop (AgentLoop.cpp).
    void startAgentRun(const QUuid &chatID, const QString &modelID, const Provider &provider);
    static QCoro::Task<void> agentRun(QPointer<ChatEngine> engine, std::shared_ptr<AgentJob> job);

    AppStore &m_store;
    // Fired when the engine goes: every run's token and the title requests hang on it.
    std::shared_ptr<CancelToken> m_lifetime;
    // The running answer's stop.
    std::shared_ptr<CancelToken> m_running;
    bool m_closing = false;
};
