#pragma once

#include "markdown/MarkdownParser.h"
#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QList>
#include <QString>

#include <optional>

// One rendered piece of an answer: styled text, a code block, a table or a divider.
struct RenderItem {
    enum class Kind { text, code, table, divider };

    Kind kind = Kind::text;
    StyledText styled;           // text
    std::optional<QString> lang; // code
    QString code;                // code
    QStringList header;          // table
    QList<QStringList> rows;     // table
    QList<TableAlign> aligns;    // table
    // A text that grew out of the one rendered for the same place before, which had
    // `oldLength` characters and `oldRuns` runs: only its characters from `textFrom` on and
    // its runs from `firstRun` on differ, so a view showing the old one takes just those.
    struct Growth {
        qsizetype textFrom = 0;
        qsizetype firstRun = 0;
        qsizetype oldLength = 0;
        qsizetype oldRuns = 0;
        bool operator==(const Growth &) const = default;
    };
    std::optional<Growth> grown;

    [[nodiscard]] static RenderItem text(StyledText styled);
    [[nodiscard]] static RenderItem codeBlock(std::optional<QString> lang, QString code);
    [[nodiscard]] static RenderItem table(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns);
    [[nodiscard]] static RenderItem divider();
    friend bool operator==(const RenderItem &, const RenderItem &) = default;
};

// Turns the Markdown of an answer into render items, over the block parser and the inline
// styler. A streaming answer is rendered again whole at every rebuild, so the items of each
// top-level block are kept by the block's value, size and appearance: a rebuild after an
// append only styles what changed.
namespace MarkdownRenderer {

[[nodiscard]] QList<RenderItem> render(const QString &text, double baseSize,
                                       Appearance appearance = Theme::currentAppearance());

// The same items grouped by the top-level block they came from, so a card can keep the
// views of the blocks that did not change since its last rebuild (equal `block`, same size
// and appearance) and build views only for the rest.
struct RenderedBlock {
    MdBlock block;
    QList<RenderItem> items;
};
[[nodiscard]] QList<RenderedBlock> renderBlocks(const QString &text, double baseSize,
                                                Appearance appearance = Theme::currentAppearance());

// The paragraph format of a paragraph at `indent`.
[[nodiscard]] QTextBlockFormat paragraphFormat(double indent);

// The items of one block, appended; what render() does per block, without the cache.
void append(const MdBlock &block, QList<RenderItem> &items, double baseSize, double indent,
            Appearance appearance = Theme::currentAppearance());

struct CacheStats {
    qint64 hits = 0;
    qint64 misses = 0;
};
[[nodiscard]] CacheStats cacheStats();
void clearCache();

} // namespace MarkdownRenderer
