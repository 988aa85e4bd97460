#pragma once

#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QFont>
#include <QString>

#include <memory>

// Inline Markdown of one run of text (a paragraph, a heading, a list item, a table cell,
// reasoning): code spans, bold, strike-through, italic, links and backslash escapes, in one
// left-to-right pass where an opener takes the first matching closer after it.
namespace MarkdownInline {

[[nodiscard]] StyledText attributed(const QString &text, const QFont &baseFont,
                                    Appearance appearance = Theme::currentAppearance());

// The address of a link run, or empty when the run carries no link.
[[nodiscard]] QString linkOf(const QTextCharFormat &format);

// The styled form of a text that grows at its end (the last paragraph of a streaming
// answer), kept up to date at the cost of what changed. The pass is one walk from the
// start, and a step of it can only change when it looked at the end of the text: an opener
// whose closer was not found (yet), or a character near the end. Such steps are remembered
// with where the walk stood, and looked at again when the text grows; the walk goes on
// from the first one whose outcome changed, else from just before the old end. The result
// is the same as attributed() of the whole text.
class Growing final {
public:
    // What changed in the styled text since the last update: its characters from `textFrom`
    // on and its runs from index `firstRun` on are replaced by `chars` and `runs` (positions
    // in the whole styled text; the first run starts where run firstRun - 1 ends).
    struct Tail {
        qsizetype textFrom = 0;
        qsizetype firstRun = 0;
        QString chars;
        QList<QTextLayout::FormatRange> runs;
    };

    Growing(const QFont &baseFont, Appearance appearance);
    ~Growing();
    Growing(const Growing &) = delete;
    Growing &operator=(const Growing &) = delete;

    // Styles `text`, which is the text of the last update with its first `same` characters
    // kept (the first update styles it whole, whatever `same` says).
    [[nodiscard]] Tail update(QStringView text, qsizetype same);

    // For tests: the steps remembered as depending on the end.
    [[nodiscard]] qsizetype openSteps() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace MarkdownInline
