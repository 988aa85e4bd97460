// The card list of the chat pane: cards kept in step with the chat's messages, laid out in
// the central column, the end followed while the user has not scrolled away, the cards'
// actions, and the application-wide mouse and key handling of the list.
#include "ui/chat/ChatContainer.h"

#include "store/Store.h"
#include "ui/chat/CardsContainer.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/settings/SettingsControls.h"
#include "ui/widgets/Alerts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

namespace {

// Cards further than this outside the view are built by the background builder.
constexpr double kBuildMargin = 400;
// The background builder gives the event loop back after this much work.
constexpr qint64 kBuildSliceMs = 6;

bool isAssistant(const ChatMessage &m)
{
    return m.role == Role::assistant;
}

// The focused widget shows a text selection of its own: Ctrl+C and Escape are its.
bool hasOwnSelection(QWidget *w)
{
    if (!w)
        return false;
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->hasSelectedText();
    if (auto *e = qobject_cast<QTextEdit *>(w))
        return e->textCursor().hasSelection();
    if (auto *e = qobject_cast<QPlainTextEdit *>(w))
        return e->textCursor().hasSelection();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->hasSelectedText();
    if (qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)) {
        const auto *edit = w->findChild<QLineEdit *>();
        return edit && edit->hasSelectedText();
    }
    return false;
}

// Ctrl and C, on any layout: the Russian layout's "с" sits on the same key.
bool isCopyKey(const QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::ControlModifier)
        return false;
    const int key = e->key();
    return key == Qt::Key_C || key == 0x0421 || key == 0x0441 || e->text() == QStringLiteral("с");
}

bool isLeftOrRight(const QEvent *event)
{
    const auto button = static_cast<const QMouseEvent *>(event)->button();
    return button == Qt::LeftButton || button == Qt::RightButton;
}

} // namespace

// --- cards in step with the chat ---------------------------------------------------------

MessageCard *ChatContainerViewController::makeCard(const ChatMessage &message, bool isLastAssistant)
{
    auto *card = new MessageCard(message, MessageCard::contextOf(m_store), m_cardsContainer);
    card->setDelegate(this);
    card->setLastAssistant(isLastAssistant);
    // A card that changed its own size asks for a pass; such passes never scroll.
    connect(card, &MessageCard::relayoutRequested, this, &ChatContainerViewController::layoutCards);
    m_cards.insert(message.id, card);
    // New children of a visible parent are not shown by themselves.
    card->show();
    // A finished selection's highlight stays above the cards.
    if (SelectionOverlayView *highlight = m_cardsContainer->persistentOverlay())
        highlight->raise();
    return card;
}

void ChatContainerViewController::removeCard(MessageCard *card)
{
    // The card may be inside its own click (its delete button): hide it now, delete it later.
    card->hide();
    card->setDelegate(nullptr);
    m_estimates.remove(card);
    card->deleteLater();
}

void ChatContainerViewController::clearCards()
{
    for (MessageCard *card : std::as_const(m_cards))
        removeCard(card);
    m_cards.clear();
    m_cardOrder.clear();
    m_messageIndex.clear();
}

void ChatContainerViewController::rebuildCards(const Conversation &chat)
{
    m_cardsContainer->clearRubberSelection();
    clearCards();
    const qsizetype last = chat.messages.size() - 1;
    m_cardOrder.reserve(chat.messages.size());
    m_messageIndex.reserve(chat.messages.size());
    for (qsizetype i = 0; i < chat.messages.size(); ++i) {
        const ChatMessage &m = chat.messages.at(i);
        makeCard(m, isAssistant(m) && i == last);
        m_cardOrder.append(m.id);
        m_messageIndex.insert(m.id, i);
    }
    m_streamingID = m_store.streamingMessageID();
    m_generating = m_store.isGenerating();
}

void ChatContainerViewController::syncCard(const ChatMessage &message, qsizetype index, qsizetype lastIndex)
{
    MessageCard *card = m_cards.value(message.id);
    if (!card)
        return;
    // An unchanged message still shares its texts with the card's copy, so this comparison
    // costs next to nothing; the change key is built only for messages that did change (or
    // whose streaming state did, which the key also covers).
    const std::optional<QUuid> streaming = m_store.streamingMessageID();
    const bool streamingChanged = (m_streamingID == message.id) != (streaming == message.id);
    if (streamingChanged || !(card->message() == message)) {
        const QString signature = MessageCard::signature(message, streaming);
        if (signature != card->signature())
            card->setMessage(message, signature);
    }
    // Kept true for every card on every update: a stale flag would offer "regenerate" on an
    // older answer, and regenerating drops the chat's newest answer.
    const bool last = isAssistant(message) && index == lastIndex;
    if (card->isLastAssistant() != last) {
        card->setLastAssistant(last);
        card->setNeedsRelayout(true);
    }
}

void ChatContainerViewController::syncAllCards(const Conversation &chat)
{
    const qsizetype last = chat.messages.size() - 1;
    QList<QUuid> order;
    order.reserve(chat.messages.size());
    m_messageIndex.clear();
    m_messageIndex.reserve(chat.messages.size());
    for (qsizetype i = 0; i < chat.messages.size(); ++i) {
        const ChatMessage &m = chat.messages.at(i);
        if (m_cards.contains(m.id))
            syncCard(m, i, last);
        else
            makeCard(m, isAssistant(m) && i == last);
        order.append(m.id);
        m_messageIndex.insert(m.id, i);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (m_messageIndex.contains(it.key())) {
            ++it;
            continue;
        }
        removeCard(it.value());
        it = m_cards.erase(it);
    }
    m_cardOrder = std::move(order);
}

void ChatContainerViewController::updateCards(const Conversation &chat, const StoreChange &change)
{
    const std::optional<QUuid> streaming = m_store.streamingMessageID();
    const bool generating = m_store.isGenerating();
    if (change.touchesMessageList(chat.id)) {
        syncAllCards(chat);
    } else {
        // Only the messages that changed in place, plus those whose streaming state changed
        // (the change key says whether a message is the one streaming).
        QSet<QUuid> touched;
        if (change.touchesChat(chat.id))
            touched = change.messages;
        if (streaming != m_streamingID) {
            if (m_streamingID)
                touched.insert(*m_streamingID);
            if (streaming)
                touched.insert(*streaming);
        }
        const qsizetype last = chat.messages.size() - 1;
        for (const QUuid &id : std::as_const(touched)) {
            const qsizetype i = m_messageIndex.value(id, -1);
            if (i < 0)
                continue;
            if (i > last || chat.messages.at(i).id != id) {
                // The chat moved under a narrow announcement: fall back to a full pass.
                syncAllCards(chat);
                break;
            }
            syncCard(chat.messages.at(i), i, last);
        }
    }
    // The last answer's footer offers regenerate and continue only while nothing runs.
    if (generating != m_generating && !chat.messages.isEmpty() && isAssistant(chat.messages.last())) {
        if (MessageCard *card = m_cards.value(chat.messages.last().id))
            card->setNeedsRelayout(true);
    }
    m_streamingID = streaming;
    m_generating = generating;
}

// --- layout -------------------------------------------------------------------------------

bool ChatContainerViewController::mouseIsDown() const
{
    return m_mouseIsDown && (QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton));
}

double ChatContainerViewController::estimatedHeight(MessageCard *card, double available)
{
    // A card not built yet stands in the list with a height guessed from its text, so the
    // list has its length and the scroller its range; building it corrects the guess.
    const auto cached = m_estimates.constFind(card);
    if (cached != m_estimates.constEnd() && cached->first == available)
        return cached->second;
    const ChatMessage &m = card->message();
    double h = 0;
    if (m.role != Role::system) {
        const double font = Settings::usableFontSize(m_store.settings().fontSize);
        const bool user = m.role == Role::user;
        const double textWidth = std::max(40.0, available - (user ? 24 : 28));
        const qsizetype perLine = std::max<qsizetype>(1, qsizetype(textWidth / (font * 0.55)));
        qsizetype lines = 0;
        for (const QStringView paragraph : QStringView(m.content).tokenize(u'\n'))
            lines += std::max<qsizetype>(1, (paragraph.size() + perLine - 1) / perLine);
        h = std::ceil(double(std::max<qsizetype>(lines, 1)) * font * 1.45) + (user ? 56 : 60);
    }
    m_estimates.insert(card, {available, h});
    return h;
}

PaneGeometry::RebuildDecision ChatContainerViewController::decide(MessageCard *card, double available,
                                                                  bool mouseDown) const
{
    PaneGeometry::CardState state;
    state.needsRelayout = card->needsRelayout();
    state.lastMaxWidth = card->lastMaxWidth();
    // The rest is asked only of a card that needs a rebuild at all.
    if (state.needsRelayout || state.lastMaxWidth != available) {
        state.streaming = card->streaming();
        state.sinceRebuild = std::chrono::duration<double>(MessageCard::Clock::now() - card->lastRebuildAt()).count();
    }
    return PaneGeometry::rebuildDecision(state, available, mouseDown);
}

bool ChatContainerViewController::applyDecision(MessageCard *card, double available, bool mouseDown)
{
    switch (decide(card, available, mouseDown)) {
    case PaneGeometry::RebuildDecision::keep:
        return false;
    case PaneGeometry::RebuildDecision::waitForMouse:
        m_pendingRelayout = true;
        return false;
    case PaneGeometry::RebuildDecision::waitForThrottle:
        m_pendingRelayout = true;
        scheduleDeferredRelayout();
        return false;
    case PaneGeometry::RebuildDecision::rebuild:
        card->rebuild(int(available));
        card->setNeedsRelayout(false);
        m_estimates.remove(card);
        ++m_cardRebuilds;
        return true;
    }
    return false;
}

void ChatContainerViewController::layoutCards()
{
    const double W = m_scroll->viewport()->width();
    const std::optional<PaneGeometry::CardColumn> column = PaneGeometry::cardColumn(W);
    if (!column || m_inLayout)
        return;
    m_inLayout = true;
    // A release lost to a popup or another window must not hold rebuilds back for ever.
    if (m_mouseIsDown && !mouseIsDown())
        m_mouseIsDown = false;
    const bool down = mouseIsDown();

    const qsizetype n = m_cardOrder.size();
    QVarLengthArray<MessageCard *, 256> cards(n);
    QVarLengthArray<double, 256> avail(n);
    QVarLengthArray<double, 256> heights(n);
    QVarLengthArray<bool, 256> done(n);
    for (qsizetype i = 0; i < n; ++i) {
        MessageCard *card = m_cards.value(m_cardOrder.at(i));
        cards[i] = card;
        done[i] = false;
        if (!card) {
            avail[i] = heights[i] = 0;
            continue;
        }
        avail[i] = PaneGeometry::availableWidth(*column, card->message().role == Role::user);
        heights[i] = card->lastMaxWidth() != 0 ? card->height() : estimatedHeight(card, avail[i]);
    }

    // Only what is in view (and a margin around it) is built now. A list the user scrolled
    // keeps the card at the top of the view where it is while others change height.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const double viewHeight = m_scroll->viewport()->height();
    const double viewTop = bar->value();
    qsizetype anchor = -1;
    double anchorOffset = 0;
    if (!m_stickToBottom) {
        for (qsizetype i = 0; i < n; ++i) {
            if (cards[i] && !cards[i]->isHidden() && cards[i]->geometry().bottom() >= viewTop) {
                anchor = i;
                anchorOffset = viewTop - cards[i]->y();
                break;
            }
        }
    }
    const auto build = [&](qsizetype i) {
        done[i] = true;
        if (applyDecision(cards[i], avail[i], down))
            heights[i] = cards[i]->height();
    };
    if (anchor < 0) {
        double covered = 0;
        for (qsizetype i = n - 1; i >= 0 && covered < viewHeight + kBuildMargin; --i) {
            if (!cards[i])
                continue;
            build(i);
            covered += heights[i] + PaneGeometry::kCardGap;
        }
    } else {
        double covered = -anchorOffset;
        for (qsizetype i = anchor; i < n && covered < viewHeight + kBuildMargin; ++i) {
            if (!cards[i])
                continue;
            build(i);
            covered += heights[i] + PaneGeometry::kCardGap;
        }
        double above = anchorOffset;
        for (qsizetype i = anchor - 1; i >= 0 && above < kBuildMargin; --i) {
            if (!cards[i])
                continue;
            build(i);
            above += heights[i] + PaneGeometry::kCardGap;
        }
    }
    // The others wait for the background builder, nearest first.
    bool waiting = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (!cards[i] || done[i])
            continue;
        switch (decide(cards[i], avail[i], down)) {
        case PaneGeometry::RebuildDecision::keep:
            break;
        case PaneGeometry::RebuildDecision::rebuild:
            waiting = true;
            break;
        case PaneGeometry::RebuildDecision::waitForMouse:
            m_pendingRelayout = true;
            break;
        case PaneGeometry::RebuildDecision::waitForThrottle:
            m_pendingRelayout = true;
            scheduleDeferredRelayout();
            break;
        }
    }

    double y = PaneGeometry::kFirstCardTop;
    double anchorY = 0;
    for (qsizetype i = 0; i < n; ++i) {
        MessageCard *card = cards[i];
        if (!card)
            continue;
        if (i == anchor)
            anchorY = y;
        const bool isUser = card->message().role == Role::user;
        const double fitted = card->lastMaxWidth() != 0 ? card->fittedWidth() : 0;
        const QRect frame = PaneGeometry::cardFrame(*column, isUser, fitted, y, heights[i]).toRect();
        if (card->geometry() != frame)
            card->setGeometry(frame);
        y += heights[i] + PaneGeometry::kCardGap;
    }
    const QSize size(int(W), int(std::ceil(PaneGeometry::containerHeight(y))));
    if (m_cardsContainer->size() != size)
        m_cardsContainer->resize(size);
    if (anchor >= 0) {
        const int value = int(std::lround(anchorY + anchorOffset));
        if (bar->value() != value)
            bar->setValue(value);
    }
    m_inLayout = false;
    m_cardsWaiting = waiting;
    if (waiting)
        scheduleBackgroundBuild();
}

void ChatContainerViewController::scheduleBackgroundBuild()
{
    if (m_buildScheduled)
        return;
    m_buildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_buildScheduled = false;
        buildInBackground();
    });
}

void ChatContainerViewController::buildInBackground()
{
    const double W = m_scroll->viewport()->width();
    const std::optional<PaneGeometry::CardColumn> column = PaneGeometry::cardColumn(W);
    if (!column || !m_cardsWaiting)
        return;
    const bool down = mouseIsDown();
    // Nearest to what is in view first: from the end when the list follows it, else outward
    // from the card at the top of the view.
    const qsizetype n = m_cardOrder.size();
    qsizetype from = n - 1;
    if (!m_stickToBottom) {
        const double viewTop = m_scroll->verticalScrollBar()->value();
        for (qsizetype i = 0; i < n; ++i) {
            const MessageCard *card = m_cards.value(m_cardOrder.at(i));
            if (card && card->geometry().bottom() >= viewTop) {
                from = i;
                break;
            }
        }
    }
    QElapsedTimer slice;
    slice.start();
    for (qsizetype step = 0; step <= 2 * n && slice.elapsed() < kBuildSliceMs; ++step) {
        // from, from+1, from-1, from+2, from-2, ...
        const qsizetype offset = (step + 1) / 2;
        const qsizetype i = step % 2 == 1 ? from + offset : from - offset;
        if (i < 0 || i >= n)
            continue;
        MessageCard *card = m_cards.value(m_cardOrder.at(i));
        if (!card)
            continue;
        const double avail = PaneGeometry::availableWidth(*column, card->message().role == Role::user);
        if (decide(card, avail, down) == PaneGeometry::RebuildDecision::rebuild)
            applyDecision(card, avail, down);
    }
    layoutCards();
    if (m_stickToBottom)
        scrollToBottom();
}

void ChatContainerViewController::scrollToBottom()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const double offset = PaneGeometry::endOffset(m_cardsContainer->height(), m_scroll->viewport()->height());
    bar->setValue(int(std::ceil(offset)));
}

void ChatContainerViewController::scheduleDeferredRelayout()
{
    if (m_relayoutScheduled)
        return;
    m_relayoutScheduled = true;
    QTimer::singleShot(PaneGeometry::kCatchUpMs, Qt::PreciseTimer, this, [this] {
        m_relayoutScheduled = false;
        layoutCards();
        if (m_stickToBottom)
            scrollToBottom();
    });
}

void ChatContainerViewController::boundsChanged()
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    const double visibleBottom = bar->value() + m_scroll->viewport()->height();
    m_stickToBottom = PaneGeometry::followsEnd(m_cardsContainer->height(), visibleBottom);
    // Scrolled to cards not built yet: build them before the view is drawn, so no gap shows.
    if (m_cardsWaiting && !m_inLayout)
        layoutCards();
}

void ChatContainerViewController::viewportResized()
{
    boundsChanged();
    if (m_scroll->viewport()->width() != m_cardsContainer->width()) {
        layoutCards();
        if (m_stickToBottom)
            scrollToBottom();
    }
}

void ChatContainerViewController::displaySettingsChanged()
{
    for (MessageCard *card : std::as_const(m_cards))
        card->setNeedsRelayout(true);
    layoutCards();
    if (m_stickToBottom)
        scrollToBottom();
}

// --- the cards' actions -------------------------------------------------------------------

void ChatContainerViewController::deleteNow(const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    // An answer or agent run still writing into a message that goes is stopped first.
    const std::optional<QUuid> streaming = m_store.streamingMessageID();
    if (m_store.isGenerating() && streaming && ids.contains(*streaming))
        m_store.stopGeneration();
    m_store.deleteMessages(ids);
}

void ChatContainerViewController::cardDidDelete(MessageCard *card)
{
    if (!card || !m_lastChatID)
        return;
    const QUuid chatID = *m_lastChatID;
    const QUuid messageID = card->message().id;
    const QList<QUuid> plan = m_store.deletionPlan(messageID);
    if (plan.size() < 2) {
        deleteNow(plan.isEmpty() ? QList<QUuid>{messageID} : plan);
        return;
    }
    QWidget *host = window()->isVisible() ? window() : QApplication::activeWindow();
    if (!host) {
        deleteNow(plan);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Удалить это сообщение и всё ниже?"),
                                QMessageBox::NoButton, host);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Будет удалено сообщений: ") + QString::number(plan.size()) +
                            QStringLiteral(". Ответы модели без своего вопроса бессмысленны, ") +
                            QStringLiteral("поэтому уходят вместе с ним. Отменить удаление нельзя."));
    QPushButton *remove = box->addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    Alerts::widen(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QPushButton> removeButton(remove);
    connect(box, &QMessageBox::buttonClicked, this, [this, chatID, messageID, removeButton](QAbstractButton *b) {
        if (!removeButton || b != removeButton)
            return;
        // The chat may have moved on while the question stood (an answer kept streaming, the
        // user switched chats): decide again, and only for the chat it was asked for.
        if (m_store.selectedChatID() != chatID)
            return;
        deleteNow(m_store.deletionPlan(messageID));
    });
    box->open();
}

void ChatContainerViewController::cardDidRegenerate(MessageCard *card)
{
    // Regenerating replaces the chat's last answer: only that answer's card may ask for it.
    const Conversation *chat = selectedChat();
    if (!card || !chat || chat->messages.isEmpty() || chat->messages.last().id != card->message().id ||
        !isAssistant(chat->messages.last()))
        return;
    m_store.regenerate();
}

void ChatContainerViewController::cardDidContinue(MessageCard *card)
{
    if (card)
        m_store.continueTruncated(card->message().id);
}

bool ChatContainerViewController::cardDidEdit(MessageCard *card, const QString &newText, bool regenerate)
{
    // Editing drops every later message, the running answer's too: refused while one runs.
    if (!card || m_store.isGenerating())
        return false;
    m_store.editMessage(card->message().id, newText, regenerate);
    return true;
}

void ChatContainerViewController::cardShowToast(MessageCard *, const QString &text)
{
    showToast(text);
}

// --- application-wide mouse and keys -----------------------------------------------------

void ChatContainerViewController::mouseWentDown(QObject *receiver)
{
    m_mouseIsDown = true;
    if (!m_cardsContainer->hasRubberSelection() || !receiver || !receiver->isWidgetType())
        return;
    // A click anywhere outside the card list drops the finished selection.
    auto *w = static_cast<QWidget *>(receiver);
    if (w != m_cardsContainer && !m_cardsContainer->isAncestorOf(w))
        m_cardsContainer->clearRubberSelection();
}

void ChatContainerViewController::mouseWentUp()
{
    m_mouseIsDown = false;
    if (!m_pendingRelayout)
        return;
    m_pendingRelayout = false;
    QTimer::singleShot(0, this, [this] { layoutCards(); });
}

bool ChatContainerViewController::selectionKeysApply() const
{
    if (!m_cardsContainer->hasRubberSelection())
        return false;
    if (!window()->isActiveWindow() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    return !hasOwnSelection(QApplication::focusWidget());
}

bool ChatContainerViewController::selectionKey(QKeyEvent *event, bool shortcutOverride)
{
    const bool escape = event->key() == Qt::Key_Escape;
    const bool copy = !escape && isCopyKey(event);
    if ((!escape && !copy) || !selectionKeysApply())
        return false;
    if (shortcutOverride) {
        // Claim the key so that no shortcut (the menu's Copy) fires; the key press follows.
        event->accept();
        return true;
    }
    if (escape) {
        m_cardsContainer->clearRubberSelection();
    } else {
        const bool ok = m_cardsContainer->copyRubberSelection();
        showToast(ok ? QStringLiteral("Выделенное скопировано") : QStringLiteral("Не удалось скопировать"));
    }
    return true;
}

bool ChatContainerViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport()) {
        if (event->type() == QEvent::Resize)
            viewportResized();
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (isLeftOrRight(event))
            mouseWentDown(watched);
        break;
    case QEvent::MouseButtonRelease:
        if (isLeftOrRight(event) && m_mouseIsDown)
            mouseWentUp();
        break;
    case QEvent::ApplicationStateChange:
    case QEvent::WindowDeactivate:
        // A release can be lost to another window: do not wait for it.
        if (m_mouseIsDown)
            mouseWentUp();
        break;
    case QEvent::ShortcutOverride:
        return selectionKey(static_cast<QKeyEvent *>(event), true);
    case QEvent::KeyPress:
        return selectionKey(static_cast<QKeyEvent *>(event), false);
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
