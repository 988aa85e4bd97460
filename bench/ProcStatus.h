#pragma once

#include <QByteArray>
#include <QFile>

// A "Name:  value kB" field of a /proc file such as /proc/self/status or
// /proc/self/smaps_rollup, in KiB, or -1 when it cannot be read.
inline qint64 procFieldKiB(const QString &path, const char *field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1 when it cannot be read.
inline qint64 statusKiB(const char *field)
{
    return procFieldKiB(QStringLiteral("/proc/self/status"), field);
}
