/*
 * Lays out and paints the sidebar's chat rows, and turns mouse events on the list's viewport into
 * hover, trash clicks and tool tips. The view calls paint and sizeHint, while the event filter
 * sees the viewport's events before the list does. Both sides take their rectangles from
 * geometryFor, so what is drawn and what can be clicked agree. The hovered row and the row whose
 * trash button was pressed are persistent indexes: they follow their row as the model changes and
 * turn invalid when it is reset.
 */
#include "ui/shell/ChatCell.h"

#include "model/Text.h"
#include "store/Store.h"
#include "theme/Theme.h"
#include "ui/ThemeWidgets.h"
#include "ui/shell/ChatListModel.h"
#include "ui/widgets/ControlStyle.h"
#include "ui/widgets/Icons.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace ChatCell {

Geometry layout(const QRect &cell, int titleLineHeight, int previewLineHeight)
{
    Geometry g;
    const int width = cell.width();
    // The pin mark sits 2 from the trailing edge, 12 × 12; the title ends 4 before it.
    const int pinLeft = width - 2 - 12;
    // For a cell at x 8 that is 224 wide, pinLeft is 210, so the title starts at x 12 and is 202
    // wide. The max keeps the width from going negative in a very narrow list.
    g.title = QRect(cell.left() + 4, cell.top() + 6, std::max(0, pinLeft - 4 - 4), titleLineHeight);
    // QRect's bottom() is the last line inside the rectangle, so + 1 is the first line below it
    // and + 3 the gap: a title at y 6 and 16 high has its bottom at 21, and the preview starts at
    // 25.
    g.preview = QRect(cell.left() + 4, g.title.bottom() + 1 + 3, std::max(0, width - 8), previewLineHeight);
    const int centreY = g.title.top() + titleLineHeight / 2;
    // Both marks are centred on the title line, not on the row: with a title at y 6 and 16 high,
    // centreY is 14, the pin's top 8 and the trash button's top 5.
    g.pin = QRect(cell.left() + pinLeft, centreY - 6, 12, 12);
    g.trash = QRect(cell.left() + width - 6 - 18, centreY - 9, 18, 18);
    return g;
}

QRect cellRect(const QRect &row)
{
    return row.adjusted(kCellInset, 0, -kCellInset, 0);
}

} // namespace ChatCell

namespace {

// Layout, painting and the check for cut text share this font and previewFont; a different font in
// one of them would make the tool tip disagree with what is elided.
QFont titleFont()
{
    return Theme::systemFont(13);
}

QFont previewFont()
{
    return Theme::systemFont(11);
}

// The selection of a list that does not have the keyboard: a quiet grey, as source lists show it.
QColor unemphasizedSelection(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(0x46, 0x46, 0x46) : QColor(0xdc, 0xdc, 0xdc);
}

// The selection of the list with the keyboard: the accent, darkened as far as white text on it
// needs to stand 5:1 (the bright accent of controls gives white 4:1, too little for the small
// preview).
QColor emphasizedSelection(const QColor &accent)
{
    QColor shade = accent.toRgb();
    // Each step takes 6% off every channel, and a colour that already reaches 5:1 comes back
    // unchanged. After the 20 steps allowed, the channels are down to about 0.29 of where they
    // began.
    for (int step = 0; step < 20 && ControlStyle::contrast(Qt::white, shade) < 5.0; ++step)
        shade = QColor::fromRgbF(shade.redF() * 0.94f, shade.greenF() * 0.94f, shade.blueF() * 0.94f);
    return shade;
}

} // namespace

ChatCellDelegate::ChatCellDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover would not
    // follow the mouse.
    view->setMouseTracking(true);
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
}

void ChatCellDelegate::detach()
{
    // A second call finds m_viewport null and removes nothing; eventFilter tests the same pointer.
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    m_viewport = nullptr;
    m_hovered = QPersistentModelIndex();
    m_pressedTrash = QPersistentModelIndex();
}

ChatCell::Geometry ChatCellDelegate::geometryFor(const QRect &row) const
{
    return ChatCell::layout(ChatCell::cellRect(row), QFontMetrics(titleFont()).height(),
                            QFontMetrics(previewFont()).height());
}

QString ChatCellDelegate::fullTextToolTip(const QModelIndex &index) const
{
    const ChatCell::Geometry g = geometryFor(m_view->visualRect(index));
    const QString title = index.data(Qt::DisplayRole).toString();
    QString preview = index.data(ChatListModel::PreviewRole).toString();
    const bool titleCut = QFontMetrics(titleFont()).horizontalAdvance(title) > g.title.width();
    const bool previewCut = QFontMetrics(previewFont()).horizontalAdvance(preview) > g.preview.width();
    if (!titleCut && !previewCut)
        return {};
    // Plain text: a title like "<b>" is shown as typed. A very long preview is cut for the tip.
    if (Text::graphemeCount(preview) > kToolTipPreviewChars)
        preview = Text::graphemePrefix(preview, kToolTipPreviewChars) + QStringLiteral("…");
    // Escaping comes before the break tags go in, or they would be escaped too. The preview is
    // already cut by now, so the cut cannot split an escaped character.
    return (title + u'\n' + preview).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

QRect ChatCellDelegate::trashRect(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    return geometryFor(m_view->visualRect(index)).trash;
}

QSize ChatCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), ChatCell::kRowHeight};
}

void ChatCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The view goes on using this painter for other rows, so the font, pen, brush and render hint
    // set below must be undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QWidget *view = m_view;
    const Appearance appearance = Theme::effectiveAppearance(view);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // The accent needs both keyboard focus and an active window; otherwise the selection is grey
    // and the text keeps its ordinary colours.
    const bool emphasized = selected && view->hasFocus() && view->isActiveWindow();
    const bool hovering = index == m_hovered;

    if (selected) {
        const QRect box = option.rect.adjusted(ChatCell::kSelectionInset, 1, -ChatCell::kSelectionInset, -1);
        painter->setPen(Qt::NoPen);
        painter->setBrush(emphasized ? emphasizedSelection(option.palette.color(QPalette::Active, QPalette::Highlight))
                                     : unemphasizedSelection(appearance));
        painter->drawRoundedRect(box, 6, 6);
    }

    const ChatCell::Geometry g = geometryFor(option.rect);
    const QColor titleColor = emphasized ? option.palette.color(QPalette::Active, QPalette::HighlightedText)
                                         : Theme::resolvedColor(view, Theme::labelColor());
    QColor secondary = Theme::resolvedColor(view, Theme::secondaryLabelColor());
    if (emphasized) {
        secondary = option.palette.color(QPalette::Active, QPalette::HighlightedText);
        secondary.setAlphaF(0.9f);
    }

    const QFont title = titleFont();
    painter->setFont(title);
    painter->setPen(titleColor);
    const QString titleText = index.data(Qt::DisplayRole).toString();
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(title).elidedText(titleText, Qt::ElideRight, g.title.width()));

    const QFont preview = previewFont();
    painter->setFont(preview);
    painter->setPen(secondary);
    const QString previewText = index.data(ChatListModel::PreviewRole).toString();
    painter->drawText(g.preview, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(preview).elidedText(previewText, Qt::ElideRight, g.preview.width()));

    const bool pinned = index.data(ChatListModel::PinnedRole).toBool();
    if (ChatCell::pinVisible(pinned, hovering))
        painter->drawPixmap(g.pin, Icons::pixmap(QStringLiteral("pin.fill"), secondary, g.pin.size(),
                                                 painter->device()->devicePixelRatioF()));
    if (ChatCell::trashVisible(hovering)) {
        // An 11-point symbol centred in its 18 × 18 button.
        const QRect glyph(g.trash.center().x() - 5, g.trash.center().y() - 5, 11, 11);
        painter->drawPixmap(glyph, Icons::pixmap(QStringLiteral("trash"), secondary, glyph.size(),
                                                 painter->device()->devicePixelRatioF()));
    }
    painter->restore();
}

void ChatCellDelegate::setHovered(const QModelIndex &index)
{
    if (index == m_hovered)
        return;
    // Copied before m_hovered is overwritten, because both rows need a repaint: one loses its
    // trash button, the other gains it. update() only schedules the painting, which then reads the
    // new m_hovered.
    const QModelIndex old = m_hovered;
    m_hovered = index;
    if (old.isValid())
        m_view->update(old);
    if (index.isValid())
        m_view->update(index);
}

// Returning true keeps an event from the list; false lets the list handle it as well, so moves and
// ordinary presses still reach it.
bool ChatCellDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (m_viewport == nullptr || watched != m_viewport)
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        setHovered(m_view->indexAt(mouse->position().toPoint()));
        break;
    }
    case QEvent::Leave:
        setHovered({});
        break;
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a quick pair as a double click in place of a press, so it has
    // to arm the trash button too.
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        // A press is always made over the row it lands on, moved to or not.
        setHovered(m_view->indexAt(pos));
        if (mouse->button() == Qt::LeftButton && m_hovered.isValid() && trashRect(m_hovered).contains(pos)) {
            m_pressedTrash = m_hovered;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_pressedTrash.isValid())
            break;
        const QModelIndex pressed = m_pressedTrash;
        // Cleared before any of the returns below, so one press can give at most one click.
        m_pressedTrash = QPersistentModelIndex();
        // Released off the button, the click is dropped, but the event is still consumed because
        // the list never saw the press.
        if (!trashRect(pressed).contains(mouse->position().toPoint()))
            return true;
        // The id is copied out before the callback runs: a deletion there may reset the model, and
        // the index would no longer lead to this chat.
        const QUuid id = pressed.data(ChatListModel::IdRole).toUuid();
        if (id.isNull())
            return true;
        AppStore::dbg(QStringLiteral("sidebar: корзина в строке нажата (") +
                      id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(")"));
        if (onDelete)
            onDelete(id);
        return true;
    }
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex at = m_view->indexAt(help->pos());
        // The button is painted only in the hovered row, so its tip is tied to that row too.
        if (at.isValid() && at == m_hovered && trashRect(at).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QString::fromUtf8(ChatCell::kTrashToolTip), m_view->viewport(),
                               trashRect(at));
            return true;
        }
        // A title or preview cut short is there whole in the row's tool tip.
        if (at.isValid()) {
            const QString tip = fullTextToolTip(at);
            if (!tip.isEmpty()) {
                QToolTip::showText(help->globalPos(), tip, m_view->viewport(), m_view->visualRect(at));
                return true;
            }
            // Nothing is cut in this row, so a tip left over from another one is taken down.
            QToolTip::hideText();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}
