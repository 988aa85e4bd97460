#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>

#include <optional>

// The chat pane's frames as pure functions: sizes in, rectangles out, so tests check them
// as tables without showing a widget. Units are logical pixels (the layout's points).
namespace PaneGeometry {

// The window manager draws the title bar above the pane: nothing to leave free under it.
inline constexpr int kTitleBarInset = 0;
inline constexpr int kTopBarHeight = 48;
inline constexpr int kComposerMargin = 16;
inline constexpr int kComposerMinHeight = 46;
inline constexpr int kComposerMaxHeight = 220;
inline constexpr int kStripGap = 6;
inline constexpr int kListGap = 4;
// Toasts and the recognition pill: their top below the pane's top.
inline constexpr int kToastTop = 44;
inline constexpr int kToastHeight = 28;
inline constexpr int kToastPadding = 14;

struct PaneFrames {
    QRect topBar;
    QRect scroll;
    QRect strip;
    QRect composerBox;
    bool operator==(const PaneFrames &) const = default;
};

// The pane's four areas for a root size, the composer's wanted height (clamped to 46..220)
// and the attachment strip's height (0 while empty).
[[nodiscard]] PaneFrames paneFrames(QSize root, int composerHeight, int stripHeight);

// A toast pill for a text of the given fitted width, centred in the pane's width.
[[nodiscard]] QRect toastFrame(int rootWidth, int textWidth);

// The central column the cards stand in.
struct CardColumn {
    double maxWidth = 0;  // assistant cards (and system messages)
    double userWidth = 0; // user bubbles
    double left = 0;
    double right = 0;
    bool operator==(const CardColumn &) const = default;
};

inline constexpr double kColumnMax = 820;
inline constexpr double kColumnMargins = 40;
inline constexpr double kUserMax = 600;
inline constexpr double kFirstCardTop = 16;
inline constexpr double kCardGap = 14;
inline constexpr double kListBottom = 20;
// The list follows its end while the visible bottom is less than this above it.
inline constexpr double kStickDistance = 80;
// A streaming card is rebuilt at most this often; a skipped rebuild is caught up after kCatchUp.
inline constexpr double kStreamThrottle = 0.12;
inline constexpr int kCatchUpMs = 130;

// The column for a clip width; nothing for a width that is not positive.
[[nodiscard]] std::optional<CardColumn> cardColumn(double clipWidth);
// A coordinate moved to the nearest whole device pixel: rows are painted from there, so their
// edges never fall between pixels at any scale factor.
[[nodiscard]] double deviceAligned(double value, double devicePixelRatio);
// The width offered to a card of that kind.
[[nodiscard]] double availableWidth(const CardColumn &column, bool isUser);
// The frame of a card: its fitted width (the offered width while it has none), right-aligned
// in the column for a user bubble, at the column's left for every other card.
[[nodiscard]] QRectF cardFrame(const CardColumn &column, bool isUser, double fittedWidth, double y, double height);
// The height of the card container after the last card's gap.
[[nodiscard]] double containerHeight(double yAfterLastGap);

// What a layout pass does with one card.
enum class RebuildDecision {
    keep,            // nothing changed: keep its views and height
    rebuild,         // lay it out again now
    waitForMouse,    // a button is held and the width stays: after the release
    waitForThrottle, // it streams and was rebuilt less than 0.12 s ago: in the catch-up pass
};

struct CardState {
    bool needsRelayout = false;
    // The width its last rebuild was given; 0 before the first.
    double lastMaxWidth = 0;
    bool streaming = false;
    // Seconds since its last rebuild.
    double sinceRebuild = 1e9;
};

[[nodiscard]] RebuildDecision rebuildDecision(const CardState &card, double available, bool mouseDown);

// Whether the list keeps following its end for a container height and the visible bottom.
[[nodiscard]] bool followsEnd(double containerHeight, double visibleBottom);
// The scroll offset that shows the container's end in a viewport of that height.
[[nodiscard]] double endOffset(double containerHeight, double viewportHeight);

} // namespace PaneGeometry
