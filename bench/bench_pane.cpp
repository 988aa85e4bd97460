// Chat pane figures on the offscreen platform (use a Release build): for chats of 200, 2,000
// and 20,000 long messages, what a switch to the chat costs until its first paint, the
// longest event after it, leaving it, a theme switch, a new width, the memory the view keeps
// per message it does not show, and the resident memory after scrolling from the end to the
// top and back; for answers of 50, 200 and 800 KB streamed in small deltas, what one delta
// costs the GUI thread and the longest event meanwhile; and for one line without a break of
// 64 KiB and 1 MiB beside 1 MiB of words, the longest the window stands still while the answer
// is shown or streamed; and the streams again while a screen reader listens ("reader").
// Figures only; nothing here passes or fails.
#include "store/Store.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/TranscriptAccessibility.h"
#include "ui/chat/TranscriptView.h"
#include "ui/shell/ThemeApplier.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

namespace {

// Times every event the application delivers at the outermost level: the longest one is the
// longest the GUI thread was kept from drawing a frame.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || !m_timing)
            return deliver(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool handled = deliver(receiver, event);
        m_longest = std::max(m_longest, t.nsecsElapsed());
        m_busy += t.nsecsElapsed();
        if (t.nsecsElapsed() > 16'000'000 && qEnvironmentVariableIsSet("BENCH_SLOW_EVENTS"))
            std::fprintf(stderr, "slow event %d to %s: %.1f ms\n", int(event->type()),
                         receiver->metaObject()->className(), double(t.nsecsElapsed()) / 1e6);
        ++m_events;
        return handled;
    }

    void startTiming()
    {
        m_longest = 0;
        m_busy = 0;
        m_events = 0;
        m_timing = true;
    }
    qint64 stopTiming()
    {
        m_timing = false;
        return m_longest;
    }
    [[nodiscard]] qint64 events() const { return m_events; }
    // Time spent delivering events since timing started.
    [[nodiscard]] qint64 busy() const { return m_busy; }

private:
    bool deliver(QObject *receiver, QEvent *event)
    {
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }

    int m_depth = 0;
    bool m_timing = false;
    qint64 m_longest = 0;
    qint64 m_busy = 0;
    qint64 m_events = 0;
};

QString prose(qsizetype bytesWanted, int seed)
{
    static const QStringList words{QStringLiteral("модель"),    QStringLiteral("ответ"), QStringLiteral("контекст"),
                                   QStringLiteral("**жирно**"), QStringLiteral("`код`"), QStringLiteral("список"),
                                   QStringLiteral("токен"),     QStringLiteral("поток"), QStringLiteral("сервер")};
    QString text;
    qsizetype bytes = 0;
    int i = seed;
    while (bytes < bytesWanted) {
        const QString word = words.at(i % words.size()) + QLatin1Char(' ');
        text += word;
        bytes += word.toUtf8().size();
        if (++i % 40 == 0) {
            text += QStringLiteral("\n\n");
            bytes += 2;
        }
    }
    return text;
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double percentile(QList<qint64> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return ms(v.at(qsizetype(p * double(v.size() - 1))));
}

// Heap in use and resident memory, in bytes.
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

qint64 resident()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// CPU time of this thread: on a busy machine a page can wait for a core far longer than it works.
qint64 threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 timed(const std::function<void()> &run)
{
    QElapsedTimer t;
    t.start();
    run();
    return t.nsecsElapsed();
}

void setAppearance(Appearance appearance)
{
    Theme::setFixedAppearance(appearance);
    QApplication::setPalette(ThemeApplier::palette(appearance));
}

// One chat of `count` messages of about 1.8 KB each, as the pane meets it.
void longChat(TimedApplication &app, AppStore &store, ChatContainerViewController &pane, int count)
{
    store.newChat();
    const QUuid other = *store.selectedChatID();
    store.appendMessage(other, ChatMessage(Role::user, QStringLiteral("другой чат")));
    store.newChat();
    const QUuid big = *store.selectedChatID();
    QList<ChatMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatMessage m(i % 2 == 0 ? Role::user : Role::assistant, prose(1800, i));
        if (m.role == Role::assistant)
            m.modelID = QStringLiteral("bench-model");
        messages.append(std::move(m));
    }
    store.editChat(big)->messages = std::move(messages);
    store.setSelectedChatID(other);
    pump(200);
    // The store's saves (a snapshot serialised by its writer) stay out of the figures.
    const auto settle = [&] {
        store.saveNow();
        store.waitForWrites();
        pump(50);
        malloc_trim(0);
    };
    settle();
    const qint64 heapBefore = heapInUse();
    const qint64 rssBefore = resident();

    QList<qint64> switches, switchesCpu, afters, leaves, themes, widths;
    qint64 heapShown = 0;
    for (int round = 0; round < 5; ++round) {
        const qint64 cpu = threadCpu();
        switches.append(timed([&] {
            store.setSelectedChatID(big);
            pane.repaint();
        }));
        switchesCpu.append(threadCpu() - cpu);
        if (round == 0)
            heapShown = heapInUse();
        app.startTiming();
        pump(400);
        afters.append(app.stopTiming());
        themes.append(timed([&] {
            setAppearance(round % 2 == 0 ? Appearance::dark : Appearance::light);
            pane.repaint();
        }));
        pump(50);
        widths.append(timed([&] {
            pane.resize(round % 2 == 0 ? 780 : 900, 760);
            pane.repaint();
        }));
        pump(50);
        leaves.append(timed([&] {
            store.setSelectedChatID(other);
            pane.repaint();
        }));
        pump(100);
    }
    setAppearance(Appearance::light);

    // Scrolled from the end to the top a page at a time and back: the rows far behind go.
    store.setSelectedChatID(big);
    pane.repaint();
    settle();
    const qint64 rssOpen = resident();
    TranscriptView *view = pane.transcript();
    app.startTiming();
    qint64 longestPage = 0;
    qint64 longestPageCpu = 0;
    const auto page = [&](double dy) {
        const qint64 cpu = threadCpu();
        longestPage = std::max(longestPage, timed([&] {
                                   view->scrollBy(dy);
                                   view->repaint();
                               }));
        longestPageCpu = std::max(longestPageCpu, threadCpu() - cpu);
    };
    while (view->scrollY() > 0)
        page(-view->height());
    settle();
    qint64 rssTop = resident();
    while (view->scrollY() < view->maxScrollY())
        page(view->height());
    pump(100);
    const qint64 longestScrollEvent = app.stopTiming();
    settle();
    const qint64 rssAfter = resident();
    const qint64 heapAfter = heapInUse();

    std::printf("chat of %d messages of 1.8 KB (%.1f MB of text):\n", count, double(count) * 1800 / 1e6);
    std::printf(
        "  switch to it, until its first paint: median %.1f ms, max %.1f ms (this thread's CPU: median %.1f ms)\n",
        percentile(switches, 0.5), percentile(switches, 1.0), percentile(switchesCpu, 0.5));
    std::printf("  longest event in the 0.4 s after it: max %.2f ms\n", percentile(afters, 1.0));
    std::printf("  leave it: median %.2f ms, max %.2f ms\n", percentile(leaves, 0.5), percentile(leaves, 1.0));
    std::printf("  theme switch with it open: median %.2f ms, max %.2f ms\n", percentile(themes, 0.5),
                percentile(themes, 1.0));
    std::printf("  new width with it open: median %.1f ms, max %.1f ms\n", percentile(widths, 0.5),
                percentile(widths, 1.0));
    std::printf("  heap the view took to show it: %.2f MB, %.0f bytes a message\n",
                double(heapShown - heapBefore) / 1e6, double(heapShown - heapBefore) / count);
    std::printf("  scrolled end to top and back a page at a time: longest page %.1f ms (%.1f ms of this thread's CPU), "
                "longest event %.1f ms; rows built now %lld\n",
                ms(longestPage), ms(longestPageCpu), ms(longestScrollEvent), qlonglong(view->liveRowCount()));
    std::printf("  resident memory added by opening it %+.1f MB; after scrolling to the top %+.1f MB, back at the end "
                "%+.1f MB (heap %+.1f MB)\n",
                double(rssOpen - rssBefore) / 1e6, double(rssTop - rssBefore) / 1e6, double(rssAfter - rssBefore) / 1e6,
                double(heapAfter - heapBefore) / 1e6);
    store.setSelectedChatID(other);
    pump(100);
}

// An answer streamed in deltas of 10 characters at about 5,000 a second.
void streamed(TimedApplication &app, AppStore &store, ChatContainerViewController &pane, const char *name,
              const QString &text)
{
    store.newChat();
    const QUuid chat = *store.selectedChatID();
    store.appendMessage(chat, ChatMessage(Role::user, QStringLiteral("Напиши длинный ответ")));
    ChatMessage answer(Role::assistant, QString());
    answer.modelID = QStringLiteral("bench-model");
    store.appendMessage(chat, answer);
    store.setRunState(true, answer.id);
    pump(200);
    QList<qint64> deltas;
    deltas.reserve(text.size() / 10);
    app.startTiming();
    QElapsedTimer wall;
    wall.start();
    qint64 lastPump = 0;
    for (qsizetype at = 0; at < text.size(); at += 10) {
        deltas.append(timed([&] { store.appendToMessage(chat, answer.id, text.mid(at, 10), std::nullopt); }));
        // The event loop runs between deltas as it does between network reads: 5 per millisecond.
        if (deltas.size() % 5 == 0) {
            while (wall.nsecsElapsed() - lastPump < 1'000'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            lastPump = wall.nsecsElapsed();
        }
    }
    const double seconds = double(wall.elapsed()) / 1000;
    store.setRunState(false, std::nullopt);
    pump(300);
    const qint64 longest = app.stopTiming();
    qint64 appended = 0;
    for (const qint64 d : deltas)
        appended += d;
    // What the deltas cost the GUI thread in all: taking them in, and the layout and paint they led to.
    const double perDelta = double(appended + app.busy()) / 1e6 / double(deltas.size());
    std::printf("an answer of %s streamed in %lld deltas over %.1f s (%.0f a second):\n", name,
                qlonglong(deltas.size()), seconds, double(deltas.size()) / seconds);
    std::printf("  one delta taken in: median %.3f ms, p99 %.3f ms, max %.2f ms; with the layout and paint it led to "
                "%.3f ms a delta; longest event %.2f ms\n",
                percentile(deltas, 0.5), percentile(deltas, 0.99), percentile(deltas, 1.0), perDelta, ms(longest));
    // The save the answer's end called for stays out of the figures, as in the chats part: with
    // a chat of 20,000 messages in the store its writer serialises 36 MB meanwhile, which took
    // this thread from 4-8 ms to up to 22 ms for a new width (12 ms of its CPU).
    store.saveNow();
    store.waitForWrites();
    pump(50);
    // The finished answer at new widths: only the part of it in view is laid out again.
    QList<qint64> widths, widthsCpu;
    for (int round = 0; round < 6; ++round) {
        const qint64 cpu = threadCpu();
        widths.append(timed([&] {
            pane.resize(round % 2 == 0 ? 780 : 900, 760);
            pane.repaint();
        }));
        widthsCpu.append(threadCpu() - cpu);
        pump(50);
    }
    std::printf(
        "  new width with it open: median %.1f ms, max %.1f ms (this thread's CPU: median %.1f ms, max %.1f ms)\n",
        percentile(widths, 0.5), percentile(widths, 1.0), percentile(widthsCpu, 0.5), percentile(widthsCpu, 1.0));
    store.deleteChat(chat);
    pump(100);
}

} // namespace

// A finished answer in a chat of its own: opening the chat, scrolling through the answer a
// page at a time and back, and a new width; the longest event meanwhile is the longest the
// window stood still while it was shown.
void shown(TimedApplication &app, AppStore &store, ChatContainerViewController &pane, const char *name,
           const QString &text)
{
    store.newChat();
    const QUuid other = *store.selectedChatID();
    store.appendMessage(other, ChatMessage(Role::user, QStringLiteral("другой чат")));
    store.newChat();
    const QUuid chat = *store.selectedChatID();
    store.appendMessage(chat, ChatMessage(Role::user, QStringLiteral("Напиши длинный ответ")));
    ChatMessage answer(Role::assistant, text);
    answer.modelID = QStringLiteral("bench-model");
    store.appendMessage(chat, answer);
    store.setSelectedChatID(other);
    pump(200);
    store.saveNow();
    store.waitForWrites();
    pump(50);
    TranscriptView *view = pane.transcript();
    QList<qint64> opens, scrolls, widths, longest;
    for (int round = 0; round < 3; ++round) {
        app.startTiming();
        opens.append(timed([&] {
            store.setSelectedChatID(chat);
            pane.repaint();
        }));
        pump(400);
        qint64 page = 0;
        while (view->scrollY() > 0) {
            page = std::max(page, timed([&] {
                                view->scrollBy(-view->height());
                                view->repaint();
                            }));
        }
        while (view->scrollY() < view->maxScrollY()) {
            page = std::max(page, timed([&] {
                                view->scrollBy(view->height());
                                view->repaint();
                            }));
        }
        scrolls.append(page);
        widths.append(timed([&] {
            pane.resize(round % 2 == 0 ? 780 : 900, 760);
            pane.repaint();
        }));
        pump(100);
        store.setSelectedChatID(other);
        pump(100);
        longest.append(std::max({app.stopTiming(), opens.back(), page, widths.back()}));
    }
    std::printf("a finished answer of %s shown (3 rounds):\n", name);
    std::printf("  open its chat until the first paint: max %.1f ms; longest page scrolled through it: max %.1f ms; "
                "new width: max %.1f ms; longest stall: min %.1f ms, max %.1f ms\n",
                percentile(opens, 1.0), percentile(scrolls, 1.0), percentile(widths, 1.0), percentile(longest, 0.0),
                percentile(longest, 1.0));
    store.deleteChat(chat);
    store.deleteChat(other);
    pump(100);
}

// One line without a break of 64 KiB and of 1 MiB, beside 1 MiB of words.
QList<std::pair<const char *, QString>> unbrokenTexts()
{
    QString words;
    while (words.size() < 1024 * 1024)
        words += QStringLiteral("word ");
    words.truncate(1024 * 1024);
    return {{"64 KiB unbroken", QString(64 * 1024, u'a')},
            {"1 MiB unbroken", QString(1024 * 1024, u'a')},
            {"1 MiB of words", words}};
}

int main(int argc, char **argv)
{
    // One malloc arena: what the store's writer thread frees goes back when trimmed, so resident
    // memory shows what the view keeps rather than where the writer's buffers happened to lie.
    mallopt(M_ARENA_MAX, 1);
    TestEnv::isolate();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    setAppearance(Appearance::light);
    StoreFixture fixture;
    auto store = fixture.open();
    ChatContainerViewController pane(*store);
    pane.resize(900, 760);
    pane.show();
    pump(100);
    // Only the parts named (chats, stream, unbroken, reader; several joined by commas), and with chats
    // a count, only the chat of that many messages.
    const QStringList only = app.arguments().value(1).split(u',', Qt::SkipEmptyParts);
    const auto runs = [&](const char *part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    if (runs("chats")) {
        const int alone = app.arguments().value(2).toInt();
        for (const int count : {200, 2000, 20000}) {
            if (alone == 0 || alone == count)
                longChat(app, *store, pane, count);
        }
    }
    if (runs("stream")) {
        for (const int kib : {50, 200, 800})
            streamed(app, *store, pane, qPrintable(QStringLiteral("%1 KB").arg(kib)), prose(qsizetype(kib) * 1024, 3));
    }
    if (runs("unbroken")) {
        for (const auto &[name, text] : unbrokenTexts()) {
            shown(app, *store, pane, name, text);
            streamed(app, *store, pane, name, text);
        }
    }
    // The same streams while a screen reader listens: the transcript tells it the answer's
    // new text a few times a second.
    if (runs("reader")) {
        qsizetype told = 0;
        TranscriptAccessibility::setTap([&told](QAccessibleEvent *event) {
            if (event->type() == QAccessible::TextInserted || event->type() == QAccessible::TextUpdated)
                ++told;
        });
        for (const int kib : {50, 200, 800}) {
            told = 0;
            streamed(app, *store, pane, qPrintable(QStringLiteral("%1 KB, a screen reader listening").arg(kib)),
                     prose(qsizetype(kib) * 1024, 3));
            std::printf("  told to the screen reader: %lld times\n", qlonglong(told));
        }
        TranscriptAccessibility::setTap({});
    }
    return 0;
}
