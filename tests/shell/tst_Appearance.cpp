#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/ThemeWidgets.h"
#include "ui/shell/ColorSchemePortal.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/ThemeApplier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// A stand-in for the desktop portal's settings on the test's private session bus.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 1;
    int reads = 0;

public Q_SLOTS:
    // The older method: a variant that holds the value's variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (group != u"org.freedesktop.appearance"_s || key != u"color-scheme"_s)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

// The theme applied to the application, the desktop's preference it follows, and the
// single-instance hand-over.
class TestAppearance final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolve_data()
    {
        QTest::addColumn<ThemeOption>("option");
        QTest::addColumn<int>("system"); // -1: no preference
        QTest::addColumn<Appearance>("expected");
        QTest::newRow("system without a preference is light") << ThemeOption::system << -1 << Appearance::light;
        QTest::newRow("system, desktop prefers dark")
            << ThemeOption::system << int(Appearance::dark) << Appearance::dark;
        QTest::newRow("light over a dark desktop") << ThemeOption::light << int(Appearance::dark) << Appearance::light;
        QTest::newRow("dark over no preference") << ThemeOption::dark << -1 << Appearance::dark;
    }

    void resolve()
    {
        QFETCH(ThemeOption, option);
        QFETCH(int, system);
        QFETCH(Appearance, expected);
        const std::optional<Appearance> preference =
            system < 0 ? std::nullopt : std::optional(static_cast<Appearance>(system));
        QCOMPARE(ThemeApplier::resolve(option, preference), expected);
    }

    void palettesAreWhatTheyStandFor()
    {
        QCOMPARE(Theme::appearanceOf(ThemeApplier::palette(Appearance::light)), Appearance::light);
        QCOMPARE(Theme::appearanceOf(ThemeApplier::palette(Appearance::dark)), Appearance::dark);
        // One accent in both.
        QCOMPARE(ThemeApplier::palette(Appearance::light).color(QPalette::Highlight),
                 ThemeApplier::palette(Appearance::dark).color(QPalette::Highlight));
    }

    void appliesOnlyWhatChanged()
    {
        ThemeApplier applier;
        QWidget widget;
        widget.show();
        applier.apply(ThemeOption::dark);
        QCOMPARE(QApplication::style()->name(), u"fusion"_s);
        QCOMPARE(Theme::effectiveAppearance(&widget), Appearance::dark);
        QCOMPARE(applier.paletteChanges(), 1);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 ThemeApplier::palette(Appearance::dark).color(QPalette::Window));

        // The settings assign the theme on every change of any setting: nothing repaints.
        for (int i = 0; i < 50; ++i)
            applier.apply(ThemeOption::dark);
        applier.setSystemPreference(Appearance::dark);
        applier.apply(ThemeOption::system); // system and dark look the same here
        QCOMPARE(applier.paletteChanges(), 1);

        applier.setSystemPreference(std::nullopt); // the desktop dropped its preference: light
        QCOMPARE(applier.paletteChanges(), 2);
        QCOMPARE(Theme::effectiveAppearance(&widget), Appearance::light);
        applier.apply(ThemeOption::light);
        QCOMPARE(applier.paletteChanges(), 2);
        Theme::setFixedAppearance(std::nullopt);
    }

    void storeAssignmentsReachTheApplier()
    {
        ThemeApplier applier;
        AppStore::setThemeApplier([&applier](ThemeOption o) { applier.apply(o); });
        StoreFixture f;
        f.put(u"settings.json"_s, R"({"theme":"dark"})");
        auto store = f.open();
        QCOMPARE(applier.appearance(), Appearance::dark);
        const int changes = applier.paletteChanges();
        AppSettings s = store->settings();
        for (int size = 10; size < 20; ++size) {
            s.fontSize = size;
            store->setSettings(s);
        }
        QCOMPARE(applier.paletteChanges(), changes);
        AppStore::setThemeApplier({});
        QApplication::setPalette(ThemeApplier::palette(Appearance::light));
        Theme::setFixedAppearance(std::nullopt);
    }

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("1 prefers dark") << QVariant(uint(1)) << int(Appearance::dark);
        QTest::newRow("2 prefers light") << QVariant(uint(2)) << int(Appearance::light);
        QTest::newRow("0 states nothing") << QVariant(uint(0)) << -1;
        QTest::newRow("nested in two variants")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))))) << int(Appearance::dark);
        QTest::newRow("text is no value") << QVariant(u"dark"_s) << -1;
        QTest::newRow("out of range") << QVariant(uint(7)) << -1;
    }

    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const std::optional<Appearance> got = ColorSchemePortal::fromPortalValue(value);
        QCOMPARE(got ? int(*got) : -1, expected);
    }

    void portalOnTheSessionBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run the tests through scripts/with-keyring)");
        FakePortal fake;
        if (!bus.registerService(QString::fromLatin1(ColorSchemePortal::kService)))
            QSKIP("a real desktop portal owns the name on this bus");
        QVERIFY(
            bus.registerObject(QString::fromLatin1(ColorSchemePortal::kPath), &fake, QDBusConnection::ExportAllSlots));

        ColorSchemePortal portal;
        QSignalSpy changed(&portal, &ColorSchemePortal::preferenceChanged);
        portal.start();
        QVERIFY(changed.wait(5000));
        QCOMPARE(portal.preference(), std::optional(Appearance::dark));
        QCOMPARE(fake.reads, 1);

        // The desktop switches to light: the change signal carries the new value.
        QDBusMessage signal =
            QDBusMessage::createSignal(QString::fromLatin1(ColorSchemePortal::kPath),
                                       QString::fromLatin1(ColorSchemePortal::kInterface), u"SettingChanged"_s);
        signal << u"org.freedesktop.appearance"_s << u"color-scheme"_s << QVariant::fromValue(QDBusVariant(uint(2)));
        QVERIFY(bus.send(signal));
        QVERIFY(changed.wait(5000));
        QCOMPARE(portal.preference(), std::optional(Appearance::light));
        // Other settings are not ours.
        QDBusMessage other =
            QDBusMessage::createSignal(QString::fromLatin1(ColorSchemePortal::kPath),
                                       QString::fromLatin1(ColorSchemePortal::kInterface), u"SettingChanged"_s);
        other << u"org.freedesktop.appearance"_s << u"accent-color"_s << QVariant::fromValue(QDBusVariant(uint(1)));
        QVERIFY(bus.send(other));
        QVERIFY(!changed.wait(300));

        bus.unregisterObject(QString::fromLatin1(ColorSchemePortal::kPath));
        bus.unregisterService(QString::fromLatin1(ColorSchemePortal::kService));
    }

    void withoutPortalNothingIsStated()
    {
        ColorSchemePortal portal;
        QSignalSpy changed(&portal, &ColorSchemePortal::preferenceChanged);
        portal.start(); // nobody owns the portal's name on the test bus
        QVERIFY(!changed.wait(500));
        QVERIFY(!portal.preference());
    }

    void secondInstanceAsksTheFirstToRaise()
    {
        QTemporaryDir data;
        SingleInstance first(data.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::primary);
        QSignalSpy raise(&first, &SingleInstance::raiseRequested);

        SingleInstance second(data.path());
        QCOMPARE(second.claim(), SingleInstance::Claim::secondary);
        QVERIFY(second.askPrimaryToRaise(3000));
        QVERIFY(raise.wait(3000));
        QCOMPARE(raise.count(), 1);

        // Another data folder is another instance.
        QTemporaryDir elsewhere;
        SingleInstance other(elsewhere.path());
        QCOMPARE(other.claim(), SingleInstance::Claim::primary);
        QVERIFY(other.socketPath() != first.socketPath());
    }

    void junkOnTheSocketRaisesNothing()
    {
        QTemporaryDir data;
        SingleInstance first(data.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::primary);
        QSignalSpy raise(&first, &SingleInstance::raiseRequested);
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(3000));
        socket.write("hello\n");
        QVERIFY(socket.waitForBytesWritten(3000));
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(raise.count(), 0);
    }

    void unwritableFolderIsReported()
    {
        SingleInstance nowhere(u"/proc/no-such-folder"_s);
        QCOMPARE(nowhere.claim(), SingleInstance::Claim::unavailable);
    }
};

QUENDRA_TEST_GUI_MAIN(TestAppearance)
#include "tst_Appearance.moc"
