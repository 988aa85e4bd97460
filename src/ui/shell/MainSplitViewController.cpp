/*
 * Lays out the sidebar and the chat pane side by side and decides when the sidebar is folded away.
 * The splitter's own sizes are the only record of that: a sidebar of width 0 is collapsed. Both
 * the user's toggle and the automatic folding in resizeEvent() go through setSidebarCollapsed(),
 * which remembers the width to return to, while a separate flag marks an automatic fold.
 */
#include "ui/shell/MainSplitViewController.h"

#include "ui/ThemeWidgets.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/shell/SidebarViewController.h"

#include <QPainter>

namespace {

// The thin divider: one line in the separator colour of the appearance.
class DividerHandle final : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, QSplitter *parent)
        : QSplitterHandle(orientation, parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::resolvedColor(this, Theme::separatorColor()));
    }
};

} // namespace

MainSplitViewController::MainSplitViewController(AppStore &store, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
{
    setHandleWidth(1);
    setChildrenCollapsible(false);
    m_sidebar = new SidebarViewController(store, this);
    m_sidebar->setMinimumWidth(kSidebarMin);
    m_sidebar->setMaximumWidth(kSidebarMax);
    addWidget(m_sidebar);
    m_pane = new ChatContainerViewController(store, this);
    m_pane->setMinimumWidth(kPaneMin);
    addWidget(m_pane);
    // Overrides the general setting above for the sidebar alone; otherwise a size of 0 would be
    // raised to its minimum width. The index needs the widget to be added already.
    setCollapsible(0, true);
    setCollapsible(1, false);
    // Extra window width goes to the pane, and the sidebar keeps its own.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({kSidebarDefault, 1100 - kSidebarDefault});
}

QSplitterHandle *MainSplitViewController::createHandle()
{
    return new DividerHandle(orientation(), this);
}

bool MainSplitViewController::sidebarCollapsed() const
{
    return sizes().value(0) == 0;
}

void MainSplitViewController::toggleSidebar()
{
    // The user's choice replaces an automatic fold, so widening the window later does not undo it.
    m_foldedForWidth = false;
    setSidebarCollapsed(!sidebarCollapsed());
}

void MainSplitViewController::setSidebarCollapsed(bool collapsed)
{
    if (collapsed == sidebarCollapsed())
        return;
    QList<int> widths = sizes();
    const int total = widths.value(0) + widths.value(1);
    if (!collapsed) {
        const int width = std::clamp(m_expandedWidth, int(kSidebarMin), int(kSidebarMax));
        setSizes({width, std::max(0, total - width)});
    } else {
        // Read before the sizes change, because the width is 0 afterwards.
        m_expandedWidth = widths.value(0);
        setSizes({0, total});
    }
}

void MainSplitViewController::resizeEvent(QResizeEvent *event)
{
    // The base class lays out the children first, so the sizes read below fit the new width.
    QSplitter::resizeEvent(event);
    // Both at their minimum would overflow the window: the chat goes on, the list folds away.
    const int needed = kSidebarMin + handleWidth() + kPaneMin;
    // Folding happens below 220 + 1 + 420 = 641, unfolding from 641 + 40 = 681. The gap keeps the
    // sidebar from flipping back and forth while the width hovers around one limit.
    if (width() < needed && !sidebarCollapsed()) {
        setSidebarCollapsed(true);
        m_foldedForWidth = true;
    } else if (m_foldedForWidth && width() >= needed + (kSidebarDefault - kSidebarMin)) {
        m_foldedForWidth = false;
        setSidebarCollapsed(false);
    }
}
