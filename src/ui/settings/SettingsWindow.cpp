/*
 * Builds the settings window as a checkable toolbar over a stack of pages and shows it through a
 * controller that owns it. A toolbar click or an outside caller reaches selectTab, which has the
 * page made if needed, brings it to the front, marks its action and fits the window to it. One
 * index runs through the label table, the factory, the actions, the stack and the list of made
 * pages, so their orders must agree. Pages work on the store passed in; an ending edit is
 * delivered by taking the focus from its field, which closing does.
 */
#include "ui/settings/SettingsWindow.h"

#include "store/Store.h"
#include "ui/ThemeWidgets.h"
#include "ui/settings/AgentSettingsViewController.h"
#include "ui/settings/AppearanceSettingsViewController.h"
#include "ui/settings/ChatSettingsViewController.h"
#include "ui/settings/GenerationSettingsViewController.h"
#include "ui/settings/ProvidersSettingsViewController.h"
#include "ui/settings/RecognitionSettingsViewController.h"
#include "ui/settings/SearchSettingsViewController.h"
#include "ui/widgets/Icons.h"
#include "ui/widgets/Keys.h"
#include "ui/widgets/WindowFit.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Настройки");

struct TabInfo {
    const char16_t *label;
    const char *symbol;
};

// The position here is the tab's index: it must match the cases of makeTab and
// SettingsWindow::kProvidersTab, which is 2. Moving a row alone would put one tab's label over
// another tab's page.
constexpr TabInfo kTabs[SettingsWindow::kTabCount] = {
    {u"Оформление", "paintbrush"},
    {u"Генерация", "slider.horizontal.3"},
    {u"Провайдеры", "server.rack"},
    {u"Чат", "text.bubble"},
    {u"Поиск", "globe"},
    {u"Агент", "wrench.and.screwdriver"},
    {u"Распознавание", "text.viewfinder"},
};

// The page is made without a parent; tab() hands it to the stack, which then owns it.
SettingsTab *makeTab(int index, AppStore &store)
{
    switch (index) {
    case 0:
        return new AppearanceSettingsViewController(store);
    case 1:
        return new GenerationSettingsViewController(store);
    case 2:
        return new ProvidersSettingsViewController(store);
    case 3:
        return new ChatSettingsViewController(store);
    case 4:
        return new SearchSettingsViewController(store);
    case 5:
        return new AgentSettingsViewController(store);
    case 6:
        return new RecognitionSettingsViewController(store);
    default:
        return nullptr;
    }
}

} // namespace

// An index outside 0 to 6 gives a null string, as in tabSymbol.
QString SettingsWindow::tabLabel(int index)
{
    return index >= 0 && index < kTabCount ? QString::fromUtf16(kTabs[index].label) : QString();
}

QString SettingsWindow::tabSymbol(int index)
{
    return index >= 0 && index < kTabCount ? QString::fromLatin1(kTabs[index].symbol) : QString();
}

SettingsWindow::SettingsWindow(AppStore &store, QWidget *parent)
    // A dialog of fixed size: titled and closable, never minimised or maximised.
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_store(store)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(kTitle);
    // Set before any tab is made, because fitContent measures the controls with the font they
    // inherit from here.
    setFont(Theme::systemFont(13));

    m_toolBar = new QToolBar(this);
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(24, 24));
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_tabActions = new QActionGroup(this);
    m_tabActions->setExclusive(true);
    // The tabs stand in the middle of the bar.
    auto *leading = new QWidget(m_toolBar);
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(leading);
    for (int i = 0; i < kTabCount; ++i) {
        QAction *action = m_toolBar->addAction(tabLabel(i));
        action->setCheckable(true);
        action->setData(i);
        m_tabActions->addAction(action);
        // triggered comes from a user's click and not from setChecked, so selectTab can check the
        // action without calling itself again.
        connect(action, &QAction::triggered, this, [this, i] { selectTab(i); });
    }
    auto *trailing = new QWidget(m_toolBar);
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(trailing);
    applyIcons();

    m_stack = new QStackedWidget(this);
    for (int i = 0; i < kTabCount; ++i) {
        m_tabs.append(nullptr);
        // Placeholders keep the indices; a tab is made when it is first needed.
        m_stack->addWidget(new QWidget(m_stack));
    }

    // On a screen smaller than a tab the window gives way and the tab scrolls.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The stack keeps the fixed size fitToTab gives it; a resizable one would be stretched to the
    // viewport.
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_stack);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_scroll, 1);

    // The first look before any tab is chosen: 640 × 460.
    setFixedSize(640, 460);
    // Comes last: it needs the actions, the stack and the list of tabs, and it replaces the size
    // just set with that of the first tab.
    selectTab(0);
}

SettingsWindow::~SettingsWindow() = default;

// Never makes a tab. The list holds guarded pointers, so a tab destroyed elsewhere also reads as
// null.
SettingsTab *SettingsWindow::loadedTab(int index) const
{
    return index >= 0 && index < m_tabs.size() ? m_tabs.at(index).data() : nullptr;
}

SettingsTab *SettingsWindow::tab(int index)
{
    if (index < 0 || index >= kTabCount)
        return nullptr;
    if (!m_tabs.at(index)) {
        SettingsTab *made = makeTab(index, m_store);
        QWidget *placeholder = m_stack->widget(index);
        // Inserting at the index pushes the placeholder one place on, and removing it moves the
        // later pages back. For index 2 the stack briefly holds eight pages, with the placeholder
        // at 3, then seven again.
        m_stack->insertWidget(index, made);
        // Measured in the window, with the window's font.
        made->fitContent();
        m_stack->removeWidget(placeholder);
        // removeWidget only takes the page out of the stack's layout; the widget itself still has
        // to be deleted.
        placeholder->deleteLater();
        m_tabs[index] = made;
    }
    return m_tabs.at(index);
}

void SettingsWindow::selectTab(int index)
{
    if (index < 0 || index >= kTabCount)
        return;
    (void)tab(index);
    // Set before fitToTab, which reads it to find the page to measure.
    m_current = index;
    m_stack->setCurrentIndex(index);
    const QList<QAction *> actions = m_tabActions->actions();
    // A click has already checked its action; a call from code has not.
    if (index < actions.size() && !actions.at(index)->isChecked())
        actions.at(index)->setChecked(true);
    fitToTab();
}

void SettingsWindow::fitToTab()
{
    SettingsTab *current = loadedTab(m_current);
    if (!current)
        return;
    const QSize tabSize = current->size();
    if (m_stack->size() != tabSize)
        m_stack->setFixedSize(tabSize);
    // The toolbar's height is added to the tab's: a 640 × 500 tab under a 60 pixel bar asks for
    // 640 × 560. Without a screen this size is used as it is.
    const QSize wanted(tabSize.width(), m_toolBar->sizeHint().height() + tabSize.height());
    // Never larger than the screen it is on (its frame included).
    QScreen *screen = WindowFit::screenFor(this);
    QSize size = wanted;
    if (screen)
        size = WindowFit::fit(QRect(geometry().topLeft(), wanted), WindowFit::frameMargins(this, screen), wanted,
                              wanted, screen->availableGeometry())
                   .client.size();
    // The limits are compared too, since a window can have the right size and still be resizable;
    // setFixedSize sets both.
    if (this->size() != size || minimumSize() != size || maximumSize() != size)
        setFixedSize(size);
    if (isVisible())
        WindowFit::apply(this);
}

// The colour is drawn into the images, so they must be made again when the palette changes. Action
// i belongs to tab i because the constructor adds them in that order.
void SettingsWindow::applyIcons()
{
    const QColor color = Theme::resolvedColor(this, Theme::labelColor());
    const QList<QAction *> actions = m_tabActions->actions();
    for (int i = 0; i < actions.size(); ++i)
        actions.at(i)->setIcon(Icons::icon(tabSymbol(i), color));
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    // Ends editing: a field that loses the focus delivers its typed value.
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    event->accept();
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the settings as it closes a dialog; what was typed is kept (closing
    // delivers it), since every control writes at once and there is nothing to cancel.
    if (event->key() == Qt::Key_Escape && Keys::commandModifiers(event->modifiers()) == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        // The title never stays empty or the platform's placeholder.
        if (!m_restoringTitle && (windowTitle().isEmpty() || windowTitle() == QLatin1String("Untitled"))) {
            // setWindowTitle sends another WindowTitleChange before it returns; the flag keeps
            // that nested event from restoring the title again.
            m_restoringTitle = true;
            setWindowTitle(kTitle);
            m_restoringTitle = false;
        }
        break;
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        // Null until the constructor has made the group; an earlier palette event has no icons to
        // redraw.
        if (m_tabActions)
            applyIcons();
        break;
    default:
        break;
    }
}

// --- the controller --------------------------------------------------------------------

SettingsWindowController &SettingsWindowController::shared()
{
    // Kept for the whole run, like the store it edits.
    static auto *controller = new SettingsWindowController(AppStore::shared());
    // The controller is never deleted, so its window is not destroyed among the static objects
    // after the application object has gone.
    return *controller;
}

// The window is made at once but stays hidden until showWindow. It has no parent, which leaves the
// unique_ptr its only owner.
SettingsWindowController::SettingsWindowController(AppStore &store)
    : m_window(std::make_unique<SettingsWindow>(store))
{
}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::showWindow()
{
    SettingsWindow *window = m_window.get();
    window->setWindowTitle(kTitle);
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize frame = window->frameGeometry().size().expandedTo(window->size());
        // On a 1920 × 1040 area at the origin the centre is (959, 519), so a 640 × 560 frame goes
        // to (639, 239).
        window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    window->show();
    // For a window that is already open show() changes nothing; these two calls bring it forward.
    window->raise();
    window->activateWindow();
}
