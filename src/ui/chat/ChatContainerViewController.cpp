#include "ui/chat/ChatContainerViewController.h"

#include "store/Store.h"
#include "ui/chat/AttachmentStrip.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/ComposerController.h"
#include "ui/chat/Confirmation.h"
#include "ui/chat/MessageActions.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/Toasts.h"
#include "ui/chat/TopBar.h"
#include "ui/chat/TopBarController.h"
#include "ui/chat/TranscriptView.h"
#include "ui/chat/WelcomeView.h"
#include "ui/settings/SettingsControls.h"

#include <QApplication>
#include <QEvent>

// The transcript's view of the store: the selected chat's messages where the store keeps
// them, and the run state.
class ChatContainerViewController::StoreTranscript final : public TranscriptSource {
public:
    explicit StoreTranscript(AppStore &store)
        : m_store(store)
    {
    }

    void setChat(std::optional<QUuid> chat) { m_chat = chat; }

    std::optional<QUuid> chatID() const override { return m_chat; }

    const QList<ChatMessage> *messages() const override
    {
        const Conversation *chat = m_chat ? m_store.chat(*m_chat) : nullptr;
        return chat ? &chat->messages : nullptr;
    }

    TranscriptState state() const override
    {
        TranscriptState s;
        // The settings file can be edited by hand: a size of 0, 10^6 or NaN lays out nothing
        // useful, so rows get a size the settings offer.
        s.fontSize = Settings::usableFontSize(m_store.settings().fontSize);
        s.showReasoning = m_store.settings().showReasoning;
        s.isGenerating = m_store.isGenerating();
        s.isSearching = m_store.isSearching();
        s.isSearchThinking = m_store.isSearchThinking();
        s.streamingMessageID = m_store.streamingMessageID();
        s.searchFailures = m_store.searchFailures();
        return s;
    }

private:
    AppStore &m_store;
    std::optional<QUuid> m_chat;
};

ChatContainerViewController::ChatContainerViewController(AppStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_source(std::make_unique<StoreTranscript>(store))
{
    resize(810, 700);
    m_fontSize = m_store.settings().fontSize;
    m_showReasoning = m_store.settings().showReasoning;
    m_displaySettings.setSingleShot(true);
    m_displaySettings.setInterval(150);
    connect(&m_displaySettings, &QTimer::timeout, this, [this] { m_transcript->displayChanged(); });
    buildViews();

    connect(&m_store, &AppStore::changed, this, [this](const StoreChange &change) { refresh(change); });
    connect(&m_store, &AppStore::keyringProblemChanged, this,
            [this](const QString &problem) { showKeyringProblem(problem, true); });

    // The agent asks before a dangerous command through a dialog on the pane's window.
    QPointer<ChatContainerViewController> self(this);
    AppStore::setAgentConfirmation(std::make_shared<PaneConfirmation>([self]() -> QWidget * {
        if (self && self->window()->isVisible())
            return self->window();
        return QApplication::activeWindow();
    }));

    refresh(StoreChange::all());
    // The keyring may have refused before the pane existed.
    showKeyringProblem(m_store.keyringProblem(), true);
}

ChatContainerViewController::~ChatContainerViewController()
{
    // The transcript reads its source until it goes.
    delete m_transcript;
    m_transcript = nullptr;
}

void ChatContainerViewController::buildViews()
{
    m_topBar = new TopBar(this);
    m_topBarController = new TopBarController(
        m_store, m_topBar, [this](const QString &text) { showToast(text); }, this);

    m_transcript = new TranscriptView(this);
    m_transcript->setSource(m_source.get());
    m_actions = new MessageActions(m_store, this, this);
    m_transcript->setEditGate([this] { return m_actions->editAllowed(); });
    connect(m_transcript, &TranscriptView::deleteRequested, m_actions, &MessageActions::deleteMessage);
    connect(m_transcript, &TranscriptView::regenerateRequested, m_actions, &MessageActions::regenerate);
    connect(m_transcript, &TranscriptView::continueRequested, m_actions, &MessageActions::continueAnswer);
    connect(m_transcript, &TranscriptView::editRequested, m_actions, &MessageActions::edit);
    connect(m_transcript, &TranscriptView::toastRequested, this, &ChatContainerViewController::showToast);

    ComposerController::Hooks hooks;
    hooks.showToast = [this](const QString &text) { showToast(text); };
    hooks.openModelMenu = [this] { m_topBar->modelPopup()->openMenu(); };
    m_composer = new ComposerController(m_store, this, hooks, this);
    m_attachmentsStrip = m_composer->attachmentsStrip();
    m_composerBox = m_composer->composerBox();
    // After an edit the keyboard belongs to the composer, not to the next widget in the chain.
    connect(m_transcript, &TranscriptView::editFinished, this, [this] { m_composer->focusComposer(); });

    layoutPane();
}

void ChatContainerViewController::layoutPane()
{
    const int composerHeight = m_composerBox->sizeHint().height();
    const int stripHeight = std::max(0, m_attachmentsStrip->sizeHint().height());
    const PaneGeometry::PaneFrames f = PaneGeometry::paneFrames(size(), composerHeight, stripHeight);
    m_topBar->setGeometry(f.topBar);
    m_transcript->setGeometry(f.scroll);
    m_attachmentsStrip->setGeometry(f.strip);
    m_composerBox->setGeometry(f.composerBox);
    if (m_welcomeView)
        m_welcomeView->setGeometry(QRect(0, f.scroll.top(), width(), height() - f.scroll.top()));
    if (m_connectView)
        m_connectView->setGeometry(f.scroll);
    m_topBar->raise();
}

void ChatContainerViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPane();
}

bool ChatContainerViewController::event(QEvent *event)
{
    // The composer and the strip ask for a new height with updateGeometry().
    if (event->type() == QEvent::LayoutRequest)
        layoutPane();
    return QWidget::event(event);
}

const Conversation *ChatContainerViewController::selectedChat() const
{
    const std::optional<QUuid> id = m_store.selectedChatID();
    return id ? m_store.chat(*id) : nullptr;
}

void ChatContainerViewController::refresh(const StoreChange &change)
{
    const Conversation *chat = selectedChat();
    if (change.touches(StoreChange::Settings)) {
        const AppSettings &s = m_store.settings();
        if (s.fontSize != m_fontSize || s.showReasoning != m_showReasoning) {
            m_fontSize = s.fontSize;
            m_showReasoning = s.showReasoning;
            m_displaySettings.start();
        }
    }
    m_topBarController->refresh(chat);
    if (!chat) {
        showWelcome();
        return;
    }
    hideWelcome();
    // Screen readers hear the list named after its chat, and the name change on a switch.
    const QString listName = QStringLiteral("Переписка: ") + chat->title;
    if (m_transcript->accessibleName() != listName)
        m_transcript->setAccessibleName(listName);
    if (m_lastChatID == chat->id)
        m_transcript->changed(change);
    else
        chatSwitched(*chat);
    showConnectHint(chat->messages.isEmpty() && m_store.providers().isEmpty());
}

void ChatContainerViewController::showConnectHint(bool shown)
{
    // The first start: an empty chat and no model server yet. The list's place shows how to
    // connect one; the composer stays where it is.
    if (shown && !m_connectView) {
        m_connectView = new WelcomeView(m_store, this, WelcomeView::Offer::connect);
        m_connectView->setObjectName(QStringLiteral("connectView"));
        layoutPane();
    }
    if (!m_connectView)
        return;
    m_connectView->setVisible(shown);
    m_transcript->setVisible(!shown);
}

void ChatContainerViewController::chatSwitched(const Conversation &chat)
{
    // Attachments never travel to another chat (the composer drops its pending files here).
    m_source->setChat(chat.id);
    m_lastChatID = chat.id;
    m_transcript->showChat();
    if (window()->isVisible())
        m_composer->focusComposer();
}

void ChatContainerViewController::showWelcome()
{
    m_source->setChat(std::nullopt);
    m_transcript->clear();
    m_lastChatID.reset();
    m_transcript->hide();
    m_attachmentsStrip->hide();
    m_composerBox->hide();
    if (m_connectView)
        m_connectView->hide();
    if (!m_welcomeView) {
        // Built once: what it offers (new chat or quick connect) holds for the pane's life.
        m_welcomeView = new WelcomeView(m_store, this);
        layoutPane();
    }
    m_welcomeView->show();
}

void ChatContainerViewController::hideWelcome()
{
    if (m_welcomeView)
        m_welcomeView->hide();
    m_transcript->show();
    m_composerBox->show();
    m_attachmentsStrip->show();
}

void ChatContainerViewController::showToast(const QString &text)
{
    ToastView::present(this, text);
}

void ChatContainerViewController::presentFilePicker(RecognitionMode mode, bool explicitMode)
{
    m_composer->presentFilePicker(mode, explicitMode);
}

void ChatContainerViewController::presentFolderPicker(bool explicitMode)
{
    m_composer->presentFolderPicker(explicitMode);
}

void ChatContainerViewController::showKeyringProblem(const QString &problem, bool announce)
{
    m_topBar->setKeyringProblem(problem);
    if (announce && !problem.isEmpty())
        showToast(QStringLiteral("Связка ключей: ") + problem);
}
