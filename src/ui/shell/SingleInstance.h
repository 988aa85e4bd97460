#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One desktop instance per data folder: two would rewrite one chat file from two memories
// and drop each other's chats. The first takes a lock file in the data folder (a lock left by
// a process that is gone counts as free) and listens on a local socket; a later start finds
// the lock, asks the first to raise its window and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    enum class Claim { primary, secondary, unavailable };

    explicit SingleInstance(QString dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening (primary), finds another instance holding it
    // (secondary), or cannot tell (unavailable: the lock file cannot be made).
    Claim claim();
    // After an unavailable claim: what went wrong and what it means, for the user.
    [[nodiscard]] QString problem() const { return m_problem; }
    // As a secondary: asks the primary to raise its window. Waits at most `timeoutMs`;
    // false when the primary could not be reached.
    bool askPrimaryToRaise(int timeoutMs = 3000);

    [[nodiscard]] QString lockPath() const;
    [[nodiscard]] QString socketPath() const;

Q_SIGNALS:
    void raiseRequested();

private:
    void acceptConnections();

    QString m_dataDir;
    QString m_problem;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
