#include "markdown/StyledText.h"

#include <QTextBoundaryFinder>

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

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

void StyledText::splice(qsizetype textFrom, QStringView chars, qsizetype firstRun,
                        const QList<QTextLayout::FormatRange> &newRuns)
{
    text.truncate(textFrom);
    text.append(chars);
    runs.resize(firstRun);
    runs.append(newRuns);
}

void StyledText::changeFormats(const std::function<void(QTextCharFormat &)> &change)
{
    // A text holds few distinct formats, mostly in alternation: the last few are remembered
    // with their changed forms (QTextFormat compares shared data before properties).
    constexpr qsizetype kRemembered = 8;
    QList<std::pair<QTextCharFormat, QTextCharFormat>> seen;
    for (QTextLayout::FormatRange &run : runs) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < seen.size(); ++i) {
            if (seen[i].first == run.format) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            QTextCharFormat changed = run.format;
            change(changed);
            if (seen.size() == kRemembered)
                seen.removeLast();
            seen.prepend({run.format, changed});
            found = 0;
        }
        run.format = seen[found].second;
    }
}

void StyledText::setForegroundWhereMissing(const QColor &color)
{
    changeFormats([&color](QTextCharFormat &format) {
        if (!format.hasProperty(QTextFormat::ForegroundBrush))
            format.setForeground(color);
    });
}

void StyledText::setForegroundWhereMissing(ColorRole role, Appearance appearance)
{
    changeFormats([role, appearance](QTextCharFormat &format) {
        if (!format.hasProperty(QTextFormat::ForegroundBrush))
            Theme::setForeground(format, role, appearance);
    });
}

void StyledText::setForeground(ColorRole role, Appearance appearance)
{
    changeFormats([role, appearance](QTextCharFormat &format) { Theme::setForeground(format, role, appearance); });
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
    changeFormats([&color](QTextCharFormat &format) { format.setForeground(color); });
}

QTextCharFormat StyledText::formatAt(qsizetype position) const
{
    for (const QTextLayout::FormatRange &run : runs) {
        if (position >= run.start && position < run.start + run.length)
            return run.format;
    }
    return {};
}

bool StyledText::shapesPlainly(QStringView chars)
{
    for (const QChar c : chars) {
        const char16_t u = c.unicode();
        const bool plain = (u < 0x0300)                                  // Latin, Latin-1 and Extended-A/B
                           || (u >= 0x0370 && u < 0x0483)                // Greek and Cyrillic letters
                           || (u >= 0x048A && u < 0x0530)                // Cyrillic (after its combining marks)
                           || (u >= 0x2010 && u < 0x2028)                // dashes, quotes, bullets, ellipsis
                           || (u >= 0x2030 && u < 0x205F)                // per mille, primes, more punctuation
                           || u == 0x20AC || u == 0x20BD || u == 0x2116; // € ₽ №
        if (!plain)
            return false;
    }
    return true;
}

bool StyledText::hasLongUnbrokenRun(QStringView chars)
{
    return !longUnbrokenRuns(chars).isEmpty();
}

QList<std::pair<qsizetype, qsizetype>> StyledText::longUnbrokenRuns(QStringView chars)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    if (chars.size() <= kLongRun)
        return runs;
    // Cheap first look: a run that long has no blank in it.
    qsizetype sinceBlank = 0;
    bool candidate = false;
    for (const QChar c : chars) {
        if (c.isSpace()) {
            sinceBlank = 0;
        } else if (++sinceBlank > kLongRun) {
            candidate = true;
            break;
        }
    }
    if (!candidate)
        return runs;
    // Letters of the alphabets that part words with spaces offer no line break between each
    // other (Unicode's line-breaking rule LB28), so a paragraph of them and plain spaces breaks
    // only after its spaces: a megabyte of one word is then read once here instead of through
    // the line breaker. Digits stay with the line breaker, which keeps "1 000" together.
    const auto joins = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x0530 && (u == u'_' || c.isLetter());
    };
    if (std::all_of(chars.begin(), chars.end(), [&joins](QChar c) { return c == u' ' || joins(c); })) {
        qsizetype previous = 0;
        for (qsizetype at = 1; at <= chars.size(); ++at) {
            if (at < chars.size() && !(chars[at - 1] == u' ' && chars[at] != u' '))
                continue;
            if (at - previous > kLongRun)
                runs.append({previous, at});
            previous = at;
        }
        return runs;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, chars.data(), int(chars.size()));
    qsizetype previous = 0;
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        if (at - previous > kLongRun)
            runs.append({previous, at});
        previous = at;
    }
    if (chars.size() - previous > kLongRun)
        runs.append({previous, chars.size()});
    return runs;
}

QTextCharFormat StyledText::layoutFormat(const QTextCharFormat &format, QStringView chars)
{
    if (!shapesPlainly(chars))
        return format;
    QTextCharFormat plain = format;
    plain.setFontStyleStrategy(QFont::StyleStrategy(format.fontStyleStrategy() | QFont::PreferNoShaping));
    return plain;
}

void StyledText::writeTo(QTextDocument &document) const
{
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (paragraph)
        cursor.setBlockFormat(*paragraph);
    for (const QTextLayout::FormatRange &run : runs) {
        const QStringView chars = QStringView(text).sliced(run.start, run.length);
        cursor.insertText(chars.toString(), layoutFormat(run.format, chars));
    }
    if (paragraph) {
        cursor.select(QTextCursor::Document);
        cursor.setBlockFormat(*paragraph);
    }
    cursor.endEditBlock();
}
