#pragma once

#include <QMainWindow>

#include <functional>

class AppStore;
class MainSplitViewController;
class QLabel;
class QVBoxLayout;

// The main window, "Квендра": the main menu and the split view of sidebar and chat pane,
// with the window's own warnings above them: a lasting one while the data cannot be saved
// (or the start could not lock the data folder), and notices the user closes.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(AppStore &store, QWidget *parent = nullptr);

    [[nodiscard]] MainSplitViewController *splitView() const { return m_split; }

    // Asked when the window is about to close; false keeps it open.
    std::function<bool()> mayClose;

    // The lasting warning holds one paragraph per source, in the order they came; the empty
    // text removes that source's paragraph, and the banner goes with the last one.
    void setWarning(const QString &source, const QString &text);
    // What the lasting warning says, or empty while it is hidden.
    [[nodiscard]] QString warningText() const;
    // A notice shown until the user closes it.
    void addNotice(const QString &text);
    // The notices still shown, oldest first.
    [[nodiscard]] QStringList notices() const;

    static constexpr int kWidth = 1100;
    static constexpr int kHeight = 760;
    // The close button of every notice.
    static constexpr const char *kNoticeCloseName = "noticeClose";

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    MainSplitViewController *m_split = nullptr;
    QVBoxLayout *m_banners = nullptr;
    QWidget *m_warning = nullptr;
    QLabel *m_warningLabel = nullptr;
    QList<std::pair<QString, QString>> m_warnings;
};
