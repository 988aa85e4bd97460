#include "ui/widgets/ElidingLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // Outside data (errors that are HTML bodies, model ids, titles) is never read as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void ElidingLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

void ElidingLabel::setMaximumLineCount(int lines)
{
    m_maxLines = std::max(1, lines);
    update();
}

void ElidingLabel::setTextColor(const QColor &color)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

QList<ElidingLabel::Line> ElidingLabel::visibleLines(bool *elided) const
{
    QList<Line> lines;
    *elided = false;
    const QFontMetricsF metrics(font());
    const double width = contentsRect().width();
    QString full = text();
    if (m_maxLines == 1) {
        // One line: line breaks show as spaces, as a single-line field would.
        full.replace(u'\n', u' ');
        const QString shown = metrics.elidedText(full, m_mode, width);
        *elided = shown != full;
        lines.append({shown, 0});
        return lines;
    }
    // No more lines than the label's height holds: a cut line shows its ellipsis, never half a line.
    const int fitting = std::max(1, int(contentsRect().height() / metrics.lineSpacing()));
    const int maxLines = std::min(m_maxLines, fitting);
    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes the rest of the text and is cut if needed.
            QString rest = full.mid(line.textStart());
            rest.replace(u'\n', u' ');
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            *elided = shown != rest;
            lines.append({shown, y});
            break;
        }
        lines.append({full.mid(line.textStart(), line.textLength()).trimmed(), y});
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    return lines;
}

bool ElidingLabel::isElided() const
{
    bool elided = false;
    (void)visibleLines(&elided);
    return elided;
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    bool elided = false;
    const QList<Line> lines = visibleLines(&elided);
    const QRect area = contentsRect();
    const QFontMetricsF metrics(font());
    const double total = lines.isEmpty() ? 0 : lines.last().y + metrics.height();
    // Vertical placement follows the label's alignment (centred by default, top for wrapping).
    double top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - total) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - total;
    for (const Line &line : lines) {
        const double lineWidth = metrics.horizontalAdvance(line.text);
        double x = area.left();
        if (alignment() & Qt::AlignHCenter)
            x += (area.width() - lineWidth) / 2;
        else if (alignment() & Qt::AlignRight)
            x += area.width() - lineWidth;
        p.drawText(QPointF(x, top + line.y + metrics.ascent()), line.text);
    }
}
