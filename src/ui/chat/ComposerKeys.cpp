/*
 * Turns a key press into a command for the composer or for the message editor, without touching a
 * widget or keeping state. Both functions first reduce the modifiers, then test Return and the
 * keypad's Enter together.
 */
#include "ui/chat/ComposerKeys.h"

#include "ui/widgets/Keys.h"

namespace {

// The Russian layout's letter on the V key, in both cases: Qt reports letters as the code
// of the upper-case form, the text as typed.
constexpr char16_t kCyrillicEmUpper = u'\u041C';
constexpr char16_t kCyrillicEmLower = u'\u043C';

} // namespace

namespace ComposerKeys {

ComposerKey classify(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool enterToSend)
{
    const Qt::KeyboardModifiers held = Keys::commandModifiers(modifiers);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Control is tested before Shift, so Ctrl+Shift+Return acts as Ctrl+Return: a line break
        // with enterToSend on, a send with it off.
        if (held & Qt::ControlModifier)
            return enterToSend ? ComposerKey::newline : ComposerKey::send;
        return enterToSend && !(held & Qt::ShiftModifier) ? ComposerKey::send : ComposerKey::newline;
    }
    if (held == Qt::ControlModifier) {
        // Either the key code or the typed text is enough to recognise the letter.
        const bool pasteLetter = key == Qt::Key_V || key == kCyrillicEmUpper || key == kCyrillicEmLower ||
                                 text == QStringView(u"\u043C") || text == QStringView(u"\u041C");
        if (pasteLetter)
            return ComposerKey::paste;
    }
    return ComposerKey::other;
}

EditorKey classifyEditor(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held = Keys::commandModifiers(modifiers);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Exact comparisons, unlike the bit tests in classify: Ctrl+Shift+Return matches neither
        // and ends as other.
        if (held == Qt::NoModifier)
            return EditorKey::saveAndRerun;
        if (held == Qt::ShiftModifier)
            return EditorKey::newline;
        return EditorKey::other;
    }
    if (key == Qt::Key_Escape && held == Qt::NoModifier)
        return EditorKey::cancel;
    return EditorKey::other;
}

} // namespace ComposerKeys
