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

QByteArray temporaryNameFor(const QByteArray &name)
{
    static std::atomic<unsigned> counter{0};
    return "." + name + ".tmp-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(counter.fetch_add(1));
}

// The same names and the same counter as a write's temporary file: a copy held beside a file
// while that file is written again must never be given the name the write then takes.
QByteArray temporaryPathFor(const QString &path)
{
    const QFileInfo info(path);
    return QFile::encodeName(info.absoluteDir().filePath(
        QFile::decodeName(temporaryNameFor(QFile::encodeName(info.fileName())))));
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
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // A folder that may be written but not listed still takes the file.
    int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        dir = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(error, errorNumber, "open");
    const bool written = writeAt(dir, QFile::encodeName(info.fileName()), bytes, error, mode, errorNumber);
    ::close(dir);
    return written;
}

bool writeAt(int dir, const QByteArray &name, const QByteArray &bytes, QString *error, unsigned mode, int *errorNumber)
{
    // A name taken already is left by an earlier process that had this one's number and
    // ended before it could remove it: the next name is free.
    QByteArray tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = temporaryNameFor(name);
        fd = mayTake(Step::create, tmp)
                 ? ::openat(dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode))
                 : -1;
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(error, errorNumber, "open");
    auto abandon = [&](const char *what) {
        fail(error, errorNumber, what);
        if (mayTake(Step::unlink, tmp))
            ::unlinkat(dir, tmp.constData(), 0);
        return false;
    };
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = mayTake(Step::write, tmp) ? ::write(fd, data, size_t(left)) : -1;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return abandon("write");
        }
        data += n;
        left -= n;
    }
    if (!mayTake(Step::sync, tmp) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return abandon("fsync");
    }
    // A file system that writes at close (NFS, a quota) reports its failure here.
    if (closeFile(fd, tmp) != 0)
        return abandon("close");
    if (!mayTake(Step::rename, name) || ::renameat(dir, tmp.constData(), dir, name.constData()) != 0)
        return abandon("rename");
    if (mayTake(Step::syncFolder, name))
        ::fsync(dir); // fails harmlessly on a descriptor that only names the folder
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
