#include "ui/views/CodeBlockView.h"

#include "ui/views/TextViews.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

const QString kCopyTitle = QStringLiteral("Копировать");
const QString kCopiedTitle = QStringLiteral("Скопировано");
const QString kCopyFailedTitle = QStringLiteral("Не удалось");

void setForegroundColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace

namespace {

// The code in one run: the monospaced font and the code colour over the whole text. (The
// highlighter's token colours would be replaced by the code colour anyway, so the view
// shows code in one colour and needs no highlighting.)
StyledText codeText(QStringView code, const QColor &color)
{
    QTextCharFormat format;
    format.setFont(Theme::monospacedFont(12.5), QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    StyledText styled;
    styled.append(code, format);
    return styled;
}

double measureWidest(QStringView code, const QFontMetricsF &metrics)
{
    double widest = 0;
    for (const QStringView line : code.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    return widest;
}

} // namespace

CodeBlockView::CodeBlockView(const std::optional<QString> &lang, const QString &code, double width, QWidget *parent)
    : LayerView(parent)
    , m_lang(lang)
    , m_width(width)
{
    Theme::applyLayerColors(this, Theme::vmCodeBlockBG(), Theme::vmCardBorder());
    setCornerRadius(8);
    setBorderWidth(1);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("codeHeader"));

    m_languageLabel = new QLabel(lang.value_or(QStringLiteral("code")), header);
    m_languageLabel->setTextFormat(Qt::PlainText);
    m_languageLabel->setFont(Theme::systemFont(11, QFont::Medium));
    setForegroundColor(m_languageLabel, Theme::resolvedColor(this, Theme::vmCodeHeaderText()));
    m_languageLabel->setGeometry(10, 4, 200, 16);

    m_copyButton = new QToolButton(header);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_copyButton->setFont(Theme::systemFont(11));
    m_copyButton->setFocusPolicy(Qt::NoFocus);
    connect(m_copyButton, &QToolButton::clicked, this, &CodeBlockView::copyCode);
    setButtonState(kCopyTitle, Theme::vmCodeHeaderText());

    m_text = new PassiveTextView;
    m_text->setTextInset(QPointF(4, 6));
    m_text->setTextColor(Theme::resolvedColor(this, Theme::vmCodeText()));
    QTextOption option = m_text->document().defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    m_text->document().setDefaultTextOption(option);
    m_text->document().setDefaultFont(Theme::monospacedFont(12.5));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_text);
    // setWidget() turns on background filling; the box's own colour must show through.
    m_text->setAutoFillBackground(false);
    Theme::applyScrollBarColors(m_scroll, Theme::vmCodeBlockBG());

    setCode(code);
}

void CodeBlockView::setCode(const QString &code)
{
    const QFontMetricsF metrics(Theme::monospacedFont(12.5));
    const QColor color = Theme::resolvedColor(this, Theme::vmCodeText());
    if (!m_copySource.isEmpty() && code.startsWith(m_copySource)) {
        // Appended code: the old last line may have grown, so it is measured again.
        m_text->updateStyledText(codeText(code, color));
        m_widest = std::max(m_widest, measureWidest(QStringView(code).sliced(m_lastLineStart), metrics));
    } else {
        m_text->setStyledText(codeText(code, color));
        m_widest = measureWidest(code, metrics);
    }
    m_copySource = code;
    m_lastLineStart = code.lastIndexOf(u'\n') + 1;
    layoutBox();
}

void CodeBlockView::setWidth(double width)
{
    if (qFuzzyCompare(m_width, width))
        return;
    m_width = width;
    layoutBox();
}

void CodeBlockView::layoutBox()
{
    const double w = m_width;
    if (QWidget *header = m_copyButton->parentWidget())
        header->setGeometry(0, 0, int(w), 24);
    placeCopyButton();
    const double available = w - 20;
    const double documentWidth = std::max(available, m_widest + 20);
    // Code does not wrap: the document keeps no width, so neither a wider line nor a new
    // box width lays its text out again.
    const double textHeight = std::ceil(m_text->document().size().height()) + 12;
    m_text->resize(int(std::ceil(documentWidth)), int(textHeight));
    // A single long line gets no scroller (it can still be scrolled with the wheel).
    m_hasScroller = m_widest > available && m_copySource.contains(u'\n');
    m_scroll->setHorizontalScrollBarPolicy(m_hasScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Qt's scroll bars are not overlays: the box grows by the bar so no line hides under it.
    const int bar = m_hasScroller ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    m_scroll->setGeometry(10, 24, int(available), int(textHeight) + bar);
    resize(int(w), int(textHeight) + 30 + bar);
}

double CodeBlockView::maxLineWidth(const QString &code)
{
    if (code.isEmpty())
        return 0;
    return measureWidest(code, QFontMetricsF(Theme::monospacedFont(12.5)));
}

void CodeBlockView::copyCode()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool ok = false;
    if (clipboard) {
        clipboard->clear();
        clipboard->setText(m_copySource);
        ok = clipboard->text() == m_copySource;
    }
    if (ok)
        setButtonState(kCopiedTitle, Theme::systemGreen());
    else
        setButtonState(kCopyFailedTitle, Theme::systemOrange());
    // Each click restores the title when its own wait ends; a view gone by then is skipped.
    QTimer::singleShot(kFeedbackMs, this, [this] { setButtonState(kCopyTitle, Theme::vmCodeHeaderText()); });
}

void CodeBlockView::setButtonState(const QString &title, const DynamicColor &tint)
{
    m_copyButton->setText(title);
    setForegroundColor(m_copyButton, Theme::resolvedColor(this, tint));
    placeCopyButton();
}

void CodeBlockView::placeCopyButton()
{
    // The button keeps its right edge 10 pt inside the box whatever its title.
    if (QWidget *header = m_copyButton->parentWidget()) {
        const int buttonWidth = m_copyButton->sizeHint().width();
        m_copyButton->setGeometry(header->width() - 10 - buttonWidth, 3, buttonWidth, 18);
    }
}
