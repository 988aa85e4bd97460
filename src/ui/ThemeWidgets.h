#pragma once

#include "theme/Theme.h"

#include <QWidget>

#include <optional>

// Views with a painted box: a background and a border with a corner radius, the colours
// fixed values resolved for the view's appearance (the layer colours of a view).
class LayerView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LayerView)

public:
    explicit LayerView(QWidget *parent = nullptr);

    [[nodiscard]] std::optional<QColor> layerBackground() const { return m_background; }
    [[nodiscard]] std::optional<QColor> layerBorder() const { return m_border; }
    void setLayerBackground(std::optional<QColor> color);
    void setLayerBorder(std::optional<QColor> color);
    void setCornerRadius(double radius);
    void setBorderWidth(double width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> m_background;
    std::optional<QColor> m_border;
    double m_radius = 0;
    double m_borderWidth = 0;
};

namespace Theme {

// The appearance a view is shown in: the fixed one when set, else its palette's.
[[nodiscard]] Appearance effectiveAppearance(const QWidget *view);
// A colour resolved for the view's appearance.
[[nodiscard]] QColor resolvedColor(const QWidget *view, const DynamicColor &color);
// Sets the layer colours given (resolved for the view's appearance); an absent one stays
// as it was, and a view that is not a LayerView is left unchanged.
// Gives a scroll area's bars the colours of the view's appearance (Qt's style would draw
// them in the application palette, light bars on a dark box).
void applyScrollBarColors(QWidget *scrollArea, const DynamicColor &track);
void applyLayerColors(QWidget *view, const std::optional<DynamicColor> &background,
                      const std::optional<DynamicColor> &border);

} // namespace Theme
