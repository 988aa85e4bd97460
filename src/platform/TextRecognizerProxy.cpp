#include "platform/TextRecognizer.h"

#include "platform/MediaEngines.h"
#include "platform/MediaModules.h"

#include <unistd.h>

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
    // The OpenMP runtime is in the process from its start (Qt Core's hashing links it) and
    // reads its limit once, so the limit takes starting again. Done here, not in the module:
    // a start that recognises nothing maps none of the recognition libraries.
    if (qEnvironmentVariableIsSet("OMP_THREAD_LIMIT"))
        return;
    qputenv("OMP_THREAD_LIMIT", "1");
    ::execv("/proc/self/exe", argv);
}

void silenceDiagnostics()
{
    if (VisionEngine *engine = MediaModules::vision())
        engine->silenceRecognizer();
}

} // namespace TextRecognizer
