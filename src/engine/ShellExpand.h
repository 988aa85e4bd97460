#pragma once

#include "engine/ShellSyntax.h"

#include <QList>
#include <QString>

#include <optional>

// The words a shell makes of one written word, for the judge of agent commands: brace lists,
// a leading "~", variables set earlier in the same command and the output of substitutions
// that can be told, in the order the shell expands them. What cannot be told is marked, so
// that the judge can still look at what is around it.
namespace ShellExpand {

// Stands in a candidate's text for a piece that cannot be told (a variable of unknown value,
// a command's output).
inline constexpr char16_t kUnknown = 0xE000;

// One text a word can become.
struct Candidate {
    QString text;    // as the program receives it, kUnknown where not known
    QString pattern; // when `glob`: the fnmatch(3) form, quoted pattern characters escaped
    bool glob = false;
    bool unknown = false;
    [[nodiscard]] bool literal() const { return !glob && !unknown; }
};

// A word of known text.
[[nodiscard]] Candidate literal(const QString &text);

// What expanding needs to know of the command around the word.
class Scope {
public:
    virtual ~Scope() = default;
    // The values a variable may have; nothing when it may have any.
    [[nodiscard]] virtual std::optional<QList<Candidate>> variable(const QString &name) = 0;
    // The output of a command substitution (trailing line breaks kept), when it can be told.
    [[nodiscard]] virtual std::optional<QString> substitution(const ShellSyntax::Part &part) = 0;
    // The home folder of another user ("~name"), when known.
    [[nodiscard]] virtual std::optional<QString> homeOf(const QString &user) = 0;
};

struct Words {
    // One entry per word the shell makes of it (a brace list makes several, an unquoted empty
    // variable none); each entry lists the texts that word may have.
    QList<QList<Candidate>> words;
    bool tooMany = false; // more words or texts than the judge follows
};

[[nodiscard]] Words expand(const ShellSyntax::Word &word, Scope &scope);

// The word from character `from` of its text on: an option's value after "=", an
// assignment's value. A "~" that begins it is expanded, as the shells do after "=".
[[nodiscard]] ShellSyntax::Word tail(const ShellSyntax::Word &word, qsizetype from);

} // namespace ShellExpand
