/*
 * Builds one message card: it works out a width from the message, lays out the views for its role
 * and passes the user's actions to a delegate. rebuild is the centre: it reads a fresh context,
 * drops the short-lived widgets, fits the width, then places user or assistant views and records
 * the appearance and sizes used. Actions change state in Impl and ask for a relayout by flag and
 * signal instead of building anything themselves. Text measurements and text views are kept
 * between rebuilds, so a growing answer costs little. Widgets are hidden at once but deleted
 * later, since a rebuild can start inside one of their own events.
 */
#include "ui/cards/MessageCard.h"

#include "model/Text.h"
#include "store/Store.h"
#include "ui/cards/CardTexts.h"
#include "ui/cards/MessageCardPrivate.h"
#include "ui/settings/SettingsControls.h"
#include "ui/views/TextViews.h"
#include "ui/widgets/ElidingButton.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Spinner.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <limits>

// --- helpers ---------------------------------------------------------------------------

double LineMeasure::measure(const QString &newText, const QFont &font, double limit)
{
    const QString key = font.key();
    // Earlier work is kept only while the font is the same and the new text begins with the old
    // one, as in a streaming answer. Any other change starts the measuring again from the first
    // line.
    if (key != fontKey || !newText.startsWith(text)) {
        fontKey = key;
        widest = 0;
        nextLine = 0;
        complete = false;
    } else if (complete && newText.size() == text.size()) {
        return std::min(widest, limit);
    }
    // The last line measured may have grown: it is measured again with what follows.
    text = newText;
    // Appending text can only make the widest line wider, so once the limit is reached the rest
    // cannot change the result.
    if (widest >= limit)
        return limit;
    const QFontMetricsF metrics(font);
    qsizetype start = nextLine;
    // Start may equal the size: an empty text, or one ending in a line break, still has a last,
    // empty line to finish on.
    while (start <= text.size()) {
        const qsizetype end = text.indexOf(u'\n', start);
        const qsizetype stop = end < 0 ? text.size() : end;
        widest = std::max(widest, metrics.horizontalAdvance(QStringView(text).sliced(start, stop - start).toString()));
        if (end < 0) {
            // The last line has no line break yet and may grow, so the next call starts at it
            // again. For "ab\ncd" this is 3: when "e" arrives, only "cde" is measured, and "ab" is
            // not.
            nextLine = start;
            complete = true;
            break;
        }
        start = end + 1;
        nextLine = start;
        if (widest >= limit) {
            complete = false;
            break;
        }
    }
    return std::min(widest, limit);
}

int KeptText::show(QWidget *parent, const StyledText &text, int x, int y, int w, Appearance appearance)
{
    if (!view) {
        TextViewFactory::StaticText made = TextViewFactory::staticText(text, w, appearance);
        // The factory's owning pointer gives the view up here, and as a child it then belongs to
        // the parent.
        view = made.view.release();
        view->setParent(parent);
        width = w;
        height = int(made.height);
    } else {
        const StyledText &shown = view->styledText();
        // Text, runs and paragraph must all match: a change of styling alone can alter the height
        // too. When they match and the width is the same, the stored height is used and the view
        // is only moved.
        const bool same = shown.text == text.text && shown.runs == text.runs && shown.paragraph == text.paragraph;
        if (!same || width != w) {
            if (!same)
                view->updateStyledText(text);
            // Rounding up keeps a fractional height from cutting the last line: 40.2 becomes 41,
            // and 43 with the extra 2.
            height = int(std::ceil(view->layoutHeight(w)) + 2);
            view->resize(w, height);
            width = w;
        }
    }
    view->move(x, y);
    // isHidden tells whether the view itself was hidden, whatever the state of its parents;
    // isVisible would also be false just because the card is not on screen yet.
    if (view->isHidden())
        view->show();
    return height;
}

void KeptText::discard()
{
    // The view may be in the middle of handling an event, so it disappears now and is deleted from
    // the event loop. The next show makes a new one.
    if (QWidget *v = view) {
        v->hide();
        v->deleteLater();
    }
    view = nullptr;
    width = -1;
}

// --- card --------------------------------------------------------------------------------

CardContext CardContext::of(const AppStore &store)
{
    CardContext c;
    // The settings file can be edited by hand: a size of 0, 10^6 or NaN lays out nothing useful.
    c.fontSize = Settings::usableFontSize(store.settings().fontSize);
    c.showReasoning = store.settings().showReasoning;
    c.isGenerating = store.isGenerating();
    c.isSearching = store.isSearching();
    c.isSearchThinking = store.isSearchThinking();
    c.streamingMessageID = store.streamingMessageID();
    return c;
}

MessageCard::Impl::Impl(MessageCard *card)
    : q(card)
    , content(card)
{
}

MessageCard::MessageCard(ChatMessage message, ContextSource context, QWidget *parent)
    : LayerView(parent)
    , d(std::make_unique<Impl>(this))
{
    d->context = std::move(context);
    if (d->context)
        d->ctx = d->context();
    // The context has to be read before this, as the signature depends on the streaming ID, and
    // the message may be moved only after the signature has read it.
    d->signature = signature(message, d->ctx.streamingMessageID);
    d->message = std::move(message);
    setAttribute(Qt::WA_Hover);
    // The card takes up no space until the first rebuild gives it a size.
    resize(0, 0);
}

MessageCard::~MessageCard() = default;

MessageCard::ContextSource MessageCard::contextOf(const AppStore &store)
{
    // The returned function may outlive the store. It then gives a default context instead of
    // reading a destroyed object.
    QPointer<const AppStore> guard(&store);
    return [guard] { return guard ? CardContext::of(*guard) : CardContext(); };
}

QString MessageCard::signature(const ChatMessage &m, const std::optional<QUuid> &streamingMessageID)
{
    QString sources;
    if (m.sources)
        sources =
            QString::number(m.sources->size()) + u'|' + (m.sources->isEmpty() ? QString() : m.sources->first().url);
    QStringList calls;
    if (m.toolCalls) {
        for (const ToolCall &call : *m.toolCalls) {
            // Arguments and results go in by length, not by text, which keeps large tool output
            // out of the string. A call of shell with "ls -la" and no result adds its name, its
            // status, 6 and 0.
            calls.append(call.name + u'|' + rawValue(call.status) + u'|' +
                         QString::number(Text::graphemeCount(call.arguments)) + u'|' +
                         QString::number(call.result ? Text::graphemeCount(*call.result) : 0));
        }
    }
    // Control characters separate the fields and the calls. Without a separator, text moving from
    // the reasoning to the start or end of its neighbour could give the same string.
    const QChar separator(0x0001);
    return QStringList{m.content,
                       m.reasoning.value_or(QString()),
                       m.error.value_or(QString()),
                       m.modelID.value_or(QString()),
                       m.tokPerSec ? QString::number(*m.tokPerSec, 'g', QLocale::FloatingPointShortest) : QString(),
                       sources,
                       calls.join(QChar(0x0002)),
                       streamingMessageID && *streamingMessageID == m.id ? QStringLiteral("live") : QString()}
        .join(separator);
}

const ChatMessage &MessageCard::message() const
{
    return d->message;
}

const QString &MessageCard::signature() const
{
    return d->signature;
}

void MessageCard::setMessage(ChatMessage message, QString signature)
{
    // The signature is taken as given, so the caller must pass the one that belongs to this
    // message. Nothing is rebuilt and no signal is sent here; the card is only marked.
    d->message = std::move(message);
    d->signature = std::move(signature);
    d->needsRelayout = true;
}

bool MessageCard::isLastAssistant() const
{
    return d->isLastAssistant;
}

void MessageCard::setLastAssistant(bool last)
{
    d->isLastAssistant = last;
}

bool MessageCard::needsRelayout() const
{
    return d->needsRelayout;
}

void MessageCard::setNeedsRelayout(bool needed)
{
    d->needsRelayout = needed;
}

bool MessageCard::streaming() const
{
    // The context is read again, so the answer is current even between rebuilds.
    // Impl::isStreaming, by contrast, uses the context read last.
    if (d->context)
        d->ctx = d->context();
    return d->isStreaming();
}

bool MessageCard::Impl::isStreaming() const
{
    return ctx.streamingMessageID && *ctx.streamingMessageID == message.id;
}

void MessageCard::setDelegate(MessageCardDelegate *delegate)
{
    d->delegate = delegate;
    // A delegate need not be a QObject. If it is one, its deletion can be noticed;
    // delegateIsObject remembers which case holds, so that a null delegateObject means "deleted"
    // and not "never was a QObject".
    d->delegateObject = dynamic_cast<QObject *>(delegate);
    d->delegateIsObject = d->delegateObject != nullptr;
}

MessageCardDelegate *MessageCard::delegate() const
{
    return d->liveDelegate();
}

MessageCardDelegate *MessageCard::Impl::liveDelegate() const
{
    // Only a QObject delegate is dropped by itself when it dies. Any other must be taken off with
    // setDelegate(nullptr) before it is destroyed.
    if (delegateIsObject && !delegateObject)
        return nullptr;
    return delegate;
}

int MessageCard::fittedWidth() const
{
    return d->fittedWidth;
}

int MessageCard::lastMaxWidth() const
{
    return d->lastMaxWidth;
}

MessageCard::Clock::time_point MessageCard::lastRebuildAt() const
{
    return d->lastRebuildAt;
}

bool MessageCard::editMode() const
{
    return d->editMode;
}

bool MessageCard::expandedReasoning() const
{
    return d->expandedReasoning;
}

bool MessageCard::isToolCallExpanded(const QString &toolCallID) const
{
    return d->expandedToolCalls.contains(toolCallID);
}

bool MessageCard::copied() const
{
    return d->copied;
}

QPlainTextEdit *MessageCard::editor() const
{
    // After a save the editor can still exist, hidden, until the next layout, so the mode decides
    // and not the pointer.
    return d->editMode ? d->editor.data() : nullptr;
}

QWidget *MessageCard::footer() const
{
    return d->footer;
}

Appearance MessageCard::Impl::appearance() const
{
    return Theme::effectiveAppearance(q);
}

void MessageCard::Impl::requestRelayout()
{
    // The flag is set before the signal, because a directly connected slot runs inside the emit
    // and must already find the card marked.
    needsRelayout = true;
    emit q->relayoutRequested();
}

int MessageCard::rebuild(int width)
{
    if (d->context)
        d->ctx = d->context();
    // The context comes first, since the width depends on its font size and flags, and the old
    // transient widgets go before the layout adds new ones.
    d->clearTransient();
    const int w = d->fittedContentWidth(width);
    int h = 0;
    switch (d->message.role) {
    case Role::user:
        // The other role's views are cleared each time, as setMessage may have given the card a
        // message with a different role.
        d->clearAssistantViews();
        h = d->layoutUser(w);
        break;
    case Role::assistant:
        d->clearUserViews();
        h = d->layoutAssistant(w);
        break;
    case Role::system:
        d->clearAssistantViews();
        d->clearUserViews();
        h = 0;
        break;
    }
    // changeEvent compares against this value to tell whether the colours in the built views are
    // out of date.
    d->builtAppearance = d->appearance();
    d->lastRebuildAt = Clock::now();
    d->fittedWidth = w;
    d->lastMaxWidth = width;
    resize(w, h);
    return h;
}

int MessageCard::Impl::fittedContentWidth(int maxWidth)
{
    // With 600 allowed, a user text 200 wide gives 200 + 24 + 8 = 232. A text 30 wide is raised to
    // 70, making 102, and then to the minimum of 120. A very long line stops at the limit of 568
    // and gives the full 600.
    const double M = maxWidth;
    if (editMode)
        return int(std::min(520.0, M));
    const double margin = message.role == Role::user ? 24 : 28;
    // Past this the card is as wide as allowed: nothing further needs measuring.
    const double limit = std::max(0.0, M - margin - 8);
    double c = 70;
    switch (message.role) {
    case Role::user:
        c = std::max(70.0, contentLines.measure(message.content, Theme::systemFont(ctx.fontSize), limit));
        break;
    case Role::assistant: {
        const bool streaming = isStreaming();
        double h = 0;
        if (message.modelID) {
            const QFontMetricsF header(Theme::systemFont(11, QFont::Medium));
            h = std::ceil(header.horizontalAdvance(*message.modelID)) + 95;
        }
        if (message.reasoning && !message.reasoning->isEmpty() && ctx.showReasoning) {
            h = std::max(190.0, h);
            if (expandedReasoning)
                h = std::max(h, reasoningLines.measure(*message.reasoning, Theme::systemFont(ctx.fontSize - 1), limit));
        }
        // The Markdown is the costly part, so it is parsed and measured only if the header and
        // reasoning have not already reached the limit.
        if (!message.content.isEmpty() && h < limit) {
            content.setText(message.content, ctx.fontSize, appearance());
            h = std::max(h, content.naturalWidth(limit));
        }
        if (message.tokPerSec && message.duration && !streaming) {
            const QFontMetricsF small(Theme::systemFont(10));
            h = std::max(
                h, std::ceil(small.horizontalAdvance(CardTexts::statistics(*message.tokPerSec, *message.duration))));
        }
        if (message.sources && !message.sources->isEmpty()) {
            const QFontMetricsF source(Theme::systemFont(11));
            double s = 150;
            for (const SearchSource &entry : *message.sources) {
                s = std::max(s, std::ceil(source.horizontalAdvance(entry.title)) + 12);
                // The sources count for at most 420, so longer titles further down cannot change
                // the result. A title 300 wide asks for 312; one 500 wide is cut to 420.
                if (s >= 420)
                    break;
            }
            h = std::max(h, std::min(420.0, s));
        }
        if (message.toolCalls && !message.toolCalls->isEmpty())
            h = std::max(h, 420.0);
        // The notice under a truncated answer needs room, so even a one-word answer gets 420 + 28
        // + 8 = 456 if that much is allowed.
        if (message.truncated.value_or(false) && !streaming)
            c = std::max(420.0, h);
        else
            c = std::max(70.0, h);
        break;
    }
    case Role::system:
        c = 70;
        break;
    }
    // The minimum is applied last and so wins over the allowed width: with 100 allowed the result
    // is 120.
    return int(std::ceil(std::max(120.0, std::min(M, c + margin + 8))));
}

void MessageCard::Impl::addTransient(QWidget *widget)
{
    widget->setParent(q);
    // Setting a parent hides a widget, so it has to be shown explicitly.
    widget->show();
    transient.append(widget);
}

void MessageCard::Impl::clearTransient()
{
    // A rebuild may run inside a click of one of these: they go when control returns to
    // the event loop, hidden at once so no walk or paint sees them.
    for (const QPointer<QWidget> &widget : std::as_const(transient)) {
        if (widget) {
            widget->hide();
            widget->deleteLater();
        }
    }
    transient.clear();
}

void MessageCard::Impl::clearAssistantViews()
{
    content.clear();
    reasoningText.discard();
    for (KeptText &kept : toolArguments)
        kept.discard();
    for (KeptText &kept : toolResults)
        kept.discard();
    toolArguments.clear();
    toolResults.clear();
    // The buttons are only hidden and stay in the list, unlike the text views above, which are let
    // go.
    for (const QPointer<ElidingButton> &button : std::as_const(toolButtons)) {
        if (button)
            button->hide();
    }
}

void MessageCard::Impl::clearUserViews()
{
    userText.discard();
    clearEditor();
}

void MessageCard::Impl::clearEditor()
{
    if (QWidget *box = editBox) {
        box->hide();
        box->deleteLater();
    }
    // The old box lives on until the event loop runs. Clearing both pointers now keeps startEdit
    // from giving the focus to an editor about to be deleted.
    editBox = nullptr;
    editor = nullptr;
}

// --- actions -------------------------------------------------------------------------------

void MessageCard::copyMessage()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool ok = false;
    if (clipboard) {
        // Clearing first matters for the check below: if the same text was already there, a
        // refused copy would otherwise read back as a success.
        clipboard->clear();
        clipboard->setText(d->message.content);
        // Success is what reads back: a clipboard owned by nobody or refused stays empty.
        ok = clipboard->text() == d->message.content;
    }
    // The existing button is changed in place, so the feedback shows at once without a rebuild.
    if (IconButton *button = d->copyButton) {
        button->setSymbol(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill"));
        button->setTint(Theme::resolvedColor(this, ok ? Theme::systemGreen() : Theme::systemOrange()));
    }
    d->copied = ok;
    // With the card as the timer's context the callback is dropped if the card is destroyed first.
    QTimer::singleShot(kCopyFeedbackMs, this, [this] {
        d->copied = false;
        if (IconButton *button = d->copyButton) {
            button->setSymbol(QStringLiteral("doc.on.doc"));
            button->setToolTipAndName(CardFooter::toolTip(CardFooter::Button::copy, false));
            button->setTint(Theme::resolvedColor(this, Theme::secondaryLabelColor()));
        }
        // A card that has been taken out of its parent has nobody to lay it out.
        if (parentWidget())
            d->requestRelayout();
    });
}

void MessageCard::regenerate()
{
    if (MessageCardDelegate *delegate = d->liveDelegate())
        delegate->cardDidRegenerate(this);
}

void MessageCard::continueAnswer()
{
    if (MessageCardDelegate *delegate = d->liveDelegate())
        delegate->cardDidContinue(this);
}

void MessageCard::deleteMessage()
{
    // The delegate may destroy the card in this call, so nothing of the card is used after it.
    if (MessageCardDelegate *delegate = d->liveDelegate())
        delegate->cardDidDelete(this);
}

void MessageCard::startEdit()
{
    if (d->message.role != Role::user || d->editMode)
        return;
    d->editMode = true;
    d->editText = d->message.content;
    // This is set before the relayout request because the editor may be built inside that call or
    // only later. If it exists on return it gets the focus here, and the flag is cleared so a
    // later build does not take the focus again.
    d->focusEditorOnBuild = true;
    d->requestRelayout();
    if (d->editor) {
        d->editor->setFocus(Qt::OtherFocusReason);
        d->focusEditorOnBuild = false;
    }
}

void MessageCard::cancelEdit()
{
    if (!d->editMode)
        return;
    d->editMode = false;
    d->focusEditorOnBuild = false;
    // The next edit starts again from the message's text.
    d->clearEditor();
    d->requestRelayout();
}

void MessageCard::saveEdit()
{
    d->saveEdit(false);
}

void MessageCard::saveEditRerun()
{
    d->saveEdit(true);
}

void MessageCard::Impl::saveEdit(bool rerun)
{
    if (!editMode)
        return;
    MessageCardDelegate *target = liveDelegate();
    if (!target) {
        editMode = false;
        needsRelayout = true;
        clearEditor();
        return;
    }
    // Without a built editor the text kept from startEdit is used.
    const QString text = editor ? editor->toPlainText() : editText;
    // What was typed is kept before the delegate is called, so a refused edit still has it.
    editText = text;
    // The store refuses an edit while an answer runs: the card then stays in edit mode
    // with what was typed, and the user is told why.
    QPointer<MessageCard> guard(q);
    const bool taken = target->cardDidEdit(q, text, rerun);
    // The delegate may have deleted the card, and this object with it; from here members may be
    // touched only if the guard still holds.
    if (!guard)
        return;
    if (!taken) {
        // The delegate is looked up again because it may have gone away during the call above.
        if (MessageCardDelegate *again = liveDelegate())
            again->cardShowToast(q, CardTexts::kEditRefused);
        return;
    }
    editMode = false;
    needsRelayout = true;
    // The store's change notification makes the card list lay the cards out; the editor
    // goes then (it may be inside this very click).
    if (editBox)
        editBox->hide();
}

void MessageCard::toggleReasoning()
{
    d->expandedReasoning = !d->expandedReasoning;
    d->requestRelayout();
}

void MessageCard::toggleToolCall(const QString &toolCallID)
{
    // Calls without an ID would all share one entry and open and close together.
    if (toolCallID.isEmpty())
        return;
    // remove returns false when the ID was not in the set, so the first click inserts it and the
    // second takes it out.
    if (!d->expandedToolCalls.remove(toolCallID))
        d->expandedToolCalls.insert(toolCallID);
    d->requestRelayout();
}

void MessageCard::openSource(const QString &url)
{
    if (url.isEmpty())
        return;
    // Strict parsing leaves a malformed address invalid instead of repairing it into one the
    // message did not contain.
    const QUrl parsed(url, QUrl::StrictMode);
    // Sources come from the web: only the addresses the text views open are opened.
    if (LinkTextView::isOpenable(parsed))
        QDesktopServices::openUrl(parsed);
}

// --- events --------------------------------------------------------------------------------

void MessageCard::changeEvent(QEvent *event)
{
    LayerView::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange)
        return;
    // Before the first rebuild there are no colours to replace, and a palette change within the
    // same appearance needs no new views.
    if (!d->builtAppearance || *d->builtAppearance == d->appearance())
        return;
    // Colours are resolved when views are built: a new appearance needs a rebuild. It runs
    // one turn later, when the palette change has reached every child.
    QPointer<MessageCard> guard(this);
    QTimer::singleShot(0, this, [guard] {
        // Everything is checked again a turn later: the appearance may have changed back, a
        // rebuild may have run meanwhile, or the card may have lost its parent.
        if (guard && guard->parentWidget() && guard->d->builtAppearance != guard->d->appearance())
            guard->d->requestRelayout();
    });
}

void MessageCard::enterEvent(QEnterEvent *event)
{
    LayerView::enterEvent(event);
    d->hovered = true;
    d->setFooterAlpha(1.0, true);
}

void MessageCard::leaveEvent(QEvent *event)
{
    LayerView::leaveEvent(event);
    // The footer fades to 0.45 and does not vanish, so its buttons can still be seen without the
    // pointer over the card.
    d->hovered = false;
    d->setFooterAlpha(0.45, true);
}
