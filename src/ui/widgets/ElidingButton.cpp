/*
 * Paints a text-only button by hand, cutting the title afresh to the current width on each paint,
 * so the setters only store a value and ask for a repaint.
 */
#include "ui/widgets/ElidingButton.h"

#include <QPainter>

#include <cmath>

ElidingButton::ElidingButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFocusPolicy(Qt::TabFocus);
}

void ElidingButton::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

void ElidingButton::setTextColor(const QColor &color)
{
    m_color = color;
    update();
}

QString ElidingButton::shownText() const
{
    QString title = text();
    title.replace(u'\n', u' ');
    return QFontMetricsF(font()).elidedText(title, m_mode, width());
}

QSize ElidingButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up, since a width even a fraction short of the text would bring out the ellipsis:
    // 57.3 becomes 58.
    return {int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height()))};
}

void ElidingButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor color = m_color.isValid() ? m_color : palette().color(QPalette::ButtonText);
    // The momentary change of a borderless button: the title dims while pressed.
    if (isDown())
        color.setAlphaF(color.alphaF() * 0.55f);
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4f);
    p.setPen(color);
    p.setFont(font());
    const QFontMetricsF metrics(font());
    // drawText takes the baseline: height 30 with a 16-high font of ascent 12 gives 7 + 12 = 19.
    const double y = (height() - metrics.height()) / 2 + metrics.ascent();
    p.drawText(QPointF(0, y), shownText());
    if (hasFocus()) {
        QColor ring = color;
        ring.setAlphaF(0.35f);
        p.setPen(QPen(ring, 1, Qt::DotLine));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}
