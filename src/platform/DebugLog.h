#pragma once

#include <QString>

// The debug log: while the environment variable QUENDRA_DEBUG is present, each write appends
// one line, the Unix time with three decimals, two spaces and the message, to "debug.log" in
// the shared data folder; otherwise writes do nothing. Any thread may write.
namespace DebugLog {

// Read once per process.
[[nodiscard]] bool enabled();
void write(const QString &message);

} // namespace DebugLog
