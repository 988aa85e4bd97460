#pragma once

#include "store/StoreChange.h"
#include "ui/shell/ChatListModel.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppStore;
class ChatCellDelegate;
class QLineEdit;
class QListView;
class QMenu;
class IconButton;
class QAction;

// The chat-list sidebar: search field and new-chat button above, the list of chats, the
// settings button below. It keeps the list's selection and the store's selected chat in
// step both ways, offers rename, pin, export and delete per chat, and refreshes itself from
// the store's announcements in proportion to what they changed.
class SidebarViewController final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SidebarViewController)

public:
    explicit SidebarViewController(AppStore &store, QWidget *parent = nullptr);
    ~SidebarViewController() override;

    [[nodiscard]] QLineEdit *searchField() const { return m_searchField; }
    // The sign shown while the history is read behind the window.
    [[nodiscard]] QWidget *loadingSign() const { return m_loading; }
    [[nodiscard]] QListView *tableView() const { return m_tableView; }
    [[nodiscard]] ChatListModel *model() const { return m_model; }
    [[nodiscard]] ChatCellDelegate *cellDelegate() const { return m_delegate; }
    [[nodiscard]] IconButton *newChatButton() const { return m_newChatButton; }
    [[nodiscard]] IconButton *settingsButton() const { return m_settingsButton; }
    [[nodiscard]] QMenu *contextMenu() const { return m_contextMenu; }
    [[nodiscard]] const QList<ChatRow> &rows() const { return m_model->rows(); }

    // The chat the context menu was opened on, as it was then; none over empty space.
    [[nodiscard]] std::optional<ChatRow> contextChat() const { return m_contextChat; }
    // What a right click at `pos` (viewport coordinates) does: selects the chat under it and
    // opens the context menu there.
    void openContextMenu(const QPoint &pos);

    // Context-menu actions on contextChat(); each does nothing without one.
    void renameChat();
    void pinChat();
    void exportChat();
    void deleteChat();

    // From a row's trash button: asks to delete that chat when it is listed.
    void requestDelete(const QUuid &id);
    void confirmDelete(const ChatRow &chat);

    // The dialogs that are open (for tests); null when none.
    [[nodiscard]] QDialog *renameDialog() const { return m_renameDialog; }
    [[nodiscard]] QMessageBox *deleteAlert() const { return m_deleteAlert; }

    inline static constexpr const char *kSearchPlaceholder = "Поиск по чатам";
    inline static constexpr const char *kLoadingHistory = "Загрузка истории чатов…";

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyIcons();
    void storeChanged(const StoreChange &change);
    void searchTextChanged(const QString &text);
    void selectionChanged();
    void syncSelection();
    void buildContextMenu();
    [[nodiscard]] QWidget *alertWindow() const;

    AppStore &m_store;
    QLineEdit *m_searchField = nullptr;
    QWidget *m_loading = nullptr;
    QListView *m_tableView = nullptr;
    ChatListModel *m_model = nullptr;
    ChatCellDelegate *m_delegate = nullptr;
    IconButton *m_newChatButton = nullptr;
    IconButton *m_settingsButton = nullptr;
    QMenu *m_contextMenu = nullptr;
    QColor m_iconTint;
    QAction *m_searchIcon = nullptr;
    std::optional<ChatRow> m_contextChat;
    QPointer<QDialog> m_renameDialog;
    QPointer<QMessageBox> m_deleteAlert;

    // Set while the list's own selection signal runs: the store answers it synchronously,
    // and the model must not be reset under the signal that is being delivered.
    bool m_inSelectionSignal = false;
    bool m_syncingSelection = false;
    std::optional<StoreChange> m_deferred;
};
