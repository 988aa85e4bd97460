#pragma once

#include "ui/cards/MessageCard.h"
#include "ui/chat/ChatContainer.h"
#include "ui/chat/PaneViews.h"
#include "ui/chat/Selection.h"

#include <QPointer>
#include <QRectF>

#include <optional>

// Draws the rubber band and the highlighted lines over the cards; never takes a click.
class SelectionOverlayView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectionOverlayView)

public:
    explicit SelectionOverlayView(QWidget *parent = nullptr);

    [[nodiscard]] QRectF band() const { return m_band; }
    [[nodiscard]] const QList<QRectF> &highlights() const { return m_highlights; }
    void setBand(const QRectF &band);
    void setHighlights(QList<QRectF> highlights);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF m_band;
    QList<QRectF> m_highlights;
};

namespace Selection {

// Hits in reading order: by top, then by left; hits at the same place keep their order.
void sortForReading(QList<MessageCard::SelectionHit> &hits);
// The hits' texts joined by line breaks.
[[nodiscard]] QString joinedText(const QList<MessageCard::SelectionHit> &hits);
} // namespace Selection

// The document of the card list: it holds the cards and runs the rubber-band selection
// across them. A press that no card takes (gaps, margins, the parts of a card that ignore
// the mouse) starts a band; the text under it is highlighted and copied on release.
class CardsContainer final : public FlippedView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardsContainer)

public:
    // A drag shows a band only once it is wider or higher than this.
    static constexpr double kDragThreshold = 4;

    explicit CardsContainer(QWidget *parent = nullptr);

    void setOwner(ChatContainerViewController *owner) { m_owner = owner; }
    [[nodiscard]] ChatContainerViewController *owner() const { return m_owner.data(); }

    // The text pieces of the cards under a rectangle in container coordinates, in reading order.
    [[nodiscard]] QList<MessageCard::SelectionHit> currentHits(const QRectF &rect) const;
    // Drops a finished selection (its highlight and text); a band being dragged stays.
    void clearRubberSelection();
    [[nodiscard]] bool hasRubberSelection() const { return m_persistentText.has_value(); }
    // Copies the finished selection again; false without one or when the clipboard refused.
    [[nodiscard]] bool copyRubberSelection();

    [[nodiscard]] std::optional<QString> persistentText() const { return m_persistentText; }
    [[nodiscard]] SelectionOverlayView *overlay() const { return m_overlay.data(); }
    [[nodiscard]] SelectionOverlayView *persistentOverlay() const { return m_persistentOverlay.data(); }
    [[nodiscard]] bool pressInProgress() const { return m_selStart.has_value(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] static QList<QRectF> rectsOf(const QList<MessageCard::SelectionHit> &hits);
    void dropOverlay(QPointer<SelectionOverlayView> &overlay);

    QPointer<ChatContainerViewController> m_owner;
    std::optional<QPointF> m_selStart;
    std::optional<QRectF> m_selRect;
    QPointer<SelectionOverlayView> m_overlay;
    QPointer<SelectionOverlayView> m_persistentOverlay;
    std::optional<QString> m_persistentText;
};
