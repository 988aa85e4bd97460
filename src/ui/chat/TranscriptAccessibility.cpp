#include "ui/chat/TranscriptAccessibility.h"

#include "ui/chat/TranscriptView.h"
#include "ui/views/TextBlock.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

const QString kUserMessage = QStringLiteral("Ваше сообщение");
const QString kAnswer = QStringLiteral("Ответ модели");
const QString kAnswering = QStringLiteral("Идёт ответ");

// A part of a row: found again by the row's id and the part's place at every question, so
// it never outlives what it stands for.
class AccessiblePart final : public QAccessibleInterface,
                             public QAccessibleTextInterface,
                             public QAccessibleActionInterface {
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

    QRect rect() const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        return r && m_view ? m_view->globalRect(m_row, r->rect) : QRect();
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
        if (r->hit.kind != MessageRow::Hit::Kind::none)
            s.focusable = false;
        const QRect place = rect();
        if (m_view && !place.intersects(QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size())))
            s.offscreen = true;
        return s;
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

    // Reading: a text without a selection or cursor of its own (the pane selects across rows).
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = text(QAccessible::Value);
        const int start = std::clamp(startOffset, 0, int(all.size()));
        const int end = std::clamp(endOffset, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(text(QAccessible::Value).size()); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }
    QRect characterRect(int offset) const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (!r || !r->block || !m_view)
            return {};
        const QRectF local = r->block->characterRect(offset);
        if (local.isNull())
            return {};
        return m_view->globalRect(m_row, local.translated(r->origin));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const std::optional<MessageRow::Readable> r = readable();
        if (!r || !r->block || !m_view)
            return -1;
        const QRect origin = m_view->globalRect(m_row, QRectF(r->origin, QSizeF(1, 1)));
        return int(r->block->offsetAt(QPointF(point - origin.topLeft())));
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

// One message's row.
class AccessibleRow final : public QAccessibleInterface {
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

    bool isValid() const override { return m_view && m_view->readableIndex(m_row) >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return m_parent; }

    int childCount() const override
    {
        MessageRow *r = row();
        return r ? int(r->readable().size()) : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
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
        MessageRow *r = row();
        if (!r)
            return {};
        if (t == QAccessible::Name)
            return r->role() == Role::user ? kUserMessage : kAnswer;
        // Only while the answer really streams: a cut stream ends like any other.
        if (t == QAccessible::Description)
            return r->streaming() ? kAnswering : QString();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        MessageRow *r = row();
        return r && m_view ? m_view->globalRect(m_row, QRectF(0, 0, r->width(), r->height())) : QRect();
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        if (!isValid())
            s.invalid = true;
        return s;
    }

private:
    QPointer<TranscriptView> m_view;
    QAccessibleInterface *m_parent;
    QUuid m_row;
    mutable QList<QAccessible::Id> m_parts;
};

// The transcript: a list of its messages' rows.
class AccessibleTranscript final : public QAccessibleWidget {
public:
    explicit AccessibleTranscript(TranscriptView *view)
        : QAccessibleWidget(view, QAccessible::List, QStringLiteral("Переписка"))
    {
    }

    ~AccessibleTranscript() override
    {
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    [[nodiscard]] TranscriptView *view() const { return static_cast<TranscriptView *>(widget()); }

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

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *row = dynamic_cast<const AccessibleRow *>(child);
        return row ? int(view()->readableIndex(row->id())) : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The row at that height, found by the layout's search rather than by trying each.
        const TranscriptView *v = view();
        const QPointF content = v->toContent(v->mapFromGlobal(QPoint(x, y)));
        const qsizetype at = v->transcriptLayout().indexAt(content.y());
        if (at < 0)
            return nullptr;
        const QUuid &id = v->transcriptLayout().row(at).id;
        const QRectF frame = v->rowFrame(id);
        const qsizetype i = v->readableIndex(id);
        if (i < 0 || !v->globalRect(id, QRectF(QPointF(0, 0), frame.size())).contains(x, y))
            return nullptr;
        return child(int(i));
    }

private:
    mutable QHash<QUuid, QAccessible::Id> m_rows;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TranscriptView") && object && object->isWidgetType())
        return new AccessibleTranscript(static_cast<TranscriptView *>(object));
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

} // namespace TranscriptAccessibility
