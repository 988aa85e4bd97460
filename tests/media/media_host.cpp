// A program of the host libraries alone (no recognition library of its own), for the media
// modules' suite: it prints which files of the recognition stack it maps, takes one road that
// first needs them, prints what the road gave and what it maps then. The modules' own debug
// lines (which file, how long, on which thread) are printed as "module ...".
//
//   media_host recognize|agent|payload|thumbnail FILE [MODULE_FOLDER]
#include "client/ChatService.h"
#include "platform/MediaModules.h"
#include "recognition/AgentRecognizer.h"
#include "recognition/RecognitionService.h"
#include "support/ProcessMaps.h"
#include "ui/chat/AttachmentThumbnails.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// Each line is flushed at once: stdout is a pipe under the suite, and buffered lines would be lost
// in a crash.
void say(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// With nothing mapped the line is the word and a trailing space, which the suite reads as an empty
// list.
void sayStack(const char *when)
{
    const QStringList stack =
        ProcessMaps::recognitionStack(ProcessMaps::mappedFiles(QCoreApplication::applicationPid()));
    say(QLatin1String(when) + u' ' + stack.join(u','));
}

void moduleLines(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // The category can be null, so it is tested first; messages of other categories are dropped
    // and do not mix with the lines the suite reads.
    if (context.category && QByteArray(context.category) == "quendra.media")
        say(QStringLiteral("module ") + message);
}

// The strings are taken by value because the coroutine outlives the call that started it.
QCoro::Task<QString> take(QString road, QString file)
{
    if (road == QLatin1String("recognize")) {
        QCoro::Task<RecognitionResult> task =
            RecognitionService::recognize(QUrl::fromLocalFile(file), RecognitionMode::full, AppSettings{});
        const RecognitionResult result = co_await std::move(task);
        if (result.error)
            co_return QStringLiteral("error ") + *result.error;
        // value(0) gives an empty page when there are none, and simplified folds line breaks so
        // that the result stays on one line.
        co_return QStringLiteral("text ") + result.pages.value(0).text.value_or(QString()).simplified();
    }
    if (road == QLatin1String("agent")) {
        // Held in the coroutine's frame, so the recognizer lives until its task is done.
        const std::shared_ptr<AgentService::DocumentRecognizer> recognizer = makeAgentRecognizer();
        QCoro::Task<AgentService::RecognizedDocument> task =
            recognizer->recognize(file, RecognitionMode::full, AppSettings{});
        const AgentService::RecognizedDocument document = co_await std::move(task);
        if (document.error)
            co_return QStringLiteral("error ") + *document.error;
        co_return QStringLiteral("text ") + document.markdown.simplified();
    }
    if (road == QLatin1String("payload")) {
        OutboundMessage message;
        message.role = QStringLiteral("user");
        message.imagePaths = {file};
        QCoro::Task<QList<OutboundMessage>> task = ChatService::resolveImagePayloads({message});
        const QList<OutboundMessage> resolved = co_await std::move(task);
        // This road reports no error text: a picture that could not be resolved shows only as a
        // count of 0.
        co_return QStringLiteral("images %1").arg(resolved.value(0).images.size());
    }
    if (road == QLatin1String("thumbnail")) {
        // The first call only starts the load and its result is dropped. The order matters: wait
        // for the worker, let the event loop deliver the picture, then ask again.
        AttachmentThumbnails &thumbnails = AttachmentThumbnails::shared();
        (void)thumbnails.thumbnail(file, 64);
        thumbnails.waitForLoads();
        // The picture is handed to the cache through the event loop.
        QCoreApplication::processEvents();
        bool failed = false;
        const QImage image = thumbnails.thumbnail(file, 64, &failed);
        co_return failed ? QStringLiteral("thumbnail failed")
                         : QStringLiteral("thumbnail %1x%2").arg(image.width()).arg(image.height());
    }
    co_return QStringLiteral("unknown road ") + road;
}

QCoro::Task<> run(QString road, QString file)
{
    // The result line comes directly before the "after" line, and the suite finds it by that
    // position, so nothing may be printed between them.
    QCoro::Task<QString> task = take(std::move(road), std::move(file));
    say(co_await std::move(task));
    sayStack("after");
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, since that is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: media_host recognize|agent|payload|thumbnail FILE [MODULE_FOLDER]\n", stderr);
        return 2;
    }
    // The folder has to be set before the road first asks for a module.
    if (args.size() > 3)
        MediaModules::setFolder(args.at(3));
    QLoggingCategory::setFilterRules(QStringLiteral("quendra.media.debug=true\nquendra.media.warning=true"));
    // The handler and the filter rules are in place before the road starts, so the load lines of
    // the modules are caught.
    qInstallMessageHandler(moduleLines);
    sayStack("before");
    // The road starts from inside the event loop; a quit issued before exec would have no effect.
    QTimer::singleShot(0, &app, [road = args.at(1), file = args.at(2)] { run(road, file); });
    return QApplication::exec();
}
