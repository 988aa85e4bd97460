#include "ui/chat/TranscriptAccessibility.h"

#include "ui/chat/MessageEditor.h"
#include "ui/chat/TranscriptView.h"
#include "ui/views/TextBlock.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

const QString kListName = QStringLiteral("Переписка");
const QString kUserMessage = QStringLiteral("Ваше сообщение");
const QString kAnswer = QStringLiteral("Ответ модели");
const QString kAnswering = QStringLiteral("Идёт ответ");

// Also hears what the transcript tells screen readers (tests; Qt drops every event while no
// reader listens, and some platforms have none).
std::function<void(QAccessibleEvent *)> g_tap;

void tell(QAccessibleEvent *event)
{
    if (g_tap)
        g_tap(event);
    QAccessible::updateAccessibility(event);
}

[[nodiscard]] bool listened()
{
    return QAccessible::isActive() || g_tap;
}

// A streamed answer is told to screen readers at most this often: each time what arrived
// since, in one insertion.
constexpr int kTellEveryMs = 350;

// Screen readers take places in the screen's pixels; Qt's widgets give them in its own
// (logical) ones, which differ when the program is scaled (QT_SCALE_FACTOR=2). A screen's
// logical and pixel geometries share their top-left corner.
QRect toScreenPixels(const QRect &logical, const QWidget *widget)
{
    const QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen || logical.isNull())
        return logical;
    const qreal ratio = screen->devicePixelRatio();
    if (qFuzzyCompare(ratio, 1.0))
        return logical;
    const QPointF origin = screen->geometry().topLeft();
    const QPointF topLeft = origin + (QPointF(logical.topLeft()) - origin) * ratio;
    return QRect(topLeft.toPoint(), (QSizeF(logical.size()) * ratio).toSize());
}

QPoint fromScreenPixels(QPoint pixels, const QWidget *widget)
{
    const QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        return pixels;
    const qreal ratio = screen->devicePixelRatio();
    if (qFuzzyCompare(ratio, 1.0))
        return pixels;
    const QPointF origin = screen->geometry().topLeft();
    return (origin + (QPointF(pixels) - origin) / ratio).toPoint();
}

// The same part of a row: what a press on it does.
bool sameHit(const MessageRow::Hit &a, const MessageRow::Hit &b)
{
    using K = MessageRow::Hit::Kind;
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case K::none:
        return false;
    case K::footer:
        return a.button == b.button;
    case K::toolRow:
    case K::source:
        return a.key == b.key;
    case K::link:
        return a.url == b.url;
    case K::copyCode:
        return a.block == b.block;
    case K::reasoningToggle:
        return true;
    }
    return false;
}

class AccessibleTranscript;
AccessibleTranscript *transcriptOf(TranscriptView *view);

// The text of a row as a screen reader reads it whole: a question as typed, an answer as
// rendered (each block's text on its own line). A row far from the view, or asked `fresh`
// (the row shown may not have taken its message's last piece yet), is read from its message
// without being kept.
const ChatMessage *messageOf(TranscriptView *view, const QUuid &id)
{
    const QList<ChatMessage> *messages = view->source() ? view->source()->messages() : nullptr;
    // The row asked about is nearly always the chat's last (a streamed answer).
    for (qsizetype i = messages ? messages->size() - 1 : -1; i >= 0; --i) {
        if (messages->at(i).id == id)
            return &messages->at(i);
    }
    return nullptr;
}

QStringList blockTexts(RowContent &content, qsizetype from = 0, qsizetype to = std::numeric_limits<qsizetype>::max())
{
    QStringList out;
    for (const auto &[kind, text] : content.readableBlocks(from, to)) {
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

// The row shown, or one made for the moment from its message.
MessageRow *readingRow(TranscriptView *view, const ChatMessage &message, bool fresh,
                       std::unique_ptr<MessageRow> &temporary)
{
    if (MessageRow *row = fresh ? nullptr : view->row(message.id))
        return row;
    temporary = std::make_unique<MessageRow>(message, RowContext{});
    return temporary.get();
}

QString readingText(TranscriptView *view, const QUuid &id, bool fresh = false)
{
    const ChatMessage *message = messageOf(view, id);
    if (!message || message->role == Role::system)
        return {};
    if (message->role == Role::user)
        return message->content;
    std::unique_ptr<MessageRow> temporary;
    return blockTexts(readingRow(view, *message, fresh, temporary)->content()).join(u'\n');
}

// The text of an answer being streamed, as readingText gives it, read again from its last
// blocks only: while text is added at its end, the blocks before its last two stay as they
// were (the row's own parsing holds to that), so what they read is kept.
class StreamReading {
public:
    void reset() { *this = StreamReading(); }

    QString text(TranscriptView *view, const QUuid &id, bool fresh)
    {
        const ChatMessage *message = messageOf(view, id);
        if (!message || message->role != Role::assistant)
            return readingText(view, id, fresh);
        std::unique_ptr<MessageRow> temporary;
        RowContent &content = readingRow(view, *message, fresh, temporary)->content();
        // Kept only while the message still begins with what the kept blocks were read from.
        if (m_blocks > content.blockCount() || !message->content.startsWith(m_source))
            reset();
        const qsizetype settled = std::max<qsizetype>(0, content.blockCount() - 2);
        if (settled > m_blocks) {
            m_parts.append(blockTexts(content, m_blocks, settled));
            m_blocks = settled;
            m_source = message->content.left(content.blockStart(settled));
            m_joined = m_parts.join(u'\n');
        }
        const QStringList tail = blockTexts(content, m_blocks);
        if (m_parts.isEmpty() || tail.isEmpty())
            return m_joined + tail.join(u'\n');
        return m_joined + u'\n' + tail.join(u'\n');
    }

private:
    qsizetype m_blocks = 0;
    QString m_source;
    QStringList m_parts;
    QString m_joined;
};

// Reading a text that has no cursor or selection of its own (the pane selects across rows):
// its characters from the text it stands for, read whole.
class ReadOnlyText : public QAccessibleTextInterface {
public:
    [[nodiscard]] virtual QString wholeText() const = 0;

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = wholeText();
        const int start = std::clamp(startOffset, 0, int(all.size()));
        const int end = std::clamp(endOffset, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(wholeText().size()); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }
};

// A part of a row: found again by the row's id and the part's place at every question, so
// it never outlives what it stands for.
class AccessiblePart final : public QAccessibleInterface, public ReadOnlyText, public QAccessibleActionInterface {
public:
    AccessiblePart(TranscriptView *view, QAccessibleInterface *parent, QUuid row, int index)
        : m_view(view)
        , m_parent(parent)
        , m_row(std::move(row))
        , m_index(index)
    {
    }

    [[nodiscard]] std::optional<MessageRow::Readable> readable() const
    {
        if (!m_view)
            return std::nullopt;
        MessageRow *row = m_view->readableRow(m_row);
        if (!row)
            return std::nullopt;
        const QList<MessageRow::Readable> parts = row->readable();
        if (m_index >= parts.size())
            return std::nullopt;
        return parts.at(m_index);
    }

    bool isValid() const override { return readable().has_value(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return m_parent; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (!r)
            return {};
        switch (t) {
        case QAccessible::Name:
            return r->name;
        case QAccessible::Value:
            return r->text;
        case QAccessible::Description:
            return r->role == QAccessible::Link ? r->text : QString();
        default:
            return {};
        }
    }

    [[nodiscard]] QRect logicalRect(const QRectF &inRow) const
    {
        return m_view ? m_view->globalRect(m_row, inRow) : QRect();
    }

    QRect rect() const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        return r ? toScreenPixels(logicalRect(r->rect), m_view) : QRect();
    }

    QAccessible::Role role() const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        return r ? r->role : QAccessible::NoRole;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const std::optional<MessageRow::Readable> r = readable();
        if (!r) {
            s.invalid = true;
            return s;
        }
        s.readOnly = true;
        if (r->block) {
            s.multiLine = true;
            s.selectableText = true;
        }
        if (r->hit.kind != MessageRow::Hit::Kind::none) {
            // The arrows reach it; it has the focus while the list's mark is on it.
            s.focusable = true;
            s.focused = m_view && m_view->hasFocus() && m_view->focusMarkShown() && isMarked(*r);
        }
        const QRect place = logicalRect(r->rect);
        if (m_view && !place.intersects(QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size())))
            s.offscreen = true;
        return s;
    }

    [[nodiscard]] bool isMarked(const MessageRow::Readable &r) const
    {
        const std::optional<TranscriptView::KeyFocus> &mark = m_view->keyFocus();
        return mark && mark->row == m_row && sameHit(r.hit, m_view->markedHit());
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (type == QAccessible::TextInterface && r && r->block)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::ActionInterface && r && r->hit.kind != MessageRow::Hit::Kind::none)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    using QAccessibleInterface::text;
    using ReadOnlyText::text;
    QString wholeText() const override { return text(QAccessible::Value); }
    QRect characterRect(int offset) const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (!r || !r->block || !m_view)
            return {};
        const QRectF local = r->block->characterRect(offset);
        if (local.isNull())
            return {};
        return toScreenPixels(logicalRect(local.translated(r->origin)), m_view);
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (!r || !r->block || !m_view)
            return -1;
        const QRect origin = logicalRect(QRectF(r->origin, QSizeF(1, 1)));
        return int(r->block->offsetAt(QPointF(fromScreenPixels(point, m_view) - origin.topLeft())));
    }

    // Pressing a button or a link, as a click would.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (name != pressAction() || !r || !m_view)
            return;
        if (r->hit.kind == MessageRow::Hit::Kind::link) {
            // A link row: open it as a click on it would.
            MessageRow::Hit hit = r->hit;
            hit.kind = MessageRow::Hit::Kind::source;
            hit.key = r->text;
            m_view->activate(m_row, hit);
            return;
        }
        m_view->activate(m_row, r->hit);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<TranscriptView> m_view;
    QAccessibleInterface *m_parent;
    QUuid m_row;
    int m_index;
};

// One message's row. Its text is the message's (for the insertions of a streamed answer).
class AccessibleRow final : public QAccessibleInterface, public ReadOnlyText {
public:
    AccessibleRow(TranscriptView *view, QAccessibleInterface *parent, QUuid row)
        : m_view(view)
        , m_parent(parent)
        , m_row(std::move(row))
    {
    }

    ~AccessibleRow() override
    {
        for (const QAccessible::Id id : std::as_const(m_parts))
            QAccessible::deleteAccessibleInterface(id);
    }

    [[nodiscard]] MessageRow *row() const { return m_view ? m_view->readableRow(m_row) : nullptr; }
    [[nodiscard]] const QUuid &id() const { return m_row; }
    // Still valid while its removal is told, so readers can match it to what they cached.
    void setLeaving() { m_leaving = true; }

    bool isValid() const override { return m_view && (m_leaving || m_view->readableIndex(m_row) >= 0); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return m_parent; }

    // The editor of this row's message, while it is being edited.
    [[nodiscard]] QAccessibleInterface *editor() const
    {
        if (m_leaving || !m_view || m_view->editedMessage() != m_row || !m_view->editorBox())
            return nullptr;
        return QAccessible::queryAccessibleInterface(m_view->editorBox());
    }

    [[nodiscard]] int partCount() const
    {
        if (m_leaving)
            return 0;
        MessageRow *r = row();
        return r ? int(r->readable().size()) : 0;
    }

    int childCount() const override { return partCount() + (editor() ? 1 : 0); }

    QAccessibleInterface *child(int index) const override
    {
        const int parts = partCount();
        if (index == parts)
            return editor();
        if (index < 0 || index >= parts)
            return nullptr;
        while (m_parts.size() <= index)
            m_parts.append(QAccessible::registerAccessibleInterface(
                new AccessiblePart(m_view, const_cast<AccessibleRow *>(this), m_row, int(m_parts.size()))));
        return QAccessible::accessibleInterface(m_parts.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (qsizetype i = 0; i < m_parts.size(); ++i) {
            if (QAccessible::accessibleInterface(m_parts.at(i)) == child)
                return int(i);
        }
        if (child && child == editor())
            return partCount();
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *c = child(i);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        MessageRow *r = m_leaving ? nullptr : row();
        if (!r)
            return {};
        if (t == QAccessible::Name)
            return r->role() == Role::user ? kUserMessage : kAnswer;
        // Only while the answer really streams: a cut stream ends like any other.
        if (t == QAccessible::Description)
            return streaming() ? kAnswering : QString();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    // Where the row stands, without building it: a reader asking every row of a long chat
    // for its place and state lays none of them out.
    [[nodiscard]] QRect logicalRect() const
    {
        if (m_leaving || !m_view)
            return {};
        const QRectF frame = m_view->rowFrame(m_row);
        return frame.isNull() ? QRect() : m_view->globalRect(m_row, QRectF(QPointF(0, 0), frame.size()));
    }

    [[nodiscard]] bool streaming() const
    {
        const TranscriptSource *source = m_view && !m_leaving ? m_view->source() : nullptr;
        return source && source->state().streamingMessageID == m_row;
    }

    QRect rect() const override { return toScreenPixels(logicalRect(), m_view); }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // A row off the view is not showing (its place is still known).
        const QRect place = logicalRect();
        if (m_view && !place.intersects(QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size())))
            s.offscreen = true;
        if (streaming())
            s.busy = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return nullptr;
    }

    // The row's text, read whole.
    using QAccessibleInterface::text;
    using ReadOnlyText::text;
    QString wholeText() const override { return m_leaving || !m_view ? QString() : readingText(m_view, m_row); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }

private:
    QPointer<TranscriptView> m_view;
    QAccessibleInterface *m_parent;
    QUuid m_row;
    bool m_leaving = false;
    mutable QList<QAccessible::Id> m_parts;
};

// The transcript: a list of its messages' rows. It tells screen readers of what changes:
// rows that come and go, a streamed answer's text as it arrives and its end, another chat.
class AccessibleTranscript final : public QAccessibleWidget {
public:
    explicit AccessibleTranscript(TranscriptView *view)
        : QAccessibleWidget(view, QAccessible::List, kListName)
    {
        m_tell.setSingleShot(true);
        m_tell.setInterval(kTellEveryMs);
        QObject::connect(&m_tell, &QTimer::timeout, view, [this] { tellStreamed(); });
        m_known = view->readableRows();
    }

    ~AccessibleTranscript() override
    {
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    [[nodiscard]] TranscriptView *view() const { return static_cast<TranscriptView *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // The pane names the list after the chat it shows.
        if (t == QAccessible::Name)
            return view()->accessibleName().isEmpty() ? kListName : view()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    QRect rect() const override { return toScreenPixels(QAccessibleWidget::rect(), view()); }

    int childCount() const override { return int(view()->readableRows().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QUuid> &rows = view()->readableRows();
        if (index < 0 || index >= rows.size())
            return nullptr;
        const QUuid &id = rows.at(index);
        auto it = m_rows.find(id);
        if (it != m_rows.end()) {
            QAccessibleInterface *known = QAccessible::accessibleInterface(*it);
            if (known && known->isValid())
                return known;
            QAccessible::deleteAccessibleInterface(*it);
            m_rows.erase(it);
        }
        const QAccessible::Id made = QAccessible::registerAccessibleInterface(
            new AccessibleRow(view(), const_cast<AccessibleTranscript *>(this), id));
        m_rows.insert(id, made);
        return QAccessible::accessibleInterface(made);
    }

    [[nodiscard]] AccessibleRow *rowInterface(const QUuid &id) const
    {
        const qsizetype i = view()->readableIndex(id);
        return i < 0 ? nullptr : static_cast<AccessibleRow *>(child(int(i)));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *row = dynamic_cast<const AccessibleRow *>(child);
        return row ? int(view()->readableIndex(row->id())) : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The row at that height, found by the layout's search rather than by trying each.
        TranscriptView *v = view();
        const QPoint logical = fromScreenPixels(QPoint(x, y), v);
        const QPointF content = v->toContent(v->mapFromGlobal(logical));
        const qsizetype at = v->transcriptLayout().indexAt(content.y());
        if (at < 0)
            return nullptr;
        const QUuid &id = v->transcriptLayout().row(at).id;
        const QRectF frame = v->rowFrame(id);
        const qsizetype i = v->readableIndex(id);
        if (i < 0 || !v->globalRect(id, QRectF(QPointF(0, 0), frame.size())).contains(logical))
            return nullptr;
        return child(int(i));
    }

    // --- what changed ----------------------------------------------------------------------

    // Another chat: the rows readers know of go, the ones on screen come.
    void chatShown()
    {
        forgetKnownRows();
        m_known = view()->readableRows();
        m_streaming.reset();
        m_reading.reset();
        m_told.clear();
        m_tell.stop();
        tellRowsOnScreen();
        stateChanged();
    }

    void cleared()
    {
        forgetKnownRows();
        m_known.clear();
        m_streaming.reset();
        m_reading.reset();
        m_tell.stop();
    }

    // The list of messages changed: the rows that went and came.
    void listChanged()
    {
        const QList<QUuid> now = view()->readableRows();
        const QSet<QUuid> before(m_known.begin(), m_known.end());
        const QSet<QUuid> after(now.begin(), now.end());
        for (const QUuid &id : std::as_const(m_known)) {
            if (!after.contains(id))
                tellRemoved(id);
        }
        m_known = now;
        for (const QUuid &id : now) {
            if (before.contains(id))
                continue;
            if (AccessibleRow *row = rowInterface(id)) {
                QAccessibleEvent created(row, QAccessible::ObjectCreated);
                tell(&created);
            }
        }
    }

    // The store's state may have changed: a stream that started or ended.
    void stateChanged()
    {
        const TranscriptSource *source = view()->source();
        const std::optional<QUuid> now = source ? source->state().streamingMessageID : std::nullopt;
        if (now != m_streaming) {
            if (m_streaming)
                tellEnded(*m_streaming);
            m_streaming = now;
            m_reading.reset();
            m_told = now ? m_reading.text(view(), *now, false) : QString();
            m_tell.stop();
            if (now) {
                if (AccessibleRow *row = rowInterface(*now)) {
                    QAccessible::State busy;
                    busy.busy = true;
                    QAccessibleStateChangeEvent started(row, busy);
                    tell(&started);
                    QAccessibleEvent described(row, QAccessible::DescriptionChanged);
                    tell(&described);
                }
            }
        }
        if (m_streaming && !m_tell.isActive())
            m_tell.start();
    }

private:
    void tellRowsOnScreen()
    {
        TranscriptView *v = view();
        const QRect shown(v->mapToGlobal(QPoint(0, 0)), v->size());
        const QList<QUuid> &rows = v->readableRows();
        const qsizetype first = v->transcriptLayout().indexAt(v->scrollY());
        for (qsizetype i = std::max<qsizetype>(0, first); i < v->transcriptLayout().size(); ++i) {
            const QUuid &id = v->transcriptLayout().row(i).id;
            const QRectF frame = v->rowFrame(id);
            if (frame.top() > v->scrollY() + v->height())
                break;
            if (v->readableIndex(id) < 0 || !v->globalRect(id, QRectF(QPointF(0, 0), frame.size())).intersects(shown))
                continue;
            if (AccessibleRow *row = rowInterface(id)) {
                QAccessibleEvent created(row, QAccessible::ObjectCreated);
                tell(&created);
            }
        }
        (void)rows;
    }

    // Only rows a reader asked for have a place it can have cached: those are told of.
    void tellRemoved(const QUuid &id)
    {
        const auto it = m_rows.find(id);
        if (it == m_rows.end())
            return;
        if (auto *row = static_cast<AccessibleRow *>(QAccessible::accessibleInterface(*it))) {
            row->setLeaving();
            QAccessibleEvent destroyed(row, QAccessible::ObjectDestroyed);
            tell(&destroyed);
        }
        QAccessible::deleteAccessibleInterface(*it);
        m_rows.erase(it);
    }

    void forgetKnownRows()
    {
        const QList<QUuid> ids = m_rows.keys();
        for (const QUuid &id : ids)
            tellRemoved(id);
    }

    // What arrived of the streamed answer since it was last told, in one insertion (or, when
    // the rendering changed what was told already, one replacement of its end).
    void tellText(const QUuid &id, bool fresh = false)
    {
        AccessibleRow *row = rowInterface(id);
        if (!row)
            return;
        const QString now = m_reading.text(view(), id, fresh);
        if (now == m_told)
            return;
        qsizetype same = 0;
        const qsizetype shorter = std::min(now.size(), m_told.size());
        while (same < shorter && now.at(same) == m_told.at(same))
            ++same;
        if (same == m_told.size()) {
            QAccessibleTextInsertEvent inserted(row, int(same), now.mid(same));
            tell(&inserted);
        } else {
            QAccessibleTextUpdateEvent updated(row, int(same), m_told.mid(same), now.mid(same));
            tell(&updated);
        }
        m_told = now;
    }

    void tellStreamed()
    {
        if (m_streaming && listened())
            tellText(*m_streaming);
    }

    void tellEnded(const QUuid &id)
    {
        // The whole answer, also the pieces its row takes only after the stream's end.
        tellText(id, true);
        AccessibleRow *row = rowInterface(id);
        if (!row)
            return;
        QAccessible::State busy;
        busy.busy = true;
        QAccessibleStateChangeEvent ended(row, busy);
        tell(&ended);
        QAccessibleEvent described(row, QAccessible::DescriptionChanged);
        tell(&described);
    }

    mutable QHash<QUuid, QAccessible::Id> m_rows;
    // The readable rows when last told, the answer streaming and its text told so far.
    QList<QUuid> m_known;
    std::optional<QUuid> m_streaming;
    QString m_told;
    StreamReading m_reading;
    QTimer m_tell;
};

// The editor of a message being edited: a child of the transcript's widget, but read as a
// part of its row.
class AccessibleEditor final : public QAccessibleWidget {
public:
    explicit AccessibleEditor(MessageEditor *editor)
        : QAccessibleWidget(editor, QAccessible::Grouping)
    {
    }

    QAccessibleInterface *parent() const override
    {
        auto *view = qobject_cast<TranscriptView *>(widget()->parentWidget());
        if (view && view->editedMessage()) {
            if (AccessibleTranscript *list = transcriptOf(view)) {
                if (AccessibleRow *row = list->rowInterface(*view->editedMessage()))
                    return row;
            }
        }
        return QAccessibleWidget::parent();
    }

    QRect rect() const override { return toScreenPixels(QAccessibleWidget::rect(), widget()); }
};

AccessibleTranscript *transcriptOf(TranscriptView *view)
{
    return view ? dynamic_cast<AccessibleTranscript *>(QAccessible::queryAccessibleInterface(view)) : nullptr;
}

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("TranscriptView"))
        return new AccessibleTranscript(static_cast<TranscriptView *>(object));
    if (className == QLatin1String("MessageEditor"))
        return new AccessibleEditor(static_cast<MessageEditor *>(object));
    return nullptr;
}

} // namespace

namespace TranscriptAccessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

void viewChanged(TranscriptView *view, Change change)
{
    // Nothing is computed for screen readers while none listens.
    if (!listened())
        return;
    AccessibleTranscript *list = transcriptOf(view);
    if (!list)
        return;
    switch (change) {
    case Change::chatShown:
        list->chatShown();
        return;
    case Change::cleared:
        list->cleared();
        return;
    case Change::listChanged:
        list->listChanged();
        list->stateChanged();
        return;
    case Change::updated:
        list->stateChanged();
        return;
    }
}

void focusMoved(TranscriptView *view, const QUuid &, const MessageRow::Hit &)
{
    if (!listened())
        return;
    // Told once control returns: the list's own focus event, sent after its focus-in, would
    // otherwise come after the part's and take the focus back for the list.
    QPointer<TranscriptView> guard(view);
    QTimer::singleShot(0, view, [guard] {
        TranscriptView *v = guard;
        if (!v || !v->hasFocus() || !v->keyFocus())
            return;
        AccessibleTranscript *list = transcriptOf(v);
        AccessibleRow *row = list ? list->rowInterface(v->keyFocus()->row) : nullptr;
        if (!row)
            return;
        for (int i = 0; i < row->partCount(); ++i) {
            QAccessibleInterface *part = row->child(i);
            if (part && part->state().focused) {
                QAccessibleEvent focused(part, QAccessible::Focus);
                tell(&focused);
                return;
            }
        }
    });
}

void setTap(std::function<void(QAccessibleEvent *)> tap)
{
    g_tap = std::move(tap);
}

} // namespace TranscriptAccessibility
