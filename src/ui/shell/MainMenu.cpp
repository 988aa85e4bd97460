/*
 * Describes the main menu as a table and turns it into actions that report a command. build()
 * walks the table from layout(), gives each action its shortcut and stores its command in a
 * property, by which action() later finds it again. installKeys() adds keyboard access through an
 * event filter on the whole application, which translates a Latin key into the Cyrillic letter on
 * the same key and compares it with the letters marked in the titles.
 */
#include "ui/shell/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace MainMenu {

namespace {

Item item(const char *title, const char *key, Command command, bool everyWindow = true)
{
    return Item{QString::fromUtf8(title), QKeySequence(QString::fromLatin1(key), QKeySequence::PortableText), command,
                everyWindow};
}

Item separator()
{
    // The empty title is what build() recognises a separator by; the default command in it is not
    // used.
    return Item{};
}

// build() writes under this property name and action() reads it, so both have to use the same one.
const char *kCommandProperty = "quendraCommand";

} // namespace

const QList<Menu> &layout()
{
    // Text editing keys stay with the window that has them: a text field handles them itself
    // (it claims them before any menu), and the menu only serves the main window.
    // "&" marks each title's mnemonic (Alt with the letter); they differ within each menu
    // and across the bar.
    static const QList<Menu> menus = {
        {QStringLiteral("&Файл"),
         {
             item("&Новый чат", "Ctrl+N", Command::newChat),
             item("&Экспорт чата в Markdown…", "Ctrl+Shift+E", Command::exportChat),
             separator(),
             item("&Прикрепить для распознавания (PDF, картинки)…", "Ctrl+O", Command::recognizeFiles),
             item("Прикрепить п&апку для распознавания…", "Ctrl+Shift+O", Command::recognizeFolder),
             separator(),
             item("&Закрыть окно", "Ctrl+W", Command::closeWindow),
             separator(),
             item("&Выйти из Квендра", "Ctrl+Q", Command::quit),
         }},
        {QStringLiteral("&Правка"),
         {
             item("&Отменить", "Ctrl+Z", Command::undo, false),
             item("&Повторить", "Ctrl+Shift+Z", Command::redo, false),
             separator(),
             item("Выре&зать", "Ctrl+X", Command::cut, false),
             item("&Копировать", "Ctrl+C", Command::copy, false),
             item("Вст&авить", "Ctrl+V", Command::paste, false),
             item("Выбрать &всё", "Ctrl+A", Command::selectAll, false),
             separator(),
             item("&Настройки…", "Ctrl+,", Command::showSettings),
         }},
        {QStringLiteral("&Вид"),
         {
             item("&Показать/скрыть боковую панель", "Ctrl+Alt+S", Command::toggleSidebar, false),
             item("&Обновить модели", "Ctrl+R", Command::refreshModels),
             separator(),
             item("&Тёмная/светлая тема", "Ctrl+T", Command::toggleTheme),
             separator(),
             item("&Во весь экран", "F11", Command::fullScreen),
         }},
        {QStringLiteral("&Окно"),
         {
             item("&Свернуть", "Ctrl+M", Command::minimize),
             item("&Масштабировать", "", Command::zoom),
         }},
        {QStringLiteral("&Справка"),
         {
             item("&О Квендра", "", Command::about),
         }},
    };
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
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
            // The titles are our own, with their mnemonics marked.
            QAction *action = m->addAction(entry.title);
            action->setShortcut(entry.key);
            // An application shortcut works whichever window is active; a window shortcut needs
            // the action's own window to be active, which leaves keys such as Ctrl+C in other
            // windows to their text fields.
            action->setShortcutContext(entry.everyWindow ? Qt::ApplicationShortcut : Qt::WindowShortcut);
            action->setProperty(kCommandProperty, int(entry.command));
            const Command command = entry.command;
            // The handler is copied into the connection, so the caller's object may be temporary.
            // With the bar as context, the connection ends when the bar is destroyed.
            QObject::connect(action, &QAction::triggered, bar, [handler, command] { handler(command); });
            if (entry.everyWindow)
                everyWindow.append(action);
        }
    }
    return everyWindow;
}

QChar cyrillicOnKey(QChar latin)
{
    // ЙЦУКЕН over QWERTY, letter keys and the punctuation keys that carry letters.
    static const QString latinKeys = QStringLiteral("QWERTYUIOP[]ASDFGHJKL;'ZXCVBNM,.`");
    // Both strings must keep the same length and order, since a position in one is used in the
    // other: "A" is at 12, and so is "Ф".
    static const QString cyrillicKeys = QStringLiteral("ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ");
    const qsizetype at = latinKeys.indexOf(latin.toUpper());
    // A character not in the table, a Cyrillic letter included, gives a null character; the key
    // filter then leaves the event to Qt.
    return at < 0 ? QChar() : cyrillicKeys.at(at);
}

namespace {

// The letter a title marks with "&", upper case, or a null character.
QChar mnemonicOf(const QString &title)
{
    for (qsizetype i = 0; i + 1 < title.size(); ++i) {
        if (title.at(i) != u'&')
            continue;
        // A doubled "&" is a literal ampersand and is skipped as a pair: "A&&B&C" yields "C". A
        // single "&" at the very end marks nothing.
        if (title.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return title.at(i + 1).toUpper();
    }
    return {};
}

// Key presses go to the focused widget or the open menu rather than to the bar, so this filter
// watches the whole application and picks out those meant for the bar. It is a child of the bar
// and goes away with it.
class MenuKeys final : public QObject {
public:
    explicit MenuKeys(QMenuBar *bar)
        : QObject(bar)
        , m_bar(bar)
    {
        // The action belongs to the window the bar is in at this moment, so the bar has to be
        // placed in its window before the filter is made.
        auto *f10 = new QAction(bar->window());
        f10->setShortcut(QKeySequence(Qt::Key_F10));
        f10->setShortcutContext(Qt::WindowShortcut);
        bar->window()->addAction(f10);
        connect(f10, &QAction::triggered, bar, [bar] {
            const QList<QAction *> menus = bar->actions();
            if (!menus.isEmpty() && bar->isVisible())
                bar->setActiveAction(menus.first());
        });
        qApp->installEventFilter(this);
    }
    ~MenuKeys() override
    {
        // The application object may already be gone if the bar outlives it.
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application-wide filter also receives events for objects that are not widgets; the
        // cast to QWidget below depends on this test. The bar can be null while its children are
        // still being destroyed.
        if (event->type() != QEvent::KeyPress || !m_bar || !watched->isWidgetType())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Arrows, function keys and bare modifiers carry no text of one character. Repeats are
        // left out so that a held key does not choose again and again.
        if (key->text().size() != 1 || key->isAutoRepeat())
            return false;
        const QChar cyrillic = cyrillicOnKey(key->text().at(0));
        if (cyrillic.isNull())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // These two flags do not make a different key combination, so they must not defeat the
        // comparisons below.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        // An open menu of the bar: its items' letters.
        if (auto *menu = qobject_cast<QMenu *>(widget); menu && modifiers == Qt::NoModifier && ownMenu(menu)) {
            for (QAction *item : menu->actions()) {
                // In the open "Файл" menu a Latin "y" becomes "Н" and finds "&Новый чат".
                if (item->isEnabled() && item->isVisible() && mnemonicOf(item->text()) == cyrillic) {
                    // The menu gets the Cyrillic letter and does its usual mnemonic handling. The
                    // sent event passes through this filter again, but its text is Cyrillic by
                    // now, so cyrillicOnKey() returns null and the event goes on to the menu
                    // without a loop.
                    QKeyEvent translated(QEvent::KeyPress, key->key(), key->modifiers(), QString(cyrillic.toLower()));
                    QCoreApplication::sendEvent(menu, &translated);
                    return true;
                }
            }
            return false;
        }
        // Alt with a menu's letter in the bar's window.
        if (modifiers != Qt::AltModifier || widget->window() != m_bar->window() || QApplication::activePopupWidget())
            return false;
        // Alt+D becomes "В" and opens "&Вид". Returning true keeps the key from the focused
        // widget; without a match it travels on unchanged.
        for (QAction *title : m_bar->actions()) {
            if (title->isEnabled() && title->isVisible() && mnemonicOf(title->text()) == cyrillic) {
                m_bar->setActiveAction(title);
                return true;
            }
        }
        return false;
    }

private:
    [[nodiscard]] bool ownMenu(const QMenu *menu) const
    {
        // Only menus hanging directly on the bar count, so context menus and submenus keep their
        // own key handling.
        for (QAction *title : m_bar->actions()) {
            if (title->menu() == menu)
                return true;
        }
        return false;
    }

    QPointer<QMenuBar> m_bar;
};

} // namespace

void installKeys(QMenuBar *bar)
{
    // The bar owns the object, so no pointer is kept. Call this once per bar: a second call would
    // add another F10 action to the same window, and Qt treats a key shared by two such actions as
    // ambiguous.
    new MenuKeys(bar);
}

QAction *action(QMenuBar *bar, Command command)
{
    for (QAction *menuAction : bar->actions()) {
        QMenu *menu = menuAction->menu();
        if (!menu)
            continue;
        for (QAction *a : menu->actions()) {
            // Separators have no such property. Without the validity check their value would
            // convert to 0, which is Command::newChat.
            const QVariant value = a->property(kCommandProperty);
            if (value.isValid() && value.toInt() == int(command))
                return a;
        }
    }
    return nullptr;
}

} // namespace MainMenu
