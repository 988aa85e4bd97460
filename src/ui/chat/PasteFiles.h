#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Files the program makes for itself, such as pasted pictures. The shared temporary folder
// would let another user of the machine plant a file or a link under a name we can predict,
// so they live in a folder of the user's own (mode 0700, under the user's cache folder) and
// every file is created new (mode 0600); an existing name, link or not, is never written.
namespace PasteFiles {

// The private folder, made on first use; empty when it cannot be made or is not a folder
// of this user's own (a link in its place, another owner).
[[nodiscard]] QString privateFolder();

// Writes `bytes` to a new file "<stem><extension>" in the private folder, or
// "<stem>-2<extension>", "<stem>-3<extension>"… when the name is taken. The path written,
// or nothing (no folder, no free name, a failed write leaves no file behind).
// Safe to call from any thread.
[[nodiscard]] std::optional<QString> writeNew(const QString &stem, const QString &extension, const QByteArray &bytes);

// "quendra-paste-" followed by the Unix time in whole milliseconds.
[[nodiscard]] QString pasteStem(qint64 unixMilliseconds);

// Saves a pasted picture as "quendra-paste-<ms>.png": the clipboard's own PNG bytes when it
// offered them (checked to be PNG), else `image` encoded. Encoding a screenshot takes a
// while: call this off the GUI thread. The path written, or nothing.
[[nodiscard]] std::optional<QString> writePastedPicture(const QByteArray &png, const QImage &image,
                                                        qint64 unixMilliseconds);

} // namespace PasteFiles
