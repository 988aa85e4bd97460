#pragma once

#include <QIcon>

// The application's icon, in every size the hicolor theme gets, and its version.
namespace ShellResources {

[[nodiscard]] QIcon appIcon();
// The version the build was made from.
[[nodiscard]] QString version();

} // namespace ShellResources
