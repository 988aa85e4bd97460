#include "ui/shell/AppDelegate.h"

#include "store/Store.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/shell/AboutBox.h"
#include "ui/shell/ChatExport.h"
#include "ui/shell/MainSplitViewController.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuitFlow.h"
#include "ui/widgets/WindowFit.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>

#include <malloc.h>

namespace {

// Calls a text widget's own slot ("copy", "paste", …) when the focused widget has one.
void invokeOnFocus(const char *slot)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return;
    const QByteArray signature = QByteArray(slot) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

AppDelegate::AppDelegate(AppStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    QuitFlow::Hooks hooks;
    hooks.endEditing = [this] { endEditing(); };
    hooks.saveGeometry = [this] { saveGeometry(); };
    hooks.dialogParent = [this] { return dialogParent(); };
    m_quit = new QuitFlow(store, std::move(hooks), this);
    // Every window and dialog of the run opens inside its screen.
    new WindowFit::Guard(this);
    connect(m_quit, &QuitFlow::cancelled, this, [this] {
        if (m_window && !m_window->isVisible())
            m_window->show();
    });
    // Reading and writing the chat file passes its whole text through the heap, on the GUI
    // thread and on the writer's; the allocator keeps what was freed unless asked to return it.
    m_trimTimer.setSingleShot(true);
    m_trimTimer.setInterval(1000);
    connect(&m_trimTimer, &QTimer::timeout, this, [] { malloc_trim(0); });
    connect(&store, &AppStore::saveFinished, &m_trimTimer, qOverload<>(&QTimer::start));
    AppActions::setHandler([self = QPointer(this)](AppActions::Action action) {
        if (self)
            self->handleAction(action);
    });
    // Closing the last window quits, through the quit flow like every other way out.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (qApp) {
        connect(qApp, &QGuiApplication::lastWindowClosed, this, &AppDelegate::lastWindowClosed);
        connect(qApp, &QGuiApplication::commitDataRequest, this, &AppDelegate::commitData, Qt::DirectConnection);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            // A loop that ends some other way still gets the final save.
            if (!m_quit->finished()) {
                endEditing();
                m_store.prepareForQuit();
                saveGeometry();
            }
        });
    }
}

AppDelegate::~AppDelegate()
{
    AppActions::setHandler({});
    delete m_window.data();
}

QRect AppDelegate::centredFrame(QSize size, const QRect &screen)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(screen.center());
    return frame;
}

MainWindow *AppDelegate::window() const
{
    return m_window;
}

void AppDelegate::setStartWarning(const QString &source, const QString &text)
{
    if (m_window)
        m_window->setWarning(source, text);
    else
        m_startWarnings.append({source, text});
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_window = new MainWindow(m_store);
    for (const auto &[source, text] : std::as_const(m_startWarnings))
        m_window->setWarning(source, text);
    m_startWarnings.clear();
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->mayClose = [this] { return mainWindowMayClose(); };
    m_everyWindowActions = MainMenu::build(m_window->menuBar(), [self = QPointer(this)](MainMenu::Command command) {
        if (self)
            self->handleCommand(command);
    });
    MainMenu::installKeys(m_window->menuBar());

    // Centred 1100 × 760 first; a geometry saved on an earlier run wins. Either is then
    // fitted to the screen it opens on: a small screen, a large scale factor or a remembered
    // size from a larger screen must not put the title bar or the composer out of reach.
    m_window->resize(MainWindow::kWidth, MainWindow::kHeight);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(centredFrame(m_window->size(), screen->availableGeometry()).topLeft());
    const QByteArray saved = QSettings().value(QString::fromLatin1(kGeometryKey)).toByteArray();
    if (!saved.isEmpty())
        m_window->restoreGeometry(saved);
    WindowFit::apply(m_window);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    focusComposer();
}

void AppDelegate::focusComposer()
{
    // Typing right after the start goes into the message being written: the pane's text
    // input, not the sidebar's search field that comes first in the focus chain.
    if (!m_window)
        return;
    const QList<QWidget *> inputs = m_window->splitView()->chatPane()->findChildren<QWidget *>();
    for (QWidget *w : inputs) {
        if (w->isVisible() && w->isEnabled() && w->testAttribute(Qt::WA_InputMethodEnabled) &&
            w->focusPolicy() != Qt::NoFocus) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

ChatContainerViewController *AppDelegate::chatPane() const
{
    return m_window && m_window->splitView() ? m_window->splitView()->chatPane() : nullptr;
}

void AppDelegate::handleAction(AppActions::Action action)
{
    using A = AppActions::Action;
    switch (action) {
    case A::newChat:
        m_store.newChat();
        return;
    case A::exportChat:
        if (const auto id = m_store.selectedChatID())
            ChatExport::exportChat(m_store, *id, m_window);
        return;
    case A::showSettings:
    case A::addProvider: {
        SettingsWindowController &settings = m_settings ? *m_settings : SettingsWindowController::shared();
        if (action == A::addProvider)
            settings.window()->selectTab(SettingsWindow::kProvidersTab);
        settings.showWindow();
        // Ctrl+Q, Ctrl+W, Ctrl+N… work there too, also once the main window is closed.
        if (QWidget *window = settings.window())
            window->addActions(m_everyWindowActions);
        return;
    }
    case A::recognizeFiles:
        // Without the window's chat pane there is nothing to attach to.
        if (ChatContainerViewController *pane = chatPane())
            pane->presentFilePicker(m_store.settings().defaultRecognitionMode, true);
        return;
    case A::recognizeFolder:
        if (ChatContainerViewController *pane = chatPane())
            pane->presentFolderPicker(true);
        return;
    case A::refreshModels: {
        // One independent refresh per enabled provider, each with the provider as it is now.
        const QList<Provider> providers = m_store.providers();
        for (const Provider &provider : providers) {
            if (provider.enabled)
                m_store.refreshModels(provider);
        }
        return;
    }
    case A::toggleTheme: {
        AppSettings settings = m_store.settings();
        settings.theme = settings.theme == ThemeOption::dark ? ThemeOption::light : ThemeOption::dark;
        m_store.setSettings(settings);
        return;
    }
    }
}

void AppDelegate::handleCommand(MainMenu::Command command)
{
    using C = MainMenu::Command;
    using A = AppActions::Action;
    QWidget *active = QApplication::activeWindow();
    switch (command) {
    case C::newChat:
        AppActions::trigger(A::newChat);
        return;
    case C::exportChat:
        AppActions::trigger(A::exportChat);
        return;
    case C::recognizeFiles:
        AppActions::trigger(A::recognizeFiles);
        return;
    case C::recognizeFolder:
        AppActions::trigger(A::recognizeFolder);
        return;
    case C::showSettings:
        AppActions::trigger(A::showSettings);
        return;
    case C::refreshModels:
        AppActions::trigger(A::refreshModels);
        return;
    case C::toggleTheme:
        AppActions::trigger(A::toggleTheme);
        return;
    case C::closeWindow:
        if (active)
            active->close();
        return;
    case C::quit:
        m_quit->request(QuitFlow::Trigger::user);
        return;
    case C::undo:
        invokeOnFocus("undo");
        return;
    case C::redo:
        invokeOnFocus("redo");
        return;
    case C::cut:
        invokeOnFocus("cut");
        return;
    case C::copy:
        invokeOnFocus("copy");
        return;
    case C::paste:
        invokeOnFocus("paste");
        return;
    case C::selectAll:
        invokeOnFocus("selectAll");
        return;
    case C::toggleSidebar:
        if (m_window)
            m_window->splitView()->toggleSidebar();
        return;
    case C::fullScreen:
        if (active)
            active->setWindowState(active->windowState() ^ Qt::WindowFullScreen);
        return;
    case C::minimize:
        if (active)
            active->showMinimized();
        return;
    case C::zoom:
        if (active)
            active->setWindowState(active->windowState() ^ Qt::WindowMaximized);
        return;
    case C::about:
        AboutBox::open(m_window);
        return;
    }
}

void AppDelegate::raiseWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool AppDelegate::mainWindowMayClose()
{
    if (m_quit->finished())
        return true;
    saveGeometry();
    // Closing the main window ends the program as Ctrl+Q does, with its questions, also while
    // the settings are open: on Linux the menu and the chats live in the main window, and a
    // settings window left alone would be a program without a way back to them.
    m_quit->request(QuitFlow::Trigger::user);
    return m_quit->finished();
}

void AppDelegate::lastWindowClosed()
{
    if (m_quit->running())
        return;
    m_quit->request(QuitFlow::Trigger::lastWindow);
}

void AppDelegate::commitData(QSessionManager &manager)
{
    Q_UNUSED(manager)
    m_quit->saveNow();
}

void AppDelegate::endEditing()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (QWidget *focus = w->focusWidget())
            focus->clearFocus();
    }
}

void AppDelegate::saveGeometry()
{
    if (!m_window)
        return;
    QSettings settings;
    settings.setValue(QString::fromLatin1(kGeometryKey), m_window->saveGeometry());
    settings.sync();
}

QWidget *AppDelegate::dialogParent()
{
    if (!m_window)
        return nullptr;
    if (!m_window->isVisible())
        m_window->show();
    return m_window;
}
