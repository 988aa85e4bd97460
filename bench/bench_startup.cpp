// What a user waits for and what the program holds, over an empty, a 16 MB and a 90 MB
// generated history: process start to the first painted main window and to the history shown
// in it, peak and resident memory 5 s after start (anonymous and file-backed, the heap in use
// and kept free), the shared libraries mapped, and the chats file's load beside simdjson's own
// DOM parse of the same file in the same run, with the heap its records take; for the 16 MB
// history also a keystroke in the sidebar's search and what a streamed token costs the
// sidebar. Memory is in MiB, the file's size in MiB as well as in MB. `bench_startup 2` runs
// only the 90 MB history (0 empty, 1 the 16 MB one); `bench_startup --write DIR 2` writes it
// as DIR/conversations.json, for a look at the program over it. Each start and each load runs
// in a fresh child process (offscreen) that sets up the program as its entry does; the figures
// are printed, never judged.
#include "ProcStatus.h"
#include "engine/ChatEngine.h"
#include "model/ModelsJson.h"
#include "platform/KeyStore.h"
#include "recognition/AgentRecognizer.h"
#include "store/Store.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/ChatListModel.h"
#include "ui/shell/MainSplitViewController.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SidebarViewController.h"
#include "ui/shell/ThemeApplier.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

namespace {

// Milliseconds since this process started (its start time in /proc, against the boot clock).
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Field 22 of the file is the start time; the split starts at field 3.
    const double startTicks = fields.value(22 - 3).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// A field of /proc/self/status in MiB.
double statusMB(const char *field)
{
    const qint64 kib = statusKiB(field);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

double residentMB()
{
    return statusMB("VmRSS");
}

// A field of /proc/self/smaps_rollup in MiB: where the resident memory is.
double rollupMB(const char *field)
{
    const qint64 kib = procFieldKiB(QStringLiteral("/proc/self/smaps_rollup"), field);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

// Bytes this process has handed to write() so far (its files, and the little else it writes).
double writtenMB()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toDouble() / 1e6;
    }
    return -1;
}

// Shared libraries mapped into this process.
int mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> libraries;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && line.contains(".so"))
            libraries.insert(line.mid(slash));
    }
    return int(libraries.size());
}

QList<Conversation> generate(int chats, int messages, int messageChars)
{
    const QString phrase = QStringLiteral("Пример ответа модели про кошек, with some English and `code` — ");
    QString body;
    while (body.size() < messageChars)
        body += phrase;
    body.truncate(messageChars);
    QList<Conversation> out;
    out.reserve(chats);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int c = 0; c < chats; ++c) {
        Conversation chat;
        chat.id = QUuid::createUuid();
        chat.title = QStringLiteral("Чат номер %1").arg(c);
        chat.createdAt = now.addSecs(-c * 60);
        chat.updatedAt = chat.createdAt;
        chat.pinned = c % 50 == 0;
        chat.modelID = QStringLiteral("qwen2.5:14b");
        for (int m = 0; m < messages; ++m) {
            ChatMessage message(m % 2 ? Role::assistant : Role::user, body);
            message.createdAt = chat.createdAt;
            if (m % 2)
                message.modelID = chat.modelID;
            chat.messages.append(message);
        }
        out.append(chat);
    }
    return out;
}

struct Dataset {
    const char *name;
    int chats;
    int messages;
    int chars;
    bool search;
};

// The child: the desktop program's start over the data folder, set up as its entry sets it
// up (chat engine, recognition for the agent), then the measurements.
int child(int argc, char **argv, const QString &dataDir, bool search)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ChatEngine::install();
    QCoreApplication::setApplicationName(QStringLiteral("Quendra"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quendra"));
    QApplication app(argc, argv);
    ThemeApplier theme;
    AppStore::setThemeApplier([&theme](ThemeOption o) { theme.apply(o); });
    AppStore::setDocumentRecognizer(makeAgentRecognizer());
    AppStore::Options options;
    options.dataDir = dataDir;
    options.keyStore = std::make_shared<MemoryKeyStore>();
    options.startupRefresh = false;
    AppStore::configureShared(options);
    AppDelegate delegate(AppStore::shared());
    // The first paint of the window, and the first paint after the history is in (the same
    // one when the history was read before the window was made).
    double painted = -1;
    double historyShown = -1;
    bool historyIn = !AppStore::shared().chatsLoading();
    struct Paints final : QObject {
        std::function<void(QWidget *)> seen;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->isWidgetType())
                seen(static_cast<QWidget *>(watched));
            return false;
        }
    } probe;
    probe.seen = [&](QWidget *widget) {
        if (!delegate.window() || widget->window() != delegate.window())
            return;
        if (painted < 0)
            QTimer::singleShot(0, &app, [&] {
                if (painted < 0)
                    painted = msSinceProcessStart();
            });
        if (historyIn && historyShown < 0)
            QTimer::singleShot(0, &app, [&] {
                if (historyShown < 0)
                    historyShown = msSinceProcessStart();
            });
    };
    QObject::connect(&AppStore::shared(), &AppStore::chatsLoaded, &app, [&] { historyIn = true; });
    app.installEventFilter(&probe);
    delegate.applicationDidFinishLaunching();
    while (painted < 0 || historyShown < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    app.removeEventFilter(&probe);
    std::printf("first-paint-ms %.0f\n", painted);
    std::printf("history-ms %.0f\n", historyShown);

    // Memory 5 s after the process started, once what the start set off has settled.
    QTimer::singleShot(int(std::max(0.0, 5000 - msSinceProcessStart())), &app, [&] {
        std::printf("rss-mb %.1f\n", residentMB());
        std::printf("peak-mb %.1f\n", statusMB("VmHWM"));
        std::printf("rss-anon-mb %.1f\n", rollupMB("Anonymous"));
        std::printf("rss-file-mb %.1f\n", statusMB("RssFile"));
        const struct mallinfo2 heap = mallinfo2();
        std::printf("heap-used-mb %.1f\n", double(heap.uordblks + heap.hblkhd) / 1048576.0);
        std::printf("heap-free-mb %.1f\n", double(heap.fordblks) / 1048576.0);
        std::printf("written-mb %.1f\n", writtenMB());
        std::printf("libraries %d\n", mappedLibraries());

        app.quit();
    });
    app.exec();

    if (search) {
        SidebarViewController *sidebar = delegate.window()->splitView()->sidebar();
        QLineEdit *field = sidebar->searchField();
        const auto keystroke = [&](const QString &text) {
            QElapsedTimer clock;
            clock.start();
            field->setText(text);
            QCoreApplication::processEvents();
            return double(clock.nsecsElapsed()) / 1e6;
        };
        QList<double> typing;
        for (const QString &text : {QStringLiteral("к"), QStringLiteral("ко"), QStringLiteral("кош"),
                                    QStringLiteral("кошк"), QStringLiteral("кошка"), QStringLiteral("кошкаж")})
            typing.append(keystroke(text));
        field->clear();
        QCoreApplication::processEvents();
        const double miss = keystroke(QStringLiteral("нет такого слова"));
        field->clear();
        QCoreApplication::processEvents();
        const double upper = keystroke(QStringLiteral("ЧАТ НОМЕР 49"));
        std::printf("search-typing-ms");
        for (const double t : typing)
            std::printf(" %.2f", t);
        std::printf("\n");
        std::printf("search-miss-ms %.2f\n", miss);
        std::printf("search-upper-ms %.2f\n", upper);
        field->clear();
        QCoreApplication::processEvents();

        // A streamed token: what the sidebar does for one precise change and for a whole one.
        AppStore &store = AppStore::shared();
        ChatListModel *model = sidebar->model();
        const QUuid chat = store.conversations().at(3).id;
        const QUuid message = store.conversations().at(3).messages.last().id;
        const auto perToken = [&](const StoreChange &change) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < 200; ++i) {
                store.editChat(chat)->messages.last().content += QStringLiteral(" слово");
                model->sync(change);
            }
            return double(clock.nsecsElapsed()) / 1e3 / 200.0;
        };
        std::printf("token-precise-us %.1f\n", perToken(StoreChange::message(chat, message)));
        std::printf("token-whole-us %.1f\n", perToken(StoreChange::all()));
        field->setText(QStringLiteral("кошк"));
        std::printf("token-whole-searching-us %.1f\n", perToken(StoreChange::all()));
        std::printf("token-precise-searching-us %.1f\n", perToken(StoreChange::message(chat, message)));
    }
    AppStore::setThemeApplier({});
    return 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

// A figure by line prefix, every run of it.
struct Figures {
    QHash<QByteArray, QList<double>> values;

    void take(const QByteArray &output)
    {
        for (const QByteArray &line : output.split('\n')) {
            const qsizetype space = line.indexOf(' ');
            bool number = false;
            const double value = line.mid(space + 1).toDouble(&number);
            if (space > 0 && number)
                values[line.left(space)].append(value);
            else if (!line.isEmpty())
                std::printf("  %s\n", line.constData());
        }
    }

    void print(const char *label, const QByteArray &key, const char *unit) const
    {
        const QList<double> runs = values.value(key);
        std::printf("  %-44s median %7.1f %s (runs:", label, median(runs), unit);
        for (const double v : runs)
            std::printf(" %.1f", v);
        std::printf(")\n");
    }
};

QByteArray runChild(const QString &self, const QStringList &arguments, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, arguments);
    p.waitForFinished(300000);
    return p.readAllStandardOutput();
}

// Our reader, in a process of its own: the file mapped and decoded into the records.
int loadChild(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    const ModelsJson::ChatFileRead read = ModelsJson::readConversationsFile(path);
    std::printf("load-ms %.1f\n", double(clock.nsecsElapsed()) / 1e6);
    std::printf("load-peak-mb %.1f\n", statusMB("VmHWM"));
    std::printf("load-chats %lld\n", read.file.chats ? static_cast<long long>(read.file.chats->size()) : -1LL);
    // What the records hold: the heap they take, and of it their texts' own characters.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("load-heap-mb %.1f\n", double(heap.uordblks + heap.hblkhd) / 1048576.0);
    std::printf("load-heap-free-mb %.1f\n", double(heap.fordblks) / 1048576.0);
    double texts = 0;
    qsizetype messages = 0;
    const auto add = [&texts](const QString &text) { texts += double(text.size()) * 2; };
    for (const Conversation &c : read.file.chats.value_or(QList<Conversation>())) {
        add(c.title);
        for (const ChatMessage &m : c.messages) {
            ++messages;
            add(m.content);
            add(m.reasoning.value_or(QString()));
            add(m.modelID.value_or(QString()));
            add(m.error.value_or(QString()));
            for (const SearchSource &s : m.sources.value_or(QList<SearchSource>())) {
                add(s.title);
                add(s.url);
                add(s.snippet);
            }
            for (const ToolCall &t : m.toolCalls.value_or(QList<ToolCall>())) {
                add(t.arguments);
                add(t.result.value_or(QString()));
            }
            for (const QString &a : m.attachments.value_or(QStringList()))
                add(a);
        }
    }
    std::printf("load-texts-mb %.1f\n", texts / 1048576.0);
    std::printf("load-messages %lld\n", static_cast<long long>(messages));
    return 0;
}

// simdjson's own DOM parse of the same file (its fastest kernel for this processor), in a
// process of its own: the yardstick of the load.
int domChild(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const simdjson::error_code error = parser.load(QFile::encodeName(path).toStdString()).get(root);
    std::printf("dom-ms %.1f\n", double(clock.nsecsElapsed()) / 1e6);
    std::printf("dom-peak-mb %.1f\n", statusMB("VmHWM"));
    std::printf("dom-chats %lld\n", error || !root.is_array() ? -1LL : static_cast<long long>(root.get_array().size()));
    return 0;
}

constexpr Dataset kSets[] = {
    {"empty (first start)", 0, 0, 0, false},
    {"500 chats x 20 messages", 500, 20, 930, true},
    {"1000 chats x 50 long messages", 1000, 50, 1080, false},
};

// The generated history of a set (1 is the 16 MB one, 2 the 90 MB one) as the chats file of
// the data folder `dataDir`, for a look at the real program over it.
int writeHistory(const QString &dataDir, int set)
{
    if (set < 1 || set > 2 || !QDir().mkpath(dataDir))
        return 1;
    QFile f(dataDir + QStringLiteral("/conversations.json"));
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    const Dataset &d = kSets[set];
    f.write(ModelsJson::encodeConversations(generate(d.chats, d.messages, d.chars)));
    std::printf("%s: %.1f MB\n", qPrintable(f.fileName()), double(f.size()) / 1e6);
    return 0;
}

// `only` lists the sets to run (0 empty, 1 16 MB, 2 90 MB); empty runs them all.
int parent(const QString &self, const QList<int> &only)
{
    std::printf("simdjson kernel for the DOM yardstick: %s\n", simdjson::get_active_implementation()->name().c_str());
    for (int index = 0; index < int(std::size(kSets)); ++index) {
        if (!only.isEmpty() && !only.contains(index))
            continue;
        const Dataset &set = kSets[index];
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/Quendra");
        const QString chats = data + QStringLiteral("/conversations.json");
        QDir().mkpath(data);
        if (set.chats > 0) {
            QFile f(chats);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(ModelsJson::encodeConversations(generate(set.chats, set.messages, set.chars)));
        }
        const double fileSize = double(QFileInfo(chats).size());
        std::printf("\n%s (%.1f MB, %.1f MiB)\n", set.name, fileSize / 1e6, fileSize / 1048576.0);
        Figures figures;
        constexpr int kRuns = 3;
        for (int run = 0; run < kRuns; ++run) {
            // Each start gets the file as the user left it, not as the last run saved it.
            QTemporaryDir copy;
            const QString runData = copy.path() + QStringLiteral("/Quendra");
            QDir().mkpath(runData);
            if (set.chats > 0)
                QFile::copy(chats, runData + QStringLiteral("/conversations.json"));
            const bool search = set.search && run == kRuns - 1;
            figures.take(runChild(self,
                                  {QStringLiteral("--child"), runData, search ? QStringLiteral("search") : QString()},
                                  copy.path()));
            if (set.chats > 0) {
                figures.take(runChild(self, {QStringLiteral("--load"), chats}, copy.path()));
                figures.take(runChild(self, {QStringLiteral("--dom"), chats}, copy.path()));
            }
        }
        struct Line {
            const char *label;
            const char *key;
            const char *unit;
        };
        static constexpr Line kStart[] = {
            {"process start to first painted window:", "first-paint-ms", "ms"},
            {"process start to history shown:", "history-ms", "ms"},
            {"peak resident memory in the first 5 s:", "peak-mb", "MiB"},
            {"resident memory 5 s after start:", "rss-mb", "MiB"},
            {"  of it anonymous:", "rss-anon-mb", "MiB"},
            {"  of it mapped files:", "rss-file-mb", "MiB"},
            {"  heap in use then:", "heap-used-mb", "MiB"},
            {"  heap free but kept then:", "heap-free-mb", "MiB"},
            {"shared libraries mapped:", "libraries", ""},
            {"written in the first 5 s:", "written-mb", "MB"},
        };
        static constexpr Line kLoad[] = {
            {"chats file load (fresh process):", "load-ms", "ms"},
            {"simdjson DOM parse of it (fresh process):", "dom-ms", "ms"},
            {"peak resident memory of the load:", "load-peak-mb", "MiB"},
            {"peak resident memory of the DOM parse:", "dom-peak-mb", "MiB"},
            {"heap the records take after the load:", "load-heap-mb", "MiB"},
            {"  of it their texts' characters (UTF-16):", "load-texts-mb", "MiB"},
            {"heap free but kept after the load:", "load-heap-free-mb", "MiB"},
        };
        for (const Line &line : kStart)
            figures.print(line.label, line.key, line.unit);
        for (auto it = figures.values.cbegin(); it != figures.values.cend(); ++it) {
            if (it.key().startsWith("search-") || it.key().startsWith("token-"))
                figures.print(it.key().constData(), it.key(), it.key().endsWith("-us") ? "us" : "ms");
        }
        if (set.chats > 0) {
            for (const Line &line : kLoad)
                figures.print(line.label, line.key, line.unit);
            const double ratio = median(figures.values.value("load-ms")) / median(figures.values.value("dom-ms"));
            std::printf("  %-44s %.2f\n", "load / DOM parse:", ratio);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), argc >= 4 && QByteArray(argv[3]) == "search");
    if (argc >= 3 && QByteArray(argv[1]) == "--load")
        return loadChild(QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && QByteArray(argv[1]) == "--dom")
        return domChild(QString::fromLocal8Bit(argv[2]));
    if (argc >= 4 && QByteArray(argv[1]) == "--write")
        return writeHistory(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    QCoreApplication app(argc, argv);
    QList<int> only;
    for (int i = 1; i < argc; ++i)
        only.append(QByteArray(argv[i]).toInt());
    return parent(QCoreApplication::applicationFilePath(), only);
}
