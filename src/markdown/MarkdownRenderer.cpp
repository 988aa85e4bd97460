/*
 * Turns Markdown text into render items: styled text, code blocks, tables and dividers.
 * renderBlocks parses the text and, for each top-level block, takes the items from the cache or
 * has append() build them. append() calls itself for the contents of quotes and list items,
 * passing a font size and an indent down. render() gives the same items as one flat list. The
 * cache is a single shared instance that lookups change as well, and no lock is taken here, so
 * calls must not overlap.
 */
#include "markdown/MarkdownRenderer.h"

#include "markdown/MarkdownInline.h"

#include <QHash>
#include <QTextOption>

// Each factory fills only the fields of its kind, so a reader must look at `kind` first.
RenderItem RenderItem::text(StyledText styled)
{
    RenderItem item;
    item.kind = Kind::text;
    item.styled = std::move(styled);
    return item;
}

RenderItem RenderItem::codeBlock(std::optional<QString> lang, QString code)
{
    RenderItem item;
    item.kind = Kind::code;
    item.lang = std::move(lang);
    item.code = std::move(code);
    return item;
}

RenderItem RenderItem::table(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns)
{
    RenderItem item;
    item.kind = Kind::table;
    item.header = std::move(header);
    item.rows = std::move(rows);
    item.aligns = std::move(aligns);
    return item;
}

RenderItem RenderItem::divider()
{
    RenderItem item;
    item.kind = Kind::divider;
    return item;
}

namespace MarkdownRenderer {

namespace {

// The label colour is applied last and only where no foreground is set, so colours given by the
// inline styler stay.
StyledText attributed(const QString &text, double size, QFont::Weight weight, Appearance appearance)
{
    StyledText styled = MarkdownInline::attributed(text, Theme::systemFont(size, weight), appearance);
    styled.setForegroundWhereMissing(ColorRole::label, appearance);
    return styled;
}

QTextBlockFormat textForm(double indent)
{
    QTextBlockFormat format;
    format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    format.setLeftMargin(indent);
    format.setTextIndent(0);
    format.setBottomMargin(4);
    return format;
}

QTextBlockFormat listForm(double indent)
{
    QTextBlockFormat format;
    format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    // Wrapped lines align with the text after the tab; the first line starts at the marker.
    format.setLeftMargin(indent + 20);
    // With indent 0 the first line starts at 20 - 20 = 0, while the tab stop and the wrapped lines
    // are at 20. The three values must change together.
    format.setTextIndent(-20);
    format.setTabPositions({QTextOption::Tab(indent + 20, QTextOption::LeftTab)});
    format.setBottomMargin(4);
    return format;
}

QTextCharFormat plainFont(double size, ColorRole role, Appearance appearance)
{
    QTextCharFormat format;
    format.setFont(Theme::systemFont(size), QTextCharFormat::FontPropertiesAll);
    Theme::setForeground(format, role, appearance);
    return format;
}

} // namespace

QTextBlockFormat paragraphFormat(double indent)
{
    return textForm(indent);
}

// Appends what one block turns into, with `s` as the font size and `d` as the indent. That can be
// several items, or none for a quote with nothing in it.
void append(const MdBlock &block, QList<RenderItem> &items, double s, double d, Appearance appearance)
{
    switch (block.kind) {
    case MdBlock::Kind::paragraph: {
        StyledText styled = attributed(block.text, s, QFont::Normal, appearance);
        styled.paragraph = textForm(d);
        items.append(RenderItem::text(std::move(styled)));
        return;
    }
    case MdBlock::Kind::heading: {
        // With `s` at 14 the first three levels get 22.4, 18.9 and 16.1. Deeper levels stay at 14
        // and stand out by weight only.
        const double size = block.level == 1 ? s * 1.6 : block.level == 2 ? s * 1.35 : block.level == 3 ? s * 1.15 : s;
        StyledText styled = attributed(block.text, size, QFont::DemiBold, appearance);
        styled.paragraph = textForm(d);
        items.append(RenderItem::text(std::move(styled)));
        return;
    }
    case MdBlock::Kind::code:
        items.append(RenderItem::codeBlock(block.lang, block.text));
        return;
    case MdBlock::Kind::quote: {
        const QTextCharFormat bar = plainFont(s, ColorRole::accent, appearance);
        for (const MdBlock &inner : block.blocks) {
            // Inner blocks are built in a list of their own so that the bar can go in front of
            // each text. A quote within a quote comes back with its bar already and gets another
            // here, so two levels show two bars.
            QList<RenderItem> quoted;
            append(inner, quoted, s - 0.5, d + 16, appearance);
            for (RenderItem &item : quoted) {
                if (item.kind != RenderItem::Kind::text) {
                    items.append(std::move(item));
                    continue;
                }
                StyledText barred;
                barred.append(u"\u258D ", bar);
                barred.append(item.styled);
                // `barred` is a new text, so the paragraph format with the inner indent has to be
                // carried over.
                barred.paragraph = item.styled.paragraph;
                items.append(RenderItem::text(std::move(barred)));
            }
        }
        return;
    }
    case MdBlock::Kind::list: {
        StyledText list;
        QList<RenderItem> nestedOthers;
        const QTextCharFormat markerFormat = plainFont(s, ColorRole::secondaryLabel, appearance);
        int n = 0;
        for (const MdListItem &item : block.items) {
            ++n;
            const QString marker = block.ordered ? QString::number(n) + u'.' : QStringLiteral("\u2022");
            // The whole list, nested lists included, is one text with one paragraph format, so
            // depth is shown by spaces before the marker. Outside a quote that is 0 for the top
            // list, 18 for the next level and 36 below that.
            list.append(QString(qsizetype(d), u' ') + marker + u'\t', markerFormat);
            list.append(attributed(item.text, s, QFont::Normal, appearance));
            list.append(u"\n", QTextCharFormat());
            for (const MdBlock &child : item.children) {
                QList<RenderItem> childItems;
                append(child, childItems, s, d + 18, appearance);
                for (RenderItem &childItem : childItems) {
                    if (childItem.kind == RenderItem::Kind::text) {
                        list.append(childItem.styled);
                        list.append(u"\n", QTextCharFormat());
                    } else {
                        // Code, tables and rules under a nested marker are shown after the
                        // list's text rather than dropped.
                        nestedOthers.append(std::move(childItem));
                    }
                }
            }
        }
        // Each item and nested text was closed with a newline, and the last one would show as an
        // empty line.
        list.trimTrailingNewlines();
        list.paragraph = listForm(d);
        items.append(RenderItem::text(std::move(list)));
        items.append(std::move(nestedOthers));
        return;
    }
    case MdBlock::Kind::table:
        items.append(RenderItem::table(block.header, block.rows, block.aligns));
        return;
    case MdBlock::Kind::thematicBreak:
        items.append(RenderItem::divider());
        return;
    }
}

namespace {

// Holds what the items depend on besides the indent, which is 0 for each cached block. A changed
// accent or font gives a new key, so items styled before the change are not reused.
struct CacheKey {
    MdBlock block;
    double size;
    Appearance appearance;
    QRgb accent;
    QString font;

    bool operator==(const CacheKey &) const = default;
};

size_t qHash(const CacheKey &key, size_t seed = 0)
{
    QtPrivate::QHashCombine combine;
    seed = ::qHash(key.block, seed);
    seed = combine(seed, key.size);
    seed = combine(seed, int(key.appearance));
    seed = combine(seed, key.accent);
    return combine(seed, key.font);
}

// Two generations: lookups search both and keep what they find; when the young one is
// full the old one is dropped. What the open answers use stays, the rest ages out.
struct Cache {
    static constexpr qsizetype kGenerationSize = 1024;
    QHash<CacheKey, QList<RenderItem>> young;
    QHash<CacheKey, QList<RenderItem>> old;
    CacheStats stats;

    // The pointer leads into `young` and holds only until the cache is next changed, which another
    // find() can do. renderBlocks copies the items at once.
    const QList<RenderItem> *find(const CacheKey &key)
    {
        if (const auto it = young.constFind(key); it != young.constEnd()) {
            ++stats.hits;
            return &*it;
        }
        if (const auto it = old.constFind(key); it != old.constEnd()) {
            ++stats.hits;
            // Moving a hit into the young generation carries it past the next turnover. insert()
            // takes the items by value, so they outlive `old` even when this very call replaces
            // it.
            return &*insert(key, *it);
        }
        ++stats.misses;
        return nullptr;
    }

    QHash<CacheKey, QList<RenderItem>>::iterator insert(const CacheKey &key, QList<RenderItem> items)
    {
        // Each generation holds at most 1024 entries, so the two together never exceed 2048.
        if (young.size() >= kGenerationSize) {
            old = std::move(young);
            young = {};
        }
        return young.insert(key, std::move(items));
    }
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

} // namespace

QList<RenderedBlock> renderBlocks(const QString &text, double baseSize, Appearance appearance)
{
    QList<RenderedBlock> out;
    const QList<MdBlock> blocks = MarkdownParser::parse(text);
    if (blocks.isEmpty())
        return out;
    out.reserve(blocks.size());
    const QRgb accent = Theme::vmAccent().rgba();
    const QString font = Theme::systemFont(baseSize).key();
    Cache &c = cache();
    for (const MdBlock &block : blocks) {
        CacheKey key{block, baseSize, appearance, accent, font};
        if (const QList<RenderItem> *found = c.find(key)) {
            out.append(RenderedBlock{block, *found});
            continue;
        }
        QList<RenderItem> blockItems;
        append(block, blockItems, baseSize, 0, appearance);
        // Stored before the move below, which would otherwise leave nothing to keep.
        c.insert(key, blockItems);
        out.append(RenderedBlock{block, std::move(blockItems)});
    }
    return out;
}

QList<RenderItem> render(const QString &text, double baseSize, Appearance appearance)
{
    QList<RenderItem> items;
    // The rendered blocks are a temporary that lasts for the loop, so their items can be moved
    // out; the cache has its own.
    for (RenderedBlock &rendered : renderBlocks(text, baseSize, appearance))
        items.append(std::move(rendered.items));
    return items;
}

CacheStats cacheStats()
{
    return cache().stats;
}

// Drops both generations but leaves the hit and miss counts as they are.
void clearCache()
{
    cache().young.clear();
    cache().old.clear();
}

} // namespace MarkdownRenderer
