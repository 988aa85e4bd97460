/*
 * Derives the send button's tool tip and spoken name from its mode, with enterToSend choosing the
 * shortcut named in the tool tip.
 */
#include "ui/chat/SendLook.h"

QString SendLook::toolTip() const
{
    switch (mode) {
    case Mode::stopGeneration:
        return QStringLiteral("Остановить генерацию");
    case Mode::stopRecognition:
        return QStringLiteral("Остановить распознавание");
    case Mode::send:
        break;
    }
    return enterToSend ? QStringLiteral("Отправить (Enter)") : QStringLiteral("Отправить (Ctrl+Enter)");
}

QString SendLook::accessibleName() const
{
    // Both stop modes share one spoken name; the tool tip tells them apart.
    return mode == Mode::send ? QStringLiteral("Отправить") : QStringLiteral("Остановить");
}
