#pragma once

#include "model/Enums.h"
#include "store/StoreChange.h"
#include "ui/cards/MessageCard.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/PaneViews.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AppStore;
class QScrollArea;
class QScrollBar;
class ComposerController;
class TopBar;
struct Conversation;

// The chat pane: the top bar, the list of message cards of the selected chat, the attachment
// strip and the composer, or the welcome screen while no chat is selected. It follows the
// store through its change announcements and changes it only through the store's operations.
//
// Seams for the rest of the window:
// - current(): the live pane (the application delegate reaches the pickers through it).
// - showToast(): the pane's one way of showing a short confirmation or refusal.
// - presentFilePicker() / presentFolderPicker(): the attachment pickers (the composer's).
// - composerBox() and attachmentsStrip() are the areas above the pane's foot; their height is
//   their widget's sizeHint().height() (the box clamped to 46..220), and a change is picked up
//   when the widget calls updateGeometry().
class CardsContainer;
class QKeyEvent;

class ChatContainerViewController final : public QWidget, public MessageCardDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatContainerViewController)

public:
    explicit ChatContainerViewController(AppStore &store, QWidget *parent = nullptr);
    ~ChatContainerViewController() override;

    // The pane that exists now, or null; never owned by the caller.
    [[nodiscard]] static ChatContainerViewController *current();

    // A short message in a pill near the top of the pane; returns at once.
    void showToast(const QString &text);
    // Opens the file picker (files and folders, several at once) without blocking; the
    // chosen files become attachments with that recognition mode.
    void presentFilePicker(RecognitionMode mode, bool explicitMode);
    // Opens the folder picker without blocking; the folder's documents become attachments.
    void presentFolderPicker(bool explicitMode);

    // Brings the pane in line with the store, doing work in proportion to what changed.
    void refresh(const StoreChange &change = StoreChange::all());

    [[nodiscard]] AppStore &store() const { return m_store; }

    [[nodiscard]] TopBar *topBar() const { return m_topBar; }
    [[nodiscard]] QScrollArea *scroll() const { return m_scroll; }
    [[nodiscard]] CardsContainer *cardsContainer() const { return m_cardsContainer; }
    [[nodiscard]] QWidget *attachmentsStrip() const { return m_attachmentsStrip; }
    [[nodiscard]] QWidget *composerBox() const { return m_composerBox; }
    [[nodiscard]] QWidget *welcomeView() const { return m_welcomeView; }
    // Typing, sending, attachments and the recognition before sending.
    [[nodiscard]] ComposerController *composer() const { return m_composer; }
    [[nodiscard]] std::optional<QUuid> lastChatID() const { return m_lastChatID; }

    // --- the card list -----------------------------------------------------------------
    // Rebuilds the cards that need it and stacks them in the central column.
    void layoutCards();
    void scrollToBottom();
    [[nodiscard]] MessageCard *card(const QUuid &messageID) const { return m_cards.value(messageID); }
    [[nodiscard]] const QList<QUuid> &cardOrder() const { return m_cardOrder; }
    [[nodiscard]] bool stickToBottom() const { return m_stickToBottom; }
    [[nodiscard]] bool relayoutScheduled() const { return m_relayoutScheduled; }
    // A button is held: a press was seen and the platform still reports a button down.
    [[nodiscard]] bool mouseIsDown() const;
    [[nodiscard]] bool pendingRelayout() const { return m_pendingRelayout; }
    // Card rebuilds done by layout passes so far (tests and the benchmark read it).
    [[nodiscard]] qint64 cardRebuilds() const { return m_cardRebuilds; }
    // Cards wait to be built (they are out of view; the background builder is queued).
    [[nodiscard]] bool cardsWaiting() const { return m_cardsWaiting; }

    // MessageCardDelegate
    void cardDidDelete(MessageCard *card) override;
    void cardDidRegenerate(MessageCard *card) override;
    void cardDidContinue(MessageCard *card) override;
    bool cardDidEdit(MessageCard *card, const QString &newText, bool regenerate) override;
    void cardShowToast(MessageCard *card, const QString &text) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildViews();
    void layoutPane();
    [[nodiscard]] const Conversation *selectedChat() const;
    void showWelcome();
    void hideWelcome();
    void chatSwitched(const Conversation &chat);
    void showKeyringProblem(const QString &problem, bool announce);

    // The card list (ChatCards.cpp).
    void rebuildCards(const Conversation &chat);
    void updateCards(const Conversation &chat, const StoreChange &change);
    void syncAllCards(const Conversation &chat);
    void syncCard(const ChatMessage &message, qsizetype index, qsizetype lastIndex);
    MessageCard *makeCard(const ChatMessage &message, bool isLastAssistant);
    void removeCard(MessageCard *card);
    void clearCards();
    void scheduleDeferredRelayout();
    void scheduleBackgroundBuild();
    void buildInBackground();
    [[nodiscard]] double estimatedHeight(MessageCard *card, double available);
    [[nodiscard]] PaneGeometry::RebuildDecision decide(MessageCard *card, double available, bool mouseDown) const;
    // Rebuilds the card when its decision says so now; true when it did.
    bool applyDecision(MessageCard *card, double available, bool mouseDown);
    void boundsChanged();
    void viewportResized();
    void displaySettingsChanged();
    void deleteNow(const QList<QUuid> &ids);

    // Application-wide mouse and keys (ChatCards.cpp).
    void mouseWentDown(QObject *receiver);
    void mouseWentUp();
    [[nodiscard]] bool selectionKeysApply() const;
    bool selectionKey(QKeyEvent *event, bool shortcutOverride);

    // Top-bar actions.
    void toggleSearch();
    void modeChanged(int segment);
    void copyConversation();
    void selectModel(const QUuid &providerID, const QString &modelID);
    void refreshModelsAction();

    AppStore &m_store;

    TopBar *m_topBar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QScrollBar *m_scroller = nullptr;
    CardsContainer *m_cardsContainer = nullptr;
    QWidget *m_attachmentsStrip = nullptr;
    ComposerController *m_composer = nullptr;
    QWidget *m_composerBox = nullptr;
    QWidget *m_welcomeView = nullptr;

    std::optional<QUuid> m_lastChatID;
    bool m_stickToBottom = true;

    QHash<QUuid, MessageCard *> m_cards;
    QList<QUuid> m_cardOrder;
    // Where each message stood in its chat at the last full pass: a streamed delta finds its
    // message without a walk over the chat.
    QHash<QUuid, qsizetype> m_messageIndex;
    std::optional<QUuid> m_streamingID;
    bool m_generating = false;
    bool m_mouseIsDown = false;
    bool m_pendingRelayout = false;
    bool m_relayoutScheduled = false;
    qint64 m_cardRebuilds = 0;
    bool m_inLayout = false;
    // Cards still to be built by the background builder, which is queued.
    bool m_cardsWaiting = false;
    bool m_buildScheduled = false;
    // Guessed heights of cards not built yet, with the width they were guessed for.
    QHash<const MessageCard *, std::pair<double, double>> m_estimates;
    // Font size and reasoning display the cards were built with; a change rebuilds them all,
    // debounced (the slider sends a value per step).
    double m_fontSize = 0;
    bool m_showReasoning = true;
    QTimer m_displaySettings;
};
