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


// Elements dropped with their content: "<name" up to the nearest "</name>".
QString dropElements(const QString &text)
{
    static constexpr std::array<QLatin1StringView, 5> names{
        QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("noscript"),
        QLatin1StringView("svg"), QLatin1StringView("template")};
    // Once a closing tag is missing after some position, it is missing after every later one.
    std::array<bool, 5> exhausted{};
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype lt = text.indexOf(u'<', i);
        if (lt < 0)
            break;
        qsizetype matchEnd = -1;
        for (size_t n = 0; n < names.size() && matchEnd < 0; ++n) {
            if (exhausted[n] || !startsWithCI(text, lt + 1, names[n]))
                continue;
            const QString closer = QStringLiteral("</") + names[n] + u'>';
            const qsizetype close = text.indexOf(closer, lt + 1 + names[n].size(), Qt::CaseInsensitive);
            if (close < 0) {
                exhausted[n] = true;
                continue;
            }
            matchEnd = close + closer.size();
        }
        if (matchEnd < 0) {
            i = lt + 1;
            continue;
        }
        out += QStringView(text).mid(copied, lt - copied);
        out += u' ';
        copied = i = matchEnd;
    }
    out += QStringView(text).mid(copied);
    return out;
}

QString dropComments(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    while (true) {
        const qsizetype open = text.indexOf(QLatin1StringView("<!--"), i);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1StringView("-->"), open + 4);
        if (close < 0)
            break;
        out += QStringView(text).mid(copied, open - copied);
        out += u' ';
        copied = i = close + 3;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Rewrites every "<...>" that `match` recognises at a '<'. `match` returns the end of the
// tag (one past '>') or -1, and says what replaces it.
template <typename Match>
QString rewriteTags(const QString &text, Match match)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    while (true) {
        const qsizetype lt = text.indexOf(u'<', i);
        if (lt < 0)
            break;
        QChar replacement;
        const qsizetype end = match(QStringView(text), lt, replacement);
        if (end < 0) {
            i = lt + 1;
            continue;
        }
        out += QStringView(text).mid(copied, lt - copied);
        out += replacement;
        copied = i = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

qsizetype matchBreak(QStringView text, qsizetype lt, QChar &replacement)
{
    if (!startsWithCI(text, lt + 1, QLatin1StringView("br")))
        return -1;
    qsizetype p = lt + 3;
    while (p < text.size() && text[p].isSpace())
        ++p;
    if (p < text.size() && text[p] == u'/')
        ++p;
    if (p >= text.size() || text[p] != u'>')
        return -1;
    replacement = u'\n';
    return p + 1;
}

qsizetype matchBlockEnd(QStringView text, qsizetype lt, QChar &replacement)
{
    static constexpr std::array<QLatin1StringView, 20> blocks{
        QLatin1StringView("p"),       QLatin1StringView("div"),     QLatin1StringView("h1"),
        QLatin1StringView("h2"),      QLatin1StringView("h3"),      QLatin1StringView("h4"),
        QLatin1StringView("h5"),      QLatin1StringView("h6"),      QLatin1StringView("li"),
        QLatin1StringView("tr"),      QLatin1StringView("blockquote"), QLatin1StringView("section"),
        QLatin1StringView("article"), QLatin1StringView("header"),  QLatin1StringView("footer"),
        QLatin1StringView("nav"),     QLatin1StringView("form"),    QLatin1StringView("table"),
        QLatin1StringView("dd"),      QLatin1StringView("dt")};
    if (lt + 1 >= text.size() || text[lt + 1] != u'/')
        return -1;
    for (const QLatin1StringView name : blocks) {
        const qsizetype close = lt + 2 + name.size();
        if (close < text.size() && text[close] == u'>' && startsWithCI(text, lt + 2, name)) {
            replacement = u'\n';
            return close + 1;
        }
    }
    return -1;
}

QString dropOtherTags(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    while (true) {
        const qsizetype lt = text.indexOf(u'<', i);
        if (lt < 0)
            break;
        const qsizetype gt = text.indexOf(u'>', lt + 1);
        if (gt < 0)
            break; // no '>' after here: no tag can close
        if (gt == lt + 1) {
            i = lt + 1; // "<>" is no tag
            continue;
        }
        out += QStringView(text).mid(copied, lt - copied);
        out += u' ';
        copied = i = gt + 1;
    }
    out += QStringView(text).mid(copied);
    return out;
}

struct NamedEntity {
    QLatin1StringView name;
    char16_t character;
};

constexpr std::array<NamedEntity, 22> kEntities{{
    {QLatin1StringView("&nbsp;"), u' '},     {QLatin1StringView("&quot;"), u'"'},
    {QLatin1StringView("&apos;"), u'\''},    {QLatin1StringView("&lt;"), u'<'},
    {QLatin1StringView("&gt;"), u'>'},       {QLatin1StringView("&mdash;"), u'—'},
    {QLatin1StringView("&ndash;"), u'–'},    {QLatin1StringView("&hellip;"), u'…'},
    {QLatin1StringView("&middot;"), u'·'},   {QLatin1StringView("&laquo;"), u'«'},
    {QLatin1StringView("&raquo;"), u'»'},    {QLatin1StringView("&bdquo;"), u'„'},
    {QLatin1StringView("&ldquo;"), u'“'},    {QLatin1StringView("&rdquo;"), u'”'},
    {QLatin1StringView("&copy;"), u'©'},     {QLatin1StringView("&reg;"), u'®'},
    {QLatin1StringView("&trade;"), u'™'},    {QLatin1StringView("&deg;"), u'°'},
    {QLatin1StringView("&sect;"), u'§'},     {QLatin1StringView("&bull;"), u'•'},
    {QLatin1StringView("&times;"), u'×'},    {QLatin1StringView("&minus;"), u'−'},
}};

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "&#x" + 1–6 hex digits + ";" or "&#" + 1–7 decimal digits + ";", replaced by the
// character when it is a Unicode scalar value, else left as it is.
QString decodeNumeric(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    while (true) {
        const qsizetype amp = text.indexOf(QLatin1StringView("&#"), i);
        if (amp < 0)
            break;
        qsizetype p = amp + 2;
        const bool hex = p < text.size() && text[p] == u'x';
        if (hex)
            ++p;
        const qsizetype digitsStart = p;
        const int maxDigits = hex ? 6 : 7;
        while (p < text.size() && p - digitsStart < maxDigits && (hex ? isHex(text[p]) : text[p].isDigit() &&
                                                                                         text[p].unicode() < 0x80))
            ++p;
        if (p == digitsStart || p >= text.size() || text[p] != u';') {
            i = amp + 1;
            continue;
        }
        bool ok = false;
        const uint code = QStringView(text).mid(digitsStart, p - digitsStart).toUInt(&ok, hex ? 16 : 10);
        const qsizetype end = p + 1;
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            i = end;
            continue;
        }
        out += QStringView(text).mid(copied, amp - copied);
        const char32_t c = code;
        out += QString::fromUcs4(&c, 1);
        copied = i = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// All 22 names in one scan. The same as replacing them one name after another: a match
// never holds another name, and no replacement character can start one.
QString decodeNamed(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    while (true) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0)
            break;
        const NamedEntity *found = nullptr;
        for (const NamedEntity &e : kEntities) {
            if (startsWithCI(text, amp, e.name)) {
                found = &e;
                break;
            }
        }
        if (!found) {
            i = amp + 1;
            continue;
        }
        out += QStringView(text).mid(copied, amp - copied);
        out += QChar(found->character);
        copied = i = amp + found->name.size();
    }
    out += QStringView(text).mid(copied);
    return out;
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
    text = rewriteTags(text, matchBreak);
    text = rewriteTags(text, matchBlockEnd);
    text = dropOtherTags(text);
    text = decodeEntities(std::move(text));
    text = collapseSpaces(text);
    text = tightenLineBreaks(text);
    text = limitBlankLines(text);
    return text.trimmed();
}

} // namespace WebSearch
