/*
 * Turns a search text into the ordered list of chats to show, and builds the preview line of a
 * row. The text is trimmed and lower-cased by normalizedQuery(), a Matcher is made from the
 * result, and filtered() runs it over the chats and sorts the indices that remain. Matcher
 * lower-cases only the texts it searches, so its query has to arrive lower-cased. Chats are passed
 * around as indices into the caller's list, which must therefore not change between filtering and
 * use.
 */
#include "ui/shell/ChatListOrder.h"

#include "model/Text.h"

#include <algorithm>
#include <array>

namespace ChatListOrder {

QString normalizedQuery(const QString &searchText)
{
    return Text::trimHorizontal(searchText).toString().toLower();
}

Matcher::Matcher(QString loweredQuery)
    : m_query(std::move(loweredQuery))
{
    // m_firsts stays empty here; contains() answers true for an empty query before it would look
    // at it.
    if (m_query.isEmpty())
        return;
    const QChar first = m_query.front();
    if (first.isSurrogate()) {
        m_firsts.append(first); // characters outside the first plane are compared as they are
        return;
    }
    // A few characters besides the upper and title case lower-case to the same letter
    // (the Kelvin sign to "k", "İ" to "i"): ask the table once per query.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        // The second test keeps the query's own first character in the list even if its lower case
        // were another one.
        if (QChar::toLower(c) == first.unicode() || c == first.unicode())
            m_firsts.append(QChar(char16_t(c)));
    }
}

bool Matcher::contains(QStringView text) const
{
    const qsizetype n = m_query.size();
    if (n == 0)
        return true;
    if (text.size() < n)
        return false;
    // The last position where a whole match still fits: 10 characters and a query of 3 give 7. It
    // also keeps text[at + k] inside the text.
    const qsizetype last = text.size() - n;
    // The next place of each starting character at or after `from`; -1 when it has none.
    std::array<qsizetype, 8> next{};
    const qsizetype streams = std::min<qsizetype>(m_firsts.size(), qsizetype(next.size()));
    for (qsizetype i = 0; i < streams; ++i)
        next[i] = text.indexOf(m_firsts.at(i), 0);
    for (;;) {
        // Each round takes the nearest candidate of all streams. Query "ab" in "xAcab": "A" is
        // next at 1 and "a" at 3; at 1 the "c" fails, "A" has no further place, and 3 matches.
        qsizetype at = -1;
        qsizetype which = -1;
        for (qsizetype i = 0; i < streams; ++i) {
            if (next[i] >= 0 && (at < 0 || next[i] < at)) {
                at = next[i];
                which = i;
            }
        }
        if (at < 0 || at > last)
            return false;
        qsizetype k = 1;
        while (k < n && QChar::toLower(text[at + k].unicode()) == m_query[k].unicode())
            ++k;
        if (k == n)
            return true;
        // Only the stream just used moves on; the others look for different characters and still
        // point past `at`.
        next[which] = text.indexOf(m_firsts.at(which), at + 1);
    }
}

bool Matcher::matches(const Conversation &chat) const
{
    if (m_query.isEmpty())
        return true;
    if (contains(chat.title))
        return true;
    return std::any_of(chat.messages.cbegin(), chat.messages.cend(),
                       [this](const ChatMessage &m) { return contains(m.content); });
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
    const Matcher matcher(loweredQuery);
    QList<qsizetype> indices;
    indices.reserve(chats.size());
    for (qsizetype i = 0; i < chats.size(); ++i) {
        if (matcher.matches(chats.at(i)))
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
        // With 1000 characters and a high surrogate at index 299, the length drops from 300 to
        // 299. A message with empty content gives an empty preview, not the placeholder.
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
