// The transcript's mouse, wheel and keys: parts that act on a click, the rubber band across
// rows and its keys, hover and tool tips, and the application-wide mouse state.
#include "ui/chat/TranscriptView.h"

#include "ui/chat/Selection.h"
#include "ui/views/ContentBlock.h"
#include "ui/views/TextBlock.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>

namespace {

const QString kCopiedAgainHint = QStringLiteral("Выделенное скопировано (Ctrl+C — скопировать снова)");
const QString kCopiedAgain = QStringLiteral("Выделенное скопировано");
const QString kCopyFailed = QStringLiteral("Не удалось скопировать");

// The focused widget shows a text selection of its own: Ctrl+C and Escape are its.
bool hasOwnSelection(QWidget *w)
{
    if (!w)
        return false;
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->hasSelectedText();
    if (auto *e = qobject_cast<QTextEdit *>(w))
        return e->textCursor().hasSelection();
    if (auto *e = qobject_cast<QPlainTextEdit *>(w))
        return e->textCursor().hasSelection();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->hasSelectedText();
    // Spin boxes and combo boxes keep their text in a child line edit. A combo box that is not
    // editable has none, so edit is null and the answer is false.
    if (qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)) {
        const auto *edit = w->findChild<QLineEdit *>();
        return edit && edit->hasSelectedText();
    }
    return false;
}

// Ctrl and C, on any layout: the Russian layout's "с" sits on the same key.
bool isCopyKey(const QKeyEvent *e)
{
    // The mask drops bits such as the keypad's, which would spoil the exact comparison below. Ctrl
    // alone passes; Ctrl+Shift+C does not.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::ControlModifier)
        return false;
    const int key = e->key();
    // Qt gives a Cyrillic letter key its Unicode code point, so both cases of that letter are
    // tested beside the Latin C, and the typed text last.
    return key == Qt::Key_C || key == 0x0421 || key == 0x0441 || e->text() == QStringLiteral("с");
}

// The cast holds for mouse events only, so eventFilter calls this just for presses, double clicks
// and releases.
bool isLeftOrRight(const QEvent *event)
{
    const auto button = static_cast<const QMouseEvent *>(event)->button();
    return button == Qt::LeftButton || button == Qt::RightButton;
}

// A drag may go in any direction, while currentHits walks from the rectangle's top to its bottom.
// From (50, 80) to (20, 100) this gives the corner (20, 80) and the size 30 by 20.
QRectF spanned(QPointF a, QPointF b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QSizeF(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
}

} // namespace

// --- selection ----------------------------------------------------------------------------

QList<SelectionHit> TranscriptView::currentHits(const QRectF &rect)
{
    // The rows as laid out now: no pass may let go of a row while it is read below.
    settle();
    QList<std::pair<QUuid, SelectionHit>> found;
    const qsizetype first = m_layout.indexAt(rect.top());
    const qsizetype last = m_layout.indexAt(rect.bottom());
    // A negative index at either end leaves the loop without a pass, and the result is empty.
    for (qsizetype i = first; i >= 0 && i <= last; ++i) {
        const QUuid id = m_layout.row(i).id;
        // A row under the band is read even when it was let go of (a band dragged far).
        MessageRow &r = ensureRow(i);
        // Pending content goes in before the layout, so the layout measures what the row is to
        // show; without this the hits would come from stale text or from no layout at all.
        if (!r.isLaidOut() || m_pending.contains(id)) {
            if (m_pending.contains(id))
                applyPending(r, i, false);
            layoutRow(r, i);
        }
        // Taken after the layout above, which can change the row's height.
        const QRectF frame = rowFrame(id);
        if (!frame.intersects(rect))
            continue;
        // The row works in its own coordinates: the band goes in relative to the frame, and the
        // hits come back in content coordinates. With a frame at y 300, a band from 320 to 380 is
        // asked for as 20 to 80, and a hit at 30 returns as 330.
        for (const SelectionHit &hit : r.selectionHits(rect.translated(-frame.topLeft())))
            found.append({id, hit.translated(frame.topLeft())});
    }
    QList<SelectionHit> hits;
    hits.reserve(found.size());
    for (const auto &[id, hit] : found)
        hits.append(hit);
    Selection::sortForReading(hits);
    return hits;
}

// Drops the finished selection only. The band still being dragged lives in m_selStart, m_selRect
// and m_dragHighlights, which the press, move and release handlers look after.
void TranscriptView::clearRubberSelection()
{
    m_persistentHighlights.clear();
    m_persistentText.reset();
    update();
}

// Copies the text stored at the release and does not read the rows again, so rows that changed
// since then do not change what Ctrl+C gives.
bool TranscriptView::copyRubberSelection()
{
    if (!m_persistentText || m_persistentText->isEmpty())
        return false;
    return Selection::copyToClipboard(*m_persistentText, true);
}

// --- mouse ---------------------------------------------------------------------------------

bool TranscriptView::mouseIsDown() const
{
    // Both must agree: the flag kept by eventFilter and Qt's present button state. A flag left set
    // by a lost release therefore does not count as a held button.
    return m_mouseIsDown && (QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton));
}

// A left press ends in one of three ways: it opens a link, it remembers a button in m_press for
// the release to act on, or it starts a band at m_selStart. The first two return early and so keep
// a finished selection, which lets a button be used without losing it.
void TranscriptView::mousePressEvent(QMouseEvent *event)
{
    // The pointer's user sees no focus mark (it comes back with the keys).
    if (m_showFocus) {
        m_showFocus = false;
        update();
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF point = toContent(event->position());
    const qsizetype index = rowIndexAt(point);
    if (index >= 0) {
        const QUuid id = m_layout.row(index).id;
        if (MessageRow *r = row(id); r && r->isLaidOut()) {
            const MessageRow::Hit hit = r->hitAt(point - rowFrame(id).topLeft());
            if (hit.kind == MessageRow::Hit::Kind::link) {
                // A link opens on the press and starts no selection.
                if (TextBlock::isOpenable(hit.url))
                    QDesktopServices::openUrl(hit.url);
                event->accept();
                return;
            }
            if (hit.kind != MessageRow::Hit::Kind::none) {
                m_press = Press{id, hit};
                event->accept();
                return;
            }
        }
    }
    clearRubberSelection();
    // Kept in content coordinates, as the band is, so the start stays at its place in the text
    // when the list scrolls during the drag.
    m_selStart = point;
    m_selRect.reset();
    event->accept();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends a double click in place of the second press. Treated as a press, it lets two quick
    // clicks on a button act twice.
    mousePressEvent(event);
}

void TranscriptView::mouseMoveEvent(QMouseEvent *event)
{
    hover(event->position());
    if (!m_selStart || !(event->buttons() & Qt::LeftButton))
        return;
    const QRectF band = spanned(*m_selStart, toContent(event->position()));
    // A band within the threshold on both sides is taken for a trembling hand, not a drag, so a
    // plain click reads no rows.
    if (band.width() <= kDragThreshold && band.height() <= kDragThreshold)
        return;
    m_selRect = band;
    m_dragHighlights.clear();
    const QList<SelectionHit> hits = currentHits(band);
    // Highlights go with their rows, so a row laid out anew above them does not leave them behind.
    for (const SelectionHit &hit : hits) {
        for (const QRectF &r : hit.rects) {
            // The row is looked up by the rectangle's middle, since an edge may lie on the border
            // with the next row. For a row whose top is at 500, a rectangle at 530 is stored as
            // 30.
            const qsizetype i = m_layout.indexAt(r.center().y());
            if (i >= 0)
                m_dragHighlights.append({m_layout.row(i).id, r.translated(0, -m_layout.top(i))});
        }
    }
    update();
}

void TranscriptView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_press) {
        // Copied and cleared before act() runs, so whatever the action sets off finds no press in
        // progress.
        const Press press = *m_press;
        m_press.reset();
        const QPointF point = toContent(event->position());
        // A button acts when the release is over it, as a push button does.
        const QRectF frame = rowFrame(press.row);
        // The button's rectangle is relative to its row and the frame is read anew, so the test
        // still fits when the row has moved since the press.
        if (!frame.isNull() && press.hit.rect.translated(frame.topLeft()).contains(point))
            act(press.row, press.hit);
        event->accept();
        return;
    }
    // Neither a button nor a band was begun, as after a press that opened a link.
    if (!m_selStart) {
        event->ignore();
        return;
    }
    if (m_selRect && m_selRect->width() > kDragThreshold && m_selRect->height() > kDragThreshold) {
        // The rows are read once more, because their text may have changed since the last move.
        const QList<SelectionHit> hits = currentHits(*m_selRect);
        const QString text = Selection::joinedText(hits);
        m_persistentHighlights = m_dragHighlights;
        m_persistentText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        if (!text.isEmpty()) {
            // The text is stored before the copy, so when the clipboard refuses it, Ctrl+C can try
            // again.
            const bool ok = Selection::copyToClipboard(text, true);
            emit toastRequested(ok ? kCopiedAgainHint : kCopyFailed);
        }
    }
    // Runs after a plain click too: the drag's state must be gone before the next move or release
    // looks at it.
    m_dragHighlights.clear();
    m_selStart.reset();
    m_selRect.reset();
    update();
    event->accept();
}

void TranscriptView::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Touchpads give pixels, which are used as they are. A wheel gives angles, where a usual notch
    // is 120 and becomes 60 pixels.
    double dx = !pixels.isNull() ? pixels.x() : angle.x() / 120.0 * 60;
    double dy = !pixels.isNull() ? pixels.y() : angle.y() / 120.0 * 60;
    // Shift turns a vertical wheel sideways: dy of -60 becomes dx of -60 and dy of 0. If no block
    // takes it, the list does not scroll and the event is ignored.
    if (event->modifiers() & Qt::ShiftModifier) {
        dx = dx == 0 ? dy : dx;
        dy = 0;
    }
    if (dx != 0) {
        // Sideways over a wide code block or table scrolls it.
        const QPointF point = toContent(event->position());
        const qsizetype index = rowIndexAt(point);
        MessageRow *r = index >= 0 ? row(m_layout.row(index).id) : nullptr;
        if (r && r->role() == Role::assistant) {
            const QPointF local = point - rowFrame(r->id()).topLeft() - r->contentOrigin();
            // A rectangle of one by one pixel asks for the block under the pointer. The first that
            // can scroll sideways takes the whole event, so the vertical part of a slanted
            // touchpad move is dropped there.
            for (const RowContent::Placed &placed : r->content().blocksIn(QRectF(local, QSizeF(1, 1)))) {
                if (placed.block->sideScroll()) {
                    // Wheel deltas run against the scroll position: dx of -60 moves scrollX
                    // forward by 60. The bars are placed again to follow it.
                    placed.block->setScrollX(placed.block->scrollX() - dx);
                    placeSideBars();
                    update();
                    event->accept();
                    return;
                }
            }
        }
    }
    if (dy != 0) {
        scrollBy(-dy);
        event->accept();
        return;
    }
    event->ignore();
}

bool TranscriptView::sideBarWheel(QObject *watched, QWheelEvent *event)
{
    // A code block's or table's scroll bar passing under a still pointer must not stop the
    // list: the wheel turned up or down scrolls the list, sideways the bar keeps.
    auto *bar = qobject_cast<QScrollBar *>(watched);
    if (!bar || bar == m_bar || bar->parent() != this)
        return false;
    // Left to the bar: returning false lets the event go on to it.
    if (event->angleDelta().x() != 0 || event->pixelDelta().x() != 0 || (event->modifiers() & Qt::ShiftModifier))
        return false;
    // The position is mapped from the bar to this view, because wheelEvent finds the row from it.
    // The direct call does not pass through the event filter again.
    QWheelEvent forwarded(bar->mapTo(this, event->position()), event->globalPosition(), event->pixelDelta(),
                          event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                          event->source(), event->pointingDevice());
    wheelEvent(&forwarded);
    return true;
}

void TranscriptView::keyPressEvent(QKeyEvent *event)
{
    // Keyboard focus has the first claim; a key it takes does not scroll.
    if (keyFocusKey(event)) {
        event->accept();
        return;
    }
    // A page leaves 40 pixels of the old view in sight, and a very low view still moves by 40: a
    // height of 600 gives 560, a height of 50 gives 40.
    const double page = std::max(40.0, double(height()) - 40);
    switch (event->key()) {
    case Qt::Key_PageUp:
        scrollBy(-page);
        break;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        scrollBy(page);
        break;
    case Qt::Key_Up:
        scrollBy(-40);
        break;
    case Qt::Key_Down:
        scrollBy(40);
        break;
    case Qt::Key_Home:
        scrollTo(0);
        break;
    case Qt::Key_End:
        scrollToBottom();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- hover and tool tips -------------------------------------------------------------------

void TranscriptView::hover(QPointF widgetPoint)
{
    const QPointF point = toContent(widgetPoint);
    const qsizetype index = rowIndexAt(point);
    const std::optional<QUuid> over = index >= 0 ? std::optional<QUuid>(m_layout.row(index).id) : std::nullopt;
    // Fades start only when the row under the pointer changes, so moving within one row does not
    // restart them.
    if (over != m_hovered) {
        if (m_hovered)
            fadeFooter(*m_hovered, MessageRow::kFooterDim);
        m_hovered = over;
        if (over)
            fadeFooter(*over, 1.0);
    }
    // The pointing hand over links only.
    bool overLink = false;
    if (over) {
        if (MessageRow *r = row(*over); r && r->isLaidOut())
            overLink = r->hitAt(point - rowFrame(*over).topLeft()).kind == MessageRow::Hit::Kind::link;
    }
    if (overLink != m_handCursor) {
        m_handCursor = overLink;
        if (overLink)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
    }
}

// No move event follows once the pointer is outside, so what hover() set is undone here.
void TranscriptView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hovered)
        fadeFooter(*m_hovered, MessageRow::kFooterDim);
    m_hovered.reset();
    if (m_handCursor) {
        m_handCursor = false;
        unsetCursor();
    }
}

void TranscriptView::fadeFooter(const QUuid &id, double to)
{
    MessageRow *r = row(id);
    if (!r)
        return;
    // One animation for each row, made on first use and then reused, so fading in and out cannot
    // run against each other on one footer.
    QPointer<QVariantAnimation> &fade = m_fades[id];
    if (!fade) {
        fade = new QVariantAnimation(this);
        fade->setDuration(200);
        // The lambda holds the id, not the row's pointer, and looks the row up at each step, since
        // the row may be let go of during the fade.
        connect(fade, &QVariantAnimation::valueChanged, this, [this, id](const QVariant &value) {
            m_footerAlpha.insert(id, value.toDouble());
            if (MessageRow *shown = row(id)) {
                const QRectF frame = rowFrame(id);
                update(shown->footerRect().translated(frame.topLeft()).translated(0, -m_scrollY).toAlignedRect());
            }
        });
    }
    fade->stop();
    // Starts from the opacity now shown. A pointer that leaves halfway, say at 0.7, fades back
    // from 0.7 without a jump.
    fade->setStartValue(m_footerAlpha.value(id, MessageRow::kFooterDim));
    fade->setEndValue(to);
    fade->start();
}

bool TranscriptView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QPointF point = toContent(help->pos());
        const qsizetype index = rowIndexAt(point);
        if (index >= 0) {
            const QUuid id = m_layout.row(index).id;
            if (MessageRow *r = row(id); r && r->isLaidOut()) {
                const QRectF frame = rowFrame(id);
                const MessageRow::Hit hit = r->hitAt(point - frame.topLeft());
                if (!hit.toolTip.isEmpty()) {
                    // Escaped: a tool tip holds what servers and pages wrote (an error's reply,
                    // a source's title), which must not be read as markup.
                    QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(hit.toolTip), this,
                                       hit.rect.translated(frame.topLeft()).translated(0, -m_scrollY).toAlignedRect());
                    return true;
                }
            }
        }
        // Nothing to tell at this point: a tip left from another place is taken down, and
        // QWidget's own handling is skipped.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

// --- application-wide mouse and keys -----------------------------------------------------

void TranscriptView::mouseWentDown(QObject *receiver)
{
    // Set before the early returns, as the button's state matters whether or not there is a
    // selection. The receiver can also be a window object that is no widget, hence the type check
    // before the cast.
    m_mouseIsDown = true;
    if (!hasRubberSelection() || !receiver || !receiver->isWidgetType())
        return;
    // A click anywhere outside the list drops the finished selection.
    auto *w = static_cast<QWidget *>(receiver);
    // Presses on the view itself are left to mousePressEvent, which keeps the selection for links
    // and buttons.
    if (w != this && !isAncestorOf(w))
        clearRubberSelection();
}

void TranscriptView::mouseWentUp()
{
    m_mouseIsDown = false;
    if (!m_pendingRelayout)
        return;
    // The filter sees the release before the widget does. The zero timer lets mouseReleaseEvent
    // run first, against the rows as they stood under the pointer.
    m_pendingRelayout = false;
    // The pass after a release never scrolls.
    QTimer::singleShot(0, this, [this] { relayout(Follow::anchor); });
}

bool TranscriptView::selectionKeysApply() const
{
    if (!hasRubberSelection())
        return false;
    // While another window, a dialog or a menu is in front, Escape and Ctrl+C are meant for it.
    if (!window()->isActiveWindow() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    return !hasOwnSelection(QApplication::focusWidget());
}

// Called twice for one keystroke: with the shortcut override, which only claims the key, then with
// the key press, which acts. Clearing on the first call would leave the second without a
// selection, and Escape would go on to the focused widget.
bool TranscriptView::selectionKey(QKeyEvent *event, bool shortcutOverride)
{
    const bool escape = event->key() == Qt::Key_Escape;
    const bool copy = !escape && isCopyKey(event);
    if ((!escape && !copy) || !selectionKeysApply())
        return false;
    if (shortcutOverride) {
        // Claim the key so that no shortcut (the menu's Copy) fires; the key press follows.
        event->accept();
        return true;
    }
    if (escape) {
        clearRubberSelection();
    } else {
        const bool ok = copyRubberSelection();
        emit toastRequested(ok ? kCopiedAgain : kCopyFailed);
    }
    return true;
}

bool TranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // A double click stands in for the second press, so it must set the flag as well.
    case QEvent::MouseButtonDblClick:
        if (isLeftOrRight(event))
            mouseWentDown(watched);
        break;
    case QEvent::MouseButtonRelease:
        // The same release can pass here for the window and again for its widget; the flag lets
        // only the first count.
        if (isLeftOrRight(event) && m_mouseIsDown)
            mouseWentUp();
        break;
    case QEvent::ApplicationStateChange:
    case QEvent::WindowDeactivate:
        // A release can be lost to another window: do not wait for it.
        if (m_mouseIsDown)
            mouseWentUp();
        break;
    case QEvent::Wheel:
        if (sideBarWheel(watched, static_cast<QWheelEvent *>(event)))
            return true;
        break;
    case QEvent::ShortcutOverride:
        // True stops the event here; false passes it on to its receiver as usual.
        return selectionKey(static_cast<QKeyEvent *>(event), true);
    case QEvent::KeyPress:
        return selectionKey(static_cast<QKeyEvent *>(event), false);
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
