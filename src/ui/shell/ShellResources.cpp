#include "ui/shell/ShellResources.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

QLocale programLocale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

bool installQtTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // qtbase holds the texts of the widgets, the dialogs and the standard buttons.
    if (!translator->load(programLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace ShellResources
