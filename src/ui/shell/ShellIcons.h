#pragma once

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QString>

class QPainter;

// The few symbols the window's shell draws (pin, trash, new chat, settings), drawn as
// paths in one colour so they follow the appearance.
namespace ShellIcons {

// Draws the symbol `name` ("pin.fill", "trash", "square.and.pencil", "gearshape") into
// `rect`; an unknown name draws nothing.
void paint(QPainter *painter, const QString &name, const QRectF &rect, const QColor &color);
// The symbol as an icon of `size` logical pixels for buttons.
[[nodiscard]] QIcon icon(const QString &name, int size, const QColor &color);

} // namespace ShellIcons
