#include "platform/PageSkew.h"

#include "platform/MediaEngines.h"
#include "platform/MediaModules.h"

// PageSkew for the program (the recogniser measures inside the vision module): calls go to
// that module. Without it no angle is found and the page stays as it is.
namespace PageSkew {

double estimate(const QImage &image)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->skew(image) : 0;
}

Levelled level(const QImage &image, double degrees)
{
    VisionEngine *engine = MediaModules::vision();
    return engine ? engine->level(image, degrees) : Levelled{image, QPoint()};
}

} // namespace PageSkew
