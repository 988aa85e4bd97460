/*
 * Shows a pill of text that fades in, waits, fades out and deletes itself. present starts the
 * first fade and a chain of two timers; both fades run through one animation, whose values land in
 * m_opacity for paintEvent to draw with. The frame and the painted text both take their width from
 * textWidth, so measuring and painting must keep using the same toastFont.
 */
#include "ui/chat/Toasts.h"

#include "theme/Theme.h"
#include "ui/chat/PaneGeometry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {

QFont toastFont()
{
    return Theme::systemFont(12, QFont::Medium);
}

} // namespace

ToastView::ToastView(QWidget *root, QString text)
    : QWidget(root)
    , m_text(std::move(text))
    , m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(m_text);
    m_animation->setDuration(kFadeMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
    // The frame is set once from the root's present width; nothing in this class moves it
    // afterwards.
    setGeometry(PaneGeometry::toastFrame(root->width(), textWidth(m_text)));
}

ToastView *ToastView::present(QWidget *root, const QString &text)
{
    auto *toast = new ToastView(root, text);
    toast->show();
    toast->raise();
    toast->fadeTo(1.0);
    // The timers belong to the pill: when it goes earlier (with its pane) they go with it.
    QTimer::singleShot(kVisibleMs, toast, [toast] {
        toast->fadeTo(0.0);
        // The 500 ms wait outlasts the 250 ms fade, so the pill is already transparent when it is
        // hidden, about 2100 ms after it appeared.
        QTimer::singleShot(kFadeOutMs, toast, [toast] {
            toast->hide();
            toast->deleteLater();
        });
    });
    return toast;
}

int ToastView::textWidth(const QString &text)
{
    // Rounded up, as cutting an advance of 80.2 to 80 would leave the text too little room.
    return int(std::ceil(QFontMetricsF(toastFont()).horizontalAdvance(text)));
}

void ToastView::fadeTo(double target)
{
    m_animation->stop();
    // Starting from the opacity reached so far keeps a fade that interrupts another from jumping.
    m_animation->setStartValue(m_opacity);
    m_animation->setEndValue(target);
    m_animation->start();
}

void ToastView::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    QPainterPath pill;
    // Half the height as radius makes the ends semicircles.
    const double radius = PaneGeometry::kToastHeight / 2.0;
    pill.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(pill, QColor::fromRgbF(0, 0, 0, 0.78f));
    p.setPen(Qt::white);
    p.setFont(toastFont());
    const QFontMetricsF metrics(p.font());
    // The text keeps its fitted size, centred vertically with 14 on either side.
    const double top = (height() - metrics.height()) / 2;
    p.drawText(QRectF(PaneGeometry::kToastPadding, top, textWidth(m_text), metrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}
