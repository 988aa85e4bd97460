/*
 * Turns one rendered item into a block that paints itself without a widget. make() picks the class
 * by kind, and the block then goes through update(), layout() and paint(). Text is handed to a
 * TextBlock that starts 1 below the block's top, so each coordinate passed in moves up by 1 and
 * each rectangle handed back moves down by 1. The base class holds the sideways offset, the
 * spacing between blocks and the defaults for blocks without clickable parts or lines to let go
 * of.
 */
#include "ui/views/ContentBlock.h"

#include "ui/views/CodeBlock.h"
#include "ui/views/TableBlock.h"
#include "ui/views/TextBlock.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace {

// Rendered text: its lines 1 below the block's top and 1 above its bottom.
class TextContent final : public ContentBlock {
public:
    explicit TextContent(const StyledText &styled)
        : m_text(styled)
    {
    }

    [[nodiscard]] Kind kind() const override { return Kind::text; }
    [[nodiscard]] bool update(const RenderItem &item) override
    {
        if (item.kind != Kind::text)
            return false;
        const StyledText &shown = m_text.styled();
        // The growth record applies only to the exact version it was made from: same length, same
        // number of runs, same paragraph. Only sizes are checked, so the text before textFrom is
        // taken as unchanged. With oldLength 100 and textFrom 90, the characters from 90 on and
        // the runs from firstRun on are replaced. Otherwise the full comparison below decides.
        if (const std::optional<RenderItem::Growth> &grown = item.grown;
            grown && shown.text.size() == grown->oldLength && shown.runs.size() == grown->oldRuns &&
            shown.paragraph == item.styled.paragraph) {
            // A growing text: comparing it whole with the shown one would cost what it holds.
            m_text.splice(grown->textFrom, QStringView(item.styled.text).sliced(grown->textFrom), grown->firstRun,
                          item.styled.runs.mid(grown->firstRun));
            return true;
        }
        // An equal item leaves the TextBlock alone, so its layout is kept.
        if (!(shown.text == item.styled.text && shown.runs == item.styled.runs &&
              shown.paragraph == item.styled.paragraph))
            m_text.setStyled(item.styled);
        return true;
    }
    [[nodiscard]] double naturalWidth(double limit) override { return m_text.naturalWidth(limit); }
    double layout(double width, double top, double bottom) override
    {
        m_text.layout(width, top - 1, bottom - 1);
        return height();
    }
    // A text 33.2 high becomes 34, and 36 with the 1 above and the 1 below.
    [[nodiscard]] double height() const override { return std::ceil(m_text.height()) + 2; }
    [[nodiscard]] bool isExact() const override { return m_text.isExact(); }
    void release(double top, double bottom) override { m_text.release(top - 1, bottom - 1); }
    void paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance) override
    {
        // The origin goes down and the exposed area goes up by the same 1, so both still describe
        // the same pixels.
        m_text.paint(painter, origin + QPointF(0, 1), exposed.translated(0, -1), appearance);
    }
    [[nodiscard]] Action actionAt(QPointF point) override
    {
        Action action;
        // A link fills in only the kind and the URL; the action's rect stays empty.
        if (const std::optional<QUrl> url = m_text.linkAt(point - QPointF(0, 1))) {
            action.kind = Action::Kind::link;
            action.url = *url;
        }
        return action;
    }
    [[nodiscard]] QList<SelectionHit> selectionHits(const QRectF &band) override
    {
        const std::optional<TextBlock::Hit> hit = m_text.selectionHit(band.translated(0, -1));
        if (!hit)
            return {};
        QList<QRectF> rects;
        for (const QRectF &r : hit->rects)
            rects.append(r.translated(0, 1));
        return {SelectionHit::of(rects, hit->text)};
    }
    [[nodiscard]] QString plainText() const override { return m_text.text(); }
    [[nodiscard]] TextBlock *textBlock() override { return &m_text; }

private:
    TextBlock m_text;
};

// A thematic break: a rule in the separator colour.
class RuleContent final : public ContentBlock {
public:
    [[nodiscard]] Kind kind() const override { return Kind::divider; }
    [[nodiscard]] bool update(const RenderItem &item) override { return item.kind == Kind::divider; }
    [[nodiscard]] double naturalWidth(double) override { return 0; }
    double layout(double width, double, double) override
    {
        // The width is kept for paint(); the height is 1 whatever the width and the band.
        m_width = width;
        return 1;
    }
    [[nodiscard]] double height() const override { return 1; }
    [[nodiscard]] bool isExact() const override { return true; }
    void paint(QPainter &painter, QPointF origin, const QRectF &, Appearance appearance) override
    {
        painter.fillRect(QRectF(origin, QSizeF(std::ceil(m_width), 1)), Theme::color(ColorRole::separator, appearance));
    }
    [[nodiscard]] QList<SelectionHit> selectionHits(const QRectF &) override { return {}; }
    [[nodiscard]] QString plainText() const override { return {}; }

private:
    double m_width = 0;
};

} // namespace

ContentBlock::~ContentBlock() = default;

std::unique_ptr<ContentBlock> ContentBlock::make(const RenderItem &item)
{
    switch (item.kind) {
    case Kind::text:
        return std::make_unique<TextContent>(item.styled);
    case Kind::code:
        return std::make_unique<CodeBlock>(item.lang, item.code);
    case Kind::table:
        return std::make_unique<TableBlock>(item.header, item.rows, item.aligns);
    case Kind::divider:
        return std::make_unique<RuleContent>();
    }
    // Reached only by a value outside the cases above; the caller still gets a block, not null.
    return std::make_unique<RuleContent>();
}

void ContentBlock::release(double, double) {}

ContentBlock::Action ContentBlock::actionAt(QPointF)
{
    return {};
}

// Limits the offset to what the current layout can scroll. Content 500 wide in a viewport of 300
// has a maximum of 200, so 250 becomes 200 and -5 becomes 0. A block without a side scroll gets 0.
void ContentBlock::setScrollX(double x)
{
    const std::optional<SideScroll> scroll = sideScroll();
    m_scrollX = scroll ? std::clamp(x, 0.0, scroll->maximum()) : 0;
}

// Reads height(), so the block has to be laid out first. A text 36 high advances by 44. A rule
// sits 4 down, is 1 high and leaves 7 below it, which makes its 12.
ContentBlock::Placement ContentBlock::placement() const
{
    Placement out;
    out.top = kind() == Kind::divider ? 4 : 0;
    out.advance = kind() == Kind::divider ? 12 : height() + 8;
    return out;
}

double ContentBlock::scrollBarHeight()
{
    static const double height = [] {
        // A scroll bar is a widget and needs a QApplication; under a plain QCoreApplication, or
        // none, 14 stands in. The static keeps the result of the first call for the rest of the
        // process.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return 14.0;
        QScrollBar bar(Qt::Horizontal);
        return double(bar.sizeHint().height());
    }();
    return height;
}
