/*
 * Runs number formatting under a Russian locale, where a locale-aware formatter would print a
 * decimal comma. The locale is switched once before the first test and switched back after the
 * last, so both tests share that process-wide state. One test feeds a table of values straight to
 * the formatter, the other opens a settings tab over a stored file and reads its labels.
 */
#include "support/RussianLocale.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/cards/CardTexts.h"
#include "ui/settings/GenerationSettingsViewController.h"

#include <QApplication>
#include <QLabel>

using namespace Qt::StringLiterals;

// The texts of fixed number formats, with the process in a Russian locale as on a Russian
// desktop: the decimal separator stays a point.
class TestLocaleTexts final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // An empty string means the switch worked. A failure here makes Qt Test skip the tests, so
        // none can pass under another locale.
        const QString problem = RussianLocale::activate();
        if (!problem.isEmpty())
            QFAIL(qPrintable(problem));
    }

    void cleanupTestCase() { RussianLocale::deactivate(); }

    void statistics_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("line");
        QTest::newRow("3.2 s") << 40.0 << 3.2 << u"40 ток/с · 3.2 с · 128 ток."_s;
        // 0.25 is exact in binary, so the tie goes to the even digit, 0.2, while the count 10 ×
        // 0.25 = 2.5 becomes 3.
        QTest::newRow("half to even") << 10.0 << 0.25 << u"10 ток/с · 0.2 с · 3 ток."_s;
        // 7.5 × 1234.56 = 9259.2 gives 9259, and the thousands get no group separator.
        QTest::newRow("long") << 7.5 << 1234.56 << u"8 ток/с · 1234.6 с · 9259 ток."_s;
    }

    void statistics()
    {
        QFETCH(double, speed);
        QFETCH(double, duration);
        QFETCH(QString, line);
        QCOMPARE(CardTexts::statistics(speed, duration), line);
    }

    // The generation tab's values of temperature and top-p.
    void generationValues()
    {
        StoreFixture fixture;
        fixture.put(u"settings.json"_s, R"({"temperature": 0.7, "topP": 0.95})");
        std::unique_ptr<AppStore> store = fixture.open();
        GenerationSettingsViewController tab(*store);
        QStringList shown;
        for (const QLabel *label : tab.findChildren<QLabel *>())
            shown.append(label->text());
        QVERIFY2(shown.contains(u"0.70"_s), qPrintable(shown.join(u" | "_s)));
        QVERIFY2(shown.contains(u"0.95"_s), qPrintable(shown.join(u" | "_s)));
        // The two values above must match a whole label; this also catches a comma such as "0,70"
        // in any other label.
        for (const QString &text : std::as_const(shown))
            QVERIFY2(!QRegularExpression(u"\\d,\\d"_s).match(text).hasMatch(), qPrintable(text));
        settle(*store);
    }
};

QUENDRA_TEST_GUI_MAIN(TestLocaleTexts)
#include "tst_LocaleTexts.moc"
