#include "model/ModelsJson.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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

    // The settings window outlives the main one: the application's keys work there, and
    // closing it, the last window, ends the program with 0.
    void settingsWindowIsTheLastOne()
    {
        removeHistory();
        const QByteArray main = startAndFindWindow();
        QVERIFY(!main.isEmpty());
        xdotool({u"key"_s, u"ctrl+comma"_s});
        const QByteArray settings =
            xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Настройки$"_s});
        QVERIFY(!settings.isEmpty());

        xdotool({u"windowfocus"_s, u"--sync"_s, QString::fromLatin1(main)});
        xdotool({u"key"_s, u"ctrl+w"_s});
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Квендра$"_s}).isEmpty(),
                                 20000);
        QTest::qWait(300);
        QCOMPARE(m_app.state(), QProcess::Running);

        xdotool({u"windowfocus"_s, u"--sync"_s, QString::fromLatin1(settings)});
        const auto savedCount = [this] {
            return ModelsJson::decodeConversations(savedChats()).value_or(QList<Conversation>{}).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(savedCount() >= 1, 20000);
        const qsizetype before = savedCount();
        xdotool({u"key"_s, u"ctrl+n"_s});
        QTRY_COMPARE_WITH_TIMEOUT(savedCount(), before + 1, 20000);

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
