/*
 * Turns Markdown text into a list of MdBlock values. The parsing functions cut the text into line
 * views and hand them to parseLines, which picks one rule per block from the block's first line
 * and calls itself for quotes and, through parseList, for nested lists. The views point into the
 * caller's text or a local normalised copy, so blocks take their own QString copies before the
 * functions return. parseTail and continueList also turn line indexes back into character
 * positions, so that a caller can resume near the end of a growing text. No state is kept between
 * calls.
 */
#include "markdown/MarkdownParser.h"

#include "model/Text.h"

#include <algorithm>
#include <vector>

namespace {

using Lines = std::vector<QStringView>;

using Text::isHorizontalSpace;

QStringView trimmed(QStringView s)
{
    return Text::trimHorizontal(s);
}

// Indent in columns, where a space counts 1 and a tab counts 4 wherever it stands, so a space and
// a tab give 5. It needs the untrimmed line.
int indentOf(QStringView line)
{
    int indent = 0;
    for (const QChar c : line) {
        if (c == u' ')
            indent += 1;
        else if (c == u'\t')
            indent += 4;
        else
            break;
    }
    return indent;
}

// Takes leading spaces and tabs off until `width` columns are gone, or stops early at another
// character. A tab is taken whole: with width 2, "\t- b" loses all 4 columns and leaves "- b".
QStringView dedent(QStringView line, int width)
{
    if (width < 1)
        return line;
    int removed = 0;
    qsizetype i = 0;
    while (i < line.size() && removed < width) {
        if (line[i] == u' ')
            removed += 1;
        else if (line[i] == u'\t')
            removed += 4;
        else
            break;
        ++i;
    }
    return line.sliced(i);
}

bool isFence(QStringView t)
{
    return t.startsWith(u"```") || t.startsWith(u"~~~");
}

struct Heading {
    int level;
    QStringView text;
};

// Expects a trimmed line. Counting stops at 6, so in "####### x" the next character is another "#"
// instead of a space and the line is no heading. Closing hashes are peeled off with the spaces
// before them: "## Title ##" becomes level 2 with "Title".
std::optional<Heading> headingLevel(QStringView t)
{
    int level = 0;
    while (level < 6 && level < t.size() && t[level] == u'#')
        ++level;
    if (level == 0 || level >= t.size() || t[level] != u' ')
        return std::nullopt;
    QStringView text = trimmed(t.sliced(level + 1));
    while (text.endsWith(u'#'))
        text = trimmed(text.chopped(1));
    return Heading{level, text};
}

// Spaces between the characters do not count against the line: "* * *" reaches 3, while "--*"
// fails at the change of character. `kind` is compared only once `count` is above 0, so its
// initial value does not matter.
bool isThematicBreak(QStringView t)
{
    QChar kind;
    int count = 0;
    for (const QChar c : t) {
        if (c == u' ')
            continue;
        if (c != u'-' && c != u'*' && c != u'_')
            return false;
        if (count > 0 && c != kind)
            return false;
        kind = c;
        ++count;
    }
    return count >= 3;
}

struct ListMarker {
    bool ordered;
    QStringView text;
};

// Expects a trimmed line. As trailing spaces are gone by then, a lone "-" or "1." has no space
// after it and is not a marker. The number itself is not kept: "7) x" gives an ordered marker with
// the text "x".
std::optional<ListMarker> listMarker(QStringView t)
{
    if (t.size() >= 2 && (t[0] == u'-' || t[0] == u'*' || t[0] == u'+') && t[1] == u' ')
        return ListMarker{false, trimmed(t.sliced(2))};
    qsizetype digits = 0;
    while (digits < t.size() && t[digits].isNumber())
        ++digits;
    if (digits < 1 || digits > 9)
        return std::nullopt;
    if (digits >= t.size() || (t[digits] != u'.' && t[digits] != u')'))
        return std::nullopt;
    // The line must go on after the "." or ")", and with a space.
    if (digits + 1 >= t.size() || t[digits + 1] != u' ')
        return std::nullopt;
    return ListMarker{true, trimmed(t.sliced(digits + 2))};
}

// Cuts a row at its unescaped pipes, after dropping one outer pipe at each end so that "| a | b |"
// gives two cells, not four. There is at least one cell in the result, an empty one for an empty
// line.
QStringList splitTableRow(QStringView line)
{
    QStringView s = trimmed(line);
    if (s.startsWith(u'|'))
        s = s.sliced(1);
    if (s.endsWith(u'|'))
        s = s.chopped(1);
    // A backslash before "|" keeps it in the cell (the backslash stays for the inline
    // styler); two backslashes do not.
    QStringList cells;
    qsizetype start = 0;
    bool escaped = false;
    for (qsizetype k = 0; k < s.size(); ++k) {
        const QChar c = s[k];
        if (c == u'|' && !escaped) {
            cells.append(trimmed(s.sliced(start, k - start)).toString());
            start = k + 1;
        }
        // The flag flips along a run of backslashes, true after the first and false after the
        // second, and any other character clears it.
        escaped = c == u'\\' ? !escaped : false;
    }
    cells.append(trimmed(s.sliced(start)).toString());
    return cells;
}

// Reads the separator row under a table header; nullopt means the line is not one. `:--`, `:-:`
// and `--:` give left, center and right, and a single cell that is empty or holds another
// character rejects the whole row.
std::optional<QList<TableAlign>> tableAligns(QStringView line)
{
    const QStringView s = trimmed(line);
    if (!s.contains(u'-'))
        return std::nullopt;
    QList<TableAlign> aligns;
    for (const QString &raw : splitTableRow(s)) {
        const QStringView cell = trimmed(raw);
        if (cell.isEmpty())
            return std::nullopt;
        for (const QChar c : cell) {
            if (c != u'-' && c != u':')
                return std::nullopt;
        }
        if (cell.endsWith(u':'))
            aligns.append(cell.startsWith(u':') ? TableAlign::center : TableAlign::right);
        else
            aligns.append(TableAlign::left);
    }
    return aligns;
}

// Looks one line ahead, so a header on the last line of the text is still a paragraph until its
// separator arrives. The two lines need not have the same number of cells; parseLines fills in
// missing alignments.
bool startsTable(const Lines &lines, size_t i, QStringView t)
{
    return t.contains(u'|') && i + 1 < lines.size() && tableAligns(lines[i + 1]).has_value();
}

// Joins the half-open range [from, to) with no "\n" after the last line. An empty range gives an
// empty string, as for a fence with nothing in it.
QString joinLines(const Lines &lines, size_t from, size_t to)
{
    qsizetype length = 0;
    for (size_t k = from; k < to; ++k)
        length += lines[k].size() + 1;
    QString out;
    out.reserve(length);
    for (size_t k = from; k < to; ++k) {
        if (k > from)
            out.append(u'\n');
        out.append(lines[k]);
    }
    return out;
}

QList<MdBlock> parseLines(const Lines &lines, int depth, std::vector<size_t> *starts = nullptr,
                          std::vector<size_t> *lastParts = nullptr);

// One list from its first marker line; returns the index before which the list ended. The line
// each of its own items starts on goes to `itemLines` when given.
size_t parseList(const Lines &lines, size_t from, int baseIndent, const ListMarker &first, int depth, MdBlock &result,
                 std::vector<size_t> *itemLines = nullptr)
{
    if (itemLines)
        itemLines->push_back(from);
    QList<MdListItem> items;
    MdListItem current{first.text.toString(), {}};
    bool ordered = first.ordered;
    size_t i = from + 1;
    const size_t n = lines.size();
    while (i < n) {
        const QStringView line = lines[i];
        const QStringView t = trimmed(line);
        const int d = indentOf(line);
        if (!t.isEmpty()) {
            const auto marker = listMarker(t);
            if (marker) {
                // A deeper marker opens the item's nested blocks, which run to the next non-blank
                // line at or left of baseIndent. That line either starts the next item or ends the
                // list, so `children` is assigned at most once per item.
                if (d > baseIndent) {
                    Lines sub;
                    size_t j = i;
                    for (; j < n; ++j) {
                        const QStringView lj = lines[j];
                        if (trimmed(lj).isEmpty()) {
                            // Lines of blanks go in as empty views, so that trailing ones can be
                            // recognised and popped below.
                            sub.push_back(QStringView());
                            continue;
                        }
                        if (indentOf(lj) <= baseIndent)
                            break;
                        // Removing the same width from each line keeps deeper levels apart: with
                        // baseIndent 0, "  - b" becomes "- b" and "    - c" becomes "  - c", which
                        // the nested parse then reads as a child of b.
                        sub.push_back(dedent(lj, baseIndent + 2));
                    }
                    while (!sub.empty() && sub.back().isEmpty())
                        sub.pop_back();
                    current.children = parseLines(sub, depth + 1);
                    i = j;
                    continue;
                }
                if (d < baseIndent)
                    break;
                // An item is stored only when the next one starts or after the loop, because text
                // lines and nested blocks can still be added to it until then.
                items.append(std::move(current));
                if (itemLines)
                    itemLines->push_back(i);
                current = MdListItem{marker->text.toString(), {}};
                ordered = marker->ordered;
                ++i;
                continue;
            }
            if (d <= baseIndent)
                break; // list items have no lazy continuation
            current.text.append(u'\n');
            current.text.append(t);
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && trimmed(lines[j]).isEmpty())
            ++j;
        if (j >= n)
            break;
        // Blank lines keep the list open only when a marker at baseIndent or deeper follows.
        // Otherwise `i` stays on the first blank line and the caller goes on from there, so "- a",
        // "", "text" gives a list and a paragraph.
        const auto next = listMarker(trimmed(lines[j]));
        if (!next || indentOf(lines[j]) < baseIndent)
            break;
        i = j;
    }
    items.append(std::move(current));
    result = MdBlock::list(ordered, std::move(items));
    return i;
}

// The rules are tried in order and the first match takes the line, with the paragraph as the
// fallback. Each rule moves `i` on by at least one line, so the loop ends. Indexes in `starts` and
// `lastParts` count within `lines`, so callers that pass a part of the text must add their own
// offset.
QList<MdBlock> parseLines(const Lines &lines, int depth, std::vector<size_t> *starts, std::vector<size_t> *lastParts)
{
    QList<MdBlock> blocks;
    const bool nestingAllowed = depth < MarkdownParser::kMaxNesting;
    const size_t n = lines.size();
    size_t i = 0;
    while (i < n) {
        const QStringView t = trimmed(lines[i]);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        // Every rule below appends exactly one block that starts on this line.
        if (starts)
            starts->push_back(i);
        // Cleared for each block, so what remains at the end belongs to the last one; a code block
        // or heading leaves it empty.
        if (lastParts)
            lastParts->clear();
        // The close is a line that, once trimmed, starts with the same three characters, so "~~~"
        // inside a backtick block is content. With no close, `j` reaches `n` and the rest of the
        // text is code.
        if (isFence(t)) {
            const QStringView fence = t.first(3);
            std::optional<QString> lang;
            // Runs at most once to take the first word after the fence, such as "cpp" from "```cpp
            // title". Without a word `lang` stays unset, which differs from an empty string.
            for (const QStringView piece : trimmed(t.sliced(3)).split(u' ', Qt::SkipEmptyParts)) {
                lang = piece.toString();
                break;
            }
            size_t j = i + 1;
            while (j < n && !trimmed(lines[j]).startsWith(fence))
                ++j;
            blocks.append(MdBlock::code(std::move(lang), joinLines(lines, i + 1, j)));
            i = j < n ? j + 1 : n;
            continue;
        }
        if (const auto heading = headingLevel(t)) {
            blocks.append(MdBlock::heading(heading->level, heading->text.toString()));
            ++i;
            continue;
        }
        // Must come before the list rule, since "* * *" also passes listMarker, as an item with
        // the text "* *".
        if (isThematicBreak(t)) {
            blocks.append(MdBlock::thematicBreak());
            ++i;
            continue;
        }
        if (nestingAllowed && t.startsWith(u'>')) {
            Lines quoted;
            size_t j = i;
            for (; j < n; ++j) {
                const QStringView u = trimmed(lines[j]);
                if (u.startsWith(u'>')) {
                    // One ">" and at most one space go per level, so ">> a" leaves "> a" for the
                    // nested parse to read as a quote again.
                    QStringView rest = u.sliced(1);
                    if (rest.startsWith(u' '))
                        rest = rest.sliced(1);
                    quoted.push_back(rest);
                } else if (!u.isEmpty()) {
                    // A non-blank line without ">" still belongs to the quote; only a blank line
                    // or the end of the text closes it.
                    quoted.push_back(u);
                } else {
                    break;
                }
            }
            // Each quoted line is one line of the quote's own text: its blocks start where
            // they start there.
            std::vector<size_t> inner;
            blocks.append(MdBlock::quote(parseLines(quoted, depth + 1, lastParts ? &inner : nullptr)));
            if (lastParts) {
                for (const size_t s : inner)
                    lastParts->push_back(i + s);
            }
            i = j;
            continue;
        }
        if (startsTable(lines, i, t)) {
            QStringList header = splitTableRow(t);
            QList<TableAlign> aligns = *tableAligns(lines[i + 1]);
            QList<QStringList> rows;
            size_t j = i + 2;
            for (; j < n; ++j) {
                const QStringView row = trimmed(lines[j]);
                if (row.isEmpty() || !row.contains(u'|'))
                    break;
                QStringList cells = splitTableRow(row);
                while (cells.size() < header.size())
                    cells.append(QString());
                rows.append(std::move(cells));
            }
            // After both fills, each row and `aligns` have at least as many entries as the header,
            // so they can be indexed by header column. Longer rows keep their extra cells.
            while (aligns.size() < header.size())
                aligns.append(TableAlign::left);
            blocks.append(MdBlock::table(std::move(header), std::move(rows), std::move(aligns)));
            i = j;
            continue;
        }
        if (nestingAllowed) {
            if (const auto marker = listMarker(t)) {
                MdBlock list;
                i = parseList(lines, i, indentOf(lines[i]), *marker, depth, list, lastParts);
                blocks.append(std::move(list));
                continue;
            }
        }
        Lines paragraph{t};
        size_t j = i + 1;
        for (; j < n; ++j) {
            const QStringView u = trimmed(lines[j]);
            // These tests must stay in step with the rules above: a rule missing here would have
            // the first line of its block swallowed by the paragraph before it. The paragraph's
            // own first line is taken untested, which guarantees progress.
            if (u.isEmpty() || isFence(u) || headingLevel(u) || isThematicBreak(u) || startsTable(lines, j, u))
                break;
            // At the nesting limit ">" and list markers are plain text, so they must not end a
            // paragraph either, or each such line would become a paragraph of its own.
            if (nestingAllowed && (u.startsWith(u'>') || listMarker(u)))
                break;
            paragraph.push_back(u);
        }
        blocks.append(MdBlock::paragraph(joinLines(paragraph, 0, paragraph.size())));
        i = j;
    }
    return blocks;
}

} // namespace

// Each factory sets `kind` and the fields that kind uses. The others keep their defaults, so
// blocks of the same kind and content compare equal.
MdBlock MdBlock::paragraph(QString text)
{
    MdBlock b;
    b.kind = Kind::paragraph;
    b.text = std::move(text);
    return b;
}

MdBlock MdBlock::heading(int level, QString text)
{
    MdBlock b;
    b.kind = Kind::heading;
    b.level = level;
    b.text = std::move(text);
    return b;
}

MdBlock MdBlock::code(std::optional<QString> lang, QString text)
{
    MdBlock b;
    b.kind = Kind::code;
    b.lang = std::move(lang);
    b.text = std::move(text);
    return b;
}

MdBlock MdBlock::quote(QList<MdBlock> blocks)
{
    MdBlock b;
    b.kind = Kind::quote;
    b.blocks = std::move(blocks);
    return b;
}

MdBlock MdBlock::list(bool ordered, QList<MdListItem> items)
{
    MdBlock b;
    b.kind = Kind::list;
    b.ordered = ordered;
    b.items = std::move(items);
    return b;
}

MdBlock MdBlock::table(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns)
{
    MdBlock b;
    b.kind = Kind::table;
    b.header = std::move(header);
    b.rows = std::move(rows);
    b.aligns = std::move(aligns);
    return b;
}

MdBlock MdBlock::thematicBreak()
{
    MdBlock b;
    b.kind = Kind::thematicBreak;
    return b;
}

// Compares each field whatever the kind, going down through nested blocks and items. A field added
// to MdBlock must be added here too, or the renderer's cache would take two different blocks for
// the same one.
bool MdBlock::operator==(const MdBlock &o) const
{
    return kind == o.kind && level == o.level && ordered == o.ordered && text == o.text && lang == o.lang &&
           blocks == o.blocks && items == o.items && header == o.header && rows == o.rows && aligns == o.aligns;
}

// Uses the same fields as operator==, so equal blocks get equal hashes. The sizes mark boundaries:
// without row.size(), the rows {a, b}, {c} and {a}, {b, c} would hash alike.
size_t qHash(const MdBlock &b, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(b.kind));
    seed = combine(seed, b.level);
    seed = combine(seed, b.ordered);
    seed = combine(seed, b.text);
    seed = combine(seed, b.lang.has_value());
    if (b.lang)
        seed = combine(seed, *b.lang);
    for (const MdBlock &child : b.blocks)
        seed = qHash(child, seed);
    for (const MdListItem &item : b.items) {
        seed = combine(seed, item.text);
        for (const MdBlock &child : item.children)
            seed = qHash(child, seed);
        seed = combine(seed, item.children.size());
    }
    for (const QString &cell : b.header)
        seed = combine(seed, cell);
    for (const QStringList &row : b.rows) {
        seed = combine(seed, row.size());
        for (const QString &cell : row)
            seed = combine(seed, cell);
    }
    for (const TableAlign a : b.aligns)
        seed = combine(seed, int(a));
    return seed;
}

namespace MarkdownParser {

QStringList splitLines(const QString &text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return normalised.split(u'\n');
}

QList<MdBlock> parseBlocks(const QStringList &lines)
{
    Lines views;
    views.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        views.push_back(line);
    return parseLines(views, 0);
}

QList<MdBlock> parse(const QString &text)
{
    return parseFrom(text, 0, nullptr);
}

QList<MdBlock> parseFrom(const QString &text, qsizetype fromLine, QList<qsizetype> *startLines)
{
    QString normalised = text;
    // QString copies share their data, so a text without "\r" is parsed without copying it whole.
    if (normalised.contains(u'\r'))
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Lines views;
    const QStringView all(normalised);
    qsizetype start = 0;
    // The walk covers the lines before `fromLine` too, because they can only be counted by finding
    // their "\n". A `fromLine` past the last line leaves no views and gives no blocks.
    for (qsizetype line = 0;; ++line) {
        const qsizetype end = all.indexOf(u'\n', start);
        if (line >= fromLine)
            views.push_back(end < 0 ? all.sliced(start) : all.sliced(start, end - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    std::vector<size_t> starts;
    QList<MdBlock> blocks = parseLines(views, 0, startLines ? &starts : nullptr);
    if (startLines) {
        startLines->clear();
        startLines->reserve(qsizetype(starts.size()));
        for (const size_t s : starts)
            startLines->append(fromLine + qsizetype(s));
    }
    return blocks;
}

namespace {

// The lines of `text` from character `from` on, as parse() makes them ("\r\n" ends a line like
// "\n"), with the character each starts at.
void splitFrom(QStringView text, qsizetype from, Lines &views, std::vector<qsizetype> &lineStarts)
{
    // Even an empty text or a position at its end gives one empty line, which continueList needs
    // for views.front().
    qsizetype start = std::clamp<qsizetype>(from, 0, text.size());
    while (true) {
        const qsizetype end = text.indexOf(u'\n', start);
        lineStarts.push_back(start);
        if (end < 0) {
            views.push_back(text.sliced(start));
            break;
        }
        // `end > start` keeps the look back within this line. In "a\r\nb" from 0, `end` is 2,
        // `stop` is 1 and the next line starts at 3. A final "\r" whose "\n" has not come yet
        // stays in the line.
        const qsizetype stop = end > start && text[end - 1] == u'\r' ? end - 1 : end;
        views.push_back(text.sliced(start, stop - start));
        start = end + 1;
    }
}

// Both vectors must come from the same splitFrom call, since the entries of `lines` are indexes
// into `lineStarts`.
void toChars(const std::vector<size_t> &lines, const std::vector<qsizetype> &lineStarts, QList<qsizetype> *chars)
{
    if (!chars)
        return;
    chars->clear();
    chars->reserve(qsizetype(lines.size()));
    for (const size_t line : lines)
        chars->append(lineStarts.at(line));
}

} // namespace

QList<MdBlock> parseTail(QStringView text, qsizetype fromChar, QList<qsizetype> *startChars,
                         QList<qsizetype> *lastParts)
{
    Lines views;
    std::vector<qsizetype> lineStarts;
    splitFrom(text, fromChar, views, lineStarts);
    std::vector<size_t> starts;
    std::vector<size_t> items;
    QList<MdBlock> blocks = parseLines(views, 0, startChars ? &starts : nullptr, lastParts ? &items : nullptr);
    toChars(starts, lineStarts, startChars);
    toChars(items, lineStarts, lastParts);
    return blocks;
}

QList<MdBlock> continueList(QStringView text, qsizetype fromChar, QList<qsizetype> *startChars,
                            QList<qsizetype> *lastParts)
{
    Lines views;
    std::vector<qsizetype> lineStarts;
    splitFrom(text, fromChar, views, lineStarts);
    const std::optional<ListMarker> marker = listMarker(trimmed(views.front()));
    if (!marker)
        return parseTail(text, fromChar, startChars, lastParts);
    // The list goes on as parseList went on from this item when it read the list whole: what
    // follows an item depends on the list's own indent only.
    std::vector<size_t> items;
    QList<MdBlock> blocks(1);
    // Entering through parseList matters for a line such as "* * *": inside a list it is an item,
    // while parseLines would make it a thematic break.
    const size_t end = parseList(views, 0, indentOf(views.front()), *marker, 0, blocks.first(), &items);
    std::vector<size_t> starts{0};
    if (end < views.size()) {
        const Lines rest(views.begin() + qsizetype(end), views.end());
        std::vector<size_t> restStarts;
        std::vector<size_t> restItems;
        blocks.append(parseLines(rest, 0, &restStarts, &restItems));
        for (const size_t s : restStarts)
            starts.push_back(s + end);
        // With blocks after the list, `lastParts` must describe the last of them, so the list's
        // items give way. Trailing blank lines alone add no block and keep the items. Indexes from
        // `rest` are moved by `end` to count from the first view again.
        if (blocks.size() > 1) {
            items.clear();
            for (const size_t s : restItems)
                items.push_back(s + end);
        }
    }
    toChars(starts, lineStarts, startChars);
    toChars(items, lineStarts, lastParts);
    return blocks;
}

} // namespace MarkdownParser
