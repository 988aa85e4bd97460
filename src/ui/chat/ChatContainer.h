#pragma once

#include "model/Enums.h"
#include "store/StoreChange.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AppStore;

class QScrollArea;
#include "ui/chat/PaneViews.h"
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
class ChatContainerViewController final : public QWidget {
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
    [[nodiscard]] FlippedView *cardsContainer() const { return m_cardsContainer; }
    [[nodiscard]] QWidget *attachmentsStrip() const { return m_attachmentsStrip; }
    [[nodiscard]] QWidget *composerBox() const { return m_composerBox; }
    [[nodiscard]] QWidget *welcomeView() const { return m_welcomeView; }
    // Typing, sending, attachments and the recognition before sending.
    [[nodiscard]] ComposerController *composer() const { return m_composer; }
    [[nodiscard]] std::optional<QUuid> lastChatID() const { return m_lastChatID; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildViews();
    void layoutPane();
    [[nodiscard]] const Conversation *selectedChat() const;
    void showWelcome();
    void hideWelcome();
    void chatSwitched(const Conversation &chat);
    void showKeyringProblem(const QString &problem, bool announce);

    // Top-bar actions.
    void toggleSearch();
    void modeChanged(int segment);
    void copyConversation();
    void selectModel(const QUuid &providerID, const QString &modelID);
    void refreshModelsAction();

    AppStore &m_store;

    TopBar *m_topBar = nullptr;
    QScrollArea *m_scroll = nullptr;
    FlippedView *m_cardsContainer = nullptr;
    ComposerController *m_composer = nullptr;
    QWidget *m_attachmentsStrip = nullptr;
    QWidget *m_composerBox = nullptr;
    QWidget *m_welcomeView = nullptr;

    std::optional<QUuid> m_lastChatID;
    bool m_stickToBottom = true;
};
