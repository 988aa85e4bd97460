#include "store/Store.h"

#include "platform/CancelToken.h"
#include "platform/DataPaths.h"
#include "platform/DebugLog.h"
#include "platform/KeyStore.h"

#include <QThreadPool>

namespace {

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

} // namespace

AppStore::AppStore(Options options, QObject *parent)
    : QObject(parent)
    , m_dir(options.dataDir.isEmpty() ? dir() : options.dataDir)
    , m_keyStore(options.keyStore ? std::move(options.keyStore) : std::shared_ptr<KeyStore>(makeSystemKeyStore()))
    , m_startupRefresh(options.startupRefresh)
    , m_lifetime(std::make_shared<CancelToken>())
    , m_writer(std::make_unique<QThreadPool>())
{
    // One writer thread: saves reach the disk one at a time and in order.
    m_writer->setMaxThreadCount(1);
    m_writer->setExpiryTimeout(-1);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { saveNow(); });

    if (!options.dataDir.isEmpty())
        DataPaths::prepareDataDir(m_dir);

    m_isInitializing = true;
    m_notifySuppressed = false;
    load();
    removeEmptyChats();
    newChat();
    applyTheme();
    m_isInitializing = false;
    if (m_startupRefresh)
        startStartupRefresh();
}

AppStore::~AppStore()
{
    // Title requests outlive a stop but not the store: abandon them rather than leave
    // them waiting on a store that is gone.
    m_lifetime->cancel();
    // Saves already handed over still reach the disk; nothing new is saved.
    m_writer->waitForDone();
}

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

void AppStore::notifyChanged(const StoreChange &change)
{
    if (m_isInitializing || m_notifySuppressed)
        return;
    Q_EMIT changed(change);
    Q_EMIT storeChanged();
}

void AppStore::setSettings(const AppSettings &settings)
{
    m_settings = settings;
    applyTheme();
    notifyChanged();
    scheduleSave();
}

QList<Conversation> &AppStore::editConversations()
{
    scheduleSave();
    return m_conversations;
}

Conversation *AppStore::editChat(const QUuid &id)
{
    for (Conversation &c : m_conversations) {
        if (c.id == id) {
            scheduleSave();
            return &c;
        }
    }
    return nullptr;
}

const Conversation *AppStore::chat(const QUuid &id) const
{
    for (const Conversation &c : m_conversations) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

void AppStore::setSelectedChatID(std::optional<QUuid> id)
{
    m_selectedChatID = id;
    notifyChanged();
}

void AppStore::applyTheme()
{
    if (const auto &applier = themeApplier())
        applier(m_settings.theme);
}

void AppStore::prepareForQuit()
{
    m_notifySuppressed = true;
    removeEmptyChats();
    m_notifySuppressed = false;
    saveNow();
    waitForWrites();
}

void AppStore::stopGeneration()
{
    // The running task clears the flags and posts as it ends.
    if (m_genCancel)
        m_genCancel->cancel();
}
