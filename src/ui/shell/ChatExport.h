#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class AppStore;
class QWidget;

// Saves one chat as a Markdown file the user names in a save dialog: a sheet on the window
// when one is given, free-standing otherwise. The text is taken before the dialog opens;
// a write that fails is reported in an alert and leaves no partial file.
namespace ChatExport {

// Asks for the file; calls `done` with the chosen path, or nothing when cancelled.
using PathChooser =
    std::function<void(QWidget *window, const QString &proposedName, std::function<void(std::optional<QString>)> done)>;

void exportChat(AppStore &store, const QUuid &chatID, QWidget *window);

// Tests put their own chooser in place of the dialog; an empty one restores the dialog.
void setPathChooser(PathChooser chooser);

inline constexpr const char *kDialogTitle = "Экспорт чата в Markdown";
inline constexpr const char *kFailureTitle = "Не удалось экспортировать чат";

} // namespace ChatExport
