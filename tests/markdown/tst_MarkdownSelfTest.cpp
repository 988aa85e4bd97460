/*
 * Runs the program's built-in Markdown checks inside the test process and judges them twice, by
 * the runner's counters and by the report it writes. The report goes to a captured stream that is
 * read back as text once the group has run.
 */
#include "selftest/SelfTest.h"
#include "support/StdioCapture.h"
#include "support/TestEnv.h"

#include <QApplication>

#include <cstdio>

// The three Markdown groups of `quendra --test`: every check passes and each group counts
// exactly its checks.
class TestMarkdownSelfTest final : public QObject {
    Q_OBJECT

private slots:
    void groups_data();
    void groups();
};

void TestMarkdownSelfTest::groups_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<qint64>("count");
    // A check added to or removed from a group changes its count here too.
    QTest::newRow("MarkdownParser") << 0 << qint64(23);
    QTest::newRow("Inline") << 1 << qint64(3);
    QTest::newRow("MarkdownRenderer") << 2 << qint64(1);
}

void TestMarkdownSelfTest::groups()
{
    QFETCH(int, group);
    QFETCH(qint64, count);
    StdioCapture out;
    QVERIFY(out.file());
    SelfTest::Runner runner(out.file());
    switch (group) {
    case 0:
        SelfTest::checkMarkdownParser(runner);
        break;
    case 1:
        SelfTest::checkInline(runner);
        break;
    default:
        SelfTest::checkMarkdownRenderer(runner);
        break;
    }
    const QByteArray report = out.text().toUtf8();
    QCOMPARE(runner.failures(), qint64(0));
    QCOMPARE(runner.checks(), count);
    // The pattern starts with a line break, so an ok line that opens the report is not matched: 23
    // checks give 22 matches.
    QCOMPARE(report.count("\n  ok   "), count - 1);
    QVERIFY(!report.contains("FAIL"));
}

QUENDRA_TEST_GUI_MAIN(TestMarkdownSelfTest)
#include "tst_MarkdownSelfTest.moc"
