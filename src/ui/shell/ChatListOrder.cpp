#include "ui/shell/ChatListOrder.h"

#include "model/Text.h"

#include <algorithm>

namespace ChatListOrder {

QString normalizedQuery(const QString &searchText)
{
    return Text::trimHorizontal(searchText).toString().toLower();
}

bool matches(const Conversation &chat, QStringView loweredQuery)
{
    if (loweredQuery.isEmpty())
        return true;
    // Qt's case-insensitive search compares case-folded characters in place: no lower-cased
    // copy of any text is made.
    if (QStringView(chat.title).contains(loweredQuery, Qt::CaseInsensitive))
        return true;
    return std::any_of(chat.messages.cbegin(), chat.messages.cend(), [loweredQuery](const ChatMessage &m) {
        return QStringView(m.content).contains(loweredQuery, Qt::CaseInsensitive);
    });
}

void sortForDisplay(const QList<Conversation> &chats, QList<qsizetype> &indices)
{
    std::stable_sort(indices.begin(), indices.end(), [&chats](qsizetype a, qsizetype b) {
        const Conversation &x = chats.at(a);
        const Conversation &y = chats.at(b);
        if (x.pinned != y.pinned)
            return x.pinned;
        return x.updatedAt > y.updatedAt;
    });
}

QList<qsizetype> filtered(const QList<Conversation> &chats, const QString &loweredQuery)
{
    QList<qsizetype> indices;
    indices.reserve(chats.size());
    for (qsizetype i = 0; i < chats.size(); ++i) {
        if (matches(chats.at(i), loweredQuery))
            indices.append(i);
    }
    sortForDisplay(chats, indices);
    return indices;
}

QString preview(const Conversation &chat)
{
    for (auto it = chat.messages.crbegin(); it != chat.messages.crend(); ++it) {
        if (it->error)
            continue;
        qsizetype length = std::min(it->content.size(), kPreviewHead);
        // Never cut a character in two.
        if (length < it->content.size() && length > 0 && it->content.at(length - 1).isHighSurrogate())
            --length;
        QString head = it->content.left(length);
        head.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return head;
    }
    return QStringLiteral("Пусто");
}

} // namespace ChatListOrder
