#include "GatedKeyStore.h"
#include "model/ModelsJson.h"
#include "store/Store.h"
#include "support/TestEnv.h"
#include "support/Tmpfs.h"
#include "ui/shell/QuitFlow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The quit flow: files first, then the keys (awaited with a bound), a question when the
// keyring refused one, and only then the exit.
class TestQuitFlow final : public QObject {
    Q_OBJECT

private:
    struct Harness {
        QTemporaryDir root;
        std::shared_ptr<GatedKeyStore> keys = std::make_shared<GatedKeyStore>();
        std::unique_ptr<AppStore> store;
        std::unique_ptr<QuitFlow> flow;
        QStringList steps;
        std::optional<int> exitCode;

        explicit Harness(const QString &dataDir = {})
        {
            AppStore::Options options;
            options.dataDir = dataDir.isEmpty() ? root.path() + u"/Quendra"_s : dataDir;
            options.keyStore = keys;
            options.startupRefresh = false;
            store = std::make_unique<AppStore>(options);
            // A provider whose key was just typed in: it reaches the keyring only on the next save.
            Provider provider{QUuid::createUuid(),        u"Локальный"_s, ProviderKind::openai,
                              u"http://127.0.0.1:1/v1"_s, u"sk-свежий"_s, false};
            store->addProvider(provider);
            QTRY_VERIFY_WITH_TIMEOUT(store->modelsLoading().isEmpty(), 10000);
            Conversation chat;
            chat.id = QUuid::createUuid();
            chat.title = u"Сохраняемый"_s;
            chat.createdAt = chat.updatedAt = QDateTime::currentDateTimeUtc();
            chat.messages.append(ChatMessage(Role::user, u"текст"_s));
            store->editConversations().append(chat);

            QuitFlow::Hooks hooks;
            hooks.endEditing = [this] { steps.append(u"endEditing"_s); };
            hooks.saveGeometry = [this] { steps.append(u"geometry"_s); };
            hooks.exit = [this](int code) {
                steps.append(u"exit"_s);
                exitCode = code;
            };
            flow = std::make_unique<QuitFlow>(*store, hooks);
        }

        ~Harness()
        {
            // Every write waiting at the gate ends before the store goes.
            keys->gate.open();
            QTRY_VERIFY_WITH_TIMEOUT(!store->keySyncRunning(), 10000);
        }

        [[nodiscard]] QStringList savedTitles() const
        {
            QFile file(store->dataDir() + u"/conversations.json"_s);
            if (!file.open(QIODevice::ReadOnly))
                return {};
            QStringList titles;
            for (const Conversation &c :
                 ModelsJson::decodeConversations(file.readAll()).value_or(QList<Conversation>{}))
                titles.append(c.title);
            return titles;
        }
    };

    // Everything on the disk first, then no byte left on it.
    static void saveThenFill(Harness &h, Tmpfs &disk)
    {
        h.keys->gate.open();
        h.store->saveNow();
        h.store->waitForWrites();
        QTRY_VERIFY(!h.store->keySyncRunning());
        QVERIFY(disk.fill());
    }

    static QPushButton *button(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == text)
                return qobject_cast<QPushButton *>(b);
        }
        return nullptr;
    }

private Q_SLOTS:
    void waitsForTheKeysBeforeLeaving()
    {
        Harness h;
        h.flow->request(QuitFlow::Trigger::user);
        // The files are written at once, the empty new chat dropped; the key is still on its way.
        QCOMPARE(h.savedTitles(), QStringList{u"Сохраняемый"_s});
        QVERIFY(h.flow->running());
        QVERIFY(!h.exitCode);
        QTest::qWait(100);
        QVERIFY(!h.exitCode);
        QCOMPARE(h.steps, QStringList{u"endEditing"_s});

        h.keys->gate.open();
        QTRY_VERIFY(h.exitCode);
        QCOMPARE(*h.exitCode, 0);
        QCOMPARE(h.keys->entries.values(), QStringList{u"sk-свежий"_s});
        QCOMPARE(h.steps, (QStringList{u"endEditing"_s, u"geometry"_s, u"exit"_s}));
        QVERIFY(!h.flow->question());
    }

    void asksWhenTheKeyringRefused()
    {
        Harness h;
        h.keys->refuse = true;
        h.keys->gate.open();
        h.flow->request(QuitFlow::Trigger::user);
        QTRY_VERIFY(h.flow->question());
        QMessageBox *box = h.flow->question();
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->text(), u"Ключ API не сохранён в системном хранилище"_s);
        QVERIFY2(box->informativeText().contains(u"доступ запрещён"_s), qPrintable(box->informativeText()));
        QVERIFY(!box->informativeText().contains(u"sk-свежий"_s));
        QCOMPARE(box->defaultButton(), button(box, u"Отмена"_s));

        // Staying: the program goes on, and a later quit asks again.
        QSignalSpy cancelled(h.flow.get(), &QuitFlow::cancelled);
        QTest::mouseClick(button(box, u"Отмена"_s), Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!h.flow->running());
        QVERIFY(!h.exitCode);

        h.flow->request(QuitFlow::Trigger::user);
        QTRY_VERIFY(h.flow->question() && h.flow->question()->isVisible());
        QTest::mouseClick(button(h.flow->question(), u"Выйти"_s), Qt::LeftButton);
        QCOMPARE(h.exitCode, std::optional(0));
    }

    // Ctrl+Q right after a provider with a key was added, with a keyring that refuses it,
    // twice (the user stays the first time): the reason the keyring gave reaches the question
    // intact, the question paints, and quitting leaves cleanly. The refusal's result was once
    // freed twice, which spoiled the heap and crashed the question's painting.
    void quitRightAfterARefusedNewKey()
    {
        Harness h;
        h.keys->refuse = true;
        h.keys->gate.open();
        const QString reason = GatedKeyStore::refusal();
        for (const QString &choice : {u"Отмена"_s, u"Выйти"_s}) {
            h.flow->request(QuitFlow::Trigger::user);
            QTRY_VERIFY(h.flow->question() && h.flow->question()->isVisible());
            QMessageBox *box = h.flow->question();
            QVERIFY2(box->informativeText().contains(reason), qPrintable(box->informativeText()));
            QVERIFY(h.store->keyringProblem().endsWith(reason));
            QVERIFY(!box->grab().isNull());
            QTest::mouseClick(button(box, choice), Qt::LeftButton);
        }
        QCOMPARE(h.keys->writes, 2);
        QCOMPARE(h.exitCode, std::optional(0));
        QCOMPARE(h.savedTitles(), QStringList{u"Сохраняемый"_s});
    }

    void keyringThatNeverAnswersIsWaitedForBoundedly()
    {
        Harness h;
        h.flow->setKeyWaitMs(300);
        QElapsedTimer clock;
        clock.start();
        h.flow->request(QuitFlow::Trigger::user);
        QTRY_VERIFY(h.flow->question() && h.flow->question()->isVisible());
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(h.flow->question()->informativeText().contains(u"не ответило"_s));
        QTest::mouseClick(button(h.flow->question(), u"Выйти"_s), Qt::LeftButton);
        QCOMPARE(h.exitCode, std::optional(0));
    }

    void waitingForTheKeyringEndsWithTheStore()
    {
        // A store that goes while its keyring hangs wakes whoever waits for the keys, with
        // "gone": nothing stays suspended for the rest of the process.
        Harness h;
        h.store->saveNow(); // the new key goes to the keyring, which does not answer
        QVERIFY(h.store->keySyncRunning());
        std::optional<bool> answer;
        auto wait = [](AppStore &store, std::optional<bool> &out) -> QCoro::Task<void> {
            out = co_await store.keysSaved();
        };
        auto waiting = wait(*h.store, answer);
        QVERIFY(!answer);
        h.flow.reset();
        h.store.reset();
        QTRY_COMPARE(answer, std::optional(false));
        h.keys->gate.open();
        // The harness's own teardown needs a store.
        AppStore::Options options;
        options.dataDir = h.root.path() + u"/Quendra"_s;
        options.keyStore = h.keys;
        options.startupRefresh = false;
        h.store = std::make_unique<AppStore>(options);
    }

    void signalWhileWaitingLeavesAtOnce()
    {
        Harness h;
        h.flow->request(QuitFlow::Trigger::user);
        QVERIFY(!h.exitCode);
        h.flow->request(QuitFlow::Trigger::user); // a second Ctrl+Q waits with the first
        QVERIFY(!h.exitCode);
        h.flow->request(QuitFlow::Trigger::signal);
        QCOMPARE(h.exitCode, std::optional(0));
        QCOMPARE(h.savedTitles(), QStringList{u"Сохраняемый"_s});
    }

    void signalDoesNotAskWhenTheKeyringRefused()
    {
        Harness h;
        h.keys->refuse = true;
        h.keys->gate.open();
        h.flow->request(QuitFlow::Trigger::signal);
        QTRY_VERIFY(h.exitCode);
        QVERIFY(!h.flow->question());
    }

    // Quitting with the data folder full exited 0 in a blink and lost what was only in memory.
    // It asks now: retry, quit losing the messages, or stay.
    void unwritableFilesAreAskedAbout_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("retry until it works") << u"retry"_s;
        QTest::newRow("quit anyway") << u"quit"_s;
        QTest::newRow("stay") << u"stay"_s;
    }

    void unwritableFilesAreAskedAbout()
    {
        QFETCH(QString, answer);
        Tmpfs disk;
        QUENDRA_REQUIRE_TMPFS(disk);
        Harness h(disk.path() + u"/Quendra"_s);
        saveThenFill(h, disk);
        QVERIFY(!QTest::currentTestFailed());
        const QUuid chat = h.store->conversations().at(1).id;
        QVERIFY(h.store->appendMessage(chat, ChatMessage(Role::assistant, QString(100000, u'о'))));
        QVERIFY(h.store->appendMessage(chat, ChatMessage(Role::user, u"ещё"_s)));

        h.flow->request(QuitFlow::Trigger::user);
        QVERIFY(!h.exitCode);
        QMessageBox *box = h.flow->question();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->text(), u"Не удалось сохранить изменения"_s);
        QVERIFY2(box->informativeText().contains(u"на диске нет места"_s), qPrintable(box->informativeText()));
        QVERIFY2(box->informativeText().contains(disk.path()), qPrintable(box->informativeText()));
        QVERIFY(button(box, u"Выйти, потеряв 2 сообщения"_s));
        QCOMPARE(box->defaultButton(), button(box, u"Повторить"_s));

        if (answer == u"retry") {
            // Still full: asked again.
            QTest::mouseClick(button(box, u"Повторить"_s), Qt::LeftButton);
            QVERIFY(!h.exitCode);
            QTRY_VERIFY(h.flow->question() && h.flow->question() != box && h.flow->question()->isVisible());
            disk.unfill();
            QTest::mouseClick(button(h.flow->question(), u"Повторить"_s), Qt::LeftButton);
            QTRY_COMPARE(h.exitCode, std::optional(0));
            QCOMPARE(h.savedTitles(), QStringList{u"Сохраняемый"_s});
            QCOMPARE(h.store->unsavedMessageCount(), 0);
        } else if (answer == u"quit") {
            QTest::mouseClick(button(box, u"Выйти, потеряв 2 сообщения"_s), Qt::LeftButton);
            QTRY_COMPARE(h.exitCode, std::optional(1));
        } else {
            QSignalSpy cancelled(h.flow.get(), &QuitFlow::cancelled);
            QTest::mouseClick(button(box, u"Отмена"_s), Qt::LeftButton);
            QCOMPARE(cancelled.count(), 1);
            QVERIFY(!h.flow->running());
            QVERIFY(!h.exitCode);
            // The disk is freed meanwhile: the next quit leaves without a question.
            disk.unfill();
            h.flow->request(QuitFlow::Trigger::user);
            QTRY_COMPARE(h.exitCode, std::optional(0));
        }
    }

    void signalWithUnwritableFilesLeavesWithAFailure()
    {
        Tmpfs disk;
        QUENDRA_REQUIRE_TMPFS(disk);
        Harness h(disk.path() + u"/Quendra"_s);
        saveThenFill(h, disk);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(h.store->appendMessage(h.store->conversations().at(1).id,
                                       ChatMessage(Role::assistant, QString(100000, u'ж'))));
        h.flow->request(QuitFlow::Trigger::signal);
        QTRY_COMPARE(h.exitCode, std::optional(1));
        QVERIFY(!h.flow->question());
    }

    void quitLosingNamesTheMessages_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << u"Выйти без сохранения"_s;
        QTest::newRow("1") << 1 << u"Выйти, потеряв 1 сообщение"_s;
        QTest::newRow("3") << 3 << u"Выйти, потеряв 3 сообщения"_s;
        QTest::newRow("5") << 5 << u"Выйти, потеряв 5 сообщений"_s;
        QTest::newRow("12") << 12 << u"Выйти, потеряв 12 сообщений"_s;
        QTest::newRow("21") << 21 << u"Выйти, потеряв 21 сообщение"_s;
        QTest::newRow("104") << 104 << u"Выйти, потеряв 104 сообщения"_s;
        QTest::newRow("111") << 111 << u"Выйти, потеряв 111 сообщений"_s;
    }

    void quitLosingNamesTheMessages()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(QuitFlow::quitLosingText(count), text);
    }

    // A keyring waiting on its own prompt (to create a collection) never answered the write:
    // only a line on stderr, and after a restart the key was silently missing. An unanswered
    // request is a keyring problem like a keyring that is not there, and goes when it answers.
    void unansweredKeyringIsReported()
    {
        QTemporaryDir root;
        auto keys = std::make_shared<GatedKeyStore>();
        AppStore::Options options;
        options.dataDir = root.path() + u"/Quendra"_s;
        options.keyStore = keys;
        options.startupRefresh = false;
        options.keyringAnswerMs = 200;
        AppStore store(options);
        QSignalSpy problems(&store, &AppStore::keyringProblemChanged);
        store.addProvider(Provider{QUuid::createUuid(), u"p"_s, ProviderKind::openai, u"http://127.0.0.1:1/v1"_s,
                                   u"sk-ключ"_s, false});
        QTRY_VERIFY_WITH_TIMEOUT(store.modelsLoading().isEmpty(), 10000);
        store.saveNow();
        QVERIFY(store.keySyncRunning());
        QVERIFY(problems.wait(3000));
        QVERIFY2(store.keyringProblem().contains(u"не отвечает"_s), qPrintable(store.keyringProblem()));
        QVERIFY(!store.keyringProblem().contains(u"sk-ключ"_s));
        keys->gate.open();
        QTRY_VERIFY(!store.keySyncRunning());
        QVERIFY(store.keyringProblem().isEmpty());
        QCOMPARE(problems.last().first().toString(), QString());
        QCOMPARE(keys->entries.values(), QStringList{u"sk-ключ"_s});
    }

    void nothingPendingLeavesAtOnce()
    {
        Harness h;
        h.keys->gate.open();
        h.flow->request(QuitFlow::Trigger::user);
        QTRY_VERIFY(h.exitCode);
        QVERIFY(h.flow->finished());
        // Once finished, nothing runs twice.
        h.flow->request(QuitFlow::Trigger::user);
        QCOMPARE(h.steps.count(u"exit"_s), 1);
    }
};

QUENDRA_TEST_GUI_MAIN(TestQuitFlow)
#include "tst_QuitFlow.moc"
