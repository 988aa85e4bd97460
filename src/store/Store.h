#pragma once

#include "model/Models.h"
#include "store/StoreChange.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CancelToken;
namespace AgentService {
class Confirmation;
class DocumentRecognizer;
} // namespace AgentService
class KeyStore;
class QThreadPool;

// The single state object of the application: settings, providers, every chat, the
// selection, the model lists and the run flags. Used on the GUI thread only. Every change
// goes through an operation here, which announces it (storeChanged) and, when it touches
// saved data, schedules the debounced save.
class AppStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppStore)

public:
    // The change notification's name; storeChanged() is that notification.
    static constexpr const char *kStoreChangedName = "Quendra.storeChanged";

    struct Options {
        // The data folder; empty means the user's folder (DataPaths::defaultDataDir()).
        QString dataDir;
        // Where API keys live; null means the system keyring.
        std::shared_ptr<KeyStore> keyStore;
        // The start-up model refresh asks the network; self tests turn it off.
        bool startupRefresh = true;
    };

    explicit AppStore(Options options, QObject *parent = nullptr);
    ~AppStore() override;

    // The one shared instance, created on first use. configureShared() must come before.
    [[nodiscard]] static AppStore &shared();
    static void configureShared(Options options);

    // The shared data folder, prepared at first use; the debug log writes there.
    [[nodiscard]] static QString dir();
    [[nodiscard]] static bool debugLog();
    // Appends "%.3f  message" to debug.log in the data folder when QUENDRA_DEBUG is set.
    static void dbg(const QString &message);

    // The UI installs how a theme is applied; without it (no GUI) applyTheme() does nothing.
    static void setThemeApplier(std::function<void(ThemeOption)> applier);

    [[nodiscard]] QString dataDir() const { return m_dir; }

    // --- state -------------------------------------------------------------------------
    [[nodiscard]] const AppSettings &settings() const { return m_settings; }
    // Applies the theme, announces and schedules a save, also for an unchanged value.
    void setSettings(const AppSettings &settings);

    [[nodiscard]] const QList<Provider> &providers() const { return m_providers; }
    [[nodiscard]] const QList<Conversation> &conversations() const { return m_conversations; }
    // Mutable access for the chat engine; every call schedules the save.
    [[nodiscard]] QList<Conversation> &editConversations();
    // The first chat with that id, or null. Schedules the save (it may be changed).
    [[nodiscard]] Conversation *editChat(const QUuid &id);
    [[nodiscard]] const Conversation *chat(const QUuid &id) const;

    [[nodiscard]] std::optional<QUuid> selectedChatID() const { return m_selectedChatID; }
    void setSelectedChatID(std::optional<QUuid> id);

    [[nodiscard]] const QHash<QUuid, QList<ModelInfo>> &models() const { return m_models; }
    [[nodiscard]] const QHash<QUuid, bool> &providerOnline() const { return m_providerOnline; }
    [[nodiscard]] const QSet<QUuid> &modelsLoading() const { return m_modelsLoading; }

    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    [[nodiscard]] bool isSearchThinking() const { return m_isSearchThinking; }
    [[nodiscard]] std::optional<QUuid> streamingMessageID() const { return m_streamingMessageID; }

    void applyTheme();
    void prepareForQuit();
    void stopGeneration();

    // --- chats -------------------------------------------------------------------------
    void newChat();
    void deleteChat(const QUuid &id);
    void renameChat(const QUuid &id, const QString &title);
    void togglePin(const QUuid &id);
    void setModel(const ModelInfo &model, const QUuid &chatID);
    void setAgentMode(bool on);
    // Pinned first, then the latest updatedAt first; stable.
    void sortConversations();
    static void sortConversations(QList<Conversation> &chats);

    // --- messages of the selected chat ------------------------------------------------
    // Appends the user message and starts the answer; false when refused (nothing changes).
    bool send(const QString &text, const QStringList &attachments);
    // The same for the chat with that id, selected or not; the selection stays as it is. A
    // send that began in one chat lands there even when the user has moved on meanwhile.
    bool send(const QUuid &chatID, const QString &text, const QStringList &attachments);
    void regenerate();
    void continueTruncated(const QUuid &messageID);
    void editMessage(const QUuid &messageID, const QString &newText, bool regenerate);
    // The ids that deleting this message removes, in chat order.
    [[nodiscard]] QList<QUuid> deletionPlan(const QUuid &messageID) const;
    void deleteMessages(const QList<QUuid> &ids);

    // --- agent mode ------------------------------------------------------------------------
    // What asks the user before a dangerous command runs (the chat window's dialog); without
    // one, dangerous commands are declined.
    static void setAgentConfirmation(std::shared_ptr<AgentService::Confirmation> confirmation);
    // The document recognition the recognize_image tool uses; without one that tool fails.
    static void setDocumentRecognizer(std::shared_ptr<AgentService::DocumentRecognizer> recognizer);

    // --- providers and models ----------------------------------------------------------
    void addProvider(const Provider &provider);
    void updateProvider(const Provider &provider);
    void deleteProvider(const QUuid &id);
    // Writes the outcome of one model fetch (a list, or nothing for a failure) and gives
    // the selected chat a model when it has none.
    void applyModelFetch(const QUuid &providerID, const std::optional<QList<ModelInfo>> &models);
    // Fetches and stores the provider's model list; suspends until the fetch ends, never fails.
    QCoro::Task<void> refreshModels(Provider provider);
    [[nodiscard]] QList<ModelInfo> allModels() const;
    [[nodiscard]] std::optional<Provider> provider(const std::optional<QString> &modelID) const;
    [[nodiscard]] std::optional<bool> modelSupportsVision(const QString &modelID) const;

    // --- export ------------------------------------------------------------------------
    // The Markdown transcript of a chat, or nothing for an unknown id.
    [[nodiscard]] std::optional<QString> exportMarkdown(const QUuid &chatID) const;
    // A file name for the save dialog that is one plain name, never a path or hidden file.
    [[nodiscard]] static QString proposedExportFileName(const QString &title);
    // UTF-8, replaced whole or not at all.
    [[nodiscard]] static bool writeExport(const QString &path, const QString &text);

    // --- chat engine helpers ---------------------------------------------------------------
    // The model's proposed chat name cleaned to one short line, or nothing.
    [[nodiscard]] static std::optional<QString> sanitizeTitle(const QString &reply);
    // Asks the model to go on exactly where a truncated answer stopped.
    [[nodiscard]] static QString continuationInstruction(const QString &truncatedAnswer);

    // --- persistence -------------------------------------------------------------------
    // Hands a snapshot of the saved data to the background writer and returns at once.
    void saveNow();
    // Blocks until every save handed to the writer is on the disk (used when quitting).
    void waitForWrites();
    // A debounced save is waiting for its moment.
    [[nodiscard]] bool savePending() const { return m_saveTimer.isActive(); }
    // What the keyring last refused, for the user; empty while it works.
    [[nodiscard]] QString keyringProblem() const { return m_keyringProblem; }
    // Finishes when the keys of the loaded providers have been read (or failed).
    QCoro::Task<void> keysLoaded();
    // Keys reach the keyring asynchronously, after the files: quitting must wait for this,
    // or a key entered just before would be lost. Finishes at once when nothing is pending.
    QCoro::Task<void> keysSaved();
    [[nodiscard]] bool keySyncRunning() const { return m_keySyncRunning; }

Q_SIGNALS:
    void storeChanged();
    // The same announcement with what it changed; fires right before storeChanged().
    void changed(const StoreChange &change);
    // A save has been taken (snapshot handed to the writer).
    void saveStarted();
    // The writer has finished a save.
    void saveFinished();
    void keyringProblemChanged(const QString &problem);
    // The key reads started at load have all ended.
    void keysRead();
    // A pass that brings the keyring in line with the providers has ended.
    void keySyncFinished();

private:
    struct KeyRecord {
        // The keyring's content is unknown while a read is pending or after it failed;
        // such an entry is never removed unless the user deletes the provider.
        bool known = false;
        std::optional<QString> stored;
        // Found in an older providers.json; that file is kept until the keyring holds it.
        bool legacy = false;
    };

    // The one place that announces a change: changed(), then storeChanged().
    void notifyChanged(const StoreChange &change = StoreChange::all());
    void scheduleSave();
    void load();
    void removeEmptyChats();
    [[nodiscard]] QString filePath(const QString &name) const;
    // Moves a file that failed to read out of the way; false when it could not.
    bool setAside(const QString &name);
    QCoro::Task<void> readKeys(QList<QUuid> ids);
    QCoro::Task<void> syncKeys();
    void reportKeyring(const QString &problem);
    void startStartupRefresh();

    // The chat engine (Generation.cpp).
    struct AnswerJob;
    enum class SearchPlanKind { skip, fallback, query };
    void startGeneration(QUuid chatID, QString modelID, Provider provider, std::optional<QUuid> continuationOf);
    void startPlainAnswer(QUuid chatID, QString modelID, Provider provider, std::optional<QUuid> continuationOf);
    void startAgentGeneration(QUuid chatID, QString modelID, Provider provider);
    static QCoro::Task<void> answerTask(QPointer<AppStore> store, std::shared_ptr<AnswerJob> job);
    static QCoro::Task<void> searchStage(QPointer<AppStore> store, std::shared_ptr<AnswerJob> job);
    static QCoro::Task<void> generateTitle(QPointer<AppStore> store, std::shared_ptr<CancelToken> lifetime,
                                           QUuid chatID, Provider provider, QString model, QString question,
                                           QString answer, QString interim);
    // Asks for a chat title when the chat holds exactly one user message.
    void titleFirstExchange(const QUuid &chatID, const Provider &provider, const QString &modelID,
                            const QString &answer);
    [[nodiscard]] const ChatMessage *message(const QUuid &chatID, const QUuid &messageID) const;
    // The message opened for writing (which schedules the save), or null.
    ChatMessage *findMessage(const QUuid &chatID, const QUuid &messageID);
    void setRunState(bool generating, std::optional<QUuid> streaming);
    void setSearchFlags(bool thinking, bool searching);

    // The agent loop (AgentLoop.cpp).
    struct AgentJob;
    static QCoro::Task<void> agentRun(QPointer<AppStore> store, std::shared_ptr<AgentJob> job);
    void updateToolCall(const QUuid &chatID, const QUuid &messageID, qsizetype index,
                        const std::function<void(ToolCall &)> &mutate);
    static QCoro::Task<void> startupRefresh(QPointer<AppStore> store);

    QString m_dir;
    std::shared_ptr<KeyStore> m_keyStore;
    bool m_startupRefresh = true;

    AppSettings m_settings;
    QList<Provider> m_providers;
    QList<Conversation> m_conversations;
    std::optional<QUuid> m_selectedChatID;
    QHash<QUuid, QList<ModelInfo>> m_models;
    QHash<QUuid, bool> m_providerOnline;
    QSet<QUuid> m_modelsLoading;
    // A change of a provider supersedes the refreshes already running for it.
    QHash<QUuid, quint64> m_refreshGeneration;
    // Refreshes running per provider; it stays loading until the last one ends.
    QHash<QUuid, int> m_refreshesRunning;
    // The running answer's stop; stopGeneration() fires it.
    std::shared_ptr<CancelToken> m_genCancel;
    // Fired when the store goes; the title requests, which a stop leaves alone, end with it.
    std::shared_ptr<CancelToken> m_lifetime;
    bool m_isGenerating = false;
    bool m_isSearching = false;
    bool m_isSearchThinking = false;
    std::optional<QUuid> m_streamingMessageID;
    bool m_isInitializing = true;
    bool m_notifySuppressed = false;

    QTimer m_saveTimer;
    QElapsedTimer m_firstUnsavedChange;
    std::unique_ptr<QThreadPool> m_writer;
    QSet<QString> m_blockedFiles;

    QHash<QUuid, KeyRecord> m_keys;
    int m_keyReadsPending = 0;
    bool m_keySyncRunning = false;
    bool m_keySyncAgain = false;
    QString m_keyringProblem;
};
