#pragma once

#include "model/Models.h"
#include "ui/ThemeWidgets.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppStore;
class MessageCard;
class QPlainTextEdit;

// What a card reads of the store when it lays itself out and builds its footer. The card
// asks for a fresh one at every rebuild, so it always follows the store.
struct CardContext {
    double fontSize = 14;
    bool showReasoning = true;
    bool isGenerating = false;
    bool isSearching = false;
    bool isSearchThinking = false;
    std::optional<QUuid> streamingMessageID;

    [[nodiscard]] static CardContext of(const AppStore &store);
    bool operator==(const CardContext &) const = default;
};

// The chat pane's side of a card: the message actions a card hands on. The card holds its
// delegate weakly (when the delegate is a QObject, a destroyed one is never called).
class MessageCardDelegate {
public:
    virtual ~MessageCardDelegate() = default;

    // Delete the message (and what a delete takes with it, asking when that is more than one).
    virtual void cardDidDelete(MessageCard *card) = 0;
    virtual void cardDidRegenerate(MessageCard *card) = 0;
    // Continue the card's truncated answer.
    virtual void cardDidContinue(MessageCard *card) = 0;
    // Replace the message's text (and drop every later message), with a new answer when
    // `regenerate` is set. Returns whether the store took the edit: while an answer runs it
    // refuses, and the card then stays in edit mode with the typed text.
    [[nodiscard]] virtual bool cardDidEdit(MessageCard *card, const QString &newText, bool regenerate) = 0;
    // Show a short notice to the user (the pane's toast), e.g. why an edit was not saved.
    virtual void cardShowToast(MessageCard *card, const QString &text) = 0;

protected:
    MessageCardDelegate() = default;
    MessageCardDelegate(const MessageCardDelegate &) = default;
    MessageCardDelegate &operator=(const MessageCardDelegate &) = default;
};

// The view of one chat message in the card list: a tinted bubble for a user message, a
// bordered card for an answer (model header, reasoning, rendered Markdown, tool calls,
// error, sources, truncation notice, statistics), nothing for a system message. It has no
// layout of its own between rebuilds: the card list calls rebuild(width) and stacks the
// cards by the heights it returns; the card picks its own width within that limit.
class MessageCard final : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageCard)

public:
    using Clock = std::chrono::steady_clock;
    using ContextSource = std::function<CardContext()>;

    // One selected piece of text under a rubber band, in the card's coordinates.
    struct SelectionHit {
        // One rectangle per run of selected glyphs of a text view; exactly one for a table
        // row or a label.
        QList<QRectF> rects;
        QString text;
        // Top left of the first rectangle, for reading order.
        double y = 0;
        double x = 0;
    };

    static constexpr int kCopyFeedbackMs = 1500;

    // `context` is asked at every rebuild; an empty one stands for the defaults (no store).
    MessageCard(ChatMessage message, ContextSource context, QWidget *parent = nullptr);
    ~MessageCard() override;

    // A context source that reads the store while it exists (the defaults after).
    [[nodiscard]] static ContextSource contextOf(const AppStore &store);

    // The change key of a message: the card list rebuilds a card only when it changed.
    // Content, reasoning, error, model, speed, sources (count and first URL), tool calls
    // (name, status and the lengths of arguments and result) and whether it is streaming.
    [[nodiscard]] static QString signature(const ChatMessage &message, const std::optional<QUuid> &streamingMessageID);

    [[nodiscard]] const ChatMessage &message() const;
    // The key the shown message was taken with.
    [[nodiscard]] const QString &signature() const;
    // Shows another version of the message (its key changed); sets needsRelayout.
    void setMessage(ChatMessage message, QString signature);

    // The message is an answer and the chat's last message (set by the card list).
    [[nodiscard]] bool isLastAssistant() const;
    void setLastAssistant(bool last);

    // The card must be rebuilt at the next layout pass. Set by the card's own actions and by
    // the card list; the card list clears it after the rebuild.
    [[nodiscard]] bool needsRelayout() const;
    void setNeedsRelayout(bool needed);

    // The store is streaming this card's message.
    [[nodiscard]] bool streaming() const;

    void setDelegate(MessageCardDelegate *delegate);
    [[nodiscard]] MessageCardDelegate *delegate() const;

    // Lays the card out for the width available in the list, sets its size, fittedWidth,
    // lastMaxWidth and lastRebuildAt, and returns its height (0 for a system message).
    // Safe to call from inside the card's own button clicks.
    int rebuild(int width);
    // The width the last rebuild chose (0 before the first).
    [[nodiscard]] int fittedWidth() const;
    // The available width given to the last rebuild (0 before the first).
    [[nodiscard]] int lastMaxWidth() const;
    // When the last rebuild ran; the clock's epoch before the first.
    [[nodiscard]] Clock::time_point lastRebuildAt() const;

    // The pieces of text under a rectangle given in the card's coordinates, in the walk's
    // order (not sorted): per line runs of glyphs of text views, table rows joined by TAB,
    // labels whole. Hidden views and the message editor give nothing.
    [[nodiscard]] QList<SelectionHit> selectionHits(const QRectF &rect) const;

    // Local state, read by the card list and tests.
    [[nodiscard]] bool editMode() const;
    [[nodiscard]] bool expandedReasoning() const;
    [[nodiscard]] bool isToolCallExpanded(const QString &toolCallID) const;
    // The last copy succeeded less than kCopyFeedbackMs ago.
    [[nodiscard]] bool copied() const;
    // The editor while in edit mode, else null.
    [[nodiscard]] QPlainTextEdit *editor() const;
    // The row of footer buttons of the last rebuild, else null.
    [[nodiscard]] QWidget *footer() const;

public Q_SLOTS:
    // Footer actions.
    void copyMessage();
    void regenerate();
    void continueAnswer();
    void deleteMessage();
    void startEdit();
    void cancelEdit();
    void saveEdit();
    void saveEditRerun();
    // Layout-only actions.
    void toggleReasoning();
    void toggleToolCall(const QString &toolCallID);
    // Opens a source's address in the browser when it is http(s) with a host or mailto.
    void openSource(const QString &url);

Q_SIGNALS:
    // The card changed its own size (reasoning or a tool call toggled, edit mode entered or
    // left, copy feedback ended, appearance changed) and has set needsRelayout: the card
    // list lays the cards out again. Nobody connected: the flag alone stays.
    void relayoutRequested();

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;
};
