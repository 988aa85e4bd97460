/*
 * Runs the recognition checks through one Runner that writes into a captured stdio file, then
 * compares the runner's counters with the captured lines.
 */
#include "selftest/SelfTest.h"
#include "support/StdioCapture.h"
#include "support/TestEnv.h"

#include <cstdio>

// The recognition stretches of the --test run: every check passes, in the report's order.
class RecognitionSelfTest : public QObject {
    Q_OBJECT

private slots:
    void checksPass()
    {
        StdioCapture out;
        QVERIFY(out.file());
        {
            SelfTest::Runner r(out.file());
            SelfTest::checkRecognitionHelpers(r);
            // The count runs on across groups: 14 after the helpers, so settings and analysis
            // together add 18 to reach 32.
            QCOMPARE(r.checks(), 14);
            SelfTest::checkRecognitionSettings(r);
            SelfTest::checkRecognitionAnalysis(r);
            QCOMPARE(r.checks(), 32);
            QCOMPARE(r.failures(), 0);
        }
        const QStringList lines = out.text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 32);
        QCOMPARE(lines.at(0),
                 QStringLiteral(
                     "  ok   разбор строки языков [『[\"ru\", \"en\", \"de\"]』 == 『[\"ru\", \"en\", \"de\"]』]"));
        // Index 13 is the last of the 14 helper checks and 31 the last of all, so a check added or
        // moved earlier shifts these positions.
        QVERIFY(lines.at(13).startsWith(QStringLiteral("  ok   markdown: ошибка помечена")));
        QVERIFY(lines.at(20).startsWith(QStringLiteral("  ok   регион: верх-лево (origin снизу)")));
        QVERIFY(lines.at(31).startsWith(QStringLiteral("  ok   detailText: освещённость")));
    }
};

QUENDRA_TEST_MAIN(RecognitionSelfTest)
#include "tst_recognition_selftest.moc"
