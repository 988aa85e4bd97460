#include "ui/views/CodeBlock.h"

#include "ui/views/BoxPainter.h"
#include "ui/views/TextBlock.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QString kCopyTitle = QStringLiteral("Копировать");
const QString kCopiedTitle = QStringLiteral("Скопировано");
const QString kCopyFailedTitle = QStringLiteral("Не удалось");

// The code in one run: the monospaced font and the code colour over the whole text. (The
// highlighter's token colours would be replaced by the code colour anyway, so code shows in
// one colour and needs no highlighting.)
QTextCharFormat codeFormat()
{
    QTextCharFormat format;
    format.setFont(Theme::monospacedFont(12.5), QTextCharFormat::FontPropertiesAll);
    Theme::setForeground(format, ColorRole::codeText, Appearance::light);
    return format;
}

StyledText codeText(const QString &code)
{
    StyledText styled;
    styled.append(code, codeFormat());
    return styled;
}

double measureWidest(QStringView code, const QFontMetricsF &metrics)
{
    double widest = 0;
    for (const QStringView line : code.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    return widest;
}

const QFont &labelFont()
{
    static const QFont font = Theme::systemFont(11, QFont::Medium);
    return font;
}

const QFont &buttonFont()
{
    static const QFont font = Theme::systemFont(11);
    return font;
}

} // namespace

CodeBlock::CodeBlock(std::optional<QString> lang, const QString &code)
    : m_lang(std::move(lang))
{
    m_text = std::make_unique<TextBlock>(codeText(code), TextBlock::Options{false, 80});
    m_code = code;
    m_widest = code.isEmpty() ? 0 : measureWidest(code, QFontMetricsF(Theme::monospacedFont(12.5)));
    m_lastLineStart = code.lastIndexOf(u'\n') + 1;
}

CodeBlock::~CodeBlock() = default;

bool CodeBlock::update(const RenderItem &item)
{
    if (item.kind != Kind::code || item.lang != m_lang)
        return false;
    if (item.code != m_code)
        setCode(item.code);
    return true;
}

void CodeBlock::setCode(const QString &code)
{
    const QFontMetricsF metrics(Theme::monospacedFont(12.5));
    if (!m_code.isEmpty() && code.startsWith(m_code)) {
        // Appended code: the old last line may have grown, so it is measured again.
        m_widest = std::max(m_widest, measureWidest(QStringView(code).sliced(m_lastLineStart), metrics));
        // Its one run grows with it: the text takes what was appended, not the whole again.
        m_text->splice(m_code.size(), QStringView(code).sliced(m_code.size()), 0,
                       {QTextLayout::FormatRange{0, int(code.size()), codeFormat()}});
    } else {
        m_widest = code.isEmpty() ? 0 : measureWidest(code, metrics);
        m_text->setStyled(codeText(code));
    }
    m_code = code;
    m_lastLineStart = code.lastIndexOf(u'\n') + 1;
}

QString CodeBlock::languageTitle() const
{
    return m_lang.value_or(QStringLiteral("code"));
}

QString CodeBlock::copyTitle() const
{
    switch (m_feedback) {
    case Feedback::none:
        return kCopyTitle;
    case Feedback::copied:
        return kCopiedTitle;
    case Feedback::failed:
        return kCopyFailedTitle;
    }
    return kCopyTitle;
}

double CodeBlock::maxLineWidth(const QString &code)
{
    if (code.isEmpty())
        return 0;
    return measureWidest(code, QFontMetricsF(Theme::monospacedFont(12.5)));
}

double CodeBlock::naturalWidth(double)
{
    return 50 + m_widest;
}

double CodeBlock::layout(double width, double top, double bottom)
{
    m_width = width;
    const double available = width - 20;
    // A single long line gets no scroller (it can still be scrolled with the wheel).
    m_scroller = m_widest > available && m_code.contains(u'\n');
    // Code does not wrap: a new width lays nothing out again.
    m_text->layout(std::max(1.0, available), top - kHeaderHeight - 6, bottom - kHeaderHeight - 6);
    m_textHeight = std::ceil(m_text->height()) + 12;
    // The bar is no overlay: the box grows by it, so no line hides under it.
    m_height = m_textHeight + 30 + (m_scroller ? scrollBarHeight() : 0);
    setScrollX(m_scrollX);
    return m_height;
}

bool CodeBlock::isExact() const
{
    return m_text->isExact();
}

void CodeBlock::release(double top, double bottom)
{
    m_text->release(top - kHeaderHeight - 6, bottom - kHeaderHeight - 6);
}

std::optional<ContentBlock::SideScroll> CodeBlock::sideScroll() const
{
    const double available = m_width - 20;
    if (m_widest + 20 <= available)
        return std::nullopt;
    SideScroll scroll;
    scroll.viewport = codeRect();
    scroll.contentWidth = m_widest + 20;
    scroll.bar = m_scroller;
    return scroll;
}

QRectF CodeBlock::languageRect() const
{
    return QRectF(10, 4, 200, 16);
}

QRectF CodeBlock::copyButtonRect() const
{
    // The button keeps its right edge 10 inside the box whatever its title.
    const double width = std::ceil(QFontMetricsF(buttonFont()).horizontalAdvance(copyTitle())) + 12;
    return QRectF(m_width - 10 - width, 3, width, 18);
}

QRectF CodeBlock::codeRect() const
{
    return QRectF(10, kHeaderHeight, std::max(0.0, m_width - 20), m_textHeight);
}

QPointF CodeBlock::codeTextOrigin() const
{
    const QRectF area = codeRect();
    return QPointF(area.left() + 4 - m_scrollX, area.top() + 6);
}

void CodeBlock::paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance)
{
    painter.save();
    painter.translate(origin);
    BoxPainter::paint(painter, QRectF(0, 0, m_width, m_height), 8, Theme::color(ColorRole::codeBlockBG, appearance),
                      Theme::color(ColorRole::cardBorder, appearance), exposed);

    const QColor header = Theme::color(ColorRole::codeHeaderText, appearance);
    painter.setFont(labelFont());
    painter.setPen(header);
    painter.drawText(languageRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, languageTitle());
    painter.setFont(buttonFont());
    const ColorRole tint = m_feedback == Feedback::copied   ? ColorRole::systemGreen
                           : m_feedback == Feedback::failed ? ColorRole::systemOrange
                                                            : ColorRole::codeHeaderText;
    painter.setPen(Theme::color(tint, appearance));
    painter.drawText(copyButtonRect(), Qt::AlignCenter | Qt::TextSingleLine, copyTitle());

    const QRectF area = codeRect();
    painter.setClipRect(area.intersected(exposed.translated(0, 0)));
    const QPointF textOrigin = codeTextOrigin();
    m_text->paint(painter, textOrigin, exposed.translated(-textOrigin), appearance, ColorRole::codeText);
    painter.restore();
}

ContentBlock::Action CodeBlock::actionAt(QPointF point)
{
    Action action;
    if (copyButtonRect().contains(point)) {
        action.kind = Action::Kind::copyCode;
        action.rect = copyButtonRect();
    }
    return action;
}

QList<SelectionHit> CodeBlock::selectionHits(const QRectF &band)
{
    QList<SelectionHit> hits;
    // The code's lines (the text does not take the mouse, but the band reads it), then the
    // language label whole; the copy button gives nothing.
    const QRectF area = codeRect();
    if (band.intersects(area)) {
        const QPointF textOrigin = codeTextOrigin();
        if (const std::optional<TextBlock::Hit> hit = m_text->selectionHit(band.translated(-textOrigin))) {
            QList<QRectF> rects;
            for (const QRectF &r : hit->rects)
                rects.append(r.translated(textOrigin));
            hits.append(SelectionHit::of(rects, hit->text));
        }
    }
    if (band.intersects(languageRect()))
        hits.append(SelectionHit::of({languageRect()}, languageTitle()));
    return hits;
}
