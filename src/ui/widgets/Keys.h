#pragma once

#include <Qt>

namespace Keys {

// The modifiers that choose a key's command: keypad and group-switch bits say nothing about
// which command was meant.
[[nodiscard]] Qt::KeyboardModifiers commandModifiers(Qt::KeyboardModifiers modifiers);

} // namespace Keys
