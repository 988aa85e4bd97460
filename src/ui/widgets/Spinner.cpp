/*
 * Draws a ring of fading spokes that turns while the animation is on. Starting, stopping, showing
 * and hiding all end in updateTimer(), which runs the timer just while the widget is both
 * animating and visible. A tick moves m_step on and asks for a repaint, and paintEvent() derives
 * the spokes' opacity from it.
 */
#include "ui/widgets/Spinner.h"

#include "ui/ThemeWidgets.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

constexpr int kSpokes = 12;
constexpr int kStepMs = 80;

} // namespace

Spinner::Spinner(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void Spinner::startAnimation()
{
    m_animating = true;
    updateTimer();
}

void Spinner::stopAnimation()
{
    m_animating = false;
    updateTimer();
    // The stopped timer asks for no more repaints, so this one clears the last frame.
    update();
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void Spinner::updateTimer()
{
    const bool run = m_animating && isVisible();
    if (run && !m_timer.isActive())
        m_timer.start();
    else if (!run)
        m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    if (!m_animating)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_color.isValid() ? m_color : Theme::resolvedColor(this, Theme::secondaryLabelColor());
    const double side = std::min(width(), height());
    const double outer = side / 2;
    const double inner = outer * 0.45;
    const double thickness = std::max(1.5, side / 8);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is the darkest; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor spoke = base;
        // With m_step 2, spoke 2 has age 0 and keeps the full alpha; spoke 3 has age 11 and keeps
        // a fifth.
        spoke.setAlphaF(float(base.alphaF() * (1.0 - 0.8 * age / double(kSpokes - 1))));
        p.setPen(QPen(spoke, thickness, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn back puts spoke 0 at the top.
        const double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
        // The round cap adds half the thickness, so the line ends that much short of the outer
        // radius.
        p.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                   QPointF(std::cos(angle) * (outer - thickness / 2), std::sin(angle) * (outer - thickness / 2)));
    }
}
