#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What the judge of agent commands knows of programs, as data: one entry per program (or per
// subcommand, named "git clean", "docker system prune"), saying which options it has and
// which of them take a value, what its operands and option values stand for (files it reads,
// writes, removes, folders it works in, a command it runs), and when it always asks. One walk
// in CommandRisk interprets every entry; the few programs a table cannot describe name a
// small function of their own (`Special`).
namespace CommandTable {

// What a word handed to a program stands for.
enum class Arg : quint8 {
    none,       // not a path: a pattern, a name, a number, a message
    read,       // a file or folder whose contents it reads
    list,       // a file or folder it only names or lists (ls, stat, du)
    write,      // a file it writes or replaces
    append,     // a file it adds to
    create,     // a file or folder it creates or touches, destroying nothing
    remove,     // a file or folder it deletes or moves away
    modify,     // a file or folder whose rights, owner or attributes it changes
    dest,       // where copies go: a file it writes, or a folder it writes into
    output,     // a file it makes from its inputs (a compiler's -o): runs as they would
    intoFolder, // a folder it fills with files of names it does not know (tar -C, unzip -d)
    folder,     // the folder it works in (make -C, git -C): its build files are read there
    script,     // a program file it runs
    shell,      // a shell command text it runs
    upload,     // a value whose "@file" (or "<file") it sends away
    mount,      // "host:container": a folder of this computer given to a container
    setting,    // "key=value" of a program's settings that may name a command (git -c)
    linkTarget, // what a link it makes points to
};

// What an option does besides its value.
enum class Does : quint8 {
    nothing,
    asks,        // asks whenever given
    recursive,   // works through whole folders: what it removes or changes asks, what it reads is read whole
    hidden,      // a walk through folders enters hidden ones too (rg --hidden)
    runsNothing, // only looks names up or prints: the command runs nothing (command -v)
    unnamed,     // saves files under names it picks, in the folder it works in (curl -O)
    global,      // installs for the whole user or system, outside the project (npm -g, pip --user)
    endOptions,  // the words after it are operands (or the command it runs)
    append,      // the files it writes are added to, not replaced (tee -a)
    mode,        // stands for the leading operand that `skip` leaves out (chown --reference)
};

// The few programs whose words a table cannot describe.
enum class Special : quint8 {
    none,
    shell,       // sh, bash, zsh: -c text, a script, or what standard input hands them
    interpreter, // python, perl, ruby, node…: inline code, modules, scripts, standard input
    find,        // -exec … ; runs commands, -delete removes, -fprint writes
    sed,         // the script's w, W and e commands; -i edits the files in place
    awk,         // the program's system(), pipes and redirections; -i inplace
    kill,        // process numbers: -1 and this program
    pkill,       // name patterns that match this program
    tar,         // mode letters decide whether -C and -f are written
    download,    // curl, wget: what they save and send
    pip,         // installs outside a virtual environment, or a project's setup code
    npm,         // a project's scripts and install hooks, global installs
    build,       // make, ninja, cmake: the build files they read and run
    gdb,         // the debugger's commands (-ex, -x) may run a shell
    parallel,    // the command and its ":::" argument lists
    cd,          // changes the folder the following commands run in
    source,      // runs a script in this shell
    eval,        // runs its words joined as a shell command
    trap,        // the action is a shell command
    alias,       // the value is a shell command
    assign,      // read, export, declare…: sets shell variables
    gitConfig,   // git config: which settings it writes and whether they name a command
    ln,          // a link that leads out of the work folder
    printer,     // echo, printf, which: prints words, opens nothing
    editor,      // vim, emacs: "+command" words run editor commands, which may run a shell
    patch,       // patch, git apply: the files a patch names are written
};

// One option: its spellings, whether it takes a value, what the value is, what it does.
struct Option {
    QStringList names; // "-o", "--output"; "-#" is any "-NUMBER" (nice -5)
    bool takesValue = false;
    bool attachedOnly = false; // the value only ever attached (sed -i.bak, xargs -i{})
    Arg value = Arg::none;
    Does does = Does::nothing;
};

struct Program {
    QString name;          // "rm", or "git clean" for a subcommand; spellings of one entry joined by "|"
    QList<Option> options; // also for the spellings of its subcommand entries
    Arg operands = Arg::none;
    int skip = 0;              // leading operands that are not paths (chmod's mode, grep's pattern)
    Arg last = Arg::none;      // the last operand when there are at least two (cp, mv)
    int runs = -1;             // the command it runs starts at this operand
    bool joined = false;       // that command is its words joined into one shell text (ssh)
    bool appends = false;      // the command it runs is handed more words it cannot see (xargs)
    bool assignments = false;  // NAME=value words come before the command it runs (env)
    QString asks;              // always asks, for this reason
    QStringList asksUnless;    // asks unless one of these options is given (git clean -n)
    QStringList asksIfOperand; // asks when an operand begins with one of these (git push +ref);
                               // one written "*text" asks when an operand holds the text (go run x@v1)
    QStringList asksIfWord;    // asks when an operand is one of these words (nmcli radio wifi off);
                               // one written "word+" asks when another operand follows it (a value set)
    // The verbs that only show, for a program whose second operand is a verb it takes shortened
    // (ip a a, nmcli c d): that operand asks when it shortens a word of asksIfWord and none of these.
    QStringList showWords;
    bool subcommands = false; // the first operand names an entry "name sub"
    bool readOnly = false;    // writes nothing that its words do not say
    bool strict = false;      // an option it does not know makes the command unreadable
    bool longOnly = false;    // "-name" is one option, not a bundle of letters (find, java)
    bool modes = false;       // operands like 755, u+x or +i are modes, not paths (chmod, chattr)
    bool fetches = false;     // fills the folder it works in from the network (git clone, git pull)
    bool extracts = false;    // fills the folder it works in with an archive's files, unless told where
    // A search through folders (rg, grep -r): the first operand is its pattern unless an option
    // gives one, the others are folders read whole, the one it works in when there are none.
    // 1: with a `recursive` option, 2: always.
    int walks = 0;
    bool skipsHidden = false; // the walk leaves hidden names out unless a `hidden` option is given
    bool installs = false;    // a build target "install" puts what it builds outside the project
    bool copiesInput = false; // the files it writes get what its standard input holds (tee)
    Special special = Special::none;
    QStringList buildFiles; // Special::build: the files it reads in its folder
};

// Every entry, in the order written.
[[nodiscard]] const QList<Program> &programs();
// The entry of a program or subcommand ("git clean"), or nothing.
[[nodiscard]] const Program *find(const QString &name);
// Entries or option spellings of the table that do not read as meant (for its tests).
[[nodiscard]] QStringList tableProblems();
// The options of a program by spelling, "--key" of "--key=value" included.
[[nodiscard]] const Option *option(const Program &program, const QString &spelling);

} // namespace CommandTable
