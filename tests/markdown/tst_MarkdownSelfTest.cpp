#include "selftest/SelfTest.h"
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
    QTest::newRow("MarkdownParser") << 0 << qint64(23);
    QTest::newRow("Inline") << 1 << qint64(3);
    QTest::newRow("MarkdownRenderer") << 2 << qint64(1);
}

void TestMarkdownSelfTest::groups()
{
    QFETCH(int, group);
    QFETCH(qint64, count);
    std::FILE *out = std::tmpfile();
    QVERIFY(out);
    SelfTest::Runner runner(out);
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
    std::rewind(out);
    QByteArray report;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, out))
        report.append(buffer, qsizetype(n));
    std::fclose(out);
    QCOMPARE(runner.failures(), qint64(0));
    QCOMPARE(runner.checks(), count);
    QCOMPARE(report.count("\n  ok   "), count - 1);
    QVERIFY(!report.contains("FAIL"));
}

QUENDRA_TEST_GUI_MAIN(TestMarkdownSelfTest)
#include "tst_MarkdownSelfTest.moc"
