#pragma once

#include <QList>
#include <QString>

// Reads a shell command as the Z shell (and bash, and the POSIX shell) splits it: quotes,
// escapes, lists and pipelines, redirections with here-documents, command and process
// substitutions, subshells, groups, loops, conditionals and functions. What it hands back
// is every simple command the text can run, in the order written, so that each one can be
// judged on its own. Whatever it cannot read with certainty makes the whole text unreadable.
namespace ShellSyntax {

// A piece of a word as written: plain text, quoted text, or an expansion the shell makes.
struct Part {
    enum class Kind : quint8 {
        text,         // unquoted characters: patterns, brace lists and a leading "~" are active
        quoted,       // quoted or escaped characters, taken as they are
        parameter,    // $name or ${name}; `text` is the name
        substitution, // $(…) or `…`; its commands are Parsed::items[firstItem, endItem)
        other,        // any other expansion: arithmetic, ${…} with operators, $1, $@, <(…), $[…]
    };
    Kind kind = Kind::text;
    QString text;
    bool inQuotes = false;    // a parameter or substitution in double quotes: neither split nor globbed
    bool hasFallback = false; // ${name:-word} or ${name-word}: `fallback` stands in when it is empty
    QString fallback;
    int firstItem = -1;
    int endItem = -1;
};

// One word of a command after quote removal.
struct Word {
    QString text;                     // quotes and escapes removed; expansions kept as written
    bool literal = true;              // holds no parameter, command or arithmetic expansion
    bool glob = false;                // an unquoted *, ? or [...], or a brace list: names the shell makes up
    bool tilde = false;               // starts with an unquoted "~"
    bool quoted = false;              // some part of it was quoted or escaped
    bool processSubstitution = false; // <(…), >(…) or =(…): a path the shell makes up
    // Characters at the start of `text` that are plain text, before the first expansion or
    // pattern character.
    qsizetype literalPrefix = 0;
    QList<Part> parts; // the word as the shell expands it
};

// A redirection of one file descriptor.
struct Redirect {
    QString op;       // as written: "<", ">", ">>", ">|", ">!", "&>", "&>>", "<>", ">&", "<&", "<<", "<<-", "<<<"
    int fd = -1;      // the descriptor written before the operator, -1 when none
    Word target;      // the file, the descriptor for a duplication, the here-document's delimiter or the here-string
    int heredoc = -1; // index into Parsed::heredocs for "<<" and "<<-"

    // Writes to the file named by `target` (not a duplication of a descriptor).
    [[nodiscard]] bool writesFile() const;
    // Reads the file named by `target`.
    [[nodiscard]] bool readsFile() const;
    // Feeds text written in the command itself (a here-document or here-string).
    [[nodiscard]] bool feedsText() const
    {
        return op == QLatin1String("<<") || op == QLatin1String("<<-") || op == QLatin1String("<<<");
    }
};

struct Heredoc {
    QString body;
    bool literal = true; // the delimiter was quoted, or the body holds no expansion
};

// One command with its words, as the shell runs it.
struct Simple {
    QList<Word> assignments; // NAME=value words before the command word
    QList<Word> words;       // the command word and its arguments; empty for a bare redirection
    QList<Redirect> redirects;
    bool pipedIn = false; // its standard input is the output of another command
    int pipeline = -1;    // commands joined by "|" share a number …
    int stage = 0;        // … and count from 0 along the pipe
    bool andNext = false; // alone in its pipeline and followed by "&&": what follows runs only when it succeeds
};

struct Item {
    enum class Kind {
        command,       // `command` runs
        enterSubshell, // what follows, up to the matching leaveSubshell, runs in a subshell
        leaveSubshell,
        beginFunction, // what follows, up to endFunction, is the body of the function `name`
        endFunction,
        beginLoop, // what follows, up to the matching endLoop, may run any number of times
        endLoop,
        forEach, // `name` takes each of `command.words` in turn (a for loop's list)
    };
    Kind kind = Kind::command;
    Simple command;
    QString name;
};

struct Parsed {
    bool ok = false;
    QString error; // why the text could not be read (for diagnostics)
    QList<Item> items;
    QList<Heredoc> heredocs;
};

[[nodiscard]] Parsed parse(const QString &text);

} // namespace ShellSyntax
