#pragma once

#include "model/Models.h"
#include "store/StoreChange.h"
#include "ui/cards/MessageRow.h"
#include "ui/cards/RowFocus.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/TranscriptLayout.h"
#include "ui/views/SelectionHit.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class MessageEditor;
class QPlainTextEdit;
class QScrollBar;
class QVariantAnimation;
class ContentBlock;

// What the transcript shows of the store's state besides the messages.
struct TranscriptState {
    double fontSize = 14;
    bool showReasoning = true;
    bool isGenerating = false;
    bool isSearching = false;
    bool isSearchThinking = false;
    std::optional<QUuid> streamingMessageID;
    // Why an answer's web search failed, by answer id.
    QHash<QUuid, QString> searchFailures;

    bool operator==(const TranscriptState &) const = default;
};

// Where the transcript reads the chat it shows. The view asks it at every pass and keeps no
// copy of a message's text: a message is read where it lies, while it is painted or taken in.
class TranscriptSource {
public:
    virtual ~TranscriptSource() = default;
    // The chat shown, and its messages in order; null without a chat.
    [[nodiscard]] virtual std::optional<QUuid> chatID() const = 0;
    [[nodiscard]] virtual const QList<ChatMessage> *messages() const = 0;
    [[nodiscard]] virtual TranscriptState state() const = 0;

protected:
    TranscriptSource() = default;
    TranscriptSource(const TranscriptSource &) = default;
    TranscriptSource &operator=(const TranscriptSource &) = default;
};

// The chat pane's transcript: one widget that owns the viewport and paints the rows of the
// chat in the central column. Every message has a row in the layout (its height measured or
// estimated); only rows within about a screen of the view are built and laid out, the rest
// keep their height alone. It follows the end while the user has not scrolled away, keeps
// what the user reads in place when rows above change, runs the rubber-band selection across
// rows and the keys that go with it, and hands the rows' actions on as message ids.
class TranscriptView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptView)

public:
    // A drag shows a band only once it is wider or higher than this.
    static constexpr double kDragThreshold = 4;
    // Rows this far beyond the view are laid out ahead; beyond twice this they are let go.
    static constexpr double kScreensAhead = 1;

    explicit TranscriptView(QWidget *parent = nullptr);
    ~TranscriptView() override;

    void setSource(const TranscriptSource *source);
    [[nodiscard]] const TranscriptSource *source() const { return m_source; }

    // Another chat (or the first after none): every row anew, the selection gone, the end in
    // view.
    void showChat();
    // No chat: no rows.
    void clear();
    // The store announced a change; the view does work in proportion to it. The pass that
    // lays out and places the rows runs once for all the announcements of one turn of the
    // event loop (a streamed piece comes in several), or sooner when the view is asked about
    // its rows, painted or used: what it reports is always laid out.
    void changed(const StoreChange &change);
    // The font size or the reasoning display changed: every row is laid out again as it
    // comes into view.
    void displayChanged();

    // Scrolling.
    [[nodiscard]] double scrollY() const
    {
        settle();
        return m_scrollY;
    }
    [[nodiscard]] double maxScrollY() const;
    // Scrolls as the user would: whether the list follows its end is decided again.
    void scrollBy(double dy);
    void scrollTo(double y);
    void scrollToBottom();
    [[nodiscard]] bool stickToBottom() const
    {
        settle();
        return m_stick;
    }
    [[nodiscard]] QScrollBar *scrollBar() const
    {
        settle();
        return m_bar;
    }

    // Rows.
    [[nodiscard]] const TranscriptLayout &transcriptLayout() const
    {
        settle();
        return m_layout;
    }
    [[nodiscard]] std::optional<PaneGeometry::CardColumn> column() const;
    // A row's frame in the content's coordinates; a null rectangle for an unknown id.
    [[nodiscard]] QRectF rowFrame(const QUuid &id) const;
    // The built row of a message, or null while it is far from the view.
    [[nodiscard]] MessageRow *row(const QUuid &id) const;
    [[nodiscard]] qsizetype liveRowCount() const
    {
        settle();
        return qsizetype(m_rows.size());
    }
    [[nodiscard]] QList<QUuid> liveRows() const;
    // Content and widget coordinates.
    [[nodiscard]] QPointF toContent(QPointF point) const
    {
        settle();
        return point + QPointF(0, m_scrollY);
    }
    [[nodiscard]] QPointF toWidget(QPointF point) const
    {
        settle();
        return point - QPointF(0, m_scrollY);
    }
    // Row layouts and passes done so far (tests and the benchmark read them).
    [[nodiscard]] qint64 rowLayouts() const
    {
        settle();
        return m_rowLayouts;
    }
    [[nodiscard]] qint64 rowsBuilt() const
    {
        settle();
        return m_rowsBuilt;
    }
    [[nodiscard]] qint64 passes() const
    {
        settle();
        return m_passes;
    }

    // The rubber-band selection: hits in content coordinates, in reading order.
    [[nodiscard]] QList<SelectionHit> currentHits(const QRectF &rect);
    void clearRubberSelection();
    [[nodiscard]] bool hasRubberSelection() const { return m_persistentText.has_value(); }
    [[nodiscard]] std::optional<QString> persistentText() const { return m_persistentText; }
    // Copies the finished selection again; false without one or when the clipboard refused.
    [[nodiscard]] bool copyRubberSelection();
    [[nodiscard]] bool pressInProgress() const { return m_selStart.has_value(); }
    [[nodiscard]] std::optional<QRectF> band() const { return m_selRect; }
    // The highlighted rectangles now, in content coordinates.
    [[nodiscard]] QList<QRectF> highlights() const;

    // A mouse button is held: a press was seen and the platform still reports a button down.
    [[nodiscard]] bool mouseIsDown() const;
    [[nodiscard]] bool pendingRelayout() const
    {
        settle();
        return m_pendingRelayout;
    }
    [[nodiscard]] bool relayoutScheduled() const
    {
        settle();
        return m_catchUp.isActive();
    }

    // The editor of the message being edited, while one is: its text box, and the whole of
    // it with its buttons.
    [[nodiscard]] QPlainTextEdit *editor() const;
    [[nodiscard]] MessageEditor *editorBox() const;
    [[nodiscard]] std::optional<QUuid> editedMessage() const;
    // Edits are refused (the row stays in edit mode with the typed text) while this says no.
    void setEditGate(std::function<bool()> gate) { m_editGate = std::move(gate); }

    // For screen readers: the messages that have a row to read (not system ones), a row built
    // and laid out (also far from the view: it is let go of at the next pass), a place of a
    // row in global coordinates, and a row's action done as a click would do it.
    [[nodiscard]] const QList<QUuid> &readableRows() const;
    // A readable row's place among them, -1 for another id: found in a table kept until the
    // list of messages changes, so a screen reader walking a long chat asks in constant time.
    [[nodiscard]] qsizetype readableIndex(const QUuid &id) const;
    [[nodiscard]] MessageRow *readableRow(const QUuid &id);
    [[nodiscard]] QRect globalRect(const QUuid &id, const QRectF &inRow) const;
    void activate(const QUuid &id, const MessageRow::Hit &hit) { act(id, hit); }

    // The rows' actions, as a click would do them (also for tests and tools).
    void copyMessage(const QUuid &id);
    void startEdit(const QUuid &id);
    void cancelEdit();
    void saveEdit(bool regenerate);
    void toggleReasoning(const QUuid &id);
    void toggleToolCall(const QUuid &id, const QString &toolCallID);
    void copyCode(const QUuid &id, ContentBlock *block);

    // The keyboard inside the list: the part the focus mark is on (its row, which part, and
    // its top in content coordinates when it was marked).
    struct KeyFocus {
        QUuid row;
        QString identity;
        double top = 0;
    };
    [[nodiscard]] const std::optional<KeyFocus> &keyFocus() const { return m_keyFocus; }
    // Down (+1) and Up (-1): the next or previous part on screen, or a step of scrolling
    // towards it when there is none.
    void moveKeyFocus(int direction);
    // Return and Space: presses the marked part when it is on screen; false without one.
    bool pressKeyFocus();
    // The mark shows: the list has the focus, and the keyboard moved into or within it.
    [[nodiscard]] bool focusMarkShown() const;
    // The marked part's rectangles in content coordinates (empty without a mark), and what a
    // press on it does (none without a mark).
    [[nodiscard]] QList<QRectF> focusMarks();
    [[nodiscard]] MessageRow::Hit markedHit();

Q_SIGNALS:
    void deleteRequested(const QUuid &messageID);
    void regenerateRequested(const QUuid &messageID);
    void continueRequested(const QUuid &messageID);
    void editRequested(const QUuid &messageID, const QString &text, bool regenerate);
    // A short notice for the user (the pane's toast).
    void toastRequested(const QString &text);
    // Editing ended (saved or cancelled): the keyboard goes back to the composer.
    void editFinished();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Taken;
    struct Highlight {
        QUuid row;
        QRectF rect; // in the row's coordinates
    };
    enum class Follow { end, anchor };
    enum class Repaint { always, whenChanged };

    // The chat's messages.
    [[nodiscard]] const QList<ChatMessage> *messages() const;
    [[nodiscard]] const ChatMessage *message(const QUuid &id) const;
    [[nodiscard]] qsizetype messageIndex(const QUuid &id) const;
    [[nodiscard]] RowContext contextFor(const ChatMessage &message, qsizetype index) const;
    [[nodiscard]] double estimate(const ChatMessage &message) const;
    [[nodiscard]] static quint64 stampOf(const ChatMessage &message);

    // Rows.
    MessageRow &ensureRow(qsizetype index);
    void releaseRow(const QUuid &id);
    void syncRows();
    void noteChanged(const QUuid &id);
    // Brings a live row up to its message now: false when it must wait (mouse or throttle).
    bool applyPending(MessageRow &row, qsizetype index, bool mouseDown);
    // With `atEnd`, the row is the last one and the list follows its end: it is laid out up
    // from its bottom.
    void layoutRow(MessageRow &row, qsizetype index, bool atEnd = false);

    // Passes.
    void relayout(Follow follow, Repaint repaint = Repaint::always);
    // The pass the announcements of this turn call for: queued once, run at the end of the
    // turn or as soon as anything looks at the rows (settle()).
    void passDue(Repaint repaint);
    void settle() const
    {
        if (m_duePass && !m_inPass)
            const_cast<TranscriptView *>(this)->runDuePass();
    }
    void runDuePass();
    // A streaming row laid out less than the throttle's interval ago waits for the catch-up.
    [[nodiscard]] bool heldByThrottle(const MessageRow &row) const;
    // A streamed piece that changes nothing the view shows until the catch-up pass: only the
    // streaming row took new text, and the throttle holds it back. Notes it as waiting.
    bool pieceHeldBack(const StoreChange &change, const QUuid &chat);
    [[nodiscard]] double endOffset() const;
    [[nodiscard]] MessageRow *liveRow(const QUuid &id) const;
    [[nodiscard]] QList<QUuid> liveIds() const;
    void keepInPlace(const TranscriptLayout::Anchor &anchor);
    void schedulePass();
    void updateScrollBar();
    void setScroll(double y, bool byUser);
    void placeWidgets();
    void placeEditor();
    void placeSideBars();
    [[nodiscard]] qsizetype rowIndexAt(QPointF contentPoint) const;

    // Input.
    void mouseWentDown(QObject *receiver);
    void mouseWentUp();
    [[nodiscard]] bool selectionKeysApply() const;
    bool selectionKey(QKeyEvent *event, bool shortcutOverride);
    bool sideBarWheel(QObject *watched, QWheelEvent *event);
    void hover(QPointF widgetPoint);
    void fadeFooter(const QUuid &id, double to);
    void act(const QUuid &id, const MessageRow::Hit &hit);
    void finishEditor();
    void spinnerTick();

    // The keyboard's focus mark.
    struct Located {
        QUuid row;
        QRectF frame; // the row's, in content coordinates
        RowFocus::Target target;
        [[nodiscard]] QRectF bounds() const { return target.bounds().translated(frame.topLeft()); }
    };
    [[nodiscard]] QRectF viewRect() const;
    // The reachable parts of the rows that meet `area` (content coordinates), in order.
    [[nodiscard]] QList<Located> targetsNear(const QRectF &area);
    [[nodiscard]] std::optional<Located> locateKeyFocus();
    void setKeyFocus(const Located &at, bool reveal);
    void revealKeyFocus(const Located &at);
    // Scrolls as little as brings a row (when it fits) and a part of it (`part`) into view;
    // both in content coordinates.
    void reveal(const QRectF &rowFrame, const QRectF &part);
    bool scrollMarkedBlock(int direction);
    // After the list changed: a mark whose message went moves to a part near its place.
    void keepKeyFocus();
    bool keyFocusKey(QKeyEvent *event);
    void paintFocusMark(QPainter &painter, Appearance appearance);
    [[nodiscard]] bool spinnerShown() const;

    struct UuidHash {
        size_t operator()(const QUuid &id) const noexcept { return qHash(id); }
    };
    [[nodiscard]] Taken *takenOf(const QUuid &id) const;

    const TranscriptSource *m_source = nullptr;
    TranscriptLayout m_layout;
    std::unordered_map<QUuid, std::unique_ptr<MessageRow>, UuidHash> m_rows;
    std::unordered_map<QUuid, std::unique_ptr<Taken>, UuidHash> m_taken;
    // The states of rows let go of (what the user opened, the edit in progress).
    QHash<QUuid, RowState> m_states;
    // Rows whose message changed since they took it, and when each was last laid out.
    QSet<QUuid> m_pending;
    TranscriptState m_state;
    double m_columnWidth = 0;

    double m_scrollY = 0;
    bool m_stick = true;
    QScrollBar *m_bar = nullptr;
    bool m_settingBar = false;
    bool m_inPass = false;
    bool m_passQueued = false;
    // A pass is called for by announcements and has not run yet; it repaints all.
    bool m_duePass = false;
    bool m_dueRepaint = false;
    bool m_dueQueued = false;
    // Runs that pass before any event reaches the view.
    QObject *m_passFilter = nullptr;

    bool m_mouseIsDown = false;
    bool m_pendingRelayout = false;
    QTimer m_catchUp;
    QTimer m_spinner;
    int m_spinnerStep = 0;

    // Selection.
    std::optional<QPointF> m_selStart;
    std::optional<QRectF> m_selRect;
    QList<Highlight> m_dragHighlights;
    QList<Highlight> m_persistentHighlights;
    std::optional<QString> m_persistentText;

    // A press on a part that acts on its release (a button) or at once (a link).
    struct Press {
        QUuid row;
        MessageRow::Hit hit;
    };
    std::optional<Press> m_press;

    // Hover: the row under the pointer and the footers' fades.
    std::optional<QUuid> m_hovered;
    QHash<QUuid, double> m_footerAlpha;
    QHash<QUuid, QPointer<QVariantAnimation>> m_fades;
    bool m_handCursor = false;

    // The keyboard's mark, and whether it shows (not after a click).
    std::optional<KeyFocus> m_keyFocus;
    bool m_showFocus = false;

    // Editing.
    std::optional<QUuid> m_edited;
    QPointer<MessageEditor> m_editBox;
    QPointer<QPlainTextEdit> m_editor;
    std::function<bool()> m_editGate;

    // Side scroll bars of wide code and tables on screen, by the block they scroll.
    struct SideBar {
        QPointer<QScrollBar> bar;
        QUuid row;
        ContentBlock *block = nullptr;
    };
    QList<SideBar> m_sideBars;

    // The readable rows and their places, made when first asked for after the list changed.
    struct Readable {
        QList<QUuid> ids;
        QHash<QUuid, qsizetype> index;
        qsizetype messages = -1;
    };
    void forgetReadable() { m_readable.reset(); }
    [[nodiscard]] const Readable &readable() const;
    mutable std::optional<Readable> m_readable;

    qint64 m_rowLayouts = 0;
    qint64 m_rowsBuilt = 0;
    qint64 m_passes = 0;
};
