/*
 * Turns the text of /proc/<pid>/maps and /proc/<pid>/status into file names and megabytes, and
 * builds the environment for a child process. A process that can't be read yields empty text,
 * which the parsers turn into an empty set or untouched defaults, not an error. The name set from
 * the maps is what the prefix checks work on.
 */
#include "support/ProcessMaps.h"

#include <QFile>

#include <algorithm>

namespace ProcessMaps {

namespace {

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QStringList &stackPrefixes()
{
    static const QStringList prefixes{
        QStringLiteral("libtesseract"),     QStringLiteral("liblept"),          QStringLiteral("libopencv_"),
        QStringLiteral("libpoppler"),       QStringLiteral("libheif"),          QStringLiteral("libx265"),
        QStringLiteral("libde265"),         QStringLiteral("libZXing"),         QStringLiteral("libprotobuf"),
        QStringLiteral("libquendra_pages"), QStringLiteral("libquendra_vision")};
    return prefixes;
}

} // namespace

QSet<QString> mappedFiles(qint64 pid)
{
    QSet<QString> files;
    for (const QByteArray &line : procFile(pid, "maps").split('\n')) {
        // address perms offset dev inode path: the path is what follows the inode.
        const qsizetype slash = line.indexOf('/');
        // Anonymous memory and entries such as [heap] have no slash and are skipped.
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash).trimmed();
        // A library is usually mapped in several segments; the set keeps its name once.
        files.insert(QString::fromLocal8Bit(path.mid(path.lastIndexOf('/') + 1)));
    }
    return files;
}

bool mapsAny(const QSet<QString> &files, const QStringList &prefixes)
{
    // Matches from the start of the name, so "libheif" finds "libheif.so.1"; an empty set or
    // prefix list gives false.
    return std::any_of(files.begin(), files.end(), [&prefixes](const QString &file) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&file](const QString &prefix) { return file.startsWith(prefix); });
    });
}

QStringList recognitionStack(const QSet<QString> &files)
{
    QStringList out;
    for (const QString &file : files) {
        if (mapsAny({file}, stackPrefixes()))
            out.append(file);
    }
    // A QSet has no fixed order, so sorting makes the result comparable.
    out.sort();
    return out;
}

Memory memory(qint64 pid)
{
    // Fields whose line is absent stay at -1, which tells "unknown" from zero.
    Memory out;
    for (const QByteArray &line : procFile(pid, "status").split('\n')) {
        const auto value = [&line] {
            // The kernel reports kB: "VmRSS: 20480 kB" gives 20480 / 1024 = 20 MB.
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        };
        if (line.startsWith("VmRSS:"))
            out.residentMB = value();
        else if (line.startsWith("RssAnon:"))
            out.anonymousMB = value();
        else if (line.startsWith("RssFile:"))
            out.fileMB = value();
    }
    return out;
}

QProcessEnvironment desktopEnvironment(const QString &home)
{
    // Starts from the caller's environment so that PATH and the like survive; the debug variable
    // could be inherited too, hence its removal below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QUENDRA_DEBUG"));
    return env;
}

} // namespace ProcessMaps
