#pragma once

#include <QAbstractButton>
#include <QColor>

// A borderless flat button whose title is one line of plain text in one font and colour,
// left-aligned and cut with an ellipsis (at the end or in the middle) when it does not fit.
// text() keeps the full title for screen readers; pressing it dims the title.
class ElidingButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidingButton)

public:
    explicit ElidingButton(const QString &text = QString(), QWidget *parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    [[nodiscard]] Qt::TextElideMode elideMode() const { return m_mode; }
    void setTextColor(const QColor &color);
    [[nodiscard]] QColor textColor() const { return m_color; }
    // The title as drawn at the current width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode = Qt::ElideRight;
    QColor m_color;
};
