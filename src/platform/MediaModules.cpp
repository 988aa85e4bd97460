#include "platform/MediaModules.h"

#include "platform/ImageAnalyzer.h"
#include "platform/MediaEngines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

// Set by the build: the modules' file names, their installed folder relative to the
// executable's, and where the build tree keeps them.
#ifndef QUENDRA_PAGES_MODULE
#error "QUENDRA_PAGES_MODULE is set by the build"
#endif

namespace MediaModules {

namespace {

// Off unless enabled (QT_LOGGING_RULES="quendra.media.debug=true"): which file was loaded, how
// long it took and on which thread, and Qt's own words when a module does not load.
Q_LOGGING_CATEGORY(lcMedia, "quendra.media", QtCriticalMsg)

QMutex &folderMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &chosenFolder()
{
    static QString folder;
    return folder;
}

QStringList candidates(const QString &fileName)
{
    {
        const QMutexLocker lock(&folderMutex());
        if (!chosenFolder().isEmpty())
            return {chosenFolder() + u'/' + fileName};
    }
    // The executable's own file, also before an application object exists.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = QFileInfo(executable).absolutePath();
    QStringList out{folder + QStringLiteral("/" QUENDRA_MODULE_FOLDER_FROM_BIN "/") + fileName,
                    folder + u'/' + fileName};
    // Only an executable that lives in the build tree may take the build's modules: an
    // installed copy never loads code from a folder named at build time.
    const QString buildTree = QStringLiteral(QUENDRA_BUILD_TREE "/");
    if (executable.startsWith(buildTree))
        out.append(QStringLiteral(QUENDRA_BUILD_MODULE_FOLDER "/") + fileName);
    return out;
}

QString whereLoaded()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return QStringLiteral("before the application object");
    return QThread::currentThread() == app->thread() ? QStringLiteral("on the main thread")
                                                     : QStringLiteral("on a worker thread");
}

// Our words for Qt's: a missing library is named, anything else is a module we cannot use.
QString loadFailure(const QString &fileName, const QString &qtReason)
{
    static const QRegularExpression missing(QStringLiteral("([^\\s():]+): cannot open shared object file"));
    const QString head = QStringLiteral("модуль распознавания «") + fileName + QStringLiteral("» не загружается");
    if (const QRegularExpressionMatch match = missing.match(qtReason); match.hasMatch())
        return head + QStringLiteral(": нет библиотеки ") + match.captured(1);
    return head;
}

template <typename Engine>
struct Module {
    Engine *engine = nullptr;
    QString problem; // empty when loaded
    // Never deleted nor unloaded: the module's code may still run in a worker while the
    // process exits, and its libraries keep state (engine pools, OpenMP threads).
    QPluginLoader *loader = nullptr;
};

template <typename Engine>
Module<Engine> load(const QString &fileName)
{
    QElapsedTimer clock;
    clock.start();
    const QStringList paths = candidates(fileName);
    const auto found =
        std::find_if(paths.begin(), paths.end(), [](const QString &path) { return QFileInfo(path).isFile(); });
    if (found == paths.end()) {
        qCWarning(lcMedia) << "no module" << fileName << "in" << paths;
        return {nullptr, QStringLiteral("не найден модуль распознавания «") + fileName + QStringLiteral("»")};
    }
    auto *loader = new QPluginLoader(*found);
    loader->setLoadHints(QLibrary::PreventUnloadHint);
    QObject *root = loader->instance();
    auto *engine = qobject_cast<Engine *>(root);
    if (!engine) {
        qCWarning(lcMedia) << "cannot use" << *found
                           << (root ? QStringLiteral("a plugin of another interface") : loader->errorString());
        return {nullptr, loadFailure(fileName, root ? QString() : loader->errorString()), loader};
    }
    qCDebug(lcMedia).noquote() << "loaded" << *found << "in" << clock.elapsed() << "ms" << whereLoaded();
    return {engine, {}, loader};
}

const Module<PageEngine> &pagesModule()
{
    static const Module<PageEngine> module = load<PageEngine>(QStringLiteral(QUENDRA_PAGES_MODULE));
    return module;
}

const Module<VisionEngine> &visionModule()
{
    static const Module<VisionEngine> module = load<VisionEngine>(QStringLiteral(QUENDRA_VISION_MODULE));
    return module;
}

} // namespace

PageEngine *pages()
{
    return pagesModule().engine;
}

VisionEngine *vision()
{
    return visionModule().engine;
}

std::optional<QString> problem()
{
    if (!pages())
        return pagesModule().problem;
    if (!vision())
        return visionModule().problem;
    return std::nullopt;
}

QString modelFolder()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = QFileInfo(executable).absolutePath();
    QStringList places{folder + QStringLiteral("/" QUENDRA_MODEL_FOLDER_FROM_BIN), folder + QStringLiteral("/models")};
    // As for the modules: only an executable of the build tree reads the build's own files.
    if (executable.startsWith(QStringLiteral(QUENDRA_BUILD_TREE "/")))
        places.append(QStringLiteral(QUENDRA_BUILD_MODEL_FOLDER));
    for (const QString &place : places) {
        static const char *const files[] = {ImageAnalyzer::kPalmModel, ImageAnalyzer::kLandmarkModel,
                                            ImageAnalyzer::kObjectModel};
        const bool complete = std::all_of(std::begin(files), std::end(files), [&place](const char *file) {
            return QFileInfo(place + u'/' + QLatin1String(file)).isFile();
        });
        if (complete)
            return QFileInfo(place).canonicalFilePath();
    }
    return {};
}

void setFolder(const QString &folder)
{
    const QMutexLocker lock(&folderMutex());
    chosenFolder() = folder;
}

} // namespace MediaModules
