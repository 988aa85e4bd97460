/*
 * Lays out a spinner and a label as a pill floating over a host widget. A new text or a resize of
 * the host, seen through an event filter, runs place, which sizes the pill from the label and
 * centres it again.
 */
#include "ui/chat/SendProgress.h"

#include "ui/widgets/Spinner.h"

#include <QEvent>
#include <QLabel>

namespace {

constexpr int kRadius = 14;
constexpr int kSpinnerSide = 16;
constexpr int kPadX = 12;
constexpr int kGap = 8;
constexpr int kPadY = 6;

} // namespace

SendProgressPill::SendProgressPill(QWidget *host)
    : LayerView(host)
    , m_host(host)
    , m_label(new QLabel(this))
    , m_spinner(new Spinner(this))
{
    setCornerRadius(kRadius);
    setLayerBackground(QColor::fromRgbF(0, 0, 0, 0.82f));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The text can hold a file name; as plain text, markup characters in it are shown literally.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Theme::systemFont(12, QFont::Medium));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(palette);
    m_spinner->setColor(Qt::white);
    m_spinner->startAnimation();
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
    // A label 100 wide and 15 high gives a width of 12 + 16 + 8 + 100 + 12 = 148 and a height of
    // 16 + 2 * 6 = 28, with the label starting at x = 36.
    const int width = kPadX + kSpinnerSide + kGap + label.width() + kPadX;
    const int height = std::max(label.height(), kSpinnerSide) + 2 * kPadY;
    m_label->setGeometry(kPadX + kSpinnerSide + kGap, (height - label.height()) / 2, label.width(), label.height());
    m_spinner->setGeometry(kPadX, (height - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide);
    // Without a host the pill's own width stands in, which puts it at x = 0.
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
