#pragma once

#include <QAbstractButton>
#include <QColor>

// A borderless button that shows only a bundled symbol (Icons) tinted with one colour.
// Its tooltip is also its accessible name, so screen readers say what the icon means.
// Pressing dims the symbol; the whole button can be faded (a card footer's hover).
class IconButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconButton)

public:
    explicit IconButton(const QString &symbol = QString(), const QString &toolTip = QString(),
                        QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    void setTint(const QColor &color);
    [[nodiscard]] QColor tint() const { return m_tint; }
    // The size the symbol is drawn at inside the button (default 16 × 16), centred.
    void setSymbolSize(QSize size);
    [[nodiscard]] QSize symbolSize() const { return m_symbolSize; }
    // Sets the tooltip and the accessible name together.
    void setToolTipAndName(const QString &text);
    void setOpacity(double opacity);
    [[nodiscard]] double opacity() const { return m_opacity; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Return presses it as Space does, as the desktops' buttons do.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_symbol;
    QColor m_tint;
    QSize m_symbolSize{16, 16};
    double m_opacity = 1.0;
};
