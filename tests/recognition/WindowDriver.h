#pragma once

#include "../e2e/DesktopSession.h"

#include <QProcess>
#include <QString>

class FakeModelServer;

// The real program in a real window on an X server of its own (DesktopSession), driven with
// xdotool: started on chosen processors (taskset), talking to a fake model server on
// 127.0.0.1. For the tests and benchmarks that send attachments the way a user does: Ctrl+O,
// the file's path typed into the file picker, the question typed, Return.
class WindowDriver final {
public:
    WindowDriver() = default;
    WindowDriver(const WindowDriver &) = delete;
    WindowDriver &operator=(const WindowDriver &) = delete;

    // Xvfb, xdotool and taskset are there and the X server runs; else why not.
    bool startDisplay(QString *why);
    // The program on `cpus` (taskset's list form, "0" or "2,3"; empty: any), with the fake
    // server as its one provider; true once its window is shown and the model list is in.
    bool startProgram(const QString &executable, const QString &cpus, FakeModelServer &server);
    // Ctrl+O, the path typed into the picker, Return: the file waits in the composer.
    bool attach(const QString &path);
    // The question typed and sent.
    void send(const QString &text);
    // Ctrl+Q and the program's end; its exit code, or -1 when it had to be killed.
    int quit(int timeoutMs = 20000);
    [[nodiscard]] QProcess &program() { return m_session.app(); }
    // The chats as the program last saved them.
    [[nodiscard]] QList<Conversation> savedChats() const { return m_session.savedChats(); }

private:
    DesktopSession m_session;
    QByteArray m_window;
};
