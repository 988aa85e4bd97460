// The keyboard inside the transcript. The list is one stop of the window's Tab chain, as a
// list is on the desktops; inside it the arrows walk the parts of the rows that act (the
// footers' buttons, reasoning toggles, links, code copy buttons, tool calls, sources) in
// reading order, as a text browser walks links: an arrow moves the mark to the next part on
// screen, and scrolls a step towards it when none is on screen, so no text is skipped.
// Return and Space press the marked part.
#include "ui/chat/TranscriptView.h"

#include "theme/Theme.h"
#include "ui/chat/TranscriptAccessibility.h"
#include "ui/views/ContentBlock.h"
#include "ui/views/TextBlock.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Up and Down scroll by this much when no part is on screen in their direction.
constexpr double kKeyStep = 40;
// A part brought into view keeps this much room to the view's edge.
constexpr double kRevealMargin = 8;

} // namespace

QRectF TranscriptView::viewRect() const
{
    return QRectF(0, m_scrollY, width(), height());
}

QList<TranscriptView::Located> TranscriptView::targetsNear(const QRectF &area)
{
    QList<Located> out;
    const qsizetype first = m_layout.indexAt(area.top());
    const qsizetype last = m_layout.indexAt(area.bottom());
    for (qsizetype i = first; i >= 0 && i <= last && i < m_layout.size(); ++i) {
        const QUuid id = m_layout.row(i).id;
        MessageRow *r = row(id);
        if (!r || !r->isLaidOut())
            continue;
        const QRectF frame = rowFrame(id);
        if (!frame.intersects(area))
            continue;
        for (RowFocus::Target &t : RowFocus::targets(*r, area.translated(-frame.topLeft()))) {
            Located l;
            l.row = id;
            l.frame = frame;
            l.target = std::move(t);
            if (l.bounds().intersects(area))
                out.append(std::move(l));
        }
    }
    return out;
}

std::optional<TranscriptView::Located> TranscriptView::locateKeyFocus()
{
    if (!m_keyFocus)
        return std::nullopt;
    MessageRow *r = row(m_keyFocus->row);
    if (!r || !r->isLaidOut())
        return std::nullopt;
    const QRectF frame = rowFrame(m_keyFocus->row);
    // The row's parts around where the mark was: the same part, nearest its last place.
    const double ahead = std::max(200.0, double(height()));
    const QRectF area(frame.left(), std::max(frame.top(), m_keyFocus->top - ahead), frame.width(), 2 * ahead);
    std::optional<Located> best;
    for (RowFocus::Target &t : RowFocus::targets(*r, area.translated(-frame.topLeft()))) {
        if (t.identity != m_keyFocus->identity)
            continue;
        Located l{m_keyFocus->row, frame, std::move(t)};
        if (!best || std::abs(l.bounds().top() - m_keyFocus->top) < std::abs(best->bounds().top() - m_keyFocus->top))
            best = std::move(l);
    }
    return best;
}

void TranscriptView::setKeyFocus(const Located &at, bool reveal)
{
    const std::optional<QUuid> before = m_keyFocus ? std::optional<QUuid>(m_keyFocus->row) : std::nullopt;
    m_keyFocus = KeyFocus{at.row, at.target.identity, at.bounds().top()};
    m_showFocus = true;
    // The marked row's footer shows in full, as under the pointer.
    if (before && *before != at.row && m_hovered != *before)
        fadeFooter(*before, MessageRow::kFooterDim);
    if (before != at.row)
        fadeFooter(at.row, 1.0);
    if (reveal)
        revealKeyFocus(at);
    update();
    if (hasFocus())
        TranscriptAccessibility::focusMoved(this, at.row, at.target.hit);
}

void TranscriptView::revealKeyFocus(const Located &at)
{
    reveal(at.frame, at.bounds());
}

void TranscriptView::reveal(const QRectF &rowFrame, const QRectF &part)
{
    const double view = height();
    double y = m_scrollY;
    const auto bring = [&](double top, double bottom) {
        if (top < y + kRevealMargin)
            y = top - kRevealMargin;
        else if (bottom > y + view - kRevealMargin)
            y = bottom - view + kRevealMargin;
    };
    // The whole row when it fits, and the part in any case.
    if (rowFrame.height() + 2 * kRevealMargin <= view)
        bring(rowFrame.top(), rowFrame.bottom());
    bring(part.top(), part.bottom());
    if (std::round(y) != m_scrollY)
        scrollTo(y);
}

void TranscriptView::moveKeyFocus(int direction)
{
    const QRectF view = viewRect();
    const QList<Located> seen = targetsNear(view);
    const std::optional<Located> current = locateKeyFocus();
    if (current && current->bounds().intersects(view)) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < seen.size(); ++i) {
            if (seen.at(i).row == current->row && seen.at(i).target.identity == current->target.identity &&
                std::abs(seen.at(i).bounds().top() - current->bounds().top()) < 0.5)
                at = i;
        }
        const qsizetype next = at + direction;
        if (at >= 0 && next >= 0 && next < seen.size()) {
            setKeyFocus(seen.at(next), true);
            return;
        }
        // Nothing further on screen: a step towards it, as the arrows scrolled before.
        scrollBy(direction * kKeyStep);
        m_showFocus = true;
        update();
        return;
    }
    if (!seen.isEmpty()) {
        if (m_keyFocus && m_layout.indexOf(m_keyFocus->row) < 0) {
            keepKeyFocus();
            return;
        }
        setKeyFocus(direction > 0 ? seen.first() : seen.last(), true);
        return;
    }
    scrollBy(direction * kKeyStep);
    m_showFocus = true;
    update();
}

void TranscriptView::keepKeyFocus()
{
    if (!m_keyFocus || m_layout.indexOf(m_keyFocus->row) >= 0)
        return;
    // The marked part went with its message: the mark goes to what took its place (the first
    // part on screen not wholly above it), or, at the end of the list, to the last part above.
    const QList<Located> seen = targetsNear(viewRect());
    if (seen.isEmpty())
        return;
    const Located *pick = nullptr;
    for (const Located &l : seen) {
        if (l.bounds().bottom() > m_keyFocus->top) {
            pick = &l;
            break;
        }
    }
    if (!pick)
        pick = &seen.last();
    setKeyFocus(*pick, false);
}

bool TranscriptView::pressKeyFocus()
{
    const std::optional<Located> at = locateKeyFocus();
    if (!at || !at->bounds().intersects(viewRect()))
        return false;
    const MessageRow::Hit &hit = at->target.hit;
    if (hit.kind == MessageRow::Hit::Kind::link) {
        // Links from answers open only when they are web or mail addresses, as on a click.
        if (TextBlock::isOpenable(hit.url))
            QDesktopServices::openUrl(hit.url);
        return true;
    }
    act(at->row, hit);
    return true;
}

bool TranscriptView::scrollMarkedBlock(int direction)
{
    // Left and Right on a code block's copy button scroll its lines sideways, as the wheel does.
    const std::optional<Located> at = locateKeyFocus();
    if (!at || at->target.hit.kind != MessageRow::Hit::Kind::copyCode || !at->target.hit.block)
        return false;
    ContentBlock *block = at->target.hit.block;
    if (!block->sideScroll())
        return false;
    block->setScrollX(block->scrollX() + direction * kKeyStep);
    placeSideBars();
    update();
    return true;
}

QList<QRectF> TranscriptView::focusMarks()
{
    QList<QRectF> out;
    if (!m_keyFocus)
        return out;
    if (const std::optional<Located> at = locateKeyFocus()) {
        for (const QRectF &r : at->target.marks)
            out.append(r.translated(at->frame.topLeft()));
    }
    return out;
}

MessageRow::Hit TranscriptView::markedHit()
{
    const std::optional<Located> at = locateKeyFocus();
    return at ? at->target.hit : MessageRow::Hit();
}

bool TranscriptView::keyFocusKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
        moveKeyFocus(-1);
        return true;
    case Qt::Key_Down:
        moveKeyFocus(1);
        return true;
    case Qt::Key_Left:
        if (!scrollMarkedBlock(-1))
            moveKeyFocus(-1);
        return true;
    case Qt::Key_Right:
        if (!scrollMarkedBlock(1))
            moveKeyFocus(1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_showFocus = true;
        if (!pressKeyFocus())
            moveKeyFocus(1);
        return true;
    case Qt::Key_Space:
        // Space presses the marked part; without one on screen it pages, as it did.
        return pressKeyFocus();
    default:
        return false;
    }
}

void TranscriptView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::MouseFocusReason) {
        m_showFocus = false;
        return;
    }
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
        m_showFocus = true;
        // Coming in by Tab the mark starts on the first part on screen, by Shift+Tab (from
        // the composer below) on the last one; a mark still on screen stays.
        const std::optional<Located> current = locateKeyFocus();
        if (!current || !current->bounds().intersects(viewRect())) {
            const QList<Located> seen = targetsNear(viewRect());
            if (!seen.isEmpty()) {
                setKeyFocus(reason == Qt::BacktabFocusReason ? seen.last() : seen.first(), true);
                return;
            }
        } else {
            TranscriptAccessibility::focusMoved(this, current->row, current->target.hit);
        }
    }
    update();
}

void TranscriptView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool TranscriptView::focusMarkShown() const
{
    return m_showFocus && hasFocus();
}

void TranscriptView::paintFocusMark(QPainter &painter, Appearance appearance)
{
    if (!focusMarkShown())
        return;
    (void)appearance;
    const QColor accent = Theme::vmAccent();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const std::optional<Located> at = locateKeyFocus();
    if (!at || !at->bounds().intersects(viewRect())) {
        // Focused, with no part marked on screen: the list itself shows the focus.
        painter.setPen(QPen(accent, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
        painter.restore();
        return;
    }
    // The marked row's edge, and a ring around the marked part.
    QColor edge = accent;
    edge.setAlphaF(0.55f);
    painter.setPen(QPen(edge, 1.5));
    painter.drawRoundedRect(at->frame.translated(0, -m_scrollY).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    painter.setPen(QPen(accent, 2));
    for (const QRectF &r : at->target.marks)
        painter.drawRoundedRect(r.translated(at->frame.topLeft()).translated(0, -m_scrollY).adjusted(-2, -1, 2, 1), 4,
                                4);
    painter.restore();
}
