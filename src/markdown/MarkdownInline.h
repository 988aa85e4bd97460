#pragma once

#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QFont>
#include <QString>

// Inline Markdown of one run of text (a paragraph, a heading, a list item, a table cell,
// reasoning): code spans, bold, strike-through, italic, links and backslash escapes, in one
// left-to-right pass where an opener takes the first matching closer after it.
namespace MarkdownInline {

[[nodiscard]] StyledText attributed(const QString &text, const QFont &baseFont,
                                    Appearance appearance = Theme::currentAppearance());

// The address of a link run, or empty when the run carries no link.
[[nodiscard]] QString linkOf(const QTextCharFormat &format);

} // namespace MarkdownInline
