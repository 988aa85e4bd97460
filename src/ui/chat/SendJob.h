#pragma once

#include "recognition/RecognitionTypes.h"
#include "ui/chat/Attachments.h"

#include <QCoroTask>

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class AppStore;

// Sending what the composer holds: the attachments that must be read locally are recognised
// one after another off the GUI thread while a progress pill names the file, their reports
// are joined after the typed text, and the message goes to the chat the send began in.
namespace SendJob {

struct Request {
    // The chat the message was written in; it goes there even when the user moves on.
    QUuid chatID;
    // The typed text, trimmed of white space and line breaks.
    QString text;
    // The whole pending list at the moment of sending; every PDF and picture of it travels
    // as a path with the message.
    QList<PendingAttachment> pending;
    // The attachments of `pending` to recognise, in its order.
    QList<QUuid> recognize;
    // Used for the whole job: settings changed meanwhile do not affect it.
    AppSettings settings;
};

// Recognises one file off the GUI thread; RecognitionService::recognize unless replaced.
using Recognizer = std::function<QCoro::Task<RecognitionResult>(QUrl, RecognitionMode, AppSettings)>;

struct Callbacks {
    std::function<void(const QString &)> showProgress;
    std::function<void()> hideProgress;
    std::function<void(const QString &)> toast;
    Recognizer recognize;
};

// Set by a stop; the job looks at it whenever it resumes and sends nothing once it is set.
struct StopFlag {
    bool stopped = false;
};

struct Outcome {
    enum class Kind {
        accepted, // the store took the message
        refused,  // the store refused it (an answer runs, no model, no provider)
        chatGone, // the chat it was written in no longer exists
        stopped,  // the user stopped it during recognition
        abandoned // the store or the composer went away
    };
    Kind kind = Kind::abandoned;
    // Typed text and reports as they were (or would have been) sent.
    QString message;
    // The reports this job made, by attachment id, to be kept with the attachments.
    QHash<QUuid, AttachmentReport> reports;
};

// "Распознавание i/N: name".
[[nodiscard]] QString progressText(int index, int total, const QString &name);
// The typed text (when not empty) and the reports, joined with one blank line between parts.
[[nodiscard]] QString joinMessage(const QString &text, const QStringList &reports);
// The paths of the PDFs and pictures among the attachments, in order.
[[nodiscard]] QStringList attachmentPaths(const QList<PendingAttachment> &pending);
[[nodiscard]] QString chatGoneToast();

// Runs the job on the GUI thread. `owner` is whoever shows the progress: when it goes away
// the job ends at its next resumption without touching anything.
[[nodiscard]] QCoro::Task<Outcome> run(QPointer<AppStore> store, QPointer<QObject> owner, Request request,
                                       Callbacks callbacks, std::shared_ptr<StopFlag> stop);

} // namespace SendJob
