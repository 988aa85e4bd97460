#include "e2e/DesktopSession.h"
#include "model/ModelsJson.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

using namespace Qt::StringLiterals;

// The real program driven by the keyboard alone, on its own X server: from the composer into
// the transcript and through its rows' actions. A message is copied (and pasted back into the
// composer, which proves it), a question is edited and saved with Return, and messages are
// deleted, one of them after the question the program asks.
class TestKeyboardWalk final : public QObject {
    Q_OBJECT

private:
    FakeModelServer m_server;

    static QStringList contents(const QList<Conversation> &chats)
    {
        QStringList out;
        for (const Conversation &c : chats) {
            if (c.messages.isEmpty())
                continue;
            for (const ChatMessage &m : c.messages)
                out.append(m.content);
        }
        return out;
    }

private Q_SLOTS:
    // Typed texts are ASCII: xdotool types other letters by remapping a key for each, which a
    // slow program (under the sanitizers) can read after the next remapping.
    void initTestCase()
    {
        if (!DesktopSession::available())
            QSKIP("Xvfb and xdotool are needed (scripts/install-deps installs them)");
        m_server.setModels({u"fake-model"_s});
        m_server.setAnswer({u"Привет"_s, u", мир"_s});
    }

    void copyEditDeleteByKeys()
    {
        DesktopSession s;
        QVERIFY(s.start(QSize(1280, 900), false));
        Provider provider{QUuid::createUuid(), u"Фейк"_s, ProviderKind::openai, m_server.url(u"/v1"_s), {}, true};
        s.writeFile(u"providers.json"_s, ModelsJson::encodeProviders({provider}));
        QVERIFY(!s.startApp(QStringLiteral(QUENDRA_EXECUTABLE)).isEmpty());
        // The start-up refresh gives the new chat the fake server's model.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount() >= 1, 20000);
        QTest::qWait(500);

        // The composer has the keyboard: a question and its answer.
        s.xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"First question"_s});
        s.keys({u"Return"_s});
        QTRY_COMPARE_WITH_TIMEOUT(contents(s.savedChats()), (QStringList{u"First question"_s, u"Привет, мир"_s}),
                                  20000);

        // Copy: Shift+Tab into the list marks its last part (the answer's delete button);
        // Up twice is the answer's copy button; Return copies. Tab back to the composer,
        // Ctrl+V and Return send what was copied.
        s.keys({u"shift+Tab"_s, u"Up"_s, u"Up"_s, u"Return"_s});
        s.keys({u"Tab"_s, u"ctrl+v"_s, u"Return"_s});
        QTRY_COMPARE_WITH_TIMEOUT(
            contents(s.savedChats()),
            (QStringList{u"First question"_s, u"Привет, мир"_s, u"Привет, мир"_s, u"Привет, мир"_s}), 20000);

        // Edit: Shift+Tab comes back to the mark, still on the first answer's copy button;
        // Down passes its delete button and the pasted question's copy button to its edit
        // button; Return opens the editor with the keyboard in it; the new text is saved,
        // and a new answer asked for, with Return.
        QTest::qWait(1000);
        s.keys({u"shift+Tab"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
        s.keys({u"ctrl+a"_s});
        s.xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"Edited question"_s});
        s.keys({u"Return"_s});
        QTRY_COMPARE_WITH_TIMEOUT(
            contents(s.savedChats()),
            (QStringList{u"First question"_s, u"Привет, мир"_s, u"Edited question"_s, u"Привет, мир"_s}), 20000);
        QTest::qWait(1000);

        // Delete: the keyboard went back to the composer; Shift+Tab comes back to the edit
        // button; Down passes the question's delete button and the new answer's copy and
        // regenerate buttons to its delete button; Return deletes it (an answer goes alone).
        s.keys({u"shift+Tab"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
        QTRY_COMPARE_WITH_TIMEOUT(contents(s.savedChats()),
                                  (QStringList{u"First question"_s, u"Привет, мир"_s, u"Edited question"_s}), 20000);
        // The mark went to the part above, the question's delete button. Up passes its edit and
        // copy buttons and the answer's delete and copy buttons to the first question's delete
        // button, which takes everything below with it: the program asks, Return is "Удалить".
        s.keys({u"Up"_s, u"Up"_s, u"Up"_s, u"Up"_s, u"Up"_s, u"Return"_s}, 300);
        s.keys({u"Return"_s}, 300);
        QTRY_COMPARE_WITH_TIMEOUT(contents(s.savedChats()), QStringList{}, 20000);
    }
};

QUENDRA_TEST_MAIN(TestKeyboardWalk)
#include "tst_KeyboardWalk.moc"
