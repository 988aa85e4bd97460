// Chat pane figures on the offscreen platform: what one store announcement costs the GUI
// thread while an answer streams into a chat of 500 messages (1 MB), how long a switch to a
// chat of 200 messages of 2 KB takes until its first paint, and the longest single event
// while a 200 KB answer streams in. Figures only; nothing here passes or fails.
#include "store/Store.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/TranscriptView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QThread>

#include <algorithm>
#include <cstdio>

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
        const qint64 took = t.nsecsElapsed();
        m_longest = std::max(m_longest, took);
        if (took > kFrameNs)
            ++m_overFrame;
        return handled;
    }

    // One frame at 60 Hz.
    static constexpr qint64 kFrameNs = 16'000'000;

    void startTiming()
    {
        m_longest = 0;
        m_overFrame = 0;
        m_timing = true;
    }
    qint64 stopTiming()
    {
        m_timing = false;
        return m_longest;
    }
    // Events of the last timing that took longer than a frame.
    [[nodiscard]] qint64 overFrame() const { return m_overFrame; }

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
    qint64 m_overFrame = 0;
};

QString prose(int bytesWanted, int seed)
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

QList<ChatMessage> chatOf(int count, int bytesEach)
{
    QList<ChatMessage> messages;
    const QString body = prose(bytesEach, 0);
    for (int i = 0; i < count; ++i) {
        ChatMessage m(i % 2 == 0 ? Role::user : Role::assistant, body);
        if (m.role == Role::assistant)
            m.modelID = QStringLiteral("bench-model");
        messages.append(m);
    }
    return messages;
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double percentile(QList<qint64> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v.at(qsizetype(p * double(v.size() - 1)))) / 1e6;
}

void notificationCost(AppStore &store, ChatContainerViewController &pane)
{
    store.newChat();
    const QUuid chat = *store.selectedChatID();
    QList<ChatMessage> messages = chatOf(499, 2048);
    for (const ChatMessage &m : messages)
        store.appendMessage(chat, m);
    ChatMessage answer(Role::assistant, QString());
    answer.modelID = QStringLiteral("bench-model");
    store.appendMessage(chat, answer);
    store.setRunState(true, answer.id);
    pump(300);

    QList<qint64> quiet;    // announcements that rebuilt no card
    QList<qint64> rebuilt;  // announcements whose pass rebuilt the streaming card
    QList<qint64> wide;     // the same list answered as if everything had changed
    QList<qint64> paneOnly; // the pane's own pass over a narrow announcement, the store's part left out
    const QString piece = QStringLiteral("слово ");
    for (int i = 0; i < 1500; ++i) {
        const qint64 before = pane.transcript()->rowLayouts();
        QElapsedTimer t;
        t.start();
        store.appendToMessage(chat, answer.id, piece, std::nullopt);
        const qint64 cost = t.nsecsElapsed();
        (pane.transcript()->rowLayouts() == before ? quiet : rebuilt).append(cost);
        if (i % 10 == 5) {
            const qint64 rebuildsBefore = pane.transcript()->rowLayouts();
            QElapsedTimer p;
            p.start();
            pane.refresh(StoreChange::message(chat, answer.id));
            const qint64 own = p.nsecsElapsed();
            if (pane.transcript()->rowLayouts() == rebuildsBefore)
                paneOnly.append(own);
        }
        if (i % 50 == 0) {
            QElapsedTimer w;
            w.start();
            pane.refresh(StoreChange::all());
            wide.append(w.nsecsElapsed());
        }
        pump(2);
    }
    store.setRunState(false, std::nullopt);
    pump(200);
    std::printf("one announcement while streaming, chat of 500 messages (1 MB):\n");
    std::printf("  without the card's rebuild: median %.3f ms, p99 %.3f ms, max %.3f ms (%lld of %d)\n",
                percentile(quiet, 0.5), percentile(quiet, 0.99), percentile(quiet, 1.0), qlonglong(quiet.size()), 1500);
    std::printf("  with the throttled rebuild:  median %.3f ms, max %.3f ms (%lld)\n", percentile(rebuilt, 0.5),
                percentile(rebuilt, 1.0), qlonglong(rebuilt.size()));
    std::printf("  the pane's own pass (no rebuild, store left out): median %.3f ms, p99 %.3f ms (%lld)\n",
                percentile(paneOnly, 0.5), percentile(paneOnly, 0.99), qlonglong(paneOnly.size()));
    std::printf("  an announcement of everything (no narrow change): median %.3f ms, max %.3f ms\n",
                percentile(wide, 0.5), percentile(wide, 1.0));
}

void chatSwitch(AppStore &store, ChatContainerViewController &pane)
{
    store.newChat();
    const QUuid big = *store.selectedChatID();
    for (const ChatMessage &m : chatOf(200, 2048))
        store.appendMessage(big, m);
    QList<qint64> times;
    for (int round = 0; round < 5; ++round) {
        store.newChat();
        pump(100);
        QElapsedTimer t;
        t.start();
        store.setSelectedChatID(big);
        pane.repaint();
        times.append(t.nsecsElapsed());
        pump(400); // the rest of the cards, built after the first paint
    }
    std::printf("switch to a chat of 200 messages of 2 KB, until its first paint: median %.1f ms, max %.1f ms\n",
                percentile(times, 0.5), percentile(times, 1.0));
}

void longStream(TimedApplication &app, AppStore &store, ChatContainerViewController &pane)
{
    store.newChat();
    const QUuid chat = *store.selectedChatID();
    store.appendMessage(chat, ChatMessage(Role::user, QStringLiteral("Напиши длинный ответ")));
    ChatMessage answer(Role::assistant, QString());
    answer.modelID = QStringLiteral("bench-model");
    store.appendMessage(chat, answer);
    store.setRunState(true, answer.id);
    pump(200);
    const QString text = prose(200 * 1024, 3);
    QElapsedTimer wall;
    wall.start();
    app.startTiming();
    const qint64 before = pane.transcript()->rowLayouts();
    for (qsizetype at = 0; at < text.size(); at += 60) {
        store.appendToMessage(chat, answer.id, text.mid(at, 60), std::nullopt);
        pump(1);
    }
    store.setRunState(false, std::nullopt);
    pump(300);
    const qint64 longest = app.stopTiming();
    std::printf("a 200 KB answer streamed in %.1f s: longest single event %.1f ms, %lld events over 16 ms, "
                "%lld card rebuilds\n",
                double(wall.elapsed()) / 1000.0, double(longest) / 1e6, qlonglong(app.overFrame()),
                qlonglong(pane.transcript()->rowLayouts() - before));
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    StoreFixture fixture;
    auto store = fixture.open();
    ChatContainerViewController pane(*store);
    pane.resize(900, 760);
    pane.show();
    pump(100);
    // One part alone when named: notify, switch, stream.
    const QString only = app.arguments().value(1);
    if (only.isEmpty() || only == QLatin1String("notify"))
        notificationCost(*store, pane);
    if (only.isEmpty() || only == QLatin1String("switch"))
        chatSwitch(*store, pane);
    if (only.isEmpty() || only == QLatin1String("stream"))
        longStream(app, *store, pane);
    return 0;
}
