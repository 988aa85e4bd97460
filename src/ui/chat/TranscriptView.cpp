// The transcript's rows: which ones are built, their layout passes, scrolling and painting.
#include "ui/chat/TranscriptView.h"

#include "theme/Theme.h"
#include "ui/ThemeWidgets.h"
#include "ui/chat/TranscriptAccessibility.h"
#include "ui/views/ContentBlock.h"
#include "ui/widgets/ThinScrollBar.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// A hash of a text's last characters: enough to tell an append from a replacement.
size_t tailHash(QStringView text)
{
    const qsizetype n = std::min<qsizetype>(32, text.size());
    return qHash(text.sliced(text.size() - n));
}

constexpr int kSpinnerStepMs = 80;

// Runs the pass the store's announcements called for before any event reaches the view, so
// that what the user points at, types into or sees painted is laid out as it is now.
class PassBeforeEvents final : public QObject {
public:
    PassBeforeEvents(QObject *parent, std::function<void()> settle)
        : QObject(parent)
        , m_settle(std::move(settle))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        m_settle();
        return false;
    }

private:
    std::function<void()> m_settle;
};

} // namespace

// What a live row took of its message's texts: their sizes, where they lay, and their last
// characters, so that the next look tells "grew at the end" from "replaced" without a copy.
struct TranscriptView::Taken {
    qsizetype contentSize = 0;
    const void *contentData = nullptr;
    size_t contentTail = 0;
    qsizetype reasoningSize = 0;
    const void *reasoningData = nullptr;
    size_t reasoningTail = 0;
    bool streaming = false;
    QElapsedTimer laidOutAt;

    static Taken of(const ChatMessage &m, bool streaming)
    {
        Taken t;
        t.contentSize = m.content.size();
        t.contentData = m.content.constData();
        t.contentTail = tailHash(m.content);
        const QString &reasoning = m.reasoning ? *m.reasoning : QString();
        t.reasoningSize = reasoning.size();
        t.reasoningData = reasoning.constData();
        t.reasoningTail = tailHash(reasoning);
        t.streaming = streaming;
        return t;
    }

    [[nodiscard]] MessageRow::TextChange changeTo(const ChatMessage &m, bool streamingNow) const
    {
        const QString &reasoning = m.reasoning ? *m.reasoning : QString();
        const bool contentSame = m.content.size() == contentSize && m.content.constData() == contentData &&
                                 tailHash(m.content) == contentTail;
        const bool reasoningSame = reasoning.size() == reasoningSize && reasoning.constData() == reasoningData &&
                                   tailHash(reasoning) == reasoningTail;
        if (contentSame && reasoningSame)
            return MessageRow::TextChange::none;
        // While an answer streams the store only appends: the text taken is still there,
        // its last characters where they were.
        const auto grewFrom = [](const QString &now, qsizetype size, size_t tail) {
            return now.size() >= size && tailHash(QStringView(now).first(size)) == tail;
        };
        if ((streaming || streamingNow) && grewFrom(m.content, contentSize, contentTail) &&
            grewFrom(reasoning, reasoningSize, reasoningTail))
            return MessageRow::TextChange::grew;
        return MessageRow::TextChange::replaced;
    }
};

TranscriptView::TranscriptView(QWidget *parent)
    : QWidget(parent)
{
    TranscriptAccessibility::install();
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setObjectName(QStringLiteral("cardListScroller"));
    // Thin, without arrows and over a clear track: it lies over the list's right margin, so
    // the column never changes width when it comes or goes.
    ThinScrollBar::apply(m_bar);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_settingBar)
            setScroll(value, true);
    });
    m_catchUp.setSingleShot(true);
    m_catchUp.setTimerType(Qt::PreciseTimer);
    m_catchUp.setInterval(PaneGeometry::kCatchUpMs);
    connect(&m_catchUp, &QTimer::timeout, this, [this] { relayout(Follow::end, Repaint::whenChanged); });
    m_passFilter = new PassBeforeEvents(this, [this] { settle(); });
    installEventFilter(m_passFilter);
    m_spinner.setInterval(kSpinnerStepMs);
    connect(&m_spinner, &QTimer::timeout, this, &TranscriptView::spinnerTick);
    // The list's application-wide mouse and keys: presses and releases anywhere, the
    // selection keys. Removed with the view.
    qApp->installEventFilter(this);
}

TranscriptView::~TranscriptView()
{
    // The events of its own end (a window closing) find no pass to run in what is going.
    delete m_passFilter;
    m_duePass = false;
    qApp->removeEventFilter(this);
}

void TranscriptView::setSource(const TranscriptSource *source)
{
    m_source = source;
}

// --- the chat's messages -------------------------------------------------------------------

const QList<ChatMessage> *TranscriptView::messages() const
{
    return m_source ? m_source->messages() : nullptr;
}

qsizetype TranscriptView::messageIndex(const QUuid &id) const
{
    const QList<ChatMessage> *list = messages();
    if (!list)
        return -1;
    // The layout holds one row per message in the list's order.
    const qsizetype i = m_layout.indexOf(id);
    if (i >= 0 && i < list->size() && list->at(i).id == id)
        return i;
    // The list moved under an announcement that did not say so: look for it.
    for (qsizetype j = 0; j < list->size(); ++j) {
        if (list->at(j).id == id)
            return j;
    }
    return -1;
}

const ChatMessage *TranscriptView::message(const QUuid &id) const
{
    const qsizetype i = messageIndex(id);
    return i < 0 ? nullptr : &messages()->at(i);
}

RowContext TranscriptView::contextFor(const ChatMessage &message, qsizetype index) const
{
    RowContext c;
    c.fontSize = m_state.fontSize;
    c.showReasoning = m_state.showReasoning;
    c.isGenerating = m_state.isGenerating;
    c.isSearching = m_state.isSearching;
    c.isSearchThinking = m_state.isSearchThinking;
    c.streaming = m_state.streamingMessageID == message.id;
    const QList<ChatMessage> *list = messages();
    c.isLastAssistant = message.role == Role::assistant && list && index == list->size() - 1;
    c.searchFailure = m_state.searchFailures.value(message.id);
    return c;
}

quint64 TranscriptView::stampOf(const ChatMessage &m)
{
    const QString &reasoning = m.reasoning ? *m.reasoning : QString();
    return qHashMulti(0, quintptr(m.content.constData()), m.content.size(), quintptr(reasoning.constData()),
                      reasoning.size(), m.toolCalls ? m.toolCalls->size() : -1, m.sources ? m.sources->size() : -1,
                      m.error.has_value(), m.tokPerSec.has_value());
}

double TranscriptView::estimate(const ChatMessage &m) const
{
    // From the text's length alone: a chat of 20,000 messages is estimated without reading them.
    if (m.role == Role::system)
        return 0;
    const std::optional<PaneGeometry::CardColumn> col = column();
    const bool user = m.role == Role::user;
    const double available = col ? PaneGeometry::availableWidth(*col, user) : 600;
    const double font = m_state.fontSize;
    const double pitch = std::ceil(font * 1.2) + (user ? 0 : 2);
    const double room = std::max(40.0, available - (user ? 24 : 28));
    const double lines = std::max(1.0, std::ceil(double(m.content.size()) * font * 0.55 / room));
    if (user)
        return lines * pitch + 2 + 56;
    double h = 42 + lines * pitch + 2 + 8 + 14 + std::floor(double(m.content.size()) / 400) * 12;
    if (m.toolCalls)
        h += double(m.toolCalls->size()) * 23 + 4;
    if (m.error)
        h += 38;
    if (m.sources && !m.sources->isEmpty())
        h += 19 + double(m.sources->size()) * 17 + 4;
    if (m.tokPerSec && m.duration)
        h += 18;
    return h;
}

// --- showing a chat ------------------------------------------------------------------------

void TranscriptView::showChat()
{
    forgetReadable();
    clearRubberSelection();
    finishEditor();
    m_rows.clear();
    m_taken.clear();
    m_states.clear();
    m_pending.clear();
    m_footerAlpha.clear();
    m_hovered.reset();
    m_press.reset();
    if (m_source)
        m_state = m_source->state();
    const QList<ChatMessage> *list = messages();
    QList<QUuid> ids;
    if (list) {
        ids.reserve(list->size());
        for (const ChatMessage &m : *list)
            ids.append(m.id);
    }
    m_layout.reset(ids, [this, list](qsizetype i) { return estimate(list->at(i)); });
    if (list) {
        for (qsizetype i = 0; i < list->size(); ++i)
            m_layout.setStamp(i, stampOf(list->at(i)));
    }
    m_columnWidth = column() ? column()->maxWidth : 0;
    m_stick = true;
    m_scrollY = 0;
    relayout(Follow::end);
    TranscriptAccessibility::viewChanged(this, TranscriptAccessibility::Change::chatShown);
}

void TranscriptView::clear()
{
    forgetReadable();
    clearRubberSelection();
    finishEditor();
    m_rows.clear();
    m_taken.clear();
    m_states.clear();
    m_pending.clear();
    m_layout.clear();
    m_scrollY = 0;
    m_stick = true;
    m_duePass = false;
    m_dueRepaint = false;
    placeWidgets();
    updateScrollBar();
    update();
    TranscriptAccessibility::viewChanged(this, TranscriptAccessibility::Change::cleared);
}

void TranscriptView::syncRows()
{
    forgetReadable();
    const QList<ChatMessage> *list = messages();
    if (!list) {
        clear();
        return;
    }
    const QUuid previousLast = m_layout.isEmpty() ? QUuid() : m_layout.row(m_layout.size() - 1).id;
    QList<QUuid> ids;
    ids.reserve(list->size());
    for (const ChatMessage &m : *list)
        ids.append(m.id);
    // Messages new at the end: a question sent comes in one announcement with its empty answer.
    bool userSent = false;
    for (qsizetype i = list->size() - 1; i >= 0 && m_layout.indexOf(list->at(i).id) < 0; --i)
        userSent = userSent || list->at(i).role == Role::user;
    m_layout.sync(ids, [this, list](qsizetype i) { return estimate(list->at(i)); });
    const auto present = [this](const QUuid &id) { return m_layout.indexOf(id) >= 0; };
    for (qsizetype i = 0; i < list->size(); ++i) {
        const ChatMessage &m = list->at(i);
        const quint64 stamp = stampOf(m);
        if (m_layout.row(i).stamp == stamp)
            continue;
        m_layout.setStamp(i, stamp);
        if (m_rows.contains(m.id)) {
            m_pending.insert(m.id);
        } else if (m_layout.row(i).measured) {
            m_layout.setHeight(i, estimate(m), false);
            m_layout.markDirty(i);
        }
    }
    // Rows of messages that went.
    for (const QUuid &id : liveIds()) {
        if (!present(id))
            releaseRow(id);
    }
    for (auto it = m_states.begin(); it != m_states.end();) {
        if (present(it.key()))
            ++it;
        else
            it = m_states.erase(it);
    }
    m_persistentHighlights.removeIf([&](const Highlight &h) { return !present(h.row); });
    if (m_edited && !present(*m_edited))
        finishEditor();
    // Which answer is the last one decides footers: when it changed, the old last and the new
    // last look again.
    const QUuid nowLast = list->isEmpty() ? QUuid() : list->last().id;
    if (nowLast != previousLast) {
        if (!previousLast.isNull() && m_rows.contains(previousLast))
            m_pending.insert(previousLast);
        if (!nowLast.isNull() && m_rows.contains(nowLast))
            m_pending.insert(nowLast);
    }
    // A message the user sends always brings the end into view (the composer may have grown
    // over the list meanwhile, which counts as no scrolling away).
    if (userSent)
        m_stick = true;
}

void TranscriptView::noteChanged(const QUuid &id)
{
    if (m_rows.contains(id)) {
        m_pending.insert(id);
        return;
    }
    const qsizetype i = m_layout.indexOf(id);
    const ChatMessage *m = message(id);
    if (i < 0 || !m)
        return;
    const quint64 stamp = stampOf(*m);
    if (m_layout.row(i).stamp == stamp)
        return;
    m_layout.setStamp(i, stamp);
    m_layout.setHeight(i, estimate(*m), false);
    m_layout.markDirty(i);
}

void TranscriptView::changed(const StoreChange &change)
{
    if (!m_source)
        return;
    const std::optional<QUuid> chat = m_source->chatID();
    if (!chat) {
        clear();
        return;
    }
    TranscriptState applied = m_source->state();
    // Font size and reasoning display are taken by displayChanged(), which lays every row
    // out again.
    applied.fontSize = m_state.fontSize;
    applied.showReasoning = m_state.showReasoning;
    const bool stateChanged = !(applied == m_state);
    // The streaming path, thousands of times a second: one piece of the streaming row, which
    // the throttle holds back, changes nothing on screen until the catch-up pass.
    if (!stateChanged && pieceHeldBack(change, *chat))
        return;
    const TranscriptLayout::Anchor anchor = m_layout.anchorAt(m_scrollY);
    const TranscriptState before = m_state;
    if (stateChanged) {
        m_state = applied;
        for (const std::optional<QUuid> &id : {before.streamingMessageID, applied.streamingMessageID}) {
            if (id)
                noteChanged(*id);
        }
        const QList<ChatMessage> *list = messages();
        if (list && !list->isEmpty() && list->last().role == Role::assistant)
            noteChanged(list->last().id);
    }
    bool listChanged = false;
    bool touched = false;
    if (change.touchesMessageList(*chat)) {
        syncRows();
        listChanged = true;
    } else if (change.touchesChat(*chat)) {
        touched = true;
        for (const QUuid &id : change.messages)
            noteChanged(id);
    }
    // Another chat's change leaves this one as it is.
    if (!listChanged && !stateChanged && !touched)
        return;
    keepInPlace(anchor);
    passDue(listChanged || stateChanged ? Repaint::always : Repaint::whenChanged);
    if (listChanged)
        keepKeyFocus();
    TranscriptAccessibility::viewChanged(this, listChanged ? TranscriptAccessibility::Change::listChanged
                                                           : TranscriptAccessibility::Change::updated);
}

void TranscriptView::passDue(Repaint repaint)
{
    m_duePass = true;
    m_dueRepaint = m_dueRepaint || repaint == Repaint::always;
    if (m_dueQueued)
        return;
    m_dueQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_dueQueued = false;
            settle();
        },
        Qt::QueuedConnection);
}

void TranscriptView::runDuePass()
{
    // A streamed piece the throttle holds back changes nothing on screen: no repaint for it,
    // or every piece would paint the whole view.
    relayout(Follow::end, m_dueRepaint ? Repaint::always : Repaint::whenChanged);
}

bool TranscriptView::heldByThrottle(const MessageRow &row) const
{
    const Taken *taken = takenOf(row.id());
    return row.streaming() && taken && taken->laidOutAt.isValid() &&
           taken->laidOutAt.elapsed() < qint64(PaneGeometry::kStreamThrottle * 1000);
}

bool TranscriptView::pieceHeldBack(const StoreChange &change, const QUuid &chat)
{
    // Exactly the case in which the pass would leave every row as it is: the announcement
    // names the streaming message alone, its row is built and laid out at the column's width
    // now and waits for nothing else, and the throttle holds it back. (A set is asked, not
    // walked: walking even one entry of a hash costs more than the rest of this.)
    const std::optional<QUuid> &id = m_state.streamingMessageID;
    if (!id || change.everything || change.messages.size() != 1 || !change.messages.contains(*id) ||
        change.touchesMessageList(chat) || !change.touchesChat(chat) || m_duePass || m_mouseIsDown || mouseIsDown())
        return false;
    const MessageRow *r = liveRow(*id);
    const std::optional<PaneGeometry::CardColumn> col = column();
    if (!r || !r->isLaidOut() || !col || col->maxWidth != m_columnWidth || height() <= 0 ||
        r->available() != PaneGeometry::availableWidth(*col, r->role() == Role::user) || !heldByThrottle(*r))
        return false;
    const qsizetype i = m_layout.indexOf(*id);
    if (i < 0 || m_layout.row(i).dirty)
        return false;
    m_pending.insert(*id);
    m_pendingRelayout = true;
    if (!m_catchUp.isActive())
        m_catchUp.start();
    return true;
}

void TranscriptView::displayChanged()
{
    if (!m_source)
        return;
    const TranscriptState state = m_source->state();
    if (qFuzzyCompare(state.fontSize, m_state.fontSize) && state.showReasoning == m_state.showReasoning)
        return;
    m_state = state;
    const TranscriptLayout::Anchor anchor = m_layout.anchorAt(m_scrollY);
    // Every row again: the visible ones now, the others as they come near the view.
    m_layout.markAllDirty(1);
    for (const QUuid &id : liveRows())
        m_pending.insert(id);
    const QList<ChatMessage> *list = messages();
    for (qsizetype i = 0; list && i < list->size() && i < m_layout.size(); ++i) {
        if (!m_rows.contains(list->at(i).id))
            m_layout.setHeight(i, estimate(list->at(i)), false);
    }
    keepInPlace(anchor);
    relayout(Follow::end);
}

void TranscriptView::keepInPlace(const TranscriptLayout::Anchor &anchor)
{
    // Rows above the view were estimated anew: the pass then starts from what the user reads,
    // not from a pixel offset that now points elsewhere.
    if (m_stick)
        return;
    if (const std::optional<double> y = m_layout.yOf(anchor))
        m_scrollY = std::round(std::clamp(*y, 0.0, endOffset()));
}

// --- rows ------------------------------------------------------------------------------------

MessageRow &TranscriptView::ensureRow(qsizetype index)
{
    const QUuid id = m_layout.row(index).id;
    if (const auto it = m_rows.find(id); it != m_rows.end())
        return *it->second;
    const qsizetype at = messageIndex(id);
    const ChatMessage &m = messages()->at(at);
    const RowContext context = contextFor(m, at);
    auto row = std::make_unique<MessageRow>(m, context, m_states.take(id));
    auto taken = std::make_unique<Taken>(Taken::of(m, context.streaming));
    m_taken[id] = std::move(taken);
    m_pending.remove(id);
    ++m_rowsBuilt;
    return *m_rows.emplace(id, std::move(row)).first->second;
}

void TranscriptView::releaseRow(const QUuid &id)
{
    const auto it = m_rows.find(id);
    if (it == m_rows.end())
        return;
    if (!it->second->state().isDefault())
        m_states.insert(id, it->second->state());
    m_sideBars.removeIf([&id](const SideBar &bar) {
        if (bar.row != id)
            return false;
        if (bar.bar)
            bar.bar->hide();
        return true;
    });
    if (m_pending.remove(id)) {
        const qsizetype i = m_layout.indexOf(id);
        if (const ChatMessage *m = message(id); i >= 0 && m)
            m_layout.setHeight(i, estimate(*m), false);
    }
    m_rows.erase(it);
    m_taken.erase(id);
    m_footerAlpha.remove(id);
    if (const auto fade = m_fades.take(id))
        fade->deleteLater();
}

QList<QUuid> TranscriptView::liveRows() const
{
    settle();
    return liveIds();
}

QList<QUuid> TranscriptView::liveIds() const
{
    QList<QUuid> ids;
    ids.reserve(qsizetype(m_rows.size()));
    for (const auto &[id, owned] : m_rows)
        ids.append(id);
    return ids;
}

TranscriptView::Taken *TranscriptView::takenOf(const QUuid &id) const
{
    const auto it = m_taken.find(id);
    return it == m_taken.end() ? nullptr : it->second.get();
}

MessageRow *TranscriptView::row(const QUuid &id) const
{
    settle();
    return liveRow(id);
}

MessageRow *TranscriptView::liveRow(const QUuid &id) const
{
    const auto it = m_rows.find(id);
    return it == m_rows.end() ? nullptr : it->second.get();
}

bool TranscriptView::applyPending(MessageRow &row, qsizetype index, bool)
{
    const QUuid id = row.id();
    const qsizetype at = messageIndex(id);
    if (at < 0)
        return false;
    const ChatMessage &m = messages()->at(at);
    const RowContext context = contextFor(m, at);
    Taken &taken = *m_taken.at(id);
    const MessageRow::TextChange change = taken.changeTo(m, context.streaming);
    row.update(m, context, change);
    const QElapsedTimer laidOutAt = taken.laidOutAt;
    taken = Taken::of(m, context.streaming);
    taken.laidOutAt = laidOutAt;
    m_pending.remove(id);
    (void)index;
    return true;
}

void TranscriptView::layoutRow(MessageRow &row, qsizetype index, bool atEnd)
{
    const std::optional<PaneGeometry::CardColumn> col = column();
    if (!col)
        return;
    const double available = PaneGeometry::availableWidth(*col, row.role() == Role::user);
    const double top = m_layout.top(index);
    const double ahead = height() * kScreensAhead;
    if (atEnd)
        row.layoutAtEnd(available, height() + ahead);
    else
        row.layout(available, m_scrollY - ahead - top, m_scrollY + height() + ahead - top);
    ++m_rowLayouts;
    if (Taken *taken = takenOf(row.id()))
        taken->laidOutAt.start();
    // Laid out at this width: parts of a long row beyond the view may still be estimates,
    // which the row corrects itself as they come near (extend()).
    m_layout.setHeight(index, row.height(), true);
}

const TranscriptView::Readable &TranscriptView::readable() const
{
    const QList<ChatMessage> *list = messages();
    const qsizetype count = list ? list->size() : -1;
    // Made again after any change of the list the view was told of, and also when the count
    // of messages moved under it unannounced.
    if (m_readable && m_readable->messages == count)
        return *m_readable;
    Readable made;
    made.messages = count;
    if (list) {
        for (const ChatMessage &m : *list) {
            if (m.role == Role::system)
                continue;
            made.index.insert(m.id, made.ids.size());
            made.ids.append(m.id);
        }
    }
    m_readable = std::move(made);
    return *m_readable;
}

const QList<QUuid> &TranscriptView::readableRows() const
{
    return readable().ids;
}

qsizetype TranscriptView::readableIndex(const QUuid &id) const
{
    return readable().index.value(id, -1);
}

MessageRow *TranscriptView::readableRow(const QUuid &id)
{
    settle();
    const qsizetype i = m_layout.indexOf(id);
    if (i < 0 || messageIndex(id) < 0)
        return nullptr;
    MessageRow &r = ensureRow(i);
    if (!r.isLaidOut() || m_pending.contains(id)) {
        const TranscriptLayout::Anchor anchor = m_layout.anchorAt(m_scrollY);
        if (m_pending.contains(id))
            applyPending(r, i, false);
        layoutRow(r, i);
        // A row laid out to be read corrects its estimate: what the user sees stays in place,
        // and the end stays in view while it is followed.
        const double before = m_scrollY;
        if (m_stick)
            m_scrollY = maxScrollY();
        else
            keepInPlace(anchor);
        if (m_scrollY != before) {
            updateScrollBar();
            placeWidgets();
            update();
        }
    }
    return &r;
}

QRect TranscriptView::globalRect(const QUuid &id, const QRectF &inRow) const
{
    const QRectF frame = rowFrame(id);
    if (frame.isNull())
        return {};
    const QRectF local = inRow.translated(frame.topLeft()).translated(0, -m_scrollY);
    return QRect(mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
}

// --- passes ----------------------------------------------------------------------------------

std::optional<PaneGeometry::CardColumn> TranscriptView::column() const
{
    return PaneGeometry::cardColumn(width());
}

double TranscriptView::maxScrollY() const
{
    settle();
    return endOffset();
}

double TranscriptView::endOffset() const
{
    return std::ceil(PaneGeometry::endOffset(m_layout.contentHeight(), height()));
}

void TranscriptView::relayout(Follow follow, Repaint repaint)
{
    if (m_inPass)
        return;
    // Any pass does what the announcements called for.
    if (m_dueRepaint)
        repaint = Repaint::always;
    m_duePass = false;
    m_dueRepaint = false;
    ++m_passes;
    const std::optional<PaneGeometry::CardColumn> col = column();
    if (!col || height() <= 0) {
        updateScrollBar();
        return;
    }
    m_inPass = true;
    // A release lost to a popup or another window must not hold rows back for ever.
    if (m_mouseIsDown && !mouseIsDown())
        m_mouseIsDown = false;
    const bool down = mouseIsDown();
    // Taken before a new width rescales the rows above it, or the same pixel offset would
    // land far from what the user reads.
    const TranscriptLayout::Anchor anchor = m_layout.anchorAt(m_scrollY);
    if (m_columnWidth > 0 && col->maxWidth != m_columnWidth) {
        // A new width: the rows in view are laid out again now, every other one scales its
        // height until it comes near the view.
        const double scale = std::clamp((m_columnWidth - 28) / std::max(1.0, col->maxWidth - 28), 0.5, 2.0);
        m_layout.markAllDirty(scale);
    }
    m_columnWidth = col->maxWidth;
    const bool followEnd = follow == Follow::end && m_stick;
    const double scrollBefore = m_scrollY;
    const double contentBefore = m_layout.contentHeight();
    const qint64 layoutsBefore = m_rowLayouts;
    const double view = height();
    const double ahead = view * kScreensAhead;
    if (followEnd)
        m_scrollY = endOffset();
    else if (const std::optional<double> y = m_layout.yOf(anchor))
        m_scrollY = std::round(std::clamp(*y, 0.0, endOffset()));

    for (int pass = 0; pass < 4; ++pass) {
        const double top = m_scrollY - ahead;
        const double bottom = m_scrollY + view + ahead;
        const qsizetype first = m_layout.indexAt(top);
        const qsizetype last = m_layout.indexAt(bottom);
        if (first < 0)
            break;
        bool moved = false;
        for (qsizetype i = first; i <= last && i < m_layout.size(); ++i) {
            MessageRow &row = ensureRow(i);
            const bool user = row.role() == Role::user;
            const double available = PaneGeometry::availableWidth(*col, user);
            const bool widthChanged = row.available() != available;
            const bool pending = m_pending.contains(row.id());
            const bool needs = !row.isLaidOut() || widthChanged || pending || m_layout.row(i).dirty;
            const double before = m_layout.row(i).height;
            if (needs) {
                if (pending && row.isLaidOut() && !widthChanged) {
                    if (down) {
                        // A button is held (a selection may be under way): after the release.
                        m_pendingRelayout = true;
                        continue;
                    }
                    if (heldByThrottle(row)) {
                        m_pendingRelayout = true;
                        if (!m_catchUp.isActive())
                            m_catchUp.start();
                        continue;
                    }
                }
                if (pending)
                    applyPending(row, i, down);
                layoutRow(row, i, followEnd && i + 1 == m_layout.size());
            } else {
                // Laid out already: only more of a long row may come into view.
                const double rowTop = m_layout.top(i);
                const double h = row.extend(top - rowTop, bottom - rowTop);
                if (h != before)
                    m_layout.setHeight(i, h, true);
            }
            moved = moved || m_layout.row(i).height != before;
        }
        // What the user reads stays where it is; the end stays in view while followed.
        if (followEnd)
            m_scrollY = endOffset();
        else if (const std::optional<double> y = m_layout.yOf(anchor))
            m_scrollY = *y;
        // Whole pixels: rows painted at a fraction of a pixel take Qt's slow paths.
        m_scrollY = std::round(std::clamp(m_scrollY, 0.0, endOffset()));
        if (!moved)
            break;
    }

    // Rows far from the view let go of everything but their height.
    const double keepTop = m_scrollY - 2 * ahead;
    const double keepBottom = m_scrollY + view + 2 * ahead;
    for (const QUuid &id : liveIds()) {
        if (m_edited == id)
            continue;
        const qsizetype i = m_layout.indexOf(id);
        if (i < 0) {
            releaseRow(id);
            continue;
        }
        const double top = m_layout.top(i);
        if (top > keepBottom || top + m_layout.row(i).height < keepTop)
            releaseRow(id);
        else
            liveRow(id)->release(keepTop - top, keepBottom - top);
    }
    m_inPass = false;
    updateScrollBar();
    placeWidgets();
    const bool spinnerToggled = spinnerShown() != m_spinner.isActive();
    if (spinnerToggled) {
        if (spinnerShown())
            m_spinner.start();
        else
            m_spinner.stop();
    }
    if (repaint == Repaint::always || spinnerToggled || m_rowLayouts != layoutsBefore || m_scrollY != scrollBefore ||
        m_layout.contentHeight() != contentBefore)
        update();
}

void TranscriptView::schedulePass()
{
    if (m_passQueued)
        return;
    m_passQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_passQueued = false;
        relayout(Follow::anchor);
    });
}

void TranscriptView::updateScrollBar()
{
    const double maximum = endOffset();
    m_settingBar = true;
    m_bar->setRange(0, int(std::ceil(maximum)));
    m_bar->setPageStep(std::max(1, height()));
    m_bar->setSingleStep(20);
    m_bar->setValue(int(std::lround(m_scrollY)));
    m_settingBar = false;
    m_bar->setGeometry(width() - 10, 0, 10, height());
    m_bar->setVisible(maximum > 0);
    m_bar->raise();
}

void TranscriptView::setScroll(double y, bool byUser)
{
    const double clamped = std::round(std::clamp(y, 0.0, endOffset()));
    if (clamped == m_scrollY && !byUser)
        return;
    const bool up = clamped < m_scrollY;
    m_scrollY = clamped;
    // Any step up leaves the end: a wheel notch is shorter than the distance within which the
    // list follows it, and following would snap straight back.
    if (byUser)
        m_stick = !up && PaneGeometry::followsEnd(m_layout.contentHeight(), m_scrollY + height());
    // Rows coming into view are built before the view is drawn, so no gap shows.
    relayout(m_stick ? Follow::end : Follow::anchor);
}

void TranscriptView::scrollBy(double dy)
{
    setScroll(m_scrollY + dy, true);
}

void TranscriptView::scrollTo(double y)
{
    setScroll(y, true);
}

void TranscriptView::scrollToBottom()
{
    m_stick = true;
    relayout(Follow::end);
}

QRectF TranscriptView::rowFrame(const QUuid &id) const
{
    settle();
    const qsizetype i = m_layout.indexOf(id);
    const std::optional<PaneGeometry::CardColumn> col = column();
    if (i < 0 || !col)
        return {};
    const MessageRow *r = row(id);
    const ChatMessage *m = message(id);
    const bool user = r ? r->role() == Role::user : (m && m->role == Role::user);
    const double fitted = r && r->isLaidOut() ? r->width() : 0;
    return PaneGeometry::cardFrame(*col, user, fitted, m_layout.top(i), m_layout.row(i).height);
}

qsizetype TranscriptView::rowIndexAt(QPointF contentPoint) const
{
    const qsizetype i = m_layout.indexAt(contentPoint.y());
    if (i < 0)
        return -1;
    return rowFrame(m_layout.row(i).id).contains(contentPoint) ? i : -1;
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The composer growing over the list is no scrolling away: the end stays followed.
    relayout(Follow::end);
}

void TranscriptView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours are resolved when rows paint: another appearance is a repaint.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

// --- painting --------------------------------------------------------------------------------

bool TranscriptView::spinnerShown() const
{
    if (!m_state.streamingMessageID)
        return false;
    const QRectF frame = rowFrame(*m_state.streamingMessageID);
    return !frame.isNull() && frame.bottom() >= m_scrollY && frame.top() <= m_scrollY + height();
}

void TranscriptView::spinnerTick()
{
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    if (!m_state.streamingMessageID)
        return;
    const MessageRow *r = row(*m_state.streamingMessageID);
    const MessageRow::Part *spinner = r ? r->part(QStringLiteral("spinner")) : nullptr;
    if (!spinner)
        return;
    const QRectF frame = rowFrame(r->id());
    update(spinner->rect.translated(frame.topLeft()).translated(0, -m_scrollY).toAlignedRect().adjusted(-1, -1, 1, 1));
}

QList<QRectF> TranscriptView::highlights() const
{
    settle();
    QList<QRectF> out;
    for (const QList<Highlight> *list : {&m_persistentHighlights, &m_dragHighlights}) {
        for (const Highlight &h : *list) {
            const qsizetype i = m_layout.indexOf(h.row);
            if (i >= 0)
                out.append(h.rect.translated(0, m_layout.top(i)));
        }
    }
    return out;
}

void TranscriptView::paintEvent(QPaintEvent *event)
{
    settle();
    QPainter painter(this);
    const Appearance appearance = Theme::effectiveAppearance(this);
    const QRectF exposed = QRectF(event->rect()).translated(0, m_scrollY);
    const qsizetype first = m_layout.indexAt(exposed.top());
    const qsizetype last = m_layout.indexAt(exposed.bottom());
    bool missing = false;
    for (qsizetype i = first; i >= 0 && i <= last; ++i) {
        const QUuid &id = m_layout.row(i).id;
        MessageRow *r = row(id);
        if (!r || !r->isLaidOut()) {
            missing = true;
            continue;
        }
        const QRectF frame = rowFrame(id);
        if (!frame.intersects(exposed))
            continue;
        MessageRow::PaintState state;
        state.footerAlpha = m_footerAlpha.value(id, MessageRow::kFooterDim);
        state.spinnerStep = m_spinnerStep;
        painter.save();
        const double ratio = devicePixelRatioF();
        painter.translate(PaneGeometry::deviceAligned(frame.left(), ratio),
                          PaneGeometry::deviceAligned(frame.top() - m_scrollY, ratio));
        r->paint(painter, exposed.translated(-frame.topLeft()), appearance, state);
        painter.restore();
    }
    // The selection: the highlighted lines, and the band while it is dragged.
    const QList<QRectF> lit = highlights();
    if (!lit.isEmpty()) {
        QColor fill = Theme::color(ColorRole::selectedTextBackground, appearance);
        fill.setAlphaF(fill.alphaF() * 0.5f);
        for (const QRectF &r : lit)
            painter.fillRect(r.translated(0, -m_scrollY), fill);
    }
    if (m_selRect && !m_selRect->isEmpty()) {
        QColor stroke = Theme::vmAccent();
        stroke.setAlphaF(0.35f);
        QPen pen(stroke, 1);
        pen.setDashPattern({4, 3});
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_selRect->translated(0, -m_scrollY).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    paintFocusMark(painter, appearance);
    // A row was not ready (a paint came before its pass): the pass runs next.
    if (missing)
        schedulePass();
}
