#include "markdown/MarkdownInline.h"

#include "model/Text.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <unordered_map>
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

QStringView trimmedSpaces(QStringView s)
{
    return Text::trimHorizontal(s);
}

// The closers a step looks for.
enum class Seek : quint8 { tick, doubleStar, doubleTilde, bracket, paren, singleStar };

// A one- or two-character closer of a kind at position k.
bool closesAt(QStringView s, Seek kind, qsizetype k)
{
    const auto at = [&](qsizetype j, QChar c) { return s[j] == c; };
    switch (kind) {
    case Seek::tick:
        return at(k, u'`') && !extendsPrevious(s, k + 1);
    case Seek::bracket:
        return at(k, u']') && !extendsPrevious(s, k + 1);
    case Seek::paren:
        return at(k, u')') && !extendsPrevious(s, k + 1);
    case Seek::doubleStar:
        return k + 1 < s.size() && at(k, u'*') && at(k + 1, u'*') && !extendsPrevious(s, k + 2);
    case Seek::doubleTilde:
        return k + 1 < s.size() && at(k, u'~') && at(k + 1, u'~') && !extendsPrevious(s, k + 2);
    case Seek::singleStar:
        break;
    }
    return false;
}

// A "*" at j that counts as a star (not part of another character).
bool isStar(QStringView s, qsizetype j)
{
    return j < s.size() && s[j] == u'*' && !extendsPrevious(s, j + 1);
}

// The first closer of a kind at or after a start, scanned from `from` (no closer lies
// between the start and `from`); for the single star, `from` is a place the scan from the
// start passes through, so that "**" pairs are skipped as that scan skips them.
qsizetype scan(QStringView s, Seek kind, qsizetype from)
{
    if (kind == Seek::singleStar) {
        for (qsizetype j = from; j < s.size();) {
            if (!isStar(s, j)) {
                ++j;
                continue;
            }
            if (!isStar(s, j + 1))
                return j;
            j += 2;
        }
        return -1;
    }
    for (qsizetype k = from; k < s.size(); ++k) {
        if (closesAt(s, kind, k))
            return k;
    }
    return -1;
}

// The first occurrence of a one- or two-character token at or after a start. The styler's
// starts for one token only grow during a pass, so the last answer is reused while it still
// lies ahead: every search together scans the text once, which keeps thousands of unclosed
// openers linear.
class CloserFinder final {
public:
    CloserFinder(QStringView text, Seek kind)
        : m_text(text)
        , m_kind(kind)
    {
    }

    [[nodiscard]] qsizetype find(qsizetype start)
    {
        if (m_from >= 0 && start >= m_from && (m_found < 0 || m_found >= start))
            return m_found;
        m_from = start;
        m_found = scan(m_text, m_kind, start);
        return m_found;
    }

private:
    QStringView m_text;
    Seek m_kind;
    qsizetype m_from = -1;
    qsizetype m_found = -1;
};

// The italic closer: the first "*" at or after a start that is not one of a "**" pair (a
// pair is skipped whole). Built from the end down to the first start asked for, so every
// lookup is constant and a pass that begins late in a long text reads only its rest.
class SingleStarFinder final {
public:
    explicit SingleStarFinder(QStringView text)
        : m_text(text)
    {
    }

    [[nodiscard]] qsizetype find(qsizetype start)
    {
        const qsizetype n = m_text.size();
        if (start >= n)
            return -1;
        if (m_next.empty()) {
            m_next.assign(size_t(n - start) + 2, -1);
            m_base = n;
        }
        if (start < m_base) {
            // Grown downwards: the entries are kept from the end, so earlier ones go first.
            std::vector<qsizetype> grown(size_t(n - start) + 2, -1);
            std::copy(m_next.begin(), m_next.begin() + qsizetype(n - m_base) + 2,
                      grown.begin() + qsizetype(m_base - start));
            m_next = std::move(grown);
            for (qsizetype j = m_base - 1; j >= start; --j) {
                const size_t at = size_t(j - start);
                if (!isStar(m_text, j))
                    m_next[at] = m_next[at + 1];
                else if (isStar(m_text, j + 1))
                    m_next[at] = m_next[at + 2];
                else
                    m_next[at] = j;
            }
            m_base = start;
        }
        return m_next[size_t(start - m_base)];
    }

private:
    QStringView m_text;
    // m_next[j - m_base] for j in [m_base, n], two past the end at -1.
    std::vector<qsizetype> m_next;
    qsizetype m_base = 0;
};

// Every closer search of one pass over a text.
class Finders final {
public:
    explicit Finders(QStringView s)
        : m_tick(s, Seek::tick)
        , m_doubleStar(s, Seek::doubleStar)
        , m_doubleTilde(s, Seek::doubleTilde)
        , m_bracket(s, Seek::bracket)
        , m_paren(s, Seek::paren)
        , m_singleStar(s)
    {
    }

    [[nodiscard]] qsizetype operator()(Seek kind, qsizetype start)
    {
        switch (kind) {
        case Seek::tick:
            return m_tick.find(start);
        case Seek::doubleStar:
            return m_doubleStar.find(start);
        case Seek::doubleTilde:
            return m_doubleTilde.find(start);
        case Seek::bracket:
            return m_bracket.find(start);
        case Seek::paren:
            return m_paren.find(start);
        case Seek::singleStar:
            return m_singleStar.find(start);
        }
        return -1;
    }

private:
    CloserFinder m_tick;
    CloserFinder m_doubleStar;
    CloserFinder m_doubleTilde;
    CloserFinder m_bracket;
    CloserFinder m_paren;
    SingleStarFinder m_singleStar;
};

// One step of the pass at a position: which rule takes the characters from there, and how
// far (`next`).
struct Step {
    enum class Rule : quint8 { plain, escape, code, bold, strike, italic, link };
    Rule rule = Rule::plain;
    qsizetype next = 0;
    // The closer (code, bold, strike, italic) or the link's "]".
    qsizetype close = -1;
    // The link's ")".
    qsizetype paren = -1;

    bool operator==(const Step &) const = default;
};

// The nine markers, and "|": the table parser keeps "\\|" whole in a cell so that this
// styler shows it as the "|" the writer meant.
bool isEscapable(QChar c)
{
    return QStringView(u"*_`~#[]()|").contains(c);
}

// The rules in their order; `find(kind, start)` answers the closer searches.
template <typename Find>
Step decide(QStringView s, qsizetype i, Find &&find)
{
    const qsizetype n = s.size();
    const auto is = [&](qsizetype j, QChar c) { return j < n && s[j] == c && !extendsPrevious(s, j + 1); };
    using Rule = Step::Rule;
    if (is(i, u'`')) {
        if (const qsizetype k = find(Seek::tick, i + 1); k >= 0)
            return {Rule::code, k + 1, k};
    }
    if (is(i, u'*') && is(i + 1, u'*')) {
        if (const qsizetype k = find(Seek::doubleStar, i + 2); k >= 0)
            return {Rule::bold, k + 2, k};
    }
    if (is(i, u'~') && is(i + 1, u'~')) {
        if (const qsizetype k = find(Seek::doubleTilde, i + 2); k >= 0)
            return {Rule::strike, k + 2, k};
    }
    if (is(i, u'*')) {
        if (const qsizetype k = find(Seek::singleStar, i + 1); k >= 0)
            return {Rule::italic, k + 1, k};
    }
    if (is(i, u'[')) {
        const qsizetype r = find(Seek::bracket, i + 1);
        if (r >= 0 && is(r + 1, u'(')) {
            if (const qsizetype p = find(Seek::paren, r + 2); p >= 0)
                return {Rule::link, p + 1, r, p};
        }
    }
    if (is(i, u'\\') && i + 1 < n && isEscapable(s[i + 1]) && !extendsPrevious(s, i + 2))
        return {Rule::escape, i + 2};
    return {Rule::plain, i + 1};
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

void appendStyled(QStringView s, StyledText &out, const QFont &font, Appearance appearance,
                  const std::optional<QTextCharFormat> &fontFormatGiven = std::nullopt);

// Writes the steps of one pass into styled text. Formats and fonts are made once per pass,
// on first need. The plain buffer may begin with characters already written by an earlier
// pass (`keptPlain` of them, at the end of `out`'s predecessor): the run they start is
// written when the buffer is flushed.
class Writer final {
public:
    Writer(QStringView s, StyledText &out, const QFont &font, Appearance appearance,
           const std::optional<QTextCharFormat> &fontFormatGiven, qsizetype keptPlain = 0)
        : m_s(s)
        , m_out(&out)
        , m_font(font)
        , m_appearance(appearance)
        , m_plainFormat(fontFormatGiven)
        , m_keptPlain(keptPlain)
    {
    }

    [[nodiscard]] qsizetype plainLength() const { return m_keptPlain + m_plain.size(); }

    void flushPlain()
    {
        if (m_keptPlain + m_plain.size() == 0)
            return;
        if (!m_plainFormat)
            m_plainFormat = fontFormat(m_font);
        m_out->runs.append(QTextLayout::FormatRange{int(m_out->text.size() - m_keptPlain),
                                                    int(m_keptPlain + m_plain.size()), *m_plainFormat});
        m_out->text.append(m_plain);
        m_plain.clear();
        m_keptPlain = 0;
    }

    void write(const Step &step, qsizetype i)
    {
        using Rule = Step::Rule;
        switch (step.rule) {
        case Rule::plain:
            m_plain.append(m_s[i]);
            return;
        case Rule::escape:
            m_plain.append(m_s[i + 1]);
            return;
        case Rule::code:
            flushPlain();
            if (!m_codeFormat) {
                m_codeFormat = fontFormat(Theme::monospacedFont(Theme::pixelSize(m_font) * 0.92));
                Theme::setForeground(*m_codeFormat, ColorRole::inlineCodeText, m_appearance);
                Theme::setBackground(*m_codeFormat, ColorRole::inlineCodeBG, m_appearance);
            }
            m_out->append(trimmedSpaces(m_s.sliced(i + 1, step.close - i - 1)), *m_codeFormat);
            return;
        case Rule::bold:
            flushPlain();
            if (!m_boldFont) {
                m_boldFont = Theme::systemFont(Theme::pixelSize(m_font), QFont::Bold);
                m_boldFormat = fontFormat(*m_boldFont);
            }
            appendStyled(m_s.sliced(i + 2, step.close - i - 2), *m_out, *m_boldFont, m_appearance, m_boldFormat);
            return;
        case Rule::strike: {
            flushPlain();
            StyledText inner;
            if (!m_plainFormat)
                m_plainFormat = fontFormat(m_font);
            appendStyled(m_s.sliced(i + 2, step.close - i - 2), inner, m_font, m_appearance, m_plainFormat);
            inner.changeFormats([](QTextCharFormat &format) { format.setFontStrikeOut(true); });
            m_out->append(inner);
            return;
        }
        case Rule::italic:
            flushPlain();
            if (!m_italicFont) {
                m_italicFont = m_font;
                m_italicFont->setItalic(true);
                m_italicFormat = fontFormat(*m_italicFont);
            }
            appendStyled(m_s.sliced(i + 1, step.close - i - 1), *m_out, *m_italicFont, m_appearance, m_italicFormat);
            return;
        case Rule::link: {
            flushPlain();
            if (!m_linkFormat) {
                m_linkFormat = fontFormat(m_font);
                Theme::setForeground(*m_linkFormat, ColorRole::link, m_appearance);
            }
            QTextCharFormat format = *m_linkFormat;
            if (const auto url = parseUrl(m_s.sliced(step.close + 2, step.paren - step.close - 2))) {
                format.setAnchor(true);
                format.setAnchorHref(url->toString(QUrl::FullyEncoded));
            }
            m_out->append(m_s.sliced(i + 1, step.close - i - 1), format);
            return;
        }
        }
    }

    // Another text for the same formats (the text of a later update).
    void rebind(QStringView s, StyledText &out, qsizetype keptPlain)
    {
        m_s = s;
        m_out = &out;
        m_plain.clear();
        m_keptPlain = keptPlain;
    }

private:
    QStringView m_s;
    StyledText *m_out;
    QFont m_font;
    Appearance m_appearance;
    std::optional<QTextCharFormat> m_plainFormat;
    std::optional<QTextCharFormat> m_codeFormat;
    std::optional<QTextCharFormat> m_linkFormat;
    std::optional<QFont> m_boldFont;
    std::optional<QTextCharFormat> m_boldFormat;
    std::optional<QFont> m_italicFont;
    std::optional<QTextCharFormat> m_italicFormat;
    QString m_plain;
    qsizetype m_keptPlain = 0;
};

// `fontFormatGiven`: the caller's ready format for `font`, so nested runs share one.
void appendStyled(QStringView s, StyledText &out, const QFont &font, Appearance appearance,
                  const std::optional<QTextCharFormat> &fontFormatGiven)
{
    Finders find(s);
    Writer writer(s, out, font, appearance, fontFormatGiven);
    for (qsizetype i = 0; i < s.size();) {
        const Step step = decide(s, i, find);
        writer.write(step, i);
        i = step.next;
    }
    writer.flushPlain();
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

// --- a growing text ----------------------------------------------------------------------

namespace {

// A step reads at most this far past its start and its closers (the marker after it, a
// combining mark after that, its low surrogate).
constexpr qsizetype kReadsAhead = 3;
// Steps that begin this close to the end are walked again at every update.
constexpr qsizetype kEndZone = 8;
// Where the walk stood is noted every this many characters, for a text changed before its
// end (a paragraph that lost its last line).
constexpr qsizetype kCheckpointEvery = 2048;
// More open steps than this (thousands of unclosed openers) are not worth remembering: the
// text is then styled whole at each update, as attributed() would.
constexpr qsizetype kMaxOpen = 20000;

} // namespace

struct Growing::State {
    // Where the walk stood before a step: the position, the styled characters and runs
    // written, the plain buffer's length (its characters follow the written ones in the
    // styled text), and the farthest character the settled steps before it read.
    struct Stand {
        qsizetype at = 0;
        qsizetype written = 0;
        qsizetype runs = 0;
        qsizetype plain = 0;
        qsizetype reach = -1;
    };
    struct Search {
        Seek kind = Seek::tick;
        qsizetype start = 0;
        qsizetype found = -1;
    };
    // A step whose outcome may change when the text changes at its end.
    struct Open {
        Stand stand;
        Step step;
        std::array<Search, 4> searches;
        int count = 0;
    };

    QFont font;
    Appearance appearance;
    std::optional<Writer> writer;
    StyledText scratch;
    qsizetype size = -1;
    std::vector<Open> opens;
    std::vector<Stand> checkpoints;
    // Where the walk stood at the first step near the end.
    Stand tail;
    bool gaveUp = false;

    // The place the scan for a single star from `start` passes through at or after `from`.
    static qsizetype starPassage(QStringView s, qsizetype start, qsizetype from)
    {
        if (from <= start || !isStar(s, from))
            return std::max(start, from);
        qsizetype run = from;
        while (run > start && isStar(s, run - 1))
            --run;
        return run + (from - run + 1) / 2 * 2;
    }
};

Growing::Growing(const QFont &baseFont, Appearance appearance)
    : m_state(std::make_unique<State>())
{
    m_state->font = baseFont;
    m_state->appearance = appearance;
}

Growing::~Growing() = default;

qsizetype Growing::openSteps() const
{
    return qsizetype(m_state->opens.size());
}

Growing::Tail Growing::update(QStringView text, qsizetype same)
{
    State &st = *m_state;
    const qsizetype n = text.size();
    using Stand = State::Stand;
    using Open = State::Open;
    using Search = State::Search;

    Stand from;
    if (st.size >= 0 && !st.gaveUp) {
        const qsizetype changed = std::clamp<qsizetype>(same, 0, st.size);
        // The settled steps before `from` read nothing at or after the change.
        if (changed >= st.size - (kEndZone - kReadsAhead - 1)) {
            from = st.tail;
        } else {
            const auto it = std::partition_point(st.checkpoints.begin(), st.checkpoints.end(),
                                                 [&](const Stand &c) { return c.reach < changed && c.at <= changed; });
            if (it != st.checkpoints.begin())
                from = *std::prev(it);
        }
        // The open steps before it are looked at again; the walk resumes at the first whose
        // outcome changed.
        std::unordered_map<quint64, qsizetype> scanned;
        const auto scanOnce = [&](Seek kind, qsizetype start) {
            const quint64 key = (quint64(kind) << 56) | quint64(start);
            if (const auto it = scanned.find(key); it != scanned.end())
                return it->second;
            const qsizetype found = scan(text, kind, start);
            scanned.emplace(key, found);
            return found;
        };
        // No closer lies before this place that was not there before (the reads of the
        // closers before it stay before the change).
        const qsizetype clearBefore = std::max<qsizetype>(0, changed - kReadsAhead - 1);
        qsizetype cut = qsizetype(st.opens.size());
        std::vector<std::pair<qsizetype, qsizetype>> settled;
        for (qsizetype o = 0; o < qsizetype(st.opens.size()); ++o) {
            Open &open = st.opens[size_t(o)];
            if (open.stand.at >= from.at) {
                cut = o;
                break;
            }
            std::array<Search, 4> searches;
            int count = 0;
            const Step again = decide(text, open.stand.at, [&](Seek kind, qsizetype start) {
                qsizetype scanFrom = start;
                for (int k = 0; k < open.count; ++k) {
                    const Search &before = open.searches[size_t(k)];
                    if (before.kind != kind || before.start != start)
                        continue;
                    const qsizetype clear = std::min(before.found >= 0 ? before.found : st.size, clearBefore);
                    scanFrom = std::max(start, clear);
                    if (kind == Seek::singleStar)
                        scanFrom = State::starPassage(text, start, scanFrom);
                    break;
                }
                const qsizetype found = scanOnce(kind, scanFrom);
                if (count < 4)
                    searches[size_t(count++)] = {kind, start, found};
                return found;
            });
            if (!(again == open.step)) {
                from = open.stand;
                cut = o;
                break;
            }
            open.searches = searches;
            open.count = count;
            qsizetype farthest = open.stand.at;
            bool failed = false;
            for (int k = 0; k < count; ++k) {
                failed = failed || searches[size_t(k)].found < 0;
                farthest = std::max(farthest, searches[size_t(k)].found);
            }
            if (!failed && farthest < n - kEndZone)
                settled.push_back({o, farthest + kReadsAhead});
        }
        // Steps that settled now count for the places noted after them.
        for (const auto &[o, reach] : settled) {
            const qsizetype at = st.opens[size_t(o)].stand.at;
            for (Stand &c : st.checkpoints) {
                if (c.at > at)
                    c.reach = std::max(c.reach, reach);
            }
            for (Open &later : st.opens) {
                if (later.stand.at > at)
                    later.stand.reach = std::max(later.stand.reach, reach);
            }
            if (from.at > at)
                from.reach = std::max(from.reach, reach);
        }
        std::vector<Open> kept;
        kept.reserve(size_t(cut));
        size_t next = 0;
        for (qsizetype o = 0; o < cut; ++o) {
            if (next < settled.size() && settled[next].first == o) {
                ++next;
                continue;
            }
            kept.push_back(std::move(st.opens[size_t(o)]));
        }
        st.opens = std::move(kept);
        while (!st.checkpoints.empty() && st.checkpoints.back().at >= from.at)
            st.checkpoints.pop_back();
    } else {
        st.opens.clear();
        st.checkpoints.clear();
    }

    // The walk from there to the end.
    Tail tail;
    tail.textFrom = from.written + from.plain;
    tail.firstRun = from.runs;
    StyledText &out = st.scratch;
    out = StyledText();
    if (!st.writer)
        st.writer.emplace(text, out, st.font, st.appearance, std::nullopt, from.plain);
    else
        st.writer->rebind(text, out, from.plain);
    Writer &writer = *st.writer;
    // What has been written, counted in the whole styled text: the plain buffer's kept
    // characters stand before the scratch text until the buffer is first flushed.
    qsizetype keptBefore = from.plain;
    const auto stand = [&](qsizetype at, qsizetype reach) {
        Stand s;
        s.at = at;
        s.written = tail.textFrom - keptBefore + out.text.size();
        s.runs = tail.firstRun + out.runs.size();
        s.plain = writer.plainLength();
        s.reach = reach;
        return s;
    };
    Finders find(text);
    qsizetype reach = from.reach;
    qsizetype lastCheckpoint = from.at;
    bool tailNoted = false;
    const bool record = !st.gaveUp;
    for (qsizetype i = from.at; i < n;) {
        if (!tailNoted && i >= n - kEndZone) {
            st.tail = stand(i, reach);
            tailNoted = true;
        }
        if (record && !tailNoted && i - lastCheckpoint >= kCheckpointEvery) {
            st.checkpoints.push_back(stand(i, reach));
            lastCheckpoint = i;
        }
        Open open;
        const Step step = decide(text, i, [&](Seek kind, qsizetype start) {
            const qsizetype found = find(kind, start);
            if (open.count < 4)
                open.searches[size_t(open.count++)] = {kind, start, found};
            return found;
        });
        if (record && !tailNoted && open.count > 0) {
            qsizetype farthest = i;
            bool failed = false;
            for (int k = 0; k < open.count; ++k) {
                failed = failed || open.searches[size_t(k)].found < 0;
                farthest = std::max(farthest, open.searches[size_t(k)].found);
            }
            if (failed || farthest >= n - kEndZone) {
                open.stand = stand(i, reach);
                open.step = step;
                st.opens.push_back(open);
            } else {
                reach = std::max(reach, farthest + kReadsAhead);
            }
        } else if (!tailNoted) {
            reach = std::max(reach, i + kReadsAhead);
        }
        const qsizetype runsBefore = out.runs.size();
        writer.write(step, i);
        if (keptBefore > 0 && out.runs.size() > runsBefore)
            keptBefore = 0;
        i = step.next;
    }
    if (!tailNoted)
        st.tail = stand(n, reach);
    writer.flushPlain();
    if (qsizetype(st.opens.size()) > kMaxOpen) {
        st.gaveUp = true;
        st.opens.clear();
        st.checkpoints.clear();
    }
    st.size = n;
    tail.chars = std::move(out.text);
    tail.runs = std::move(out.runs);
    for (QTextLayout::FormatRange &run : tail.runs)
        run.start += int(tail.textFrom);
    out = StyledText();
    return tail;
}

} // namespace MarkdownInline
