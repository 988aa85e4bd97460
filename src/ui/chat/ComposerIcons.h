#pragma once

#include "theme/Theme.h"

#include <QIcon>
#include <QString>

// The symbols and the few semantic colours the composer, the chips and the welcome screen
// draw with.
namespace ComposerIcons {

[[nodiscard]] QIcon symbol(const QString &name, const QColor &tint, QSize size);
[[nodiscard]] const DynamicColor &tertiaryLabelColor();
[[nodiscard]] const DynamicColor &placeholderTextColor();
[[nodiscard]] const DynamicColor &systemRed();

} // namespace ComposerIcons
