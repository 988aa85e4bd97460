#pragma once

#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <optional>

// Monospaced styled text for a fenced code block: one regular expression classifies string
// literals, comments, numbers and identifiers for every language; only the keyword set
// chosen by the fence's language differs.
namespace CodeHighlighter {

[[nodiscard]] const QHash<QString, QSet<QString>> &keywords();
[[nodiscard]] const QHash<QString, QString> &langAliases();
[[nodiscard]] const QRegularExpression &pattern();

// The keyword set for a fence language (absent: the common set).
[[nodiscard]] const QSet<QString> &keywordSet(const std::optional<QString> &lang);

[[nodiscard]] StyledText highlight(const QString &code, const std::optional<QString> &lang,
                                   Appearance appearance = Theme::currentAppearance());

} // namespace CodeHighlighter
