#include "ui/shell/SingleInstance.h"

#include "platform/DataPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray kRaise = "raise\n";

// QLockFile tells only "permission" or "unknown": a file written beside the lock finds the
// errno behind it (a full disk lets the lock file be made but not written).
int probeWrite(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/.quendra.lock-probe-%1").arg(::getpid()));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::write(fd, "1", 1) != 1 || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    ::close(fd);
    ::unlink(path.constData());
    return error;
}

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
        if (error == QLockFile::LockFailedError)
            return Claim::secondary;
        int number = probeWrite(m_dataDir);
        if (number == 0)
            number = error == QLockFile::PermissionError ? EACCES : EIO;
        m_problem = QStringLiteral("Не удалось создать файл блокировки %1: %2. Второй запуск программы не будет "
                                   "замечен, и два окна могут затереть чаты друг друга")
                        .arg(lockPath(), DataPaths::describeWriteError(number));
        return Claim::unavailable;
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
