#include "ui/views/TextViews.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cmath>

StaticTextView::StaticTextView(QWidget *parent)
    : QWidget(parent)
{
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
}

void StaticTextView::setTextInset(QPointF inset)
{
    m_inset = inset;
    update();
}

void StaticTextView::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

double StaticTextView::layoutHeight(double width)
{
    m_document.setTextWidth(width);
    return m_document.size().height();
}

void StaticTextView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.translate(m_inset);
    QAbstractTextDocumentLayout::PaintContext context;
    if (m_textColor.isValid())
        context.palette.setColor(QPalette::Text, m_textColor);
    context.clip = QRectF(event->rect()).translated(-m_inset);
    m_document.documentLayout()->draw(&p, context);
}

LinkTextView::LinkTextView(QWidget *parent)
    : StaticTextView(parent)
{
    setMouseTracking(true);
}

std::optional<QUrl> LinkTextView::linkAt(QPointF point) const
{
    const QTextDocument &doc = document();
    if (doc.isEmpty())
        return std::nullopt;
    const QPointF p = point - textInset();
    const int hit = doc.documentLayout()->hitTest(p, Qt::ExactHit);
    if (hit < 0)
        return std::nullopt;
    // The hit is a cursor position; the character under the point is the one after it or,
    // on the right half of a character, the one before it.
    for (const int position : {hit, hit - 1}) {
        if (position < 0)
            continue;
        const QTextBlock block = doc.findBlock(position);
        if (!block.isValid() || !block.layout())
            continue;
        const int inBlock = position - block.position();
        if (inBlock >= block.length() - 1)
            continue;
        const QTextLayout *layout = block.layout();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (!line.isValid())
            continue;
        const QPointF origin = layout->position();
        const double top = origin.y() + line.y();
        if (p.y() < top || p.y() > top + line.height())
            continue;
        double x1 = origin.x() + line.cursorToX(inBlock);
        double x2 = origin.x() + line.cursorToX(inBlock + 1);
        if (x1 > x2)
            std::swap(x1, x2);
        if (p.x() < x1 || p.x() > x2)
            continue;
        QTextCursor cursor(const_cast<QTextDocument *>(&doc));
        cursor.setPosition(position + 1);
        const QTextCharFormat format = cursor.charFormat();
        if (!format.isAnchor() || format.anchorHref().isEmpty())
            return std::nullopt;
        const QUrl url(format.anchorHref(), QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

bool LinkTextView::hitTest(QPointF pointInParent) const
{
    return linkAt(pointInParent - QPointF(pos())).has_value();
}

bool LinkTextView::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

void LinkTextView::mousePressEvent(QMouseEvent *event)
{
    const auto url = linkAt(event->position());
    updateCursor(url.has_value());
    if (!url) {
        event->ignore();
        return;
    }
    event->accept();
    if (event->button() == Qt::LeftButton && isOpenable(*url))
        QDesktopServices::openUrl(*url);
}

void LinkTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (linkAt(event->position()))
        event->accept();
    else
        event->ignore();
}

void LinkTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (linkAt(event->position()))
        event->accept();
    else
        event->ignore();
}

void LinkTextView::mouseMoveEvent(QMouseEvent *event)
{
    const bool overLink = linkAt(event->position()).has_value();
    updateCursor(overLink);
    if (overLink && event->buttons() == Qt::NoButton)
        event->accept();
    else
        event->ignore();
}

void LinkTextView::leaveEvent(QEvent *event)
{
    updateCursor(false);
    StaticTextView::leaveEvent(event);
}

void LinkTextView::updateCursor(bool overLink)
{
    // The cursor is the view's own state, not a stack: leaving a link always restores it.
    if (overLink == m_handCursor)
        return;
    m_handCursor = overLink;
    if (overLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

PassiveTextView::PassiveTextView(QWidget *parent)
    : StaticTextView(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace TextViewFactory {

StaticText staticText(const StyledText &text, double width, Appearance appearance)
{
    StaticText out;
    out.view = std::make_unique<LinkTextView>();
    LinkTextView &view = *out.view;
    view.setTextInset(QPointF(0, 1));
    view.setTextColor(Theme::labelColor().resolved(appearance));
    // Tabs past a paragraph's own stops (nested list lines) go to the next 28 pt stop.
    QTextOption option = view.document().defaultTextOption();
    option.setTabStopDistance(28);
    view.document().setDefaultTextOption(option);
    text.writeTo(view.document());
    out.height = std::ceil(view.layoutHeight(width)) + 2;
    view.setGeometry(0, 0, int(std::ceil(width)), int(out.height));
    return out;
}

} // namespace TextViewFactory
