/*
 * Replaces QLabel's painting with text that is broken and cut to the label's own area. The free
 * function elidedLines does the measuring and returns each shown line with its top. Both isElided
 * and paintEvent reach it through visibleLines, so the answer and the picture agree. Nothing is
 * cached: a new size, font or text counts from the next call.
 */
#include "ui/widgets/ElidingLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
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
    // Zero or a negative count becomes 1, so elidedLines gets at least one line to fill.
    m_maxLines = std::max(1, lines);
    update();
}

void ElidingLabel::setTextColor(const QColor &color)
{
    QPalette palette = this->palette();
    // Without a colour group, setColor changes all groups, so a disabled label shows this colour
    // too.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

QList<ElidedLine> elidedLines(const QString &text, const QFont &font, const QSizeF &area, int maxLines,
                              Qt::TextElideMode mode, bool *elided)
{
    QList<ElidedLine> lines;
    bool cut = false;
    const QFontMetricsF metrics(font);
    const double width = area.width();
    if (maxLines == 1) {
        QString full = text;
        full.replace(u'\n', u' ');
        const QString shown = metrics.elidedText(full, mode, width);
        // Compared after the breaks became spaces, so a text with line breaks that fits does not
        // count as cut.
        cut = shown != full;
        lines.append({shown, 0});
    } else {
        // No more lines than the height holds: a cut line shows its ellipsis, never half a line.
        const int allowed = std::min(maxLines, std::max(1, int(area.height() / metrics.lineSpacing())));
        QTextLayout layout(text, font);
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
            // With height 50 and line spacing 18, int(2.77) allows two lines of a limit of five,
            // so the second (index 1) ends the loop.
            if (lines.size() == allowed - 1) {
                // The last allowed line takes the rest of the text and is cut if needed.
                QString rest = text.mid(line.textStart());
                rest.replace(u'\n', u' ');
                const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
                cut = shown != rest;
                lines.append({shown, y});
                break;
            }
            // Trimming drops the space a wrap leaves at the line's end, which would push centred
            // or right-aligned text off its place.
            lines.append({text.mid(line.textStart(), line.textLength()).trimmed(), y});
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }
    if (elided)
        *elided = cut;
    return lines;
}

QList<ElidedLine> ElidingLabel::visibleLines(bool *elided) const
{
    return elidedLines(text(), font(), contentsRect().size(), m_maxLines, m_mode, elided);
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
    const QList<ElidedLine> lines = visibleLines(&elided);
    const QRect area = contentsRect();
    const QFontMetricsF metrics(font());
    // The last line counts with its full height, not the spacing: tops 0 and 18 with height 16
    // give 34, so an area 50 high centres them 8 down.
    const double total = lines.isEmpty() ? 0 : lines.last().y + metrics.height();
    // Vertical placement follows the label's alignment (centred by default, top for wrapping).
    double top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - total) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - total;
    for (const ElidedLine &line : lines) {
        const double lineWidth = metrics.horizontalAdvance(line.text);
        double x = area.left();
        if (alignment() & Qt::AlignHCenter)
            x += (area.width() - lineWidth) / 2;
        else if (alignment() & Qt::AlignRight)
            x += area.width() - lineWidth;
        p.drawText(QPointF(x, top + line.y + metrics.ascent()), line.text);
    }
}
