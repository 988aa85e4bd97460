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
    const QByteArray tmp = temporaryPathFor(path);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        return fail(error, errorNumber, "open");
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(error, errorNumber, "write");
            ::close(fd);
            ::unlink(tmp.constData());
            return false;
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd) != 0) {
        fail(error, errorNumber, "fsync");
        ::close(fd);
        ::unlink(tmp.constData());
        return false;
    }
    // A file system that writes at close (NFS, a quota) reports its failure here.
    if (::close(fd) != 0) {
        fail(error, errorNumber, "close");
        ::unlink(tmp.constData());
        return false;
    }
    if (::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        fail(error, errorNumber, "rename");
        ::unlink(tmp.constData());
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
