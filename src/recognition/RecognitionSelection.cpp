/*
 * Turns a user's choice of files and folders into a bounded list of document URLs. Files are
 * judged by their suffix alone, while folders are walked on disk by supportedFiles, which gets
 * only the room still left in the selection. Both paths test against one constant set of
 * lower-case suffixes, so adding a format there changes them together.
 */
#include "recognition/RecognitionService.h"

#include <QCollator>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace RecognitionService {

namespace {

constexpr int kSelectionLimit = 200;
// A drop of the home folder must not walk the whole disk.
constexpr qint64 kMaxVisitedEntries = 100'000;

// Takes what follows the last dot: "Scan.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name with
// no dot, or ending in one, gives an empty string, which the set does not contain.
QString lowerSuffix(const QUrl &url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

const QSet<QString> &supportedExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("pdf"),  QStringLiteral("png"),  QStringLiteral("jpg"),
                                          QStringLiteral("jpeg"), QStringLiteral("tif"),  QStringLiteral("tiff"),
                                          QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("gif"),
                                          QStringLiteral("bmp")};
    return extensions;
}

QList<QUrl> supportedFiles(const QUrl &folder, int limit)
{
    // A limit of zero or less still allows one file.
    limit = std::max(1, limit);
    QList<QUrl> found;
    // No FollowSymlinks: a symlinked folder is listed by its name but never entered, so a
    // link back up the tree cannot make the walk loop.
    QDirIterator it(folder.toLocalFile(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    qint64 visited = 0;
    while (it.hasNext() && visited < kMaxVisitedEntries) {
        const QString path = it.next();
        // Counts entries of every type, so a huge tree without documents also ends the walk.
        ++visited;
        const QUrl url = QUrl::fromLocalFile(path);
        if (!supportedExtensions().contains(lowerSuffix(url)))
            continue;
        found.append(url);
        if (found.size() >= limit)
            break;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so equal names from different subfolders keep their walk order.
    std::stable_sort(found.begin(), found.end(), [&collator](const QUrl &a, const QUrl &b) {
        return collator.compare(a.fileName(), b.fileName()) < 0;
    });
    return found;
}

QList<QUrl> expandSelection(const QList<QUrl> &urls)
{
    QList<QUrl> result;
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (info.exists() && info.isDir())
            result += supportedFiles(url, kSelectionLimit - int(result.size()));
        else if (supportedExtensions().contains(lowerSuffix(url)))
            result.append(url);
        // Leaving here keeps the room passed to the next folder at 1 or more.
        if (result.size() >= kSelectionLimit)
            break;
    }
    return result.mid(0, kSelectionLimit);
}

} // namespace RecognitionService
