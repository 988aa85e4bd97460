#include "markdown/CodeHighlighter.h"

namespace CodeHighlighter {

namespace {

QSet<QString> words(std::initializer_list<const char16_t *> list)
{
    QSet<QString> set;
    for (const char16_t *w : list)
        set.insert(QString::fromUtf16(w));
    return set;
}

} // namespace

const QHash<QString, QSet<QString>> &keywords()
{
    static const QHash<QString, QSet<QString>> table{
        {QStringLiteral("common"),
         words({u"if",         u"else",    u"for",    u"while",    u"return", u"break",     u"continue", u"switch",
                u"case",       u"default", u"try",    u"catch",    u"throw",  u"throws",    u"in",       u"and",
                u"or",         u"not",     u"true",   u"false",    u"null",   u"nil",       u"new",      u"class",
                u"struct",     u"enum",    u"func",   u"function", u"def",    u"import",    u"from",     u"as",
                u"public",     u"private", u"static", u"const",    u"let",    u"var",       u"void",     u"int",
                u"float",      u"double",  u"bool",   u"string",   u"async",  u"await",     u"self",     u"this",
                u"guard",      u"where",   u"do",     u"repeat",   u"until",  u"interface", u"type",     u"extends",
                u"implements", u"package", u"module", u"use",      u"fn",     u"match",     u"impl",     u"trait",
                u"is",         u"some",    u"any"})},
        {QStringLiteral("python"),
         words({u"def",   u"class", u"import", u"from",   u"as",      u"return", u"if",     u"elif",    u"else",
                u"for",   u"while", u"try",    u"except", u"finally", u"with",   u"lambda", u"None",    u"True",
                u"False", u"self",  u"pass",   u"raise",  u"yield",   u"global", u"async",  u"await",   u"in",
                u"is",    u"not",   u"and",    u"or",     u"del",     u"assert", u"print",  u"nonlocal"})},
        {QStringLiteral("bash"),
         words({u"if",   u"then", u"else", u"elif",     u"fi",        u"for",        u"while", u"do",
                u"done", u"case", u"esac", u"function", u"echo",      u"export",     u"local", u"return",
                u"exit", u"cd",   u"sudo", u"curl",     u"systemctl", u"journalctl", u"and",   u"or"})},
    };
    return table;
}

const QHash<QString, QString> &langAliases()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char16_t *name : {u"py", u"python3"})
            t.insert(QString::fromUtf16(name), QStringLiteral("python"));
        for (const char16_t *name : {u"sh", u"shell", u"zsh", u"yaml", u"yml", u"toml"})
            t.insert(QString::fromUtf16(name), QStringLiteral("bash"));
        for (const char16_t *name : {u"js", u"ts", u"typescript", u"javascript", u"kt", u"c", u"cpp", u"cs", u"go",
                                     u"rs", u"java", u"swift", u"json", u"sql"})
            t.insert(QString::fromUtf16(name), QStringLiteral("common"));
        return t;
    }();
    return table;
}

const QRegularExpression &pattern()
{
    // Unicode properties make \b and \d see Cyrillic letters and other scripts as the
    // word characters they are, so a digit glued to a word is no number.
    static const QRegularExpression re(
        QStringLiteral(
            R"re(("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\\n]|\\.)*`)|(//[^\n]*|#[^\n]*|--[^\n]*|/\*.*?\*/)|(\b\d[\d_]*(?:\.\d+)?\b)|(\b[A-Za-z_][A-Za-z0-9_]*\b))re"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QSet<QString> &keywordSet(const std::optional<QString> &lang)
{
    const auto &table = keywords();
    const QSet<QString> &common = *table.constFind(QStringLiteral("common"));
    if (!lang)
        return common;
    const QString lower = lang->toLower();
    const QString key = langAliases().value(lower, lower);
    const auto found = table.constFind(key);
    return found == table.constEnd() ? common : *found;
}

namespace {

// The pattern above, run as a scanner: PCRE backtracks on an unclosed literal and retries it
// from every quote inside it, which is quadratic and, past some twenty thousand characters,
// ends the match silently. The scanner finds the same tokens at the same positions in
// linear time: each start position tries the four classes in the pattern's order with the
// pattern's greedy and lazy choices.
class TokenScanner final {
public:
    enum class Kind { none, string, comment, number, identifier };
    struct Token {
        Kind kind = Kind::none;
        qsizetype end = 0;
    };

    explicit TokenScanner(QStringView text)
        : m_s(text)
    {
    }

    // The token that starts at `p`, if any; positions only ever grow between calls.
    [[nodiscard]] Token at(qsizetype p)
    {
        const QChar c = m_s[p];
        if (c == u'"' || c == u'\'' || c == u'`')
            return literal(p);
        if (c == u'#' || ((c == u'/' || c == u'-') && p + 1 < m_s.size() && m_s[p + 1] == c))
            return {Kind::comment, lineEnd(p)};
        if (c == u'/' && p + 1 < m_s.size() && m_s[p + 1] == u'*') {
            const qsizetype close = m_blockEnd.find(m_s, p + 2);
            if (close >= 0 && close < lineEnd(p + 2))
                return {Kind::comment, close + 2};
            return {};
        }
        if (isWordChar(before(p)))
            return {};
        const char32_t code = codeAt(p);
        if (isDigit(code))
            return number(p);
        if (isAsciiIdentifierStart(c)) {
            qsizetype j = p + 1;
            while (j < m_s.size() && isAsciiIdentifierPart(m_s[j]))
                ++j;
            if (isWordChar(codeAt(j)))
                return {};
            return {Kind::identifier, j};
        }
        return {};
    }

    // The length in UTF-16 units of the character at `p`.
    [[nodiscard]] qsizetype charLength(qsizetype p) const { return codeAt(p) > 0xFFFF ? 2 : 1; }

private:
    // The first occurrence of a one- or two-unit needle at or after a start; starts only grow,
    // so an answer still ahead is reused and every search together scans the text once.
    class Finder final {
    public:
        explicit Finder(QStringView needle)
            : m_needle(needle)
        {
        }

        [[nodiscard]] qsizetype find(QStringView s, qsizetype start)
        {
            if (m_from >= 0 && start >= m_from && (m_found < 0 || m_found >= start))
                return m_found;
            m_from = start;
            m_found = s.indexOf(m_needle, start);
            return m_found;
        }

    private:
        QStringView m_needle;
        qsizetype m_from = -1;
        qsizetype m_found = -1;
    };

    static constexpr char32_t kNone = 0xFFFFFFFF;

    [[nodiscard]] char32_t codeAt(qsizetype p) const
    {
        if (p >= m_s.size())
            return kNone;
        const QChar c = m_s[p];
        if (c.isHighSurrogate() && p + 1 < m_s.size() && m_s[p + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(c, m_s[p + 1]);
        return c.unicode();
    }

    [[nodiscard]] char32_t before(qsizetype p) const
    {
        if (p <= 0)
            return kNone;
        const QChar c = m_s[p - 1];
        if (c.isLowSurrogate() && p >= 2 && m_s[p - 2].isHighSurrogate())
            return QChar::surrogateToUcs4(m_s[p - 2], c);
        return c.unicode();
    }

    // With Unicode properties, \w is a letter, a number or "_" and \d a decimal digit.
    [[nodiscard]] static bool isWordChar(char32_t code)
    {
        return code != kNone && (code == u'_' || QChar::isLetterOrNumber(code));
    }
    [[nodiscard]] static bool isDigit(char32_t code)
    {
        return code != kNone && QChar::category(code) == QChar::Number_DecimalDigit;
    }
    [[nodiscard]] static bool isAsciiIdentifierStart(QChar c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    }
    [[nodiscard]] static bool isAsciiIdentifierPart(QChar c)
    {
        return isAsciiIdentifierStart(c) || (c >= u'0' && c <= u'9');
    }

    [[nodiscard]] qsizetype lineEnd(qsizetype p)
    {
        const qsizetype newline = m_newline.find(m_s, p);
        return newline < 0 ? m_s.size() : newline;
    }

    // A quoted literal on one line with backslash escapes. When one fails, every later quote
    // of the same kind before the point of failure was escaped inside it, so the walk from
    // there meets the same failure: those starts fail at once.
    [[nodiscard]] Token literal(qsizetype p)
    {
        const QChar quote = m_s[p];
        qsizetype &failsBefore = m_literalFailsBefore[quote == u'"' ? 0 : quote == u'\'' ? 1 : 2];
        if (p < failsBefore)
            return {};
        qsizetype k = p + 1;
        while (k < m_s.size()) {
            const QChar c = m_s[k];
            if (c == quote)
                return {Kind::string, k + 1};
            if (c == u'\n')
                break;
            if (c == u'\\') {
                if (k + 1 >= m_s.size() || m_s[k + 1] == u'\n')
                    break;
                k += 2;
                continue;
            }
            ++k;
        }
        failsBefore = k;
        return {};
    }

    // A digit, digits or "_", then optionally "." and digits, ending at a word boundary; the
    // pattern's backtracking can only end it before the "." instead.
    [[nodiscard]] Token number(qsizetype p) const
    {
        qsizetype j = p + charLength(p);
        while (j < m_s.size() && (m_s[j] == u'_' || isDigit(codeAt(j))))
            j += charLength(j);
        if (j < m_s.size() && m_s[j] == u'.') {
            qsizetype k = j + 1;
            while (k < m_s.size() && isDigit(codeAt(k)))
                k += charLength(k);
            if (k > j + 1 && !isWordChar(codeAt(k)))
                return {Kind::number, k};
        }
        if (isWordChar(codeAt(j)))
            return {};
        return {Kind::number, j};
    }

    QStringView m_s;
    Finder m_newline{u"\n"};
    Finder m_blockEnd{u"*/"};
    qsizetype m_literalFailsBefore[3] = {0, 0, 0};
};

} // namespace

StyledText highlight(const QString &code, const std::optional<QString> &lang, Appearance appearance)
{
    const QSet<QString> &set = keywordSet(lang);
    QTextCharFormat base;
    base.setFont(Theme::monospacedFont(12.5), QTextCharFormat::FontPropertiesAll);
    const auto formatFor = [&](const DynamicColor &color) {
        QTextCharFormat f = base;
        f.setForeground(color.resolved(appearance));
        return f;
    };
    const QTextCharFormat plain = formatFor(Theme::vmCodeText());
    const QTextCharFormat string = formatFor(Theme::vmCodeString());
    const QTextCharFormat comment = formatFor(Theme::vmCodeComment());
    const QTextCharFormat number = formatFor(Theme::vmCodeNumber());
    const QTextCharFormat keyword = formatFor(Theme::vmCodeKeyword());

    StyledText out;
    const QStringView all(code);
    TokenScanner scanner(all);
    qsizetype cursor = 0;
    qsizetype p = 0;
    while (p < all.size()) {
        const TokenScanner::Token token = scanner.at(p);
        if (token.kind == TokenScanner::Kind::none) {
            p += scanner.charLength(p);
            continue;
        }
        if (p > cursor)
            out.append(all.sliced(cursor, p - cursor), plain);
        const QStringView text = all.sliced(p, token.end - p);
        switch (token.kind) {
        case TokenScanner::Kind::string:
            out.append(text, string);
            break;
        case TokenScanner::Kind::comment:
            out.append(text, comment);
            break;
        case TokenScanner::Kind::number:
            out.append(text, number);
            break;
        case TokenScanner::Kind::identifier:
        case TokenScanner::Kind::none:
            out.append(text, set.contains(text.toString()) ? keyword : plain);
            break;
        }
        cursor = p = token.end;
    }
    if (cursor < all.size())
        out.append(all.sliced(cursor), plain);
    return out;
}

} // namespace CodeHighlighter
