#include "app/CommandLine.h"
#include "engine/ChatEngine.h"
#include "platform/KeyStore.h"
#include "platform/ProcessPrivacy.h"
#include "platform/TextRecognizer.h"
#include "recognition/AgentRecognizer.h"
#include "recognition/RecognitionService.h"
#include "selftest/LiveTest.h"
#include "selftest/SelfTest.h"
#include "store/Store.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/ColorSchemePortal.h"
#include "ui/shell/QuitFlow.h"
#include "ui/shell/ShellResources.h"
#include "ui/shell/SignalBridge.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/TermWatchdog.h"
#include "ui/shell/ThemeApplier.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

int runSelfTests(int argc, char **argv)
{
    // The checks lay out widgets, so they need an application object, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The user's data folder, keyring and servers stay untouched: the shared store of this
    // run lives in a throw-away folder with keys in memory and no model refresh.
    QTemporaryDir scratch;
    AppStore::Options options;
    options.dataDir = scratch.path() + QStringLiteral("/Quendra");
    options.keyStore = std::make_shared<MemoryKeyStore>();
    options.startupRefresh = false;
    AppStore::configureShared(options);
    SelfTest::Runner runner;
    return SelfTest::runSelfTests(runner);
}

QCoro::Task<void> liveTestThenQuit(QString baseURL, int *status)
{
    *status = co_await SelfTest::runLiveTest(baseURL);
    // Queued, so the loop also ends when the check finished before it started.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

int runLiveTest(int argc, char **argv, const QString &baseURL)
{
    // No GUI application: an event loop that runs until the check's coroutine ends.
    QCoreApplication app(argc, argv);
    int status = 1;
    QTimer::singleShot(0, &app, [&baseURL, &status] { liveTestThenQuit(baseURL, &status); });
    app.exec();
    return status;
}

int runDesktop(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Quendra"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quendra"));
    QCoreApplication::setApplicationVersion(ShellResources::version());
    QApplication app(argc, argv);
    ShellResources::installQtTranslations(app);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quendra.Quendra"));
    QApplication::setWindowIcon(ShellResources::appIcon());

    // One instance per data folder; a second start hands over to the first and ends.
    SingleInstance instance(AppStore::dir());
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::secondary) {
        instance.askPrimaryToRaise();
        return 0;
    }
    if (claim == SingleInstance::Claim::unavailable)
        std::fprintf(stderr, "Quendra: %s\n", instance.problem().toLocal8Bit().constData());

    SignalBridge bridge;
    bridge.install();

    // The theme is applied by the store's first load, so the applier comes before the store.
    ThemeApplier theme;
    AppStore::setThemeApplier([&theme](ThemeOption option) { theme.apply(option); });
    ColorSchemePortal portal;
    QObject::connect(&portal, &ColorSchemePortal::preferenceChanged, &theme, &ThemeApplier::setSystemPreference);
    portal.start();

    // The agent's recognize_image tool reads documents through the recognition library.
    AppStore::setDocumentRecognizer(makeAgentRecognizer());

    AppStore &store = AppStore::shared();
    AppDelegate delegate(store);
    // A quit signal that the blocked GUI thread cannot take still ends the program.
    TermWatchdog::Options watchdog;
    watchdog.gui = &app;
    watchdog.drainWrites = [&store](int ms) { return store.waitForWriterIdle(ms); };
    TermWatchdog::install(std::move(watchdog));
    if (claim == SingleInstance::Claim::unavailable)
        delegate.setStartWarning(QStringLiteral("lock"), instance.problem());
    QObject::connect(&instance, &SingleInstance::raiseRequested, &delegate, &AppDelegate::raiseWindow);
    QObject::connect(&bridge, &SignalBridge::signalReceived, &delegate,
                     [&delegate](int) { delegate.quitFlow()->request(QuitFlow::Trigger::signal); });
    delegate.applicationDidFinishLaunching();
    const int status = app.exec();
    TermWatchdog::standDownInstalled();
    AppStore::setThemeApplier({});
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Pages are recognised in parallel, in every mode that recognises (the window's sends, the
    // agent's tool, --recognize, the self tests): one recogniser thread per page avoids
    // oversubscribing the cores. Runs again with that limit, or goes on without it.
    TextRecognizer::restartWithThreadLimit(argv);
    // Before anything holds a key: commands the agent runs must not read this process.
    ProcessPrivacy::closeToOtherProcesses();
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = CommandLine::parse(arguments);
    ChatEngine::install();

    switch (line.mode) {
    case CommandLine::Mode::selfTest:
        std::exit(runSelfTests(argc, argv));
    case CommandLine::Mode::recognize: {
        // No GUI application object: the batch runs on a plain event loop until it ends.
        QCoreApplication app(argc, argv);
        std::exit(RecognitionService::runRecognizeBlocking(line.paths, line.modeRaw));
    }
    case CommandLine::Mode::liveTest:
        std::exit(runLiveTest(argc, argv, line.baseURL));
    case CommandLine::Mode::desktop:
        break;
    }
    return runDesktop(argc, argv);
}
