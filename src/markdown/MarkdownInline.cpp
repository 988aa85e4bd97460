#include "markdown/MarkdownInline.h"

#include "model/Text.h"

#include <QUrl>

#include <vector>

namespace {

// Markers are single characters, compared as whole characters: a marker followed by a
// combining mark, a joiner or a variation selector is part of another character.
bool extendsPrevious(QStringView s, qsizetype j)
{
    if (j >= s.size())
        return false;
    char32_t code = s[j].unicode();
    if (QChar::isHighSurrogate(code) && j + 1 < s.size() && s[j + 1].isLowSurrogate())
        code = QChar::surrogateToUcs4(s[j], s[j + 1]);
    if (code == 0x200D || (code >= 0x1F3FB && code <= 0x1F3FF) || (code >= 0xE0020 && code <= 0xE007F))
        return true;
    const QChar::Category category = QChar::category(code);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

using Text::isHorizontalSpace;

QStringView trimmedSpaces(QStringView s)
{
    return Text::trimHorizontal(s);
}

// The first occurrence of a one- or two-character token at or after a start. The styler's
// starts for one token only grow during a pass, so the last answer is reused while it still
// lies ahead: every search together scans the text once, which keeps thousands of unclosed
// openers linear.
class CloserFinder final {
public:
    CloserFinder(QStringView text, QChar first, QChar second = QChar())
        : m_text(text)
        , m_first(first)
        , m_second(second)
        , m_length(second.isNull() ? 1 : 2)
    {
    }

    [[nodiscard]] qsizetype find(qsizetype start)
    {
        if (m_from >= 0 && start >= m_from && (m_found < 0 || m_found >= start))
            return m_found;
        m_from = start;
        m_found = -1;
        for (qsizetype k = start; k + m_length <= m_text.size(); ++k) {
            if (matches(k)) {
                m_found = k;
                break;
            }
        }
        return m_found;
    }

private:
    [[nodiscard]] bool matches(qsizetype k) const
    {
        if (m_text[k] != m_first)
            return false;
        if (m_length == 1)
            return !extendsPrevious(m_text, k + 1);
        return m_text[k + 1] == m_second && !extendsPrevious(m_text, k + 2);
    }

    QStringView m_text;
    QChar m_first;
    QChar m_second;
    qsizetype m_length;
    qsizetype m_from = -1;
    qsizetype m_found = -1;
};

// The italic closer: the first "*" at or after a start that is not one of a "**" pair (a
// pair is skipped whole). Built once per text from the end, so every lookup is constant.
class SingleStarFinder final {
public:
    explicit SingleStarFinder(QStringView text)
        : m_text(text)
    {
    }

    [[nodiscard]] qsizetype find(qsizetype start)
    {
        if (start >= m_text.size())
            return -1;
        if (m_next.empty()) {
            const qsizetype n = m_text.size();
            m_next.assign(size_t(n) + 2, -1);
            for (qsizetype j = n - 1; j >= 0; --j) {
                if (!isStar(j))
                    m_next[size_t(j)] = m_next[size_t(j) + 1];
                else if (isStar(j + 1))
                    m_next[size_t(j)] = m_next[size_t(j) + 2];
                else
                    m_next[size_t(j)] = int(j);
            }
        }
        return m_next[size_t(start)];
    }

private:
    [[nodiscard]] bool isStar(qsizetype j) const
    {
        return j < m_text.size() && m_text[j] == u'*' && !extendsPrevious(m_text, j + 1);
    }

    QStringView m_text;
    std::vector<int> m_next;
};

// The nine markers, and "|": the table parser keeps "\\|" whole in a cell so that this
// styler shows it as the "|" the writer meant.
bool isEscapable(QChar c)
{
    return QStringView(u"*_`~#[]()|").contains(c);
}

QTextCharFormat fontFormat(const QFont &font)
{
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    return format;
}

std::optional<QUrl> parseUrl(QStringView address)
{
    if (address.isEmpty())
        return std::nullopt;
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    QUrl url(address.toString(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// `fontFormatGiven`: the caller's ready format for `font`, so nested runs share one.
void appendStyled(QStringView s, StyledText &out, const QFont &font, Appearance appearance,
                  const std::optional<QTextCharFormat> &fontFormatGiven = std::nullopt)
{
    const qsizetype n = s.size();
    CloserFinder tick(s, u'`');
    CloserFinder doubleStar(s, u'*', u'*');
    CloserFinder doubleTilde(s, u'~', u'~');
    CloserFinder bracket(s, u']');
    CloserFinder paren(s, u')');
    SingleStarFinder singleStar(s);

    // Formats and fonts are made once per run of text, on first need.
    std::optional<QTextCharFormat> plainFormat = fontFormatGiven;
    std::optional<QTextCharFormat> codeFormat;
    std::optional<QTextCharFormat> linkFormat;
    std::optional<QFont> boldFont;
    std::optional<QTextCharFormat> boldFormat;
    std::optional<QFont> italicFont;
    std::optional<QTextCharFormat> italicFormat;

    QString plain;
    const auto flushPlain = [&] {
        if (plain.isEmpty())
            return;
        if (!plainFormat)
            plainFormat = fontFormat(font);
        out.append(plain, *plainFormat);
        plain.clear();
    };
    const auto is = [&](qsizetype j, QChar c) { return j < n && s[j] == c && !extendsPrevious(s, j + 1); };

    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (is(i, u'`')) {
            const qsizetype k = tick.find(i + 1);
            if (k >= 0) {
                flushPlain();
                if (!codeFormat) {
                    codeFormat = fontFormat(Theme::monospacedFont(Theme::pixelSize(font) * 0.92));
                    Theme::setForeground(*codeFormat, ColorRole::inlineCodeText, appearance);
                    Theme::setBackground(*codeFormat, ColorRole::inlineCodeBG, appearance);
                }
                out.append(trimmedSpaces(s.sliced(i + 1, k - i - 1)), *codeFormat);
                i = k + 1;
                continue;
            }
        }
        if (is(i, u'*') && is(i + 1, u'*')) {
            const qsizetype k = doubleStar.find(i + 2);
            if (k >= 0) {
                flushPlain();
                if (!boldFont) {
                    boldFont = Theme::systemFont(Theme::pixelSize(font), QFont::Bold);
                    boldFormat = fontFormat(*boldFont);
                }
                appendStyled(s.sliced(i + 2, k - i - 2), out, *boldFont, appearance, boldFormat);
                i = k + 2;
                continue;
            }
        }
        if (is(i, u'~') && is(i + 1, u'~')) {
            const qsizetype k = doubleTilde.find(i + 2);
            if (k >= 0) {
                flushPlain();
                StyledText inner;
                if (!plainFormat)
                    plainFormat = fontFormat(font);
                appendStyled(s.sliced(i + 2, k - i - 2), inner, font, appearance, plainFormat);
                inner.changeFormats([](QTextCharFormat &format) { format.setFontStrikeOut(true); });
                out.append(inner);
                i = k + 2;
                continue;
            }
        }
        if (is(i, u'*')) {
            const qsizetype k = singleStar.find(i + 1);
            if (k >= 0) {
                flushPlain();
                if (!italicFont) {
                    italicFont = font;
                    italicFont->setItalic(true);
                    italicFormat = fontFormat(*italicFont);
                }
                appendStyled(s.sliced(i + 1, k - i - 1), out, *italicFont, appearance, italicFormat);
                i = k + 1;
                continue;
            }
        }
        if (is(i, u'[')) {
            const qsizetype r = bracket.find(i + 1);
            if (r >= 0 && is(r + 1, u'(')) {
                const qsizetype p = paren.find(r + 2);
                if (p >= 0) {
                    flushPlain();
                    if (!linkFormat) {
                        linkFormat = fontFormat(font);
                        Theme::setForeground(*linkFormat, ColorRole::link, appearance);
                    }
                    QTextCharFormat format = *linkFormat;
                    if (const auto url = parseUrl(s.sliced(r + 2, p - r - 2))) {
                        format.setAnchor(true);
                        format.setAnchorHref(url->toString(QUrl::FullyEncoded));
                    }
                    out.append(s.sliced(i + 1, r - i - 1), format);
                    i = p + 1;
                    continue;
                }
            }
        }
        if (is(i, u'\\') && i + 1 < n && isEscapable(s[i + 1]) && !extendsPrevious(s, i + 2)) {
            plain.append(s[i + 1]);
            i += 2;
            continue;
        }
        plain.append(c);
        ++i;
    }
    flushPlain();
}

} // namespace

namespace MarkdownInline {

StyledText attributed(const QString &text, const QFont &baseFont, Appearance appearance)
{
    StyledText out;
    appendStyled(text, out, baseFont, appearance);
    return out;
}

QString linkOf(const QTextCharFormat &format)
{
    return format.isAnchor() ? format.anchorHref() : QString();
}

} // namespace MarkdownInline
