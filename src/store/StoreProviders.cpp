#include "store/Store.h"

void AppStore::addProvider(const Provider &provider)
{
    m_providers.append(provider);
    // A new id has no keyring entry yet; whatever key the record holds is to be stored.
    m_keys[provider.id] = KeyRecord{true, std::nullopt, false};
    scheduleSave();
    notifyChanged();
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
    *it = provider;
    scheduleSave();
    m_models.remove(provider.id);
    notifyChanged();
}

void AppStore::deleteProvider(const QUuid &id)
{
    m_providers.removeIf([&id](const Provider &p) { return p.id == id; });
    scheduleSave();
    m_models.remove(id);
    m_providerOnline.remove(id);
    notifyChanged();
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
                Conversation *target = editChat(*m_selectedChatID);
                target->modelID = all.first().id;
                target->providerID = all.first().providerID;
            }
        }
    } else {
        m_models.remove(providerID);
        m_providerOnline.insert(providerID, false);
    }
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

std::optional<Provider> AppStore::provider(const std::optional<QString> &modelID) const
{
    if (!modelID)
        return std::nullopt;
    for (const Provider &p : m_providers) {
        const auto it = m_models.constFind(p.id);
        if (it == m_models.constEnd())
            continue;
        for (const ModelInfo &m : *it) {
            if (m.id == *modelID)
                return p;
        }
    }
    std::optional<Provider> onlyEnabled;
    int enabled = 0;
    for (const Provider &p : m_providers) {
        if (p.enabled) {
            ++enabled;
            onlyEnabled = p;
        }
    }
    return enabled == 1 ? onlyEnabled : std::nullopt;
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

void AppStore::startStartupRefresh()
{
    // The model-server client fills this with the start-up refresh of every enabled provider.
}
