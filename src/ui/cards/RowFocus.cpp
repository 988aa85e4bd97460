/*
 * Gathers the spots of one row that can take the keyboard focus; nothing is kept between calls.
 * targets() draws on the row's own parts and, for an assistant row, on the answer's blocks that
 * meet the given area, and turns both into targets in the row's coordinates. Text goes through
 * addLinks(), which finds the links and asks runRects() for their rectangles. The targets are then
 * sorted by their first mark, so a target must have at least one.
 */
#include "ui/cards/RowFocus.h"

#include "ui/views/CodeBlock.h"
#include "ui/views/ContentBlock.h"
#include "ui/views/TextBlock.h"

#include <QTextLayout>

#include <algorithm>
#include <numeric>

namespace {

using Hit = MessageRow::Hit;

// The links of a text: each run of characters with one address, with its rectangles moved
// to `origin`.
void addLinks(TextBlock &text, QPointF origin, const QString &where, QList<RowFocus::Target> &out)
{
    const StyledText &styled = text.styled();
    QString href;
    qsizetype start = 0;
    qsizetype end = 0;
    // A run is written out when the next one turns out to differ, so the last one needs the call
    // after the loop. An empty address is text outside a link.
    const auto flush = [&] {
        if (href.isEmpty())
            return;
        RowFocus::Target t;
        for (const QRectF &r : RowFocus::runRects(text, start, end))
            t.marks.append(r.translated(origin));
        // A link without a rectangle is left out, because targets() reads the first mark of what
        // it gets.
        if (t.marks.isEmpty())
            return;
        t.hit.kind = Hit::Kind::link;
        t.hit.url = QUrl(href, QUrl::StrictMode);
        t.hit.rect = t.bounds();
        t.hit.toolTip = href;
        t.identity = QStringLiteral("link:%1:%2:%3").arg(where).arg(start).arg(href);
        out.append(t);
    };
    for (const QTextLayout::FormatRange &run : styled.runs) {
        const QString runHref = run.format.isAnchor() ? run.format.anchorHref() : QString();
        // Adjoining ranges with one address join, so a link that is partly bold stays whole: [0,
        // 4) and [4, 9) become [0, 9). A gap, as between [0, 4) and [6, 9), begins a new link even
        // for the same address.
        if (runHref != href || run.start != end) {
            flush();
            href = runHref;
            start = run.start;
        }
        end = run.start + run.length;
    }
    flush();
}

RowFocus::Target partTarget(const MessageRow::Part &part, Hit::Kind kind, const QString &identity)
{
    RowFocus::Target t;
    t.hit.kind = kind;
    t.hit.rect = part.rect;
    t.hit.key = part.key;
    t.hit.button = part.button;
    t.hit.toolTip = part.toolTip;
    t.marks = {part.rect};
    t.identity = identity;
    return t;
}

} // namespace

namespace RowFocus {

QRectF Target::bounds() const
{
    QRectF all;
    for (const QRectF &r : marks)
        all = all.isNull() ? r : all.united(r);
    return all;
}

QList<qsizetype> readingOrder(const QList<QRectF> &rects)
{
    QList<qsizetype> byTop(rects.size());
    std::iota(byTop.begin(), byTop.end(), 0);
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&](qsizetype a, qsizetype b) { return rects.at(a).top() < rects.at(b).top(); });
    QList<qsizetype> out;
    out.reserve(rects.size());
    qsizetype i = 0;
    while (i < byTop.size()) {
        // A line: everything that starts before the middle of its first part.
        const QRectF &first = rects.at(byTop.at(i));
        // With a first part at top 10 and height 20 the limit is 20: a top of 19 joins the line,
        // 20 begins the next. The limit stays that of the first part, so a staircase of parts does
        // not chain into one line. The minimum of 1 lets parts with equal tops share a line when
        // the first has no height.
        const double limit = first.top() + std::max(1.0, first.height() / 2);
        qsizetype j = i + 1;
        while (j < byTop.size() && rects.at(byTop.at(j)).top() < limit)
            ++j;
        QList<qsizetype> line(byTop.begin() + i, byTop.begin() + j);
        std::stable_sort(line.begin(), line.end(),
                         [&](qsizetype a, qsizetype b) { return rects.at(a).left() < rects.at(b).left(); });
        out.append(line);
        i = j;
    }
    return out;
}

QList<QRectF> runRects(TextBlock &text, qsizetype start, qsizetype end)
{
    QList<QRectF> lines;
    for (qsizetype offset = start; offset < end; ++offset) {
        const QRectF r = text.characterRect(offset);
        if (r.isNull() || r.height() <= 0)
            continue;
        // A top less than half a unit from the last rectangle's widens it; a larger step, as where
        // the text wraps, starts a new one.
        if (!lines.isEmpty() && std::abs(lines.last().top() - r.top()) < 0.5)
            lines.last() = lines.last().united(r);
        else
            lines.append(r);
    }
    return lines;
}

QList<Target> targets(MessageRow &row, const QRectF &area)
{
    QList<Target> found;
    if (row.role() == Role::system || !row.isLaidOut())
        return found;
    for (const MessageRow::Part &part : row.parts()) {
        switch (part.kind) {
        case MessageRow::Part::Kind::footerButton:
            found.append(partTarget(part, Hit::Kind::footer, QStringLiteral("footer:%1").arg(int(part.button))));
            break;
        case MessageRow::Part::Kind::button:
            if (part.name == QLatin1String("reasoningToggle"))
                found.append(partTarget(part, Hit::Kind::reasoningToggle, QStringLiteral("reasoning")));
            else if (part.name == QLatin1String("toolCall"))
                found.append(partTarget(part, Hit::Kind::toolRow, QStringLiteral("tool:") + part.key));
            else if (part.name == QLatin1String("source"))
                found.append(partTarget(part, Hit::Kind::source, QStringLiteral("source:") + part.key));
            break;
        case MessageRow::Part::Kind::text:
            // Reasoning is inline Markdown: its links open as the answer's do.
            if (part.block && part.rect.intersects(area))
                addLinks(*part.block, part.rect.topLeft() + QPointF(0, 1), part.name + u':' + part.key, found);
            break;
        default:
            break;
        }
    }
    if (row.role() == Role::assistant && !row.content().isEmpty()) {
        const QPointF origin = row.contentOrigin();
        // blocksIn() works in the column's coordinates, so the area is moved back by the origin
        // and the places found forward again: with the origin at y 40, an area from 100 is asked
        // for from 60, and a block at 70 lands at 110. The call may make and lay out blocks.
        for (const RowContent::Placed &placed : row.content().blocksIn(area.translated(-origin))) {
            const QPointF at = origin + placed.at;
            if (auto *code = dynamic_cast<CodeBlock *>(placed.block)) {
                Target t;
                t.hit.kind = Hit::Kind::copyCode;
                t.hit.block = code;
                t.hit.rect = code->copyButtonRect().translated(at);
                t.marks = {t.hit.rect};
                t.identity = QStringLiteral("code:%1").arg(qHash(code->copySource().left(256)));
                found.append(t);
            } else if (TextBlock *text = placed.block->textBlock()) {
                addLinks(*text, at + QPointF(0, 1), QString::number(qHash(placed.block->plainText().left(256))), found);
            }
        }
    }
    QList<QRectF> places;
    places.reserve(found.size());
    // A link that wraps is ordered by its first line.
    for (const Target &t : std::as_const(found))
        places.append(t.marks.first());
    QList<Target> ordered;
    ordered.reserve(found.size());
    for (const qsizetype i : readingOrder(places))
        ordered.append(found.at(i));
    return ordered;
}

} // namespace RowFocus
