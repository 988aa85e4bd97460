#pragma once

#include "model/Enums.h"
#include "model/Models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// What a file looked like when it was read: a report made from it still holds while the
// file keeps its size and modification time.
struct FileStamp {
    qint64 size = -1; // -1: nothing at the path
    QDateTime modified;

    [[nodiscard]] static FileStamp of(const QString &path);
    bool operator==(const FileStamp &) const = default;
};

// The recognition report of a pending attachment, kept after a send that did not go out,
// so the file is never recognised, nor its report appended, a second time.
struct AttachmentReport {
    QString markdown;
    RecognitionMode mode = RecognitionMode::full;
    FileStamp stamp;
};

// A file waiting in the composer, with how it is recognised if it is, and whether the user
// asked for recognition (such a file is always recognised before sending).
struct PendingAttachment {
    QUuid id;
    QUrl url;
    RecognitionMode mode = RecognitionMode::full;
    bool modeExplicit = false;
    std::optional<AttachmentReport> report;

    [[nodiscard]] QString path() const { return url.toLocalFile(); }
    [[nodiscard]] QString fileName() const { return url.fileName(); }
    // The kept report when it was made in this attachment's mode from the file as it is now.
    [[nodiscard]] std::optional<QString> validReport() const;
};

// The rules of the pending list that the chips and the send share.
namespace Attachments {

inline constexpr int kMaxAttachments = 50;

[[nodiscard]] QString unsupportedToast();
[[nodiscard]] QString limitToast();
// "Прикреплено 5 файлов · уйдут в чат при отправке", with the words agreeing with the count.
[[nodiscard]] QString addedToast(int count);

struct AddOutcome {
    int added = 0;
    // The limit stopped the loop (files were left out).
    bool limitReached = false;
};

// Appends files that are not pending yet, in order, until the list holds the maximum.
AddOutcome append(QList<PendingAttachment> &list, const QList<QUrl> &files, RecognitionMode mode, bool modeExplicit);

// Every attachment of a send is recognised when sending images is off or the chat's model
// is known to take none (`modelVision` false); absent means no model or nothing known.
[[nodiscard]] bool recognizeAll(const AppSettings &settings, std::optional<bool> modelVision);
// Recognised locally before sending, rather than only handed to the model as a picture.
[[nodiscard]] bool isRecognized(const PendingAttachment &attachment, bool recognizeAll);
// Whether the file travels as a path with the message (PDFs and pictures).
[[nodiscard]] bool travelsAsPath(const QString &path);
[[nodiscard]] bool isPdf(const QString &path);

[[nodiscard]] QString chipToolTip(const PendingAttachment &attachment, bool recognized);

} // namespace Attachments
