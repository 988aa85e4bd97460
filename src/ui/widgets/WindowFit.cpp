#include "ui/widgets/WindowFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace WindowFit {

namespace {

// The first coordinate from which a span of `length` fits in [low, high): `wanted` when it
// does, else the nearest one that does (the start when nothing fits).
int placed(int wanted, int length, int low, int high)
{
    const int last = high - length;
    if (last < low)
        return low;
    return std::clamp(wanted, low, last);
}

} // namespace

Fitted fit(const QRect &client, const QMargins &frame, QSize minimum, QSize maximum, const QRect &available)
{
    Fitted out;
    const QMargins f(std::max(0, frame.left()), std::max(0, frame.top()), std::max(0, frame.right()),
                     std::max(0, frame.bottom()));
    // The most the inner area may take on this screen.
    const QSize room(std::max(1, available.width() - f.left() - f.right()),
                     std::max(1, available.height() - f.top() - f.bottom()));
    out.minimum = minimum.boundedTo(room).expandedTo(QSize(0, 0));
    out.maximum = maximum.expandedTo(out.minimum);
    QSize size = client.size().boundedTo(room).boundedTo(out.maximum).expandedTo(out.minimum);
    size = size.expandedTo(QSize(1, 1));
    const int x =
        placed(client.x(), size.width(), available.left() + f.left(), available.left() + available.width() - f.right());
    const int y =
        placed(client.y(), size.height(), available.top() + f.top(), available.top() + available.height() - f.bottom());
    out.client = QRect(QPoint(x, y), size);
    return out;
}

QScreen *screenFor(const QWidget *window)
{
    if (QScreen *under = QGuiApplication::screenAt(window->geometry().center()))
        return under;
    if (QScreen *own = window->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

QMargins frameMargins(const QWidget *window, const QScreen *screen)
{
    const QWindow *handle = window->windowHandle();
    if (window->isVisible() && handle) {
        const QMargins measured = handle->frameMargins();
        if (!measured.isNull())
            return measured;
    }
    if (window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return {};
    const double ratio = screen ? std::max(1.0, screen->devicePixelRatio()) : 1.0;
    const auto logical = [ratio](int devicePixels) { return int(std::ceil(devicePixels / ratio)); };
    return {logical(kBorderEstimate), logical(kTitleEstimate), logical(kBorderEstimate), logical(kBorderEstimate)};
}

void apply(QWidget *window)
{
    if (!window || !window->isWindow())
        return;
    // A window the user made full screen or maximised is the window manager's to place.
    if (window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        return;
    QScreen *screen = screenFor(window);
    if (!screen)
        return;
    const Fitted fitted = fit(window->geometry(), frameMargins(window, screen), window->minimumSize(),
                              window->maximumSize(), screen->availableGeometry());
    if (fitted.minimum != window->minimumSize())
        window->setMinimumSize(fitted.minimum);
    if (fitted.maximum != window->maximumSize())
        window->setMaximumSize(fitted.maximum);
    if (fitted.client != window->geometry())
        window->setGeometry(fitted.client);
}

Guard::Guard(QObject *parent)
    : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
}

Guard::~Guard()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool Guard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Windows of their own and dialogs; menus, tool tips and pop-ups place themselves.
    const Qt::WindowType type = widget->windowType();
    if (!widget->isWindow() || (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet))
        return false;
    apply(widget);
    // Once the window manager has put its frame around the window, its real size is known.
    QTimer::singleShot(kFramedMs, widget, [w = QPointer<QWidget>(widget)] {
        if (w && w->isVisible())
            apply(w);
    });
    return false;
}

} // namespace WindowFit
