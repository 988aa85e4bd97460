#include "ui/shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

const QByteArray kRaise = "raise\n";

} // namespace

SingleInstance::SingleInstance(QString dataDir, QObject *parent)
    : QObject(parent)
    , m_dataDir(std::move(dataDir))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lockPath() const
{
    return m_dataDir + QStringLiteral("/.quendra.lock");
}

QString SingleInstance::socketPath() const
{
    // One socket per user and data folder, in the user's private runtime folder; the folder's
    // path is hashed, so any path makes a short, plain name.
    const QString canonical = QFileInfo(m_dataDir).canonicalFilePath();
    const QByteArray key = (canonical.isEmpty() ? m_dataDir : canonical).toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/quendra-%1-%2.socket").arg(::getuid()).arg(hash);
}

SingleInstance::Claim SingleInstance::claim()
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: a lock counts as left behind only when its process is gone.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        const QLockFile::LockError error = m_lock->error();
        m_lock.reset();
        return error == QLockFile::LockFailedError ? Claim::secondary : Claim::unavailable;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    // We hold the lock, so a socket file left there belongs to no running instance.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Claim::primary;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A short request only; anything longer or different is dropped with the connection.
            if (socket->bytesAvailable() < kRaise.size())
                return;
            const QByteArray request = socket->read(kRaise.size());
            if (request == kRaise)
                Q_EMIT raiseRequested();
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askPrimaryToRaise(int timeoutMs)
{
    // The primary may hold the lock a moment before it listens: try until the time is up.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(1, timeoutMs - clock.elapsed())))) {
            socket.write(kRaise);
            const bool sent = socket.waitForBytesWritten(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}
