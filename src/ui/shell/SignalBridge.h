#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, kill, a service manager's stop) into a Qt signal
// on the GUI thread, so they end the program through the quit flow instead of cutting it
// off before the final save. The handler only writes the signal's number to a pipe. A second
// signal once the files are written ends the process at once.
class SignalBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalBridge)

public:
    explicit SignalBridge(QObject *parent = nullptr);
    ~SignalBridge() override;

    // Installs the handlers; false when the pipe or a handler could not be set up.
    bool install();

    // The quit flow has written every file: from now on a second signal exits the process
    // directly with status 0.
    static void setFilesWritten(bool written);
    // How many of the three signals arrived since install().
    [[nodiscard]] static int received();

Q_SIGNALS:
    void signalReceived(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
