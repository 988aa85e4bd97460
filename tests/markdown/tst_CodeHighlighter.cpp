#include "markdown/CodeHighlighter.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"

#include <QApplication>

namespace {

// Each non-blank token as class letter and text: k keyword, s string, c comment, n number,
// t plain code text.
QString tokens(const StyledText &styled)
{
    QStringList out;
    for (const QTextLayout::FormatRange &run : styled.runs) {
        const QString text = styled.text.mid(run.start, run.length);
        if (text.trimmed().isEmpty())
            continue;
        const QColor c = run.format.foreground().color();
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

} // namespace

class TestCodeHighlighter final : public QObject {
    Q_OBJECT

private slots:
    void tables();
    void highlight_data();
    void highlight();
    void coversTheWholeCodeInOneFont();
    void emptyCode();
};

void TestCodeHighlighter::tables()
{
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
    row("bash by its key", "echo $HOME; fi", "bash", "k:echo t:$ t:HOME t:; k:fi");
    row("shell alias", "sudo systemctl", "sh", "k:sudo k:systemctl");
    row("yaml alias", "key: then", "yaml", "t:key t:: k:then");
    row("swift common", "let x = 1.5", "swift", "k:let t:x t:= n:1.5");
    row("line comment", "x // note", "js", "t:x c:// note");
    row("hash comment in c", "#include <x>", "c", "c:#include <x>");
    row("dashes comment", "i-- ;", "c", "t:i c:-- ;");
    row("block comment", "a /* b */ c", "c", "t:a c:/* b */ t:c");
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
        QCOMPARE(run.start, covered);
        covered += run.length;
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

QUENDRA_TEST_GUI_MAIN(TestCodeHighlighter)
#include "tst_CodeHighlighter.moc"
