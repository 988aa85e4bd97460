#pragma once

#include "model/Models.h"
#include "store/StoreChange.h"
#include "ui/shell/ChatListOrder.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>

class AppStore;

// What one sidebar row shows, copied from the chat at the last refresh; the sidebar's
// actions work on these copies.
struct ChatRow {
    QUuid id;
    QString title;
    QString preview;
    bool pinned = false;
    QDateTime updatedAt;
    qsizetype messageCount = 0;

    bool operator==(const ChatRow &) const = default;
    [[nodiscard]] static ChatRow of(const Conversation &chat);
};

// The sidebar's chats as a list model over the store: filtered by the search text and
// ordered for display. A store change costs what it touched: the model is reset only when
// the ordered list of chats changed, otherwise the changed rows are updated in place, so
// hover, selection and scrolling survive a streamed answer.
class ChatListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatListModel)

public:
    enum Roles { IdRole = Qt::UserRole + 1, PreviewRole, PinnedRole };

    explicit ChatListModel(AppStore &store, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] const QList<ChatRow> &rows() const { return m_rows; }
    // The row showing that chat, or -1.
    [[nodiscard]] int rowOf(const QUuid &id) const { return m_rowOf.value(id, -1); }
    [[nodiscard]] QString query() const { return m_matcher.query(); }

    // Brings the rows in line with the store after `change`. True when the model was reset.
    bool sync(const StoreChange &change);
    // A new search text; true when the model was reset.
    bool setSearchText(const QString &text);

    // How often the model was reset and rows were updated in place (for tests and benchmarks).
    [[nodiscard]] int resetCount() const { return m_resets; }
    [[nodiscard]] int rowUpdateCount() const { return m_rowUpdates; }

private:
    [[nodiscard]] bool visible(const Conversation &chat) const;
    // Recomputes the order; resets when it changed, else updates the rows of `touched`
    // (every row when null).
    bool reorder(const QSet<QUuid> *touched);
    void updateRows(const QSet<QUuid> *touched);
    void refreshRow(int row, const Conversation &chat);
    void rebuildIndex();

    AppStore &m_store;
    ChatListOrder::Matcher m_matcher;
    // Chats that match the query (meaningless while it is empty).
    QSet<QUuid> m_matches;
    QList<ChatRow> m_rows;
    QHash<QUuid, int> m_rowOf;
    int m_resets = 0;
    int m_rowUpdates = 0;
};
