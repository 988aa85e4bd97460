#pragma once

#include <QSplitter>

class AppStore;
class ChatContainerViewController;
class SidebarViewController;

// The main window's content: the chat-list sidebar on the left (220 to 400 wide, collapsible)
// and the chat pane on the right (at least 420 wide).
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

private:
    SidebarViewController *m_sidebar = nullptr;
    ChatContainerViewController *m_pane = nullptr;
    int m_expandedWidth = kSidebarDefault;
};
