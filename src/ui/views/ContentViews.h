#pragma once

#include "markdown/MarkdownRenderer.h"
#include "theme/Theme.h"

#include <QWidget>

#include <memory>
#include <optional>

// The one place that knows which view shows which rendered Markdown item: styled text in a
// LinkTextView, code in a CodeBlockView, a table in a TableScrollView, a divider as a rule.
// The message card, the Markdown gallery and the benchmarks build answers with it.
namespace ContentViews {

// Where an item's view goes in a column of items.
struct Placement {
    // The view's height.
    int height = 0;
    // Where the view sits below the running y of the column (a divider sits 4 lower).
    int top = 0;
    // How far the running y moves past the item: its height and 8, 12 for a divider.
    int advance = 0;
};

struct ItemView {
    std::unique_ptr<QWidget> view;
    Placement placement;
};

// A new view for an item at a width, colours resolved for an appearance.
[[nodiscard]] ItemView make(const RenderItem &item, double width, Appearance appearance);

// Brings a view made for `old` up to `item` at `width` in place when it can: styled text
// keeps the part that did not change, code that grew is appended, a table takes its new
// rows, and every kind takes a new width (code and tables do not wrap, so they keep their
// layout). Returns false when the view cannot show the item (another kind, language or
// table header): make a new one then. `view` is the one make() returned for `old`.
[[nodiscard]] std::optional<Placement> update(QWidget *view, const RenderItem &old, const RenderItem &item,
                                              double width);

// Brings only the content of a view made for `old` up to `item` (not its width): code that
// grew is appended and measured from its last line, a table measures only its new rows.
// False when the view cannot show the item.
[[nodiscard]] bool updateContent(QWidget *view, const RenderItem &old, const RenderItem &item);

// The width an item needs on one line: a text's widest line with its indents, a code
// block's widest line and its box (50), a table's width and 2; 0 for a divider. With the
// item's own view (already showing it), code and tables take the measures the view keeps.
[[nodiscard]] double naturalWidth(const RenderItem &item, const QWidget *view = nullptr);

} // namespace ContentViews
