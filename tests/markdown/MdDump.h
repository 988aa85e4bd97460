/*
 * Turns a parsed Markdown tree into one line of text that a test can compare with a literal.
 * blocks() joins the forms of its blocks with commas, and block() writes one of them, calling
 * blocks() again for the contents of quotes and list items. Nesting shows as braces, so a list
 * with a nested paragraph reads UL{I(a){P(b)},I(c)}. Text passes through escaped() on the way,
 * which keeps line breaks and tabs visible.
 */
#pragma once

#include "markdown/MarkdownParser.h"
#include "markdown/StyledText.h"

#include <QString>
#include <QStringList>

// Compact text forms of parsed blocks and styled runs, so test tables can state whole
// results in one column.
namespace MdDump {

inline QString escaped(const QString &text)
{
    // Backslashes must be doubled first. Done last, the backslash just written for a line break
    // would be doubled too, and a real break would look like a typed \n.
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"));
    return out;
}

inline QString align(TableAlign a)
{
    switch (a) {
    case TableAlign::left:
        return QStringLiteral("L");
    case TableAlign::center:
        return QStringLiteral("C");
    case TableAlign::right:
        return QStringLiteral("R");
    }
    return {};
}

// Declared ahead because block() and blocks() call each other.
QString blocks(const QList<MdBlock> &list);

inline QString block(const MdBlock &b)
{
    switch (b.kind) {
    case MdBlock::Kind::paragraph:
        return QStringLiteral("P(%1)").arg(escaped(b.text));
    case MdBlock::Kind::heading:
        // The text is filled in last, so a %1 inside a heading is not mistaken for a placeholder.
        return QStringLiteral("H%1(%2)").arg(b.level).arg(escaped(b.text));
    case MdBlock::Kind::code:
        // A missing language prints as a dash, while an empty one leaves the brackets empty, so
        // the two can be told apart.
        return QStringLiteral("C[%1](%2)").arg(b.lang ? *b.lang : QStringLiteral("-"), escaped(b.text));
    case MdBlock::Kind::quote:
        return QStringLiteral("Q{%1}").arg(blocks(b.blocks));
    case MdBlock::Kind::list: {
        QStringList items;
        for (const MdListItem &item : b.items) {
            QString one = QStringLiteral("I(%1)").arg(escaped(item.text));
            // Braces appear only for items with children, which keeps flat lists short.
            if (!item.children.isEmpty())
                one += QStringLiteral("{%1}").arg(blocks(item.children));
            items.append(one);
        }
        return (b.ordered ? QStringLiteral("OL{") : QStringLiteral("UL{")) + items.join(u',') + u'}';
    }
    case MdBlock::Kind::table: {
        QStringList rows;
        for (const QStringList &row : b.rows) {
            QStringList cells;
            for (const QString &cell : row)
                cells.append(escaped(cell));
            rows.append(cells.join(u'|'));
        }
        QStringList aligns;
        for (const TableAlign a : b.aligns)
            aligns.append(align(a));
        QStringList header;
        for (const QString &cell : b.header)
            header.append(escaped(cell));
        // Header, rows and alignments are parted by semicolons, and rows by slashes:
        // T(a|b;1|2/3|4;LR) has two columns and two rows.
        return QStringLiteral("T(%1;%2;%3)").arg(header.join(u'|'), rows.join(u'/'), aligns.join(QString()));
    }
    case MdBlock::Kind::thematicBreak:
        return QStringLiteral("HR");
    }
    return {};
}

inline QString blocks(const QList<MdBlock> &list)
{
    QStringList out;
    for (const MdBlock &b : list)
        out.append(block(b));
    return out.join(u',');
}

} // namespace MdDump
