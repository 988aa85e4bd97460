/*
 * Builds the chat pane, places its widgets by hand and redraws them from the store. Control runs
 * in a loop: top bar signals call methods here that write to the store, and the store's changed
 * signal runs refresh, which sets the top bar and then shows either the welcome view or the cards.
 * The chat last drawn, kept in m_lastChatID, decides whether cards are updated in place or
 * rebuilt. buildViews has to come before any refresh or layoutPane, because both use the child
 * widgets without null checks.
 */
#include "ui/chat/ChatContainer.h"

#include "store/Store.h"
#include "ui/AppActions.h"
#include "ui/chat/AttachmentStrip.h"
#include "ui/chat/CardsContainer.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/ComposerController.h"
#include "ui/chat/Confirmation.h"
#include "ui/chat/PaneGeometry.h"
#include "ui/chat/PaneViews.h"
#include "ui/chat/Toasts.h"
#include "ui/chat/TopBar.h"
#include "ui/chat/TopBarModel.h"
#include "ui/chat/WelcomeView.h"
#include "ui/widgets/ThinScrollBar.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// A QPointer turns null by itself when its widget is destroyed, so a reader gets null rather than
// a dangling pointer.
QPointer<ChatContainerViewController> &currentPane()
{
    static QPointer<ChatContainerViewController> pane;
    return pane;
}

} // namespace

ChatContainerViewController::ChatContainerViewController(AppStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    // The widget is still hidden, so Qt holds back the resize event until it is shown. That keeps
    // layoutPane from running before buildViews has made the children it uses.
    resize(810, 700);
    currentPane() = this;
    // Both values are taken before the first refresh, which therefore finds no difference and does
    // not start the display timer.
    m_fontSize = m_store.settings().fontSize;
    m_showReasoning = m_store.settings().showReasoning;
    // Starting a running timer restarts it, so a burst of changes ends in one pass: changes at 0,
    // 50 and 100 ms fire once, at about 250 ms.
    m_displaySettings.setSingleShot(true);
    m_displaySettings.setInterval(150);
    connect(&m_displaySettings, &QTimer::timeout, this, &ChatContainerViewController::displaySettingsChanged);
    buildViews();
    // The list's application-wide mouse and key handling: presses and releases anywhere,
    // the selection keys. Removed with the pane.
    qApp->installEventFilter(this);

    connect(&m_store, &AppStore::changed, this, [this](const StoreChange &change) { refresh(change); });
    connect(&m_store, &AppStore::keyringProblemChanged, this,
            [this](const QString &problem) { showKeyringProblem(problem, true); });

    // The agent asks before a dangerous command through a dialog on the pane's window.
    QPointer<ChatContainerViewController> self(this);
    // The callback is kept in static state and may be called after the pane is gone, hence the
    // QPointer instead of a plain this. With no pane or a hidden window the dialog falls back to
    // the active window, which can be null.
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
    qApp->removeEventFilter(this);
    // A pane created later has already put itself here, and the death of an older one must not
    // unregister it.
    if (currentPane() == this)
        currentPane() = nullptr;
}

ChatContainerViewController *ChatContainerViewController::current()
{
    return currentPane().data();
}

void ChatContainerViewController::buildViews()
{
    m_topBar = new TopBar(this);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area leaves the size of its content alone, so the container has to be resized
    // explicitly for the scroll range to change.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroller lies over the list's right margin and shows only while there is
    // something to scroll: the cards' column never changes width when it comes or goes.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller = new QScrollBar(Qt::Vertical, m_scroll);
    m_scroller->setObjectName(QStringLiteral("cardListScroller"));
    // Thin, without arrows and over a clear track: it lies over the list's margin.
    ThinScrollBar::apply(m_scroller);
    m_scroller->hide();
    QScrollBar *inner = m_scroll->verticalScrollBar();
    // The inner bar stays hidden but still does the scrolling; this one mirrors it. A range of
    // 0..0 hides the mirror, 0..300 shows it.
    connect(inner, &QScrollBar::rangeChanged, m_scroller, [this, inner](int min, int max) {
        m_scroller->setRange(min, max);
        m_scroller->setPageStep(inner->pageStep());
        m_scroller->setVisible(max > min);
    });
    // The two bars drive each other without looping, since setValue emits valueChanged only when
    // the value really differs.
    connect(inner, &QScrollBar::valueChanged, m_scroller, &QScrollBar::setValue);
    connect(m_scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    // Created without a parent: setWidget below hands ownership to the scroll area.
    m_cardsContainer = new CardsContainer;
    m_cardsContainer->setOwner(this);
    m_cardsContainer->resize(0, 0);
    m_scroll->setWidget(m_cardsContainer);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ChatContainerViewController::boundsChanged);

    ComposerController::Hooks hooks;
    hooks.showToast = [this](const QString &text) { showToast(text); };
    hooks.openModelMenu = [this] { m_topBar->modelPopup()->openMenu(); };
    // The controller creates the strip and the box, so it must exist before they are fetched and
    // before layoutPane measures them.
    m_composer = new ComposerController(m_store, this, hooks, this);
    m_attachmentsStrip = m_composer->attachmentsStrip();
    m_composerBox = m_composer->composerBox();

    connect(m_topBar, &TopBar::searchClicked, this, &ChatContainerViewController::toggleSearch);
    connect(m_topBar, &TopBar::modeClicked, this, &ChatContainerViewController::modeChanged);
    connect(m_topBar, &TopBar::copyClicked, this, &ChatContainerViewController::copyConversation);
    connect(m_topBar, &TopBar::modelChosen, this, &ChatContainerViewController::selectModel);
    connect(m_topBar, &TopBar::refreshModelsClicked, this, &ChatContainerViewController::refreshModelsAction);
    connect(m_topBar, &TopBar::newChatClicked, this, [] { AppActions::trigger(AppActions::Action::newChat); });

    layoutPane();
}

void ChatContainerViewController::layoutPane()
{
    const int composerHeight = m_composerBox->sizeHint().height();
    // A widget with no size hint reports -1, which would otherwise enter the geometry as a
    // negative height.
    const int stripHeight = std::max(0, m_attachmentsStrip->sizeHint().height());
    const PaneGeometry::PaneFrames f = PaneGeometry::paneFrames(size(), composerHeight, stripHeight);
    m_topBar->setGeometry(f.topBar);
    m_scroll->setGeometry(f.scroll);
    const int barWidth = 10;
    // Coordinates are relative to the scroll area, so the top is 0, and a width of 810 puts the
    // bar at x = 800.
    m_scroller->setGeometry(f.scroll.width() - barWidth, 0, barWidth, f.scroll.height());
    m_scroller->raise();
    m_attachmentsStrip->setGeometry(f.strip);
    m_composerBox->setGeometry(f.composerBox);
    // Reaches from the top of the list to the foot of the pane, over the places of the strip and
    // the composer, which showWelcome hides. With a height of 700 and a list top of 50 it is 650
    // high.
    if (m_welcomeView)
        m_welcomeView->setGeometry(QRect(0, f.scroll.top(), width(), height() - f.scroll.top()));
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

// Null means either that nothing is selected or that the store has no chat under the selected id.
// Callers treat both as no chat.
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

    // The top bar is filled before the early return below, so it is also right while the welcome
    // view is up.
    TopBar::State bar;
    bar.title = chat ? chat->title : QStringLiteral("Новый чат");
    bar.searchOn = m_store.settings().searchEnabled;
    bar.agent = chat && chat->agentMode;
    m_topBar->setState(bar);

    // Implicitly shared lists: copying and comparing unchanged ones costs nothing, so the
    // menu is rebuilt only when its rows really change.
    TopBarModel::MenuInputs menu;
    menu.providers = m_store.providers();
    menu.models = m_store.models();
    menu.online = m_store.providerOnline();
    menu.loading = m_store.modelsLoading();
    menu.hasChat = chat != nullptr;
    menu.chatModel = chat ? chat->modelID : std::nullopt;
    m_topBar->setMenuInputs(menu);

    if (!chat) {
        showWelcome();
        return;
    }
    hideWelcome();
    // An empty m_lastChatID equals no id, so coming back from the welcome view to the same chat
    // takes the rebuilding branch. It has to, because showWelcome cleared the cards.
    if (m_lastChatID == chat->id)
        updateCards(*chat, change);
    else
        chatSwitched(*chat);
    // Stacking comes first: the position of the bottom depends on the cards' heights.
    layoutCards();
    if (m_stickToBottom)
        scrollToBottom();
}

void ChatContainerViewController::chatSwitched(const Conversation &chat)
{
    // Attachments never travel to another chat (the composer drops its pending files here).
    rebuildCards(chat);
    m_lastChatID = chat.id;
    // A newly opened chat starts at its end: refresh reads this flag right after the switch and
    // scrolls down.
    m_stickToBottom = true;
    if (window()->isVisible())
        m_composer->focusComposer();
}

void ChatContainerViewController::showWelcome()
{
    m_cardsContainer->clearRubberSelection();
    clearCards();
    m_lastChatID.reset();
    m_scroll->hide();
    m_attachmentsStrip->hide();
    m_composerBox->hide();
    if (!m_welcomeView) {
        // Built once: what it offers (new chat or quick connect) holds for the pane's life.
        m_welcomeView = new WelcomeView(m_store, this);
        // layoutPane skips the welcome view while it is null, so a new one has no proper place
        // until this extra pass.
        layoutPane();
    }
    m_welcomeView->show();
}

void ChatContainerViewController::hideWelcome()
{
    if (m_welcomeView)
        m_welcomeView->hide();
    m_scroll->show();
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
    // The bar is told about an empty problem too, while the toast appears only for a non-empty
    // one.
    m_topBar->setKeyringProblem(problem);
    if (announce && !problem.isEmpty())
        showToast(QStringLiteral("Связка ключей: ") + problem);
}

// --- top bar ----------------------------------------------------------------------------

void ChatContainerViewController::toggleSearch()
{
    // Works on a copy and writes the whole settings back. The button is not touched here; refresh
    // sets it from the store.
    AppSettings settings = m_store.settings();
    settings.searchEnabled = !settings.searchEnabled;
    m_store.setSettings(settings);
}

void ChatContainerViewController::modeChanged(int segment)
{
    // Segment 1 is the agent; every other value turns agent mode off.
    const bool agent = segment == 1;
    m_store.setAgentMode(agent);
    if (!agent)
        return;
    const Conversation *chat = selectedChat();
    const std::optional<Provider> provider = m_store.provider(chat ? chat->modelID : std::nullopt);
    // Only a warning: the mode is already set by now. It is skipped when no provider is found for
    // the chat's model.
    if (provider && provider->kind != ProviderKind::openai)
        showToast(QStringLiteral("Внимание: агент работает с OpenAI-совместимыми провайдерами (Tessun, OpenRouter…)"));
}

void ChatContainerViewController::copyConversation()
{
    const Conversation *chat = selectedChat();
    if (!chat)
        return;
    const TopBarModel::Transcript t = TopBarModel::transcript(*chat);
    // An empty chat gets a message and leaves the clipboard as it was, whereas having no chat at
    // all returns silently above.
    if (t.entries == 0) {
        showToast(QStringLiteral("Диалог пуст"));
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(t.text, QClipboard::Clipboard);
    // Success is what the clipboard gives back.
    if (clipboard->text(QClipboard::Clipboard) == t.text)
        showToast(QStringLiteral("Диалог скопирован (%1 сообщений)").arg(t.entries));
    else
        showToast(QStringLiteral("Не удалось скопировать диалог"));
}

void ChatContainerViewController::selectModel(const QUuid &providerID, const QString &modelID)
{
    const std::optional<QUuid> chatID = m_store.selectedChatID();
    if (!chatID || providerID.isNull())
        return;
    // The search stays within one provider's list, so if two providers offer the same model id,
    // the one chosen in the menu is used. An unknown provider or model leaves the chat's model
    // unchanged.
    const auto list = m_store.models().constFind(providerID);
    if (list == m_store.models().constEnd())
        return;
    for (const ModelInfo &m : *list) {
        if (m.id == modelID) {
            m_store.setModel(m, *chatID);
            return;
        }
    }
}

void ChatContainerViewController::refreshModelsAction()
{
    for (const Provider &p : m_store.providers()) {
        if (!p.enabled)
            continue;
        // Each refresh runs on its own; the action does not wait for them.
        QCoro::Task<void> running = m_store.refreshModels(p);
        // QCoro starts the coroutine at the call, and dropping its Task does not cancel it, so
        // refreshes of several providers can overlap.
        Q_UNUSED(running);
    }
}
