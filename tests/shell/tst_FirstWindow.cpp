/*
 * Checks that the main window, the settings window, the provider editor and a message box each
 * open inside a screen whose size the run chooses. main describes that screen to Qt's offscreen
 * platform in a file, which has to exist before QApplication loads the platform. Each test builds
 * a Harness, which launches the application delegate on a fresh store, waits for exposure and
 * compares window frames with the available area. The remembered window geometry is shared through
 * QSettings, so it is removed before each test.
 */
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/TopBar.h"
#include "ui/settings/ProviderEditorWindowController.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/MainSplitViewController.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuitFlow.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QWindow>

using namespace Qt::StringLiterals;

// The first window and the windows after it on the screen this process was given (a small
// one, or a large one at a large scale factor): each lies inside the screen's available area
// with its frame, and the composer can be reached.
class TestFirstWindow final : public QObject {
    Q_OBJECT

private:
    // Logical pixels, not device pixels: a 1280x720 screen at scale factor 2 gives 640x360 here.
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static QString describe(const QRect &r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    // The window with the window manager's frame lies inside the screen.
    static void verifyInside(QWidget *window)
    {
        // Retried, because a window's place and frame can still change after exposure. A failure
        // returns from this helper only: the calling test is marked failed but runs on.
        QTRY_VERIFY2(available().contains(window->frameGeometry()),
                     qPrintable(describe(window->frameGeometry()) + u" on "_s + describe(available())));
        // Proves that the frame was counted above, unless the platform reports no top margin.
        QVERIFY(window->frameGeometry().top() < window->geometry().top() ||
                window->windowHandle()->frameMargins().top() == 0);
    }

    // The delegate holds on to the store, so the store is made first and outlives it.
    struct Harness {
        StoreFixture fixture;
        std::unique_ptr<AppStore> store;
        std::unique_ptr<AppDelegate> delegate;

        Harness()
        {
            store = fixture.open();
            delegate = std::make_unique<AppDelegate>(*store);
            // Replaced before launch, so that a quit cannot end the test process.
            delegate->quitFlow()->setExit([](int) {});
            delegate->applicationDidFinishLaunching();
        }
        ~Harness()
        {
            delegate.reset();
            settle(*store);
        }
        [[nodiscard]] MainWindow *window() const { return delegate->window(); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(u"Quendra"_s);
        QCoreApplication::setApplicationName(u"Quendra"_s);
        qInfo("screen %s, %g device pixels per pixel", qPrintable(describe(available())),
              QGuiApplication::primaryScreen()->devicePixelRatio());
    }

    // Runs before each data row too, so no row starts from a place an earlier one left.
    void init() { QSettings().remove(QString::fromLatin1(AppDelegate::kGeometryKey)); }

    void firstStartFits()
    {
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(h.window()));
        verifyInside(h.window());
        // The composer and the top of the pane are on the screen too.
        ChatContainerViewController *pane = h.window()->splitView()->chatPane();
        QWidget *composer = pane->composerBox();
        QTRY_VERIFY(composer->isVisible());
        // Moved to global coordinates, the only ones comparable with the screen and the window.
        const QRect box(composer->mapToGlobal(QPoint(0, 0)), composer->size());
        QVERIFY2(available().contains(box), qPrintable(describe(box)));
        QVERIFY(h.window()->geometry().contains(box));
        const QRect bar(pane->topBar()->mapToGlobal(QPoint(0, 0)), pane->topBar()->size());
        QVERIFY2(available().contains(bar), qPrintable(describe(bar)));
        // Where the screen has room, the window keeps its default size.
        if (available().width() >= MainWindow::kWidth + 40)
            QCOMPARE(h.window()->width(), MainWindow::kWidth);
    }

    // A size and place remembered on a larger screen (or a screen that is gone) is fitted.
    void rememberedGeometryFits_data()
    {
        QTest::addColumn<QRect>("remembered");
        QTest::newRow("larger than the screen") << QRect(-138, -180, 2200, 1520);
        QTest::newRow("right of the screen") << QRect(3000, 200, 900, 600);
        // The bottom edge lies at -500 + 400 = -100, so no part of it would be visible.
        QTest::newRow("above the screen") << QRect(100, -500, 700, 400);
    }

    void rememberedGeometryFits()
    {
        QFETCH(QRect, remembered);
        {
            // A widget that is never shown encodes the rectangle in Qt's own saveGeometry format.
            // This has to be stored before the Harness, whose constructor launches the
            // application.
            QWidget probe;
            probe.setGeometry(remembered);
            QSettings().setValue(QString::fromLatin1(AppDelegate::kGeometryKey), probe.saveGeometry());
        }
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(h.window()));
        verifyInside(h.window());
    }

    void settingsAndDialogsFit()
    {
        Harness h;
        QVERIFY(QTest::qWaitForWindowExposed(h.window()));
        SettingsWindowController settings(*h.store);
        h.delegate->setSettingsController(&settings);
        h.delegate->handleAction(AppActions::Action::showSettings);
        QVERIFY(QTest::qWaitForWindowExposed(settings.window()));
        // Checked on each tab, since a page's size needs can resize the window.
        for (int tab = 0; tab < SettingsWindow::kTabCount; ++tab) {
            settings.window()->selectTab(tab);
            verifyInside(settings.window());
        }
        ProviderEditorWindowController editor(std::nullopt, std::nullopt, std::nullopt, settings.window());
        editor.open();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        verifyInside(&editor);
        editor.reject();

        // Sixty letters without a break push the width, forty lines below push the height.
        auto *box = new QMessageBox(QMessageBox::Warning, u"Квендра"_s, QString(60, u'Ш') + u" длинный текст"_s,
                                    QMessageBox::Ok, h.window());
        // Closing deletes the box, so the pointer is dead once events run after close().
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(QStringList(40, u"строка пояснения"_s).join(u'\n'));
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        verifyInside(box);
        box->close();
        // The controller is destroyed before the Harness, so the delegate must let go of it first.
        h.delegate->setSettingsController(nullptr);
    }
};

// The screen comes from the environment: QUENDRA_TEST_SCREEN=WIDTHxHEIGHT (device pixels),
// with QT_SCALE_FACTOR as the run sets it.
int main(int argc, char **argv)
{
    const QString root = TestEnv::isolate();
    const QList<QByteArray> size = qgetenv("QUENDRA_TEST_SCREEN").split('x');
    // Each dimension falls back alone: "800" gives 800x720, and an unset variable gives 1280x720.
    const int width = size.value(0).toInt() > 0 ? size.value(0).toInt() : 1280;
    const int height = size.value(1).toInt() > 0 ? size.value(1).toInt() : 720;
    const QString config = root + u"/offscreen.json"_s;
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen", "x": 0, "y": 0,
        "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    // Flushes the text to disk before the platform reads it.
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    QApplication app(argc, argv);
    TestFirstWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_FirstWindow.moc"
