#include "ui/cards/CardContent.h"

#include <algorithm>

namespace {

// A list item rendered on its own as the list would render it, numbered `number`.
QList<RenderItem> renderListItem(const MdBlock &list, const MdListItem &item, int number, double size,
                                 Appearance appearance)
{
    QList<RenderItem> items;
    MarkdownRenderer::append(MdBlock::list(list.ordered, {item}), items, size, 0, appearance);
    if (!list.ordered || number == 1 || items.isEmpty() || items.first().kind != RenderItem::Kind::text)
        return items;
    // The renderer numbers from 1: the marker "1." at the start becomes the item's number.
    StyledText &styled = items.first().styled;
    if (!styled.text.startsWith(QStringLiteral("1.")) || styled.runs.isEmpty())
        return items;
    const QString marker = QString::number(number) + u'.';
    const int delta = int(marker.size()) - 2;
    styled.text.replace(0, 2, marker);
    styled.runs.first().length += delta;
    for (qsizetype r = 1; r < styled.runs.size(); ++r)
        styled.runs[r].start += delta;
    return items;
}

// Whether `now` is `before` with text added at its end, so that its natural width can
// only have grown.
bool extends(const MdBlock &now, const MdBlock &before)
{
    if (now.kind != before.kind)
        return false;
    switch (now.kind) {
    case MdBlock::Kind::paragraph:
    case MdBlock::Kind::code:
        return now.lang == before.lang && now.text.startsWith(before.text);
    case MdBlock::Kind::table:
        return now.header == before.header && now.rows.size() >= before.rows.size();
    case MdBlock::Kind::list:
        return now.items.size() >= before.items.size();
    case MdBlock::Kind::quote:
        return now.blocks.size() >= before.blocks.size();
    default:
        return false;
    }
}

} // namespace

CardContent::CardContent(QWidget *parent)
    : m_parent(parent)
{
}

CardContent::~CardContent()
{
    clear();
}

void CardContent::setText(const QString &markdown, double fontSize, Appearance appearance)
{
    m_stats = {};
    const bool sameStyle = m_appearance == appearance && qFuzzyCompare(m_fontSize, fontSize);
    if (sameStyle && markdown == m_text)
        return;
    if (!sameStyle) {
        // Colours and sizes are part of the rendered items: everything is rendered anew,
        // and views that cannot be restyled in place are made again.
        for (Segment &segment : m_segments) {
            for (ItemSlot &slot : segment.items)
                discard(slot);
        }
        m_segments.clear();
    }
    // Text added at the end changes at most the last two blocks: parse again from there.
    qsizetype reuse = 0;
    if (sameStyle && !m_blocks.isEmpty() && markdown.startsWith(m_text))
        reuse = std::max<qsizetype>(0, m_blocks.size() - 2);
    QList<qsizetype> starts;
    const qsizetype fromLine = reuse > 0 ? m_blockStarts.at(reuse) : 0;
    QList<MdBlock> tail = MarkdownParser::parseFrom(markdown, fromLine, &starts);
    m_stats.linesParsedFrom = fromLine;
    // The blocks before `reuse` stay where they are; only the tail is replaced.
    m_blocks.resize(reuse);
    m_blocks.append(std::move(tail));
    m_blockStarts.resize(reuse);
    m_blockStarts.append(std::move(starts));

    m_text = markdown;
    m_fontSize = fontSize;
    m_appearance = appearance;
    rebuildSegments(m_blocks, reuse);
}

QList<CardContent::Segment> CardContent::segmentsOf(const MdBlock &block, qsizetype index) const
{
    QList<Segment> out;
    const auto add = [&](MdBlock source, qsizetype run, bool continues) {
        Segment segment;
        segment.block = index;
        segment.run = run;
        segment.continues = continues;
        segment.source = std::move(source);
        out.append(std::move(segment));
    };
    if (block.kind == MdBlock::Kind::list && block.items.size() > kRunLength) {
        for (qsizetype from = 0, run = 0; from < block.items.size(); from += kRunLength, ++run) {
            const bool last = from + kRunLength >= block.items.size();
            add(MdBlock::list(block.ordered, block.items.mid(from, kRunLength)), run, !last);
        }
        return out;
    }
    if (block.kind == MdBlock::Kind::quote && block.blocks.size() > kRunLength) {
        // A quote renders each of its blocks on its own: runs of them render the same.
        for (qsizetype from = 0, run = 0; from < block.blocks.size(); from += kRunLength, ++run)
            add(MdBlock::quote(block.blocks.mid(from, kRunLength)), run, false);
        return out;
    }
    add(block, 0, false);
    return out;
}

QList<RenderItem> CardContent::render(const Segment &segment) const
{
    const Appearance appearance = m_appearance.value_or(Appearance::light);
    if (segment.source.kind != MdBlock::Kind::list || (segment.run == 0 && !segment.continues)) {
        QList<RenderItem> items;
        MarkdownRenderer::append(segment.source, items, m_fontSize, 0, appearance);
        return items;
    }
    // One run of a long list: its items rendered one by one and joined as the list would
    // join them, numbered on from the runs before.
    QList<RenderItem> items;
    StyledText joined;
    QList<RenderItem> nested;
    std::optional<QTextBlockFormat> paragraph;
    int number = int(segment.run * kRunLength) + 1;
    for (const MdListItem &item : segment.source.items) {
        QList<RenderItem> one = renderListItem(segment.source, item, number++, m_fontSize, appearance);
        for (RenderItem &piece : one) {
            if (piece.kind == RenderItem::Kind::text && paragraph == std::nullopt && joined.isEmpty())
                paragraph = piece.styled.paragraph;
            if (piece.kind == RenderItem::Kind::text) {
                if (!joined.isEmpty())
                    joined.append(u"\n", QTextCharFormat());
                joined.append(piece.styled);
            } else {
                nested.append(std::move(piece));
            }
        }
    }
    joined.paragraph = paragraph;
    items.append(RenderItem::text(std::move(joined)));
    items.append(std::move(nested));
    return items;
}

void CardContent::rebuildSegments(const QList<MdBlock> &blocks, qsizetype firstChanged)
{
    // Segments of the blocks that did not change stay as they are.
    qsizetype keep = m_segments.size();
    while (keep > 0 && m_segments.at(keep - 1).block >= firstChanged)
        --keep;
    QList<Segment> old;
    old.reserve(m_segments.size() - keep);
    for (qsizetype i = keep; i < m_segments.size(); ++i)
        old.append(std::move(m_segments[i]));
    m_segments.resize(keep);
    QList<Segment> &next = m_segments;
    // The first segment whose items changed: the ones before it keep their places.
    qsizetype firstDirty = -1;
    qsizetype oldIndex = 0;
    for (qsizetype b = firstChanged; b < blocks.size(); ++b) {
        for (Segment &segment : segmentsOf(blocks.at(b), b)) {
            // The same block and run shown before: keep or update its items.
            while (oldIndex < old.size() && (old.at(oldIndex).block < b ||
                                             (old.at(oldIndex).block == b && old.at(oldIndex).run < segment.run))) {
                for (ItemSlot &slot : old[oldIndex].items)
                    discard(slot);
                ++oldIndex;
            }
            Segment *previous = nullptr;
            if (oldIndex < old.size() && old.at(oldIndex).block == b && old.at(oldIndex).run == segment.run)
                previous = &old[oldIndex];
            if (previous && previous->source == segment.source && previous->continues == segment.continues) {
                next.append(std::move(*previous));
                ++oldIndex;
                continue;
            }
            if (firstDirty < 0)
                firstDirty = next.size();
            const QList<RenderItem> items = render(segment);
            ++m_stats.segmentsRendered;
            if (previous) {
                if (extends(segment.source, previous->source))
                    segment.naturalAtLeast = std::max(previous->naturalAtLeast, previous->natural.value_or(0));
                // Views of the earlier version are updated in place where they can be.
                for (qsizetype i = 0; i < items.size(); ++i) {
                    ItemSlot slot;
                    slot.item = items.at(i);
                    if (i < previous->items.size()) {
                        ItemSlot &before = previous->items[i];
                        slot.view = before.view;
                        // An item the new version shares with the old (the earlier blocks
                        // of a quote's run) keeps its view as laid out.
                        slot.stale = before.stale || before.shown != slot.item;
                        slot.shown = std::move(before.shown);
                        slot.width = before.width;
                        slot.placement = before.placement;
                        before.view = nullptr;
                    }
                    segment.items.append(std::move(slot));
                }
                for (ItemSlot &slot : previous->items)
                    discard(slot);
                ++oldIndex;
            } else {
                for (const RenderItem &item : items) {
                    ItemSlot slot;
                    slot.item = item;
                    segment.items.append(std::move(slot));
                }
            }
            next.append(std::move(segment));
        }
    }
    for (; oldIndex < old.size(); ++oldIndex) {
        for (ItemSlot &slot : old[oldIndex].items)
            discard(slot);
    }
    m_laidOutUntil = std::min(m_laidOutUntil, firstDirty < 0 ? next.size() : firstDirty);
}

double CardContent::naturalWidth(double limit)
{
    double widest = 0;
    for (Segment &segment : m_segments) {
        if (widest >= limit)
            return limit;
        if (segment.naturalAtLeast >= limit)
            return limit;
        if (!segment.natural) {
            double natural = 0;
            for (ItemSlot &slot : segment.items) {
                // A view kept from the item's earlier version takes the new content first
                // and measures only what was added; the layout then only sets its width.
                if (slot.view && slot.shown && slot.stale && slot.item.kind != RenderItem::Kind::text) {
                    if (ContentViews::updateContent(slot.view, *slot.shown, slot.item))
                        slot.shown = slot.item;
                    else
                        discard(slot);
                }
                const bool viewShowsItem = slot.view && slot.shown;
                natural = std::max(natural, ContentViews::naturalWidth(slot.item, viewShowsItem ? slot.view : nullptr));
                ++m_stats.itemsMeasured;
                if (natural >= limit)
                    break;
            }
            segment.natural = natural;
        }
        widest = std::max(widest, *segment.natural);
    }
    return std::min(widest, limit);
}

int CardContent::layout(int x, int y, int w)
{
    const Appearance appearance = m_appearance.value_or(Appearance::light);
    // Segments laid out at this origin and width before, and unchanged since, stay where
    // they are: a streaming rebuild places only what follows the first changed segment.
    const QPoint origin(x, y);
    qsizetype from = 0;
    if (m_laidOutAt == origin && m_laidOutWidth == w && m_laidOutUntil > 0) {
        from = std::min(m_laidOutUntil, m_segments.size());
        if (from > 0)
            y = m_segments.at(from - 1).bottom;
    }
    for (qsizetype s = from; s < m_segments.size(); ++s) {
        Segment &segment = m_segments[s];
        for (qsizetype i = 0; i < segment.items.size(); ++i) {
            ItemSlot &slot = segment.items[i];
            const bool current = slot.view && slot.shown && !slot.stale && slot.width == w;
            if (!current) {
                std::optional<ContentViews::Placement> placement;
                if (slot.view && slot.shown)
                    placement = ContentViews::update(slot.view, *slot.shown, slot.item, w);
                if (placement) {
                    ++m_stats.viewsUpdated;
                } else {
                    discard(slot);
                    ContentViews::ItemView made = ContentViews::make(slot.item, w, appearance);
                    slot.view = made.view.release();
                    slot.view->setParent(m_parent);
                    placement = made.placement;
                    ++m_stats.viewsMade;
                }
                slot.shown = slot.item;
                slot.stale = false;
                slot.width = w;
                slot.placement = *placement;
            }
            QWidget *view = slot.view;
            const QPoint at(x, y + slot.placement.top);
            if (view->pos() != at)
                view->move(at);
            if (view->isHidden())
                view->show();
            // A long list continues in the next run at the pitch of its items: the view's
            // 1 pt insets go, the 4 pt paragraph spacing after the run's last item comes.
            const bool joins =
                segment.continues && i == segment.items.size() - 1 && slot.item.kind == RenderItem::Kind::text;
            y += joins ? slot.placement.height + 2 : slot.placement.advance;
        }
        segment.bottom = y;
    }
    m_laidOutAt = origin;
    m_laidOutWidth = w;
    m_laidOutUntil = m_segments.size();
    return y;
}

void CardContent::discard(ItemSlot &slot)
{
    if (QWidget *view = slot.view) {
        // The view may be inside its own event (a copy click of a code block): it goes
        // when control returns to the event loop.
        view->hide();
        view->deleteLater();
    }
    slot.view = nullptr;
    slot.shown.reset();
    slot.width = -1;
}

void CardContent::clear()
{
    for (Segment &segment : m_segments) {
        for (ItemSlot &slot : segment.items)
            discard(slot);
    }
    m_segments.clear();
    m_blocks.clear();
    m_blockStarts.clear();
    m_text.clear();
    m_appearance.reset();
    m_laidOutUntil = 0;
}

QList<QWidget *> CardContent::views() const
{
    QList<QWidget *> out;
    for (const Segment &segment : m_segments) {
        for (const ItemSlot &slot : segment.items) {
            if (slot.view)
                out.append(slot.view);
        }
    }
    return out;
}
