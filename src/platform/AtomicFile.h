#pragma once

#include <QByteArray>
#include <QString>

// Crash-safe file replacement: the bytes go to a temporary file beside the target, are
// flushed to the disk and renamed over it, so the target is always either the complete
// old file or the complete new one.
namespace AtomicFile {

// Writes `bytes` to `path` with the given permission bits (owner-only by default). On a
// failure `error` gets a text and `errorNumber` the errno of the step that failed; nothing of
// the attempt is left behind.
[[nodiscard]] bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr, unsigned mode = 0600,
                         int *errorNumber = nullptr);

// The same for `name` (one component) in the folder opened as `dir`: the temporary file is
// made and renamed in that very folder, whatever its path leads to by now.
[[nodiscard]] bool writeAt(int dir, const QByteArray &name, const QByteArray &bytes, QString *error = nullptr,
                           unsigned mode = 0600, int *errorNumber = nullptr);

// Replaces `to` with the exact bytes of `from`. Tries a hard link first (no copy, and the
// later rename of `from` leaves the linked inode alone), else copies through write().
[[nodiscard]] bool replaceWithCopy(const QString &from, const QString &to);

} // namespace AtomicFile
