/*
 * Checks the code highlighter in two ways: against hand-written token lists, and against the
 * regular expression that defines its tokens. The tests that style code read each token's class
 * back from the colour of its run. tokens() turns the runs into a readable string for the fixed
 * examples. For the comparison, patternRuns() and scannerRuns() bring both sides to lists of token
 * boundaries, and tokensOnly() removes what the scanner alone reports. A token class with a new
 * colour has to be added to tokens() and scannerRuns() alike.
 */
#include "markdown/CodeHighlighter.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Each non-blank token as class letter and text: k keyword, s string, c comment, n number,
// t plain code text.
QString tokens(const StyledText &styled)
{
    // Colours are compared with the light set, so the code must have been styled with
    // Appearance::light.
    QStringList out;
    for (const QTextLayout::FormatRange &run : styled.runs) {
        const QString text = styled.text.mid(run.start, run.length);
        // Plain runs carry the white space between tokens. Dropping and trimming it keeps the
        // expected strings short: the run " = " is written "t:=".
        if (text.trimmed().isEmpty())
            continue;
        const QColor c = run.format.foreground().color();
        // A colour of no known class stays "?", so an unexpected format fails the comparison
        // instead of passing as plain text.
        QChar kind = u'?';
        if (c == Theme::vmCodeKeyword().light)
            kind = u'k';
        else if (c == Theme::vmCodeString().light)
            kind = u's';
        else if (c == Theme::vmCodeComment().light)
            kind = u'c';
        else if (c == Theme::vmCodeNumber().light)
            kind = u'n';
        else if (c == Theme::vmCodeText().light)
            kind = u't';
        out.append(kind + u':' + text.trimmed());
    }
    return out.join(u' ');
}

// The runs as the pattern itself gives them, matched with the regular-expression engine:
// the reference that the highlighter's own scanner must equal.
QList<std::pair<qsizetype, QChar>> patternRuns(const QString &code)
{
    QList<std::pair<qsizetype, QChar>> out; // start and class of every token
    auto it = CodeHighlighter::pattern().globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Strings, comments and numbers each have a capturing group. A group that took no part in
        // the match reports start -1, so the first one with a start names the class, and a match
        // with none is an identifier.
        const QChar kind = m.capturedStart(1) >= 0   ? u's'
                           : m.capturedStart(2) >= 0 ? u'c'
                           : m.capturedStart(3) >= 0 ? u'n'
                                                     : u'i';
        out.append({m.capturedStart(), kind});
        // Each token takes two entries, its start with the class and its end with "-". "x 12"
        // gives (0,i) (1,-) (2,n) (4,-).
        out.append({m.capturedEnd(), u'-'});
    }
    return out;
}

QList<std::pair<qsizetype, QChar>> scannerRuns(const StyledText &styled)
{
    QList<std::pair<qsizetype, QChar>> out;
    for (const QTextLayout::FormatRange &run : styled.runs) {
        const QColor c = run.format.foreground().color();
        // Keywords fall into "t" together with plain text, because the pattern has no class for
        // them and matches them as identifiers. tokensOnly() then sorts the words out.
        const QChar kind = c == Theme::vmCodeString().light    ? u's'
                           : c == Theme::vmCodeComment().light ? u'c'
                           : c == Theme::vmCodeNumber().light  ? u'n'
                                                               : u't';
        out.append({run.start, kind});
        out.append({run.start + run.length, u'-'});
    }
    return out;
}

// Every token of the pattern, as the scanner's runs show it: plain runs between tokens are
// dropped, identifiers and keywords both count as one class.
QList<std::pair<qsizetype, QChar>> tokensOnly(const QList<std::pair<qsizetype, QChar>> &runs, const QString &code)
{
    QList<std::pair<qsizetype, QChar>> out;
    for (qsizetype i = 0; i + 1 < runs.size(); i += 2) {
        QChar kind = runs[i].second;
        if (kind == u't') {
            // A plain run is an identifier when it is one whole word of the pattern's.
            const QString text = code.mid(runs[i].first, runs[i + 1].first - runs[i].first);
            static const QRegularExpression word(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
            // Text between tokens fails the word form because it holds a space, a sign or a
            // foreign letter. In "x1 ф1" the run "x1" becomes an identifier and the run " ф1" is
            // dropped.
            if (!word.match(text).hasMatch())
                continue;
            kind = u'i';
        }
        out.append({runs[i].first, kind});
        out.append(runs[i + 1]);
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with the suffix "_data" fills a table first,
// and its partner then runs once per row. The class is defined in a .cpp, so its moc output has to
// be included after it.
class TestCodeHighlighter final : public QObject {
    Q_OBJECT

private slots:
    void tables();
    void highlight_data();
    void highlight();
    void coversTheWholeCodeInOneFont();
    void emptyCode();
    void matchesThePattern_data();
    void matchesThePattern();
    void loneSurrogatesAreOrdinaryCharacters();
    void longLiterals_data();
    void longLiterals();
};

void TestCodeHighlighter::tables()
{
    // Exact sizes catch an entry lost or added by accident. Whoever changes a table or the pattern
    // on purpose has to change the number here as well.
    QCOMPARE(CodeHighlighter::keywords().value(QStringLiteral("common")).size(), 67);
    QCOMPARE(CodeHighlighter::keywords().value(QStringLiteral("python")).size(), 35);
    QCOMPARE(CodeHighlighter::keywords().value(QStringLiteral("bash")).size(), 24);
    QCOMPARE(CodeHighlighter::langAliases().size(), 22);
    QCOMPARE(CodeHighlighter::pattern().pattern().size(), 153);
    QVERIFY(CodeHighlighter::pattern().isValid());
}

void TestCodeHighlighter::highlight_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *code, const char *lang, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(code) << QString::fromUtf8(lang) << QString::fromUtf8(expected);
    };
    row("python def and comment", "def f(x):  # комментарий", "python", "k:def t:f t:( t:x t:): c:# комментарий");
    row("python return", "    return \"строка\" + str(42)", "python", "k:return s:\"строка\" t:+ t:str t:( n:42 t:)");
    row("alias in capitals", "None", "PY", "k:None");
    row("None is no common keyword", "None", "", "t:None");
    row("none lower case", "none", "python", "t:none");
    row("unknown language uses common", "def x", "brainfuck", "k:def t:x");
    // The space and the "$" share one plain run, as neither belongs to a token. HOME is a word and
    // gets a run of its own.
    row("bash by its key", "echo $HOME; fi", "bash", "k:echo t:$ t:HOME t:; k:fi");
    row("shell alias", "sudo systemctl", "sh", "k:sudo k:systemctl");
    row("yaml alias", "key: then", "yaml", "t:key t:: k:then");
    row("swift common", "let x = 1.5", "swift", "k:let t:x t:= n:1.5");
    row("line comment", "x // note", "js", "t:x c:// note");
    // Comment openers do not depend on the language: "#" here and "--" in the next row start a
    // comment in C too.
    row("hash comment in c", "#include <x>", "c", "c:#include <x>");
    row("dashes comment", "i-- ;", "c", "t:i c:-- ;");
    row("block comment", "a /* b */ c", "c", "t:a c:/* b */ t:c");
    // A block comment has to close on its own line. This one does not, so its markers stay plain
    // and the words between them are tokens again.
    row("block comment across lines", "/* a\nb */", "c", "t:/* t:a t:b t:*/");
    row("unclosed quote", "\"open", "", "t:\" t:open");
    row("escaped quote", "'a\\'b'", "", "s:'a\\'b'");
    row("backquote string", "`cmd`", "sh", "s:`cmd`");
    row("underscore number", "1_000", "", "n:1_000");
    row("digit glued to word", "x1 ф1", "", "t:x1 t:ф1");
    row("keywords case-sensitive", "If if", "", "t:If k:if");
}

void TestCodeHighlighter::highlight()
{
    QFETCH(QString, code);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    // An empty language cell stands for no language, which is passed as nullopt and not as an
    // empty string.
    const std::optional<QString> language = lang.isEmpty() ? std::nullopt : std::optional<QString>(lang);
    QCOMPARE(tokens(CodeHighlighter::highlight(code, language, Appearance::light)), expected);
}

void TestCodeHighlighter::coversTheWholeCodeInOneFont()
{
    const QString code = QStringLiteral("for i in range(3):\n    print(\"x\")  # c\n");
    const StyledText styled = CodeHighlighter::highlight(code, QStringLiteral("python"), Appearance::dark);
    QCOMPARE(styled.text, code);
    qsizetype covered = 0;
    for (const QTextLayout::FormatRange &run : styled.runs) {
        // Each run must start where the last one ended. With the final sum this rules out gaps,
        // overlaps and an unstyled end.
        QCOMPARE(run.start, covered);
        covered += run.length;
        // QFontInfo describes the font really chosen on this machine, where QFont would repeat the
        // request.
        QVERIFY(QFontInfo(run.format.font()).fixedPitch());
        QVERIFY(qAbs(Theme::pixelSize(run.format.font()) - 12.5) < 0.01);
    }
    QCOMPARE(covered, code.size());
    QCOMPARE(styled.runs.first().format.foreground().color(), Theme::vmCodeKeyword().dark);
}

void TestCodeHighlighter::emptyCode()
{
    const StyledText styled = CodeHighlighter::highlight(QString(), std::nullopt, Appearance::light);
    QVERIFY(styled.text.isEmpty());
    QVERIFY(styled.runs.isEmpty());
}

void TestCodeHighlighter::matchesThePattern_data()
{
    QTest::addColumn<QString>("code");
    const auto row = [](const char *name, const QString &code) { QTest::newRow(name) << code; };
    row("escapes before line ends", QStringLiteral("\"a\\\nb\" 'x\\\\' `\\`"));
    row("quotes inside an unclosed literal", QStringLiteral("\"a\\\"b\" \"c\n\"d\\\"\"'\\''"));
    row("block comment openers", QStringLiteral("/*/ /* */ /* /**/ */\n/*\n*/"));
    row("number forms", QStringLiteral("1.5a 1.5 1. 1.x 12_a 3__ 4.5.6 x.1 ٣٤ 7٣ 1.٣ 9²"));
    row("identifiers beside other scripts", QStringLiteral("fooж жfoo foo_1 _ __x é9 x\u0301 x\U0001D7CE"));
    row("surrogate pairs", QStringLiteral("\"😀\" 😀x \U0001D7CE1 \\😀 '\\😀'"));
    row("carriage returns", QStringLiteral("\"a\rb\" // c\rd\n# e\r\n-- f"));
    // Seeded random mixes of the characters the pattern cares about.
    const QList<QString> alphabet{u"\""_s, u"'"_s, u"`"_s,      u"\\"_s, u"\n"_s, u"\r"_s, u"/"_s, u"*"_s,
                                  u"#"_s,  u"-"_s, u"."_s,      u"_"_s,  u"1"_s,  u"0"_s,  u"a"_s, u"Z"_s,
                                  u"ж"_s,  u" "_s, u"\u0301"_s, u"😀"_s,  u"٣"_s,  u"if"_s, u"\t"_s};
    // The seed fixes the sequence and the row name carries it, so a failing mix can be run again
    // by name. Alphabet entries are strings, which keeps surrogate pairs whole; a broken pair
    // would make the pattern match nothing.
    for (int seed = 1; seed <= 300; ++seed) {
        QRandomGenerator random{quint32(seed)};
        QString code;
        const int length = int(random.bounded(1, 80));
        for (int i = 0; i < length; ++i)
            code += alphabet.at(int(random.bounded(alphabet.size())));
        QTest::newRow(qPrintable(QStringLiteral("random %1").arg(seed))) << code;
    }
}

void TestCodeHighlighter::matchesThePattern()
{
    QFETCH(QString, code);
    const StyledText styled = CodeHighlighter::highlight(code, std::nullopt, Appearance::light);
    QCOMPARE(styled.text, code);
    QCOMPARE(tokensOnly(scannerRuns(styled), code), patternRuns(code));
}

// Text that is no valid UTF-16 makes the pattern's engine match nothing at all; the
// highlighter reads a lone surrogate as one more character that is no letter.
void TestCodeHighlighter::loneSurrogatesAreOrdinaryCharacters()
{
    // C++ does not allow a surrogate as an escape in a string literal, so the halves are joined in
    // by hand. No high half stands directly before a low one, or the two would form a valid pair.
    const QChar high(0xD800);
    const QChar low(0xDC00);
    const QString code = u"\"a"_s + high + u"b\" x"_s + low + u" /* "_s + high + u" */ 1"_s + low;
    // Inside the literal and the comment the halves belong to the token. After "x" and "1" they
    // end it and land in the plain run that follows.
    const QString expected = u"s:\"a"_s + high + u"b\" t:x t:"_s + low + u" c:/* "_s + high + u" */ n:1 t:"_s + low;
    QCOMPARE(tokens(CodeHighlighter::highlight(code, std::nullopt, Appearance::light)), expected);
}

void TestCodeHighlighter::longLiterals_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    // The pattern's engine gives up on these; the colours must not.
    const QString closed = u'"' + QString(100'000, u'a') + u'"';
    QTest::newRow("closed literal of 100000") << closed + u" x"_s << u"s:"_s + closed + u" t:x"_s;
    // Each of the 50,001 quotes can open a literal, and none has an unescaped quote behind it. A
    // full search from each would take time in the square of the length.
    QTest::newRow("unclosed literal full of escaped quotes")
        << u'"' + QString(u"\\\""_s).repeated(50'000) + u"\nx = 1"_s
        << u"t:\""_s + QString(u"\\\""_s).repeated(50'000) + u" t:x t:= n:1"_s;
    const QString comment = u"/*"_s + QString(100'000, u'*') + u"*/"_s;
    QTest::newRow("block comment of 100000") << comment + u" 2"_s << u"c:"_s + comment + u" n:2"_s;
    // With 30,000 openers and no closer the whole line stays one plain run. The expected text is
    // trimmed because tokens() trims it too.
    QTest::newRow("many block openers on one line")
        << QString(u"/* "_s).repeated(30'000) + u"\n7"_s
        << u"t:"_s + QString(u"/* "_s).repeated(30'000).trimmed() + u" n:7"_s;
}

void TestCodeHighlighter::longLiterals()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(tokens(CodeHighlighter::highlight(code, std::nullopt, Appearance::light)), expected);
}

QUENDRA_TEST_GUI_MAIN(TestCodeHighlighter)
#include "tst_CodeHighlighter.moc"
