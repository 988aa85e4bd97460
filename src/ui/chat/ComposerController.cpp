/*
 * Turns what the user types, picks, pastes or drops below the transcript into messages for the
 * store. Files from the pickers, the clipboard and a drag meet in addExpanded, which fills
 * m_pending; the strip of chips is drawn from that list. A send without attachments goes to the
 * store at once, while one with attachments runs as a coroutine around SendJob and settles the
 * field and the list when its outcome arrives. m_job numbers the sends and m_drag the drags, so
 * late results can be told from current ones. Setting the field's text in code emits no edit
 * signal, so the send button is refreshed by hand after it.
 */
#include "ui/chat/ComposerController.h"

#include "recognition/RecognitionService.h"
#include "store/Store.h"
#include "ui/chat/AttachmentStrip.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/PasteFiles.h"
#include "ui/chat/SendProgress.h"
#include "ui/widgets/FilePicker.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

namespace {

// The refusal for a send with an empty field whose attachments would all go unrecognised.
QString imageWithoutQuestionToast()
{
    return QStringLiteral("Напишите вопрос или подпись — модель ответит по изображению");
}

// Keeps the local files among the offered URLs, in their order. Web links are dropped, and null
// data or data without URLs gives an empty list.
QList<QUrl> localFiles(const QMimeData *mime)
{
    QList<QUrl> files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            files.append(url);
    return files;
}

} // namespace

// The box and the strip become children of the pane, not of the controller. The handlers and
// connections are in place before the closing refresh(), which gives the placeholder and the send
// button their first state.
ComposerController::ComposerController(AppStore &store, QWidget *pane, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_pane(pane)
    , m_hooks(std::move(hooks))
    , m_box(new ComposerBox(pane))
    , m_strip(new AttachmentStrip(pane))
{
    // Without a store, plain Return counts as the send key.
    m_box->enterToSend = [this] { return !m_store || m_store->settings().enterToSend; };
    m_box->pasteHandler = [this] { return handleRecognitionPaste(); };
    // The button stops a running answer; the key sends even then (the store refuses it).
    connect(m_box, &ComposerBox::sendClicked, this, &ComposerController::sendTapped);
    connect(m_box, &ComposerBox::sendKeyPressed, this, &ComposerController::sendCurrentText);
    connect(m_box, &ComposerBox::attachClicked, this, [this] {
        // The default mode is read at the click, so a setting changed since construction applies.
        if (m_store)
            presentFilePicker(m_store->settings().defaultRecognitionMode, false);
    });
    connect(m_box, &ComposerBox::attachMenuRequested, this, &ComposerController::showAttachMenu);
    connect(m_box, &ComposerBox::textEdited, this, &ComposerController::updateSendButton);
    connect(m_strip, &AttachmentStrip::removeRequested, this, &ComposerController::removeAttachment);
    // Every store change runs the whole refresh, so it redraws the chips only when their content
    // would differ.
    connect(&store, &AppStore::storeChanged, this, &ComposerController::refresh);
    // The highlight waits for the search to find something, and by then the drag may have left,
    // hence the test of m_dragActive. resultCount() is tested before result() because a finished
    // future can hold no result.
    connect(&m_dragWatcher, &QFutureWatcher<QList<QUrl>>::finished, this, [this] {
        if (m_dragActive && !m_recognizing && m_dragFiles.isFinished() && m_dragFiles.resultCount() > 0 &&
            !m_dragFiles.result().isEmpty())
            setDropHighlight(true);
    });
    if (pane) {
        pane->setAcceptDrops(true);
        pane->installEventFilter(this);
    }
    // Quitting waits for the worker threads: a long PDF being read before a send would hold
    // the process for the rest of the document.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [] { RecognitionService::abandonAll(); });
    refresh();
}

ComposerController::~ComposerController()
{
    // The running job shares this flag and keeps it alive, so it can still read the stop after the
    // controller is gone.
    if (m_stop)
        m_stop->stopped = true;
    if (m_pane)
        m_pane->removeEventFilter(this);
}

// Null when there is no store, no selection or no such chat. Callers look the chat up anew after a
// wait instead of keeping the pointer across it.
const Conversation *ComposerController::selectedChat() const
{
    if (!m_store || !m_store->selectedChatID())
        return nullptr;
    return m_store->chat(*m_store->selectedChatID());
}

// No value means that no chat is selected or it has no model, which differs from a model known to
// lack vision.
std::optional<bool> ComposerController::selectedModelVision() const
{
    const Conversation *chat = selectedChat();
    if (!chat || !chat->modelID)
        return std::nullopt;
    return m_store->modelSupportsVision(*chat->modelID);
}

void ComposerController::toast(const QString &text) const
{
    // Hooks are optional, and calling an empty std::function would throw.
    if (m_hooks.showToast)
        m_hooks.showToast(text);
}

void ComposerController::openModelMenu() const
{
    if (m_hooks.openModelMenu)
        m_hooks.openModelMenu();
}

void ComposerController::focusComposer()
{
    m_box->textEdit()->setFocus(Qt::OtherFocusReason);
}

// Follows the selection first, then the parts that depend on it. A gap with no chat selected
// doesn't count as a switch: going from chat A to none and back to A keeps the attachments, while
// A, none, B clears them.
void ComposerController::refresh()
{
    if (!m_store)
        return;
    const Conversation *chat = selectedChat();
    const std::optional<QUuid> chatID = chat ? std::optional(chat->id) : std::nullopt;
    // Attachments belong to the chat they were added in; another chat never receives them.
    if (chatID && (!m_seenSelection || chatID != m_lastChatID)) {
        if (!m_pending.isEmpty()) {
            m_pending.clear();
            rebuildAttachmentsBar();
        }
    }
    // Once a chat has been seen, an empty selection leaves m_lastChatID alone, so the next chat is
    // compared with the last real one.
    if (chatID || !m_seenSelection)
        m_lastChatID = chatID;
    if (chatID)
        m_seenSelection = true;
    m_box->setPlaceholder(chat && chat->agentMode ? QStringLiteral("Поручите агенту задачу…")
                                                  : QStringLiteral("Спросите что-нибудь…"));
    // The chips tell whether each file is recognised; that follows the model and settings.
    if (!m_pending.isEmpty() &&
        m_chipsRecognizeAll != Attachments::recognizeAll(m_store->settings(), selectedModelVision()))
        rebuildAttachmentsBar();
    updateSendButton();
}

// Recognition outranks generation, in the same order as sendTapped tests them, so the button does
// what it shows. Only the send look can be dim, and dim doesn't disable it: with attachments and
// no model, a click still opens the model menu.
void ComposerController::updateSendButton()
{
    if (!m_store)
        return;
    SendLook look;
    look.enterToSend = m_store->settings().enterToSend;
    if (m_recognizing) {
        look.mode = SendLook::Mode::stopRecognition;
    } else if (m_store->isGenerating()) {
        look.mode = SendLook::Mode::stopGeneration;
    } else {
        const Conversation *chat = selectedChat();
        const bool nothing = m_box->isBlank() && m_pending.isEmpty();
        look.dim = nothing || !chat || !chat->modelID;
    }
    m_box->setSendLook(look);
}

// --- sending -------------------------------------------------------------------------------------

void ComposerController::sendTapped()
{
    if (m_recognizing) {
        stopRecognition();
        return;
    }
    if (m_store && m_store->isGenerating()) {
        m_store->stopGeneration();
        return;
    }
    sendCurrentText();
}

// Entered from the send key directly and from the button through sendTapped. With attachments the
// model is needed before anything starts, since it helps decide which files are recognised; plain
// text leaves that check to the store.
void ComposerController::sendCurrentText()
{
    if (m_recognizing || !m_store)
        return;
    const QString original = m_box->text();
    const QString trimmed = original.trimmed();
    if (trimmed.isEmpty() && m_pending.isEmpty())
        return;
    if (m_pending.isEmpty()) {
        (void)sendText(trimmed, {});
        return;
    }
    const Conversation *chat = selectedChat();
    if (!chat || !chat->modelID) {
        openModelMenu();
        return;
    }
    // Settings and attachments are copied into the request, so changes made while it runs don't
    // alter this send.
    const AppSettings settings = m_store->settings();
    const bool all = Attachments::recognizeAll(settings, m_store->modelSupportsVision(*chat->modelID));
    QList<QUuid> recognize;
    for (const PendingAttachment &a : std::as_const(m_pending))
        if (Attachments::isRecognized(a, all))
            recognize.append(a.id);
    // A recognised file can go without a question, but files sent as they are need text. Two
    // pictures with an empty field are refused if neither is recognised, and go on if one of them
    // is.
    if (trimmed.isEmpty() && recognize.isEmpty()) {
        toast(imageWithoutQuestionToast());
        return;
    }
    SendJob::Request request{chat->id, trimmed, m_pending, recognize, settings};
    // QCoro starts the task at once and lets it run on after its handle is dropped. The untrimmed
    // text goes along so that it can later be compared with the field.
    runSend(std::move(request), original);
}

// True only when the store took the message. The field is cleared after that, so a refused text
// stays where it was typed.
bool ComposerController::sendText(const QString &text, const QStringList &paths)
{
    if (!m_store || text.trimmed().isEmpty())
        return false;
    if (m_store->send(text, paths)) {
        m_box->setText(QString());
        updateSendButton();
        return true;
    }
    // The menu opens only when a chat or model is missing; a refusal for another reason, such as
    // an answer still running, opens nothing.
    const Conversation *chat = selectedChat();
    if (!chat || !chat->modelID)
        openModelMenu();
    return false;
}

// Each send copies the recognizer as it starts, so a new one applies from the next send on.
void ComposerController::setRecognizer(SendJob::Recognizer recognizer)
{
    m_recognizer = std::move(recognizer);
}

// Frees the composer at once, without waiting for the job. runSend still resumes when the job ends
// and stores its reports, even if a newer send has started by then.
void ComposerController::stopRecognition()
{
    if (!m_recognizing)
        return;
    if (m_stop)
        m_stop->stopped = true;
    // The file being read finishes in the background; its report is kept when it arrives.
    hideProgress(m_job);
}

// A job older than the current one is ignored, so it can't write into the pill of a newer send.
// m_recognizing turns true with the first progress text, and later texts only change the pill.
void ComposerController::showProgress(quint64 job, const QString &text)
{
    if (job != m_job || !m_pane)
        return;
    if (!m_pill)
        m_pill = new SendProgressPill(m_pane);
    m_pill->setText(text);
    if (!m_recognizing) {
        m_recognizing = true;
        updateSendButton();
    }
}

// Stopping, the job's own callback and the end of runSend can all call this for one job; after the
// first call the rest find nothing to do. For an older job it leaves the newer pill alone.
void ComposerController::hideProgress(quint64 job)
{
    if (job != m_job)
        return;
    if (m_pill) {
        m_pill->hide();
        m_pill->deleteLater();
        m_pill = nullptr;
    }
    if (m_recognizing) {
        m_recognizing = false;
        updateSendButton();
    }
}

// Matches by id because files may have been added or removed during the wait; a report for a
// removed file is dropped. The next request copies the stored reports along with the attachments.
void ComposerController::keepReports(const QHash<QUuid, AttachmentReport> &reports)
{
    for (PendingAttachment &a : m_pending) {
        const auto found = reports.constFind(a.id);
        if (found != reports.cend())
            a.report = *found;
    }
}

// Puts a message back without losing what was typed since. An untouched or blank field is
// replaced; if "Sum it up" was sent and the field now reads "and the dates", the message goes
// first, then a blank line, then "and the dates".
void ComposerController::restoreMessage(const QString &original, const QString &message)
{
    const QString now = m_box->text();
    if (now == original || now.trimmed().isEmpty())
        m_box->setText(message);
    else
        m_box->setText(message + QStringLiteral("\n\n") + now);
    updateSendButton();
}

// Parameters are taken by value because the caller's locals are gone once this suspends. The
// callbacks hold a guarded pointer and the job number, so they do nothing after the controller is
// destroyed, and progress from an older job is ignored.
QCoro::Task<void> ComposerController::runSend(SendJob::Request request, QString original)
{
    const quint64 job = ++m_job;
    // A fresh flag for each send: a stop meant for an earlier job stays with that job and can't
    // end this one.
    auto stop = std::make_shared<SendJob::StopFlag>();
    m_stop = stop;
    QPointer<ComposerController> self(this);
    SendJob::Callbacks callbacks;
    callbacks.showProgress = [self, job](const QString &text) {
        if (self)
            self->showProgress(job, text);
    };
    callbacks.hideProgress = [self, job] {
        if (self)
            self->hideProgress(job);
    };
    callbacks.toast = [self](const QString &text) {
        if (self)
            self->toast(text);
    };
    callbacks.recognize = m_recognizer;
    // The chat and the ids are noted here because the request is moved into the job below.
    const QUuid chatID = request.chatID;
    QList<QUuid> sent;
    for (const PendingAttachment &a : std::as_const(request.pending))
        sent.append(a.id);

    QCoro::Task<SendJob::Outcome> task =
        SendJob::run(m_store, QPointer<QObject>(this), std::move(request), std::move(callbacks), stop);
    const SendJob::Outcome outcome = co_await std::move(task);
    if (!self)
        co_return;
    // Progress is cleared and reports are kept whatever the outcome, before the outcome decides
    // what stays in the composer.
    hideProgress(job);
    keepReports(outcome.reports);
    using Kind = SendJob::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::accepted: {
        // Only what went out leaves the composer: text typed and files added meanwhile stay.
        if (m_box->text() == original)
            m_box->setText(QString());
        const qsizetype before = m_pending.size();
        // Removal goes by id, not by clearing the list: if a and b were sent and c was added
        // meanwhile, c stays.
        m_pending.removeIf([&](const PendingAttachment &a) { return sent.contains(a.id); });
        if (m_pending.size() != before)
            rebuildAttachmentsBar();
        updateSendButton();
        break;
    }
    case Kind::refused: {
        restoreMessage(original, outcome.message);
        const Conversation *chat = selectedChat();
        // A user who has moved to another chat isn't asked for a model there, as the refusal
        // concerned the first chat.
        if (!chat || (chat->id == chatID && !chat->modelID))
            openModelMenu();
        break;
    }
    case Kind::chatGone:
        restoreMessage(original, outcome.message);
        break;
    // Nothing left the field or the list when the send began, so there is nothing to put back.
    case Kind::stopped:
    case Kind::abandoned:
        break;
    }
    Q_EMIT sendFinished(outcome.kind);
}

// --- attachments -----------------------------------------------------------------------------------

void ComposerController::addAttachments(const QList<QUrl> &urls, RecognitionMode mode, bool modeExplicit)
{
    // The search of folders runs in this call, on the caller's thread. A drop has searched already
    // and enters at addExpanded.
    addExpanded(RecognitionService::expandSelection(urls), mode, modeExplicit);
}

void ComposerController::addExpanded(const QList<QUrl> &files, RecognitionMode mode, bool modeExplicit)
{
    if (!m_store)
        return;
    if (files.isEmpty()) {
        toast(Attachments::unsupportedToast());
        return;
    }
    // The chat is created before the files are appended, because refresh() empties the list when
    // another chat becomes selected.
    if (!selectedChat())
        m_store->newChat();
    const Attachments::AddOutcome outcome = Attachments::append(m_pending, files, mode, modeExplicit);
    rebuildAttachmentsBar();
    updateSendButton();
    // Both messages can apply to one call, when some files fitted before the limit was reached.
    if (outcome.limitReached)
        toast(Attachments::limitToast());
    if (outcome.added > 0)
        toast(Attachments::addedToast(outcome.added));
}

void ComposerController::removeAttachment(const QUuid &id)
{
    const auto found =
        std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingAttachment &a) { return a.id == id; });
    // An id no longer in the list is ignored.
    if (found == m_pending.end())
        return;
    m_pending.erase(found);
    rebuildAttachmentsBar();
    updateSendButton();
}

void ComposerController::rebuildAttachmentsBar()
{
    if (!m_store)
        return;
    const bool all = Attachments::recognizeAll(m_store->settings(), selectedModelVision());
    // Remembered with each rebuild, as refresh() compares against it to tell whether the chips are
    // out of date.
    m_chipsRecognizeAll = all;
    m_strip->setAttachments(m_pending, [all](const PendingAttachment &a) { return Attachments::isRecognized(a, all); });
}

// open() returns at once and the choice arrives by signal, so the mode is captured by value and
// the dialog deletes itself on closing.
void ComposerController::presentFilePicker(RecognitionMode mode, bool modeExplicit)
{
    QWidget *window = m_pane ? m_pane->window() : nullptr;
    auto *dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowTitle(
        QStringLiteral("Выберите PDF или картинки (можно несколько) — распознаются при отправке сообщения"));
    QPointer<ComposerController> self(this);
    connect(dialog, &QFileDialog::filesSelected, this, [self, mode, modeExplicit](const QStringList &files) {
        QList<QUrl> urls;
        for (const QString &file : files)
            urls.append(QUrl::fromLocalFile(file));
        if (self && !urls.isEmpty())
            self->addAttachments(urls, mode, modeExplicit);
    });
    FilePicker::prepare(dialog, window);
    dialog->open();
}

void ComposerController::presentFolderPicker(bool modeExplicit)
{
    QWidget *window = m_pane ? m_pane->window() : nullptr;
    auto *dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowTitle(QStringLiteral("Все PDF и картинки в папке (рекурсивно) будут прикреплены как вложения"));
    QPointer<ComposerController> self(this);
    // The folder goes on as a single URL; the documents in it are found later, in addAttachments.
    connect(dialog, &QFileDialog::fileSelected, this, [self, modeExplicit](const QString &folder) {
        // The mode is the setting when the folder is chosen, not when the picker opened.
        if (self && self->m_store && !folder.isEmpty())
            self->addAttachments({QUrl::fromLocalFile(folder)}, self->m_store->settings().defaultRecognitionMode,
                                 modeExplicit);
    });
    FilePicker::prepare(dialog, window);
    dialog->open();
}

void ComposerController::showAttachMenu()
{
    auto *menu = new QMenu(m_box);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ComposerController> self(this);
    for (const RecognitionMode mode : allCases<RecognitionMode>()) {
        // "&" would become a mnemonic; the titles hold none, but data never decides that.
        const QString title = icon(mode) + QStringLiteral("  Прикрепить: ") + ::title(mode) + QStringLiteral("…");
        QAction *action = menu->addAction(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // A mode picked from the menu counts as explicit, unlike the default used by a plain click
        // on the button.
        connect(action, &QAction::triggered, this, [self, mode] {
            if (self)
                self->presentFilePicker(mode, true);
        });
    }
    menu->addSeparator();
    QAction *folder = menu->addAction(QStringLiteral("📁  Прикрепить папку…"));
    connect(folder, &QAction::triggered, this, [self] {
        if (self)
            self->presentFolderPicker(false);
    });
    QWidget *button = m_box->attachButton();
    // Opens 8 pixels left of the button and 6 below its bottom edge: for a button 28 high, the
    // point is (-8, 34) in its own coordinates. popup() doesn't block, so the menu has to delete
    // itself.
    menu->popup(button->mapToGlobal(QPoint(-8, button->height() + 6)));
}

// --- paste -----------------------------------------------------------------------------------------

bool ComposerController::handleRecognitionPaste()
{
    return handlePaste(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

// True means the clipboard was taken and the field must not paste; false lets the ordinary text
// paste run. Files come first, then text, then a picture. During recognition nothing is attached,
// but text can still be pasted.
bool ComposerController::handlePaste(const QMimeData *mime)
{
    if (m_recognizing || !mime || !m_store)
        return false;
    const QList<QUrl> files = localFiles(mime);
    if (!files.isEmpty()) {
        // Files of which none is supported are left to the field's own paste instead of raising a
        // toast.
        if (RecognitionService::expandSelection(files).isEmpty())
            return false;
        addAttachments(files, m_store->settings().defaultRecognitionMode, false);
        return true;
    }
    // Text is pasted as text, even when a picture is offered too.
    if (mime->hasText())
        return false;
    QByteArray png;
    QImage image;
    if (mime->hasFormat(QStringLiteral("image/png")))
        png = mime->data(QStringLiteral("image/png"));
    // The decoded image is fetched only when there are no PNG bytes, so just one of the two is
    // filled.
    if (png.isEmpty() && mime->hasImage())
        image = qvariant_cast<QImage>(mime->imageData());
    if (png.isEmpty() && image.isNull())
        return false;
    // The time is that of the paste, not of the worker's start. The paste counts as taken before
    // the file is written, so a failed save can't fall back to text.
    savePastedPicture(std::move(png), std::move(image), QDateTime::currentMSecsSinceEpoch());
    return true;
}

QCoro::Task<void> ComposerController::savePastedPicture(QByteArray png, QImage image, qint64 unixMilliseconds)
{
    QPointer<ComposerController> self(this);
    QFuture<std::optional<QString>> saving =
        QtConcurrent::run([png = std::move(png), image = std::move(image), unixMilliseconds] {
            return PasteFiles::writePastedPicture(png, image, unixMilliseconds);
        });
    // Writing happens on a worker thread while the window stays responsive; the controller may be
    // destroyed during the wait, so it is checked before any member is used.
    const std::optional<QString> path = co_await saving;
    if (!self)
        co_return;
    // A picture that cannot be saved leaves nothing behind; the text paste would have
    // inserted nothing either.
    if (path && m_store)
        addAttachments({QUrl::fromLocalFile(*path)}, m_store->settings().defaultRecognitionMode, false);
    // Emitted after a failed save too, so a listener learns of the end either way.
    Q_EMIT pastedPictureSaved(path.value_or(QString()));
}

// --- drag and drop ----------------------------------------------------------------------------------

bool ComposerController::eventFilter(QObject *watched, QEvent *event)
{
    // Only the pane's drag events are handled here. They are reported as handled even when
    // refused, so the pane's own handlers never see them.
    if (watched != m_pane)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
        return dragEnter(static_cast<QDragEnterEvent *>(event));
    case QEvent::DragMove:
        dragMove(static_cast<QDragMoveEvent *>(event));
        return true;
    case QEvent::DragLeave:
        dragLeave();
        return true;
    case QEvent::Drop:
        drop(static_cast<QDropEvent *>(event));
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool ComposerController::dragEnter(QDragEnterEvent *event)
{
    const QList<QUrl> files = localFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return true;
    }
    // A drag refused on entry never drops, so files are taken on entry; a folder is searched
    // once per drag, off the GUI thread, and a drag of nothing supported is refused on its
    // next move.
    ++m_drag;
    m_dragActive = true;
    m_dragFiles = QtConcurrent::run([files] { return RecognitionService::expandSelection(files); });
    // The watcher reports the end even if the search finished before this line, and following a
    // new search makes it let go of the previous one.
    m_dragWatcher.setFuture(m_dragFiles);
    // Copy is set explicitly because after a move the source might delete the user's files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void ComposerController::dragMove(QDragMoveEvent *event)
{
    // A search still running counts as promising, so the drag stays accepted until the result is
    // known to be empty.
    const bool nothing = m_dragFiles.isFinished() && (m_dragFiles.resultCount() == 0 || m_dragFiles.result().isEmpty());
    if (!m_dragActive || nothing) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ComposerController::dragLeave()
{
    // Cleared so that a search ending after the drag has left can't switch the highlight back on.
    m_dragActive = false;
    setDropHighlight(false);
}

void ComposerController::drop(QDropEvent *event)
{
    setDropHighlight(false);
    if (!m_dragActive) {
        event->ignore();
        return;
    }
    // The drag is over even if its search isn't; without this, the watcher could light the border
    // after the drop.
    m_dragActive = false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The event must be answered before this handler returns, so the drop is accepted now and the
    // files follow when the search ends.
    dropWhenExpanded(m_dragFiles, m_drag);
}

QCoro::Task<void> ComposerController::dropWhenExpanded(QFuture<QList<QUrl>> files, quint64 drag)
{
    QPointer<ComposerController> self(this);
    if (!files.isFinished())
        co_await files;
    // Another drag of files entering during the wait raises m_drag; this drop then ends without
    // adding files or emitting dropHandled.
    if (!self || drag != m_drag)
        co_return;
    const QList<QUrl> expanded = files.resultCount() > 0 ? files.result() : QList<QUrl>();
    if (!expanded.isEmpty() && m_store)
        addExpanded(expanded, m_store->settings().defaultRecognitionMode, false);
    // Emitted even when the search found nothing to attach, in which case no toast is shown.
    Q_EMIT dropHandled();
}

void ComposerController::setDropHighlight(bool on)
{
    m_box->setDropHighlight(on);
}
