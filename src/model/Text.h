#pragma once

#include <QString>
#include <QStringView>

// Text limits count user-perceived characters (extended grapheme clusters), and a cut never
// splits one.
namespace Text {

// Horizontal white space: tabs and the space separators, never line breaks (which
// QString::trimmed would also strip).
[[nodiscard]] inline bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

[[nodiscard]] inline QStringView trimHorizontal(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isHorizontalSpace(s[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

[[nodiscard]] qsizetype graphemeCount(const QString &text);
// The first `count` user-perceived characters of `text` (all of it when shorter).
[[nodiscard]] QString graphemePrefix(const QString &text, qsizetype count);

// The last `count` user-perceived characters of `text` (all of it when shorter).
[[nodiscard]] QString graphemeSuffix(const QString &text, qsizetype count);

} // namespace Text
