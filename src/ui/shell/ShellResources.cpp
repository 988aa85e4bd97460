#include "ui/shell/ShellResources.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace ShellResources {

namespace {

// Texts of Qt's own that its Russian translation lacks; asked before it, so they win.
class MissingQtTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char * /*disambiguation*/,
                      int /*n*/) const override
    {
        if (!context || !sourceText || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        // The type column of the file picker.
        if (std::strcmp(sourceText, "Folder") == 0)
            return QStringLiteral("Папка");
        if (std::strcmp(sourceText, "Drive") == 0)
            return QStringLiteral("Диск");
        if (std::strcmp(sourceText, "Unknown") == 0)
            return QStringLiteral("Неизвестно");
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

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

bool installQtTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // qtbase holds the texts of the widgets, the dialogs and the standard buttons.
    const bool loaded = translator->load(programLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    const bool installed = loaded && QCoreApplication::installTranslator(translator);
    if (!installed)
        delete translator;
    // Installed last, so asked first.
    QCoreApplication::installTranslator(new MissingQtTexts(&app));
    return installed;
}

} // namespace ShellResources
