#include "DesktopSession.h"
#include "model/ModelsJson.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The real program on a real X server of its own: it starts, shows "Квендра", takes a typed
// message, streams the fake server's answer into the saved chat file, and quits with Ctrl+Q.
class TestEndToEnd final : public QObject {
    Q_OBJECT

private:
    QProcess m_xvfb;
    QProcess m_app;
    QString m_display;
    QTemporaryDir m_home;
    FakeModelServer m_server;

    [[nodiscard]] QString data() const { return m_home.path() + u"/data/Quendra"_s; }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"HOME"_s, m_home.path());
        env.insert(u"XDG_DATA_HOME"_s, m_home.path() + u"/data"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, m_home.path() + u"/config"_s);
        env.insert(u"XDG_CACHE_HOME"_s, m_home.path() + u"/cache"_s);
        // Under AddressSanitizer, strict string checks trip inside libxkbcommon-x11, which
        // copies counted, unterminated atom names with strndup while the connection opens.
        if (env.contains(u"ASAN_OPTIONS"_s)) {
            QStringList options = env.value(u"ASAN_OPTIONS"_s).split(u':', Qt::SkipEmptyParts);
            options.removeIf([](const QString &o) { return o.startsWith(u"strict_string_checks"_s); });
            env.insert(u"ASAN_OPTIONS"_s, options.join(u':'));
        }
        env.remove(u"QUENDRA_DEBUG"_s);
        return env;
    }

    // xdotool with the test's display; its standard output, trimmed.
    QByteArray xdotool(const QStringList &arguments, int timeoutMs = 20000) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(u"xdotool"_s, arguments);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return p.readAllStandardOutput().trimmed();
    }

    // The window's content begins under the menu bar; the first row 52 below (the search bar).
    static constexpr int kMenuBar = 20;
    static constexpr int kFirstRowTop = 52;

    // Starts the program and waits for its window; its X id, or empty.
    QByteArray startAndFindWindow()
    {
        m_app.setProcessEnvironment(environment());
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(QStringLiteral(QUENDRA_EXECUTABLE), {});
        if (!m_app.waitForStarted(10000))
            return {};
        const QByteArray window = xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Квендра$"_s});
        if (!window.isEmpty())
            xdotool({u"windowactivate"_s, u"--sync"_s, QString::fromLatin1(window)});
        return window;
    }

    // The client area of a window on the screen, as xwininfo gives it (xdotool's position of
    // a framed window counts the frame twice).
    static QRect clientArea(const DesktopSession &session, const QString &id)
    {
        QProcess p;
        p.setProcessEnvironment(session.environment());
        p.start(u"xwininfo"_s, {u"-id"_s, id});
        p.waitForFinished(10000);
        QHash<QByteArray, int> v;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                v.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
        }
        return {v.value("Absolute upper-left X"), v.value("Absolute upper-left Y"), v.value("Width"),
                v.value("Height")};
    }

    // The window manager's frame around a window: left, right, top, bottom; empty while unknown.
    static QList<int> frameExtents(const DesktopSession &session, const QString &id)
    {
        QProcess p;
        p.setProcessEnvironment(session.environment());
        p.start(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s});
        p.waitForFinished(10000);
        const QByteArray out = p.readAllStandardOutput();
        const qsizetype eq = out.indexOf('=');
        QList<int> values;
        for (const QByteArray &part : out.mid(eq + 1).split(','))
            values.append(part.trimmed().toInt());
        return eq > 0 && values.size() == 4 ? values : QList<int>{};
    }

    // No history: a chats file removed beside its backup is a history that the backup brings
    // back, so both go.
    void removeHistory() const
    {
        const QStringList names = QDir(data()).entryList({u"conversations.json*"_s}, QDir::Files);
        for (const QString &name : names)
            QFile::remove(data() + u'/' + name);
    }

    [[nodiscard]] QByteArray savedChats() const
    {
        QFile file(data() + u"/conversations.json"_s);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/install-deps installs them)");
        // Xvfb picks a free display and tells its number on the given descriptor.
        m_xvfb.start(u"Xvfb"_s,
                     {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x900x24"_s, u"-nolisten"_s, u"tcp"_s});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QByteArray number;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(number += m_xvfb.readAllStandardOutput()).trimmed().isEmpty() && number.endsWith('\n'), 20000);
        m_display = u":"_s + QString::fromLatin1(number.trimmed());

        m_server.setModels({u"fake-model"_s});
        m_server.setAnswer({u"Привет"_s, u", мир"_s, u" из потока"_s});
        QDir().mkpath(data());
        Provider provider{QUuid::createUuid(), u"Фейк"_s, ProviderKind::openai, m_server.url(u"/v1"_s), {}, true};
        QFile providers(data() + u"/providers.json"_s);
        QVERIFY(providers.open(QIODevice::WriteOnly));
        providers.write(ModelsJson::encodeProviders({provider}));
    }

    void cleanup()
    {
        // A failed step leaves the program running: end it before the next one.
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    void cleanupTestCase()
    {
        if (m_xvfb.state() == QProcess::Running) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished();
            }
        }
    }

    // Start, the window, a pin made with the mouse, a new chat from the keyboard, Ctrl+Q: the
    // process ends with 0 and the file holds what the user did, without the empty chats.
    void startPinNewChatQuit()
    {
        QDir().mkpath(data());
        Conversation kept;
        kept.id = QUuid::createUuid();
        kept.title = u"Сохранённый"_s;
        kept.updatedAt = kept.createdAt = QDateTime::currentDateTimeUtc().addSecs(-100);
        kept.messages.append(ChatMessage(Role::user, u"старый вопрос"_s));
        QFile chats(data() + u"/conversations.json"_s);
        QVERIFY(chats.open(QIODevice::WriteOnly));
        chats.write(ModelsJson::encodeConversations({kept}));
        chats.close();

        const QByteArray window = startAndFindWindow();
        QVERIFY(!window.isEmpty());
        QCOMPARE(QString::fromUtf8(xdotool({u"getwindowname"_s, QString::fromLatin1(window)})), u"Квендра"_s);

        // The saved chat is the second row, under this start's new chat: right click, then
        // the context menu's second item.
        const QString id = QString::fromLatin1(window);
        xdotool({u"mousemove"_s, u"--window"_s, id, u"100"_s, QString::number(kMenuBar + kFirstRowTop + 48 + 24)});
        xdotool({u"click"_s, u"3"_s});
        QTest::qWait(300);
        xdotool({u"key"_s, u"Down"_s, u"Down"_s, u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(savedChats().contains("\"pinned\": true"), 20000);

        const int before = int(ModelsJson::decodeConversations(savedChats()).value_or(QList<Conversation>{}).size());
        xdotool({u"key"_s, u"ctrl+n"_s});
        QTRY_VERIFY_WITH_TIMEOUT(
            ModelsJson::decodeConversations(savedChats()).value_or(QList<Conversation>{}).size() == before + 1, 20000);

        xdotool({u"key"_s, u"ctrl+q"_s});
        QVERIFY(m_app.waitForFinished(20000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        const QList<Conversation> saved = ModelsJson::decodeConversations(savedChats()).value_or(QList<Conversation>{});
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().title, u"Сохранённый"_s);
        QVERIFY(saved.first().pinned);
        QVERIFY(QFile::exists(m_home.path() + u"/config/Quendra/Quendra.conf"_s));
    }

    void typeSendQuit()
    {
        removeHistory();
        const QByteArray window = startAndFindWindow();
        QVERIFY(!window.isEmpty());
        // The start-up refresh gives the new chat the fake server's model.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount() >= 1, 20000);
        QTest::qWait(500);

        xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"Hello from the end-to-end test"_s});
        xdotool({u"key"_s, u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(savedChats()).contains(u"Привет, мир из потока"_s), 20000);

        xdotool({u"key"_s, u"ctrl+q"_s});
        QVERIFY(m_app.waitForFinished(20000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        const QList<Conversation> chats = ModelsJson::decodeConversations(savedChats()).value_or(QList<Conversation>{});
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats.first().messages.size(), 2);
        QCOMPARE(chats.first().messages.at(0).content, u"Hello from the end-to-end test"_s);
        QCOMPARE(chats.first().messages.at(1).content, u"Привет, мир из потока"_s);
    }

    // An answer cut by the program's end, by a crash or by a signal: what had streamed was
    // stored exactly like a finished answer, and after a restart nothing said it was cut.
    void answerCutByTheEndIsMarked_data()
    {
        QTest::addColumn<bool>("terminate");
        QTest::newRow("killed") << false;
        QTest::newRow("terminated") << true;
    }

    void answerCutByTheEndIsMarked()
    {
        QFETCH(bool, terminate);
        removeHistory();
        const int before = m_server.requestCount();
        const QByteArray window = startAndFindWindow();
        QVERIFY(!window.isEmpty());
        // The start-up refresh first; the answer to the message is the next reply.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount() > before, 20000);
        QTest::qWait(500);
        m_server.enqueue(FakeReply::openAIStreamHeldOpen({u"Первая часть"_s, u" ответа"_s}, 50));
        xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"Long question"_s});
        xdotool({u"key"_s, u"Return"_s});
        // The answer streams and never ends; the part of it reaches the file while it streams.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(savedChats()).contains(u"Первая часть ответа"_s), 20000);
        const QString cut = u"Ответ оборван: программа завершилась, не дождавшись конца ответа"_s;
        QElapsedTimer clock;
        clock.start();
        if (terminate)
            m_app.terminate();
        else
            m_app.kill();
        QVERIFY(m_app.waitForFinished(20000));
        if (terminate) {
            qInfo("the program ended %lld ms after SIGTERM", static_cast<long long>(clock.elapsed()));
            QVERIFY(clock.elapsed() < 10000);
            QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        }
        const auto answerOf = [](const QByteArray &file) -> std::optional<ChatMessage> {
            const QList<Conversation> chats = ModelsJson::decodeConversations(file).value_or(QList<Conversation>{});
            for (const Conversation &c : chats) {
                for (const ChatMessage &m : c.messages) {
                    if (m.role == Role::assistant)
                        return m;
                }
            }
            return std::nullopt;
        };
        std::optional<ChatMessage> answer = answerOf(savedChats());
        QVERIFY(answer);
        QCOMPARE(answer->content, u"Первая часть ответа"_s);
        QCOMPARE(answer->error.value_or(QString()), cut);

        // After a restart it is still the cut answer: the program reads it as such and keeps it.
        QVERIFY(!startAndFindWindow().isEmpty());
        QTest::qWait(500);
        xdotool({u"key"_s, u"ctrl+q"_s});
        QVERIFY(m_app.waitForFinished(20000));
        answer = answerOf(savedChats());
        QVERIFY(answer);
        QCOMPARE(answer->content, u"Первая часть ответа"_s);
        QCOMPARE(answer->error.value_or(QString()), cut);
    }

    // The first start on a small screen and on a large one at scale 2, framed by a window
    // manager: the window with its title bar lies on the screen, and a click where the
    // composer must be lands in it (the typed question is sent).
    void firstStartFitsTheScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("scale");
        QTest::newRow("1280x720") << u"1280x720"_s << 1;
        QTest::newRow("1920x1080 at 2x") << u"1920x1080"_s << 2;
    }

    void firstStartFitsTheScreen()
    {
        QFETCH(QString, screen);
        QFETCH(int, scale);
        if (QStandardPaths::findExecutable(u"openbox"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"xprop"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"xwininfo"_s).isEmpty())
            QSKIP("openbox, xprop and xwininfo are needed (scripts/install-deps installs them)");
        const QStringList size = screen.split(u'x');
        const QRect root(0, 0, size.value(0).toInt(), size.value(1).toInt());
        DesktopSession session;
        QVERIFY(session.start(root.size(), false));
        QProcess wm;
        wm.setProcessEnvironment(session.environment());
        wm.start(u"openbox"_s, {});
        QVERIFY(wm.waitForStarted(10000));
        const auto endWm = qScopeGuard([&] {
            session.stopApp();
            wm.terminate();
            if (!wm.waitForFinished(5000)) {
                wm.kill();
                wm.waitForFinished();
            }
        });
        // Openbox is up once it names itself on the root window, as window managers do; a
        // loaded machine may take a while to start it.
        const auto managed = [&] {
            QProcess p;
            p.setProcessEnvironment(session.environment());
            p.start(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
            return p.waitForFinished(10000) && p.readAllStandardOutput().contains("window id");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(managed(),
                                  qPrintable(u"openbox %1: %2"_s.arg(wm.state() == QProcess::Running ? u"runs"_s
                                                                                                    : u"ended"_s,
                                                                     QString::fromLocal8Bit(wm.readAllStandardError()))),
                                  60000);
        Provider provider{QUuid::createUuid(), u"Фейк"_s, ProviderKind::openai, m_server.url(u"/v1"_s), {}, true};
        session.writeFile(u"providers.json"_s, ModelsJson::encodeProviders({provider}));

        QProcessEnvironment extra;
        extra.insert(u"QT_SCALE_FACTOR"_s, QString::number(scale));
        const QByteArray window = session.startApp(QStringLiteral(QUENDRA_EXECUTABLE), extra).split('\n').value(0);
        QVERIFY(!window.isEmpty());
        const QString id = QString::fromLatin1(window);

        QList<int> frame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = frameExtents(session, id)).size() == 4, 20000);
        QVERIFY2(frame.at(2) > 0, "the window manager gave the window a title bar");
        // Qt's second fit comes once the frame is known.
        QTest::qWait(800);
        const QRect client = clientArea(session, id);
        const QRect framed = client.adjusted(-frame.at(0), -frame.at(2), frame.at(1), frame.at(3));
        QVERIFY2(root.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                       .arg(framed.x())
                                                       .arg(framed.y())
                                                       .arg(framed.width())
                                                       .arg(framed.height())));

        // Focus elsewhere first (the sidebar's search field), then a click where the composer
        // is: 16 from the window's bottom and right, 46 high, its text at the left.
        session.xdotool({u"mousemove"_s, u"--window"_s, id, QString::number(60 * scale), QString::number(70 * scale)});
        session.xdotool({u"click"_s, u"1"_s});
        // The start's chat has the fake server's model once its list came (and was saved).
        QTRY_VERIFY_WITH_TIMEOUT(!session.savedChats().isEmpty() && session.savedChats().first().modelID, 30000);
        session.xdotool({u"mousemove"_s, u"--window"_s, id, QString::number(client.width() - 200 * scale),
                         QString::number(client.height() - (16 + 23) * scale)});
        session.xdotool({u"click"_s, u"1"_s});
        // Latin letters: xdotool types others by remapping a key, which can lose the first ones.
        const QString question = u"Question from the screen "_s + screen;
        session.xdotool({u"type"_s, u"--delay"_s, u"20"_s, question});
        session.xdotool({u"key"_s, u"Return"_s});
        const auto sent = [&] {
            const QList<Conversation> chats = session.savedChats();
            return !chats.isEmpty() && !chats.first().messages.isEmpty() &&
                   chats.first().messages.first().content == question;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sent(), 20000);
        session.xdotool({u"key"_s, u"ctrl+q"_s});
        QVERIFY(session.app().waitForFinished(20000));
        QCOMPARE(session.app().exitCode(), 0);
    }

    // The application's keys work in the settings window, and closing the main window while
    // the settings are open ends the program as Ctrl+Q does: no window is left without the
    // menu and the chats.
    void closingTheMainWindowEndsTheProgram()
    {
        removeHistory();
        const QByteArray main = startAndFindWindow();
        QVERIFY(!main.isEmpty());
        xdotool({u"key"_s, u"ctrl+comma"_s});
        const QByteArray settings =
            xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Настройки$"_s});
        QVERIFY(!settings.isEmpty());

        xdotool({u"windowfocus"_s, u"--sync"_s, QString::fromLatin1(settings)});
        const auto savedCount = [this] {
            return ModelsJson::decodeConversations(savedChats()).value_or(QList<Conversation>{}).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(savedCount() >= 1, 20000);
        const qsizetype before = savedCount();
        xdotool({u"key"_s, u"ctrl+n"_s});
        QTRY_COMPARE_WITH_TIMEOUT(savedCount(), before + 1, 20000);

        xdotool({u"windowfocus"_s, u"--sync"_s, QString::fromLatin1(main)});
        xdotool({u"key"_s, u"ctrl+w"_s});
        QVERIFY(m_app.waitForFinished(20000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        // The empty chats of this run are not kept.
        QCOMPARE(savedCount(), 0);
    }
};

QUENDRA_TEST_MAIN(TestEndToEnd)
#include "tst_EndToEnd.moc"
