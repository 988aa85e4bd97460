#include "ui/shell/MainSplitViewController.h"

#include "ui/shell/ChatPaneSlot.h"
#include "ui/shell/SidebarViewController.h"

MainSplitViewController::MainSplitViewController(AppStore &store, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
{
    setHandleWidth(1);
    setChildrenCollapsible(false);
    m_sidebar = new SidebarViewController(store, this);
    m_sidebar->setMinimumWidth(kSidebarMin);
    m_sidebar->setMaximumWidth(kSidebarMax);
    addWidget(m_sidebar);
    m_pane = ChatPaneSlot::makePane(this);
    m_pane->setMinimumWidth(kPaneMin);
    addWidget(m_pane);
    setCollapsible(0, true);
    setCollapsible(1, false);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({kSidebarDefault, 1100 - kSidebarDefault});
}

bool MainSplitViewController::sidebarCollapsed() const
{
    return sizes().value(0) == 0;
}

void MainSplitViewController::toggleSidebar()
{
    QList<int> widths = sizes();
    const int total = widths.value(0) + widths.value(1);
    if (sidebarCollapsed()) {
        const int width = std::clamp(m_expandedWidth, int(kSidebarMin), int(kSidebarMax));
        setSizes({width, std::max(0, total - width)});
    } else {
        m_expandedWidth = widths.value(0);
        setSizes({0, total});
    }
}
