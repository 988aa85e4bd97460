/*
 * Gives widgets that paint their own text an interface for assistive tools. Qt passes the factory
 * a class name and an object; text views and tables get an adapter, other names get null. Both
 * adapters share a base that answers name, value and reading by offset from content(), asked again
 * on each call, so no copy is kept here. Text views also map offsets to screen rectangles and
 * points back to offsets, while tables report no positions.
 */
#include "ui/views/Accessibility.h"

#include "ui/views/MdTableView.h"
#include "ui/views/TextViews.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// A read-only text: no selection of its own (the chat pane selects across cards), no cursor.
class ReadOnlyText : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    ReadOnlyText(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a bare void pointer, so the cast must pick the text interface's own base
        // subobject; with two bases its address can differ from the object's.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        // A name set on the widget wins; without one the content serves as both name and value.
        if (kind == QAccessible::Value || (kind == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return content();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = content();
        const int start = std::clamp(startOffset, 0, int(all.size()));
        // Clamping the end from start keeps the length from going negative: with 5 characters, (3,
        // 99) gives the last two and (4, 2) gives an empty string.
        const int end = std::clamp(endOffset, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(content().size()); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

protected:
    [[nodiscard]] virtual QString content() const = 0;
};

class AccessibleStaticText final : public ReadOnlyText {
public:
    explicit AccessibleStaticText(StaticTextView *view)
        : ReadOnlyText(view, QAccessible::StaticText)
    {
    }

    QRect characterRect(int offset) const override
    {
        const StaticTextView *view = textView();
        const QTextDocument &doc = view->document();
        const QTextBlock block = doc.findBlock(offset);
        if (!block.isValid() || !block.layout())
            return {};
        const QTextLayout *layout = block.layout();
        // Layout positions count from the block's start: in a block at 10, offset 12 becomes 2.
        const int inBlock = offset - block.position();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (!line.isValid())
            return {};
        const QPointF origin = layout->position() + view->textInset();
        const double x1 = line.cursorToX(inBlock);
        const double x2 = line.cursorToX(inBlock + 1);
        // In right-to-left text the next cursor position lies further left, so the smaller x is
        // the left edge and the width is an absolute difference.
        const QRectF local(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
        return QRect(view->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const StaticTextView *view = textView();
        // Reverses the mapping of characterRect(): global to widget coordinates, then minus the
        // inset, because the hit test expects document coordinates.
        const QPointF local = QPointF(view->mapFromGlobal(point)) - view->textInset();
        return view->document().documentLayout()->hitTest(local, Qt::FuzzyHit);
    }

protected:
    QString content() const override { return textView()->plainText(); }

private:
    [[nodiscard]] StaticTextView *textView() const { return static_cast<StaticTextView *>(widget()); }
};

class AccessibleTable final : public ReadOnlyText {
public:
    explicit AccessibleTable(MdTableView *view)
        : ReadOnlyText(view, QAccessible::Table)
    {
    }

    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }

protected:
    QString content() const override { return static_cast<MdTableView *>(widget())->plainText(); }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // The casts are unchecked and rest on the name alone: a name listed here must belong to
    // StaticTextView or a class derived from it.
    if (className == QLatin1String("LinkTextView") || className == QLatin1String("PassiveTextView") ||
        className == QLatin1String("StaticTextView"))
        return new AccessibleStaticText(static_cast<StaticTextView *>(object));
    if (className == QLatin1String("MdTableView"))
        return new AccessibleTable(static_cast<MdTableView *>(object));
    return nullptr;
}

} // namespace

namespace Accessibility {

void install()
{
    // A function-local static is initialised once, even when first calls run concurrently, so
    // later calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

} // namespace Accessibility
