#include "ui/chat/ComposerBox.h"

#include "theme/Theme.h"
#include "ui/chat/ComposerGeometry.h"
#include "ui/chat/ComposerKeys.h"
#include "ui/widgets/ControlStyle.h"
#include "ui/widgets/ThinScrollBar.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace {

constexpr int kBoxRadius = 12;

} // namespace

ComposerBox::ComposerBox(QWidget *parent)
    : LayerView(parent)
    , m_text(new LongTextEdit(this))
    , m_send(new IconButton(QString(), QString(), this))
    , m_attach(new IconButton(QStringLiteral("paperclip"), QString(), this))
{
    setCornerRadius(kBoxRadius);
    setBorderWidth(1);
    setFixedHeight(ComposerGeometry::kMinHeight);
    setMinimumWidth(160);

    m_text->setFont(Theme::systemFont(14));
    // The field counts one pixel less than its height as visible: one pixel of the bottom
    // inset goes to the text so that lines that fit show no scroll bar.
    m_text->setTextMargins(QMargins(ComposerGeometry::kTextInsetX, ComposerGeometry::kTextInsetY,
                                    ComposerGeometry::kTextInsetX, ComposerGeometry::kTextInsetY - 1));
    // Dropped files are attachments, handled by the pane; as text they would become URLs.
    m_text->setAcceptDrops(false);
    m_text->viewport()->setAcceptDrops(false);
    m_text->installEventFilter(this);
    // Past its tallest the text scrolls, with the same thin bar as the chat's cards.
    ThinScrollBar::apply(m_text->verticalScrollBar());
    m_text->setPlaceholderText(QStringLiteral("Спросите что-нибудь…"));

    m_send->setFixedSize(ComposerGeometry::kSendSide, ComposerGeometry::kSendSide);
    m_send->setSymbolSize(QSize(ComposerGeometry::kSendSide, ComposerGeometry::kSendSide));
    // The buttons are Tab stops after the text, in the order they stand: 📎, then send.
    m_send->setFocusPolicy(Qt::TabFocus);
    m_attach->setFixedSize(ComposerGeometry::kAttachSide, ComposerGeometry::kAttachSide);
    m_attach->setSymbolSize(QSize(ComposerGeometry::kAttachSide - 4, ComposerGeometry::kAttachSide - 4));
    m_attach->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(m_text, m_attach);
    QWidget::setTabOrder(m_attach, m_send);
    m_attach->setAccessibleName(QStringLiteral("Прикрепить PDF/картинки"));
    m_attach->setToolTip(QStringLiteral("Прикрепить PDF/картинки (распознаются при отправке)\n"
                                        "ПКМ — выбор режима или папки"));
    connect(m_send, &QAbstractButton::clicked, this, &ComposerBox::sendClicked);
    connect(m_attach, &QAbstractButton::clicked, this, &ComposerBox::attachClicked);
    // The right button opens the menu of modes on its release, as the left one clicks.
    m_attach->installEventFilter(this);
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        updateHeight();
        Q_EMIT textEdited();
    });

    applyColors();
    applySendIcon();
    m_send->setToolTip(m_look.toolTip());
    m_send->setAccessibleName(m_look.accessibleName());
}

QString ComposerBox::text() const
{
    return m_text->text();
}

bool ComposerBox::isBlank() const
{
    return m_text->isBlank();
}

void ComposerBox::setText(const QString &text)
{
    const QSignalBlocker block(m_text);
    m_text->setText(text);
    m_text->moveCursor(QTextCursor::End);
    updateHeight();
}

void ComposerBox::setPlaceholder(const QString &text)
{
    if (m_text->placeholderText() == text)
        return;
    m_text->setPlaceholderText(text);
    // Qt keeps showing the old text until something else repaints the field.
    m_text->viewport()->update();
}

void ComposerBox::setSendLook(const SendLook &look)
{
    if (look == m_look)
        return;
    m_look = look;
    applySendIcon();
    m_send->setToolTip(look.toolTip());
    m_send->setAccessibleName(look.accessibleName());
}

void ComposerBox::setDropHighlight(bool on)
{
    if (on == m_dropHighlight)
        return;
    m_dropHighlight = on;
    applyColors();
}

void ComposerBox::updateHeight()
{
    const double limit = ComposerGeometry::kMaxHeight;
    const int height = ComposerGeometry::heightFor(m_text->usedHeight(limit));
    if (height != this->height())
        setFixedHeight(height);
}

void ComposerBox::resizeEvent(QResizeEvent *event)
{
    LayerView::resizeEvent(event);
    const ComposerGeometry g = ComposerGeometry::of(size());
    m_text->setGeometry(g.text);
    m_send->setGeometry(g.send);
    m_attach->setGeometry(g.attach);
    // Lines rewrap at a new width, so the height may change with it.
    if (g.text.width() != m_textWidth) {
        m_textWidth = g.text.width();
        updateHeight();
    }
}

void ComposerBox::changeEvent(QEvent *event)
{
    LayerView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
        applySendIcon();
    }
}

bool ComposerBox::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_text && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress))
        return composerKey(static_cast<QKeyEvent *>(event));
    if (watched == m_attach && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                                type == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            if (type == QEvent::MouseButtonRelease && m_attach->rect().contains(mouse->position().toPoint()))
                Q_EMIT attachMenuRequested();
            return true;
        }
    }
    if (watched == m_attach && type == QEvent::ContextMenu) {
        // The menu key (or Shift+F10) on the focused button opens what the right button opens.
        if (static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard)
            Q_EMIT attachMenuRequested();
        return true;
    }
    return LayerView::eventFilter(watched, event);
}

bool ComposerBox::composerKey(QKeyEvent *event)
{
    const ComposerKey use =
        ComposerKeys::classify(event->key(), event->modifiers(), event->text(), !enterToSend || enterToSend());
    if (use == ComposerKey::other)
        return false;
    event->accept();
    // A menu action on the same key would fire before the key reaches the field.
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    switch (use) {
    case ComposerKey::send:
        Q_EMIT sendKeyPressed();
        break;
    case ComposerKey::newline:
        m_text->insertParagraphBreak();
        break;
    case ComposerKey::paste:
        if (!pasteHandler || !pasteHandler())
            m_text->paste();
        break;
    case ComposerKey::other:
        break;
    }
    return true;
}

QSize ComposerBox::sizeHint() const
{
    return QSize(std::max(width(), minimumWidth()), height());
}

void ComposerBox::applyColors()
{
    // The box is the composer's text field: its edge stands out from the pane as every
    // field's does, which the card border colour does not.
    Theme::applyLayerColors(this, Theme::vmCardBG(), std::nullopt);
    setLayerBorder(m_dropHighlight ? Theme::vmAccent() : ControlStyle::boundaryColor(palette()));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::resolvedColor(this, Theme::labelColor()));
    palette.setColor(QPalette::PlaceholderText, Theme::resolvedColor(this, Theme::placeholderTextColor()));
    m_text->setPalette(palette);
    m_attach->setTint(Theme::resolvedColor(this, Theme::secondaryLabelColor()));
}

void ComposerBox::applySendIcon()
{
    if (m_look.mode != SendLook::Mode::send) {
        m_send->setSymbol(QStringLiteral("stop.circle.fill"));
        m_send->setTint(Theme::resolvedColor(this, Theme::systemRed()));
        return;
    }
    m_send->setSymbol(QStringLiteral("arrow.up.circle.fill"));
    m_send->setTint(m_look.dim ? Theme::resolvedColor(this, Theme::tertiaryLabelColor()) : Theme::vmAccent());
}
