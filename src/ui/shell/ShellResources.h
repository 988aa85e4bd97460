#pragma once

#include <QIcon>
#include <QLocale>

class QCoreApplication;

// The application's icon, in every size the hicolor theme gets, its version and its language.
namespace ShellResources {

[[nodiscard]] QIcon appIcon();
// The version the build was made from.
[[nodiscard]] QString version();

// The program's language: its own texts are Russian. Inline, as the widgets below the shell
// (the file picker's columns) write in it too.
[[nodiscard]] inline QLocale programLocale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}
// Loads Qt's own texts (file dialogs, the text fields' menus, standard buttons) in the
// program's language from Qt's translations folder, so that they speak the language of the
// rest of the window. False when the translation is not installed; Qt then speaks English.
bool installQtTranslations(QCoreApplication &app);

} // namespace ShellResources
