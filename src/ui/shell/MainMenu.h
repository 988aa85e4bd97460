#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QAction;
class QMenuBar;

// The main menu: five menus, Linux's counterpart of the application menu folded into
// "Файл", "Правка" and "Справка". Every item sends one command to the handler.
namespace MainMenu {

enum class Command {
    newChat,
    exportChat,
    recognizeFiles,
    recognizeFolder,
    closeWindow,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    showSettings,
    toggleSidebar,
    refreshModels,
    toggleTheme,
    fullScreen,
    minimize,
    zoom,
    about,
};

// One row of a menu; an item without a title is a separator.
struct Item {
    QString title;
    QKeySequence key;
    Command command = Command::about;
    // Works in every window of the application, not only in the main window.
    bool everyWindow = false;
};

struct Menu {
    QString title;
    QList<Item> items;
};

// The menus in menu-bar order with their items. Key sequences are written out: the
// platform's standard ones for settings, full screen and quit are empty on X11.
[[nodiscard]] const QList<Menu> &layout();

// Fills the menu bar; each item's action calls `handler` with its command. Returns the
// actions meant for every window: another top-level window adds them to itself, so their
// keys work there also while the main window is closed.
QList<QAction *> build(QMenuBar *bar, const std::function<void(Command)> &handler);
// The action of a command in a bar built by build(), or null.
[[nodiscard]] QAction *action(QMenuBar *bar, Command command);

// The keys that reach the menus without the mouse, for the window the bar belongs to: F10
// opens the first menu; Alt with a menu's letter opens that menu, and inside an open menu its
// items' letters choose them, also while the keyboard types Latin letters (the key of "Ф" is
// the key of "A").
void installKeys(QMenuBar *bar);
// The Cyrillic letter on the key of a Latin one in the Russian standard layout, or a null
// character.
[[nodiscard]] QChar cyrillicOnKey(QChar latin);

} // namespace MainMenu
