/*
 * Turns pasted picture bytes into a newly created file on disk. writePastedPicture settles on PNG
 * bytes and a time-based stem, writeNew tries names until an exclusive create succeeds, and
 * openFolder hands it a checked directory descriptor. The file is created, and removed after a
 * failed write, relative to that descriptor, so the checks keep holding if the path is later
 * pointed elsewhere. Nothing is remembered between calls: the folder path is derived and checked
 * again each time.
 */
#include "ui/chat/PasteFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PasteFiles {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Names tried after the plain one; more collisions than this in one millisecond mean
// something else is filling the folder.
constexpr int kMaxSuffix = 100;

QString folderPath()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    return cache + QStringLiteral("/Quendra");
}

// An open descriptor of the folder, never of something a link points to, owned by this
// user and closed to everyone else; -1 when that cannot be had.
int openFolder(const QString &path)
{
    if (path.isEmpty())
        return -1;
    const QByteArray native = QFile::encodeName(path);
    const QFileInfo info(path);
    // Makes just the parents; the last folder is left to mkdir so that it starts out with the
    // private mode instead of the default one.
    QDir().mkpath(info.absolutePath());
    if (::mkdir(native.constData(), kFolderMode) != 0 && errno != EEXIST)
        return -1;
    // EEXIST from mkdir does not tell what is there. O_DIRECTORY rejects a plain file and
    // O_NOFOLLOW a link as the last part of the path; fstat then examines the very folder that was
    // opened, not whatever the path names by then.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // The umask can narrow mkdir's mode and an older folder may have another one, so a difference
    // is corrected through the descriptor. The mask drops the file-type bits but keeps setuid,
    // setgid and sticky, so 02700 counts as different too.
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked: with 10 left and 4 written, the pointer moves on
        // by 4 and 6 remain. After EINTR the same range is tried again.
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

QString privateFolder()
{
    const QString path = folderPath();
    const int fd = openFolder(path);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

std::optional<QString> writeNew(const QString &stem, const QString &extension, const QByteArray &bytes)
{
    const QString folder = folderPath();
    const int dirFd = openFolder(folder);
    if (dirFd < 0)
        return std::nullopt;
    std::optional<QString> written;
    // n = 1 is the plain name, so the suffixes run from -2 to -101.
    for (int n = 1; n <= kMaxSuffix + 1 && !written; ++n) {
        const QString name = n == 1 ? stem + extension : stem + QLatin1Char('-') + QString::number(n) + extension;
        const QByteArray native = QFile::encodeName(name);
        // O_EXCL with O_CREAT refuses any existing entry, a dangling link included.
        const int fd =
            ::openat(dirFd, native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        const bool ok = writeAll(fd, bytes);
        // close can report a delayed write error, so it counts towards success as well.
        const bool closed = ::close(fd) == 0;
        if (ok && closed)
            written = folder + QLatin1Char('/') + name;
        else
            ::unlinkat(dirFd, native.constData(), 0);
        break;
    }
    ::close(dirFd);
    return written;
}

QString pasteStem(qint64 unixMilliseconds)
{
    return QStringLiteral("quendra-paste-") + QString::number(unixMilliseconds);
}

std::optional<QString> writePastedPicture(const QByteArray &png, const QImage &image, qint64 unixMilliseconds)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    QByteArray bytes;
    // Matching bytes are kept unchanged, with no decoding beyond the signature. With neither a
    // match nor an image, `bytes` stays empty and nothing is written.
    if (png.startsWith(signature)) {
        bytes = png;
    } else if (!image.isNull()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return std::nullopt;
    }
    if (bytes.isEmpty())
        return std::nullopt;
    return writeNew(pasteStem(unixMilliseconds), QStringLiteral(".png"), bytes);
}

} // namespace PasteFiles
