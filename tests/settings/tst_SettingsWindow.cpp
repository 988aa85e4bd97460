/*
 * Opens the settings window over a store built from a StoreFixture and checks its tabs, size,
 * title and window flags. Each test makes the fixture, then the store, then the window or its
 * controller, so they are destroyed in the reverse order and the window goes before the store it
 * reads. Tests of the tabs build a SettingsWindow directly; those about showing it again or about
 * its title go through SettingsWindowController, which keeps one window across showWindow() calls.
 */
#include "SettingsTestUtil.h"

#include "support/TestEnv.h"
#include "ui/settings/AgentSettingsViewController.h"
#include "ui/settings/AppearanceSettingsViewController.h"
#include "ui/settings/ChatSettingsViewController.h"
#include "ui/settings/GenerationSettingsViewController.h"
#include "ui/settings/RecognitionSettingsViewController.h"
#include "ui/settings/SearchSettingsViewController.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

using namespace SettingsTest;

class TestSettingsWindow final : public QObject {
    Q_OBJECT

private slots:
    void tabs_data();
    void tabs();
    void tabsMadeWhenFirstShown();
    void sameWindowCentredAgain();
    void titleComesBack_data();
    void titleComesBack();
    void fixedAndNotMinimisable();
    void sameWidthOnEveryTab();
};

void TestSettingsWindow::tabs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QSize>("size");
    // The index is the tab's place in the window, and the label must match both tabLabel() and the
    // text of the toolbar action. The width is 640 in each row; the heights are least heights,
    // since tabs() lets a tab be taller.
    QTest::newRow("appearance") << 0 << "Оформление"
                                << "paintbrush" << QSize(640, 380);
    QTest::newRow("generation") << 1 << "Генерация"
                                << "slider.horizontal.3" << QSize(640, 380);
    QTest::newRow("providers") << 2 << "Провайдеры"
                               << "server.rack" << QSize(640, 380);
    QTest::newRow("chat") << 3 << "Чат"
                          << "text.bubble" << QSize(640, 380);
    QTest::newRow("search") << 4 << "Поиск"
                            << "globe" << QSize(640, 300);
    QTest::newRow("agent") << 5 << "Агент"
                           << "wrench.and.screwdriver" << QSize(640, 340);
    QTest::newRow("recognition") << 6 << "Распознавание"
                                 << "text.viewfinder" << QSize(640, 360);
}

void TestSettingsWindow::tabs()
{
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QString, symbol);
    QFETCH(QSize, size);
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    QVERIFY(showActive(&window));
    QCOMPARE(SettingsWindow::tabLabel(index), label);
    QCOMPARE(SettingsWindow::tabSymbol(index), symbol);
    // The tab's toolbar button, clicked as a user would.
    QAction *action = nullptr;
    // The action is found by its text, so a label that differs from the toolbar's leaves it null
    // and the test stops at the check below.
    for (QAction *a : window.toolBar()->actions()) {
        if (a->text() == label)
            action = a;
    }
    QVERIFY(action);
    QVERIFY(!action->icon().isNull());
    auto *button = qobject_cast<QToolButton *>(window.toolBar()->widgetForAction(action));
    QVERIFY(button);
    // Clicking the button, and not calling selectTab(), covers the path from the toolbar to the
    // current tab and to the checked state of the action.
    click(button);
    QCOMPARE(window.currentTab(), index);
    QVERIFY(action->isChecked());
    // Asked after the click, because loadedTab() gives null for a tab that has not been shown yet.
    SettingsTab *tab = window.loadedTab(index);
    QVERIFY(tab);
    // The design width on every tab; taller where this machine's fonts need more room.
    QCOMPARE(tab->designSize(), size);
    QCOMPARE(tab->width(), size.width());
    QVERIFY(tab->height() >= size.height());
    QVERIFY(tab->isVisible());
    // Nothing is cut off: every control ends inside the tab, a wrapped text is as tall as its
    // lines at the width it was given, and no control is narrower than its text needs.
    for (QWidget *child : tab->findChildren<QWidget *>()) {
        // Hidden controls may have no final geometry, and a child that is a window of its own,
        // such as a popup, is not laid out inside the tab.
        if (!child->isVisible() || child->window() != &window)
            continue;
        // Controls can be nested several layouts deep, so the corner is mapped to the tab's own
        // coordinates before the two rectangles are compared.
        const QRect box(child->mapTo(tab, QPoint(0, 0)), child->size());
        QVERIFY2(tab->rect().contains(box), qPrintable(child->objectName()));
        // Wrapped text needs more height as it gets narrower, so the need is worked out at the
        // width the layout really gave.
        if (child->hasHeightForWidth())
            QVERIFY2(child->height() >= child->heightForWidth(child->width()), qPrintable(child->objectName()));
        if (qobject_cast<QAbstractButton *>(child) && !qobject_cast<QToolButton *>(child))
            QVERIFY2(child->width() >= child->sizeHint().width(), qPrintable(child->objectName()));
    }
    // The window is the toolbar over the tab, and nothing more.
    QCOMPARE(window.size(), QSize(tab->width(), window.toolBar()->height() + tab->height()));
}

void TestSettingsWindow::tabsMadeWhenFirstShown()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    // The first tab exists as soon as the window is built, before it is shown; the others are
    // still null.
    QVERIFY(window.loadedTab(0));
    for (int i = 1; i < SettingsWindow::kTabCount; ++i)
        QVERIFY(!window.loadedTab(i));
    // A tab made later reads the settings of that moment.
    AppSettings settings = store->settings();
    // Changed before tab 5 exists, so the label can show 20 only if the tab reads the store when
    // it is made.
    settings.agentMaxSteps = 20;
    store->setSettings(settings);
    window.selectTab(5);
    QCOMPARE(window.loadedTab(5)->findChild<QLabel *>(QStringLiteral("stepsValue"))->text(), QStringLiteral("20"));
    SettingsTab *made = window.loadedTab(5);
    window.selectTab(0);
    window.selectTab(5);
    // The same pointer means that leaving a tab and coming back keeps its widget and does not
    // build a second one.
    QCOMPARE(window.loadedTab(5), made);
}

void TestSettingsWindow::sameWindowCentredAgain()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindowController controller(*store);
    controller.showWindow();
    SettingsWindow *window = controller.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Настройки"));
    window->selectTab(4);
    // Moved to the corner, so that the later position check can pass only if showWindow() centres
    // the window again.
    window->move(10, 10);
    window->close();
    QVERIFY(!window->isVisible());
    controller.showWindow();
    QCOMPARE(controller.window(), window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->currentTab(), 4); // the tab chosen last
    const QRect area = window->screen()->availableGeometry();
    // The frame is measured, title bar included, and each axis may be 2 pixels off, which leaves
    // room for whole-pixel rounding when a size is odd.
    QVERIFY(qAbs(window->frameGeometry().center().x() - area.center().x()) <= 2);
    QVERIFY(qAbs(window->frameGeometry().center().y() - area.center().y()) <= 2);
}

void TestSettingsWindow::titleComesBack_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "Настройки";
    QTest::newRow("untitled") << "Untitled"
                              << "Настройки";
    QTest::newRow("other stays") << "Другое"
                                 << "Другое";
}

void TestSettingsWindow::titleComesBack()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindowController controller(*store);
    controller.showWindow();
    controller.window()->setWindowTitle(title);
    // Gives a correction of the title that is made from the event loop the chance to run before
    // the title is read.
    QCoreApplication::processEvents();
    QCOMPARE(controller.window()->windowTitle(), expected);
    // Showing again sets the title whatever it was: in the last row "Другое" survives the events
    // above but not this call.
    controller.showWindow();
    QCOMPARE(controller.window()->windowTitle(), QStringLiteral("Настройки"));
}

void TestSettingsWindow::fixedAndNotMinimisable()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    const Qt::WindowFlags flags = window.windowFlags();
    QCOMPARE(window.windowType(), Qt::Dialog);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Equal least and greatest sizes make the window fixed in both directions. It is not shown in
    // this test, so the flags and limits hold from construction.
    QCOMPARE(window.minimumSize(), window.maximumSize());
}

void TestSettingsWindow::sameWidthOnEveryTab()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    QVERIFY(showActive(&window));
    // Every tab in turn, then back over the ones already made.
    for (const int index : {0, 1, 2, 3, 4, 5, 6, 3, 0}) {
        window.selectTab(index);
        // The height is left out, since it differs between tabs and a switch may change it.
        QCOMPARE(window.width(), 640);
    }
}

QUENDRA_TEST_GUI_MAIN(TestSettingsWindow)
#include "tst_SettingsWindow.moc"
