#pragma once

#include <QString>
#include <Qt>

// What a key does in the composer.
enum class ComposerKey {
    send,    // send the message
    newline, // insert a line break
    paste,   // the paste key: attachments first, else the ordinary paste
    other    // the text field's own handling
};

namespace ComposerKeys {

// Return sends when `enterToSend` is on and Shift is not held; with it off, Ctrl+Return
// sends. Ctrl+V (also on the Russian layout, where the key gives "м") is the paste key;
// Ctrl+Shift+V and Shift+Insert are not.
[[nodiscard]] ComposerKey classify(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool enterToSend);

} // namespace ComposerKeys
