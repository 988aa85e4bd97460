#pragma once

#include "ui/ThemeWidgets.h"

#include <QLabel>
#include <QWidget>

// The small view classes of the chat pane.

// A plain view whose origin is its top left. Qt's widgets already are; the class stays so
// that the card container and the chips share the base the selection walk knows.
class FlippedView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlippedView)

public:
    explicit FlippedView(QWidget *parent = nullptr);
};

// A rounded box with a fill and a border that follow the view's appearance: the composer
// box and the attachment chips. The owner sets the corner radius and the border width.
class RoundedBoxView : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoundedBoxView)

public:
    explicit RoundedBoxView(QWidget *parent = nullptr);

    [[nodiscard]] const DynamicColor &boxBackground() const { return m_boxBackground; }
    [[nodiscard]] const DynamicColor &boxBorder() const { return m_boxBorder; }
    void setBoxBackground(const DynamicColor &color);
    void setBoxBorder(const DynamicColor &color);
    // Paints both colours again for the current appearance.
    void applyBoxColors();

protected:
    void changeEvent(QEvent *event) override;

private:
    DynamicColor m_boxBackground;
    DynamicColor m_boxBorder;
};

// A label that never takes the mouse: clicks reach the view below it (the composer's
// placeholder over its text view). The card's selection walk skips it.
class PassthroughLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PassthroughLabel)

public:
    explicit PassthroughLabel(const QString &text = QString(), QWidget *parent = nullptr);
};
