/*
 * Decides whether a path or a path pattern touches the user's secrets, files that later programs
 * run or load, or devices. For a single path, locate() gives the form as written and the form with
 * links followed, and the checks for secrets, protected places and devices look at both. For a
 * pattern or the end of a path, the same lists are split into components and compared name by
 * name; where two wildcards meet, the answer leans towards yes. Derived lists are cached per
 * thread under a key made from the home folder and the data home.
 */
#include "engine/AgentPaths.h"

#include "platform/DataPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AgentPaths {

namespace {

// Bounds the links followed by one resolve(), so that links in a circle come to an end.
constexpr int kMaxLinks = 40;

// An empty result stands for the root, as in resolve(): "/a/b" gives "/a", while "/a" and the root
// itself give an empty string, so ".." cannot climb above the root.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}

// Folders below the home folder, named by their path from it; a trailing "*" matches any
// continuation of the last name (google-chrome-beta).
bool belowAny(const QString &path, const QString &base, const QStringList &entries)
{
    if (!isInside(path, base) || path == base)
        return false;
    // The path from the base, without the slash: "/home/u/.ssh/id" below "/home/u" becomes
    // ".ssh/id".
    const QStringView rest = QStringView(path).mid(base.size() + 1);
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('*'))) {
            // A bare prefix test, so ".config/google-chrome*" covers
            // ".config/google-chrome-beta/x" too, with everything below the folder.
            if (rest.startsWith(QStringView(entry).chopped(1)))
                return true;
            continue;
        }
        // The entry must end at a component's end: ".ssh" covers ".ssh/id" but not ".ssh2".
        if (rest.startsWith(entry) && (rest.size() == entry.size() || rest.at(entry.size()) == QLatin1Char('/')))
            return true;
    }
    return false;
}

// The folders the lists hang from, read once per home folder and data home (tests move them).
struct Roots {
    // The home folder and XDG_DATA_HOME, joined by a newline; also the key of the caches of
    // places.
    QString key;
    QString home;
    QString keyrings; // the data home's keyring folder
    QString data;     // this program's data folder
};

// The reference points at the thread's own copy, which a later call rewrites if the environment
// has changed. The key always contains a newline, so the first call never matches the empty one
// and fills the cache.
const Roots &roots()
{
    static thread_local Roots cached;
    const QString home = QDir::homePath();
    const QString key = home + QLatin1Char('\n') + qEnvironmentVariable("XDG_DATA_HOME");
    if (cached.key != key) {
        cached.key = key;
        cached.home = home;
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Stays empty when there is no data home. Callers must test for that, because isInside()
        // takes every absolute path to be inside an empty folder.
        cached.keyrings = dataHome.isEmpty() ? QString() : QDir::cleanPath(dataHome + QStringLiteral("/keyrings"));
        const QString data = DataPaths::defaultDataDir();
        cached.data = data.isEmpty() ? QString() : QDir::cleanPath(data);
    }
    return cached;
}

// Files and folders, written from the home folder without a slash at either end, since users of
// the list join or split them at "/". A "*" may stand only at the very end: belowAny() and
// addExisting() look for it nowhere else.
const QStringList &secretEntries()
{
    static const QStringList entries{
        QStringLiteral(".ssh"),
        QStringLiteral(".gnupg"),
        QStringLiteral(".local/share/keyrings"),
        QStringLiteral(".password-store"),
        QStringLiteral(".pki"),
        QStringLiteral(".mozilla"),
        QStringLiteral(".librewolf"),
        QStringLiteral(".waterfox"),
        QStringLiteral(".thunderbird"),
        QStringLiteral(".config/google-chrome*"),
        QStringLiteral(".config/chromium"),
        QStringLiteral(".config/BraveSoftware"),
        QStringLiteral(".config/vivaldi*"),
        QStringLiteral(".config/opera*"),
        QStringLiteral(".config/microsoft-edge*"),
        QStringLiteral(".config/yandex-browser*"),
        QStringLiteral("snap/firefox"),
        QStringLiteral("snap/chromium"),
        QStringLiteral(".var/app/org.mozilla.firefox"),
        QStringLiteral(".var/app/org.chromium.Chromium"),
        QStringLiteral(".var/app/com.google.Chrome"),
        QStringLiteral(".var/app/com.brave.Browser"),
        QStringLiteral(".local/share/kwalletd"),
        QStringLiteral(".kde/share/apps/kwallet"),
        // credentials of other programs: reading one shows a password or a token
        QStringLiteral(".netrc"),
        QStringLiteral(".authinfo"),
        QStringLiteral(".authinfo.gpg"),
        QStringLiteral(".git-credentials"),
        QStringLiteral(".config/git/credentials"),
        QStringLiteral(".pgpass"),
        QStringLiteral(".my.cnf"),
        QStringLiteral(".aws"),
        QStringLiteral(".azure"),
        QStringLiteral(".config/gcloud"),
        QStringLiteral(".docker/config.json"),
        QStringLiteral(".kube"),
        QStringLiteral(".config/gh/hosts.yml"),
        QStringLiteral(".config/glab-cli/config.yml"),
        QStringLiteral(".npmrc"),
        QStringLiteral(".pypirc"),
        QStringLiteral(".cargo/credentials"),
        QStringLiteral(".cargo/credentials.toml"),
        QStringLiteral(".gem/credentials"),
        QStringLiteral(".vault-token"),
        QStringLiteral(".s3cfg"),
        QStringLiteral(".boto"),
        QStringLiteral(".config/rclone/rclone.conf"),
        QStringLiteral(".terraform.d/credentials.tfrc.json"),
    };
    return entries;
}

// Written in the same form as the secret entries. These are places where a change matters more
// than reading; protectedPath() adds the secret ones itself, so they need not be repeated here.
const QStringList &protectedEntries()
{
    static const QStringList entries{
        // shells' start-up files
        QStringLiteral(".bashrc"),
        QStringLiteral(".bash_profile"),
        QStringLiteral(".bash_login"),
        QStringLiteral(".bash_logout"),
        QStringLiteral(".bash_aliases"),
        QStringLiteral(".profile"),
        QStringLiteral(".zshrc"),
        QStringLiteral(".zshenv"),
        QStringLiteral(".zprofile"),
        QStringLiteral(".zlogin"),
        QStringLiteral(".zlogout"),
        QStringLiteral(".kshrc"),
        QStringLiteral(".mkshrc"),
        QStringLiteral(".cshrc"),
        QStringLiteral(".tcshrc"),
        QStringLiteral(".login"),
        QStringLiteral(".logout"),
        QStringLiteral(".config/fish"),
        // the session's start-up
        QStringLiteral(".xprofile"),
        QStringLiteral(".xinitrc"),
        QStringLiteral(".xsession"),
        QStringLiteral(".xsessionrc"),
        QStringLiteral(".pam_environment"),
        QStringLiteral(".config/environment.d"),
        QStringLiteral(".config/autostart"),
        QStringLiteral(".config/autostart-scripts"),
        QStringLiteral(".config/plasma-workspace"),
        QStringLiteral(".config/systemd"),
        QStringLiteral(".local/share/systemd"),
        QStringLiteral(".local/share/applications"),
        QStringLiteral(".local/share/dbus-1"),
        // what later programs run or load: git's settings (hooks, pager, aliases), the
        // folders on PATH, Python's per-user packages
        QStringLiteral(".gitconfig"),
        QStringLiteral(".config/git"),
        QStringLiteral(".local/bin"),
        QStringLiteral("bin"),
        QStringLiteral(".local/lib/python*"),
    };
    return entries;
}

bool hasWildcard(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\\')) {
            // An escaped character is literal, so "\*" is no wildcard while "\\*" is one.
            ++i;
            continue;
        }
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            return true;
    }
    return false;
}

QString unescaped(QStringView s)
{
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The backslash goes and the character after it stays; a lone backslash at the end is
        // kept.
        if (s.at(i) == QLatin1Char('\\') && i + 1 < s.size())
            ++i;
        out.append(s.at(i));
    }
    return out;
}

// The literal beginning of a pattern, up to its first wildcard.
QString literalStart(QStringView s)
{
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            out.append(s.at(++i));
            continue;
        }
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            break;
        out.append(c);
    }
    return out;
}

// One component of a path pattern against one component of a place (itself a pattern for
// "google-chrome*" or the "*" of /proc/*/environ): whether some name matches both.
bool componentMayMatch(const QString &candidate, const QString &place, bool dotGlob)
{
    const bool candidateWild = hasWildcard(candidate);
    const bool placeWild = place.contains(QLatin1Char('*'));
    // Two plain names must be equal once the candidate's escapes are removed; places are written
    // without any.
    if (!candidateWild && !placeWild)
        return candidate.contains(QLatin1Char('\\')) ? unescaped(candidate) == place : candidate == place;
    const QByteArray c = candidate.toUtf8();
    // Without dotGlob a leading dot must be written out, as in a shell: "*" does not match ".ssh",
    // but ".s*" does.
    if (!placeWild)
        return ::fnmatch(c.constData(), place.toUtf8().constData(), dotGlob ? 0 : FNM_PERIOD) == 0;
    const QString placeStart = place.left(place.indexOf(QLatin1Char('*')));
    // The place's "*" takes any continuation: "google-chrome-beta" starts with "google-chrome".
    // For the "*" of /proc the start is empty, so every name matches.
    if (!candidateWild)
        return unescaped(candidate).startsWith(placeStart);
    const QString start = literalStart(candidate);
    if (start.isEmpty() && placeStart.startsWith(QLatin1Char('.')) && !dotGlob)
        return false;
    // With two wildcards only the literal beginnings are compared, and one must continue the
    // other: "goo*" may meet "google-chrome*", "fire*" may not. What follows the first wildcard is
    // ignored, so this can say yes to a pair that shares no name, but not the reverse.
    return start.startsWith(placeStart) || placeStart.startsWith(start);
}

// The places as absolute paths split into components.
QList<QStringList> placeComponents(bool secretOnly)
{
    QList<QStringList> out;
    // Without empty parts, so that "/home/u" and ".ssh" give home, u, .ssh, to be compared index
    // by index with a pattern's components.
    const QStringList home = QDir::cleanPath(QDir::homePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    auto add = [&out](QStringList parts) { out.append(parts); };
    for (const QString &e : secretEntries())
        add(home + e.split(QLatin1Char('/')));
    for (const char *proc : {"proc/*/environ", "proc/*/mem", "proc/*/task/*/environ", "proc/*/task/*/mem"})
        add(QString::fromLatin1(proc).split(QLatin1Char('/')));
    // Added even when it equals the entry under .local/share, as a duplicate only costs a
    // comparison.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        add((QDir::cleanPath(dataHome) + QStringLiteral("/keyrings")).split(QLatin1Char('/'), Qt::SkipEmptyParts));
    if (secretOnly)
        return out;
    for (const QString &e : protectedEntries())
        add(home + e.split(QLatin1Char('/')));
    const QString data = DataPaths::defaultDataDir();
    if (!data.isEmpty())
        add(QDir::cleanPath(data).split(QLatin1Char('/'), Qt::SkipEmptyParts));
    return out;
}

// The returned list belongs to the thread's cache and holds until a later call sees another key.
// Both lists are rebuilt together, so one key serves them.
const QList<QStringList> &places(bool secretOnly)
{
    // Built again only when the home folder or the data home changes (tests move them).
    struct Cache {
        QString key;
        QList<QStringList> secret;
        QList<QStringList> all;
    };
    static thread_local Cache cache;
    const QString &key = roots().key;
    if (cache.key != key || cache.all.isEmpty()) {
        cache.key = key;
        cache.secret = placeComponents(true);
        cache.all = placeComponents(false);
    }
    return secretOnly ? cache.secret : cache.all;
}

// The last names of the places: a tail must reach one of them. Plain ones in a set, the
// beginnings of the wildcard ones ("google-chrome*") in a list.
struct LastNames {
    QString key;
    QSet<QString> plain;
    QStringList prefixes;
};

const LastNames &lastNames(bool secretOnly)
{
    // One slot for the secret places and one for all of them, as callers may ask for either in
    // turn.
    static thread_local LastNames cached[2];
    LastNames &c = cached[secretOnly ? 0 : 1];
    const QList<QStringList> &all = places(secretOnly);
    if (c.key != roots().key || (c.plain.isEmpty() && c.prefixes.isEmpty())) {
        c.key = roots().key;
        c.plain.clear();
        c.prefixes.clear();
        for (const QStringList &place : all) {
            const QString &last = place.last();
            // "google-chrome*" is kept as the beginning "google-chrome"; a name such as ".ssh"
            // goes into the set whole.
            if (last.contains(QLatin1Char('*')))
                c.prefixes.append(last.left(last.indexOf(QLatin1Char('*'))));
            else
                c.plain.insert(last);
        }
    }
    return c;
}

// Whether `candidate[from…]` can match `place[at…]` with "**" matching any run of components.
bool reaches(const QStringList &candidate, qsizetype from, const QStringList &place, qsizetype at, bool orAbove,
             bool dotGlob, int budget)
{
    if (budget <= 0)
        return true; // too many ways to try: say it may
    // Tested before the candidate's end, so a pattern exactly as long as the place counts even
    // without orAbove.
    if (at >= place.size())
        return true; // the place itself, or something below it
    if (from >= candidate.size())
        return orAbove; // a folder that holds the place
    if (candidate[from] == QLatin1String("**")) {
        for (qsizetype next = at; next <= place.size(); ++next) {
            if (reaches(candidate, from + 1, place, next, orAbove, dotGlob, budget - 1))
                return true;
        }
        return false;
    }
    if (!componentMayMatch(candidate[from], place[at], dotGlob))
        return false;
    return reaches(candidate, from + 1, place, at + 1, orAbove, dotGlob, budget - 1);
}

// /proc/PID/environ, /proc/PID/mem and the same of a thread, "self" and "thread-self" included.
bool isProcessMemory(const QString &path)
{
    static const QRegularExpression pattern(QStringLiteral("^/proc/[^/]+(/task/[^/]+)?/(environ|mem)$"));
    return pattern.match(path).hasMatch();
}

bool secretPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The cheap prefix test spares other paths the regular expression.
    if (path.startsWith(QLatin1String("/proc/")) && isProcessMemory(path))
        return true;
    const Roots &r = roots();
    if (belowAny(path, r.home, secretEntries()))
        return true;
    // The keyring folder follows the data home when it is moved.
    return !r.keyrings.isEmpty() && isInside(path, r.keyrings);
}

bool protectedPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Whatever is secret is protected as well, so isProtected() includes all that isSecretStore()
    // reports.
    if (secretPath(path) || belowAny(path, roots().home, protectedEntries()))
        return true;
    // Matched by name in any folder, since its place differs between systems.
    if (path.endsWith(QStringLiteral("/rc.local")))
        return true;
    // The chats of this program.
    const QString &data = roots().data;
    return !data.isEmpty() && isInside(path, data);
}

bool harmlessDevice(const QString &path)
{
    static const QStringList names{
        QStringLiteral("/dev/null"),   QStringLiteral("/dev/zero"),    QStringLiteral("/dev/full"),
        QStringLiteral("/dev/random"), QStringLiteral("/dev/urandom"), QStringLiteral("/dev/tty"),
        QStringLiteral("/dev/stdin"),  QStringLiteral("/dev/stdout"),  QStringLiteral("/dev/stderr"),
    };
    // The numbered entries are matched by prefix; the trailing slash keeps the folders themselves
    // out.
    return names.contains(path) || path.startsWith(QStringLiteral("/dev/fd/")) ||
           path.startsWith(QStringLiteral("/dev/pts/"));
}

// `path` when it exists, and where it leads when it is a link.
void addIfExists(QStringList &out, const QString &path)
{
    struct stat info {};
    // lstat looks at the link itself, so a link that leads nowhere is still listed.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    out.append(path);
    if (S_ISLNK(info.st_mode)) {
        const QString target = resolve(path);
        if (target != path)
            out.append(target);
    }
}

// `entries` below `base` that exist, a trailing "*" expanded against the folder it ends in.
void addExisting(QStringList &out, const QString &base, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (!entry.endsWith(QLatin1Char('*'))) {
            addIfExists(out, base + QLatin1Char('/') + entry);
            continue;
        }
        // For ".config/google-chrome*" the folder becomes base/.config and the prefix
        // "google-chrome". Without a slash lastIndexOf gives -1, so the folder is the base and
        // mid(0) keeps the whole stem.
        const QString stem = entry.chopped(1);
        const qsizetype slash = stem.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? base : base + QLatin1Char('/') + stem.left(slash);
        const QString prefix = stem.mid(slash + 1);
        // Hidden and System are needed for dot names and for links whose target is missing.
        const QStringList names = QDir(folder).entryList(
            {prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            addIfExists(out, folder + QLatin1Char('/') + name);
    }
}

} // namespace

QStringList existingSecretStores()
{
    QStringList out;
    addExisting(out, QDir::homePath(), secretEntries());
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        addExisting(out, dataHome, {QStringLiteral("keyrings")});
    // With the usual data home the keyring folder is found twice, once through each list.
    out.removeDuplicates();
    return out;
}

// Holds only the protected entries and the data folder. Unlike isProtected(), it leaves out the
// secret stores, so a caller that needs both has to ask for both lists.
QStringList existingProtectedPaths()
{
    QStringList out;
    addExisting(out, QDir::homePath(), protectedEntries());
    const QString data = DataPaths::defaultDataDir();
    if (!data.isEmpty())
        addIfExists(out, QDir::cleanPath(data));
    out.removeDuplicates();
    return out;
}

// Walks the path one component at a time as the kernel would, but accepts names that do not exist.
// If /home/u/link leads to /srv/d, then /home/u/link/../x becomes /srv/x, whereas cleaning the
// text alone would give /home/u/x.
QString resolve(const QString &absolute, bool followLast)
{
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done; // empty means "/"
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Applied to the part already resolved, so it leaves the link's target and not the
            // folder that holds the link.
            done = parentOf(done);
            continue;
        }
        const QString candidate = done + QLatin1Char('/') + part;
        // Without followLast only the final name stays unresolved; links in the folders before it
        // are still followed. Past the link bound the remaining names are appended as they are, so
        // the loop ends.
        if ((pending.isEmpty() && !followLast) || links > kMaxLinks) {
            done = candidate;
            continue;
        }
        const QByteArray native = QFile::encodeName(candidate);
        struct stat info {};
        // A name that is missing or cannot be examined is kept as written, which lets a file still
        // to be created be located.
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            done = candidate;
            continue;
        }
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
        // readlink neither terminates nor reports a cut: a result that fills the buffer may be
        // incomplete, so the link is left as it is.
        if (n <= 0 || n >= target.size()) {
            done = candidate;
            continue;
        }
        target.truncate(n);
        // The links of /proc/PID/fd name pipes and sockets ("pipe:[123]"), not paths.
        if (!target.startsWith('/') && target.contains(':')) {
            done = candidate;
            continue;
        }
        ++links;
        // The target's components go ahead of the rest and are resolved in turn, as they may be
        // links themselves.
        pending = QFile::decodeName(target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        // A relative target goes on from the folder that holds the link, which is what `done`
        // still names.
        if (target.startsWith('/'))
            done.clear();
    }
    return done.isEmpty() ? QStringLiteral("/") : done;
}

// Keeps both forms because each can show what the other hides: a link ~/x to ~/.ssh is secret only
// once resolved, and a ~/.ssh that leads to /srv/keys only as written.
Target locate(const QString &absolute, bool followLast)
{
    return Target{QDir::cleanPath(absolute), resolve(absolute, followLast)};
}

// Compares text, so both paths must be clean and the folder must have no slash at its end. The
// folder counts as inside itself; "/a/bc" is not inside "/a/b". The root is handled apart, because
// the character after it belongs to a name.
bool isInside(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

bool isInside(const Target &target, const QString &folder)
{
    // The folder is resolved too, so that both sides have their links followed before they are
    // compared.
    return isInside(target.resolved, resolve(QDir::cleanPath(folder)));
}

bool isSecretStore(const Target &target)
{
    return secretPath(target.lexical) || secretPath(target.resolved);
}

bool isProtected(const Target &target)
{
    return protectedPath(target.lexical) || protectedPath(target.resolved);
}

bool isHarmlessDevice(const Target &target)
{
    // /dev/stdout is usually a link, so its resolved form may no longer carry the listed name.
    return harmlessDevice(target.lexical) || harmlessDevice(target.resolved);
}

bool isDevice(const Target &target)
{
    // Comes first, since the harmless ones lie under /dev/ as well and would match the next test.
    if (isHarmlessDevice(target))
        return false;
    if (target.lexical.startsWith(QStringLiteral("/dev/")) || target.resolved.startsWith(QStringLiteral("/dev/")))
        return true;
    // Finds device nodes kept outside /dev by their type; a path that cannot be examined is no
    // device.
    struct stat info {};
    if (::stat(QFile::encodeName(target.resolved).constData(), &info) != 0)
        return false;
    return S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode);
}

// The components are those of an absolute pattern without empty parts. With orAbove a pattern that
// ends at a folder holding a place counts too: home/u then reaches home/u/.ssh. The 64 bounds the
// depth of the recursion.
bool patternMayReach(const QStringList &components, bool secretOnly, bool orAbove, bool dotGlob)
{
    for (const QStringList &place : places(secretOnly)) {
        if (reaches(components, 0, place, 0, orAbove, dotGlob, 64))
            return true;
    }
    return false;
}

// For the end of a path whose beginning is unknown: the tail is laid against each place from every
// possible start.
bool tailMayReach(const QStringList &tail, bool secretOnly, bool dotGlob)
{
    if (tail.isEmpty())
        return false;
    // The common case, a tail of plain names: only places that hold one of them can match.
    bool plain = true;
    for (const QString &t : tail)
        plain = plain && !hasWildcard(t);
    if (plain) {
        const LastNames &names = lastNames(secretOnly);
        bool any = false;
        for (const QString &t : tail) {
            any = any || names.plain.contains(t);
            for (const QString &prefix : names.prefixes)
                any = any || t.startsWith(prefix);
        }
        if (!any)
            return false;
    }
    for (const QStringList &place : places(secretOnly)) {
        for (qsizetype start = 0; start < place.size(); ++start) {
            // The tail must reach the place's own last name, not only a folder above it.
            if (tail.size() < place.size() - start)
                continue;
            bool match = true;
            for (qsizetype j = 0; j < place.size() - start && match; ++j)
                match = componentMayMatch(tail[j], place[start + j], dotGlob);
            if (match)
                return true;
        }
    }
    return false;
}

// Covers what lies directly in the home folder, anything under a dot name there, and the user's
// standard folders. So ~/notes.txt and ~/.config/a/b count, while ~/projects/a.c does not unless
// one of those folders contains it.
bool isHomeOwnFile(const Target &target)
{
    const QString home = resolve(QDir::cleanPath(QDir::homePath()));
    auto own = [&home](const QString &path) {
        if (!isInside(path, home) || path == home)
            return false;
        const QString rest = path.mid(home.size() + 1);
        if (!rest.contains(QLatin1Char('/')) || rest.startsWith(QLatin1Char('.')))
            return true;
        static const QStandardPaths::StandardLocation folders[] = {
            QStandardPaths::DesktopLocation,   QStandardPaths::DocumentsLocation,   QStandardPaths::MusicLocation,
            QStandardPaths::MoviesLocation,    QStandardPaths::PicturesLocation,    QStandardPaths::DownloadLocation,
            QStandardPaths::TemplatesLocation, QStandardPaths::PublicShareLocation,
        };
        for (const QStandardPaths::StandardLocation f : folders) {
            const QString folder = QDir::cleanPath(QStandardPaths::writableLocation(f));
            // A standard folder can be set to the home folder itself; without this test everything
            // below home would then count.
            if (!folder.isEmpty() && folder != home && isInside(path, resolve(folder)))
                return true;
        }
        return false;
    };
    return own(target.lexical) || own(target.resolved);
}

// Tells whether a path holds characters that would make it look different from what it is, such as
// a line break. Going by UTF-16 units is enough, as every character tested fits in one and
// surrogates fall outside the ranges.
bool hasControlCharacters(const QString &path)
{
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
        // Embeddings, overrides and isolates change the order in which the path is shown.
        if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c)
            return true;
    }
    return false;
}

} // namespace AgentPaths
