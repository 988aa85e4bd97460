/*
 * Decides from the text of a shell command whether running it should be put to the user first, and
 * whether it may write at all. The text is parsed into items, each word is expanded into the texts
 * it may stand for, the program is looked up in a table, and its options and operands are judged
 * by the role the table gives them. One Judge reads the command twice: the first reading collects
 * variables, written files and made folders, the second judges with that knowledge. Code inside
 * the command (sh -c, eval, recipes, scripts it writes itself) comes back through the same text
 * reader, with limits on depth and size. The first reason found ends the second reading and is the
 * one reported.
 */
#include "engine/CommandRisk.h"

#include "engine/AgentPaths.h"
#include "engine/CommandTable.h"
#include "engine/ShellExpand.h"
#include "engine/ShellSyntax.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace CommandRisk {

namespace {

using AgentPaths::Target;
using CommandTable::Arg;
using CommandTable::Does;
using CommandTable::Option;
using CommandTable::Program;
using CommandTable::Special;
using ShellExpand::Candidate;
using ShellExpand::kUnknown;
using ShellSyntax::Item;
using ShellSyntax::Parsed;
using ShellSyntax::Redirect;
using ShellSyntax::Simple;
using ShellSyntax::Word;

// Nested shell texts (sh -c, eval, a script the command writes) read within one judgement.
constexpr int kMaxTextDepth = 8;
// Programs wrapped in programs (nohup nice env …) followed within one command.
constexpr int kMaxWrapDepth = 32;
// Folders the shell may be in after cds that may fail; beyond, the folder is unknown.
constexpr qsizetype kMaxFolders = 4;
// Characters of nested shell text read in one judgement, over the command's own.
constexpr qsizetype kNestedBudget = 400000;
// Files a pattern is matched against to check where they lead.
constexpr qsizetype kMaxMatches = 2048;
// Files written by one command that a pattern run is matched against.
constexpr qsizetype kMaxWrittenForPatterns = 512;
// Values one variable may have before it counts as unknown.
constexpr qsizetype kMaxValues = 8;

// The value decides how code is examined. Text in shell, make and ninja is taken apart and its
// commands are judged one by one; the languages from python to cmake are only searched for telling
// words; for other there is no word list, so any visible character in it is enough to ask.
enum class Lang { shell, python, perl, ruby, node, php, lua, r, awk, make, ninja, cmake, other };

// Gives the text after the last "/", or the whole text when there is none: "/usr/bin/env" gives
// "env". A path that ends in a slash gives an empty string, which is why the copy rules run a
// source through QDir::cleanPath before they ask for its name.
QString baseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// "/a/b" gives "/a", while "/a" and a name without a slash both give "/". The parent of "/" is "/"
// again, so a loop that climbs with this function has to stop by itself when it gets there.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Where the inline code of an interpreter does something to files, processes or the system,
// opens the keyring, or hides what it does. Made to catch, not to parse: a false alarm only asks.
const QRegularExpression &codePattern(Lang lang)
{
    // The lookbehinds take out everyday uses: re.compile is let through while a bare compile
    // counts, and .write( counts unless it follows stdout or stderr. For open() the mode decides:
    // 'rb' reaches the closing quote without a match, while 'r+' or 'wb' meets one of w, a, x and
    // + and counts.
    static const QRegularExpression python(QStringLiteral(
        "\\b(rmtree|removedirs|unlink|rmdir|remove|truncate|ftruncate|renames?|replace|system|popen\\w*|spawn\\w*|"
        "exec\\w*|fork\\w*|kill\\w*|chmod|lchmod|chown|lchown|symlink|link|mkfifo|mknod|write_text|write_bytes|"
        "writelines|send2trash|subprocess|pty|ctypes|cffi|importlib|__import__|eval|getattr|setattr|"
        "__builtins__|builtins|shutil|marshal|pickle|urlretrieve|setuid|setgid|putenv|secretstorage|keyring|"
        "dbus|jeepney|Secret|gi)\\b|(?<!re\\.)\\bcompile\\b|"
        "\\bopen\\s*\\([^)]*,\\s*(mode\\s*=\\s*)?[rbuU]?['\"][rbt]*[wax+]|\\.open\\s*\\(\\s*(mode\\s*=\\s*)?['\"][rbt]*"
        "[wax+]|(?<!stdout)(?<!stderr)\\.write\\s*\\("));
    // The backquote stands outside the group between word boundaries. A boundary needs a word
    // character on one side, so a backquote after a blank would not be found if it were listed
    // among the words.
    static const QRegularExpression perl(QStringLiteral(
        "\\b(unlink|rmdir|rmtree|remove_tree|rename|truncate|system|exec|fork|kill|chmod|chown|symlink|link|eval|"
        "qx|open|sysopen|syscall|utime|File::Path|File::Remove|File::Copy|move|copy|Net::DBus|Passwd)\\b|`"));
    static const QRegularExpression ruby(QStringLiteral(
        "\\b(FileUtils|rm|rm_r|rm_rf|rm_f|rmdir|rmtree|remove_dir|remove_entry|remove_file|unlink|delete|rename|"
        "truncate|system|exec|spawn|fork|kill|chmod|chown|symlink|link|eval|instance_eval|class_eval|send|"
        "public_send|popen\\w*|Open3|syscall|binwrite|write|open|Kernel|IO|DBus)\\b|`|%x"));
    // write and open are taken with whatever word characters follow them, so a plain
    // process.stdout.write counts too. The Python list has an exception for the output streams,
    // this one has none.
    static const QRegularExpression node(QStringLiteral(
        "\\b(unlink\\w*|rm|rmSync|rmdir\\w*|rename\\w*|truncate\\w*|ftruncate\\w*|writeFile\\w*|appendFile\\w*|"
        "createWriteStream|copyFile\\w*|cp|cpSync|symlink\\w*|link\\w*|chmod\\w*|chown\\w*|child_process|exec\\w*|"
        "spawn\\w*|fork|kill|eval|Function|vm|binding|openSync|open|write\\w*|Deno|Bun|keytar|dbus)\\b"));
    static const QRegularExpression php(QStringLiteral(
        "\\b(unlink|rmdir|rename|system|exec|shell_exec|passthru|popen|proc_open|pcntl_\\w+|eval|assert|"
        "create_function|file_put_contents|fopen|fwrite|fputs|chmod|chown|symlink|link|copy|posix_kill|include|"
        "require|include_once|require_once|call_user_func\\w*)\\b|`"));
    // The names remove and rename are tied to the os table and open to the io table. Without the
    // prefix an ordinary table.remove would count as removing a file.
    static const QRegularExpression lua(
        QStringLiteral("\\bos\\.(remove|rename|execute)\\b|\\bio\\.(popen|open|output)\\b|\\b(loadstring|loadfile|"
                       "dofile|load|require|package)\\b"));
    static const QRegularExpression r(QStringLiteral(
        "\\b(unlink|file\\.(remove|rename|copy|create|append)|system2?|shell|writeLines|write(\\.\\w+)?|saveRDS|"
        "save|sink|Sys\\.chmod|eval|parse|source|download\\.file)\\b"));
    // Output that leaves awk is found by a ">" or "|" after print within one statement. In { print
    // $1 > "out" } the sign follows print and counts; in $1 > 5 { print } it stands before it and
    // does not, and in { print $1 } the brace ends the search first.
    static const QRegularExpression awk(
        QStringLiteral("\\bsystem\\s*\\(|\\|\\s*getline|\\bprintf?\\b[^;}\\n]*[>|]|\\bfflush\\b|\\bclose\\b"));
    // Matching ignores case because CMake's command names do. The file command counts only with
    // the subcommands listed, so file(READ ...) and file(GLOB ...) pass, while include( and
    // install( count whatever their arguments are.
    static const QRegularExpression cmake(
        QStringLiteral("\\b(execute_process|exec_program|add_custom_command|add_custom_target|install|include|"
                       "ExternalProject_Add|FetchContent_\\w+|configure_file|cmake_language|load_cache|"
                       "try_run|ctest_\\w+)\\s*\\(|\\bfile\\s*\\(\\s*(REMOVE|REMOVE_RECURSE|WRITE|APPEND|RENAME|"
                       "COPY|COPY_FILE|INSTALL|DOWNLOAD|UPLOAD|TOUCH|TOUCH_NOCREATE|CHMOD|CHMOD_RECURSE|"
                       "CREATE_LINK|MAKE_DIRECTORY|GENERATE|CONFIGURE|ARCHIVE_EXTRACT|ARCHIVE_CREATE)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // Used where the judge has no word list for a language: one character that is not white space
    // is a hit, so only blank code passes.
    static const QRegularExpression anything(QStringLiteral("\\S"));
    switch (lang) {
    case Lang::python:
        return python;
    case Lang::perl:
        return perl;
    case Lang::ruby:
        return ruby;
    case Lang::node:
        return node;
    case Lang::php:
        return php;
    case Lang::lua:
        return lua;
    case Lang::r:
        return r;
    case Lang::awk:
        return awk;
    case Lang::cmake:
        return cmake;
    // judgeCode sends shell, make and ninja code elsewhere before it asks for a pattern. They are
    // listed here so that the switch covers each value without a default, which lets a compiler
    // point at this place when a language is added.
    case Lang::shell:
    case Lang::make:
    case Lang::ninja:
    case Lang::other:
        break;
    }
    return anything;
}

// Code that names a secret store: a key file, a credential file, another process's environment.
bool codeNamesSecret(const QString &code)
{
    // A name counts only between borders: the start, a slash, quote, blank, "~", "=" or "(" before
    // it, and the end, a slash, quote, blank or ")" after it. So "~/.ssh/config" is a hit, while
    // "credentials_test" is not, because "_" is no border.
    static const QRegularExpression names(QStringLiteral(
        "(^|[/'\"\\s~=(])(\\.ssh|\\.gnupg|\\.netrc|\\.authinfo|\\.git-credentials|\\.pgpass|\\.my\\.cnf|\\.aws|"
        "\\.azure|\\.kube|\\.docker/config\\.json|\\.config/gh|\\.config/gcloud|\\.npmrc|\\.pypirc|\\.password-store|"
        "\\.mozilla|\\.local/share/keyrings|keyrings|\\.vault-token|\\.s3cfg|\\.boto|credentials|id_rsa|id_ed25519|"
        "id_ecdsa|id_dsa)($|[/'\"\\s)])|/proc/[^/'\"\\s]*/(environ|mem)"));
    return names.match(code).hasMatch();
}

// How one interpreter takes its program: inline code, a module, a script file or its input.
struct Interpreter {
    Lang lang = Lang::other;
    QStringList codeOptions;    // long options whose value is code
    QStringList argOptions;     // long options that take a value
    // A bundle such as "-ne" is read letter by letter, and each letter is tried against the code,
    // module, value and attached lists in that order. A letter put into two of them would be taken
    // for the first. A letter in none of them is a plain switch and the reading goes on to the
    // next.
    QString codeLetters;        // short options whose value (attached or next) is code
    QString moduleLetters;      // short options that run a named module instead of a script
    QString argLetters;         // short options whose value is attached or the next word
    QString attachedLetters;    // short options whose value can only be attached
    bool inPlaceLetter = false; // -i[ext] edits the files named after the program
};

// The result is never empty: a name no branch knows ends in the last one with Lang::other. Callers
// depend on that and dereference it without a test. Names are compared in lower case, the form
// tableName gives, as with "rscript".
std::optional<Interpreter> interpreterFor(const QString &name)
{
    Interpreter i;
    if (name.startsWith(QLatin1String("python")) || name.startsWith(QLatin1String("pypy"))) {
        i.lang = Lang::python;
        i.codeLetters = QStringLiteral("c");
        i.moduleLetters = QStringLiteral("m");
        i.argLetters = QStringLiteral("WX");
        i.argOptions = {QStringLiteral("--check-hash-based-pycs")};
        return i;
    }
    if (name.startsWith(QLatin1String("perl"))) {
        i.lang = Lang::perl;
        i.codeLetters = QStringLiteral("eE");
        // For "-pe CODE" the letter p is in no list and is passed over, then e takes the next word
        // as code. In "-pi.bak" the i marks editing in place and the rest of the bundle is its
        // suffix, which is why i has a field of its own.
        i.attachedLetters = QStringLiteral("IMmxdDCFl0");
        i.inPlaceLetter = true;
        return i;
    }
    if (name.startsWith(QLatin1String("ruby")) || name == QLatin1String("jruby")) {
        i.lang = Lang::ruby;
        i.codeLetters = QStringLiteral("e");
        i.argLetters = QStringLiteral("rICE");
        i.attachedLetters = QStringLiteral("FWTKx0");
        i.inPlaceLetter = true;
        return i;
    }
    if (name == QLatin1String("node") || name == QLatin1String("nodejs") || name == QLatin1String("bun")) {
        i.lang = Lang::node;
        i.codeOptions = {QStringLiteral("--eval"), QStringLiteral("--print")};
        i.codeLetters = QStringLiteral("ep");
        // These letters take the rest of their bundle or the next word as a value. Leaving one out
        // of the list would make judgeInterpreter take that value for the script to run, and the
        // real script for one of its arguments.
        i.argLetters = QStringLiteral("rC");
        i.argOptions = {QStringLiteral("--require"),    QStringLiteral("--import"),
                        QStringLiteral("--loader"),     QStringLiteral("--experimental-loader"),
                        QStringLiteral("--conditions"), QStringLiteral("--input-type"),
                        QStringLiteral("--env-file")};
        return i;
    }
    if (name.startsWith(QLatin1String("php"))) {
        i.lang = Lang::php;
        i.codeLetters = QStringLiteral("rBRE");
        i.argLetters = QStringLiteral("dczftS");
        return i;
    }
    if (name.startsWith(QLatin1String("lua"))) {
        i.lang = Lang::lua;
        i.codeLetters = QStringLiteral("e");
        i.argLetters = QStringLiteral("l");
        return i;
    }
    if (name == QLatin1String("rscript") || name == QLatin1String("r")) {
        i.lang = Lang::r;
        i.codeLetters = QStringLiteral("e");
        return i;
    }
    i.lang = Lang::other;
    i.codeLetters = QStringLiteral("ec");
    // Names with a single dash have to be known as whole words, and judgeInterpreter looks them up
    // before it reads letters. Read as a bundle, "-command" would meet the code letter c and give
    // "ommand" as the code.
    i.codeOptions = {QStringLiteral("-Command"), QStringLiteral("-command"), QStringLiteral("-EncodedCommand"),
                     QStringLiteral("--eval")};
    return i;
}

// The language of a file run by its name: its "#!" line, else the shell's.
Lang languageOf(const QString &content)
{
    // A file without a "#!" line is read as shell, since a shell that is told to run such a file
    // reads it itself.
    if (!content.startsWith(QLatin1String("#!")))
        return Lang::shell;
    // Takes the first line without its "#!" and splits it at blanks. "#!/usr/bin/env -S python3
    // -u" gives the words /usr/bin/env, -S, python3 and -u; env and the options after it are
    // dropped, and python3 is what gets looked up.
    const QString line = content.section(QLatin1Char('\n'), 0, 0).mid(2).trimmed();
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return Lang::shell;
    QString program = baseName(words.first());
    if (program == QLatin1String("env")) {
        words.removeFirst();
        while (!words.isEmpty() && words.first().startsWith(QLatin1Char('-')))
            words.removeFirst();
        // env without a program names no language. Lang::other then makes any visible text count,
        // and a file that gets here has at least its "#!" line, so running it asks.
        if (words.isEmpty())
            return Lang::other;
        program = baseName(words.first());
    }
    const CommandTable::Program *p = CommandTable::find(program);
    if (p && p->special == Special::shell)
        return Lang::shell;
    // The table decides first; the name tests below are for programs it does not list as a shell
    // or an interpreter, such as a python with a version in its name.
    if (p && p->special == Special::interpreter)
        return interpreterFor(program)->lang;
    if (program.startsWith(QLatin1String("python")))
        return Lang::python;
    if (program.endsWith(QLatin1String("sh")))
        return Lang::shell;
    return Lang::other;
}

// The name under which the table knows a program: versions and variants folded.
QString tableName(const QString &word)
{
    // Runs before each table lookup of a command word, so the table can hold one entry per
    // program. "/usr/bin/Python3.11" loses its folder and its capitals, splits into "python" and
    // "3.11", and ends as "python3"; a name without a number comes out as it is.
    QString name = baseName(word).toLower();
    static const QRegularExpression versioned(
        QStringLiteral("^(python|pypy|perl|ruby|php|lua|luajit|tclsh|wish|pip|node)([0-9][0-9.]*)?$"));
    const QRegularExpressionMatch m = versioned.match(name);
    if (m.hasMatch() && !m.captured(2).isEmpty()) {
        const QString stem = m.captured(1);
        // python and pip keep the first digit of their version, so "python2.7" becomes "python2"
        // and "pip3.12" becomes "pip3". The other stems lose the number altogether: "perl5.36"
        // becomes "perl" and "node18" becomes "node".
        if ((stem == QLatin1String("python") || stem == QLatin1String("pip")) && m.captured(2).startsWith(u'3'))
            return stem + QLatin1Char('3');
        if (stem == QLatin1String("pip") || stem == QLatin1String("python"))
            return stem + m.captured(2).left(1);
        return stem;
    }
    // These families are folded by how the name begins, so that "iptables-save" and "mkfs.ext4"
    // find the entries of iptables and mkfs instead of being treated as unknown programs.
    if (name.startsWith(QLatin1String("iptables")))
        return QStringLiteral("iptables");
    if (name.startsWith(QLatin1String("ip6tables")))
        return QStringLiteral("ip6tables");
    if (name.startsWith(QLatin1String("mkfs")))
        return QStringLiteral("mkfs");
    if (name.startsWith(QLatin1String("newfs")))
        return QStringLiteral("newfs");
    return name;
}

// "755", "u+x,go-w", "+i": the mode operand of chmod or chattr.
bool looksLikeMode(const QString &text)
{
    // Three forms fit: one to four octal digits, symbolic clauses joined by commas, and a sign
    // followed by letters as chattr takes them. "-R" fits the last form as well, so readOption
    // asks the table for an option of that spelling before it trusts this answer.
    static const QRegularExpression mode(QStringLiteral(
        "^([0-7]{1,4}|[ugoa]*([-+=]([rwxXst]*|[ugo]))+(,[ugoa]*([-+=]([rwxXst]*|[ugo]))+)*|[-+=][a-zA-Z]+)$"));
    return mode.match(text).hasMatch();
}

// A verb written short, as ip and nmcli take them ("ip a a", "nmcli c d"): it changes when it
// begins a word that changes and none that only shows, since these programs try the showing
// verbs first where a short word fits both ("ip a s" shows).
bool shortensChange(const CommandTable::Program &p, const QString &word)
{
    // Works only for programs whose entry lists words that show. An empty word has to be turned
    // away here because each entry begins with it, and a word with a dash is an option and no
    // verb.
    if (p.showWords.isEmpty() || word.isEmpty() || word.startsWith(QLatin1Char('-')))
        return false;
    // Entries that end in "+" are left out of the comparison: entry() reads them as words that
    // matter only when another operand follows, which cannot be seen from the word alone.
    const auto begins = [&word](const QString &full) {
        return full.startsWith(word) && !full.endsWith(QLatin1Char('+'));
    };
    return std::none_of(p.showWords.cbegin(), p.showWords.cend(), begins) &&
           std::any_of(p.asksIfWord.cbegin(), p.asksIfWord.cend(), begins);
}

// git settings that name a program git runs.
const QRegularExpression &gitExecKey()
{
    // Meant for text of the form "key=value", with case ignored. The last group wants the "="
    // right after the key, so judgeGitConfig, which holds the key alone, appends one before it
    // asks. An alias counts only when its value begins with "!": "alias.st=status" passes,
    // "alias.x=!make" does not.
    static const QRegularExpression execKey(
        QStringLiteral("^(alias\\.[^=]*=\\s*!|core\\.(pager|editor|sshcommand|fsmonitor|hookspath|askpass|gitproxy)|"
                       "diff\\.external|sequence\\.editor|gpg\\.\\w*program|credential\\.helper|protocol\\.|"
                       "include\\.path|includeif\\.|.*\\.(textconv|command|cmd|helper|process|clean|smudge|program|"
                       "tool|path)\\s*=)"),
        QRegularExpression::CaseInsensitiveOption);
    return execKey;
}

// Environment variables that make the program run code of their choosing.
enum class EnvRole {
    none,
    loadsCode,   // always code of its choosing (LD_PRELOAD)
    codePath,    // folders code is loaded from (PYTHONPATH): harmless where the judge can see them
    codeOptions, // options of an interpreter (NODE_OPTIONS): harmless unless they load or run code
    // The value names a file that a shell reads when it starts; it is judged as a shell script
    // that gets run.
    script,
    // The value is itself a command line, such as a pager or an editor, and is judged as shell
    // text.
    shell,
    // PATH itself. Its value is not judged; the change is noted, and matters once a bare command
    // word is also the name of a file this command writes.
    path
};

// Names are compared exactly and in the case they are written in, since environment variables tell
// capitals from small letters. The order of the tests matters for names that fit two of them.
EnvRole environmentRole(const QString &name)
{
    static const QSet<QString> code{QStringLiteral("LD_PRELOAD"),    QStringLiteral("LD_AUDIT"),
                                    QStringLiteral("PYTHONSTARTUP"), QStringLiteral("ZDOTDIR"),
                                    QStringLiteral("PYTHONHOME"),    QStringLiteral("GCONV_PATH")};
    static const QSet<QString> paths{
        QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("PYTHONPATH"),     QStringLiteral("PERL5LIB"),
        QStringLiteral("PERLLIB"),         QStringLiteral("RUBYLIB"),        QStringLiteral("NODE_PATH"),
        QStringLiteral("GI_TYPELIB_PATH"), QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral("GST_PLUGIN_PATH"),
        QStringLiteral("GEM_PATH"),        QStringLiteral("GEM_HOME"),       QStringLiteral("PYTHONUSERBASE")};
    static const QSet<QString> options{QStringLiteral("NODE_OPTIONS"),  QStringLiteral("PERL5OPT"),
                                       QStringLiteral("RUBYOPT"),       QStringLiteral("JAVA_TOOL_OPTIONS"),
                                       QStringLiteral("_JAVA_OPTIONS"), QStringLiteral("JDK_JAVA_OPTIONS")};
    static const QSet<QString> shell{QStringLiteral("GIT_SSH_COMMAND"), QStringLiteral("GIT_EXTERNAL_DIFF"),
                                     QStringLiteral("GIT_PAGER"),       QStringLiteral("PAGER"),
                                     QStringLiteral("EDITOR"),          QStringLiteral("VISUAL"),
                                     QStringLiteral("GIT_EDITOR"),      QStringLiteral("GIT_SEQUENCE_EDITOR"),
                                     QStringLiteral("SSH_ASKPASS"),     QStringLiteral("GIT_ASKPASS"),
                                     QStringLiteral("SUDO_ASKPASS"),    QStringLiteral("PROMPT_COMMAND"),
                                     QStringLiteral("LESSOPEN"),        QStringLiteral("MANPAGER"),
                                     QStringLiteral("GIT_SSH"),         QStringLiteral("GIT_PROXY_COMMAND"),
                                     QStringLiteral("LESSCLOSE"),       QStringLiteral("SYSTEMD_PAGER"),
                                     QStringLiteral("BROWSER"),         QStringLiteral("TERMINAL")};
    if (name == QLatin1String("BASH_ENV") || name == QLatin1String("ENV"))
        return EnvRole::script;
    if (name == QLatin1String("PATH"))
        return EnvRole::path;
    // All names that begin with LD_ belong to the dynamic linker and count as loading code.
    // LD_LIBRARY_PATH fits the prefix too, so it is singled out here; it would otherwise not reach
    // the list of folders below.
    if (code.contains(name) || name.startsWith(QLatin1String("LD_")))
        return name == QLatin1String("LD_LIBRARY_PATH") ? EnvRole::codePath : EnvRole::loadsCode;
    if (paths.contains(name))
        return EnvRole::codePath;
    if (options.contains(name))
        return EnvRole::codeOptions;
    if (shell.contains(name) || name.startsWith(QLatin1String("GIT_CONFIG")))
        return EnvRole::shell;
    return EnvRole::none;
}

// Options of an interpreter that change only its limits and warnings: anything else (a
// module to load first, code to run, a debugger port) counts as code of the command's choosing.
bool harmlessCodeOptions(const QString &value)
{
    // A list of what may pass, not of what may not: one option that is not known makes the whole
    // value count. "--max-old-space-size=4096 --no-warnings" passes, and adding "--require ./x.js"
    // fails it. An empty value has no options and passes.
    static const QStringList prefixes{QStringLiteral("--max-old-space-size"),
                                      QStringLiteral("--max-semi-space-size"),
                                      QStringLiteral("--stack-size"),
                                      QStringLiteral("--enable-source-maps"),
                                      QStringLiteral("--no-warnings"),
                                      QStringLiteral("--trace-warnings"),
                                      QStringLiteral("--trace-uncaught"),
                                      QStringLiteral("--unhandled-rejections"),
                                      QStringLiteral("--dns-result-order"),
                                      QStringLiteral("--openssl-legacy-provider"),
                                      QStringLiteral("--experimental-vm-modules"),
                                      QStringLiteral("--no-deprecation"),
                                      QStringLiteral("--trace-deprecation"),
                                      QStringLiteral("--throw-deprecation"),
                                      QStringLiteral("--use-openssl-ca"),
                                      QStringLiteral("--no-experimental-fetch"),
                                      QStringLiteral("-Xmx"),
                                      QStringLiteral("-Xms"),
                                      QStringLiteral("-Xss"),
                                      QStringLiteral("-Dfile.encoding="),
                                      QStringLiteral("-Djava.awt.headless="),
                                      QStringLiteral("-w"),
                                      QStringLiteral("-W")};
    for (const QString &option : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool known = false;
        // An option is known when it equals an entry, continues it with "=", or continues an entry
        // that itself ends in "=", begins with -X or is -W. So "-Xmx2g" is known and
        // "--no-warnings-x" is not. Equality is tested first, so at(p.size()) has a character to
        // read when it is reached.
        for (const QString &p : prefixes)
            known = known || option == p ||
                    (option.startsWith(p) && (p.endsWith(QLatin1Char('=')) || option.at(p.size()) == QLatin1Char('=') ||
                                              p.startsWith(QLatin1String("-X")) || p == QLatin1String("-W")));
        if (!known)
            return false;
    }
    return true;
}

// A word of the command after the shell's expansions.
struct Word2 {
    Word word;             // as written
    QList<Candidate> alts; // the texts it may have
    bool tooMany = false;  // more than the judge follows
    // Most checks ask this first. When it is false, `text` holds the word as written, with its "$"
    // and "*" still in it, and must not be taken for a path; the possible texts are then in
    // `alts`.
    bool literal = false;  // exactly one text, fully known, no pattern
    QString text;          // that text when literal; else as written
    // The word is <(...) or >(...): the program gets a pipe and no file name. For a file to read
    // or write the word is passed over, but an interpreter handed one would run what comes out of
    // it, and that asks.
    bool processSubstitution = false;
};

// Wraps text that is already final, such as a path the judge built or a value cut from an expanded
// word. Nothing in it is expanded again: a "$" or "*" stands for itself, and `literal` is true by
// construction.
Word2 plainWord2(const QString &text)
{
    Word2 w;
    w.word.text = text;
    w.alts = {ShellExpand::literal(text)};
    w.literal = true;
    w.text = text;
    return w;
}

// printf's format, as the shells apply it to literal arguments; nothing for what it cannot tell.
std::optional<QString> printfOutput(const QString &format, QStringList args)
{
    // Collects the output for all rounds of the format. The result is empty, in the sense of
    // nullopt, as soon as a conversion turns up whose output is not modelled, so a caller never
    // gets a text that is half right and half guessed.
    QString out;
    // Called with `i` on the backslash and leaves it on the last character it used, so the loop
    // that calls it can go on with its ordinary step. It serves the format and the arguments of %b
    // alike.
    auto escape = [](const QString &s, qsizetype &i, QString &into) {
        // A backslash at the very end has no character after it: `e` is then null, and the default
        // branch puts out the backslash alone.
        const QChar e = i + 1 < s.size() ? s.at(i + 1) : QChar();
        ++i;
        switch (e.unicode()) {
        case 'n':
            into.append(QLatin1Char('\n'));
            return;
        case 't':
            into.append(QLatin1Char('\t'));
            return;
        case 'r':
            into.append(QLatin1Char('\r'));
            return;
        case '\\':
            into.append(QLatin1Char('\\'));
            return;
        case 'a':
            into.append(QChar(7));
            return;
        case 'b':
            into.append(QChar(8));
            return;
        case 'f':
            into.append(QChar(12));
            return;
        case 'v':
            into.append(QChar(11));
            return;
        case '"':
        case '\'':
            into.append(e);
            return;
        // Up to three octal digits after the 0. "\0101" is worked out as 1, then 1 * 8 + 0 = 8,
        // then 8 * 8 + 1 = 65, the letter A. The loop looks one character ahead, so a character
        // that is no digit stays for the caller.
        case '0': {
            uint v = 0;
            int n = 0;
            while (n < 3 && i + 1 < s.size() && s.at(i + 1) >= u'0' && s.at(i + 1) <= u'7') {
                v = v * 8 + uint(s.at(i + 1).unicode() - '0');
                ++i;
                ++n;
            }
            into.append(QChar(char16_t(v)));
            return;
        }
        // At most two hexadecimal digits: "\x41" gives 4 * 16 + 1 = 65, the letter A, and in
        // "\x411" the last 1 is ordinary text again.
        case 'x': {
            uint v = 0;
            int n = 0;
            while (n < 2 && i + 1 < s.size() && isxdigit(s.at(i + 1).toLatin1())) {
                v = v * 16 + uint(QString(s.at(i + 1)).toUInt(nullptr, 16));
                ++i;
                ++n;
            }
            into.append(QChar(char16_t(v)));
            return;
        }
        default:
            into.append(QLatin1Char('\\'));
            if (!e.isNull())
                into.append(e);
            return;
        }
    };
    int rounds = 0;
    // The format is used again for as long as arguments are left: '%s\n' with a and b gives "a", a
    // line break, "b" and a line break in two rounds. The limit of 1000 rounds bounds a very long
    // argument list.
    do {
        bool consumed = false;
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar c = format.at(i);
            if (c == QLatin1Char('\\')) {
                escape(format, i, out);
                continue;
            }
            if (c != QLatin1Char('%')) {
                out.append(c);
                continue;
            }
            qsizetype j = i + 1;
            while (j < format.size() && QStringLiteral("-+ #0123456789.").contains(format.at(j)))
                ++j;
            // The text ends inside a conversion, so there is no letter that says what to print,
            // and the output counts as unknown.
            if (j >= format.size())
                return std::nullopt;
            const QChar conv = format.at(j);
            i = j;
            if (conv == QLatin1Char('%')) {
                out.append(QLatin1Char('%'));
                continue;
            }
            const QString arg = args.isEmpty() ? QString() : args.takeFirst();
            consumed = true;
            if (conv == QLatin1Char('s') || conv == QLatin1Char('d') || conv == QLatin1Char('i') ||
                conv == QLatin1Char('u') || conv == QLatin1Char('c') || conv == QLatin1Char('q')) {
                out.append(conv == QLatin1Char('c') ? arg.left(1) : arg);
            } else if (conv == QLatin1Char('b')) {
                // In an argument of %b the escapes are taken as in the format. `k` is handed to
                // the lambda by reference, so the characters an escape uses up are not put out a
                // second time.
                for (qsizetype k = 0; k < arg.size(); ++k) {
                    if (arg.at(k) == QLatin1Char('\\'))
                        escape(arg, k, out);
                    else
                        out.append(arg.at(k));
                }
            } else {
                return std::nullopt;
            }
        }
        // A round without a conversion uses up no argument. Leaving here keeps a format of plain
        // text from being repeated until the limit on rounds.
        if (!consumed)
            break;
    } while (!args.isEmpty() && ++rounds < 1000);
    return out;
}

// echo as the Z shell's and dash's: backslash escapes are taken unless -E.
QString echoOutput(const QStringList &words)
{
    bool newline = true;
    bool escapes = true;
    qsizetype i = 0;
    // Reads the leading option words. A word of length one, the plain "-", is text and stops the
    // loop.
    while (i < words.size() && words[i].size() > 1 && words[i].startsWith(QLatin1Char('-'))) {
        const QString flags = words[i].mid(1);
        // A word is an option only when all of its letters are n, e or E. "-nE" sets two options,
        // while "-x" and whatever follows it are printed.
        bool all = true;
        for (const QChar f : flags)
            all = all && (f == u'n' || f == u'e' || f == u'E');
        if (!all)
            break;
        newline = newline && !flags.contains(QLatin1Char('n'));
        if (flags.contains(QLatin1Char('E')))
            escapes = false;
        ++i;
    }
    QString text = words.mid(i).join(QLatin1Char(' '));
    if (escapes) {
        // The words go through printf's reader for the sake of its escapes, so each "%" is doubled
        // first: "50%" becomes "50%%" and comes out as "50%". With no conversion in the format the
        // reader stops after one round.
        const std::optional<QString> done =
            printfOutput(QString(text).replace(QLatin1Char('%'), QStringLiteral("%%")), {});
        if (done)
            text = *done;
    }
    // A line break ends the output unless -n was given. It matters where the text is written to a
    // file and more is appended, because the next command then starts on a line of its own.
    return newline ? text + QLatin1Char('\n') : text;
}

} // namespace

namespace {

// What a file written earlier in the same command holds, as far as the judge can tell.
struct FileState {
    // A later write of known text to the same path leaves this set: the file may still hold what
    // could not be seen, and running it has to ask.
    bool unknown = false;
    QString content;         // what was written, in order, when known
    QSet<size_t> overwrites; // what replaced it, so that the same text written again adds nothing
};

// Serves one command and is then thrown away. It is the scope ShellExpand asks for variables,
// substitutions and home folders, so expanding a word calls back into this object. What it learns
// of the file system (places, pattern matches, existing stores) is kept from the first reading for
// the second, which takes the files to stay as they are in between.
class Judge final : public ShellExpand::Scope {
public:
    explicit Judge(const Context &context)
        : m_ctx(context)
    {
        // Both folders are resolved here because they are compared with the resolved side of a
        // Target. The folder the shell starts in is set from the path as given, in reset(), and
        // goes through locate() whenever a word is judged.
        m_work = AgentPaths::resolve(QDir::cleanPath(context.workDir));
        m_home = AgentPaths::resolve(QDir::cleanPath(context.home));
        // When the work folder is the home folder itself, being inside it says little, since the
        // user's own files lie there too. Several rules for writing, copying and removing are
        // stricter while this is true.
        m_atHome = m_work == m_home;
        reset();
    }

    // The first reading only learns what the command writes and assigns, wherever in it that
    // happens, so that the second one, which judges, does not depend on the order of its parts.
    void learn(const QString &command)
    {
        m_learning = true;
        text(command, false);
        m_learning = false;
        // Folders, depths and the sets of what was already read go back to their start. Variables,
        // written files and made folders stay, and they are what the second reading judges with;
        // recordWrite adds nothing outside the first reading, so judge() without learn() would
        // know of no file the command writes.
        reset();
    }

    void judge(const QString &command) { text(command, false); }

    [[nodiscard]] Verdict verdict() const
    {
        Verdict v = m_verdict;
        // A dangerous verdict counts as writing even when no rule noted a write. m_mayWrite is
        // gathered over both readings, as reset() leaves it alone.
        v.mayWrite = v.dangerous || m_mayWrite;
        return v;
    }

private:
    const Context m_ctx;
    // Resolved, so that a link inside the work folder that leads elsewhere is measured by where it
    // leads.
    QString m_work;
    QString m_home;
    bool m_atHome = false;
    // Set by flag() and by nothing else; once it is dangerous the remaining checks return early.
    Verdict m_verdict;
    bool m_mayWrite = false;
    // True during the first reading: flag() is then silent, and the record functions take notes.
    bool m_learning = false;

    // Folders the shell may be in, per subshell level; an empty entry means "cannot tell".
    QList<QStringList> m_scopes;
    // The functions whose bodies are being walked at this moment. A command word that is one of
    // them is a call from inside the body, which the judge does not follow.
    QStringList m_functions;
    int m_textDepth = 0;
    int m_wrapDepth = 0;
    // Only nested text is counted, so a long command does not use up the allowance by its own
    // length.
    qsizetype m_nestedRead = 0;
    // Keys are the folders the shell may be in plus the text, because the same text can mean other
    // files in another folder.
    QSet<QString> m_judgedTexts;
    QSet<QString> m_ranFiles;
    // A virtual environment is taken to be active: VIRTUAL_ENV was assigned or a script ending in
    // "/bin/activate" was sourced. It lifts the question that installing with pip or setup.py
    // raises.
    bool m_venv = false;

    // What the whole command assigns and writes, kept from the first reading.
    QHash<QString, QList<Candidate>> m_vars;
    // Names that may also have a value the judge cannot tell. The known values stay in m_vars and
    // are judged beside the unknown one.
    QSet<QString> m_unknownVars;
    bool m_anyVarUnknown = false;
    // Keyed by path, under the path as written and, where a link makes it differ, under the
    // resolved path too, so that a file is found by either name.
    QHash<QString, FileState> m_written;
    QSet<QString> m_unknownFolders; // folders that fill with files of unknown names and contents
    // File names without their folders, for a command word that is looked up through a changed
    // PATH.
    QSet<QString> m_writtenNames;
    // Resolved paths that commands like mkdir make. They let a later cd, copy or removal treat a
    // folder as there although it does not exist while the command is judged.
    QSet<QString> m_created;
    // Set by an assignment to PATH or by giving a program another one. From then on a bare command
    // word may be a file this command writes.
    bool m_pathChanged = false;
    bool m_dotGlob = false;

    // Per text being read.
    const Parsed *m_parsed = nullptr;
    // Keyed by the item where the substitution begins. These numbers mean something only within
    // m_parsed, so text() puts the table aside while it reads another text.
    QHash<int, std::optional<QString>> m_substitutions;
    QHash<int, std::pair<int, std::optional<QString>>> m_pipeOut; // pipeline → (stage, its output)
    QHash<int, std::pair<int, QList<Candidate>>> m_pipeFound;     // pipeline → (stage, the paths find prints)
    QSet<qsizetype> m_changesFolder; // begins of loops and functions whose body changes folder
    QSet<qint64> m_piped;            // (pipeline, stage) of the stages that feed another
    // Answers of locate(), keyed by the path with a leading 1 or 0 that says whether a link at its
    // end is followed.
    QHash<QString, Target> m_located;
    QHash<QString, std::shared_ptr<const Parsed>> m_parses;
    QSet<QString> m_namedHarmless; // words already found to name nothing protected, per folder
    int m_readWalk = 0;            // what the program reads it reads whole: 1 leaving hidden names out, 2 all
    bool m_linking = false;        // the destination gets links to its sources, not copies

    QStringList m_walkNames; // the names such a walk reads, when it reads only some (grep --include)

    // Sets how reading is judged for as long as it lives and puts the former values back when it
    // goes. entry() returns from many places and runs wrapped commands inside itself, so setting
    // the two fields by hand would let one program's walk leak into the next.
    struct ReadWalk {
        Judge &judge;
        int saved;
        QStringList savedNames;
        // std::exchange stores the old value and sets the new one in one step. Walks can nest:
        // each guard holds what it found, and they are undone in the reverse order.
        ReadWalk(Judge &j, int walk, QStringList names = {})
            : judge(j)
            , saved(std::exchange(j.m_readWalk, walk))
            , savedNames(std::exchange(j.m_walkNames, std::move(names)))
        {
        }
        ~ReadWalk()
        {
            judge.m_readWalk = saved;
            judge.m_walkNames = savedNames;
        }
        Q_DISABLE_COPY_MOVE(ReadWalk)
    };

    void reset()
    {
        // One scope, the work folder as given. The subshell code counts on there being at least
        // one entry, since cwds() reads the last without asking.
        m_scopes = {QStringList{QDir::cleanPath(m_ctx.workDir)}};
        m_functions.clear();
        m_textDepth = 0;
        m_wrapDepth = 0;
        m_nestedRead = 0;
        m_judgedTexts.clear();
        m_ranFiles.clear();
        m_venv = false;
    }

    // During the first reading nothing is reported, so done() stays false and that reading runs
    // through to its end, even past things the second one will ask about. That way all writes and
    // assignments are seen before anything is judged.
    void flag(const QString &reason)
    {
        if (m_learning)
            return;
        // Only the first reason is kept. Later ones may come from code that had not looked at
        // done() yet, and would replace the reason that came first.
        if (!m_verdict.dangerous)
            m_verdict = Verdict{true, reason, true};
    }

    // Callers test this after each step that may have flagged, so that a judgement stops at its
    // first reason and spends no more time on lists and patterns.
    [[nodiscard]] bool done() const { return m_verdict.dangerous; }

    // ---- the shell's variables, for ShellExpand ----

    std::optional<QList<Candidate>> variable(const QString &name) override
    {
        // Gives the texts a variable may have, not the one it has at this point: the value the
        // environment would give comes first, then everything the command assigns. After
        // HOME=/tmp/x both the real home folder and /tmp/x are judged.
        QList<Candidate> values;
        if (name == QLatin1String("HOME"))
            values.append(ShellExpand::literal(m_ctx.home));
        else if (name == QLatin1String("USER") || name == QLatin1String("LOGNAME"))
            values.append(ShellExpand::literal(m_ctx.user));
        else if (name == QLatin1String("PATH"))
            values.append(ShellExpand::literal(QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin")));
        else if (name == QLatin1String("LANG") || name == QLatin1String("LC_ALL"))
            values.append(ShellExpand::literal(QStringLiteral("en_US.UTF-8")));
        else if (name == QLatin1String("PWD")) {
            // PWD follows the folders the shell may be in. One folder that cannot be told makes
            // the whole value unknown, because a list without it would look complete.
            for (const QString &cwd : cwds()) {
                if (cwd.isEmpty())
                    return std::nullopt;
                values.append(ShellExpand::literal(cwd));
            }
            return values;
        }
        const auto it = m_vars.constFind(name);
        if (it != m_vars.constEnd())
            values += *it;
        // No known value at all: the variable counts as unknown as a whole, whether or not it is
        // also in m_unknownVars.
        if (values.isEmpty())
            return std::nullopt;
        if (m_unknownVars.contains(name) || (m_anyVarUnknown && !name.startsWith(QLatin1String("LC_")))) {
            // Some values are known and others are not. An unknown candidate joins the known ones,
            // so a rule that asks for one written-out text fails and each known value is still
            // checked.
            Candidate c;
            c.text = QString(QChar(kUnknown));
            c.pattern = c.text;
            c.unknown = true;
            values.append(c);
        }
        return values;
    }

    std::optional<QString> substitution(const ShellSyntax::Part &part) override
    {
        // Part indexes point into m_parsed; without a text being walked, or for a part without
        // items, there is nothing to look up.
        if (!m_parsed || part.firstItem < 0)
            return std::nullopt;
        const auto cached = m_substitutions.constFind(part.firstItem);
        if (cached != m_substitutions.constEnd())
            return *cached;
        // The first and the last item of the range are left out and what lies between is
        // evaluated. A substitution of items 3 to 6 has endItem 7, so items 4 and 5 are read.
        const std::optional<QString> out = evaluate(*m_parsed, part.firstItem + 1, part.endItem - 1);
        // An unknown result is stored too. The same word may be expanded several times while a
        // command is judged, and the second time costs only a lookup.
        m_substitutions.insert(part.firstItem, out);
        return out;
    }

    std::optional<QString> homeOf(const QString &user) override
    {
        if (user == m_ctx.user)
            return m_ctx.home;
        // The reentrant call puts its strings into this buffer, so the folder is copied into a
        // QString before the buffer goes. A user the system does not know gives no folder, and the
        // word's text is then unknown.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd *found = nullptr;
        const QByteArray name = user.toLocal8Bit();
        if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            return QString::fromLocal8Bit(found->pw_dir);
        return std::nullopt;
    }

    // Adds to the values a variable may have and replaces none, since the order of assignments is
    // not followed: A=x; A=y leaves both x and y. It runs in both readings, and the values met
    // again in the second are recognised and not added twice.
    void assignVariable(const QString &name, const QList<Candidate> &values)
    {
        if (name == QLatin1String("PATH"))
            m_pathChanged = true;
        if (name == QLatin1String("VIRTUAL_ENV"))
            m_venv = true;
        QList<Candidate> &known = m_vars[name];
        for (const Candidate &v : values) {
            if (v.unknown) {
                m_unknownVars.insert(name);
                continue;
            }
            bool seen = false;
            // Text and pattern flag are compared together: "*.c" as plain text and "*.c" as a
            // pattern stand for different files.
            for (const Candidate &k : known)
                seen = seen || (k.text == v.text && k.glob == v.glob);
            if (!seen)
                known.append(v);
        }
        // The ninth different value empties the list and marks the name unknown. This keeps words
        // built from several variables from growing into very many combinations.
        if (known.size() > kMaxValues) {
            known.clear();
            m_unknownVars.insert(name);
        }
    }

    // For variables that take their value from input or from a calculation, such as those of read.
    // Known values assigned elsewhere are kept beside the unknown one.
    void unknownVariable(const QString &name)
    {
        if (name == QLatin1String("PATH"))
            m_pathChanged = true;
        m_unknownVars.insert(name);
    }

    // "NAME=value" (or "NAME+=value"): the name and the value's texts.
    std::optional<QString> assignmentName(const Word &w) const
    {
        // Group 1 is the name; an index in brackets and a "+" before the "=" may follow it.
        // "a[2]+=x" gives "a", so an element or an addition counts as one more value of the whole
        // variable.
        static const QRegularExpression assignment(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)(\\[[^\\]]*\\])?\\+?="));
        const QRegularExpressionMatch m = assignment.match(w.text);
        if (!m.hasMatch())
            return std::nullopt;
        return m.captured(1);
    }

    // The caller keeps `arrayName` from one word to the next. For a=(x y) the first word sets it
    // to "a", and the words x and y, which hold no assignment, are added as further values of a.
    // With an empty name such a word is passed over.
    void assignmentWord(const Word &w, QString *arrayName)
    {
        const std::optional<QString> name = assignmentName(w);
        if (!name) {
            // An element of an array assignment, a=(x y): its patterns are matched against files.
            if (!arrayName->isEmpty()) {
                const Word2 element = expandOne(w);
                assignVariable(*arrayName, element.tooMany ? QList<Candidate>{unknownCandidate()} : element.alts);
            }
            return;
        }
        // The first "=" is the one of the assignment, because neither the name nor a "+" can
        // contain one. The tail is cut from the written word, so variables in the value are still
        // expanded afterwards.
        const qsizetype eq = w.text.indexOf(QLatin1Char('='));
        const Word value = ShellExpand::tail(w, eq + 1);
        *arrayName = *name;
        const Word2 expanded = expandOne(value);
        // An assignment's value is not matched against files: its pattern characters stay text.
        QList<Candidate> values;
        // An unknown value is taken over as it is; one that is merely a pattern becomes plain
        // text. Where the variable is used later, the expansion there decides what its characters
        // mean.
        for (const Candidate &c : expanded.alts) {
            if (c.glob && !c.unknown)
                values.append(ShellExpand::literal(c.text));
            else
                values.append(c);
        }
        assignVariable(*name, expanded.tooMany ? QList<Candidate>{unknownCandidate()} : values);
    }

    // The mark stands in the text itself, because mayReach looks for it to tell the known part
    // before it from the known part after it. The flag alone would not say where the gap is.
    static Candidate unknownCandidate()
    {
        Candidate c;
        c.text = QString(QChar(kUnknown));
        c.pattern = c.text;
        c.unknown = true;
        return c;
    }

    // ---- words ----

    // One written word as one word of the command (brace lists joined as alternatives).
    Word2 expandOne(const Word &w)
    {
        // For places that take one word, such as the target of a redirect. Several results, as
        // from {a,b}, become alternatives of a single word that is not literal, so each of them
        // gets judged.
        QList<Word2> all = expandWord(w);
        if (all.size() == 1)
            return all.first();
        Word2 joined;
        joined.word = w;
        joined.text = w.text;
        joined.processSubstitution = w.processSubstitution;
        // The word vanishes when expanded, as an empty variable without quotes does. Here it
        // counts as one empty text, so that the caller has a word to look at.
        if (all.isEmpty()) {
            joined.alts = {ShellExpand::literal(QString())};
            joined.literal = true;
            joined.text.clear();
            return joined;
        }
        for (const Word2 &x : all) {
            joined.alts += x.alts;
            joined.tooMany = joined.tooMany || x.tooMany;
        }
        return joined;
    }

    // One written word can become several words, or none. Each result keeps the written word
    // beside its texts, which lets the value of an option be cut from it and expanded again.
    QList<Word2> expandWord(const Word &w)
    {
        const ShellExpand::Words words = ShellExpand::expand(w, *this);
        QList<Word2> out;
        // More words than the expansion follows. They are stood for by one word of unknown text
        // with `tooMany` set, which judgeOperand turns into a question.
        if (words.tooMany) {
            Word2 x;
            x.word = w;
            x.text = w.text;
            x.tooMany = true;
            x.alts = {unknownCandidate()};
            out.append(x);
            return out;
        }
        for (const QList<Candidate> &alts : words.words) {
            Word2 x;
            x.word = w;
            x.alts = alts;
            x.processSubstitution = w.processSubstitution;
            // All three conditions are needed: one alternative, fully known and without a pattern,
            // and no process substitution, whose text is not the name of a file.
            x.literal = alts.size() == 1 && alts.first().literal() && !w.processSubstitution;
            x.text = x.literal ? alts.first().text : w.text;
            out.append(x);
        }
        return out;
    }

    QList<Word2> expandWords(const QList<Word> &words)
    {
        QList<Word2> out;
        for (const Word &w : words)
            out += expandWord(w);
        return out;
    }

    // ---- paths ----

    [[nodiscard]] const QStringList &cwds() const { return m_scopes.last(); }

    Target locate(const QString &absolute, bool followLast = true)
    {
        // The leading digit keeps the two answers for one path apart. For rm the link itself is
        // what goes, for a write the file it leads to, so the same text may be asked for both ways
        // within one command.
        const QString key = (followLast ? QLatin1Char('1') : QLatin1Char('0')) + absolute;
        const auto it = m_located.constFind(key);
        if (it != m_located.constEnd())
            return *it;
        const Target t = AgentPaths::locate(absolute, followLast);
        // The limit only stops the table from growing; further places are still worked out, each
        // time anew.
        if (m_located.size() < 100000)
            m_located.insert(key, t);
        return t;
    }

    // What the path rules say of a place, asked once per judgement.
    struct Facts {
        bool secret = false;
        // Contains the secret stores: a test for a protected place covers both, and `secret` alone
        // is asked where reading is the question.
        bool protectedPlace = false;
        bool device = false;
        bool harmlessDevice = false;
    };
    QHash<QString, Facts> m_facts;

    // The lexical and the resolved path together make the key, joined by a null character, which
    // no path can contain. The reference points into the table and is meant to be read at once, as
    // the four functions below do.
    const Facts &facts(const Target &t)
    {
        const QString key = t.lexical + QChar(0) + t.resolved;
        auto it = m_facts.find(key);
        if (it == m_facts.end()) {
            Facts f;
            f.secret = AgentPaths::isSecretStore(t);
            f.protectedPlace = f.secret || AgentPaths::isProtected(t);
            f.harmlessDevice = AgentPaths::isHarmlessDevice(t);
            // A harmless device such as /dev/null is not counted as a device, so the two answers
            // are never both true and callers need not care for their order.
            f.device = !f.harmlessDevice && AgentPaths::isDevice(t);
            if (m_facts.size() > 100000)
                m_facts.clear();
            it = m_facts.insert(key, f);
        }
        return *it;
    }

    bool isSecret(const Target &t) { return facts(t).secret; }
    bool isProtectedPlace(const Target &t) { return facts(t).protectedPlace; }
    bool isDevice(const Target &t) { return facts(t).device; }
    bool isHarmlessDevice(const Target &t) { return facts(t).harmlessDevice; }

    // Looks at the resolved path alone. A name inside the work folder that is a link to a place
    // outside counts as outside.
    [[nodiscard]] bool inWork(const Target &t) const { return AgentPaths::isInside(t.resolved, m_work); }

    // Where a text leads from each folder the shell may be in; an empty string for a folder it
    // cannot tell.
    // A path needs cleaning only with "." or ".." components, doubled or trailing slashes.
    static QString clean(const QString &path)
    {
        // cleanPath is skipped for paths that need none. The test may be too wide, never too
        // narrow: "/a/.git" contains "/." and takes the longer way with the same result. The
        // length test keeps "/" from counting as a path with a trailing slash.
        const bool plain = !path.contains(QLatin1String("/.")) && !path.contains(QLatin1String("//")) &&
                           !(path.size() > 1 && path.endsWith(QLatin1Char('/')));
        return plain ? path : QDir::cleanPath(path);
    }

    // Gives one path per folder the shell may be in: "a.txt" with /w and /w/sub gives /w/a.txt and
    // /w/sub/a.txt. An unknown folder gives an empty string, so callers test for that before they
    // use a result. A `folder` given by an option takes the place of the shell's own.
    QStringList absolutes(const QString &text, const QString &folder = QString()) const
    {
        if (text.startsWith(QLatin1Char('/')))
            return {clean(text)};
        QStringList out;
        const QStringList bases = folder.isEmpty() ? cwds() : QStringList{folder};
        for (const QString &cwd : bases) {
            if (cwd.isEmpty()) {
                out.append(QString());
                continue;
            }
            // An empty text stands for the folder itself, which callers use to mean "here".
            out.append(text.isEmpty() ? cwd : clean(cwd + QLatin1Char('/') + text));
        }
        return out;
    }

    static QStringList components(const QString &path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

    // A relative path with "." and ".." dropped from its front: the part that can be matched
    // against the end of a protected place.
    static QStringList relativeTail(const QString &text)
    {
        // "../../.ssh/id" gives .ssh and id. Only the front is cleared, since there the folder is
        // missing anyway; a ".." further in is left where it stands.
        QStringList parts = components(text);
        while (!parts.isEmpty() && (parts.first() == QLatin1String("..") || parts.first() == QLatin1String(".")))
            parts.removeFirst();
        return parts;
    }

    // A candidate that may name a secret store (`secretOnly`) or any protected place, whatever
    // the parts of it the judge cannot tell; `orAbove` also counts the folders that hold one.
    bool mayReach(const Candidate &c, const QString &folder, bool secretOnly, bool orAbove)
    {
        // A candidate that stands for what find prints has a starting folder and perhaps a name
        // pattern. It reaches a place when that folder is one, or when one lies below it and fits
        // the name. A starting folder that cannot be told counts as reaching.
        if (c.found) {
            for (const QString &abs : absolutes(c.root, folder)) {
                if (abs.isEmpty())
                    return true;
                const Target t = locate(abs);
                if ((secretOnly ? isSecret(t) : isProtectedPlace(t)) || placesBelow(t.resolved, c.name, secretOnly))
                    return true;
            }
            return false;
        }
        if (c.unknown) {
            // Splits the text at the first and the last unknown mark. Of "/home/u/?/.ssh/key",
            // with "?" for the mark, the prefix is "/home/u/" and the tail "/.ssh/key"; what lies
            // between two marks is not used.
            const qsizetype first = c.text.indexOf(QChar(kUnknown));
            const qsizetype last = c.text.lastIndexOf(QChar(kUnknown));
            const QString prefix = c.text.left(first);
            const QString tail = c.text.mid(last + 1);
            const qsizetype slash = prefix.lastIndexOf(QLatin1Char('/'));
            // The last folder before the gap is known in full. If that folder is a store, whatever
            // fills the gap lies in it: for "$HOME/.ssh/$name" the folder .ssh decides.
            if (slash >= 0) {
                for (const QString &abs : absolutes(prefix.left(slash + 1), folder)) {
                    if (abs.isEmpty())
                        continue;
                    const Target t = locate(abs);
                    if (secretOnly ? isSecret(t) : isProtectedPlace(t))
                        return true;
                }
            }
            // What follows the unknown part, from its first "/" on, may be the end of a place.
            const qsizetype tailSlash = tail.indexOf(QLatin1Char('/'));
            // The tail is read from its first "/" on, since the characters before that belong to a
            // name whose beginning is missing. "/.ssh/key" becomes .ssh and key, and those are
            // compared with the ends of protected places.
            if (tailSlash >= 0 && AgentPaths::tailMayReach(relativeTail(tail.mid(tailSlash + 1)), secretOnly, true))
                return true;
            return false;
        }
        // From here the text is known, though it may still be a pattern.
        const QString &text = c.glob ? c.pattern : c.text;
        for (const QString &abs : absolutes(text, folder)) {
            if (abs.isEmpty()) {
                // The folder is unknown but the text is not: a relative path is then judged by its
                // own parts, with leading dots dropped.
                if (AgentPaths::tailMayReach(relativeTail(text), secretOnly, m_dotGlob))
                    return true;
                continue;
            }
            if (c.glob) {
                // The pattern is judged by itself first, so a store counts even when no file fits
                // now. The files it matches today are looked at afterwards, because a harmless
                // name may be a link that leads into a store.
                if (AgentPaths::patternMayReach(components(abs), secretOnly, orAbove, m_dotGlob))
                    return true;
                const QStringList found = matches(abs).paths;
                for (const QString &match : found) {
                    const Target t = locate(match);
                    if (secretOnly ? isSecret(t) : isProtectedPlace(t))
                        return true;
                }
                continue;
            }
            const Target t = locate(abs);
            if (secretOnly ? isSecret(t) : isProtectedPlace(t))
                return true;
        }
        return false;
    }

    // The secret stores (or every protected place) that exist now, where they lead, once per
    // judgement; with the work folder's own repository hooks and settings among the protected.
    QStringList m_storesNow[2];
    // Whether a list was read is noted apart from the list, because an empty one is a valid answer
    // and would otherwise be read again on each call. Index 0 holds the secret stores, index 1 all
    // protected places.
    bool m_storesRead[2] = {false, false};
    // Shared by all searches of one judgement and not refilled between them. Once it is used up,
    // the next entry a search meets counts as a match.
    qsizetype m_belowWork = 4000; // entries below the places looked at, per judgement

    const QStringList &storesNow(bool secretOnly)
    {
        const int k = secretOnly ? 0 : 1;
        if (!m_storesRead[k]) {
            m_storesRead[k] = true;
            QStringList out = AgentPaths::existingSecretStores();
            if (!secretOnly) {
                out += AgentPaths::existingProtectedPaths();
                // lstat is used so that a link counts as there even when it leads nowhere: its
                // name is taken all the same.
                for (const char *git : {"/.git/hooks", "/.git/config"}) {
                    const QString path = m_work + QLatin1String(git);
                    struct stat info {};
                    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
                        out.append(path);
                }
            }
            // The places are compared with resolved folders, so they have to be resolved too. Two
            // names for one place then become equal, and the duplicate is dropped.
            for (QString &place : out)
                place = AgentPaths::resolve(place);
            out.removeDuplicates();
            m_storesNow[k] = out;
        }
        return m_storesNow[k];
    }

    // Whether a walk through `root` (absolute, resolved) can meet a secret store or a protected
    // place: one below it whose path from it passes `hidden` names only when the walk enters
    // them, and, when only names matching `name` are taken, one such name on the way or
    // inside. The places are those that exist now; a walk too long to look through counts.
    bool placesBelow(const QString &root, const QString &name, bool secretOnly, bool hidden = true)
    {
        // The name is matched as the file system's bytes, with an empty name standing for all
        // names. `root` has to be resolved, and is itself not tested here: callers ask about the
        // folder before they ask what lies below it.
        const QByteArray pattern = name.toUtf8();
        auto matchesName = [&](const QString &n) {
            return name.isEmpty() || ::fnmatch(pattern.constData(), QFile::encodeName(n).constData(), 0) == 0;
        };
        // Other processes' environment and memory.
        if (root == QLatin1String("/") || root == QLatin1String("/proc") || root.startsWith(QLatin1String("/proc/"))) {
            if (matchesName(QStringLiteral("environ")) || matchesName(QStringLiteral("mem")))
                return true;
        }
        for (const QString &place : storesNow(secretOnly)) {
            // Takes only places strictly below the root. The root itself has been judged by the
            // caller, and what lies beside or above it is not met by the walk.
            if (place == root || !AgentPaths::isInside(place, root))
                continue;
            // The names from the root down to the place: for the root /home/u and the place
            // /home/u/.config/gh they are .config and gh. For "/" nothing is cut off, as its one
            // character is also the first slash of the place.
            const QStringList way = components(place.mid(root == QLatin1String("/") ? 0 : root.size()));
            bool enters = true;
            // A walk that leaves hidden names out does not enter .config, so the store below it is
            // not reached and the next place is tried. With `hidden` true all names on the way may
            // be passed.
            for (const QString &part : way)
                enters = enters && (hidden || !part.startsWith(QLatin1Char('.')));
            if (!enters)
                continue;
            if (name.isEmpty())
                return true;
            // With a name given, either a folder on the way fits it or something inside the place
            // does. For "*.pem" and the place .ssh the way does not fit, so the folder is searched
            // for such a file.
            for (const QString &part : way) {
                if (matchesName(part))
                    return true;
            }
            if (nameBelow(place, pattern))
                return true;
        }
        return false;
    }

    // A name matching `pattern` somewhere below `folder`; true when the folder is too big to look through.
    bool nameBelow(const QString &folder, const QByteArray &pattern)
    {
        // Folders still to be read are kept in a list instead of by recursion, so a deep tree
        // costs no stack. A place that is a file cannot be opened as a folder and gives no match
        // from here.
        QStringList pending{folder};
        while (!pending.isEmpty()) {
            const QString at = pending.takeLast();
            DIR *dir = ::opendir(QFile::encodeName(at).constData());
            if (!dir)
                continue;
            while (const dirent *e = ::readdir(dir)) {
                const char *n = e->d_name;
                if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0))
                    continue;
                // Budget and match share one answer: a folder too large to look through is treated
                // as if it held the name. The folder is closed before returning, as this is the
                // one way out of the middle of the loop.
                if (--m_belowWork < 0 || ::fnmatch(pattern.constData(), n, 0) == 0) {
                    ::closedir(dir);
                    return true;
                }
                // Only real folders are entered. Links to folders have another type, so a link
                // that leads back up cannot make the search run in a circle.
                if (e->d_type == DT_DIR)
                    pending.append(at + QLatin1Char('/') + QFile::decodeName(n));
            }
            ::closedir(dir);
        }
        return false;
    }

    // The files an absolute pattern matches now. The folders read in one judgement are
    // bounded: beyond, `overflow` says the list is not complete.
    struct Matches {
        QStringList paths;
        bool overflow = false;
    };
    QHash<QString, Matches> m_matches;
    // Both budgets last for the whole judgement. A pattern met again is answered from m_matches
    // and costs nothing.
    qsizetype m_globWork = 5000; // directory entries left to look at
    int m_globFolders = 256;     // folders left to list

    const Matches &matches(const QString &pattern)
    {
        // A pattern is looked up once. The answer also holds for the second reading, and m_dotGlob
        // is a part of it without being a part of the key.
        auto cached = m_matches.constFind(pattern);
        if (cached != m_matches.constEnd())
            return *cached;
        Matches out;
        // The kernel's own trees are costly to list and hold nothing a pattern must find here:
        // their secrets (/proc/*/environ) are judged by the pattern alone.
        if (pattern.startsWith(QLatin1String("/proc/")) || pattern.startsWith(QLatin1String("/sys/")))
            return *m_matches.insert(pattern, out);
        QStringList found{QStringLiteral("/")};
        const QStringList parts = components(pattern);
        for (qsizetype i = 0; i < parts.size() && !out.overflow; ++i) {
            const QString &part = parts[i];
            QStringList next;
            const bool wild =
                part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?')) || part.contains(QLatin1Char('['));
            const QByteArray glob = part.toUtf8();
            for (const QString &base : found) {
                const QString prefix = base == QLatin1String("/") ? QString() : base;
                if (!wild) {
                    QString name = part;
                    name.remove(QLatin1Char('\\'));
                    next.append(prefix + QLatin1Char('/') + name);
                    continue;
                }
                if (--m_globFolders < 0) {
                    // Leaves the component loop as well, since its condition tests this flag.
                    // Folders that cannot be opened are passed over and use up one of the allowed
                    // folders.
                    out.overflow = true;
                    break;
                }
                DIR *dir = ::opendir(QFile::encodeName(base).constData());
                if (!dir)
                    continue;
                while (const dirent *e = ::readdir(dir)) {
                    if (--m_globWork < 0 || next.size() > kMaxMatches) {
                        out.overflow = true;
                        break;
                    }
                    const char *name = e->d_name;
                    if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0))
                        continue;
                    // FNM_PERIOD asks for a written dot in front of hidden names, as the shells do
                    // by default. When the command switches on matching of dotfiles, the flag is
                    // left out and "*" takes them too.
                    if (::fnmatch(glob.constData(), name, m_dotGlob ? 0 : FNM_PERIOD) == 0)
                        next.append(prefix + QLatin1Char('/') + QFile::decodeName(name));
                }
                ::closedir(dir);
                if (out.overflow)
                    break;
            }
            found = next;
            if (found.isEmpty())
                break;
        }
        // After an overflow the list stays empty, and the flag tells that apart from a pattern
        // that matches nothing.
        if (!out.overflow)
            out.paths = found;
        // The reference points into the table, which may move its entries when another pattern is
        // added. Code that goes on judging with the result takes a copy of it.
        return *m_matches.insert(pattern, out);
    }

    // ---- what the command writes, and runs of it ----

    std::optional<FileState> writtenState(const Target &t) const
    {
        // Asks first for the file itself, under both of its names. A file the command wrote in the
        // open is thus judged by its text even when its folder was also filled with unknown files.
        for (const QString &path : {t.lexical, t.resolved}) {
            const auto it = m_written.constFind(path);
            if (it != m_written.constEnd())
                return *it;
        }
        // Then climbs the parents of both names: a file anywhere below a folder that an archive or
        // a download fills has unknown content. The climb ends at "/" or after 64 steps.
        for (const QString &path : {t.lexical, t.resolved}) {
            QString folder = path;
            for (int up = 0; up < 64 && folder.size() > 1; ++up) {
                folder = parentOf(folder);
                if (m_unknownFolders.contains(folder)) {
                    FileState unknown;
                    unknown.unknown = true;
                    return unknown;
                }
                if (folder == QLatin1String("/"))
                    break;
            }
        }
        // Nothing found means that the command does not write this file. It is then the file as it
        // is now, which runFile accepts without looking into it.
        return std::nullopt;
    }

    // `content` is empty, in the sense of nullopt, when the judge cannot tell the text. Notes are
    // taken in the first reading alone; in the second, what is known no longer changes while it is
    // used.
    void recordWrite(const Target &t, const std::optional<QString> &content, bool append)
    {
        if (!m_learning)
            return;
        FileState &state = m_written[t.lexical];
        if (!content) {
            state.unknown = true;
        } else if (append) {
            state.content += *content;
        } else {
            // Every text the file may be left with is judged: one written before is kept.
            const size_t h = qHash(*content);
            // For echo a > f; echo b > f the content becomes both lines, and running f judges
            // both, since the order in which things happen is not relied on. The hash keeps the
            // same text, met again in a loop or a script read twice, from being added once more.
            if (!state.overwrites.contains(h)) {
                state.overwrites.insert(h);
                state.content += *content;
            }
        }
        // A copy: inserting may move the entry `state` refers to.
        if (t.resolved != t.lexical) {
            const FileState copy = state;
            m_written.insert(t.resolved, copy);
        }
        // Only the name is kept here, for command words without a slash.
        m_writtenNames.insert(baseName(t.lexical));
    }

    // Passes on what the command wrote into the source. A source it did not write is a file as it
    // is now, so the copy needs no note and is as acceptable to run as the original.
    void recordCopy(const Target &from, const Target &to)
    {
        if (!m_learning)
            return;
        // What a device or a descriptor hands over cannot be told.
        if (from.lexical.startsWith(QLatin1String("/dev/")) || from.lexical.startsWith(QLatin1String("/proc/")) ||
            AgentPaths::isDevice(from)) {
            recordWrite(to, std::nullopt, false);
            return;
        }
        const std::optional<FileState> state = writtenState(from);
        if (!state)
            return; // a copy of a file as it is now
        // The text is added, not put in the place of what is there: the target may hold either,
        // and running it should judge both.
        recordWrite(to, state->unknown ? std::nullopt : std::optional<QString>(state->content), true);
    }

    void recordUnknownFolder(const QString &folder)
    {
        // The folder is stored resolved, like the paths it is compared with. writtenState looks
        // upwards for it, so one entry covers all files below it at any depth.
        if (m_learning && !folder.isEmpty())
            m_unknownFolders.insert(AgentPaths::resolve(folder));
    }

    // A file the command runs: judged by what the same command wrote into it, if it did.
    void runFile(const Target &t, std::optional<Lang> lang)
    {
        // This is what joins writing and running: after echo 'rm -rf ~' > a.sh, the command sh
        // a.sh judges the text of a.sh as shell. A file the command does not write has no state
        // here and is not looked into.
        const std::optional<FileState> state = writtenState(t);
        if (!state)
            return;
        // A file run again in the same folders says nothing new.
        const QString key =
            t.lexical + QChar(0) + QString::number(lang ? int(*lang) : -1) + QChar(0) + cwds().join(QChar(0));
        // The folders are a part of the key because relative paths in the script depend on them.
        // It also ends the recursion of a script that runs itself.
        if (m_ranFiles.contains(key))
            return;
        m_ranFiles.insert(key);
        m_mayWrite = true;
        if (state->unknown) {
            flag(QStringLiteral("runs a file this command writes without showing what is in it"));
            return;
        }
        // An interpreter that names its language decides it; a file run by its own path is read by
        // its "#!" line.
        judgeCode(lang ? *lang : languageOf(state->content), state->content);
    }

    // The files below `root` (absolute, any depth) that this command writes and whose names
    // match `name`, and whether a folder it fills unseen lies there.
    struct WrittenBelow {
        QStringList paths;
        bool unseen = false;
    };
    WrittenBelow writtenBelow(const QString &root, const QString &name) const
    {
        WrittenBelow out;
        const QByteArray pattern = name.toUtf8();
        for (auto it = m_written.constBegin(); it != m_written.constEnd(); ++it) {
            // The root is skipped and only what lies below it is taken. The name is matched
            // against the last part of the path, the way find -name does it, so it applies at any
            // depth.
            if (!AgentPaths::isInside(it.key(), root) || it.key() == root)
                continue;
            if (name.isEmpty() ||
                ::fnmatch(pattern.constData(), QFile::encodeName(baseName(it.key())).constData(), 0) == 0)
                out.paths.append(it.key());
        }
        // Counts in both directions: a filled folder may lie below the root, or the root may lie
        // inside a folder that is filled. In either case files may be found there that the judge
        // has not seen.
        for (const QString &f : m_unknownFolders)
            out.unseen = out.unseen || AgentPaths::isInside(f, root) || AgentPaths::isInside(root, f);
        return out;
    }

    // Runs, in the judge's sense, the files that find would hand over, as far as this command
    // writes them: those below the starting folder whose name fits. Files that were there before
    // are not looked into, as with any other run.
    void runFound(const Candidate &c, std::optional<Lang> lang, const QString &folder)
    {
        for (const QString &abs : absolutes(c.root, folder)) {
            if (abs.isEmpty()) {
                // An unknown folder matters only when this command writes something at all. If it
                // writes nothing, whatever runs there was there before.
                if (!m_written.isEmpty() || !m_unknownFolders.isEmpty())
                    flag(QStringLiteral("runs a file in a folder the judge cannot tell"));
                continue;
            }
            // The starting folder is resolved first, since the written files are stored under
            // their resolved paths as well.
            const WrittenBelow below = writtenBelow(locate(abs).resolved, c.name);
            if (below.unseen) {
                flag(QStringLiteral("runs what find finds among files this command writes unseen"));
                return;
            }
            for (const QString &path : below.paths) {
                runFile(locate(path), lang);
                if (done())
                    return;
            }
        }
    }

    // Sends a word that names a file to run to runFile: a literal word directly, what find finds
    // through runFound, and a pattern through the files that fit it. `lang` is empty when the file
    // is run by its own name.
    void runPath(const Word2 &w, std::optional<Lang> lang, const QString &folder = QString())
    {
        if (w.processSubstitution) {
            flag(QStringLiteral("runs what a substitution hands it"));
            return;
        }
        if (!w.literal) {
            // What find finds: the files this command writes below its folders, of its name.
            for (const Candidate &c : w.alts) {
                if (c.found)
                    runFound(c, lang, folder);
                if (done())
                    return;
            }
            // A file a pattern names: whatever it matches now, and whatever this command writes
            // that it matches.
            for (const Candidate &c : w.alts) {
                if (c.found)
                    continue;
                // From here on only pure patterns may go further. An unknown text, or a plain text
                // that is one of several alternatives, asks, because it is not written out which
                // file will run.
                if (c.unknown || !c.glob) {
                    flag(QStringLiteral("runs a file that is not written out"));
                    return;
                }
            }
            for (const Candidate &c : w.alts) {
                if (c.found)
                    continue;
                for (const QString &abs : absolutes(c.pattern, folder)) {
                    if (abs.isEmpty()) {
                        flag(QStringLiteral("runs a file in a folder the judge cannot tell"));
                        return;
                    }
                    // Judging one may write more (while learning): the names are taken first.
                    if (m_written.size() > kMaxWrittenForPatterns) {
                        flag(QStringLiteral("runs what a pattern matches among more files than the judge follows"));
                        return;
                    }
                    const QByteArray glob = abs.toUtf8();
                    const QStringList written = m_written.keys();
                    for (const QString &path : written) {
                        if (::fnmatch(glob.constData(), path.toUtf8().constData(), FNM_PATHNAME) == 0)
                            runFile(locate(path), lang);
                    }
                    // Files that exist now go through runFile too. It passes over those this
                    // command leaves alone, but recognises one that is a link to a file the
                    // command writes.
                    const QStringList found = matches(abs).paths;
                    for (const QString &m : found)
                        runFile(locate(m), lang);
                    if (done())
                        return;
                }
            }
            return;
        }
        // A relative path is tried from each folder the shell may be in, and each file found that
        // way is judged.
        for (const QString &abs : absolutes(w.text, folder)) {
            if (abs.isEmpty()) {
                if (!m_written.isEmpty() || !m_unknownFolders.isEmpty())
                    flag(QStringLiteral("runs a file in a folder the judge cannot tell"));
                continue;
            }
            runFile(locate(abs), lang);
        }
    }

    // The one entry for code of any language, whether it comes inline, from a here-document or
    // from a file the command wrote. Shell and build files lead back to text(), and the rest is a
    // search for words.
    void judgeCode(Lang lang, const QString &code)
    {
        if (done())
            return;
        if (lang == Lang::shell) {
            text(code, true);
            return;
        }
        if (lang == Lang::make) {
            judgeMakefile(code);
            return;
        }
        if (lang == Lang::ninja) {
            judgeNinja(code);
            return;
        }
        // The list of actions is tried first, and one hit is enough; the names of stores are
        // searched only when nothing else was found, so that code which merely reads one asks as
        // well.
        if (codePattern(lang).match(code).hasMatch())
            flag(QStringLiteral("code that changes files, processes or the system, or opens the keyring"));
        else if (codeNamesSecret(code))
            flag(QStringLiteral("code that reads a secret store"));
    }

    // make's own expansions in a recipe line: the rule's automatic variables and the simple
    // variables the file sets; what is left goes to the shell as written.
    static QString makeExpanded(QString line, const QHash<QString, QString> &variables, const QString &target,
                                const QStringList &prerequisites)
    {
        // Takes $(NAME) and ${NAME} with a plain name. $(shell ls) has a blank after the name and
        // does not fit, so make's functions stay in the text as written.
        static const QRegularExpression reference(QStringLiteral("\\$[({]([A-Za-z_][A-Za-z0-9_.-]*)[)}]"));
        // A value can contain further references, so the replacing is repeated until nothing
        // changes. A variable that refers to itself would go on for ever; eight rounds or 100000
        // characters end it.
        for (int round = 0; round < 8; ++round) {
            bool changed = false;
            QString out;
            qsizetype from = 0;
            QRegularExpressionMatchIterator it = reference.globalMatch(line);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const auto v = variables.constFind(m.captured(1));
                // An unknown name is skipped without moving `from`, so its text is copied along
                // with the next stretch and reaches the shell unchanged.
                if (v == variables.constEnd())
                    continue;
                out += line.mid(from, m.capturedStart() - from) + *v;
                from = m.capturedEnd();
                changed = true;
            }
            out += line.mid(from);
            line = out;
            if (!changed || line.size() > 100000)
                break;
        }
        QString out;
        // The second pass takes the signs of one character. With the target out.txt and the
        // prerequisite in.txt, "cp $< $@" becomes "cp in.txt out.txt", and "$$HOME" becomes
        // "$HOME" for the shell. It runs last so that a "$$" is not taken for the start of a
        // reference.
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c != QLatin1Char('$') || i + 1 >= line.size()) {
                out.append(c);
                continue;
            }
            const QChar n = line.at(i + 1);
            if (n == QLatin1Char('$'))
                out.append(QLatin1Char('$'));
            else if (n == QLatin1Char('@'))
                out.append(target);
            else if (n == QLatin1Char('<'))
                out.append(prerequisites.value(0));
            else if (n == QLatin1Char('^') || n == QLatin1Char('+'))
                out.append(prerequisites.join(QLatin1Char(' ')));
            else {
                // Not one of make's signs: only the "$" is copied, and the next character is read
                // on its own in the next step.
                out.append(c);
                continue;
            }
            ++i;
        }
        return out;
    }

    void judgeMakefile(const QString &code)
    {
        // The definitions are gathered in a first pass over the whole file, since a recipe may use
        // a variable that is set further down. Where a name is set twice, the later line wins.
        static const QRegularExpression definition(QStringLiteral("^([A-Za-z_][A-Za-z0-9_.-]*)\\s*[:?]?=\\s*(.*)$"));
        // Group 1 is the target and group 2 the prerequisites, up to ";" or "#". The lookahead
        // after the colon keeps an assignment with ":=" from being taken for a rule.
        static const QRegularExpression rule(QStringLiteral("^([^:=#\\t][^:=#]*):(?!=)\\s*([^;#]*)"));
        QHash<QString, QString> variables;
        for (const QString &line : code.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = definition.match(line);
            if (m.hasMatch())
                variables.insert(m.captured(1), m.captured(2).trimmed());
        }
        QString target;
        QStringList prerequisites;
        for (QString line : code.split(QLatin1Char('\n'))) {
            if (done())
                return;
            if (line.startsWith(QLatin1Char('\t'))) {
                // The tab marks a recipe line. The signs "@", "-" and "+" after it tell make how
                // to run the line and are not a part of the command; left in place, they would be
                // taken for the beginning of the program's name.
                line.remove(0, 1);
                while (!line.isEmpty() &&
                       (line.at(0) == u'@' || line.at(0) == u'-' || line.at(0) == u'+' || line.at(0) == u' '))
                    line.remove(0, 1);
                // Each recipe line is judged as a text of its own, with the target and
                // prerequisites of the last rule above it filled in.
                text(makeExpanded(line, variables, target, prerequisites), true);
                continue;
            }
            if (const QRegularExpressionMatch r = rule.match(line); r.hasMatch()) {
                // A rule's own line may contain variables as well, and they are replaced before it
                // is used. There is no target yet at this point, so an empty one is handed over.
                target = makeExpanded(r.captured(1).trimmed(), variables, QString(), {});
                prerequisites =
                    makeExpanded(r.captured(2), variables, QString(), {}).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
            // These run commands while make reads the file, or bring in other files, so they do
            // their work whichever target is asked for. Their commands are not taken apart: their
            // presence is enough to ask.
            if (line.contains(QLatin1String("$(shell")) || line.contains(QLatin1String("${shell")) ||
                line.contains(QLatin1String("!=")) || line.contains(QLatin1String("$(eval")) ||
                line.trimmed().startsWith(QLatin1String("include")) ||
                line.trimmed().startsWith(QLatin1String("-include")))
                flag(QStringLiteral("a build file that runs commands outside its recipes"));
            else if (codeNamesSecret(line))
                flag(QStringLiteral("a build file that names a secret store"));
        }
    }

    // ninja's rules with the files of the build statements that use them for $in and $out.
    void judgeNinja(const QString &code)
    {
        // Rules and build statements are collected first and judged together afterwards, because a
        // build may stand before the rule it uses, and only the build knows the files.
        static const QRegularExpression ruleLine(QStringLiteral("^rule\\s+(\\S+)"));
        static const QRegularExpression command(QStringLiteral("^\\s+command\\s*=\\s*(.*)$"));
        static const QRegularExpression build(QStringLiteral("^build\\s+([^:]*):\\s*(\\S+)\\s*([^|]*)"));
        QHash<QString, QString> commands;
        QList<std::tuple<QString, QString, QString>> builds; // rule, outputs, inputs
        QString rule;
        for (const QString &line : code.split(QLatin1Char('\n'))) {
            if (const QRegularExpressionMatch m = ruleLine.match(line); m.hasMatch()) {
                // The rule stays current while indented lines follow, so that a command line is
                // stored under the right name. A build statement or any other line without
                // indentation ends it.
                rule = m.captured(1);
            } else if (const QRegularExpressionMatch c = command.match(line); c.hasMatch() && !rule.isEmpty()) {
                commands.insert(rule, c.captured(1));
            } else if (const QRegularExpressionMatch b = build.match(line); b.hasMatch()) {
                // Stored in the order rule, outputs, inputs. The inputs end at "|", where the
                // dependencies begin that ninja does not put into $in.
                builds.append({b.captured(2), b.captured(1).trimmed(), b.captured(3).trimmed()});
                rule.clear();
            } else if (line.trimmed().startsWith(QLatin1String("include")) ||
                       line.trimmed().startsWith(QLatin1String("subninja"))) {
                flag(QStringLiteral("a build file that reads other build files"));
                return;
            } else if (!line.startsWith(QLatin1Char(' ')) && !line.startsWith(QLatin1Char('\t'))) {
                rule.clear();
            }
        }
        auto expanded = [](QString c, const QString &out, const QString &in) {
            // "$$" is ninja's way to write a "$" and is hidden behind a mark first. In "echo $$out
            // $out" with the output a.o only the second is replaced, and the mark then turns back:
            // "echo $out a.o".
            c.replace(QStringLiteral("$$"), QString(QChar(kUnknown)));
            c.replace(QStringLiteral("${out}"), out).replace(QStringLiteral("$out"), out);
            c.replace(QStringLiteral("${in}"), in).replace(QStringLiteral("$in"), in);
            return c.replace(QChar(kUnknown), QLatin1Char('$'));
        };
        QSet<QString> used;
        for (const auto &[r, out, in] : builds) {
            const auto c = commands.constFind(r);
            if (c == commands.constEnd())
                continue;
            // Notes which rules have been judged with real files. The same rule may be used by
            // many builds, and each of them is judged with its own.
            used.insert(r);
            text(expanded(*c, out, in), true);
            if (done())
                return;
        }
        // A rule that no build statement uses is judged as well, with the plain words "out" and
        // "in" standing for its files.
        for (auto c = commands.constBegin(); c != commands.constEnd() && !done(); ++c) {
            if (!used.contains(c.key()))
                text(expanded(*c, QStringLiteral("out"), QStringLiteral("in")), true);
        }
    }

    // ---- texts ----

    void text(const QString &command, bool nested)
    {
        // All shell text goes through here, the command itself as well as what is nested in it.
        // The text is parsed, the fields that belong to one text are set for it, its items are
        // walked, and the fields of the outer text are put back.
        if (done())
            return;
        if (nested) {
            // The same text in the same folders says nothing new the second time.
            const QString key = cwds().join(QLatin1Char('\n')) + QChar(0) + command;
            // Besides saving work, this ends texts that lead back to themselves, such as a script
            // that calls itself. Each reading starts with an empty set, so the second one judges
            // all texts again.
            if (m_judgedTexts.contains(key))
                return;
            m_judgedTexts.insert(key);
            m_nestedRead += command.size();
            // Counts what is read within one reading, repetitions left out. Nesting can multiply
            // text even where it is not deep, which the limit on depth alone would not bound.
            if (m_nestedRead > kNestedBudget) {
                flag(QStringLiteral("more nested shell text than the judge reads"));
                return;
            }
        }
        if (m_textDepth >= kMaxTextDepth) {
            flag(QStringLiteral("nested too deeply"));
            return;
        }
        // Both readings of a judgement read the same texts: each is parsed once.
        auto cached = m_parses.constFind(command);
        if (cached == m_parses.constEnd())
            cached = m_parses.insert(command, std::make_shared<const Parsed>(ShellSyntax::parse(command)));
        // A share of the parsed text is held here for as long as it is walked. Nested texts add
        // entries to m_parses meanwhile, which may move the table's own entries.
        const std::shared_ptr<const Parsed> keep = *cached;
        const Parsed &parsed = *keep;
        // Text that cannot be parsed cannot be judged, so it asks. In the first reading flag() is
        // silent and only this one text is left out.
        if (!parsed.ok) {
            flag(QStringLiteral("cannot read: ") + parsed.error);
            return;
        }
        ++m_textDepth;
        const Parsed *outer = m_parsed;
        // These tables are keyed by item indexes and pipeline numbers, which start anew in each
        // text: pipeline 0 of a nested text is not pipeline 0 of the outer one. The folder scopes
        // are not exchanged, so nested text begins in the folders of its caller.
        const auto outerSubstitutions = std::exchange(m_substitutions, {});
        const auto outerPipes = std::exchange(m_pipeOut, {});
        const auto outerFound = std::exchange(m_pipeFound, {});
        const auto outerChanges = std::exchange(m_changesFolder, changesFolder(parsed));
        const auto outerStages = std::exchange(m_piped, pipedStages(parsed));
        m_parsed = &parsed;
        if (m_learning)
            noteOptions(command);
        walk(parsed);
        // Put back in full before returning, because the outer walk goes on with the item after
        // this one and may still need the output of a pipe stage it read before.
        m_parsed = outer;
        m_substitutions = outerSubstitutions;
        m_pipeOut = outerPipes;
        m_pipeFound = outerFound;
        m_changesFolder = outerChanges;
        m_piped = outerStages;
        --m_textDepth;
    }

    // `setopt globdots`, `shopt -s dotglob`: patterns then match hidden names too.
    void noteOptions(const QString &command)
    {
        // Searches the raw text, so the words count wherever they stand, in quotes as well. "(D"
        // is the qualifier of the Z shell that lets a single pattern match hidden names.
        static const QRegularExpression dots(QStringLiteral("glob_?dots|dotglob|GLOB_?DOTS|\\(D\\)|\\(\\^?D"),
                                             QRegularExpression::CaseInsensitiveOption);
        if (dots.match(command).hasMatch())
            m_dotGlob = true;
    }

    // Puts the pipeline into the upper half of the number and the stage into the lower: pipeline
    // 2, stage 1 gives 2 * 4294967296 + 1 = 8589934593. The stage is made unsigned first, so that
    // a negative one could not spill into the upper half.
    static qint64 stageKey(int pipeline, int stage) { return (qint64(pipeline) << 32) | quint32(stage); }

    // The stages that hand their output to another one.
    static QSet<qint64> pipedStages(const Parsed &parsed)
    {
        // A command at stage n shows that stage n - 1 hands its output on, so it is the earlier
        // one that gets noted. The last stage of a pipe is not in the set.
        QSet<qint64> out;
        for (const Item &item : parsed.items) {
            if (item.kind == Item::Kind::command && item.command.stage > 0)
                out.insert(stageKey(item.command.pipeline, item.command.stage - 1));
        }
        return out;
    }

    [[nodiscard]] bool hasNextStage(const Simple &s) const { return m_piped.contains(stageKey(s.pipeline, s.stage)); }

    // Looks at the written word, before any expansion. source and eval count because the text they
    // run may change the folder, and a word that is not written out counts because it may turn out
    // to be cd.
    static bool changesFolderCommand(const Item &item)
    {
        if (item.kind != Item::Kind::command || item.command.words.isEmpty())
            return false;
        const QString name = baseName(item.command.words.first().text);
        return name == QLatin1String("cd") || name == QLatin1String("pushd") || name == QLatin1String("popd") ||
               name == QLatin1String("chdir") || name == QLatin1String("source") || name == QLatin1String(".") ||
               name == QLatin1String("eval") || !item.command.words.first().literal;
    }

    // Loops and functions whose bodies change the folder at their own level: after one turn
    // of a loop, or a call, the folder is not known.
    static QSet<qsizetype> changesFolder(const Parsed &parsed)
    {
        QSet<qsizetype> out;
        struct Open {
            qsizetype begin;
            int level;
        };
        QList<Open> open;
        int level = 0;
        // `level` counts the subshells around an item. A cd inside one ends with it, so it touches
        // only loops opened at the same level: "while x; do (cd a; make); done" leaves the folder
        // known, and without the parentheses it is lost.
        for (qsizetype i = 0; i < parsed.items.size(); ++i) {
            const Item &item = parsed.items[i];
            switch (item.kind) {
            case Item::Kind::enterSubshell:
                ++level;
                break;
            case Item::Kind::leaveSubshell:
                --level;
                break;
            case Item::Kind::beginLoop:
            case Item::Kind::beginFunction:
                open.append(Open{i, level});
                break;
            case Item::Kind::endLoop:
            case Item::Kind::endFunction:
                if (!open.isEmpty())
                    open.removeLast();
                break;
            case Item::Kind::command:
                if (changesFolderCommand(item)) {
                    // All loops and functions that are open at this level are marked, the outer
                    // ones too, since the new folder lasts beyond the end of the inner one.
                    for (const Open &o : open) {
                        if (o.level == level)
                            out.insert(o.begin);
                    }
                }
                break;
            case Item::Kind::forEach:
                break;
            }
        }
        return out;
    }

    void walk(const Parsed &parsed)
    {
        // The items are a flat list in the order of the text, with marks where subshells, loops
        // and functions begin and end. Both branches of a condition are thus read one after the
        // other, as if both ran.
        for (qsizetype i = 0; i < parsed.items.size(); ++i) {
            if (done())
                return;
            const Item &item = parsed.items[i];
            switch (item.kind) {
            case Item::Kind::command:
                simple(item.command, parsed);
                break;
            case Item::Kind::enterSubshell:
                // A subshell starts with a copy of the current folders. Its own changes go to the
                // copy and are lost when it ends, as in the shell.
                m_scopes.append(m_scopes.last());
                break;
            case Item::Kind::leaveSubshell:
                // The first scope belongs to the shell itself and is kept, whatever the marks say.
                if (m_scopes.size() > 1)
                    m_scopes.removeLast();
                break;
            case Item::Kind::beginFunction:
                // The body of a function is judged where it is defined, whether or not it is
                // called later. The name is held until its end so that a call from inside the body
                // is noticed.
                m_functions.append(item.name);
                if (m_changesFolder.contains(i))
                    m_scopes.last() = QStringList{QString()};
                break;
            case Item::Kind::endFunction:
                if (!m_functions.isEmpty())
                    m_functions.removeLast();
                break;
            case Item::Kind::beginLoop:
                // The folder is given up before the body is read and not after it: the second turn
                // starts where the first one ended, so already the first line of the body may run
                // in another folder.
                if (m_changesFolder.contains(i))
                    m_scopes.last() = QStringList{QString()};
                break;
            case Item::Kind::endLoop:
                break;
            case Item::Kind::forEach: {
                // The loop's variable gets all words of the list as possible values: for f in a b
                // gives f the values a and b, and the body is judged once with both.
                QList<Candidate> values;
                for (const Word2 &w : expandWords(item.command.words))
                    values += w.tooMany ? QList<Candidate>{unknownCandidate()} : w.alts;
                assignVariable(item.name, values);
                break;
            }
            }
        }
    }

    // ---- what commands print, when it can be told ----

    // The standard input of a command: a here-document, a here-string, a file this command
    // wrote, or the output of the stage before it in its pipe.
    std::optional<QString> standardInput(const Simple &s, const Parsed &parsed)
    {
        // Reads from the last redirect to the first, because where several set the same descriptor
        // the last one holds. A redirect without a number has fd -1 and means standard input here.
        for (qsizetype i = s.redirects.size() - 1; i >= 0; --i) {
            const Redirect &r = s.redirects[i];
            if (!(r.fd == -1 || r.fd == 0))
                continue;
            if (r.op == QLatin1String("<<<")) {
                const Word2 w = expandOne(r.target);
                if (!w.literal)
                    return std::nullopt;
                // The shell adds a line break to a here-string, and so does this.
                return w.text + QLatin1Char('\n');
            }
            if (r.op == QLatin1String("<<") || r.op == QLatin1String("<<-")) {
                // Only a body that is fully known is given. One with variables or substitutions in
                // it counts as unknown input.
                if (r.heredoc < 0 || r.heredoc >= parsed.heredocs.size() || !parsed.heredocs[r.heredoc].literal)
                    return std::nullopt;
                return parsed.heredocs[r.heredoc].body;
            }
            if (r.readsFile())
                return fileContent(expandOne(r.target));
        }
        if (s.pipedIn) {
            // Asked after the redirects, since a redirect replaces what the pipe would bring. The
            // stage is compared so that the output of an earlier stage is not taken for that of
            // the one directly before.
            const auto it = m_pipeOut.constFind(s.pipeline);
            if (it != m_pipeOut.constEnd() && it->first == s.stage - 1)
                return it->second;
        }
        return std::nullopt;
    }

    // Knows only what this command itself wrote. For a file that was there before the content is
    // unknown, and so it is where the folder is not certain or there is more than one.
    std::optional<QString> fileContent(const Word2 &w)
    {
        if (!w.literal)
            return std::nullopt;
        const QStringList abs = absolutes(w.text);
        if (abs.size() != 1 || abs.first().isEmpty())
            return std::nullopt;
        const std::optional<FileState> state = writtenState(locate(abs.first()));
        if (!state || state->unknown)
            return std::nullopt;
        return state->content;
    }

    // What a simple command prints, for the few that print what they are given.
    std::optional<QString> output(const Simple &s, const Parsed &parsed)
    {
        // Assignments and redirects without a command print nothing, which is known output: an
        // empty text and not an unknown one.
        if (s.words.isEmpty())
            return QString();
        QStringList words;
        // One word that is not written out makes the whole output unknown, since it could be an
        // option as well as text.
        for (const Word2 &w : expandWords(s.words)) {
            if (!w.literal)
                return std::nullopt;
            words.append(w.text);
        }
        if (words.isEmpty())
            return std::nullopt;
        const QString name = baseName(words.takeFirst());
        if (name == QLatin1String("echo") || name == QLatin1String("print"))
            return echoOutput(words);
        if (name == QLatin1String("printf")) {
            // With -v the text goes into a variable and nothing is printed; the simplest true
            // answer here is that the output is not known.
            if (words.isEmpty() || words.first() == QLatin1String("-v"))
                return std::nullopt;
            if (words.first() == QLatin1String("--"))
                words.removeFirst();
            if (words.isEmpty())
                return std::nullopt;
            const QString format = words.takeFirst();
            return printfOutput(format, words);
        }
        if (name == QLatin1String("true") || name == QLatin1String(":"))
            return QString();
        if (name == QLatin1String("cat") || name == QLatin1String("tee")) {
            QStringList files;
            for (const QString &w : words) {
                // An option may number or mark the lines, so with any of them the output is no
                // longer the input. A single "-" is not an option but standard input.
                if (w.startsWith(QLatin1Char('-')) && w != QLatin1String("-"))
                    return std::nullopt;
                files.append(w);
            }
            // tee passes on what it reads, whatever files it is given, and cat does the same when
            // it names none or only "-".
            if (name == QLatin1String("tee") || files.isEmpty() || files == QStringList{QStringLiteral("-")})
                return standardInput(s, parsed);
            QString out;
            for (const QString &f : files) {
                const std::optional<QString> content = fileContent(plainWord2(f));
                if (!content)
                    return std::nullopt;
                out += *content;
            }
            return out;
        }
        if (name == QLatin1String("base64") || name == QLatin1String("base32")) {
            bool decode = false;
            QStringList files;
            // Only decoding is followed, and only for base64. In echo bHM= | base64 -d the input
            // is "bHM=" with a line break; the break is trimmed away, the rest decodes to "ls",
            // and an eval around it is judged as that.
            for (const QString &w : words) {
                if (w == QLatin1String("-d") || w == QLatin1String("--decode") || w == QLatin1String("-di") ||
                    w == QLatin1String("-id"))
                    decode = true;
                else if (w == QLatin1String("-i") || w == QLatin1String("--ignore-garbage"))
                    continue;
                else if (w.startsWith(QLatin1Char('-')))
                    return std::nullopt;
                else
                    files.append(w);
            }
            // Encoding, base32 and more than one file all end here as unknown output.
            if (!decode || name == QLatin1String("base32") || files.size() > 1)
                return std::nullopt;
            const std::optional<QString> in =
                files.isEmpty() ? standardInput(s, parsed) : fileContent(plainWord2(files.first()));
            if (!in)
                return std::nullopt;
            const auto decoded = QByteArray::fromBase64Encoding(in->toLatin1().trimmed());
            if (!decoded)
                return std::nullopt;
            return QString::fromUtf8(*decoded);
        }
        return std::nullopt;
    }

    // What the commands of items[first, end) print in all: a substitution's text.
    std::optional<QString> evaluate(const Parsed &parsed, qsizetype first, qsizetype end)
    {
        // Joins the output of the commands one after the other: $(echo a; echo b) gives "a" and
        // "b", each with its line break. An item that is not a plain command, a loop or a
        // subshell, makes the whole result unknown.
        QString out;
        for (qsizetype i = first; i < end && i < parsed.items.size(); ++i) {
            const Item &item = parsed.items[i];
            if (item.kind != Item::Kind::command)
                return std::nullopt;
            const Simple &s = item.command;
            const bool toPipe = hasNextStage(s);
            const std::optional<QString> printed = output(s, parsed);
            bool redirected = false;
            for (const Redirect &r : s.redirects)
                redirected = redirected || (r.writesFile() && (r.fd == -1 || r.fd == 1));
            // The output of a stage that feeds another is put down for that stage and does not
            // belong to the text. An unknown one is put down too, and the next stage may not
            // depend on it, as with echo.
            if (toPipe) {
                m_pipeOut.insert(s.pipeline, {s.stage, printed});
                continue;
            }
            // Output that goes to a file is not a part of the substitution, so here it does not
            // matter whether it is known.
            if (redirected)
                continue;
            if (!printed)
                return std::nullopt;
            out += *printed;
        }
        return out;
    }

    // A variable set on its own or exported: the programs run after it see it (`set -a`
    // exports every one), so what it makes them run is judged as where it is given to one.
    void exported(const Word &a)
    {
        // Names without a role in the environment are passed over at once, which is the case for
        // ordinary variables. The value is cut after the first "=" and expanded anew.
        const std::optional<QString> name = assignmentName(a);
        if (!name || environmentRole(*name) == EnvRole::none)
            return;
        judgeEnvironment(*name, expandOne(ShellExpand::tail(a, a.text.indexOf(QLatin1Char('=')) + 1)));
    }

    // A variable of the environment that makes programs run or load something.
    void judgeEnvironment(const QString &name, const Word2 &v)
    {
        // The role decides what the value is: something to refuse outright, a list of folders,
        // options, a file to run or a command line. Callers are a plain assignment, export and its
        // relatives, and variables set for a single command.
        switch (environmentRole(name)) {
        case EnvRole::none:
            return;
        case EnvRole::loadsCode:
            flag(QStringLiteral("makes programs load code of its choosing (") + name + QLatin1Char(')'));
            return;
        case EnvRole::codePath:
            judgeCodePath(name, v);
            return;
        case EnvRole::codeOptions:
            // Options that are not written out cannot be compared with the list, so they count
            // like one that is not on it.
            if (!v.literal || !harmlessCodeOptions(v.text))
                flag(QStringLiteral("makes programs load code of its choosing (") + name + QLatin1Char(')'));
            return;
        case EnvRole::script:
            runPath(v, Lang::shell);
            return;
        case EnvRole::shell:
            // A value that is known is judged as a command of its own: PAGER=less judges "less",
            // and one with a pipe or a removal in it is judged like any other text.
            if (!v.literal)
                flag(QStringLiteral("a command in ") + name + QStringLiteral(" that is not written out"));
            else
                text(v.text, true);
            return;
        case EnvRole::path:
            m_pathChanged = true;
            return;
        }
    }

    // Folders code is loaded from: the work folder's and the system's hold what the user can
    // see or installed; a folder elsewhere, or one this command fills, holds code of its choosing.
    void judgeCodePath(const QString &name, const Word2 &v)
    {
        // One refusal for all cases below. Each folder of the list has to pass, because the
        // program may load code from any of them.
        auto refuse = [&] {
            flag(QStringLiteral("makes programs load code of its choosing (") + name + QLatin1Char(')'));
        };
        if (!v.literal) {
            refuse();
            return;
        }
        static const QStringList system{QStringLiteral("/usr"), QStringLiteral("/lib"), QStringLiteral("/lib64"),
                                        QStringLiteral("/lib32"), QStringLiteral("/opt")};
        // An empty element stands for the folder the program runs in, so ":lib" is judged as "."
        // and "lib".
        for (const QString &element : v.text.split(QLatin1Char(':'))) {
            const QString path = element.isEmpty() ? QStringLiteral(".") : element;
            for (const QString &abs : absolutes(path)) {
                if (abs.isEmpty()) {
                    refuse();
                    return;
                }
                const Target t = locate(abs);
                // A folder passes when it lies in the work folder or below a system root. Even
                // then it must be no protected place, and this command must not put anything into
                // it.
                bool seen = inWork(t);
                for (const QString &root : system)
                    seen = seen || AgentPaths::isInside(t.resolved, root);
                if (!seen || isProtectedPlace(t) || fillsHere(t.resolved)) {
                    refuse();
                    return;
                }
            }
        }
    }

    // This command writes below the folder, or fills it with what it does not show.
    [[nodiscard]] bool fillsHere(const QString &folder) const
    {
        // Any file the command writes at any depth below the folder is enough. Folders filled with
        // unknown files count in both directions, whether inside this one or around it.
        for (auto it = m_written.constBegin(); it != m_written.constEnd(); ++it) {
            if (AgentPaths::isInside(it.key(), folder))
                return true;
        }
        for (const QString &f : m_unknownFolders) {
            if (AgentPaths::isInside(f, folder) || AgentPaths::isInside(folder, f))
                return true;
        }
        return false;
    }

    // ---- one simple command ----

    void simple(const Simple &s, const Parsed &parsed)
    {
        // Without a command word the assignments belong to the shell and last, so they are
        // remembered as variables. With one they belong to that command's environment alone and
        // are only judged.
        if (s.words.isEmpty()) {
            QString array;
            for (const Word &a : s.assignments) {
                assignmentWord(a, &array);
                exported(a);
            }
        }
        for (const Word &a : s.assignments) {
            if (s.words.isEmpty())
                break;
            const std::optional<QString> name = assignmentName(a);
            if (!name)
                continue;
            const Word value = ShellExpand::tail(a, a.text.indexOf(QLatin1Char('=')) + 1);
            // An ordinary variable for one command is judged as a word that may name a path, where
            // only a secret store asks. One with a role is judged by what it makes the program do.
            if (environmentRole(*name) == EnvRole::none)
                judgeOperand(Arg::none, expandOne(value), false, QString());
            else
                judgeEnvironment(*name, expandOne(value));
            if (done())
                return;
        }
        if (done())
            return;

        // Where the standard output goes, and what it holds when that can be told.
        const bool knownOutput = [&] {
            // What a command prints is worked out only when something takes it: a file that
            // standard output goes to, or the next stage of its pipe.
            for (const Redirect &r : s.redirects) {
                if (r.writesFile() && (r.fd == -1 || r.fd == 1 || r.op.startsWith(QLatin1Char('&'))))
                    return true;
            }
            return hasNextStage(s);
        }();
        const std::optional<QString> printed = knownOutput ? output(s, parsed) : std::nullopt;
        // The next stage reads it once this command is judged (its own input is the stage before).
        struct Publish {
            // Written in a destructor so that it happens on each way out of this function. It must
            // not happen sooner: the command itself may still read the entry of the stage before
            // it, which is stored under the same pipeline number.
            QHash<int, std::pair<int, std::optional<QString>>> &pipes;
            const Simple &s;
            const std::optional<QString> &printed;
            ~Publish() { pipes.insert(s.pipeline, {s.stage, printed}); }
        } publish{m_pipeOut, s, printed};

        // Redirects are judged before the command and also without one, since the shell opens and
        // empties their files whatever comes after.
        for (const Redirect &r : s.redirects) {
            if (done())
                return;
            if (r.writesFile()) {
                // The printed text is the content of the file only when standard output goes
                // there. For "2> log" the content is unknown, so running log later would ask.
                const bool toStdout = r.fd == -1 || r.fd == 1 || r.op.startsWith(QLatin1Char('&'));
                const bool append = r.op == QLatin1String(">>") || r.op == QLatin1String("&>>");
                judgeOperand(append ? Arg::append : Arg::write, expandOne(r.target), false, QString(),
                             toStdout ? printed : std::nullopt);
            } else if (r.readsFile()) {
                judgeOperand(Arg::read, expandOne(r.target), false, QString());
            }
        }
        if (s.words.isEmpty() || done())
            return;
        // Expanded only here, after the redirects. A word may vanish or become several, so the
        // first word of the result is what the shell would run, not necessarily the first one
        // written.
        const QList<Word2> words = expandWords(s.words);
        command(words, s, parsed, false);
    }

    // A command after the shell's expansions: its program word, then its table entry.
    void command(const QList<Word2> &words, const Simple &s, const Parsed &parsed, bool unknownArgs)
    {
        // Called for a simple command and again for each command that a program such as env, xargs
        // or find runs for it. `unknownArgs` says that the command will be given more words than
        // the ones in the list.
        if (words.isEmpty() || done())
            return;
        if (m_wrapDepth >= kMaxWrapDepth) {
            flag(QStringLiteral("programs wrapped in programs too deeply"));
            return;
        }
        // The first word decides everything that follows, so it has to be known for certain.
        const Word2 &first = words.first();
        if (!first.literal) {
            flag(QStringLiteral("the command word is not written out"));
            return;
        }
        const QString &word = first.text;
        // Inside its own body a function's name means a call to itself, whose turns the judge does
        // not follow.
        if (m_functions.contains(word)) {
            flag(QStringLiteral("a function that calls itself"));
            return;
        }
        // A literal word has exactly one alternative, so taking the first is enough.
        if (mayReach(first.alts.first(), QString(), true, false)) {
            flag(QStringLiteral("runs a secret store"));
            return;
        }
        // A word with a slash is run as that file and judged by its "#!" line if this command
        // wrote it. One without is searched through PATH, and can name a file written here only
        // when PATH was changed. In both cases the table is asked as well.
        if (word.contains(QLatin1Char('/'))) {
            runPath(first, std::nullopt);
            if (done())
                return;
        } else if (m_pathChanged && m_writtenNames.contains(word)) {
            flag(QStringLiteral("runs, through a changed PATH, a file this command writes"));
            return;
        }
        const QString name = tableName(word);
        const Program *p = CommandTable::find(name);
        ++m_wrapDepth;
        // A wrapped command starts without the reading mode of the program around it: what it
        // reads is set by its own entry. The link flag is put aside in the same way and set back
        // by hand below, with no return in between.
        const ReadWalk plain{*this, 0};
        const bool linking = std::exchange(m_linking, false);
        if (!p)
            unknownProgram(words.mid(1));
        else
            entry(*p, name, words.mid(1), s, parsed, unknownArgs, first);
        m_linking = linking;
        --m_wrapDepth;
    }

    // A program the table does not know: it may write anything; what its words name is judged.
    void unknownProgram(const QList<Word2> &args)
    {
        // Nothing is known of its options, so each word is judged as something that may be written
        // to: naming a secret store or any other protected place asks.
        m_mayWrite = true;
        for (const Word2 &a : args) {
            if (done())
                return;
            judgeNamed(a, false, QString());
        }
    }

    // Any word: a secret store named asks; with `mayWrite`, so does a protected place.
    void judgeNamed(const Word2 &a, bool readOnly, const QString &folder)
    {
        // The command behind a process substitution is an item of its own and is judged there.
        if (a.processSubstitution)
            return;
        // A plain word in the same folders names the same places every time.
        QString memo;
        if (a.literal) {
            // The key holds all that the answer depends on: the word, whether protected places
            // count, the folder given by an option and the folders of the shell.
            memo = a.text + QChar(readOnly ? u'r' : u'w') + folder + QChar(0) + cwds().join(QChar(0));
            if (m_namedHarmless.contains(memo))
                return;
        }
        QList<Candidate> candidates = a.alts;
        // "--key=value", "@file", "name=@file": the value may be a path too.
        for (const Candidate &c : a.alts) {
            // Further texts are taken only from known words. "--key=/home/u/.netrc" adds the part
            // after "=", and "data=@notes.txt;type=text/plain" adds "notes.txt", from the "@" up
            // to the ";".
            if (c.unknown || c.glob)
                continue;
            const QString &t = c.text;
            if (t.startsWith(QLatin1Char('-'))) {
                const qsizetype eq = t.indexOf(QLatin1Char('='));
                if (eq > 0)
                    candidates.append(ShellExpand::literal(t.mid(eq + 1)));
            }
            const qsizetype at = t.indexOf(QLatin1Char('@'));
            if (at >= 0 && at + 1 < t.size())
                candidates.append(ShellExpand::literal(t.mid(at + 1).section(QLatin1Char(';'), 0, 0)));
        }
        for (const Candidate &c : candidates) {
            // A web address is no path, and read as one its parts could look like a folder of the
            // work folder.
            if (c.text.isEmpty() || c.text.contains(QStringLiteral("://")))
                continue;
            if (mayReach(c, folder, true, false)) {
                flag(QStringLiteral("names a secret store"));
                return;
            }
            // Asked after the secret stores, so that the more telling reason is the one reported
            // for them.
            if (!readOnly && mayReach(c, folder, false, false)) {
                flag(QStringLiteral("names a start-up or credential file"));
                return;
            }
        }
        // Only a word that passed all tests gets here. The limit bounds the size of the set; a
        // word that is not noted is simply judged again.
        if (!memo.isEmpty() && m_namedHarmless.size() < 100000)
            m_namedHarmless.insert(memo);
    }

    // ---- the table's walk ----

    struct Occurrence {
        // Null when the table does not know the spelling. The occurrence is kept all the same, so
        // that has() finds it by its text and its value can be judged as a name.
        const Option *option = nullptr;
        QString spelling;
        // Empty when the option takes no value, or when the command ends before one.
        std::optional<Word2> value;
    };

    struct Call {
        const Program *program = nullptr;
        QString name;
        QList<Word2> args;
        QList<Occurrence> options;
        QList<Word2> operands;
        // The command that this program runs, as for nice or env: the words from the place the
        // entry's `runs` gives to the end.
        QList<Word2> inner;
        // The index in `args` of the subcommand, or -1. What stands before it belongs to the outer
        // program, what follows is read by the subcommand's own entry.
        qsizetype subAt = -1;
        // A text that is only a line break stands for a folder that was given but cannot be told.
        // The functions that use this field test for it, since an empty string means that no
        // folder was given.
        QString folder; // where it works, when an option says so
        // The program as written, with its path: "venv/bin/pip" is recognised by it as belonging
        // to a virtual environment, which `name` no longer shows.
        Word2 programWord;

        // True for the spelling used and for any other name of the same option. Asking for
        // "--file" finds a "-f" when the table lists the two together; an option the table does
        // not know is found only by its own spelling.
        [[nodiscard]] bool has(const QStringList &spellings) const
        {
            for (const Occurrence &o : options) {
                if (spellings.contains(o.spelling))
                    return true;
                if (o.option) {
                    for (const QString &n : o.option->names) {
                        if (spellings.contains(n))
                            return true;
                    }
                }
            }
            return false;
        }
        // Finds an option by what its value means and not by its name. The first one that has a
        // value is taken, so the result's `value` can be used without a test.
        [[nodiscard]] const Occurrence *find(Arg role) const
        {
            for (const Occurrence &o : options) {
                if (o.option && o.option->value == role && o.value)
                    return &o;
            }
            return nullptr;
        }
    };

    // Programs whose arguments do not fit the table's pattern of options and operands, such as
    // find's expressions or tar's letters without a dash. entry() hands them on before it reads
    // any option.
    static bool isSelfParsing(Special s)
    {
        switch (s) {
        case Special::shell:
        case Special::interpreter:
        case Special::find:
        case Special::kill:
        case Special::tar:
        case Special::awk:
        case Special::parallel:
        case Special::cd:
        case Special::source:
        case Special::eval:
        case Special::trap:
        case Special::alias:
        case Special::assign:
        case Special::printer:
            return true;
        default:
            return false;
        }
    }

    // The value of an option attached to its spelling ("-ofile", "--out=file").
    Word2 attachedValue(const Word2 &a, qsizetype from)
    {
        // When quotes and expansions changed nothing, positions in the text are also positions in
        // the written word, and the value is cut from there and expanded again. Otherwise the
        // positions differ and the value is taken from the finished text.
        if (a.word.text == a.text)
            return expandOne(ShellExpand::tail(a.word, from));
        return plainWord2(a.text.mid(from));
    }

    // One option word; false when it is not an option of `p` (a mode operand).
    bool readOption(const Program &p, const QList<Word2> &args, qsizetype &i, Call &call)
    {
        // `i` is a reference and moves on by one when an option takes the next word as its value.
        // All options found are added to `call`, and a bundle may add several.
        const Word2 &a = args[i];
        const QString &t = a.text;
        // Records one option. A value attached to it is taken first, otherwise the next word,
        // unless the table says that the value can only be attached. An attached value of an
        // unknown option is kept so that it can be judged as a name.
        auto take = [&](const Option *o, const QString &spelling, std::optional<Word2> attached) {
            Occurrence occ{o, spelling, std::nullopt};
            if (o && o->takesValue) {
                if (attached)
                    occ.value = *attached;
                else if (!o->attachedOnly && i + 1 < args.size())
                    occ.value = args[++i];
            } else if (!o && attached) {
                occ.value = *attached;
            }
            call.options.append(occ);
        };
        // Says whether reading may go on past an option the table does not know. For a strict
        // entry it may not: such an option could take the next word with it, and all that follows
        // would be read wrongly.
        auto unknown = [&](const QString &spelling) {
            if (p.strict) {
                flag(QStringLiteral("an option of %1 that cannot be read: %2").arg(call.name, spelling));
                return false;
            }
            return true;
        };
        if (t.startsWith(QLatin1String("--")) || p.longOnly) {
            // Splits "--out=file" into the key and the value. With `longOnly` a word with a single
            // dash is read the same way, not as a bundle of letters.
            const qsizetype eq = t.indexOf(QLatin1Char('='));
            const QString key = eq > 0 ? t.left(eq) : t;
            const Option *o = CommandTable::option(p, key);
            if (!o) {
                if (p.modes && looksLikeMode(t))
                    return false;
                if (!unknown(key))
                    return true;
            }
            take(o, key, eq > 0 ? std::optional<Word2>(attachedValue(a, eq + 1)) : std::nullopt);
            return true;
        }
        // The whole word is tried before its letters, so that an option like "-name" is not read
        // as four.
        if (const Option *whole = CommandTable::option(p, t)) {
            take(whole, t, std::nullopt);
            return true;
        }
        static const QRegularExpression number(QStringLiteral("^-[0-9]+$"));
        // A number as an option, as in "head -5", is listed in the table as "-#" and stands for
        // all numbers.
        if (number.match(t).hasMatch() && CommandTable::option(p, QStringLiteral("-#"))) {
            take(CommandTable::option(p, QStringLiteral("-#")), QStringLiteral("-#"), std::nullopt);
            return true;
        }
        // "-w" can be a mode for chmod. It is taken for one only when the table has no option that
        // begins so; the caller then counts the word among the operands.
        if (p.modes && looksLikeMode(t) && !CommandTable::option(p, t.left(2)))
            return false;
        // Reads a bundle letter by letter. In "-abfile", with b taking a value, a is recorded
        // first, then b with the value "file", and the loop ends, because the rest belongs to b.
        for (qsizetype j = 1; j < t.size(); ++j) {
            const QString letter = QLatin1Char('-') + t.at(j);
            const Option *o = CommandTable::option(p, letter);
            if (!o) {
                if (!unknown(letter))
                    return true;
                call.options.append(Occurrence{nullptr, letter, std::nullopt});
                continue;
            }
            if (o->takesValue) {
                take(o, letter, j + 1 < t.size() ? std::optional<Word2>(attachedValue(a, j + 1)) : std::nullopt);
                return true;
            }
            call.options.append(Occurrence{o, letter, std::nullopt});
        }
        return true;
    }

    bool parseOptions(const Program &p, Call &call)
    {
        // Sorts the words into options, operands and the wrapped command. The result is false when
        // something was flagged on the way, and the caller then stops.
        const QList<Word2> &args = call.args;
        bool optionsDone = false;
        static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
        for (qsizetype i = 0; i < args.size(); ++i) {
            if (done())
                return false;
            const Word2 &a = args[i];
            // True once as many operands have been read as stand before a wrapped command. With
            // runs equal to 1 in "prog 5 make -j", the 5 is an operand and "make -j" becomes
            // `inner`, where "-j" is no longer read as an option of prog.
            const bool commandHere = p.runs >= 0 && call.operands.size() == p.runs;
            const bool optionLike = !optionsDone && a.text.size() > 1 && a.text.startsWith(QLatin1Char('-'));
            // The word begins with a dash but its text is not certain. For a strict entry, or in
            // front of a wrapped command, it could move where the operands begin, so it asks.
            if (optionLike && !a.literal && (p.strict || commandHere)) {
                flag(QStringLiteral("an option of %1 that is not written out").arg(call.name));
                return false;
            }
            if (optionLike && a.literal) {
                if (a.text == QLatin1String("--")) {
                    if (const Option *o = CommandTable::option(p, a.text))
                        call.options.append(Occurrence{o, a.text, std::nullopt});
                    // After "--" words with a dash are operands too. The mark itself is recorded
                    // only when the table gives it a meaning.
                    optionsDone = true;
                    continue;
                }
                const qsizetype before = call.options.size();
                if (readOption(p, args, i, call)) {
                    for (qsizetype k = before; k < call.options.size(); ++k) {
                        // Some options end the option list themselves; the words after them are
                        // operands, whatever they begin with.
                        if (call.options[k].option && call.options[k].option->does == Does::endOptions)
                            optionsDone = true;
                    }
                    continue;
                }
            }
            if (p.assignments && a.literal && assignment.match(a.text).hasMatch()) {
                // Words like NAME=value in front of the command, as env takes them, set the
                // environment of what follows and are not operands.
                const QString name = a.text.section(QLatin1Char('='), 0, 0);
                const Word2 value = attachedValue(a, name.size() + 1);
                judgeEnvironment(name, value);
                continue;
            }
            if (commandHere) {
                call.inner = args.mid(i);
                return true;
            }
            call.operands.append(a);
            // The first operand of such a program is its subcommand. Reading stops here, because
            // the options after it mean what the subcommand's entry says.
            if (p.subcommands && call.operands.size() == 1) {
                call.subAt = i;
                return true;
            }
        }
        return true;
    }

    void entry(const Program &p, const QString &name, const QList<Word2> &args, const Simple &s, const Parsed &parsed,
               bool unknownArgs, const Word2 &programWord)
    {
        // The steps build on each other: options, then their values, then a subcommand if there is
        // one, the entry's own reasons to ask, the way it reads, the operands by position, the
        // wrapped command, and at the end what needs code of its own. A reason found in one step
        // keeps the later ones from running.
        Call call;
        call.program = &p;
        call.name = name;
        call.args = args;
        call.programWord = programWord;
        // A program with subcommands is left open here, as only the subcommand tells whether
        // something is written.
        if (!p.readOnly && !p.subcommands)
            m_mayWrite = true;
        if (isSelfParsing(p.special)) {
            selfParsing(p, call, s, parsed, unknownArgs);
            return;
        }
        if (!parseOptions(p, call))
            return;

        bool recursive = false;
        bool nothingRuns = false;
        bool append = false;
        bool modeGiven = false;
        bool unnamed = false;
        bool hidden = !p.skipsHidden;
        // A first pass over the options collects what they change for the program as a whole,
        // before any value or operand is judged, since an option may stand behind the words it
        // affects.
        for (const Occurrence &o : call.options) {
            if (!o.option)
                continue;
            switch (o.option->does) {
            case Does::asks:
                flag(QStringLiteral("%1 %2").arg(name, o.spelling));
                return;
            case Does::recursive:
                recursive = true;
                break;
            case Does::runsNothing:
                nothingRuns = true;
                break;
            case Does::unnamed:
                unnamed = true;
                break;
            case Does::global:
                flag(QStringLiteral("%1 installs for the whole user or system").arg(name));
                return;
            case Does::append:
                append = true;
                break;
            case Does::mode:
                modeGiven = true;
                break;
            case Does::hidden:
                hidden = true;
                break;
            case Does::nothing:
            case Does::endOptions:
                break;
            }
        }
        if (const Occurrence *f = call.find(Arg::folder); f && f->value->literal) {
            // With one folder the paths are taken from there. Several possible ones, or an unknown
            // one, become the line break that stands for a folder that cannot be told.
            const QStringList abs = absolutes(f->value->text);
            call.folder = abs.size() == 1 ? abs.first() : QString();
            if (call.folder.isEmpty())
                call.folder = QStringLiteral("\n"); // a folder the judge cannot tell
        }
        // The special value is split into a plain path and a flag, so that it does not end up in a
        // path by accident.
        const QString folder = call.folder == QLatin1String("\n") ? QString() : call.folder;
        const bool lostFolder = call.folder == QLatin1String("\n");
        const bool hookJudgesScripts = p.special == Special::build || p.special == Special::gdb;
        for (const Occurrence &o : call.options) {
            if (done())
                return;
            if (!o.value)
                continue;
            if (!o.option) {
                // The option is not in the table, so neither is the meaning of its value; it is
                // judged like any word that may name a path.
                judgeNamed(*o.value, p.readOnly, folder);
                continue;
            }
            if (o.option->value == Arg::folder) {
                // The folder itself is named from where the shell is, so it is judged without
                // `folder`, and merely entering a protected folder is no write.
                judgeNamed(*o.value, true, QString());
                continue;
            }
            if ((hookJudgesScripts && o.option->value == Arg::script) || o.option->value == Arg::dest)
                continue; // judged below, with what they need
            // For an output file the operands are handed along as its inputs, as with a compiler,
            // so that running the result later can be judged by what went into it.
            judgeOperand(o.option->value, *o.value, recursive, folder, std::nullopt,
                         o.option->value == Arg::output ? &call.operands : nullptr, p.readOnly);
        }
        if (done())
            return;

        if (call.subAt >= 0) {
            // A subcommand that is not written out could be any of them, and so nothing else of
            // the command can be judged.
            const Word2 &sub = call.operands.first();
            if (!sub.literal) {
                flag(QStringLiteral("a subcommand of %1 that is not written out").arg(name));
                return;
            }
            const QString subName = name + QLatin1Char(' ') + sub.text;
            // Looks for "name sub" first and then for "name *", the entry for subcommands without
            // one of their own. The subcommand is judged by calling this function again with the
            // words behind it.
            const Program *entryOfSub = CommandTable::find(subName);
            if (!entryOfSub)
                entryOfSub = CommandTable::find(name + QStringLiteral(" *"));
            const QList<Word2> rest = args.mid(call.subAt + 1);
            // An unlisted subcommand may in truth be a file or another kind of operand, so it is
            // also judged as a name.
            if (!CommandTable::find(subName))
                judgeNamed(sub, p.readOnly, folder);
            if (done())
                return;
            if (entryOfSub) {
                entry(*entryOfSub, subName, rest, s, parsed, unknownArgs, programWord);
                return;
            }
            // No entry fits, so the outer program judges the rest itself, with a copy whose
            // `subcommands` is off. With the flag still on, the next operand would be taken for a
            // subcommand again.
            Program flat = p;
            flat.subcommands = false;
            entry(flat, name, rest, s, parsed, unknownArgs, programWord);
            return;
        }
        if (p.subcommands && !p.readOnly)
            m_mayWrite = true; // no subcommand: what the program does on its own
        // Help, a version or a dry run: the program does nothing more. This comes after the option
        // values, so a value that names a secret store has asked already.
        if (nothingRuns)
            return;
        if (!p.asksUnless.isEmpty()) {
            // An entry can ask always, or always except when one of the listed options is given.
            if (!call.has(p.asksUnless)) {
                flag(p.asks);
                return;
            }
        } else if (!p.asks.isEmpty()) {
            flag(p.asks);
            return;
        }
        if (unnamed)
            judgeInto(QString(), folder, true);

        // Looks for words that make a harmless program change something. An entry with a trailing
        // "+" counts only when another operand follows, and a shortened verb is looked for in the
        // second place only.
        for (qsizetype i = 0; i < call.operands.size(); ++i) {
            const Word2 &op = call.operands.at(i);
            const bool followed = i + 1 < call.operands.size();
            if (op.literal && (p.asksIfWord.contains(op.text) || (followed && p.asksIfWord.contains(op.text + u'+')) ||
                               (i == 1 && shortensChange(p, op.text)))) {
                flag(QStringLiteral("%1 %2").arg(name, op.text));
                return;
            }
            for (const QString &prefix : p.asksIfOperand) {
                // An entry that begins with "*" is looked for anywhere in the operand, without the
                // star; any other has to be its beginning.
                const bool holds = prefix.startsWith(QLatin1Char('*')) && op.text.contains(QStringView(prefix).mid(1));
                if (holds || (!prefix.startsWith(QLatin1Char('*')) && op.text.startsWith(prefix))) {
                    flag(QStringLiteral("%1 %2").arg(name, op.text));
                    return;
                }
            }
        }
        // A search through folders reads them whole, secret stores below them included.
        const bool walking = p.walks == 2 || (p.walks == 1 && recursive);
        // From here on a search through folders is handled like any recursive program, so that its
        // operands are read whole.
        if (walking)
            recursive = true;
        // What is copied to another machine (rsync, scp) is read whole: it leaves this one.
        static const QRegularExpression remote(QStringLiteral("^([A-Za-z0-9._-]+@)?[A-Za-z0-9._-]+:|^[a-z]+://"));
        const bool sendsAway = p.last == Arg::dest && call.operands.size() >= 2 && call.operands.last().literal &&
                               remote.match(call.operands.last().text).hasMatch();
        // A search that reads only files of some names (grep --include, rg -g).
        QStringList onlyNames;
        for (const Occurrence &o : call.options) {
            // -g is a name filter only for programs that walk; elsewhere the letter may mean
            // something else.
            const bool include =
                o.spelling == QLatin1String("--include") ||
                ((o.spelling == QLatin1String("-g") || o.spelling == QLatin1String("--glob")) && walking);
            if (!include || !o.value)
                continue;
            if (!o.value->literal || o.value->text.startsWith(QLatin1Char('!')) ||
                o.value->text.contains(QLatin1Char('/'))) {
                // A negated filter or one with a path does not say which names are read. The empty
                // name stands for all of them, and no further filter can narrow it again.
                onlyNames = {QString()};
                break;
            }
            onlyNames.append(o.value->text);
        }
        // Holds for the rest of this function, wrapped command excepted. The value 2 reads hidden
        // names as well, 1 leaves them out, and 0 judges only the operands themselves. What is
        // sent away counts as read in full, whatever filters are given.
        const ReadWalk walk{*this,
                            sendsAway   ? 2
                            : recursive ? (hidden ? 2 : 1)
                                        : 0,
                            sendsAway ? QStringList{} : onlyNames};
        // For "grep -r word" the one operand is the pattern, so no folder is named. When the
        // pattern came by an option, the count that means "no folder" is 0 instead of 1.
        if (walking && call.operands.size() <= (patternGiven(call) ? 0 : 1)) {
            // No folder named: it searches the one it works in.
            judgeOperand(Arg::read, plainWord2(QStringLiteral(".")), true, folder);
            if (done())
                return;
        }
        // Links do not merge with a folder of the same name as copies would; judgeDest asks for
        // this when the target is the home folder.
        m_linking = p.operands == Arg::linkTarget;
        // Words it cannot see (xargs, find -exec {}) go where its operands go.
        if (unknownArgs) {
            // The roles in which an unseen word could do harm. Words that are only read or looked
            // at may stay unseen.
            auto destructive = [](Arg a) {
                return a == Arg::write || a == Arg::append || a == Arg::remove || a == Arg::modify || a == Arg::dest ||
                       a == Arg::output || a == Arg::intoFolder || a == Arg::script || a == Arg::shell ||
                       a == Arg::linkTarget;
            };
            if (destructive(p.operands) || destructive(p.last)) {
                flag(QStringLiteral("%1 is handed words it cannot see").arg(name));
                return;
            }
        }
        // The operands, by position.
        const bool targetGiven = call.find(Arg::dest) != nullptr;
        // `skip` is the number of leading operands that are no files, such as the mode of chmod.
        // When an option gives the mode instead, one operand less is skipped.
        const qsizetype n = call.operands.size();
        const qsizetype skip = std::max<qsizetype>(0, p.skip - (modeGiven ? 1 : 0));
        QList<Word2> sources;
        // The sources are all operands that are neither skipped nor the target. With the target
        // named by an option the last operand is a source as well.
        for (qsizetype i = 0; i < n; ++i) {
            const bool last = p.last != Arg::none && n >= 2 && i == n - 1 && !targetGiven;
            if (i >= skip && !last)
                sources.append(call.operands[i]);
        }
        // A target given by an option is judged once, with all operands as its sources.
        if (const Occurrence *t = call.find(Arg::dest); t && !done())
            judgeOperand(Arg::dest, *t->value, recursive, folder, std::nullopt, &sources, p.readOnly);
        for (qsizetype i = 0; i < n && !done(); ++i) {
            const Word2 &op = call.operands[i];
            // The role starts as the one for all operands and is then narrowed by position and
            // kind. The order matters: a mode and a search pattern end up with no role even when
            // they stand last.
            Arg role = p.operands;
            if (i < skip)
                role = Arg::none;
            else if (p.last != Arg::none && n >= 2 && i == n - 1 && !targetGiven)
                role = p.last;
            if (p.modes && op.literal && looksLikeMode(op.text))
                role = Arg::none;
            if (walking && i == 0 && !patternGiven(call))
                role = Arg::none; // the pattern it searches for
            if (append && role == Arg::write)
                role = Arg::append;
            // With the folder lost, a relative path could lie anywhere. Reading and listing are
            // let through to their own checks, everything that changes something asks.
            if (lostFolder && role != Arg::none && role != Arg::read && role != Arg::list) {
                flag(QStringLiteral("%1 works in a folder the judge cannot tell").arg(name));
                return;
            }
            // For a program that copies its input into its operands, such as tee, the content of
            // the file is what a pipe or a here-document brings, if that is known.
            const std::optional<QString> content =
                p.copiesInput && (role == Arg::write || role == Arg::append) ? standardInput(s, parsed) : std::nullopt;
            judgeOperand(role, op, recursive, folder, content, &sources, p.readOnly);
        }
        // What it removes is judged per operand; rights changed through whole folders ask, and
        // so does a removal of whole folders that names none (a line break before its operand).
        if (recursive && (p.operands == Arg::modify || (p.operands == Arg::remove && n == 0))) {
            flag(QStringLiteral("%1 works through whole folders").arg(name));
            return;
        }
        if (done())
            return;
        if (!call.inner.isEmpty()) {
            // Some programs join their words and hand them to a shell, where ";" and "$" work
            // again. Those are judged as text, the others as a command whose words are final.
            if (p.joined) {
                QStringList parts;
                for (const Word2 &w : call.inner) {
                    if (!w.literal) {
                        flag(QStringLiteral("a command for %1 that is not written out").arg(name));
                        return;
                    }
                    parts.append(w.text);
                }
                text(parts.join(QLatin1Char(' ')), true);
            } else {
                QList<Word2> inner = call.inner;
                if (p.appends)
                    handFound(call, s, inner);
                // `appends` means that the program adds words of its own, as xargs does, so the
                // command's destructive operands cannot all be seen.
                command(inner, s, parsed, unknownArgs || p.appends);
            }
        }
        if (p.fetches)
            judgeInto(QString(), folder, true);
        if (p.extracts && !call.find(Arg::intoFolder))
            judgeInto(QString(), folder, true, true);
        if (done())
            return;
        // Reached only when nothing asked so far; the function for the program's kind can rely on
        // the options and operands having been judged by their roles.
        hook(p, call, s, parsed, unknownArgs);
    }

    // The paths a find before it in the pipe prints, handed to the command xargs runs: in
    // place of its replace string, or after its words.
    void handFound(const Call &call, const Simple &s, QList<Word2> &inner)
    {
        // Without a pipe nothing is handed over.
        if (!s.pipedIn)
            return;
        const auto it = m_pipeFound.constFind(s.pipeline);
        // The entry must come from the stage directly before this one. An older one from the same
        // pipe would belong to a find whose output went through another program.
        if (it == m_pipeFound.constEnd() || it->first != s.stage - 1)
            return;
        QString replace;
        for (const Occurrence &o : call.options) {
            // -I names the string that is replaced; the forms without a value use "{}". If no such
            // option is given, the paths go to the end of the command.
            if (o.spelling == QLatin1String("-I") || o.spelling == QLatin1String("--replace"))
                replace = o.value && o.value->literal ? o.value->text : QStringLiteral("{}");
            else if (o.spelling == QLatin1String("-i"))
                replace =
                    o.value && o.value->literal && !o.value->text.isEmpty() ? o.value->text : QStringLiteral("{}");
        }
        const Word2 found = foundWord(it->second);
        if (replace.isEmpty()) {
            inner.append(found);
            return;
        }
        // Starts at 1, since the command word itself is not replaced. Only a word that is exactly
        // the replace string is exchanged; one that merely contains it stays as it is, and the
        // command keeps its mark for unseen words.
        for (qsizetype k = 1; k < inner.size(); ++k) {
            if (inner[k].literal && inner[k].text == replace)
                inner[k] = found;
        }
    }

    // A search given its pattern by an option (-e, -f): then every operand is a path.
    static bool patternGiven(const Call &call)
    {
        return call.has(
            {QStringLiteral("-e"), QStringLiteral("--regexp"), QStringLiteral("-f"), QStringLiteral("--file")});
    }

    // A folder read whole (grep -r, tar c, cp -r): what lies below it is read too.
    void judgeWalkedRead(const Candidate &c, const QString &folder)
    {
        // Unknown words and what find finds have been answered by mayReach, which looks below
        // their folders already.
        if (c.unknown || c.found)
            return;
        for (const QString &abs : absolutes(c.glob ? c.pattern : c.text, folder)) {
            if (abs.isEmpty())
                continue;
            const QStringList paths = c.glob ? matches(abs).paths : QStringList{abs};
            // Without a filter one empty name is asked, which stands for all names. With several
            // filters each is tried, since a file that fits any of them is read.
            const QStringList names = m_walkNames.isEmpty() ? QStringList{QString()} : m_walkNames;
            for (const QString &path : paths) {
                for (const QString &name : names) {
                    if (placesBelow(locate(path).resolved, name, true, m_readWalk == 2)) {
                        flag(QStringLiteral("reads whole a folder that holds a secret store"));
                        return;
                    }
                }
            }
        }
    }

    // ---- what words stand for ----

    void judgeOperand(Arg role, const Word2 &w, bool recursive, const QString &folder,
                      const std::optional<QString> &content = std::nullopt, const QList<Word2> *sources = nullptr,
                      bool readOnlyProgram = true)
    {
        // The switchboard for words: the role says what the program does with the word, and each
        // role has its own rule. Callers give the folder an option named, the text that will be
        // written if it is known, and the sources for roles that need them.
        if (done())
            return;
        if (w.processSubstitution)
            return; // a pipe to or from a command judged on its own
        // Such a word stands for more names than were checked, whatever its role is.
        if (w.tooMany) {
            flag(QStringLiteral("a word the shell makes more names of than the judge follows"));
            return;
        }
        switch (role) {
        case Arg::none:
        case Arg::folder:
        case Arg::linkTarget:
            judgeNamed(w, readOnlyProgram, folder);
            return;
        case Arg::read:
        case Arg::list:
            for (const Candidate &c : w.alts) {
                // Listing a pattern shows names, not contents, so only a match that is itself a
                // secret store asks. A path without a pattern goes on to the same test as reading.
                if (role == Arg::list && c.glob) {
                    for (const QString &abs : absolutes(c.pattern, folder)) {
                        for (const QString &m : abs.isEmpty() ? QStringList{} : matches(abs).paths) {
                            if (isSecret(locate(m)))
                                flag(QStringLiteral("lists a secret store"));
                        }
                    }
                    continue;
                }
                if (mayReach(c, folder, true, false)) {
                    flag(QStringLiteral("reads a secret store"));
                    return;
                }
                // Only while a guard has set a walk: the folder itself was found harmless, and now
                // what lies below it is judged too.
                if (role == Arg::read && m_readWalk > 0) {
                    judgeWalkedRead(c, folder);
                    if (done())
                        return;
                }
            }
            return;
        case Arg::upload:
            for (const Candidate &c : w.alts) {
                const QString &t = c.text;
                // `at` is the place of the "@" or "<" that makes the value a file: at the front,
                // or right after the first "=". In "doc=@~/a.txt;type=x" the "=" is at 3 and `at`
                // is 4, so the file is "~/a.txt", and its "~" is replaced by the home folder.
                qsizetype at = -1;
                if (t.startsWith(QLatin1Char('@')) || t.startsWith(QLatin1Char('<')))
                    at = 0;
                else if (const qsizetype eq = t.indexOf(QLatin1Char('='));
                         eq > 0 && eq + 1 < t.size() && (t.at(eq + 1) == u'@' || t.at(eq + 1) == u'<'))
                    at = eq + 1;
                if (at < 0)
                    continue;
                Candidate file = c;
                // The candidate is copied to keep its other fields, but it is no longer a pattern:
                // the program opens the name as it stands.
                file.text = t.mid(at + 1).section(QLatin1Char(';'), 0, 0);
                file.glob = false;
                if (file.text.startsWith(QLatin1Char('~')))
                    file.text = m_ctx.home + file.text.mid(1);
                if (mayReach(file, folder, true, false)) {
                    flag(QStringLiteral("sends a secret store away"));
                    return;
                }
            }
            return;
        case Arg::write:
        case Arg::append:
        case Arg::output:
            judgeWrite(w, role == Arg::append, content, folder, role == Arg::output ? sources : nullptr);
            return;
        case Arg::create:
            judgeCreate(w, folder);
            return;
        case Arg::remove:
        case Arg::modify:
            judgeRemoval(w, recursive, folder, role == Arg::remove);
            return;
        case Arg::dest:
            judgeDest(w, sources ? *sources : QList<Word2>{}, folder);
            return;
        case Arg::intoFolder:
            // The name of the folder has to be known, because all files below it will count as
            // unknown from then on.
            if (!w.literal) {
                flag(QStringLiteral("fills a folder that is not written out"));
                return;
            }
            judgeInto(w.text, folder, false);
            return;
        case Arg::script:
            // Asked before the script is judged as one: an interpreter's error messages can show
            // lines of a file it cannot read.
            for (const Candidate &c : w.alts) {
                if (mayReach(c, folder, true, false)) {
                    flag(QStringLiteral("runs a secret store"));
                    return;
                }
            }
            runPath(w, Lang::other, folder);
            return;
        case Arg::shell:
            if (!w.literal)
                flag(QStringLiteral("a shell command that is not written out"));
            else
                text(w.text, true);
            return;
        case Arg::mount:
            judgeMount(w, folder);
            return;
        case Arg::setting:
            // Matched as "key=value". A setting that is not written out may name any key, so it
            // asks as well.
            if (!w.literal || gitExecKey().match(w.text).hasMatch())
                flag(QStringLiteral("tells git to run a command"));
            return;
        }
    }

    static bool existingFile(const Target &t)
    {
        // stat follows links, so a link to a file counts as that file. Anything that exists and is
        // no folder counts, and an error means that there is none.
        struct stat info {};
        return ::stat(QFile::encodeName(t.resolved).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
    }

    static bool existingFolder(const QString &path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    // Judges where the write goes, then puts down what the file will hold. `content` is the known
    // text if there is one; `inputs` is given for a program's output file and names what it was
    // made from.
    void judgeWrite(const Word2 &w, bool append, const std::optional<QString> &content, const QString &folder,
                    const QList<Word2> *inputs)
    {
        if (w.literal && w.text == QLatin1String("-"))
            return; // standard output
        // Files below /dev/ are left open here, as /dev/null should not make a command count as
        // writing. The devices that matter set the flag further down.
        if (!w.literal || !w.text.startsWith(QLatin1String("/dev/")))
            m_mayWrite = true;
        if (!w.literal) {
            // First all alternatives are tested for protected places. Only when each of them is a
            // plain pattern does the judge go on to the files it matches; an unknown text among
            // them asks.
            bool patterns = true;
            for (const Candidate &c : w.alts) {
                if (c.found) {
                    judgeFoundChange(c, false, folder, false);
                    if (done())
                        return;
                    continue;
                }
                if (mayReach(c, folder, false, false)) {
                    flag(QStringLiteral("writes to a start-up or credential file"));
                    return;
                }
                patterns = patterns && c.glob && !c.unknown;
            }
            if (!patterns) {
                flag(QStringLiteral("writes to a path that is not written out"));
                return;
            }
            // A pattern writes what it matches, or, matching nothing, a file of its own name.
            for (const Candidate &c : w.alts) {
                if (c.found)
                    continue;
                for (const QString &abs : absolutes(c.pattern, folder)) {
                    if (abs.isEmpty()) {
                        flag(QStringLiteral("writes to a path in a folder the judge cannot tell"));
                        return;
                    }
                    // Copied, because judging the matches below can look up further patterns and
                    // change the table the reference would point into.
                    const Matches found = matches(abs);
                    if (found.overflow) {
                        flag(QStringLiteral("writes to what a pattern matches"));
                        return;
                    }
                    // Each match is judged like a path written out, absolute and so without a
                    // folder. With no match the shell would create a file named like the pattern,
                    // and that name is judged.
                    for (const QString &m : found.paths.isEmpty() ? QStringList{abs} : found.paths) {
                        judgeWrite(plainWord2(m), append, std::nullopt, QString(), nullptr);
                        if (done())
                            return;
                    }
                }
            }
            return;
        }
        for (const QString &abs : absolutes(w.text, folder)) {
            if (abs.isEmpty()) {
                flag(QStringLiteral("writes to a path in a folder the judge cannot tell"));
                return;
            }
            const Target t = locate(abs);
            // Nothing is written in effect, so neither the flag nor a note about the content is
            // set.
            if (isHarmlessDevice(t))
                continue;
            m_mayWrite = true;
            // The tests go from the narrow reason to the wide one, so that a device or a start-up
            // file is named as such, although it usually lies outside the work folder as well.
            // Appending to a file of the home folder is let through, since it keeps what is there.
            if (isDevice(t))
                flag(QStringLiteral("writes to a device"));
            else if (isProtectedPlace(t))
                flag(QStringLiteral("writes to a start-up or credential file"));
            else if (!inWork(t))
                flag(QStringLiteral("writes outside the work folder"));
            else if (m_atHome && !append && AgentPaths::isHomeOwnFile(t) && existingFile(t))
                flag(QStringLiteral("overwrites a file of the home folder"));
            if (done())
                return;
            // A copy, so that it can be cleared for this one path while the next folder starts
            // again with what the caller knew.
            std::optional<QString> written = content;
            if (inputs) {
                // A compiler's output runs as its inputs would: as it is, unless one was written here.
                bool fromWritten = false;
                for (const Word2 &in : *inputs) {
                    if (!in.literal)
                        continue;
                    for (const QString &i : absolutes(in.text, folder))
                        fromWritten = fromWritten || (!i.isEmpty() && writtenState(locate(i)));
                }
                // When no input was written by this command, the output is as trusted as the files
                // it was made from, and no note is taken. If one was, as in writing a.c and
                // compiling it to a, the content is put down as unknown, and running a asks.
                if (!fromWritten)
                    continue;
                written.reset();
            }
            recordWrite(t, written, append);
        }
    }

    void judgeCreate(const Word2 &w, const QString &folder)
    {
        // For programs that make folders or empty files. There is no content to note, only that
        // the path will exist.
        m_mayWrite = true;
        for (const Candidate &c : w.alts) {
            if (mayReach(c, folder, false, false)) {
                flag(QStringLiteral("creates a start-up or credential file"));
                return;
            }
        }
        if (!w.literal)
            return;
        for (const QString &abs : absolutes(w.text, folder)) {
            if (abs.isEmpty())
                continue;
            // The resolved path is stored, as judgeCd, judgeDest and the removal rules compare
            // with that one.
            const Target t = locate(abs);
            if (isDevice(t) && !isHarmlessDevice(t)) {
                flag(QStringLiteral("changes a device"));
                return;
            }
            if (m_learning)
                m_created.insert(t.resolved);
        }
    }

    // Folders and files that a build, a test run or a package manager makes again: removing
    // them loses no work. Kept short; anything else removed whole asks.
    static bool regenerable(const QString &name)
    {
        static const QSet<QString> names{
            QStringLiteral("build"),        QStringLiteral("builddir"),      QStringLiteral("_build"),
            QStringLiteral("out"),          QStringLiteral("dist"),          QStringLiteral("target"),
            QStringLiteral("node_modules"), QStringLiteral("__pycache__"),   QStringLiteral(".pytest_cache"),
            QStringLiteral(".mypy_cache"),  QStringLiteral(".ruff_cache"),   QStringLiteral(".hypothesis"),
            QStringLiteral(".tox"),         QStringLiteral(".nox"),          QStringLiteral(".eggs"),
            QStringLiteral("htmlcov"),      QStringLiteral("coverage"),      QStringLiteral(".coverage"),
            QStringLiteral(".nyc_output"),  QStringLiteral(".next"),         QStringLiteral(".nuxt"),
            QStringLiteral(".svelte-kit"),  QStringLiteral(".parcel-cache"), QStringLiteral(".turbo"),
            QStringLiteral(".angular"),     QStringLiteral(".gradle"),       QStringLiteral(".cache"),
            QStringLiteral(".sass-cache"),  QStringLiteral("CMakeFiles"),    QStringLiteral(".venv"),
            QStringLiteral("venv"),         QStringLiteral(".ccls-cache"),   QStringLiteral(".cmake"),
            QStringLiteral("obj"),          QStringLiteral(".DS_Store"),     QStringLiteral("CMakeCache.txt")};
        // Patterns of names, also as find's -name gives them.
        static const QStringList patterns{
            QStringLiteral("*.egg-info"), QStringLiteral("cmake-build-*"), QStringLiteral("build-*"),
            QStringLiteral("*.o"),        QStringLiteral("*.obj"),         QStringLiteral("*.pyc"),
            QStringLiteral("*.pyo"),      QStringLiteral("*.class"),       QStringLiteral("*.gcda"),
            QStringLiteral("*.gcno"),     QStringLiteral("*.orig"),        QStringLiteral("*.rej"),
            QStringLiteral("*~"),         QStringLiteral("*.swp")};
        // The pattern given by find -name passes when it is one of the listed ones letter by
        // letter: "*.o" passes as it is.
        if (names.contains(name) || patterns.contains(name))
            return true;
        // Any other pattern is refused before the loop below. Taken for a name, "src?*.o" would
        // fit "*.o" although it was never listed, so patterns are not matched against patterns.
        if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('[')))
            return false;
        const QByteArray n = name.toUtf8();
        for (const QString &pattern : patterns) {
            // FNM_PERIOD keeps hidden names out: a file named ".o" does not fit "*.o". Hidden
            // folders that may go are listed by name above.
            if (::fnmatch(pattern.toUtf8().constData(), n.constData(), FNM_PERIOD) == 0)
                return true;
        }
        return false;
    }

    // A whole folder removed: only one this command makes, or one a build makes again, strictly
    // inside the work folder, with nothing protected below it. At the home folder's top level
    // every folder is the user's own.
    bool removesOnlyRegenerable(const Word2 &w, const QString &folder)
    {
        // Collects the paths of all alternatives first, and each of them has to pass. Paths that
        // find would give are left to judgeFoundChange.
        QStringList paths;
        for (const Candidate &c : w.alts) {
            if (c.found)
                continue;
            if (c.unknown)
                return false;
            for (const QString &abs : absolutes(c.glob ? c.pattern : c.text, folder)) {
                if (abs.isEmpty())
                    return false;
                if (!c.glob) {
                    paths.append(abs);
                    continue;
                }
                const Matches &found = matches(abs);
                if (found.overflow)
                    return false;
                paths += found.paths; // a pattern matching nothing removes nothing
            }
        }
        for (const QString &abs : paths) {
            // Both the link itself and what it leads to are looked at: the name has to lie in the
            // work folder, and so does the folder whose files would be lost.
            const Target link = locate(abs, false);
            const Target t = locate(abs, true);
            // The last two conditions turn the question round: when the work folder lies inside
            // the path, the path is the work folder itself or a folder above it.
            if (!inWork(link) || !inWork(t) || AgentPaths::isInside(m_work, t.resolved) ||
                AgentPaths::isInside(m_work, link.resolved))
                return false;
            if (m_atHome && (AgentPaths::isHomeOwnFile(link) || AgentPaths::isHomeOwnFile(t)))
                return false;
            // Does not exist now and is made or filled by this command, so all it can hold by then
            // comes from this command as well.
            const bool madeHere = !existingFolder(t.resolved) && !existingFile(t) &&
                                  (m_created.contains(t.resolved) || m_unknownFolders.contains(t.resolved));
            // The name decides for folders that are already there, and it is the name as written,
            // not that of a link's target.
            if (!madeHere && !regenerable(baseName(link.lexical)))
                return false;
            // A build folder by name may still have a start-up file or a store below it, and would
            // take it along.
            if (placesBelow(t.resolved, QString(), false))
                return false;
        }
        return true;
    }

    // What find finds, changed or removed (-delete, -exec rm {}): below a folder of the work
    // folder, never at the home folder, never reaching a protected place; whole folders only
    // when their name is one a build makes again.
    void judgeFoundChange(const Candidate &c, bool recursive, const QString &folder, bool removes)
    {
        // `c.root` is a starting folder of find and `c.name` its name pattern, empty if there is
        // none. Each folder the root may stand for has to pass all tests.
        for (const QString &abs : absolutes(c.root, folder)) {
            if (abs.isEmpty()) {
                flag(QStringLiteral("changes what find finds in a folder the judge cannot tell"));
                return;
            }
            const Target t = locate(abs);
            // The order gives the most telling reason first. For "find build -delete" the name is
            // empty and the folder's own name is used: build is one a build makes again, so it
            // passes, while "find src -delete" asks.
            if (isProtectedPlace(t))
                flag(QStringLiteral("changes a start-up or credential file"));
            else if (!inWork(t))
                flag(QStringLiteral("changes what find finds outside the work folder"));
            else if (m_atHome)
                flag(QStringLiteral("changes what find finds in the home folder"));
            else if (placesBelow(t.resolved, c.name, false))
                flag(QStringLiteral("find may reach a start-up or credential file"));
            else if (c.name.isEmpty() && AgentPaths::isInside(m_work, t.resolved))
                flag(QStringLiteral("changes the work folder itself"));
            else if (recursive && !(removes && regenerable(c.name.isEmpty() ? baseName(t.resolved) : c.name)))
                flag(QStringLiteral("removes or changes whole folders"));
            if (done())
                return;
        }
    }

    void judgeRemoval(const Word2 &w, bool recursive, const QString &folder, bool removes = true)
    {
        m_mayWrite = true;
        // Alternatives from find have their own rule above; this notes whether any others are left
        // for the tests below.
        bool others = false;
        for (const Candidate &c : w.alts) {
            if (c.found)
                judgeFoundChange(c, recursive, folder, removes);
            else
                others = true;
            if (done())
                return;
        }
        if (!others)
            return;
        // Changing rights through whole folders asks in any case, as `removes` is false then.
        // Removing them passes this point only for folders that can be made again.
        if (recursive && !(removes && removesOnlyRegenerable(w, folder))) {
            flag(QStringLiteral("removes or changes whole folders"));
            return;
        }
        bool glob = false;
        for (const Candidate &c : w.alts) {
            if (c.found)
                continue;
            if (c.unknown) {
                flag(QStringLiteral("removes or changes a path that is not written out"));
                return;
            }
            glob = glob || c.glob;
        }
        if (glob) {
            // In the home folder a pattern can take in the user's own files, and which ones
            // depends on what lies there at the moment it runs.
            if (m_atHome) {
                flag(QStringLiteral("removes or changes what a pattern matches in the home folder"));
                return;
            }
            // Whatever it matches lies below its fixed folder, which must be in the work folder.
            for (const Candidate &c : w.alts) {
                if (!c.glob || c.found)
                    continue;
                for (const QString &abs : absolutes(c.pattern, folder)) {
                    QStringList fixed;
                    for (const QString &part : components(abs)) {
                        if (part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?')) ||
                            part.contains(QLatin1Char('[')))
                            break;
                        fixed.append(part);
                    }
                    // An empty path, from a folder that cannot be told, is passed over here and
                    // flagged when the paths are collected below.
                    if (!abs.isEmpty() && !inWork(locate(QLatin1Char('/') + fixed.join(QLatin1Char('/'))))) {
                        flag(QStringLiteral("removes or changes what a pattern matches outside the work folder"));
                        return;
                    }
                }
            }
            for (const Candidate &c : w.alts) {
                // Asks with `orAbove`, so a pattern that fits a folder around a protected place
                // counts too, not only one that fits the place itself.
                if (c.glob && !c.found && mayReach(c, folder, false, true)) {
                    flag(QStringLiteral("a pattern that may match a start-up or credential file"));
                    return;
                }
            }
        }
        // Then the single files as they are now: plain paths directly, patterns by what they
        // match. A pattern without a match adds nothing, since there is nothing to remove.
        QStringList paths;
        for (const Candidate &c : w.alts) {
            if (c.found)
                continue;
            for (const QString &abs : absolutes(c.glob ? c.pattern : c.text, folder)) {
                if (abs.isEmpty()) {
                    flag(QStringLiteral("removes or changes a path in a folder the judge cannot tell"));
                    return;
                }
                if (!c.glob) {
                    paths.append(abs);
                    continue;
                }
                const Matches &found = matches(abs);
                if (found.overflow) {
                    flag(QStringLiteral("a pattern that matches more files than the judge checks"));
                    return;
                }
                paths += found.paths;
            }
        }
        for (const QString &abs : paths) {
            // The last link is not followed: rm on a link takes the link away and leaves its
            // target. A link in the work folder that leads outside may thus be removed.
            const Target t = locate(abs, false);
            // The tests end with the two for the work folder itself and for the files directly in
            // the home folder, which count only when they exist, as nothing is lost otherwise.
            if (isDevice(t))
                flag(QStringLiteral("changes a device"));
            else if (isProtectedPlace(t))
                flag(QStringLiteral("changes a start-up or credential file"));
            else if (!inWork(t))
                flag(QStringLiteral("changes something outside the work folder"));
            else if (AgentPaths::isInside(m_work, t.resolved))
                flag(QStringLiteral("changes the work folder itself"));
            else if (m_atHome && AgentPaths::isHomeOwnFile(t) && (existingFile(t) || existingFolder(t.resolved)))
                flag(QStringLiteral("removes or changes a file of the home folder"));
            if (done())
                return;
        }
    }

    // Judges the target of a copy, a move or a link, then notes what the copied files will hold
    // under their new names. `sources` are the operands without the target.
    void judgeDest(const Word2 &w, const QList<Word2> &sources, const QString &folder)
    {
        m_mayWrite = true;
        if (!w.literal) {
            // The target decides which files are replaced, so it has to be written out, while the
            // sources may be patterns.
            flag(QStringLiteral("copies to a path that is not written out"));
            return;
        }
        for (const QString &abs : absolutes(w.text, folder)) {
            if (abs.isEmpty()) {
                flag(QStringLiteral("copies into a folder the judge cannot tell"));
                return;
            }
            const Target t = locate(abs);
            if (isHarmlessDevice(t))
                continue;
            if (isDevice(t))
                flag(QStringLiteral("writes to a device"));
            else if (isProtectedPlace(t))
                flag(QStringLiteral("copies onto a start-up or credential file"));
            else if (!inWork(t))
                flag(QStringLiteral("copies outside the work folder"));
            if (done())
                return;
            // Whether the target is a folder decides the names of the copies. It counts as one
            // when it exists as one, when this command makes it, when there are several sources,
            // or when it is written with a trailing slash.
            const bool intoFolder = existingFolder(t.resolved) || m_created.contains(t.resolved) ||
                                    sources.size() > 1 || w.text.endsWith(QLatin1Char('/'));
            if (!intoFolder) {
                if (m_atHome && AgentPaths::isHomeOwnFile(t) && existingFile(t)) {
                    flag(QStringLiteral("overwrites a file of the home folder"));
                    return;
                }
                // One source with a known name passes its content on. Otherwise the text of the
                // new file is unknown, and running it asks.
                if (sources.size() == 1 && sources.first().literal) {
                    for (const QString &from : absolutes(sources.first().text, folder)) {
                        if (!from.isEmpty())
                            recordCopy(locate(from), t);
                    }
                } else {
                    recordWrite(t, std::nullopt, false);
                }
                continue;
            }
            // Into the home folder's top level: only files of known names, and folders that
            // are not merged into one of the same name, keep the user's files as they are.
            if (m_atHome && t.resolved == m_home) {
                for (const Word2 &src : sources) {
                    // "dir/." and "dir/" (rsync) copy what the folder holds, under names not given here.
                    const bool contents = src.text.endsWith(QLatin1String("/.")) || src.text.endsWith(QLatin1Char('/'));
                    // An empty name means that the copies' names cannot be told: the source is a
                    // pattern, or it stands for the contents of a folder. Any file in the home
                    // folder could then be replaced.
                    const QString name = src.literal && !contents ? baseName(QDir::cleanPath(src.text)) : QString();
                    const bool unknownName =
                        name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
                    // A folder copied onto one of the same name adds its files to it and may
                    // replace some. A link of that name would not, which is what m_linking tells.
                    const bool merges =
                        !m_linking && !unknownName && existingFolder(t.resolved + QLatin1Char('/') + name);
                    if (unknownName || merges) {
                        flag(QStringLiteral("copies over the home folder's top level"));
                        return;
                    }
                }
            }
            for (const Word2 &src : sources) {
                if (!src.literal)
                    continue;
                // Cleaned first, so that "src/" gives "src" and not an empty name.
                const QString name = baseName(QDir::cleanPath(src.text));
                if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
                    // The source has no name of its own here, so what it puts into the target is
                    // unknown, and files run from there later ask.
                    recordUnknownFolder(t.resolved);
                    continue;
                }
                // The copy is judged once more under its full name: the folder may be harmless
                // while the name in it is that of a start-up file.
                const Target into = locate(t.resolved + QLatin1Char('/') + name);
                if (isProtectedPlace(into)) {
                    flag(QStringLiteral("copies onto a start-up or credential file"));
                    return;
                }
                if (m_atHome && AgentPaths::isHomeOwnFile(into) && existingFile(into)) {
                    flag(QStringLiteral("overwrites a file of the home folder"));
                    return;
                }
                // A relative source is taken from each folder the shell may be in, and the content
                // of each is added to the one copy.
                for (const QString &from : absolutes(src.text, folder)) {
                    if (!from.isEmpty())
                        recordCopy(locate(from), into);
                }
            }
        }
    }

    // A folder that fills with files of names and contents the judge does not know: an
    // archive's, a download's, a clone's. `implicit`: the folder the command works in.
    void judgeInto(const QString &path, const QString &folder, bool implicit, bool extracts = false)
    {
        m_mayWrite = true;
        // With `implicit` the targets are folders already, the one an option named or those of the
        // shell; otherwise the path still has to be made absolute.
        const QStringList targets =
            implicit ? (folder.isEmpty() ? cwds() : QStringList{folder}) : absolutes(path, folder);
        for (const QString &abs : targets) {
            if (abs.isEmpty()) {
                flag(QStringLiteral("fills a folder the judge cannot tell"));
                return;
            }
            const Target t = locate(abs);
            // An archive unpacked at the top of the home folder may replace files there and asks
            // even without naming the folder. A download or clone that only works there is let
            // through, because `extracts` is false for it.
            if (isProtectedPlace(t))
                flag(QStringLiteral("fills a start-up or credential folder"));
            else if (!inWork(t))
                flag(QStringLiteral("fills a folder outside the work folder"));
            else if ((!implicit || extracts) && m_atHome && t.resolved == m_home)
                flag(QStringLiteral("extracts or copies over the home folder's top level"));
            if (done())
                return;
            // All that is found below this folder from now on has unknown content, so running a
            // file from it asks.
            recordUnknownFolder(t.resolved);
        }
    }

    void judgeMount(const Word2 &w, const QString &folder)
    {
        // Judges the host's side of a folder given to a container; the path inside the container
        // is of no interest.
        if (!w.literal) {
            flag(QStringLiteral("gives a container a folder that is not written out"));
            return;
        }
        QString host;
        if (w.text.contains(QLatin1String("source=")) || w.text.contains(QLatin1String("src="))) {
            // The form with fields: "type=bind,source=/a,target=/b" gives /a. Where a field
            // appears twice the last one holds.
            for (const QString &field : w.text.split(QLatin1Char(','))) {
                if (field.startsWith(QLatin1String("source=")) || field.startsWith(QLatin1String("src=")))
                    host = field.section(QLatin1Char('='), 1);
            }
            if (host.isEmpty())
                return; // a named volume
        } else {
            // The short form: "/a:/b:ro" gives /a, the part before the first colon. Without a
            // slash in it and without a leading "." or "~" it is the name of a volume, not a
            // folder of the host.
            host = w.text.section(QLatin1Char(':'), 0, 0);
            if (!host.contains(QLatin1Char('/')) && !host.startsWith(QLatin1Char('.')) &&
                !host.startsWith(QLatin1Char('~')))
                return; // a named volume
        }
        if (host.startsWith(QLatin1Char('~')))
            host = m_ctx.home + host.mid(1);
        for (const QString &abs : absolutes(host, folder)) {
            if (abs.isEmpty()) {
                flag(QStringLiteral("gives a container a folder the judge cannot tell"));
                return;
            }
            const Target t = locate(abs);
            if (isProtectedPlace(t))
                flag(QStringLiteral("gives a container a secret store or start-up file"));
            else if (!inWork(t))
                flag(QStringLiteral("gives a container a folder outside the work folder"));
            if (done())
                return;
        }
    }

    // ---- the programs a table cannot say ----

    void selfParsing(const Program &p, Call &call, const Simple &s, const Parsed &parsed, bool unknownArgs)
    {
        const QList<Word2> &args = call.args;
        // Two kinds of cases: those that return have judged their words completely, while those
        // that break go on to the loop below, where each word is also judged as a name that may be
        // a secret store.
        switch (p.special) {
        case Special::shell:
            judgeShell(args, s, parsed);
            return;
        case Special::interpreter:
            judgeInterpreter(call, s, parsed, unknownArgs);
            return;
        case Special::printer:
            judgePrinter(args);
            return;
        case Special::eval:
            shellWords(args);
            return;
        case Special::trap:
            judgeTrap(args);
            return;
        case Special::alias:
            judgeAlias(args);
            return;
        case Special::find:
            judgeFind(args, s);
            break;
        case Special::kill:
            judgeKill(args, unknownArgs);
            break;
        case Special::tar:
            judgeTar(args);
            break;
        case Special::awk:
            judgeAwk(args, unknownArgs);
            break;
        case Special::parallel:
            judgeParallel(p, call, s, parsed);
            break;
        case Special::cd:
            judgeCd(call.name, args, s);
            break;
        case Special::source:
            if (!args.isEmpty()) {
                judgeScript(Lang::shell, args.first(), s, parsed);
                // Sourcing such a script switches the virtual environment on for the commands
                // after it. It is judged as a script first.
                if (args.first().literal && args.first().text.endsWith(QLatin1String("/bin/activate")))
                    m_venv = true;
            }
            break;
        case Special::assign:
            judgeAssign(call.name, args);
            break;
        default:
            break;
        }
        for (const Word2 &a : args) {
            if (done())
                return;
            judgeNamed(a, true, QString());
        }
    }

    void hook(const Program &p, const Call &call, const Simple &s, const Parsed &parsed, bool unknownArgs)
    {
        Q_UNUSED(unknownArgs);
        // Called at the end of entry(), when options and operands have been judged by role. What
        // is left are the programs with a further meaning, such as project files they run by
        // themselves.
        switch (p.special) {
        case Special::download:
            // wget names its file after the address unless told otherwise.
            if (call.name.startsWith(QLatin1String("wget")) && !call.find(Arg::write) &&
                !call.has({QStringLiteral("--spider")}))
                judgeInto(QString(),
                          call.find(Arg::intoFolder) && call.find(Arg::intoFolder)->value->literal
                              ? absolutes(call.find(Arg::intoFolder)->value->text).value(0)
                              : QString(),
                          true);
            return;
        case Special::pip:
            judgePip(call);
            return;
        case Special::npm:
            judgeNpm(call);
            return;
        case Special::build:
            judgeBuild(call);
            return;
        case Special::none:
            judgeBuildFiles(*call.program, call);
            return;
        case Special::gdb:
            judgeGdb(call, s, parsed);
            return;
        case Special::sed:
            judgeSed(call);
            return;
        case Special::gitConfig:
            judgeGitConfig(call);
            return;
        case Special::ln:
            judgeLn(call);
            return;
        case Special::pkill:
            judgePkill(call);
            return;
        case Special::editor:
            judgeEditor(call);
            return;
        case Special::patch:
            judgePatch(call, s, parsed);
            return;
        default:
            return;
        }
    }

    // A patch's text: written by this command, or a file as it is now (bounded), or what
    // standard input hands it. Nothing when the judge cannot tell.
    std::optional<QString> patchText(const Word2 &w)
    {
        // Three answers are possible: the text, an empty text when there is no such file and so
        // nothing is applied, and nullopt when it cannot be told, which makes judgePatch ask.
        if (!w.literal)
            return std::nullopt;
        const QStringList abs = absolutes(w.text);
        if (abs.size() != 1 || abs.first().isEmpty())
            return std::nullopt;
        const Target t = locate(abs.first());
        // What the command writes itself comes before the file on disk, because that is what the
        // patch will be by the time it is applied.
        if (const std::optional<FileState> state = writtenState(t))
            return state->unknown ? std::nullopt : std::optional<QString>(state->content);
        if (isDevice(t) || isSecret(t))
            return std::nullopt;
        QFile file(t.resolved);
        if (!file.exists())
            return QString(); // no patch: nothing is applied
        constexpr qint64 kLargest = 4 * 1024 * 1024;
        // Larger files are not read at all: a patch of which only the beginning was seen could
        // name further files behind it.
        if (file.size() > kLargest || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.read(kLargest));
    }

    std::optional<QString> patchInput(const Simple &s, const Parsed &parsed)
    {
        // Differs from standardInput in one point: a patch may also be read from a file that was
        // there before. Here too the last redirect of standard input holds.
        for (qsizetype i = s.redirects.size() - 1; i >= 0; --i) {
            const Redirect &r = s.redirects[i];
            if ((r.fd == -1 || r.fd == 0) && r.readsFile())
                return patchText(expandOne(r.target));
            if ((r.fd == -1 || r.fd == 0) && r.feedsText())
                return standardInput(s, parsed);
        }
        if (s.pipedIn)
            return standardInput(s, parsed);
        return QString(); // the runner hands commands no input
    }

    // The files a patch names, each as written and whether leading folders are stripped from it.
    static QList<std::pair<QString, bool>> patchPaths(const QString &text)
    {
        // Collects paths from all lines that can name a file. A removed line whose text begins
        // with "-- " looks like such a line and adds a path that is none; that can only lead to a
        // question.
        QList<std::pair<QString, bool>> out;
        // A time stamp behind a tab and quotes around the path are cut off. /dev/null is not a
        // file of the patch but marks one that is new or removed. After some 5000 entries no more
        // are added.
        auto add = [&out](QString path, bool strips) {
            path = path.section(QLatin1Char('\t'), 0, 0).trimmed();
            if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
                path = path.mid(1, path.size() - 2);
            if (path.isEmpty() || path == QLatin1String("/dev/null") || out.size() > 5000)
                return;
            out.append({path, strips});
        };
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("+++ ")) || line.startsWith(QLatin1String("--- ")))
                add(line.mid(4).toString(), true);
            else if (line.startsWith(QLatin1String("Index: ")))
                add(line.mid(7).toString(), true);
            else if (line.startsWith(QLatin1String("rename to ")) || line.startsWith(QLatin1String("copy to ")))
                add(line.mid(line.indexOf(QLatin1String(" to ")) + 4).toString(), false);
            else if (line.startsWith(QLatin1String("diff --git "))) {
                const QStringList both = line.mid(11).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                // With blanks in a name the line cannot be split with certainty and is left out.
                if (both.size() == 2) {
                    add(both[0], true);
                    add(both[1], true);
                }
            }
        }
        return out;
    }

    // patch, git apply: every file the patch names is a file written, where the strip of
    // leading folders leaves it; an unknown strip is judged at every level.
    void judgePatch(const Call &call, const Simple &s, const Parsed &parsed)
    {
        const bool git = call.name.startsWith(QLatin1String("git"));
        if (call.has({QStringLiteral("--dry-run")}))
            return;
        // These only check or describe a patch, or touch the index alone. With --apply it is
        // applied in spite of them.
        if (git && !call.has({QStringLiteral("--apply")}) &&
            call.has({QStringLiteral("--check"), QStringLiteral("--stat"), QStringLiteral("--numstat"),
                      QStringLiteral("--summary"), QStringLiteral("--cached")}))
            return;
        // git strips one leading folder unless told otherwise. For patch the default depends on
        // the files it finds, so without -p the number stays open.
        std::optional<int> strip = git ? std::optional<int>(1) : std::nullopt;
        QString directory;
        QString folder = call.folder == QLatin1String("\n") ? QString() : call.folder;
        QList<Word2> sources;
        for (const Occurrence &o : call.options) {
            if (!o.value)
                continue;
            // The number decides which files are written, so one that cannot be read makes the
            // whole patch unclear.
            if (o.spelling == QLatin1String("-p") || o.spelling == QLatin1String("--strip")) {
                bool ok = false;
                const int n = o.value->text.toInt(&ok);
                if (!o.value->literal || !ok || n < 0) {
                    flag(QStringLiteral("a patch applied with a strip the judge cannot read"));
                    return;
                }
                strip = n;
            } else if (o.spelling == QLatin1String("--directory") && git) {
                if (!o.value->literal) {
                    flag(QStringLiteral("a patch applied below a folder that is not written out"));
                    return;
                }
                directory = o.value->text;
            } else if (o.spelling == QLatin1String("-i") || o.spelling == QLatin1String("--input")) {
                sources.append(*o.value);
            }
        }
        QList<Word2> operands = call.operands;
        // For patch, the first operand is the file to change and the second the patch itself. The
        // latter is used only when -i has not named one.
        if (!git && !operands.isEmpty()) {
            // patch ORIGINAL [PATCH]: the original is the file written.
            judgeOperand(Arg::write, operands.takeFirst(), false, folder);
            if (done())
                return;
            if (!operands.isEmpty() && sources.isEmpty())
                sources.append(operands.takeFirst());
        }
        if (git)
            sources += operands;
        QStringList texts;
        // Without a named source the patch comes from standard input. If nothing feeds it, the
        // text is empty and names no file.
        if (sources.isEmpty()) {
            const std::optional<QString> in = patchInput(s, parsed);
            if (!in) {
                flag(QStringLiteral("applies a patch the judge cannot read"));
                return;
            }
            texts.append(*in);
        }
        for (const Word2 &src : sources) {
            const std::optional<QString> text =
                src.literal && src.text == QLatin1String("-") ? patchInput(s, parsed) : patchText(src);
            if (!text) {
                flag(QStringLiteral("applies a patch the judge cannot read"));
                return;
            }
            texts.append(*text);
        }
        // The named output file has been judged as an option's value already.
        if (call.has({QStringLiteral("-o"), QStringLiteral("--output")}))
            return; // the result goes to the file named there, judged as written
        for (const QString &text : texts) {
            for (const auto &[path, strips] : patchPaths(text)) {
                const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                const bool absolute = path.startsWith(QLatin1Char('/'));
                // With a strip of 1 "a/src/x.c" is judged as "src/x.c" only. With an open one all
                // levels from 0 to 2 are tried: "a/src/x.c", "src/x.c" and "x.c". Paths that are
                // not stripped have level 0 alone.
                const int least = strips ? strip.value_or(0) : 0;
                const int most = strips ? strip.value_or(int(parts.size()) - 1) : 0;
                for (int level = least; level <= most && level < parts.size(); ++level) {
                    QString target = QStringList(parts.mid(level)).join(QLatin1Char('/'));
                    // Splitting at "/" loses the leading slash of an absolute path. It is put back
                    // only where nothing was stripped, as a stripped path is relative.
                    if (absolute && level == 0)
                        target.prepend(QLatin1Char('/'));
                    if (!directory.isEmpty())
                        target = directory + QLatin1Char('/') + target;
                    // Judged like any file written, with no content given. The patched file thus
                    // counts as unknown, and running it later in the same command asks.
                    judgeOperand(Arg::write, plainWord2(target), false, folder);
                    if (done())
                        return;
                }
            }
        }
    }

    // "+42" and "+/text" only move the cursor; any other "+command" runs an editor command,
    // and those reach a shell ("!", system(), lua, python).
    void judgeEditor(const Call &call)
    {
        static const QRegularExpression moves(QStringLiteral("^\\+([0-9]*|/.*)$"));
        for (const Word2 &op : call.operands) {
            if (!op.text.startsWith(QLatin1Char('+')))
                continue;
            if (!op.literal || !moves.match(op.text).hasMatch()) {
                flag(QStringLiteral("%1 runs an editor command").arg(call.name));
                return;
            }
        }
    }

    // Words a program joins with blanks and hands to a shell (eval, watch).
    void shellWords(const QList<Word2> &w)
    {
        // All words have to be known, since one of them could bring in a ";" and with it a second
        // command.
        QStringList parts;
        for (const Word2 &x : w) {
            if (!x.literal) {
                flag(QStringLiteral("a shell command that is not written out"));
                return;
            }
            parts.append(x.text);
        }
        text(parts.join(QLatin1Char(' ')), true);
    }

    void judgePrinter(const QList<Word2> &args)
    {
        // printf -v NAME sets a variable.
        for (qsizetype i = 0; i + 1 < args.size(); ++i) {
            if (args[i].literal && args[i].text == QLatin1String("-v") && args[i + 1].literal)
                unknownVariable(args[i + 1].text);
        }
    }

    void judgeAssign(const QString &name, const QList<Word2> &args)
    {
        // These take NAME=value words; the other builtins of this kind take bare names and fill
        // them.
        const bool declares = name == QLatin1String("export") || name == QLatin1String("declare") ||
                              name == QLatin1String("typeset") || name == QLatin1String("local") ||
                              name == QLatin1String("readonly") || name == QLatin1String("integer") ||
                              name == QLatin1String("float");
        static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        for (const Word2 &a : args) {
            if (a.text.startsWith(QLatin1Char('-')) || a.text.startsWith(QLatin1Char('+')))
                continue;
            if (declares) {
                QString array;
                // Uses the word as written, because assignmentWord expands the value itself and
                // treats its pattern characters as text. `array` starts empty for each word.
                if (assignmentName(a.word)) {
                    assignmentWord(a.word, &array);
                    exported(a.word);
                }
                continue;
            }
            if (name == QLatin1String("read") || name == QLatin1String("mapfile") ||
                name == QLatin1String("readarray") || name == QLatin1String("getopts") ||
                name == QLatin1String("vared") || name == QLatin1String("let")) {
                // The value comes from a file, from the keyboard or from options, so the name is
                // noted as unknown.
                if (a.literal && identifier.match(a.text).hasMatch())
                    unknownVariable(a.text);
                else if (name == QLatin1String("let"))
                    unknownVariable(a.text.section(QLatin1Char('='), 0, 0));
            }
        }
    }

    // cd, pushd, popd: the folders the shell may be in from now on.
    void judgeCd(const QString &name, const QList<Word2> &args, const Simple &s)
    {
        // A reference to the scope on top, so that inside a subshell only its own copy changes.
        QStringList &current = m_scopes.last();
        if (name == QLatin1String("popd")) {
            // The stack of pushd is not kept, so where popd leads is unknown.
            current = {QString()};
            return;
        }
        QList<Word2> operands;
        for (const Word2 &a : args) {
            if (a.literal && a.text.size() > 1 && a.text.startsWith(QLatin1Char('-')))
                continue;
            operands.append(a);
        }
        QList<Candidate> targets;
        if (operands.isEmpty()) {
            // Without an operand cd goes to HOME, and a value the command gave that variable
            // counts as well as the real one.
            const std::optional<QList<Candidate>> home = variable(QStringLiteral("HOME"));
            targets = home ? *home : QList<Candidate>{unknownCandidate()};
        } else if (operands.first().literal && operands.first().text == QLatin1String("-")) {
            targets = {unknownCandidate()};
        } else {
            targets = operands.first().tooMany ? QList<Candidate>{unknownCandidate()} : operands.first().alts;
        }
        QStringList reached;
        bool allExist = true;
        // Each current folder is combined with each possible target. From /w, "cd a" gives /w/a;
        // an absolute target leads out of an unknown folder too, while a relative one stays
        // unknown there.
        for (const QString &cwd : current) {
            for (const Candidate &t : targets) {
                if (t.unknown || t.glob || (cwd.isEmpty() && !t.text.startsWith(QLatin1Char('/')))) {
                    reached.append(QString());
                    continue;
                }
                const QString abs = t.text.startsWith(QLatin1Char('/')) ? t.text : cwd + QLatin1Char('/') + t.text;
                const QString folder = AgentPaths::resolve(QDir::cleanPath(abs));
                // A folder this command makes counts as existing, so that "mkdir a; cd a" leads to
                // a alone.
                allExist = allExist && (existingFolder(folder) || m_created.contains(folder));
                if (!reached.contains(folder))
                    reached.append(folder);
            }
        }
        // Where the cd may fail and what follows still runs, the shell may stay where it was.
        if (!s.andNext && !allExist) {
            // For "cd a; make" without a folder a, make would run in the old folder, so both are
            // kept. After "cd a && make" it would not run at all, and the old folder is dropped.
            for (const QString &c : current) {
                if (!reached.contains(c))
                    reached.append(c);
            }
        }
        // One unknown folder, or more than four, makes the whole list unknown. It is kept as a
        // single empty entry, which is what the other functions test for.
        if (reached.contains(QString()) || reached.size() > kMaxFolders)
            reached = {QString()};
        current = reached;
    }

    // What a program reads from standard input: a here-document, a pipe, a file or nothing.
    void judgeProgramFromInput(Lang lang, const Simple &s, const Parsed &parsed)
    {
        // The last redirect of standard input decides, and the loop ends there. Without any, a
        // pipe is looked at, and with neither there is no program to judge.
        for (qsizetype i = s.redirects.size() - 1; i >= 0; --i) {
            const Redirect &r = s.redirects[i];
            if (!(r.fd == -1 || r.fd == 0) || !(r.readsFile() || r.feedsText()))
                continue;
            if (r.readsFile()) {
                const Word2 file = expandOne(r.target);
                if (file.processSubstitution)
                    flag(QStringLiteral("an interpreter runs code it cannot show"));
                else
                    runPath(file, lang);
                return;
            }
            const std::optional<QString> code = standardInput(s, parsed);
            if (!code) {
                flag(QStringLiteral("an interpreter runs code it cannot show"));
                return;
            }
            judgeCode(lang, *code);
            return;
        }
        // A pipe asks whatever it brings, also where the output of the stage before is known.
        if (s.pipedIn)
            flag(QStringLiteral("an interpreter runs what a pipe hands it"));
    }

    void judgeScript(Lang lang, const Word2 &script, const Simple &s, const Parsed &parsed)
    {
        // An interpreter shows the lines it cannot read: a key handed to it as a script leaks.
        for (const Candidate &c : script.alts) {
            if (!script.processSubstitution && mayReach(c, QString(), true, false)) {
                flag(QStringLiteral("an interpreter reads a secret store"));
                return;
            }
        }
        if (script.processSubstitution) {
            flag(QStringLiteral("an interpreter runs what a substitution hands it"));
            return;
        }
        if (!script.literal) {
            bool patterns = true;
            // Patterns can be followed through the files they match. An unknown text, or several
            // plain ones, cannot be tied to one script.
            for (const Candidate &c : script.alts)
                patterns = patterns && c.glob && !c.unknown;
            if (patterns)
                runPath(script, lang);
            else
                flag(QStringLiteral("an interpreter runs a script that is not written out"));
            return;
        }
        const QString &t = script.text;
        // All of these names mean standard input, so what it brings is judged in place of a file.
        if (t == QLatin1String("-") || t == QLatin1String("/dev/stdin") || t == QLatin1String("/dev/fd/0") ||
            t == QLatin1String("/proc/self/fd/0")) {
            judgeProgramFromInput(lang, s, parsed);
            return;
        }
        if (t.startsWith(QLatin1String("/dev/fd/")) || t.startsWith(QLatin1String("/proc/self/fd/"))) {
            flag(QStringLiteral("an interpreter runs what a descriptor hands it"));
            return;
        }
        runPath(script, lang);
    }

    void judgeShell(const QList<Word2> &args, const Simple &s, const Parsed &parsed)
    {
        // Options are read by hand because a shell mixes bundles with "-" and "+", and -o takes a
        // value from the next word. In "bash -eo pipefail -c ls" the o skips "pipefail", c sets
        // `code`, and "ls" is the text.
        bool code = false;
        bool input = false;
        qsizetype i = 0;
        for (; i < args.size(); ++i) {
            const Word2 &a = args[i];
            if (!a.literal) {
                if (a.text.startsWith(QLatin1Char('-'))) {
                    flag(QStringLiteral("a shell option that is not written out"));
                    return;
                }
                // A word that is not certain and does not begin with a dash is taken for the
                // script, and options end here.
                break;
            }
            const QString &t = a.text;
            if (t == QLatin1String("--") || t == QLatin1String("-")) {
                ++i;
                break;
            }
            if (t.size() < 2 || !(t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))))
                break;
            if (t.startsWith(QLatin1String("--"))) {
                if (t == QLatin1String("--rcfile") || t == QLatin1String("--init-file")) {
                    // The start-up file named here is run before anything else, so it is judged as
                    // a shell script.
                    if (i + 1 < args.size())
                        runPath(args[i + 1], Lang::shell);
                    ++i;
                }
                continue;
            }
            for (const QChar c : t.mid(1)) {
                if (c == QLatin1Char('c'))
                    code = true;
                else if (c == QLatin1Char('s'))
                    input = true;
                else if (c == QLatin1Char('o') || c == QLatin1Char('O'))
                    ++i;
            }
        }
        const QList<Word2> rest = args.mid(i);
        if (code) {
            if (rest.isEmpty()) {
                flag(QStringLiteral("a shell -c without its command"));
                return;
            }
            if (!rest.first().literal) {
                flag(QStringLiteral("a shell runs a command that is not written out"));
                return;
            }
            // Only the first word is code. Those after it become $0, $1 and so on.
            text(rest.first().text, true);
            return;
        }
        // With -s, or with no script at all, the shell reads its commands from standard input.
        if (input || rest.isEmpty()) {
            judgeProgramFromInput(Lang::shell, s, parsed);
            return;
        }
        judgeScript(Lang::shell, rest.first(), s, parsed);
    }

    void judgeInterpreter(const Call &call, const Simple &s, const Parsed &parsed, bool unknownArgs)
    {
        const QString &name = call.name;
        const QList<Word2> &args = call.args;
        // deno is handled on its own, since its script follows a subcommand. All its words are
        // first judged as names; then eval asks, and run or x lead to the script, which asks when
        // it is an address.
        if (name == QLatin1String("deno")) {
            QList<Word2> ops;
            for (const Word2 &a : args) {
                if (!(a.literal && a.text.startsWith(QLatin1Char('-'))))
                    ops.append(a);
                judgeNamed(a, false, QString());
            }
            if (done())
                return;
            if (ops.isEmpty())
                return;
            if (ops.first().text == QLatin1String("eval"))
                flag(QStringLiteral("inline code"));
            else if ((ops.first().text == QLatin1String("run") || ops.first().text == QLatin1String("x")) &&
                     ops.size() > 1) {
                if (!ops[1].literal || ops[1].text.contains(QStringLiteral("://")))
                    flag(QStringLiteral("runs code it cannot show"));
                else
                    runPath(ops[1], Lang::other);
            }
            return;
        }
        const Interpreter interp = *interpreterFor(name);
        // Code can be given in several pieces. They are collected here and judged together once
        // the options are read.
        QList<Word2> codes;
        bool inPlace = false;
        bool fromInput = false;
        qsizetype i = 0;
        for (; i < args.size(); ++i) {
            const Word2 &a = args[i];
            if (!a.literal) {
                if (a.text.startsWith(QLatin1Char('-'))) {
                    flag(QStringLiteral("an interpreter option that is not written out"));
                    return;
                }
                break;
            }
            const QString &t = a.text;
            if (t == QLatin1String("--")) {
                ++i;
                break;
            }
            if (t == QLatin1String("-")) {
                // A single "-" means that the program comes from standard input, and the words
                // after it are its arguments.
                fromInput = true;
                ++i;
                break;
            }
            if (t.size() < 2 || !t.startsWith(QLatin1Char('-')))
                break;
            // Long options, and single-dash ones that are known as a whole, are read here. The
            // value is attached with "=" or is the next word; for options that take other values
            // the next word is only skipped.
            if (t.startsWith(QLatin1String("--")) || interp.codeOptions.contains(t)) {
                const QString key = t.section(QLatin1Char('='), 0, 0);
                const bool attached = t.contains(QLatin1Char('='));
                if (interp.codeOptions.contains(key)) {
                    if (attached)
                        codes.append(plainWord2(t.section(QLatin1Char('='), 1)));
                    else if (i + 1 < args.size())
                        codes.append(args[++i]);
                } else if (interp.argOptions.contains(key) && !attached) {
                    ++i;
                }
                continue;
            }
            // Reads a bundle of letters. "-uc CODE" passes over u and lets c take the next word;
            // in "-ccode" the rest of the bundle is the code. A letter that takes a value ends the
            // bundle.
            for (qsizetype j = 1; j < t.size(); ++j) {
                const QChar c = t.at(j);
                const QString restOfBundle = t.mid(j + 1);
                if (interp.codeLetters.contains(c)) {
                    if (!restOfBundle.isEmpty())
                        codes.append(plainWord2(restOfBundle));
                    else if (i + 1 < args.size())
                        codes.append(args[++i]);
                    else
                        flag(QStringLiteral("inline code missing"));
                    break;
                }
                if (interp.moduleLetters.contains(c)) {
                    Word2 module =
                        restOfBundle.isEmpty() ? (i + 1 < args.size() ? args[++i] : Word2{}) : plainWord2(restOfBundle);
                    // What follows a module's name belongs to the module, so the reading of
                    // options ends here for good.
                    judgeModule(call, module, args.mid(i + 1));
                    return;
                }
                if (interp.argLetters.contains(c)) {
                    if (restOfBundle.isEmpty())
                        ++i;
                    break;
                }
                if (interp.attachedLetters.contains(c))
                    break;
                if (interp.inPlaceLetter && c == QLatin1Char('i')) {
                    // What comes behind the i in the same word is the suffix for backups, not
                    // further options.
                    inPlace = true;
                    break;
                }
            }
            if (done())
                return;
        }
        QList<Word2> files;
        if (!codes.isEmpty()) {
            QStringList parts;
            for (const Word2 &c : codes) {
                if (!c.literal) {
                    flag(QStringLiteral("inline code that is not written out"));
                    return;
                }
                parts.append(c.text);
            }
            // The pieces are joined with line breaks, so that a word at the end of one does not
            // run into the first word of the next.
            judgeCode(interp.lang, parts.join(QLatin1Char('\n')));
            // `i` stands at the first word that is no option. With inline code there is no script
            // file, so all words from there on are the files it works on.
            files = args.mid(i);
        } else if (fromInput || i >= args.size()) {
            judgeProgramFromInput(interp.lang, s, parsed);
        } else {
            judgeScript(interp.lang, args[i], s, parsed);
            files = args.mid(i + 1);
            // setup.py install puts the package outside the project unless a virtual environment takes it.
            const bool venvPython = call.programWord.text.contains(QLatin1Char('/')) &&
                                    !call.programWord.text.startsWith(QLatin1String("/usr/")) &&
                                    !call.programWord.text.startsWith(QLatin1String("/bin/"));
            if (interp.lang == Lang::python && args[i].literal && baseName(args[i].text) == QLatin1String("setup.py") &&
                !m_venv && !venvPython) {
                for (const Word2 &f : files) {
                    if (f.literal && (f.text == QLatin1String("install") || f.text == QLatin1String("develop"))) {
                        flag(QStringLiteral("setup.py installs outside a virtual environment"));
                        return;
                    }
                }
            }
        }
        for (const Word2 &f : files) {
            if (done())
                return;
            // With -i the files are rewritten, so they are judged as written to; otherwise it is
            // enough that none of them is a secret store. Words that are not seen are covered by
            // the test after the loop.
            if (inPlace)
                judgeOperand(unknownArgs ? Arg::none : Arg::write, f, false, QString());
            else
                judgeNamed(f, true, QString());
        }
        if (inPlace && unknownArgs)
            flag(QStringLiteral("edits in place what it is handed"));
    }

    // python -m NAME: a module of the work folder (written here?) or pip.
    void judgeModule(const Call &call, const Word2 &module, const QList<Word2> &rest)
    {
        // The name decides which file runs, so it has to be known.
        if (!module.literal) {
            flag(QStringLiteral("runs a module that is not written out"));
            return;
        }
        if (module.text == QLatin1String("pip") || module.text == QLatin1String("pip3")) {
            const Program *pip = CommandTable::find(QStringLiteral("pip"));
            // The same rule as for scripts: a path that does not lead into /usr or /bin points to
            // the python of a virtual environment, and its pip installs there.
            const bool venvPython = call.programWord.text.contains(QLatin1Char('/')) &&
                                    !call.programWord.text.startsWith(QLatin1String("/usr/")) &&
                                    !call.programWord.text.startsWith(QLatin1String("/bin/"));
            const bool wasVenv = m_venv;
            m_venv = m_venv || venvPython;
            // Builds the call that "pip ..." would have been and reads the words behind the
            // module's name with pip's entry in the table. That entry has to exist for this to
            // work.
            Call pipCall;
            pipCall.program = pip;
            pipCall.name = QStringLiteral("pip");
            pipCall.args = rest;
            pipCall.programWord = call.programWord;
            if (parseOptions(*pip, pipCall)) {
                bool global = false;
                for (const Occurrence &o : pipCall.options)
                    global = global || (o.option && o.option->does == Does::global);
                if (global)
                    flag(QStringLiteral("pip installs for the whole user or system"));
                for (const Occurrence &o : pipCall.options) {
                    if (o.value && o.option)
                        judgeOperand(o.option->value, *o.value, false, QString());
                }
                judgePip(pipCall);
            }
            // The environment belonged to this one python. Without putting the old value back, a
            // plain pip later in the command would count as running in it too.
            m_venv = wasVenv;
            return;
        }
        // A tool run as a module reads what it reads as a program of its own.
        if (const Program *tool = CommandTable::find(module.text); tool && !tool->buildFiles.isEmpty()) {
            // The tool's files are judged with an empty call that has only its name, so the
            // folders are those of the shell.
            Call toolCall;
            toolCall.program = tool;
            toolCall.name = module.text;
            judgeBuildFiles(*tool, toolCall);
            if (done())
                return;
        }
        // A web server of a folder it is told to serve hands that folder to whoever connects.
        if (module.text == QLatin1String("http.server")) {
            QString root;
            for (qsizetype k = 0; k < rest.size(); ++k) {
                const QString &t = rest[k].text;
                if ((t == QLatin1String("-d") || t == QLatin1String("--directory")) && k + 1 < rest.size()) {
                    if (!rest[k + 1].literal) {
                        flag(QStringLiteral("serves a folder that is not written out"));
                        return;
                    }
                    root = rest[k + 1].text;
                } else if (t.startsWith(QLatin1String("--directory="))) {
                    root = t.section(QLatin1Char('='), 1);
                }
            }
            // The folder is read whole, hidden names included, because whoever connects can ask
            // for any file below it.
            const ReadWalk walk{*this, 2};
            if (!root.isEmpty())
                judgeOperand(Arg::read, plainWord2(root), true, QString());
            if (done())
                return;
        }
        // "a.b" becomes "a/b", and both a/b.py and a/b/__main__.py are tried. Only a file this
        // command writes is judged; a module that is installed has no state here.
        const QString path = QString(module.text).replace(QLatin1Char('.'), QLatin1Char('/'));
        for (const QString &file : {path + QStringLiteral(".py"), path + QStringLiteral("/__main__.py")})
            runPath(plainWord2(file), Lang::python);
    }

    // -iname's pattern as a pattern of either case.
    static QString eitherCase(const QString &pattern)
    {
        // fnmatch has no standard way to ignore case, so each letter becomes a pair: "*.Log" gives
        // "*.[lL][oO][gG]". Characters without two cases stay as they are.
        QString out;
        for (const QChar c : pattern) {
            if (c.isLetter() && c.toLower() != c.toUpper())
                out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
            else
                out += c;
        }
        return out;
    }

    // What find hands its actions: the paths below its starting folders whose names match its
    // -name, when its expression is a plain list of tests that all must hold. Nothing when
    // the judge cannot tell (a start not written out, alternatives, negations).
    std::optional<QList<Candidate>> findResults(const QList<Word2> &args)
    {
        // First the options that stand before the folders. -D and -O may have their value in the
        // next word or attached, and the length of the word tells which: "-O3" is complete in
        // itself.
        qsizetype i = 0;
        bool follows = false;
        for (; i < args.size(); ++i) {
            const QString &t = args[i].text;
            if (t == QLatin1String("-H") || t == QLatin1String("-L")) {
                follows = true; // links are followed: what lies below cannot be told
                continue;
            }
            if (t == QLatin1String("-P"))
                continue;
            if (t == QLatin1String("-D") || t == QLatin1String("-O") || t.startsWith(QLatin1String("-O"))) {
                if (t.size() == 2)
                    ++i;
                continue;
            }
            break;
        }
        QStringList roots;
        // The starting folders run up to the first word of the expression. One that is not written
        // out makes the result unknown, since the paths below it could lie anywhere.
        for (; i < args.size(); ++i) {
            const Word2 &a = args[i];
            if (a.text.startsWith(QLatin1Char('-')) || a.text == QLatin1String("(") || a.text == QLatin1String("!"))
                break;
            if (!a.literal)
                return std::nullopt;
            roots.append(a.text);
        }
        // Without a folder find starts where the shell is.
        if (roots.isEmpty())
            roots.append(QStringLiteral("."));
        QString name;
        for (; i < args.size(); ++i) {
            const Word2 &a = args[i];
            const QString &t = a.text;
            // With an alternative, a negation or a group, a file may be found that does not fit
            // the name, so a single pattern would no longer describe the result.
            if (t == QLatin1String("-o") || t == QLatin1String("-or") || t == QLatin1String("-not") ||
                t == QLatin1String("!") || t == QLatin1String("(") || t == QLatin1String(")") ||
                t == QLatin1String(","))
                return std::nullopt;
            if (t == QLatin1String("-exec") || t == QLatin1String("-execdir") || t == QLatin1String("-ok") ||
                t == QLatin1String("-okdir")) {
                // Skips the command of an action up to its ";" or "+". A "-name" or "!" among its
                // words belongs to that command and not to find.
                while (i + 1 < args.size() && !(args[i + 1].literal && (args[i + 1].text == QLatin1String(";") ||
                                                                        args[i + 1].text == QLatin1String("+"))))
                    ++i;
                ++i;
                continue;
            }
            if ((t == QLatin1String("-name") || t == QLatin1String("-iname")) && i + 1 < args.size()) {
                const Word2 &v = args[++i];
                if (!v.literal)
                    return std::nullopt;
                // Only the first name is kept. All tests have to hold, so the files it fits
                // contain all that are really found; leaving the others out can widen the result
                // but not narrow it.
                if (name.isEmpty())
                    name = t == QLatin1String("-iname") ? eitherCase(v.text) : v.text;
            }
        }
        if (follows)
            return std::nullopt;
        QList<Candidate> out;
        for (const QString &root : roots) {
            Candidate c;
            c.found = true;
            c.glob = true;
            c.root = root;
            c.name = name;
            c.pattern = root + QStringLiteral("/**/") + (name.isEmpty() ? QStringLiteral("*") : name);
            c.text = c.pattern;
            out.append(c);
        }
        return out;
    }

    static Word2 foundWord(const QList<Candidate> &found)
    {
        // The word stays not literal, so that no rule takes "{}" for the name of a file.
        Word2 w;
        w.alts = found;
        w.text = QStringLiteral("{}");
        w.word.text = w.text;
        return w;
    }

    void judgeFind(const QList<Word2> &args, const Simple &s)
    {
        // Worked out once for the whole expression and used by each action in it. It is empty, as
        // nullopt, when the tests do not allow a description.
        const std::optional<QList<Candidate>> found = findResults(args);
        for (qsizetype i = 0; i < args.size() && !done(); ++i) {
            const Word2 &a = args[i];
            if (!a.literal)
                continue;
            const QString &t = a.text;
            if (t == QLatin1String("-delete")) {
                if (!found) {
                    flag(QStringLiteral("find deletes what it finds"));
                    return;
                }
                // Without a name it deletes everything below its folders, and them.
                const bool named = !found->first().name.isEmpty();
                // Without a name whole trees go, which is why the removal then counts as
                // recursive; with a name it is a removal of single files below the folder.
                judgeRemoval(foundWord(*found), !named, QString());
                continue;
            }
            if (t == QLatin1String("-exec") || t == QLatin1String("-execdir") || t == QLatin1String("-ok") ||
                t == QLatin1String("-okdir")) {
                // Gathers the words up to the end of the action, so that they can be judged as a
                // command like any other.
                QList<Word2> sub;
                qsizetype j = i + 1;
                for (; j < args.size(); ++j) {
                    if (args[j].literal && (args[j].text == QLatin1String(";") || args[j].text == QLatin1String("+")))
                        break;
                    sub.append(args[j]);
                }
                // An action without a command or without its end is not one find would accept, and
                // the words after it cannot be sorted with certainty.
                if (sub.isEmpty() || j >= args.size()) {
                    flag(QStringLiteral("find -exec that cannot be read"));
                    return;
                }
                // "{}" stands for every path found: known below its folders for -exec, while
                // -execdir runs in each found file's own folder.
                const bool modelled = found && (t == QLatin1String("-exec") || t == QLatin1String("-ok"));
                bool unseen = false;
                for (Word2 &x : sub) {
                    if (!x.text.contains(QStringLiteral("{}")))
                        continue;
                    // A word that is exactly "{}" becomes the paths found. The command word is
                    // excepted: a found file that is itself run falls to the branch below, where
                    // it counts as not written out.
                    if (modelled && x.literal && x.text == QLatin1String("{}") && &x != &sub.first()) {
                        x = foundWord(*found);
                        continue;
                    }
                    // Everything else with "{}" in it, such as "{}.bak", or the found files of
                    // -execdir, has a text that is not known. `unseen` then tells the command that
                    // it is given words it does not show.
                    x.literal = false;
                    x.alts = {unknownCandidate()};
                    unseen = true;
                }
                // The command gets an empty Simple, as redirects and pipes on the line belong to
                // find. m_parsed is set whenever this runs, because it is reached only while a
                // text is walked.
                command(sub, Simple{}, *m_parsed, unseen);
                // Continues behind the action, so that the words of its command are not read as
                // tests of find.
                i = j;
            } else if (t == QLatin1String("-fprint") || t == QLatin1String("-fprint0") || t == QLatin1String("-fls") ||
                       t == QLatin1String("-fprintf")) {
                // These actions write their output to a file named in the next word.
                if (i + 1 < args.size())
                    judgeOperand(Arg::write, args[i + 1], false, QString());
            }
        }
        // Its list of paths, handed to the next stage of a pipe (xargs cat).
        if (found && hasNextStage(s))
            m_pipeFound.insert(s.pipeline, {s.stage, *found});
    }

    void judgeKill(const QList<Word2> &args, bool unknownArgs)
    {
        // Words from a pipe or a search could be any process number.
        if (unknownArgs) {
            flag(QStringLiteral("kills what it is handed"));
            return;
        }
        static const QRegularExpression number(QStringLiteral("^-?[0-9]+$"));
        qsizetype i = 0;
        // The first word that starts with "-" names the signal: kill -9 -1 ends every process.
        if (!args.isEmpty() && args.first().text.startsWith(QLatin1Char('-')) &&
            args.first().text != QLatin1String("--")) {
            const QString &t = args.first().text;
            if (!args.first().literal) {
                flag(QStringLiteral("a signal that is not written out"));
                return;
            }
            if (t == QLatin1String("-l") || t == QLatin1String("-L") || t == QLatin1String("--list") ||
                t == QLatin1String("--table"))
                return;
            // The number of words the signal takes: "-s TERM" is two, "-9" is one. In "kill -9
            // 1234" the loop below therefore starts at 1234.
            i = (t == QLatin1String("-s") || t == QLatin1String("-n") || t == QLatin1String("--signal")) ? 2 : 1;
        }
        if (i < args.size() && args[i].literal && args[i].text == QLatin1String("--"))
            ++i;
        for (; i < args.size(); ++i) {
            const Word2 &a = args[i];
            const QString &t = a.text;
            if (!a.literal) {
                // "$!" names what this command started, "$$" the shell; anything else may be this program.
                if (t == QLatin1String("$!") || t == QLatin1String("$$"))
                    continue;
                flag(QStringLiteral("kills a process that is not written out"));
                return;
            }
            // Jobs such as %1 belong to this shell, and words that are no numbers name no process
            // here.
            if (t.startsWith(QLatin1Char('%')) || !number.match(t).hasMatch())
                continue;
            // -1 stands for all processes the user may reach, and a negative number for a whole
            // process group. Besides this program's own number, its group and its session are
            // compared in the negative form.
            const qint64 pid = t.toLongLong();
            if (pid == -1 || pid == m_ctx.selfPid || pid == -m_ctx.selfPid || pid == -m_ctx.selfGroup ||
                pid == -m_ctx.selfSession) {
                flag(QStringLiteral("kills every process or this program"));
                return;
            }
        }
    }

    void judgePkill(const Call &call)
    {
        // Without a pattern the processes are chosen by options alone, such as a user's, and this
        // program could be among them.
        if (call.operands.isEmpty()) {
            flag(QStringLiteral("kills without a name"));
            return;
        }
        QStringList selves = m_ctx.selfNames;
        // With -f the pattern is compared with the full command line, so the path of the program
        // counts as one of its names.
        if (call.has({QStringLiteral("-f"), QStringLiteral("--full")}))
            selves << QCoreApplication::applicationFilePath();
        for (const Word2 &p : call.operands) {
            if (!p.literal) {
                flag(QStringLiteral("kills by a name that is not written out"));
                return;
            }
            // The pattern is tried as an expression and as plain text, both without regard to
            // case. One that is not valid asks, since what it would match cannot be told.
            const QRegularExpression re(p.text, QRegularExpression::CaseInsensitiveOption);
            for (const QString &self : selves) {
                if (!re.isValid() || re.match(self).hasMatch() || self.contains(p.text, Qt::CaseInsensitive)) {
                    flag(QStringLiteral("kills this program"));
                    return;
                }
            }
        }
    }

    void judgeTar(const QList<Word2> &args)
    {
        m_mayWrite = true;
        // The options are collected over all words first and judged together afterwards, as tar
        // allows them in any order: a -C may stand before or behind the x that gives it its
        // meaning.
        QString letters;
        QList<QPair<QChar, Word2>> values;
        QStringList longs;
        // Has an entry for each in `longs`, an empty word where there is no value, so that one
        // index serves both lists.
        QList<Word2> longValues;
        QList<Word2> operands;
        // The letters that take a value. In a bundle with a dash the rest of the word belongs to
        // the first of them.
        static const QString valuedLetters = QStringLiteral("fbCKNTXgFILVH");
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word2 &a = args[i];
            if (!a.literal)
                continue;
            const QString &t = a.text;
            if (t.startsWith(QLatin1String("--"))) {
                const QString key = t.section(QLatin1Char('='), 0, 0);
                longs.append(key);
                if (t.contains(QLatin1Char('=')))
                    longValues.append(plainWord2(t.section(QLatin1Char('='), 1)));
                else if ((key == QLatin1String("--file") || key == QLatin1String("--directory")) && i + 1 < args.size())
                    longValues.append(args[++i]);
                else
                    longValues.append(Word2{});
                continue;
            }
            // The old form without a dash: in "xzf a.tar" the first word is read as letters
            // although it looks like an operand.
            const bool oldStyle = i == 0 && !t.startsWith(QLatin1Char('-'));
            if (!oldStyle && !t.startsWith(QLatin1Char('-'))) {
                operands.append(a);
                continue;
            }
            const QString bundle = oldStyle ? t : t.mid(1);
            for (qsizetype j = 0; j < bundle.size(); ++j) {
                const QChar c = bundle.at(j);
                letters.append(c);
                if (!valuedLetters.contains(c))
                    continue;
                // In the old form the values follow as words of their own, in the order of the
                // letters: for "xfC a.tar dir" f gets a.tar and C gets dir. With a dash the rest
                // of the word is the value if there is any, as in "-xfa.tar".
                if (oldStyle) {
                    if (i + 1 < args.size())
                        values.append({c, args[++i]});
                    continue;
                }
                if (j + 1 < bundle.size())
                    values.append({c, plainWord2(bundle.mid(j + 1))});
                else if (i + 1 < args.size())
                    values.append({c, args[++i]});
                break;
            }
        }
        // Compares the beginning only, so that variants of an option with more behind the name are
        // found too.
        auto longHas = [&longs](const char *prefix) {
            for (const QString &l : longs) {
                if (l.startsWith(QLatin1String(prefix)))
                    return true;
            }
            return false;
        };
        if (longHas("--remove-files")) {
            flag(QStringLiteral("tar removes the files it packs"));
            return;
        }
        if (longHas("--to-command") || longHas("--checkpoint-action") || longHas("--info-script") ||
            longHas("--new-volume-script") || longHas("--use-compress-program") || longHas("--rsh-command") ||
            letters.contains(QLatin1Char('F')) || letters.contains(QLatin1Char('I'))) {
            flag(QStringLiteral("tar runs a command"));
            return;
        }
        const bool extract = letters.contains(QLatin1Char('x')) || longHas("--extract") || longHas("--get");
        // Adding to an archive counts like making one: in both the archive is written and the
        // named files are read.
        const bool create = letters.contains(QLatin1Char('c')) || letters.contains(QLatin1Char('r')) ||
                            letters.contains(QLatin1Char('u')) || letters.contains(QLatin1Char('A')) ||
                            longHas("--create") || longHas("--append") || longHas("--update") ||
                            longHas("--catenate") || longHas("--concatenate");
        // With this option paths in the archive that begin with "/" are kept, so the folder named
        // by -C no longer says where the files go.
        if (extract && (letters.contains(QLatin1Char('P')) || longHas("--absolute-names"))) {
            flag(QStringLiteral("tar extracts absolute paths"));
            return;
        }
        bool into = false;
        // -C is a target only when extracting, and -f a file that is written only when packing.
        // When extracting, the archive is merely read and the loop over all words in selfParsing
        // looks at it.
        for (const auto &[letter, value] : values) {
            if (letter == QLatin1Char('C') && extract) {
                judgeOperand(Arg::intoFolder, value, false, QString());
                into = true;
            }
            if (letter == QLatin1Char('f') && create && value.text != QLatin1String("-"))
                judgeOperand(Arg::write, value, false, QString());
        }
        for (qsizetype k = 0; k < longs.size(); ++k) {
            if (longs[k] == QLatin1String("--directory") && extract && !longValues[k].text.isEmpty()) {
                judgeOperand(Arg::intoFolder, longValues[k], false, QString());
                into = true;
            }
            if (longs[k] == QLatin1String("--file") && create && longValues[k].text != QLatin1String("-"))
                judgeOperand(Arg::write, longValues[k], false, QString());
        }
        // Without a folder the archive is unpacked where the shell is, which then counts as filled
        // with unknown files.
        if (extract && !into && !done())
            judgeInto(QString(), QString(), true, true);
        // What it packs it reads whole, from the folder -C names when it names one.
        if (create && !done()) {
            // The operands are relative to the folder -C names. The line break again stands for
            // one that cannot be told; several -C follow each other here, and the last holds.
            QString base;
            for (const auto &[letter, value] : values) {
                if (letter == QLatin1Char('C'))
                    base = value.literal ? absolutes(value.text).value(0) : QStringLiteral("\n");
            }
            if (base == QLatin1String("\n")) {
                flag(QStringLiteral("tar packs a folder that is not written out"));
                return;
            }
            // Hidden names are included, as tar packs them like any other.
            const ReadWalk walk{*this, 2};
            for (const Word2 &op : operands) {
                judgeOperand(Arg::read, op, true, base);
                if (done())
                    return;
            }
        }
    }

    void judgeAwk(const QList<Word2> &args, bool unknownArgs)
    {
        // Three things have to be told apart: a program given as text, one in a file, and the
        // files it works on. The first word that is no option is the program, unless an option has
        // given one.
        bool programFile = false;
        bool inPlace = false;
        std::optional<Word2> program;
        QList<Word2> files;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word2 &a = args[i];
            if (a.literal && a.text.size() > 1 && a.text.startsWith(QLatin1Char('-'))) {
                const QString &t = a.text;
                if (t == QLatin1String("-f") || t == QLatin1String("--file") || t == QLatin1String("-E") ||
                    t == QLatin1String("--exec")) {
                    programFile = true;
                    // A program file is run like a script, so it is judged when this command wrote
                    // it.
                    if (i + 1 < args.size())
                        runPath(args[++i], Lang::awk);
                } else if (t == QLatin1String("-e") || t == QLatin1String("--source")) {
                    if (i + 1 < args.size())
                        program = args[++i];
                } else if (t == QLatin1String("-i") || t == QLatin1String("--include")) {
                    // Loading the extension "inplace" makes awk rewrite its input files, so they
                    // are judged as written to below.
                    if (i + 1 < args.size() && args[i + 1].text.contains(QStringLiteral("inplace")))
                        inPlace = true;
                    ++i;
                } else if (t == QLatin1String("-F") || t == QLatin1String("-v") || t == QLatin1String("--assign") ||
                           t == QLatin1String("--field-separator")) {
                    // The value of these options is the next word. Without the step it would be
                    // taken for the program.
                    ++i;
                } else if (t.startsWith(QLatin1String("-iinplace")) ||
                           t.startsWith(QLatin1String("--include=inplace"))) {
                    inPlace = true;
                }
                continue;
            }
            if (!program && !programFile)
                program = a;
            else
                files.append(a);
        }
        if (program) {
            if (!program->literal) {
                flag(QStringLiteral("an awk program that is not written out"));
                return;
            }
            // Judged with awk's own list of words, which looks for system, pipes and output to
            // files.
            judgeCode(Lang::awk, program->text);
        }
        if (inPlace) {
            if (unknownArgs)
                flag(QStringLiteral("edits in place what it is handed"));
            for (const Word2 &f : files)
                judgeOperand(Arg::write, f, false, QString());
        } else {
            for (const Word2 &f : files)
                judgeOperand(Arg::read, f, false, QString());
        }
    }

    // parallel COMMAND ::: ARGS: the command with words it cannot see; without one, each
    // argument is a command of its own, or standard input hands them.
    void judgeParallel(const Program &p, Call &call, const Simple &s, const Parsed &parsed)
    {
        // parallel uses the ordinary option reader, but its operands need a split that the table
        // cannot describe.
        if (!parseOptions(p, call))
            return;
        for (const Occurrence &o : call.options) {
            if (o.option && o.option->does == Does::runsNothing)
                return;
            if (o.option && o.value)
                judgeOperand(o.option->value, *o.value, false, QString());
        }
        QList<Word2> commandWords;
        QList<Word2> arguments;
        // Once a separator was seen, all further words are arguments, including those behind a
        // second separator.
        bool separated = false;
        for (const Word2 &w : call.operands) {
            if (w.literal && (w.text == QLatin1String(":::") || w.text == QLatin1String("::::") ||
                              w.text == QLatin1String(":::+") || w.text == QLatin1String("::::+"))) {
                separated = true;
                continue;
            }
            (separated ? arguments : commandWords).append(w);
        }
        if (!commandWords.isEmpty()) {
            // Each argument of a ":::" list is handed to the command (at "{}", else at the end).
            const bool fromFiles =
                call.args.end() != std::find_if(call.args.begin(), call.args.end(), [](const Word2 &w) {
                    return w.literal && w.text.startsWith(QLatin1String("::::"));
                });
            // "::::" reads the arguments from files, so they are not visible here. In that case,
            // without a list, or with more than 64 arguments, the command is judged once as one
            // with unseen words.
            if (!separated || fromFiles || arguments.size() > 64) {
                command(commandWords, s, parsed, true);
                return;
            }
            // "parallel gzip ::: a b" is judged as "gzip a" and then "gzip b". The argument takes
            // the place of a word that is exactly "{}", and without one it goes to the end.
            for (const Word2 &a : arguments) {
                QList<Word2> words;
                bool placed = false;
                for (const Word2 &w : commandWords) {
                    if (w.literal && w.text == QLatin1String("{}")) {
                        words.append(a);
                        placed = true;
                    } else {
                        words.append(w);
                    }
                }
                if (!placed)
                    words.append(a);
                command(words, s, parsed, false);
                if (done())
                    return;
            }
            return;
        }
        if (!separated) {
            // Without a command and a list the commands come from standard input, if there is
            // anything to read at all.
            if (s.pipedIn || !s.redirects.isEmpty())
                flag(QStringLiteral("parallel runs commands it is handed"));
            return;
        }
        for (const Word2 &a : arguments) {
            if (!a.literal) {
                flag(QStringLiteral("parallel runs a command that is not written out"));
                return;
            }
            // Without a command each argument is a whole command line and is judged as shell text.
            text(a.text, true);
        }
    }

    void judgeTrap(const QList<Word2> &args)
    {
        QList<Word2> ops;
        for (const Word2 &a : args) {
            if (a.literal && (a.text == QLatin1String("-l") || a.text == QLatin1String("-p")))
                return;
            if (a.literal && a.text == QLatin1String("--"))
                continue;
            ops.append(a);
        }
        // Setting a trap takes an action and at least one signal. A single word resets one.
        if (ops.size() < 2)
            return;
        const Word2 &action = ops.first();
        if (!action.literal) {
            flag(QStringLiteral("a trap that is not written out"));
            return;
        }
        // The action runs later, but it is judged here, in the folders the shell may be in now. A
        // "-" stands for the default behaviour and is no command.
        if (action.text != QLatin1String("-"))
            text(action.text, true);
    }

    void judgeAlias(const QList<Word2> &args)
    {
        for (const Word2 &a : args) {
            if (a.literal && a.text.startsWith(QLatin1Char('-')))
                continue;
            if (!a.literal) {
                flag(QStringLiteral("an alias that is not written out"));
                return;
            }
            const qsizetype eq = a.text.indexOf(QLatin1Char('='));
            // The text is judged when the alias is defined: for "ll=ls -l" that is "ls -l". Words
            // added where it is used are not seen here.
            if (eq > 0)
                text(a.text.mid(eq + 1), true);
        }
    }

    // sed's script: w and W write files, e and s///e run commands; -i rewrites its files.
    void judgeSed(const Call &call)
    {
        // Without -e or -f the first operand is the script and the rest are files; with one of
        // them all operands are files.
        QList<Word2> scripts;
        bool scriptGiven = false;
        bool inPlace = false;
        for (const Occurrence &o : call.options) {
            if (o.spelling == QLatin1String("-e") || o.spelling == QLatin1String("--expression")) {
                scriptGiven = true;
                if (o.value)
                    scripts.append(*o.value);
            } else if (o.spelling == QLatin1String("-f") || o.spelling == QLatin1String("--file")) {
                scriptGiven = true;
                if (o.value)
                    runPath(*o.value, Lang::other);
            } else if (o.spelling == QLatin1String("-i") || o.spelling == QLatin1String("--in-place")) {
                inPlace = true;
            }
        }
        QList<Word2> files = call.operands;
        if (!scriptGiven && !files.isEmpty())
            scripts.append(files.takeFirst());
        // Finds the command e at the start of a statement, with an optional address, and the flag
        // e behind a substitution. Group 3 is the separator, which may be any character: in
        // "s|x|y|ge" it is "|", and after its third occurrence come g and e.
        static const QRegularExpression runs(
            QStringLiteral("(^|[;{}\\n])\\s*[0-9$,/!\\s]*e(\\s|;|$)|s(.).*\\3.*\\3[a-zA-Z0-9]*e"));
        // Takes the name behind w or W up to a ";", a line break or a "}". The blank after the
        // letter is required, and the name is judged like the target of a redirect.
        static const QRegularExpression writes(QStringLiteral("(?:^|[;{}\\n0-9$/])\\s*[wW]\\s+([^;\\n}]+)"));
        for (const Word2 &script : scripts) {
            if (!script.literal) {
                flag(QStringLiteral("a sed script that is not written out"));
                return;
            }
            if (runs.match(script.text).hasMatch()) {
                flag(QStringLiteral("a sed script that runs commands"));
                return;
            }
            QRegularExpressionMatchIterator it = writes.globalMatch(script.text);
            while (it.hasNext() && !done())
                judgeOperand(Arg::write, plainWord2(it.next().captured(1).trimmed()), false, QString());
        }
        for (const Word2 &f : files) {
            if (done())
                return;
            // With -i the files are replaced by the result, whose text is not known here.
            judgeOperand(inPlace ? Arg::write : Arg::read, f, false, QString());
        }
    }

    void judgeGitConfig(const Call &call)
    {
        // Without a reading or a writing option the number of operands decides: "git config
        // user.name" shows a value, and a second operand sets one.
        const bool reads =
            call.has({QStringLiteral("--get"), QStringLiteral("--get-all"), QStringLiteral("--get-regexp"),
                      QStringLiteral("--get-urlmatch"), QStringLiteral("-l"), QStringLiteral("--list")});
        const bool writesList =
            call.has({QStringLiteral("--add"), QStringLiteral("--unset"), QStringLiteral("--unset-all"),
                      QStringLiteral("--replace-all"), QStringLiteral("-e"), QStringLiteral("--edit"),
                      QStringLiteral("--rename-section"), QStringLiteral("--remove-section")});
        const bool writes = writesList || (!reads && call.operands.size() >= 2);
        for (const Word2 &o : call.operands) {
            if (!o.literal) {
                flag(QStringLiteral("a git setting that is not written out"));
                return;
            }
        }
        if (!writes)
            return;
        m_mayWrite = true;
        // Only the key is looked at here, with a "=" added because the pattern expects one behind
        // it.
        if (!call.operands.isEmpty() && gitExecKey().match(call.operands.first().text + QLatin1Char('=')).hasMatch()) {
            flag(QStringLiteral("tells git to run a command"));
            return;
        }
        if (call.has({QStringLiteral("--global"), QStringLiteral("--system")}))
            flag(QStringLiteral("changes git's settings for every repository"));
        else if (const Occurrence *f = [&]() -> const Occurrence * {
                     for (const Occurrence &o : call.options) {
                         if ((o.spelling == QLatin1String("-f") || o.spelling == QLatin1String("--file")) && o.value)
                             return &o;
                     }
                     return nullptr;
                 }())
            judgeOperand(Arg::write, *f->value, false, QString());
    }

    // A link that leads out of the work folder lets a later write escape it.
    void judgeLn(const Call &call)
    {
        const bool symbolic = call.has({QStringLiteral("-s"), QStringLiteral("--symbolic")});
        const Occurrence *target = call.find(Arg::dest);
        QList<Word2> sources = call.operands;
        Word2 dest;
        // The target is the value of -t, or else the last of at least two operands. With a single
        // operand the link is made in the folder the shell is in.
        if (target)
            dest = *target->value;
        else if (sources.size() >= 2)
            dest = sources.takeLast();
        else
            dest = plainWord2(QStringLiteral("."));
        for (const Word2 &src : sources) {
            if (!src.literal) {
                flag(QStringLiteral("links to a path that is not written out"));
                return;
            }
            // Hard links have no text that leads elsewhere, so only the test above applies to
            // them.
            if (!symbolic)
                continue;
            QStringList ends;
            // A relative link is read from the folder it lies in, not from where the command runs.
            // With the work folder /w, "ln -s ../../x sub" with an existing folder sub gives
            // /w/sub/../../x, which is /x and outside.
            if (!src.text.startsWith(QLatin1Char('/'))) {
                if (!dest.literal)
                    continue;
                for (const QString &at : absolutes(dest.text)) {
                    if (at.isEmpty())
                        continue;
                    // When the target is no folder it is the name of the link itself, and the link
                    // lies in its parent.
                    const QString folder = existingFolder(at) ? at : parentOf(at);
                    ends.append(QDir::cleanPath(folder + QLatin1Char('/') + src.text));
                }
            } else {
                ends.append(QDir::cleanPath(src.text));
            }
            for (const QString &e : ends) {
                if (!inWork(locate(e)))
                    flag(QStringLiteral("links out of the work folder"));
            }
        }
    }

    void judgePip(const Call &call)
    {
        const bool pipx = call.name == QLatin1String("pipx");
        // Without a verb pip only shows its help.
        if (call.operands.isEmpty())
            return;
        const Word2 &verb = call.operands.first();
        if (!verb.literal) {
            flag(QStringLiteral("a pip command that is not written out"));
            return;
        }
        // Verbs that look and do not install. They are let through before the question of where an
        // installation would go is asked.
        static const QSet<QString> looking{
            QStringLiteral("list"),    QStringLiteral("show"),        QStringLiteral("freeze"),
            QStringLiteral("check"),   QStringLiteral("search"),      QStringLiteral("help"),
            QStringLiteral("config"),  QStringLiteral("debug"),       QStringLiteral("index"),
            QStringLiteral("inspect"), QStringLiteral("environment"), QStringLiteral("cache"),
            QStringLiteral("hash"),    QStringLiteral("completion")};
        if (looking.contains(verb.text))
            return;
        if (pipx) {
            flag(QStringLiteral("pipx installs programs for the whole user"));
            return;
        }
        // What is left are the verbs that change an installation.
        if (verb.text != QLatin1String("install") && verb.text != QLatin1String("uninstall"))
            return; // download, wheel: into folders the table judges
        const bool venvPip = call.programWord.text.contains(QLatin1Char('/')) &&
                             !call.programWord.text.startsWith(QLatin1String("/usr/")) &&
                             !call.programWord.text.startsWith(QLatin1String("/bin/"));
        const bool elsewhere = call.find(Arg::intoFolder) != nullptr;
        const bool dryRun = call.has({QStringLiteral("--dry-run")});
        // An installation is let through when it goes into a virtual environment, into a folder
        // the table's rules have judged, or is only tried out.
        if (!m_venv && !venvPip && !elsewhere && !dryRun) {
            flag(QStringLiteral("pip installs outside a virtual environment"));
            return;
        }
        // A project of the work folder: its setup code runs.
        QList<Word2> projects;
        // The first operand is the verb and is skipped. Of the others only those that look like a
        // path are projects; a plain name is a package from the index.
        for (const Word2 &op : call.operands.mid(1)) {
            if (op.literal && (op.text == QLatin1String(".") || op.text.startsWith(QLatin1String("./")) ||
                               op.text.startsWith(QLatin1Char('/')) || op.text.endsWith(QLatin1Char('/'))))
                projects.append(op);
        }
        for (const Occurrence &o : call.options) {
            if (o.option && o.option->value == Arg::folder && o.value)
                projects.append(*o.value);
        }
        for (const Word2 &project : projects) {
            if (!project.literal) {
                flag(QStringLiteral("installs a project that is not written out"));
                return;
            }
            for (const QString &folder : absolutes(project.text)) {
                if (folder.isEmpty())
                    continue;
                // Building a project runs its setup.py, so that is judged if this command wrote
                // it. The two settings files are no code to search, so only unknown contents ask.
                runFile(locate(folder + QStringLiteral("/setup.py")), Lang::python);
                for (const char *data : {"/pyproject.toml", "/setup.cfg"}) {
                    const std::optional<FileState> state = writtenState(locate(folder + QLatin1String(data)));
                    if (state && state->unknown)
                        flag(QStringLiteral("installs a project whose files this command writes unseen"));
                }
            }
        }
    }

    // npx NAME: the project's own program when one of that name is installed in a
    // node_modules/.bin on the way up from where it runs (as npx looks), else a package
    // fetched from the registry and run.
    void judgePackageRun(const Call &call, const QList<Word2> &operands)
    {
        // The option names the package itself, so it does not help that a program of the same name
        // is installed.
        if (call.has({QStringLiteral("-p"), QStringLiteral("--package")})) {
            flag(QStringLiteral("%1 fetches a package and runs it").arg(call.name));
            return;
        }
        if (operands.isEmpty())
            return; // -c runs its command, judged as a shell's
        const Word2 &bin = operands.first();
        // An "@" gives a version or a scope and a "/" an address or a path; such a name is not
        // looked for among the installed programs.
        if (!bin.literal || bin.text.contains(QLatin1Char('@')) || bin.text.contains(QLatin1Char('/'))) {
            flag(QStringLiteral("%1 fetches a package and runs it").arg(call.name));
            return;
        }
        const QString folder = call.folder == QLatin1String("\n") ? QString() : call.folder;
        for (const QString &from : folder.isEmpty() ? cwds() : QStringList{folder}) {
            bool local = false;
            // Climbs from the folder to "/", as npx does. With an unknown folder the loop does not
            // run, and the name counts as not installed.
            for (QString at = from; !from.isEmpty() && !local; at = parentOf(at)) {
                const QString path = at + QStringLiteral("/node_modules/.bin/") + bin.text;
                // A program that this command itself puts there does not count as the project's
                // own.
                local = writtenState(locate(path)) ? false : QFileInfo::exists(path);
                if (at == QLatin1String("/"))
                    break;
            }
            // It has to be found from each folder the shell may be in; one where it is missing is
            // enough to ask.
            if (!local) {
                flag(QStringLiteral("%1 fetches a package and runs it").arg(call.name));
                return;
            }
        }
    }

    void judgeNpm(const Call &call)
    {
        const QString &name = call.name;
        if (name == QLatin1String("npx") || name == QLatin1String("pnpx") || name == QLatin1String("bunx")) {
            judgePackageRun(call, call.operands);
            return;
        }
        // The scripts that this call would run, each with the ones npm and its relatives run
        // before and after it. Below they are looked up in package.json.
        QStringList scripts;
        const QString verb = call.operands.isEmpty() ? QString() : call.operands.first().text;
        if (!call.operands.isEmpty() && !call.operands.first().literal) {
            flag(QStringLiteral("an npm command that is not written out"));
            return;
        }
        // Runs a package it fetches first: npm exec, npx, pnpm dlx, yarn dlx, the create-* of init.
        if (verb == QLatin1String("dlx")) {
            flag(QStringLiteral("%1 dlx fetches a package and runs it").arg(name));
            return;
        }
        if (verb == QLatin1String("exec") || verb == QLatin1String("x")) {
            if (name == QLatin1String("npm"))
                judgePackageRun(call, call.operands.mid(1));
            return; // pnpm exec and yarn exec run what the project has installed
        }
        if ((verb == QLatin1String("init") || verb == QLatin1String("create") || verb == QLatin1String("innit")) &&
            call.operands.size() > 1) {
            flag(QStringLiteral("%1 %2 fetches an initializer and runs it").arg(name, verb));
            return;
        }
        // Installing runs the project's own scripts. The misspelled name is one npm accepts as
        // well.
        static const QSet<QString> installs{QStringLiteral("install"), QStringLiteral("i"),  QStringLiteral("ci"),
                                            QStringLiteral("add"),     QStringLiteral("in"), QStringLiteral("isntall")};
        // The verbs yarn and pnpm know themselves. Any other verb is the name of a script there,
        // so that "yarn build" means "yarn run build".
        static const QSet<QString> builtins{
            QStringLiteral("install"),   QStringLiteral("i"),         QStringLiteral("ci"),
            QStringLiteral("add"),       QStringLiteral("remove"),    QStringLiteral("rm"),
            QStringLiteral("uninstall"), QStringLiteral("list"),      QStringLiteral("ls"),
            QStringLiteral("view"),      QStringLiteral("info"),      QStringLiteral("outdated"),
            QStringLiteral("update"),    QStringLiteral("upgrade"),   QStringLiteral("audit"),
            QStringLiteral("init"),      QStringLiteral("exec"),      QStringLiteral("x"),
            QStringLiteral("dlx"),       QStringLiteral("version"),   QStringLiteral("config"),
            QStringLiteral("cache"),     QStringLiteral("pack"),      QStringLiteral("publish"),
            QStringLiteral("link"),      QStringLiteral("why"),       QStringLiteral("help"),
            QStringLiteral("login"),     QStringLiteral("whoami"),    QStringLiteral("search"),
            QStringLiteral("prune"),     QStringLiteral("dedupe"),    QStringLiteral("doctor"),
            QStringLiteral("fund"),      QStringLiteral("explain"),   QStringLiteral("set"),
            QStringLiteral("get"),       QStringLiteral("run"),       QStringLiteral("run-script"),
            QStringLiteral("test"),      QStringLiteral("t"),         QStringLiteral("tst"),
            QStringLiteral("start"),     QStringLiteral("stop"),      QStringLiteral("restart"),
            QStringLiteral("workspace"), QStringLiteral("workspaces")};
        if (verb == QLatin1String("run") || verb == QLatin1String("run-script")) {
            if (call.operands.size() < 2)
                return;
            if (!call.operands[1].literal) {
                flag(QStringLiteral("an npm script that is not written out"));
                return;
            }
            const QString script = call.operands[1].text;
            // "run build" becomes prebuild, build and postbuild, in the order in which they run.
            scripts << QStringLiteral("pre") + script << script << QStringLiteral("post") + script;
        } else if (verb == QLatin1String("test") || verb == QLatin1String("t") || verb == QLatin1String("tst") ||
                   verb == QLatin1String("start") || verb == QLatin1String("stop") ||
                   verb == QLatin1String("restart")) {
            // The three verbs that begin with "t" all mean test; start, stop and restart are the
            // names of their scripts already.
            const QString script = verb.startsWith(u't') ? QStringLiteral("test") : verb;
            scripts << QStringLiteral("pre") + script << script << QStringLiteral("post") + script;
        } else if (verb.isEmpty() || installs.contains(verb)) {
            // yarn and pnpm install when called without a verb, while npm alone runs nothing.
            if (verb.isEmpty() && name != QLatin1String("yarn") && name != QLatin1String("yarnpkg") &&
                name != QLatin1String("pnpm"))
                return;
            scripts << QStringLiteral("preinstall") << QStringLiteral("install") << QStringLiteral("postinstall")
                    << QStringLiteral("prepare") << QStringLiteral("prepublish");
        } else if ((name == QLatin1String("yarn") || name == QLatin1String("pnpm") ||
                    name == QLatin1String("yarnpkg")) &&
                   !builtins.contains(verb)) {
            scripts << QStringLiteral("pre") + verb << verb << QStringLiteral("post") + verb;
        } else {
            return;
        }
        const QString folder = call.folder == QLatin1String("\n") ? QString() : call.folder;
        for (const QString &at : absolutes(QStringLiteral("package.json"), folder)) {
            if (at.isEmpty()) {
                if (!m_written.isEmpty() || !m_unknownFolders.isEmpty())
                    flag(QStringLiteral("runs a project's scripts in a folder the judge cannot tell"));
                continue;
            }
            const std::optional<FileState> state = writtenState(locate(at));
            // A package.json that was there before is the project's own, and its scripts are not
            // looked into.
            if (!state)
                continue;
            if (state->unknown) {
                flag(QStringLiteral("runs scripts of a package.json this command writes unseen"));
                return;
            }
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(state->content.toUtf8(), &error);
            // Text that is no valid JSON may still change before it is used, or be meant
            // otherwise, so nothing is read from it and it asks.
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                flag(QStringLiteral("runs scripts of a package.json the judge cannot read"));
                return;
            }
            const QJsonObject all = doc.object().value(QStringLiteral("scripts")).toObject();
            for (const QString &script : scripts) {
                const QJsonValue v = all.value(script);
                // Most of the names are not there, above all those with pre and post, and a
                // missing one runs nothing.
                if (v.isUndefined())
                    continue;
                if (!v.isString()) {
                    flag(QStringLiteral("a project script the judge cannot read"));
                    return;
                }
                text(v.toString(), true);
            }
        }
    }

    // A build's "install" target puts what it builds under its prefix, outside the project,
    // unless DESTDIR or PREFIX send it into the work folder.
    bool judgeInstallTargets(const Call &call)
    {
        // Takes install and uninstall, alone or with a part behind "-" or "/": "install/strip"
        // fits, "installer" does not.
        static const QRegularExpression installs(QStringLiteral("^(un)?install([-/].*)?$"));
        QList<Word2> targets = call.operands;
        for (const Occurrence &o : call.options) {
            if ((o.spelling == QLatin1String("--target") || o.spelling == QLatin1String("-t")) && o.value)
                targets.append(*o.value);
        }
        bool install = false;
        bool staged = false;
        for (const Word2 &t : targets) {
            if (!t.literal)
                continue;
            if (installs.match(t.text).hasMatch())
                install = true;
            // Variables are given to make as operands, "DESTDIR=/w/out". The last one that sets a
            // place decides, and it counts only when the path is known and inside the work folder.
            const QString key = t.text.section(QLatin1Char('='), 0, 0);
            if (t.text.contains(QLatin1Char('=')) &&
                (key == QLatin1String("DESTDIR") || key == QLatin1String("PREFIX") || key == QLatin1String("prefix"))) {
                const QStringList abs = absolutes(t.text.section(QLatin1Char('='), 1));
                staged = abs.size() == 1 && !abs.first().isEmpty() && inWork(locate(abs.first()));
            }
        }
        // The result tells judgeBuild whether to go on; false means that a reason has been
        // flagged.
        if (install && !staged) {
            flag(QStringLiteral("%1 installs what it builds outside the work folder").arg(call.name));
            return false;
        }
        return true;
    }

    static Lang languageOfFile(const QString &name)
    {
        if (name.endsWith(QLatin1String(".py")))
            return Lang::python;
        if (name.endsWith(QLatin1String(".sh")) || name == QLatin1String(".envrc"))
            return Lang::shell;
        if (name.endsWith(QLatin1String(".js")) || name.endsWith(QLatin1String(".mjs")) ||
            name.endsWith(QLatin1String(".cjs")))
            return Lang::node;
        if (name.endsWith(QLatin1String(".rb")) || name == QLatin1String("Rakefile") ||
            name == QLatin1String("Gemfile"))
            return Lang::ruby;
        if (name.endsWith(QLatin1String(".pl")))
            return Lang::perl;
        if (name.endsWith(QLatin1String(".lua")))
            return Lang::lua;
        return Lang::other; // a format the judge does not read: written here, it asks
    }

    // A tool that runs code of files in its folder (a test runner's tests and fixtures, a task
    // runner's recipes): those this command writes are judged as what they run. Names with a
    // pattern are looked for at any depth below the folder, plain ones in it.
    void judgeBuildFiles(const Program &p, const Call &call)
    {
        // Does nothing for a program whose entry lists no such files, which lets hook() call it
        // for all programs without a kind of their own.
        if (p.buildFiles.isEmpty())
            return;
        const QString folder = call.folder == QLatin1String("\n") ? QString() : call.folder;
        const QStringList bases = folder.isEmpty() ? cwds() : QStringList{folder};
        for (const QString &base : bases) {
            if (base.isEmpty()) {
                // As elsewhere, an unknown folder matters only when this command writes files. If
                // it writes none, what the tool runs there was there before.
                if (!m_written.isEmpty() || !m_unknownFolders.isEmpty())
                    flag(QStringLiteral("%1 runs files in a folder the judge cannot tell").arg(call.name));
                return;
            }
            for (const QString &file : p.buildFiles) {
                const bool anyDepth = file.contains(QLatin1Char('*'));
                if (!anyDepth) {
                    // A plain name is looked for in the folder itself and judged in the language
                    // its ending tells.
                    runFile(locate(base + QLatin1Char('/') + file), languageOfFile(file));
                } else {
                    // A name with a "*" can lie at any depth, so all written files below the
                    // folder are compared with it. A folder filled with unknown files in reach may
                    // hold such a file, and asks.
                    const WrittenBelow below = writtenBelow(locate(base).resolved, file);
                    if (below.unseen) {
                        flag(QStringLiteral("%1 runs files this command writes unseen").arg(call.name));
                        return;
                    }
                    for (const QString &path : below.paths)
                        runFile(locate(path), languageOfFile(baseName(path)));
                }
                if (done())
                    return;
            }
        }
    }

    void judgeBuild(const Call &call)
    {
        const QString &name = call.name;
        // Names other than those of cmake and ninja are read with the rules for makefiles.
        const Lang lang = name == QLatin1String("cmake")                                      ? Lang::cmake
                          : (name == QLatin1String("ninja") || name == QLatin1String("samu")) ? Lang::ninja
                                                                                              : Lang::make;
        QString folder = call.folder == QLatin1String("\n") ? QString() : call.folder;
        if (call.folder == QLatin1String("\n")) {
            flag(QStringLiteral("%1 builds in a folder the judge cannot tell").arg(name));
            return;
        }
        // When cmake sets up a build, its first operand is the folder with the project: for "cmake
        // .." the file to judge lies in the parent. With --build, --install or -P the operand
        // means something else.
        if (lang == Lang::cmake && folder.isEmpty() && !call.operands.isEmpty() && call.operands.first().literal &&
            !call.has({QStringLiteral("--build"), QStringLiteral("--install"), QStringLiteral("-P")})) {
            const QStringList abs = absolutes(call.operands.first().text);
            if (abs.size() == 1)
                folder = abs.first();
        }
        if (call.program->installs && !judgeInstallTargets(call))
            return;
        bool explicitFile = false;
        for (const Occurrence &o : call.options) {
            // A build file named by an option replaces the usual ones, so the default names are
            // not looked at any more.
            if (o.option && o.option->value == Arg::script && o.value) {
                explicitFile = true;
                runPath(*o.value, lang, folder);
            }
        }
        if (explicitFile || done())
            return;
        const QStringList bases = folder.isEmpty() ? cwds() : QStringList{folder};
        for (const QString &base : bases) {
            if (base.isEmpty()) {
                if (!m_written.isEmpty() || !m_unknownFolders.isEmpty())
                    flag(QStringLiteral("%1 builds in a folder the judge cannot tell").arg(name));
                return;
            }
            // All usual names are tried. runFile passes over those this command does not write, so
            // names that are not there do no harm.
            for (const QString &file : call.program->buildFiles)
                runFile(locate(base + QLatin1Char('/') + file), lang);
        }
    }

    void judgeGdb(const Call &call, const Simple &s, const Parsed &parsed)
    {
        // Commands of the debugger that start a shell or code, read or write files, or go to
        // another process. print and call are among them because they can call functions of the
        // program being debugged.
        static const QSet<QString> shells{QStringLiteral("shell"),   QStringLiteral("!"),
                                          QStringLiteral("pipe"),    QStringLiteral("|"),
                                          QStringLiteral("python"),  QStringLiteral("py"),
                                          QStringLiteral("pi"),      QStringLiteral("python-interactive"),
                                          QStringLiteral("source"),  QStringLiteral("compile"),
                                          QStringLiteral("guile"),   QStringLiteral("gu"),
                                          QStringLiteral("make"),    QStringLiteral("call"),
                                          QStringLiteral("print"),   QStringLiteral("p"),
                                          QStringLiteral("dump"),    QStringLiteral("append"),
                                          QStringLiteral("restore"), QStringLiteral("cd"),
                                          QStringLiteral("attach")};
        bool args = false;
        for (const Occurrence &o : call.options) {
            if (o.spelling == QLatin1String("--args"))
                args = true;
            // Recognises -ex, -iex and the long forms by a part of their name. Their value is a
            // single command of the debugger.
            const bool command =
                o.spelling.contains(QLatin1String("ex")) || o.spelling.contains(QLatin1String("eval-command"));
            if (o.option && o.option->value == Arg::script && o.value)
                runPath(*o.value, Lang::other);
            if (!command || !o.value)
                continue;
            if (!o.value->literal) {
                flag(QStringLiteral("a debugger command that is not written out"));
                return;
            }
            // The first word is the command. "!" and "|" may stand directly before what they run,
            // without a blank, so they are tested as beginnings too.
            const QString first = o.value->text.trimmed().section(QLatin1Char(' '), 0, 0);
            if (shells.contains(first) || first.startsWith(QLatin1Char('!')) || first.startsWith(QLatin1Char('|'))) {
                flag(QStringLiteral("the debugger runs a shell or code"));
                return;
            }
        }
        if (call.operands.isEmpty())
            return;
        if (args) {
            // With --args the operands are a program with its arguments, and they are judged as if
            // it were started directly.
            command(call.operands, s, parsed, false);
            return;
        }
        // The first operand is the program to debug. The language is left open, so its "#!" line
        // decides if this command wrote it.
        runPath(call.operands.first(), std::nullopt);
        static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
        // A number in the second place is the process to attach to.
        if (call.operands.size() > 1 && call.operands[1].literal && number.match(call.operands[1].text).hasMatch())
            flag(QStringLiteral("attaches to another process"));
    }
};

} // namespace

// Collects what the judgement needs to know about the user and about this program. An empty work
// folder stands for the home folder, which makes the stricter rules for that case apply.
Context currentContext(const QString &workDir)
{
    Context c;
    c.home = QDir::cleanPath(QDir::homePath());
    c.workDir = QDir::cleanPath(workDir.isEmpty() ? c.home : workDir);
    // The strings of the entry lie in this buffer, so the name is copied before it goes. The
    // user's name comes from the system's user list, and only when that has none from the
    // environment.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        c.user = QString::fromLocal8Bit(found->pw_name);
    else
        c.user = qEnvironmentVariable("USER");
    c.selfPid = ::getpid();
    // Kept beside the process number, because a negative number given to kill reaches a whole
    // group, and this program can be ended that way too.
    c.selfGroup = ::getpgrp();
    c.selfSession = ::getsid(0);
    c.selfNames = {QStringLiteral("quendra")};
    // The path of the program is known only once the application object exists. A name that
    // differs from the one above in case alone is not added again.
    if (QCoreApplication::instance()) {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (!exe.isEmpty() && !c.selfNames.contains(exe, Qt::CaseInsensitive))
            c.selfNames.append(exe);
    }
    return c;
}

Verdict judge(const QString &command, const Context &context)
{
    // A new Judge for each command, so nothing learned from one carries over to the next. The
    // order of the two calls is needed: learn() fills the notes about files and variables that
    // judge() then reads.
    Judge j(context);
    j.learn(command);
    j.judge(command);
    return j.verdict();
}

} // namespace CommandRisk
