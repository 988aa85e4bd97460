#pragma once

#include <QSplitter>

class AppStore;
class ChatContainerViewController;
class SidebarViewController;

// The main window's content: the chat-list sidebar on the left (220 to 400 wide, collapsible)
// and the chat pane on the right (at least 420 wide). A window too narrow for both (a small
// screen, a large scale factor) folds the sidebar away until it is wide enough again.
class MainSplitViewController final : public QSplitter {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainSplitViewController)

public:
    explicit MainSplitViewController(AppStore &store, QWidget *parent = nullptr);

    [[nodiscard]] SidebarViewController *sidebar() const { return m_sidebar; }
    [[nodiscard]] ChatContainerViewController *chatPane() const { return m_pane; }

    // Collapses the sidebar, or brings it back at the width it had.
    void toggleSidebar();
    [[nodiscard]] bool sidebarCollapsed() const;

    static constexpr int kSidebarMin = 220;
    static constexpr int kSidebarMax = 400;
    static constexpr int kSidebarDefault = 260;
    static constexpr int kPaneMin = 420;

protected:
    QSplitterHandle *createHandle() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setSidebarCollapsed(bool collapsed);

    SidebarViewController *m_sidebar = nullptr;
    ChatContainerViewController *m_pane = nullptr;
    int m_expandedWidth = kSidebarDefault;
    // The sidebar went because the window became too narrow, not by the user's choice.
    bool m_foldedForWidth = false;
};
