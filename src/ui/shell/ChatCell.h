#pragma once

#include <QPersistentModelIndex>
#include <QRect>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>

class QAbstractItemView;

// The sidebar's chat row: title, a one-line preview, a pin mark for pinned chats and a trash
// button while the mouse is over the row. Painted by a delegate over the list model, one
// widget for the whole list.
namespace ChatCell {

inline constexpr int kRowHeight = 48;
// The row's content sits this far inside the list's edges; the selection is drawn a little
// wider, as a rounded box.
inline constexpr int kCellInset = 8;
inline constexpr int kSelectionInset = 6;

struct Geometry {
    QRect title;
    QRect preview;
    QRect pin;
    QRect trash;
};

// The parts of a row whose cell (the row less its insets) is `cell`, for the line heights
// of the title and the preview font.
[[nodiscard]] Geometry layout(const QRect &cell, int titleLineHeight, int previewLineHeight);
// The cell of a row whose rectangle in the list is `row`.
[[nodiscard]] QRect cellRect(const QRect &row);

// The trash button shows exactly while the mouse is over the row; the pin mark exactly
// when the chat is pinned and the mouse is not over the row.
[[nodiscard]] inline bool trashVisible(bool hovering)
{
    return hovering;
}
[[nodiscard]] inline bool pinVisible(bool pinned, bool hovering)
{
    return pinned && !hovering;
}

inline constexpr const char *kTrashToolTip = "Удалить этот чат";
inline constexpr const char *kEmptyPreview = "Пусто";

} // namespace ChatCell

// Paints the rows and runs their hover and trash button. It watches the list's viewport:
// a press on the trash button never reaches the list, so it does not change the selection.
class ChatCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatCellDelegate)

public:
    explicit ChatCellDelegate(QAbstractItemView *view);

    // Stops watching the view's viewport. The owner calls it before the view
    // is destroyed: a widget being torn down still gets a Leave event, and the
    // view is no longer a whole item view by then.
    void detach();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row under the mouse (invalid when none).
    [[nodiscard]] QModelIndex hoveredIndex() const { return m_hovered; }
    // The trash button's rectangle in viewport coordinates for a row.
    [[nodiscard]] QRect trashRect(const QModelIndex &index) const;

    // Called with the chat id when a row's trash button is clicked.
    std::function<void(const QUuid &)> onDelete;

    // The row's title and preview (as rich text, escaped) when either is cut short, else empty.
    [[nodiscard]] QString fullTextToolTip(const QModelIndex &index) const;
    static constexpr qsizetype kToolTipPreviewChars = 300;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovered(const QModelIndex &index);
    [[nodiscard]] ChatCell::Geometry geometryFor(const QRect &row) const;

    QAbstractItemView *m_view;
    QWidget *m_viewport = nullptr;
    QPersistentModelIndex m_hovered;
    // The row whose trash button took the press; the release there is the click.
    QPersistentModelIndex m_pressedTrash;
};
