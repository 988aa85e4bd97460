#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class AppStore;
class QActionGroup;
class QScrollArea;
class QStackedWidget;
class QToolBar;
class SettingsTab;

// The settings window: seven tabs as toolbar items over a stack, each tab made when it is
// first shown, the window sized to the tab. Closing only hides it; showing it again brings
// back the tab chosen last.
class SettingsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    static constexpr int kTabCount = 7;
    static constexpr int kProvidersTab = 2;

    explicit SettingsWindow(AppStore &store, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    [[nodiscard]] int currentTab() const { return m_current; }
    void selectTab(int index);
    // The tab at `index`, made now when it has not been shown yet.
    [[nodiscard]] SettingsTab *tab(int index);
    // The tab at `index` when it has been made, else null.
    [[nodiscard]] SettingsTab *loadedTab(int index) const;
    [[nodiscard]] QToolBar *toolBar() const { return m_toolBar; }

    // The tabs' labels and symbol names, in order.
    [[nodiscard]] static QString tabLabel(int index);
    [[nodiscard]] static QString tabSymbol(int index);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyIcons();
    void fitToTab();

    AppStore &m_store;
    QToolBar *m_toolBar = nullptr;
    QActionGroup *m_tabActions = nullptr;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<QPointer<SettingsTab>> m_tabs;
    int m_current = 0;
    bool m_restoringTitle = false;
};

// Owns the one settings window of the run, made at first use over the shared store.
class SettingsWindowController final {
public:
    [[nodiscard]] static SettingsWindowController &shared();

    // A controller over another store (tests).
    explicit SettingsWindowController(AppStore &store);
    ~SettingsWindowController();
    SettingsWindowController(const SettingsWindowController &) = delete;
    SettingsWindowController &operator=(const SettingsWindowController &) = delete;

    // Shows the window (the same one every time) with its title, centred on the screen
    // again, raised and active.
    void showWindow();
    [[nodiscard]] SettingsWindow *window() const { return m_window.get(); }

private:
    std::unique_ptr<SettingsWindow> m_window;
};
