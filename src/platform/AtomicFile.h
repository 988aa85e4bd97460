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

// The two halves of replaceWithCopy(), for a caller that decides in between: holdCopy() gives
// the bytes of `from` as they are now a temporary name of their own in the folder of `beside`
// (a hard link, else a copy on the disk), or the empty text when it cannot;
// putInPlace() renames that over `to`. A temporary name a crash leaves behind is one that
// every start removes.
[[nodiscard]] QString holdCopy(const QString &from, const QString &beside);
[[nodiscard]] bool putInPlace(const QString &held, const QString &to);

// Moves `from` to `to`, never over a file that exists there (another process may race us to
// the name): false, with `from` still in place, when `to` exists or the move failed.
[[nodiscard]] bool moveAside(const QString &from, const QString &to);

// Removes one file (a temporary one that a crash left behind).
bool remove(const QString &path);

// The steps by which the functions above change the folder, one system call each.
enum class Step { create, write, sync, close, rename, link, unlink, syncFolder };

// What a failing or dying disk does to a save can only be tried step by step: a hook, when
// set, is asked before every step with the path it changes (the temporary file for create,
// write, sync and close) and returns 0 to let it happen or an errno to make it fail with that
// error without happening. Process-wide; the program never sets one.
using StepHook = int (*)(Step step, const QByteArray &path);
void setStepHook(StepHook hook);

} // namespace AtomicFile
