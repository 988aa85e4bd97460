/*
 * Shows the pending attachments as a row of chips and keeps that row in step with the list it is
 * given. setAttachments() matches chips to attachments by id, so a chip stays as long as its id is
 * in the list. A chip for a picture takes it from the shared thumbnail cache and asks again when
 * the cache reports its path settled. A press on the remove button travels out as removeClicked
 * and then removeRequested; the chip itself goes when a later list comes without its id.
 */
#include "ui/chat/AttachmentStrip.h"

#include "ui/chat/AttachmentThumbnails.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace {

constexpr int kChipRadius = 8;
constexpr int kPictureInset = 2;
constexpr int kPictureRadius = 6;
constexpr int kRemoveSide = 13;
constexpr int kLoadingSymbol = 20;
// Thumbnails are decoded for a display of up to twice the logical resolution.
constexpr int kThumbnailSide = (AttachmentChip::kSide - 2 * kPictureInset) * 2;

// Paths are data: a name with "<" must not turn the tooltip into markup.
QString plainToolTip(const QString &text)
{
    // The paragraph tag makes Qt read the tip as rich text even for plain names, so the escapes
    // turn back into characters; white-space:pre keeps line breaks and runs of spaces.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QRectF aspectFit(QSizeF content, const QRectF &box)
{
    // An empty size has no ratio to keep. Otherwise an 84 × 42 picture in a 42 × 42 box becomes 42
    // × 21, with 10.5 left above and below.
    if (content.isEmpty())
        return box;
    const QSizeF fitted = content.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
                  fitted.height());
}

} // namespace

AttachmentChip::AttachmentChip(const PendingAttachment &attachment, QWidget *parent)
    : LayerView(parent)
    , m_id(attachment.id)
    , m_path(attachment.path())
    , m_pdf(Attachments::isPdf(attachment.path()))
    , m_remove(new IconButton(QStringLiteral("xmark.circle.fill"), QString(), this))
{
    setFixedSize(kSide, kSide);
    setCornerRadius(kChipRadius);
    setBorderWidth(1);

    m_remove->setObjectName(attachment.id.toString(QUuid::WithoutBraces).toUpper());
    m_remove->setAccessibleName(QStringLiteral("Убрать"));
    m_remove->setGeometry(kSide - 1 - kRemoveSide, 1, kRemoveSide, kRemoveSide);
    m_remove->setSymbolSize(QSize(kRemoveSide, kRemoveSide));
    // A click on the button leaves the keyboard focus where it was.
    m_remove->setFocusPolicy(Qt::NoFocus);
    connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeClicked(m_id); });

    // A PDF does not ask the cache, as it is painted as a symbol. For the others, settled() is
    // also sent for paths of other chips, so the chip compares the path with its own.
    if (!m_pdf) {
        connect(&AttachmentThumbnails::shared(), &AttachmentThumbnails::settled, this, [this](const QString &path) {
            if (path == m_path)
                refreshPicture();
        });
        refreshPicture();
    }
    applyColors();
}

void AttachmentChip::setRecognized(const PendingAttachment &attachment, bool recognized)
{
    const QString tip = plainToolTip(Attachments::chipToolTip(attachment, recognized));
    if (tip != toolTip())
        setToolTip(tip);
    const QString badge = recognized ? icon(attachment.mode) : QString();
    if (badge != m_badge) {
        m_badge = badge;
        update();
    }
}

void AttachmentChip::refreshPicture()
{
    bool failed = false;
    // The side asked for is (46 - 2 × 2) × 2 = 84 pixels. A null picture means loading unless the
    // cache reports a failure.
    const QImage picture = AttachmentThumbnails::shared().thumbnail(m_path, kThumbnailSide, &failed);
    const bool loading = picture.isNull() && !failed;
    // Copies of one image share a cache key, so an unchanged picture costs no repaint. The loading
    // flag is compared as well: when a load fails the picture stays null, and the flag alone tells
    // that the placeholder must go.
    if (picture.cacheKey() == m_picture.cacheKey() && loading == m_loading)
        return;
    m_picture = picture;
    m_loading = loading;
    update();
}

void AttachmentChip::paintEvent(QPaintEvent *event)
{
    LayerView::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect()).adjusted(kPictureInset, kPictureInset, -kPictureInset, -kPictureInset);
    QPainterPath clip;
    clip.addRoundedRect(box, kPictureRadius, kPictureRadius);
    p.setClipPath(clip);
    if (m_pdf) {
        const QPixmap symbol =
            Icons::pixmap(QStringLiteral("doc.richtext"), Theme::resolvedColor(this, Theme::secondaryLabelColor()),
                          box.size().toSize(), devicePixelRatioF());
        p.drawPixmap(box.topLeft(), symbol);
    } else if (!m_picture.isNull()) {
        p.drawImage(aspectFit(m_picture.size(), box), m_picture);
    } else if (m_loading) {
        const QSize side(kLoadingSymbol, kLoadingSymbol);
        const QPixmap symbol =
            Icons::pixmap(QStringLiteral("photo"), Theme::resolvedColor(this, Theme::tertiaryLabelColor()), side,
                          devicePixelRatioF());
        p.drawPixmap(QPointF(box.center().x() - side.width() / 2.0, box.center().y() - side.height() / 2.0), symbol);
    }
    if (!m_badge.isEmpty()) {
        // The box spans 2 to 44 and its rounded corner would cut into the badge, which starts at x
        // 3 and whose descent ends at 44.
        p.setClipping(false);
        static const QFont font = Theme::systemFont(9);
        p.setFont(font);
        const QFontMetrics metrics(font);
        p.drawText(QPoint(3, kSide - 2 - metrics.descent()), m_badge);
    }
}

void AttachmentChip::changeEvent(QEvent *event)
{
    LayerView::changeEvent(event);
    // The button's tint was resolved for the old palette, so it has to be set anew; the symbols in
    // paintEvent() are resolved at each paint.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void AttachmentChip::applyColors()
{
    Theme::applyLayerColors(this, Theme::vmCardBG(), Theme::vmCardBorder());
    m_remove->setTint(Theme::resolvedColor(this, Theme::secondaryLabelColor()));
}

// --- strip ------------------------------------------------------------------------------------

AttachmentStrip::AttachmentStrip(QWidget *parent)
    : QScrollArea(parent)
    , m_row(new QWidget)
    , m_layout(new QHBoxLayout(m_row))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    // With a chip's 46 these margins add up to kHeight: 2 + 46 + 2 = 50.
    m_layout->setContentsMargins(0, 2, 0, 2);
    m_layout->setSpacing(6);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The row takes its size from the layout, since the scroll area does not resize it; so it can
    // grow wider than the view and scroll.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    // QScrollArea wants the layout in place before this call, and owns the row after it.
    setWidget(m_row);
    setFixedHeight(0);
}

void AttachmentStrip::setAttachments(const QList<PendingAttachment> &attachments, const RecognizedRule &recognized)
{
    QList<QUuid> order;
    order.reserve(attachments.size());
    QSet<QUuid> wanted;
    for (const PendingAttachment &a : attachments) {
        order.append(a.id);
        wanted.insert(a.id);
    }
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (!wanted.contains(it.key())) {
            // The click that removes a chip may still be running inside its button.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_chips.erase(it);
        } else {
            ++it;
        }
    }
    // A chip added or dropped changes the id list too, so this one test also tells when the layout
    // must be filled again.
    const bool reordered = order != m_order;
    for (const PendingAttachment &a : attachments) {
        AttachmentChip *chip = m_chips.value(a.id);
        if (!chip) {
            chip = new AttachmentChip(a, m_row);
            connect(chip, &AttachmentChip::removeClicked, this, &AttachmentStrip::removeRequested);
            m_chips.insert(a.id, chip);
        }
        // Kept chips are told as well, since the rule's answer may have changed; without a rule
        // nothing counts as recognised.
        chip->setRecognized(a, recognized ? recognized(a) : false);
    }
    if (reordered) {
        // takeAt() hands over the layout item, which has to be deleted here; the chip is a
        // separate widget and lives on.
        while (m_layout->count() > 0)
            delete m_layout->takeAt(0);
        for (const QUuid &id : order) {
            AttachmentChip *chip = m_chips.value(id);
            m_layout->addWidget(chip);
            chip->show();
        }
        m_order = order;
    }
    setFixedHeight(attachments.isEmpty() ? 0 : kHeight);
}

QSize AttachmentStrip::sizeHint() const
{
    // The width is the current one, so more chips make the row scroll rather than the strip ask
    // for room.
    return QSize(width(), m_order.isEmpty() ? 0 : kHeight);
}

QList<AttachmentChip *> AttachmentStrip::chips() const
{
    QList<AttachmentChip *> out;
    for (const QUuid &id : m_order)
        if (AttachmentChip *chip = m_chips.value(id))
            out.append(chip);
    return out;
}
