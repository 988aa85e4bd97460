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
    qsizetype cursor = 0;
    auto it = pattern().globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        if (start > cursor)
            out.append(all.sliced(cursor, start - cursor), plain);
        const QStringView token = m.capturedView();
        if (m.capturedStart(1) >= 0)
            out.append(token, string);
        else if (m.capturedStart(2) >= 0)
            out.append(token, comment);
        else if (m.capturedStart(3) >= 0)
            out.append(token, number);
        else
            out.append(token, set.contains(token.toString()) ? keyword : plain);
        cursor = m.capturedEnd();
    }
    if (cursor < all.size())
        out.append(all.sliced(cursor), plain);
    return out;
}

} // namespace CodeHighlighter
