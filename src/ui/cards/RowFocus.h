#pragma once

#include "ui/cards/MessageRow.h"

#include <QList>
#include <QRectF>
#include <QString>

// The parts of a transcript row that the keyboard reaches, in the order the arrows walk
// them: what the eye reads, top to bottom and, on one line, left to right. On an answer that
// is the footer's buttons (drawn on the card's first line), the reasoning toggle, the links
// and code copy buttons of the answer, the tool calls' rows and the sources; on a question
// the footer. The order is the accessible tree's order too, so a screen reader and a
// keyboard user meet the parts alike.
namespace RowFocus {

// One reachable part.
struct Target {
    // What pressing it does, as a click on it would (a link's address in `hit.url`).
    MessageRow::Hit hit;
    // Where the focus mark goes, in the row's coordinates: one rectangle, or one per line
    // for a link that wraps.
    QList<QRectF> marks;
    // Tells the same part apart after the row was laid out again: its kind and a key (the
    // footer button, the tool call's id, the source's or link's address, the code block's
    // place among the row's blocks).
    QString identity;

    [[nodiscard]] QRectF bounds() const;
};

// The reading order of rectangles: the positions of `rects` in it. Rectangles whose tops lie
// within half the height of the first one of a line read as that line, left to right; lines
// read top to bottom. Ties keep the given order.
[[nodiscard]] QList<qsizetype> readingOrder(const QList<QRectF> &rects);

// The reachable parts of a laid-out row in reading order. Only the rendered blocks that meet
// `area` (the row's coordinates) are looked into, so a long answer costs what is near the
// view; the other parts are always there.
[[nodiscard]] QList<Target> targets(MessageRow &row, const QRectF &area);

// The rectangles a run of characters [start, end) of a text covers, one per line, in the
// text's coordinates.
[[nodiscard]] QList<QRectF> runRects(TextBlock &text, qsizetype start, qsizetype end);

} // namespace RowFocus
