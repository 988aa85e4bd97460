/*
 * Joins the bar to the store in both directions. The constructor routes the bar's click signals to
 * methods here or to application actions; those methods write to the store or the clipboard and
 * leave the bar alone, so a change shows only when refresh is called again. refresh builds two
 * plain values from the store and the given chat and hands them to the bar. The click handlers
 * don't use the chat given to refresh: where they need one, they ask the store for the selection
 * at that moment.
 */
#include "ui/chat/TopBarController.h"

#include "model/Plural.h"
#include "store/Store.h"
#include "ui/AppActions.h"
#include "ui/chat/TopBar.h"
#include "ui/chat/TopBarModel.h"

#include <QClipboard>
#include <QGuiApplication>

// The store is kept by reference and the bar by plain pointer, so both must stay alive for as long
// as methods are called here.
TopBarController::TopBarController(AppStore &store, TopBar *bar, std::function<void(const QString &)> showToast,
                                   QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_bar(bar)
    , m_showToast(std::move(showToast))
{
    connect(m_bar, &TopBar::searchClicked, this, &TopBarController::toggleSearch);
    connect(m_bar, &TopBar::modeClicked, this, &TopBarController::modeChanged);
    connect(m_bar, &TopBar::copyClicked, this, &TopBarController::copyConversation);
    connect(m_bar, &TopBar::modelChosen, this, &TopBarController::selectModel);
    connect(m_bar, &TopBar::refreshModelsClicked, this, &TopBarController::refreshModels);
    // The lambda uses nothing of this object; passing it as the context ends the connection when
    // the controller is destroyed.
    connect(m_bar, &TopBar::newChatClicked, this, [] { AppActions::trigger(AppActions::Action::newChat); });
    connect(m_bar, &TopBar::addProviderClicked, this, [] { AppActions::trigger(AppActions::Action::addProvider); });
}

const Conversation *TopBarController::selectedChat() const
{
    const std::optional<QUuid> id = m_store.selectedChatID();
    return id ? m_store.chat(*id) : nullptr;
}

void TopBarController::refresh(const Conversation *chat)
{
    TopBar::State bar;
    bar.title = chat ? chat->title : QStringLiteral("Новый чат");
    bar.searchOn = m_store.settings().searchEnabled;
    bar.agent = chat && chat->agentMode;
    m_bar->setState(bar);

    // Implicitly shared lists: copying and comparing unchanged ones costs nothing, so the
    // menu is rebuilt only when its rows really change.
    TopBarModel::MenuInputs menu;
    menu.providers = m_store.providers();
    menu.models = m_store.models();
    menu.online = m_store.providerOnline();
    menu.loading = m_store.modelsLoading();
    for (const Provider &p : menu.providers) {
        // Only real problems get an entry, so a provider without one looks the same as before when
        // the bar compares inputs.
        if (const QString problem = m_store.providerProblem(p.id); !problem.isEmpty())
            menu.problems.insert(p.id, problem);
    }
    menu.hasChat = chat != nullptr;
    menu.chatModel = chat ? chat->modelID : std::nullopt;
    menu.chatProvider = chat ? chat->providerID : std::nullopt;
    m_bar->setMenuInputs(menu);
}

void TopBarController::toggleSearch()
{
    AppSettings settings = m_store.settings();
    settings.searchEnabled = !settings.searchEnabled;
    m_store.setSettings(settings);
}

void TopBarController::modeChanged(int segment)
{
    // Segment 1 is the agent; any other value means plain chat. The mode is stored before the
    // provider is looked at, so the warning below never holds back the switch.
    const bool agent = segment == 1;
    m_store.setAgentMode(agent);
    if (!agent)
        return;
    const Conversation *chat = selectedChat();
    const std::optional<Provider> provider = chat ? m_store.provider(*chat) : std::nullopt;
    if (provider && provider->kind != ProviderKind::openai)
        m_showToast(
            QStringLiteral("Внимание: агент работает с OpenAI-совместимыми провайдерами (Tessun, OpenRouter…)"));
}

void TopBarController::copyConversation()
{
    const Conversation *chat = selectedChat();
    if (!chat)
        return;
    const TopBarModel::Transcript t = TopBarModel::transcript(*chat);
    // Counts entries, not messages: a chat holding only blank messages without tool calls also
    // ends here, and the clipboard keeps what it had.
    if (t.entries == 0) {
        m_showToast(QStringLiteral("Диалог пуст"));
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(t.text, QClipboard::Clipboard);
    // Success is what the clipboard gives back.
    if (clipboard->text(QClipboard::Clipboard) == t.text)
        m_showToast(QStringLiteral("Диалог скопирован (") + Plural::counted(t.entries, Plural::kMessages) +
                    QLatin1Char(')'));
    else
        m_showToast(QStringLiteral("Не удалось скопировать диалог"));
}

void TopBarController::selectModel(const QUuid &providerID, const QString &modelID)
{
    const std::optional<QUuid> chatID = m_store.selectedChatID();
    if (!chatID || providerID.isNull())
        return;
    const auto list = m_store.models().constFind(providerID);
    if (list == m_store.models().constEnd())
        return;
    // Searched under the given provider only, since two providers may list the same model id. An
    // id that is no longer listed changes nothing.
    for (const ModelInfo &m : *list) {
        if (m.id == modelID) {
            m_store.setModel(m, *chatID);
            return;
        }
    }
}

void TopBarController::refreshModels()
{
    for (const Provider &p : m_store.providers()) {
        if (!p.enabled)
            continue;
        // Each refresh runs on its own; the action does not wait for them.
        QCoro::Task<void> running = m_store.refreshModels(p);
        // A QCoro task starts at once and keeps running after its handle is destroyed, so dropping
        // it here cancels nothing.
        Q_UNUSED(running);
    }
}
