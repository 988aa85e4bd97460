#pragma once

class QScrollBar;

// The scroll bar of the chat window's views: thin, without arrows, over a clear track, its
// handle a grey that reads on light and dark backgrounds alike.
namespace ThinScrollBar {

inline constexpr int kWidth = 10;

void apply(QScrollBar *bar);

} // namespace ThinScrollBar
