/*
 * Paints a tinted symbol as a button: the setters store symbol, tint, size and opacity, and
 * paintEvent asks Icons for a matching pixmap and centres it. Pressing, disabling and fading only
 * lower the painter's opacity, so they reuse the same cached pixmap instead of rendering a new
 * one.
 */
#include "ui/widgets/IconButton.h"

#include "ui/widgets/Icons.h"

#include <QKeyEvent>
#include <QPainter>

IconButton::IconButton(const QString &symbol, const QString &toolTip, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    if (!toolTip.isEmpty())
        setToolTipAndName(toolTip);
}

void IconButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void IconButton::setTint(const QColor &color)
{
    if (m_tint == color)
        return;
    m_tint = color;
    update();
}

void IconButton::setSymbolSize(QSize size)
{
    m_symbolSize = size;
    // sizeHint follows the symbol size, so the layout must ask again; a repaint alone would keep
    // the old room.
    updateGeometry();
    update();
}

void IconButton::setToolTipAndName(const QString &text)
{
    setToolTip(text);
    setAccessibleName(text);
}

void IconButton::setOpacity(double opacity)
{
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

QSize IconButton::sizeHint() const
{
    return m_symbolSize + QSize(4, 4);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor color = m_tint.isValid() ? m_tint : palette().color(QPalette::ButtonText);
    double alpha = m_opacity;
    if (isDown())
        alpha *= 0.5;
    if (!isEnabled())
        alpha *= 0.35;
    // The factors multiply: a button faded to 0.8 is drawn at 0.4 while pressed.
    p.setOpacity(alpha);
    const QPixmap pixmap = Icons::pixmap(m_symbol, color, m_symbolSize, devicePixelRatioF());
    if (!pixmap.isNull()) {
        const QPoint origin((width() - m_symbolSize.width()) / 2, (height() - m_symbolSize.height()) / 2);
        p.drawPixmap(origin, pixmap);
    }
    // Only where the keyboard put the focus: a click can leave it on the icon (its work
    // removed what held the focus), and a ring there would stay until the next click.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        // The ring keeps its strength on a faded button; only its own alpha of 0.45 applies.
        p.setOpacity(1.0);
        QColor ring = color;
        ring.setAlphaF(0.45f);
        p.setPen(QPen(ring, 1));
        p.setRenderHint(QPainter::Antialiasing);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void IconButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // animateClick shows the button down for a moment and then emits clicked, so the signal
        // comes after this handler returns.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
