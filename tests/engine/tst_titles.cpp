/*
 * Checks how a model's reply is cut down to a chat title, and how the end of a broken-off answer
 * is quoted back in a request to carry on. Both checks are table-driven: a _data slot fills the
 * rows, and the slot of the same name without that suffix runs once per row and fetches its
 * columns by name. The calls are static on AppStore, so no store is built and rows share no state.
 * Lengths are counted in visible characters, which the emoji rows establish.
 */
#include "model/Text.h"
#include "store/Store.h"
#include "support/TestEnv.h"

using namespace Qt::StringLiterals;

// Cleaning of the model's chat names and the continuation instruction.
class TestTitles final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitizeTitle_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("title"); // "-" for none
        QTest::newRow("guillemets and stop") << u"«Квантовый компьютер»."_s << u"Квантовый компьютер"_s;
        QTest::newRow("first line") << u"Имя чата\nПояснение, почему так"_s << u"Имя чата"_s;
        QTest::newRow("blanks") << u"   "_s << u"-"_s;
        // The first line is not blank, so it is the one chosen. Stripping then leaves nothing, and
        // the second line is not tried as a substitute.
        QTest::newRow("only quotes and stops") << u"\"«.»\"\nвторая"_s << u"-"_s;
        QTest::newRow("leading empty line") << u"\n  Вторая строка"_s << u"Вторая строка"_s;
        QTest::newRow("carriage return") << u"Первая\r\nвторая"_s << u"Первая"_s;
        QTest::newRow("line separator") << u"Первая\u2028вторая"_s << u"Первая"_s;
        // Stripping works from the ends inwards: the colon, the backtick and then » go from the
        // tail. The « stays because a letter stands before it, even though its partner is gone.
        QTest::newRow("inner quotes stay") << u"`Рецепт «борща»`:"_s << u"Рецепт «борща"_s;
        QTest::newRow("colon prefix") << u": Имя"_s << u"Имя"_s;
        QTest::newRow("long") << QString(100, u'а') << QString(48, u'а');
        QTest::newRow("colon behind a blank") << u"Имя чата :"_s << u"Имя чата"_s;
        QTest::newRow("quote behind a blank") << u"« Имя чата »"_s << u"Имя чата"_s;
        QTest::newRow("wrappers and blanks mixed") << u"« : «Имя» . »"_s << u"Имя"_s;
        // The _s literal keeps its full length, so the NUL is really part of the input. Controls
        // vanish without leaving a blank, unlike the tab in the next row.
        QTest::newRow("NUL and controls go") << u"Им\0я\u0007 ча\u001bта\u0090"_s << u"Имя чата"_s;
        QTest::newRow("tab is a blank") << u"Имя\tчата\t"_s << u"Имя чата"_s;
        QTest::newRow("only controls") << u"\0\u0001"_s << u"-"_s;
        // The cut at 48 keeps the 47 letters and the colon, so the ends must be stripped after the
        // cut as well as before it.
        QTest::newRow("cut ends on a colon") << QString(47, u'а') + u": хвост"_s << QString(47, u'а');
        QTest::newRow("cut ends on a blank") << QString(47, u'а') + u" хвост"_s << QString(47, u'а');
        // One family emoji is 8 UTF-16 units, so the 48 that remain are 384 units long. A limit on
        // QString::size() would keep only 6.
        QTest::newRow("emoji counted whole")
            << QString(u"👨‍👩‍👧"_s).repeated(50) << QString(u"👨‍👩‍👧"_s).repeated(48);
    }

    void sanitizeTitle()
    {
        QFETCH(QString, reply);
        QFETCH(QString, title);
        const std::optional<QString> cleaned = AppStore::sanitizeTitle(reply);
        QCOMPARE(cleaned.value_or(u"-"_s), title);
        // A clean title stays as it is when cleaned again.
        if (cleaned)
            QCOMPARE(AppStore::sanitizeTitle(*cleaned), cleaned);
    }

    void continuationInstruction_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("long answer: its last 240") << QString(760, u'а') + QString(240, u'я') << QString(240, u'я');
        QTest::newRow("short answer: whole") << u"десять сим"_s << u"десять сим"_s;
        // This emoji is a thumb plus a skin tone, 4 units in all. The last 240 characters are
        // therefore 960 units, and just the x is dropped.
        QTest::newRow("emoji not split") << u"x"_s + QString(u"👍🏽"_s).repeated(240)
                                         << QString(u"👍🏽"_s).repeated(240);
    }

    void continuationInstruction()
    {
        QFETCH(QString, answer);
        QFETCH(QString, quoted);
        const QString text = AppStore::continuationInstruction(answer);
        QVERIFY(text.startsWith(u"Твой предыдущий ответ оборвался на лимите токенов. Продолжи его ровно с места "
                                u"обрыва: не повторяй уже написанное, не начинай заново, без вводных фраз и "
                                u"пояснений. Продолжай сразу после этого текста: «"_s));
        // Including the opening « pins the start of the quotation too; a tail longer than expected
        // would otherwise still match.
        QVERIFY(text.endsWith(u"«"_s + quoted + u"»"_s));
    }
};

QUENDRA_TEST_MAIN(TestTitles)
#include "tst_titles.moc"
