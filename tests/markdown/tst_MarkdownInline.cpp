/*
 * Checks the inline Markdown styler, which turns a string with markers into text plus format runs.
 * Fixed examples go through dump(), which writes each run as style letters and text. Random texts
 * are styled a second time by Reference, a plain recursive version, and shape() brings the real
 * result into its notation. The last two tests feed a growing text to MarkdownInline::Growing and
 * patch a kept StyledText with each returned tail, which must then equal a fresh styling of the
 * same text. Tails have to be applied in order, because each refers to the text as the previous
 * one left it.
 */
#include "markdown/MarkdownInline.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QRandomGenerator>

namespace {

const QFont &baseFont()
{
    // Built on the first call, when the application object exists; a QFont at namespace level
    // would be constructed before main().
    static const QFont font = Theme::systemFont(14);
    return font;
}

// One letter per style a run carries: b bold, i italic, s strike, c code, l link colour,
// then "=address" for a link attribute; a colon and the run's text follow.
QString dump(const StyledText &styled)
{
    QStringList out;
    const QColor code = Theme::vmInlineCodeText().resolved(Appearance::light);
    const QColor link = Theme::linkColor().resolved(Appearance::light);
    for (const QTextLayout::FormatRange &run : styled.runs) {
        const QTextCharFormat &f = run.format;
        QString flags;
        if (f.fontWeight() >= QFont::Bold)
            flags += u'b';
        if (f.fontItalic())
            flags += u'i';
        if (f.fontStrikeOut())
            flags += u's';
        // foreground() returns a default brush when none is set, and that brush has a colour too.
        // The property check keeps such a run from being taken for code or a link.
        if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().color() == code)
            flags += u'c';
        if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().color() == link)
            flags += u'l';
        if (f.isAnchor())
            flags += u'=' + f.anchorHref();
        out.append(flags + u':' + styled.text.mid(run.start, run.length));
    }
    return out.join(u'|');
}

// The styler as first written: every closer search scans forward from scratch. It is
// quadratic on unclosed openers but obviously right, so the fast styler must match it.
struct Reference {
    struct Run {
        QString flags;
        QString text;
    };
    QList<Run> runs;

    // A start at or past the end gives -1 without reading the string. Backslashes get no special
    // treatment, which is why an escaped closer still closes.
    static qsizetype findClose(const QString &s, qsizetype from, const QString &token)
    {
        for (qsizetype k = from; k + token.size() <= s.size(); ++k) {
            if (QStringView(s).sliced(k, token.size()) == token)
                return k;
        }
        return -1;
    }

    // Finds a star that stands alone. Two stars in a row are stepped over as a bold marker, so in
    // "a **b** c*" the search passes both pairs and returns index 9. Of three stars in a row the
    // third is returned.
    static qsizetype findSingleClose(const QString &s, qsizetype from)
    {
        qsizetype k = from;
        while (k < s.size()) {
            if (s[k] == u'*') {
                if (k + 1 < s.size() && s[k + 1] == u'*') {
                    k += 2;
                    continue;
                }
                return k;
            }
            ++k;
        }
        return -1;
    }

    // Empty text gives no run, so markers with nothing between them vanish without a trace.
    void push(const QString &flags, const QString &text)
    {
        if (!text.isEmpty())
            runs.append({flags, text});
    }

    // Styles s and adds its runs to this object; font holds the style letters in force around it.
    // Plain characters gather in a buffer that is flushed before each styled part, so the runs
    // stay in text order. Once a closer is found, i jumps behind it. Without one, control falls
    // through to the later branches and in the end to the literal character.
    void append(const QString &s, const QString &font)
    {
        QString plain;
        const auto flush = [&] {
            push(font, plain);
            plain.clear();
        };
        qsizetype i = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            const bool nextIs = i + 1 < s.size();
            if (c == u'`') {
                // Code is pushed as it stands, so markers inside it stay visible. It also drops
                // the letters around it: code within bold is "c", not "bc".
                if (const qsizetype k = findClose(s, i + 1, QStringLiteral("`")); k >= 0) {
                    flush();
                    push(QStringLiteral("c"), s.mid(i + 1, k - i - 1).trimmed());
                    i = k + 1;
                    continue;
                }
            }
            // The double star must be tried before the single one. If it has no closer, the
            // single-star branch still runs: in "**a" the star at 0 is closed by the star at 1,
            // the text between them is empty, and so both stars disappear.
            if (c == u'*' && nextIs && s[i + 1] == u'*') {
                if (const qsizetype k = findClose(s, i + 2, QStringLiteral("**")); k >= 0) {
                    flush();
                    // Bold replaces the surrounding letters, where italic below adds to them. So
                    // "*a **b** c*" gives "b" for its middle and "**a *b* c**" gives "bi".
                    append(s.mid(i + 2, k - i - 2), QStringLiteral("b"));
                    i = k + 2;
                    continue;
                }
            }
            if (c == u'~' && nextIs && s[i + 1] == u'~') {
                if (const qsizetype k = findClose(s, i + 2, QStringLiteral("~~")); k >= 0) {
                    flush();
                    // A separate object collects the struck text, so that "s" can be put behind
                    // the letters of each run, where shape() puts it. The slice ends at the first
                    // "~~" and holds no other, so no run gets a second "s".
                    Reference inner;
                    inner.append(s.mid(i + 2, k - i - 2), font);
                    for (const Run &run : inner.runs)
                        push(run.flags + u's', run.text);
                    i = k + 2;
                    continue;
                }
            }
            if (c == u'*') {
                if (const qsizetype k = findSingleClose(s, i + 1); k >= 0) {
                    flush();
                    append(s.mid(i + 1, k - i - 1), font.contains(u'i') ? font : font + u'i');
                    i = k + 1;
                    continue;
                }
            }
            if (c == u'[') {
                const qsizetype r = findClose(s, i + 1, QStringLiteral("]"));
                // The first "]" decides: "(" must follow it at once, and a later "]" is not tried.
                // In "[a [b]](u)" another "]" follows it, so both "[" stay literal.
                if (r >= 0 && r + 1 < s.size() && s[r + 1] == u'(') {
                    if (const qsizetype p = findClose(s, r + 2, QStringLiteral(")")); p >= 0) {
                        flush();
                        push(QStringLiteral("l"), s.mid(i + 1, r - i - 1));
                        i = p + 1;
                        continue;
                    }
                }
            }
            // Taking two characters at once keeps the escaped one from being read as an opener on
            // the next round. Before other characters, and at the end of the text, the backslash
            // stays.
            if (c == u'\\' && nextIs && QStringLiteral("*_`~#[]()|").contains(s[i + 1])) {
                plain.append(s[i + 1]);
                i += 2;
                continue;
            }
            plain.append(c);
            ++i;
        }
        flush();
    }
};

// The fast styler's runs in the reference's terms (link addresses left out).
QString shape(const StyledText &styled)
{
    QStringList out;
    const QColor code = Theme::vmInlineCodeText().resolved(Appearance::light);
    const QColor link = Theme::linkColor().resolved(Appearance::light);
    for (const QTextLayout::FormatRange &run : styled.runs) {
        const QTextCharFormat &f = run.format;
        QString flags;
        // Weight and slant are left out for code and links, because Reference gives them a bare
        // "c" or "l". Strike is still added.
        if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().color() == code) {
            flags = QStringLiteral("c");
        } else if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().color() == link) {
            flags = QStringLiteral("l");
        } else {
            if (f.fontWeight() >= QFont::Bold)
                flags += u'b';
            if (f.fontItalic())
                flags += u'i';
        }
        if (f.fontStrikeOut())
            flags += u's';
        out.append(flags + u':' + styled.text.mid(run.start, run.length));
    }
    return out.join(u'|');
}

QString referenceShape(const QString &input)
{
    Reference ref;
    ref.append(input, QString());
    // Both flush at the same places, so their runs line up one to one.
    QStringList out;
    for (const Reference::Run &run : ref.runs)
        out.append(run.flags + u':' + run.text);
    return out.join(u'|');
}

} // namespace

class TestMarkdownInline final : public QObject {
    Q_OBJECT

private slots:
    void styles_data();
    void styles();
    void plainRunsUseTheBaseFont();
    void codeSpanFontAndColours();
    void boldUsesSystemFontAtSameSize();
    void darkAppearanceColours();
    void sameAsReference();
    void pathologicalInputsStayLinear_data();
    void pathologicalInputsStayLinear();
    void growingTextStylesAsAWhole();
    void growingTextRestylesOnlyItsEnd();
};

void TestMarkdownInline::styles_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *input, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(input) << QString::fromUtf8(expected);
    };
    row("empty", "", "");
    row("plain", "просто текст", ":просто текст");
    row("bold and code", "обычный **жирный** `код`", ":обычный |b:жирный|: |c:код");
    row("code span trimmed", "` x `", "c:x");
    row("code keeps markup", "`**\\x**`", "c:**\\x**");
    row("italic", "*курсив*", "i:курсив");
    row("italic with spaces", "* a b *", "i: a b ");
    row("strike", "~~зачёркнуто~~", "s:зачёркнуто");
    row("bold in italic", "*a **b** c*", "i:a |b:b|i: c");
    row("italic in bold", "**a *b* c**", "b:a |bi:b|b: c");
    row("strike keeps inner styles", "~~a **b**~~", "s:a |bs:b");
    row("unfinished bold hides stars", "**жирн", ":жирн");
    row("unfinished bold at end", "текст **", ":текст ");
    row("lone star stays", "a * b", ":a * b");
    row("unclosed star stays", "*a", ":*a");
    // There is no single-tilde style to consume an unclosed "~~", so unlike "**" it stays visible.
    row("unclosed strike stays", "~~a", ":~~a");
    row("lone backquote stays", "`a", ":`a");
    row("underscore is no emphasis", "_a_", ":_a_");
    row("escaped underscore", "\\_x", ":_x");
    row("escaped star", "\\*x\\*", ":*x*");
    row("backslash before letter", "\\q", ":\\q");
    row("escaped pipe of a table cell", "a \\| b", ":a | b");
    row("trailing backslash", "a\\", ":a\\");
    // The star closes in spite of the backslash. What remains is "a\", where the backslash has
    // nothing behind it to escape.
    row("escaped closer still closes", "*a\\*", "i:a\\");
    row("link", "[ссылка](https://example.com/docs)", "l=https://example.com/docs:ссылка");
    row("link label unstyled", "[**b**](https://e.com)", "l=https://e.com:**b**");
    // The address has a space and gives no anchor, yet the label keeps the link colour.
    row("link without url", "[текст](не адрес)", "l:текст");
    row("empty address", "[текст]()", "l:текст");
    row("relative address", "[a](docs/x)", "l=docs/x:a");
    row("brackets do not nest", "[a [b]](https://e.com)", ":[a [b]](https://e.com)");
    row("first paren closes", "[a](x(y)) z", "l=x(y:a|:) z");
    row("bracket without paren", "[a] b", ":[a] b");
    row("paren without close", "[a](b", ":[a](b");
    // A star with a combining mark is one visible character and no marker. Reference does not know
    // this, so texts compared with it must not hold such marks.
    row("combining mark after star", "*\u0301a*", ":*\u0301a*");
}

void TestMarkdownInline::styles()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(dump(MarkdownInline::attributed(input, baseFont(), Appearance::light)), expected);
}

void TestMarkdownInline::plainRunsUseTheBaseFont()
{
    const StyledText styled = MarkdownInline::attributed(QStringLiteral("a *b*"), baseFont(), Appearance::light);
    QCOMPARE(styled.runs.size(), 2);
    QCOMPARE(styled.runs.at(0).format.font(), baseFont());
    QVERIFY(!styled.runs.at(0).format.hasProperty(QTextFormat::ForegroundBrush));
    QCOMPARE(Theme::pixelSize(styled.runs.at(1).format.font()), 14.0);
}

void TestMarkdownInline::codeSpanFontAndColours()
{
    const StyledText styled = MarkdownInline::attributed(QStringLiteral("`x`"), baseFont(), Appearance::light);
    QCOMPARE(styled.runs.size(), 1);
    const QTextCharFormat f = styled.runs.first().format;
    QVERIFY(QFontInfo(f.font()).fixedPitch());
    QVERIFY(qAbs(Theme::pixelSize(f.font()) - 14 * 0.92) < 0.01);
    QCOMPARE(f.foreground().color(), Theme::vmInlineCodeText().light);
    QCOMPARE(f.background().color(), Theme::vmInlineCodeBG().light);
}

void TestMarkdownInline::boldUsesSystemFontAtSameSize()
{
    // An italic base of a different size shows what bold takes from the given font: its size, but
    // not its slant.
    QFont italicBase = Theme::systemFont(20);
    italicBase.setItalic(true);
    const StyledText styled = MarkdownInline::attributed(QStringLiteral("**b**"), italicBase, Appearance::light);
    const QFont bold = styled.runs.first().format.font();
    QCOMPARE(bold.weight(), QFont::Bold);
    QVERIFY(!bold.italic());
    QVERIFY(qAbs(Theme::pixelSize(bold) - 20) < 0.01);
}

void TestMarkdownInline::darkAppearanceColours()
{
    const StyledText styled =
        MarkdownInline::attributed(QStringLiteral("`x` [l](https://e.com)"), baseFont(), Appearance::dark);
    QCOMPARE(styled.runs.first().format.foreground().color(), Theme::vmInlineCodeText().dark);
    QCOMPARE(styled.runs.last().format.foreground().color(), Theme::linkColor().dark);
}

void TestMarkdownInline::sameAsReference()
{
    // Random texts over the marker alphabet: the linear closer search gives what the
    // plain forward search gives.
    QRandomGenerator random(20261219);
    const QString alphabet = QStringLiteral("**`~~[]()\\ a_b");
    for (int round = 0; round < 3000; ++round) {
        QString input;
        const int length = int(random.bounded(1, 40));
        for (int i = 0; i < length; ++i)
            input.append(alphabet.at(random.bounded(alphabet.size())));
        const QString fast = shape(MarkdownInline::attributed(input, baseFont(), Appearance::light));
        const QString reference = referenceShape(input);
        if (fast != reference)
            QFAIL(qPrintable(QStringLiteral("input «%1»: %2 != %3").arg(input, fast, reference)));
    }
}

void TestMarkdownInline::pathologicalInputsStayLinear_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Each "[" looks for a "]" that is not there. Searching forward from each one would take about
    // 20,000 * 20,000 / 2 steps, or 200 million.
    QTest::newRow("brackets") << QString(20000, u'[') << QString(20000, u'[');
    QTest::newRow("backquotes") << QString(1, u'`') + QString(20000, u'a') << QString(1, u'`') + QString(20000, u'a');
    QTest::newRow("tildes") << QStringLiteral("~~") + QString(20000, u'a')
                            << QStringLiteral("~~") + QString(20000, u'a');
    QTest::newRow("links without close") << QStringLiteral("[a](").repeated(10000)
                                         << QStringLiteral("[a](").repeated(10000);
    // The stars close in pairs; their number is odd, so the last one has no partner and stays
    // visible.
    QTest::newRow("star then letters") << QStringLiteral("*a").repeated(10001)
                                       << QString(); // checked against the reference below
}

void TestMarkdownInline::pathologicalInputsStayLinear()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const StyledText styled = MarkdownInline::attributed(input, baseFont(), Appearance::light);
    // An empty expected cell asks for the comparison with Reference. The other rows must come back
    // unchanged, so their text is enough and the quadratic search is not needed.
    if (!expected.isEmpty())
        QCOMPARE(styled.text, expected);
    else
        QCOMPARE(shape(styled), referenceShape(input));
}

namespace {

// Two styled texts are the same when their characters and runs are: positions, lengths and
// formats.
bool sameStyled(const StyledText &a, const StyledText &b, QString *why)
{
    if (a.text != b.text) {
        *why = QStringLiteral("text «%1» against «%2»").arg(a.text, b.text);
        return false;
    }
    if (a.runs.size() != b.runs.size()) {
        *why =
            QStringLiteral("%1 runs against %2: %3 / %4").arg(a.runs.size()).arg(b.runs.size()).arg(dump(a), dump(b));
        return false;
    }
    for (qsizetype r = 0; r < a.runs.size(); ++r) {
        const QTextLayout::FormatRange &x = a.runs.at(r);
        const QTextLayout::FormatRange &y = b.runs.at(r);
        // Formats are compared in more detail than dump() prints, so both dumps in the message can
        // look alike when, say, a font size differs.
        if (x.start != y.start || x.length != y.length || x.format != y.format) {
            *why = QStringLiteral("run %1 differs: %2 / %3").arg(r).arg(dump(a), dump(b));
            return false;
        }
    }
    return true;
}

} // namespace

void TestMarkdownInline::growingTextStylesAsAWhole()
{
    // Random texts over the markers, letters, spaces, combining marks, joiners and
    // surrogate pairs, streamed in random pieces (and now and then cut back): after every
    // update the styled text is the one the whole text gives.
    const QStringList alphabet{QStringLiteral("*"),      QStringLiteral("**"),
                               QStringLiteral("`"),      QStringLiteral("~"),
                               QStringLiteral("~~"),     QStringLiteral("["),
                               QStringLiteral("]"),      QStringLiteral("("),
                               QStringLiteral(")"),      QStringLiteral("\\"),
                               QStringLiteral(" "),      QStringLiteral("a"),
                               QStringLiteral("слово"),  QStringLiteral("_"),
                               QStringLiteral("\u0301"), QStringLiteral("\u200D"),
                               QStringLiteral("😀"),      QStringLiteral("\U0001F3FB"),
                               QStringLiteral("\n"),     QStringLiteral("https://e.com/x"),
                               QStringLiteral("\r")};
    QRandomGenerator random(20261225);
    qsizetype updates = 0;
    for (int round = 0; round < 600; ++round) {
        QString text;
        const int tokens = int(random.bounded(4, round % 50 == 0 ? 800 : 120));
        for (int i = 0; i < tokens; ++i)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        MarkdownInline::Growing growing(baseFont(), Appearance::light);
        StyledText shown;
        qsizetype given = 0;
        qsizetype at = 0;
        while (at < text.size()) {
            // same tells update() how many leading characters are unchanged since its last call.
            // In plain growth that is the whole previous text.
            qsizetype same = given;
            // bounded() excludes its upper end, so a cut takes at most min(at, 40) - 1 characters
            // and leaves at least one. The unchanged part then shrinks to what is left after the
            // cut.
            if (at > 4 && random.bounded(12) == 0) {
                // The text lost its end (a line taken away) before it grows again.
                at -= qsizetype(random.bounded(1, int(std::min<qsizetype>(at, 40))));
                same = at;
            }
            at = std::min(text.size(), at + qsizetype(random.bounded(1, 30)));
            // The text may end inside a surrogate pair or just before a combining mark, so the
            // next piece can change how the last character, or a star in that place, is read.
            const QString now = text.first(at);
            const MarkdownInline::Growing::Tail tail = growing.update(now, std::min(same, at));
            // A tail can begin before the new characters, when a closer arrives for an earlier
            // opener. splice() then replaces the text and runs already shown from there on.
            shown.splice(tail.textFrom, tail.chars, tail.firstRun, tail.runs);
            given = at;
            ++updates;
            QString why;
            if (!sameStyled(shown, MarkdownInline::attributed(now, baseFont(), Appearance::light), &why))
                QFAIL(qPrintable(QStringLiteral("round %1, text «%2»: %3").arg(round).arg(now, why)));
        }
    }
    // Guards the test itself, which would also pass if changed numbers left it with hardly any
    // updates.
    QVERIFY2(updates > 5000, qPrintable(QString::number(updates)));
}

void TestMarkdownInline::growingTextRestylesOnlyItsEnd()
{
    // A long paragraph streamed in small pieces, with a link that never ends: each update
    // styles only what came near its end. With an early lone star as well, the whole rest is
    // styled again only while the text ends in a star, which the lone star then closes.
    for (const bool loneStar : {false, true}) {
        QString text =
            QStringLiteral("%1 = 6 и [сноска без конца ").arg(loneStar ? QStringLiteral("2 * 3") : QString());
        for (int n = 0; text.size() < 40000; ++n)
            text += QStringLiteral("слово **%1** и `код` ещё ").arg(n);
        MarkdownInline::Growing growing(baseFont(), Appearance::light);
        StyledText shown;
        qsizetype given = 0;
        qsizetype far = 0;
        QRandomGenerator random(7);
        for (qsizetype at = 64; at <= text.size(); at += qsizetype(random.bounded(1, 13))) {
            const QStringView now = QStringView(text).first(at);
            const MarkdownInline::Growing::Tail tail = growing.update(now, given);
            const qsizetype before = shown.text.size();
            shown.splice(tail.textFrom, tail.chars, tail.firstRun, tail.runs);
            // The previous text counts as well. When a piece ends in one star, that star closes
            // the lone one and the stretch between them turns italic; if the next piece makes it
            // the start of "**", the italic has to be taken back.
            const bool star = now.endsWith(u'*') || (given > 0 && text.at(given - 1) == u'*');
            // The difference is how much of the shown text gets replaced. With 30,000 characters
            // shown and a tail from 29,980 it is 20, within the 64 allowed.
            if (given > 0 && before - tail.textFrom > 64) {
                QVERIFY2(loneStar && star, qPrintable(now.right(40).toString()));
                ++far;
            }
            given = at;
        }
        QVERIFY(growing.openSteps() < 8);
        // Both directions count: without the lone star no update may reach far back, and with it
        // at least one must, which proves that the case occurred.
        QCOMPARE(far > 0, loneStar);
        QString why;
        // The last step can jump past the end of text, so the comparison uses the part that was
        // really given.
        QVERIFY2(sameStyled(shown, MarkdownInline::attributed(text.first(given), baseFont(), Appearance::light), &why),
                 qPrintable(why));
    }
}

QUENDRA_TEST_GUI_MAIN(TestMarkdownInline)
#include "tst_MarkdownInline.moc"
