#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

std::atomic<StepHook> stepHook{nullptr};

// Asks the hook, if any; false (errno set) when the step is to fail.
bool mayTake(Step step, const QByteArray &path)
{
    const StepHook hook = stepHook.load(std::memory_order_acquire);
    if (!hook)
        return true;
    const int error = hook(step, path);
    if (error == 0)
        return true;
    errno = error;
    return false;
}

int openFile(const QByteArray &path, int flags, mode_t mode)
{
    if (!mayTake(Step::create, path))
        return -1;
    return ::open(path.constData(), flags, mode);
}

ssize_t writeSome(int fd, const QByteArray &path, const char *data, size_t size)
{
    if (!mayTake(Step::write, path))
        return -1;
    return ::write(fd, data, size);
}

int syncFile(int fd, const QByteArray &path)
{
    if (!mayTake(Step::sync, path))
        return -1;
    return ::fsync(fd);
}

int closeFile(int fd, const QByteArray &path)
{
    if (!mayTake(Step::close, path)) {
        // The descriptor goes all the same; only the outcome is the hook's.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return ::close(fd);
}

int renameFile(const QByteArray &from, const QByteArray &to)
{
    if (!mayTake(Step::rename, to))
        return -1;
    return ::rename(from.constData(), to.constData());
}

int linkFile(const QByteArray &from, const QByteArray &to)
{
    if (!mayTake(Step::link, to))
        return -1;
    return ::link(from.constData(), to.constData());
}

int unlinkFile(const QByteArray &path)
{
    if (!mayTake(Step::unlink, path))
        return -1;
    return ::unlink(path.constData());
}

QByteArray temporaryPathFor(const QString &path)
{
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    const QString name = QStringLiteral(".%1.tmp-%2-%3").arg(info.fileName()).arg(::getpid()).arg(counter.fetch_add(1));
    return QFile::encodeName(info.absoluteDir().filePath(name));
}

void syncDirectoryOf(const QString &path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    if (!mayTake(Step::syncFolder, dir))
        return;
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool fail(QString *error, int *errorNumber, const char *what)
{
    const int saved = errno;
    if (error)
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(saved)));
    if (errorNumber)
        *errorNumber = saved;
    return false;
}

} // namespace

void setStepHook(StepHook hook)
{
    stepHook.store(hook, std::memory_order_release);
}

bool write(const QString &path, const QByteArray &bytes, QString *error, unsigned mode, int *errorNumber)
{
    const QByteArray tmp = temporaryPathFor(path);
    const int fd = openFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        return fail(error, errorNumber, "open");
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = writeSome(fd, tmp, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(error, errorNumber, "write");
            ::close(fd);
            unlinkFile(tmp);
            return false;
        }
        data += n;
        left -= n;
    }
    if (syncFile(fd, tmp) != 0) {
        fail(error, errorNumber, "fsync");
        ::close(fd);
        unlinkFile(tmp);
        return false;
    }
    // A file system that writes at close (NFS, a quota) reports its failure here.
    if (closeFile(fd, tmp) != 0) {
        fail(error, errorNumber, "close");
        unlinkFile(tmp);
        return false;
    }
    if (renameFile(tmp, QFile::encodeName(path)) != 0) {
        fail(error, errorNumber, "rename");
        unlinkFile(tmp);
        return false;
    }
    syncDirectoryOf(path);
    return true;
}

bool replaceWithCopy(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // `to` may already be a link to `from` (a save that failed after the copy): then it holds
    // the bytes already, and a rename between two links of one file would do nothing, report
    // success and leave the temporary link behind.
    struct stat a {};
    struct stat b {};
    if (::stat(source.constData(), &a) == 0 && ::stat(target.constData(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return true;
    const QString held = holdCopy(from, to);
    if (held.isEmpty())
        return false;
    if (putInPlace(held, to))
        return true;
    remove(held);
    return false;
}

QString holdCopy(const QString &from, const QString &beside)
{
    const QByteArray tmp = temporaryPathFor(beside);
    if (linkFile(QFile::encodeName(from), tmp) == 0)
        return QFile::decodeName(tmp);
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    // The copy goes through a temporary name of its own and lands on `tmp` whole.
    const QString held = QFile::decodeName(tmp);
    return write(held, bytes) ? held : QString();
}

bool putInPlace(const QString &held, const QString &to)
{
    const QByteArray source = QFile::encodeName(held);
    const QByteArray target = QFile::encodeName(to);
    // A rename between two links of one file does nothing and reports success: `to` holds
    // the bytes already, and the held name must go.
    struct stat a {};
    struct stat b {};
    if (::stat(source.constData(), &a) == 0 && ::stat(target.constData(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        unlinkFile(source);
        return true;
    }
    if (renameFile(source, target) != 0)
        return false;
    syncDirectoryOf(to);
    return true;
}

bool moveAside(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // link + unlink instead of rename: link fails when the target exists, so nothing is ever
    // overwritten. Between the two steps both names hold the file, which loses nothing.
    if (linkFile(source, target) == 0) {
        if (unlinkFile(source) == 0) {
            syncDirectoryOf(to);
            return true;
        }
        unlinkFile(target);
        return false;
    }
    // A file system without hard links: a rename that refuses to replace, as link does.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV)
        return false;
    if (!mayTake(Step::rename, target) ||
        ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0)
        return false;
    syncDirectoryOf(to);
    return true;
}

bool remove(const QString &path)
{
    return unlinkFile(QFile::encodeName(path)) == 0;
}

} // namespace AtomicFile
