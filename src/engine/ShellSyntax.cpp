/*
 * Reads shell text by recursive descent into a flat list of items and here-documents, running
 * nothing. `parse` checks the text and starts a `Parser`, whose `lex` makes one token at a time
 * for the parse methods; these append items in reading order, with enter/leave and begin/end items
 * around what nests. Substitutions are read while their word is lexed, so their items stand before
 * the command that holds the word. Lexing depends on parser state, so a flag such as
 * `m_doubleBracket` must be set before the `advance` it should affect. The first failure ends all
 * reading, and `parse` then drops the items.
 */
#include "engine/ShellSyntax.h"

#include <QRegularExpression>

namespace ShellSyntax {

bool Redirect::writesFile() const
{
    if (op == QLatin1String(">&")) {
        // ">&2" and ">&-" duplicate or close a descriptor; ">&file" writes both streams to it.
        const QString &t = target.text;
        // A target such as $x cannot be told, so it counts as a file.
        if (!target.literal)
            return true;
        if (t == QLatin1String("-"))
            return false;
        // An empty target has no digits and counts as a file; "12" is a descriptor, "2a" a file.
        bool digits = !t.isEmpty();
        for (const QChar c : t)
            digits = digits && c.isDigit();
        return !digits;
    }
    // Compared in the spelling `lexOperator` hands out: ">>|" has become ">>" by now. "<>" stands
    // here and in `readsFile`, as it opens for both.
    return op == QLatin1String(">") || op == QLatin1String(">>") || op == QLatin1String(">|") ||
           op == QLatin1String(">!") || op == QLatin1String("&>") || op == QLatin1String("&>>") ||
           op == QLatin1String("<>");
}

bool Redirect::readsFile() const
{
    // Here-documents, here-strings and "<&" name no file to read.
    return op == QLatin1String("<") || op == QLatin1String("<>");
}

namespace {

// Bounds the recursion, and with it the call stack. In echo $(echo $(…)) a level costs three:
// `readDollar`, `nestedList` and `parseCommand`. The innermost command of 15 levels sits at 1 + 3
// × 15 = 46 and passes; a 16th level would need 49 and fails.
constexpr int kMaxDepth = 48;
// Counted in UTF-16 units, as QString does.
constexpr qsizetype kMaxLength = 100000;

enum class Tok { word, op, redirect, newline, end };

// The default is the end token, which is also what `lex` returns after a failure; loops that wait
// for another token stop on it.
struct Token {
    Tok type = Tok::end;
    Word word;
    // Keeps quotes and escapes, which `isAssignment` needs to tell a=1 from 'a=1'.
    QString raw; // the word as written
    QString op;
    // The number written before a redirection, 2 in "2>log"; -1 when none was written.
    int fd = -1;

    [[nodiscard]] bool isOp(const char *o) const { return type == Tok::op && op == QLatin1String(o); }
    // An unquoted word that the shell reads as a reserved word where a command starts.
    [[nodiscard]] bool isReserved(const char *w) const
    {
        return type == Tok::word && word.literal && !word.quoted && !word.glob && word.text == QLatin1String(w);
    }
    [[nodiscard]] bool isCaseEnd() const
    {
        return type == Tok::op && (op == QLatin1String(";;") || op == QLatin1String(";&") ||
                                   op == QLatin1String(";|") || op == QLatin1String(";;&"));
    }
};

// A here-document whose operator has been read while its body is still to come after the line
// break. `index` is its place in the list of here-documents.
struct PendingHeredoc {
    int index = -1;
    QString delimiter;
    bool stripTabs = false;
    // Quoting any part of the delimiter keeps the body from being expanded.
    bool quoted = false;
};

// What nested readers of one command share.
struct Shared {
    Parsed &out;
    // The next free pipeline number. Shared, so that pipelines inside backquotes, read by another
    // parser, get numbers of their own.
    int pipelines = 0;
};

struct Stop {
    QStringList words; // reserved words that end the list
    bool caseItem = false;
};

// A line break is not blank: it ends commands and starts here-document bodies, so it is a token.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// ASCII only, as the shell's names are; `QChar::isLetter` would let other alphabets in.
bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

Part textPart(Part::Kind kind, const QString &text)
{
    Part part;
    part.kind = kind;
    part.text = text;
    return part;
}

// Characters added to a word, as a part of their kind (merged with the last one of the same kind).
void addChars(Word &w, QStringView chars, Part::Kind kind)
{
    // Text and parts grow together. a'b'c gives the text abc and three parts: a, quoted b, c.
    // 'b''c' gives one quoted part bc.
    w.text.append(chars);
    if (!w.parts.isEmpty() && w.parts.last().kind == kind)
        w.parts.last().text.append(chars);
    else
        w.parts.append(textPart(kind, chars.toString()));
}

void addChar(Word &w, QChar c, Part::Kind kind)
{
    addChars(w, QStringView(&c, 1), kind);
}

// A part that makes the word non-literal; `raw` is the expansion as written.
Part &addExpansion(Word &w, QStringView raw, Part::Kind kind, bool inQuotes)
{
    // The expansion goes into the text as written, so the text of a word that is not literal is
    // not what the program will get. A parameter's part starts without text, for the caller to
    // fill in the name. The reference returned holds until the next part is added.
    w.literal = false;
    w.text.append(raw);
    Part part;
    part.kind = kind;
    part.text = kind == Part::Kind::parameter ? QString() : raw.toString();
    part.inQuotes = inQuotes;
    w.parts.append(part);
    return w.parts.last();
}

// -1 for anything that is no hexadecimal digit. Callers reading a smaller base must still compare
// the value with it.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

class Parser;

// One more level of anything that nests (substitutions, quotes inside expansions, arithmetic,
// parameters, commands); over the limit the text cannot be read.
class Deeper {
public:
    explicit Deeper(Parser &parser);
    ~Deeper();
    Deeper(const Deeper &) = delete;
    Deeper &operator=(const Deeper &) = delete;
    // To be asked right after construction: when false, the failure is already recorded and the
    // caller just returns.
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    Parser &m_parser;
    bool m_ok;
};

// Works with one token of look-ahead: `m_tok` is the current token and `m_pos` stands just behind
// it. A parse method starts with `m_tok` on its first token and leaves it on the first token that
// is not its own. The readers called from `lexWord` work on `m_pos` alone, and `nestedList` puts
// `m_tok` back when it is done.
class Parser {
    friend class Deeper;

public:
    // `depth` carries the nesting of the outer parser on, so a change of parser does not start the
    // count anew.
    Parser(QString text, Shared &shared, int depth)
        : m_s(std::move(text))
        , m_shared(shared)
        , m_depth(depth)
    {
    }

    [[nodiscard]] bool failed() const { return m_failed; }

    // The whole text as a list of commands.
    bool program()
    {
        // Loads the first token; `parseList` expects one to be there.
        advance();
        parseList(Stop{});
        if (m_failed)
            return false;
        // `parseList` also stops at a ")" or ";;" that nobody opened, which is caught here.
        if (m_tok.type != Tok::end)
            return fail(QStringLiteral("unexpected %1").arg(describe()));
        // The text ended on the operator's own line, so no line break ever led to the body.
        if (!m_pending.isEmpty())
            return fail(QStringLiteral("here-document without its end line"));
        return true;
    }

    // A here-document's body as the shell expands it: only substitutions and parameters.
    bool expansionsOnly(bool *found)
    {
        while (!atEnd() && !m_failed) {
            const QChar c = ch();
            if (c == QLatin1Char('\\')) {
                // Skips the escaped character as well, so \$x is no expansion. The position may
                // pass the end by one, which `atEnd` allows for.
                m_pos += 2;
            } else if (c == QLatin1Char('$')) {
                // The word is thrown away. What counts is its literal flag, which a lone "$"
                // leaves set, and the items that a substitution inside adds to the shared list.
                Word scratch;
                readDollar(scratch, true);
                if (!scratch.literal)
                    *found = true;
            } else if (c == QLatin1Char('`')) {
                Word scratch;
                readBacktick(scratch, true);
                *found = true;
            } else {
                ++m_pos;
            }
        }
        return !m_failed;
    }

    // The message of the first failure; an outer parser puts its own context before it.
    QString error;

private:
    const QString m_s;
    qsizetype m_pos = 0;
    Shared &m_shared;
    int m_depth = 0;
    Token m_tok;
    bool m_failed = false;
    // While set, `<`, `>`, `&`, `|` and parentheses are ordinary characters of a word.
    bool m_doubleBracket = false;
    // Whether the command being read gets its input from a pipe. A group passes this on: in a | {
    // b; c; } both b and c count as piped, though each has its own pipeline number and stage 0.
    bool m_piped = false;
    int m_pipeline = -1;
    int m_stage = 0;
    // Filled by `parseRedirect` and emptied at the next line break by `readHeredocBodies`.
    QList<PendingHeredoc> m_pending;
    int m_lastSimple = -1; // the item of the simple command just read, -1 after any other

    // Keeps the first message, since later ones only follow from it. The end token and the
    // position at the end of the text make the reading loops stop without a check of their own.
    // Returns false so that a caller can return it directly.
    bool fail(const QString &why)
    {
        if (!m_failed) {
            m_failed = true;
            error = why;
        }
        m_tok = Token{};
        m_pos = m_s.size();
        return false;
    }

    [[nodiscard]] bool atEnd() const { return m_pos >= m_s.size(); }
    [[nodiscard]] QChar ch(qsizetype offset = 0) const
    {
        // Past the end this is a null character, so looking ahead needs no bounds check. It cannot
        // be mistaken for text, because `parse` refuses NUL.
        return m_pos + offset < m_s.size() ? m_s.at(m_pos + offset) : QChar();
    }

    [[nodiscard]] QString describe() const
    {
        switch (m_tok.type) {
        case Tok::word:
            return QStringLiteral("word \"%1\"").arg(m_tok.raw);
        case Tok::op:
        case Tok::redirect:
            return QStringLiteral("\"%1\"").arg(m_tok.op);
        case Tok::newline:
            return QStringLiteral("line break");
        case Tok::end:
            break;
        }
        return QStringLiteral("end");
    }

    void emitItem(Item::Kind kind, const QString &name = QString())
    {
        Item item;
        item.kind = kind;
        item.name = name;
        m_shared.out.items.append(item);
    }

    void emitCommand(const Simple &command)
    {
        Item item;
        item.command = command;
        m_shared.out.items.append(item);
    }

    // ---- reading tokens ----

    void advance() { m_tok = lex(); }

    // Passing a line break is not just skipping: `lex` reads the waiting here-document bodies as
    // it makes that token.
    void skipNewlines()
    {
        while (m_tok.type == Tok::newline)
            advance();
    }

    Token lex()
    {
        Token t;
        if (m_failed)
            return t;
        for (;;) {
            while (!atEnd()) {
                if (isBlank(ch())) {
                    ++m_pos;
                } else if (ch() == QLatin1Char('\\') && ch(1) == QLatin1Char('\n')) {
                    // A backslash before a line break joins the lines, so neither becomes a token.
                    m_pos += 2;
                } else {
                    break;
                }
            }
            if (atEnd())
                return t;
            // A "#" starts a comment only here, at the start of a token; in a#b `lexWord` takes it
            // as a plain character. The line break after the comment is left for the code below.
            if (ch() != QLatin1Char('#'))
                break;
            while (!atEnd() && ch() != QLatin1Char('\n'))
                ++m_pos;
        }
        const QChar c = ch();
        if (c == QLatin1Char('\n')) {
            ++m_pos;
            // The bodies begin right behind this line break and must be taken before the next
            // token, or their lines would be read as commands.
            readHeredocBodies();
            t.type = m_failed ? Tok::end : Tok::newline;
            return t;
        }
        if (c == QLatin1Char(';')) {
            t.type = Tok::op;
            // Longest first, or ";;&" would be read as ";" and two more tokens. This comes before
            // the test for [[, so ";" ends a word there too.
            for (const char *o : {";;&", ";;", ";&", ";|", ";"}) {
                if (m_s.mid(m_pos, qsizetype(qstrlen(o))) == QLatin1String(o)) {
                    t.op = QLatin1String(o);
                    break;
                }
            }
            m_pos += t.op.size();
            return t;
        }
        if (!m_doubleBracket) {
            // Tested before the operators: otherwise "<(" would become a redirection followed by a
            // parenthesis.
            if ((c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('=')) && ch(1) == QLatin1Char('('))
                return lexWord();
            if (c == QLatin1Char('&') || c == QLatin1Char('|') || c == QLatin1Char('(') || c == QLatin1Char(')') ||
                c == QLatin1Char('<') || c == QLatin1Char('>'))
                return lexOperator(-1);
            // Digits are a descriptor only when "<" or ">" touches them: 2>log is one redirection,
            // while in 2 >log and 2file the digits belong to a word. In 2>(cmd) the 2 is a word as
            // well, and the process substitution follows.
            if (c.isDigit()) {
                qsizetype end = m_pos;
                while (end < m_s.size() && m_s.at(end).isDigit())
                    ++end;
                if (end < m_s.size() && (m_s.at(end) == QLatin1Char('<') || m_s.at(end) == QLatin1Char('>')) &&
                    !(end + 1 < m_s.size() && m_s.at(end + 1) == QLatin1Char('('))) {
                    const int fd = m_s.mid(m_pos, end - m_pos).toInt();
                    m_pos = end;
                    return lexOperator(fd);
                }
            }
        }
        return lexWord();
    }

    Token lexOperator(int fd)
    {
        static const char *const ops[] = {
            // longest first
            "&>>", "&>|", "&>!", ">>|", ">>!", ">>&", ">&|", ">&!", "<<<", "<<-", "&&", "&>", "&|", "&!", "||",
            "|&",  ">>",  ">&",  ">|",  ">!",  "<<",  "<>",  "<&",  "&",   "|",   "(",  ")",  "<",  ">",
        };
        Token t;
        for (const char *o : ops) {
            const QLatin1String op(o);
            if (m_s.mid(m_pos, op.size()) != op)
                continue;
            m_pos += op.size();
            QString name = op;
            // Spellings that mean the same to the judge.
            if (name == QLatin1String("&>|") || name == QLatin1String("&>!"))
                name = QStringLiteral("&>");
            else if (name == QLatin1String(">>|") || name == QLatin1String(">>!"))
                name = QStringLiteral(">>");
            else if (name == QLatin1String(">>&"))
                name = QStringLiteral("&>>");
            else if (name == QLatin1String(">&|") || name == QLatin1String(">&!"))
                name = QStringLiteral("&>");
            else if (name == QLatin1String("&|") || name == QLatin1String("&!"))
                name = QStringLiteral("&");
            // Decided by the characters of the name, so "&>" is a redirection and "&" is not.
            const bool redirect = name.contains(QLatin1Char('<')) || name.contains(QLatin1Char('>'));
            if (fd >= 0 && !redirect)
                break;
            t.type = redirect ? Tok::redirect : Tok::op;
            t.op = name;
            t.fd = fd;
            return t;
        }
        fail(QStringLiteral("unknown operator"));
        return Token{};
    }

    [[nodiscard]] bool isSeparator(QChar c) const
    {
        if (isBlank(c) || c == QLatin1Char('\n') || c == QLatin1Char(';'))
            return true;
        // Inside [[ ]] only blanks, line breaks and ";" part words: a&&b without blanks is a
        // single word there.
        if (m_doubleBracket)
            return false;
        return c == QLatin1Char('&') || c == QLatin1Char('|') || c == QLatin1Char('(') || c == QLatin1Char(')') ||
               c == QLatin1Char('<') || c == QLatin1Char('>');
    }

    // Collects one word up to an unquoted separator. Quotes and expansions are taken whole by
    // their readers, so a blank or ";" inside them does not end the word. Along the way it notes
    // what keeps the word from being known: expansions clear `literal`, patterns and brace lists
    // set `glob`.
    Token lexWord()
    {
        Token t;
        t.type = Tok::word;
        const qsizetype start = m_pos;
        Word &w = t.word;
        // Open while all text so far is certain. `literalPrefix` then follows the length of the
        // text and stops at the first expansion or pattern character: src/$x/a has a prefix of 4.
        bool prefixOpen = true;
        // A brace list is known only at its "}": {a,b} and {1..3} set `glob`, {a} has no comma or
        // ".." and stays plain.
        bool braceOpen = false;
        bool braceList = false;
        bool bracket = false;
        auto plain = [&](QChar c, Part::Kind kind) {
            addChar(w, c, kind);
            if (prefixOpen)
                w.literalPrefix = w.text.size();
        };
        auto closePrefix = [&] { prefixOpen = false; };

        if ((ch() == QLatin1Char('<') || ch() == QLatin1Char('>') || ch() == QLatin1Char('=')) &&
            ch(1) == QLatin1Char('(')) {
            // `nestedList` leaves the position just behind the ")", so the text taken next runs
            // from "<(" to there.
            m_pos += 2;
            nestedList();
            w.processSubstitution = true;
            addExpansion(w, QStringView(m_s).mid(start, m_pos - start), Part::Kind::other, false);
            closePrefix();
        } else if (ch() == QLatin1Char('~')) {
            // Only a flag. The "~" itself is added by the loop below, and a quoted one does not
            // come here because the word then starts with the quote.
            w.tilde = true;
        } else if (ch() == QLatin1Char('=') && isNameChar(ch(1))) {
            // "=name" is the path of the command name in the Z shell.
            addExpansion(w, u"=", Part::Kind::other, false);
            ++m_pos;
            closePrefix();
        }

        while (!atEnd() && !m_failed) {
            const QChar c = ch();
            if (isSeparator(c))
                break;
            if (c == QLatin1Char('\\')) {
                // Joined lines leave nothing in the word, and the word goes on.
                if (ch(1) == QLatin1Char('\n')) {
                    m_pos += 2;
                    continue;
                }
                // A backslash at the very end has nothing to escape and stands for itself.
                if (m_pos + 1 >= m_s.size()) {
                    ++m_pos;
                    plain(c, Part::Kind::text);
                    continue;
                }
                // The escaped character becomes a quoted part, so \* does not set `glob`.
                w.quoted = true;
                plain(ch(1), Part::Kind::quoted);
                m_pos += 2;
            } else if (c == QLatin1Char('\'')) {
                const qsizetype close = m_s.indexOf(QLatin1Char('\''), m_pos + 1);
                if (close < 0) {
                    fail(QStringLiteral("unterminated single quote"));
                    break;
                }
                w.quoted = true;
                addChars(w, QStringView(m_s).mid(m_pos + 1, close - m_pos - 1), Part::Kind::quoted);
                if (w.parts.isEmpty() || w.parts.last().kind != Part::Kind::quoted)
                    w.parts.append(textPart(Part::Kind::quoted, QString())); // '' is a word of its own
                if (prefixOpen)
                    w.literalPrefix = w.text.size();
                m_pos = close + 1;
            } else if (c == QLatin1Char('"')) {
                // The prefix flag goes along by reference: an expansion inside the quotes must end
                // the prefix of the whole word.
                readDoubleQuoted(w, prefixOpen);
            } else if (c == QLatin1Char('$')) {
                readDollarInWord(w, prefixOpen);
            } else if (c == QLatin1Char('`')) {
                readBacktick(w, false);
                closePrefix();
            } else {
                // The prefix is closed before the character is added, so a*.c has a prefix of 1
                // and the "*" is not counted.
                if (c == QLatin1Char('*') || c == QLatin1Char('?')) {
                    w.glob = true;
                    closePrefix();
                } else if (c == QLatin1Char('[')) {
                    // Only noted for now, because "[" alone is the name of the test command. The
                    // whole word decides after the loop.
                    bracket = true;
                    closePrefix();
                } else if (c == QLatin1Char('{')) {
                    braceOpen = true;
                } else if (braceOpen &&
                           (c == QLatin1Char(',') || (c == QLatin1Char('.') && ch(1) == QLatin1Char('.')))) {
                    braceList = true;
                } else if (c == QLatin1Char('}') && braceOpen && braceList) {
                    w.glob = true;
                    closePrefix();
                }
                plain(c, Part::Kind::text);
                ++m_pos;
            }
        }
        if (bracket && !m_doubleBracket && w.text != QLatin1String("[") && w.text != QLatin1String("[["))
            w.glob = true;
        // In x{a,b}.c the prefix has grown to 5 (x{a,b) before "}" closed it; the cut brings it
        // back to 1, the x.
        if (w.glob && w.literalPrefix > 0) {
            // A brace list opens before the character that told it apart: cut the prefix there.
            const qsizetype brace = w.text.left(w.literalPrefix).indexOf(QLatin1Char('{'));
            if (brace >= 0 && braceList)
                w.literalPrefix = brace;
        }
        t.raw = m_s.mid(start, m_pos - start);
        return t;
    }

    // "…" with its expansions; the position is on the opening quote.
    void readDoubleQuoted(Word &w, bool &prefixOpen)
    {
        const Deeper deeper(*this);
        if (!deeper.ok())
            return;
        // Set even for empty quotes, so "" and a quoted reserved word are told apart from unquoted
        // text.
        w.quoted = true;
        if (w.parts.isEmpty() || w.parts.last().kind != Part::Kind::quoted)
            w.parts.append(textPart(Part::Kind::quoted, QString())); // "" is a word of its own
        ++m_pos;
        while (!m_failed) {
            if (atEnd()) {
                fail(QStringLiteral("unterminated double quote"));
                return;
            }
            const QChar c = ch();
            if (c == QLatin1Char('"')) {
                ++m_pos;
                return;
            }
            if (c == QLatin1Char('\\')) {
                const QChar n = ch(1);
                if (n == QLatin1Char('\n')) {
                    m_pos += 2;
                    continue;
                }
                if (n == QLatin1Char('$') || n == QLatin1Char('`') || n == QLatin1Char('"') || n == QLatin1Char('\\')) {
                    addChar(w, n, Part::Kind::quoted);
                    m_pos += 2;
                } else {
                    addChar(w, c, Part::Kind::quoted);
                    ++m_pos;
                }
            } else if (c == QLatin1Char('$')) {
                const bool wasLiteral = w.literal;
                readDollar(w, true);
                // A "$" that starts no expansion is plain text and the prefix goes on: "5$ a" is
                // certain to its end. A real expansion has cleared `literal`, and the prefix stops
                // before it.
                if (w.literal && wasLiteral) {
                    if (prefixOpen)
                        w.literalPrefix = w.text.size();
                } else {
                    prefixOpen = false;
                }
                continue;
            } else if (c == QLatin1Char('`')) {
                readBacktick(w, true);
                prefixOpen = false;
                continue;
            } else {
                addChar(w, c, Part::Kind::quoted);
                ++m_pos;
            }
            if (prefixOpen)
                w.literalPrefix = w.text.size();
        }
    }

    // The same prefix rule outside quotes. A $'…' string without NUL keeps the word literal, so
    // $'a'b has a prefix of 2.
    void readDollarInWord(Word &w, bool &prefixOpen)
    {
        const bool wasLiteral = w.literal;
        readDollar(w, false);
        if (w.literal && wasLiteral) {
            if (prefixOpen)
                w.literalPrefix = w.text.size();
        } else {
            prefixOpen = false;
        }
    }

    // One "$" form; the position is on the "$". Expansions make the word non-literal.
    void readDollar(Word &w, bool inDoubleQuotes)
    {
        const Deeper deeper(*this);
        if (!deeper.ok())
            return;
        const qsizetype start = m_pos;
        const QChar n = ch(1);
        // Takes the text from the "$" to the current position, so each branch must move `m_pos`
        // past its form before the call.
        auto expansion = [&](Part::Kind kind = Part::Kind::other) -> Part & {
            return addExpansion(w, QStringView(m_s).mid(start, m_pos - start), kind, inDoubleQuotes);
        };
        // Inside double quotes $' is a dollar sign and an apostrophe, so this form is read outside
        // them only.
        if (!inDoubleQuotes && n == QLatin1Char('\'')) {
            m_pos += 2;
            readAnsiC(w);
            return;
        }
        if (!inDoubleQuotes && n == QLatin1Char('"')) {
            ++m_pos;
            // A throwaway flag: the prefix of the word is brought up to date by `readDollarInWord`
            // after the return.
            bool open = false;
            readDoubleQuoted(w, open);
            return;
        }
        // Must come before the test for "$(", or arithmetic would be read as commands. A
        // substitution that begins with a subshell needs a blank, $( (a) ); written together it is
        // taken for arithmetic.
        if (n == QLatin1Char('(') && ch(2) == QLatin1Char('(')) {
            m_pos += 3;
            scanArithmetic();
            expansion();
            return;
        }
        if (n == QLatin1Char('(')) {
            m_pos += 2;
            // Remembers where the items of the substitution begin. For $(pwd) at the start of the
            // list they are enterSubshell, the command and leaveSubshell, so `firstItem` is 0 and
            // `endItem`, one past the last, is 3.
            const int first = int(m_shared.out.items.size());
            nestedList();
            if (m_failed)
                return;
            Part &part = expansion(Part::Kind::substitution);
            part.firstItem = first;
            part.endItem = int(m_shared.out.items.size());
            return;
        }
        if (n == QLatin1Char('{')) {
            m_pos += 2;
            scanBraceParameter(inDoubleQuotes);
            if (m_failed)
                return;
            // The inside without "${" and "}": for ${HOME} at 0 the position is 7, and 7 - 0 - 3 =
            // 4 characters from index 2 are HOME.
            braceParameter(expansion, QStringView(m_s).mid(start + 2, m_pos - start - 3));
            return;
        }
        if (n == QLatin1Char('[')) {
            const qsizetype close = m_s.indexOf(QLatin1Char(']'), m_pos + 2);
            if (close < 0) {
                fail(QStringLiteral("unterminated $["));
                return;
            }
            m_pos = close + 1;
            expansion();
            return;
        }
        if (isNameStart(n)) {
            // Passes the "$" and the first letter of the name, which has been tested already. In
            // $HOME/x the loop stops at "/" and the part gets HOME.
            m_pos += 2;
            while (!atEnd() && isNameChar(ch()))
                ++m_pos;
            expansion(Part::Kind::parameter).text = m_s.mid(start + 1, m_pos - start - 1);
            return;
        }
        // One character only: $12 is $1 followed by a plain 2. These get no parameter part, so no
        // name is looked up for them.
        if (n.isDigit() || (!n.isNull() && QStringLiteral("@*#?$!-").contains(n))) {
            m_pos += 2;
            expansion();
            return;
        }
        // A "$" before anything else, or at the end, is just a dollar sign and the word stays
        // literal.
        addChar(w, QLatin1Char('$'), inDoubleQuotes ? Part::Kind::quoted : Part::Kind::text);
        ++m_pos;
    }

    // ${name}, ${name:-word} and ${name-word} with a plain word name a parameter; any other
    // form is an expansion the judge does not follow.
    template <typename Expansion>
    static void braceParameter(Expansion &expansion, QStringView inside)
    {
        qsizetype i = 0;
        // Turns away forms that do not begin with a name, such as ${#x}, ${!x} and ${1}.
        if (inside.isEmpty() || !isNameStart(inside.at(0))) {
            expansion();
            return;
        }
        while (i < inside.size() && isNameChar(inside.at(i)))
            ++i;
        const QStringView name = inside.left(i);
        QStringView rest = inside.mid(i);
        // ${name[@]}, ${name[1]}: an element of an array stands for any of its values.
        if (rest.startsWith(u'[')) {
            const qsizetype close = rest.indexOf(u']');
            // An index that holds an expansion of its own is not followed, and neither is one
            // without its "]".
            if (close < 0 || rest.mid(1, close - 1).contains(u'$') || rest.mid(1, close - 1).contains(u'`')) {
                expansion();
                return;
            }
            rest = rest.mid(close + 1);
        }
        if (rest.isEmpty()) {
            expansion(Part::Kind::parameter).text = name.toString();
            return;
        }
        // For ${d:-out} the rest is ":-out", so 2 characters are cut and the fallback is "out".
        // Other operators, as in ${x%.c} or ${x:=y}, give 0 and end as an unfollowed expansion.
        const qsizetype op = rest.startsWith(u":-") ? 2 : rest.startsWith(u'-') ? 1 : 0;
        const QStringView word = rest.mid(op);
        // An empty word passes: ${d:-} has a fallback, and it is the empty text.
        bool plainWord = op > 0;
        for (const QChar c : word) {
            if (c == u'$' || c == u'`' || c == u'\'' || c == u'"' || c == u'\\' || c == u'{' || c == u'}' ||
                c == u'*' || c == u'?' || c == u'[' || c == u'~')
                plainWord = false;
        }
        if (!plainWord) {
            expansion();
            return;
        }
        Part &part = expansion(Part::Kind::parameter);
        part.text = name.toString();
        part.hasFallback = true;
        part.fallback = word.toString();
    }

    // $'…' with its escapes; the position is just after the opening quote.
    void readAnsiC(Word &w)
    {
        w.quoted = true;
        if (w.parts.isEmpty() || w.parts.last().kind != Part::Kind::quoted)
            w.parts.append(textPart(Part::Kind::quoted, QString()));
        while (!m_failed) {
            if (atEnd()) {
                fail(QStringLiteral("unterminated $'"));
                return;
            }
            const QChar c = ch();
            if (c == QLatin1Char('\'')) {
                ++m_pos;
                return;
            }
            if (c != QLatin1Char('\\')) {
                addChar(w, c, Part::Kind::quoted);
                ++m_pos;
                continue;
            }
            const QChar e = ch(1);
            // Backslash and letter are passed first, so `number` starts at the first digit.
            m_pos += 2;
            // Reads up to `maxDigits` digits and stops early at a character outside the base. In
            // \x41B two digits give 0x41, the letter A, and the B stays text. Eight hexadecimal
            // digits just fit the 32 bits of `value`.
            auto number = [&](int base, int maxDigits, uint first) {
                uint value = first;
                for (int i = 0; i < maxDigits && !atEnd(); ++i) {
                    const int d = hexValue(ch());
                    if (d < 0 || d >= base)
                        break;
                    value = value * uint(base) + uint(d);
                    ++m_pos;
                }
                return value;
            };
            uint code = 0;
            switch (e.unicode()) {
            case 'a':
                code = 7;
                break;
            case 'b':
                code = 8;
                break;
            case 'e':
            case 'E':
                code = 27;
                break;
            case 'f':
                code = 12;
                break;
            case 'n':
                code = 10;
                break;
            case 'r':
                code = 13;
                break;
            case 't':
                code = 9;
                break;
            case 'v':
                code = 11;
                break;
            case 'x':
                code = number(16, 2, 0);
                break;
            case 'u':
                code = number(16, 4, 0);
                break;
            case 'U':
                code = number(16, 8, 0);
                break;
            case 'c':
                // Keeps the low five bits: \cA is 65 & 31 = 1.
                code = uint(ch().unicode()) & 0x1f;
                ++m_pos;
                break;
            default:
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    // The first digit is already in `e`, so two more may follow: \101 goes 1, then
                    // 1 × 8 + 0 = 8, then 8 × 8 + 1 = 65, the letter A.
                    code = number(8, 2, uint(e.unicode() - '0'));
                } else {
                    // \\ \' \" \? and anything else stand for themselves
                    code = e.unicode();
                    // An unknown escape keeps its backslash: \q gives both characters.
                    if (!(e == QLatin1Char('\\') || e == QLatin1Char('\'') || e == QLatin1Char('"') ||
                          e == QLatin1Char('?')))
                        addChar(w, QLatin1Char('\\'), Part::Kind::quoted);
                }
                break;
            }
            if (code == 0 || code > 0x10FFFF) {
                // A NUL ends the word where the shell reads it; what that leaves is not plain.
                addExpansion(w, u"", Part::Kind::other, false);
                continue;
            }
            const char32_t point = char32_t(code);
            // Goes through UCS-4 because a code above 0xFFFF takes two QChars.
            addChars(w, QString::fromUcs4(&point, 1), Part::Kind::quoted);
        }
    }

    // $((…)) and ((…)): the position is just after the opening parentheses.
    void scanArithmetic()
    {
        const Deeper deeper(*this);
        if (!deeper.ok())
            return;
        // Counts the parentheses inside, so in $(( (1+2)*3 )) the first ")" only closes the group.
        // At depth 0 the end must be two of them side by side.
        int depth = 0;
        while (!m_failed) {
            if (atEnd()) {
                fail(QStringLiteral("unterminated arithmetic"));
                return;
            }
            const QChar c = ch();
            if (c == QLatin1Char('(')) {
                ++depth;
                ++m_pos;
            } else if (c == QLatin1Char(')')) {
                if (depth == 0) {
                    if (ch(1) != QLatin1Char(')')) {
                        fail(QStringLiteral("unbalanced arithmetic"));
                        return;
                    }
                    m_pos += 2;
                    return;
                }
                --depth;
                ++m_pos;
            } else {
                // Substitutions in here are commands the shell runs, so they are read and leave
                // their items. The argument makes an apostrophe an ordinary character.
                skipQuotedOrExpansion(true);
            }
        }
    }

    // ${…}: the position is just after "${".
    void scanBraceParameter(bool inDoubleQuotes)
    {
        const Deeper deeper(*this);
        if (!deeper.ok())
            return;
        // Plain braces inside are counted: in ${a:-{b}} the first "}" closes the inner "{" and the
        // second ends the expansion.
        int depth = 0;
        while (!m_failed) {
            if (atEnd()) {
                fail(QStringLiteral("unterminated ${"));
                return;
            }
            const QChar c = ch();
            if (c == QLatin1Char('}')) {
                ++m_pos;
                if (depth == 0)
                    return;
                --depth;
            } else if (c == QLatin1Char('{')) {
                ++depth;
                // Outside double quotes, single quotes hide a brace, as in ${x:-'}'}. Inside
                // double quotes the apostrophe is ordinary and goes to the last branch.
                ++m_pos;
            } else if (c == QLatin1Char('\'') && !inDoubleQuotes) {
                const qsizetype close = m_s.indexOf(QLatin1Char('\''), m_pos + 1);
                if (close < 0) {
                    fail(QStringLiteral("unterminated single quote"));
                    return;
                }
                m_pos = close + 1;
            } else {
                skipQuotedOrExpansion(inDoubleQuotes);
            }
        }
    }

    // One character of an expansion's inside, or a nested quote or expansion there.
    void skipQuotedOrExpansion(bool inDoubleQuotes)
    {
        // Takes the text, which nobody needs; the caller moves on by `m_pos`. The commands of a
        // substitution, as in ${x:-$(cmd)}, still reach the shared item list.
        Word scratch;
        const QChar c = ch();
        if (c == QLatin1Char('\\')) {
            m_pos += 2;
        } else if (c == QLatin1Char('"')) {
            bool open = false;
            readDoubleQuoted(scratch, open);
        } else if (c == QLatin1Char('\'') && !inDoubleQuotes) {
            const qsizetype close = m_s.indexOf(QLatin1Char('\''), m_pos + 1);
            if (close < 0) {
                fail(QStringLiteral("unterminated single quote"));
                return;
            }
            m_pos = close + 1;
        } else if (c == QLatin1Char('$')) {
            readDollar(scratch, true);
        } else if (c == QLatin1Char('`')) {
            readBacktick(scratch, true);
        } else {
            ++m_pos;
        }
    }

    // `…`: the old command substitution; its inside is read as a command of its own.
    void readBacktick(Word &w, bool inQuotes)
    {
        const Deeper deeper(*this);
        if (!deeper.ok())
            return;
        const qsizetype start = m_pos;
        ++m_pos;
        QString inner;
        for (;;) {
            if (atEnd()) {
                fail(QStringLiteral("unterminated backquote"));
                return;
            }
            const QChar c = ch();
            if (c == QLatin1Char('`')) {
                ++m_pos;
                break;
            }
            // Only these three lose their backslash here; others are left for the inner reading.
            // So a nested \`date\` arrives inside as `date`, a substitution of its own.
            if (c == QLatin1Char('\\') &&
                (ch(1) == QLatin1Char('`') || ch(1) == QLatin1Char('\\') || ch(1) == QLatin1Char('$'))) {
                inner.append(ch(1));
                m_pos += 2;
                continue;
            }
            inner.append(c);
            ++m_pos;
        }
        const int first = int(m_shared.out.items.size());
        emitItem(Item::Kind::enterSubshell);
        // The unescaped inside is no longer a piece of `m_s`, so it needs its own parser. That one
        // writes to the same item list, between the enter and leave items, and starts outside any
        // pipe or [[.
        Parser sub(inner, m_shared, m_depth + 1);
        if (!sub.program()) {
            fail(QStringLiteral("inside backquotes: ") + sub.error);
            return;
        }
        emitItem(Item::Kind::leaveSubshell);
        Part &part = addExpansion(w, QStringView(m_s).mid(start, m_pos - start), Part::Kind::substitution, inQuotes);
        part.firstItem = first;
        part.endItem = int(m_shared.out.items.size());
    }

    // $(…), <(…), >(…), =(…): a list read from this same text up to its ")".
    void nestedList()
    {
        if (++m_depth > kMaxDepth) {
            fail(QStringLiteral("nested too deeply"));
            return;
        }
        // Runs in the middle of lexing a word, while the outer methods still rely on the current
        // token and pipeline state. These are put aside, since reading the list overwrites them.
        // `[[` mode is off meanwhile, so that the pipe in [[ $(a | b) ]] is an operator.
        const Token saved = m_tok;
        const bool savedBracket = m_doubleBracket;
        const bool savedPiped = m_piped;
        const int savedPipeline = m_pipeline;
        const int savedStage = m_stage;
        m_doubleBracket = false;
        m_piped = false;
        m_pipeline = -1;
        m_stage = 0;
        emitItem(Item::Kind::enterSubshell);
        advance();
        parseList(Stop{});
        // The ")" is the current token and `m_pos` stands right behind it. There must be no
        // `advance` past it: the outer word goes on from here, as in $(a)b.
        if (!m_failed && !m_tok.isOp(")"))
            fail(QStringLiteral("substitution without its \")\""));
        if (m_failed)
            return;
        emitItem(Item::Kind::leaveSubshell);
        m_tok = saved;
        m_doubleBracket = savedBracket;
        m_piped = savedPiped;
        m_pipeline = savedPipeline;
        m_stage = savedStage;
        --m_depth;
    }

    void readHeredocBodies()
    {
        // Taken out in one go, so each body is read once. Bodies follow in the order of their
        // operators: after cat <<A <<B the text up to A comes first.
        const QList<PendingHeredoc> pending = std::exchange(m_pending, {});
        for (const PendingHeredoc &p : pending) {
            QString body;
            bool found = false;
            while (!atEnd()) {
                qsizetype lineEnd = m_s.indexOf(QLatin1Char('\n'), m_pos);
                const bool lastLine = lineEnd < 0;
                // The last line may lack a line break and still be the end line.
                if (lastLine)
                    lineEnd = m_s.size();
                QString line = m_s.mid(m_pos, lineEnd - m_pos);
                m_pos = lastLine ? m_s.size() : lineEnd + 1;
                // With "<<-" leading tabs go from the body lines and from the end line alike, so
                // an indented delimiter is found.
                if (p.stripTabs) {
                    qsizetype tabs = 0;
                    while (tabs < line.size() && line.at(tabs) == QLatin1Char('\t'))
                        ++tabs;
                    line.remove(0, tabs);
                }
                if (line == p.delimiter) {
                    found = true;
                    break;
                }
                body += line;
                if (!lastLine)
                    body += QLatin1Char('\n');
            }
            if (!found) {
                fail(QStringLiteral("here-document without its end line"));
                return;
            }
            // Reading the body can add here-documents of its own substitutions to the list:
            // the entry is written by its index once that is done, never through a reference
            // taken before.
            bool literal = true;
            // A quoted delimiter leaves the body as it is, and "$(" in it is plain text. Otherwise
            // the shell runs the substitutions in the body, so a second parser reads them into the
            // shared items.
            if (!p.quoted) {
                const Deeper deeper(*this);
                if (!deeper.ok())
                    return;
                Parser sub(body, m_shared, m_depth);
                bool expands = false;
                if (!sub.expansionsOnly(&expands)) {
                    fail(QStringLiteral("inside a here-document: ") + sub.error);
                    return;
                }
                literal = !expands;
            }
            Heredoc &doc = m_shared.out.heredocs[p.index];
            doc.body = body;
            doc.literal = literal;
        }
    }

    // ---- reading commands ----

    [[nodiscard]] bool atListEnd(const Stop &stop) const
    {
        // These end a list whatever opened it. Whether the token fits is checked by the caller,
        // which expects its own closing word or sign.
        if (m_tok.type == Tok::end || m_tok.isOp(")") || m_tok.isCaseEnd())
            return true;
        for (const QString &w : stop.words) {
            // Asked only where a command may start. In "echo done" the second word is taken by
            // `parseSimple` and does not end the loop body.
            if (m_tok.isReserved(w.toLatin1().constData()))
                return true;
        }
        return false;
    }

    void parseList(const Stop &stop)
    {
        while (!m_failed) {
            skipNewlines();
            if (atListEnd(stop))
                return;
            parseAndOr();
            if (m_failed)
                return;
            if (m_tok.isOp(";") || m_tok.isOp("&")) {
                advance();
                continue;
            }
            if (m_tok.type == Tok::newline)
                continue;
            // After a command without a separator only the end of the list may follow; (a) b is
            // refused.
            if (atListEnd(stop))
                return;
            fail(QStringLiteral("unexpected %1").arg(describe()));
        }
    }

    void parseAndOr()
    {
        parsePipeline();
        while (!m_failed && (m_tok.isOp("&&") || m_tok.isOp("||"))) {
            // Must run before `advance`: it looks at the current "&&", and lexing the next word
            // may read a substitution that changes `m_lastSimple`.
            markAndNext();
            advance();
            skipNewlines();
            parsePipeline();
        }
    }

    // A simple command alone in the pipeline just read, followed by "&&".
    void markAndNext()
    {
        if (!m_tok.isOp("&&") || m_lastSimple < 0 || m_lastSimple >= m_shared.out.items.size())
            return;
        Item &item = m_shared.out.items[m_lastSimple];
        // The last command of a | b has stage 1 and is not marked. Neither is b in a | { b && c;
        // }, which has stage 0 but takes its input from the pipe.
        if (item.kind == Item::Kind::command && item.command.stage == 0 && !item.command.pipedIn)
            item.command.andNext = true;
    }

    void parsePipeline()
    {
        if (m_tok.isReserved("!"))
            advance();
        if (m_tok.isReserved("time")) {
            advance();
            while (m_tok.isReserved("-p"))
                advance();
        }
        // A group or function inside this pipeline comes through here again, so the outer values
        // are put back at the end. `m_piped` is not reset at the start, which is how the commands
        // of a group inherit it.
        const bool savedPiped = m_piped;
        const int savedPipeline = m_pipeline;
        const int savedStage = m_stage;
        m_pipeline = m_shared.pipelines++;
        m_stage = 0;
        parseCommand();
        while (!m_failed && (m_tok.isOp("|") || m_tok.isOp("|&"))) {
            // Forgets the command before the pipe, which no longer stands alone. In a | b, a has
            // stage 0 and b has stage 1 and is piped.
            m_lastSimple = -1;
            advance();
            skipNewlines();
            ++m_stage;
            m_piped = true;
            parseCommand();
        }
        m_piped = savedPiped;
        m_pipeline = savedPipeline;
        m_stage = savedStage;
    }

    // Moves on only when the word is there. After an earlier failure it does nothing, so calls can
    // follow one another without a check between them.
    void expectReserved(const char *word)
    {
        if (!m_failed && !m_tok.isReserved(word))
            fail(QStringLiteral("expected \"%1\", found %2").arg(QLatin1String(word), describe()));
        if (!m_failed)
            advance();
    }

    void expectOp(const char *op)
    {
        if (!m_failed && !m_tok.isOp(op))
            fail(QStringLiteral("expected \"%1\", found %2").arg(QLatin1String(op), describe()));
        if (!m_failed)
            advance();
    }

    [[nodiscard]] Simple newSimple() const
    {
        Simple s;
        s.pipedIn = m_piped;
        s.pipeline = m_pipeline;
        s.stage = m_stage;
        return s;
    }

    // Redirections after a compound command apply to all of it; they are judged on their own.
    void trailingRedirects()
    {
        // Emits a command that has redirections but no words: { a; } > f gives a, then an entry
        // holding just "> f". Without redirections nothing is added.
        Simple s = newSimple();
        while (!m_failed && m_tok.type == Tok::redirect)
            parseRedirect(s);
        if (!m_failed && !s.redirects.isEmpty())
            emitCommand(s);
    }

    void parseCommand()
    {
        if (m_failed)
            return;
        // Compound commands recurse through this method, so counting here bounds nested groups,
        // loops and functions.
        if (++m_depth > kMaxDepth) {
            fail(QStringLiteral("nested too deeply"));
            return;
        }
        parseCommandBody();
        --m_depth;
    }

    void parseCommandBody()
    {
        m_lastSimple = -1;
        if (m_tok.isOp("(")) {
            // The second "(" must touch the first, since `m_pos` is right behind the current
            // token. ((x+1)) is arithmetic and adds no item of its own, while ( (a) ) is two
            // subshells.
            if (ch() == QLatin1Char('(')) {
                ++m_pos;
                scanArithmetic();
                advance();
            } else {
                emitItem(Item::Kind::enterSubshell);
                advance();
                parseList(Stop{});
                expectOp(")");
                emitItem(Item::Kind::leaveSubshell);
            }
            trailingRedirects();
            return;
        }
        if (m_tok.type == Tok::word) {
            if (m_tok.isReserved("{")) {
                // Braces get no enter and leave items, because their commands run in the current
                // shell: variables set there stay set.
                advance();
                parseList(Stop{{QStringLiteral("}")}});
                expectReserved("}");
                trailingRedirects();
                return;
            }
            if (m_tok.isReserved("if")) {
                parseIf();
                return;
            }
            if (m_tok.isReserved("while") || m_tok.isReserved("until")) {
                advance();
                // Placed before the condition, since the condition runs again on each round too.
                emitItem(Item::Kind::beginLoop);
                parseList(Stop{{QStringLiteral("do")}});
                expectReserved("do");
                parseList(Stop{{QStringLiteral("done")}});
                expectReserved("done");
                emitItem(Item::Kind::endLoop);
                trailingRedirects();
                return;
            }
            if (m_tok.isReserved("for")) {
                parseFor();
                return;
            }
            if (m_tok.isReserved("case")) {
                parseCase();
                return;
            }
            if (m_tok.isReserved("function")) {
                advance();
                // The name has to be known text; the "()" after it is optional in this form.
                if (m_tok.type != Tok::word || !m_tok.word.literal) {
                    fail(QStringLiteral("function without a name"));
                    return;
                }
                const QString name = m_tok.word.text;
                advance();
                if (m_tok.isOp("(")) {
                    advance();
                    expectOp(")");
                }
                functionBody(name);
                return;
            }
            if (m_tok.isReserved("[[")) {
                parseDoubleBracket();
                return;
            }
            // Words that belong to a construct this reader does not know, or to one that is not
            // open here. Read as command names they would give a wrong picture, so the text is
            // refused.
            for (const char *unsupported : {"select", "coproc", "repeat", "foreach", "then", "else", "elif", "fi", "do",
                                            "done", "esac", "}", "]]", "in", "always", "end"}) {
                if (m_tok.isReserved(unsupported)) {
                    fail(QStringLiteral("cannot read \"%1\" here").arg(QLatin1String(unsupported)));
                    return;
                }
            }
        }
        if (m_tok.type == Tok::word || m_tok.type == Tok::redirect) {
            parseSimple();
            return;
        }
        fail(QStringLiteral("expected a command, found %1").arg(describe()));
    }

    void functionBody(const QString &name)
    {
        skipNewlines();
        // Marks the body as a definition: its commands stand in the list between the two items,
        // though defining a function does not run them.
        emitItem(Item::Kind::beginFunction, name);
        parseCommand();
        emitItem(Item::Kind::endFunction, name);
    }

    void parseIf()
    {
        advance();
        parseList(Stop{{QStringLiteral("then")}});
        expectReserved("then");
        // Branches are not marked in the list. if a; then b; else c; fi gives a, b and c one after
        // another, so no item says that only one of b and c runs.
        parseList(Stop{{QStringLiteral("elif"), QStringLiteral("else"), QStringLiteral("fi")}});
        while (!m_failed && m_tok.isReserved("elif")) {
            advance();
            parseList(Stop{{QStringLiteral("then")}});
            expectReserved("then");
            parseList(Stop{{QStringLiteral("elif"), QStringLiteral("else"), QStringLiteral("fi")}});
        }
        if (!m_failed && m_tok.isReserved("else")) {
            advance();
            parseList(Stop{{QStringLiteral("fi")}});
        }
        expectReserved("fi");
        trailingRedirects();
    }

    void parseFor()
    {
        advance();
        // Kept aside until "do" has been read, because it belongs inside the loop. for f in a b;
        // do rm $f; done gives beginLoop, the forEach with name f and words a and b, the rm
        // command, then endLoop.
        Item each;
        each.kind = Item::Kind::forEach;
        // The arithmetic form has no variable. Its name stays empty, and no forEach item is added
        // for it.
        if (m_tok.isOp("(") && ch() == QLatin1Char('(')) {
            ++m_pos;
            scanArithmetic();
            advance();
        } else {
            if (m_tok.type != Tok::word || !m_tok.word.literal) {
                fail(QStringLiteral("for without a name"));
                return;
            }
            each.name = m_tok.word.text;
            advance();
            skipNewlines();
            if (m_tok.isReserved("in")) {
                advance();
                // The words are expanded, not run: what they substitute was taken when read.
                while (!m_failed && m_tok.type == Tok::word) {
                    each.command.words.append(m_tok.word);
                    advance();
                }
            } else {
                // Without "in" the loop takes the positional parameters.
                Word unknown;
                addExpansion(unknown, u"$@", Part::Kind::other, true);
                each.command.words.append(unknown);
            }
        }
        if (m_failed)
            return;
        if (m_tok.isOp(";"))
            advance();
        skipNewlines();
        expectReserved("do");
        emitItem(Item::Kind::beginLoop);
        if (!each.name.isEmpty())
            m_shared.out.items.append(each);
        parseList(Stop{{QStringLiteral("done")}});
        expectReserved("done");
        emitItem(Item::Kind::endLoop);
        trailingRedirects();
    }

    void parseCase()
    {
        advance();
        if (m_tok.type != Tok::word) {
            fail(QStringLiteral("case without a word"));
            return;
        }
        // Neither the word nor the patterns are kept; only the commands of the branches become
        // items. Substitutions in them were added when their token was lexed.
        advance();
        skipNewlines();
        expectReserved("in");
        skipNewlines();
        while (!m_failed && !m_tok.isReserved("esac")) {
            // The "(" before a pattern is optional.
            if (m_tok.isOp("("))
                advance();
            if (m_tok.type != Tok::word) {
                fail(QStringLiteral("case pattern expected, found %1").arg(describe()));
                return;
            }
            advance();
            while (!m_failed && m_tok.isOp("|")) {
                advance();
                if (m_tok.type != Tok::word) {
                    fail(QStringLiteral("case pattern expected"));
                    return;
                }
                advance();
            }
            expectOp(")");
            // Ends at ";;" and its relatives or at "esac", so the last branch may leave its ";;"
            // out.
            parseList(Stop{{QStringLiteral("esac")}, true});
            if (m_failed)
                return;
            if (m_tok.isCaseEnd()) {
                advance();
                skipNewlines();
            } else if (!m_tok.isReserved("esac")) {
                fail(QStringLiteral("unexpected %1 in case").arg(describe()));
                return;
            }
        }
        expectReserved("esac");
        trailingRedirects();
    }

    void parseDoubleBracket()
    {
        Simple s = newSimple();
        s.words.append(m_tok.word);
        // Set before `advance`, which lexes the first word of the test and must already treat "<"
        // or "(" as ordinary characters.
        m_doubleBracket = true;
        advance();
        // A line break or ";" is no word, so it ends the loop and the test below refuses it.
        while (!m_failed && m_tok.type == Tok::word && !m_tok.isReserved("]]")) {
            s.words.append(m_tok.word);
            advance();
        }
        if (!m_failed && !m_tok.isReserved("]]"))
            fail(QStringLiteral("[[ without its ]]"));
        // The "]]" is read but the token after it is not, so this is the moment to switch back: in
        // [[ a ]] && b the "&&" must be an operator again.
        m_doubleBracket = false;
        if (m_failed)
            return;
        s.words.append(m_tok.word);
        advance();
        while (!m_failed && m_tok.type == Tok::redirect)
            parseRedirect(s);
        if (!m_failed)
            emitCommand(s);
    }

    // NAME=, NAME+=, NAME[index]= at the start of a word as written.
    [[nodiscard]] static bool isAssignment(const QString &raw)
    {
        // Works on the spelling, since quoting the name makes it an ordinary word. a=1, a+=1 and
        // a[0]=1 are assignments; 'a'=1, 1a=1 and a alone are not.
        if (raw.isEmpty() || !isNameStart(raw.at(0)))
            return false;
        qsizetype i = 1;
        while (i < raw.size() && isNameChar(raw.at(i)))
            ++i;
        if (i < raw.size() && raw.at(i) == QLatin1Char('[')) {
            const qsizetype close = raw.indexOf(QLatin1Char(']'), i);
            if (close < 0)
                return false;
            i = close + 1;
        }
        if (i < raw.size() && raw.at(i) == QLatin1Char('+'))
            ++i;
        return i < raw.size() && raw.at(i) == QLatin1Char('=');
    }

    void parseRedirect(Simple &s)
    {
        Redirect r;
        // Operator and number are copied before `advance` replaces the token.
        r.op = m_tok.op;
        r.fd = m_tok.fd;
        advance();
        if (m_tok.type != Tok::word) {
            fail(QStringLiteral("redirection \"%1\" without a target").arg(r.op));
            return;
        }
        r.target = m_tok.word;
        // The entry is made, and its body awaited, before the `advance` at the end: that call may
        // already reach the line break, which reads the waiting bodies. The delimiter is the text
        // without quotes, so <<'EOF' ends at a line EOF.
        if (r.op == QLatin1String("<<") || r.op == QLatin1String("<<-")) {
            r.heredoc = int(m_shared.out.heredocs.size());
            m_shared.out.heredocs.append(Heredoc{});
            m_pending.append(
                PendingHeredoc{r.heredoc, m_tok.word.text, r.op == QLatin1String("<<-"), m_tok.word.quoted});
        }
        s.redirects.append(r);
        advance();
    }

    void parseSimple()
    {
        Simple s = newSimple();
        while (!m_failed) {
            if (m_tok.type == Tok::word) {
                // Only before the first command word: in a=1 env b=2 the b=2 is an argument of
                // env.
                if (s.words.isEmpty() && isAssignment(m_tok.raw)) {
                    // For a=(x y) the word ends at "(" and its spelling ends in "=". The "(" must
                    // touch it, which `ch` shows because `m_pos` is just behind the word.
                    const bool array = m_tok.raw.endsWith(QLatin1Char('=')) && ch() == QLatin1Char('(');
                    s.assignments.append(m_tok.word);
                    if (array) {
                        ++m_pos;
                        advance();
                        // The elements are added as further entries behind the a= word, and line
                        // breaks between them are allowed.
                        while (!m_failed && (m_tok.type == Tok::word || m_tok.type == Tok::newline)) {
                            if (m_tok.type == Tok::word)
                                s.assignments.append(m_tok.word);
                            advance();
                        }
                        expectOp(")");
                        continue;
                    }
                    advance();
                    continue;
                }
                s.words.append(m_tok.word);
                advance();
                continue;
            }
            if (m_tok.type == Tok::redirect) {
                parseRedirect(s);
                continue;
            }
            // One plain word followed by "(" defines a function, as in f() { a; }. No command is
            // emitted for the name, only the items of the body.
            if (m_tok.isOp("(") && s.words.size() == 1 && s.assignments.isEmpty() && s.redirects.isEmpty() &&
                s.words.first().literal && !s.words.first().glob) {
                const QString name = s.words.first().text;
                advance();
                expectOp(")");
                if (!m_failed)
                    functionBody(name);
                return;
            }
            break;
        }
        if (m_failed)
            return;
        if (s.words.isEmpty() && s.assignments.isEmpty() && s.redirects.isEmpty()) {
            fail(QStringLiteral("empty command"));
            return;
        }
        emitCommand(s);
        // Set last, when all words of the command have been lexed: a substitution in one of them
        // reads commands too and would overwrite it.
        m_lastSimple = int(m_shared.out.items.size()) - 1;
    }
};

// Counts before it compares and also when it fails, so the destructor's step back fits in both
// cases.
Deeper::Deeper(Parser &parser)
    : m_parser(parser)
    , m_ok(++parser.m_depth <= kMaxDepth)
{
    if (!m_ok)
        parser.fail(QStringLiteral("nested too deeply"));
}

Deeper::~Deeper()
{
    --m_parser.m_depth;
}

} // namespace

Parsed parse(const QString &text)
{
    Parsed out;
    // Checked before the character scan and the parser, so a huge text costs nothing more than
    // this.
    if (text.size() > kMaxLength) {
        out.error = QStringLiteral("too long");
        return out;
    }
    for (const QChar c : text) {
        // Control characters other than tabs and line breaks read differently in every shell.
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) || c.unicode() == 0x7f) {
            out.error = QStringLiteral("control character");
            return out;
        }
    }
    // Holds `out` by reference: the parser fills the result as it reads, and it may be half full
    // when a failure comes.
    Shared shared{out};
    Parser parser(text, shared, 0);
    // A text is accepted whole or not at all. The items read before a failure are dropped, so that
    // the start of a command is not taken for all of it.
    out.ok = parser.program();
    if (!out.ok) {
        out.error = parser.error;
        out.items.clear();
    }
    return out;
}

} // namespace ShellSyntax
