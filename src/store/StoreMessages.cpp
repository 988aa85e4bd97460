/*
 * Changes the messages of a chat: adds a user's turn, asks for an answer again, extends a cut one,
 * rewrites a turn or removes several. The paths that ask for an answer first check that no
 * generation runs and that the chat has a model and a provider, then hand over to startGeneration.
 * Its last argument tells them apart: empty for a new answer, a message id to go on with that
 * message. Deletion takes two steps, a plan of ids and then the removal.
 */
#include "store/Store.h"

#include "model/Text.h"

namespace {

// Gives -1 when no message has the id; callers must test for it before indexing.
qsizetype indexOf(const Conversation &chat, const QUuid &messageID)
{
    for (qsizetype i = 0; i < chat.messages.size(); ++i) {
        if (chat.messages.at(i).id == messageID)
            return i;
    }
    return -1;
}

int userMessages(const Conversation &chat)
{
    return int(std::count_if(chat.messages.cbegin(), chat.messages.cend(),
                             [](const ChatMessage &m) { return m.role == Role::user; }));
}

} // namespace

bool AppStore::send(const QString &text, const QStringList &attachments)
{
    return m_selectedChatID && send(*m_selectedChatID, text, attachments);
}

// Every refusal comes before editChat, so a false result leaves the chat as it was. Text of blanks
// alone is refused even with attachments.
bool AppStore::send(const QUuid &chatID, const QString &text, const QStringList &attachments)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || m_isGenerating)
        return false;
    const Conversation *target = chat(chatID);
    if (!target || !target->modelID)
        return false;
    const std::optional<Provider> serving = provider(*target);
    if (!serving || !hasEngine())
        return false;

    Conversation *c = editChat(chatID);
    ChatMessage message(Role::user, trimmed);
    if (!attachments.isEmpty())
        message.attachments = attachments;
    c->messages.append(message);
    // Counted after the append, so 1 means the message just added is the chat's sole user turn. A
    // text of 50 graphemes gives a title of 42 and an ellipsis; one of exactly 42 stays whole.
    if (userMessages(*c) == 1) {
        c->title = Text::graphemePrefix(trimmed, 42);
        if (Text::graphemeCount(trimmed) > 42)
            c->title += QStringLiteral("…");
    }
    startGeneration(c->id, *c->modelID, *serving, std::nullopt);
    return true;
}

void AppStore::regenerate()
{
    if (m_isGenerating || !m_selectedChatID)
        return;
    const Conversation *selected = chat(*m_selectedChatID);
    if (!selected || !selected->modelID)
        return;
    const std::optional<Provider> serving = provider(*selected);
    if (!serving || !hasEngine())
        return;
    // Copied out before the edit, so nothing after it reads through the pointer to the chat.
    const QUuid chatID = selected->id;
    const QString modelID = *selected->modelID;
    // If the chat ends with a user's turn, nothing is removed and that turn gets its answer.
    if (!selected->messages.isEmpty() && selected->messages.last().role == Role::assistant)
        editChat(chatID)->messages.removeLast();
    startGeneration(chatID, modelID, *serving, std::nullopt);
}

void AppStore::continueTruncated(const QUuid &messageID)
{
    if (m_isGenerating || !m_selectedChatID)
        return;
    const Conversation *selected = chat(*m_selectedChatID);
    if (!selected || selected->agentMode)
        return;
    const qsizetype index = indexOf(*selected, messageID);
    if (index < 0)
        return;
    const ChatMessage &m = selected->messages.at(index);
    // An unset truncated flag counts as not cut.
    if (m.role != Role::assistant || !m.truncated.value_or(false) || m.content.isEmpty())
        return;
    if (!selected->modelID)
        return;
    const std::optional<Provider> serving = provider(*selected);
    if (!serving)
        return;
    startGeneration(selected->id, *selected->modelID, *serving, messageID);
}

void AppStore::editMessage(const QUuid &messageID, const QString &newText, bool rerun)
{
    if (m_isGenerating || !m_selectedChatID)
        return;
    const Conversation *selected = chat(*m_selectedChatID);
    if (!selected)
        return;
    const qsizetype index = indexOf(*selected, messageID);
    if (index < 0)
        return;
    Conversation *c = editChat(selected->id);
    c->messages[index].content = newText;
    // Later messages answered the old text, so they go: editing index 2 of 6 leaves 3 messages.
    c->messages.resize(index + 1);
    if (rerun && c->modelID) {
        // A started generation returns early; otherwise the edit is announced below.
        if (const std::optional<Provider> serving = provider(*c);
            serving && startGeneration(c->id, *c->modelID, *serving, std::nullopt))
            return;
    }
    notifyChanged(StoreChange::chat(c->id, true));
}

// Changes nothing; the ids can go to deleteMessages later, even if positions have shifted by then.
QList<QUuid> AppStore::deletionPlan(const QUuid &messageID) const
{
    if (!m_selectedChatID)
        return {};
    const Conversation *selected = chat(*m_selectedChatID);
    if (!selected)
        return {};
    const qsizetype index = indexOf(*selected, messageID);
    if (index < 0)
        return {};
    QList<QUuid> ids;
    for (const int i : Conversation::doomedIndices(selected->messages, int(index)))
        ids.append(selected->messages.at(i).id);
    return ids;
}

void AppStore::deleteMessages(const QList<QUuid> &ids)
{
    if (!m_selectedChatID)
        return;
    Conversation *c = editChat(*m_selectedChatID);
    if (!c)
        return;
    // Ids that match no message are ignored.
    c->messages.removeIf([&ids](const ChatMessage &m) { return ids.contains(m.id); });
    c->updatedAt = QDateTime::currentDateTimeUtc();
    notifyChanged(StoreChange::chat(c->id, true));
}
