/*
 * Masks a modifier set down to Shift, Control, Alt and Meta.
 */
#include "ui/widgets/Keys.h"

namespace Keys {

Qt::KeyboardModifiers commandModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

} // namespace Keys
