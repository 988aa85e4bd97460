/*
 * Carries one send from recognition to the store as a coroutine. run picks the attachments to
 * recognise, reuses a valid report or awaits a new one, joins the reports after the typed text and
 * hands the message to the store with the file paths. The store, the owner or the wish to send may
 * be gone after a wait, so these are examined right after it; the outcome carries the reports made
 * up to that point.
 */
#include "ui/chat/SendJob.h"

#include "recognition/RecognitionService.h"
#include "store/Store.h"

namespace SendJob {

QString progressText(int index, int total, const QString &name)
{
    return QStringLiteral("Распознавание ") + QString::number(index) + QLatin1Char('/') + QString::number(total) +
           QStringLiteral(": ") + name;
}

QString joinMessage(const QString &text, const QStringList &reports)
{
    QStringList parts;
    // An empty text is left out, so a message made of reports alone does not begin with a blank
    // line.
    if (!text.isEmpty())
        parts.append(text);
    parts.append(reports);
    return parts.join(QStringLiteral("\n\n"));
}

QStringList attachmentPaths(const QList<PendingAttachment> &pending)
{
    QStringList paths;
    for (const PendingAttachment &a : pending)
        if (Attachments::travelsAsPath(a.path()))
            paths.append(a.path());
    return paths;
}

QString chatGoneToast()
{
    return QStringLiteral("Чат удалён — сообщение осталось в поле ввода");
}

QCoro::Task<Outcome> run(QPointer<AppStore> store, QPointer<QObject> owner, Request request, Callbacks callbacks,
                         std::shared_ptr<StopFlag> stop)
{
    Outcome outcome;
    if (!store || !owner)
        co_return outcome;

    QList<PendingAttachment> chosen;
    for (const PendingAttachment &a : std::as_const(request.pending))
        if (request.recognize.contains(a.id))
            chosen.append(a);
    // A report kept from an earlier try is used as it is: the file is not read again, and
    // the report is not appended again when the text already holds it.
    int total = 0;
    // Counted beforehand so that the total leaves out kept reports: three chosen files, one with a
    // valid report, show 1/2 and 2/2.
    for (const PendingAttachment &a : std::as_const(chosen))
        if (!a.validReport())
            ++total;

    QStringList reports;
    int index = 0;
    for (const PendingAttachment &a : std::as_const(chosen)) {
        if (const std::optional<QString> kept = a.validReport()) {
            if (!request.text.contains(*kept))
                reports.append(*kept);
            continue;
        }
        ++index;
        callbacks.showProgress(progressText(index, total, a.fileName()));
        // Taken before the wait, so the report carries the file's stamp from before recognition
        // began, not from after a change made meanwhile.
        const FileStamp stamp = FileStamp::of(a.path());
        QCoro::Task<RecognitionResult> recognizing =
            callbacks.recognize ? callbacks.recognize(a.url, a.mode, request.settings)
                                : RecognitionService::recognize(a.url, a.mode, request.settings);
        const RecognitionResult result = co_await std::move(recognizing);
        // The QPointers turn null when their object is destroyed during the wait. The job then
        // ends without another callback, leaving the default kind, abandoned.
        if (!store || !owner)
            co_return outcome;
        const QString markdown = RecognitionService::markdown(result, a.mode);
        // Stored before the stop is looked at, so a report finished despite the stop is still
        // handed back.
        outcome.reports.insert(a.id, AttachmentReport{markdown, a.mode, stamp});
        if (stop && stop->stopped) {
            outcome.kind = Outcome::Kind::stopped;
            co_return outcome;
        }
        reports.append(markdown);
        if (request.settings.saveRecognizedMarkdown)
            (void)RecognitionService::saveSidecarMarkdown(result, a.mode);
    }
    if (total > 0)
        callbacks.hideProgress();

    outcome.message = joinMessage(request.text, reports);
    // The chat may have been deleted during recognition. The message is already in the outcome, so
    // the caller gets the full text in this case too.
    if (!store->chat(request.chatID)) {
        outcome.kind = Outcome::Kind::chatGone;
        callbacks.toast(chatGoneToast());
        co_return outcome;
    }
    const bool accepted = store->send(request.chatID, outcome.message, attachmentPaths(request.pending));
    outcome.kind = accepted ? Outcome::Kind::accepted : Outcome::Kind::refused;
    co_return outcome;
}

} // namespace SendJob
