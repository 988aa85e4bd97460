/*
 * Adds, removes, edits and orders the store's chats in memory. An operation changes
 * m_conversations, requests the debounced save of the chats file and records what it touched, so
 * that several steps can share one announcement through notifyChanged(). Removal also passes
 * through noteRemoved(), which needs the chat while it is still in the list. When the selected
 * chat goes, the selection falls to the first one left, or to none.
 */
#include "store/Store.h"

#include <algorithm>

namespace {

// A chat added to or removed from the list.
StoreChange listChange(const QList<QUuid> &ids)
{
    // touchesMessageList() looks at messageLists and not at the ChatList aspect, so each id goes
    // into both sets; otherwise a view of that chat's messages would miss the change.
    StoreChange change = StoreChange::of(StoreChange::ChatList | StoreChange::Chats);
    for (const QUuid &id : ids) {
        change.chats.insert(id);
        change.messageLists.insert(id);
    }
    return change;
}

} // namespace

void AppStore::newChat()
{
    Conversation chat;
    chat.id = QUuid::createUuid();
    chat.title = QStringLiteral("Новый чат");
    chat.createdAt = QDateTime::currentDateTimeUtc();
    chat.updatedAt = chat.createdAt;

    // The first chat in list order that has a model lends it together with its provider, which
    // keeps the pair matched. Only when none has one is the first listed model taken; with
    // neither, the chat starts without a model.
    const auto lender = std::find_if(m_conversations.cbegin(), m_conversations.cend(),
                                     [](const Conversation &c) { return c.modelID.has_value(); });
    if (lender != m_conversations.cend()) {
        chat.modelID = lender->modelID;
        chat.providerID = lender->providerID;
    } else if (const QList<ModelInfo> all = allModels(); !all.isEmpty()) {
        chat.modelID = all.first().id;
        chat.providerID = all.first().providerID;
    }

    m_conversations.insert(0, chat);
    scheduleSave(ChatsFile);
    // Recorded before the selection moves, so that an announcement made by that step already names
    // the new chat.
    noteChange(listChange({chat.id}));
    setSelectedChatID(chat.id);
    notifyChanged(StoreChange());
}

void AppStore::noteRemoved(const Conversation &chat)
{
    m_removedIds.insert(chat.id);
    if (!chat.messages.isEmpty())
        m_removedIds.insert(chat.messages.first().id);
    // A chat with something in it, or one that the chats file holds (with something in it in
    // an earlier version, perhaps), may be in the backup.
    if (ModelsJson::identityOf(chat).worthKeeping ||
        std::any_of(m_savedChats.cbegin(), m_savedChats.cend(),
                    [&chat](const Conversation &c) { return c.id == chat.id; }))
        m_backupHoldsRemoved = true;
}

void AppStore::deleteChat(const QUuid &id)
{
    for (const Conversation &c : std::as_const(m_conversations)) {
        if (c.id == id)
            noteRemoved(c);
    }
    if (m_conversations.removeIf([&id](const Conversation &c) { return c.id == id; }))
        noteChange(listChange({id}));
    scheduleSave(ChatsFile);
    if (m_selectedChatID == id) {
        setSelectedChatID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    }
    notifyChanged(StoreChange());
}

void AppStore::renameChat(const QUuid &id, const QString &title)
{
    Conversation *chat = findChat(id);
    if (!chat)
        return;
    chat->title = title.isEmpty() ? QStringLiteral("Без названия") : title;
    scheduleSave(ChatsFile);
    notifyChanged(StoreChange::chat(id));
}

void AppStore::togglePin(const QUuid &id)
{
    Conversation *chat = findChat(id);
    if (!chat)
        return;
    chat->pinned = !chat->pinned;
    scheduleSave(ChatsFile);
    noteChange(StoreChange::chat(id));
    // Sorting moves the elements in place, so `chat` may point at a different chat afterwards;
    // everything that needs it comes before.
    sortConversations();
    notifyChanged(StoreChange());
}

void AppStore::removeEmptyChats()
{
    QList<QUuid> removed;
    for (const Conversation &c : std::as_const(m_conversations)) {
        if (c.messages.isEmpty() && !c.pinned) {
            removed.append(c.id);
            noteRemoved(c);
        }
    }
    // The save is skipped only when the fresh chat is the sole one removed: [fresh] schedules
    // nothing, [fresh, older] does.
    if (!removed.isEmpty()) {
        m_conversations.removeIf([](const Conversation &c) { return c.messages.isEmpty() && !c.pinned; });
        // Dropping the start's fresh chat before any save holds it changes nothing on the disk.
        if (removed != QList<QUuid>{m_unsavedFreshChat.value_or(QUuid())})
            scheduleSave(ChatsFile);
        noteChange(listChange(removed));
    }
    if (m_selectedChatID && !chat(*m_selectedChatID)) {
        setSelectedChatID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    }
}

void AppStore::setModel(const ModelInfo &model, const QUuid &chatID)
{
    Conversation *chat = findChat(chatID);
    if (!chat)
        return;
    chat->modelID = model.id;
    chat->providerID = model.providerID;
    // The user's choice: the history's latest model no longer takes its place.
    if (chatID == m_unsavedFreshChat)
        m_freshModelListed = false;
    scheduleSave(ChatsFile);
    notifyChanged(StoreChange::chat(chatID));
}

void AppStore::setAgentMode(bool on)
{
    if (!m_selectedChatID)
        return;
    Conversation *chat = findChat(*m_selectedChatID);
    if (!chat)
        return;
    chat->agentMode = on;
    scheduleSave(ChatsFile);
    notifyChanged(StoreChange::chat(chat->id));
}

void AppStore::sortConversations(QList<Conversation> &chats)
{
    std::stable_sort(chats.begin(), chats.end(), [](const Conversation &a, const Conversation &b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        // Equal times must compare false both ways, as std::stable_sort requires. A pinned chat
        // from 09:00 comes before an unpinned one from 12:00, and that one before an unpinned one
        // from 10:00.
        return a.updatedAt > b.updatedAt;
    });
}

void AppStore::sortConversations()
{
    sortConversations(m_conversations);
    scheduleSave(ChatsFile);
    // Recorded without posting, even when the order came out the same; the caller announces it.
    noteChange(StoreChange::of(StoreChange::ChatList));
}
