#include "ui/shell/MainMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace MainMenu {

namespace {

Item item(const char *title, const char *key, Command command, bool everyWindow = true)
{
    return Item{QString::fromUtf8(title), QKeySequence(QString::fromLatin1(key), QKeySequence::PortableText), command,
                everyWindow};
}

Item separator()
{
    return Item{};
}

const char *kCommandProperty = "quendraCommand";

} // namespace

const QList<Menu> &layout()
{
    // Text editing keys stay with the window that has them: a text field handles them itself
    // (it claims them before any menu), and the menu only serves the main window.
    static const QList<Menu> menus = {
        {QStringLiteral("Файл"),
         {
             item("Новый чат", "Ctrl+N", Command::newChat),
             item("Экспорт чата в Markdown…", "Ctrl+Shift+E", Command::exportChat),
             separator(),
             item("Прикрепить для распознавания (PDF, картинки)…", "Ctrl+O", Command::recognizeFiles),
             item("Прикрепить папку для распознавания…", "Ctrl+Shift+O", Command::recognizeFolder),
             separator(),
             item("Закрыть окно", "Ctrl+W", Command::closeWindow),
             separator(),
             item("Выйти из Квендра", "Ctrl+Q", Command::quit),
         }},
        {QStringLiteral("Правка"),
         {
             item("Отменить", "Ctrl+Z", Command::undo, false),
             item("Повторить", "Ctrl+Shift+Z", Command::redo, false),
             separator(),
             item("Вырезать", "Ctrl+X", Command::cut, false),
             item("Копировать", "Ctrl+C", Command::copy, false),
             item("Вставить", "Ctrl+V", Command::paste, false),
             item("Выбрать всё", "Ctrl+A", Command::selectAll, false),
             separator(),
             item("Настройки…", "Ctrl+,", Command::showSettings),
         }},
        {QStringLiteral("Вид"),
         {
             item("Показать/скрыть боковую панель", "Ctrl+Alt+S", Command::toggleSidebar, false),
             item("Обновить модели", "Ctrl+R", Command::refreshModels),
             separator(),
             item("Тёмная/светлая тема", "Ctrl+T", Command::toggleTheme),
             separator(),
             item("Во весь экран", "F11", Command::fullScreen),
         }},
        {QStringLiteral("Окно"),
         {
             item("Свернуть", "Ctrl+M", Command::minimize),
             item("Масштабировать", "", Command::zoom),
         }},
        {QStringLiteral("Справка"),
         {
             item("О Квендра", "", Command::about),
         }},
    };
    return menus;
}

QList<QAction *> build(QMenuBar *bar, const std::function<void(Command)> &handler)
{
    QList<QAction *> everyWindow;
    for (const Menu &menu : layout()) {
        QMenu *m = bar->addMenu(menu.title);
        for (const Item &entry : menu.items) {
            if (entry.title.isEmpty()) {
                m->addSeparator();
                continue;
            }
            // The titles are our own; an "&" in one would still be shown as typed.
            QString title = entry.title;
            title.replace(QLatin1Char('&'), QStringLiteral("&&"));
            QAction *action = m->addAction(title);
            action->setShortcut(entry.key);
            action->setShortcutContext(entry.everyWindow ? Qt::ApplicationShortcut : Qt::WindowShortcut);
            action->setProperty(kCommandProperty, int(entry.command));
            const Command command = entry.command;
            QObject::connect(action, &QAction::triggered, bar, [handler, command] { handler(command); });
            if (entry.everyWindow)
                everyWindow.append(action);
        }
    }
    return everyWindow;
}

QAction *action(QMenuBar *bar, Command command)
{
    for (QAction *menuAction : bar->actions()) {
        QMenu *menu = menuAction->menu();
        if (!menu)
            continue;
        for (QAction *a : menu->actions()) {
            const QVariant value = a->property(kCommandProperty);
            if (value.isValid() && value.toInt() == int(command))
                return a;
        }
    }
    return nullptr;
}

} // namespace MainMenu
