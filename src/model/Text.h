#pragma once

#include <QString>

// Text limits count user-perceived characters (extended grapheme clusters), and a cut never
// splits one.
namespace Text {

[[nodiscard]] qsizetype graphemeCount(const QString &text);
// The first `count` user-perceived characters of `text` (all of it when shorter).
[[nodiscard]] QString graphemePrefix(const QString &text, qsizetype count);

// The last `count` user-perceived characters of `text` (all of it when shorter).
[[nodiscard]] QString graphemeSuffix(const QString &text, qsizetype count);

} // namespace Text
