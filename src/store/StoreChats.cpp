#include "store/Store.h"

#include <algorithm>

void AppStore::newChat()
{
    Conversation chat;
    chat.id = QUuid::createUuid();
    chat.title = QStringLiteral("Новый чат");
    chat.createdAt = QDateTime::currentDateTimeUtc();
    chat.updatedAt = chat.createdAt;

    const auto lender = std::find_if(m_conversations.cbegin(), m_conversations.cend(),
                                     [](const Conversation &c) { return c.modelID.has_value(); });
    if (lender != m_conversations.cend()) {
        chat.modelID = lender->modelID;
        chat.providerID = lender->providerID;
    } else if (const QList<ModelInfo> all = allModels(); !all.isEmpty()) {
        chat.modelID = all.first().id;
        chat.providerID = all.first().providerID;
    }

    editConversations().insert(0, chat);
    setSelectedChatID(chat.id);
    notifyChanged();
}

void AppStore::deleteChat(const QUuid &id)
{
    editConversations().removeIf([&id](const Conversation &c) { return c.id == id; });
    if (m_selectedChatID == id) {
        setSelectedChatID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    }
    notifyChanged();
}

void AppStore::renameChat(const QUuid &id, const QString &title)
{
    Conversation *chat = editChat(id);
    if (!chat)
        return;
    chat->title = title.isEmpty() ? QStringLiteral("Без названия") : title;
    notifyChanged();
}

void AppStore::togglePin(const QUuid &id)
{
    Conversation *chat = editChat(id);
    if (!chat)
        return;
    chat->pinned = !chat->pinned;
    sortConversations();
    notifyChanged();
}

void AppStore::removeEmptyChats()
{
    editConversations().removeIf([](const Conversation &c) { return c.messages.isEmpty() && !c.pinned; });
    if (m_selectedChatID && !chat(*m_selectedChatID)) {
        setSelectedChatID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    }
}

void AppStore::setModel(const ModelInfo &model, const QUuid &chatID)
{
    Conversation *chat = editChat(chatID);
    if (!chat)
        return;
    chat->modelID = model.id;
    chat->providerID = model.providerID;
    notifyChanged();
}

void AppStore::setAgentMode(bool on)
{
    if (!m_selectedChatID)
        return;
    Conversation *chat = editChat(*m_selectedChatID);
    if (!chat)
        return;
    chat->agentMode = on;
    notifyChanged();
}

void AppStore::sortConversations(QList<Conversation> &chats)
{
    std::stable_sort(chats.begin(), chats.end(), [](const Conversation &a, const Conversation &b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        return a.updatedAt > b.updatedAt;
    });
}

void AppStore::sortConversations()
{
    sortConversations(editConversations());
}
