/*
 * Runs a whole AppDelegate, with its window, menus, sidebar and chat pane, over an AppStore, and
 * reads the outcome from the store, the saved files and the widgets. Most tests build a Harness,
 * which opens the store, launches the delegate and records the exit code, so a quit can be checked
 * while the test goes on. Input comes as triggered menu actions, as keys and clicks, or through
 * handleAction(). Tests that must look at the store before the launch build store and delegate by
 * hand. Hooks shared by the process, such as the path chooser, are put back by the tests that set
 * them.
 */
#include "Fixtures.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/Tmpfs.h"
#include "ui/AppActions.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/TopBar.h"
#include "ui/chat/WelcomeView.h"
#include "ui/settings/ProviderEditorWindowController.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/ChatExport.h"
#include "ui/shell/ChatListModel.h"
#include "ui/shell/MainMenu.h"
#include "ui/shell/MainSplitViewController.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuitFlow.h"
#include "ui/shell/ShellResources.h"
#include "ui/shell/SidebarViewController.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/ThemeApplier.h"

#include "ui/ThemeWidgets.h"
#include "ui/widgets/Alerts.h"
#include "ui/widgets/ControlStyle.h"
#include "ui/widgets/IconButton.h"
#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QToolButton>

#include <map>

using namespace Qt::StringLiterals;
using ShellFixtures::chat;
using ShellFixtures::message;

// The application delegate against a temporary store: the window, the menus and the
// application-wide actions they send.
class TestAppDelegate final : public QObject {
    Q_OBJECT

private:
    // The members stand in order of need: the store is opened from the fixture and the delegate is
    // built on the store. The exit callback writes to exitCode, which is declared last and so
    // destroyed first; the destructor therefore drops the delegate, and the callback with it,
    // before the members go.
    struct Harness {
        StoreFixture fixture;
        std::unique_ptr<AppStore> store;
        std::unique_ptr<AppDelegate> delegate;
        // Empty until the quit flow ends the program, which tells "did not quit" from a quit with
        // code 0.
        std::optional<int> exitCode;

        // Without chats no conversations.json is written, and without a folder the fixture keeps
        // its own. The fresh chat of the start is added either way, so a test that passes one chat
        // finds two in the store.
        explicit Harness(const QList<Conversation> &chats = {}, const QString &dataDir = {})
        {
            // Lets a test put the data on a file system of its own. Retries of a failed save are
            // set to 200 ms, so a save that can work again is noticed within the waits of the
            // test.
            if (!dataDir.isEmpty()) {
                fixture.dir = dataDir;
                fixture.saveRetryMs = 200;
                QDir().mkpath(dataDir);
            }
            // Written before open(), because that is when the store starts to read its files.
            if (!chats.isEmpty())
                fixture.put(u"conversations.json"_s, ModelsJson::encodeConversations(chats));
            store = fixture.open();
            delegate = std::make_unique<AppDelegate>(*store);
            // Set before the launch, so that a quit at any later moment stores its code here and
            // leaves the test process running.
            delegate->quitFlow()->setExit([this](int code) { exitCode = code; });
            delegate->applicationDidFinishLaunching();
            QVERIFY(QTest::qWaitForWindowExposed(window()));
        }
        ~Harness()
        {
            // The delegate refers to the store, so it goes first; settle() then lets the work
            // still under way in the store end before the store itself is destroyed.
            delegate.reset();
            settle(*store);
        }

        [[nodiscard]] MainWindow *window() const { return delegate->window(); }
        // Looks the item up by its command, so tests that trigger it do not depend on its text,
        // its key or its place in the menu.
        [[nodiscard]] QAction *action(MainMenu::Command c) const { return MainMenu::action(window()->menuBar(), c); }
        [[nodiscard]] SidebarViewController *sidebar() const { return window()->splitView()->sidebar(); }
        [[nodiscard]] QByteArray savedTheme() const
        {
            // Saves are not immediate, so without the flush the file could still hold the previous
            // theme. A missing file, broken JSON or a missing value all give an empty result.
            flush(*store);
            return QJsonDocument::fromJson(fixture.get(u"settings.json"_s))
                .object()
                .value(u"theme"_s)
                .toString()
                .toUtf8();
        }
    };

    static Provider providerAt(const FakeModelServer &server, bool enabled)
    {
        // Each call makes a new id, so several providers can stand side by side in one store under
        // the same name.
        return Provider{QUuid::createUuid(), u"Фейк"_s, ProviderKind::openai, server.url(u"/v1"_s), {}, enabled};
    }

    static int modelListRequests(const FakeModelServer &server)
    {
        int n = 0;
        // Other requests to the same server are left out: a path such as "/v1/models" adds one,
        // while "/v1/other" adds nothing.
        for (const FakeRequest &r : server.requests())
            n += r.path.endsWith(u"/models"_s) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A QSettings built without arguments finds its storage by these two names. Qt Test runs
        // this slot before the first init(), which already uses such an object.
        QCoreApplication::setOrganizationName(u"Quendra"_s);
        QCoreApplication::setApplicationName(u"Quendra"_s);
    }

    // Runs before each test and each data row. A geometry saved by an earlier quit would otherwise
    // place the next window, and the tests that expect the default place and size would depend on
    // their order.
    void init() { QSettings().remove(QString::fromLatin1(AppDelegate::kGeometryKey)); }

    // The menus with their items, mnemonics ("&") and keys.
    void menus_data()
    {
        // An item is written as its text, a bar and its key in portable form; nothing after the
        // bar means no key, as in "&Масштабировать|", and a lone dash stands for a separator.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("Файл") << u"&Файл"_s
                              << QStringList{u"&Новый чат|Ctrl+N"_s,
                                             u"&Экспорт чата в Markdown…|Ctrl+Shift+E"_s,
                                             u"—"_s,
                                             u"&Прикрепить для распознавания (PDF, картинки)…|Ctrl+O"_s,
                                             u"Прикрепить п&апку для распознавания…|Ctrl+Shift+O"_s,
                                             u"—"_s,
                                             u"&Закрыть окно|Ctrl+W"_s,
                                             u"—"_s,
                                             u"&Выйти из Квендра|Ctrl+Q"_s};
        QTest::newRow("Правка") << u"&Правка"_s << QStringList{u"&Отменить|Ctrl+Z"_s,
                                                               u"&Повторить|Ctrl+Shift+Z"_s,
                                                               u"—"_s,
                                                               u"Выре&зать|Ctrl+X"_s,
                                                               u"&Копировать|Ctrl+C"_s,
                                                               u"Вст&авить|Ctrl+V"_s,
                                                               u"Выбрать &всё|Ctrl+A"_s,
                                                               u"—"_s,
                                                               u"&Настройки…|Ctrl+,"_s};
        QTest::newRow("Вид") << u"&Вид"_s
                             << QStringList{u"&Показать/скрыть боковую панель|Ctrl+Alt+S"_s,
                                            u"&Обновить модели|Ctrl+R"_s,
                                            u"—"_s,
                                            u"&Тёмная/светлая тема|Ctrl+T"_s,
                                            u"—"_s,
                                            u"&Во весь экран|F11"_s};
        QTest::newRow("Окно") << u"&Окно"_s << QStringList{u"&Свернуть|Ctrl+M"_s, u"&Масштабировать|"_s};
        QTest::newRow("Справка") << u"&Справка"_s << QStringList{u"&О Квендра|"_s};
    }

    void menus()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, items);
        Harness h;
        QMenu *found = nullptr;
        QStringList titles;
        // The whole bar is walked even after the menu is found, since the list of titles is
        // compared too, with its order, in each row.
        for (QAction *a : h.window()->menuBar()->actions()) {
            titles.append(a->text());
            if (a->text() == menu)
                found = a->menu();
        }
        QCOMPARE(titles, (QStringList{u"&Файл"_s, u"&Правка"_s, u"&Вид"_s, u"&Окно"_s, u"&Справка"_s}));
        QVERIFY(found);
        QStringList actual;
        QSet<QChar> letters;
        for (QAction *a : found->actions()) {
            // Separators are recorded before they are skipped, so a missing or misplaced one fails
            // the comparison at the end.
            actual.append(a->isSeparator() ? u"—"_s
                                           : a->text() + u"|"_s + a->shortcut().toString(QKeySequence::PortableText));
            if (a->isSeparator())
                continue;
            // Every item has a letter of its own within its menu.
            const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
            QVERIFY2(!mnemonic.isEmpty(), qPrintable(a->text()));
            // The sequence holds Alt and the letter together; key() drops the modifier and leaves
            // the letter's Unicode value. "&Новый чат" gives Alt+Н and so Н. Upper case makes
            // "п&апку" and a possible "&А" count as the same letter.
            const QChar letter = QChar(mnemonic[0].key()).toUpper();
            QVERIFY2(!letters.contains(letter), qPrintable(a->text()));
            letters.insert(letter);
        }
        QCOMPARE(actual, items);
    }

    // The menus without the mouse: F10 opens the first, Alt with a title's letter opens that
    // menu, a letter inside an open menu chooses its item, whichever layout the keyboard
    // types (Cyrillic letters, or the Latin letters on the same keys).
    void menusByKeys_data()
    {
        QTest::addColumn<bool>("latin");
        QTest::newRow("Russian layout") << false;
        QTest::newRow("Latin layout") << true;
    }

    void menusByKeys()
    {
        QFETCH(bool, latin);
        Harness h;
        QWindow *handle = h.window()->windowHandle();
        QMenuBar *bar = h.window()->menuBar();
        h.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window()));
        // Closing a popup can uncover the one it was opened from, so this goes on until no popup
        // is left. The next check would otherwise see a menu of the step before.
        const auto closeMenus = [] {
            while (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        };

        // F10.
        QTest::keyClick(handle, Qt::Key_F10);
        // The menu may open from the event loop, after the key event has returned, hence the
        // retrying comparison.
        QTRY_COMPARE(QApplication::activePopupWidget(), bar->actions().first()->menu());
        closeMenus();

        // Alt with each title's letter.
        const QString latinKeys = u"QWERTYUIOP[]ASDFGHJKL;'ZXCVBNM,.`"_s;
        // The two strings run in step: the same position is the same physical key in both layouts.
        // A letter added to one needs its partner at the same place in the other, or all the
        // letters after it are paired wrongly.
        const QString cyrillicKeys = u"ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ"_s;
        // Gives the key code and the typed text for one letter. Ф stands at position 12, where the
        // Latin string has A, so the Latin row sends Qt::Key_A with "a" and the Russian row sends
        // the code of Ф with "ф". A letter missing from the string would give position -1, which
        // at() does not accept.
        const auto keyFor = [&](QChar cyrillic) {
            const QChar latinLetter = latinKeys.at(cyrillicKeys.indexOf(cyrillic.toUpper()));
            return std::pair{latin ? Qt::Key(latinLetter.unicode()) : Qt::Key(cyrillic.toUpper().unicode()),
                             latin ? QString(latinLetter.toLower()) : QString(cyrillic.toLower())};
        };
        // The events are built by hand because both the key code and the text must be chosen: Qt
        // has no named key constants for Cyrillic letters, so the letter's Unicode value is passed
        // as the key.
        const auto send = [](QWindow *window, std::pair<Qt::Key, QString> key, Qt::KeyboardModifiers modifiers) {
            QKeyEvent down(QEvent::KeyPress, key.first, modifiers, key.second);
            QKeyEvent up(QEvent::KeyRelease, key.first, modifiers, key.second);
            QGuiApplication::sendEvent(window, &down);
            QGuiApplication::sendEvent(window, &up);
        };
        for (QAction *title : bar->actions()) {
            // Taken from the title itself, so a renamed menu is tried with its new letter and
            // needs no change here.
            const QChar letter = QChar(QKeySequence::mnemonic(title->text())[0].key());
            send(handle, keyFor(letter), Qt::AltModifier);
            QTRY_COMPARE(QApplication::activePopupWidget(), title->menu());
            closeMenus();
        }

        // Inside "Файл", "Н" is a new chat.
        const qsizetype chats = h.store->conversations().size();
        send(handle, keyFor(u'Ф'), Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
        // The open menu is a window of its own and takes the keys now, so the letter goes to its
        // handle, and without Alt. Н is at position 5, which is Y in the Latin row.
        send(QApplication::activePopupWidget()->windowHandle(), keyFor(u'Н'), Qt::NoModifier);
        QTRY_COMPARE(h.store->conversations().size(), chats + 1);
        // Choosing an item must also close the menu, and not just run the command.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // Escape closes the settings and every dialog, the way Cancel or the close button would.
    void escapeClosesSettingsAndDialogs()
    {
        Harness h({chat(u"Чат"_s, 100)});
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        // The key is sent to the handle of the top-level window, and the focus inside it decides
        // which widget gets it, as with a real keyboard.
        const auto escape = [](QWidget *window) {
            window->activateWindow();
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        };

        h.delegate->handleAction(AppActions::Action::showSettings);
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        escape(settings.window());
        QTRY_VERIFY(!settings.window()->isVisible());
        // Closing the settings must neither hide the main window nor start a quit.
        QVERIFY(h.window()->isVisible());
        QVERIFY(!h.exitCode);

        // Opened from the keyboard, the About box closes from it.
        h.action(MainMenu::Command::about)->trigger();
        // The box is deleted when it closes, and QPointer then turns null; a plain pointer would
        // be left dangling and could not show that.
        QPointer<QMessageBox> about = h.window()->findChild<QMessageBox *>(u"aboutBox"_s);
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        escape(about);
        QTRY_VERIFY(!about);

        // The question before a chat is deleted: Escape keeps the chat.
        const QUuid id = h.store->conversations().at(1).id;
        // The id is taken from position 1, because the start puts its own new chat at position 0
        // and the chat given to the Harness follows it.
        h.sidebar()->requestDelete(id);
        QPointer<QMessageBox> question = h.sidebar()->deleteAlert();
        QVERIFY(question);
        QVERIFY(QTest::qWaitForWindowExposed(question));
        escape(question);
        // Either outcome counts as closed: the box may be hidden first and deleted later from the
        // event loop.
        QTRY_VERIFY(!question || !question->isVisible());
        QVERIFY(h.store->chat(id));

        // The provider editor over the settings.
        h.delegate->handleAction(AppActions::Action::showSettings);
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        auto *editor = new ProviderEditorWindowController(std::nullopt, std::nullopt, std::nullopt, settings.window());
        // The editor is made with new and has the settings window as parent; this attribute
        // deletes it on closing, so it does not stay until that window goes.
        editor->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ProviderEditorWindowController> watched(editor);
        editor->open();
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        escape(editor);
        QTRY_VERIFY(!watched || !watched->isVisible());
        // Escape must act as a cancel: nothing is added to the store, and the settings under the
        // editor stay open.
        QVERIFY(h.store->providers().isEmpty());
        QVERIFY(settings.window()->isVisible());
        // The delegate holds a plain pointer to a controller that lives on this test's stack. The
        // controller is declared after the Harness and so destroyed before it; without this line
        // the delegate would be left for a moment with a pointer to a destroyed object. The other
        // tests with a settings controller of their own end in the same way.
        h.delegate->setSettingsController(nullptr);
    }

    // The model menu's "Добавить провайдер…" opens the settings on the providers tab, from
    // whichever tab they showed last.
    void addProviderOpensTheProvidersTab()
    {
        Harness h;
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        // Starts from a different tab, so the check below passes only if the menu item switches
        // the tab as well as showing the window.
        settings.window()->selectTab(0);
        ModelPopupButton *popup = h.window()->splitView()->chatPane()->topBar()->modelPopup();
        QAction *add = nullptr;
        for (QAction *a : popup->popupMenu()->actions()) {
            if (a->text() == u"Добавить провайдер…"_s)
                add = a;
        }
        QVERIFY(add);
        // The action is triggered without opening the menu; what is tested is the way from the
        // item through the delegate to the settings window.
        add->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        QCOMPARE(settings.window()->currentTab(), SettingsWindow::kProvidersTab);
        h.delegate->setSettingsController(nullptr);
    }

    // The first start, without any provider: the empty chat shows the hint, quick connect and
    // "Добавить провайдер…", which opens the providers tab; the model menu offers it too.
    void firstStartShowsTheWay()
    {
        Harness h;
        // The hint depends on this state, so it is checked first: a fixture that brought a
        // provider would make the failures below hard to read.
        QVERIFY(h.store->providers().isEmpty());
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        ChatContainerViewController *pane = h.window()->splitView()->chatPane();
        auto *connect = qobject_cast<WelcomeView *>(pane->connectView());
        QVERIFY(connect);
        // The view is found at once but may become visible a little later, after the pane has been
        // laid out.
        QTRY_VERIFY(connect->isVisible());
        QVERIFY(pane->composerBox()->isVisible());
        QStringList texts;
        // Texts are gathered from all labels of the view, so the hint may move to another label or
        // another place without failing the test.
        for (const QLabel *label : connect->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(QString::fromUtf8(WelcomeView::kConnectHint)));
        QVERIFY(texts.contains(u"Быстрое подключение:"_s));
        QCOMPARE(connect->quickConnectButtons().size(), 4);
        QVERIFY(connect->addProviderButton());
        QTest::mouseClick(connect->addProviderButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        QCOMPARE(settings.window()->currentTab(), SettingsWindow::kProvidersTab);
        h.delegate->setSettingsController(nullptr);
    }

    // The About box tells the whole name, the version, the data folder and the licence, and
    // is wide enough for its title.
    void aboutBoxSaysWhatItIs()
    {
        Harness h;
        h.action(MainMenu::Command::about)->trigger();
        QPointer<QMessageBox> about = h.window()->findChild<QMessageBox *>(u"aboutBox"_s);
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QCOMPARE(about->windowTitle(), u"О Квендра"_s);
        QCOMPARE(about->text(), u"Квендра"_s);
        // The informative text has a fixed order: version, data folder, licence. value() gives an
        // empty string for a line that is not there, so a shortened text fails a comparison and
        // does not read past the list.
        const QStringList lines = about->informativeText().split(u'\n');
        QCOMPARE(lines.value(0), u"Версия "_s + ShellResources::version());
        QCOMPARE(lines.value(1), u"Папка данных: "_s + AppStore::dir());
        QVERIFY(lines.value(2).startsWith(u"Лицензия: "_s));
        QVERIFY(about->width() >= Alerts::kTextWidth);
        for (const QLabel *label : about->findChildren<QLabel *>()) {
            // The icon's label has a pixmap and no text to measure. For the rest the first line is
            // measured in the label's own font, so a title drawn in a larger font must have the
            // room that font needs.
            if (!label->text().isEmpty() && label->pixmap().isNull())
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text().split(u'\n').first()),
                         qPrintable(label->text()));
        }
        about->close();
    }

    void windowIsCentredAndASavedGeometryWins()
    {
        // Kept outside the block, because the first Harness must be gone, with its geometry saved,
        // before the second one starts and reads it.
        QRect saved;
        {
            Harness h;
            QCOMPARE(h.window()->windowTitle(), u"Квендра"_s);
            // Centred 1100 × 760 where the screen has the room, else as much of it as fits
            // (the test's screen is 800 × 800; tst_FirstWindow tries others).
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            // A window manager may move the window after it is shown, so the position is given
            // time to settle inside the screen.
            QTRY_VERIFY(screen.contains(h.window()->frameGeometry()));
            QCOMPARE(h.window()->height(), MainWindow::kHeight);
            QVERIFY(h.window()->width() < MainWindow::kWidth);
            // The arithmetic on a larger screen, without a window: (1400 - 1100) / 2 = 150 from
            // the left and (900 - 760) / 2 = 70 from the top, with the size unchanged.
            QCOMPARE(AppDelegate::centredFrame(QSize(1100, 760), QRect(0, 0, 1400, 900)), QRect(150, 70, 1100, 760));
            QCOMPARE(h.window()->splitView()->sidebar()->width(), MainSplitViewController::kSidebarDefault);
            // A place and size that differ from the centred default, so the second start can match
            // them only by reading what was saved.
            h.window()->setGeometry(40, 50, 700, 500);
            h.action(MainMenu::Command::quit)->trigger();
            QCOMPARE(h.exitCode, std::optional(0));
            // Read after the quit, while the window still exists; the Harness destroys it at the
            // end of this block.
            saved = h.window()->geometry();
        }
        // Checked apart from the second window, to tell a geometry that was not saved from one
        // that was saved but not restored.
        QVERIFY(!QSettings().value(QString::fromLatin1(AppDelegate::kGeometryKey)).toByteArray().isEmpty());
        Harness again;
        QCOMPARE(again.window()->geometry(), saved);
    }

    void newChatFromMenuShortcutAndButton()
    {
        Harness h({chat(u"Старый"_s, 100)});
        // Counted and not assumed, since the start has already added a chat of its own. Each of
        // the three ways must then add exactly one more, even though the chats before it are still
        // empty.
        const qsizetype before = h.store->conversations().size();
        h.action(MainMenu::Command::newChat)->trigger();
        QCOMPARE(h.store->conversations().size(), before + 1);
        QTest::keyClick(h.window(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(h.store->conversations().size(), before + 2);
        QTest::mouseClick(h.sidebar()->newChatButton(), Qt::LeftButton);
        QCOMPARE(h.store->conversations().size(), before + 3);
        // A new chat goes to the front of the list and becomes the selected one.
        QCOMPARE(h.store->selectedChatID(), std::optional(h.store->conversations().first().id));
    }

    void themeCycleIsSavedEachTime()
    {
        Harness h;
        ThemeApplier applier;
        // The hook is shared by the process and captures the local applier by reference, so it has
        // to be cleared before this test returns.
        AppStore::setThemeApplier([&applier](ThemeOption o) { applier.apply(o); });
        QCOMPARE(h.store->settings().theme, ThemeOption::system);
        // From the system setting the first press gives dark, and the next ones alternate: system,
        // dark, light, dark. The cycle does not come back to the system setting.
        const QList<QByteArray> expected = {"dark", "light", "dark"};
        const QList<Appearance> appearances = {Appearance::dark, Appearance::light, Appearance::dark};
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(h.window(), Qt::Key_T, Qt::ControlModifier);
            // Read from the file after each press, so a theme that was applied but not saved fails
            // here at the very press that lost it.
            QCOMPARE(h.savedTheme(), expected.at(i));
            QCOMPARE(applier.appearance(), appearances.at(i));
            QCOMPARE(Theme::effectiveAppearance(h.sidebar()), appearances.at(i));
        }
        AppStore::setThemeApplier({});
        // The palette and the fixed appearance belong to the whole process; left dark, they would
        // colour the windows of the tests that follow.
        QApplication::setPalette(ThemeApplier::palette(Appearance::light));
        Theme::setFixedAppearance(std::nullopt);
    }

    void refreshAsksEachEnabledProviderOnce()
    {
        FakeModelServer first;
        FakeModelServer second;
        FakeModelServer disabled;
        Harness h;
        h.store->addProvider(providerAt(first, true));
        // Put between the two enabled ones, so that a refresh which stopped at a disabled
        // provider, and did not just pass over it, would miss the second server.
        h.store->addProvider(providerAt(disabled, false));
        h.store->addProvider(providerAt(second, true));
        // Adding a provider may ask for its models too. The counts below are taken once that is
        // over, so they are a base to which the refresh adds exactly one.
        settle(*h.store);
        const int a = modelListRequests(first), b = modelListRequests(second), c = modelListRequests(disabled);

        QTest::keyClick(h.window(), Qt::Key_R, Qt::ControlModifier);
        // The refreshes run side by side: both are under way before either ends.
        QCOMPARE(h.store->modelsLoading().size(), 2);
        settle(*h.store);
        QCOMPARE(modelListRequests(first), a + 1);
        QCOMPARE(modelListRequests(second), b + 1);
        QCOMPARE(modelListRequests(disabled), c);
    }

    void refreshWithoutEnabledProvidersStartsNothing()
    {
        Harness h;
        // The spy starts after the launch, so it counts what the refresh itself announces: with
        // nothing to load, no change may be signalled.
        QSignalSpy announced(h.store.get(), &AppStore::storeChanged);
        h.action(MainMenu::Command::refreshModels)->trigger();
        QVERIFY(h.store->modelsLoading().isEmpty());
        QCOMPARE(announced.count(), 0);
    }

    void exportWritesTheSelectedChat()
    {
        // The title has a slash, which cannot stand in a file name; the name offered for the
        // export must turn it into a dash.
        Harness h({chat(u"Отчёт / итоги"_s, 100, false,
                        {message(Role::user, u"вопрос"_s), message(Role::assistant, u"ответ"_s)})});
        // The selected chat is the store's new one; choose the saved one in the list.
        const QUuid id = h.store->conversations().at(1).id;
        h.sidebar()->tableView()->setFocus();
        // A real click on the middle of the second row, so the selection passes through the list
        // view and its model and is not set in the store directly.
        QTest::mouseClick(h.sidebar()->tableView()->viewport(), Qt::LeftButton, {},
                          h.sidebar()->tableView()->visualRect(h.sidebar()->model()->index(1)).center());
        QCOMPARE(h.store->selectedChatID(), std::optional(id));

        QTemporaryDir out;
        QString proposed;
        QWidget *sheetOn = nullptr;
        // Stands in for the save dialog and answers at once, before returning, so the file is
        // already written when the key press returns. It also keeps the proposed name and the
        // window the dialog would belong to.
        ChatExport::setPathChooser([&](QWidget *window, const QString &name, auto done) {
            proposed = name;
            sheetOn = window;
            done(out.path() + u"/итоги.md"_s);
        });
        QTest::keyClick(h.sidebar()->tableView(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        // The chooser is shared by the process and refers to locals of this test, so it is cleared
        // as soon as the export has run.
        ChatExport::setPathChooser({});
        QCOMPARE(proposed, u"Отчёт - итоги.md"_s);
        QCOMPARE(sheetOn, h.window());
        QFile file(out.path() + u"/итоги.md"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file must hold the same Markdown as the store gives for this chat, with nothing
        // added on the way to the disk.
        QCOMPARE(QString::fromUtf8(file.readAll()), *h.store->exportMarkdown(id));
    }

    void failedExportIsReportedAndLeavesNothing()
    {
        Harness h({chat(u"Чат"_s, 100)});
        h.store->setSelectedChatID(h.store->conversations().at(1).id);
        QTemporaryDir out;
        // A missing parent folder makes the write fail for any user, even one whom file
        // permissions would not stop.
        const QString missing = out.path() + u"/нет такой папки/чат.md"_s;
        ChatExport::setPathChooser([&](QWidget *, const QString &, auto done) { done(missing); });
        h.action(MainMenu::Command::exportChat)->trigger();
        ChatExport::setPathChooser({});
        QMessageBox *alert = nullptr;
        // The window may keep other message boxes as hidden children; the visible one is the
        // report of this failure.
        for (QMessageBox *box : h.window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                alert = box;
        }
        QVERIFY(alert);
        QCOMPARE(alert->text(), u"Не удалось экспортировать чат"_s);
        QVERIFY(alert->informativeText().contains(u"нет такой папки"_s));
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        alert->close();
        // Hidden entries are listed too, so a partly written or temporary file with a leading dot
        // would show up here.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }

    void exportWithoutSelectionOrCancelledDoesNothing()
    {
        Harness h({chat(u"Чат"_s, 100)});
        int asked = 0;
        // An empty answer is what a cancelled dialog gives. The counter tells whether the question
        // was asked at all.
        ChatExport::setPathChooser([&](QWidget *, const QString &, auto done) {
            ++asked;
            done(std::nullopt);
        });
        h.action(MainMenu::Command::exportChat)->trigger(); // cancelled
        QCOMPARE(asked, 1);
        // Without a selection the export must stop before the dialog: the count stays at 1, from
        // the cancelled try above.
        h.store->setSelectedChatID(std::nullopt);
        h.action(MainMenu::Command::exportChat)->trigger(); // nothing selected
        ChatExport::setPathChooser({});
        QCOMPARE(asked, 1);
        // Neither a cancel nor a missing selection is a failure, so no alert may appear for them.
        QVERIFY(h.window()->findChildren<QMessageBox *>().isEmpty());
    }

    void recognitionWithoutPaneDoesNothing()
    {
        Harness h;
        // A copy of the whole list, so that a changed title or message is noticed as well as an
        // added chat.
        const QList<Conversation> before = h.store->conversations();
        h.action(MainMenu::Command::recognizeFiles)->trigger();
        h.action(MainMenu::Command::recognizeFolder)->trigger();
        QVERIFY(h.store->conversations() == before);
    }

    void sidebarToggles()
    {
        Harness h;
        MainSplitViewController *split = h.window()->splitView();
        QVERIFY(!split->sidebarCollapsed());
        h.action(MainMenu::Command::toggleSidebar)->trigger();
        QVERIFY(split->sidebarCollapsed());
        h.action(MainMenu::Command::toggleSidebar)->trigger();
        // Showing the sidebar again gives it its default width back, not zero or whatever the
        // splitter was left with while it was collapsed.
        QCOMPARE(split->sizes().value(0), MainSplitViewController::kSidebarDefault);
        QVERIFY(split->chatPane()->width() >= MainSplitViewController::kPaneMin);
    }

    void closingTheWindowQuitsThroughTheFlow()
    {
        Harness h({chat(u"Чат"_s, 100)});
        h.action(MainMenu::Command::closeWindow)->trigger();
        // Already set when the trigger returns, so with nothing left unsaved the quit ends without
        // waiting for the event loop.
        QCOMPARE(h.exitCode, std::optional(0));
        // The empty chat of this start is not kept.
        QCOMPARE(h.store->conversations().size(), 1);
        // The file is checked as well as the list in memory, since an empty chat left on the disk
        // would come back at the next start.
        QVERIFY(!QString::fromUtf8(h.fixture.get(u"conversations.json"_s)).contains(u"Новый чат"_s));
    }

    // With the data folder full the window said nothing and Ctrl+Q lost what was only in
    // memory. A lasting warning names the reason and the folder, the quit asks on the main
    // window without a loop of its own, and the warning goes once a save works again.
    void fullDiskIsShownAndQuittingAsks()
    {
        // Declared before the Harness, so the file system is still there while the delegate and
        // the store on it are being destroyed.
        Tmpfs disk;
        QUENDRA_REQUIRE_TMPFS(disk);
        Harness h({chat(u"Чат"_s, 100)}, disk.path() + u"/Quendra"_s);
        // The first save of the start is finished while there is still room. The warning that
        // comes later can then be put down to the full disk alone.
        flush(*h.store);
        QVERIFY(h.window()->warningText().isEmpty());
        QVERIFY(disk.fill());
        const QUuid id = h.store->conversations().at(1).id;
        // The letter takes two bytes in UTF-8, so the text adds about 200,000 bytes to the chats,
        // and saving them needs space that the full disk does not have.
        QVERIFY(h.store->appendMessage(id, ChatMessage(Role::assistant, QString(100000, u'ж'))));
        QTRY_VERIFY_WITH_TIMEOUT(!h.window()->warningText().isEmpty(), 5000);
        QVERIFY2(h.window()->warningText().contains(u"Не удалось сохранить чаты: на диске нет места"_s),
                 qPrintable(h.window()->warningText()));
        QVERIFY(h.window()->warningText().contains(h.fixture.dir));

        h.action(MainMenu::Command::quit)->trigger();
        // The question exists as soon as the trigger returns: the quit flow opens it and goes back
        // to the caller, and the answer arrives later as an ordinary click.
        QMessageBox *box = h.delegate->quitFlow()->question();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->parentWidget(), h.window());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(!h.exitCode);
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == u"Отмена")
                QTest::mouseClick(b, Qt::LeftButton);
        }
        // Cancelling ends the flow itself, not just the box. A flow still counted as running could
        // keep the second quit below from starting.
        QVERIFY(!h.delegate->quitFlow()->running());
        QVERIFY(!h.exitCode);

        disk.unfill();
        // Nothing is changed in the store here, so the warning can go only through a retry; those
        // come after 200 ms, and the long limit is for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(h.window()->warningText().isEmpty(), 10000);
        h.action(MainMenu::Command::quit)->trigger();
        QTRY_COMPARE(h.exitCode, std::optional(0));
    }

    // A large history no longer keeps the window from showing: the window is up with the
    // start's fresh chat, and the sidebar fills in when the history has been read, the
    // fresh chat still selected above it.
    void windowShowsBeforeALargeHistory()
    {
        StoreFixture fixture;
        // With a limit of 0 bytes even this short history is read in the background, so the test
        // needs no really large file.
        fixture.backgroundLoadBytes = 0;
        QList<Conversation> history;
        // The chats get times from 100 to 119 seconds ago, so each is a second older than the one
        // before and their order by time is definite.
        for (int i = 0; i < 20; ++i)
            history.append(chat(u"Чат %1"_s.arg(i), 100 + i));
        fixture.put(u"conversations.json"_s, ModelsJson::encodeConversations(history));
        std::unique_ptr<AppStore> store = fixture.open();
        // Checked right after opening, before any event is processed, to be sure the background
        // path was taken.
        QVERIFY(store->chatsLoading());
        // Declared after the store it is built on, so it is destroyed first.
        AppDelegate delegate(*store);
        delegate.quitFlow()->setExit([](int) {});
        delegate.applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.window()));
        ChatListModel *rows = delegate.window()->splitView()->sidebar()->model();
        QWidget *loading = delegate.window()->splitView()->sidebar()->loadingSign();
        // The start's chat is there and selected before the history arrives; its id is kept to see
        // that the arrival does not change the selection.
        const QUuid fresh = *store->selectedChatID();
        // While the history is read the list says so.
        if (store->chatsLoading()) {
            // The reading may end before the window is exposed, so these checks hold only while it
            // still runs. The single row is the fresh chat.
            QCOMPARE(rows->rowCount(), 1);
            QVERIFY(loading->isVisible());
        }
        // The 20 chats of the history and the fresh one.
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), 21, 5000);
        QVERIFY(!loading->isVisible());
        QCOMPARE(store->selectedChatID(), std::optional(fresh));
        store->prepareForQuit();
    }

    // A spoiled data file was set aside without a word. The window names it and its copy in
    // a notice that the user closes; the next start has nothing to say.
    void setAsideFileIsNamedOnce()
    {
        StoreFixture fixture;
        // This is valid JSON, but its theme is not one the program knows, and that is enough for
        // the whole file to be set aside.
        fixture.put(u"settings.json"_s, R"({"theme":"sepia"})");
        // Both starts use the same folder. The first moves the spoiled file away, so the second
        // finds nothing to complain of; a notice there would mean the file was still in place or
        // was reported twice.
        for (int start = 0; start < 2; ++start) {
            std::unique_ptr<AppStore> store = fixture.open();
            AppDelegate delegate(*store);
            delegate.quitFlow()->setExit([](int) {});
            delegate.applicationDidFinishLaunching();
            MainWindow *window = delegate.window();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            // Notices are kept apart from the lasting warning, which tells of saves that fail now;
            // a file set aside must not raise it.
            QVERIFY(window->warningText().isEmpty());
            if (start == 1) {
                QVERIFY(window->notices().isEmpty());
                break;
            }
            QCOMPARE(window->notices().size(), 1);
            const QString notice = window->notices().first();
            // Just the beginning of the copy's name is compared, since what follows the dash is
            // chosen when the file is set aside.
            QVERIFY2(notice.contains(u"settings.json.unreadable-"_s), qPrintable(notice));
            QVERIFY(notice.contains(fixture.dir));
            auto *close = window->findChild<QToolButton *>(QString::fromLatin1(MainWindow::kNoticeCloseName));
            QVERIFY(close && close->isVisible());
            // The button shows its ×, before any hover, in both appearances.
            const QPalette before = QApplication::palette();
            // A failed check returns from the function early, and the guard restores the palette
            // on that way out too.
            const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
            for (const ThemeOption theme : {ThemeOption::light, ThemeOption::dark}) {
                AppSettings settings = store->settings();
                settings.theme = theme;
                store->setSettings(settings);
                QApplication::setPalette(
                    ThemeApplier::palette(theme == ThemeOption::dark ? Appearance::dark : Appearance::light));
                const QImage shot = close->grab().toImage();
                // A pixel near the corner, away from the sign in the middle, is taken as the
                // button's background.
                const QColor background = shot.pixelColor(1, 1);
                int marked = 0;
                // Counts the pixels that stand out from the background by a contrast above 3. A
                // sign drawn in the background's own colour would give 0; at least 8 are asked
                // for, so a few stray pixels do not pass as a sign.
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x)
                        marked += ControlStyle::contrast(shot.pixelColor(x, y), background) > 3 ? 1 : 0;
                QVERIFY2(marked >= 8, qPrintable(QString::number(marked)));
            }
            QTest::mouseClick(close, Qt::LeftButton);
            QVERIFY(window->notices().isEmpty());
            // The notice leaves the list at once, while its button may be deleted later from the
            // event loop, so this check retries.
            QTRY_VERIFY(!window->findChild<QToolButton *>(QString::fromLatin1(MainWindow::kNoticeCloseName)));
            store->prepareForQuit();
        }
    }

    // A start on a full disk could not make its lock file and said so only on stderr: the
    // window's warning says it too, beside a failed save.
    void lockFileFailureIsInTheWarning()
    {
        Tmpfs disk;
        QUENDRA_REQUIRE_TMPFS(disk);
        const QString data = disk.path() + u"/Quendra"_s;
        QDir().mkpath(data);
        QVERIFY(disk.fill());
        SingleInstance instance(data);
        // A lock that cannot be made has a result of its own, so the caller can go on with a
        // warning and need not take it for another running instance.
        QCOMPARE(instance.claim(), SingleInstance::Claim::unavailable);
        QVERIFY2(instance.problem().contains(instance.lockPath()), qPrintable(instance.problem()));
        QVERIFY2(instance.problem().contains(u"на диске нет места"_s), qPrintable(instance.problem()));
        QVERIFY(!QFileInfo::exists(instance.lockPath()));
        // The failed try must not leave an empty or temporary file behind, hidden ones included.
        QCOMPARE(QDir(data).entryList(QDir::Files | QDir::Hidden), QStringList());

        StoreFixture fixture;
        fixture.dir = data;
        // The next retry is a minute away, longer than the waits in this test, so the warning read
        // below is that of the first failed save.
        fixture.saveRetryMs = 60000;
        std::unique_ptr<AppStore> store = fixture.open();
        AppDelegate delegate(*store);
        delegate.quitFlow()->setExit([](int) {});
        // Given before the launch, so the window has it from its first moment. The name "lock"
        // keeps it apart from the warning about saves.
        delegate.setStartWarning(u"lock"_s, instance.problem());
        delegate.applicationDidFinishLaunching();
        QVERIFY(delegate.window()->warningText().contains(instance.problem()));
        // The first save of this start (its files are missing) fails too: both are said.
        QTRY_VERIFY_WITH_TIMEOUT(delegate.window()->warningText().contains(u"Не удалось сохранить"_s), 5000);
        // The save's failure is added to the start's warning and does not take its place.
        QVERIFY(delegate.window()->warningText().contains(instance.problem()));
        disk.unfill();
    }

    void settingsWindowKeepsTheApplicationKeys()
    {
        Harness h;
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        QTest::keyClick(h.window(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(settings.window()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        const qsizetype chats = h.store->conversations().size();
        // Pressed in the settings window, yet the new chat must appear: the menu that owns this
        // key belongs to the main window.
        QTest::keyClick(settings.window(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(h.store->conversations().size(), chats + 1);
        QTest::keyClick(settings.window(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(h.exitCode, std::optional(0));
        h.delegate->setSettingsController(nullptr);
    }

    // Every item meant for every window answers its key, pressed on the window's handle, in
    // the main window alone, in the settings window beside it, and in the main window beside
    // the settings.
    void everyWindowKeys_data()
    {
        using C = MainMenu::Command;
        // Keys, modifiers and commands travel as plain numbers, because a column type must be
        // known to Qt's meta-type system; everyWindowKeys() turns them back into their enums.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("where");
        struct Row {
            const char *name;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            C command;
        };
        const Row rows[] = {
            {"Ctrl+N", Qt::Key_N, Qt::ControlModifier, C::newChat},
            {"Ctrl+Shift+E", Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, C::exportChat},
            {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, C::recognizeFiles},
            {"Ctrl+Shift+O", Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, C::recognizeFolder},
            {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, C::closeWindow},
            {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, C::quit},
            {"Ctrl+,", Qt::Key_Comma, Qt::ControlModifier, C::showSettings},
            {"Ctrl+R", Qt::Key_R, Qt::ControlModifier, C::refreshModels},
            {"Ctrl+T", Qt::Key_T, Qt::ControlModifier, C::toggleTheme},
            {"F11", Qt::Key_F11, Qt::NoModifier, C::fullScreen},
            {"Ctrl+M", Qt::Key_M, Qt::ControlModifier, C::minimize},
        };
        // Eleven keys in three places make 33 rows, named like "Ctrl+N in settings", so that a
        // failure tells both the key and the window.
        for (const QString &where : {u"main"_s, u"settings"_s, u"main beside settings"_s}) {
            for (const Row &row : rows) {
                QTest::addRow("%s in %s", row.name, qPrintable(where))
                    << int(row.key) << int(row.modifiers) << int(row.command) << where;
            }
        }
    }

    void everyWindowKeys()
    {
        using C = MainMenu::Command;
        using A = AppActions::Action;
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, command);
        QFETCH(QString, where);
        const auto c = C(command);
        Harness h;
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        QWidget *target = h.window();
        if (where != u"main"_s) {
            // Opening the settings makes them the active window, so in the "main beside settings"
            // rows the main window has to be activated again below before it gets the key.
            QTest::keyClick(h.window()->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
            QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
            target = where == u"settings"_s ? static_cast<QWidget *>(settings.window()) : h.window();
        }
        target->activateWindow();
        // Shortcuts depend on which window is active, so a key sent before the activation has
        // arrived could go unanswered.
        QVERIFY(QTest::qWaitForWindowActive(target));

        // The actions served elsewhere are only recorded: no picker or export dialog opens.
        QList<A> asked;
        AppActions::setHandler([&asked](A action) { asked.append(action); });
        // Watches the menu's own action, which shows that the key reached this very command,
        // whatever handles it afterwards.
        QSignalSpy triggered(h.action(c), &QAction::triggered);
        QTest::keyClick(target->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The delegate's handling is put back before the first check that could leave the
        // function, so a failed row does not leave a handler that refers to its own destroyed
        // list.
        AppActions::setHandler([d = h.delegate.get()](A action) { d->handleAction(action); });
        // Exactly one: zero would mean the key is dead or claimed by two shortcuts at once, and
        // two would mean both windows answered it.
        QCOMPARE(triggered.count(), 1);

        // The commands that pass through AppActions. Closing, quitting, full screen and minimising
        // are missing here on purpose: for them the recorded list must stay empty, and the switch
        // below looks at their effect.
        const std::map<C, A> served = {
            {C::newChat, A::newChat},
            {C::exportChat, A::exportChat},
            {C::recognizeFiles, A::recognizeFiles},
            {C::recognizeFolder, A::recognizeFolder},
            {C::showSettings, A::showSettings},
            {C::refreshModels, A::refreshModels},
            {C::toggleTheme, A::toggleTheme},
        };
        if (const auto it = served.find(c); it != served.end())
            QCOMPARE(asked, QList<A>{it->second});
        else
            QVERIFY(asked.isEmpty());
        switch (c) {
        case C::quit:
            QCOMPARE(h.exitCode, std::optional(0));
            break;
        case C::closeWindow:
            // The settings close alone; closing the main window ends the program as Ctrl+Q
            // does, whatever else is open.
            QCOMPARE(h.exitCode.has_value(), where != u"settings"_s);
            if (where == u"settings"_s) {
                QVERIFY(!settings.window()->isVisible());
                QVERIFY(h.window()->isVisible());
            }
            break;
        case C::fullScreen:
            // The key acts on the window it was pressed in, so with the settings active it is the
            // settings that fill the screen, and the same goes for minimising.
            QVERIFY(target->isFullScreen());
            break;
        case C::minimize:
            QVERIFY(target->isMinimized());
            break;
        default:
            // The remaining commands must leave the program running.
            QVERIFY(!h.exitCode);
            break;
        }
        h.delegate->setSettingsController(nullptr);
    }

    // No window is left without the main one: closing it quits as Ctrl+Q does while another
    // window is open, and a quit the user cancels keeps both.
    void closingTheWindowWhileAnotherIsOpenQuits()
    {
        Harness h({chat(u"Чат"_s, 100)});
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        h.delegate->handleAction(AppActions::Action::showSettings);
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        // Closes the window itself, not through the menu, as the title bar's button would; the
        // quit must follow although the settings are still open.
        h.window()->close();
        QCOMPARE(h.exitCode, std::optional(0));
        // The quit runs its usual saving on this path too, so the start's empty chat is left out
        // of the file.
        QVERIFY(!QString::fromUtf8(h.fixture.get(u"conversations.json"_s)).contains(u"Новый чат"_s));
        h.delegate->setSettingsController(nullptr);
    }
};

QUENDRA_TEST_GUI_MAIN(TestAppDelegate)
#include "tst_AppDelegate.moc"
