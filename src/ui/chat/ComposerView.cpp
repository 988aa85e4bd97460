#include "ui/chat/ComposerView.h"

#include "theme/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBoxRadius = 12;
constexpr int kSendSide = 28;
constexpr int kAttachSide = 24;
// The text sits 14 from the box's top and left edges, as the placeholder does, and keeps
// 14 below its last line: 6 of the field's frame in the box plus 8 inside it.
constexpr int kFieldInsetX = 8;
constexpr int kFieldInsetY = 6;
constexpr int kTextInsetX = 6;
constexpr int kTextInsetY = 8;

// The Russian layout's letter on the V key, in both cases: Qt reports letters as the code
// of the upper-case form, the text as typed.
constexpr char16_t kCyrillicEmUpper = u'\u041C';
constexpr char16_t kCyrillicEmLower = u'\u043C';

} // namespace

namespace ComposerKeys {

ComposerKey classify(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool enterToSend)
{
    // Keypad and group-switch bits say nothing about which command was meant.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (held & Qt::ControlModifier)
            return enterToSend ? ComposerKey::newline : ComposerKey::send;
        return enterToSend && !(held & Qt::ShiftModifier) ? ComposerKey::send : ComposerKey::newline;
    }
    if (held == Qt::ControlModifier) {
        const bool pasteLetter = key == Qt::Key_V || key == kCyrillicEmUpper || key == kCyrillicEmLower ||
                                 text == QStringView(u"\u043C") || text == QStringView(u"\u041C");
        if (pasteLetter)
            return ComposerKey::paste;
    }
    return ComposerKey::other;
}

} // namespace ComposerKeys

ComposerGeometry ComposerGeometry::of(QSize box)
{
    ComposerGeometry g;
    g.send = QRect(box.width() - 10 - kSendSide, box.height() - 9 - kSendSide, kSendSide, kSendSide);
    g.attach =
        QRect(g.send.left() - 10 - kAttachSide, g.send.center().y() - kAttachSide / 2 + 1, kAttachSide, kAttachSide);
    g.text = QRect(kFieldInsetX, kFieldInsetY, std::max(0, g.attach.left() - 8 - kFieldInsetX),
                   std::max(0, box.height() - 2 * kFieldInsetY));
    return g;
}

int ComposerGeometry::heightFor(double usedHeight)
{
    const int content = int(std::ceil(std::max(0.0, usedHeight)));
    return std::clamp(content + 2 * (kFieldInsetY + kTextInsetY), kMinHeight, kMaxHeight);
}

// --- text field ---------------------------------------------------------------------------

ComposerTextEdit::ComposerTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    document()->setDocumentMargin(0);
    // The field counts one pixel less than its height as visible: one pixel of the bottom
    // inset goes to the text so that lines that fit show no scroll bar.
    setViewportMargins(kTextInsetX, kTextInsetY, kTextInsetX, kTextInsetY - 1);
    // Dropped files are attachments, handled by the pane; as text they would become URLs.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_InputMethodEnabled, true);
}

double ComposerTextEdit::usedHeight(double limit) const
{
    double height = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && height <= limit; block = block.next())
        height += blockBoundingRect(block).height();
    return height;
}

ComposerKey ComposerTextEdit::classify(const QKeyEvent *event) const
{
    return ComposerKeys::classify(event->key(), event->modifiers(), event->text(), !enterToSend || enterToSend());
}

bool ComposerTextEdit::event(QEvent *event)
{
    // A menu action on the same key would fire before the key reaches the field.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (classify(key) != ComposerKey::other) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ComposerTextEdit::keyPressEvent(QKeyEvent *event)
{
    switch (classify(event)) {
    case ComposerKey::send:
        event->accept();
        Q_EMIT sendRequested();
        return;
    case ComposerKey::newline:
        event->accept();
        // A paragraph break: Qt's own Shift+Return would insert U+2028 instead of "\n".
        insertPlainText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    case ComposerKey::paste:
        event->accept();
        if (pasteHandler && pasteHandler())
            return;
        paste();
        return;
    case ComposerKey::other:
        break;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// --- send button ----------------------------------------------------------------------------

QString SendLook::toolTip() const
{
    switch (mode) {
    case Mode::stopGeneration:
        return QStringLiteral("Остановить генерацию");
    case Mode::stopRecognition:
        return QStringLiteral("Остановить распознавание");
    case Mode::send:
        break;
    }
    return enterToSend ? QStringLiteral("Отправить (Enter)") : QStringLiteral("Отправить (Ctrl+Enter)");
}

QString SendLook::accessibleName() const
{
    return mode == Mode::send ? QStringLiteral("Отправить") : QStringLiteral("Остановить");
}

// --- the box ----------------------------------------------------------------------------------

ComposerBox::ComposerBox(QWidget *parent)
    : LayerView(parent)
    , m_text(new ComposerTextEdit(this))
    , m_send(new IconButton(QString(), QString(), this))
    , m_attach(new IconButton(QStringLiteral("paperclip"), QString(), this))
{
    setCornerRadius(kBoxRadius);
    setBorderWidth(1);
    setFixedHeight(ComposerGeometry::kMinHeight);
    setMinimumWidth(160);

    m_text->setFont(Theme::systemFont(14));
    m_text->setPlaceholderText(QStringLiteral("Спросите что-нибудь…"));

    m_send->setFixedSize(kSendSide, kSendSide);
    m_send->setSymbolSize(QSize(kSendSide, kSendSide));
    m_send->setFocusPolicy(Qt::NoFocus);
    m_attach->setFixedSize(kAttachSide, kAttachSide);
    m_attach->setSymbolSize(QSize(kAttachSide - 4, kAttachSide - 4));
    m_attach->setFocusPolicy(Qt::NoFocus);
    m_attach->setAccessibleName(QStringLiteral("Прикрепить PDF/картинки"));
    m_attach->setToolTip(QStringLiteral("Прикрепить PDF/картинки (распознаются при отправке)\n"
                                        "ПКМ — выбор режима или папки"));
    connect(m_send, &QAbstractButton::clicked, this, &ComposerBox::sendClicked);
    connect(m_attach, &QAbstractButton::clicked, this, &ComposerBox::attachClicked);
    // The right button opens the menu of modes on its release, as the left one clicks.
    m_attach->installEventFilter(this);
    connect(m_text, &ComposerTextEdit::sendRequested, this, &ComposerBox::sendKeyPressed);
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
    return m_text->toPlainText();
}

bool ComposerBox::isBlank() const
{
    // Stops at the first block with something in it: no copy of a long text per keystroke.
    for (QTextBlock block = m_text->document()->firstBlock(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        if (std::any_of(line.cbegin(), line.cend(), [](QChar c) { return !c.isSpace(); }))
            return false;
    }
    return true;
}

void ComposerBox::setText(const QString &text)
{
    const QSignalBlocker block(m_text);
    m_text->setPlainText(text);
    m_text->moveCursor(QTextCursor::End);
    updateHeight();
}

void ComposerBox::setPlaceholder(const QString &text)
{
    if (m_text->placeholderText() != text)
        m_text->setPlaceholderText(text);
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
    if (watched == m_attach && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                                type == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            if (type == QEvent::MouseButtonRelease && m_attach->rect().contains(mouse->position().toPoint()))
                Q_EMIT attachMenuRequested();
            return true;
        }
    }
    if (watched == m_attach && type == QEvent::ContextMenu)
        return true;
    return LayerView::eventFilter(watched, event);
}

QSize ComposerBox::sizeHint() const
{
    return QSize(std::max(width(), minimumWidth()), height());
}

void ComposerBox::applyColors()
{
    Theme::applyLayerColors(this, Theme::vmCardBG(), Theme::vmCardBorder());
    if (m_dropHighlight)
        setLayerBorder(Theme::vmAccent());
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
