/*
 * Covers how the application takes on a light or dark look, from the theme option and the
 * desktop's preference down to the pixels of drawn controls, and how a second instance finds the
 * first. The theme tests work on state shared by the whole process, the application palette and
 * the fixed appearance, so what one of them leaves set is what the next one starts from. The
 * contrast test lays real controls out in one panel, grabs it as an image and measures that with
 * the pixel helpers. The portal tests depend on who owns the portal's name on the session bus: one
 * claims it for a fake and must release it before the other expects silence.
 */
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/ThemeWidgets.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/TopBar.h"
#include "ui/shell/ColorSchemePortal.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/ThemeApplier.h"
#include "ui/widgets/ControlStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGridLayout>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The WCAG 2.1 contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    // Undoes the sRGB transfer curve, because the luminance weights below hold for linear light
    // only. The components come from redF() and its siblings, so they run from 0 to 1.
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto luminance = [&](const QColor &c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top whichever argument it was, so the order of a and b does not
    // matter. Equal colours give 1; white on black gives (1 + 0.05) / (0 + 0.05) = 21, the largest
    // ratio there is.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast with `background` of any pixel in `band`.
double strongest(const QImage &image, const QRect &band, const QColor &background)
{
    // 1 is the ratio of a colour with itself, so a band that lies wholly outside the image reports
    // no contrast at all.
    double best = 1;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
    // Pixels beyond the image are skipped, since a band may reach past its edge.
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (image.rect().contains(x, y))
                best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

// How well a control's edge stands out: on each of its four sides, the strongest contrast
// in a band from one pixel outside to three inside along the middle half of the side; the
// weakest side counts.
double boundaryContrast(const QImage &image, const QRect &r, const QColor &background)
{
    const int w = r.width();
    const int h = r.height();
    // Top, bottom, left, right, each four pixels deep. With top 10 and height 20, bottom() is 29:
    // the top band covers rows 9 to 12 and the bottom band rows 27 to 30, one outside and three
    // inside in both cases. Keeping to the middle half leaves the corners out, where a rounded
    // edge would run away from the band.
    const QList<QRect> sides = {
        QRect(r.left() + w / 4, r.top() - 1, w / 2, 4), QRect(r.left() + w / 4, r.bottom() - 2, w / 2, 4),
        QRect(r.left() - 1, r.top() + h / 4, 4, h / 2), QRect(r.right() - 2, r.top() + h / 4, 4, h / 2)};
    // Starts at the largest possible ratio, so the first side measured can only lower it or leave
    // it equal.
    double weakest = 21;
    for (const QRect &side : sides)
        weakest = std::min(weakest, strongest(image, side, background));
    return weakest;
}

// The colour most pixels of the area have.
QColor commonest(const QImage &image, const QRect &area)
{
    // The area must lie inside the image: unlike strongest(), this loop does not test the
    // coordinates before it reads a pixel.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    // Below every real count, so the first colour met is taken. Between colours with equal counts
    // the hash's iteration order decides, so callers need an area with one clearly dominant
    // colour.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

} // namespace

// A stand-in for the desktop portal's settings on the test's private session bus.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // What Read() answers for the colour scheme; the test on the bus expects this 1 to arrive as a
    // dark preference.
    uint scheme = 1;
    // Lets the test prove that starting the portal client asks exactly once.
    int reads = 0;

public Q_SLOTS:
    // The older method: a variant that holds the value's variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Counted before the key is looked at, so a request for some other setting would show up
        // in the count as well.
        ++reads;
        // A foreign setting is answered with an empty text in the same double wrapping, not with a
        // D-Bus error.
        if (group != u"org.freedesktop.appearance"_s || key != u"color-scheme"_s)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        // The outer variant is the method's return type and the inner one holds the number, so a
        // client has to unwrap twice before it reaches the uint.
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
        // An int and not an Appearance, because the column also has to express that no preference
        // exists.
        QTest::addColumn<int>("system"); // -1: no preference
        QTest::addColumn<Appearance>("expected");
        QTest::newRow("system without a preference is light") << ThemeOption::system << -1 << Appearance::light;
        QTest::newRow("system, desktop prefers dark")
            << ThemeOption::system << int(Appearance::dark) << Appearance::dark;
        // From here on the option is explicit and must win over the desktop, whatever that says or
        // leaves unsaid.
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
        // A round trip: the appearance must be recoverable from the palette's colours alone, with
        // no other hint passed along.
        QCOMPARE(Theme::appearanceOf(ThemeApplier::palette(Appearance::light)), Appearance::light);
        QCOMPARE(Theme::appearanceOf(ThemeApplier::palette(Appearance::dark)), Appearance::dark);
        // One accent in both.
        QCOMPARE(ThemeApplier::palette(Appearance::light).color(QPalette::Highlight),
                 ThemeApplier::palette(Appearance::dark).color(QPalette::Highlight));
    }

    // Follows the count of palette changes through a chain of calls: 1 after the first dark, still
    // 1 after fifty repeats and the move to a dark system, 2 when the preference goes away, still
    // 2 when light is then chosen outright.
    void appliesOnlyWhatChanged()
    {
        ThemeApplier applier;
        QWidget widget;
        widget.show();
        applier.apply(ThemeOption::dark);
        // The cast fails unless the application's style is a ControlStyle by now; its base style
        // must be Fusion, so that the drawing does not depend on the platform's own style.
        auto *style = qobject_cast<ControlStyle *>(QApplication::style());
        QVERIFY(style);
        QCOMPARE(style->baseStyle()->name(), u"fusion"_s);
        QCOMPARE(Theme::effectiveAppearance(&widget), Appearance::dark);
        QCOMPARE(applier.paletteChanges(), 1);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 ThemeApplier::palette(Appearance::dark).color(QPalette::Window));

        // The settings assign the theme on every change of any setting: nothing repaints.
        for (int i = 0; i < 50; ++i)
            applier.apply(ThemeOption::dark);
        // With the option fixed to dark this changes nothing visible. It has to come before the
        // next line, or the switch to system would find no preference and turn light.
        applier.setSystemPreference(Appearance::dark);
        applier.apply(ThemeOption::system); // system and dark look the same here
        QCOMPARE(applier.paletteChanges(), 1);

        // There is no apply() call here: while the option is system, the applier must react to the
        // preference on its own.
        applier.setSystemPreference(std::nullopt); // the desktop dropped its preference: light
        QCOMPARE(applier.paletteChanges(), 2);
        QCOMPARE(Theme::effectiveAppearance(&widget), Appearance::light);
        applier.apply(ThemeOption::light);
        QCOMPARE(applier.paletteChanges(), 2);
        // The fixed appearance is held statically and outlives the local applier, so it is cleared
        // for the tests that follow.
        Theme::setFixedAppearance(std::nullopt);
    }

    void controlBoundaries_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Every control's edge stands 3:1 or more from the window in both appearances (the
    // non-text contrast of WCAG 2.1), measured on the controls as they are drawn; the chosen
    // segment of the mode switch as far from the other one.
    void controlBoundaries()
    {
        QFETCH(Appearance, appearance);
        ThemeApplier applier;
        applier.apply(appearance == Appearance::dark ? ThemeOption::dark : ThemeOption::light);
        QWidget panel;
        // Fills the panel with the palette's window colour, the background that the ratios below
        // are measured against.
        panel.setAutoFillBackground(true);
        auto *grid = new QGridLayout(&panel);
        grid->setContentsMargins(16, 16, 16, 16);
        // The measuring bands reach one pixel beyond a control. The gap makes sure that this pixel
        // belongs to the bare panel and not to a neighbour.
        grid->setSpacing(16);
        // The controls are created without a parent; adding them to the grid hands them to the
        // panel, which deletes them when it leaves scope.
        auto *unticked = new QCheckBox(u"Флажок"_s);
        auto *ticked = new QCheckBox(u"Отмечен"_s);
        ticked->setChecked(true);
        auto *field = new QLineEdit(u"ru,en"_s);
        auto *editor = new QPlainTextEdit;
        editor->setFixedHeight(60);
        auto *popup = new QComboBox;
        popup->addItems({u"Системная"_s, u"Тёмная"_s});
        auto *button = new QPushButton(u"Обновить все"_s);
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 10);
        // A value away from both ends leaves a stretch of track on either side of the handle, and
        // both stretches are measured below.
        slider->setValue(3);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setMinimumWidth(240);
        auto *mode = new ModeSwitch;
        auto *composer = new ComposerBox;
        composer->setMinimumWidth(400);
        grid->addWidget(unticked, 0, 0);
        grid->addWidget(ticked, 0, 1);
        grid->addWidget(field, 1, 0);
        grid->addWidget(popup, 1, 1);
        grid->addWidget(button, 2, 0);
        grid->addWidget(slider, 2, 1);
        grid->addWidget(editor, 3, 0, 1, 2);
        grid->addWidget(mode, 4, 0);
        grid->addWidget(composer, 5, 0, 1, 2);
        panel.show();
        // The layout has placed the controls once the window is exposed, so the rectangles must
        // not be read any earlier.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Widget rectangles serve as pixel coordinates from here on, which a scaled display would
        // break.
        QCOMPARE(image.size(), panel.size()); // one pixel a point
        const QColor window = panel.palette().color(QPalette::Window);
        QCOMPARE(window, ThemeApplier::palette(appearance).color(QPalette::Window));
        // Takes a rectangle in the widget's own coordinates to the panel's, which are also those
        // of the grabbed image.
        const auto inPanel = [&panel](const QWidget *w, QRect r) {
            return r.translated(w->mapTo(&panel, QPoint(0, 0)));
        };

        // The text of each pair only names the control in the failure message.
        QList<std::pair<QString, QRect>> edges;
        for (QCheckBox *box : {unticked, ticked}) {
            // The check box's own rectangle includes its label, so the style is asked for the
            // square of the indicator alone.
            QStyleOptionButton option;
            option.initFrom(box);
            edges.append(
                {box->text(), inPanel(box, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box))});
        }
        edges.append({u"text field"_s, inPanel(field, field->rect())});
        edges.append({u"pop-up"_s, inPanel(popup, popup->rect())});
        edges.append({u"button"_s, inPanel(button, button->rect())});
        edges.append({u"text editor"_s, inPanel(editor, editor->rect())});
        edges.append({u"composer"_s, inPanel(composer, composer->rect())});
        // Only the unchosen segment is held to the edge rule; the chosen one is judged by its fill
        // further down.
        edges.append({u"unchosen segment"_s, inPanel(mode->segment(1), mode->segment(1)->rect())});
        // QSlider's initStyleOption() is protected, so the option is filled by hand. The style
        // works out the handle's place from range, position and ticks; a field left out could put
        // the rectangle somewhere other than where the slider drew it.
        QStyleOptionSlider knob;
        knob.initFrom(slider);
        knob.subControls = QStyle::SC_All;
        knob.orientation = slider->orientation();
        knob.minimum = slider->minimum();
        knob.maximum = slider->maximum();
        knob.sliderPosition = knob.sliderValue = slider->value();
        knob.tickPosition = slider->tickPosition();
        knob.tickInterval = slider->tickInterval();
        knob.pageStep = slider->pageStep();
        knob.singleStep = slider->singleStep();
        const QRect handle =
            inPanel(slider, slider->style()->subControlRect(QStyle::CC_Slider, &knob, QStyle::SC_SliderHandle, slider));
        const QRect groove =
            inPanel(slider, slider->style()->subControlRect(QStyle::CC_Slider, &knob, QStyle::SC_SliderGroove, slider));
        edges.append({u"slider handle"_s, handle});
        for (const auto &[name, r] : std::as_const(edges)) {
            const double ratio = boundaryContrast(image, r, window);
            QVERIFY2(ratio >= 3.0, qPrintable(name + u": "_s + QString::number(ratio, 'f', 2)));
        }
        // The slider's track, before and after the handle, is as visible as an edge.
        for (const int x : {groove.left() + 6, groove.right() - 6}) {
            // A column one pixel wide over the groove's full height, six pixels in from either
            // end. One pixel that stands out is enough, as the track need not fill the groove's
            // rectangle.
            const double ratio = strongest(image, QRect(x, groove.top(), 1, groove.height()), window);
            QVERIFY2(ratio >= 3.0, qPrintable(u"slider track: "_s + QString::number(ratio, 'f', 2)));
        }

        // The chosen segment is unmistakable: its fill stands 3:1 from the other one's, and
        // its title reads on it.
        QCOMPARE(mode->selectedSegment(), 0);
        // Cutting three pixels off each side keeps the frame out, so that the commonest colour is
        // the fill.
        const QRect chosen = inPanel(mode->segment(0), mode->segment(0)->rect()).adjusted(3, 3, -3, -3);
        const QRect other = inPanel(mode->segment(1), mode->segment(1)->rect()).adjusted(3, 3, -3, -3);
        // The title covers fewer pixels than the fill, so the most frequent colour is the fill's
        // even though the text lies in the same area.
        const QColor chosenFill = commonest(image, chosen);
        const double apart = contrast(chosenFill, commonest(image, other));
        QVERIFY2(apart >= 3.0, qPrintable(u"segments: "_s + QString::number(apart, 'f', 2)));
        // Measured within the segment and against its own fill, not the window: the pixel that
        // stands out most belongs to the title.
        QVERIFY(strongest(image, chosen, chosenFill) >= 3.0);
    }

    void storeAssignmentsReachTheApplier()
    {
        ThemeApplier applier;
        // Installed before the store is opened, because the theme in the settings file has to
        // reach the applier during open().
        AppStore::setThemeApplier([&applier](ThemeOption o) { applier.apply(o); });
        StoreFixture f;
        // The file must be in place before open(), which reads it.
        f.put(u"settings.json"_s, R"({"theme":"dark"})");
        auto store = f.open();
        QCOMPARE(applier.appearance(), Appearance::dark);
        // The baseline is taken after the stored theme was applied, so only changes caused by the
        // loop count.
        const int changes = applier.paletteChanges();
        AppSettings s = store->settings();
        // Ten assignments that differ in the font size only. Each one carries the same dark theme
        // along, which must not cause another palette change.
        for (int size = 10; size < 20; ++size) {
            s.fontSize = size;
            store->setSettings(s);
        }
        QCOMPARE(applier.paletteChanges(), changes);
        // The hook is static and holds a reference to the local applier, so it has to go before
        // this function returns.
        AppStore::setThemeApplier({});
        QApplication::setPalette(ThemeApplier::palette(Appearance::light));
        Theme::setFixedAppearance(std::nullopt);
    }

    // As in resolve_data(), -1 stands for no preference.
    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("1 prefers dark") << QVariant(uint(1)) << int(Appearance::dark);
        QTest::newRow("2 prefers light") << QVariant(uint(2)) << int(Appearance::light);
        QTest::newRow("0 states nothing") << QVariant(uint(0)) << -1;
        // The same nesting that FakePortal::Read() produces; the conversion has to unwrap until it
        // meets the number.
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
        // Folds an empty result into -1, so one comparison covers both a value and its absence.
        QCOMPARE(got ? int(*got) : -1, expected);
    }

    void portalOnTheSessionBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run the tests through scripts/with-keyring)");
        FakePortal fake;
        // Registering fails when the name is taken. A real portal would then answer in place of
        // the fake, and the result would depend on the desktop's settings.
        if (!bus.registerService(QString::fromLatin1(ColorSchemePortal::kService)))
            QSKIP("a real desktop portal owns the name on this bus");
        QVERIFY(
            bus.registerObject(QString::fromLatin1(ColorSchemePortal::kPath), &fake, QDBusConnection::ExportAllSlots));

        ColorSchemePortal portal;
        // Connected before start(), so the first change cannot slip by unseen.
        QSignalSpy changed(&portal, &ColorSchemePortal::preferenceChanged);
        portal.start();
        QVERIFY(changed.wait(5000));
        QCOMPARE(portal.preference(), std::optional(Appearance::dark));
        // One request is enough for the starting value; the later switch must arrive by signal.
        QCOMPARE(fake.reads, 1);

        // The desktop switches to light: the change signal carries the new value.
        QDBusMessage signal =
            QDBusMessage::createSignal(QString::fromLatin1(ColorSchemePortal::kPath),
                                       QString::fromLatin1(ColorSchemePortal::kInterface), u"SettingChanged"_s);
        // The signal's arguments are the group, the key and the value; here the value is wrapped
        // once, not twice as in the reply of Read().
        signal << u"org.freedesktop.appearance"_s << u"color-scheme"_s << QVariant::fromValue(QDBusVariant(uint(2)));
        QVERIFY(bus.send(signal));
        QVERIFY(changed.wait(5000));
        QCOMPARE(portal.preference(), std::optional(Appearance::light));
        // Other settings are not ours.
        QDBusMessage other =
            QDBusMessage::createSignal(QString::fromLatin1(ColorSchemePortal::kPath),
                                       QString::fromLatin1(ColorSchemePortal::kInterface), u"SettingChanged"_s);
        // The value 1 is chosen on purpose: if the key were ignored, the preference would flip
        // from light back to dark and the spy would notice.
        other << u"org.freedesktop.appearance"_s << u"accent-color"_s << QVariant::fromValue(QDBusVariant(uint(1)));
        QVERIFY(bus.send(other));
        // Silence can only be shown by waiting, so this line takes the full 300 milliseconds when
        // the test passes.
        QVERIFY(!changed.wait(300));

        bus.unregisterObject(QString::fromLatin1(ColorSchemePortal::kPath));
        // Frees the name, since the next test relies on nobody owning it.
        bus.unregisterService(QString::fromLatin1(ColorSchemePortal::kService));
    }

    void withoutPortalNothingIsStated()
    {
        ColorSchemePortal portal;
        QSignalSpy changed(&portal, &ColorSchemePortal::preferenceChanged);
        portal.start(); // nobody owns the portal's name on the test bus
        // An absent portal must show neither as a signal nor as a made-up value.
        QVERIFY(!changed.wait(500));
        QVERIFY(!portal.preference());
    }

    void secondInstanceAsksTheFirstToRaise()
    {
        QTemporaryDir data;
        // The data folder is what identifies an instance. Both objects live in this one process,
        // so the claim has to hold between objects and not just between processes.
        SingleInstance first(data.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::primary);
        QSignalSpy raise(&first, &SingleInstance::raiseRequested);

        SingleInstance second(data.path());
        QCOMPARE(second.claim(), SingleInstance::Claim::secondary);
        QVERIFY(second.askPrimaryToRaise(3000));
        // wait() looks only for signals that arrive while it runs. The test therefore also needs
        // the request to be still undelivered when askPrimaryToRaise() returns; this event loop
        // then lets the first instance handle it.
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
        // A plain client goes straight to the socket, past askPrimaryToRaise(), and can send
        // whatever it likes.
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(3000));
        socket.write("hello\n");
        QVERIFY(socket.waitForBytesWritten(3000));
        // The first instance must hang up on such input. Waiting for that also ensures the bytes
        // were dealt with before the raise count is checked, which would otherwise pass too early.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(raise.count(), 0);
    }

    void unwritableFolderIsReported()
    {
        // The kernel lets nobody create folders in /proc, not even root, so the claim fails
        // whichever user runs the tests.
        SingleInstance nowhere(u"/proc/no-such-folder"_s);
        QCOMPARE(nowhere.claim(), SingleInstance::Claim::unavailable);
    }
};

QUENDRA_TEST_GUI_MAIN(TestAppearance)
#include "tst_Appearance.moc"
