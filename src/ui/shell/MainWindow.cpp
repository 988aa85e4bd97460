#include "ui/shell/MainWindow.h"

#include "ui/shell/MainSplitViewController.h"

#include <QCloseEvent>

MainWindow::MainWindow(AppStore &store, QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Квендра"));
    m_split = new MainSplitViewController(store, this);
    setCentralWidget(m_split);
    resize(kWidth, kHeight);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
