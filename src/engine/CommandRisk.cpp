#include "engine/CommandRisk.h"

#include "engine/AgentPaths.h"
#include "engine/ShellRunner.h"
#include "engine/ShellSyntax.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <optional>
#include <unistd.h>

namespace CommandRisk {

namespace {

using AgentPaths::Target;
using ShellSyntax::Item;
using ShellSyntax::Parsed;
using ShellSyntax::Redirect;
using ShellSyntax::Simple;
using ShellSyntax::Word;

// Nested shell texts (sh -c, eval, trap, watch) read within one judgement.
constexpr int kMaxTextDepth = 8;

enum class Lang { shell, python, perl, ruby, node, php, lua, r, awk, other };

QSet<QString> set(std::initializer_list<const char *> names)
{
    QSet<QString> s;
    for (const char *n : names)
        s.insert(QLatin1String(n));
    return s;
}

const QSet<QString> &privileged()
{
    static const QSet<QString> s = set({"sudo", "sudoedit", "doas", "su", "pkexec", "run0", "machinectl", "sg",
                                        "newgrp", "chroot", "setpriv", "nsenter"});
    return s;
}

const QSet<QString> &powerCommands()
{
    static const QSet<QString> s =
        set({"shutdown", "reboot", "poweroff", "halt", "kexec", "telinit", "pm-suspend", "pm-hibernate",
             "pm-suspend-hybrid", "rtcwake", "gnome-session-quit", "xfce4-session-logout", "lxqt-leave", "killall5"});
    return s;
}

const QSet<QString> &firewallAndBoot()
{
    static const QSet<QString> s = set({"iptables",
                                        "ip6tables",
                                        "iptables-restore",
                                        "ip6tables-restore",
                                        "iptables-legacy",
                                        "iptables-nft",
                                        "ip6tables-legacy",
                                        "ip6tables-nft",
                                        "arptables",
                                        "ebtables",
                                        "nft",
                                        "ufw",
                                        "firewall-cmd",
                                        "pfctl",
                                        "update-grub",
                                        "update-grub2",
                                        "grub-install",
                                        "grub-mkconfig",
                                        "grub2-install",
                                        "grub2-mkconfig",
                                        "efibootmgr",
                                        "bootctl",
                                        "update-initramfs",
                                        "mkinitramfs",
                                        "mkinitcpio",
                                        "dracut",
                                        "kernelstub"});
    return s;
}

// Tools that destroy what they are pointed at, whatever their arguments say.
const QSet<QString> &destroyers()
{
    static const QSet<QString> s =
        set({"shred",      "truncate",  "wipefs",   "mke2fs",   "mkswap",  "mkntfs",   "mkdosfs", "mkexfatfs", "dd",
             "blkdiscard", "sgdisk",    "gdisk",    "fdisk",    "sfdisk",  "cfdisk",   "parted",  "wipe",      "srm",
             "cryptsetup", "lvremove",  "vgremove", "pvremove", "dmsetup", "mdadm",    "zpool",   "badblocks", "hdparm",
             "nvme",       "sg_format", "chflags",  "nvram",    "csrutil", "kickstart"});
    return s;
}

// Commands that start something outside this run, which its end cannot reach.
const QSet<QString> &detachers()
{
    static const QSet<QString> s = set({"at", "batch", "systemd-run"});
    return s;
}

// Commands that only read what they are given: naming a start-up file to them changes nothing.
const QSet<QString> &readers()
{
    static const QSet<QString> s =
        set({"ls",        "dir",       "vdir",   "cat",      "tac",     "head",    "tail",     "less",      "more",
             "most",      "grep",      "egrep",  "fgrep",    "rg",      "ag",      "ack",      "wc",        "stat",
             "file",      "du",        "df",     "diff",     "cmp",     "md5sum",  "sha1sum",  "sha224sum", "sha256sum",
             "sha384sum", "sha512sum", "b2sum",  "cksum",    "sum",     "tree",    "realpath", "readlink",  "basename",
             "dirname",   "echo",      "printf", "print",    "test",    "[",       "[[",       "find",      "cut",
             "tr",        "nl",        "od",     "xxd",      "hexdump", "strings", "jq",       "yq",        "column",
             "fold",      "fmt",       "expand", "unexpand", "rev",     "paste",   "join",     "comm",      "bat",
             "batcat",    "source",    ".",      "lsattr",   "getfacl", "namei",   "pwd",      "true",      "false",
             "type",      "which",     "whence", "where",    "hash",    "cd",      "pushd",    "popd",      "dirs",
             "locate",    "whereis",   "look",   "sort",     "uniq",    "sed",     "awk",      "gawk",      "mawk",
             "nawk",      "git",       "cmp",    "zcat",     "bzcat",   "xzcat",   "zstdcat",  "zgrep"});
    return s;
}

const QSet<QString> &shells()
{
    static const QSet<QString> s = set({"sh", "bash", "zsh", "dash", "ksh", "ksh93", "mksh", "ash", "yash", "posh",
                                        "fish", "csh", "tcsh", "rbash", "rzsh", "lksh", "oksh", "busybox-sh"});
    return s;
}

const QSet<QString> &downloaders()
{
    static const QSet<QString> s = set({"curl", "wget", "wget2", "aria2c", "axel", "http", "https", "xh",
                                        "lwp-download", "fetch", "scp", "sftp", "rsync", "git", "svn", "hg"});
    return s;
}

QString baseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

Word plainWord(const QString &text)
{
    Word w;
    w.text = text;
    w.tilde = text.startsWith(QLatin1Char('~'));
    w.literalPrefix = text.size();
    return w;
}

bool isOption(const Word &w)
{
    return w.literal && w.text.size() > 1 && w.text.startsWith(QLatin1Char('-'));
}

// Where curl or wget puts what it fetches, and whatever else they write (logs, folders).
struct DownloadWrites {
    QList<Word> files;    // named downloads
    QList<Word> others;   // folders downloads go into, log files
    bool unnamed = false; // saved under a name the server gives
};

DownloadWrites downloadWrites(const QString &name, const QList<Word> &args)
{
    DownloadWrites out;
    const bool curl = name == QLatin1String("curl");
    // Short options that take a value; in a bundle, what follows one of them is its value.
    const QString valued =
        curl ? QStringLiteral("bcCdDeEFHKmoPQrtTuUwxXyYz") : QStringLiteral("aABCDeEFiIlLNoOPQtTUwxY");
    bool named = false;
    auto take = [&](QList<Word> &into, qsizetype &i, const QString &attached) {
        if (!attached.isEmpty())
            into.append(plainWord(attached));
        else if (i + 1 < args.size())
            into.append(args[++i]);
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const Word &a = args[i];
        if (!a.literal)
            continue;
        const QString &t = a.text;
        if (t.startsWith(QLatin1String("--"))) {
            const QString key = t.section(QLatin1Char('='), 0, 0);
            const QString value = t.contains(QLatin1Char('=')) ? t.section(QLatin1Char('='), 1) : QString();
            const bool attached = t.contains(QLatin1Char('='));
            if (curl && key == QLatin1String("--output")) {
                QList<Word> got;
                take(got, i, attached ? value : QString());
                out.files += got;
                named = true;
            } else if (curl && (key == QLatin1String("--remote-name") || key == QLatin1String("--remote-name-all") ||
                                key == QLatin1String("--remote-header-name"))) {
                out.unnamed = true;
            } else if (curl && (key == QLatin1String("--output-dir") || key == QLatin1String("--dump-header") ||
                                key == QLatin1String("--cookie-jar") || key == QLatin1String("--trace") ||
                                key == QLatin1String("--stderr"))) {
                take(out.others, i, attached ? value : QString());
                if (key == QLatin1String("--output-dir"))
                    out.unnamed = true;
            } else if (!curl && key == QLatin1String("--output-document")) {
                QList<Word> got;
                take(got, i, attached ? value : QString());
                out.files += got;
                named = true;
            } else if (!curl && (key == QLatin1String("--directory-prefix") || key == QLatin1String("--output-file") ||
                                 key == QLatin1String("--append-output"))) {
                take(out.others, i, attached ? value : QString());
            }
            continue;
        }
        if (!t.startsWith(QLatin1Char('-')) || t.size() < 2)
            continue;
        for (qsizetype j = 1; j < t.size(); ++j) {
            const QChar c = t.at(j);
            const QString rest = t.mid(j + 1);
            if (curl && (c == QLatin1Char('O') || c == QLatin1Char('J'))) {
                out.unnamed = true;
                continue;
            }
            if (!valued.contains(c))
                continue;
            if ((curl && c == QLatin1Char('o')) || (!curl && c == QLatin1Char('O'))) {
                QList<Word> got;
                take(got, i, rest);
                out.files += got;
                named = true;
            } else if (curl ? (c == QLatin1Char('D') || c == QLatin1Char('c'))
                            : (c == QLatin1Char('o') || c == QLatin1Char('a') || c == QLatin1Char('P'))) {
                take(out.others, i, rest);
            } else if (rest.isEmpty()) {
                ++i; // the value of another option
            }
            break;
        }
    }
    // wget names its file after the address unless told otherwise.
    if (!curl && !named)
        out.unnamed = true;
    // "-" is standard output.
    out.files.removeIf([](const Word &w) { return w.literal && w.text == QLatin1String("-"); });
    out.others.removeIf([](const Word &w) { return w.literal && w.text == QLatin1String("-"); });
    return out;
}

// Where the inline code of an interpreter does something to files, processes or the system,
// or hides what it does. Made to catch, not to parse: a false alarm only asks.
const QRegularExpression &codePattern(Lang lang)
{
    static const QRegularExpression python(QStringLiteral(
        "\\b(rmtree|removedirs|unlink|rmdir|remove|truncate|ftruncate|renames?|replace|system|popen\\w*|spawn\\w*|"
        "exec\\w*|fork\\w*|kill\\w*|chmod|lchmod|chown|lchown|symlink|link|mkfifo|mknod|write_text|write_bytes|"
        "writelines|send2trash|subprocess|pty|ctypes|cffi|importlib|__import__|eval|getattr|setattr|"
        "__builtins__|builtins|shutil|marshal|pickle|urlretrieve|setuid|setgid|putenv)\\b|(?<!re\\.)\\bcompile\\b|"
        "\\bopen\\s*\\([^)]*,\\s*(mode\\s*=\\s*)?[rbuU]?['\"][rbt]*[wax+]|\\.open\\s*\\(\\s*(mode\\s*=\\s*)?['\"][rbt]*"
        "[wax+]|(?<!stdout)(?<!stderr)\\.write\\s*\\("));
    static const QRegularExpression perl(QStringLiteral(
        "\\b(unlink|rmdir|rmtree|remove_tree|rename|truncate|system|exec|fork|kill|chmod|chown|symlink|link|eval|"
        "qx|open|sysopen|syscall|utime|File::Path|File::Remove|File::Copy|move|copy)\\b|`"));
    static const QRegularExpression ruby(QStringLiteral(
        "\\b(FileUtils|rm|rm_r|rm_rf|rm_f|rmdir|rmtree|remove_dir|remove_entry|remove_file|unlink|delete|rename|"
        "truncate|system|exec|spawn|fork|kill|chmod|chown|symlink|link|eval|instance_eval|class_eval|send|"
        "public_send|popen\\w*|Open3|syscall|binwrite|write|open|Kernel|IO)\\b|`|%x"));
    static const QRegularExpression node(QStringLiteral(
        "\\b(unlink\\w*|rm|rmSync|rmdir\\w*|rename\\w*|truncate\\w*|ftruncate\\w*|writeFile\\w*|appendFile\\w*|"
        "createWriteStream|copyFile\\w*|cp|cpSync|symlink\\w*|link\\w*|chmod\\w*|chown\\w*|child_process|exec\\w*|"
        "spawn\\w*|fork|kill|eval|Function|vm|binding|openSync|open|write\\w*|Deno|Bun)\\b"));
    static const QRegularExpression php(QStringLiteral(
        "\\b(unlink|rmdir|rename|system|exec|shell_exec|passthru|popen|proc_open|pcntl_\\w+|eval|assert|"
        "create_function|file_put_contents|fopen|fwrite|fputs|chmod|chown|symlink|link|copy|posix_kill|include|"
        "require|include_once|require_once|call_user_func\\w*)\\b|`"));
    static const QRegularExpression lua(
        QStringLiteral("\\bos\\.(remove|rename|execute)\\b|\\bio\\.(popen|open|output)\\b|\\b(loadstring|loadfile|"
                       "dofile|load|require|package)\\b"));
    static const QRegularExpression r(QStringLiteral(
        "\\b(unlink|file\\.(remove|rename|copy|create|append)|system2?|shell|writeLines|write(\\.\\w+)?|saveRDS|"
        "save|sink|Sys\\.chmod|eval|parse|source|download\\.file)\\b"));
    static const QRegularExpression awk(
        QStringLiteral("\\bsystem\\s*\\(|\\|\\s*getline|\\bprintf?\\b[^;}\\n]*[>|]|\\bfflush\\b|\\bclose\\b"));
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
    case Lang::shell:
    case Lang::other:
        break;
    }
    return anything;
}

// How one interpreter takes its program: inline code, a module, a script file or its input.
struct Interpreter {
    Lang lang = Lang::other;
    QStringList codeOptions;    // long options whose value is code
    QStringList argOptions;     // long options that take a value
    QString codeLetters;        // short options whose value (attached or next) is code
    QString moduleLetters;      // short options that run a named module instead of a script
    QString argLetters;         // short options whose value is attached or the next word
    QString attachedLetters;    // short options whose value can only be attached
    bool inPlaceLetter = false; // -i[ext] edits the files named after the program
};

std::optional<Interpreter> interpreterFor(const QString &name)
{
    Interpreter i;
    auto versioned = [&name](const char *stem) {
        const QLatin1String s(stem);
        if (!name.startsWith(s))
            return false;
        const QString rest = name.mid(s.size());
        static const QRegularExpression version(QStringLiteral("^[0-9.]*(-config)?$"));
        return version.match(rest).hasMatch() && !rest.endsWith(QLatin1String("-config"));
    };
    if (versioned("python") || versioned("pypy") || versioned("pypy3")) {
        i.lang = Lang::python;
        i.codeLetters = QStringLiteral("c");
        i.moduleLetters = QStringLiteral("m");
        i.argLetters = QStringLiteral("WX");
        i.argOptions = {QStringLiteral("--check-hash-based-pycs")};
        return i;
    }
    if (versioned("perl")) {
        i.lang = Lang::perl;
        i.codeLetters = QStringLiteral("eE");
        i.attachedLetters = QStringLiteral("IMmxdDCFl0");
        i.inPlaceLetter = true;
        return i;
    }
    if (versioned("ruby") || name == QLatin1String("jruby")) {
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
        i.argLetters = QStringLiteral("rC");
        i.argOptions = {QStringLiteral("--require"),    QStringLiteral("--import"),
                        QStringLiteral("--loader"),     QStringLiteral("--experimental-loader"),
                        QStringLiteral("--conditions"), QStringLiteral("--input-type"),
                        QStringLiteral("--env-file")};
        return i;
    }
    if (versioned("php")) {
        i.lang = Lang::php;
        i.codeLetters = QStringLiteral("rBRE");
        i.argLetters = QStringLiteral("dczftS");
        return i;
    }
    if (versioned("lua") || versioned("luajit")) {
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
    if (name == QLatin1String("julia") || name == QLatin1String("osascript") || versioned("tclsh") ||
        versioned("wish") || name == QLatin1String("pwsh") || name == QLatin1String("powershell") ||
        name == QLatin1String("groovy") || name == QLatin1String("scala") || name == QLatin1String("swift") ||
        name == QLatin1String("jshell") || name == QLatin1String("elixir") || name == QLatin1String("erl")) {
        i.lang = Lang::other;
        i.codeLetters = QStringLiteral("ec");
        i.codeOptions = {QStringLiteral("-Command"), QStringLiteral("-command"), QStringLiteral("-EncodedCommand"),
                         QStringLiteral("--eval")};
        return i;
    }
    return std::nullopt;
}

class Judge {
public:
    explicit Judge(const Context &context)
        : m_ctx(context)
    {
        m_scopes.append(QStringList{QDir::cleanPath(context.workDir)});
    }

    Verdict verdict() const { return m_verdict; }

    void text(const QString &command)
    {
        if (m_verdict.dangerous)
            return;
        if (++m_textDepth > kMaxTextDepth) {
            flag(QStringLiteral("nested too deeply"));
            return;
        }
        const Parsed parsed = ShellSyntax::parse(command);
        if (!parsed.ok) {
            flag(QStringLiteral("cannot read: ") + parsed.error);
            return;
        }
        collectDownloads(parsed);
        for (const Item &item : parsed.items) {
            if (m_verdict.dangerous)
                return;
            switch (item.kind) {
            case Item::Kind::command:
                simple(item.command, parsed);
                break;
            case Item::Kind::enterSubshell:
                m_scopes.append(m_scopes.last());
                break;
            case Item::Kind::leaveSubshell:
                if (m_scopes.size() > 1)
                    m_scopes.removeLast();
                break;
            case Item::Kind::beginFunction:
                m_functions.append(item.name);
                break;
            case Item::Kind::endFunction:
                if (!m_functions.isEmpty())
                    m_functions.removeLast();
                break;
            }
        }
        --m_textDepth;
    }

private:
    const Context m_ctx;
    Verdict m_verdict;
    QList<QStringList> m_scopes; // the folders the shell may be in; an empty entry: cannot tell
    QStringList m_functions;     // functions whose bodies are being read
    QSet<QString> m_downloaded;  // names of files a download in this command writes
    bool m_downloadedUnknown = false;
    int m_textDepth = 0;

    void flag(const QString &reason)
    {
        if (!m_verdict.dangerous)
            m_verdict = Verdict{true, reason};
    }

    // ---- paths ----

    [[nodiscard]] const QStringList &cwds() const { return m_scopes.last(); }

    // The absolute paths a word can name, one per folder the shell may be in; nothing when
    // that cannot be told.
    [[nodiscard]] std::optional<QList<Target>> targets(const QString &text, bool tilde, bool followLast) const
    {
        QStringList absolute;
        if (tilde && (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))) {
            absolute.append(m_ctx.home + text.mid(1));
        } else if (tilde) {
            const qsizetype slash = text.indexOf(QLatin1Char('/'));
            const QString user = text.mid(1, slash < 0 ? -1 : slash - 1);
            if (user != m_ctx.user)
                return std::nullopt;
            absolute.append(m_ctx.home + (slash < 0 ? QString() : text.mid(slash)));
        } else if (text.startsWith(QLatin1Char('/'))) {
            absolute.append(text);
        } else {
            for (const QString &cwd : cwds()) {
                if (cwd.isEmpty())
                    return std::nullopt;
                absolute.append(text.isEmpty() ? cwd : cwd + QLatin1Char('/') + text);
            }
        }
        QList<Target> out;
        for (const QString &a : absolute)
            out.append(AgentPaths::locate(a, followLast));
        return out;
    }

    [[nodiscard]] std::optional<QList<Target>> targets(const Word &w, bool followLast) const
    {
        if (!w.literal || w.processSubstitution)
            return std::nullopt;
        if (w.glob) {
            // The folder the pattern lists: what stands before its first pattern character.
            const QString prefix = w.text.left(w.literalPrefix);
            const qsizetype slash = prefix.lastIndexOf(QLatin1Char('/'));
            return targets(slash < 0 ? QString() : prefix.left(slash + 1), w.tilde, true);
        }
        return targets(w.text, w.tilde, followLast);
    }

    [[nodiscard]] bool inWork(const Target &t) const { return AgentPaths::isInside(t, m_ctx.workDir); }

    // A word that is not written out may still say where it leads: "~/.ssh/$name", "/proc/$PPID/environ".
    void judgeHiddenPath(const Word &w, bool reading)
    {
        static const QRegularExpression process(QStringLiteral("^/proc/[^/]*(/task/[^/]*)?/(environ|mem)$"));
        if (process.match(w.text).hasMatch()) {
            flag(QStringLiteral("another process's memory or environment"));
            return;
        }
        const QString prefix = w.text.left(w.literalPrefix);
        const qsizetype slash = prefix.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return;
        const auto found = targets(prefix.left(slash + 1), w.tilde, true);
        if (!found)
            return;
        for (const Target &t : *found) {
            if (AgentPaths::isSecretStore(t) || (!reading && AgentPaths::isProtected(t)))
                flag(QStringLiteral("a secret store or start-up file"));
        }
    }

    // A file the command writes or replaces.
    void judgeWrite(const Word &w, bool followLast = true)
    {
        if (w.processSubstitution)
            return; // a pipe to a command judged on its own
        if (!w.literal || w.glob) {
            judgeHiddenPath(w, false);
            flag(QStringLiteral("writes to a path that is not written out"));
            return;
        }
        const auto found = targets(w, followLast);
        if (!found) {
            flag(QStringLiteral("writes to a path in an unknown folder"));
            return;
        }
        for (const Target &t : *found) {
            if (AgentPaths::isHarmlessDevice(t))
                continue;
            if (AgentPaths::isDevice(t))
                flag(QStringLiteral("writes to a device"));
            else if (AgentPaths::isProtected(t))
                flag(QStringLiteral("writes to a start-up or credential file"));
            else if (!inWork(t))
                flag(QStringLiteral("writes outside the work folder"));
        }
    }

    // A file or folder the command removes, moves away or changes the rights of.
    void judgeRemoval(const Word &w, bool globAllowed)
    {
        if (!w.literal || w.processSubstitution) {
            flag(QStringLiteral("removes a path that is not written out"));
            return;
        }
        if (w.glob && !globAllowed) {
            flag(QStringLiteral("removes what a pattern matches"));
            return;
        }
        const auto found = targets(w, false);
        if (!found) {
            flag(QStringLiteral("removes a path in an unknown folder"));
            return;
        }
        const QString work = AgentPaths::resolve(QDir::cleanPath(m_ctx.workDir));
        for (const Target &t : *found) {
            if (AgentPaths::isDevice(t))
                flag(QStringLiteral("changes a device"));
            else if (AgentPaths::isProtected(t))
                flag(QStringLiteral("changes a start-up or credential file"));
            else if (!inWork(t))
                flag(QStringLiteral("changes something outside the work folder"));
            else if (AgentPaths::isInside(work, t.resolved))
                flag(QStringLiteral("changes the work folder itself"));
        }
    }

    // Any argument: secret stores are never named, start-up files only to readers.
    void judgeArgument(const Word &w, bool reader)
    {
        if (!w.literal) {
            judgeHiddenPath(w, reader);
            return;
        }
        QString text = w.text;
        bool tilde = w.tilde;
        if (isOption(w)) {
            const qsizetype eq = text.indexOf(QLatin1Char('='));
            if (eq < 0)
                return;
            text = text.mid(eq + 1);
            tilde = text.startsWith(QLatin1Char('~'));
        }
        if (text.isEmpty() || text.contains(QStringLiteral("://")))
            return;
        Word path = w;
        if (text.size() != w.text.size()) {
            path = plainWord(text);
            path.tilde = tilde;
        }
        const auto found = targets(path, true);
        if (!found)
            return;
        for (const Target &t : *found) {
            if (AgentPaths::isSecretStore(t))
                flag(QStringLiteral("names a secret store"));
            else if (!reader && AgentPaths::isProtected(t))
                flag(QStringLiteral("names a start-up or credential file"));
        }
    }

    [[nodiscard]] bool downloaded(const Word &w) const
    {
        if (!w.literal)
            return true;
        return m_downloadedUnknown || m_downloaded.contains(baseName(w.text));
    }

    // ---- downloads: read before judging, so that their order does not matter ----

    void collectDownloads(const Parsed &parsed)
    {
        QHash<int, bool> downloadingPipelines;
        for (const Item &item : parsed.items) {
            if (item.kind != Item::Kind::command)
                continue;
            const Simple &s = item.command;
            qsizetype at = -1;
            for (qsizetype i = 0; i < s.words.size() && i < 6; ++i) {
                if (s.words[i].literal && downloaders().contains(baseName(s.words[i].text).toLower())) {
                    at = i;
                    break;
                }
            }
            if (at < 0) {
                // Whatever a download pipes into tee lands in its files.
                if (s.pipeline >= 0 && downloadingPipelines.value(s.pipeline) && !s.words.isEmpty() &&
                    baseName(s.words.first().text) == QLatin1String("tee")) {
                    for (const Word &w : s.words.mid(1)) {
                        if (!isOption(w))
                            noteDownload(w);
                    }
                }
                continue;
            }
            if (s.pipeline >= 0)
                downloadingPipelines[s.pipeline] = true;
            const QString name = baseName(s.words[at].text).toLower();
            const QList<Word> args = s.words.mid(at + 1);
            for (const Redirect &r : s.redirects) {
                if (r.writesFile() && (r.fd == -1 || r.fd == 1))
                    noteDownload(r.target);
            }
            if (name == QLatin1String("curl") || name == QLatin1String("wget") || name == QLatin1String("wget2")) {
                const DownloadWrites writes = downloadWrites(name, args);
                for (const Word &f : writes.files)
                    noteDownload(f);
                m_downloadedUnknown = m_downloadedUnknown || writes.unnamed;
                continue;
            }
            // Version control brings whole trees; only the commands that fetch count.
            static const QSet<QString> fetching = set({"clone", "pull", "checkout", "co", "export", "update", "up"});
            if (name == QLatin1String("git") || name == QLatin1String("svn") || name == QLatin1String("hg")) {
                for (const Word &w : args) {
                    if (isOption(w))
                        continue;
                    if (w.literal && fetching.contains(w.text))
                        m_downloadedUnknown = true;
                    break;
                }
                continue;
            }
            m_downloadedUnknown = true;
        }
    }

    void noteDownload(const Word &w)
    {
        if (!w.literal) {
            m_downloadedUnknown = true;
            return;
        }
        noteDownload(w.text);
    }

    void noteDownload(const QString &path)
    {
        if (path.isEmpty() || path == QLatin1String("-"))
            return;
        m_downloaded.insert(baseName(path));
    }

    // ---- commands ----

    void simple(const Simple &s, const Parsed &parsed)
    {
        for (const Redirect &r : s.redirects) {
            if (r.writesFile())
                judgeWrite(r.target);
            else if (r.readsFile())
                judgeArgument(r.target, true);
        }
        for (const Word &w : s.words) {
            if (w.literal && w.text.contains(QStringLiteral("rc.local")))
                flag(QStringLiteral("names rc.local"));
        }
        if (!s.words.isEmpty())
            words(s.words, s, &parsed, false);
    }

    // What stands after the wrappers (env, nice, xargs, …) of a command, and runs it.
    void words(QList<Word> w, const Simple &s, const Parsed *parsed, bool unknownArgs)
    {
        for (int round = 0; round < 16 && !m_verdict.dangerous; ++round) {
            if (w.isEmpty())
                return;
            const Word &first = w.first();
            if (!first.literal || first.glob || first.processSubstitution) {
                flag(QStringLiteral("the command word is not written out"));
                return;
            }
            const QString name = baseName(first.text).toLower();
            const std::optional<QList<Word>> inner = unwrap(name, w, &unknownArgs);
            if (m_verdict.dangerous)
                return;
            if (!inner)
                break;
            w = *inner;
        }
        if (w.isEmpty() || m_verdict.dangerous)
            return;
        command(w, s, parsed, unknownArgs);
    }

    // The options of a wrapper: `flags` take no value, `valued` take one (next or after "=").
    // Returns the index of the first word after them, or nothing when one cannot be read.
    std::optional<qsizetype> skipOptions(const QList<Word> &w, qsizetype from, const QStringList &flags,
                                         const QStringList &valued, bool lenient = false)
    {
        qsizetype i = from;
        while (i < w.size()) {
            const Word &word = w[i];
            if (!word.literal) {
                if (word.text.startsWith(QLatin1Char('-'))) {
                    flag(QStringLiteral("an option that is not written out"));
                    return std::nullopt;
                }
                return i;
            }
            const QString &t = word.text;
            if (t == QLatin1String("--"))
                return i + 1;
            if (t.size() < 2 || !t.startsWith(QLatin1Char('-')))
                return i;
            const QString key = t.section(QLatin1Char('='), 0, 0);
            if (flags.contains(t)) {
                ++i;
            } else if (valued.contains(t)) {
                i += 2;
            } else if (valued.contains(key) && t.contains(QLatin1Char('='))) {
                ++i;
            } else if (!t.startsWith(QLatin1String("--")) && valued.contains(t.left(2))) {
                ++i; // the value is attached: -n10
            } else if (lenient) {
                ++i;
            } else {
                flag(QStringLiteral("an option of a wrapper that cannot be read: ") + t);
                return std::nullopt;
            }
        }
        return i;
    }

    QStringList list(std::initializer_list<const char *> names)
    {
        QStringList l;
        for (const char *n : names)
            l.append(QLatin1String(n));
        return l;
    }

    // The command a wrapper runs, or nothing when `name` is not a wrapper.
    std::optional<QList<Word>> unwrap(const QString &name, const QList<Word> &w, bool *unknownArgs)
    {
        auto after = [&](std::optional<qsizetype> at) -> std::optional<QList<Word>> {
            if (!at)
                return QList<Word>{};
            return w.mid(*at);
        };
        if (name == QLatin1String("nocorrect") || name == QLatin1String("noglob") || name == QLatin1String("-") ||
            name == QLatin1String("builtin") || name == QLatin1String("nohup") || name == QLatin1String("unbuffer") ||
            name == QLatin1String("eatmydata") || name == QLatin1String("fakeroot") ||
            name == QLatin1String("torsocks") || name == QLatin1String("proxychains") ||
            name == QLatin1String("proxychains4") || name == QLatin1String("catchsegv") ||
            name == QLatin1String("busybox"))
            return after(skipOptions(w, 1, {}, {}));
        if (name == QLatin1String("command")) {
            for (const Word &x : w.mid(1)) {
                if (x.literal && (x.text == QLatin1String("-v") || x.text == QLatin1String("-V")))
                    return QList<Word>{}; // only looks the name up
            }
            return after(skipOptions(w, 1, list({"-p"}), {}));
        }
        if (name == QLatin1String("exec"))
            return after(skipOptions(w, 1, list({"-c", "-l", "-cl", "-lc"}), list({"-a"})));
        if (name == QLatin1String("nice")) {
            qsizetype i = 1;
            static const QRegularExpression niceness(QStringLiteral("^-[0-9]+$"));
            while (i < w.size() && w[i].literal && niceness.match(w[i].text).hasMatch())
                ++i;
            return after(skipOptions(w, i, {}, list({"-n", "--adjustment"})));
        }
        if (name == QLatin1String("time")) {
            const auto at =
                skipOptions(w, 1, list({"-p", "-v", "--verbose", "-a", "--append", "-q", "--quiet", "--portability"}),
                            list({"-f", "--format", "-o", "--output"}));
            for (qsizetype i = 1; at && i < *at; ++i) {
                if ((w[i].text == QLatin1String("-o") || w[i].text == QLatin1String("--output")) && i + 1 < w.size())
                    judgeWrite(w[i + 1]);
            }
            return after(at);
        }
        if (name == QLatin1String("timeout")) {
            const auto at = skipOptions(w, 1, list({"--preserve-status", "--foreground", "-v", "--verbose"}),
                                        list({"-k", "--kill-after", "-s", "--signal"}));
            return at ? after(*at + 1) : after(at);
        }
        if (name == QLatin1String("setsid"))
            return after(skipOptions(w, 1, list({"-c", "--ctty", "-f", "--fork", "-w", "--wait"}), {}));
        if (name == QLatin1String("stdbuf"))
            return after(skipOptions(w, 1, {}, list({"-i", "-o", "-e", "--input", "--output", "--error"})));
        if (name == QLatin1String("ionice")) {
            for (const Word &x : w.mid(1)) {
                if (x.literal &&
                    (x.text == QLatin1String("-p") || x.text == QLatin1String("-P") || x.text == QLatin1String("-u") ||
                     x.text.startsWith(QLatin1String("--pid")) || x.text.startsWith(QLatin1String("--pgid")) ||
                     x.text.startsWith(QLatin1String("--uid"))))
                    return QList<Word>{};
            }
            return after(skipOptions(w, 1, list({"-t", "--ignore"}), list({"-c", "--class", "-n", "--classdata"})));
        }
        if (name == QLatin1String("chrt")) {
            for (const Word &x : w.mid(1)) {
                if (x.literal && (x.text == QLatin1String("-p") || x.text == QLatin1String("--pid")))
                    return QList<Word>{};
            }
            const auto at =
                skipOptions(w, 1,
                            list({"-a",
                                  "-b",
                                  "-d",
                                  "-f",
                                  "-i",
                                  "-o",
                                  "-r",
                                  "-R",
                                  "-e",
                                  "-m",
                                  "-v",
                                  "--all-tasks",
                                  "--batch",
                                  "--deadline",
                                  "--fifo",
                                  "--idle",
                                  "--other",
                                  "--rr",
                                  "--reset-on-fork",
                                  "--verbose"}),
                            list({"-T", "-P", "-D", "--sched-runtime", "--sched-period", "--sched-deadline"}));
            return at ? after(*at + 1) : after(at);
        }
        if (name == QLatin1String("taskset")) {
            for (const Word &x : w.mid(1)) {
                if (x.literal && (x.text == QLatin1String("-p") || x.text == QLatin1String("--pid")))
                    return QList<Word>{};
            }
            const auto at = skipOptions(w, 1, list({"-a", "--all-tasks", "-c", "--cpu-list"}), {});
            return at ? after(*at + 1) : after(at);
        }
        if (name == QLatin1String("env"))
            return unwrapEnv(w);
        if (name == QLatin1String("xargs")) {
            QStringList flags = list({"-0", "--null", "-r", "--no-run-if-empty", "-t", "--verbose", "-p",
                                      "--interactive", "-x", "--exit", "-o", "--open-tty"});
            const QStringList valued =
                list({"-a", "--arg-file", "-d", "--delimiter", "-E", "-I", "-L", "-n", "--max-args", "-P",
                      "--max-procs", "-s", "--max-chars", "--process-slot-var", "--replace", "--max-lines", "--eof"});
            qsizetype i = 1;
            // -e[eof], -i[replace] and -l[lines] take their value only attached.
            while (i < w.size() && w[i].literal &&
                   (w[i].text.startsWith(QLatin1String("-e")) || w[i].text.startsWith(QLatin1String("-i")) ||
                    w[i].text.startsWith(QLatin1String("-l")) || flags.contains(w[i].text) ||
                    valued.contains(w[i].text) || valued.contains(w[i].text.section(QLatin1Char('='), 0, 0)) ||
                    (!w[i].text.startsWith(QLatin1String("--")) && valued.contains(w[i].text.left(2)) &&
                     w[i].text.size() > 2))) {
                if (valued.contains(w[i].text))
                    ++i;
                ++i;
            }
            const auto at = skipOptions(w, i, flags, valued);
            *unknownArgs = true;
            if (at && *at >= w.size())
                return QList<Word>{}; // echo
            return after(at);
        }
        if (name == QLatin1String("watch")) {
            const QStringList flags = list({"-b",         "-c",
                                            "-d",         "-e",
                                            "-g",         "-p",
                                            "-t",         "-w",
                                            "-x",         "-C",
                                            "--beep",     "--color",
                                            "--no-color", "--differences",
                                            "--errexit",  "--chgexit",
                                            "--precise",  "--no-title",
                                            "--no-wrap",  "--no-linewrap",
                                            "--exec",     "--differences=permanent"});
            const auto at = skipOptions(w, 1, flags, list({"-n", "--interval", "-q", "--equexit"}));
            if (!at)
                return QList<Word>{};
            bool exec = false;
            for (qsizetype i = 1; i < *at; ++i)
                exec = exec || w[i].text == QLatin1String("-x") || w[i].text == QLatin1String("--exec");
            if (exec)
                return w.mid(*at);
            shellWords(w.mid(*at));
            return QList<Word>{};
        }
        if (name == QLatin1String("flock")) {
            const auto at = skipOptions(w, 1,
                                        list({"-s", "-x", "-u", "-n", "-o", "-F", "-e", "--shared", "--exclusive",
                                              "--unlock", "--nonblock", "--nb", "--close", "--no-fork", "--verbose"}),
                                        list({"-w", "--timeout", "-E", "--conflict-exit-code"}));
            if (!at || *at + 1 >= w.size())
                return QList<Word>{};
            const Word &next = w[*at + 1];
            if (next.literal && (next.text == QLatin1String("-c") || next.text == QLatin1String("--command"))) {
                if (*at + 2 < w.size())
                    shellWords(w.mid(*at + 2, 1));
                return QList<Word>{};
            }
            return w.mid(*at + 1);
        }
        if (name == QLatin1String("script")) {
            for (qsizetype i = 1; i < w.size(); ++i) {
                if (w[i].literal && (w[i].text == QLatin1String("-c") || w[i].text == QLatin1String("--command")) &&
                    i + 1 < w.size())
                    shellWords(w.mid(i + 1, 1));
            }
            return QList<Word>{};
        }
        if (name == QLatin1String("strace") || name == QLatin1String("ltrace")) {
            for (const Word &x : w.mid(1)) {
                if (x.literal && x.text == QLatin1String("-p"))
                    return QList<Word>{};
            }
            const auto at = skipOptions(w, 1, {},
                                        list({"-o", "-e", "-s", "-u", "-E", "-a", "-b", "-I", "-O", "-P", "-S", "-X",
                                              "-A", "-n", "-l", "-L", "-x"}),
                                        true);
            return after(at);
        }
        return std::nullopt;
    }

    std::optional<QList<Word>> unwrapEnv(const QList<Word> &w)
    {
        const QStringList flags =
            list({"-i", "-0", "--ignore-environment", "--null", "-v", "--debug", "-", "--ignore-signal",
                  "--default-signal", "--block-signal", "--list-signal-handling"});
        const QStringList valued = list({"-u", "--unset", "-C", "--chdir", "-S", "--split-string"});
        qsizetype i = 1;
        while (i < w.size()) {
            const Word &x = w[i];
            if (!x.literal) {
                if (x.text.startsWith(QLatin1Char('-'))) {
                    flag(QStringLiteral("an option that is not written out"));
                    return QList<Word>{};
                }
                break;
            }
            const QString &t = x.text;
            if (t == QLatin1String("--")) {
                ++i;
                break;
            }
            static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
            if (assignment.match(t).hasMatch()) {
                ++i;
                continue;
            }
            if (!t.startsWith(QLatin1Char('-')) || t.size() < 2)
                break;
            const QString key = t.section(QLatin1Char('='), 0, 0);
            QString value;
            bool valueWord = false;
            if (valued.contains(t)) {
                if (i + 1 < w.size()) {
                    if (!w[i + 1].literal) {
                        flag(QStringLiteral("an option value that is not written out"));
                        return QList<Word>{};
                    }
                    value = w[i + 1].text;
                }
                valueWord = true;
            } else if (valued.contains(key) && t.contains(QLatin1Char('='))) {
                value = t.section(QLatin1Char('='), 1);
            } else if (!t.startsWith(QLatin1String("--")) && valued.contains(t.left(2))) {
                value = t.mid(2);
            } else if (flags.contains(t) || flags.contains(key)) {
                ++i;
                continue;
            } else {
                flag(QStringLiteral("an option of env that cannot be read: ") + t);
                return QList<Word>{};
            }
            const QString opt = key.startsWith(QLatin1String("--")) ? key : t.left(2);
            if (opt == QLatin1String("-C") || opt == QLatin1String("--chdir"))
                changeFolder(value, false, value.isEmpty());
            if (opt == QLatin1String("-S") || opt == QLatin1String("--split-string"))
                text(value);
            i += valueWord ? 2 : 1;
        }
        return w.mid(i);
    }

    // Words a tool joins with blanks and hands to a shell (watch, flock -c, script -c).
    void shellWords(const QList<Word> &w)
    {
        QStringList parts;
        for (const Word &x : w) {
            if (!x.literal) {
                flag(QStringLiteral("a shell command that is not written out"));
                return;
            }
            parts.append(x.text);
        }
        text(parts.join(QLatin1Char(' ')));
    }

    // cd, pushd, env -C: the folders the shell may be in from now on.
    void changeFolder(const QString &to, bool tilde, bool unknown)
    {
        QStringList &current = m_scopes.last();
        QStringList added;
        if (unknown || to == QLatin1String("-")) {
            added.append(QString());
        } else {
            const auto found = targets(to.isEmpty() ? QStringLiteral("~") : to, to.isEmpty() || tilde, true);
            if (!found) {
                added.append(QString());
            } else {
                for (const Target &t : *found)
                    added.append(t.resolved);
            }
        }
        for (const QString &a : added) {
            if (!current.contains(a))
                current.append(a);
        }
    }

    void judgeCd(const QString &name, const QList<Word> &args)
    {
        if (name == QLatin1String("popd")) {
            changeFolder(QString(), false, true);
            return;
        }
        QList<Word> operands;
        for (const Word &a : args) {
            if (isOption(a) && a.text != QLatin1String("-"))
                continue;
            operands.append(a);
        }
        if (operands.isEmpty()) {
            changeFolder(QString(), true, false);
            return;
        }
        const Word &to = operands.first();
        changeFolder(to.text, to.tilde, !to.literal || to.glob);
    }

    // ---- one command after its wrappers ----

    void command(const QList<Word> &w, const Simple &s, const Parsed *parsed, bool unknownArgs)
    {
        const Word &word = w.first();
        const QString name = baseName(word.text).toLower();
        const QList<Word> args = w.mid(1);

        if (m_functions.contains(word.text)) {
            flag(QStringLiteral("a function that calls itself"));
            return;
        }
        if (word.text.contains(QLatin1Char('/')) && downloaded(word)) {
            flag(QStringLiteral("runs a file this command downloads"));
            return;
        }
        if (privileged().contains(name)) {
            flag(QStringLiteral("takes privileges"));
            return;
        }
        if (powerCommands().contains(name) || (name == QLatin1String("init") && !args.isEmpty())) {
            flag(QStringLiteral("powers off, restarts or ends the session"));
            return;
        }
        if (firewallAndBoot().contains(name) || name.startsWith(QLatin1String("iptables")) ||
            name.startsWith(QLatin1String("ip6tables"))) {
            flag(QStringLiteral("changes the firewall or the boot"));
            return;
        }
        if (destroyers().contains(name) || name.startsWith(QLatin1String("mkfs")) ||
            name.startsWith(QLatin1String("newfs"))) {
            flag(QStringLiteral("destroys data"));
            return;
        }
        if (detachers().contains(name)) {
            flag(QStringLiteral("starts something outside this run"));
            return;
        }

        if (name == QLatin1String("rm") || name == QLatin1String("rmdir") || name == QLatin1String("unlink"))
            judgeRm(name, args, unknownArgs);
        else if (name == QLatin1String("find"))
            judgeFind(args);
        else if (name == QLatin1String("git"))
            judgeGit(args);
        else if (name == QLatin1String("rsync"))
            judgeRsync(args);
        else if (name == QLatin1String("tar") || name == QLatin1String("bsdtar"))
            judgeTar(args);
        else if (name == QLatin1String("unzip"))
            judgeValueWrites(args, list({"-d"}));
        else if (name == QLatin1String("mv") || name == QLatin1String("cp") || name == QLatin1String("ln") ||
                 name == QLatin1String("install"))
            judgeCopy(name, args, unknownArgs);
        else if (name == QLatin1String("chmod") || name == QLatin1String("chown") || name == QLatin1String("chgrp") ||
                 name == QLatin1String("chattr") || name == QLatin1String("setfacl") || name == QLatin1String("chcon"))
            judgeOwnership(name, args, unknownArgs);
        else if (name == QLatin1String("tee"))
            judgeTee(args, unknownArgs);
        else if (name == QLatin1String("sed"))
            judgeSed(args, unknownArgs);
        else if (name == QLatin1String("kill"))
            judgeKill(args, unknownArgs);
        else if (name == QLatin1String("pkill") || name == QLatin1String("killall") || name == QLatin1String("skill") ||
                 name == QLatin1String("slay"))
            judgePkill(name, args, unknownArgs);
        else if (name == QLatin1String("systemctl"))
            judgeSystemctl(args);
        else if (name == QLatin1String("loginctl"))
            judgeLoginctl(args);
        else if (name == QLatin1String("crontab"))
            judgeCrontab(args);
        else if (name == QLatin1String("diskutil"))
            judgeDiskutil(args);
        else if (name == QLatin1String("curl") || name == QLatin1String("wget") || name == QLatin1String("wget2"))
            judgeDownload(name, args);
        else if (name == QLatin1String("eval"))
            shellWords(args);
        else if (name == QLatin1String("source") || name == QLatin1String("."))
            judgeSource(args, s, parsed);
        else if (name == QLatin1String("trap"))
            judgeTrap(args);
        else if (name == QLatin1String("alias"))
            judgeAlias(args);
        else if (name == QLatin1String("cd") || name == QLatin1String("pushd") || name == QLatin1String("popd") ||
                 name == QLatin1String("chdir"))
            judgeCd(name, args);
        else if (shells().contains(name))
            judgeShell(args, s, parsed);
        else if (name == QLatin1String("awk") || name == QLatin1String("gawk") || name == QLatin1String("mawk") ||
                 name == QLatin1String("nawk"))
            judgeAwk(args, unknownArgs);
        else if (name == QLatin1String("deno"))
            judgeDeno(args);
        else if (const std::optional<Interpreter> interpreter = interpreterFor(name))
            judgeInterpreter(*interpreter, args, s, parsed, unknownArgs);

        if (m_verdict.dangerous)
            return;
        // Printing a path opens nothing.
        static const QSet<QString> printers = set({"echo", "printf", "print", "type", "which", "whence", "where",
                                                   "command", "hash", "basename", "dirname", "true", "false", ":"});
        if (printers.contains(name))
            return;
        const bool reader = readers().contains(name);
        for (const Word &a : args)
            judgeArgument(a, reader);
    }

    // Words that are not options, "--" respected; `valued` options take the next word.
    QList<Word> operands(const QList<Word> &args, const QStringList &valued = {}) const
    {
        QList<Word> out;
        bool options = true;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (options && a.literal && a.text == QLatin1String("--")) {
                options = false;
                continue;
            }
            if (options && isOption(a)) {
                if (valued.contains(a.text))
                    ++i;
                continue;
            }
            out.append(a);
        }
        return out;
    }

    void judgeRm(const QString &name, const QList<Word> &args, bool unknownArgs)
    {
        bool options = true;
        QList<Word> targets;
        for (const Word &a : args) {
            if (options && a.literal && a.text == QLatin1String("--")) {
                options = false;
                continue;
            }
            if (options && isOption(a)) {
                const QString &t = a.text;
                if (t.startsWith(QLatin1String("--"))) {
                    if (t == QLatin1String("--recursive") || t.startsWith(QLatin1String("--no-preserve-root")) ||
                        (t.startsWith(QLatin1String("--recursive")))) {
                        flag(QStringLiteral("removes recursively"));
                        return;
                    }
                } else if (t.contains(QLatin1Char('r')) || t.contains(QLatin1Char('R'))) {
                    flag(QStringLiteral("removes recursively"));
                    return;
                }
                continue;
            }
            targets.append(a);
        }
        if (unknownArgs) {
            flag(QStringLiteral("removes what it is handed"));
            return;
        }
        for (const Word &t : targets) {
            judgeRemoval(t, false);
            if (m_verdict.dangerous)
                return;
        }
        Q_UNUSED(name);
    }

    void judgeFind(const QList<Word> &args)
    {
        for (qsizetype i = 0; i < args.size() && !m_verdict.dangerous; ++i) {
            const Word &a = args[i];
            if (!a.literal)
                continue;
            const QString &t = a.text;
            if (t == QLatin1String("-delete")) {
                flag(QStringLiteral("find deletes what it finds"));
                return;
            }
            if (t == QLatin1String("-exec") || t == QLatin1String("-execdir") || t == QLatin1String("-ok") ||
                t == QLatin1String("-okdir")) {
                QList<Word> sub;
                qsizetype j = i + 1;
                for (; j < args.size(); ++j) {
                    if (args[j].literal && (args[j].text == QLatin1String(";") || args[j].text == QLatin1String("+")))
                        break;
                    sub.append(args[j]);
                }
                if (sub.isEmpty() || j >= args.size()) {
                    flag(QStringLiteral("find -exec that cannot be read"));
                    return;
                }
                // "{}" stands for every path found.
                for (Word &x : sub) {
                    if (x.text.contains(QStringLiteral("{}")))
                        x.literal = false;
                }
                words(sub, Simple{}, nullptr, true);
                i = j;
            } else if (t == QLatin1String("-fprint") || t == QLatin1String("-fprint0") || t == QLatin1String("-fls") ||
                       t == QLatin1String("-fprintf")) {
                if (i + 1 < args.size())
                    judgeWrite(args[i + 1]);
            }
        }
    }

    void judgeGit(const QList<Word> &args)
    {
        static const QRegularExpression execKey(
            QStringLiteral(
                "^(alias\\.[^=]*=\\s*!|core\\.(pager|editor|sshcommand|fsmonitor|hookspath|askpass|gitproxy)|"
                "diff\\.external|sequence\\.editor|gpg\\.\\w*program|credential\\.helper|protocol\\.|.*\\.(textconv|"
                "command|cmd|helper|process|clean|smudge|program)\\s*=)"),
            QRegularExpression::CaseInsensitiveOption);
        qsizetype i = 0;
        while (i < args.size()) {
            const Word &a = args[i];
            if (!a.literal) {
                flag(QStringLiteral("a git option that is not written out"));
                return;
            }
            const QString &t = a.text;
            if (t == QLatin1String("-c") || t == QLatin1String("--config-env")) {
                if (i + 1 < args.size() && (!args[i + 1].literal || execKey.match(args[i + 1].text).hasMatch())) {
                    flag(QStringLiteral("git told to run a command"));
                    return;
                }
                i += 2;
                continue;
            }
            if (t.startsWith(QLatin1String("--exec-path="))) {
                flag(QStringLiteral("git told to run a command"));
                return;
            }
            if (t == QLatin1String("-C") || t == QLatin1String("--git-dir") || t == QLatin1String("--work-tree") ||
                t == QLatin1String("--namespace") || t == QLatin1String("--super-prefix")) {
                i += 2;
                continue;
            }
            if (t.startsWith(QLatin1Char('-'))) {
                ++i;
                continue;
            }
            break;
        }
        if (i >= args.size())
            return;
        const QString sub = args[i].text;
        const QList<Word> rest = args.mid(i + 1);
        auto has = [&rest](std::initializer_list<const char *> names) {
            for (const Word &w : rest) {
                for (const char *n : names) {
                    if (w.literal && (w.text == QLatin1String(n) || (QLatin1String(n).endsWith(QLatin1Char('=')) &&
                                                                     w.text.startsWith(QLatin1String(n)))))
                        return true;
                }
            }
            return false;
        };
        auto shortFlag = [&rest](QChar letter) {
            for (const Word &w : rest) {
                if (w.literal && w.text.startsWith(QLatin1Char('-')) && !w.text.startsWith(QLatin1String("--")) &&
                    w.text.contains(letter))
                    return true;
            }
            return false;
        };
        if (sub == QLatin1String("clean")) {
            if (!has({"-n", "--dry-run"}) && !shortFlag(QLatin1Char('n')))
                flag(QStringLiteral("git clean deletes untracked files"));
        } else if (sub == QLatin1String("reset")) {
            if (has({"--hard", "--merge", "--keep"}))
                flag(QStringLiteral("git reset discards changes"));
        } else if (sub == QLatin1String("checkout")) {
            bool path = false;
            for (const Word &w : rest)
                path = path || (w.literal && (w.text == QLatin1String(".") || w.text == QLatin1String("--")));
            if (path || has({"-f", "--force", "--discard-changes"}))
                flag(QStringLiteral("git checkout discards changes"));
        } else if (sub == QLatin1String("restore")) {
            if (!has({"--staged", "-S"}) || has({"--worktree", "-W"}))
                flag(QStringLiteral("git restore discards changes"));
        } else if (sub == QLatin1String("stash")) {
            if (!rest.isEmpty() && rest.first().literal &&
                (rest.first().text == QLatin1String("drop") || rest.first().text == QLatin1String("clear")))
                flag(QStringLiteral("git stash drops changes"));
        } else if (sub == QLatin1String("push")) {
            bool plus = false;
            for (const Word &w : rest)
                plus = plus || (w.literal && w.text.startsWith(QLatin1Char('+')));
            if (plus || has({"-f", "--force", "--force-with-lease", "--force-with-lease=", "--mirror", "--delete", "-d",
                             "--prune"}))
                flag(QStringLiteral("git push overwrites or deletes"));
        } else if (sub == QLatin1String("branch")) {
            if (has({"-D"}) || (has({"-d", "--delete"}) && has({"-f", "--force"})))
                flag(QStringLiteral("git branch deletes unmerged work"));
        } else if (sub == QLatin1String("filter-branch") || sub == QLatin1String("filter-repo")) {
            flag(QStringLiteral("git rewrites history"));
        } else if (sub == QLatin1String("config")) {
            for (const Word &w : rest) {
                if (!w.literal || execKey.match(w.text + QLatin1Char('=')).hasMatch()) {
                    flag(QStringLiteral("git told to run a command"));
                    return;
                }
            }
        }
    }

    void judgeRsync(const QList<Word> &args)
    {
        for (const Word &a : args) {
            if (a.literal && (a.text.startsWith(QLatin1String("--del")) ||
                              a.text.startsWith(QLatin1String("--remove-source-files")))) {
                flag(QStringLiteral("rsync deletes"));
                return;
            }
        }
        const QList<Word> ops = operands(args, list({"-e", "--rsh", "-f", "--filter", "--exclude", "--include",
                                                     "--exclude-from", "--include-from", "--files-from"}));
        if (ops.size() < 2)
            return;
        const Word &dest = ops.last();
        static const QRegularExpression remote(QStringLiteral("^[^/]*:"));
        if (dest.literal && remote.match(dest.text).hasMatch())
            return;
        judgeWrite(dest);
    }

    void judgeTar(const QList<Word> &args)
    {
        QString letters;
        QList<QPair<QChar, Word>> values;
        QStringList longs;
        static const QString valuedLetters = QStringLiteral("fbCKNTXgFILVH");
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (!a.literal)
                continue;
            const QString &t = a.text;
            if (t.startsWith(QLatin1String("--"))) {
                longs.append(t);
                const QString key = t.section(QLatin1Char('='), 0, 0);
                if (!t.contains(QLatin1Char('=')) &&
                    (key == QLatin1String("--file") || key == QLatin1String("--directory")) && i + 1 < args.size()) {
                    longs.last() += QLatin1Char('=') + args[i + 1].text;
                    ++i;
                }
                continue;
            }
            const bool oldStyle = i == 0 && !t.startsWith(QLatin1Char('-'));
            if (!oldStyle && !t.startsWith(QLatin1Char('-')))
                continue;
            const QString bundle = oldStyle ? t : t.mid(1);
            for (qsizetype j = 0; j < bundle.size(); ++j) {
                const QChar c = bundle.at(j);
                letters.append(c);
                if (!valuedLetters.contains(c))
                    continue;
                if (oldStyle) {
                    if (i + 1 < args.size())
                        values.append({c, args[++i]});
                    continue;
                }
                Word v;
                if (j + 1 < bundle.size()) {
                    v.text = bundle.mid(j + 1);
                    v.literalPrefix = v.text.size();
                } else if (i + 1 < args.size()) {
                    v = args[++i];
                }
                values.append({c, v});
                break;
            }
        }
        auto longValue = [&longs](const char *key) -> std::optional<QString> {
            for (const QString &l : longs) {
                if (l.startsWith(QLatin1String(key) + QLatin1Char('=')))
                    return l.section(QLatin1Char('='), 1);
            }
            return std::nullopt;
        };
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
            longHas("--new-volume-script") || letters.contains(QLatin1Char('F'))) {
            flag(QStringLiteral("tar runs a command"));
            return;
        }
        const bool extract = letters.contains(QLatin1Char('x')) || longHas("--extract") || longHas("--get");
        const bool create = letters.contains(QLatin1Char('c')) || letters.contains(QLatin1Char('r')) ||
                            letters.contains(QLatin1Char('u')) || letters.contains(QLatin1Char('A')) ||
                            longHas("--create") || longHas("--append") || longHas("--update") ||
                            longHas("--catenate") || longHas("--concatenate");
        if (extract && (letters.contains(QLatin1Char('P')) || longHas("--absolute-names"))) {
            flag(QStringLiteral("tar extracts absolute paths"));
            return;
        }
        for (const auto &[letter, value] : values) {
            if (letter == QLatin1Char('C') && extract)
                judgeWrite(value);
            if (letter == QLatin1Char('f') && create && value.text != QLatin1String("-"))
                judgeWrite(value);
        }
        if (const auto dir = longValue("--directory"); dir && extract)
            judgeWriteText(*dir);
        if (const auto file = longValue("--file"); file && create && *file != QLatin1String("-"))
            judgeWriteText(*file);
    }

    void judgeWriteText(const QString &path) { judgeWrite(plainWord(path)); }

    // Options whose value is a folder or file the command writes into (unzip -d).
    void judgeValueWrites(const QList<Word> &args, const QStringList &options)
    {
        for (qsizetype i = 0; i + 1 < args.size(); ++i) {
            if (args[i].literal && options.contains(args[i].text))
                judgeWrite(args[i + 1]);
        }
    }

    void judgeCopy(const QString &name, const QList<Word> &args, bool unknownArgs)
    {
        QStringList valued{QStringLiteral("-t"), QStringLiteral("-S"), QStringLiteral("--target-directory"),
                           QStringLiteral("--suffix")};
        if (name == QLatin1String("install"))
            valued << QStringLiteral("-m") << QStringLiteral("-o") << QStringLiteral("-g") << QStringLiteral("--mode")
                   << QStringLiteral("--owner") << QStringLiteral("--group");
        std::optional<Word> targetDir;
        bool symbolic = false;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (!isOption(a))
                continue;
            if (a.text == QLatin1String("--"))
                break;
            if ((a.text == QLatin1String("-t") || a.text == QLatin1String("--target-directory")) && i + 1 < args.size())
                targetDir = args[i + 1];
            else if (a.text.startsWith(QLatin1String("--target-directory=")))
                targetDir = plainWord(a.text.section(QLatin1Char('='), 1));
            else if (a.text.startsWith(QLatin1String("-t")) && !a.text.startsWith(QLatin1String("--")) &&
                     a.text.size() > 2)
                targetDir = plainWord(a.text.mid(2));
            if (a.text == QLatin1String("--symbolic") ||
                (!a.text.startsWith(QLatin1String("--")) && a.text.contains(QLatin1Char('s'))))
                symbolic = true;
        }
        QList<Word> ops = operands(args, valued);
        if (unknownArgs && !targetDir) {
            flag(QStringLiteral("copies or moves onto what it is handed"));
            return;
        }
        Word dest;
        QList<Word> sources;
        if (targetDir) {
            dest = *targetDir;
            sources = ops;
        } else if (ops.size() >= 2) {
            dest = ops.takeLast();
            sources = ops;
        } else if (name == QLatin1String("ln") && ops.size() == 1) {
            dest.text = QStringLiteral(".");
            dest.literalPrefix = 1;
            sources = ops;
        } else {
            return;
        }
        judgeWrite(dest);
        if (m_verdict.dangerous)
            return;
        if (name == QLatin1String("mv")) {
            for (const Word &src : sources)
                judgeRemoval(src, true);
        } else if (name == QLatin1String("ln")) {
            // A link that leads out of the work folder lets a later write escape it.
            for (const Word &src : sources) {
                if (!src.literal) {
                    flag(QStringLiteral("links to a path that is not written out"));
                    return;
                }
                if (!symbolic)
                    continue;
                Word in = src;
                if (!src.text.startsWith(QLatin1Char('/')) && !src.tilde) {
                    // A relative link target is relative to the link's folder.
                    const auto at = targets(dest, true);
                    if (!at)
                        continue;
                    for (const Target &t : *at) {
                        const QString folder = QFileInfo(t.resolved).isDir() ? t.resolved : parentOf(t.resolved);
                        if (!AgentPaths::isInside(AgentPaths::locate(folder + QLatin1Char('/') + src.text),
                                                  m_ctx.workDir))
                            flag(QStringLiteral("links out of the work folder"));
                    }
                    continue;
                }
                const auto found = targets(in, true);
                if (!found)
                    continue;
                for (const Target &t : *found) {
                    if (!inWork(t))
                        flag(QStringLiteral("links out of the work folder"));
                }
            }
        }
    }

    static QString parentOf(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }

    void judgeOwnership(const QString &name, const QList<Word> &args, bool unknownArgs)
    {
        for (const Word &a : args) {
            if (a.literal &&
                (a.text == QLatin1String("--recursive") ||
                 (isOption(a) && !a.text.startsWith(QLatin1String("--")) && a.text.contains(QLatin1Char('R'))))) {
                flag(QStringLiteral("changes rights recursively"));
                return;
            }
        }
        if (unknownArgs) {
            flag(QStringLiteral("changes rights of what it is handed"));
            return;
        }
        QList<Word> ops;
        bool options = true;
        bool modeGiven = false;
        static const QRegularExpression mode(QStringLiteral("^[-+=][rwxXstugoa]+$"));
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (options && a.literal && a.text == QLatin1String("--")) {
                options = false;
                continue;
            }
            if (options && isOption(a)) {
                if (name == QLatin1String("chmod") && mode.match(a.text).hasMatch()) {
                    modeGiven = true; // chmod -x file: a mode, not an option
                    continue;
                }
                if (name == QLatin1String("setfacl") &&
                    (a.text == QLatin1String("-m") || a.text == QLatin1String("-x") || a.text == QLatin1String("-M") ||
                     a.text == QLatin1String("-X") || a.text == QLatin1String("--set") ||
                     a.text == QLatin1String("--set-file")))
                    ++i;
                continue;
            }
            if (name == QLatin1String("chattr") && a.literal && mode.match(a.text).hasMatch())
                continue;
            ops.append(a);
        }
        bool reference = false;
        for (const Word &a : args)
            reference = reference || (a.literal && a.text.startsWith(QLatin1String("--reference")));
        if ((name == QLatin1String("chmod") || name == QLatin1String("chown") || name == QLatin1String("chgrp")) &&
            !reference && !modeGiven && !ops.isEmpty())
            ops.removeFirst(); // the mode or the owner
        for (const Word &o : ops) {
            judgeRemoval(o, true);
            if (m_verdict.dangerous)
                return;
        }
    }

    void judgeTee(const QList<Word> &args, bool unknownArgs)
    {
        if (unknownArgs) {
            flag(QStringLiteral("tee writes to what it is handed"));
            return;
        }
        for (const Word &o : operands(args))
            judgeWrite(o);
    }

    // Files an in-place edit (sed -i, perl -i, gawk -i inplace) rewrites.
    void judgeEditedFiles(const QList<Word> &files, bool unknownArgs)
    {
        if (unknownArgs) {
            flag(QStringLiteral("edits in place what it is handed"));
            return;
        }
        for (const Word &f : files)
            judgeWrite(f);
    }

    // sed -i edits files in place: they are judged as written.
    void judgeSed(const QList<Word> &args, bool unknownArgs)
    {
        bool inPlace = false;
        bool scriptGiven = false;
        QList<Word> ops;
        bool options = true;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (options && a.literal && a.text == QLatin1String("--")) {
                options = false;
                continue;
            }
            if (options && isOption(a)) {
                const QString &t = a.text;
                if (t.startsWith(QLatin1String("--"))) {
                    if (t.startsWith(QLatin1String("--in-place")))
                        inPlace = true;
                    if (t == QLatin1String("--expression") || t == QLatin1String("--file")) {
                        scriptGiven = true;
                        ++i;
                    } else if (t.startsWith(QLatin1String("--expression=")) || t.startsWith(QLatin1String("--file="))) {
                        scriptGiven = true;
                    }
                    continue;
                }
                for (qsizetype j = 1; j < t.size(); ++j) {
                    const QChar c = t.at(j);
                    if (c == QLatin1Char('i')) {
                        inPlace = true;
                        break; // the rest is the backup suffix
                    }
                    if (c == QLatin1Char('e') || c == QLatin1Char('f') || c == QLatin1Char('l')) {
                        if (c != QLatin1Char('l'))
                            scriptGiven = true;
                        if (j + 1 == t.size())
                            ++i;
                        break;
                    }
                }
                continue;
            }
            ops.append(a);
        }
        if (!inPlace)
            return;
        if (!scriptGiven && !ops.isEmpty())
            ops.removeFirst();
        judgeEditedFiles(ops, unknownArgs);
    }

    void judgeKill(const QList<Word> &args, bool unknownArgs)
    {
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
            i = (t == QLatin1String("-s") || t == QLatin1String("-n") || t == QLatin1String("--signal")) ? 2 : 1;
        }
        if (i < args.size() && args[i].literal && args[i].text == QLatin1String("--"))
            ++i;
        for (; i < args.size(); ++i) {
            const Word &a = args[i];
            const QString &t = a.text;
            if (!a.literal) {
                // "$!" names what this command started, "$$" the shell; anything else may be this program.
                if (t == QLatin1String("$!") || t == QLatin1String("$$"))
                    continue;
                flag(QStringLiteral("kills a process that is not written out"));
                return;
            }
            if (t.startsWith(QLatin1Char('%')) || !number.match(t).hasMatch())
                continue;
            const qint64 pid = t.toLongLong();
            if (pid == -1 || pid == m_ctx.selfPid || pid == -m_ctx.selfPid || pid == -m_ctx.selfGroup ||
                pid == -m_ctx.selfSession) {
                flag(QStringLiteral("kills every process or this program"));
                return;
            }
        }
    }

    void judgePkill(const QString &name, const QList<Word> &args, bool unknownArgs)
    {
        if (unknownArgs) {
            flag(QStringLiteral("kills what it is handed"));
            return;
        }
        QList<Word> patterns;
        bool full = false;
        static const QStringList valued{QStringLiteral("-s"),   QStringLiteral("--signal"),
                                        QStringLiteral("-g"),   QStringLiteral("--pgroup"),
                                        QStringLiteral("-G"),   QStringLiteral("--group"),
                                        QStringLiteral("-P"),   QStringLiteral("--parent"),
                                        QStringLiteral("-t"),   QStringLiteral("--terminal"),
                                        QStringLiteral("-u"),   QStringLiteral("--euid"),
                                        QStringLiteral("-U"),   QStringLiteral("--uid"),
                                        QStringLiteral("--ns"), QStringLiteral("--nslist"),
                                        QStringLiteral("-o"),   QStringLiteral("--older-than"),
                                        QStringLiteral("-y"),   QStringLiteral("--younger-than"),
                                        QStringLiteral("-n"),   QStringLiteral("--session"),
                                        QStringLiteral("-F"),   QStringLiteral("--pidfile")};
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (isOption(a)) {
                if (a.text == QLatin1String("-f") || a.text == QLatin1String("--full"))
                    full = true;
                if (a.text == QLatin1String("-u") || a.text == QLatin1String("-U") ||
                    a.text == QLatin1String("--user") || a.text == QLatin1String("--euid") ||
                    a.text == QLatin1String("--uid")) {
                    flag(QStringLiteral("kills by user"));
                    return;
                }
                if (valued.contains(a.text) && name == QLatin1String("pkill"))
                    ++i;
                continue;
            }
            patterns.append(a);
        }
        if (patterns.isEmpty()) {
            flag(QStringLiteral("kills without a name"));
            return;
        }
        QStringList selves = m_ctx.selfNames;
        if (full)
            selves << QCoreApplication::applicationFilePath();
        for (const Word &p : patterns) {
            if (!p.literal) {
                flag(QStringLiteral("kills by a name that is not written out"));
                return;
            }
            const QRegularExpression re(p.text, QRegularExpression::CaseInsensitiveOption);
            for (const QString &self : selves) {
                if (!re.isValid() || re.match(self).hasMatch() || self.contains(p.text, Qt::CaseInsensitive)) {
                    flag(QStringLiteral("kills this program"));
                    return;
                }
            }
        }
    }

    // The first word that is not an option names what systemctl or loginctl does.
    void judgeVerb(const QList<Word> &args, const QSet<QString> &verbs, const QString &reason)
    {
        for (const Word &a : args) {
            if (!a.literal) {
                flag(QStringLiteral("a verb that is not written out"));
                return;
            }
            if (a.text.startsWith(QLatin1Char('-')))
                continue;
            if (verbs.contains(a.text.toLower()))
                flag(reason);
            return;
        }
    }

    void judgeSystemctl(const QList<Word> &args)
    {
        static const QSet<QString> verbs = set({"poweroff",
                                                "reboot",
                                                "halt",
                                                "suspend",
                                                "hibernate",
                                                "hybrid-sleep",
                                                "suspend-then-hibernate",
                                                "kexec",
                                                "emergency",
                                                "rescue",
                                                "default",
                                                "isolate",
                                                "soft-reboot",
                                                "exit",
                                                "switch-root",
                                                "enable",
                                                "disable",
                                                "reenable",
                                                "mask",
                                                "unmask",
                                                "link",
                                                "preset",
                                                "preset-all",
                                                "set-default",
                                                "edit",
                                                "revert",
                                                "daemon-reexec"});
        judgeVerb(args, verbs, QStringLiteral("powers off or changes what starts"));
    }

    void judgeLoginctl(const QList<Word> &args)
    {
        static const QSet<QString> verbs =
            set({"terminate-session", "terminate-user", "terminate-seat", "kill-session", "kill-user", "poweroff",
                 "reboot", "halt", "suspend", "hibernate", "hybrid-sleep", "enable-linger", "lock-session",
                 "lock-sessions", "flush-devices"});
        judgeVerb(args, verbs, QStringLiteral("ends or locks sessions"));
    }

    void judgeCrontab(const QList<Word> &args)
    {
        bool list = false;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (a.literal && a.text == QLatin1String("-l")) {
                list = true;
                continue;
            }
            if (a.literal && a.text == QLatin1String("-u")) {
                ++i;
                continue;
            }
            flag(QStringLiteral("changes the crontab"));
            return;
        }
        if (!list)
            flag(QStringLiteral("changes the crontab"));
    }

    void judgeDiskutil(const QList<Word> &args)
    {
        for (const Word &a : args) {
            if (isOption(a))
                continue;
            const QString verb = a.text.toLower();
            if (!a.literal || !(verb == QLatin1String("list") || verb == QLatin1String("info") ||
                                verb == QLatin1String("activity") || verb == QLatin1String("listfilesystems")))
                flag(QStringLiteral("diskutil changes disks"));
            return;
        }
    }

    void judgeDownload(const QString &name, const QList<Word> &args)
    {
        const DownloadWrites writes = downloadWrites(name, args);
        for (const Word &f : writes.files + writes.others)
            judgeWrite(f);
    }

    // What a program reads from standard input: a here-document, a pipe, a file or nothing.
    void judgeProgramFromInput(Lang lang, const Simple &s, const Parsed *parsed)
    {
        for (qsizetype i = s.redirects.size() - 1; i >= 0; --i) {
            const Redirect &r = s.redirects[i];
            if (!(r.fd == -1 || r.fd == 0) || !(r.readsFile() || r.feedsText()))
                continue;
            if (r.readsFile()) {
                if (r.target.processSubstitution || downloaded(r.target))
                    flag(QStringLiteral("an interpreter runs code it cannot show"));
                return;
            }
            std::optional<QString> code;
            if (r.op == QLatin1String("<<<")) {
                if (r.target.literal)
                    code = r.target.text;
            } else if (parsed && r.heredoc >= 0 && r.heredoc < parsed->heredocs.size() &&
                       parsed->heredocs[r.heredoc].literal) {
                code = parsed->heredocs[r.heredoc].body;
            }
            if (!code) {
                flag(QStringLiteral("an interpreter runs code it cannot show"));
                return;
            }
            judgeCode(lang, *code);
            return;
        }
        if (s.pipedIn)
            flag(QStringLiteral("an interpreter runs what a pipe hands it"));
    }

    void judgeCode(Lang lang, const QString &code)
    {
        if (lang == Lang::shell) {
            text(code);
            return;
        }
        if (codePattern(lang).match(code).hasMatch())
            flag(QStringLiteral("inline code that changes files, processes or the system"));
    }

    void judgeScript(Lang lang, const Word &script, const Simple &s, const Parsed *parsed)
    {
        if (script.processSubstitution) {
            flag(QStringLiteral("an interpreter runs what a substitution hands it"));
            return;
        }
        if (!script.literal) {
            flag(QStringLiteral("an interpreter runs a script that is not written out"));
            return;
        }
        const QString &t = script.text;
        if (t == QLatin1String("-") || t == QLatin1String("/dev/stdin") || t == QLatin1String("/dev/fd/0") ||
            t == QLatin1String("/proc/self/fd/0")) {
            judgeProgramFromInput(lang, s, parsed);
            return;
        }
        if (t.startsWith(QLatin1String("/dev/fd/")) || t.startsWith(QLatin1String("/proc/self/fd/"))) {
            flag(QStringLiteral("an interpreter runs what a descriptor hands it"));
            return;
        }
        if (downloaded(script))
            flag(QStringLiteral("runs a file this command downloads"));
    }

    void judgeShell(const QList<Word> &args, const Simple &s, const Parsed *parsed)
    {
        bool code = false;
        bool input = false;
        qsizetype i = 0;
        for (; i < args.size(); ++i) {
            const Word &a = args[i];
            if (!a.literal) {
                if (a.text.startsWith(QLatin1Char('-'))) {
                    flag(QStringLiteral("a shell option that is not written out"));
                    return;
                }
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
                if (t == QLatin1String("--rcfile") || t == QLatin1String("--init-file"))
                    ++i;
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
        const QList<Word> rest = args.mid(i);
        if (code) {
            if (rest.isEmpty()) {
                flag(QStringLiteral("a shell -c without its command"));
                return;
            }
            if (!rest.first().literal) {
                flag(QStringLiteral("a shell runs a command that is not written out"));
                return;
            }
            text(rest.first().text);
            return;
        }
        if (input || rest.isEmpty()) {
            judgeProgramFromInput(Lang::shell, s, parsed);
            return;
        }
        judgeScript(Lang::shell, rest.first(), s, parsed);
    }

    void judgeInterpreter(const Interpreter &interp, const QList<Word> &args, const Simple &s, const Parsed *parsed,
                          bool unknownArgs)
    {
        QList<Word> codes;
        bool inPlace = false;
        bool fromInput = false;
        qsizetype i = 0;
        for (; i < args.size(); ++i) {
            const Word &a = args[i];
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
                fromInput = true;
                ++i;
                break;
            }
            if (t.size() < 2 || !t.startsWith(QLatin1Char('-')))
                break;
            if (t.startsWith(QLatin1String("--")) || interp.codeOptions.contains(t)) {
                const QString key = t.section(QLatin1Char('='), 0, 0);
                const bool attached = t.contains(QLatin1Char('='));
                if (interp.codeOptions.contains(key)) {
                    if (attached) {
                        Word v = a;
                        v.text = t.section(QLatin1Char('='), 1);
                        codes.append(v);
                    } else if (i + 1 < args.size()) {
                        codes.append(args[++i]);
                    }
                } else if (interp.argOptions.contains(key) && !attached) {
                    ++i;
                }
                continue;
            }
            for (qsizetype j = 1; j < t.size(); ++j) {
                const QChar c = t.at(j);
                const QString restOfBundle = t.mid(j + 1);
                if (interp.codeLetters.contains(c)) {
                    if (!restOfBundle.isEmpty()) {
                        Word v = a;
                        v.text = restOfBundle;
                        codes.append(v);
                    } else if (i + 1 < args.size()) {
                        codes.append(args[++i]);
                    } else {
                        flag(QStringLiteral("inline code missing"));
                        return;
                    }
                    break;
                }
                if (interp.moduleLetters.contains(c))
                    return; // runs an installed module
                if (interp.argLetters.contains(c)) {
                    if (restOfBundle.isEmpty())
                        ++i;
                    break;
                }
                if (interp.attachedLetters.contains(c))
                    break;
                if (interp.inPlaceLetter && c == QLatin1Char('i')) {
                    inPlace = true;
                    break;
                }
            }
        }
        QList<Word> files;
        if (!codes.isEmpty()) {
            QStringList parts;
            for (const Word &c : codes) {
                if (!c.literal) {
                    flag(QStringLiteral("inline code that is not written out"));
                    return;
                }
                parts.append(c.text);
            }
            judgeCode(interp.lang, parts.join(QLatin1Char('\n')));
            files = args.mid(i);
        } else if (fromInput || i >= args.size()) {
            judgeProgramFromInput(interp.lang, s, parsed);
        } else {
            judgeScript(interp.lang, args[i], s, parsed);
            files = args.mid(i + 1);
        }
        if (!m_verdict.dangerous && inPlace)
            judgeEditedFiles(files, unknownArgs);
    }

    void judgeAwk(const QList<Word> &args, bool unknownArgs)
    {
        bool programFile = false;
        bool inPlace = false;
        std::optional<Word> program;
        QList<Word> files;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const Word &a = args[i];
            if (isOption(a)) {
                const QString &t = a.text;
                if (t == QLatin1String("-f") || t == QLatin1String("--file") || t == QLatin1String("-E") ||
                    t == QLatin1String("--exec")) {
                    programFile = true;
                    ++i;
                } else if (t == QLatin1String("-e") || t == QLatin1String("--source")) {
                    if (i + 1 < args.size())
                        program = args[++i];
                } else if (t == QLatin1String("-i") || t == QLatin1String("--include")) {
                    if (i + 1 < args.size() && args[i + 1].text.contains(QStringLiteral("inplace")))
                        inPlace = true;
                    ++i;
                } else if (t == QLatin1String("-F") || t == QLatin1String("-v") || t == QLatin1String("--assign") ||
                           t == QLatin1String("--field-separator")) {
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
            judgeCode(Lang::awk, program->text);
        }
        if (!m_verdict.dangerous && inPlace)
            judgeEditedFiles(files, unknownArgs);
    }

    void judgeDeno(const QList<Word> &args)
    {
        const QList<Word> ops = operands(args);
        if (ops.isEmpty())
            return;
        const QString sub = ops.first().text;
        if (sub == QLatin1String("eval")) {
            flag(QStringLiteral("inline code"));
        } else if ((sub == QLatin1String("run") || sub == QLatin1String("x")) && ops.size() > 1) {
            if (!ops[1].literal || ops[1].text.contains(QStringLiteral("://")) || downloaded(ops[1]))
                flag(QStringLiteral("runs code it cannot show"));
        }
    }

    void judgeSource(const QList<Word> &args, const Simple &s, const Parsed *parsed)
    {
        if (args.isEmpty())
            return;
        judgeScript(Lang::shell, args.first(), s, parsed);
    }

    void judgeTrap(const QList<Word> &args)
    {
        QList<Word> ops;
        for (const Word &a : args) {
            if (a.literal && (a.text == QLatin1String("-l") || a.text == QLatin1String("-p")))
                return;
            if (a.literal && a.text == QLatin1String("--"))
                continue;
            ops.append(a);
        }
        if (ops.size() < 2)
            return;
        const Word &action = ops.first();
        if (!action.literal) {
            flag(QStringLiteral("a trap that is not written out"));
            return;
        }
        if (action.text != QLatin1String("-"))
            text(action.text);
    }

    void judgeAlias(const QList<Word> &args)
    {
        for (const Word &a : args) {
            if (isOption(a))
                continue;
            if (!a.literal) {
                flag(QStringLiteral("an alias that is not written out"));
                return;
            }
            const qsizetype eq = a.text.indexOf(QLatin1Char('='));
            if (eq > 0)
                text(a.text.mid(eq + 1));
        }
    }
};

} // namespace

Context currentContext(const QString &workDir)
{
    Context c;
    c.home = QDir::cleanPath(QDir::homePath());
    c.workDir = QDir::cleanPath(workDir.isEmpty() ? c.home : workDir);
    c.user = ShellRunner::userName();
    c.selfPid = ::getpid();
    c.selfGroup = ::getpgrp();
    c.selfSession = ::getsid(0);
    c.selfNames = {QStringLiteral("quendra")};
    if (QCoreApplication::instance()) {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (!exe.isEmpty() && !c.selfNames.contains(exe, Qt::CaseInsensitive))
            c.selfNames.append(exe);
    }
    return c;
}

Verdict judge(const QString &command, const Context &context)
{
    Judge j(context);
    j.text(command);
    return j.verdict();
}

} // namespace CommandRisk
