// What a user waits for and what the program holds: process start to the first painted main
// window, resident memory 5 s after start, one keystroke in the sidebar's search, and what a
// streamed token costs the sidebar. Each start runs in a fresh child process (offscreen), over
// a generated history; the figures are printed, never judged.
#include "model/ModelsJson.h"
#include "platform/KeyStore.h"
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
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// A "Name:  value kB" line of /proc/self/status, in MB.
double statusMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double residentMB()
{
    return statusMB("VmRSS");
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

// The child: the desktop program's start over the data folder, then the measurements.
int child(int argc, char **argv, const QString &dataDir, bool search)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName(QStringLiteral("Quendra"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quendra"));
    QApplication app(argc, argv);
    ThemeApplier theme;
    AppStore::setThemeApplier([&theme](ThemeOption o) { theme.apply(o); });
    AppStore::Options options;
    options.dataDir = dataDir;
    options.keyStore = std::make_shared<MemoryKeyStore>();
    options.startupRefresh = false;
    AppStore::configureShared(options);
    AppDelegate delegate(AppStore::shared());
    double painted = -1;
    struct FirstPaint final : QObject {
        double *at;
        explicit FirstPaint(double *target)
            : at(target)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && *at < 0)
                QTimer::singleShot(0, this, [this] { *at = msSinceProcessStart(); });
            return false;
        }
    } probe(&painted);
    delegate.applicationDidFinishLaunching();
    delegate.window()->installEventFilter(&probe);
    delegate.window()->update();
    while (painted < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("first-paint-ms %.0f\n", painted);

    // Memory once the start-up save and everything it set off have settled.
    QTimer::singleShot(5000, &app, [&] {
        std::printf("rss-mb %.1f\n", residentMB());
        std::printf("peak-mb %.1f\n", statusMB("VmHWM"));
        std::printf("written-mb %.1f\n", writtenMB());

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

int parent(const QString &self)
{
    const Dataset sets[] = {
        {"500 chats x 20 messages", 500, 20, 800, true},
        {"1000 chats x 50 long messages", 1000, 50, 1000, false},
    };
    for (const Dataset &set : sets) {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/Quendra");
        QDir().mkpath(data);
        {
            QFile f(data + QStringLiteral("/conversations.json"));
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(ModelsJson::encodeConversations(generate(set.chats, set.messages, set.chars)));
        }
        const double size = double(QFileInfo(data + QStringLiteral("/conversations.json")).size()) / 1e6;
        std::printf("\n%s (%.1f MB)\n", set.name, size);
        QList<double> paints;
        QList<double> rss;
        QList<double> peaks;
        QList<double> written;
        constexpr int kRuns = 3;
        for (int run = 0; run < kRuns; ++run) {
            // Each start gets the file as the user left it, not as the last run saved it.
            QTemporaryDir copy;
            const QString runData = copy.path() + QStringLiteral("/Quendra");
            QDir().mkpath(runData);
            QFile::copy(data + QStringLiteral("/conversations.json"), runData + QStringLiteral("/conversations.json"));
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), copy.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), copy.path() + QStringLiteral("/config"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const bool search = set.search && run == kRuns - 1;
            p.start(self, {QStringLiteral("--child"), runData, search ? QStringLiteral("search") : QString()});
            p.waitForFinished(300000);
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                if (line.startsWith("first-paint-ms "))
                    paints.append(line.mid(15).toDouble());
                else if (line.startsWith("rss-mb "))
                    rss.append(line.mid(7).toDouble());
                else if (line.startsWith("peak-mb "))
                    peaks.append(line.mid(8).toDouble());
                else if (line.startsWith("written-mb "))
                    written.append(line.mid(11).toDouble());
                else if (!line.isEmpty())
                    std::printf("  %s\n", line.constData());
            }
        }
        std::printf("  process start to first painted window: median %.0f ms (runs:", median(paints));
        for (const double v : paints)
            std::printf(" %.0f", v);
        std::printf(")\n  resident memory 5 s after start: median %.1f MB\n", median(rss));
        std::printf("  peak resident memory in the first 5 s: median %.1f MB\n", median(peaks));
        std::printf("  written in the first 5 s: median %.1f MB\n", median(written));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), argc >= 4 && QByteArray(argv[3]) == "search");
    QCoreApplication app(argc, argv);
    return parent(QCoreApplication::applicationFilePath());
}
