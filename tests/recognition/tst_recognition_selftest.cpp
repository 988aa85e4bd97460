#include "selftest/SelfTest.h"
#include "support/TestEnv.h"

#include <cstdio>

// The recognition stretches of the --test run: every check passes, in the report's order.
class RecognitionSelfTest : public QObject {
    Q_OBJECT

private slots:
    void checksPass()
    {
        char *buffer = nullptr;
        size_t size = 0;
        std::FILE *out = open_memstream(&buffer, &size);
        QVERIFY(out);
        {
            SelfTest::Runner r(out);
            SelfTest::checkRecognitionHelpers(r);
            QCOMPARE(r.checks(), 14);
            SelfTest::checkRecognitionSettings(r);
            SelfTest::checkRecognitionAnalysis(r);
            QCOMPARE(r.checks(), 32);
            QCOMPARE(r.failures(), 0);
        }
        std::fclose(out);
        const QStringList lines = QString::fromUtf8(buffer, qsizetype(size)).split(u'\n', Qt::SkipEmptyParts);
        std::free(buffer);
        QCOMPARE(lines.size(), 32);
        QCOMPARE(lines.at(0),
                 QStringLiteral(
                     "  ok   разбор строки языков [『[\"ru\", \"en\", \"de\"]』 == 『[\"ru\", \"en\", \"de\"]』]"));
        QVERIFY(lines.at(13).startsWith(QStringLiteral("  ok   markdown: ошибка помечена")));
        QVERIFY(lines.at(20).startsWith(QStringLiteral("  ok   регион: верх-лево (origin снизу)")));
        QVERIFY(lines.at(31).startsWith(QStringLiteral("  ok   detailText: освещённость")));
    }
};

QUENDRA_TEST_MAIN(RecognitionSelfTest)
#include "tst_recognition_selftest.moc"
