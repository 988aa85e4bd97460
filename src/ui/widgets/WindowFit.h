#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Keeps windows on the screen they open on: a window (its title bar, its lower edge with the
// composer, and the frame of the window manager around it) lies inside the screen's
// available area at any scale factor, whatever size it wanted or remembered. A minimum size
// larger than that area gives way.
namespace WindowFit {

struct Fitted {
    // The window's inner geometry, without the window manager's frame.
    QRect client;
    // The size bounds that hold on this screen: the wanted ones, or smaller where the
    // screen is.
    QSize minimum;
    QSize maximum;
    bool operator==(const Fitted &) const = default;
};

// `client`: the geometry the window wants (inner area); `frame`: the window manager's frame
// around it; `minimum`, `maximum`: the window's size bounds; `available`: the screen's
// available area. All in logical pixels.
[[nodiscard]] Fitted fit(const QRect &client, const QMargins &frame, QSize minimum, QSize maximum,
                         const QRect &available);

// The screen a window opens on: the one under its centre, else the one it is on, else the
// primary screen.
[[nodiscard]] QScreen *screenFor(const QWidget *window);
// The frame the window manager puts around the window: measured once the window is shown,
// else an estimate of a usual title bar and border (the frame is drawn in device pixels, so
// it is smaller in logical pixels at a larger scale factor).
[[nodiscard]] QMargins frameMargins(const QWidget *window, const QScreen *screen);

// Fits a top-level window to its screen now.
void apply(QWidget *window);

// Fits every window of the application when it is shown, and once more when the window
// manager has framed it. Made once by the application; lives as long as its parent.
class Guard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Guard)

public:
    explicit Guard(QObject *parent = nullptr);
    ~Guard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The estimate's frame in device pixels: a title bar and thin borders.
inline constexpr int kTitleEstimate = 32;
inline constexpr int kBorderEstimate = 4;
// How long after showing the window manager has framed a window.
inline constexpr int kFramedMs = 300;

} // namespace WindowFit
