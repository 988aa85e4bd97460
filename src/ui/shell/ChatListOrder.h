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

// Finds a lower-cased query in texts compared character by character lower-cased, without
// making a lower-cased copy of any text: the characters that can start a match are found with
// the plain (vectorised) character search, and only there is the rest compared.
class Matcher {
public:
    explicit Matcher(QString loweredQuery = {});

    [[nodiscard]] const QString &query() const { return m_query; }
    [[nodiscard]] bool contains(QStringView text) const;
    // The chat's title or one of its messages contains the query.
    [[nodiscard]] bool matches(const Conversation &chat) const;

private:
    QString m_query;
    // Every character whose lower case is the query's first character.
    QList<QChar> m_firsts;
};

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
