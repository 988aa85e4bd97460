/*
 * Builds, refreshes and measures the widgets that show rendered items, choosing by the item's kind
 * in each function. make() returns a new view with its place in the column. update() first lets
 * updateContent() bring the content up to date, then applies the width and computes the place
 * again; an empty result tells the caller to call make() instead. naturalWidth() takes the
 * measures a view already holds if that view shows the same content, and measures the item itself
 * otherwise.
 */
#include "ui/views/ContentViews.h"

#include "ui/ThemeWidgets.h"
#include "ui/views/CodeBlockView.h"
#include "ui/views/MdTableView.h"
#include "ui/views/TextViews.h"

#include <cmath>

namespace ContentViews {

namespace {

// A rule in the separator colour.
class DividerView final : public LayerView {
public:
    DividerView(double width, Appearance appearance)
    {
        // The colour is resolved here for the one appearance passed in.
        setLayerBackground(Theme::separatorColor().resolved(appearance));
        resize(int(std::ceil(width)), 1);
    }
};

int ceilInt(double value)
{
    return int(std::ceil(value));
}

// A view 40 high gets top 0 and advance 48. A divider gets 4 and 12 whatever its height.
Placement placed(int height, RenderItem::Kind kind)
{
    Placement out;
    out.height = height;
    out.top = kind == RenderItem::Kind::divider ? 4 : 0;
    out.advance = kind == RenderItem::Kind::divider ? 12 : height + 8;
    return out;
}

} // namespace

ItemView make(const RenderItem &item, double width, Appearance appearance)
{
    ItemView out;
    int height = 0;
    switch (item.kind) {
    case RenderItem::Kind::text: {
        TextViewFactory::StaticText text = TextViewFactory::staticText(item.styled, width, appearance);
        height = ceilInt(text.height);
        out.view = std::move(text.view);
        break;
    }
    case RenderItem::Kind::code: {
        auto code = std::make_unique<CodeBlockView>(item.lang, item.code, width);
        // Read before the move below, which leaves `code` null.
        height = code->height();
        out.view = std::move(code);
        break;
    }
    case RenderItem::Kind::table: {
        TableFactory::GridTable table = TableFactory::gridTable(item.header, item.rows, item.aligns, width);
        height = ceilInt(table.height);
        out.view = std::move(table.view);
        break;
    }
    case RenderItem::Kind::divider:
        out.view = std::make_unique<DividerView>(width, appearance);
        height = 1;
        break;
    }
    out.placement = placed(height, item.kind);
    return out;
}

// Checks the real type of the view as well as the kinds of the items, which is what lets update()
// use static casts afterwards. A null view gives false.
bool updateContent(QWidget *view, const RenderItem &old, const RenderItem &item)
{
    if (!view || old.kind != item.kind)
        return false;
    switch (item.kind) {
    case RenderItem::Kind::text: {
        auto *text = qobject_cast<LinkTextView *>(view);
        if (!text)
            return false;
        // The comparison is with what the view shows, not with `old`, so passing the same item
        // twice restyles nothing.
        const StyledText &shown = text->styledText();
        if (!(shown.text == item.styled.text && shown.runs == item.styled.runs &&
              shown.paragraph == item.styled.paragraph))
            text->updateStyledText(item.styled);
        return true;
    }
    case RenderItem::Kind::code: {
        auto *code = qobject_cast<CodeBlockView *>(view);
        // CodeBlockView has no setter for its language, so another one needs a new view. No
        // language and an empty language count as different.
        if (!code || old.lang != item.lang || code->language() != item.lang)
            return false;
        if (item.code != code->copySource())
            code->setCode(item.code);
        return true;
    }
    case RenderItem::Kind::table: {
        auto *table = qobject_cast<TableScrollView *>(view);
        // setRows() replaces body rows only; a changed header or alignment cannot be applied to an
        // existing table.
        if (!table || old.header != item.header || old.aligns != item.aligns)
            return false;
        if (table->table()->rows() != item.rows)
            table->setRows(item.rows);
        return true;
    }
    case RenderItem::Kind::divider:
        return true;
    }
    return false;
}

std::optional<Placement> update(QWidget *view, const RenderItem &old, const RenderItem &item, double width)
{
    // Has to come first: it rules out null and foreign views before the casts below, and the
    // heights read there depend on the new content.
    if (!updateContent(view, old, item))
        return std::nullopt;
    int height = 0;
    switch (item.kind) {
    case RenderItem::Kind::text: {
        auto *text = static_cast<LinkTextView *>(view);
        // The rounded text height and 2, so 33.2 gives 36, as in TextContent::height().
        height = ceilInt(std::ceil(text->layoutHeight(width)) + 2);
        text->resize(ceilInt(width), height);
        break;
    }
    case RenderItem::Kind::code: {
        auto *code = static_cast<CodeBlockView *>(view);
        // The width is set before the height is read, since setting it lays the box out again.
        code->setWidth(width);
        height = code->height();
        break;
    }
    case RenderItem::Kind::table: {
        auto *table = static_cast<TableScrollView *>(view);
        // A new width can change the height too, because the scroll bar comes or goes with it.
        table->setMaxWidth(width);
        height = ceilInt(table->viewHeight());
        break;
    }
    case RenderItem::Kind::divider:
        view->resize(ceilInt(width), 1);
        height = 1;
        break;
    }
    return placed(height, item.kind);
}

double naturalWidth(const RenderItem &item, const QWidget *view)
{
    switch (item.kind) {
    case RenderItem::Kind::text:
        return TextViewFactory::naturalWidth(item.styled);
    case RenderItem::Kind::code:
        // A view that is null, of another type or still showing older code fails this test, and
        // the code is measured afresh. A widest line of 420 gives 470.
        if (const auto *code = qobject_cast<const CodeBlockView *>(view); code && code->copySource() == item.code)
            return 50 + code->widestLine();
        return 50 + CodeBlockView::maxLineWidth(item.code);
    case RenderItem::Kind::table:
        // Header and rows must both match, or the width kept by the view would belong to another
        // table.
        if (const auto *table = qobject_cast<const TableScrollView *>(view);
            table && table->table()->header() == item.header && table->table()->rows() == item.rows)
            return table->table()->totalWidth() + 2;
        return TableFactory::metrics(item.header, item.rows).totalWidth + 2;
    case RenderItem::Kind::divider:
        return 0;
    }
    return 0;
}

} // namespace ContentViews
