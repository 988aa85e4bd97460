/*
 * Runs the rubber-band text selection over the message cards. A left press stores the start point,
 * moves turn it into a band and highlight the text pieces that the cards report under it, and the
 * release joins and copies those pieces. The live overlay then becomes the persistent one, and its
 * text is kept for copying again until the selection is cleared or the next left press. Moves and
 * releases are ignored unless a press has set m_selStart.
 */
#include "ui/chat/CardsContainer.h"

#include "theme/Theme.h"
#include "ui/ThemeWidgets.h"
#include "ui/chat/ChatContainer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QString kCopiedAgainHint = QStringLiteral("Выделенное скопировано (Ctrl+C — скопировать снова)");
const QString kCopyFailed = QStringLiteral("Не удалось скопировать");

} // namespace

// --- SelectionOverlayView ----------------------------------------------------------------

SelectionOverlayView::SelectionOverlayView(QWidget *parent)
    : QWidget(parent)
{
    // The overlay covers the whole container, so without this it would take the presses and moves
    // meant for the cards and the container below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void SelectionOverlayView::setBand(const QRectF &band)
{
    m_band = band;
    update();
}

void SelectionOverlayView::setHighlights(QList<QRectF> highlights)
{
    m_highlights = std::move(highlights);
    update();
}

void SelectionOverlayView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor fill = Theme::resolvedColor(this, Theme::selectedTextBackgroundColor());
    // Scales the theme colour's own alpha instead of replacing it: 0.8 becomes 0.4, and the text
    // below stays readable.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    for (const QRectF &r : std::as_const(m_highlights))
        p.fillRect(r, fill);
    // A finished selection has an empty band, so its highlights are painted without a frame.
    if (m_band.isEmpty())
        return;
    QColor stroke = Theme::vmAccent();
    stroke.setAlphaF(0.35f);
    QPen pen(stroke, 1);
    pen.setDashPattern({4, 3});
    pen.setDashOffset(0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The one-pixel pen is centred on its path, so half a pixel of inset keeps the stroke inside
    // the band: edges at 0 and 10 are drawn at 0.5 and 9.5.
    p.drawRect(m_band.adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- Selection ---------------------------------------------------------------------------

namespace Selection {

void sortForReading(QList<MessageCard::SelectionHit> &hits)
{
    // Tops are compared exactly, and left edges only decide between equal tops: (x 50, y 10), (x
    // 5, y 10), (x 90, y 8) come out as 90, 5, 50.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const MessageCard::SelectionHit &a, const MessageCard::SelectionHit &b) {
                         if (a.y != b.y)
                             return a.y < b.y;
                         return a.x < b.x;
                     });
}

QString joinedText(const QList<MessageCard::SelectionHit> &hits)
{
    QStringList texts;
    texts.reserve(hits.size());
    for (const MessageCard::SelectionHit &h : hits)
        texts.append(h.text);
    return texts.join(QLatin1Char('\n'));
}

} // namespace Selection

// --- CardsContainer ----------------------------------------------------------------------

CardsContainer::CardsContainer(QWidget *parent)
    : FlippedView(parent)
{
}

QList<MessageCard::SelectionHit> CardsContainer::currentHits(const QRectF &rect) const
{
    QList<MessageCard::SelectionHit> hits;
    for (QObject *child : children()) {
        // The overlays are children of the container too; the cast leaves them out.
        auto *card = qobject_cast<MessageCard *>(child);
        // Cards on their way out are hidden: they give nothing.
        if (!card || card->isHidden())
            continue;
        const QRectF frame = card->geometry();
        if (!frame.intersects(rect))
            continue;
        const QPointF origin = frame.topLeft();
        // Cards work in their own coordinates, so the band is moved into the card and each hit is
        // moved back. For a card at (20, 100), a band starting at (30, 110) is passed as (10, 10),
        // and a hit at y 5 returns as 105. Both the rectangles and the sort position need this, or
        // hits of different cards could not be ordered together.
        for (MessageCard::SelectionHit hit : card->selectionHits(rect.translated(-origin))) {
            for (QRectF &r : hit.rects)
                r.translate(origin);
            hit.x += origin.x();
            hit.y += origin.y();
            hits.append(std::move(hit));
        }
    }
    Selection::sortForReading(hits);
    return hits;
}

void CardsContainer::dropOverlay(QPointer<SelectionOverlayView> &overlay)
{
    if (overlay) {
        // Hiding takes effect at once, while the deletion waits for the event loop. The pointer is
        // cleared below without waiting, so a new overlay can be created meanwhile.
        overlay->hide();
        overlay->deleteLater();
    }
    overlay = nullptr;
}

void CardsContainer::clearRubberSelection()
{
    dropOverlay(m_persistentOverlay);
    m_persistentText.reset();
}

bool CardsContainer::copyRubberSelection()
{
    if (!m_persistentText || m_persistentText->isEmpty())
        return false;
    return Selection::copyToClipboard(*m_persistentText, true);
}

QList<QRectF> CardsContainer::rectsOf(const QList<MessageCard::SelectionHit> &hits)
{
    QList<QRectF> rects;
    for (const MessageCard::SelectionHit &h : hits)
        rects.append(h.rects);
    return rects;
}

void CardsContainer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Done on the press, so a plain click also dismisses the previous selection, and its overlay
    // is gone before a release stores another.
    clearRubberSelection();
    m_selStart = event->position();
    m_selRect.reset();
    event->accept();
}

void CardsContainer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selStart || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPointF p = event->position();
    // Normalised so that dragging up or left also gives a positive size: from (100, 80) to (40,
    // 120) the band starts at (40, 80) and measures 60 by 40.
    const QRectF band(QPointF(std::min(m_selStart->x(), p.x()), std::min(m_selStart->y(), p.y())),
                      QSizeF(std::abs(p.x() - m_selStart->x()), std::abs(p.y() - m_selStart->y())));
    // One side over the threshold is enough to show the band, but the release asks for both: a 20
    // by 2 drag is shown, then dropped without copying.
    if (band.width() <= kDragThreshold && band.height() <= kDragThreshold)
        return;
    m_selRect = band;
    if (!m_overlay) {
        m_overlay = new SelectionOverlayView(this);
        m_overlay->setGeometry(rect());
        m_overlay->show();
    }
    // Raised on every move because cards created during the drag would otherwise lie above the
    // overlay.
    m_overlay->raise();
    m_overlay->setBand(band);
    m_overlay->setHighlights(rectsOf(currentHits(band)));
}

void CardsContainer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selStart) {
        event->ignore();
        return;
    }
    if (m_selRect && m_selRect->width() > kDragThreshold && m_selRect->height() > kDragThreshold) {
        // Asked again rather than kept from the last move, since the cards may have changed or
        // moved in between.
        const QList<MessageCard::SelectionHit> hits = currentHits(*m_selRect);
        const QString text = Selection::joinedText(hits);
        if (m_overlay) {
            m_overlay->setBand(QRectF());
            m_overlay->setHighlights(rectsOf(hits));
            // The same widget changes roles. m_overlay must be reset afterwards, or the next drag
            // would draw into the finished selection's overlay.
            m_persistentOverlay = m_overlay;
            // Empty text is stored as no selection, so hasRubberSelection() stays false.
            m_persistentText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        }
        m_overlay = nullptr;
        if (!text.isEmpty()) {
            const bool ok = Selection::copyToClipboard(text, true);
            if (m_owner)
                m_owner->showToast(ok ? kCopiedAgainHint : kCopyFailed);
        }
    } else {
        dropOverlay(m_overlay);
    }
    m_selStart.reset();
    m_selRect.reset();
}

void CardsContainer::resizeEvent(QResizeEvent *event)
{
    FlippedView::resizeEvent(event);
    // The overlays cover the whole container and follow its size.
    for (SelectionOverlayView *o : {m_overlay.data(), m_persistentOverlay.data()}) {
        if (o)
            o->setGeometry(rect());
    }
}
