#pragma once

#include <QRect>
#include <QSize>

// The geometry inside the composer box: the text, the send button at the bottom right and
// the attach button left of it.
struct ComposerGeometry {
    QRect text;
    QRect send;
    QRect attach;

    [[nodiscard]] static ComposerGeometry of(QSize box);
    // The box's height for text whose laid-out lines are `usedHeight` tall.
    [[nodiscard]] static int heightFor(double usedHeight);

    static constexpr int kMinHeight = 46;
    static constexpr int kMaxHeight = 220;
    static constexpr int kSendSide = 28;
    static constexpr int kAttachSide = 24;
    // The text sits 14 from the box's top and left edges, as the placeholder does, and keeps
    // 14 below its last line: 6 of the field's frame in the box plus 8 inside it.
    static constexpr int kFieldInsetX = 8;
    static constexpr int kFieldInsetY = 6;
    static constexpr int kTextInsetX = 6;
    static constexpr int kTextInsetY = 8;
};
