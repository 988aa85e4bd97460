#include "ui/shell/ShellResources.h"

namespace ShellResources {

QIcon appIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/quendra/icons/quendra-%1.png").arg(size), QSize(size, size));
    return icon;
}

QString version()
{
    return QStringLiteral(QUENDRA_VERSION);
}

} // namespace ShellResources
