#pragma once

#include <QSet>
#include <QUuid>
#include <QtGlobal>

// What one announcement of the store changed, so that a view can do work in proportion to
// it instead of re-reading everything on every streamed token. It travels with
// AppStore::changed(), which fires right before storeChanged() for the same change, and
// names everything changed since the previous announcement (also what changed while
// announcements were silenced). Only raw write access (editConversations()), which cannot
// say what it touched, makes the next one mark `everything`. An announcement may name
// nothing at all: an operation that posts twice says it all the first time.
struct StoreChange {
    enum Aspect : quint32 {
        Settings = 1u << 0,
        // The provider list or a provider's fields (not its key's keyring state).
        Providers = 1u << 1,
        // models(), providerOnline() or modelsLoading().
        Models = 1u << 2,
        // selectedChatID().
        Selection = 1u << 3,
        // isGenerating(), isSearching(), isSearchThinking(), streamingMessageID().
        RunState = 1u << 4,
        // Chats added, removed or re-ordered.
        ChatList = 1u << 5,
        // The chats in `chats` changed: their own fields (title, pin, model, agent mode,
        // dates) or their messages.
        Chats = 1u << 6,
    };

    quint32 aspects = 0;
    bool everything = false;
    // The chats whose own fields or messages changed.
    QSet<QUuid> chats;
    // Chats in `chats` whose list of messages changed: messages added, removed or replaced.
    QSet<QUuid> messageLists;
    // Messages whose fields changed in place (content, reasoning, tool calls, statistics,
    // error, ...). Their chat is in `chats`.
    QSet<QUuid> messages;

    [[nodiscard]] static StoreChange all()
    {
        StoreChange c;
        c.everything = true;
        return c;
    }
    [[nodiscard]] static StoreChange of(quint32 aspects)
    {
        StoreChange c;
        c.aspects = aspects;
        return c;
    }
    // One message of one chat changed in place (the streaming path).
    [[nodiscard]] static StoreChange message(const QUuid &chatID, const QUuid &messageID)
    {
        StoreChange c;
        c.aspects = Chats;
        c.chats.insert(chatID);
        c.messages.insert(messageID);
        return c;
    }
    // A chat's own fields or the list of its messages changed.
    [[nodiscard]] static StoreChange chat(const QUuid &chatID, bool messageList = false)
    {
        StoreChange c;
        c.aspects = Chats;
        c.chats.insert(chatID);
        if (messageList)
            c.messageLists.insert(chatID);
        return c;
    }

    [[nodiscard]] bool touches(Aspect aspect) const { return everything || (aspects & aspect) != 0; }
    // The chat's fields or messages may have changed.
    [[nodiscard]] bool touchesChat(const QUuid &chatID) const
    {
        return everything || (aspects & ChatList) != 0 || chats.contains(chatID);
    }
    // The chat's list of messages may have changed (not only messages in place).
    [[nodiscard]] bool touchesMessageList(const QUuid &chatID) const
    {
        return everything || messageLists.contains(chatID);
    }
    // The message may have changed (in place, or by its chat's list changing).
    [[nodiscard]] bool touchesMessage(const QUuid &chatID, const QUuid &messageID) const
    {
        return everything || messageLists.contains(chatID) || messages.contains(messageID);
    }

    StoreChange &operator|=(const StoreChange &other)
    {
        everything = everything || other.everything;
        aspects |= other.aspects;
        chats.unite(other.chats);
        messageLists.unite(other.messageLists);
        messages.unite(other.messages);
        return *this;
    }
};
