#pragma once

#include "markdown/MarkdownRenderer.h"
#include "theme/Theme.h"
#include "ui/views/ContentViews.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// The rendered answer inside one card: its Markdown as segments (top-level blocks, with
// long lists and quotes cut into runs), each segment's render items and natural width kept
// until the segment changes, and each item's view kept until its item, the width, the font
// size or the appearance changes. A streaming answer thus costs per rebuild what arrived:
// the text is parsed again from its last blocks only, only changed segments are rendered,
// and their views are updated in place (text edited at its end, code appended, table rows
// added).
class CardContent final {
public:
    // Lists and quotes longer than this many items are shown in runs of it.
    static constexpr qsizetype kRunLength = 16;

    // The views become children of `parent` (the card).
    explicit CardContent(QWidget *parent);
    ~CardContent();
    CardContent(const CardContent &) = delete;
    CardContent &operator=(const CardContent &) = delete;

    // Takes the Markdown of the answer; parses and renders only what changed.
    void setText(const QString &markdown, double fontSize, Appearance appearance);
    [[nodiscard]] bool isEmpty() const { return m_segments.isEmpty(); }

    // The widest item's natural width, measured in order until an item reaches `limit`
    // (then `limit`): the rest cannot widen the card, so it is not measured.
    [[nodiscard]] double naturalWidth(double limit);

    // Places the item views at x from y in a column of width w; returns the y after the
    // last item's advance.
    int layout(int x, int y, int w);

    // Hides and lets go of every view.
    void clear();

    // The views in order (for tests and tools).
    [[nodiscard]] QList<QWidget *> views() const;

    struct Stats {
        qsizetype segmentsRendered = 0;
        qsizetype viewsMade = 0;
        qsizetype viewsUpdated = 0;
        qsizetype itemsMeasured = 0;
        qsizetype linesParsedFrom = 0;
    };
    // What the last setText and layout did (the benchmark prints it).
    [[nodiscard]] const Stats &lastStats() const { return m_stats; }

private:
    struct ItemSlot {
        RenderItem item;
        QPointer<QWidget> view;
        // The item, width and placement the view was last laid out with.
        std::optional<RenderItem> shown;
        // The item changed since the view was laid out.
        bool stale = true;
        int width = -1;
        ContentViews::Placement placement;
    };
    struct Segment {
        // Which top-level block and which run of it.
        qsizetype block = 0;
        qsizetype run = 0;
        // The run continues in the next segment (a long list): no gap between them.
        bool continues = false;
        MdBlock source;
        QList<ItemSlot> items;
        std::optional<double> natural;
        // The natural width measured for an earlier version of this segment that the new
        // one extends; a lower bound good enough to tell that the card is at its limit.
        double naturalAtLeast = 0;
        // The running y after this segment at the last layout.
        int bottom = 0;
    };

    void rebuildSegments(const QList<MdBlock> &blocks, qsizetype firstChanged);
    [[nodiscard]] QList<Segment> segmentsOf(const MdBlock &block, qsizetype index) const;
    [[nodiscard]] QList<RenderItem> render(const Segment &segment) const;
    void discard(ItemSlot &slot);

    QWidget *m_parent;
    QString m_text;
    double m_fontSize = 0;
    std::optional<Appearance> m_appearance;
    QList<MdBlock> m_blocks;
    QList<qsizetype> m_blockStarts;
    QList<Segment> m_segments;
    // The last layout's origin and width, and how many segments are still placed as it
    // left them.
    QPoint m_laidOutAt;
    int m_laidOutWidth = -1;
    qsizetype m_laidOutUntil = 0;
    Stats m_stats;
};
