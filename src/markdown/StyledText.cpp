#include "markdown/StyledText.h"

#include <QTextCursor>
#include <QTextDocument>

void StyledText::append(QStringView chars, const QTextCharFormat &format)
{
    if (chars.isEmpty())
        return;
    runs.append(QTextLayout::FormatRange{int(text.size()), int(chars.size()), format});
    text.append(chars);
}

void StyledText::append(const StyledText &other)
{
    const int offset = int(text.size());
    text.append(other.text);
    runs.reserve(runs.size() + other.runs.size());
    for (QTextLayout::FormatRange run : other.runs) {
        run.start += offset;
        runs.append(std::move(run));
    }
}

void StyledText::setForegroundWhereMissing(const QColor &color)
{
    for (QTextLayout::FormatRange &run : runs) {
        if (!run.format.hasProperty(QTextFormat::ForegroundBrush))
            run.format.setForeground(color);
    }
}

void StyledText::trimTrailingNewlines()
{
    while (text.endsWith(u'\n')) {
        text.chop(1);
        const int end = int(text.size());
        while (!runs.isEmpty() && runs.last().start >= end)
            runs.removeLast();
        if (!runs.isEmpty() && runs.last().start + runs.last().length > end)
            runs.last().length = end - runs.last().start;
    }
}

void StyledText::setForeground(const QColor &color)
{
    for (QTextLayout::FormatRange &run : runs)
        run.format.setForeground(color);
}

QTextCharFormat StyledText::formatAt(qsizetype position) const
{
    for (const QTextLayout::FormatRange &run : runs) {
        if (position >= run.start && position < run.start + run.length)
            return run.format;
    }
    return {};
}

void StyledText::writeTo(QTextDocument &document) const
{
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (paragraph)
        cursor.setBlockFormat(*paragraph);
    for (const QTextLayout::FormatRange &run : runs)
        cursor.insertText(text.mid(run.start, run.length), run.format);
    if (paragraph) {
        cursor.select(QTextCursor::Document);
        cursor.setBlockFormat(*paragraph);
    }
    cursor.endEditBlock();
}
