#include "platform/TextRecognizer.h"

#include "platform/MediaEngines.h"
#include "platform/MediaModules.h"

// TextRecognizer for the program: every call goes to the vision module, loaded by the first
// one. Without the module no engine can start, which each function says as its header allows.
namespace TextRecognizer {

QStringList supportedLanguages()
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->supportedLanguages() : QStringList();
}

std::optional<Page> recognize(QImage image, const QStringList &languages, bool accurate, double dpi)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->recognize(std::move(image), languages, accurate, dpi) : std::nullopt;
}

int threadsPerRecognition()
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->threadsPerRecognition() : 1;
}

void restartWithThreadLimit(char **argv)
{
    // The OpenMP runtime is in the process from its start (Qt Core's hashing links it), so
    // a limit still takes starting again, which the module does.
    if (VisionEngine *engine = MediaModules::vision())
        engine->restartWithThreadLimit(argv);
}

void silenceDiagnostics()
{
    if (VisionEngine *engine = MediaModules::vision())
        engine->silenceRecognizer();
}

} // namespace TextRecognizer
