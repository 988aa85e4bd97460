#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The symbol images of the settings window, by the system symbol names the window uses
// ("paintbrush", "gear", "trash", ...), drawn in one colour. Every lookup of the window goes
// through here. An unknown name gives a null icon (a tab without an image).
namespace SettingsIcons {

[[nodiscard]] QIcon icon(const QString &symbol, const QColor &color, int size = 24);

} // namespace SettingsIcons
