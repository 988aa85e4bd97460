#include "ui/views/CodeBlockView.h"

#include "markdown/CodeHighlighter.h"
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

CodeBlockView::CodeBlockView(const std::optional<QString> &lang, const QString &code, double width, QWidget *parent)
    : LayerView(parent)
    , m_copySource(code)
{
    const double w = width;
    Theme::applyLayerColors(this, Theme::vmCodeBlockBG(), Theme::vmCardBorder());
    setCornerRadius(8);
    setBorderWidth(1);

    auto *header = new QWidget(this);
    header->setGeometry(0, 0, int(w), 24);

    m_languageLabel = new QLabel(lang.value_or(QStringLiteral("code")), header);
    m_languageLabel->setFont(Theme::systemFont(11, QFont::Medium));
    setForegroundColor(m_languageLabel, Theme::resolvedColor(this, Theme::vmCodeHeaderText()));
    m_languageLabel->setGeometry(10, 4, 200, 16);

    m_copyButton = new QToolButton(header);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_copyButton->setFont(Theme::systemFont(11));
    m_copyButton->setFocusPolicy(Qt::NoFocus);
    setButtonState(kCopyTitle, Theme::vmCodeHeaderText());
    connect(m_copyButton, &QToolButton::clicked, this, &CodeBlockView::copyCode);

    StyledText styled = CodeHighlighter::highlight(code, lang, Theme::effectiveAppearance(this));
    styled.setForeground(Theme::resolvedColor(this, Theme::vmCodeText()));

    m_text = new PassiveTextView;
    m_text->setTextInset(QPointF(4, 6));
    m_text->setTextColor(Theme::resolvedColor(this, Theme::vmCodeText()));
    QTextOption option = m_text->document().defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    m_text->document().setDefaultTextOption(option);
    m_text->document().setDefaultFont(Theme::monospacedFont(12.5));
    styled.writeTo(m_text->document());

    const double available = w - 20;
    const double widest = maxLineWidth(code);
    const double documentWidth = std::max(available, widest + 20);
    const double textHeight = std::ceil(m_text->layoutHeight(documentWidth)) + 12;
    m_text->resize(int(std::ceil(documentWidth)), int(textHeight));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A single long line gets no scroller (it can still be scrolled with the wheel).
    m_hasScroller = widest > available && code.contains(u'\n');
    m_scroll->setHorizontalScrollBarPolicy(m_hasScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_text);
    // setWidget() turns on background filling; the box's own colour must show through.
    m_text->setAutoFillBackground(false);
    Theme::applyScrollBarColors(m_scroll, Theme::vmCodeBlockBG());
    // Qt's scroll bars are not overlays: the box grows by the bar so no line hides under it.
    const int bar = m_hasScroller ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    m_scroll->setGeometry(10, 24, int(available), int(textHeight) + bar);

    resize(int(w), int(textHeight) + 30 + bar);
}

double CodeBlockView::maxLineWidth(const QString &code)
{
    if (code.isEmpty())
        return 0;
    const QFontMetricsF metrics(Theme::monospacedFont(12.5));
    double widest = 0;
    for (const QStringView line : QStringView(code).split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    return widest;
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
    // The button keeps its right edge 10 pt inside the box whatever its title.
    if (QWidget *header = m_copyButton->parentWidget()) {
        const int buttonWidth = m_copyButton->sizeHint().width();
        m_copyButton->setGeometry(header->width() - 10 - buttonWidth, 3, buttonWidth, 18);
    }
}
