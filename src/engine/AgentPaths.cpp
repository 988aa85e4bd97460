#include "engine/AgentPaths.h"

#include "platform/DataPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace AgentPaths {

namespace {

constexpr int kMaxLinks = 40;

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
    const QString rest = path.mid(base.size() + 1);
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('*'))) {
            if (rest.startsWith(entry.chopped(1)))
                return true;
            continue;
        }
        if (rest == entry || rest.startsWith(entry + QLatin1Char('/')))
            return true;
    }
    return false;
}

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
    };
    return entries;
}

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
        // credentials
        QStringLiteral(".netrc"),
        QStringLiteral(".git-credentials"),
        QStringLiteral(".config/git/credentials"),
        QStringLiteral(".pgpass"),
        QStringLiteral(".aws"),
        QStringLiteral(".docker/config.json"),
        QStringLiteral(".kube"),
    };
    return entries;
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
    if (isProcessMemory(path))
        return true;
    if (belowAny(path, QDir::homePath(), secretEntries()))
        return true;
    // The keyring folder follows the data home when it is moved.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return !dataHome.isEmpty() && isInside(path, dataHome + QStringLiteral("/keyrings"));
}

bool protectedPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (secretPath(path) || belowAny(path, QDir::homePath(), protectedEntries()))
        return true;
    if (path.endsWith(QStringLiteral("/rc.local")))
        return true;
    // The chats of this program.
    const QString data = DataPaths::defaultDataDir();
    return !data.isEmpty() && isInside(path, QDir::cleanPath(data));
}

bool harmlessDevice(const QString &path)
{
    static const QStringList names{
        QStringLiteral("/dev/null"),   QStringLiteral("/dev/zero"),    QStringLiteral("/dev/full"),
        QStringLiteral("/dev/random"), QStringLiteral("/dev/urandom"), QStringLiteral("/dev/tty"),
        QStringLiteral("/dev/stdin"),  QStringLiteral("/dev/stdout"),  QStringLiteral("/dev/stderr"),
    };
    return names.contains(path) || path.startsWith(QStringLiteral("/dev/fd/")) ||
           path.startsWith(QStringLiteral("/dev/pts/"));
}

// `path` when it exists, and where it leads when it is a link.
void addIfExists(QStringList &out, const QString &path)
{
    struct stat info {};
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
        const QString stem = entry.chopped(1);
        const qsizetype slash = stem.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? base : base + QLatin1Char('/') + stem.left(slash);
        const QString prefix = stem.mid(slash + 1);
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
    out.removeDuplicates();
    return out;
}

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
            done = parentOf(done);
            continue;
        }
        const QString candidate = done + QLatin1Char('/') + part;
        if ((pending.isEmpty() && !followLast) || links > kMaxLinks) {
            done = candidate;
            continue;
        }
        const QByteArray native = QFile::encodeName(candidate);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            done = candidate;
            continue;
        }
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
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
        pending = QFile::decodeName(target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        if (target.startsWith('/'))
            done.clear();
    }
    return done.isEmpty() ? QStringLiteral("/") : done;
}

Target locate(const QString &absolute, bool followLast)
{
    return Target{QDir::cleanPath(absolute), resolve(absolute, followLast)};
}

bool isInside(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool isInside(const Target &target, const QString &folder)
{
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
    return harmlessDevice(target.lexical) || harmlessDevice(target.resolved);
}

bool isDevice(const Target &target)
{
    if (isHarmlessDevice(target))
        return false;
    if (target.lexical.startsWith(QStringLiteral("/dev/")) || target.resolved.startsWith(QStringLiteral("/dev/")))
        return true;
    struct stat info {};
    if (::stat(QFile::encodeName(target.resolved).constData(), &info) != 0)
        return false;
    return S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode);
}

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
