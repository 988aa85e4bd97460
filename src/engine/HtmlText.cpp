// HTML to text. Every step is one forward scan over the text, so a hostile or huge page
// costs time in proportion to its size; no step can backtrack.
#include "engine/WebSearch.h"

#include <array>

namespace WebSearch {

namespace {

bool startsWithCI(QStringView text, qsizetype at, QLatin1StringView word)
{
    if (at + word.size() > text.size())
        return false;
    return text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// One left-to-right rewrite. At every occurrence of `anchor`, `match` says what stands there:
// a match (its end and its replacement), nothing, or that nothing can match from here on.
// The scan resumes after a match, else one past the anchor, so each step stays linear as
// long as `match` only looks ahead of the scan.
struct Found {
    enum Kind { none, match, exhausted };
    Kind kind = none;
    qsizetype end = 0;
    QString with;
};

template <typename Match>
QString rewrite(const QString &text, QStringView anchor, Match match)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(anchor, from);
        if (at < 0)
            break;
        const Found found = match(QStringView(text), at);
        if (found.kind == Found::exhausted)
            break;
        if (found.kind == Found::none) {
            from = at + 1;
            continue;
        }
        out += QStringView(text).mid(copied, at - copied);
        out += found.with;
        copied = from = found.end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

const QString kSpace = QStringLiteral(" ");
const QString kBreak = QStringLiteral("\n");

// Elements dropped with their content: "<name" up to the nearest "</name>".
QString dropElements(const QString &text)
{
    static constexpr std::array<QLatin1StringView, 5> names{QLatin1StringView("script"), QLatin1StringView("style"),
                                                            QLatin1StringView("noscript"), QLatin1StringView("svg"),
                                                            QLatin1StringView("template")};
    // Once a closing tag is missing after some position, it is missing after every later one.
    std::array<bool, 5> exhausted{};
    return rewrite(text, u"<", [&exhausted](QStringView t, qsizetype lt) {
        for (size_t n = 0; n < names.size(); ++n) {
            if (exhausted[n] || !startsWithCI(t, lt + 1, names[n]))
                continue;
            const QString closer = QStringLiteral("</") + names[n] + u'>';
            const qsizetype close = t.indexOf(closer, lt + 1 + names[n].size(), Qt::CaseInsensitive);
            if (close >= 0)
                return Found{Found::match, close + closer.size(), kSpace};
            exhausted[n] = true;
        }
        return Found{};
    });
}

QString dropComments(const QString &text)
{
    return rewrite(text, u"<!--", [](QStringView t, qsizetype open) {
        const qsizetype close = t.indexOf(u"-->", open + 4);
        return close < 0 ? Found{Found::exhausted, 0, {}} : Found{Found::match, close + 3, kSpace};
    });
}

Found matchBreak(QStringView text, qsizetype lt)
{
    if (!startsWithCI(text, lt + 1, QLatin1StringView("br")))
        return {};
    qsizetype p = lt + 3;
    while (p < text.size() && text[p].isSpace())
        ++p;
    if (p < text.size() && text[p] == u'/')
        ++p;
    if (p >= text.size() || text[p] != u'>')
        return {};
    return Found{Found::match, p + 1, kBreak};
}

Found matchBlockEnd(QStringView text, qsizetype lt)
{
    static constexpr std::array<QLatin1StringView, 20> blocks{
        QLatin1StringView("p"),       QLatin1StringView("div"),        QLatin1StringView("h1"),
        QLatin1StringView("h2"),      QLatin1StringView("h3"),         QLatin1StringView("h4"),
        QLatin1StringView("h5"),      QLatin1StringView("h6"),         QLatin1StringView("li"),
        QLatin1StringView("tr"),      QLatin1StringView("blockquote"), QLatin1StringView("section"),
        QLatin1StringView("article"), QLatin1StringView("header"),     QLatin1StringView("footer"),
        QLatin1StringView("nav"),     QLatin1StringView("form"),       QLatin1StringView("table"),
        QLatin1StringView("dd"),      QLatin1StringView("dt")};
    if (lt + 1 >= text.size() || text[lt + 1] != u'/')
        return {};
    for (const QLatin1StringView name : blocks) {
        const qsizetype close = lt + 2 + name.size();
        if (close < text.size() && text[close] == u'>' && startsWithCI(text, lt + 2, name))
            return Found{Found::match, close + 1, kBreak};
    }
    return {};
}

QString dropOtherTags(const QString &text)
{
    return rewrite(text, u"<", [](QStringView t, qsizetype lt) {
        const qsizetype gt = t.indexOf(u'>', lt + 1);
        if (gt < 0)
            return Found{Found::exhausted, 0, {}}; // no '>' after here: no tag can close
        if (gt == lt + 1)
            return Found{}; // "<>" is no tag
        return Found{Found::match, gt + 1, kSpace};
    });
}

struct NamedEntity {
    QLatin1StringView name;
    char16_t character;
};

constexpr std::array<NamedEntity, 22> kEntities{{
    {QLatin1StringView("&nbsp;"), u' '},  {QLatin1StringView("&quot;"), u'"'},   {QLatin1StringView("&apos;"), u'\''},
    {QLatin1StringView("&lt;"), u'<'},    {QLatin1StringView("&gt;"), u'>'},     {QLatin1StringView("&mdash;"), u'—'},
    {QLatin1StringView("&ndash;"), u'–'}, {QLatin1StringView("&hellip;"), u'…'}, {QLatin1StringView("&middot;"), u'·'},
    {QLatin1StringView("&laquo;"), u'«'}, {QLatin1StringView("&raquo;"), u'»'},  {QLatin1StringView("&bdquo;"), u'„'},
    {QLatin1StringView("&ldquo;"), u'“'}, {QLatin1StringView("&rdquo;"), u'”'},  {QLatin1StringView("&copy;"), u'©'},
    {QLatin1StringView("&reg;"), u'®'},   {QLatin1StringView("&trade;"), u'™'},  {QLatin1StringView("&deg;"), u'°'},
    {QLatin1StringView("&sect;"), u'§'},  {QLatin1StringView("&bull;"), u'•'},   {QLatin1StringView("&times;"), u'×'},
    {QLatin1StringView("&minus;"), u'−'},
}};

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "&#x" + 1–6 hex digits + ";" or "&#" + 1–7 decimal digits + ";", replaced by the
// character when it is a Unicode scalar value, else left as it is.
QString decodeNumeric(const QString &text)
{
    return rewrite(text, u"&#", [](QStringView t, qsizetype amp) {
        qsizetype p = amp + 2;
        const bool hex = p < t.size() && t[p] == u'x';
        if (hex)
            ++p;
        const qsizetype digitsStart = p;
        const int maxDigits = hex ? 6 : 7;
        while (p < t.size() && p - digitsStart < maxDigits && (hex ? isHex(t[p]) : (t[p] >= u'0' && t[p] <= u'9')))
            ++p;
        if (p == digitsStart || p >= t.size() || t[p] != u';')
            return Found{};
        bool ok = false;
        const uint code = t.mid(digitsStart, p - digitsStart).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return Found{Found::match, p + 1, t.mid(amp, p + 1 - amp).toString()}; // kept as written
        const char32_t c = code;
        return Found{Found::match, p + 1, QString::fromUcs4(&c, 1)};
    });
}

// All 22 names in one scan. The same as replacing them one name after another: a match
// never holds another name, and no replacement character can start one.
QString decodeNamed(const QString &text)
{
    return rewrite(text, u"&", [](QStringView t, qsizetype amp) {
        for (const NamedEntity &e : kEntities) {
            if (startsWithCI(t, amp, e.name))
                return Found{Found::match, amp + e.name.size(), QString(QChar(e.character))};
        }
        return Found{};
    });
}

QString decodeEntities(QString text)
{
    for (int pass = 0; pass < 3; ++pass) {
        const QString before = text;
        text = decodeNamed(text);
        text = decodeNumeric(text);
        text.replace(QLatin1StringView("&amp;"), QStringLiteral("&"), Qt::CaseInsensitive);
        if (text == before)
            break;
    }
    return text;
}

QString collapseSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        const bool blank = c == u' ' || c == u'\t';
        if (blank) {
            if (!inRun)
                out += u' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// " ?\n ?" becomes "\n".
QString tightenLineBreaks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u' ' && i + 1 < n && text[i + 1] == u'\n')
            continue; // the space before a break goes
        out += c;
        if (c == u'\n' && i + 1 < n && text[i + 1] == u' ')
            ++i; // and the one after it
    }
    return out;
}

// Three or more line breaks become two.
QString limitBlankLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == u'\n' ? run + 1 : 0;
        if (run <= 2)
            out += c;
    }
    return out;
}

} // namespace

QString plainText(const QString &html)
{
    QString text = dropElements(html);
    text = dropComments(text);
    text = rewrite(text, u"<", matchBreak);
    text = rewrite(text, u"<", matchBlockEnd);
    text = dropOtherTags(text);
    text = decodeEntities(std::move(text));
    text = collapseSpaces(text);
    text = tightenLineBreaks(text);
    text = limitBlankLines(text);
    return text.trimmed();
}

} // namespace WebSearch
