#pragma once

#include <QString>
#include <QStringList>

// Where a path the agent names really leads, and which places are closed or need the user's
// consent: shared by the file tools and the judge of shell commands.
namespace AgentPaths {

// A path as written (made absolute, "." and ".." taken lexically) and where the kernel
// would take it, symbolic links resolved.
struct Target {
    QString lexical;
    QString resolved;
};

// `absolute` with every symbolic link resolved, the last component's only when `followLast`;
// ".." is taken after the link before it, as the kernel does. Components that do not exist
// are kept as written.
[[nodiscard]] QString resolve(const QString &absolute, bool followLast = true);
[[nodiscard]] Target locate(const QString &absolute, bool followLast = true);

// `path` is `folder` or lies below it (both absolute and clean).
[[nodiscard]] bool isInside(const QString &path, const QString &folder);
// The target lies in the folder, judged by where it really leads.
[[nodiscard]] bool isInside(const Target &target, const QString &folder);

// Keys, passwords and browser data, and other processes' memory and environment: never read.
[[nodiscard]] bool isSecretStore(const Target &target);
// Start-up, autostart and credential files (and the secret stores): changing them asks even
// inside the work folder.
[[nodiscard]] bool isProtected(const Target &target);
// A device node other than the harmless ones (null, zero, random, the standard streams, the terminal).
[[nodiscard]] bool isDevice(const Target &target);
// The null device, the standard streams, the terminal and the like: writing there keeps nothing.
[[nodiscard]] bool isHarmlessDevice(const Target &target);

// A path pattern (absolute, split at "/", each component in fnmatch(3) form; "**" is any run of
// components) that could name a secret store (`secretOnly`) or any protected place, or a
// path below one; with `orAbove`, also a folder that holds one. Names beginning with "." match
// a wildcard only with `dotGlob`, as in the shells.
[[nodiscard]] bool patternMayReach(const QStringList &components, bool secretOnly, bool orAbove, bool dotGlob);
// The end of a path whose beginning is not known (a variable, a folder the judge lost track
// of): whether it can be the way into such a place, its own last name included.
[[nodiscard]] bool tailMayReach(const QStringList &tail, bool secretOnly, bool dotGlob);

// A file of the home folder's own: at its top level, in one of its hidden folders, or in one
// of the desktop's user folders (documents, pictures, downloads…).
[[nodiscard]] bool isHomeOwnFile(const Target &target);

// A NUL, another control character, or a direction override that could make a path read
// differently from what it is.
[[nodiscard]] bool hasControlCharacters(const QString &path);

// The secret stores and the start-up and credential places as they are now: absolute paths
// that exist, patterns expanded, each also where its links lead. What the sandbox of the
// shell hides or keeps read-only, and what the file tools know again by device and inode.
[[nodiscard]] QStringList existingSecretStores();
[[nodiscard]] QStringList existingProtectedPaths(); // the secret stores left out

} // namespace AgentPaths
