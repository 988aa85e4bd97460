#pragma once

#include "markdown/MarkdownRenderer.h"
#include "theme/Theme.h"
#include "ui/views/SelectionHit.h"

#include <QPointF>
#include <QRectF>
#include <QUrl>

#include <memory>
#include <optional>

class QPainter;
class TextBlock;

// One rendered item of an answer as the transcript paints it: styled text, a code block, a
// table or a rule. It measures, lays out for a width (only what is near the view, for long
// items), paints with the colours of the appearance it is painted in, and answers hit tests
// and selection. No widget: the transcript's view paints every block of the rows it shows.
class ContentBlock {
public:
    using Kind = RenderItem::Kind;

    // Where a block sits in a column of blocks.
    struct Placement {
        // Below the column's running y (a rule sits 4 lower).
        double top = 0;
        // How far the running y moves past the block: its height and 8, 12 for a rule.
        double advance = 0;
    };

    // A part of the block that acts on a click.
    struct Action {
        enum class Kind { none, copyCode, link };
        Kind kind = Kind::none;
        QUrl url;
        // The clickable area, in the block's coordinates.
        QRectF rect;
    };

    // A block that scrolls sideways: the area its content scrolls in, the content's width,
    // and whether a scroll bar shows under that area (its height is part of the block's).
    struct SideScroll {
        QRectF viewport;
        double contentWidth = 0;
        bool bar = false;
        [[nodiscard]] double maximum() const { return std::max(0.0, contentWidth - viewport.width()); }
    };

    virtual ~ContentBlock();
    ContentBlock(const ContentBlock &) = delete;
    ContentBlock &operator=(const ContentBlock &) = delete;

    // A block for an item (its colours by role, so one block serves every appearance).
    [[nodiscard]] static std::unique_ptr<ContentBlock> make(const RenderItem &item);

    [[nodiscard]] virtual Kind kind() const = 0;
    // Takes a new version of the same item in place when it can (text that grew keeps its
    // start laid out, code is appended, a table takes new rows); false when it cannot (another
    // kind, language or header): make a new block then.
    [[nodiscard]] virtual bool update(const RenderItem &item) = 0;

    // The width the item needs on one line: a text's widest line with its indents, a code
    // block's widest line and its box (50), a table's width and 2; 0 for a rule.
    [[nodiscard]] virtual double naturalWidth(double limit) = 0;
    // Lays out for a width; [top, bottom) is what is near the view, in the block's
    // coordinates. Returns the height.
    virtual double layout(double width, double top, double bottom) = 0;
    [[nodiscard]] virtual double height() const = 0;
    [[nodiscard]] virtual bool isExact() const = 0;
    // Lets go of laid-out lines outside [top, bottom) (nothing when bottom < top: all).
    virtual void release(double top, double bottom);

    virtual void paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance) = 0;
    [[nodiscard]] virtual Action actionAt(QPointF point);
    // The pieces of text under a band, in the block's coordinates.
    [[nodiscard]] virtual QList<SelectionHit> selectionHits(const QRectF &band) = 0;
    // The text for screen readers: rendered text, code, a table's rows (cells by tabs).
    [[nodiscard]] virtual QString plainText() const = 0;
    // The rendered text of a text block, for reading by position; null for others.
    [[nodiscard]] virtual TextBlock *textBlock() { return nullptr; }

    [[nodiscard]] virtual std::optional<SideScroll> sideScroll() const { return std::nullopt; }
    [[nodiscard]] double scrollX() const { return m_scrollX; }
    void setScrollX(double x);

    [[nodiscard]] Placement placement() const;
    // The height of a horizontal scroll bar under a block that scrolls sideways.
    [[nodiscard]] static double scrollBarHeight();

protected:
    ContentBlock() = default;
    double m_scrollX = 0;
};
