#pragma once

#include "ui/chat/Attachments.h"
#include "ui/chat/SendJob.h"
#include "ui/chat/SendProgress.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppStore;
class AttachmentStrip;
class ComposerBox;
class QMimeData;
class QWidget;
struct Conversation;

// The composer of the chat pane and everything behind it: typing and the send button, the
// pending attachments with their chips, the pickers, dropping files on the pane, pasting
// files and pictures, and the send with recognition before it. The pane places the two
// views (composerBox(), attachmentsStrip()) and forwards the main menu's pickers; the
// controller follows the store by itself.
class ComposerController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComposerController)

public:
    struct Hooks {
        std::function<void(const QString &)> showToast;
        // Opens the top bar's model menu (never with a blocking call).
        std::function<void()> openModelMenu;
    };

    // `pane` is the chat pane's root: files dropped on it are attached, and the progress
    // pill lies over it.
    ComposerController(AppStore &store, QWidget *pane, Hooks hooks, QObject *parent = nullptr);
    ~ComposerController() override;

    [[nodiscard]] ComposerBox *composerBox() const { return m_box; }
    [[nodiscard]] AttachmentStrip *attachmentsStrip() const { return m_strip; }

    // Brings placeholder, send button and chips in line with the store; a switch to
    // another chat drops the pending attachments.
    void refresh();
    void updateSendButton();
    void focusComposer();

    // --- sending -----------------------------------------------------------------------------
    // The send button: stops the recognition or the running answer, else sends.
    void sendTapped();
    void sendCurrentText();
    // Hands text and paths to the store for the selected chat; true when it took them.
    bool sendText(const QString &text, const QStringList &paths);
    void stopRecognition();
    [[nodiscard]] bool isRecognizing() const { return m_recognizing; }
    [[nodiscard]] SendProgressPill *progressPill() const { return m_pill; }
    // Replaces the local recognition of the send jobs (tests hold it to act meanwhile).
    void setRecognizer(SendJob::Recognizer recognizer);

    // --- attachments -------------------------------------------------------------------------
    [[nodiscard]] const QList<PendingAttachment> &pendingAttachments() const { return m_pending; }
    void addAttachments(const QList<QUrl> &urls, RecognitionMode mode, bool modeExplicit);
    void removeAttachment(const QUuid &id);
    void rebuildAttachmentsBar();
    // Non-blocking pickers; the chosen files are attached when the picker is confirmed.
    void presentFilePicker(RecognitionMode mode, bool modeExplicit);
    void presentFolderPicker(bool modeExplicit);
    // The attach button's menu of recognition modes and the folder item.
    void showAttachMenu();

    // --- paste -------------------------------------------------------------------------------
    // The paste key in the composer: files, then text (the ordinary paste), then a picture.
    // True when the clipboard's content became attachments (or a picture is being saved).
    bool handleRecognitionPaste();
    bool handlePaste(const QMimeData *mime);

Q_SIGNALS:
    // A send job has ended (tests and the pane may wait for it).
    void sendFinished(SendJob::Outcome::Kind kind);
    // A pasted picture was written (or failed, with an empty path).
    void pastedPictureSaved(const QString &path);
    // A drop's files have been attached (or turned out to be none).
    void dropHandled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] const Conversation *selectedChat() const;
    [[nodiscard]] std::optional<bool> selectedModelVision() const;
    void addExpanded(const QList<QUrl> &files, RecognitionMode mode, bool modeExplicit);
    void toast(const QString &text) const;
    void openModelMenu() const;
    void showProgress(quint64 job, const QString &text);
    void hideProgress(quint64 job);
    // Puts a message that did not go out back into the composer without losing what was
    // typed meanwhile.
    void restoreMessage(const QString &original, const QString &message);
    void keepReports(const QHash<QUuid, AttachmentReport> &reports);
    QCoro::Task<void> runSend(SendJob::Request request, QString original);
    QCoro::Task<void> savePastedPicture(QByteArray png, QImage image, qint64 unixMilliseconds);
    QCoro::Task<void> dropWhenExpanded(QFuture<QList<QUrl>> files, quint64 drag);

    // Drag and drop over the pane.
    bool dragEnter(class QDragEnterEvent *event);
    void dragMove(class QDragMoveEvent *event);
    void dragLeave();
    void drop(class QDropEvent *event);
    void setDropHighlight(bool on);

    QPointer<AppStore> m_store;
    QPointer<QWidget> m_pane;
    Hooks m_hooks;
    ComposerBox *m_box = nullptr;
    AttachmentStrip *m_strip = nullptr;
    QPointer<SendProgressPill> m_pill;

    QList<PendingAttachment> m_pending;
    std::optional<QUuid> m_lastChatID;
    bool m_seenSelection = false;
    std::optional<bool> m_chipsRecognizeAll;

    bool m_recognizing = false;
    quint64 m_job = 0;
    std::shared_ptr<SendJob::StopFlag> m_stop;
    SendJob::Recognizer m_recognizer;

    quint64 m_drag = 0;
    bool m_dragActive = false;
    QFuture<QList<QUrl>> m_dragFiles;
    QFutureWatcher<QList<QUrl>> m_dragWatcher;
};
