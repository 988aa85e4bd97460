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

qsizetype StyledText::firstShaped(QStringView chars)
{
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char16_t u = chars[i].unicode();
        const bool plain = (u < 0x0300)                                  // Latin, Latin-1 and Extended-A/B
                           || (u >= 0x0370 && u < 0x0483)                // Greek and Cyrillic letters
                           || (u >= 0x048A && u < 0x0530)                // Cyrillic (after its combining marks)
                           || (u >= 0x2010 && u < 0x2028)                // dashes, quotes, bullets, ellipsis
                           || (u >= 0x2030 && u < 0x205F)                // per mille, primes, more punctuation
                           || u == 0x20AC || u == 0x20BD || u == 0x2116; // € ₽ №
        if (!plain)
            return i;
    }
    return -1;
}

bool StyledText::shapesPlainly(QStringView chars)
{
    return firstShaped(chars) < 0;
}

bool StyledText::hasLongUnbrokenRun(QStringView chars)
{
    return !longUnbrokenRuns(chars).isEmpty();
}

namespace {

// Letters of the alphabets that part words with spaces offer no line break between each
// other (Unicode's line-breaking rule LB28).
bool joins(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x0530 && (u == u'_' || c.isLetter());
}

// The stretches longer than a line between the line breaks of `chars` from a break at
// `from` on, appended to `runs` (as offsets in `chars`); the text's end counts as a break.
// Returns the last break before `settledBefore`, where a later look may start again.
qsizetype breakerRuns(QStringView chars, qsizetype from, bool spacesOnly, qsizetype settledBefore,
                      QList<std::pair<qsizetype, qsizetype>> &runs)
{
    qsizetype settled = from;
    qsizetype previous = from;
    const auto boundary = [&](qsizetype at) {
        if (at - previous > StyledText::kLongRun)
            runs.append({previous, at});
        previous = at;
        if (at < settledBefore)
            settled = at;
    };
    if (spacesOnly) {
        for (qsizetype at = from + 1; at <= chars.size(); ++at) {
            if (at < chars.size() && !(chars[at - 1] == u' ' && chars[at] != u' '))
                continue;
            boundary(at);
        }
        return settled;
    }
    const QStringView rest = chars.sliced(from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, rest.data(), int(rest.size()));
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
        boundary(from + at);
    if (chars.size() - previous > StyledText::kLongRun)
        runs.append({previous, chars.size()});
    return settled;
}

} // namespace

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
    // A paragraph of such letters and plain spaces breaks only after its spaces: a megabyte of
    // one word is then read once here instead of through the line breaker. Digits stay with
    // the line breaker, which keeps "1 000" together.
    const bool spacesOnly = std::all_of(chars.begin(), chars.end(), [](QChar c) { return c == u' ' || joins(c); });
    (void)breakerRuns(chars, 0, spacesOnly, 0, runs);
    return runs;
}

// --- a growing paragraph's unbroken runs ------------------------------------------------------

namespace {

// The line breaker decides a break by the characters around it, a few on either side: breaks
// this far before the end stay when the text grows.
constexpr qsizetype kBreakContext = 16;
// A growing paragraph's styled text may change a little before its old end as well (a marker
// closed takes its opener away): the scan keeps what it knew this far back to go on from.
constexpr qsizetype kRewind = 256;

} // namespace

void UnbrokenRunScan::restart()
{
    m_length = 0;
    m_candidate = false;
    m_sinceBlank = 0;
    m_joinsOnly = true;
    m_checkpoint = {};
    m_settled = 0;
    m_settledJoinsOnly = true;
    m_settledRuns.clear();
    m_runs.clear();
}

const UnbrokenRunScan::Runs &UnbrokenRunScan::update(QStringView paragraph, qsizetype same)
{
    m_lastRead = 0;
    if (m_length < 0 || same < m_length) {
        if (m_length >= 0 && same >= m_checkpoint.at && same >= m_settled + kBreakContext) {
            // Changed after the checkpoint and well after the last settled break: the scan
            // goes on from the checkpoint.
            m_length = m_checkpoint.at;
            m_candidate = m_checkpoint.candidate;
            m_sinceBlank = m_checkpoint.sinceBlank;
            m_joinsOnly = m_checkpoint.joinsOnly;
        } else {
            // What changed earlier may have changed anything the scan counted.
            restart();
        }
    }
    scanFrom(paragraph, m_length);
    m_length = paragraph.size();
    return m_runs;
}

void UnbrokenRunScan::scanFrom(QStringView paragraph, qsizetype from)
{
    const qsizetype n = paragraph.size();
    const qsizetype mark = std::max(m_checkpoint.at, n - kRewind);
    for (qsizetype i = from; i < n; ++i) {
        if (i == mark)
            m_checkpoint = {i, m_candidate, m_sinceBlank, m_joinsOnly};
        const QChar c = paragraph[i];
        if (c.isSpace())
            m_sinceBlank = 0;
        else if (++m_sinceBlank > StyledText::kLongRun)
            m_candidate = true;
        if (c != u' ' && !joins(c))
            m_joinsOnly = false;
    }
    m_lastRead = n - from;
    m_runs.clear();
    if (n <= StyledText::kLongRun || !m_candidate)
        return;
    // The breaks settled before were found by the other way of breaking: all are found anew.
    if (m_joinsOnly != m_settledJoinsOnly) {
        m_settled = 0;
        m_settledRuns.clear();
    }
    m_lastRead += n - m_settled;
    Runs found;
    const qsizetype settled = breakerRuns(paragraph, m_settled, m_joinsOnly, n - kRewind, found);
    // The runs that end at or before the new settled break stay with it.
    m_runs = m_settledRuns;
    for (const auto &run : std::as_const(found)) {
        if (run.second <= settled)
            m_settledRuns.append(run);
    }
    m_runs.append(found);
    m_settled = settled;
    m_settledJoinsOnly = m_joinsOnly;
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
