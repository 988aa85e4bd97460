/*
 * Forwards each analysis to the engine that MediaModules::vision() returns and answers with an
 * empty result when that pointer is null. Calls that rest on the nets get the engine from
 * engineWithModels(), which first gives it the default model folder; the others ask vision()
 * directly. The once flag for that step is the only state kept here.
 */
#include "platform/ImageAnalyzer.h"

#include "platform/MediaEngines.h"
#include "platform/MediaModules.h"

#include <mutex>

// ImageAnalyzer for the program: every call goes to the vision module, loaded by the first
// one. Without the module there are no findings, as after any other problem.
namespace ImageAnalyzer {

Contours contours(const QImage &image)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->contours(image) : Contours{};
}

std::optional<int> polygonPointCount(const Contour &contour, double epsilon)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->polygonPointCount(contour, epsilon) : std::nullopt;
}

Rectangles rectangles(const QImage &image, int maxCount, double minSize)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->rectangles(image, maxCount, minSize) : Rectangles{};
}

QList<QRectF> salientObjects(const QImage &image)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->salientObjects(image) : QList<QRectF>();
}

int people(const QImage &image)
{
    VisionEngine *engine = MediaModules::vision();
    // Zero means either no people or no engine; hands() keeps the two apart with an empty
    // optional.
    return engine ? engine->people(image) : 0;
}

QList<QRectF> faces(const QImage &image)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->faces(image) : QList<QRectF>();
}

QList<Barcode> barcodes(const QImage &image)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->barcodes(image) : QList<Barcode>();
}

// The program names the nets' folder once, before the first call that may load a net.
static VisionEngine *engineWithModels()
{
    VisionEngine *engine = MediaModules::vision();
    static std::once_flag named;
    // The null test stays outside call_once, so a call made without an engine leaves the flag
    // unspent and a later one can still name the folder.
    if (engine)
        std::call_once(named, [engine] { engine->setModelFolder(MediaModules::modelFolder()); });
    return engine;
}

void setModelFolder(const QString &folder)
{
    // engineWithModels() spends the once flag before the given folder is set; with plain vision()
    // here, a later hands() could put the default folder back over it.
    if (VisionEngine *engine = engineWithModels())
        engine->setModelFolder(folder);
}

std::optional<QString> modelProblem()
{
    VisionEngine *engine = engineWithModels();
    // An empty optional would claim that the nets can run, so without an engine the reason comes
    // from MediaModules.
    return engine ? engine->modelProblem() : MediaModules::problem();
}

std::optional<int> hands(const QImage &image)
{
    VisionEngine *engine = engineWithModels();
    return engine ? engine->hands(image) : std::nullopt;
}

std::optional<QList<Label>> objectLabels(const QImage &image)
{
    VisionEngine *engine = engineWithModels();
    return engine ? engine->objectLabels(image) : std::nullopt;
}

void silenceDiagnostics()
{
    if (VisionEngine *engine = MediaModules::vision())
        engine->silenceAnalyzer();
}

} // namespace ImageAnalyzer
