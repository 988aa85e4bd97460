#pragma once

#include <QString>

// Where the data folder lives: $XDG_DATA_HOME (default ~/.local/share) + "/Quendra".
namespace DataPaths {

[[nodiscard]] QString defaultDataDir();

// Creates the folder (0700) with its parents. When nothing exists at `dir` and the
// predecessor's folder "Velmarok" exists beside it, copies that folder over first.
// Failures are silent: later reads find nothing and later writes fail.
void prepareDataDir(const QString &dir);

// The process's data folder: the one configured before first use, else defaultDataDir();
// prepared at first use and fixed from then on. The shared store and the debug log use it.
[[nodiscard]] QString sharedDataDir();
// Takes effect only before the first sharedDataDir(); an empty path keeps the default.
void configureSharedDataDir(const QString &dir);

// What a failed write into the data folder means, for the user ("на диске нет места").
[[nodiscard]] QString describeWriteError(int errorNumber);

} // namespace DataPaths
