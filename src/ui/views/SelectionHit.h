#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// One selected piece of text under a rubber band: one per text's covered lines, table row or
// label. The rectangles are the highlighted areas; x and y are the top left of the first one,
// for reading order.
struct SelectionHit {
    QList<QRectF> rects;
    QString text;
    double y = 0;
    double x = 0;

    [[nodiscard]] static SelectionHit of(QList<QRectF> rects, QString text)
    {
        SelectionHit hit;
        hit.rects = std::move(rects);
        hit.text = std::move(text);
        if (!hit.rects.isEmpty()) {
            hit.y = hit.rects.first().top();
            hit.x = hit.rects.first().left();
        }
        return hit;
    }
    // The same piece moved by an offset.
    [[nodiscard]] SelectionHit translated(QPointF by) const
    {
        SelectionHit moved = *this;
        for (QRectF &r : moved.rects)
            r.translate(by);
        moved.x += by.x();
        moved.y += by.y();
        return moved;
    }
};
