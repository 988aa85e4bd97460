#pragma once

#include <QMainWindow>

#include <functional>

class AppStore;
class MainSplitViewController;

// The main window, "Квендра": the main menu and the split view of sidebar and chat pane.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(AppStore &store, QWidget *parent = nullptr);

    [[nodiscard]] MainSplitViewController *splitView() const { return m_split; }

    // Asked when the window is about to close; false keeps it open.
    std::function<bool()> mayClose;

    static constexpr int kWidth = 1100;
    static constexpr int kHeight = 760;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    MainSplitViewController *m_split = nullptr;
};
