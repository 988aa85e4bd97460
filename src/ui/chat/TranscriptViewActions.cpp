// The rows' actions: the footer's buttons, the toggles, copying a message or a code block,
// editing a user message in a real editor over its row, and the scroll bars of wide blocks.
#include "ui/chat/TranscriptView.h"

#include "ui/ThemeWidgets.h"
#include "ui/cards/CardTexts.h"
#include "ui/chat/MessageEditor.h"
#include "ui/chat/Selection.h"
#include "ui/views/CodeBlock.h"
#include "ui/views/ContentBlock.h"
#include "ui/views/TextBlock.h"
#include "ui/widgets/LongTextEdit.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cmath>

void TranscriptView::act(const QUuid &id, const MessageRow::Hit &hit)
{
    using K = MessageRow::Hit::Kind;
    switch (hit.kind) {
    case K::none:
    case K::link:
        return;
    case K::footer:
        switch (hit.button) {
        case CardFooter::Button::copy:
            copyMessage(id);
            return;
        case CardFooter::Button::continueAnswer:
            emit continueRequested(id);
            return;
        case CardFooter::Button::regenerate:
            emit regenerateRequested(id);
            return;
        case CardFooter::Button::edit:
            startEdit(id);
            return;
        case CardFooter::Button::remove:
            emit deleteRequested(id);
            return;
        }
        return;
    case K::reasoningToggle:
        toggleReasoning(id);
        return;
    case K::toolRow:
        toggleToolCall(id, hit.key);
        return;
    case K::source: {
        // Sources come from the web: only the addresses the texts open are opened.
        const QUrl url(hit.key, QUrl::StrictMode);
        if (TextBlock::isOpenable(url))
            QDesktopServices::openUrl(url);
        return;
    }
    case K::copyCode:
        copyCode(id, hit.block);
        return;
    }
}

// --- local changes -------------------------------------------------------------------------

void TranscriptView::toggleReasoning(const QUuid &id)
{
    MessageRow *r = row(id);
    const qsizetype i = m_layout.indexOf(id);
    if (!r || i < 0)
        return;
    r->toggleReasoning();
    m_pending.insert(id);
    applyPending(*r, i, false);
    layoutRow(*r, i);
    // A row that changed its own size keeps what the user reads in place; it never scrolls.
    relayout(Follow::anchor);
}

void TranscriptView::toggleToolCall(const QUuid &id, const QString &toolCallID)
{
    MessageRow *r = row(id);
    const qsizetype i = m_layout.indexOf(id);
    if (!r || i < 0 || toolCallID.isEmpty())
        return;
    r->toggleToolCall(toolCallID);
    layoutRow(*r, i);
    relayout(Follow::anchor);
}

void TranscriptView::copyMessage(const QUuid &id)
{
    const ChatMessage *m = message(id);
    MessageRow *r = row(id);
    if (!m || !r)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool ok = false;
    if (clipboard) {
        clipboard->clear();
        clipboard->setText(m->content);
        // Success is what reads back: a clipboard owned by nobody or refused stays empty.
        ok = clipboard->text() == m->content;
    }
    r->showCopied(ok);
    update();
    // Each copy ends its own feedback; a row let go of meanwhile is skipped.
    QTimer::singleShot(MessageRow::kCopyFeedbackMs, this, [this, id] {
        MessageRow *shown = row(id);
        const qsizetype i = m_layout.indexOf(id);
        if (!shown || i < 0)
            return;
        shown->endCopied();
        layoutRow(*shown, i);
        relayout(Follow::anchor);
    });
}

void TranscriptView::copyCode(const QUuid &id, ContentBlock *block)
{
    auto *code = dynamic_cast<CodeBlock *>(block);
    if (!code)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool ok = false;
    if (clipboard) {
        clipboard->clear();
        clipboard->setText(code->copySource());
        ok = clipboard->text() == code->copySource();
    }
    code->setFeedback(ok ? CodeBlock::Feedback::copied : CodeBlock::Feedback::failed);
    update();
    QTimer::singleShot(CodeBlock::kFeedbackMs, this, [this, id, code] {
        MessageRow *shown = row(id);
        if (!shown)
            return;
        // Only a block still shown (its row was not let go of or rebuilt) goes back.
        if (shown->content().holds(code)) {
            code->setFeedback(CodeBlock::Feedback::none);
            update();
        }
    });
}

// --- editing -------------------------------------------------------------------------------

QPlainTextEdit *TranscriptView::editor() const
{
    return m_editor;
}

MessageEditor *TranscriptView::editorBox() const
{
    return m_editBox;
}

std::optional<QUuid> TranscriptView::editedMessage() const
{
    return m_edited;
}

void TranscriptView::startEdit(const QUuid &id)
{
    MessageRow *r = row(id);
    const ChatMessage *m = message(id);
    const qsizetype i = m_layout.indexOf(id);
    if (!r || !m || i < 0 || r->role() != Role::user || r->state().editMode)
        return;
    if (m_edited && *m_edited != id)
        cancelEdit();
    r->startEdit(m->content);
    m_edited = id;

    m_editBox = new MessageEditor(m->content, m_state.fontSize, this);
    m_editor = m_editBox->textEdit();
    connect(m_editBox, &MessageEditor::cancelRequested, this, [this] { cancelEdit(); });
    connect(m_editBox, &MessageEditor::saveRequested, this, [this](bool regenerate) { saveEdit(regenerate); });
    // Tab walks from the list into the editor and its buttons, then on to the composer.
    m_editBox->chainAfter(this);

    layoutRow(*r, i);
    relayout(Follow::anchor);
    // The editor in view: the row grew where it stands, perhaps below the view's edge.
    const QRectF frame = rowFrame(id);
    reveal(frame, r->editorRect().translated(frame.topLeft()));
    m_editBox->show();
    placeEditor();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void TranscriptView::finishEditor()
{
    if (QWidget *box = m_editBox) {
        // It may be inside its own click (a button of it): it goes when control returns.
        box->hide();
        box->deleteLater();
    }
    m_editBox = nullptr;
    m_editor = nullptr;
    m_edited.reset();
}

void TranscriptView::cancelEdit()
{
    if (!m_edited)
        return;
    const QUuid id = *m_edited;
    if (MessageRow *r = row(id))
        r->endEdit();
    m_states.remove(id);
    finishEditor();
    if (const qsizetype i = m_layout.indexOf(id); i >= 0 && row(id))
        layoutRow(*row(id), i);
    relayout(Follow::anchor);
    // The keyboard goes back to the composer, not to whatever Qt would focus next.
    emit editFinished();
}

void TranscriptView::saveEdit(bool regenerate)
{
    if (!m_edited)
        return;
    const QUuid id = *m_edited;
    const QString text = m_editBox ? m_editBox->text() : QString();
    // The store refuses an edit while an answer runs: the row stays in edit mode with what
    // was typed, and the user is told why.
    if (m_editGate && !m_editGate()) {
        emit toastRequested(CardTexts::kEditRefused);
        return;
    }
    // Out of edit mode first, then the store: its announcement lays the row out with the new
    // text, not an empty editor's box.
    if (MessageRow *r = row(id))
        r->endEdit();
    m_states.remove(id);
    finishEditor();
    if (const qsizetype i = m_layout.indexOf(id); i >= 0 && row(id))
        layoutRow(*row(id), i);
    relayout(Follow::anchor);
    emit editRequested(id, text, regenerate);
    emit editFinished();
}

// --- real widgets over rows ----------------------------------------------------------------

void TranscriptView::placeWidgets()
{
    placeEditor();
    placeSideBars();
}

void TranscriptView::placeEditor()
{
    if (!m_editBox || !m_edited)
        return;
    MessageRow *r = row(*m_edited);
    if (!r) {
        m_editBox->hide();
        return;
    }
    const QRectF frame = rowFrame(*m_edited);
    const QRect area = r->editorRect().translated(frame.topLeft()).translated(0, -m_scrollY).toRect();
    m_editBox->place(area);
    QPalette palette = m_editor->palette();
    const Appearance look = Theme::effectiveAppearance(this);
    palette.setColor(QPalette::Base, Theme::color(ColorRole::textBackground, look));
    palette.setColor(QPalette::Text, Theme::color(ColorRole::label, look));
    m_editor->setPalette(palette);
    if (m_editBox->isHidden())
        m_editBox->show();
    m_bar->raise();
}

void TranscriptView::placeSideBars()
{
    // The wide code blocks and tables on screen get a scroll bar under them; the others none.
    QList<SideBar> bars;
    const double barHeight = ContentBlock::scrollBarHeight();
    const QRectF view(0, m_scrollY, width(), height());
    qsizetype reused = 0;
    const auto take = [&]() -> QScrollBar * {
        while (reused < m_sideBars.size()) {
            QScrollBar *bar = m_sideBars.at(reused++).bar;
            if (bar)
                return bar;
        }
        auto *bar = new QScrollBar(Qt::Horizontal, this);
        bar->setObjectName(QStringLiteral("sideScroller"));
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            for (const SideBar &entry : std::as_const(m_sideBars)) {
                if (entry.bar != bar)
                    continue;
                MessageRow *shown = row(entry.row);
                if (!shown)
                    return;
                if (shown->content().holds(entry.block)) {
                    entry.block->setScrollX(value);
                    update();
                }
                return;
            }
        });
        return bar;
    };
    for (const auto &[id, owned] : m_rows) {
        MessageRow &r = *owned;
        if (r.role() != Role::assistant || !r.isLaidOut())
            continue;
        const QRectF frame = rowFrame(id);
        if (!frame.intersects(view))
            continue;
        // Only the blocks in view: a bar lies right under its block, so a block above the
        // view has its bar above it too (with the bar's height of slack).
        const double top = view.top() - frame.top() - r.contentOrigin().y();
        for (const RowContent::Placed &placed : r.content().placedIn(top - barHeight, top + view.height())) {
            const std::optional<ContentBlock::SideScroll> side = placed.block->sideScroll();
            if (!side || !side->bar)
                continue;
            const QRectF area = side->viewport.translated(frame.topLeft() + r.contentOrigin() + placed.at);
            const QRectF under(area.left(), area.bottom(), area.width(), barHeight);
            if (!under.intersects(view))
                continue;
            QScrollBar *bar = take();
            bar->blockSignals(true);
            bar->setRange(0, int(std::ceil(side->maximum())));
            bar->setPageStep(int(area.width()));
            bar->setSingleStep(20);
            bar->setValue(int(std::lround(placed.block->scrollX())));
            bar->blockSignals(false);
            bar->setGeometry(under.translated(0, -m_scrollY).toRect());
            bar->show();
            bars.append({bar, id, placed.block});
        }
    }
    for (; reused < m_sideBars.size(); ++reused) {
        if (QScrollBar *bar = m_sideBars.at(reused).bar)
            bar->hide();
    }
    // The hidden ones stay for later, after the shown ones.
    for (const SideBar &old : std::as_const(m_sideBars)) {
        if (old.bar && old.bar->isHidden())
            bars.append({old.bar, QUuid(), nullptr});
    }
    m_sideBars = bars;
    m_bar->raise();
}
