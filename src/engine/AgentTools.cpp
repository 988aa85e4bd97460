#include "engine/AgentService.h"

#include "engine/AgentPaths.h"
#include "engine/CommandRisk.h"
#include "engine/Confinement.h"
#include "engine/FileHandles.h"
#include "engine/ShellRunner.h"
#include "engine/WebSearch.h"
#include "model/Plural.h"
#include "model/Text.h"
#include "platform/AtomicFile.h"
#include "platform/CancelToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AgentService {

namespace {

// Whatever read_file takes from a file, however large the file is.
constexpr qsizetype kReadBytes = 400000;

ToolOutcome ok(QString text)
{
    return {std::move(text), ToolStatus::ok};
}

ToolOutcome failed(QString text)
{
    return {std::move(text), ToolStatus::error};
}

QJsonObject parseArguments(const QString &arguments)
{
    const QJsonDocument doc = QJsonDocument::fromJson(arguments.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString textArgument(const QJsonObject &args, const QString &key)
{
    const QJsonValue v = args.value(key);
    return v.isString() ? v.toString() : QString();
}

// A JSON number with a whole value, clamped; anything else gives the default.
qint64 integerArgument(const QJsonObject &args, const QString &key, qint64 fallback, qint64 low, qint64 high)
{
    const QJsonValue v = args.value(key);
    if (!v.isDouble())
        return std::clamp(fallback, low, high);
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return std::clamp(fallback, low, high);
    return qint64(std::clamp(d, double(low), double(high)));
}

QString errnoText(int code)
{
    const char *text = ::strerrordesc_np(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("ошибка %1").arg(code);
}

// Bytes cut at an arbitrary place may end inside a multi-byte UTF-8 character: leave that
// incomplete character out.
void dropIncompleteTail(QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, size); ++back) {
        const auto byte = uchar(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for the lead byte
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back)
            bytes.truncate(size - back);
        return;
    }
}

// Code point order: UTF-8 bytes compare in the order of the code points they encode.
bool codePointLess(const QByteArray &a, const QByteArray &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uchar(x) < uchar(y); });
}

const QString kBadPath = QStringLiteral("Недопустимый путь: в нём есть нулевой или управляющий символ.");

QString secretRefusal(const QString &path)
{
    return QStringLiteral("Доступ закрыт: ") + path +
           QStringLiteral(" — хранилище ключей и паролей (SSH, GPG, связка ключей, профили браузеров, память и "
                          "окружение процессов), агент его не читает.");
}

// A path argument made absolute ("~" and the base folder) and followed through its links.
struct ResolvedPath {
    QString path; // as the results name it
    AgentPaths::Target target;
};

std::optional<ResolvedPath> resolvePath(const QString &raw, const QString &base)
{
    if (AgentPaths::hasControlCharacters(raw))
        return std::nullopt;
    ResolvedPath r;
    r.path = expandPath(raw, base);
    if (!r.path.isEmpty())
        r.target = AgentPaths::locate(QDir::isAbsolutePath(r.path) ? r.path : QDir(base).absoluteFilePath(r.path));
    return r;
}

using FileHandles::Fd;
using FileHandles::Guard;
using FileHandles::Opened;
using FileHandles::Outcome;

// A path split into its folder and its last component.
struct Parts {
    QString folder;
    QByteArray name; // empty for the root
};

Parts split(const QString &absolute)
{
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return {QStringLiteral("/"), QFile::encodeName(absolute.mid(1))};
    return {absolute.left(slash), QFile::encodeName(absolute.mid(slash + 1))};
}

const QString kChanged = QStringLiteral("путь изменился во время работы с ним");

// The file `target` (its links resolved) opened for reading by descriptor, never through a
// link, and only when it is a regular file: nothing else is opened, so that a device or a
// FIFO is never touched. `fd` is set only on success.
struct ReadableFile {
    Fd fd;
    Outcome outcome = Outcome::failed;
    bool regular = false;
};

ReadableFile openForReading(const QString &target, bool regularOnly)
{
    ReadableFile r;
    const Parts parts = split(target);
    Opened folder = FileHandles::openFolder(parts.folder, false, Guard::secrets);
    r.outcome = folder.outcome;
    if (folder.outcome != Outcome::opened)
        return r;
    if (parts.name.isEmpty()) {
        r.fd = std::move(folder.fd);
        return r;
    }
    struct stat info {};
    if (::fstatat(folder.fd.get(), parts.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        r.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::missing : Outcome::failed;
        return r;
    }
    if (S_ISLNK(info.st_mode)) {
        r.outcome = Outcome::changed;
        return r;
    }
    r.regular = S_ISREG(info.st_mode);
    if (regularOnly && !r.regular) {
        r.outcome = Outcome::failed;
        return r;
    }
    Opened file = FileHandles::openIn(folder.fd.get(), parts.name, O_RDONLY | O_NONBLOCK | O_NOCTTY, Guard::secrets);
    r.outcome = file.outcome;
    if (file.outcome != Outcome::opened)
        return r;
    struct stat opened {};
    if (::fstat(file.fd.get(), &opened) != 0 || (regularOnly && !S_ISREG(opened.st_mode))) {
        r.outcome = Outcome::failed;
        return r;
    }
    r.fd = std::move(file.fd);
    return r;
}

QCoro::Task<ToolOutcome> runShellTool(QJsonObject args, AppSettings settings, ToolContext context)
{
    if (!settings.agentAllowShell)
        co_return failed(QStringLiteral("Выполнение команд запрещено в настройках (вкладка «Агент»)."));
    const QString command = textArgument(args, QStringLiteral("command"));
    if (command.trimmed().isEmpty())
        co_return failed(QStringLiteral("Инструмент вызван без команды."));
    const QString cwd = workDir(settings);
    // A command the judge lets run unasked runs in the sandbox; one the user approved runs
    // with the user's rights, as chosen. Without any sandbox here, a command that may write
    // asks as well.
    QFuture<bool> probing = QtConcurrent::run([] { return Confinement::available(); });
    const bool sandboxed = co_await probing;
    const CommandRisk::Verdict verdict = CommandRisk::judge(command, CommandRisk::currentContext(cwd));
    const bool ask = verdict.dangerous || (!sandboxed && verdict.mayWrite);
    ShellRunner::Rights rights = sandboxed ? ShellRunner::Rights::confined : ShellRunner::Rights::user;
    if (ask) {
        bool allowed = false;
        if (context.confirmation) {
            QCoro::Task<bool> answer = context.confirmation->confirmDangerous(command);
            allowed = co_await std::move(answer);
        }
        if (!allowed)
            co_return failed(QStringLiteral(
                "Пользователь отклонил команду как потенциально опасную. Выбери безопасную альтернативу."));
        rights = ShellRunner::Rights::user;
    }
    const int timeout = int(integerArgument(args, QStringLiteral("timeout"), 60, 5, 300));
    QCoro::Task<ShellRunner::Result> running = ShellRunner::run(command, timeout, cwd, context.cancel, rights);
    ShellRunner::Result run = co_await std::move(running);
    // What the sandbox cannot close here is said once, with the first command that runs.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        QFuture<QString> limits = QtConcurrent::run([] { return Confinement::limitation(); });
        const QString limitation = co_await limits;
        if (!limitation.isEmpty()) {
            const QString note = QStringLiteral("\n[") + limitation + QLatin1Char(']');
            run.out += note;
            run.notes += note;
        }
    }
    // The runner's notes (time limit, stop, processes ended) and the exit code survive the cut.
    QString body = run.out.chopped(run.notes.size()).trimmed();
    const QString notes = run.notes.trimmed();
    if (body.isEmpty() && notes.isEmpty())
        body = QStringLiteral("(нет вывода)");
    QString text = Text::graphemePrefix(body, 6000);
    if (!notes.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + notes;
    ToolStatus status = ToolStatus::ok;
    if (run.code != 0) {
        text += QStringLiteral("\n[код возврата %1]").arg(run.code);
        status = ToolStatus::error;
    }
    co_return ToolOutcome{text, status};
}

QCoro::Task<ToolOutcome> runWebSearch(QJsonObject args, AppSettings settings, ToolContext context)
{
    const QString query = textArgument(args, QStringLiteral("query"));
    if (query.isEmpty())
        co_return failed(QStringLiteral("Пустой поисковый запрос."));
    QList<WebSearch::Hit> hits;
    try {
        QCoro::Task<QList<WebSearch::Hit>> searching = WebSearch::search(settings.searxngURL, query, 8, context.cancel);
        hits = co_await std::move(searching);
    } catch (const WebSearch::Error &e) {
        co_return failed(QStringLiteral("Поиск недоступен (") + e.message +
                         QStringLiteral("). Проверь адрес SearXNG в настройках."));
    }
    if (hits.isEmpty())
        co_return ok(QStringLiteral("Поиск «") + query + QStringLiteral("» не дал результатов."));
    QString text = QStringLiteral("Результаты поиска «") + query + QStringLiteral("»:\n");
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const WebSearch::Hit &hit = hits[i];
        text += QStringLiteral("\n[%1] ").arg(i + 1) + hit.title + QLatin1Char('\n') + hit.url + QLatin1Char('\n') +
                Text::graphemePrefix(hit.snippet, 300) + QLatin1Char('\n');
    }
    co_return ok(text);
}

QCoro::Task<ToolOutcome> runWebFetch(QJsonObject args, ToolContext context)
{
    const QString url = textArgument(args, QStringLiteral("url"));
    if (url.isEmpty())
        co_return failed(QStringLiteral("Пустой URL."));
    QCoro::Task<std::optional<QString>> reading = WebSearch::readPage(url, 6000, context.cancel);
    const std::optional<QString> text = co_await std::move(reading);
    if (!text)
        co_return failed(QStringLiteral("Не удалось прочитать страницу: ") + url);
    co_return ok(*text);
}

QCoro::Task<ToolOutcome> runRecognition(QJsonObject args, AppSettings settings, ToolContext context)
{
    const std::optional<ResolvedPath> where =
        resolvePath(textArgument(args, QStringLiteral("path")), workDir(settings));
    if (!where)
        co_return failed(kBadPath);
    const QString &path = where->path;
    if (path.isEmpty())
        co_return failed(QStringLiteral("Файл не найден: ") + path);
    // Opened once, here: the recognizer reads this very file whatever its name leads to later.
    ReadableFile file = openForReading(where->target.resolved, false);
    if (file.outcome == Outcome::missing || file.outcome == Outcome::notFolder)
        co_return failed(QStringLiteral("Файл не найден: ") + path);
    if (AgentPaths::isSecretStore(where->target) || file.outcome == Outcome::secret)
        co_return failed(secretRefusal(path));
    if (file.outcome != Outcome::opened)
        co_return failed(QStringLiteral("Не удалось прочитать: ") + path + QStringLiteral(" (") + kChanged +
                         QLatin1Char(')'));
    if (!context.recognizer)
        co_return failed(QStringLiteral("Распознавание документов недоступно: модуль распознавания не подключён."));
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension.isEmpty() || !context.recognizer->supportedExtensions().contains(extension))
        co_return failed(
            QStringLiteral("Неподдерживаемый формат (нужен PDF или картинка png/jpg/tiff/heic/gif/bmp): ") + path);
    const RecognitionMode mode = enumFromRaw<RecognitionMode>(textArgument(args, QStringLiteral("mode")).toLower())
                                     .value_or(settings.defaultRecognitionMode);
    // The recognizer opens files by name: it gets a name of our own, in a folder of our own,
    // that leads to the descriptor opened above and keeps the file's own name for its report.
    QTemporaryDir handOver(QDir::tempPath() + QStringLiteral("/quendra-recognize-XXXXXX"));
    const QString name = QFileInfo(path).fileName();
    const QString link = handOver.filePath(name);
    const QString descriptor = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(file.fd.get());
    if (!handOver.isValid() || !QFile::link(descriptor, link))
        co_return failed(QStringLiteral("Не удалось прочитать: ") + path);
    QCoro::Task<RecognizedDocument> recognizing = context.recognizer->recognize(link, mode, settings);
    const RecognizedDocument document = co_await std::move(recognizing);
    if (document.error)
        co_return failed(QStringLiteral("Распознавание не удалось: ") + *document.error);
    co_return ok(Text::graphemePrefix(document.markdown, 60000));
}

} // namespace

ToolOutcome readFile(const QJsonObject &args, const QString &base)
{
    const std::optional<ResolvedPath> where = resolvePath(textArgument(args, QStringLiteral("path")), base);
    if (!where)
        return failed(kBadPath);
    const QString &path = where->path;
    if (path.isEmpty())
        return failed(QStringLiteral("Файл не найден: ") + path);
    // Only regular files: a FIFO or a device would block the read or never end. The file is
    // opened by descriptor and read through it, so no name swapped in may lead elsewhere.
    ReadableFile file = openForReading(where->target.resolved, true);
    if (file.outcome == Outcome::missing || file.outcome == Outcome::notFolder)
        return failed(QStringLiteral("Файл не найден: ") + path);
    if (AgentPaths::isSecretStore(where->target) || file.outcome == Outcome::secret)
        return failed(secretRefusal(path));
    const qint64 limit = integerArgument(args, QStringLiteral("max_chars"), 16000, 200, 60000);
    const QString unreadable = QStringLiteral("Не удалось прочитать: ") + path;
    if (file.outcome == Outcome::changed)
        return failed(unreadable + QStringLiteral(" (") + kChanged + QLatin1Char(')'));
    if (file.outcome != Outcome::opened)
        return failed(unreadable);
    const int fd = file.fd.get();
    // One byte more than is kept tells whether the file was cut.
    QByteArray bytes(kReadBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(unreadable);
        }
        got += n;
    }
    bytes.truncate(got);
    if (bytes.size() > kReadBytes) {
        bytes.truncate(kReadBytes);
        dropIncompleteTail(bytes);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failed(QStringLiteral("Файл не текстовый (UTF-8 не декодируется): ") + path);
    const qsizetype count = Text::graphemeCount(text);
    if (count > limit)
        return ok(Text::graphemePrefix(text, limit) + QStringLiteral("\n…(обрезано, всего ") +
                  Plural::counted(count, Plural::kCharacters) + u')');
    return ok(text);
}

WritePlan planWrite(const QJsonObject &args, const QString &base)
{
    WritePlan plan;
    const std::optional<ResolvedPath> where = resolvePath(textArgument(args, QStringLiteral("path")), base);
    if (!where) {
        plan.refusal = failed(kBadPath);
        return plan;
    }
    plan.path = where->path;
    const QString failure = QStringLiteral("Ошибка записи ") + plan.path + QStringLiteral(": ");
    if (plan.path.isEmpty()) {
        plan.refusal = failed(failure + QStringLiteral("не указан путь"));
        return plan;
    }
    // A call without text must not wipe the file; an explicit "" still writes an empty one.
    if (!args.value(QStringLiteral("content")).isString()) {
        plan.refusal =
            failed(failure + QStringLiteral("нет содержимого (аргумент content должен быть строкой), файл не изменён"));
        return plan;
    }
    // Writing through a link replaces the file it points to, not the link.
    plan.target = where->target.resolved;
    plan.targetProtected = AgentPaths::isProtected(where->target);
    plan.needsConsent =
        !AgentPaths::isInside(where->target, base) || plan.targetProtected || AgentPaths::isDevice(where->target);
    return plan;
}

QString writeQuestion(const WritePlan &plan)
{
    QString text = QStringLiteral("Записать файл ") + plan.target;
    if (plan.target != QDir::cleanPath(plan.path))
        text += QStringLiteral("\n(в запросе: ") + plan.path + QLatin1Char(')');
    return text;
}

ToolOutcome writeFile(const QJsonObject &args, const WritePlan &plan)
{
    if (plan.refusal)
        return *plan.refusal;
    const QString &path = plan.path;
    const QString &target = plan.target;
    const QString failure = QStringLiteral("Ошибка записи ") + path + QStringLiteral(": ");
    const QString changed = failure + QStringLiteral("путь изменился во время записи, файл не изменён");
    // What the user agreed to, or what was found inside the work folder, is where it goes.
    if (QDir::isAbsolutePath(path) && AgentPaths::resolve(path) != target)
        return failed(changed);
    // A start-up or credential file the user agreed to by name is that place; any other
    // target that turns out to be one by its inode was swapped in.
    const Guard guard = plan.targetProtected ? Guard::none : Guard::secretsAndProtected;
    const Parts parts = split(target);
    if (parts.name.isEmpty())
        return failed(failure + errnoText(EISDIR));
    const Opened folder = FileHandles::openFolder(parts.folder, true, guard);
    if (folder.outcome == Outcome::changed || folder.outcome == Outcome::secret || folder.outcome == Outcome::guarded)
        return failed(changed);
    if (folder.outcome != Outcome::opened)
        return failed(failure + QStringLiteral("не удалось создать папку ") + parts.folder);
    const int dir = folder.fd.get();
    unsigned mode = 0666; // narrowed by the umask, like any new file
    struct stat existing {};
    if (::fstatat(dir, parts.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode))
            return failed(changed);
        if (S_ISDIR(existing.st_mode))
            return failed(failure + errnoText(EISDIR));
        if (!S_ISREG(existing.st_mode))
            return failed(failure + QStringLiteral("это не обычный файл"));
        // The rename below replaces the name, never the file it names: a hard link to a
        // store keeps the store's file as it was.
        mode = unsigned(existing.st_mode & 07777);
    }
    const QByteArray bytes = args.value(QStringLiteral("content")).toString().toUtf8();
    QString error;
    if (!AtomicFile::writeAt(dir, parts.name, bytes, &error, mode))
        return failed(failure + error);
    return ok(QStringLiteral("Записано ") + Plural::counted(bytes.size(), Plural::kBytes) + QStringLiteral(" в ") +
              path);
}

ToolOutcome listDir(const QJsonObject &args, const QString &base)
{
    const QString raw = textArgument(args, QStringLiteral("path"));
    const std::optional<ResolvedPath> where = resolvePath(raw.isEmpty() ? QStringLiteral("~") : raw, base);
    if (!where)
        return failed(kBadPath);
    const QString &path = where->path;
    if (AgentPaths::isSecretStore(where->target))
        return failed(secretRefusal(path));
    const QString notFound = QStringLiteral("Папка не найдена: ") + path;
    const QString closed = QStringLiteral("Нет доступа к папке: ") + path;
    const Parts parts = split(where->target.resolved);
    Opened folder = FileHandles::openFolder(parts.folder, false, Guard::secrets);
    if (!parts.name.isEmpty() && folder.outcome == Outcome::opened)
        folder = FileHandles::openIn(folder.fd.get(), parts.name, O_RDONLY | O_DIRECTORY, Guard::secrets);
    switch (folder.outcome) {
    case Outcome::opened:
        break;
    case Outcome::missing:
        return failed(notFound);
    case Outcome::secret:
        return failed(secretRefusal(path));
    case Outcome::changed:
        return failed(closed + QStringLiteral(" (") + kChanged + QLatin1Char(')'));
    default:
        return failed(closed);
    }
    const int dirFd = folder.fd.get();
    const int listingFd = ::dup(dirFd);
    DIR *dir = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (!dir) {
        if (listingFd >= 0)
            ::close(listingFd);
        return failed(closed);
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(name);
    }
    ::closedir(dir);
    // Code point order of the names as shown.
    QList<QByteArray> shown;
    shown.reserve(names.size());
    for (const QByteArray &name : names)
        shown.append(QFile::decodeName(name).toUtf8());
    QList<qsizetype> order(names.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&shown](qsizetype a, qsizetype b) { return codePointLess(shown[a], shown[b]); });
    constexpr qsizetype kept = 300;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(kept, order.size()); ++i) {
        const qsizetype at = order[i];
        const QString name = QString::fromUtf8(shown[at]);
        struct stat entryInfo {};
        // Links followed, as a folder a link leads to is listed as a folder.
        const bool isFolder = ::fstatat(dirFd, names[at].constData(), &entryInfo, 0) == 0 && S_ISDIR(entryInfo.st_mode);
        lines.append(isFolder ? name + QLatin1Char('/') : name);
    }
    QString text = path + QStringLiteral(":\n") + lines.join(QLatin1Char('\n'));
    if (names.size() > kept)
        text += QStringLiteral("\n…и ещё ") + Plural::counted(names.size() - kept, Plural::kEntries);
    return ok(text);
}

QCoro::Task<ToolOutcome> execute(ToolCall call, AppSettings settings, ToolContext context)
{
    const QJsonObject args = parseArguments(call.arguments);
    const QString &name = call.name;
    // Each task is a named local: GCC 12 mishandles temporaries that live across a co_await.
    if (name == QLatin1String("shell")) {
        QCoro::Task<ToolOutcome> task = runShellTool(args, settings, context);
        co_return co_await std::move(task);
    }
    if (name == QLatin1String("web_search")) {
        QCoro::Task<ToolOutcome> task = runWebSearch(args, settings, context);
        co_return co_await std::move(task);
    }
    if (name == QLatin1String("web_fetch")) {
        QCoro::Task<ToolOutcome> task = runWebFetch(args, context);
        co_return co_await std::move(task);
    }
    if (name == QLatin1String("recognize_image")) {
        QCoro::Task<ToolOutcome> task = runRecognition(args, settings, context);
        co_return co_await std::move(task);
    }
    const QString base = workDir(settings);
    // The file tools touch the disk, which can be slow: never on the calling (GUI) thread.
    // Named futures: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    if (name == QLatin1String("write_file")) {
        QFuture<WritePlan> planning = QtConcurrent::run([args, base] { return planWrite(args, base); });
        const WritePlan plan = co_await planning;
        if (!plan.refusal && plan.needsConsent) {
            bool allowed = false;
            if (context.confirmation) {
                QCoro::Task<bool> answer = context.confirmation->confirmDangerous(writeQuestion(plan));
                allowed = co_await std::move(answer);
            }
            if (!allowed)
                co_return failed(QStringLiteral("Пользователь отклонил запись в ") + plan.path +
                                 QStringLiteral(" как потенциально опасную. Выбери безопасную альтернативу."));
        }
        QFuture<ToolOutcome> writing = QtConcurrent::run([args, plan] { return writeFile(args, plan); });
        co_return co_await writing;
    }
    ToolOutcome (*fileTool)(const QJsonObject &, const QString &) = nullptr;
    if (name == QLatin1String("read_file"))
        fileTool = readFile;
    else if (name == QLatin1String("list_dir"))
        fileTool = listDir;
    if (!fileTool)
        co_return failed(QStringLiteral("Неизвестный инструмент: ") + name);
    QFuture<ToolOutcome> future = QtConcurrent::run([fileTool, args, base] { return fileTool(args, base); });
    co_return co_await future;
}

} // namespace AgentService
