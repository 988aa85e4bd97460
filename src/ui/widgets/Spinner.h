#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small indeterminate progress spinner: spokes that turn while it animates. Its timer runs
// only while it animates and is shown, so a hidden spinner costs nothing.
class Spinner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Spinner)

public:
    explicit Spinner(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    [[nodiscard]] bool isAnimating() const { return m_animating; }
    // The timer runs (animating and shown).
    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }
    // The spokes' colour; invalid (the default) means the secondary label colour of the
    // widget's appearance.
    void setColor(const QColor &color);
    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();

    QTimer m_timer;
    QColor m_color;
    int m_step = 0;
    bool m_animating = false;
};
