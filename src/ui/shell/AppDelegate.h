#pragma once

#include "ui/AppActions.h"
#include "ui/shell/MainMenu.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

class AppStore;
class ChatContainerViewController;
class MainWindow;
class QAction;
class QSessionManager;
class QuitFlow;
class SettingsWindowController;
class ThemeApplier;

// The desktop application: builds the main window with its menu when launching finishes,
// serves the application-wide actions (menus, sidebar and pane buttons), raises the window
// when another start asks, and ends every run through the quit flow.
class AppDelegate final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDelegate)

public:
    explicit AppDelegate(AppStore &store, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Builds and shows the main window.
    void applicationDidFinishLaunching();
    // A lasting warning of the start (the lock file could not be made), shown in the main
    // window with the others; before the window exists it waits for it.
    void setStartWarning(const QString &source, const QString &text);

    [[nodiscard]] MainWindow *window() const;
    [[nodiscard]] QuitFlow *quitFlow() const { return m_quit; }

    void handleAction(AppActions::Action action);
    void handleCommand(MainMenu::Command command);
    // Brings the main window to the front (another start asked for it).
    void raiseWindow();
    // The settings window shown by "Настройки…" (tests give one over their own store);
    // the run's shared one when none is set.
    void setSettingsController(SettingsWindowController *controller) { m_settings = controller; }

    // Session end: writes everything at once; the session ends the program after it.
    void commitData(QSessionManager &manager);

    // A window of `size` centred on `screen` (its available area).
    [[nodiscard]] static QRect centredFrame(QSize size, const QRect &screen);

    // Qt settings key of the main window's geometry.
    static constexpr const char *kGeometryKey = "MainWindow";

private:
    // The window's chat pane, while the window exists.
    [[nodiscard]] ChatContainerViewController *chatPane() const;
    void focusComposer();
    bool mainWindowMayClose();
    void lastWindowClosed();
    void endEditing();
    void saveGeometry();
    QWidget *dialogParent();

    AppStore &m_store;
    QPointer<MainWindow> m_window;
    QuitFlow *m_quit = nullptr;
    SettingsWindowController *m_settings = nullptr;
    // Gives the memory that a load or a save freed back to the system, once saves pause.
    QTimer m_trimTimer;
    // The menu's actions that work in every window.
    QList<QAction *> m_everyWindowActions;
    QList<std::pair<QString, QString>> m_startWarnings;
};
