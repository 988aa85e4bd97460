#pragma once

#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

// What a running process holds, read from /proc: the files it maps and its resident memory.
namespace ProcessMaps {

// The file names (no folder) of every file the process maps; empty when it cannot be read.
[[nodiscard]] QSet<QString> mappedFiles(qint64 pid);
// The files of the recognition stack among them (Tesseract, Leptonica, OpenCV, Poppler,
// libheif and its codecs, ZXing, protobuf, our media modules), sorted.
[[nodiscard]] QStringList recognitionStack(const QSet<QString> &files);
// True when some file's name starts with one of the prefixes.
[[nodiscard]] bool mapsAny(const QSet<QString> &files, const QStringList &prefixes);

struct Memory {
    double residentMB = -1;  // VmRSS
    double anonymousMB = -1; // RssAnon
    double fileMB = -1;      // RssFile
};
[[nodiscard]] Memory memory(qint64 pid);

// The environment for the desktop program started on a throw-away `home` (its own empty data,
// config and cache folders), offscreen, without the debug log.
[[nodiscard]] QProcessEnvironment desktopEnvironment(const QString &home);

} // namespace ProcessMaps
