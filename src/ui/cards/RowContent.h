#pragma once

#include "markdown/MarkdownParser.h"
#include "markdown/MarkdownRenderer.h"
#include "theme/Theme.h"
#include "ui/views/ContentBlock.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

// The rendered answer of one transcript row: its Markdown as segments (top-level blocks,
// long lists and quotes cut into runs), each rendered into blocks only when it comes near
// the view or its width is needed, and laid out only there; the others keep a height
// (measured, or estimated from their source). A streaming answer costs what arrived: the
// text is parsed again from its last blocks only, unchanged segments keep their blocks, and
// changed ones are brought up to date in place. The segments' tops are running sums kept up
// to the first height that changed, so finding what lies at a place is a binary search, and
// only the segments that hold blocks are walked to let them go: an 8 MB answer costs no
// more per step than a short one.
class RowContent final {
public:
    // Lists and quotes longer than this many items are shown in runs of it.
    static constexpr qsizetype kRunLength = 16;
    // The natural width is measured on this many segments; the rest of a long answer is
    // judged by its source (its longest lines), so a 200 KB answer of short paragraphs is
    // not rendered whole to learn that it fills the column.
    static constexpr qsizetype kMeasuredSegments = 32;

    RowContent();
    ~RowContent();
    RowContent(const RowContent &) = delete;
    RowContent &operator=(const RowContent &) = delete;

    // Takes the Markdown of the answer. With `grew`, the text is the one taken last time with
    // text added at its end (the store's append while it streams).
    void setText(QStringView markdown, double fontSize, bool grew);
    [[nodiscard]] bool isEmpty() const { return m_segments.empty(); }

    // The widest block's natural width, measured in order until one reaches `limit` (then
    // `limit`): the rest cannot widen the row.
    [[nodiscard]] double naturalWidth(double limit);

    // Lays the blocks out in a column of width `width`; [top, bottom) is what is near the
    // view, in the column's coordinates. Returns the column's height (the running y after the
    // last block's advance).
    double layout(double width, double top, double bottom);
    // Lays the blocks out with what lies within `above` of the column's end laid out and the
    // rest estimated, measured up from the end: when the view follows the end, one pass lays
    // out what shows, however far the estimates above it were off.
    double layoutAtEnd(double width, double above);
    [[nodiscard]] double height() const { return m_height; }
    [[nodiscard]] bool isExact() const;
    // Lets go of the blocks of segments outside [top, bottom), keeping their heights.
    void release(double top, double bottom);

    void paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance);

    // A block with its place in the column.
    struct Placed {
        ContentBlock *block = nullptr;
        QPointF at;
        // What the block was rendered from (a heading, a paragraph, a list, ...).
        MdBlock::Kind source = MdBlock::Kind::paragraph;
    };
    // The blocks that meet a rectangle (the column's coordinates), laid out; made and laid out
    // when they were not.
    [[nodiscard]] QList<Placed> blocksIn(const QRectF &rect);
    // Every block laid out now for the column's width, in order (for tests and tools);
    // liveSegments() counts those made, also at another width.
    [[nodiscard]] QList<Placed> placedBlocks() const;
    // The blocks laid out now that meet [top, bottom] (the column's coordinates), in order;
    // nothing is made or laid out for it.
    [[nodiscard]] QList<Placed> placedIn(double top, double bottom) const;
    // Whether a block is one of those made now.
    [[nodiscard]] bool holds(const ContentBlock *block) const;
    // The text of every block for screen readers, rendered (made) as needed: each block's
    // kind and text, in order; of the top-level Markdown blocks [fromBlock, toBlock) when
    // given (a streamed answer is read again from its end only).
    [[nodiscard]] QList<std::pair<ContentBlock::Kind, QString>>
    readableBlocks(qsizetype fromBlock = 0, qsizetype toBlock = std::numeric_limits<qsizetype>::max());
    // The top-level Markdown blocks taken, and where each begins in the text.
    [[nodiscard]] qsizetype blockCount() const { return m_blocks.size(); }
    [[nodiscard]] qsizetype blockStart(qsizetype block) const { return m_blockStarts.value(block, -1); }

    struct Stats {
        qsizetype segments = 0;
        qsizetype segmentsRendered = 0;
        qsizetype blocksMade = 0;
        qsizetype blocksUpdated = 0;
        qsizetype parsedFrom = 0;
        // Segments looked at (and tops worked out) by the layouts, releases, paints and
        // questions since: what a step of a long answer costs beside a short one.
        qsizetype segmentsVisited = 0;
    };
    // What the last setText and the layouts and releases after it did (tests and the
    // benchmark read it).
    [[nodiscard]] const Stats &stats() const { return m_stats; }
    // Segments whose blocks exist now.
    [[nodiscard]] qsizetype liveSegments() const;

private:
    struct Segment;

    // Makes the segments again from block `firstChanged`'s run `firstRun` on.
    void rebuildSegments(qsizetype firstChanged, qsizetype firstRun = 0);
    [[nodiscard]] std::vector<std::unique_ptr<Segment>> segmentsOf(const MdBlock &block, qsizetype index,
                                                                   qsizetype fromRun = 0) const;
    // A long list or quote at the end that grew is parsed again from its last run's first part.
    [[nodiscard]] bool continueLastBlock(QStringView markdown);
    [[nodiscard]] QList<RenderItem> render(const Segment &segment) const;
    [[nodiscard]] QList<RenderItem> renderGrowing(Segment &segment) const;
    void ensureBlocks(qsizetype index);
    [[nodiscard]] double estimate(const Segment &segment, double width) const;
    // Estimates a segment for the width unless it is laid out or estimated for it already.
    void estimateFor(qsizetype index, double width);
    double layoutSegment(qsizetype index, double width, double top, double bottom);
    void setSegmentHeight(qsizetype index, double height);

    // The segments' tops: m_tops[i] for i < m_topsValid, m_tops[size] the column's end.
    [[nodiscard]] double topOf(qsizetype index) const;
    [[nodiscard]] double segmentsEnd() const { return topOf(qsizetype(m_segments.size())); }
    // The first segment that reaches below y (its height counted as at least 1), the number
    // of segments when none does.
    [[nodiscard]] qsizetype firstReaching(double y) const;
    // The first segment whose end is at or below y.
    [[nodiscard]] qsizetype firstEndingAtOrBelow(double y) const;
    // A segment holds blocks: the span of those that may hold some takes it in.
    void noteLive(qsizetype index);
    // Each block that meets [top, bottom] with its place, its segment laid out first when it
    // is not for this width.
    void visitBlocksIn(double top, double bottom,
                       const std::function<void(ContentBlock &, double, MdBlock::Kind)> &visit);

    double m_fontSize = 0;
    // The last text taken grew at its end (the answer streams).
    bool m_grew = false;
    QList<MdBlock> m_blocks;
    QList<qsizetype> m_blockStarts;
    // Where the last block's own parts begin (a list's items, a quote's blocks).
    QList<qsizetype> m_lastParts;
    std::vector<std::unique_ptr<Segment>> m_segments;
    mutable std::vector<double> m_tops;
    mutable qsizetype m_topsValid = 0;
    // Only segments in [m_liveFirst, m_liveEnd) may hold blocks.
    qsizetype m_liveFirst = 0;
    qsizetype m_liveEnd = 0;
    // The widest natural width of the segments [0, m_naturalKnown), all measured against
    // m_naturalLimit: the next call for that limit starts after them.
    qsizetype m_naturalKnown = 0;
    double m_naturalPrefix = 0;
    double m_naturalLimit = -1;
    double m_width = -1;
    double m_height = 0;
    mutable Stats m_stats;
};
