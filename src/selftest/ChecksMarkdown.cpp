/*
 * Feeds small markdown samples to the block parser, the inline formatter and the renderer, and
 * records the outcomes on the Runner that the caller passes in. Parser samples are stored in local
 * block lists, and single blocks are then looked up through blockAt, so a missing block turns into
 * a failed check instead of an out-of-range read. Table and code widgets are also laid out
 * directly, and tables are painted into a memory image. Some steps compare values, while others
 * only prove that the call returns. The samples share no state, so their order is free.
 */
#include "selftest/SelfTest.h"

#include "markdown/MarkdownInline.h"
#include "markdown/MarkdownParser.h"
#include "markdown/MarkdownRenderer.h"
#include "theme/Theme.h"
#include "ui/views/CodeBlock.h"
#include "ui/views/TableBlock.h"

#include <QImage>
#include <QPainter>
#include <QScrollArea>

// This sits outside SelfTest because a specialisation has to be declared in a scope enclosing its
// primary template. It must also come before any use that would instantiate EnumInfo for
// TableAlign. The strings are tied to enumerators by position alone, so reordering them changes
// which name belongs to which value.
template <>
struct EnumInfo<TableAlign> {
    static constexpr std::string_view typeName = "TableAlign";
    static constexpr std::array<std::string_view, 3> raw{"left", "center", "right"};
};

namespace SelfTest {

namespace {

// Gives null when i is at or past the end. Only the upper bound is tested, so i must not be
// negative. The pointer refers into the list, so the list must stay alive and unmodified while it
// is used.
const MdBlock *blockAt(const QList<MdBlock> &blocks, qsizetype i)
{
    return i < blocks.size() ? &blocks.at(i) : nullptr;
}

// Accepts null, so a blockAt result can be passed straight in and a missing block counts as "not a
// list".
bool isUnorderedList(const MdBlock *b)
{
    return b && b->kind == MdBlock::Kind::list && !b->ordered;
}

// Lays out and paints one table with no screen involved. It returns nothing and records nothing;
// the caller learns only that it came back.
void drawOffscreen(const QStringList &header, const QList<QStringList> &rows)
{
    // Builds one left alignment per header cell, so a two-column header gets two entries and the
    // alignments match the columns even when there are no rows.
    TableBlock table(header, rows, QList<TableAlign>(header.size(), TableAlign::left));
    // Layout comes before painting: the paint call below gets an empty rectangle and no width, so
    // the 500 given here is the only width the table receives.
    table.layout(500, 0, 1e9);
    QImage bitmap(200, 100, QImage::Format_ARGB32_Premultiplied);
    // An image whose allocation failed is null and cannot be painted on, so the drawing is skipped
    // silently.
    if (bitmap.isNull())
        return;
    bitmap.fill(Qt::transparent);
    // Declared after the bitmap, so it is destroyed first and painting ends while its device still
    // exists.
    QPainter painter(&bitmap);
    table.drawTable(painter, QRectF(), Theme::currentAppearance());
}

} // namespace

void checkMarkdownParser(Runner &r)
{
    // A single newline continues the paragraph and a blank line ends it, so four source lines, one
    // of them blank, give two blocks.
    const auto m1 = MarkdownParser::parse(QStringLiteral("Первая строка\nпродолжение.\n\nВторой абзац."));
    r.checkEqual(qint64(m1.size()), qint64(2), QStringLiteral("два абзаца"));
    if (const MdBlock *b = blockAt(m1, 0); b && b->kind == MdBlock::Kind::paragraph)
        r.check(b->text.contains(QStringLiteral("продолжение")), QStringLiteral("абзац с переносом"));
    else
        r.check(false, QStringLiteral("ожидался paragraph"));

    // The headings have no blank line between them, so each must end at its own newline. The level
    // equals the number of # signs: 1, then 3.
    const auto m2 = MarkdownParser::parse(QStringLiteral("# Заголовок\n### Три"));
    r.checkEqual(qint64(m2.size()), qint64(2), QStringLiteral("два заголовка"));
    // The condition is inverted: a correct heading records nothing and a wrong or missing one
    // records a failure, so the number of recorded checks depends on the outcome.
    if (const MdBlock *b = blockAt(m2, 0);
        !(b && b->kind == MdBlock::Kind::heading && b->level == 1 && b->text == QStringLiteral("Заголовок")))
        r.check(false, QStringLiteral("h1"));
    if (const MdBlock *b = blockAt(m2, 1);
        !(b && b->kind == MdBlock::Kind::heading && b->level == 3 && b->text == QStringLiteral("Три")))
        r.check(false, QStringLiteral("h3"));

    // The word after the opening fence goes to lang. Neither fence line is part of the text, nor
    // is the newline before the closing fence.
    const auto m3 = MarkdownParser::parse(QStringLiteral("```swift\nlet x = 1\nlet y = 2\n```"));
    r.checkEqual(qint64(m3.size()), qint64(1), QStringLiteral("один блок кода"));
    if (const MdBlock *b = blockAt(m3, 0);
        b && b->kind == MdBlock::Kind::code && b->lang == std::optional<QString>(QStringLiteral("swift")))
        r.checkEqual(b->text, QStringLiteral("let x = 1\nlet y = 2"), QStringLiteral("содержимое кода"));
    else
        r.check(false, QStringLiteral("ожидался code"));

    // Input that ends inside a fence still yields a code block holding the remaining lines. With
    // no word after the fence, lang must be unset; an empty string in it would fail this test.
    const auto m4 = MarkdownParser::parse(QStringLiteral("```\nline1\nline2"));
    if (const MdBlock *b = blockAt(m4, 0); b && b->kind == MdBlock::Kind::code && !b->lang)
        r.checkEqual(b->text, QStringLiteral("line1\nline2"), QStringLiteral("незакрытый блок кода"));
    else
        r.check(false, QStringLiteral("незакрытый fence"));

    const auto m5 = MarkdownParser::parse(QStringLiteral("- один\n- два\n- три"));
    if (const MdBlock *b = blockAt(m5, 0); isUnorderedList(b)) {
        r.checkEqual(qint64(b->items.size()), qint64(3), QStringLiteral("3 пункта"));
        // The size test keeps at(1) in range: with fewer than two items an empty string is
        // compared and the check fails without crashing.
        r.checkEqual(b->items.size() > 1 ? b->items.at(1).text : QString(), QStringLiteral("два"),
                     QStringLiteral("текст пункта"));
    } else {
        r.check(false, QStringLiteral("ожидался список"));
    }

    const auto m6 = MarkdownParser::parse(QStringLiteral("1. раз\n2. два"));
    if (const MdBlock *b = blockAt(m6, 0); b && b->kind == MdBlock::Kind::list && b->ordered)
        r.checkEqual(qint64(b->items.size()), qint64(2), QStringLiteral("нумерованный список"));
    else
        r.check(false, QStringLiteral("нумерованный список"));

    // Each two-space indent opens one more level. The outer list holds "род" and "второй"; the
    // rest hangs below "род" as blocks in children.
    const auto m7 = MarkdownParser::parse(QStringLiteral("- род\n  - дитя\n    - внук\n- второй"));
    if (const MdBlock *b = blockAt(m7, 0); isUnorderedList(b)) {
        r.checkEqual(qint64(b->items.size()), qint64(2), QStringLiteral("вложенный список: 2 верхних"));
        // Held in a named local because blockAt returns a pointer into it; a temporary would be
        // gone before the pointer is read.
        const QList<MdBlock> children = b->items.isEmpty() ? QList<MdBlock>() : b->items.first().children;
        r.checkEqual(qint64(children.size()), qint64(1), QStringLiteral("дети у первого"));
        if (const MdBlock *child = blockAt(children, 0); isUnorderedList(child)) {
            r.checkEqual(qint64(child->items.size()), qint64(1), QStringLiteral("один вложенный пункт"));
            // This counts child blocks, not items: the single block expected under "дитя" is the
            // list that contains "внук".
            const qint64 grandChildren = child->items.isEmpty() ? 0 : child->items.first().children.size();
            r.checkEqual(grandChildren, qint64(1), QStringLiteral("внук"));
        } else {
            r.check(false, QStringLiteral("вложенный список"));
        }
    } else {
        r.check(false, QStringLiteral("вложенный список"));
    }

    // The second row sets alignment and appears in neither header nor rows: "---" gives left and
    // "---:" gives right.
    const auto m8 = MarkdownParser::parse(QStringLiteral("| Имя | Возраст |\n| --- | ---: |\n| Пётр | 30 |"));
    if (const MdBlock *b = blockAt(m8, 0); b && b->kind == MdBlock::Kind::table) {
        r.checkEqual(QList<QString>(b->header), QList<QString>{QStringLiteral("Имя"), QStringLiteral("Возраст")},
                     QStringLiteral("шапка таблицы"));
        r.checkEqual(b->rows, QList<QStringList>{{QStringLiteral("Пётр"), QStringLiteral("30")}},
                     QStringLiteral("строки таблицы"));
        r.checkEqual(b->aligns, QList<TableAlign>{TableAlign::left, TableAlign::right},
                     QStringLiteral("выравнивание колонок"));
    } else {
        r.check(false, QStringLiteral("таблица"));
    }

    {
        // boxWidth is read after layout has been given the available width. The limits are loose
        // lower bounds because text metrics differ between fonts and platforms.
        TableBlock t1({QStringLiteral("Имя"), QStringLiteral("Возраст")},
                      {{QStringLiteral("Пётр"), QStringLiteral("30")}}, {TableAlign::left, TableAlign::right});
        const double height = t1.layout(500, 0, 1e9);
        r.check(height > 40, QStringLiteral("высота таблицы > 40 (была ~0)"));
        r.check(t1.boxWidth() > 80, QStringLiteral("ширина таблицы > 80"));
    }

    // Two edge shapes: a header with no body rows, then a single column.
    drawOffscreen({QStringLiteral("Только"), QStringLiteral("Шапка")}, {});
    drawOffscreen({QStringLiteral("Колонка")}, {{QStringLiteral("одна колонка")}});
    // Reached only if both paints returned, since a crash would have ended the process earlier.
    // The constant true therefore records survival, not a computed result.
    r.check(true, QStringLiteral("draw() таблицы без строк тела и с одной колонкой не падает"));

    {
        // The text has eight lines, three of them box-drawing. A height above 100 means more than
        // 12.5 units per line, any surrounding space included.
        CodeBlock c1(std::nullopt,
                     QStringLiteral("строка1\n┌────┐\n│ a  │\n└────┘\nстрока5\nстрока6\nстрока7\nстрока8"));
        r.check(c1.layout(400, 0, 1e9) > 100, QStringLiteral("высота блока кода из 8 строк > 100 (была ~42)"));
    }

    // Consecutive quoted lines merge: both become one paragraph-like child, so blocks holds one
    // entry, not two.
    const auto m9 = MarkdownParser::parse(QStringLiteral("> цитата\n> ещё"));
    if (const MdBlock *b = blockAt(m9, 0); b && b->kind == MdBlock::Kind::quote)
        r.checkEqual(qint64(b->blocks.size()), qint64(1), QStringLiteral("цитата"));
    else
        r.check(false, QStringLiteral("цитата"));

    // The blank line before the dashes matters: in CommonMark, dashes directly under text turn
    // that text into a heading.
    const auto m10 = MarkdownParser::parse(QStringLiteral("текст\n\n---\n\nещё"));
    r.checkEqual(qint64(m10.size()), qint64(3), QStringLiteral("hr между абзацами"));
    if (const MdBlock *b = blockAt(m10, 1); !(b && b->kind == MdBlock::Kind::thematicBreak))
        r.check(false, QStringLiteral("hr"));

    // Each sample stops in the middle of a construct: an open fence, a partial table delimiter
    // row, a nested item and unclosed bold. The results are dropped because returning at all is
    // what counts.
    for (const QString &fragment : {QStringLiteral("```python\nprint(1"), QStringLiteral("| a | b\n| -"),
                                    QStringLiteral("- пункт\n  - вложен"), QStringLiteral("**жирн")})
        (void)MarkdownParser::parse(fragment);
    r.check(true, QStringLiteral("обрывки markdown без падения"));
}

void checkInline(Runner &r)
{
    const QFont base = Theme::systemFont(14);
    // Bold and code markers must vanish from the visible text while the spaces around them stay.
    const StyledText plain = MarkdownInline::attributed(QStringLiteral("обычный **жирный** `код`"), base);
    r.checkEqual(plain.text, QStringLiteral("обычный жирный код"), QStringLiteral("инлайн-разметка"));

    const QString target = QStringLiteral("https://example.com/docs");
    const StyledText link = MarkdownInline::attributed(QStringLiteral("[ссылка](") + target + u')', base);
    r.checkEqual(link.text, QStringLiteral("ссылка"), QStringLiteral("текст ссылки"));
    // The address lives in the format of a run, not in the visible text. The link is the whole
    // input, so the first run must carry it; the emptiness test guards first().
    const bool linked = !link.runs.isEmpty() && MarkdownInline::linkOf(link.runs.first().format) == target;
    r.check(linked, QStringLiteral("атрибут ссылки"));
}

// The sample holds seven top-level blocks: heading, paragraph, table, code, quote, list and rule.
// More than six items therefore means at least one per block on average, and the message carries
// the real count.
void checkMarkdownRenderer(Runner &r)
{
    const QString r1 =
        QStringLiteral("# Заголовок\n\nТекст с **жирным**, *курсивом*, `кодом` и [ссылкой](") +
        QStringLiteral("https://example.com") +
        QStringLiteral(").\n\n| A | B |\n| - | - |\n| 1 | 2 |\n\n```python\ndef f(x):  # комментарий\n"
                       "    return \"строка\" + str(42)\n```\n\n> Цитата\n\n- пункт 1\n- пункт 2\n\n---");
    const auto items = MarkdownRenderer::render(r1, 14);
    r.check(items.size() > 6, QStringLiteral("рендер блоков: ") + QString::number(items.size()));
}

} // namespace SelfTest
