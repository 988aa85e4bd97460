/*
 * Picks the data folder once per process and fills it from the predecessor's folder when it does
 * not exist yet. The first sharedDataDir() call takes the path that configureSharedDataDir()
 * stored, or else the default, prepares it and keeps it in a static; a later configure call
 * changes only the stored string. Results of the folder and permission calls are ignored, so a
 * returned path does not prove that the folder exists.
 */
#include "platform/DataPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace DataPaths {

namespace {

constexpr QFileDevice::Permissions kOwnerDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QFile::setPermissions(to, kOwnerDir);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        if (info.isSymLink())
            continue; // a link could point anywhere; the data files are plain files
        if (info.isDir()) {
            QDir().mkpath(target);
            QFile::setPermissions(target, kOwnerDir);
        } else if (QFile::copy(path, target)) {
            // QFile::copy() gives the new file the source's permissions, so they are narrowed
            // afterwards. It never overwrites: a target that exists makes it return false and
            // keeps its own permissions.
            QFile::setPermissions(target, kOwnerFile);
        }
    }
}

QString &configuredDir()
{
    static QString dir;
    return dir;
}

} // namespace

QString defaultDataDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Quendra");
}

void prepareDataDir(const QString &dir)
{
    const QFileInfo info(dir);
    // A dangling link has exists() false but isSymLink() true: it counts as present, and nothing
    // is copied.
    if (!info.exists() && !info.isSymLink()) {
        const QString predecessor = info.absolutePath() + QStringLiteral("/Velmarok");
        if (QFileInfo(predecessor).isDir())
            copyTree(predecessor, dir);
    }
    // Runs for an existing folder too: mkpath() then changes nothing, but the permissions are
    // narrowed to the owner again.
    QDir().mkpath(dir);
    QFile::setPermissions(dir, kOwnerDir);
}

QString sharedDataDir()
{
    // The initialiser runs once even when several threads arrive together; the others wait for it.
    static const QString path = [] {
        const QString chosen = configuredDir().isEmpty() ? defaultDataDir() : configuredDir();
        prepareDataDir(chosen);
        return chosen;
    }();
    return path;
}

void configureSharedDataDir(const QString &dir)
{
    configuredDir() = dir;
}

QString describeWriteError(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EDQUOT:
        return QStringLiteral("превышена дисковая квота");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка данных не найдена");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода диска");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    default:
        return QStringLiteral("ошибка записи (%1)").arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
    }
}

} // namespace DataPaths
