/*
 * Appends timestamped lines to a file opened anew for each message, so nothing stays buffered here
 * between calls.
 */
#include "platform/DebugLog.h"

#include "platform/DataPaths.h"

#include <QDateTime>
#include <QFile>

#include <mutex>

namespace DebugLog {

bool enabled()
{
    static const bool on = qEnvironmentVariableIsSet("QUENDRA_DEBUG");
    return on;
}

void write(const QString &message)
{
    if (!enabled())
        return;
    static std::mutex mutex;
    // Taken before the clock is read, so that lines from several threads follow the order of their
    // times.
    const std::lock_guard lock(mutex);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const QByteArray line = QByteArray::number(now, 'f', 3) + "  " + message.toUtf8() + '\n';
    QFile file(DataPaths::sharedDataDir() + QStringLiteral("/debug.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(line);
    }
}

} // namespace DebugLog
