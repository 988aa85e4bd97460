/*
 * Computes the composer box's child rectangles and its height from plain sizes, with no widget
 * involved.
 */
#include "ui/chat/ComposerGeometry.h"

#include <algorithm>
#include <cmath>

ComposerGeometry ComposerGeometry::of(QSize box)
{
    ComposerGeometry g;
    g.send = QRect(box.width() - 10 - kSendSide, box.height() - 9 - kSendSide, kSendSide, kSendSide);
    // The +1 offsets QRect::center() rounding down: in a box 46 high, send spans 9 to 36 and
    // attach 11 to 34, sharing one middle.
    g.attach =
        QRect(g.send.left() - 10 - kAttachSide, g.send.center().y() - kAttachSide / 2 + 1, kAttachSide, kAttachSide);
    g.text = QRect(kFieldInsetX, kFieldInsetY, std::max(0, g.attach.left() - 8 - kFieldInsetX),
                   std::max(0, box.height() - 2 * kFieldInsetY));
    return g;
}

int ComposerGeometry::heightFor(double usedHeight)
{
    const int content = int(std::ceil(std::max(0.0, usedHeight)));
    return std::clamp(content + 2 * (kFieldInsetY + kTextInsetY), kMinHeight, kMaxHeight);
}
