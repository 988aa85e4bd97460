// Selection hits inside a card: what text lies under a rubber band and where.

#include "ui/cards/MessageCardPrivate.h"
#include "ui/views/MdTableView.h"
#include "ui/views/TextViews.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <limits>

namespace {

using Hit = MessageCard::SelectionHit;

struct Line {
    QTextBlock block;
    QTextLine line;
    QPointF origin; // the block layout's position plus the text inset, in the view
    QRectF rect;    // the line in the view's coordinates
    bool endsBlock = false;
};

QString shown(QString text)
{
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::Nbsp, u' ');
    return text;
}

void textHits(const StaticTextView *view, const QWidget *card, const QRectF &band, QList<Hit> &out)
{
    const QPointF offset = view->mapTo(card, QPointF(0, 0));
    const QRectF L = band.translated(-offset);
    const QTextDocument &doc = view->document();
    (void)doc.documentLayout()->documentSize(); // lays the document out when it is not yet
    const QPointF inset = view->textInset();

    QList<Line> lines;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        const QPointF origin = layout->position() + inset;
        const QRectF blockRect = layout->boundingRect().translated(origin);
        if (blockRect.bottom() <= L.top())
            continue;
        if (blockRect.top() >= L.bottom())
            break;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF rect = line.rect().translated(origin);
            if (L.top() < rect.bottom() && L.bottom() > rect.top())
                lines.append({block, line, origin, rect, i == layout->lineCount() - 1});
        }
    }

    QList<QRectF> rects;
    QString text;
    constexpr double kFar = std::numeric_limits<double>::max();
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const Line &l = lines.at(k);
        const double left = k == 0 ? L.left() : -kFar;
        const double right = k == lines.size() - 1 ? L.right() : kFar;
        const QString blockText = l.block.text();
        const QTextLayout *layout = l.block.layout();
        const int start = l.line.textStart();
        const int end = start + l.line.textLength();
        int runStart = -1;
        double runLeft = 0;
        double runRight = 0;
        const auto close = [&](int at, bool atLineEnd) {
            QString piece = shown(blockText.mid(runStart, at - runStart));
            // Qt's lines carry no paragraph separator: the end of a block is a line break,
            // or the lines of two paragraphs would run together.
            if (atLineEnd && l.endsBlock && l.block.next().isValid())
                piece += u'\n';
            text += piece;
            rects.append(QRectF(runLeft, l.rect.top(), runRight - runLeft, l.rect.height()).translated(offset));
            runStart = -1;
        };
        for (int p = start; p < end;) {
            const int next = std::min(end, layout->nextCursorPosition(p));
            double x1 = l.line.cursorToX(p) + l.origin.x();
            double x2 = l.line.cursorToX(next) + l.origin.x();
            if (x1 > x2)
                std::swap(x1, x2);
            const bool inside = x2 > left && x1 < right;
            if (inside) {
                if (runStart < 0) {
                    runStart = p;
                    runLeft = x1;
                }
                runRight = std::max(runRight, x2);
            } else if (runStart >= 0) {
                close(p, false);
            }
            p = next > p ? next : p + 1;
        }
        if (runStart >= 0)
            close(end, true);
    }
    while (text.endsWith(u'\n'))
        text.chop(1);
    if (!rects.isEmpty() && !text.isEmpty())
        out.append({rects, text, rects.first().top(), rects.first().left()});
}

void walk(const QWidget *view, const QWidget *card, const QRectF &band, QList<Hit> &out)
{
    for (QObject *object : view->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        // Hidden views are on their way out (or not shown): they give no text.
        if (!child || child->isHidden() || child->isWindow())
            continue;
        const QRectF r(child->mapTo(card, QPointF(0, 0)), QSizeF(child->size()));
        if (!r.intersects(band))
            continue;
        if (const auto *text = qobject_cast<const StaticTextView *>(child)) {
            textHits(text, card, band, out);
            continue;
        }
        if (const auto *table = qobject_cast<const MdTableView *>(child)) {
            for (const auto &[rowRect, rowText] : table->selectionRows(band.translated(-r.topLeft())))
                out.append({{rowRect.translated(r.topLeft())}, rowText, rowRect.top() + r.top(), r.left()});
            continue;
        }
        if (const auto *label = qobject_cast<const QLabel *>(child)) {
            // A label that lets clicks through (the pane's PassthroughLabel: a placeholder)
            // is no text of the card.
            if (!label->testAttribute(Qt::WA_TransparentForMouseEvents) && !label->text().isEmpty()) {
                out.append({{r}, label->text(), r.top(), r.left()});
                continue;
            }
        }
        // The message editor is the user's own text box: nothing of it is collected.
        if (qobject_cast<const QPlainTextEdit *>(child) || qobject_cast<const QTextEdit *>(child))
            continue;
        walk(child, card, band, out);
    }
}

} // namespace

QList<MessageCard::SelectionHit> MessageCard::selectionHits(const QRectF &rect) const
{
    QList<SelectionHit> hits;
    walk(this, this, rect, hits);
    return hits;
}
