#pragma once

#include "model/Enums.h"
#include "model/Models.h"
#include "recognition/RecognitionTypes.h"

#include <QCoroTask>

#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Local recognition of PDFs and images into Markdown reports: file selection, pages,
// text with its layout, image analysis, the report and the command-line batch. Stateless;
// every function may be called from any thread unless it says otherwise.
namespace RecognitionService {

// --- selection ---------------------------------------------------------------------------
[[nodiscard]] const QSet<QString> &supportedExtensions();
// The recognisable files in a folder (deeply, hidden files included, symlinked folders
// never entered, at most 100,000 entries visited), cut to `limit` in walk order, then sorted.
[[nodiscard]] QList<QUrl> supportedFiles(const QUrl &folder, int limit);
// At most 200 documents from a choice of files and folders, in the chosen order.
[[nodiscard]] QList<QUrl> expandSelection(const QList<QUrl> &urls);

// --- one file ----------------------------------------------------------------------------
// Runs off the calling thread and never fails: failures end up in the result's error.
[[nodiscard]] QCoro::Task<RecognitionResult> recognize(QUrl url, RecognitionMode mode, AppSettings settings);
// The same work, synchronously on the calling thread (which must not be the GUI thread).
[[nodiscard]] RecognitionResult recognizeNow(const QUrl &url, RecognitionMode mode, const AppSettings &settings);
// For quitting: every recognition stops before its next page and skips the pages it has not
// begun, so the process waits for the pages being read, not for the rest of a long document.
// Irreversible.
void abandonAll();

[[nodiscard]] QStringList parseLanguages(const QString &setting);
[[nodiscard]] QStringList mapLanguages(const QStringList &wanted, const QStringList &supported);

// --- text layout -------------------------------------------------------------------------
[[nodiscard]] QList<QList<OCRWord>> groupIntoLines(const QList<OCRWord> &words);
[[nodiscard]] QList<double> columnStarts(const QList<OCRWord> &words, double tolerance);
[[nodiscard]] QString tableMarkdown(const QList<QList<OCRWord>> &lines, const QList<double> &cols);
[[nodiscard]] QString layoutText(const QList<OCRWord> &words);

// --- image analysis ----------------------------------------------------------------------
[[nodiscard]] QString classifyColor(double r, double g, double b);
[[nodiscard]] QString regionName(const QRectF &rect, bool topLeftOrigin);

// --- report ------------------------------------------------------------------------------
[[nodiscard]] QString detailText(const VisualDetail &detail);
[[nodiscard]] QString markdown(const RecognitionResult &result, RecognitionMode mode);
// Writes the report beside the document; the written file, or nothing.
std::optional<QUrl> saveSidecarMarkdown(const RecognitionResult &result, RecognitionMode mode);

// --- batch -------------------------------------------------------------------------------
using Progress = std::function<void(int index, int total, const QString &name)>;
// Recognises the files strictly one after the other; `cancelled` is asked between files.
[[nodiscard]] QCoro::Task<QList<RecognitionResult>> recognizeBatch(QList<QUrl> urls, RecognitionMode mode,
                                                                   AppSettings settings, Progress progress = {},
                                                                   std::function<bool()> cancelled = {});

// Where the command-line work writes; each call is one whole message.
struct BatchOutput {
    std::function<void(const QByteArray &)> out;
    std::function<void(const QByteArray &)> err;
};
// The --recognize work: reports to `output.out`, progress to `output.err`; the exit status.
[[nodiscard]] QCoro::Task<int> runRecognize(QStringList paths, std::optional<QString> modeRaw, BatchOutput output);
// Runs runRecognize on the existing QCoreApplication's event loop until it ends, writing
// to the process's standard streams with every library's own diagnostics silenced.
[[nodiscard]] int runRecognizeBlocking(const QStringList &paths, const std::optional<QString> &modeRaw);

// Where a one-time notice (such as missing language data) goes; by default the debug log.
void setNoticeHandler(std::function<void(const QString &)> handler);

} // namespace RecognitionService
