/*
 * Checks Russian plural wording and fixed-decimal number text with Qt Test. Two tests are
 * table-driven: a slot ending in _data fills rows, and the slot of the same name without the
 * suffix runs once per row. A sweep compares the plural rule with a separate restatement of it,
 * and the last test compares the fixed format with printf while a comma locale is active.
 */
#include "model/NumberText.h"
#include "model/Plural.h"
#include "support/RussianLocale.h"
#include "support/TestEnv.h"

#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

// Counted words in Russian and the fixed number formats, the latter also under a Russian
// C locale.
class TestWording final : public QObject {
    Q_OBJECT

private:
    static QString printfC(const char *format, double value)
    {
        // The longest finite double under "%.2f" needs a sign, 309 digits, the separator and two
        // decimals, 313 characters, so 512 bytes hold any value.
        char buffer[512];
        const int n = std::snprintf(buffer, sizeof buffer, format, value);
        // snprintf returns the length it wanted, which can exceed the buffer, or a negative number
        // on error. The clamp turns an error into an empty string.
        return QString::fromLatin1(buffer, std::clamp(n, 0, int(sizeof buffer) - 1));
    }

private Q_SLOTS:
    void counted_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("models");
        QTest::addColumn<QString>("bytes");
        // The rows sit on the edges of the rule: 4 against 5, 1 and 21 against 11, 101 against
        // 111, and negative counts. The words for bytes look alike after 1 and 5, so only the
        // models column tells those two forms apart.
        const struct {
            qint64 n;
            const char16_t *models;
            const char16_t *bytes;
        } rows[] = {
            {0, u"0 моделей", u"0 байт"},          {1, u"1 модель", u"1 байт"},
            {2, u"2 модели", u"2 байта"},          {4, u"4 модели", u"4 байта"},
            {5, u"5 моделей", u"5 байт"},          {10, u"10 моделей", u"10 байт"},
            {11, u"11 моделей", u"11 байт"},       {12, u"12 моделей", u"12 байт"},
            {14, u"14 моделей", u"14 байт"},       {15, u"15 моделей", u"15 байт"},
            {21, u"21 модель", u"21 байт"},        {22, u"22 модели", u"22 байта"},
            {25, u"25 моделей", u"25 байт"},       {101, u"101 модель", u"101 байт"},
            {111, u"111 моделей", u"111 байт"},    {112, u"112 моделей", u"112 байт"},
            {1001, u"1001 модель", u"1001 байт"},  {1012, u"1012 моделей", u"1012 байт"},
            {1022, u"1022 модели", u"1022 байта"}, {-1, u"-1 модель", u"-1 байт"},
            {-3, u"-3 модели", u"-3 байта"},       {-13, u"-13 моделей", u"-13 байт"},
        };
        for (const auto &r : rows)
            QTest::addRow("%lld", static_cast<long long>(r.n))
                << r.n << QString::fromUtf16(r.models) << QString::fromUtf16(r.bytes);
    }

    void counted()
    {
        QFETCH(qint64, count);
        QFETCH(QString, models);
        QFETCH(QString, bytes);
        QCOMPARE(Plural::counted(count, Plural::kModels), models);
        QCOMPARE(Plural::counted(count, Plural::kBytes), bytes);
    }

    // The rule over every count from 0 to 100,000 and the extremes: the form depends only on
    // the last two digits, 11-14 always take the third form.
    void formRule()
    {
        // Meant for non-negative counts: % keeps the sign of the dividend, so -1 % 10 is -1 and
        // would miss case 1.
        const auto expected = [](qint64 n) {
            const qint64 last2 = n % 100;
            // Must come before the last digit is looked at: 112 ends in 2 and would otherwise
            // count as few.
            if (last2 >= 11 && last2 <= 14)
                return Plural::Form::many;
            switch (n % 10) {
            case 1:
                return Plural::Form::one;
            case 2:
            case 3:
            case 4:
                return Plural::Form::few;
            default:
                return Plural::Form::many;
            }
        };
        for (qint64 n = 0; n <= 100000; ++n)
            QCOMPARE(Plural::formOf(n), expected(n));
        QCOMPARE(Plural::formOf(std::numeric_limits<qint64>::max()), expected(std::numeric_limits<qint64>::max()));
        // −9223372036854775808 ends in 08.
        QCOMPARE(Plural::formOf(std::numeric_limits<qint64>::min()), Plural::Form::many);
        QCOMPARE(Plural::word(3, Plural::kPagesGenitive), u"страниц"_s);
        QCOMPARE(Plural::word(1, Plural::kPagesGenitive), u"страницы"_s);
    }

    void fixed_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("3.2") << 3.2 << 1 << u"3.2"_s;
        // 3.25 is exact in binary, hence a true tie, and goes to the even digit 2.
        QTest::newRow("3.25 ties to the binary value") << 3.25 << 1 << u"3.2"_s;
        QTest::newRow("3.35") << 3.35 << 1 << u"3.4"_s; // 3.35 is 3.35000000000000008882 in binary
        QTest::newRow("42.5 to even") << 42.5 << 0 << u"42"_s;
        QTest::newRow("43.5 to even") << 43.5 << 0 << u"44"_s;
        QTest::newRow("0.70") << 0.7 << 2 << u"0.70"_s;
        // The sign survives although the digits round to zero.
        QTest::newRow("negative zero") << -0.04 << 1 << u"-0.0"_s;
        QTest::newRow("large") << 1e20 << 1 << u"100000000000000000000.0"_s;
        QTest::newRow("nan") << std::nan("") << 1 << u"nan"_s;
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << 1 << u"inf"_s;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 0 << u"-inf"_s;
    }

    void fixed()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(NumberText::fixed(value, decimals), text);
    }

    // Under a Russian locale printf writes a comma; the fixed form keeps the point and
    // otherwise writes the same digits as printf, for random values of every magnitude.
    void pointUnderRussianLocale()
    {
        const QString problem = RussianLocale::activate();
        if (!problem.isEmpty())
            QFAIL(qPrintable(problem));
        // Also proves that the locale is in force; without it the comparisons below would show
        // nothing about commas.
        QCOMPARE(printfC("%.1f", 3.2), u"3,2"_s); // the fault the fixed form avoids
        // The constant seed repeats the same values on every run, so a failure can be reproduced.
        QRandomGenerator random(20260132);
        for (int i = 0; i < 20000; ++i) {
            // The exponent runs from -3 to just under 12; a draw of 0.5 gives 10^4.5, about 31623.
            const double magnitude = std::pow(10.0, random.generateDouble() * 15.0 - 3.0);
            const double value = (random.bounded(2) ? -1 : 1) * random.generateDouble() * magnitude;
            for (int decimals : {0, 1, 2}) {
                const char *format = decimals == 0 ? "%.0f" : decimals == 1 ? "%.1f" : "%.2f";
                QString viaPrintf = printfC(format, value);
                // "%f" does not group digits, so the decimal separator is the only comma there can
                // be.
                viaPrintf.replace(u',', u'.');
                const QString ours = NumberText::fixed(value, decimals);
                QVERIFY2(!ours.contains(u','), qPrintable(ours));
                QCOMPARE(ours, viaPrintf);
            }
        }
        RussianLocale::deactivate();
    }
};

QUENDRA_TEST_MAIN(TestWording)
#include "tst_wording.moc"
