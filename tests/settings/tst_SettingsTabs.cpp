/*
 * Checks that the controls of the settings tabs show what an AppStore holds and write back what
 * the user changes, and nothing else. Settings are given as JSON, a SettingsWindow is opened over
 * the store, and a control found by its object name is worked with keys, clicks or values. The
 * tables cover single controls and shown values, the other tests cover sequences such as focus
 * changes, closing, presets and changes made elsewhere. The storeChanged signal is the measure of
 * a write: tests count it to prove that showing a value writes nothing and that an edit writes
 * once.
 */
#include "SettingsTestUtil.h"

#include "engine/Confinement.h"
#include "support/TestEnv.h"
#include "ui/settings/AgentSettingsViewController.h"
#include "ui/settings/AppearanceSettingsViewController.h"
#include "ui/settings/ChatSettingsViewController.h"
#include "ui/settings/GenerationSettingsViewController.h"
#include "ui/settings/RecognitionSettingsViewController.h"
#include "ui/settings/SearchSettingsViewController.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTextCursor>

using namespace SettingsTest;

// Slots with a _data partner run once per table row, and the row's name appears in a failure
// message. Stores and windows are local to a slot, but the application palette and the Confinement
// overrides are shared by the whole process and are put back by the slots that change them.
class TestSettingsTabs final : public QObject {
    Q_OBJECT

private slots:
    void controlWritesField_data();
    void controlWritesField();
    void openingWritesNothing_data();
    void openingWritesNothing();
    void shownValues_data();
    void shownValues();
    void themeChangedElsewhereShows();
    void presets();
    void allHistoryToggle();
    void fieldCommitsOnlyChangedText();
    void searchTabShowsTheStoreAndWritesOnlyItsField();
    void unsetSearxngAddress();
    void closingDeliversTypedText();
    void promptKeepsRawText();
    void promptColoursKeepDocument();
    void sliderMaps_data();
    void sliderMaps();
    void helpTexts();
    void sandboxNotice_data();
    void sandboxNotice();
};

namespace {

// The values are tab positions in SettingsWindow and must follow its order; 2 is left out because
// no test here uses the providers tab. The table columns are declared as int, which is why the
// rows convert explicitly.
enum Tab { appearance = 0, generation = 1, chat = 3, search = 4, agent = 5, recognition = 6 };

} // namespace

// A row gives the settings to start from, the control, what to do to it and the expected
// difference. The last column lists only fields whose value changes, so a control that also
// altered some other field would fail its row.
void TestSettingsTabs::controlWritesField_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("control");
    // "value:N" sets the slider position, "click" clicks, "down"/"up" press a key on a pop-up,
    // "type:TEXT" types into a field and presses Return, "key:right" moves a slider by a key.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("expected");

    // Two steps down lead from the default to dark, and one step up leads from dark to light.
    // Together the rows pin the order of the pop-up: system, light, dark.
    QTest::newRow("theme dark") << int(appearance) << QByteArray() << "themePopup"
                                << "down2" << QByteArray(R"({"theme":"dark"})");
    QTest::newRow("theme light from dark") << int(appearance) << QByteArray(R"({"theme":"dark"})") << "themePopup"
                                           << "up" << QByteArray(R"({"theme":"light"})");
    // The font slider counts in hundredths of a unit, so position 1437 stands for 14.37. Sizes
    // between the steps of the arrow keys are kept and not snapped.
    QTest::newRow("font fraction") << int(appearance) << QByteArray() << "fontSlider"
                                   << "value:1437" << QByteArray(R"({"fontSize":14.37})");
    QTest::newRow("font key") << int(appearance) << QByteArray() << "fontSlider"
                              << "key:right" << QByteArray(R"({"fontSize":14.5})");
    QTest::newRow("reasoning off") << int(appearance) << QByteArray() << "reasoningToggle"
                                   << "click" << QByteArray(R"({"showReasoning":false})");
    QTest::newRow("enter to send off") << int(chat) << QByteArray() << "enterToSendCheckbox"
                                       << "click" << QByteArray(R"({"enterToSend":false})");

    // The generation tab writes all five values at the first change.
    QTest::newRow("temperature 0.125 -> 0.13")
        << int(generation) << QByteArray() << "tempSlider"
        << "value:1250" << QByteArray(R"({"temperature":0.13,"topP":1,"maxTokens":4096})");
    // Positions are ten-thousandths here: 3333 is 0.3333, stored as 0.33. Top p and the token
    // limit appear as well because they were unset and get the shown values; context and effort
    // are written unchanged and so drop out of the difference.
    QTest::newRow("temperature 0.3333 -> 0.33")
        << int(generation) << QByteArray() << "tempSlider"
        << "value:3333" << QByteArray(R"({"temperature":0.33,"topP":1,"maxTokens":4096})");
    // Position 9050 means 0.905, and the half goes up to 0.91. The temperature is written as the
    // 0.7 the tab was showing, although nobody touched it.
    QTest::newRow("top p 0.905 -> 0.91") << int(generation) << QByteArray() << "topPSlider"
                                         << "value:9050"
                                         << QByteArray(R"({"temperature":0.7,"topP":0.91,"maxTokens":4096})");
    QTest::newRow("effort only writes the shown values")
        << int(generation) << QByteArray() << "effortPopup"
        << "down" << QByteArray(R"({"temperature":0.7,"topP":1,"maxTokens":4096,"reasoningEffort":"none"})");
    // 3000 lies 952 above 2048 and 1096 below 4096, so the slider rests on 2048. Changing the
    // effort writes the whole tab, and the stored 3000 becomes 2048 with it. Temperature and top p
    // already had the shown values and are absent from the difference.
    QTest::newRow("stored 3000 tokens -> nearest step")
        << int(generation) << QByteArray(R"({"maxTokens":3000,"temperature":0.7,"topP":1})") << "effortPopup"
        << "down" << QByteArray(R"({"maxTokens":2048,"reasoningEffort":"none"})");
    // The token slider moves over powers of two, so one key press doubles the limit from 4096 to
    // 8192.
    QTest::newRow("token step by key") << int(generation) << QByteArray() << "maxTokSlider"
                                       << "key:right" << QByteArray(R"({"temperature":0.7,"topP":1,"maxTokens":8192})");
    // Starting from 12 keeps "all history" unchecked and the slider enabled; a stored 0 would mean
    // the whole history.
    QTest::newRow("context 20") << int(generation) << QByteArray(R"({"contextMessages":12})") << "ctxSlider"
                                << "value:20"
                                << QByteArray(R"({"temperature":0.7,"topP":1,"maxTokens":4096,"contextMessages":20})");
    // The whole history is stored as 0 messages and not as a separate flag, so checking the box
    // overwrites the 12.
    QTest::newRow("all history on") << int(generation) << QByteArray(R"({"contextMessages":12})") << "allHistoryCheck"
                                    << "click"
                                    << QByteArray(
                                           R"({"temperature":0.7,"topP":1,"maxTokens":4096,"contextMessages":0})");
    // The slider starts at 4. A smaller stored number is shown as 4 and, like the 3000 tokens
    // above, written that way when any control of the tab changes.
    QTest::newRow("stored context 3 written as 4")
        << int(generation) << QByteArray(R"({"contextMessages":3})") << "effortPopup"
        << "down"
        << QByteArray(R"({"temperature":0.7,"topP":1,"maxTokens":4096,"contextMessages":4,"reasoningEffort":"none"})");

    QTest::newRow("search on") << int(search) << QByteArray() << "enableCheck"
                               << "click" << QByteArray(R"({"searchEnabled":true})");
    // The spaces around the address are dropped in the stored value only; the test body checks
    // that the field itself still shows what was typed.
    QTest::newRow("search url trimmed") << int(search) << QByteArray() << "urlField"
                                        << "type:  http://10.0.0.2:8888  "
                                        << QByteArray(R"({"searxngURL":"http://10.0.0.2:8888"})");
    // Clearing an address that was set stores an empty string. This differs from an address that
    // was never set, which the store reports as the default.
    QTest::newRow("search url cleared") << int(search) << QByteArray(R"({"searxngURL":"http://10.0.0.2:8888"})")
                                        << "urlField"
                                        << "type:" << QByteArray(R"({"searxngURL":""})");
    // Stepped sliders count stops from 0, so the stored value is minimum + position * step. Here
    // position 9 gives 1 + 9 * 1 = 10.
    QTest::newRow("results to the end") << int(search) << QByteArray() << "resultsSlider"
                                        << "value:9" << QByteArray(R"({"searchMaxResults":10})");
    QTest::newRow("read pages off") << int(search) << QByteArray() << "readPagesCheck"
                                    << "click" << QByteArray(R"({"searchReadPages":false})");

    QTest::newRow("shell off") << int(agent) << QByteArray() << "shellCheck"
                               << "click" << QByteArray(R"({"agentAllowShell":false})");
    // One key press moves one stop, and a stop is two steps wide: 10 becomes 12. The number can't
    // become odd through this slider.
    QTest::newRow("steps even by key") << int(agent) << QByteArray() << "stepsSlider"
                                       << "key:right" << QByteArray(R"({"agentMaxSteps":12})");
    // Position 14 is the last stop: 2 + 14 * 2 = 30.
    QTest::newRow("steps to the end") << int(agent) << QByteArray() << "stepsSlider"
                                      << "value:14" << QByteArray(R"({"agentMaxSteps":30})");
    // The text ends in a no-break space, which must be trimmed like an ordinary one. Such
    // characters come along easily with pasted text and would make a different path.
    QTest::newRow("work folder trimmed") << int(agent) << QByteArray() << "workDirField"
                                         << "type: /tmp/work\u00a0" << QByteArray(R"({"agentWorkDir":"/tmp/work"})");

    QTest::newRow("languages trimmed") << int(recognition) << QByteArray() << "langsField"
                                       << "type:  en,de " << QByteArray(R"({"ocrLanguages":"en,de"})");
    // An empty language list is replaced by "ru,en" when it is stored. The row starts from "en"
    // because with the default in place the difference would be empty.
    QTest::newRow("languages empty -> ru,en")
        << int(recognition) << QByteArray(R"({"ocrLanguages":"en"})") << "langsField"
        << "type:" << QByteArray(R"({"ocrLanguages":"ru,en"})");
    QTest::newRow("quality fast") << int(recognition) << QByteArray() << "qualityPopup"
                                  << "down" << QByteArray(R"({"ocrQuality":"fast"})");
    QTest::newRow("mode shapes") << int(recognition) << QByteArray() << "modePopup"
                                 << "up" << QByteArray(R"({"defaultRecognitionMode":"shapes"})");
    QTest::newRow("pages even by key") << int(recognition) << QByteArray() << "pagesSlider"
                                       << "key:right" << QByteArray(R"({"pdfMaxPages":26})");
    // Page Up would by default move a QSlider by several positions. Here it must go one stop, from
    // 24 to 26, just like the arrow key.
    QTest::newRow("pages page-up is one stop") << int(recognition) << QByteArray() << "pagesSlider"
                                               << "key:pageup" << QByteArray(R"({"pdfMaxPages":26})");
    // The last of the stops 0 to 29: 2 + 29 * 2 = 60.
    QTest::newRow("pages to the end") << int(recognition) << QByteArray() << "pagesSlider"
                                      << "value:29" << QByteArray(R"({"pdfMaxPages":60})");
    QTest::newRow("sidecar off") << int(recognition) << QByteArray() << "saveMdCheck"
                                 << "click" << QByteArray(R"({"saveRecognizedMarkdown":false})");
    QTest::newRow("vision off") << int(recognition) << QByteArray() << "sendImagesCheck"
                                << "click" << QByteArray(R"({"sendImagesToModel":false})");
}

// Opens the tab, does the one action of the row and compares the settings before and after. The
// control is looked up as a plain QWidget because its type depends on the action; the branches
// that need a slider or a line edit cast it and check the cast.
void TestSettingsTabs::controlWritesField()
{
    QFETCH(int, tab);
    QFETCH(QByteArray, start);
    QFETCH(QString, control);
    QFETCH(QString, action);
    QFETCH(QByteArray, expected);

    StoreFixture fixture;
    auto store = openStore(fixture, start);
    SettingsWindow window(*store);
    window.selectTab(tab);
    QVERIFY(showActive(&window));
    QWidget *widget = window.loadedTab(tab)->findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control));

    // Taken once the window is open and the tab chosen, so the difference holds the effect of the
    // action alone.
    const QJsonObject before = settingsJson(*store);
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    if (action.startsWith(QLatin1String("value:"))) {
        auto *slider = qobject_cast<QSlider *>(widget);
        QVERIFY(slider);
        // setValue emits valueChanged just as dragging does, so the tab's handler runs without any
        // mouse events.
        slider->setValue(action.mid(6).toInt());
    } else if (action == QLatin1String("click")) {
        click(widget);
    } else if (action.startsWith(QLatin1String("down"))) {
        // The digits after "down" are the number of presses: "down2" gives 2, while the bare word
        // has only four characters and means 1.
        const int times = action.size() > 4 ? action.mid(4).toInt() : 1;
        for (int i = 0; i < times; ++i)
            key(widget, Qt::Key_Down);
    } else if (action == QLatin1String("up")) {
        key(widget, Qt::Key_Up);
    } else if (action == QLatin1String("key:right")) {
        key(widget, Qt::Key_Right);
    } else if (action == QLatin1String("key:pageup")) {
        key(widget, Qt::Key_PageUp);
    } else if (action.startsWith(QLatin1String("type:"))) {
        auto *field = qobject_cast<QLineEdit *>(widget);
        QVERIFY(field);
        typeInto(field, action.mid(5));
        QCOMPARE(announced.count(), 0); // typing alone writes nothing
        key(field, Qt::Key_Return);
        QCOMPARE(field->text(), action.mid(5)); // the field keeps what was typed
    } else {
        QFAIL("unknown action");
    }
    // Both sides are JSON objects, so the order of the fields in the expected text doesn't matter.
    QCOMPARE(diff(before, settingsJson(*store)), object(expected));
    // At least one and not exactly one, because an action may consist of several changes: the two
    // presses of "down2" each pass through a value of their own.
    QVERIFY(announced.count() >= 1);
    // A change reaches the store's memory at once and its file later. The pending flag shows that
    // the save has been scheduled.
    QVERIFY(store->savePending());
}

void TestSettingsTabs::openingWritesNothing_data()
{
    QTest::addColumn<QByteArray>("start");
    // With no settings given, optional values such as the temperature are unset. Opening must
    // leave them so and not fill in the defaults that the tab displays.
    QTest::newRow("defaults") << QByteArray();
    // Values no slider can show exactly, and a size outside the slider's range.
    QTest::newRow("odd values") << QByteArray(R"({"fontSize":1000000,"temperature":0.123456,"maxTokens":3000,)"
                                              R"("contextMessages":2,"agentMaxSteps":11,"pdfMaxPages":7,)"
                                              R"("searchMaxResults":40,"systemPrompt":"a\u2028b\u00a0c"})");
    QTest::newRow("zero font") << QByteArray(R"({"fontSize":0,"theme":"dark"})");
}

// Visits every tab, moves the focus about and closes the window, then requires the store and its
// file to be exactly as before. It guards the rule that rounding or clamping for display must not
// flow back into the settings.
void TestSettingsTabs::openingWritesNothing()
{
    QFETCH(QByteArray, start);
    StoreFixture fixture;
    auto store = openStore(fixture, start);
    // The raw bytes are kept as well as the parsed settings, because rewriting the file with equal
    // values would go unnoticed in a comparison of settings.
    const QByteArray fileBefore = fixture.get(QStringLiteral("settings.json"));
    const AppSettings settingsBefore = store->settings();
    // Connected before the window exists, so writes made while the tabs are being constructed are
    // counted too.
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    SettingsWindow window(*store);
    QVERIFY(showActive(&window));
    for (int i = 0; i < SettingsWindow::kTabCount; ++i) {
        window.selectTab(i);
        // Events queued by building and showing a tab are delivered before the next one is chosen,
        // so a delayed write couldn't slip past the checks.
        QCoreApplication::processEvents();
    }
    // Focus passing through every control writes nothing either.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus)
            w->setFocus(Qt::TabFocusReason);
    }
    // Closing delivers text still waiting in a field, so it is a moment at which an unchanged
    // field might be written by mistake.
    window.close();
    QCoreApplication::processEvents();
    QCOMPARE(announced.count(), 0);
    QVERIFY(!store->savePending());
    QVERIFY(store->settings() == settingsBefore);
    QCOMPARE(fixture.get(QStringLiteral("settings.json")), fileBefore);
}

void TestSettingsTabs::shownValues_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("temperature default") << int(generation) << QByteArray() << "tempValue"
                                         << "0.70";
    QTest::newRow("top p default") << int(generation) << QByteArray() << "topPValue"
                                   << "1.00";
    QTest::newRow("tokens default") << int(generation) << QByteArray() << "maxTokValue"
                                    << "4096";
    QTest::newRow("tokens 3000") << int(generation) << QByteArray(R"({"maxTokens":3000})") << "maxTokValue"
                                 << "2048";
    // 3072 is exactly 1024 away from both 2048 and 4096. A tie goes to the lower stop.
    QTest::newRow("tokens 3072 tie -> lower") << int(generation) << QByteArray(R"({"maxTokens":3072})") << "maxTokValue"
                                              << "2048";
    // Values beyond the last stop are held at it, here 65536. Only the label is limited; the
    // stored million stays until something on the tab is changed.
    QTest::newRow("tokens huge") << int(generation) << QByteArray(R"({"maxTokens":1000000})") << "maxTokValue"
                                 << "65536";
    // The default of 0 messages is worded as "все" and not shown as a number.
    QTest::newRow("context all") << int(generation) << QByteArray() << "ctxValue"
                                 << "все";
    QTest::newRow("context 20") << int(generation) << QByteArray(R"({"contextMessages":20})") << "ctxValue"
                                << "20";
    // The label follows the slider, whose lowest stop is 4, and not the stored 2.
    QTest::newRow("context 2 shows 4") << int(generation) << QByteArray(R"({"contextMessages":2})") << "ctxValue"
                                       << "4";
    QTest::newRow("results") << int(search) << QByteArray(R"({"searchMaxResults":7})") << "resultsValue"
                             << "7";
    QTest::newRow("steps") << int(agent) << QByteArray() << "stepsValue"
                           << "10";
    QTest::newRow("pages") << int(recognition) << QByteArray() << "pagesValue"
                           << "24";
}

void TestSettingsTabs::shownValues()
{
    QFETCH(int, tab);
    QFETCH(QByteArray, start);
    QFETCH(QString, label);
    QFETCH(QString, text);
    StoreFixture fixture;
    auto store = openStore(fixture, start);
    SettingsWindow window(*store);
    // tab() is used without choosing the tab or showing the window, so the label has to be right
    // from the moment the tab is built.
    auto *shown = window.tab(tab)->findChild<QLabel *>(label);
    QVERIFY(shown);
    QCOMPARE(shown->text(), text);
}

void TestSettingsTabs::themeChangedElsewhereShows()
{
    // Ctrl+T changes the theme while the appearance tab is open: the tab shows it, and
    // showing it writes nothing more.
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    auto *popup = window.tab(appearance)->findChild<QComboBox *>(QStringLiteral("themePopup"));
    QVERIFY(popup);
    QCOMPARE(popup->currentText(), QStringLiteral("Системная"));
    AppSettings settings = store->settings();
    // The test alters a copy and hands the whole of it back, which is how any other part of the
    // program changes a setting.
    settings.theme = ThemeOption::dark;
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    store->setSettings(settings);
    // No event loop runs between setSettings and this line, so the pop-up has to follow the store
    // within the notification itself.
    QCOMPARE(popup->currentText(), QStringLiteral("Тёмная"));
    // The single signal is the test's own setSettings. If moving the pop-up to its new entry were
    // taken for a choice by the user, a second one would follow.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(store->settings().theme, ThemeOption::dark);
}

void TestSettingsTabs::presets()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(generation);
    QVERIFY(showActive(&window));
    SettingsTab *tab = window.loadedTab(generation);
    // The buttons are numbered by object name, and the highlighted one is marked with the dynamic
    // property "active". Looking them up anew each time keeps the checks below short.
    const auto button = [tab](int i) { return tab->findChild<QPushButton *>(QStringLiteral("preset%1").arg(i)); };
    const auto active = [&](int i) { return button(i)->property("active").toBool(); };
    // The values shown by default, 0.7, 1 and 4096, match no preset: the middle one shares only
    // the temperature. So nothing is highlighted at first.
    QVERIFY(!active(0) && !active(1) && !active(2));

    struct Expect {
        double temperature, topP;
        qint64 maxTokens;
    };
    // In the order of the buttons. A preset sets exactly these three values and is recognised by
    // all three together.
    const Expect expected[] = {{0.2, 0.8, 4096}, {0.7, 0.95, 16384}, {1.2, 0.95, 32768}};
    for (int i = 0; i < 3; ++i) {
        click(button(i));
        const AppSettings &s = store->settings();
        // Comparing with an optional demands that the value is really stored; an unset one that is
        // merely displayed as the same number would fail.
        QCOMPARE(s.temperature, std::optional<double>(expected[i].temperature));
        QCOMPARE(s.topP, std::optional<double>(expected[i].topP));
        QCOMPARE(s.maxTokens, std::optional<qint64>(expected[i].maxTokens));
        for (int j = 0; j < 3; ++j)
            QCOMPARE(active(j), i == j);
        // The active button carries the accent, the others the secondary colour.
        QCOMPARE(button(i)->palette().color(QPalette::ButtonText), Theme::vmAccent());
        // The remainder wraps round to another button, so for i = 2 it is button 0. It has lost or
        // never had the highlight and must be in the secondary colour.
        QCOMPARE(button((i + 1) % 3)->palette().color(QPalette::ButtonText),
                 Theme::secondaryLabelColor().resolved(Theme::currentAppearance()));
    }
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("tempValue"))->text(), QStringLiteral("1.20"));
    // The effort and the context stay as they were.
    QCOMPARE(store->settings().reasoningEffort, ReasoningEffort::auto_);
    // 0 still means the whole history. The preset click writes the tab but must not turn this into
    // the 4 at which the disabled slider rests.
    QCOMPARE(store->settings().contextMessages, qint64(0));

    // Moving the temperature away from the preset drops the highlight.
    auto *temp = tab->findChild<QSlider *>(QStringLiteral("tempSlider"));
    // One key press adds 0.02, so 1.2 becomes 1.22. A single differing value is enough for the
    // preset to stop counting as active.
    key(temp, Qt::Key_Right);
    QCOMPARE(store->settings().temperature, std::optional<double>(1.22));
    QVERIFY(!active(2));

    // A settings file that already holds a preset's values lights it at once.
    StoreFixture other;
    // A second fixture and window are used, since this is about the state directly after building
    // a tab, before any button has been clicked.
    auto second = openStore(other, R"({"temperature":0.7,"topP":0.95,"maxTokens":16384})");
    SettingsWindow again(*second);
    auto *balanced = again.tab(generation)->findChild<QPushButton *>(QStringLiteral("preset1"));
    QVERIFY(balanced->property("active").toBool());
}

void TestSettingsTabs::allHistoryToggle()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(generation);
    QVERIFY(showActive(&window));
    SettingsTab *tab = window.loadedTab(generation);
    auto *check = tab->findChild<QCheckBox *>(QStringLiteral("allHistoryCheck"));
    auto *slider = tab->findChild<QSlider *>(QStringLiteral("ctxSlider"));
    auto *value = tab->findChild<QLabel *>(QStringLiteral("ctxValue"));
    QVERIFY(check->isChecked());
    QVERIFY(!slider->isEnabled());
    // While the whole history is sent the slider has no value of its own to show and stays at its
    // lowest stop. That 4 is what unchecking the box then writes.
    QCOMPARE(slider->value(), 4);
    click(check);
    QVERIFY(slider->isEnabled());
    QCOMPARE(store->settings().contextMessages, qint64(4));
    QCOMPARE(value->text(), QStringLiteral("4"));
    click(check);
    QVERIFY(!slider->isEnabled());
    // Checking the box again stores 0, although the slider still holds a number.
    QCOMPARE(store->settings().contextMessages, qint64(0));
    QCOMPARE(value->text(), QStringLiteral("все"));
}

// QLineEdit reports the end of editing both for Return and for losing the focus. The field must
// therefore compare its text with what it last committed, or merely passing through it would
// write.
void TestSettingsTabs::fieldCommitsOnlyChangedText()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(search);
    QVERIFY(showActive(&window));
    auto *field = window.loadedTab(search)->findChild<QLineEdit *>(QStringLiteral("urlField"));
    auto *check = window.loadedTab(search)->findChild<QCheckBox *>(QStringLiteral("readPagesCheck"));
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    // In and out without typing: nothing.
    field->setFocus(Qt::TabFocusReason);
    // Moving the focus to another control is what makes the field lose it; the check box is just a
    // convenient target and isn't toggled.
    check->setFocus(Qt::TabFocusReason);
    QCOMPARE(announced.count(), 0);
    // Typing and leaving the field: one write.
    typeInto(field, QStringLiteral("http://a:1"));
    check->setFocus(Qt::TabFocusReason);
    // The count is cumulative over the whole test: still 0 after passing through, 1 after this
    // edit and 2 after the next.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(store->settings().searxngURL, QStringLiteral("http://a:1"));
    // Return, then leaving: one write, not two.
    typeInto(field, QStringLiteral("http://b:2"));
    key(field, Qt::Key_Return);
    // Return has already committed this text, so the focus loss that follows finds nothing new.
    check->setFocus(Qt::TabFocusReason);
    QCOMPARE(announced.count(), 2);
    QCOMPARE(store->settings().searxngURL, QStringLiteral("http://b:2"));
}

// The chat's globe switches search while the tab is made, shown or hidden: the tab shows the
// setting as it is when it is shown, and editing the address or the results writes only
// those, never the search switch the user did not touch.
void TestSettingsTabs::searchTabShowsTheStoreAndWritesOnlyItsField()
{
    StoreFixture fixture;
    auto store = openStore(fixture, R"({"searxngURL":"http://10.0.0.2:8888"})");
    SettingsWindow window(*store);
    window.selectTab(search);
    QVERIFY(showActive(&window));
    SettingsTab *tab = window.loadedTab(search);
    auto *check = tab->findChild<QCheckBox *>(QStringLiteral("enableCheck"));
    auto *field = tab->findChild<QLineEdit *>(QStringLiteral("urlField"));
    auto *slider = tab->findChild<QSlider *>(QStringLiteral("resultsSlider"));
    QVERIFY(!check->isChecked());

    // The globe turns search on while the tab is open; the address is edited.
    AppSettings on = store->settings();
    on.searchEnabled = true;
    store->setSettings(on);
    typeInto(field, QStringLiteral("http://10.0.0.3:8888"));
    key(field, Qt::Key_Return);
    QCOMPARE(store->settings().searxngURL, QStringLiteral("http://10.0.0.3:8888"));
    // Settings are replaced as a whole, so the tab has to start from the store's current copy when
    // it writes its one field. A copy remembered from when the tab was opened would switch the
    // search off again here.
    QVERIFY(store->settings().searchEnabled);
    // The slider is a second way to write from the same tab and must leave the search switch alone
    // too.
    slider->setValue(slider->value() + 1);
    QVERIFY(store->settings().searchEnabled);

    // Shown again, the tab shows what the store holds.
    window.close();
    // Changed while the window is closed. All three values differ from what the tab last
    // displayed, so a tab that did not read the store again would be caught.
    AppSettings off = store->settings();
    off.searchEnabled = false;
    off.searchReadPages = false;
    off.searchMaxResults = 3;
    store->setSettings(off);
    window.selectTab(search);
    QVERIFY(showActive(&window));
    // The pointers taken before closing are still in use, so the window must keep its tabs when it
    // is closed and not build new ones.
    QVERIFY(!check->isChecked());
    QVERIFY(!tab->findChild<QCheckBox *>(QStringLiteral("readPagesCheck"))->isChecked());
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("resultsValue"))->text(), QStringLiteral("3"));
    // Showing wrote nothing.
    QCOMPARE(store->settings(), off);
}

// The default address nobody set is shown as unset, with the hint; committing it as it is
// writes nothing, and a real address takes the hint away.
void TestSettingsTabs::unsetSearxngAddress()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    // The store answers with a default even though nothing was set. The tab has to tell this apart
    // from an address that was really entered, and the hint depends on it.
    QCOMPARE(store->settings().searxngURL, AppSettings::defaultSearxngURL());
    SettingsWindow window(*store);
    window.selectTab(search);
    QVERIFY(showActive(&window));
    SettingsTab *tab = window.loadedTab(search);
    auto *field = tab->findChild<QLineEdit *>(QStringLiteral("urlField"));
    auto *hint = tab->findChild<QLabel *>(QStringLiteral("unsetHint"));
    QCOMPARE(field->text(), QString());
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QStringLiteral("не задан")));
    QVERIFY(field->placeholderText().contains(QStringLiteral("не задан")));
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    field->setFocus(Qt::TabFocusReason);
    // The field is empty and the setting isn't, but the text has not changed since it was shown.
    // Committing it must not store an empty address, unlike clearing one that was set.
    key(field, Qt::Key_Return);
    QCOMPARE(announced.count(), 0);
    typeInto(field, QStringLiteral("http://127.0.0.1:8888"));
    key(field, Qt::Key_Return);
    QCOMPARE(store->settings().searxngURL, QStringLiteral("http://127.0.0.1:8888"));
    QVERIFY(!hint->isVisible());
    // Every part of the tab stays inside it.
    for (const QWidget *child : tab->findChildren<QWidget *>()) {
        // Pop-up lists of combo boxes can be children of the tab while being windows of their own,
        // so they are left out. For the rest, mapTo turns the child's corner into the tab's
        // coordinates and the whole rectangle has to fit.
        if (child->isVisible() && child->window() == &window)
            QVERIFY2(QRect(QPoint(), tab->size()).contains(QRect(child->mapTo(tab, QPoint()), child->size())),
                     qPrintable(child->objectName()));
    }
}

void TestSettingsTabs::closingDeliversTypedText()
{
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(agent);
    QVERIFY(showActive(&window));
    auto *field = window.loadedTab(agent)->findChild<QLineEdit *>(QStringLiteral("workDirField"));
    typeInto(field, QStringLiteral("~/проекты"));
    // Typing alone commits nothing, so the text exists only in the field at this point, and
    // closing is the last chance to keep it.
    QCOMPARE(store->settings().agentWorkDir, QString());
    window.close();
    // The tilde is stored as it was typed and not expanded to the home folder.
    QCOMPARE(store->settings().agentWorkDir, QStringLiteral("~/проекты"));
    QVERIFY(!window.isVisible());
}

void TestSettingsTabs::promptKeepsRawText()
{
    StoreFixture fixture;
    // A line separator and a no-break space survive a round through the editor.
    auto store = openStore(fixture, R"({"systemPrompt":"a\u2028b\u00a0c\nd"})");
    SettingsWindow window(*store);
    window.selectTab(chat);
    QVERIFY(showActive(&window));
    auto *editor = window.loadedTab(chat)->findChild<PromptTextView *>(QStringLiteral("promptTextView"));
    QVERIFY(editor);
    // The plain text of a Qt text document turns line separators into newlines and no-break spaces
    // into ordinary ones. rawText() has to return the characters themselves, or a mere edit would
    // alter the prompt.
    QCOMPARE(editor->rawText(), QStringLiteral("a\u2028b\u00a0c\nd"));
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    editor->setFocus(Qt::OtherFocusReason);
    editor->moveCursor(QTextCursor::End);
    // The event is sent with an unknown key and the text "!", so it doesn't depend on the keyboard
    // layout. It goes to the window, which passes it to the focused widget; hence setFocus before
    // it.
    QTest::sendKeyEvent(QTest::KeyAction::Click, window.windowHandle(), Qt::Key_unknown, QStringLiteral("!"), {});
    QCOMPARE(announced.count(), 1); // one write per edit
    QCOMPARE(store->settings().systemPrompt, QStringLiteral("a\u2028b\u00a0c\nd!"));
    // Shift+Return is a plain line break, Return too.
    QTest::keyClick(window.windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    // By default QPlainTextEdit inserts a line separator for Shift+Return. Both presses must give
    // a newline, so the text ends in two of them while the separator already in the prompt stays.
    QCOMPARE(store->settings().systemPrompt, QStringLiteral("a\u2028b\u00a0c\nd!\n\n"));
    // Only spaces are kept as they are.
    editor->selectAll();
    QTest::sendKeyEvent(QTest::KeyAction::Click, window.windowHandle(), Qt::Key_Space, QStringLiteral(" "), {});
    // Typing over the selection replaces everything with one space. The prompt is not trimmed,
    // unlike the address and folder fields.
    QCOMPARE(store->settings().systemPrompt, QStringLiteral(" "));
}

// Changing the application's colours must recolour the prompt without touching the document. The
// test first creates an undo step and a selection, both of which would be lost if the editor were
// filled again.
void TestSettingsTabs::promptColoursKeepDocument()
{
    StoreFixture fixture;
    auto store = openStore(fixture, R"({"systemPrompt":"первая строка"})");
    SettingsWindow window(*store);
    window.selectTab(chat);
    QVERIFY(showActive(&window));
    auto *editor = window.loadedTab(chat)->findChild<PromptTextView *>(QStringLiteral("promptTextView"));
    editor->setFocus(Qt::OtherFocusReason);
    editor->moveCursor(QTextCursor::End);
    QTest::sendKeyEvent(QTest::KeyAction::Click, window.windowHandle(), Qt::Key_unknown, QStringLiteral("!"), {});
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(2);
    // Keeping the anchor at 2 while moving to 6 selects the four characters between them.
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    QSignalSpy announced(store.get(), &AppStore::storeChanged);
    // The editor's own signal is watched besides the store's, because a text set again to the same
    // content could be filtered out before it reached the store.
    QSignalSpy edits(editor, &QPlainTextEdit::textChanged);

    // A dark palette arrives: the text turns light, and nothing else happens.
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(40, 40, 40));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    // The colour must be the theme's own label colour for dark and not the 230 grey put into the
    // palette. So the editor has to notice the palette change and choose its colour itself.
    QCOMPARE(editor->palette().color(QPalette::Text), Theme::labelColor().dark);
    // Going back checks the opposite direction and also restores the palette of the whole
    // application for the slots that follow.
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    QCOMPARE(editor->palette().color(QPalette::Text), Theme::labelColor().light);

    QCOMPARE(edits.count(), 0);
    QCOMPARE(announced.count(), 0);
    QCOMPARE(editor->textCursor().selectionStart(), 2);
    QCOMPARE(editor->textCursor().selectionEnd(), 6);
    QVERIFY(editor->document()->isUndoAvailable());
    // A palette set on a widget travels with other style properties, so the font size is checked
    // as well: it must still be 12 pixels.
    QCOMPARE(Theme::pixelSize(editor->font()), 12.0);
}

// Rows give a range, a step, a stored number and the stop expected for it. Numbers outside the
// range go to its nearest end, the others to the nearest stop.
void TestSettingsTabs::sliderMaps_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<int>("shown");
    QTest::newRow("even exact") << 2 << 30 << 2 << qint64(10) << 10;
    // 11 is equally far from 10 and 12, and the lower stop wins, as with the token limit.
    QTest::newRow("odd to lower") << 2 << 30 << 2 << qint64(11) << 10;
    QTest::newRow("below") << 2 << 30 << 2 << qint64(0) << 2;
    QTest::newRow("above") << 2 << 60 << 2 << qint64(100) << 60;
    QTest::newRow("negative") << 2 << 60 << 2 << qint64(-7) << 2;
    QTest::newRow("every value") << 1 << 10 << 1 << qint64(7) << 7;
    // Stops are 0, 3, 6 and so on. 5 is 2 above 3 but only 1 below 6, so it goes up; simply
    // cutting off the remainder would give 3.
    QTest::newRow("step 3 nearer up") << 0 << 30 << 3 << qint64(5) << 6;
}

void TestSettingsTabs::sliderMaps()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(qint64, stored);
    QFETCH(int, shown);
    Settings::StepSlider slider(minimum, maximum, step);
    QSignalSpy moved(&slider, &QSlider::valueChanged);
    slider.setStepValue(stored);
    QCOMPARE(slider.stepValue(), shown);
    // Showing a stored number must not emit valueChanged, since the tabs write to the store on
    // that signal. This is what keeps opening a tab from rounding the settings.
    QCOMPARE(moved.count(), 0);
    // Every position the user can reach is a stop.
    for (int position = slider.minimum(); position <= slider.maximum(); ++position) {
        slider.setValue(position);
        // The distance from the minimum and not the value itself is divided, because a range need
        // not start at a multiple of its step.
        QCOMPARE((slider.stepValue() - minimum) % step, 0);
    }
    QCOMPARE(Settings::roundedToHundredths(0.125), 0.13);
    QCOMPARE(Settings::roundedToHundredths(0.3333), 0.33);
    // The double nearest to 1.005 is slightly smaller than it, so multiplying by 100 and rounding
    // would give 1.00. The function has to round the number as it is written in decimal.
    QCOMPARE(Settings::roundedToHundredths(1.005), 1.01);
    // Sizes are held between 11 and 22, and values inside that range pass unrounded, as 15.25
    // shows. So a stored 0 can't make the text vanish.
    QCOMPARE(Settings::usableFontSize(0), 11.0);
    QCOMPARE(Settings::usableFontSize(1e6), 22.0);
    QCOMPARE(Settings::usableFontSize(15.25), 15.25);
}

void TestSettingsTabs::helpTexts()
{
    const QString agentHelp = AgentSettingsViewController::infoText();
    QVERIFY(agentHelp.startsWith(
        QStringLiteral("Инструменты агента: shell (команды ") +
        (QFileInfo(QStringLiteral("/bin/zsh")).isExecutable() ? QStringLiteral("zsh") : QStringLiteral("sh")) +
        QStringLiteral("), read_file")));
    const QString recognitionHelp = RecognitionSettingsViewController::infoText();
    QVERIFY(recognitionHelp.contains(QStringLiteral("(Tesseract + Poppler)")));
    QVERIFY(recognitionHelp.contains(QStringLiteral("Ctrl+V")));
    // The shortcut has to be named by the Ctrl key; the Command sign would mean nothing on this
    // platform's keyboards.
    QVERIFY(!recognitionHelp.contains(QStringLiteral("⌘")));
}

void TestSettingsTabs::sandboxNotice_data()
{
    QTest::addColumn<bool>("noBubblewrap");
    QTest::addColumn<int>("landlock");
    QTest::addColumn<QString>("shown"); // the start of the notice, or empty for none
    // The first row takes away both means of confinement: bubblewrap is reported missing and the
    // Landlock level is capped at 0. The second leaves bubblewrap alone and so gets a milder
    // notice.
    QTest::newRow("neither") << true << 0 << QStringLiteral("Песочница для команд агента недоступна: ");
    QTest::newRow("bubblewrap without Landlock")
        << false << 0 << QStringLiteral("Команды агента ограничены bubblewrap, в ядре нет Landlock");
    // A cap of -1 leaves the kernel's real level in force, so the result depends on the machine
    // running the test.
    QTest::newRow("as this machine has it") << false << -1 << QString();
}

// The agent tab says what the sandbox of the agent's commands cannot close here, and the
// window makes room for it.
void TestSettingsTabs::sandboxNotice()
{
    QFETCH(bool, noBubblewrap);
    QFETCH(int, landlock);
    QFETCH(QString, shown);
    // The overrides are global to the process and have to be in place before limitation() is asked
    // and before the window builds its agent tab. The last line of the test puts the defaults
    // back.
    Confinement::overrides().noBubblewrap = noBubblewrap;
    Confinement::overrides().maxLandlockAbi = landlock;
    const bool limited = !Confinement::limitation().isEmpty();
    StoreFixture fixture;
    auto store = openStore(fixture);
    SettingsWindow window(*store);
    window.selectTab(5);
    auto *notice = window.tab(5)->findChild<QLabel *>(QStringLiteral("sandboxNotice"));
    QVERIFY(notice);
    // Without overrides a notice may still be right on a machine with limits of its own. Then
    // neither branch applies and only the label's existence has been checked.
    if (shown.isEmpty() && !limited) {
        // The notice appears with a delay, as the wait in the other branch shows. Looking at once
        // would pass even if it was about to come, so the test gives it 50 ms.
        QTest::qWait(50);
        QVERIFY(notice->isHidden());
    } else if (!shown.isEmpty()) {
        QTRY_VERIFY(!notice->isHidden());
        // Leaving the tab and returning makes the window fit itself to the tab with the notice
        // already visible.
        window.selectTab(0);
        window.selectTab(5);
        QVERIFY2(notice->text().startsWith(shown), qPrintable(notice->text()));
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        // The lower edge of the notice in window coordinates; if it lay below the window's height,
        // the end of the text would be cut off.
        const QPoint bottom = notice->mapTo(&window, QPoint(0, notice->height()));
        QVERIFY(bottom.y() <= window.height());
    }
    Confinement::overrides() = Confinement::Overrides{};
}

QUENDRA_TEST_GUI_MAIN(TestSettingsTabs)
#include "tst_SettingsTabs.moc"
