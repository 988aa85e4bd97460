/*
 * Works out which words one parsed shell word may become, and for each of them the texts it may
 * have, since a variable or a substitution can have several values or an unknown one. expand()
 * returns simple words at once; others it flattens into a sequence of characters and slots, which
 * braces() multiplies into one sequence per resulting word. Each sequence then has its leading
 * tilde replaced and its slots filled through slotValues(), which asks the caller's Scope, and the
 * alternatives are multiplied from left to right. Too many words set tooMany and give no words,
 * while too many alternatives become an unknown marker. tail() is separate: it cuts the front off
 * a word, whose rest can then be expanded.
 */
#include "engine/ShellExpand.h"

#include <QHash>
#include <QStack>

namespace ShellExpand {

using ShellSyntax::Part;
using ShellSyntax::Word;

namespace {

// Sequences still waiting for expansion count too, so braces() can stop before the finished words
// reach this number.
constexpr qsizetype kMaxWords = 256;       // words one written word may become
// Going over this is no failure: the texts, or the part being added, are replaced by the unknown
// marker.
constexpr qsizetype kMaxAlternatives = 64; // texts one of them may have
constexpr qsizetype kMaxRange = 256;       // elements of {1..N}

// One character of a word before the slots are filled: active ones are unquoted.
struct Tok {
    // Inactive characters come from quotes or from the elements of a range, and no brace, tilde or
    // pattern meaning is looked for in them. A slot stands for a whole expansion, and its c stays
    // 0.
    enum Kind : quint8 { active, inactive, slot };
    char16_t c = 0;
    Kind kind = active;
    int index = -1; // which slot
};
using Seq = QList<Tok>;

bool isPatternChar(char16_t c)
{
    return c == u'*' || c == u'?' || c == u'[';
}

// The pairs of active braces a brace list can use, found in one pass: each "{" with its
// "}", and whether it holds a "," at its own level.
struct Brace {
    qsizetype open = -1;
    qsizetype close = -1;
    bool comma = false;
};

QList<Brace> bracePairs(const Seq &s)
{
    QList<Brace> pairs;
    QStack<Brace> open;
    // A comma belongs to the innermost brace still open: in {a{b,c}d} only the inner pair gets
    // one. A "{" that is never closed stays on the stack and yields no pair, and a "}" with
    // nothing open is skipped.
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].kind != Tok::active)
            continue;
        const char16_t c = s[i].c;
        if (c == u'{') {
            open.push(Brace{i, -1, false});
        } else if (c == u',' && !open.isEmpty()) {
            open.top().comma = true;
        } else if (c == u'}' && !open.isEmpty()) {
            Brace b = open.pop();
            b.close = i;
            pairs.append(b);
        }
    }
    // Inner pairs close first, so without the sort they would come first; braces() needs the
    // outermost, leftmost pair at the front to keep the written order.
    std::sort(pairs.begin(), pairs.end(), [](const Brace &a, const Brace &b) { return a.open < b.open; });
    return pairs;
}

// {1..5}, {a..e}, {10..1..3}: the elements, or nothing when it is no range.
std::optional<QStringList> range(const Seq &s, qsizetype open, qsizetype close, bool *tooLong)
{
    // A quoted character or a slot between the braces means this is no range, so {1..$n} stays as
    // written.
    QString inside;
    for (qsizetype i = open + 1; i < close; ++i) {
        if (s[i].kind != Tok::active)
            return std::nullopt;
        inside.append(QChar(s[i].c));
    }
    const QStringList parts = inside.split(QStringLiteral(".."));
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    bool okA = false, okB = false, okStep = true;
    const qlonglong a = parts[0].toLongLong(&okA);
    const qlonglong b = parts[1].toLongLong(&okB);
    qlonglong step = parts.size() == 3 ? parts[2].toLongLong(&okStep) : 1;
    QStringList out;
    if (okA && okB && okStep) {
        // The direction comes from the two ends alone, so the sign of the step is dropped, and a
        // step of 0 counts as 1. For {10..1..3} the span is 9, and 9 / 3 + 1 = 4 elements: 10, 7,
        // 4, 1.
        step = step == 0 ? 1 : (step < 0 ? -step : step);
        const qlonglong span = a <= b ? b - a : a - b;
        if (span / step + 1 > kMaxRange) {
            *tooLong = true;
            return QStringList{};
        }
        // The end is included only when a step lands on it: {1..6..2} gives 1, 3, 5 and stops at
        // 7.
        for (qlonglong v = a;; v += a <= b ? step : -step) {
            if ((a <= b && v > b) || (a > b && v < b))
                break;
            out.append(QString::number(v));
        }
        return out;
    }
    if (parts.size() == 2 && parts[0].size() == 1 && parts[1].size() == 1 && parts[0].at(0).isLetter() &&
        parts[1].at(0).isLetter()) {
        const char16_t from = parts[0].at(0).unicode();
        const char16_t to = parts[1].at(0).unicode();
        for (char16_t c = from;; c = char16_t(from <= to ? c + 1 : c - 1)) {
            out.append(QString(QChar(c)));
            // A longer span is cut at 257 elements, one more than kMaxWords, so braces() reports
            // it as too many instead of using a shortened list.
            if (c == to || out.size() > kMaxRange)
                break;
        }
        return out;
    }
    return std::nullopt;
}

// Brace expansion, breadth first and bounded: every result is one word.
QList<Seq> braces(const Seq &word, bool *tooMany)
{
    // Each round takes one sequence, expands its first usable pair and puts the results back.
    // a{b,c}{1..2} becomes ab{1..2} and ac{1..2}, then ab1, ab2, ac1, ac2.
    QList<Seq> pending{word};
    QList<Seq> done;
    // Intermediate sequences are charged as well as final ones, so a long word with many braces
    // runs out before it fills the memory. A word of 100 characters starts with 4496.
    qsizetype budget = 4 * word.size() + 4096; // characters the results may hold in all
    while (!pending.isEmpty()) {
        Seq s = pending.takeLast();
        bool expanded = false;
        for (const Brace &b : bracePairs(s)) {
            QList<Seq> alternatives;
            if (b.comma) {
                Seq current;
                // Only commas at depth 0 separate alternatives: {a,{b,c}} splits into a and {b,c},
                // and the second is expanded in a later round. Braces inside a matched pair are
                // balanced, so the depth comes back to 0.
                int depth = 0;
                for (qsizetype i = b.open + 1; i < b.close; ++i) {
                    const Tok &t = s[i];
                    if (t.kind == Tok::active && t.c == u'{')
                        ++depth;
                    else if (t.kind == Tok::active && t.c == u'}')
                        --depth;
                    if (depth == 0 && t.kind == Tok::active && t.c == u',') {
                        alternatives.append(current);
                        current.clear();
                        continue;
                    }
                    current.append(t);
                }
                // The text after the last comma counts even when it is empty: x{a,} gives xa and
                // x.
                alternatives.append(current);
            } else {
                bool tooLong = false;
                const std::optional<QStringList> elements = range(s, b.open, b.close, &tooLong);
                if (tooLong) {
                    *tooMany = true;
                    return {};
                }
                if (!elements)
                    continue;
                for (const QString &e : *elements) {
                    Seq alt;
                    // The elements are inactive because a range can run through special
                    // characters: {Z..a} passes "[" and "\", which must stay plain text.
                    for (const QChar c : e)
                        alt.append(Tok{c.unicode(), Tok::inactive, -1});
                    alternatives.append(alt);
                }
            }
            // In reverse, so that taking from the end keeps the written order.
            for (qsizetype k = alternatives.size() - 1; k >= 0; --k) {
                Seq next = s.mid(0, b.open);
                next.append(alternatives[k]);
                next.append(s.mid(b.close + 1));
                budget -= next.size();
                pending.append(next);
            }
            // One pair a round: the positions of the remaining pairs belong to s and do not fit
            // the new, rewritten sequences, which are scanned afresh.
            expanded = true;
            break;
        }
        // Braces left at this point are ordinary characters, so {} and {abc} come through
        // unchanged.
        if (!expanded)
            done.append(s);
        if (done.size() + pending.size() > kMaxWords || budget < 0) {
            *tooMany = true;
            return {};
        }
    }
    return done;
}

// Builds two strings side by side: text is the value itself, pattern is the same value written for
// matching. An active a*b goes into both as it is and sets glob; an inactive one becomes a\*b in
// the pattern, so its star matches only a star.
void appendText(Candidate &c, QStringView text, bool active)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t u = ch.unicode();
        c.text.append(ch);
        // A "[" without its "]" is a plain character ("[", "[[" are commands).
        const bool pattern = isPatternChar(u) && (u != u'[' || text.indexOf(u']', i + 1) > i + 1);
        // At least one character must stand between the brackets, so [a] makes a pattern and []
        // does not. The "]" is looked for only in the text of this one call.
        if (active && pattern) {
            c.glob = true;
            c.pattern.append(ch);
        } else if (!active && (isPatternChar(u) || u == u']' || u == u'\\')) {
            c.pattern.append(QLatin1Char('\\'));
            c.pattern.append(ch);
        } else {
            c.pattern.append(ch);
        }
    }
}

void appendUnknown(Candidate &c)
{
    // The marker holds the place of the unknown part, so the known text before and after it can
    // still be examined.
    c.unknown = true;
    c.text.append(QChar(kUnknown));
    c.pattern.append(QChar(kUnknown));
}

void appendCandidate(Candidate &c, const Candidate &value)
{
    c.text.append(value.text);
    // A value without a glob may come from literal(), which leaves its pattern unset, so the
    // pattern is made here from the text, with special characters escaped.
    if (value.glob) {
        c.pattern.append(value.pattern);
    } else {
        Candidate plain;
        appendText(plain, value.text, false);
        c.pattern.append(plain.pattern);
    }
    c.glob = c.glob || value.glob;
    c.unknown = c.unknown || value.unknown;
}

// What one slot (a variable, a substitution, another expansion) may become.
QList<Candidate> slotValues(const Part &part, Scope &scope)
{
    auto unknown = [] {
        Candidate c;
        appendUnknown(c);
        return QList<Candidate>{c};
    };
    QList<Candidate> values;
    if (part.kind == Part::Kind::parameter) {
        const std::optional<QList<Candidate>> known = scope.variable(part.text);
        if (!known)
            values = unknown();
        else
            values = *known;
        if (part.hasFallback) {
            // The fallback is added beside the other values, not in place of them: an unknown
            // variable with fallback y may be the marker or y. It is left out when every known
            // value is certain and not empty.
            bool mayBeEmpty = !known;
            for (const Candidate &v : values)
                mayBeEmpty = mayBeEmpty || v.text.isEmpty() || v.unknown;
            if (mayBeEmpty)
                values.append(literal(part.fallback));
        }
    } else if (part.kind == Part::Kind::substitution) {
        std::optional<QString> out = scope.substitution(part);
        if (!out)
            return unknown();
        // The shell drops all newlines at the end of a substitution's output, while those inside
        // it stay.
        while (out->endsWith(QLatin1Char('\n')))
            out->chop(1);
        values.append(literal(*out));
    } else {
        return unknown();
    }
    if (part.inQuotes)
        return values; // one word; a value that stands for matches of a pattern still does
    // Unquoted, the value's pattern characters are active and blanks split it into words: each
    // of those is one more text the word may have.
    QList<Candidate> out;
    for (const Candidate &v : values) {
        // An unknown value has no text to split, and a glob value already carries its own pattern,
        // so both pass unchanged.
        if (v.unknown || v.glob) {
            out.append(v);
            continue;
        }
        Candidate whole;
        appendText(whole, v.text, true);
        out.append(whole);
        if (!v.text.contains(QLatin1Char(' ')))
            continue;
        // The value "-r dir" gives three alternatives for the same word: "-r dir", "-r" and "dir".
        // The number of words does not grow.
        for (const QString &field : v.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            Candidate f;
            appendText(f, field, true);
            out.append(f);
        }
    }
    if (out.size() > kMaxAlternatives)
        return unknown();
    return out;
}

} // namespace

Candidate literal(const QString &text)
{
    Candidate c;
    c.text = text;
    return c;
}

Word tail(const Word &word, qsizetype from)
{
    Word out;
    out.literal = true;
    // `from` counts characters of text and quoted parts, without the quote marks. With --file=$X
    // and 7, the first part is used up exactly and the parameter is kept whole.
    qsizetype skipped = 0;
    for (const Part &p : word.parts) {
        const bool chars = p.kind == Part::Kind::text || p.kind == Part::Kind::quoted;
        if (skipped >= from) {
            out.parts.append(p);
            continue;
        }
        if (!chars) {
            // An expansion before `from`: the value starts inside what cannot be told.
            skipped = from;
            continue;
        }
        const qsizetype take = from - skipped;
        if (p.text.size() <= take) {
            skipped += p.text.size();
            continue;
        }
        // The cut falls inside this part; the copy keeps its kind, so what is left of a quoted
        // part still counts as quoted.
        Part rest = p;
        rest.text = p.text.mid(take);
        skipped = from;
        out.parts.append(rest);
    }
    for (const Part &p : out.parts) {
        if (p.kind == Part::Kind::text || p.kind == Part::Kind::quoted) {
            out.text.append(p.text);
            if (p.kind == Part::Kind::quoted)
                out.quoted = true;
        } else {
            out.literal = false;
            out.text.append(p.kind == Part::Kind::parameter ? QStringLiteral("$") + p.text : p.text);
        }
    }
    // The cut puts a new character in front, so this is worked out again: --dir=~/x cut at 6 now
    // starts with a tilde.
    out.tilde = !out.parts.isEmpty() && out.parts.first().kind == Part::Kind::text &&
                out.parts.first().text.startsWith(QLatin1Char('~'));
    for (const Part &p : out.parts) {
        if (p.kind == Part::Kind::text && (p.text.contains(QLatin1Char('*')) || p.text.contains(QLatin1Char('?'))))
            out.glob = true;
    }
    return out;
}

Words expand(const Word &word, Scope &scope)
{
    Words out;
    if (word.parts.isEmpty()) {
        out.words.append(QList<Candidate>{literal(word.text)});
        return out;
    }
    // The common case: nothing the shell changes.
    bool plain = true;
    // Quoted characters mean nothing special here, and "}" and "," need no check because they
    // matter only after a "{". A plain word never asks the scope anything.
    for (const Part &p : word.parts) {
        if (p.kind == Part::Kind::quoted)
            continue;
        if (p.kind != Part::Kind::text) {
            plain = false;
            break;
        }
        for (const QChar c : p.text) {
            const char16_t u = c.unicode();
            if (isPatternChar(u) || u == u'{' || u == u'~') {
                plain = false;
                break;
            }
        }
        if (!plain)
            break;
    }
    if (plain) {
        out.words.append(QList<Candidate>{literal(word.text)});
        return out;
    }

    Seq seq;
    QList<const Part *> slotParts;
    for (const Part &p : word.parts) {
        if (p.kind == Part::Kind::text || p.kind == Part::Kind::quoted) {
            const Tok::Kind kind = p.kind == Part::Kind::text ? Tok::active : Tok::inactive;
            for (const QChar c : p.text)
                seq.append(Tok{c.unicode(), kind, -1});
            continue;
        }
        // The number is the position in slotParts. Brace expansion copies the token with it, so
        // both results of {a,b}$x refer to slot 0.
        seq.append(Tok{0, Tok::slot, int(slotParts.size())});
        slotParts.append(&p);
    }
    bool quoted = false; // a quoted word is a word even when it comes out empty
    for (const Part &p : word.parts)
        quoted = quoted || p.kind == Part::Kind::quoted;

    const QList<Seq> braced = braces(seq, &out.tooMany);
    if (out.tooMany)
        return out;
    // Keeps the scope from being asked again for a slot that brace expansion has copied into
    // several words.
    QHash<int, QList<Candidate>> slotCache;
    for (const Seq &s : braced) {
        // A leading "~name" up to the first "/", all of it unquoted.
        QList<Candidate> heads{Candidate{}};
        // The single empty candidate above gives the later steps something to append to; `start`
        // moves past the tilde prefix once that is replaced. The check runs on each brace result,
        // so {~,/tmp}/x expands the tilde in its first word only.
        qsizetype start = 0;
        if (!s.isEmpty() && s.first().kind == Tok::active && s.first().c == u'~') {
            qsizetype end = 1;
            bool plainName = true;
            while (end < s.size() && !(s[end].kind != Tok::slot && s[end].c == u'/')) {
                // A quoted character or a slot in the name keeps the "~" as ordinary text, and the
                // sequence is then read from its beginning.
                plainName = plainName && s[end].kind == Tok::active;
                ++end;
            }
            if (plainName) {
                QString name;
                for (qsizetype i = 1; i < end; ++i)
                    name.append(QChar(s[i].c));
                std::optional<QList<Candidate>> home;
                if (name.isEmpty())
                    home = scope.variable(QStringLiteral("HOME"));
                else if (name == QLatin1String("+"))
                    home = scope.variable(QStringLiteral("PWD"));
                else if (name == QLatin1String("-"))
                    home = scope.variable(QStringLiteral("OLDPWD"));
                else if (const std::optional<QString> other = scope.homeOf(name))
                    home = QList<Candidate>{literal(*other)};
                heads.clear();
                if (!home) {
                    Candidate c;
                    appendUnknown(c);
                    heads.append(c);
                } else {
                    // The value goes in as inactive text, so a star in a home folder's name is
                    // escaped and does not become a pattern.
                    for (const Candidate &h : *home) {
                        Candidate c;
                        if (h.unknown || h.glob)
                            c = h;
                        else
                            appendText(c, h.text, false);
                        heads.append(c);
                    }
                }
                start = end;
            }
        }
        QList<Candidate> alternatives = heads;
        // Characters are gathered while their quoting stays the same, because appendText() takes
        // one flag for its whole text and must see a "[" together with its "]".
        QString run;
        bool runActive = true;
        auto flush = [&] {
            if (run.isEmpty())
                return;
            for (Candidate &c : alternatives)
                appendText(c, run, runActive);
            run.clear();
        };
        for (qsizetype i = start; i < s.size(); ++i) {
            const Tok &t = s[i];
            if (t.kind != Tok::slot) {
                const bool active = t.kind == Tok::active;
                if (active != runActive)
                    flush();
                runActive = active;
                run.append(QChar(t.c));
                continue;
            }
            flush();
            auto cached = slotCache.constFind(t.index);
            if (cached == slotCache.constEnd())
                cached = slotCache.insert(t.index, slotValues(*slotParts[t.index], scope));
            // This refers into the hash, where a later insert may move the entries, so it must not
            // be kept beyond this round.
            const QList<Candidate> &values = *cached;
            QList<Candidate> next;
            // With 10 alternatives and 7 values the product would be 70, over the limit of 64, so
            // the 10 stay and each gets one unknown marker for this slot.
            if (alternatives.size() * values.size() > kMaxAlternatives) {
                for (Candidate &c : alternatives)
                    appendUnknown(c);
                continue;
            }
            // Every text so far is paired with every value: 2 alternatives and 3 values make 6.
            for (const Candidate &a : alternatives) {
                for (const Candidate &v : values) {
                    Candidate c = a;
                    appendCandidate(c, v);
                    next.append(c);
                }
            }
            alternatives = next;
        }
        // The characters after the last slot are still in the run and would be lost without this.
        flush();
        // An unquoted expansion that comes out empty makes no word at all.
        if (!quoted && alternatives.size() == 1 && alternatives.first().text.isEmpty())
            continue;
        // When there are several alternatives an empty one stays among them, since the word may or
        // may not exist.
        out.words.append(alternatives);
    }
    return out;
}

} // namespace ShellExpand
