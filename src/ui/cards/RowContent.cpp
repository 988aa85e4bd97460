#include "ui/cards/RowContent.h"

#include "markdown/MarkdownInline.h"

#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A list item rendered on its own as the list would render it, numbered `number`.
QList<RenderItem> renderListItem(const MdBlock &list, const MdListItem &item, int number, double size)
{
    QList<RenderItem> items;
    MarkdownRenderer::append(MdBlock::list(list.ordered, {item}), items, size, 0, Appearance::light);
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

// How many characters two texts share at their start. Compared in blocks by memcmp, which
// reads them many times faster than a character loop: a growing paragraph of megabytes is
// compared at every step.
qsizetype commonPrefix(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    constexpr qsizetype kBlock = 4096;
    qsizetype at = 0;
    while (at + kBlock <= n && std::memcmp(a.data() + at, b.data() + at, kBlock * sizeof(QChar)) == 0)
        at += kBlock;
    while (at < n && a[at] == b[at])
        ++at;
    return at;
}

// A line of text of a font size (its height and the 2 of line spacing), asked of the font
// once per size.
double linePitch(double size, bool monospaced = false)
{
    static QHash<qint64, double> known;
    const qint64 key = qint64(std::lround(size * 8)) * 2 + (monospaced ? 1 : 0);
    if (const auto it = known.constFind(key); it != known.constEnd())
        return *it;
    const QFontMetricsF m(monospaced ? Theme::monospacedFont(size) : Theme::systemFont(size));
    const double pitch = std::ceil(m.ascent() + m.descent()) + (monospaced ? 0 : 2);
    known.insert(key, pitch);
    return pitch;
}

// What a block's estimates read of its source, taken once when the block is parsed: the
// lengths of its lines, its counts and its nested blocks. A new width is then estimated
// from these numbers, without reading the text again.
struct Shape {
    MdBlock::Kind kind = MdBlock::Kind::paragraph;
    int level = 0;
    // The lengths of the text's lines (paragraph, heading, code, a list item's own text).
    QList<qint32> lines;
    // A paragraph's line breaks, a code block's lines, a table's rows.
    qsizetype count = 0;
    // A table: the longest cell of each column, its header included.
    QList<qsizetype> columns;
    // A list's items (their text in `lines`, their blocks in `nested`), a quote's blocks.
    std::vector<Shape> nested;
    qint32 longest = 0;
};

QList<qint32> lineLengths(QStringView text, qint32 *longest)
{
    QList<qint32> lines;
    for (const QStringView line : text.tokenize(u'\n')) {
        lines.append(qint32(line.size()));
        *longest = std::max(*longest, qint32(line.size()));
    }
    return lines;
}

Shape shapeOf(const MdBlock &block)
{
    Shape shape;
    shape.kind = block.kind;
    shape.level = block.level;
    switch (block.kind) {
    case MdBlock::Kind::paragraph:
        shape.lines = lineLengths(block.text, &shape.longest);
        shape.count = block.text.count(u'\n');
        break;
    case MdBlock::Kind::heading:
        shape.lines = lineLengths(block.text, &shape.longest);
        break;
    case MdBlock::Kind::code:
        lineLengths(block.text, &shape.longest);
        shape.count = block.text.count(u'\n') + 1;
        break;
    case MdBlock::Kind::table:
        shape.count = block.rows.size();
        for (qsizetype c = 0; c < block.header.size(); ++c) {
            qsizetype most = block.header.at(c).size();
            for (const QStringList &row : block.rows)
                most = std::max(most, row.value(c).size());
            shape.columns.append(most);
        }
        break;
    case MdBlock::Kind::list:
        for (const MdListItem &item : block.items) {
            Shape entry;
            entry.lines = lineLengths(item.text, &entry.longest);
            for (const MdBlock &child : item.children)
                entry.nested.push_back(shapeOf(child));
            shape.nested.push_back(std::move(entry));
        }
        break;
    case MdBlock::Kind::quote:
        for (const MdBlock &inner : block.blocks)
            shape.nested.push_back(shapeOf(inner));
        break;
    case MdBlock::Kind::thematicBreak:
        break;
    }
    return shape;
}

double textLines(const QList<qint32> &lines, double size, double room)
{
    const double perLine = std::max(1.0, room / (size * 0.55));
    double count = 0;
    for (const qint32 length : lines)
        count += std::max(1.0, std::ceil(double(length) / perLine));
    return std::max(1.0, count);
}

// A block's height guessed from its source, for a column of `width`: close enough that
// the scroller's length means something before the block has been laid out.
double estimateBlock(const Shape &block, double size, double width, double indent)
{
    const double room = std::max(40.0, width - indent);
    switch (block.kind) {
    case MdBlock::Kind::paragraph: {
        const double lines = textLines(block.lines, size, room);
        return lines * linePitch(size) + 4 * double(block.count) + 2 + 8;
    }
    case MdBlock::Kind::heading: {
        const double s = block.level == 1   ? size * 1.6
                         : block.level == 2 ? size * 1.35
                         : block.level == 3 ? size * 1.15
                                            : size;
        return textLines(block.lines, s, room) * linePitch(s) + 2 + 8;
    }
    case MdBlock::Kind::code:
        return double(block.count) * linePitch(12.5, true) + 12 + 30 + 8;
    case MdBlock::Kind::table:
        return double(block.count + 1) * (linePitch(13) + 10) + 8;
    case MdBlock::Kind::list: {
        double lines = 0;
        for (const Shape &item : block.nested) {
            lines += textLines(item.lines, size, room - 20);
            for (const Shape &child : item.nested)
                lines += std::max(1.0, (estimateBlock(child, size, width, indent + 18) - 10) / linePitch(size));
        }
        return lines * linePitch(size) + 4 * double(block.nested.size()) + 2 + 8;
    }
    case MdBlock::Kind::quote: {
        double height = 0;
        for (const Shape &inner : block.nested)
            height += estimateBlock(inner, size - 0.5, width, indent + 16);
        return height;
    }
    case MdBlock::Kind::thematicBreak:
        return 12;
    }
    return 0;
}

// A block's natural width guessed from its source: its longest line in an average character.
double estimateNatural(const Shape &block, double size, double indent)
{
    static QHash<qint64, std::pair<double, double>> widths;
    const qint64 key = qint64(std::lround(size * 8));
    auto it = widths.find(key);
    if (it == widths.end())
        it = widths.insert(key, {QFontMetricsF(Theme::systemFont(size)).averageCharWidth(),
                                 QFontMetricsF(Theme::monospacedFont(12.5)).averageCharWidth()});
    const auto [average, mono] = *it;
    switch (block.kind) {
    case MdBlock::Kind::paragraph:
    case MdBlock::Kind::heading:
        return indent + double(block.longest) * average * (block.kind == MdBlock::Kind::heading ? 1.3 : 1.0);
    case MdBlock::Kind::code:
        return 50 + double(block.longest) * mono;
    case MdBlock::Kind::table: {
        double width = 2;
        for (const qsizetype most : block.columns)
            width += double(most) * average + 20;
        return width;
    }
    case MdBlock::Kind::list: {
        double widest = 0;
        for (const Shape &item : block.nested) {
            widest = std::max(widest, indent + 20 + double(item.longest) * average);
            for (const Shape &child : item.nested)
                widest = std::max(widest, estimateNatural(child, size, indent + 18));
        }
        return widest;
    }
    case MdBlock::Kind::quote: {
        double widest = 0;
        for (const Shape &inner : block.nested)
            widest = std::max(widest, 16 + estimateNatural(inner, size - 0.5, indent + 16));
        return widest;
    }
    case MdBlock::Kind::thematicBreak:
        return 0;
    }
    return 0;
}

constexpr double kUnlimitedHeight = std::numeric_limits<double>::infinity();

} // namespace

struct RowContent::Segment {
    // Which top-level block and which run of it.
    qsizetype block = 0;
    qsizetype run = 0;
    // The run continues in the next segment (a long list): no gap between them.
    bool continues = false;
    MdBlock source;
    // What its estimates read of the source, taken when first asked for: a streaming
    // answer's last segment, laid out at every step, never needs it.
    mutable std::optional<Shape> shape;
    [[nodiscard]] const Shape &shaped() const
    {
        if (!shape)
            shape = shapeOf(source);
        return *shape;
    }
    // The blocks of the rendered items (made when the segment is needed), and whether they
    // show an older version of the source (brought up to date in place when next needed).
    std::vector<std::unique_ptr<ContentBlock>> blocks;
    bool stale = false;
    QList<double> blockTops;
    double height = 0;
    // The height was laid out at `width` (else it is an estimate).
    bool exact = false;
    double width = -1;
    // The width the height was estimated for (-1 when it is no estimate or is out of date).
    double estimatedAt = -1;
    std::optional<double> natural;
    // The limit `natural` was measured against: a value at it may be more under a wider one.
    double naturalLimit = 0;
    // The natural width measured for an earlier version of this segment that the new one
    // extends; a lower bound good enough to tell that the row is at its limit.
    double naturalAtLeast = 0;
    // The natural width guessed from the source (it never changes for one source).
    mutable std::optional<double> naturalGuess;
    // The last segment's paragraph styled by a styler that goes on where its text changed,
    // with the source it styled: a growing paragraph is styled at the cost of what it gained.
    struct Styling {
        explicit Styling(const QFont &font)
            : styler(font, Appearance::light)
        {
        }
        MarkdownInline::Growing styler;
        // The formats the runs use, one object each: runs styled step by step share them as
        // the runs of a paragraph styled at once do (a layout compares formats it is given,
        // and shared ones compare at once).
        QList<QTextCharFormat> formats;
        bool used = false;
        QString source;
        StyledText styled;
    };
    std::unique_ptr<Styling> styling;
};

RowContent::RowContent() = default;
RowContent::~RowContent() = default;

void RowContent::setText(QStringView markdown, double fontSize, bool grew)
{
    m_stats = {};
    if (!qFuzzyCompare(m_fontSize, fontSize)) {
        // Sizes are part of the rendered items: everything is rendered anew.
        m_segments.clear();
        m_blocks.clear();
        m_blockStarts.clear();
        m_lastParts.clear();
        m_liveFirst = m_liveEnd = 0;
        grew = false;
        m_fontSize = fontSize;
    }
    m_grew = grew;
    if (grew && continueLastBlock(markdown)) {
        m_stats.segments = qsizetype(m_segments.size());
        return;
    }
    // Text added at the end changes at most the last two blocks: parse again from there.
    const qsizetype reuse = grew ? std::max<qsizetype>(0, m_blocks.size() - 2) : 0;
    const qsizetype from = reuse > 0 ? m_blockStarts.at(reuse) : 0;
    QList<qsizetype> starts;
    QList<MdBlock> tail = MarkdownParser::parseTail(markdown, from, &starts, &m_lastParts);
    if (tail.isEmpty())
        m_lastParts.clear();
    m_stats.parsedFrom = from;
    m_blocks.resize(reuse);
    m_blocks.append(std::move(tail));
    m_blockStarts.resize(reuse);
    m_blockStarts.append(std::move(starts));
    rebuildSegments(reuse);
    m_stats.segments = qsizetype(m_segments.size());
}

bool RowContent::continueLastBlock(QStringView markdown)
{
    // Text added at the end leaves the parts before the last one as they were (their lines
    // all end before it) and the block before the list or quote too (it ended where this one
    // began). Only a block shown in runs is read so: the runs before its last stand as they are.
    if (m_blocks.isEmpty())
        return false;
    MdBlock &last = m_blocks.last();
    const bool list = last.kind == MdBlock::Kind::list;
    if (!list && last.kind != MdBlock::Kind::quote)
        return false;
    const qsizetype parts = list ? last.items.size() : last.blocks.size();
    if (parts <= kRunLength || m_lastParts.size() != parts)
        return false;
    const qsizetype block = m_blocks.size() - 1;
    const qsizetype run = (parts - 1) / kRunLength;
    const qsizetype first = run * kRunLength;
    const qsizetype from = m_lastParts.at(first);
    if (!list) {
        // A quote's block on a line of its own marker reads on as the quote from there; one
        // on a line taken in without a marker would read as a block of its own.
        qsizetype at = from;
        while (at < markdown.size() && (markdown[at] == u' ' || markdown[at] == u'\t'))
            ++at;
        if (at >= markdown.size() || markdown[at] != u'>')
            return false;
    }
    QList<qsizetype> starts;
    QList<qsizetype> tailParts;
    QList<MdBlock> tail = list ? MarkdownParser::continueList(markdown, from, &starts, &tailParts)
                               : MarkdownParser::parseTail(markdown, from, &starts, &tailParts);
    if (tail.isEmpty() || tail.first().kind != last.kind || starts.value(0) != from)
        return false;
    m_stats.parsedFrom = from;
    // The last item decides whether a list is numbered: when that changed, every run shows it.
    const bool renumbered = list && tail.first().ordered != last.ordered;
    if (list) {
        last.ordered = tail.first().ordered;
        last.items.resize(first);
        for (MdListItem &item : tail.first().items)
            last.items.append(std::move(item));
    } else {
        last.blocks.resize(first);
        for (MdBlock &inner : tail.first().blocks)
            last.blocks.append(std::move(inner));
    }
    if (tail.size() == 1) {
        m_lastParts.resize(first);
        m_lastParts.append(tailParts);
    } else {
        m_lastParts = std::move(tailParts);
    }
    for (qsizetype i = 1; i < tail.size(); ++i) {
        m_blocks.append(std::move(tail[i]));
        m_blockStarts.append(starts.at(i));
    }
    rebuildSegments(block, renumbered ? 0 : run);
    return true;
}

std::vector<std::unique_ptr<RowContent::Segment>> RowContent::segmentsOf(const MdBlock &block, qsizetype index,
                                                                         qsizetype fromRun) const
{
    std::vector<std::unique_ptr<Segment>> out;
    const auto add = [&](MdBlock source, qsizetype run, bool continues) {
        auto segment = std::make_unique<Segment>();
        segment->block = index;
        segment->run = run;
        segment->continues = continues;
        segment->source = std::move(source);
        out.push_back(std::move(segment));
    };
    if (block.kind == MdBlock::Kind::list && block.items.size() > kRunLength) {
        for (qsizetype from = fromRun * kRunLength, run = fromRun; from < block.items.size();
             from += kRunLength, ++run) {
            const bool last = from + kRunLength >= block.items.size();
            add(MdBlock::list(block.ordered, block.items.mid(from, kRunLength)), run, !last);
        }
        return out;
    }
    if (block.kind == MdBlock::Kind::quote && block.blocks.size() > kRunLength) {
        // A quote renders each of its blocks on its own: runs of them render the same.
        for (qsizetype from = fromRun * kRunLength, run = fromRun; from < block.blocks.size();
             from += kRunLength, ++run)
            add(MdBlock::quote(block.blocks.mid(from, kRunLength)), run, false);
        return out;
    }
    add(block, 0, false);
    return out;
}

QList<RenderItem> RowContent::render(const Segment &segment) const
{
    // Colours go by role: one rendering serves every appearance.
    if (segment.source.kind != MdBlock::Kind::list || (segment.run == 0 && !segment.continues)) {
        QList<RenderItem> items;
        MarkdownRenderer::append(segment.source, items, m_fontSize, 0, Appearance::light);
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
        for (RenderItem &piece : renderListItem(segment.source, item, number++, m_fontSize)) {
            if (piece.kind != RenderItem::Kind::text) {
                nested.append(std::move(piece));
                continue;
            }
            if (!paragraph && joined.isEmpty())
                paragraph = piece.styled.paragraph;
            if (!joined.isEmpty())
                joined.append(u"\n", QTextCharFormat());
            joined.append(piece.styled);
        }
    }
    joined.paragraph = paragraph;
    items.append(RenderItem::text(std::move(joined)));
    items.append(std::move(nested));
    return items;
}

QList<RenderItem> RowContent::renderGrowing(Segment &segment) const
{
    // What the renderer makes of a paragraph, styled from where the source changed on.
    if (!segment.styling)
        segment.styling = std::make_unique<Segment::Styling>(Theme::systemFont(m_fontSize, QFont::Normal));
    Segment::Styling &styling = *segment.styling;
    const QString &text = segment.source.text;
    const bool had = styling.used;
    const qsizetype oldLength = styling.styled.text.size();
    const qsizetype oldRuns = styling.styled.runs.size();
    MarkdownInline::Growing::Tail tail = styling.styler.update(text, commonPrefix(styling.source, text));
    StyledText gained;
    gained.runs = std::move(tail.runs);
    gained.setForegroundWhereMissing(ColorRole::label, Appearance::light);
    for (QTextLayout::FormatRange &run : gained.runs) {
        const auto known = std::find(styling.formats.cbegin(), styling.formats.cend(), run.format);
        if (known != styling.formats.cend())
            run.format = *known;
        else if (styling.formats.size() < 32)
            styling.formats.append(run.format);
    }
    styling.styled.splice(tail.textFrom, tail.chars, tail.firstRun, gained.runs);
    if (!styling.styled.paragraph)
        styling.styled.paragraph = MarkdownRenderer::paragraphFormat(0);
    styling.source = text;
    styling.used = true;
    RenderItem item = RenderItem::text(styling.styled);
    // Blocks that show the version styled before take only the change.
    if (had && !segment.blocks.empty())
        item.grown = RenderItem::Growth{tail.textFrom, tail.firstRun, oldLength, oldRuns};
    return {item};
}

void RowContent::rebuildSegments(qsizetype firstChanged, qsizetype firstRun)
{
    // Segments of the blocks (and runs) that did not change stay as they are.
    qsizetype keep = qsizetype(m_segments.size());
    while (keep > 0 &&
           (m_segments[size_t(keep - 1)]->block > firstChanged ||
            (m_segments[size_t(keep - 1)]->block == firstChanged && m_segments[size_t(keep - 1)]->run >= firstRun)))
        --keep;
    std::vector<std::unique_ptr<Segment>> old;
    for (qsizetype i = keep; i < qsizetype(m_segments.size()); ++i)
        old.push_back(std::move(m_segments[size_t(i)]));
    m_segments.resize(size_t(keep));
    size_t oldIndex = 0;
    for (qsizetype b = firstChanged; b < m_blocks.size(); ++b) {
        for (std::unique_ptr<Segment> &segment : segmentsOf(m_blocks.at(b), b, b == firstChanged ? firstRun : 0)) {
            // The same block and run shown before: keep or update its blocks.
            while (oldIndex < old.size() &&
                   (old[oldIndex]->block < b || (old[oldIndex]->block == b && old[oldIndex]->run < segment->run)))
                ++oldIndex;
            Segment *previous = nullptr;
            if (oldIndex < old.size() && old[oldIndex]->block == b && old[oldIndex]->run == segment->run)
                previous = old[oldIndex].get();
            if (previous && previous->source == segment->source && previous->continues == segment->continues) {
                m_segments.push_back(std::move(old[oldIndex]));
                ++oldIndex;
                continue;
            }
            if (previous) {
                if (extends(segment->source, previous->source))
                    segment->naturalAtLeast = std::max(previous->naturalAtLeast, previous->natural.value_or(0));
                // The blocks of the earlier version are brought up to date when next needed,
                // and its height stands in until then.
                segment->blocks = std::move(previous->blocks);
                segment->styling = std::move(previous->styling);
                segment->stale = !segment->blocks.empty();
                segment->height = previous->height;
                segment->width = previous->exact ? previous->width : -1;
                ++oldIndex;
            }
            if (segment->width < 0) {
                segment->height = estimate(*segment, m_width);
                segment->estimatedAt = m_width;
            }
            m_segments.push_back(std::move(segment));
        }
    }
    // Only the segments from `keep` on are new or moved: the tops before them stand, and the
    // live span takes in those that came with blocks.
    const qsizetype count = qsizetype(m_segments.size());
    // Only the last paragraph grows: the others let go of their styling (the ones before
    // `keep` did when they stopped being last).
    for (qsizetype i = std::max<qsizetype>(0, keep - 1); i + 1 < count; ++i)
        m_segments[size_t(i)]->styling.reset();
    m_topsValid = std::min(m_topsValid, keep + 1);
    m_naturalKnown = std::min(m_naturalKnown, keep);
    m_liveEnd = std::min(m_liveEnd, keep);
    if (m_liveFirst >= m_liveEnd)
        m_liveFirst = m_liveEnd = 0;
    for (qsizetype i = keep; i < count; ++i) {
        if (!m_segments[size_t(i)]->blocks.empty())
            noteLive(i);
    }
}

double RowContent::estimate(const Segment &segment, double width) const
{
    const double w = width > 0 ? width : 600;
    const double height = estimateBlock(segment.shaped(), m_fontSize, w, 0);
    return segment.continues ? height - 6 : height;
}

void RowContent::ensureBlocks(qsizetype index)
{
    Segment &segment = *m_segments[size_t(index)];
    if (!segment.blocks.empty() && !segment.stale)
        return;
    // The last paragraph of a streaming answer, or one that grew, is styled step by step; one
    // shown whole, as a saved answer's is, is styled once.
    const bool growing = index + 1 == qsizetype(m_segments.size()) && segment.source.kind == MdBlock::Kind::paragraph &&
                         !segment.continues && (segment.stale || m_grew);
    if (!growing) {
        // Its blocks will show what the renderer made, not what the styler followed.
        segment.styling.reset();
    }
    const QList<RenderItem> items = growing ? renderGrowing(segment) : render(segment);
    ++m_stats.segmentsRendered;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const RenderItem &item = items.at(i);
        if (size_t(i) < segment.blocks.size() && segment.blocks[size_t(i)]->update(item)) {
            ++m_stats.blocksUpdated;
            continue;
        }
        std::unique_ptr<ContentBlock> made = ContentBlock::make(item);
        if (size_t(i) < segment.blocks.size())
            segment.blocks[size_t(i)] = std::move(made);
        else
            segment.blocks.push_back(std::move(made));
        ++m_stats.blocksMade;
    }
    segment.blocks.resize(size_t(items.size()));
    segment.stale = false;
    segment.exact = false;
    segment.natural.reset();
    m_naturalKnown = std::min(m_naturalKnown, index);
    if (!segment.blocks.empty())
        noteLive(index);
}

void RowContent::noteLive(qsizetype index)
{
    if (m_liveFirst >= m_liveEnd) {
        m_liveFirst = index;
        m_liveEnd = index + 1;
        return;
    }
    m_liveFirst = std::min(m_liveFirst, index);
    m_liveEnd = std::max(m_liveEnd, index + 1);
}

void RowContent::setSegmentHeight(qsizetype index, double height)
{
    Segment &segment = *m_segments[size_t(index)];
    if (segment.height == height)
        return;
    segment.height = height;
    m_topsValid = std::min(m_topsValid, index + 1);
}

double RowContent::topOf(qsizetype index) const
{
    const qsizetype count = qsizetype(m_segments.size());
    if (m_topsValid > index)
        return m_tops[size_t(index)];
    m_tops.resize(size_t(count) + 1);
    qsizetype i = std::min(m_topsValid, count);
    double y = i == 0 ? 0 : m_tops[size_t(i - 1)] + m_segments[size_t(i - 1)]->height;
    // Worked out as far as asked, so that a question near the top of a long answer whose end
    // keeps changing stays short.
    m_stats.segmentsVisited += index + 1 - i;
    for (; i <= index; ++i) {
        m_tops[size_t(i)] = y;
        if (i < count)
            y += m_segments[size_t(i)]->height;
    }
    m_topsValid = index + 1;
    return m_tops[size_t(index)];
}

qsizetype RowContent::firstReaching(double y) const
{
    const qsizetype count = qsizetype(m_segments.size());
    if (count == 0)
        return 0;
    (void)segmentsEnd();
    // The last segment that starts at or above y; before it only empty segments just above y
    // (counted 1 high) can reach below it.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + count, y);
    qsizetype i = std::max<qsizetype>(0, qsizetype(it - m_tops.begin()) - 1);
    while (i > 0 && m_tops[size_t(i - 1)] + std::max(1.0, m_segments[size_t(i - 1)]->height) > y)
        --i;
    while (i < count && m_tops[size_t(i)] + std::max(1.0, m_segments[size_t(i)]->height) <= y)
        ++i;
    return i;
}

qsizetype RowContent::firstEndingAtOrBelow(double y) const
{
    const qsizetype count = qsizetype(m_segments.size());
    (void)segmentsEnd();
    // m_tops[i + 1] is where segment i ends.
    const auto it = std::lower_bound(m_tops.begin() + 1, m_tops.begin() + count + 1, y);
    return qsizetype(it - (m_tops.begin() + 1));
}

double RowContent::layoutSegment(qsizetype index, double width, double top, double bottom)
{
    ensureBlocks(index);
    Segment &segment = *m_segments[size_t(index)];
    segment.blockTops.resize(qsizetype(segment.blocks.size()));
    double y = 0;
    bool exact = true;
    for (size_t i = 0; i < segment.blocks.size(); ++i) {
        ContentBlock &block = *segment.blocks[i];
        const double height = block.layout(width, top - y, bottom - y);
        const ContentBlock::Placement placement = block.placement();
        segment.blockTops[qsizetype(i)] = y + placement.top;
        exact = exact && block.isExact();
        // A long list continues in the next run at the pitch of its items: the 4 of
        // paragraph spacing after the run's last item comes, not a gap between blocks.
        const bool joins =
            segment.continues && i + 1 == segment.blocks.size() && block.kind() == ContentBlock::Kind::text;
        y += joins ? height + 2 : placement.advance;
    }
    setSegmentHeight(index, y);
    segment.exact = exact;
    segment.width = width;
    segment.estimatedAt = -1;
    return y;
}

double RowContent::layout(double width, double top, double bottom)
{
    const qsizetype count = qsizetype(m_segments.size());
    // Every segment has its height for the column's width: at a new one, all are estimated
    // for it first (those laid out for it keep their height); at the same width only what is
    // near the view is touched.
    if (width != m_width) {
        for (qsizetype i = 0; i < count; ++i)
            estimateFor(i, width);
        m_stats.segmentsVisited += count;
    }
    m_width = width;
    qsizetype i = firstReaching(top);
    double y = i < count ? topOf(i) : 0;
    for (; i < count && y < bottom; ++i) {
        ++m_stats.segmentsVisited;
        // Laid out before at this width, a segment only lays out what came into view.
        if (y + std::max(1.0, m_segments[size_t(i)]->height) > top)
            layoutSegment(i, width, top - y, bottom - y);
        y += m_segments[size_t(i)]->height;
    }
    m_height = segmentsEnd();
    return m_height;
}

void RowContent::estimateFor(qsizetype index, double width)
{
    Segment &segment = *m_segments[size_t(index)];
    if (segment.width == width || segment.estimatedAt == width)
        return;
    setSegmentHeight(index, estimate(segment, width));
    segment.exact = false;
    segment.width = -1;
    segment.estimatedAt = width;
}

double RowContent::layoutAtEnd(double width, double above)
{
    const qsizetype count = qsizetype(m_segments.size());
    const bool newWidth = width != m_width;
    m_width = width;
    double fromEnd = 0;
    qsizetype i = count - 1;
    for (; i >= 0 && fromEnd < above; --i) {
        ++m_stats.segmentsVisited;
        Segment &segment = *m_segments[size_t(i)];
        // Its lower part lies within reach: that part is laid out (all of it when the segment
        // is short). Where it starts is measured on the segment's own blocks at the width (a
        // long paragraph's pieces scaled from their last layout), not on the source's rougher
        // estimate, which would reach far above into the paragraph.
        if (segment.width != width)
            layoutSegment(i, width, kUnlimitedHeight, kUnlimitedHeight);
        const double reach = above - fromEnd;
        layoutSegment(i, width, segment.height - reach, kUnlimitedHeight);
        fromEnd += segment.height;
    }
    // The rest keeps its heights at the same width; at a new one it is estimated for it.
    if (newWidth) {
        m_stats.segmentsVisited += i + 1;
        for (; i >= 0; --i)
            estimateFor(i, width);
    }
    m_height = segmentsEnd();
    return m_height;
}

bool RowContent::isExact() const
{
    return std::all_of(m_segments.begin(), m_segments.end(), [](const auto &s) { return s->exact; });
}

void RowContent::release(double top, double bottom)
{
    // Only the segments that may hold blocks are looked at: after a pass they are the few
    // near the view, however long the answer.
    const qsizetype end = std::min(m_liveEnd, qsizetype(m_segments.size()));
    const qsizetype first = m_liveFirst;
    m_liveFirst = m_liveEnd = 0;
    m_stats.segmentsVisited += std::max<qsizetype>(0, end - first);
    for (qsizetype i = first; i < end; ++i) {
        Segment &segment = *m_segments[size_t(i)];
        if (segment.blocks.empty())
            continue;
        const double segmentTop = topOf(i);
        const bool near = bottom >= top && segmentTop < bottom && segmentTop + segment.height > top;
        if (!near) {
            segment.blocks.clear();
            segment.blockTops.clear();
            segment.stale = false;
            continue;
        }
        for (size_t b = 0; b < segment.blocks.size(); ++b) {
            const double at = segmentTop + segment.blockTops.value(qsizetype(b));
            segment.blocks[b]->release(top - at, bottom - at);
        }
        noteLive(i);
    }
}

qsizetype RowContent::liveSegments() const
{
    return std::count_if(m_segments.begin(), m_segments.end(), [](const auto &s) { return !s->blocks.empty(); });
}

double RowContent::naturalWidth(double limit)
{
    // The segments measured against this limit in an earlier call, from the first on, count
    // with the widest of them: a streaming answer measures only what changed at its end.
    if (limit != m_naturalLimit) {
        m_naturalLimit = limit;
        m_naturalKnown = 0;
        m_naturalPrefix = 0;
    }
    double widest = m_naturalPrefix;
    qsizetype measured = 0;
    const qsizetype count = qsizetype(m_segments.size());
    for (qsizetype i = std::min(m_naturalKnown, count); i < count; ++i) {
        ++m_stats.segmentsVisited;
        Segment &segment = *m_segments[size_t(i)];
        if (widest >= limit || segment.naturalAtLeast >= limit)
            return limit;
        const bool known = segment.natural && !segment.stale &&
                           (*segment.natural < segment.naturalLimit || segment.naturalLimit >= limit);
        if (!known && measured >= kMeasuredSegments) {
            if (!segment.naturalGuess)
                segment.naturalGuess = estimateNatural(segment.shaped(), m_fontSize, 0);
            widest = std::max(widest, *segment.naturalGuess);
            // A guess stands for its source as a measure does: the next call starts after it,
            // so a streaming step does not walk a long answer's guessed segments again.
            if (i == m_naturalKnown) {
                m_naturalKnown = i + 1;
                m_naturalPrefix = std::max(m_naturalPrefix, *segment.naturalGuess);
            }
            continue;
        }
        if (!known) {
            ensureBlocks(i);
            double natural = 0;
            for (const auto &block : segment.blocks) {
                natural = std::max(natural, block->naturalWidth(limit));
                if (natural >= limit)
                    break;
            }
            segment.natural = natural;
            segment.naturalLimit = limit;
            ++measured;
        }
        widest = std::max(widest, *segment.natural);
        if (i == m_naturalKnown) {
            m_naturalKnown = i + 1;
            m_naturalPrefix = std::max(m_naturalPrefix, *segment.natural);
        }
    }
    return std::min(widest, limit);
}

void RowContent::visitBlocksIn(double top, double bottom,
                               const std::function<void(ContentBlock &, double, MdBlock::Kind)> &visit)
{
    const qsizetype count = qsizetype(m_segments.size());
    for (qsizetype i = firstEndingAtOrBelow(top); i < count; ++i) {
        ++m_stats.segmentsVisited;
        Segment &segment = *m_segments[size_t(i)];
        const double segmentTop = topOf(i);
        if (segmentTop > bottom)
            break;
        if (segmentTop + segment.height < top)
            continue;
        if (segment.blocks.empty() || segment.stale || segment.width != m_width)
            layoutSegment(i, m_width, top - segmentTop, bottom - segmentTop);
        for (size_t b = 0; b < segment.blocks.size(); ++b) {
            const double at = segmentTop + segment.blockTops.value(qsizetype(b));
            ContentBlock &block = *segment.blocks[b];
            if (at <= bottom && at + block.height() >= top)
                visit(block, at, segment.source.kind);
        }
    }
}

void RowContent::paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance)
{
    visitBlocksIn(exposed.top(), exposed.bottom(), [&](ContentBlock &block, double at, MdBlock::Kind) {
        block.paint(painter, origin + QPointF(0, at), exposed.translated(0, -at), appearance);
    });
}

QList<RowContent::Placed> RowContent::blocksIn(const QRectF &rect)
{
    QList<Placed> out;
    visitBlocksIn(rect.top(), rect.bottom(), [&](ContentBlock &block, double at, MdBlock::Kind source) {
        out.append({&block, QPointF(0, at), source});
    });
    return out;
}

QList<RowContent::Placed> RowContent::placedBlocks() const
{
    return placedIn(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
}

QList<RowContent::Placed> RowContent::placedIn(double top, double bottom) const
{
    QList<Placed> out;
    const qsizetype end = std::min(m_liveEnd, qsizetype(m_segments.size()));
    const qsizetype first = std::max(m_liveFirst, std::isinf(top) ? 0 : firstEndingAtOrBelow(top));
    for (qsizetype i = first; i < end; ++i) {
        ++m_stats.segmentsVisited;
        const Segment &segment = *m_segments[size_t(i)];
        const double segmentTop = topOf(i);
        if (segmentTop > bottom)
            break;
        // Blocks kept from another width or version stand nowhere until laid out again.
        if (segment.stale || segment.width != m_width)
            continue;
        for (size_t b = 0; b < segment.blocks.size() && qsizetype(b) < segment.blockTops.size(); ++b) {
            const double at = segmentTop + segment.blockTops.at(qsizetype(b));
            const ContentBlock *block = segment.blocks[b].get();
            if (at <= bottom && at + block->height() >= top)
                out.append({segment.blocks[b].get(), QPointF(0, at), segment.source.kind});
        }
    }
    return out;
}

bool RowContent::holds(const ContentBlock *block) const
{
    const qsizetype end = std::min(m_liveEnd, qsizetype(m_segments.size()));
    for (qsizetype i = m_liveFirst; i < end; ++i) {
        for (const auto &owned : m_segments[size_t(i)]->blocks) {
            if (owned.get() == block)
                return true;
        }
    }
    return false;
}

QList<std::pair<ContentBlock::Kind, QString>> RowContent::readableBlocks(qsizetype fromBlock, qsizetype toBlock)
{
    QList<std::pair<ContentBlock::Kind, QString>> out;
    for (const auto &owned : m_segments) {
        Segment &segment = *owned;
        if (segment.block < fromBlock)
            continue;
        if (segment.block >= toBlock)
            break;
        if (!segment.blocks.empty() && !segment.stale) {
            for (const auto &block : segment.blocks)
                out.append({block->kind(), block->plainText()});
            continue;
        }
        // Read from the rendering alone: no block is made for a segment far from the view.
        for (const RenderItem &item : render(segment)) {
            switch (item.kind) {
            case RenderItem::Kind::text:
                out.append({item.kind, item.styled.text});
                break;
            case RenderItem::Kind::code:
                out.append({item.kind, item.code});
                break;
            case RenderItem::Kind::table: {
                QStringList lines{item.header.join(u'\t')};
                for (const QStringList &row : item.rows)
                    lines.append(row.join(u'\t'));
                out.append({item.kind, lines.join(u'\n')});
                break;
            }
            case RenderItem::Kind::divider:
                out.append({item.kind, QString()});
                break;
            }
        }
    }
    return out;
}
