#include "ui/chat/PaneGeometry.h"

#include <algorithm>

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
    c.left = (clipWidth - c.maxWidth) * 0.5;
    c.right = c.left + c.maxWidth;
    return c;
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
    const bool widthChanged = card.lastMaxWidth != available;
    if (!card.needsRelayout && !widthChanged && card.height != 0)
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
