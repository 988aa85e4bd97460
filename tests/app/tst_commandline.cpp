/*
 * Pins down how the argument list selects a start mode and what goes with it. Each table row holds
 * arguments and the four expected results, and the test function parses them and compares field by
 * field. The rows fix the precedence of self test over recognition over live test, with desktop as
 * the fallback when an option lacks its value.
 */
#include "app/CommandLine.h"
#include "support/TestEnv.h"

using namespace Qt::StringLiterals;

class TestCommandLine final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        using Mode = CommandLine::Mode;
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("modeRaw"); // "-" for none
        QTest::addColumn<QString>("baseURL");

        const QString u = u"http://127.0.0.1:8000/v1"_s;
        QTest::newRow("no options") << QStringList{} << int(Mode::desktop) << QStringList{} << u"-"_s << QString();
        QTest::newRow("test first") << QStringList{u"--test"_s} << int(Mode::selfTest) << QStringList{} << u"-"_s
                                    << QString();
        // The winning option comes last, so position does not matter, and the paths and URL of the
        // losing modes stay empty.
        QTest::newRow("test wins over all")
            << QStringList{u"--recognize"_s, u"a.pdf"_s, u"--live-test"_s, u, u"--test"_s} << int(Mode::selfTest)
            << QStringList{} << u"-"_s << QString();
        // With nothing after it, the recognize option does not count, so the live test keeps its
        // turn and its URL.
        QTest::newRow("recognize last is ignored") << QStringList{u"--live-test"_s, u, u"--recognize"_s}
                                                   << int(Mode::liveTest) << QStringList{} << u"-"_s << u;
        QTest::newRow("recognize alone") << QStringList{u"--recognize"_s} << int(Mode::desktop) << QStringList{}
                                         << u"-"_s << QString();
        QTest::newRow("recognize beats live test")
            << QStringList{u"--live-test"_s, u, u"--recognize"_s, u"a.pdf"_s} << int(Mode::recognize)
            << QStringList{u"a.pdf"_s} << u"-"_s << QString();
        // Everything after the first option is a path, even a repeat of the option itself.
        QTest::newRow("first recognize counts")
            << QStringList{u"--recognize"_s, u"a.pdf"_s, u"--recognize"_s, u"b.pdf"_s} << int(Mode::recognize)
            << QStringList{u"a.pdf"_s, u"--recognize"_s, u"b.pdf"_s} << u"-"_s << QString();
        // The option and its value leave the list; the paths on both sides keep their order.
        QTest::newRow("mode taken out") << QStringList{u"--recognize"_s, u"a.pdf"_s, u"--mode"_s, u"text"_s, u"b.png"_s}
                                        << int(Mode::recognize) << QStringList{u"a.pdf"_s, u"b.png"_s} << u"text"_s
                                        << QString();
        QTest::newRow("mode without value stays a path")
            << QStringList{u"--recognize"_s, u"a.pdf"_s, u"--mode"_s} << int(Mode::recognize)
            << QStringList{u"a.pdf"_s, u"--mode"_s} << u"-"_s << QString();
        // Any argument after the recognize option is enough to choose the mode, even if taking out
        // the mode pair leaves no paths.
        QTest::newRow("only a mode") << QStringList{u"--recognize"_s, u"--mode"_s, u"shapes"_s} << int(Mode::recognize)
                                     << QStringList{} << u"shapes"_s << QString();
        // Only the first pair is taken out, so the later one stays among the paths, value
        // included.
        QTest::newRow("second mode is a path")
            << QStringList{u"--recognize"_s, u"a.pdf"_s, u"--mode"_s, u"text"_s, u"--mode"_s, u"full"_s}
            << int(Mode::recognize) << QStringList{u"a.pdf"_s, u"--mode"_s, u"full"_s} << u"text"_s << QString();
        QTest::newRow("live test last") << QStringList{u"--live-test"_s} << int(Mode::desktop) << QStringList{}
                                        << u"-"_s << QString();
        // The argument after the first live test option is taken with its spaces; the second pair
        // is ignored.
        QTest::newRow("live test url unchanged")
            << QStringList{u"x"_s, u"--live-test"_s, u" http://h "_s, u"--live-test"_s, u"y"_s} << int(Mode::liveTest)
            << QStringList{} << u"-"_s << u" http://h "_s;
        // Options match whole and case-sensitively, and in desktop mode leftover arguments are not
        // reported as paths.
        QTest::newRow("look-alikes are plain arguments")
            << QStringList{u"--Test"_s, u"-test"_s, u"--test=1"_s, u"--recognize=a"_s} << int(Mode::desktop)
            << QStringList{} << u"-"_s << QString();
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, mode);
        QFETCH(QStringList, paths);
        QFETCH(QString, modeRaw);
        QFETCH(QString, baseURL);
        // The rows leave out the program name, which comes first in a process's argument list.
        args.prepend(u"/usr/bin/quendra"_s);
        const CommandLine line = CommandLine::parse(args);
        QCOMPARE(int(line.mode), mode);
        QCOMPARE(line.paths, paths);
        // The dash becomes an empty optional, which keeps "no mode given" distinct from an empty
        // value.
        QCOMPARE(line.modeRaw, modeRaw == u"-" ? std::nullopt : std::optional(modeRaw));
        QCOMPARE(line.baseURL, baseURL);
    }
};

QUENDRA_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
