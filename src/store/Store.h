#pragma once

#include "model/Models.h"
#include "model/ModelsJson.h"
#include "store/AnswerEngine.h"
#include "store/KeyringWaker.h"
#include "store/StoreChange.h"
#include "store/StoreWriter.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace AgentService {
class Confirmation;
class DocumentRecognizer;
} // namespace AgentService
class KeyStore;
class QThreadPool;

// The single state object of the application: settings, providers, every chat, the
// selection, the model lists and the run flags. Used on the GUI thread only. Every change
// goes through an operation here, which announces it (storeChanged, with changed() saying
// what it touched) and, when it touches saved data, schedules the debounced save. Answers
// are the chat engine's (AnswerEngine), which the store owns and which writes back through
// the operations under "for the chat engine".
class AppStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppStore)

public:
    // The change notification's name; storeChanged() is that notification.
    static constexpr const char *kStoreChangedName = "Quendra.storeChanged";

    // Makes the engine that answers in this store (ChatEngine::factory()).
    using EngineFactory = std::function<std::unique_ptr<AnswerEngine>(AppStore &)>;

    struct Options {
        // The data folder; empty means the user's folder (DataPaths::defaultDataDir()).
        QString dataDir;
        // Where API keys live; null means the system keyring.
        std::shared_ptr<KeyStore> keyStore;
        // The start-up model refresh asks the network; self tests turn it off.
        bool startupRefresh = true;
        // The chat engine; empty means the one setEngineFactory() installed. A store
        // without an engine refuses to start answers.
        EngineFactory engine;
        // A change is saved this long after the last one of its burst.
        int saveDebounceMs = 400;
        // After a failed save the next try comes this much later, then twice as late each
        // time, up to six times this.
        int saveRetryMs = 5000;
        // A keyring request unanswered this long is reported as a keyring problem.
        int keyringAnswerMs = 10000;
        // A chats file larger than this is read off the GUI thread: the window shows at once
        // with the start's fresh chat, and the history follows (chatsLoaded()). A smaller one
        // is read before the constructor returns, so a small history never shows half.
        qint64 backgroundLoadBytes = 8 << 20;
    };

    explicit AppStore(Options options, QObject *parent = nullptr);
    ~AppStore() override;

    // The one shared instance, created on first use. configureShared() must come before.
    [[nodiscard]] static AppStore &shared();
    static void configureShared(Options options);

    // The shared data folder, prepared at first use; the debug log writes there.
    [[nodiscard]] static QString dir();
    // The debug log (platform/DebugLog.h) under the store's names.
    [[nodiscard]] static bool debugLog();
    static void dbg(const QString &message);

    // The UI installs how a theme is applied; without it (no GUI) applyTheme() does nothing.
    static void setThemeApplier(std::function<void(ThemeOption)> applier);
    // The engine of the stores made from now on whose options name none.
    static void setEngineFactory(EngineFactory factory);

    [[nodiscard]] QString dataDir() const { return m_dir; }

    // --- state -------------------------------------------------------------------------
    [[nodiscard]] const AppSettings &settings() const { return m_settings; }
    // Applies the theme, announces and schedules a save, also for an unchanged value.
    void setSettings(const AppSettings &settings);

    [[nodiscard]] const QList<Provider> &providers() const { return m_providers; }
    [[nodiscard]] const QList<Conversation> &conversations() const { return m_conversations; }
    // Raw write access for loaders, tests and benchmarks; schedules the save, posts nothing,
    // and the next announcement says that everything may have changed.
    [[nodiscard]] QList<Conversation> &editConversations();
    // The first chat with that id, or null. Schedules the save; the next announcement says
    // that this chat and its messages may have changed.
    [[nodiscard]] Conversation *editChat(const QUuid &id);
    [[nodiscard]] const Conversation *chat(const QUuid &id) const;
    [[nodiscard]] const ChatMessage *message(const QUuid &chatID, const QUuid &messageID) const;

    [[nodiscard]] std::optional<QUuid> selectedChatID() const { return m_selectedChatID; }
    void setSelectedChatID(std::optional<QUuid> id);

    [[nodiscard]] const QHash<QUuid, QList<ModelInfo>> &models() const { return m_models; }
    [[nodiscard]] const QHash<QUuid, bool> &providerOnline() const { return m_providerOnline; }
    [[nodiscard]] const QSet<QUuid> &modelsLoading() const { return m_modelsLoading; }
    // Why a provider's last model fetch failed (kept while it is offline), or empty.
    [[nodiscard]] QString providerProblem(const QUuid &id) const { return m_providerProblems.value(id); }

    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    [[nodiscard]] bool isSearchThinking() const { return m_isSearchThinking; }
    [[nodiscard]] std::optional<QUuid> streamingMessageID() const { return m_streamingMessageID; }
    // What went wrong with the web search of an answer, by answer id, for this run only (the
    // answer went on without it; the note is not saved).
    [[nodiscard]] const QHash<QUuid, QString> &searchFailures() const { return m_searchFailures; }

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
    [[nodiscard]] static std::shared_ptr<AgentService::Confirmation> agentConfirmation();
    // The document recognition the recognize_image tool uses; without one that tool fails.
    static void setDocumentRecognizer(std::shared_ptr<AgentService::DocumentRecognizer> recognizer);
    [[nodiscard]] static std::shared_ptr<AgentService::DocumentRecognizer> documentRecognizer();

    // --- for the chat engine ----------------------------------------------------------------
    // Each operation below posts on its own, unless an Update is open: then everything done
    // under it is announced once, together, when the outermost Update ends. Changes of a
    // chat schedule the save.
    class Update final {
    public:
        explicit Update(AppStore &store);
        ~Update();
        Update(const Update &) = delete;
        Update &operator=(const Update &) = delete;

    private:
        AppStore &m_store;
    };
    // Appends a message to the chat; false (nothing done) when the chat is gone.
    bool appendMessage(const QUuid &chatID, const ChatMessage &message);
    // Streamed pieces appended to a message's content and reasoning (either may be absent);
    // false when the chat or the message is gone. Costs the length of the pieces only.
    bool appendToMessage(const QUuid &chatID, const QUuid &messageID, const std::optional<QString> &content,
                         const std::optional<QString> &reasoning);
    // Any other change of one message in place; false (nothing done) when it is gone.
    bool updateMessage(const QUuid &chatID, const QUuid &messageID, const std::function<void(ChatMessage &)> &edit);
    // The chat's updatedAt becomes now; nothing when the chat is gone.
    void touchChat(const QUuid &chatID);
    void setRunState(bool generating, std::optional<QUuid> streamingMessageID);
    void setSearchFlags(bool thinking, bool searching);
    void setSearchFailure(const QUuid &chatID, const QUuid &messageID, const QString &failure);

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
    // Who answers a chat's model: the chat's own provider (`chatProvider`) while it exists,
    // else the first provider that lists the model, else the only enabled one. Two servers
    // offering one model name must not answer for each other.
    [[nodiscard]] std::optional<Provider> provider(const std::optional<QString> &modelID,
                                                   const std::optional<QUuid> &chatProvider = std::nullopt) const;
    // The same for a chat.
    [[nodiscard]] std::optional<Provider> provider(const Conversation &chat) const;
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
    // Waits up to `msecs` for the saves handed to the writer, without taking their outcomes;
    // true when none is left. Safe on any thread (the watchdog of a blocked GUI thread).
    [[nodiscard]] bool waitForWriterIdle(int msecs) const;
    // A debounced save, or the next try after a failed one, is waiting for its moment.
    [[nodiscard]] bool savePending() const { return m_saveTimer.isActive() || m_retryTimer.isActive(); }
    // Why the last save failed, naming the files and the folder, for the user; empty once a
    // save succeeds.
    [[nodiscard]] QString saveProblem() const { return m_saveProblem; }
    // Changes that no save has brought to the disk (after the last one failed).
    [[nodiscard]] bool hasUnsavedChanges() const;
    // Messages that are not in the chats file as they are in memory: new or changed since
    // the file was last written or read.
    [[nodiscard]] qsizetype unsavedMessageCount() const;
    // The name of a provider's entry in the keyring: its id as the data files write it.
    [[nodiscard]] static QString keyName(const QUuid &providerID);
    // What the start found wrong with the data files (set aside, read from the backup), for
    // the user to read once; later ones also come with loadNotice().
    [[nodiscard]] QStringList loadNotices() const { return m_loadNotices; }
    // The history is still being read (a large chats file): conversations() holds only the
    // chats of this session so far, and the chats file is not written until it is in.
    [[nodiscard]] bool chatsLoading() const { return m_chatsLoading; }
    // Waits for a history being read and takes it in (quitting needs it whole).
    void waitForChats();
    // What the keyring last refused, for the user; empty while it works.
    [[nodiscard]] QString keyringProblem() const { return m_keyringProblem; }
    // Finishes when the keys of the loaded providers have been read (or failed): true, or
    // false when the store was destroyed meanwhile.
    QCoro::Task<bool> keysLoaded();
    // The same, or sooner when the keyring leaves a read unanswered past its bound (a prompt
    // nobody answers): what must not wait for ever goes on without the keys still out.
    QCoro::Task<bool> keysLoadedOrSilent();
    // Keys reach the keyring asynchronously, after the files: quitting must wait for this,
    // or a key entered just before would be lost. Finishes at once when nothing is pending;
    // false when the store was destroyed meanwhile.
    QCoro::Task<bool> keysSaved();
    [[nodiscard]] bool keySyncRunning() const { return m_keySyncRunning; }

protected:
    bool event(QEvent *event) override;

Q_SIGNALS:
    void storeChanged();
    // The same announcement with what it changed; fires right before storeChanged().
    void changed(const StoreChange &change);
    // A save has been taken (snapshot handed to the writer).
    void saveStarted();
    // The writer has finished a save.
    void saveFinished();
    void keyringProblemChanged(const QString &problem);
    // A save failed (the text says why) or, with the empty text, one succeeded after that.
    void saveProblemChanged(const QString &problem);
    // The key reads started at load have all ended.
    void keysRead();
    // A pass that brings the keyring in line with the providers has ended.
    void keySyncFinished();
    // The history read off the GUI thread is in conversations() (announced just before).
    void chatsLoaded();
    void loadNotice(const QString &text);

private:
    struct KeyRecord {
        // The keyring's content is unknown while a read is pending or after it failed;
        // such an entry is never removed unless the user deletes the provider.
        bool known = false;
        std::optional<QString> stored;
        // Found in an older providers.json; that file is kept until the keyring holds it.
        bool legacy = false;
    };

    // Adds what an operation changed to what the next announcement reports.
    void noteChange(const StoreChange &change) { m_pending |= change; }
    // The one place that announces: records `change`, then posts everything recorded since
    // the last announcement (changed(), then storeChanged()), or leaves that to the open
    // Update. While initialising or suppressed nothing is posted and the record is kept.
    void notifyChanged(const StoreChange &change);
    // The chat with that id for writing, or null; found in constant time when it is the one
    // asked for last. Records nothing and schedules nothing: the caller does both.
    Conversation *findChat(const QUuid &id);
    ChatMessage *findMessage(const QUuid &chatID, const QUuid &messageID);
    // Whether answers can start; says once why not when they cannot.
    [[nodiscard]] bool hasEngine() const;
    // Starts an answer through the engine; false when the store has none.
    bool startGeneration(const QUuid &chatID, const QString &modelID, const Provider &provider,
                         const std::optional<QUuid> &continuationOf);
    // The data files, as flags of what a save writes.
    enum DataFile : quint8 { SettingsFile = 1, ProvidersFile = 2, ChatsFile = 4 };
    // A streamed piece of an answer waits for the back-off after a failed save; any other
    // change is saved at the usual debounce.
    enum class SaveCause { change, streamed };
    // Marks the files as changed and requests the debounced save (not while starting).
    void scheduleSave(quint8 files, SaveCause cause = SaveCause::change);
    void load();
    void removeEmptyChats();
    [[nodiscard]] QString filePath(const QString &name) const;
    // Moves a file that failed to read out of the way: the name of the copy, or nothing
    // when it could not.
    std::optional<QString> setAside(const QString &name);
    // The same, and a notice: the problem, where the copy is and what takes the file's place;
    // a file that stays where it is is never written. False when it could not be moved.
    bool setAsideAndSay(const QString &name, const QString &problem, const QString &instead);
    // What the chats file (and, when it gives nothing, its backup) held: read anywhere, the
    // files untouched; applyChats() then takes it on the GUI thread.
    struct ChatsRead {
        ModelsJson::ChatFileRead main;
        std::optional<ModelsJson::ChatFileRead> backup;
    };
    [[nodiscard]] static ChatsRead readChats(const QString &dir);
    void applyChats(ChatsRead read);
    // The read history joins the chats made meanwhile, which stay first.
    void takeChats();
    // Posted by the reader when the history is read.
    [[nodiscard]] static QEvent::Type chatsReadEvent();
    void addLoadNotice(const QString &text);
    enum class KeyRead { done, failed, storeGone };
    // Reads one provider's key into its record and, when it has none, into the provider; the
    // one read of start-up and of a retry. A failure is reported.
    QCoro::Task<KeyRead> readKey(QUuid id);
    QCoro::Task<void> readKeys(QList<QUuid> ids);
    QCoro::Task<void> syncKeys();
    void reportKeyring(const QString &problem);
    // The providers whose key belongs in the keyring and is not there (nor in memory), for
    // the user; empty when none.
    [[nodiscard]] QString lostKeysText() const;
    // Sets the keyring problem to that (or clears it).
    void showLostKeys();
    // Every keyring request is watched: one that stays unanswered is reported.
    void beginKeyringWait();
    void endKeyringWait();
    void keyringUnanswered();
    [[nodiscard]] static QString keyringUnansweredText();
    void startStartupRefresh();

    static QCoro::Task<void> startupRefresh(QPointer<AppStore> store, int pass);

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
    // Made last and destroyed first: its running answer ends before the state it writes to.
    std::unique_ptr<AnswerEngine> m_engine;
    bool m_isGenerating = false;
    bool m_isSearching = false;
    bool m_isSearchThinking = false;
    QHash<QUuid, QString> m_searchFailures;
    QHash<QUuid, QString> m_providerProblems;
    std::optional<QUuid> m_streamingMessageID;
    bool m_isInitializing = true;
    bool m_notifySuppressed = false;
    // What changed since the last announcement.
    StoreChange m_pending;
    int m_openUpdates = 0;
    bool m_postDeferred = false;
    // Where the chat and the message asked for last were: a streamed piece finds its
    // message without walking the chats.
    struct Position {
        QUuid chat;
        qsizetype chatIndex = -1;
        QUuid message;
        qsizetype messageIndex = -1;
    };
    mutable Position m_lastFound;

    QTimer m_saveTimer;
    QElapsedTimer m_firstUnsavedChange;
    std::unique_ptr<QThreadPool> m_writer;
    QSet<QString> m_blockedFiles;
    // Files whose content in memory has not been handed to the writer since it changed, or
    // whose last write failed.
    quint8 m_dirty = 0;
    // What the writer has finished, handed over on the GUI thread.
    void takeSaveOutcomes();
    // saveNow(), and when quitting also a backup that still holds deleted chats brought in line.
    void save(bool settleBackup);
    void applySaveOutcome(StoreWriter::Outcome &outcome);
    [[nodiscard]] quint8 writableFiles() const;
    void prepareWriter();
    std::shared_ptr<StoreWriter::Inbox> m_inbox;
    QTimer m_retryTimer;
    int m_debounceMs = 400;
    int m_retryMs = 5000;
    QString m_saveProblem;
    // The files whose last write failed.
    quint8 m_failedFiles = 0;
    // The chats as the chats file holds them (last written or read).
    QList<Conversation> m_savedChats;
    QStringList m_loadNotices;
    bool m_chatsLoading = false;
    qint64 m_backgroundLoadBytes = 8 << 20;
    std::future<ChatsRead> m_chatsRead;
    // Chats deleted or dropped as empty since the start (their ids and their first messages'
    // ids): a backup may lose only these, or chats that the chats file holds.
    QSet<QUuid> m_removedIds;
    void noteRemoved(const Conversation &chat);
    // What the start learnt of the chats file and its backup, for the writer's first save of
    // the chats.
    std::optional<StoreWriter::Knowledge> m_knowledge;
    // A chat removed in this session may still be in the backup: quitting brings it in line.
    bool m_backupHoldsRemoved = false;
    // The empty chat every start opens, until a save of the chats holds it.
    std::optional<QUuid> m_unsavedFreshChat;
    // The model lists gave the fresh chat its model while the history was read.
    bool m_freshModelListed = false;

    QHash<QUuid, KeyRecord> m_keys;
    // Providers whose key belongs in the keyring: the user gave them one. Saved as a mark in
    // providers.json (never the key), so that a key the keyring lost is missed at every start.
    QSet<QUuid> m_keyExpected;
    int m_keyReadsPending = 0;
    bool m_keySyncRunning = false;
    std::shared_ptr<KeyringWaker> m_keyWaker = std::make_shared<KeyringWaker>();
    bool m_keySyncAgain = false;
    QString m_keyringProblem;
    QTimer m_keyringWatch;
    int m_keyringWaits = 0;
    // The keyring has left a request unanswered past its bound, and is still silent.
    bool m_keyringSilent = false;
    // The start-up refresh went on without keys the keyring still owed: it runs again once
    // they are read.
    bool m_refreshAwaitsKeys = false;
};
