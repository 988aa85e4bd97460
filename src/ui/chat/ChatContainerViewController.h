#pragma once

#include "model/Enums.h"
#include "store/StoreChange.h"

#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class AppStore;
class ComposerController;
class MessageActions;
class TopBar;
class TopBarController;
class TranscriptView;
struct Conversation;

// The chat pane: the top bar, the transcript of the selected chat, the attachment strip and
// the composer, or the welcome screen while no chat is selected. It places them, follows the
// store through its change announcements and hands each part what concerns it; it changes
// the store only through the store's operations (its parts do).
//
// Seams for the rest of the window:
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
    [[nodiscard]] TopBarController *topBarController() const { return m_topBarController; }
    [[nodiscard]] TranscriptView *transcript() const { return m_transcript; }
    [[nodiscard]] MessageActions *messageActions() const { return m_actions; }
    [[nodiscard]] QWidget *attachmentsStrip() const { return m_attachmentsStrip; }
    [[nodiscard]] QWidget *composerBox() const { return m_composerBox; }
    [[nodiscard]] QWidget *welcomeView() const { return m_welcomeView; }
    // The way to connect a model server, shown over an empty chat while there is none.
    [[nodiscard]] QWidget *connectView() const { return m_connectView; }
    // Typing, sending, attachments and the recognition before sending.
    [[nodiscard]] ComposerController *composer() const { return m_composer; }
    [[nodiscard]] std::optional<QUuid> lastChatID() const { return m_lastChatID; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    class StoreTranscript;

    void buildViews();
    void layoutPane();
    [[nodiscard]] const Conversation *selectedChat() const;
    void showWelcome();
    void hideWelcome();
    void showConnectHint(bool shown);
    void chatSwitched(const Conversation &chat);
    void showKeyringProblem(const QString &problem, bool announce);

    AppStore &m_store;
    std::unique_ptr<StoreTranscript> m_source;

    TopBar *m_topBar = nullptr;
    TopBarController *m_topBarController = nullptr;
    TranscriptView *m_transcript = nullptr;
    MessageActions *m_actions = nullptr;
    QWidget *m_attachmentsStrip = nullptr;
    ComposerController *m_composer = nullptr;
    QWidget *m_composerBox = nullptr;
    QWidget *m_welcomeView = nullptr;
    QWidget *m_connectView = nullptr;

    std::optional<QUuid> m_lastChatID;
    // Font size and reasoning display the transcript shows; a change lays every row out
    // again, debounced (the slider sends a value per step).
    double m_fontSize = 0;
    bool m_showReasoning = true;
    QTimer m_displaySettings;
};
