#pragma once

#include "model/Models.h"

#include <QList>
#include <QString>
#include <QStringView>

// Which chats the sidebar lists for a search text, and in which order. Pure functions over
// the store's chats, so the rules can be checked as tables.
namespace ChatListOrder {

// The search text with spaces and tabs trimmed from both ends, lower-cased; empty: no filter.
[[nodiscard]] QString normalizedQuery(const QString &searchText);

// The chat's title or one of its messages contains the query, ignoring case. Allocates
// nothing per message, whatever its length.
[[nodiscard]] bool matches(const Conversation &chat, QStringView loweredQuery);

// Indices into `chats` in display order: pinned before unpinned, then the later
// `updatedAt` first; equal chats keep their order in `chats`.
void sortForDisplay(const QList<Conversation> &chats, QList<qsizetype> &indices);

// The chats shown for a query: matches in store order, then sorted for display.
[[nodiscard]] QList<qsizetype> filtered(const QList<Conversation> &chats, const QString &loweredQuery);

// One line for the row: the head of the last message without an error, line breaks as
// spaces; "Пусто" when there is none. Only the head is read, so a message of megabytes
// costs what a short one does.
[[nodiscard]] QString preview(const Conversation &chat);

inline constexpr qsizetype kPreviewHead = 300;

} // namespace ChatListOrder
