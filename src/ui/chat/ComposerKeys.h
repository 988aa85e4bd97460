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

// What a key does in the editor of a message being edited.
enum class EditorKey {
    saveAndRerun, // Return: "Сохранить и заново"
    newline,      // Shift+Return: a line break
    cancel,       // Escape: "Отмена"
    other
};

namespace ComposerKeys {

// Return sends when `enterToSend` is on and Shift is not held; with it off, Ctrl+Return
// sends. Ctrl+V (also on the Russian layout, where the key gives "м") is the paste key;
// Ctrl+Shift+V and Shift+Insert are not.
[[nodiscard]] ComposerKey classify(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool enterToSend);

// Return saves and asks for a new answer, Shift+Return breaks the line, Escape cancels.
// Other modifiers leave the key to the field.
[[nodiscard]] EditorKey classifyEditor(int key, Qt::KeyboardModifiers modifiers);

} // namespace ComposerKeys
