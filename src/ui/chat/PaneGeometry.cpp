#include "ui/chat/PaneGeometry.h"

#include <algorithm>
#include <cmath>

namespace PaneGeometry {

PaneFrames paneFrames(QSize root, int composerHeight, int stripHeight)
{
    const int w = root.width();
    const int h = root.height();
    PaneFrames f;
    f.topBar = QRect(0, kTitleBarInset, w, kTopBarHeight);
    const int boxHeight = std::clamp(composerHeight, kComposerMinHeight, kComposerMaxHeight);
    const int innerWidth = std::max(0, w - 2 * kComposerMargin);
    f.composerBox = QRect(kComposerMargin, h - kComposerMargin - boxHeight, innerWidth, boxHeight);
    const int strip = std::max(0, stripHeight);
    f.strip = QRect(kComposerMargin, f.composerBox.top() - kStripGap - strip, innerWidth, strip);
    const int listTop = f.topBar.top() + kTopBarHeight;
    f.scroll = QRect(0, listTop, w, std::max(0, f.strip.top() - kListGap - listTop));
    return f;
}

QRect toastFrame(int rootWidth, int textWidth)
{
    const int width = textWidth + 2 * kToastPadding;
    return QRect((rootWidth - width) / 2, kToastTop, width, kToastHeight);
}

std::optional<CardColumn> cardColumn(double clipWidth)
{
    if (!(clipWidth > 0))
        return std::nullopt;
    CardColumn c;
    c.maxWidth = std::min(clipWidth - kColumnMargins, kColumnMax);
    c.userWidth = std::min(c.maxWidth, kUserMax);
    // Whole pixels: a column starting at a half pixel drew its bubbles' straight edges and
    // rounded corners a half pixel apart, a hairline seam at each corner.
    c.left = std::floor((clipWidth - c.maxWidth) * 0.5);
    c.right = c.left + c.maxWidth;
    return c;
}

double deviceAligned(double value, double devicePixelRatio)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return std::round(value * ratio) / ratio;
}

double availableWidth(const CardColumn &column, bool isUser)
{
    return isUser ? column.userWidth : column.maxWidth;
}

QRectF cardFrame(const CardColumn &column, bool isUser, double fittedWidth, double y, double height)
{
    const double width = fittedWidth > 0 ? fittedWidth : availableWidth(column, isUser);
    const double x = isUser ? column.right - width : column.left;
    return QRectF(x, y, width, height);
}

double containerHeight(double yAfterLastGap)
{
    return yAfterLastGap + kListBottom;
}

RebuildDecision rebuildDecision(const CardState &card, double available, bool mouseDown)
{
    // A card never built has no width yet: it counts as a new width. (A built card of no
    // height, a system message, is not built again and again for its zero height.)
    const bool widthChanged = card.lastMaxWidth != available;
    if (!card.needsRelayout && !widthChanged)
        return RebuildDecision::keep;
    // A new width rebuilds at once, even while a button is held (a window resize).
    if (mouseDown && !widthChanged)
        return RebuildDecision::waitForMouse;
    if (card.streaming && card.sinceRebuild < kStreamThrottle)
        return RebuildDecision::waitForThrottle;
    return RebuildDecision::rebuild;
}

bool followsEnd(double containerHeight, double visibleBottom)
{
    return containerHeight - visibleBottom < kStickDistance;
}

double endOffset(double containerHeight, double viewportHeight)
{
    return std::max(containerHeight - viewportHeight, 0.0);
}

} // namespace PaneGeometry
