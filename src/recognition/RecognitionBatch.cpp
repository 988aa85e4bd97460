/*
 * Runs recognition over a list of documents and turns the outcome into Markdown text and an exit
 * status. The blocking entry point installs its message handlers, then starts a coroutine from
 * inside the Qt event loop; that coroutine awaits the batch, stores the status and ends the loop.
 * Paths become URLs, are expanded into documents and are recognised one after another. Output
 * leaves through two callbacks, one for progress and errors, one for the joined text, so the batch
 * itself needs no file descriptor.
 */
#include "platform/ImageAnalyzer.h"
#include "platform/PageLoader.h"
#include "platform/TextRecognizer.h"
#include "recognition/RecognitionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace RecognitionService {

namespace {

const char kNothingSupported[] = "Нет поддерживаемых файлов (PDF/png/jpg/tiff/heic/gif/bmp)\n";

// Expands only a bare "~" or a leading "~/": with the home /home/u, "~/a.pdf" becomes
// "/home/u/a.pdf", while "~x/a.pdf" is taken as a relative path and resolved against the working
// directory.
QUrl urlOfArgument(const QString &path)
{
    QString expanded = path;
    if (expanded == QLatin1String("~"))
        expanded = QDir::homePath();
    else if (expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    return QUrl::fromLocalFile(QFileInfo(expanded).absoluteFilePath());
}

void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take fewer bytes than asked: if 5 of 8 go out, the next pass sends the
    // remaining 3. An interrupted call is repeated; any other failure leaves the rest unwritten.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= n;
    }
}

void dropQtMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// Everything the coroutine needs lives in its own frame, so nothing dangles while it waits.
QCoro::Task<> driveBatch(QStringList paths, std::optional<QString> modeRaw, BatchOutput output, int *status)
{
    QCoro::Task<int> work = runRecognize(std::move(paths), std::move(modeRaw), std::move(output));
    *status = co_await std::move(work);
    // This only ends the loop; the batch's own outcome travels through *status, which must be set
    // first.
    QCoreApplication::exit(0);
}

} // namespace

QCoro::Task<QList<RecognitionResult>> recognizeBatch(QList<QUrl> urls, RecognitionMode mode, AppSettings settings,
                                                     Progress progress, std::function<bool()> cancelled)
{
    QList<RecognitionResult> results;
    const int total = int(urls.size());
    for (int i = 0; i < total; ++i) {
        // Asked between documents only, so one under way is finished and the returned list may be
        // shorter than urls.
        if (cancelled && cancelled())
            break;
        if (progress)
            progress(i, total, urls.at(i).fileName());
        // Named locals, not temporaries, around co_await: GCC 12 mishandles temporaries
        // that live across a suspension.
        QCoro::Task<RecognitionResult> task = recognize(urls.at(i), mode, settings);
        RecognitionResult result = co_await std::move(task);
        results.append(std::move(result));
    }
    co_return results;
}

QCoro::Task<int> runRecognize(QStringList paths, std::optional<QString> modeRaw, BatchOutput output)
{
    const AppSettings settings;
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls.append(urlOfArgument(path));
    const QList<QUrl> documents = expandSelection(urls);
    if (documents.isEmpty()) {
        if (output.err)
            output.err(QByteArray(kNothingSupported));
        co_return 1;
    }
    // An absent mode and an unknown one both fall back to full.
    const RecognitionMode mode =
        (modeRaw ? enumFromRaw<RecognitionMode>(*modeRaw) : std::nullopt).value_or(RecognitionMode::full);
    const auto err = output.err;
    Progress progress = [err](int index, int total, const QString &name) {
        if (err)
            err((QStringLiteral("Распознавание %1/%2: ").arg(index + 1).arg(total) + name + u'\n').toUtf8());
    };
    QCoro::Task<QList<RecognitionResult>> batch = recognizeBatch(documents, mode, settings, progress);
    const QList<RecognitionResult> results = co_await std::move(batch);
    QString text;
    bool anySucceeded = false;
    for (const RecognitionResult &r : results) {
        text += markdown(r, mode) + QStringLiteral("\n\n---\n\n");
        // One document without an error is enough for status 0; failed ones still add their
        // section to the text.
        anySucceeded = anySucceeded || !r.error;
    }
    if (output.out)
        output.out((text + u'\n').toUtf8());
    co_return anySucceeded ? 0 : 1;
}

int runRecognizeBlocking(const QStringList &paths, const std::optional<QString> &modeRaw)
{
    // Standard error carries the progress lines only.
    qInstallMessageHandler(dropQtMessage);
    PageLoader::silenceDiagnostics();
    ImageAnalyzer::silenceDiagnostics();
    TextRecognizer::silenceDiagnostics();
    setNoticeHandler([](const QString &message) { writeAll(STDERR_FILENO, (message + u'\n').toUtf8()); });

    BatchOutput output;
    output.err = [](const QByteArray &bytes) { writeAll(STDERR_FILENO, bytes); };
    output.out = [](const QByteArray &bytes) { writeAll(STDOUT_FILENO, bytes); };

    // Stays negative if the loop ends before the batch has stored a result, which is then reported
    // as 1.
    int status = -1;
    // Started from the running loop, so an exit() of a batch that ends at once is not lost.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [&paths, &modeRaw, output, &status] { driveBatch(paths, modeRaw, output, &status); });
    QCoreApplication::exec();
    return status < 0 ? 1 : status;
}

} // namespace RecognitionService
