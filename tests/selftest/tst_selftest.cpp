/*
 * Pins down the self-test report at three levels: the lines a Runner writes, the text each kind of
 * value takes in them, and the output of the built program started with --test. The first level
 * captures a Runner's output in memory; the last starts a child process in a temporary home and
 * walks its output line by line. That walk relies on the same line prefixes and summary form that
 * the first level fixes, so they must change together.
 */
#include "selftest/SelfTest.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

// The self-test report: its line forms, and a whole --test run.
class TestSelfTest final : public QObject {
    Q_OBJECT

private:
    template <typename Body>
    static QString capture(Body body)
    {
        char *buffer = nullptr;
        size_t size = 0;
        std::FILE *out = open_memstream(&buffer, &size);
        {
            // The runner's scope ends before the stream closes, so it never outlives the FILE it
            // writes to.
            SelfTest::Runner runner(out);
            body(runner);
        }
        // open_memstream sets the buffer and size reliably only after a flush or close, so closing
        // must come before the text is read. The buffer then belongs to the caller and is released
        // with free.
        std::fclose(out);
        const QString text = QString::fromUtf8(buffer, qsizetype(size));
        std::free(buffer);
        return text;
    }

private Q_SLOTS:
    void reportLines()
    {
        const QString text = capture([](SelfTest::Runner &r) {
            r.checkEqual(qint64(2), qint64(2), u"два абзаца"_s);
            r.checkEqual(u"три"_s, u"два"_s, u"текст пункта"_s);
            r.check(true, u"просто"_s);
            r.header(u"\nГруппа:"_s);
            r.summary();
        });
        // checkEqual puts the actual value first and the expected one second, while check prints
        // the label alone. The header is not counted: two comparisons and one plain check give 3,
        // with 1 failure.
        QCOMPARE(text, u"  ok   два абзаца [『2』 == 『2』]\n"
                       u"  FAIL текст пункта [『три』 == 『два』]\n"
                       u"  ok   просто\n"
                       u"\nГруппа:\n"
                       u"\nПроверок: 3, провалов: 1\n"_s);
    }

    void describeForms()
    {
        using namespace SelfTest;
        QCOMPARE(describe(std::optional<QString>(u"a \"b\"\n"_s)), u"Optional(\"a \\\"b\\\"\\n\")"_s);
        QCOMPARE(describe(std::optional<QString>()), u"nil"_s);
        QCOMPARE(describe(std::optional<qint64>(48)), u"Optional(48)"_s);
        QCOMPARE(describe(std::optional<bool>(false)), u"Optional(false)"_s);
        QCOMPARE(describe(std::optional(ToolStatus::ok)), u"Optional(Quendra.ToolStatus.ok)"_s);
        // A bare enum value prints its short name; inside an optional or a list it carries its
        // full qualified name.
        QCOMPARE(describe(ReasoningEffort::auto_), u"auto"_s);
        QCOMPARE(describe(QList<int>{0, 1}), u"[0, 1]"_s);
        QCOMPARE(describe(QStringList{u"ru"_s, u"en"_s}), u"[\"ru\", \"en\"]"_s);
        QCOMPARE(describe(QList<QStringList>{{u"a"_s}, {}}), u"[[\"a\"], []]"_s);
        // An optional that holds an empty list must stay distinct from an empty optional, which
        // prints nil.
        QCOMPARE(describe(std::optional<QStringList>(QStringList{})), u"Optional([])"_s);
        QCOMPARE(describe(QList<RecognitionMode>{RecognitionMode::text}), u"[Quendra.RecognitionMode.text]"_s);
        QCOMPARE(describe(std::optional<double>(0.77)), u"Optional(0.77)"_s);
        // A whole double keeps its ".0", which tells it apart from the integer form above.
        QCOMPARE(describe(std::optional<double>(5)), u"Optional(5.0)"_s);
    }

    void wholeRun_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("alone") << QStringList{u"--test"_s};
        // Here --test stands between other modes and their arguments, and the report must still be
        // the same as when it stands alone.
        QTest::newRow("with other modes")
            << QStringList{u"--live-test"_s, u"http://127.0.0.1:9/v1"_s, u"--test"_s, u"--recognize"_s, u"x.pdf"_s};
    }

    void wholeRun()
    {
        QFETCH(QStringList, args);
        QTemporaryDir home;
        const QString data = home.path() + u"/.local/share"_s;
        QDir().mkpath(data);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_DATA_HOME"_s, data);
        // With both display variables gone, the run has to finish without a window system.
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUENDRA_EXE), args);
        QVERIFY(p.waitForFinished(120000));
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
        QCOMPARE(p.exitCode(), 0);
        // Guards the indexes counted from the end. Splitting text that ends in a line break leaves
        // an empty last piece, so the summary is at size - 2 and the blank line before it at size
        // - 3.
        QVERIFY(lines.size() > 3);
        QCOMPARE(lines.last(), QString()); // ends with a line break
        const QString summary = lines.at(lines.size() - 2);
        QVERIFY2(summary.startsWith(u"Проверок: "_s) && summary.endsWith(u", провалов: 0"_s), qPrintable(summary));
        QCOMPARE(lines.at(lines.size() - 3), QString());
        const QStringList headers{
            u"MarkdownParser:"_s,  u"Inline:"_s,      u"ChatService:"_s,         u"MarkdownRenderer:"_s,
            u"WebSearch:"_s,       u"Persistence:"_s, u"Резиновое выделение:"_s, u"Облачные провайдеры:"_s,
            u"Агентский режим:"_s, u"Recognition:"_s};
        // Every group runs all of its checks: a missing group or check cannot pass.
        const QList<qint64> expected{23, 3, 9, 1, 30, 9, 7, 18, 28, 32 + 37};
        QList<qint64> perGroup(headers.size(), 0);
        // Counts the headers met so far, so it is also the index of the header awaited, and next -
        // 1 is the group now receiving checks.
        qsizetype next = 0;
        qint64 checks = 0;
        for (qsizetype i = 0; i < lines.size() - 3; ++i) {
            const QString &line = lines.at(i);
            QVERIFY2(!line.startsWith(u"  FAIL "_s), qPrintable(line));
            if (line.startsWith(u"  ok   "_s)) {
                // A passing check before the first header belongs to no group and would index
                // perGroup at -1.
                QVERIFY2(next > 0, qPrintable(line));
                ++checks;
                ++perGroup[next - 1];
            } else if (next < headers.size() && line == headers.at(next)) {
                ++next; // other lines continue a label whose values span lines
            }
        }
        // Headers match only in list order, so a missing or misplaced one leaves next short of the
        // full count.
        QCOMPARE(next, headers.size());
        for (qsizetype g = 0; g < headers.size(); ++g)
            QVERIFY2(
                perGroup.at(g) == expected.at(g),
                qPrintable(u"%1 %2 checks, expected %3"_s.arg(headers.at(g)).arg(perGroup.at(g)).arg(expected.at(g))));
        // The expected group counts add up to this total, the last group giving 32 + 37 = 69.
        // Adding a check means changing its group's count, this total and the summary below.
        QCOMPARE(checks, qint64(197));
        QCOMPARE(summary, u"Проверок: 197, провалов: 0"_s);
        // The user's data folder stays untouched.
        QVERIFY(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
};

QUENDRA_TEST_MAIN(TestSelfTest)
#include "tst_selftest.moc"
