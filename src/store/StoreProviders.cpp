#include "store/Store.h"

#include "client/ChatService.h"

#include <QCoro/QCoroTimer>

#include <chrono>

void AppStore::addProvider(const Provider &provider)
{
    m_providers.append(provider);
    // A new id has no keyring entry yet; whatever key the record holds is to be stored.
    m_keys[provider.id] = KeyRecord{true, std::nullopt, false};
    if (provider.apiKey && !provider.apiKey->isEmpty())
        m_keyExpected.insert(provider.id);
    scheduleSave(ProvidersFile);
    notifyChanged(StoreChange::of(StoreChange::Providers));
    refreshModels(provider);
}

void AppStore::updateProvider(const Provider &provider)
{
    const auto it = std::find_if(m_providers.begin(), m_providers.end(),
                                 [&provider](const Provider &p) { return p.id == provider.id; });
    if (it == m_providers.end())
        return;
    KeyRecord &record = m_keys[provider.id];
    // A provider whose key could not be read comes back from the editor without a key;
    // that is no clearing by the user, so its entry stays unknown and untouched.
    if (it->apiKey != provider.apiKey)
        record.known = true;
    // A key entered (again) belongs in the keyring; one the user cleared does not.
    if (provider.apiKey && !provider.apiKey->isEmpty())
        m_keyExpected.insert(provider.id);
    else if (it->apiKey && !it->apiKey->isEmpty())
        m_keyExpected.remove(provider.id);
    *it = provider;
    scheduleSave(ProvidersFile);
    m_models.remove(provider.id);
    ++m_refreshGeneration[provider.id];
    notifyChanged(StoreChange::of(StoreChange::Providers | StoreChange::Models));
    refreshModels(provider);
}

void AppStore::deleteProvider(const QUuid &id)
{
    m_providers.removeIf([&id](const Provider &p) { return p.id == id; });
    m_keyExpected.remove(id);
    scheduleSave(ProvidersFile);
    m_models.remove(id);
    m_providerOnline.remove(id);
    m_providerProblems.remove(id);
    notifyChanged(StoreChange::of(StoreChange::Providers | StoreChange::Models));
}

void AppStore::applyModelFetch(const QUuid &providerID, const std::optional<QList<ModelInfo>> &models)
{
    if (models) {
        m_models.insert(providerID, *models);
        m_providerOnline.insert(providerID, true);
        if (m_selectedChatID) {
            const Conversation *selected = chat(*m_selectedChatID);
            const QList<ModelInfo> all = allModels();
            if (selected && !selected->modelID && !all.isEmpty()) {
                Conversation *target = findChat(*m_selectedChatID);
                target->modelID = all.first().id;
                target->providerID = all.first().providerID;
                // The start's fresh chat is dropped at quitting unless the user writes in it:
                // its model is saved with the first message, and a start writes nothing.
                if (target->id != m_unsavedFreshChat)
                    scheduleSave(ChatsFile);
                else if (m_chatsLoading)
                    m_freshModelListed = true; // the history's latest model comes first once it is in
                noteChange(StoreChange::chat(target->id));
            }
        }
    } else {
        m_models.remove(providerID);
        m_providerOnline.insert(providerID, false);
    }
    noteChange(StoreChange::of(StoreChange::Models));
}

QList<ModelInfo> AppStore::allModels() const
{
    QList<ModelInfo> out;
    for (const Provider &p : m_providers) {
        if (p.enabled)
            out.append(m_models.value(p.id));
    }
    return out;
}

std::optional<Provider> AppStore::provider(const Conversation &chat) const
{
    return provider(chat.modelID, chat.providerID);
}

std::optional<Provider> AppStore::provider(const std::optional<QString> &modelID,
                                           const std::optional<QUuid> &chatProvider) const
{
    if (!modelID)
        return std::nullopt;
    const auto lists = [this, &modelID](const Provider &p) {
        const auto it = m_models.constFind(p.id);
        return it != m_models.constEnd() &&
               std::any_of(it->cbegin(), it->cend(), [&modelID](const ModelInfo &m) { return m.id == *modelID; });
    };
    const auto onlyEnabled = [this]() -> std::optional<Provider> {
        std::optional<Provider> only;
        int enabled = 0;
        for (const Provider &p : m_providers) {
            if (p.enabled) {
                ++enabled;
                only = p;
            }
        }
        return enabled == 1 ? only : std::nullopt;
    };
    // The chat's own provider answers while it exists: another server that lists a model of
    // the same name is not the one the user chose. Also while its list is not known (not yet
    // fetched, or its server is down): then its own failure is the answer's.
    if (chatProvider) {
        const auto own = std::find_if(m_providers.cbegin(), m_providers.cend(),
                                      [&chatProvider](const Provider &p) { return p.id == *chatProvider; });
        if (own != m_providers.cend()) {
            if (lists(*own) || !m_models.contains(own->id))
                return *own;
            return onlyEnabled();
        }
    }
    for (const Provider &p : m_providers) {
        if (lists(p))
            return p;
    }
    return onlyEnabled();
}

std::optional<bool> AppStore::modelSupportsVision(const QString &modelID) const
{
    for (const Provider &p : m_providers) {
        if (!p.enabled)
            continue;
        for (const ModelInfo &m : m_models.value(p.id)) {
            if (m.id == modelID)
                return m.supportsVision;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> AppStore::refreshModels(Provider provider)
{
    QPointer<AppStore> self(this);
    const QUuid id = provider.id;
    const quint64 generation = m_refreshGeneration.value(id);
    ++m_refreshesRunning[id];
    m_modelsLoading.insert(id);
    notifyChanged(StoreChange::of(StoreChange::Models));
    std::optional<QList<ModelInfo>> outcome;
    // A failed fetch marks the provider offline; why it failed is kept for the provider's row
    // and the model menu, so a red dot is never all the user learns.
    QString problem;
    try {
        outcome = co_await ChatService::fetchModels(provider);
    } catch (const ChatServiceError &error) {
        problem = error.errorDescription();
    } catch (const std::exception &) {
        problem = QStringLiteral("не удалось получить список моделей");
    }
    if (!self)
        co_return;
    // An outcome for a provider that has been changed since the fetch began is stale.
    if (m_refreshGeneration.value(id) == generation) {
        if (outcome)
            m_providerProblems.remove(id);
        else
            m_providerProblems.insert(id, problem);
        applyModelFetch(id, outcome);
    }
    if (--m_refreshesRunning[id] <= 0) {
        m_refreshesRunning.remove(id);
        m_modelsLoading.remove(id);
    }
    notifyChanged(StoreChange::of(StoreChange::Models));
}

QCoro::Task<void> AppStore::startupRefresh(QPointer<AppStore> store, int pass)
{
    if (!store)
        co_return;
    // Requests must carry the keys, which the keyring hands over asynchronously. A keyring
    // that leaves them unanswered (a prompt nobody answers) must not keep every model list
    // away: past its bound the lists are asked for without the keys still out, and again
    // once they come.
    if (!co_await store->keysLoadedOrSilent())
        co_return;
    if (store->m_keyReadsPending > 0)
        store->m_refreshAwaitsKeys = true;
    const QList<Provider> providers = store->m_providers;
    for (const Provider &p : providers) {
        if (!p.enabled)
            continue;
        co_await store->refreshModels(p);
        if (!store)
            co_return;
    }
    const bool anyOnline = std::any_of(store->m_providerOnline.cbegin(), store->m_providerOnline.cend(),
                                       [](bool online) { return online; });
    if (anyOnline || pass > 0)
        co_return;
    // One more pass a little later (a local server may still be starting). A timer owned by
    // the store, not a coroutine waiting across the pause: one that quits or is destroyed
    // meanwhile leaves nothing suspended behind. Precise: coarse timers may fire 5 % early.
    QTimer::singleShot(std::chrono::seconds(3), Qt::PreciseTimer, store.data(), [store] { startupRefresh(store, 1); });
}

void AppStore::startStartupRefresh()
{
    startupRefresh(QPointer<AppStore>(this), 0);
}
