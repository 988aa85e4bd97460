#include "ui/chat/SendProgress.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int kRadius = 14;
constexpr int kSpinnerSide = 16;
constexpr int kPadX = 12;
constexpr int kGap = 8;
constexpr int kPadY = 6;
constexpr int kSpinIntervalMs = 80;

} // namespace

SendProgressPill::SendProgressPill(QWidget *host)
    : LayerView(host)
    , m_host(host)
    , m_label(new QLabel(this))
{
    setCornerRadius(kRadius);
    setLayerBackground(QColor::fromRgbF(0, 0, 0, 0.82f));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Theme::systemFont(12, QFont::Medium));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(palette);
    m_spin.setInterval(kSpinIntervalMs);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update(QRect(kPadX, 0, kSpinnerSide, height()));
    });
    m_spin.start();
    if (host)
        host->installEventFilter(this);
    show();
    raise();
}

void SendProgressPill::setText(const QString &text)
{
    m_label->setText(text);
    m_label->adjustSize();
    place();
}

QString SendProgressPill::text() const
{
    return m_label->text();
}

void SendProgressPill::place()
{
    const QSize label = m_label->sizeHint();
    const int width = kPadX + kSpinnerSide + kGap + label.width() + kPadX;
    const int height = std::max(label.height(), kSpinnerSide) + 2 * kPadY;
    m_label->setGeometry(kPadX + kSpinnerSide + kGap, (height - label.height()) / 2, label.width(), label.height());
    const int hostWidth = m_host ? m_host->width() : width;
    setGeometry((hostWidth - width) / 2, kTop, width, height);
    raise();
}

bool SendProgressPill::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        place();
    return LayerView::eventFilter(watched, event);
}

void SendProgressPill::paintEvent(QPaintEvent *event)
{
    LayerView::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kPadX + 1.5, (height() - kSpinnerSide) / 2.0 + 1.5, kSpinnerSide - 3, kSpinnerSide - 3);
    // Twelve spokes fading behind the leading one, as the system's small spinner draws them.
    const QPointF c = box.center();
    for (int i = 0; i < 12; ++i) {
        const double alpha = 0.25 + 0.75 * double((i + 1) % 12) / 11.0;
        p.save();
        p.translate(c);
        p.rotate(m_angle + i * 30);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(alpha)), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -box.height() / 2 + 0.5), QPointF(0, -box.height() / 4));
        p.restore();
    }
}
