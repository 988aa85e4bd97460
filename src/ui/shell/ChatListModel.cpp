/*
 * Presents the store's chats to the list view, filtered by the search query and sorted for
 * display. m_rows holds a snapshot of what each row shows, and m_matches the ids that fit the
 * current query. Store changes enter through sync and typing through setSearchText; both update
 * the matches first and then reorder or refresh rows. The model is reset only when the sequence of
 * ids differs, otherwise changed rows are announced one by one.
 */
#include "ui/shell/ChatListModel.h"

#include "store/Store.h"
#include "ui/shell/ChatListOrder.h"

ChatRow ChatRow::of(const Conversation &chat)
{
    return ChatRow{chat.id,     chat.title,     ChatListOrder::preview(chat),
                   chat.pinned, chat.updatedAt, chat.messages.size()};
}

ChatListModel::ChatListModel(AppStore &store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    reorder(nullptr);
}

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const ChatRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::AccessibleTextRole:
        // What the painted row shows, the pin mark included.
        return row.title + QStringLiteral(". ") + row.preview +
               (row.pinned ? QStringLiteral(". Закреплён") : QString());
    case IdRole:
        return row.id;
    case PreviewRole:
        return row.preview;
    case PinnedRole:
        return row.pinned;
    default:
        return {};
    }
}

// With no query every chat shows and m_matches is not consulted.
bool ChatListModel::visible(const Conversation &chat) const
{
    return m_matcher.query().isEmpty() || m_matches.contains(chat.id);
}

// Returns true when the model was reset, which invalidates the indexes a view holds, and false
// when every row kept its place.
bool ChatListModel::sync(const StoreChange &change)
{
    const QList<Conversation> &chats = m_store.conversations();
    const bool whole = change.everything || change.touches(StoreChange::ChatList);
    if (whole) {
        if (!m_matcher.query().isEmpty()) {
            m_matches.clear();
            for (const Conversation &c : chats) {
                if (m_matcher.matches(c))
                    m_matches.insert(c.id);
            }
        }
        return reorder(nullptr);
    }
    if (change.chats.isEmpty())
        return false;

    // A precise change: only the chats it names can have moved, appeared or gone.
    bool orderMayChange = false;
    for (const QUuid &id : change.chats) {
        const Conversation *chat = m_store.chat(id);
        const int row = rowOf(id);
        if (!chat) {
            // A chat gone from the store matters only if it had a row.
            orderMayChange = orderMayChange || row >= 0;
            continue;
        }
        // An edit can make a chat start or stop matching, so its entry is renewed before visible()
        // reads it.
        if (!m_matcher.query().isEmpty()) {
            if (m_matcher.matches(*chat))
                m_matches.insert(id);
            else
                m_matches.remove(id);
        }
        const bool shown = visible(*chat);
        // Either the chat should show and has no row, or it has a row and should no longer show.
        if (shown != (row >= 0)) {
            orderMayChange = true;
        } else if (shown) {
            const ChatRow &current = m_rows.at(row);
            // A new pin state or time may move the row; any other change, such as a new title,
            // only needs its contents refreshed.
            if (current.pinned != chat->pinned || current.updatedAt != chat->updatedAt)
                orderMayChange = true;
        }
    }
    if (orderMayChange)
        return reorder(&change.chats);
    updateRows(&change.chats);
    return false;
}

bool ChatListModel::setSearchText(const QString &text)
{
    const QString query = ChatListOrder::normalizedQuery(text);
    if (query == m_matcher.query())
        return false;
    const QList<Conversation> &chats = m_store.conversations();
    // Every text that contains the new query contains the old one when the new query holds
    // it: then only the chats that matched before need a look.
    const bool narrowing = !m_matcher.query().isEmpty() && query.contains(m_matcher.query());
    // Replaced only after `narrowing` has compared the old query with the new. Going from "ca" to
    // "cat" narrows, while "cat" to "ca" looks through every chat again.
    m_matcher = ChatListOrder::Matcher(query);
    if (query.isEmpty()) {
        m_matches.clear();
    } else if (narrowing) {
        QSet<QUuid> kept;
        for (const Conversation &c : chats) {
            if (m_matches.contains(c.id) && m_matcher.matches(c))
                kept.insert(c.id);
        }
        m_matches = std::move(kept);
    } else {
        m_matches.clear();
        for (const Conversation &c : chats) {
            if (m_matcher.matches(c))
                m_matches.insert(c.id);
        }
    }
    return reorder(nullptr);
}

// Sorts store positions, not chats, and compares the resulting ids with the current rows. With
// rows A, B, C, an update that lifts B gives B, A, C and a reset; an update to A that leaves it
// first only refreshes. A null `touched` means any row may have changed.
bool ChatListModel::reorder(const QSet<QUuid> *touched)
{
    const QList<Conversation> &chats = m_store.conversations();
    QList<qsizetype> order;
    order.reserve(chats.size());
    for (qsizetype i = 0; i < chats.size(); ++i) {
        if (visible(chats.at(i)))
            order.append(i);
    }
    ChatListOrder::sortForDisplay(chats, order);

    // Equal sizes are required first, which keeps m_rows.at(i) in range in the loop.
    bool same = order.size() == m_rows.size();
    for (qsizetype i = 0; same && i < order.size(); ++i)
        same = chats.at(order.at(i)).id == m_rows.at(i).id;
    if (same) {
        updateRows(touched);
        return false;
    }

    beginResetModel();
    m_rows.clear();
    m_rows.reserve(order.size());
    for (const qsizetype i : order)
        m_rows.append(ChatRow::of(chats.at(i)));
    // The id lookup is rebuilt before endResetModel, since views read the model again as soon as
    // that signal arrives.
    rebuildIndex();
    endResetModel();
    ++m_resets;
    return true;
}

void ChatListModel::refreshRow(int row, const Conversation &chat)
{
    ChatRow fresh = ChatRow::of(chat);
    // An unchanged row sends no signal, so the view does not repaint it.
    if (fresh == m_rows.at(row))
        return;
    // Stored before dataChanged goes out, because views answer it by calling data().
    m_rows[row] = std::move(fresh);
    ++m_rowUpdates;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

// Renews contents only and never moves a row, so the order must already be right. Named chats that
// have no row or have left the store are skipped.
void ChatListModel::updateRows(const QSet<QUuid> *touched)
{
    if (touched) {
        for (const QUuid &id : *touched) {
            const int row = rowOf(id);
            if (row < 0)
                continue;
            if (const Conversation *chat = m_store.chat(id))
                refreshRow(row, *chat);
        }
        return;
    }
    // Every row: one pass over the store's chats instead of a search per row.
    for (const Conversation &chat : m_store.conversations()) {
        const int row = rowOf(chat.id);
        if (row >= 0)
            refreshRow(row, chat);
    }
}

// Must follow every change to the order of m_rows, or lookups by id would lead to the wrong row.
void ChatListModel::rebuildIndex()
{
    m_rowOf.clear();
    m_rowOf.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_rowOf.insert(m_rows.at(i).id, i);
}
