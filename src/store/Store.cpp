/*
 * Keeps settings and conversations in memory and changes them through operations that share one
 * path: find the item, edit it, schedule a save where the change belongs in a file, and announce
 * it. notifyChanged() gathers changes in m_pending and emits them unless the store is starting up,
 * suppressed or inside an open Update. chat() and message() remember the last position found,
 * which findChat() and findMessage() reuse for writable access. Options and the engine factory are
 * process-wide and are read when a store is built, so they must be set before that.
 */
#include "store/Store.h"

#include "platform/DataPaths.h"
#include "platform/DebugLog.h"
#include "platform/KeyStore.h"

#include <QDateTime>
#include <QThreadPool>

namespace {

// A static inside a function is built at its first use, so the setters can be called early without
// depending on the initialization order of other source files. The accessors below work the same
// way.
std::optional<AppStore::Options> &sharedOptions()
{
    static std::optional<AppStore::Options> options;
    return options;
}

std::function<void(ThemeOption)> &themeApplier()
{
    static std::function<void(ThemeOption)> applier;
    return applier;
}

AppStore::EngineFactory &engineFactory()
{
    static AppStore::EngineFactory factory;
    return factory;
}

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

} // namespace

// An empty dataDir falls back to the shared directory and a missing key store to the system one;
// negative save delays become 0.
AppStore::AppStore(Options options, QObject *parent)
    : QObject(parent)
    , m_dir(options.dataDir.isEmpty() ? dir() : options.dataDir)
    , m_keyStore(options.keyStore ? std::move(options.keyStore) : std::shared_ptr<KeyStore>(makeSystemKeyStore()))
    , m_startupRefresh(options.startupRefresh)
    , m_writer(std::make_unique<QThreadPool>())
    , m_debounceMs(std::max(0, options.saveDebounceMs))
    , m_retryMs(std::max(0, options.saveRetryMs))
    , m_backgroundLoadBytes(options.backgroundLoadBytes)
{
    prepareWriter();
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { saveNow(); });
    m_keyringWatch.setSingleShot(true);
    m_keyringWatch.setInterval(std::max(1, options.keyringAnswerMs));
    connect(&m_keyringWatch, &QTimer::timeout, this, [this] { keyringUnanswered(); });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { saveNow(); });

    if (!options.dataDir.isEmpty())
        DataPaths::prepareDataDir(m_dir);

    // While this flag is set, notifyChanged() only collects, so loading and the fresh chat emit no
    // signals.
    m_isInitializing = true;
    m_notifySuppressed = false;
    load();
    removeEmptyChats();
    // The fresh chat of every start is no reason to write: it is dropped again at quitting
    // unless the user writes in it. Only what load() found to differ from the files is.
    const quint8 changedAtStart = m_dirty;
    newChat();
    m_dirty = changedAtStart;
    m_unsavedFreshChat = m_selectedChatID;
    applyTheme();
    m_isInitializing = false;
    if (m_dirty != 0)
        scheduleSave(m_dirty);
    // Nobody was told about the start-up: whoever listens from now on reads everything.
    m_pending = StoreChange();
    // A factory given in the options wins over the installed one. It runs after loading, so the
    // engine receives a store that already has its settings and selection.
    if (const EngineFactory &make = options.engine ? options.engine : engineFactory())
        m_engine = make(*this);
    // The model lists do not depend on the history: a message can go while a large one is
    // still being read.
    if (m_startupRefresh)
        startStartupRefresh();
}

// The engine is destroyed first, while the members it writes answers into still exist, and the
// writer is waited for last.
AppStore::~AppStore()
{
    // A history still being read finishes; nothing is done with it.
    if (m_chatsRead.valid())
        m_chatsRead.wait();
    // A running answer and the title requests end with the store instead of holding their
    // connections open for the rest of the process.
    m_engine.reset();
    // Whoever waits for a keyring that never answered wakes and finds the store gone.
    Q_EMIT m_keyWaker->woke();
    // Saves already handed over still reach the disk; nothing new is saved.
    m_writer->waitForDone();
}

// The instance is created at the first call and is never deleted, so its destructor does not run
// at exit; prepareForQuit() is what writes the last changes. Options configured after that first
// call do not reach it.
AppStore &AppStore::shared()
{
    static AppStore *instance = [] {
        Options options = sharedOptions().value_or(Options{});
        return new AppStore(std::move(options));
    }();
    return *instance;
}

void AppStore::configureShared(Options options)
{
    // The directory is read here before the next line moves the options away.
    DataPaths::configureSharedDataDir(options.dataDir);
    sharedOptions() = std::move(options);
}

QString AppStore::dir()
{
    return DataPaths::sharedDataDir();
}

bool AppStore::debugLog()
{
    return DebugLog::enabled();
}

void AppStore::dbg(const QString &message)
{
    DebugLog::write(message);
}

void AppStore::setThemeApplier(std::function<void(ThemeOption)> applier)
{
    themeApplier() = std::move(applier);
}

void AppStore::setEngineFactory(EngineFactory factory)
{
    engineFactory() = std::move(factory);
}

void AppStore::setAgentConfirmation(std::shared_ptr<AgentService::Confirmation> confirmation)
{
    installedConfirmation() = std::move(confirmation);
}

std::shared_ptr<AgentService::Confirmation> AppStore::agentConfirmation()
{
    return installedConfirmation();
}

void AppStore::setDocumentRecognizer(std::shared_ptr<AgentService::DocumentRecognizer> recognizer)
{
    installedRecognizer() = std::move(recognizer);
}

std::shared_ptr<AgentService::DocumentRecognizer> AppStore::documentRecognizer()
{
    return installedRecognizer();
}

// The change is noted first, whatever happens next. Inside an Update it waits for the scope to
// close; during start-up or suppression it stays pending and goes out with a later announcement.
void AppStore::notifyChanged(const StoreChange &change)
{
    noteChange(change);
    if (m_openUpdates > 0) {
        m_postDeferred = true;
        return;
    }
    if (m_isInitializing || m_notifySuppressed)
        return;
    // m_pending is emptied before the signals, so a change made by a listener starts a new set and
    // is not lost or announced twice.
    const StoreChange announced = std::exchange(m_pending, StoreChange());
    Q_EMIT changed(announced);
    Q_EMIT storeChanged();
}

AppStore::Update::Update(AppStore &store)
    : m_store(store)
{
    ++m_store.m_openUpdates;
}

// Scopes nest: only the one that brings the counter to 0 goes on, and the short-circuit leaves
// m_postDeferred untouched for the outer scope. Three changes inside two nested scopes thus give
// one announcement. The empty StoreChange adds nothing itself and just releases what is pending.
AppStore::Update::~Update()
{
    if (--m_store.m_openUpdates > 0 || !std::exchange(m_store.m_postDeferred, false))
        return;
    m_store.notifyChanged(StoreChange());
}

bool AppStore::hasEngine() const
{
    if (m_engine)
        return true;
    // The flag is static, so the warning appears once per process, not once per store.
    static bool told = false;
    if (!std::exchange(told, true))
        qWarning("AppStore: no chat engine is installed (ChatEngine::install()), so no answer can start");
    return false;
}

// True means that the request was handed to the engine, not that an answer has arrived.
bool AppStore::startGeneration(const QUuid &chatID, const QString &modelID, const Provider &provider,
                               const std::optional<QUuid> &continuationOf)
{
    if (!hasEngine())
        return false;
    m_engine->startGeneration(chatID, modelID, provider, continuationOf);
    return true;
}

void AppStore::setSettings(const AppSettings &settings)
{
    m_settings = settings;
    applyTheme();
    notifyChanged(StoreChange::of(StoreChange::Settings));
    scheduleSave(SettingsFile);
}

// The change is noted but not announced: listeners hear of it at the next notifyChanged(), which
// the caller should make after editing.
QList<Conversation> &AppStore::editConversations()
{
    scheduleSave(ChatsFile);
    noteChange(StoreChange::all());
    return m_conversations;
}

// As above, nothing is emitted yet. The pointer goes into the list, so it must not be kept across
// adding or removing chats.
Conversation *AppStore::editChat(const QUuid &id)
{
    Conversation *c = findChat(id);
    if (!c)
        return nullptr;
    scheduleSave(ChatsFile);
    noteChange(StoreChange::chat(id, true));
    return c;
}

// The remembered index is trusted only if it is in range and still holds the same id, so
// reordering or deleting chats merely costs a new scan.
const Conversation *AppStore::chat(const QUuid &id) const
{
    const Position &last = m_lastFound;
    if (last.chat == id && last.chatIndex >= 0 && last.chatIndex < m_conversations.size() &&
        m_conversations.at(last.chatIndex).id == id)
        return &m_conversations.at(last.chatIndex);
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations.at(i).id == id) {
            // The message part is reset to -1 because an index found in another chat means nothing
            // in this one.
            m_lastFound = Position{id, i, {}, -1};
            return &m_conversations.at(i);
        }
    }
    return nullptr;
}

// chat() runs first so that the remembered position belongs to this chat. Repeated lookups of one
// message, as while an answer streams in, then need no scan.
const ChatMessage *AppStore::message(const QUuid &chatID, const QUuid &messageID) const
{
    const Conversation *c = chat(chatID);
    if (!c)
        return nullptr;
    Position &last = m_lastFound;
    if (last.message == messageID && last.messageIndex >= 0 && last.messageIndex < c->messages.size() &&
        c->messages.at(last.messageIndex).id == messageID)
        return &c->messages.at(last.messageIndex);
    for (qsizetype i = 0; i < c->messages.size(); ++i) {
        if (c->messages.at(i).id == messageID) {
            last.message = messageID;
            last.messageIndex = i;
            return &c->messages.at(i);
        }
    }
    return nullptr;
}

Conversation *AppStore::findChat(const QUuid &id)
{
    if (!chat(id))
        return nullptr;
    // chat() has just left the position: writing detaches at most once after a save.
    return &m_conversations[m_lastFound.chatIndex];
}

// Both indexes were just set by message(). Indexing the non-const lists again detaches them from
// any copy still shared, so the write cannot alter that copy.
ChatMessage *AppStore::findMessage(const QUuid &chatID, const QUuid &messageID)
{
    if (!message(chatID, messageID))
        return nullptr;
    return &m_conversations[m_lastFound.chatIndex].messages[m_lastFound.messageIndex];
}

// The id is not checked against the chats, and no save is scheduled.
void AppStore::setSelectedChatID(std::optional<QUuid> id)
{
    m_selectedChatID = id;
    notifyChanged(StoreChange::of(StoreChange::Selection));
}

bool AppStore::appendMessage(const QUuid &chatID, const ChatMessage &message)
{
    Conversation *c = findChat(chatID);
    if (!c)
        return false;
    c->messages.append(message);
    scheduleSave(ChatsFile);
    notifyChanged(StoreChange::chat(chatID, true));
    return true;
}

// An absent part leaves its field alone, while a present but empty reasoning turns a missing one
// into an empty text. Returns false when the chat or message no longer exists.
bool AppStore::appendToMessage(const QUuid &chatID, const QUuid &messageID, const std::optional<QString> &content,
                               const std::optional<QString> &reasoning)
{
    ChatMessage *m = findMessage(chatID, messageID);
    if (!m)
        return false;
    if (content)
        m->content += *content;
    if (reasoning) {
        if (m->reasoning)
            *m->reasoning += *reasoning;
        else
            m->reasoning = *reasoning;
    }
    scheduleSave(ChatsFile, SaveCause::streamed);
    notifyChanged(StoreChange::message(chatID, messageID));
    return true;
}

bool AppStore::updateMessage(const QUuid &chatID, const QUuid &messageID,
                             const std::function<void(ChatMessage &)> &edit)
{
    ChatMessage *m = findMessage(chatID, messageID);
    if (!m)
        return false;
    // The callback gets a reference into the list, so it must not add or remove chats or messages
    // of the store.
    edit(*m);
    scheduleSave(ChatsFile);
    notifyChanged(StoreChange::message(chatID, messageID));
    return true;
}

void AppStore::touchChat(const QUuid &chatID)
{
    Conversation *c = findChat(chatID);
    if (!c)
        return;
    c->updatedAt = QDateTime::currentDateTimeUtc();
    scheduleSave(ChatsFile);
    notifyChanged(StoreChange::chat(chatID));
}

// Both fields are set before the single announcement, so listeners do not see one without the
// other.
void AppStore::setRunState(bool generating, std::optional<QUuid> streamingMessageID)
{
    m_isGenerating = generating;
    m_streamingMessageID = streamingMessageID;
    notifyChanged(StoreChange::of(StoreChange::RunState));
}

void AppStore::setSearchFlags(bool thinking, bool searching)
{
    m_isSearchThinking = thinking;
    m_isSearching = searching;
    notifyChanged(StoreChange::of(StoreChange::RunState));
}

// The failure is kept beside the message under its id, not in it, and no save is scheduled; a
// second failure for the same id replaces the first.
void AppStore::setSearchFailure(const QUuid &chatID, const QUuid &messageID, const QString &failure)
{
    m_searchFailures.insert(messageID, failure);
    notifyChanged(StoreChange::chat(chatID));
}

// Does nothing until an applier is installed, and installing one does not call it.
void AppStore::applyTheme()
{
    if (const auto &applier = themeApplier())
        applier(m_settings.theme);
}

// The order matters: the history must be in before empty chats are dropped, and the drop must
// precede the save for the file to reflect it. Waiting for the writes comes last, so the process
// can end afterwards. Listeners are not told of the removal.
void AppStore::prepareForQuit()
{
    waitForChats();
    m_notifySuppressed = true;
    removeEmptyChats();
    m_notifySuppressed = false;
    save(true);
    waitForWrites();
}

void AppStore::stopGeneration()
{
    // The running task clears the flags and posts as it ends.
    if (m_engine)
        m_engine->stopGeneration();
}
