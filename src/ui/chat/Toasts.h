#pragma once

#include <QWidget>

class QVariantAnimation;

// A short message in a dark pill near the top of the chat pane that fades in, stays for a
// moment and goes by itself. It lets every click through to what lies below (the top bar).
class ToastView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastView)

public:
    // Fade durations: the platform's default animation; the pill starts fading out
    // kVisibleMs after it was shown and is removed kFadeOutMs later.
    static constexpr int kFadeMs = 250;
    static constexpr int kVisibleMs = 1600;
    static constexpr int kFadeOutMs = 500;

    // Shows one toast over `root` (the pane's root view) and returns at once. Every call
    // makes its own pill; a newer one lies over an older one at the same place.
    static ToastView *present(QWidget *root, const QString &text);

    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] double opacity() const { return m_opacity; }
    // The width of the text alone, as the pill is sized from it.
    [[nodiscard]] static int textWidth(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ToastView(QWidget *root, QString text);
    void fadeTo(double target);

    QString m_text;
    double m_opacity = 0;
    QVariantAnimation *m_animation = nullptr;
};
