#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The line-oriented Markdown dialect of chat answers: a flat list of blocks whose texts keep
// their inline markup for MarkdownInline. Parsing never fails; unfinished constructs run to
// the end of the text or fall back to paragraphs, so a streaming answer can be parsed whole
// at every rebuild.
enum class TableAlign { left, center, right };

struct MdListItem;

struct MdBlock {
    enum class Kind { paragraph, heading, code, quote, list, table, thematicBreak };

    Kind kind = Kind::paragraph;
    QString text;                // paragraph, heading, code
    int level = 0;               // heading, 1 to 6
    std::optional<QString> lang; // code
    QList<MdBlock> blocks;       // quote
    bool ordered = false;        // list
    QList<MdListItem> items;     // list
    QStringList header;          // table
    QList<QStringList> rows;     // table
    QList<TableAlign> aligns;    // table

    [[nodiscard]] static MdBlock paragraph(QString text);
    [[nodiscard]] static MdBlock heading(int level, QString text);
    [[nodiscard]] static MdBlock code(std::optional<QString> lang, QString text);
    [[nodiscard]] static MdBlock quote(QList<MdBlock> blocks);
    [[nodiscard]] static MdBlock list(bool ordered, QList<MdListItem> items);
    [[nodiscard]] static MdBlock table(QStringList header, QList<QStringList> rows, QList<TableAlign> aligns);
    [[nodiscard]] static MdBlock thematicBreak();

    bool operator==(const MdBlock &other) const;
};

struct MdListItem {
    QString text;
    QList<MdBlock> children;

    bool operator==(const MdListItem &other) const = default;
};

[[nodiscard]] size_t qHash(const MdBlock &block, size_t seed = 0);

namespace MarkdownParser {

// Quotes and list items nest at most this deep; deeper markers are ordinary text, so hostile
// input (thousands of ">") cannot exhaust the stack or cost more than linear time per level.
inline constexpr int kMaxNesting = 64;

// Normalises "\r\n" to "\n", splits into lines and parses them.
[[nodiscard]] QList<MdBlock> parse(const QString &text);
// The block parser proper, over lines already split.
[[nodiscard]] QList<MdBlock> parseBlocks(const QStringList &lines);
// parse() from line `fromLine` on (0-based, counted after "\r\n" became "\n"), writing the
// line each top-level block starts on to `startLines` when given. The block loop carries
// nothing from one block to the next, so parsing from the start line of one of the blocks
// gives exactly the blocks from there on: a text that grew at its end is parsed again from
// its last blocks only (only the last two can change when text is appended).
[[nodiscard]] QList<MdBlock> parseFrom(const QString &text, qsizetype fromLine, QList<qsizetype> *startLines);
// parse() of the text from character `fromChar` on (the start of a line), writing the
// character each top-level block starts at to `startChars` when given. It reads the text in
// place and looks at nothing before `fromChar`: an answer that grew at its end is parsed again
// from its last blocks only, at a cost that does not grow with the answer.
// `lastParts`, when given, gets where each of the last block's own parts begins: a list's
// items, a quote's blocks (nothing for other blocks).
[[nodiscard]] QList<MdBlock> parseTail(QStringView text, qsizetype fromChar, QList<qsizetype> *startChars,
                                       QList<qsizetype> *lastParts = nullptr);
// parse() of the text from `fromChar` on, where one of the own items of a top-level list that
// began earlier starts, as that list reads on from there: the first block holds the list's
// items from that one on (and whether it is ordered, which its last item decides), the others
// are the blocks after it, and `startChars` and `lastParts` are as parseTail's. A long list
// at the end of a streaming answer is parsed again from its last items only.
[[nodiscard]] QList<MdBlock> continueList(QStringView text, qsizetype fromChar, QList<qsizetype> *startChars,
                                          QList<qsizetype> *lastParts = nullptr);
// The same two steps as parse() in one helper for callers that split themselves.
[[nodiscard]] QStringList splitLines(const QString &text);

} // namespace MarkdownParser
