/*
 * Paints rounded boxes and applies theme colours to widgets. The Theme functions find a view's
 * appearance, resolve colour pairs for it and hand over plain colours. Those are snapshots, so the
 * apply functions have to be called again after the appearance changes.
 */
#include "ui/ThemeWidgets.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

LayerView::LayerView(QWidget *parent)
    : QWidget(parent)
{
}

// Passing nullopt removes the fill; update() only schedules the repaint.
void LayerView::setLayerBackground(std::optional<QColor> color)
{
    m_background = color;
    update();
}

void LayerView::setLayerBorder(std::optional<QColor> color)
{
    m_border = color;
    update();
}

void LayerView::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void LayerView::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void LayerView::paintEvent(QPaintEvent *)
{
    if (!m_background && !(m_border && m_borderWidth > 0))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the box shrinks by half the width to keep it inside the
    // widget: width 2 insets by 1. This applies to the fill even when no border colour is set.
    const double inset = m_borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    // The fill goes first, or it would cover the inner half of the border.
    if (m_background)
        p.fillPath(path, *m_background);
    if (m_border && m_borderWidth > 0) {
        p.setPen(QPen(*m_border, m_borderWidth));
        p.drawPath(path);
    }
}

namespace Theme {

Appearance effectiveAppearance(const QWidget *view)
{
    if (!view)
        return currentAppearance();
    // The fixed appearance of the theme setting wins over the palette.
    if (const auto fixed = fixedAppearance())
        return *fixed;
    return appearanceOf(view->palette());
}

QColor resolvedColor(const QWidget *view, const DynamicColor &color)
{
    return color.resolved(effectiveAppearance(view));
}

void applyScrollBarColors(QWidget *scrollArea, const DynamicColor &track)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(scrollArea);
    if (!area)
        return;
    // This constructor takes button and window colours and derives the other roles from them.
    const QPalette palette(resolvedColor(scrollArea, vmCardBorder()), resolvedColor(scrollArea, track));
    area->horizontalScrollBar()->setPalette(palette);
    area->verticalScrollBar()->setPalette(palette);
}

void applyLayerColors(QWidget *view, const std::optional<DynamicColor> &background,
                      const std::optional<DynamicColor> &border)
{
    // Null for a null view too, which then is left alone.
    auto *layer = qobject_cast<LayerView *>(view);
    if (!layer)
        return;
    if (background)
        layer->setLayerBackground(resolvedColor(view, *background));
    if (border)
        layer->setLayerBorder(resolvedColor(view, *border));
}

} // namespace Theme
