/*
 * Walks grapheme boundaries, forward to count or cut a prefix and backward to cut a suffix,
 * keeping no state between calls.
 */
#include "model/Text.h"

#include <QTextBoundaryFinder>

namespace Text {

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after 0 closes one character; -1 past the end stops the loop, so empty text
    // gives 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString graphemePrefix(const QString &text, qsizetype count)
{
    if (count <= 0)
        return QString();
    // Cheap exit: a text of at most `count` UTF-16 units has at most `count` characters.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype end = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        // A UTF-16 offset: for "e", a combining accent and "x" with count 1, it is 2.
        end = next;
        if (++taken == count)
            break;
    }
    return text.left(end);
}

QString graphemeSuffix(const QString &text, qsizetype count)
{
    if (count <= 0)
        return QString();
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0, where stepping back yields -1 at once.
    finder.toEnd();
    qsizetype taken = 0;
    qsizetype start = text.size();
    // Offset 0 must pass, since it starts the first character.
    for (qsizetype previous = finder.toPreviousBoundary(); previous >= 0; previous = finder.toPreviousBoundary()) {
        start = previous;
        if (++taken == count)
            break;
    }
    return text.mid(start);
}

} // namespace Text
