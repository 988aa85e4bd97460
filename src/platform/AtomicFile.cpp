#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

QByteArray temporaryPathFor(const QString &path)
{
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    const QString name = QStringLiteral(".%1.tmp-%2-%3").arg(info.fileName()).arg(::getpid()).arg(counter.fetch_add(1));
    return QFile::encodeName(info.absoluteDir().filePath(name));
}

QByteArray temporaryNameFor(const QByteArray &name)
{
    static std::atomic<unsigned> counter{0};
    return "." + name + ".tmp-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(counter.fetch_add(1));
}

void syncDirectoryOf(const QString &path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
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
    const QByteArray tmp = temporaryNameFor(name);
    const int fd = ::openat(dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        return fail(error, errorNumber, "open");
    auto abandon = [&](const char *what) {
        fail(error, errorNumber, what);
        ::unlinkat(dir, tmp.constData(), 0);
        return false;
    };
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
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
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return abandon("fsync");
    }
    // A file system that writes at close (NFS, a quota) reports its failure here.
    if (::close(fd) != 0)
        return abandon("close");
    if (::renameat(dir, tmp.constData(), dir, name.constData()) != 0)
        return abandon("rename");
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
    const QByteArray tmp = temporaryPathFor(to);
    if (::link(source.constData(), tmp.constData()) == 0) {
        const bool renamed = ::rename(tmp.constData(), target.constData()) == 0;
        // Gone after a real rename; still there when the two names were one file after all.
        ::unlink(tmp.constData());
        if (renamed) {
            syncDirectoryOf(to);
            return true;
        }
    }
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return write(to, bytes);
}

} // namespace AtomicFile
