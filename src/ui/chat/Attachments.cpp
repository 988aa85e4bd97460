/*
 * Keeps the rules for files waiting to be sent: how they join the pending list, which of them are
 * recognised locally, and what the user is told. append() fills the list held by the caller and
 * reports the outcome, while the remaining helpers keep no state of their own. validReport()
 * decides whether an earlier recognition result can be reused by comparing its mode and file stamp
 * with the present ones.
 */
#include "ui/chat/Attachments.h"

#include "client/ImagePayload.h"
#include "model/Plural.h"

#include <QFileInfo>

FileStamp FileStamp::of(const QString &path)
{
    // A missing path gives the default stamp, whose size of -1 differs even from an empty file's
    // 0.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toUTC()};
}

std::optional<QString> PendingAttachment::validReport() const
{
    // The order matters: the report is read only once it is known to exist, and the disk is asked
    // last. A changed mode, size or modification time rejects the report.
    if (!report || report->mode != mode || report->stamp != FileStamp::of(path()))
        return std::nullopt;
    return report->markdown;
}

namespace Attachments {

QString unsupportedToast()
{
    return QStringLiteral("Поддерживаются PDF и картинки: png, jpg, tiff, heic, gif, bmp");
}

QString limitToast()
{
    return QStringLiteral("Максимум 50 вложений");
}

QString addedToast(int count)
{
    // "Прикреплён 1 файл · уйдёт…", "Прикреплено 2 файла · уйдут…": the verbs agree too.
    const bool one = Plural::formOf(count) == Plural::Form::one;
    return (one ? QStringLiteral("Прикреплён ") : QStringLiteral("Прикреплено ")) +
           Plural::counted(count, Plural::kFiles) +
           (one ? QStringLiteral(" · уйдёт в чат при отправке") : QStringLiteral(" · уйдут в чат при отправке"));
}

AddOutcome append(QList<PendingAttachment> &list, const QList<QUrl> &files, RecognitionMode mode, bool modeExplicit)
{
    AddOutcome outcome;
    for (const QUrl &file : files) {
        const bool known =
            std::any_of(list.cbegin(), list.cend(), [&](const PendingAttachment &a) { return a.url == file; });
        if (known)
            continue;
        // Checked after the duplicate test, so re-adding a pending file to a full list does not
        // report the limit. With 49 pending and three new files, one is added and limitReached is
        // set.
        if (list.size() >= kMaxAttachments) {
            outcome.limitReached = true;
            break;
        }
        list.append(PendingAttachment{QUuid::createUuid(), file, mode, modeExplicit, std::nullopt});
        ++outcome.added;
    }
    return outcome;
}

bool recognizeAll(const AppSettings &settings, std::optional<bool> modelVision)
{
    // Comparing with false matters: an empty optional is not equal to false, so unknown vision
    // support does not force recognition, whereas !modelVision would.
    return !settings.sendImagesToModel || modelVision == false;
}

bool isRecognized(const PendingAttachment &attachment, bool recognizeAllFiles)
{
    return attachment.modeExplicit || recognizeAllFiles;
}

bool travelsAsPath(const QString &path)
{
    // Judged by the name alone, ignoring case: "scan.v2.PDF" gives "pdf".
    const QString extension = QFileInfo(path).suffix().toLower();
    return ImagePayload::imageExtensions().contains(extension) ||
           ImagePayload::documentExtensions().contains(extension);
}

bool isPdf(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
}

QString chipToolTip(const PendingAttachment &attachment, bool recognized)
{
    if (!recognized)
        return attachment.path() +
               QStringLiteral("\nОтправится модели как изображение (vision) — без текстового блока распознавания.\n"
                              "ПКМ по 📎 → выбор режима — тогда распознаем локально и вставим текст.");
    return attachment.path() + QStringLiteral("\nРежим: ") + title(attachment.mode) +
           QStringLiteral(" (распознается при отправке)");
}

} // namespace Attachments
