#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

// The window's symbol images: SVG icons bundled in a Qt resource under the names of the
// platform symbols they stand for ("doc.on.doc", "trash", "arrow.up.circle.fill", ...),
// tinted with one colour at run time. Pixmaps are cached per name, colour, size and device
// pixel ratio. An unknown name gives a null pixmap or icon (an empty image), never a failure.
namespace Icons {

// Every bundled name, sorted.
[[nodiscard]] QStringList names();
[[nodiscard]] bool has(const QString &name);

// The icon drawn into a square of `size` logical pixels (or the given size, aspect kept and
// centred) at `devicePixelRatio`, every painted pixel in `color` with the icon's own alpha.
[[nodiscard]] QPixmap pixmap(const QString &name, const QColor &color, QSize size, qreal devicePixelRatio = 1.0);

// A QIcon that renders the tinted symbol at whatever size and ratio a widget asks for;
// the disabled mode is drawn at a third of the colour's alpha.
[[nodiscard]] QIcon icon(const QString &name, const QColor &color);

// Drops the cached pixmaps (the cache is bounded; tests use this to start clean).
void clearCache();
[[nodiscard]] qsizetype cacheSize();

} // namespace Icons
