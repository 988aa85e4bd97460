/*
 * Keeps a box's fill and border colours together and applies both through applyBoxColors() at
 * construction, from either setter and on a palette change, beside a plain base widget and a
 * click-through label.
 */
#include "ui/chat/PaneViews.h"

#include <QEvent>

FlippedView::FlippedView(QWidget *parent)
    : QWidget(parent)
{
}

RoundedBoxView::RoundedBoxView(QWidget *parent)
    : LayerView(parent)
    , m_boxBackground(Theme::vmCardBG())
    , m_boxBorder(Theme::vmCardBorder())
{
    applyBoxColors();
}

void RoundedBoxView::setBoxBackground(const DynamicColor &color)
{
    m_boxBackground = color;
    applyBoxColors();
}

void RoundedBoxView::setBoxBorder(const DynamicColor &color)
{
    m_boxBorder = color;
    applyBoxColors();
}

void RoundedBoxView::applyBoxColors()
{
    Theme::applyLayerColors(this, m_boxBackground, m_boxBorder);
}

void RoundedBoxView::changeEvent(QEvent *event)
{
    LayerView::changeEvent(event);
    // The stored pair is applied again, so the box follows a switch of appearance without its
    // owner.
    if (event->type() == QEvent::PaletteChange)
        applyBoxColors();
}

PassthroughLabel::PassthroughLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);
}
