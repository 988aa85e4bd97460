#include "e2e/DesktopSession.h"
#include "model/ModelsJson.h"
#include "support/FakeModelServer.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

const QString kCode = u"print('привет')\nprint(42)"_s;

// The screen reader of tests/e2e/atspi_reader.py: orders on its standard input, one JSON
// answer a line on its standard output.
class Reader final {
public:
    bool start(const QProcessEnvironment &env)
    {
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(u"/usr/bin/python3"_s, {QStringLiteral(QUENDRA_ATSPI_READER), u"Quendra"_s});
        if (!m_p.waitForStarted(10000))
            return false;
        return next(20000).value(u"ready"_s).toBool();
    }

    ~Reader()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.write("quit\n");
        if (!m_p.waitForFinished(3000)) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }

    QJsonObject ask(const QByteArray &order, int timeoutMs = 20000)
    {
        m_p.write(order + '\n');
        return next(timeoutMs);
    }

    // The nodes under the transcript, as the reader walked them.
    QList<QJsonObject> tree()
    {
        QList<QJsonObject> nodes;
        for (const QJsonValue &v : ask("tree").value(u"nodes"_s).toArray())
            nodes.append(v.toObject());
        return nodes;
    }

    QList<QJsonObject> events()
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : ask("events").value(u"events"_s).toArray())
            out.append(v.toObject());
        return out;
    }

private:
    QJsonObject next(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_buffer.contains('\n') && timer.elapsed() < timeoutMs) {
            if (!m_p.waitForReadyRead(100) && m_p.state() == QProcess::NotRunning)
                break;
            m_buffer += m_p.readAllStandardOutput();
        }
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            return {};
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return QJsonDocument::fromJson(line).object();
    }

    QProcess m_p;
    QByteArray m_buffer;
};

QString pathOf(const QJsonObject &node)
{
    QStringList parts;
    for (const QJsonValue &v : node.value(u"path"_s).toArray())
        parts.append(QString::number(v.toInt()));
    return parts.join(u'.');
}

bool has(const QJsonObject &node, const QString &state)
{
    return node.value(u"states"_s).toArray().contains(state);
}

QRect extentsOf(const QJsonObject &node)
{
    const QJsonArray e = node.value(u"extents"_s).toArray();
    return e.size() == 4 ? QRect(e.at(0).toInt(), e.at(1).toInt(), e.at(2).toInt(), e.at(3).toInt()) : QRect();
}

QString dump(const QList<QJsonObject> &nodes)
{
    QStringList lines;
    for (const QJsonObject &n : nodes)
        lines.append(QString::fromUtf8(QJsonDocument(n).toJson(QJsonDocument::Compact)));
    return lines.join(u'\n');
}

} // namespace

// The real program on its own X server and session bus, read by a screen reader through the
// accessibility bus: the chat's rows and their parts, the code of a code block as text, the
// message editor under its row, the events of a streamed answer, and the extents at 2×.
class TestScreenReader final : public QObject {
    Q_OBJECT

private:
    FakeModelServer m_server;

    // A session with a saved chat of many rows that ends in an answer with a code block.
    void prepare(DesktopSession &s)
    {
        Provider provider{QUuid::createUuid(), u"Фейк"_s, ProviderKind::openai, m_server.url(u"/v1"_s), {}, true};
        s.writeFile(u"providers.json"_s, ModelsJson::encodeProviders({provider}));
        Conversation chat;
        chat.id = QUuid::createUuid();
        chat.title = u"Длинный разговор"_s;
        chat.modelID = u"fake-model"_s;
        chat.providerID = provider.id;
        chat.updatedAt = chat.createdAt = QDateTime::currentDateTimeUtc().addSecs(-100);
        for (int i = 0; i < 14; ++i) {
            chat.messages.append(ChatMessage(Role::user, u"Вопрос %1?"_s.arg(i)));
            chat.messages.append(ChatMessage(Role::assistant, u"Ответ %1, в нём несколько строк текста.\n\n"_s.arg(i) +
                                                                  u"Второй абзац ответа %1."_s.arg(i)));
        }
        chat.messages.append(ChatMessage(Role::user, u"Покажи код"_s));
        ChatMessage answer(Role::assistant, u"Вот код:\n\n```python\n"_s + kCode + u"\n```\n\nГотово."_s);
        answer.modelID = u"fake-model"_s;
        chat.messages.append(answer);
        s.writeFile(u"conversations.json"_s, ModelsJson::encodeConversations({chat}));
    }

    // Starts the program, its reader, and opens the saved chat (the second row of the list,
    // under the new chat of this start).
    bool open(DesktopSession &s, Reader &reader, double scale, QByteArray *windowOut = nullptr)
    {
        QProcessEnvironment extra;
        extra.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        extra.insert(u"QT_SCALE_FACTOR"_s, QString::number(scale));
        // The reader's listeners are registered before the program starts, so that the
        // program's first look at the registry finds them all: a listener registered while the
        // program is still connecting to the accessibility bus can be missed, and events of
        // that kind are then never sent.
        if (!reader.start(s.environment())) {
            qWarning("the screen reader did not start");
            return false;
        }
        const QByteArray window = s.startApp(QStringLiteral(QUENDRA_EXECUTABLE), extra);
        if (window.isEmpty()) {
            qWarning("the main window did not show");
            return false;
        }
        if (windowOut)
            *windowOut = window;
        QTest::qWait(1000);
        (void)reader.events();
        const int y = int((20 + 52 + 48 + 24) * scale);
        s.xdotool({u"mousemove"_s, u"--window"_s, QString::fromLatin1(window), QString::number(int(100 * scale)),
                   QString::number(y)});
        s.xdotool({u"click"_s, u"1"_s});
        // The chat is shown when the list is named after it.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 20000) {
            const QList<QJsonObject> nodes = reader.tree();
            if (!nodes.isEmpty() && nodes.first().value(u"name"_s).toString() == u"Переписка: Длинный разговор"_s)
                return true;
            QTest::qWait(200);
        }
        qWarning("the saved chat did not open");
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!DesktopSession::available())
            QSKIP("Xvfb and xdotool are needed (scripts/install-deps installs them)");
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty() ||
            QProcess::execute(u"/usr/bin/python3"_s, {u"-c"_s, u"import pyatspi"_s}) != 0)
            QSKIP("dbus-daemon and python3-pyatspi are needed (scripts/install-deps installs them)");
        m_server.setModels({u"fake-model"_s});
    }

    void readsTheChat()
    {
        DesktopSession s;
        QVERIFY(s.start(QSize(1280, 900), true));
        prepare(s);
        Reader reader;
        QVERIFY(open(s, reader, 1));

        // Opening the chat told a reader with a cached tree that the list changed.
        const QList<QJsonObject> switched = reader.events();
        const bool announced = std::any_of(switched.begin(), switched.end(), [](const QJsonObject &e) {
            const QString type = e.value(u"type"_s).toString();
            return e.value(u"source"_s).toObject().value(u"role"_s).toString() == u"list"_s &&
                   (type.startsWith(u"object:children-changed"_s) ||
                    type == u"object:property-change:accessible-name"_s);
        });
        QVERIFY2(announced, qPrintable(dump(switched)));

        QList<QJsonObject> nodes = reader.tree();
        QVERIFY2(!nodes.isEmpty(), "the transcript is not in the tree");
        // The code of the code block reads as text, and its copy button can be pressed.
        const auto code = std::find_if(nodes.begin(), nodes.end(),
                                       [](const QJsonObject &n) { return n.value(u"text"_s).toString() == kCode; });
        QVERIFY2(code != nodes.end(), qPrintable(dump(nodes)));
        QCOMPARE(code->value(u"name"_s).toString(), u"python"_s);
        const auto copy = std::find_if(code, nodes.end(), [](const QJsonObject &n) {
            return n.value(u"role"_s).toString() == u"push button"_s &&
                   n.value(u"name"_s).toString().startsWith(u"Копировать код"_s);
        });
        QVERIFY2(copy != nodes.end(), qPrintable(dump(nodes)));
        QVERIFY(!copy->value(u"actions"_s).toArray().isEmpty());

        // Rows far above the view are not showing; the last one is.
        QList<QJsonObject> rows;
        for (const QJsonObject &n : std::as_const(nodes)) {
            if (n.value(u"path"_s).toArray().size() == 1)
                rows.append(n);
        }
        QCOMPARE(rows.size(), 30);
        QVERIFY2(!has(rows.first(), u"showing"_s), qPrintable(dump({rows.first()})));
        QVERIFY2(has(rows.last(), u"showing"_s), qPrintable(dump({rows.last()})));

        // The message editor and its three buttons are under the row being edited.
        const QJsonObject &question = rows.at(rows.size() - 2);
        const auto edit = std::find_if(nodes.begin(), nodes.end(), [&](const QJsonObject &n) {
            return pathOf(n).startsWith(pathOf(question) + u'.') && n.value(u"name"_s).toString() == u"Редактировать"_s;
        });
        QVERIFY2(edit != nodes.end(), qPrintable(dump(nodes)));
        QVERIFY(reader.ask("press " + pathOf(*edit).toLatin1()).value(u"pressed"_s).toBool());
        QTest::qWait(500);
        nodes = reader.tree();
        QStringList under;
        bool editor = false;
        for (const QJsonObject &n : std::as_const(nodes)) {
            if (!pathOf(n).startsWith(pathOf(question) + u'.'))
                continue;
            under.append(n.value(u"name"_s).toString());
            editor = editor || (n.value(u"role"_s).toString() == u"text"_s && has(n, u"editable"_s) &&
                                n.value(u"text"_s).toString() == u"Покажи код"_s);
        }
        QVERIFY2(editor, qPrintable(dump(nodes)));
        for (const QString &button : {u"Отмена"_s, u"Сохранить"_s, u"Сохранить и заново"_s})
            QVERIFY2(under.contains(button), qPrintable(under.join(u", "_s)));
    }

    void hearsAStreamedAnswer()
    {
        DesktopSession s;
        QVERIFY(s.start(QSize(1280, 900), true));
        prepare(s);
        Reader reader;
        QVERIFY(open(s, reader, 1));
        (void)reader.events();

        QStringList pieces;
        for (int i = 0; i < 16; ++i)
            pieces.append(u"Слово%1 "_s.arg(i));
        FakeReply stream = FakeReply::openAIStream(pieces);
        for (FakeChunk &chunk : stream.chunks)
            chunk.delayMs = 200;
        // By its path: a model-list request coming late (the keyring answering slowly on a
        // loaded machine) would take a reply that is only queued.
        m_server.setRoute(u"/v1/chat/completions"_s, stream);
        const auto back = qScopeGuard([this] { m_server.clearRoute(u"/v1/chat/completions"_s); });
        const int asked = m_server.requestCount();
        QElapsedTimer timer;
        timer.start();
        s.xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"Tell me"_s});
        s.xdotool({u"key"_s, u"Return"_s});
        // The chat's request, not a model-list request that a slow keyring sent late.
        const auto answerAsked = [&] {
            const QList<FakeRequest> all = m_server.requests();
            return std::any_of(all.begin() + std::min<qsizetype>(asked, all.size()), all.end(),
                               [](const FakeRequest &r) { return r.path.endsWith(u"/chat/completions"_s); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answerAsked(), 30000);
        // Counted from the request: on a loaded machine the send itself may take a while.
        timer.restart();

        // The answer's end is the row's description changing after its text arrived.
        QList<QJsonObject> heard;
        bool arrived = false;
        bool ended = false;
        while (!ended && timer.elapsed() < 30000) {
            QTest::qWait(500);
            for (const QJsonObject &e : reader.events()) {
                heard.append(e);
                const QString type = e.value(u"type"_s).toString();
                const bool fromRow = e.value(u"source"_s).toObject().value(u"role"_s).toString() == u"list item"_s;
                arrived = arrived || (fromRow && type == u"object:text-changed:insert"_s);
                ended = ended || (arrived && fromRow && type == u"object:property-change:accessible-description"_s);
            }
        }
        const double seconds = timer.elapsed() / 1000.0;
        if (!ended) {
            // What the server was asked and what the reader finds, to tell a stream that never
            // came from events that were not sent.
            QStringList paths;
            for (const FakeRequest &r : m_server.requests())
                paths.append(QString::fromLatin1(r.method) + u' ' + r.path);
            QFAIL(qPrintable(dump(heard) + u"\nrequests: "_s + paths.join(u", "_s) + u"\ntree:\n"_s +
                             dump(reader.tree())));
        }
        // The two new rows (the question and the answer) were announced.
        const qsizetype added = std::count_if(heard.begin(), heard.end(), [](const QJsonObject &e) {
            return e.value(u"type"_s).toString() == u"object:children-changed:add"_s &&
                   e.value(u"source"_s).toObject().value(u"role"_s).toString() == u"list"_s;
        });
        QVERIFY2(added >= 2, qPrintable(dump(heard)));
        // The answer's text arrived in a few insertions a second, the whole of it in all.
        QString inserted;
        int insertions = 0;
        for (const QJsonObject &e : std::as_const(heard)) {
            if (e.value(u"type"_s).toString() == u"object:text-changed:insert"_s &&
                e.value(u"source"_s).toObject().value(u"role"_s).toString() == u"list item"_s) {
                inserted += e.value(u"data"_s).toString();
                ++insertions;
            }
        }
        QVERIFY2(insertions >= 2, qPrintable(dump(heard)));
        QVERIFY2(insertions <= int(seconds * 4) + 2, qPrintable(dump(heard)));
        QVERIFY2(inserted.simplified() == pieces.join(QString()).simplified(), qPrintable(inserted));
        // Its end: the row no longer says it is being written.
        const QList<QJsonObject> nodes = reader.tree();
        const QJsonObject last = [&] {
            QJsonObject found;
            for (const QJsonObject &n : nodes) {
                if (n.value(u"path"_s).toArray().size() == 1)
                    found = n;
            }
            return found;
        }();
        QCOMPARE(last.value(u"description"_s).toString(), QString());
        QVERIFY(!has(last, u"busy"_s));
    }

    // At twice the scale the extents are in the screen's pixels: the code block sits at twice
    // its place in the window at the normal scale.
    void extentsAtTwiceTheScale()
    {
        QRect atOne;
        QRect windowAtOne;
        QRect atTwo;
        QRect windowAtTwo;
        for (const double scale : {1.0, 2.0}) {
            DesktopSession s;
            QVERIFY(s.start(scale == 1 ? QSize(1280, 900) : QSize(2560, 1800), true));
            prepare(s);
            Reader reader;
            QByteArray window;
            QVERIFY(open(s, reader, scale, &window));
            const QList<QJsonObject> nodes = reader.tree();
            const auto code = std::find_if(nodes.begin(), nodes.end(),
                                           [](const QJsonObject &n) { return n.value(u"text"_s).toString() == kCode; });
            QVERIFY2(code != nodes.end(), qPrintable(dump(nodes)));
            (scale == 1 ? atOne : atTwo) = extentsOf(*code);
            (scale == 1 ? windowAtOne : windowAtTwo) = s.windowGeometry(window);
        }
        QVERIFY(atOne.isValid() && atTwo.isValid());
        QVERIFY2(windowAtTwo.contains(atTwo),
                 qPrintable(u"%1 %2"_s.arg(QDebug::toString(windowAtTwo), QDebug::toString(atTwo))));
        const QPoint inOne = atOne.topLeft() - windowAtOne.topLeft();
        const QPoint inTwo = atTwo.topLeft() - windowAtTwo.topLeft();
        QVERIFY2(std::abs(inTwo.x() - 2 * inOne.x()) <= 2 && std::abs(inTwo.y() - 2 * inOne.y()) <= 2,
                 qPrintable(u"%1 %2"_s.arg(QDebug::toString(inOne), QDebug::toString(inTwo))));
        QVERIFY(std::abs(atTwo.width() - 2 * atOne.width()) <= 2);
    }
};

QUENDRA_TEST_MAIN(TestScreenReader)
#include "tst_ScreenReader.moc"
