/*
 * Feeds hand-written and generated bytes to the ModelsJson readers and writers and compares
 * verdicts, records and written text for chats, providers and settings. Most checks are table
 * driven: a slot ending in _data adds the rows, and the slot of the same name runs once for each
 * of them. Chats bytes go through several readers that must agree: decodeConversations is all or
 * nothing, readConversations returns the chats that read with a count of failures,
 * readConversationsExactly is the reference, and readConversationsFile adds an outcome for the
 * disk. The slots share no state, so one can run alone or in another order.
 */
#include "model/ModelsJson.h"
#include "support/TestEnv.h"

#include <QJsonDocument>

#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace Qt::StringLiterals;

// The records' JSON forms: what is written, and which stored texts read and which fail.
class TestModels final : public QObject {
    Q_OBJECT

private:
    // The text goes in unchecked, so a row can hold a wrong type or a bad date and still form a
    // list of one chat.
    static QByteArray chatFile(const QByteArray &chatObject) { return "[" + chatObject + "]"; }
    // The message already has its required id, role, content and createdAt, so a row tests one
    // more field at a time. The extra text must be empty or start with a comma, since it lands
    // right after the createdAt value.
    static QByteArray messageIn(const QByteArray &extra)
    {
        return chatFile(R"({"messages":[{"id":"A1000000-0000-0000-0000-000000000001","role":"user","content":"x",)"
                        R"("createdAt":"2026-01-01T00:00:00Z")" +
                        extra + "}]}");
    }

private Q_SLOTS:
    // An object without keys is a valid chat: the reader supplies a fresh id, the default title
    // and both dates, and leaves the optionals absent.
    void chatObjectDefaults()
    {
        // Taken one second early, so a date stamped during the read still passes if it was cut
        // down to the whole second.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const auto chats = ModelsJson::decodeConversations("[{}]");
        QVERIFY(chats);
        QCOMPARE(chats->size(), 1);
        const Conversation &c = chats->first();
        QVERIFY(!c.id.isNull());
        QCOMPARE(c.title, u"Новый чат"_s);
        QVERIFY(c.createdAt >= before && c.updatedAt >= before);
        QVERIFY(!c.pinned && !c.agentMode && !c.modelID && !c.providerID && c.messages.isEmpty());
    }

    void chatFileReading_data()
    {
        QTest::addColumn<QByteArray>("file");
        // True when the file is a list and no chat in it fails; one bad chat is enough for false.
        QTest::addColumn<bool>("reads");

        QTest::newRow("empty list") << QByteArray("[]") << true;
        QTest::newRow("not a list") << QByteArray("{}") << false;
        QTest::newRow("not JSON") << QByteArray("[{") << false;
        // For an optional field null means the same as a missing key, while a value of another
        // type, as in the next row, fails the chat.
        QTest::newRow("pinned null") << chatFile(R"({"pinned":null})") << true;
        QTest::newRow("pinned text") << chatFile(R"({"pinned":"yes"})") << false;
        QTest::newRow("title empty") << chatFile(R"({"title":""})") << true;
        QTest::newRow("title number") << chatFile(R"({"title":5})") << false;
        // Ids read in either case, although the writer puts them out in upper case.
        QTest::newRow("id lower case") << chatFile(R"({"id":"a1000000-0000-0000-0000-00000000000f"})") << true;
        // QUuid itself parses the form with braces, so the reader has to refuse it by a check of
        // its own.
        QTest::newRow("id with braces") << chatFile(R"({"id":"{A1000000-0000-0000-0000-000000000001}"})") << false;
        QTest::newRow("id not uuid") << chatFile(R"({"id":"chat-1"})") << false;
        QTest::newRow("providerID not uuid") << chatFile(R"({"providerID":"x"})") << false;
        // A text date must name its zone, by Z or an offset; without one the moment it means would
        // depend on the machine.
        QTest::newRow("date without zone") << chatFile(R"({"createdAt":"2026-01-01T00:00:00"})") << false;
        QTest::newRow("date with space") << chatFile(R"({"createdAt":"2026-01-01 00:00:00Z"})") << false;
        QTest::newRow("date with offset") << chatFile(R"({"createdAt":"2026-01-01T03:00:00+03:00"})") << true;
        QTest::newRow("date with fraction") << chatFile(R"({"createdAt":"2026-01-01T00:00:00.123456Z"})") << true;
        QTest::newRow("date as number") << chatFile(R"({"createdAt":800000000.5})") << true;
        QTest::newRow("date as bool") << chatFile(R"({"createdAt":true})") << false;
        // The shape is right but February has no 30th day, so matching the pattern of a date is
        // not enough.
        QTest::newRow("date not a day") << chatFile(R"({"createdAt":"2026-02-30T00:00:00Z"})") << false;
        QTest::newRow("messages not list") << chatFile(R"({"messages":{}})") << false;
        QTest::newRow("message minimal") << messageIn("") << true;
        // A chat without createdAt gets the time of reading, but a message without it fails, and
        // its chat with it.
        QTest::newRow("message no createdAt")
            << chatFile(R"({"messages":[{"id":"A1000000-0000-0000-0000-000000000001","role":"user","content":"x"}]})")
            << false;
        QTest::newRow("message role tool")
            << chatFile(
                   R"({"messages":[{"id":"A1000000-0000-0000-0000-000000000001","role":"tool","content":"x","createdAt":0}]})")
            << false;
        // The field is required, so null, which counts as absent, fails here where it passed for
        // pinned.
        QTest::newRow("message content null")
            << chatFile(
                   R"({"messages":[{"id":"A1000000-0000-0000-0000-000000000001","role":"user","content":null,"createdAt":0}]})")
            << false;
        QTest::newRow("sources as text") << messageIn(R"(,"sources":"a")") << false;
        QTest::newRow("source without snippet") << messageIn(R"(,"sources":[{"title":"t","url":"u"}])") << false;
        // Null here gives absent attachments, not an empty list; messageOptionalsKeepTheirForm
        // checks that difference.
        QTest::newRow("attachments null") << messageIn(R"(,"attachments":null)") << true;
        QTest::newRow("attachment number") << messageIn(R"(,"attachments":[1])") << false;
        QTest::newRow("tokPerSec text") << messageIn(R"(,"tokPerSec":"3")") << false;
        // A call that has not finished has no result or duration yet, so both may be missing,
        // while id, name, arguments and status are needed.
        QTest::newRow("tool call without result")
            << messageIn(R"(,"toolCalls":[{"id":"c1","name":"shell","arguments":"{}","status":"ok"}])") << true;
        QTest::newRow("tool call bad status")
            << messageIn(R"(,"toolCalls":[{"id":"c1","name":"shell","arguments":"{}","status":"done"}])") << false;
        QTest::newRow("tool call without name")
            << messageIn(R"(,"toolCalls":[{"id":"c1","arguments":"{}","status":"ok"}])") << false;
        // Keys the records do not know are skipped along with their nested values, so one more key
        // does not make a file unreadable.
        QTest::newRow("unknown keys ignored") << messageIn(R"(,"future":{"a":1})") << true;
    }

    void chatFileReading()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, reads);
        // One failing chat makes this reader return nothing at all, which is the verdict the rows
        // state.
        QCOMPARE(ModelsJson::decodeConversations(file).has_value(), reads);
        // The reader through QJsonDocument gives the same verdict.
        const ModelsJson::ChatFile exact = ModelsJson::readConversationsExactly(file);
        // The exact reader keeps the good chats and counts the bad ones, so having a list is not
        // enough. For a chat whose title is 5 the list is there but failed is 1, and only both
        // conditions together match the all-or-nothing verdict.
        QCOMPARE(exact.chats.has_value() && exact.failed == 0, reads);
    }

    // Numbers written as a negative zero: the fast reader gave -0, QJsonDocument +0, where the
    // readers promise one verdict and one value. The exact reader decides.
    void negativeZeroAgrees_data()
    {
        QTest::addColumn<QByteArray>("number");
        // The spellings reach zero by different routes: a bare sign, a fraction, an exponent with
        // or without its own sign. Plain 0 is among them so that a reader that put the minus on
        // every zero would be caught too.
        for (const char *n : {"-0", "-0.0", "-0e5", "-0E-3", "-0.000", "0", "-0e0", "-0.0e+12"})
            QTest::newRow(n) << QByteArray(n);
    }

    void negativeZeroAgrees()
    {
        QFETCH(QByteArray, number);
        // The same number goes into two real fields of one message, so both are checked from a
        // single read.
        const QByteArray file = messageIn(",\"tokPerSec\":" + number + ",\"duration\":" + number);
        const ModelsJson::ChatFile fast = ModelsJson::readConversations(file);
        const ModelsJson::ChatFile exact = ModelsJson::readConversationsExactly(file);
        QVERIFY(fast.chats && exact.chats && fast.failed == 0 && exact.failed == 0);
        const ChatMessage &a = fast.chats->first().messages.first();
        const ChatMessage &b = exact.chats->first().messages.first();
        // Negative and positive zero compare equal as doubles, so the comparison of whole messages
        // below would not see a wrong sign. The sign bit has to be looked at directly.
        QCOMPARE(std::signbit(*a.tokPerSec), std::signbit(*b.tokPerSec));
        QCOMPARE(std::signbit(*a.duration), std::signbit(*b.duration));
        QVERIFY(a == b);
        // As a date too: seconds since 2001-01-01.
        const QByteArray dated = chatFile("{\"createdAt\":" + number + ",\"updatedAt\":" + number + "}");
        const ModelsJson::ChatFile fastDate = ModelsJson::readConversations(dated);
        const ModelsJson::ChatFile exactDate = ModelsJson::readConversationsExactly(dated);
        QVERIFY(fastDate.chats && exactDate.chats);
        QCOMPARE(fastDate.chats->first().createdAt, exactDate.chats->first().createdAt);
    }

    void largeFileFailsOnOneBadChat_data()
    {
        QTest::addColumn<int>("bad"); // index of the broken chat, -1 for none
        // The broken chat sits at either end or in the middle of the list of 500, the places where
        // work split into slices could lose or misplace a neighbour.
        QTest::newRow("all good") << -1;
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 250;
        QTest::newRow("last") << 499;
    }

    void largeFileFailsOnOneBadChat()
    {
        QFETCH(int, bad);
        QList<Conversation> chats;
        for (int i = 0; i < 500; ++i) {
            Conversation c;
            c.id = QUuid::createUuid();
            // The number in the title and the different second in the date make each chat unlike
            // the others, so a swapped or lost one shows up in the comparison.
            c.title = QString::number(i);
            // Whole seconds only: the writer drops fractions, and a finer date would not come back
            // equal.
            c.createdAt = QDateTime::fromSecsSinceEpoch(1000 + i, Qt::UTC);
            c.updatedAt = c.createdAt;
            chats.append(c);
        }
        // The damage is done on the parsed form, so the file stays valid JSON and only one chat
        // has a value of the wrong type. A damaged byte could have spoiled the whole file instead.
        QJsonDocument doc = QJsonDocument::fromJson(ModelsJson::encodeConversations(chats));
        QJsonArray array = doc.array();
        if (bad >= 0) {
            QJsonObject o = array.at(bad).toObject();
            o.insert("pinned"_L1, u"yes"_s);
            array.replace(bad, o);
        }
        const QByteArray file = QJsonDocument(array).toJson();
        const auto decoded = ModelsJson::decodeConversations(file);
        // For bad = -1 the whole list must read; for 0, 250 or 499 nothing may be returned, even
        // though 499 chats are fine.
        QCOMPARE(decoded.has_value(), bad < 0);
        if (decoded)
            QVERIFY(*decoded == chats); // order and content kept across the slices
        // Read chat by chat, exactly the bad one is missing.
        const ModelsJson::ChatFile each = ModelsJson::readConversations(file);
        QVERIFY(each.chats);
        QCOMPARE(each.failed, bad < 0 ? 0 : 1);
        // Taking the broken chat out of the expected list leaves the other 499 in order, so the
        // comparison also shows that the failure did not shift or drop a neighbour.
        if (bad >= 0)
            chats.removeAt(bad);
        QVERIFY(*each.chats == chats);
    }

    // The fast reader and the one through QJsonDocument on thousands of damaged chats files:
    // the same verdict for the file, the same chats failing, the same records.
    void fastReaderAgreesWithTheExactOne_data()
    {
        // The writer indents its output; the compact form has the same content without the white
        // space, so edits fall on keys, values and punctuation more often.
        QTest::addColumn<bool>("pretty");
        QTest::newRow("as written") << true;
        QTest::newRow("compact") << false;
    }

    void fastReaderAgreesWithTheExactOne()
    {
        QFETCH(bool, pretty);
        QList<Conversation> chats;
        for (int i = 0; i < 6; ++i) {
            // Quotes, a backslash, a line break, a tab and a four-byte emoji are in the text so
            // that random edits also land inside escapes and in the middle of a UTF-8 sequence.
            ChatMessage m(i % 2 ? Role::assistant : Role::user, u"текст \"в кавычках\" \\ \n\t😀 %1"_s.arg(i));
            m.createdAt = QDateTime::fromSecsSinceEpoch(1793000000 + i, Qt::UTC);
            if (i % 2) {
                m.modelID = u"qwen2.5:14b"_s;
                m.reasoning = u"мысль"_s;
                // 13.5, 15.5 and 17.5 for the odd chats are exact in binary, as is 0.25, so any
                // difference comes from reading and not from rounding.
                m.tokPerSec = 12.5 + i;
                m.duration = 0.25;
                m.sources = QList<SearchSource>{{u"t"_s, u"https://e.org/?q=1&b"_s, u"{s}"_s}};
                m.toolCalls = QList<ToolCall>{{u"c1"_s, u"shell"_s, u"{\"c\":[1,2]}"_s, u"ok"_s, ToolStatus::ok, 1.5}};
                // Chats 1 and 5 store an explicit false and chat 3 stores true, so both present
                // values are in the base; the even chats leave the field absent.
                m.truncated = i == 3;
                m.error = u"Пустой ответ"_s;
            } else {
                m.attachments = QStringList{u"/tmp/a b.png"_s, u"/tmp/ж.pdf"_s};
            }
            Conversation c;
            c.id = QUuid::createUuid();
            c.title = u"Чат %1"_s.arg(i);
            c.createdAt = QDateTime::fromSecsSinceEpoch(1793000000, Qt::UTC);
            c.updatedAt = c.createdAt.addSecs(i);
            c.pinned = i == 2;
            c.modelID = u"llama"_s;
            c.providerID = QUuid::createUuid();
            c.messages = {m, m};
            // The same message was put in twice, so the second copy gets an id of its own.
            c.messages[1].id = QUuid::createUuid();
            chats.append(c);
        }
        QByteArray base = ModelsJson::encodeConversations(chats);
        if (!pretty)
            base = QJsonDocument::fromJson(base).toJson(QJsonDocument::Compact);
        // The ids that were really written. At comparison this tells a surviving id from one that
        // the reader made or that an edit changed.
        QSet<QUuid> known;
        for (const Conversation &c : chats)
            known.insert(c.id);
        // Chats that lost their id or dates get new ones at reading: those are not compared.
        const auto normal = [&known](QList<Conversation> list) {
            // Works on its own copy of the list and must be applied to both sides. The two readers
            // run moments apart, so without it a chat that lost its id or date would differ
            // between them each time.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (Conversation &c : list) {
                // An id outside the written set becomes null, also when an edit turned one digit
                // into another and left a valid id.
                if (!known.contains(c.id))
                    c.id = QUuid();
                for (QDateTime *d : {&c.createdAt, &c.updatedAt}) {
                    // Less than ten minutes from now in either direction counts as stamped during
                    // the read. The dates of the base are fixed values, so they stay and are
                    // compared.
                    if (std::llabs(d->secsTo(now)) < 600)
                        *d = QDateTime();
                }
            }
            return list;
        };
        // Files that no mutation is likely to make.
        QByteArray deep = "[{\"x\":";
        // With the list and the object around them this makes 1032 levels, more than the 1024 that
        // QJsonDocument's parser accepts, so the fast reader has to keep the same limit even for a
        // key it would skip.
        for (int i = 0; i < 1030; ++i)
            deep += '[';
        for (int i = 0; i < 1030; ++i)
            deep += ']';
        deep += "}]";
        // Places where JSON parsers tend to differ: a key given twice, a key written with an
        // escape, half a surrogate pair, raw control bytes, invalid UTF-8, a byte order mark,
        // numbers outside the range of a double, leading zeros, stray commas, bytes after the
        // list, and elements that are not objects. No row states its verdict, because the exact
        // reader's answer is the expected one.
        const QList<QByteArray> tricky{
            "[{\"title\":5,\"title\":\"b\"}]",
            "[{\"title\":\"a\",\"title\":5}]",
            "[{\"title\":\"a\",\"title\":\"b\"}]",
            "[{\"title\":\"a\",\"title\":null}]",
            "[{\"\\u0074itle\":\"escaped key\"}]",
            "[{\"title\":\"a\\ud800b\"}]",
            "[{\"title\":\"\\ud83d\\ude00\"}]",
            "[{\"title\":\"a\x01b\"}]",
            "[{\"title\":\"a\nb\"}]",
            "[{\"title\":\"\xc0\xaf\"}]",
            "\xef\xbb\xbf[{}]",
            "[{\"x\":1e400}]",
            // QJsonDocument refuses a number that underflows to zero; simdjson reads zero.
            "[{\"x\":1.5e-38000000}]",
            "[{\"x\":[0.5e-400]}]",
            "[{\"createdAt\":1e-400}]",
            "[{\"messages\":[{\"id\":\"A1000000-0000-0000-0000-000000000001\",\"role\":\"user\","
            "\"content\":\"x\",\"createdAt\":0,\"tokPerSec\":2e-999}]}]",
            "[{\"x\":0.000e-999}]",
            "[{\"x\":4.9e-324}]",
            "[{\"x\":123456789012345678901234567890}]",
            "[{\"createdAt\":1e300}]",
            "[{\"createdAt\":-0}]",
            "[{\"x\":01}]",
            "[{}, ]",
            "[{},{}] ",
            "[{}]x",
            "[5, {}]",
            "[\"a\", {}]",
            "[null]",
            "[[], {}]",
            "[{\"x\":[1,2,{\"y\":\"}\"}]}]",
            "[{\"x\":{\"a\" 1}}]",
            "[{\"pinned\":tru}]",
            "[{\"pinned\":true false}]",
            deep,
        };
        for (const QByteArray &file : tricky) {
            const ModelsJson::ChatFile fast = ModelsJson::readConversations(file);
            const ModelsJson::ChatFile exact = ModelsJson::readConversationsExactly(file);
            // The message shows the first 80 bytes, which identify the file without printing the
            // thousands of brackets of the deep one.
            QVERIFY2(fast.chats.has_value() == exact.chats.has_value(), file.left(80).constData());
            // When both readers refuse the file there are no chats to compare, and agreeing on the
            // refusal is all that is asked.
            if (fast.chats) {
                // The count is checked apart from the lists, since equal lists do not show how
                // many chats each reader gave up on.
                QVERIFY2(fast.failed == exact.failed, file.left(80).constData());
                QVERIFY2(normal(*fast.chats) == normal(*exact.chats), file.left(80).constData());
            }
        }

        // Bytes that matter to a JSON reader: punctuation, digits and number signs, letters of
        // true, false and null, white space, a control byte, the two halves of a Cyrillic letter,
        // and 0xff, which UTF-8 never contains.
        const QByteArray alphabet = "\"{}[],:\\/0123456789.eE+-tfnul \n\x01\xd0\xb6\xff";
        // A fixed seed repeats the same sequence of edits on each run. The ids in the base are new
        // each time but equally long, so the edits still fall on the same positions.
        QRandomGenerator random(20260101);
        int agreed = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray file = base;
            // One to three edits. More would spoil nearly every file as a whole and leave few
            // lists to compare chat by chat.
            const int edits = 1 + int(random.bounded(3));
            for (int e = 0; e < edits; ++e) {
                // Drawn anew for each edit, because the edit before may have changed the length.
                const qsizetype at = qsizetype(random.bounded(quint32(file.size())));
                const char c = alphabet.at(qsizetype(random.bounded(quint32(alphabet.size()))));
                switch (random.bounded(3)) {
                case 0:
                    // Takes out one to four bytes; close to the end QByteArray removes just those
                    // that are there.
                    file.remove(at, 1 + qsizetype(random.bounded(4)));
                    break;
                case 1:
                    file.insert(at, c);
                    break;
                default:
                    file[at] = c;
                    break;
                }
            }
            const ModelsJson::ChatFile fast = ModelsJson::readConversations(file);
            const ModelsJson::ChatFile exact = ModelsJson::readConversationsExactly(file);
            QVERIFY2(fast.chats.has_value() == exact.chats.has_value(), file.constData());
            // Both refused, so this round does not count towards the minimum checked after the
            // loop. That minimum keeps the test from passing on refusals alone.
            if (!fast.chats)
                continue;
            QVERIFY2(fast.failed == exact.failed, file.constData());
            QVERIFY2(normal(*fast.chats) == normal(*exact.chats), file.constData());
            ++agreed;
        }
        // Enough of the damaged files still had a list to compare chat by chat.
        QVERIFY2(agreed > 500, qPrintable(QString::number(agreed)));
    }

    // The file is read mapped, and its last chat ends near the end of the mapping: whatever
    // the file's size against the page size, nothing is read past it.
    void chatFileOnDisk_data()
    {
        QTest::addColumn<int>("size"); // total bytes, padded with trailing white space
        // The sizes lie just below, on and just above a page of 4096 bytes, and on two full pages,
        // where no unused bytes of the last page follow the file.
        QTest::newRow("page minus one") << 4095;
        QTest::newRow("one page") << 4096;
        QTest::newRow("page plus one") << 4097;
        QTest::newRow("two pages") << 8192;
    }

    void chatFileOnDisk()
    {
        QFETCH(int, size);
        Conversation c;
        c.id = QUuid::createUuid();
        // Each letter takes two bytes in UTF-8, so the title alone gives 2000 bytes: a sizeable
        // chat that still fits below the smallest size of 4095.
        c.title = QString(1000, u'ж');
        c.createdAt = QDateTime::fromSecsSinceEpoch(1793000000, Qt::UTC);
        c.updatedAt = c.createdAt;
        QByteArray bytes = QJsonDocument::fromJson(ModelsJson::encodeConversations({c})).toJson(QJsonDocument::Compact);
        // The padding length is the difference between the two, so the chat has to be shorter than
        // the file wanted.
        QVERIFY(bytes.size() < size);
        // Spaces after the closing bracket are legal JSON, so the size can be set to the byte
        // without changing the list.
        bytes.append(QByteArray(size - bytes.size(), ' '));
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const ModelsJson::ChatFileRead read = ModelsJson::readConversationsFile(path);
        QCOMPARE(read.outcome, ModelsJson::ChatFileRead::Outcome::ok);
        // The size is that of the file on disk, padding included, and not the length of the list.
        QCOMPARE(read.size, qint64(size));
        QVERIFY(read.file.chats);
        QCOMPARE(read.file.chats->size(), 1);
        QVERIFY(read.file.chats->first() == c);
    }

    // The chats file was read through a mapping: another program shortening it meanwhile (cp
    // over it, an editor saving in place, a sync client) ended the reader with SIGBUS. Read
    // into memory, the file gives its whole list or a clean "unreadable" that says it changed.
    void chatFileChangingUnderTheReader_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("cut short") << u"cut"_s;
        QTest::newRow("written anew in place") << u"rewrite"_s;
        QTest::newRow("emptied") << u"empty"_s;
    }

    void chatFileChangingUnderTheReader()
    {
        QFETCH(QString, change);
        QList<Conversation> chats;
        // 300 chats of 10 messages with 4000 two-byte letters each come to about 24 MB, so reading
        // takes long enough for the change to fall in the middle of it.
        for (int i = 0; i < 300; ++i) {
            Conversation c;
            c.id = QUuid::createUuid();
            c.title = u"чат %1"_s.arg(i);
            c.createdAt = QDateTime::fromSecsSinceEpoch(1793000000 + i, Qt::UTC);
            c.updatedAt = c.createdAt;
            for (int m = 0; m < 10; ++m) {
                ChatMessage message(m % 2 ? Role::assistant : Role::user, QString(4000, QChar(u'а' + m)));
                message.createdAt = c.createdAt;
                c.messages.append(message);
            }
            chats.append(c);
        }
        const QByteArray bytes = ModelsJson::encodeConversations(chats);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        using Outcome = ModelsJson::ChatFileRead::Outcome;
        int whole = 0;
        int changed = 0;
        for (int round = 0; round < 12; ++round) {
            // Each round starts from the full file again, since the round before left it cut,
            // rewritten or empty.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            // Holds the other thread back until the read is about to start, so its delay counts
            // from there and not from the moment the thread was created.
            std::atomic<bool> reading{false};
            std::thread other([&] {
                while (!reading)
                    std::this_thread::yield();
                // The delay grows from 0 to 4400 microseconds over the rounds, so the change meets
                // the read at different stages.
                std::this_thread::sleep_for(std::chrono::microseconds(400 * round));
                QFile g(path);
                if (change == u"cut") {
                    // ReadWrite keeps the content, so that resize leaves the first third of it.
                    // WriteOnly alone would have QFile empty the file on opening.
                    QVERIFY(g.open(QIODevice::ReadWrite));
                    g.resize(bytes.size() / 3);
                } else {
                    QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    // The replacement has as many bytes as the text it replaces, so the rewritten
                    // file ends at its old size and the size alone would not give the change away.
                    // For "empty" nothing is written after the truncation.
                    if (change == u"rewrite")
                        g.write(QByteArray(bytes).replace("чат", "ЧАТ"));
                }
            });
            // Set right before the read; the other thread waits for it in a loop.
            reading = true;
            const ModelsJson::ChatFileRead read = ModelsJson::readConversationsFile(path);
            // Joined before any check below: a failed check returns from the slot, and destroying
            // a thread that is still joinable ends the program. The next round also needs the file
            // free of this writer.
            other.join();
            // The read won the race, or it saw the rewritten file complete. Titles are not
            // compared, so either version counts as whole as long as no chat is missing or failed.
            if (read.outcome == Outcome::ok && read.file.chats && read.file.chats->size() == chats.size() &&
                read.file.failed == 0) {
                ++whole;
                continue;
            }
            // Anything else is the file changing under the reader, and says so.
            QVERIFY2(read.outcome == Outcome::unreadable || read.outcome == Outcome::empty,
                     qPrintable(QString::number(int(read.outcome))));
            // An unreadable result must carry the flag that blames the change. An empty one needs
            // none, since the outcome itself says what was found.
            if (read.outcome == Outcome::unreadable)
                QVERIFY(read.changed);
            ++changed;
        }
        // How the 12 rounds divide depends on timing, so the numbers are reported and not checked.
        qInfo("%d of 12 reads met the change, %d read the whole file first", changed, whole);
    }

    void chatFileOnDiskThatIsNot()
    {
        QTemporaryDir dir;
        using Outcome = ModelsJson::ChatFileRead::Outcome;
        // No file was created under this name, which must be told apart from a file that is there
        // but holds nothing.
        QCOMPARE(ModelsJson::readConversationsFile(dir.filePath(u"none.json"_s)).outcome, Outcome::missing);
        QFile empty(dir.filePath(u"empty.json"_s));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // Empty is not missing: beside a backup it is a spoiled file.
        QCOMPARE(ModelsJson::readConversationsFile(empty.fileName()).outcome, Outcome::empty);
        // A folder exists, so it is not missing, but it cannot be read as a file.
        QCOMPARE(ModelsJson::readConversationsFile(dir.path()).outcome, Outcome::unreadable);
    }

    void chatCountFromStructure_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("count"); // -1: no complete list
        QTest::newRow("empty list") << QByteArray(" [ ]\n") << qsizetype(0);
        // Only objects directly in the list count: the two inside "b" lie deeper and are passed
        // over, which gives 2 and not 4.
        QTest::newRow("two chats") << QByteArray("[{\"a\":1},{\"b\":[{},{}]}]") << qsizetype(2);
        // Brackets inside a text must not change the depth, and a quote ends a text only after an
        // even number of backslashes. In the first text the escaped quote goes on, then an escaped
        // backslash is followed by the quote that really closes it.
        QTest::newRow("braces and quotes in texts")
            << QByteArray("[{\"t\":\"}{[\\\"\\\\\"},{\"u\":\"\\\\\\\"\"}]") << qsizetype(2);
        QTest::newRow("not a list") << QByteArray("{\"a\":[]}") << qsizetype(-1);
        // One chat is complete, but the list never closes, so there is no count at all and not a
        // count of 1.
        QTest::newRow("cut short") << QByteArray("[{\"a\":\"b\"},{\"c\":") << qsizetype(-1);
        // The closing brace belongs to the unfinished text, so neither the object nor the list
        // ends.
        QTest::newRow("string never ends") << QByteArray("[{\"a\":\"b}") << qsizetype(-1);
        QTest::newRow("bytes after the list") << QByteArray("[{}] x") << qsizetype(-1);
        QTest::newRow("empty") << QByteArray() << qsizetype(-1);
        // The chats file reads with a byte order mark in front (an editor's), so its count must too.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[{},{}]") << qsizetype(2);
        // The mark is accepted only as the very first bytes; after a blank it is foreign content
        // in front of the list.
        QTest::newRow("byte order mark after blanks") << QByteArray(" \xEF\xBB\xBF[{}]") << qsizetype(-1);
    }

    void chatCountFromStructure()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, count);
        // Maps the absent count to the -1 of the table, so that a list of zero chats and no list
        // stay different results.
        QCOMPARE(ModelsJson::countChats(bytes).value_or(-1), count);
    }

    void datesReadAndWrite()
    {
        const auto chats = ModelsJson::decodeConversations(
            chatFile(R"({"createdAt":800000000.5,"updatedAt":"2026-01-01T03:00:00.750+03:00"})"));
        QVERIFY(chats);
        // Numbers count from 2001-01-01, not 1970.
        QCOMPARE(chats->first().createdAt.toMSecsSinceEpoch(), (978307200LL + 800000000) * 1000 + 500);
        // 03:00 at offset +03:00 is midnight UTC, and the 750 milliseconds are kept in the record.
        QCOMPARE(chats->first().updatedAt.toMSecsSinceEpoch(),
                 QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + 750);
        // Writing converts to UTC and drops the fraction without rounding: the .750 goes to second
        // 00, not to 01.
        const QJsonObject written = ModelsJson::toJson(chats->first());
        QCOMPARE(written.value("createdAt"_L1).toString(), u"2026-05-09T06:13:20Z"_s);
        QCOMPARE(written.value("updatedAt"_L1).toString(), u"2026-01-01T00:00:00Z"_s);
    }

    // Whatever date the reader takes, the writer must write back readably: an empty date
    // text fails the whole chat file on the next start.
    void datesBeyondWritableYearsRoundTrip_data()
    {
        // A raw JSON value, so the text dates carry their own quotes and the numbers have none.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("written");

        QTest::newRow("year 1") << QByteArray(R"("0001-01-01T00:00:00Z")") << u"0001-01-01T00:00:00Z"_s;
        QTest::newRow("year 9999") << QByteArray(R"("9999-12-31T23:59:59Z")") << u"9999-12-31T23:59:59Z"_s;
        // Rounded to milliseconds this would become the first moment of year 10000, which does not
        // fit a four-digit year, so it is held at the last whole second of 9999.
        QTest::newRow("fraction rounds into 10000")
            << QByteArray(R"("9999-12-31T23:59:59.9999Z")") << u"9999-12-31T23:59:59Z"_s;
        // Midnight at +01:00 is 23:00 UTC of the day before, in year 0, so the date is raised to
        // the start of year 1.
        QTest::newRow("offset moves year 1 into year 0")
            << QByteArray(R"("0001-01-01T00:00:00+01:00")") << u"0001-01-01T00:00:00Z"_s;
        // Converted to UTC this is 01:00 in year 1, still within range, so the limit must be
        // applied after the offset and must leave this one alone.
        QTest::newRow("offset within year 1")
            << QByteArray(R"("0001-01-01T02:00:00+01:00")") << u"0001-01-01T01:00:00Z"_s;
        // 23:30 at -01:00 is 00:30 UTC on the next day, already in year 10000, although the text
        // itself names 9999.
        QTest::newRow("offset moves 9999 into 10000")
            << QByteArray(R"("9999-12-31T23:30:00-01:00")") << u"9999-12-31T23:59:59Z"_s;
        QTest::newRow("seconds in year 11508") << QByteArray("300000000000") << u"9999-12-31T23:59:59Z"_s;
        // No 64-bit integer holds this number, so it has to be limited while it is still a double;
        // converting it first would be undefined in C++.
        QTest::newRow("seconds far beyond") << QByteArray("1e300") << u"9999-12-31T23:59:59Z"_s;
        // 1000 seconds are 16 minutes 40 seconds, counted back from the start of 2001.
        QTest::newRow("negative seconds") << QByteArray("-1000") << u"2000-12-31T23:43:20Z"_s;
        QTest::newRow("seconds before year 1") << QByteArray("-100000000000") << u"0001-01-01T00:00:00Z"_s;
        QTest::newRow("seconds far before") << QByteArray("-1e15") << u"0001-01-01T00:00:00Z"_s;
    }

    void datesBeyondWritableYearsRoundTrip()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, written);
        // The same value serves as the date of the chat and of its message, so both must keep to
        // the limits.
        const QByteArray file =
            chatFile(R"({"createdAt":)" + stored + R"(,"messages":[{"id":"A1000000-0000-0000-0000-000000000001",)" +
                     R"("role":"user","content":"x","createdAt":)" + stored + "}]}");
        const auto chats = ModelsJson::decodeConversations(file);
        QVERIFY(chats);
        const QByteArray saved = ModelsJson::encodeConversations(*chats);
        const QJsonObject chat = QJsonDocument::fromJson(saved).array().first().toObject();
        QCOMPARE(chat.value("createdAt"_L1).toString(), written);
        QCOMPARE(chat.value("messages"_L1).toArray().first().toObject().value("createdAt"_L1).toString(), written);
        const auto reread = ModelsJson::decodeConversations(saved);
        QVERIFY(reread);
        // A second trip gives the same bytes: once a date has been limited, later saves do not
        // move it further.
        QCOMPARE(ModelsJson::encodeConversations(*reread), saved);
    }

    void dateWithoutValueWritesReadably()
    {
        Conversation c; // its dates are left unset
        c.id = QUuid::createUuid();
        const QByteArray saved = ModelsJson::encodeConversations({c});
        const auto reread = ModelsJson::decodeConversations(saved);
        QVERIFY(reread);
        // An unset date is written as the start of 2001, the zero of the number form, so the chat
        // reads again instead of failing on an empty date.
        QCOMPARE(reread->first().createdAt, QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC));
    }

    void messageOptionalsKeepTheirForm()
    {
        // An explicit false and a null side by side: the first is a present value and the second
        // means absent.
        const auto chats = ModelsJson::decodeConversations(messageIn(R"(,"truncated":false,"attachments":null)"));
        QVERIFY(chats);
        const ChatMessage &m = chats->first().messages.first();
        QCOMPARE(m.truncated, std::optional(false));
        QVERIFY(!m.attachments);
        // The false is written back and the null is not, so what was absent in the record leaves
        // no key in the file.
        const QJsonObject written = ModelsJson::toJson(m);
        QCOMPARE(written.value("truncated"_L1), QJsonValue(false));
        QVERIFY(!written.contains("attachments"_L1));
    }

    // The messages' optional reals take the room of their value alone, and still tell absent
    // from any real, NaN included.
    void compactOptionals()
    {
        OptionalReal real;
        QVERIFY(!real && real == std::nullopt);
        // With no room beside the double, absence must itself be a bit pattern of it. The ordinary
        // quiet NaN may not be that pattern, or this value would turn absent.
        real = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(real && std::isnan(*real));
        QVERIFY(real != OptionalReal()); // a NaN, like in std::optional, equals nothing
        // Zero is a value too and must not be taken for absence.
        real = 0.0;
        QVERIFY(real == 0.0 && real != OptionalReal());
        QCOMPARE(std::optional<double>(OptionalReal(2.5)), std::optional<double>(2.5));
        QVERIFY(sizeof(OptionalReal) == sizeof(double));
    }

    // What most messages lack costs a pointer while absent, and still behaves as a value:
    // absent and empty stay apart, and a copy is a copy.
    void rareOptionals()
    {
        RareOptional<QStringList> list;
        QVERIFY(!list && list == std::nullopt && list == std::optional<QStringList>());
        list = QStringList();
        QVERIFY(list && list->isEmpty());
        QVERIFY(list != RareOptional<QStringList>() && list == std::optional<QStringList>(QStringList()));
        list->append(u"a.png"_s);
        // The copy owns its own list: the append below must not show in the original.
        RareOptional<QStringList> copy = list;
        copy->append(u"b.png"_s);
        QCOMPARE(list.value(), QStringList{u"a.png"_s});
        QCOMPARE(copy.value_or({}), (QStringList{u"a.png"_s, u"b.png"_s}));
        // Assigning over a value that is already held replaces it, and the earlier two-item list
        // leaves no trace.
        copy = list;
        QVERIFY(copy == list);
        copy = std::nullopt;
        QVERIFY(!copy && list);
        // Assigning an absent one clears the target, just as nullopt did for the copy.
        list = copy;
        QVERIFY(!list);
        // value() on an absent one throws as std::optional does, while the arrow and star are
        // allowed to read it, as shown further down.
        QVERIFY_THROWS_EXCEPTION(std::bad_optional_access, (void)list.value());
        const std::optional<QStringList> back = RareOptional<QStringList>(QStringList{u"x"_s});
        QCOMPARE(back, std::optional<QStringList>(QStringList{u"x"_s}));

        RareOptional<QString> text(std::optional<QString>(u""_s));
        QVERIFY(text && text == u""_s && text != RareOptional<QString>());
        *text += u"думаю"_s;
        QCOMPARE(text.value(), u"думаю"_s);
        // The source is not looked at after the move; only the target must hold the text.
        RareOptional<QString> moved = std::move(text);
        QCOMPARE(moved.value_or(u"-"_s), u"думаю"_s);
        moved.reset();
        QCOMPARE(moved.value_or(u"-"_s), u"-"_s);
        // Read while absent, it is the empty value; written while absent, it becomes present.
        const RareOptional<QString> absent;
        // The object is const on purpose: through a const one the arrow only reads, and the value
        // stays absent. The same arrow on a non-const one would make it present.
        QVERIFY(absent->isNull() && (*absent).isEmpty());
        RareOptional<QStringList> grown;
        // Appending through the arrow creates the list first, so no assignment is needed before
        // it.
        grown->append(u"c.png"_s);
        QCOMPARE(grown, QStringList{u"c.png"_s});
        RareOptional<QString> emptyText = QString(); // present, though Qt's empty text is its null one
        QVERIFY(emptyText && emptyText == std::optional<QString>(u""_s) && emptyText != RareOptional<QString>());

        QCOMPARE(sizeof(RareOptional<QList<ToolCall>>), sizeof(void *));
        // Guards the memory that long histories take: a new field that pushes a message over 120
        // bytes fails here, and RareOptional holds a rarely used one for the price of a pointer.
        QCOMPARE_LE(sizeof(ChatMessage), size_t(120));
    }

    // Messages read from a file share the texts that recur (a model's name), and a change
    // to one message's copy stays in that message.
    void recurringTextsAreSharedAndStayApart()
    {
        // Both messages carry the same model name and the same error text, so the reader has a
        // repeat to share.
        const QByteArray file =
            R"([{"id":"B1000000-0000-0000-0000-000000000001","title":"t","createdAt":0,"updatedAt":0,)"
            R"("messages":[)"
            R"({"id":"A1000000-0000-0000-0000-000000000001","role":"assistant","content":"a",)"
            R"("createdAt":0,"modelID":"qwen2.5:14b","error":"сбой"},)"
            R"({"id":"A1000000-0000-0000-0000-000000000002","role":"assistant","content":"b",)"
            R"("createdAt":0,"modelID":"qwen2.5:14b","error":"сбой"}]}])";
        ModelsJson::ChatFile read = ModelsJson::readConversations(file);
        QVERIFY(read.chats && read.chats->size() == 1);
        QList<ChatMessage> &messages = read.chats->first().messages;
        // Checks for common storage, not for equal text. The const at() is used so that looking at
        // the messages does not itself separate them.
        QVERIFY(messages.at(0).modelID.isSharedWith(messages.at(1).modelID));
        *messages[0].modelID += u"-instruct"_s;
        // The change goes to the second message this time, so separation is checked in both
        // directions: the first keeps its error and the second keeps its model name.
        messages[1].error->clear();
        QCOMPARE(messages.at(0).modelID, u"qwen2.5:14b-instruct"_s);
        QCOMPARE(messages.at(1).modelID, u"qwen2.5:14b"_s);
        QCOMPARE(messages.at(0).error, u"сбой"_s);
        QCOMPARE(messages.at(1).error, u""_s);
        const ChatMessage copy = messages.at(0);
        // Resetting the field in the list must leave the copy of the message taken just before
        // untouched.
        messages[0].modelID.reset();
        QCOMPARE(copy.modelID, u"qwen2.5:14b-instruct"_s);
    }

    void fullRecordsRoundTrip()
    {
        ChatMessage m(Role::assistant, u"ответ"_s);
        m.reasoning = u"думаю"_s;
        m.modelID = u"m"_s;
        // Present but empty, which must come back as present; an absent error would not compare
        // equal to it.
        m.error = u""_s;
        m.tokPerSec = 12.5;
        m.duration = 3.25;
        m.sources = QList<SearchSource>{{u"t"_s, u"https://e.org"_s, u"s"_s}};
        // One call is finished and the other still running without result or duration, so both
        // forms pass through the file in one list.
        m.toolCalls = QList<ToolCall>{{u"c1"_s, u"shell"_s, u"{\"command\":\"ls\"}"_s, u"ok"_s, ToolStatus::ok, 0.5},
                                      {u"c2"_s, u"read_file"_s, u"{}"_s, std::nullopt, ToolStatus::running, {}}};
        m.attachments = QStringList{u"/tmp/a.png"_s};
        m.truncated = true;
        m.createdAt = QDateTime::fromSecsSinceEpoch(1793000000, Qt::UTC);
        Conversation c;
        c.id = QUuid::createUuid();
        c.title = u"Чат"_s;
        c.createdAt = QDateTime::fromSecsSinceEpoch(1793000000, Qt::UTC);
        c.updatedAt = c.createdAt.addSecs(5);
        c.pinned = true;
        c.modelID = u"llama"_s;
        c.providerID = QUuid::createUuid();
        c.messages = {m, ChatMessage(Role::system, u"s"_s)};
        // Given a whole second like the other dates, because a fraction would be lost in writing
        // and the comparison at the end would fail.
        c.messages[1].createdAt = c.createdAt;
        c.agentMode = true;

        const auto back = ModelsJson::decodeConversations(ModelsJson::encodeConversations({c}));
        QVERIFY(back);
        QCOMPARE(back->size(), 1);
        QVERIFY(back->first() == c);
    }

    void writtenForm()
    {
        Conversation c;
        // Given in lower case, so the upper case looked for below must come from the writer;
        // QUuid's own text form is lower case.
        c.id = QUuid::fromString(u"a1000000-0000-0000-0000-0000000000ff"_s);
        c.title = u"t"_s;
        // The extra 123 milliseconds are there to be dropped, which the search for .123 below
        // confirms.
        c.createdAt = QDateTime::fromMSecsSinceEpoch(1793000000123, Qt::UTC);
        c.updatedAt = c.createdAt;
        const QByteArray bytes = ModelsJson::encodeConversations({c});
        // Upper-case id, whole seconds, no nulls, absent optionals left out, keys sorted.
        QVERIFY(bytes.contains("\"A1000000-0000-0000-0000-0000000000FF\""));
        QVERIFY(bytes.contains("\"2026-10-26T"));
        QVERIFY(!bytes.contains(".123"));
        QVERIFY(!bytes.contains("null"));
        QVERIFY(!bytes.contains("modelID"));
        QVERIFY(bytes.indexOf("\"agentMode\"") < bytes.indexOf("\"createdAt\""));
        QVERIFY(bytes.indexOf("\"title\"") < bytes.indexOf("\"updatedAt\""));
        QVERIFY(bytes.contains("\n")); // pretty-printed
    }

    void providersReading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("reads");
        // Left without its closing brace, so each row adds the fields it is about and closes the
        // object and the list itself.
        const QByteArray head = R"({"id":"A1000000-0000-0000-0000-000000000001","name":"n","baseURL":"http://h")";
        QTest::newRow("complete") << "[" + head + R"(,"kind":"ollama","enabled":true}])" << true;
        QTest::newRow("apiKey null") << "[" + head + R"(,"kind":"ollama","enabled":true,"apiKey":null}])" << true;
        // The kind must be one of the known names in their exact case. An unknown one is not
        // replaced by a default but fails the list.
        QTest::newRow("kind unknown") << "[" + head + R"(,"kind":"cohere","enabled":true}])" << false;
        QTest::newRow("kind other case") << "[" + head + R"(,"kind":"OpenAI","enabled":true}])" << false;
        // A missing enabled is refused too, unlike the flags of a chat, which fall back to false.
        QTest::newRow("enabled missing") << "[" + head + R"(,"kind":"openai"}])" << false;
        // A key found in a file is still checked for its type, although encodeProviders does not
        // write one.
        QTest::newRow("apiKey number") << "[" + head + R"(,"kind":"openai","enabled":true,"apiKey":1}])" << false;
    }

    void providersReading()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, reads);
        QCOMPARE(ModelsJson::decodeProviders(file).has_value(), reads);
    }

    void providerNeverWritesKey()
    {
        Provider p{QUuid::createUuid(), u"n"_s, ProviderKind::gemini, u"https://x"_s, u"secret"_s, false};
        // The record holds a key, and the bytes are searched for both the field's name and its
        // value, so writing it under another name would be noticed too.
        const QByteArray bytes = ModelsJson::encodeProviders({p});
        QVERIFY(!bytes.contains("apiKey"));
        QVERIFY(!bytes.contains("secret"));
        const auto back = ModelsJson::decodeProviders(bytes);
        QVERIFY(back);
        // The key does not survive the trip, so it is taken from the original before comparing;
        // the other fields must all match.
        p.apiKey.reset();
        QVERIFY(back->first() == p);
    }

    void settingsReading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("reads");
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("font size only") << QByteArray(R"({"fontSize":16})") << true;
        // One unknown value refuses the whole file; the valid font size next to it is not rescued.
        QTest::newRow("theme unknown") << QByteArray(R"({"theme":"sepia","fontSize":16})") << false;
        QTest::newRow("font size text") << QByteArray(R"({"fontSize":"16"})") << false;
        // A fraction is refused, not rounded, while 5.0 in the next row passes: JSON has one kind
        // of number, and what counts is whether the value is whole.
        QTest::newRow("integer not integral") << QByteArray(R"({"searchMaxResults":5.5})") << false;
        QTest::newRow("integer as real form") << QByteArray(R"({"searchMaxResults":5.0})") << true;
        QTest::newRow("mode other case") << QByteArray(R"({"defaultRecognitionMode":"Full"})") << false;
        QTest::newRow("quality unknown") << QByteArray(R"({"ocrQuality":"best"})") << false;
        QTest::newRow("effort unknown") << QByteArray(R"({"reasoningEffort":"max"})") << false;
        QTest::newRow("temperature null") << QByteArray(R"({"temperature":null})") << true;
        QTest::newRow("a list") << QByteArray("[]") << false;
    }

    void settingsReading()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, reads);
        QCOMPARE(ModelsJson::decodeSettings(file).has_value(), reads);
    }

    void settingsDefaultsAndRoundTrip()
    {
        const auto defaults = ModelsJson::decodeSettings("{}");
        QVERIFY(defaults);
        // The values filled in by the reader must be those of a default AppSettings, so a default
        // changed in one place has to match the other.
        QVERIFY(*defaults == AppSettings{});
        const auto font = ModelsJson::decodeSettings(R"({"fontSize":16,"temperature":null})");
        QVERIFY(font);
        AppSettings expected;
        expected.fontSize = 16;
        QVERIFY(*font == expected);
        // The null was read as absent, and the writer leaves out an absent field instead of
        // writing null.
        QVERIFY(!ModelsJson::encodeSettings(*font).contains("temperature"));

        AppSettings s;
        s.theme = ThemeOption::dark;
        s.temperature = 0.7;
        s.maxTokens = 2048;
        s.reasoningEffort = ReasoningEffort::high;
        s.ocrQuality = OCRQuality::fast;
        const QJsonObject written = ModelsJson::toJson(s);
        // A setting that is added or dropped changes this number, which is a reminder to look at
        // its reading and writing as well.
        QCOMPARE(written.size(), 23); // 24 keys less the absent topP
        QCOMPARE(written.value("temperature"_L1).toDouble(), 0.7);
        const auto back = ModelsJson::decodeSettings(ModelsJson::encodeSettings(s));
        QVERIFY(back && *back == s);
    }

    void enumerations()
    {
        // Names match by exact case, which is why the settings rows with another case fail.
        QCOMPARE(enumFromRaw<RecognitionMode>(u"Full"_s), std::nullopt);
        QCOMPARE(enumFromRaw<RecognitionMode>(u"full"_s), std::optional(RecognitionMode::full));
        // auto_ has no text to send, while none below is a word of its own; mixing them up would
        // turn "not stated" into an explicit choice.
        QCOMPARE(apiValue(ReasoningEffort::auto_), std::nullopt);
        QCOMPARE(apiValue(ReasoningEffort::none), std::optional(u"none"_s));
        QCOMPARE(allCases<ProviderKind>().size(), 4);
        const auto &presets = ProviderPreset::cloudPresets();
        QCOMPARE(presets.size(), 7);
        // The order of the presets is fixed here as well as their number: the first, the third and
        // the last are checked by position.
        QCOMPARE(presets.first().name, u"OpenAI"_s);
        QCOMPARE(presets.last().name, u"Mistral"_s);
        int gemini = 0;
        for (const auto &p : presets) {
            // Adds 1 for each preset of this kind; the total must be 1, and the check by index
            // below says where it stands.
            gemini += p.kind == ProviderKind::gemini;
            QVERIFY(p.baseURL.startsWith("https://"_L1));
        }
        QCOMPARE(gemini, 1);
        QCOMPARE(presets.at(2).kind, ProviderKind::gemini);
    }

    void doomedIndices_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("expected");
        // A question takes everything after it, later questions included, so index 0 gives all
        // four messages.
        QTest::newRow("first question") << 0 << QList<int>{0, 1, 2, 3};
        // An answer goes alone, and the question before it stays.
        QTest::newRow("first answer") << 1 << QList<int>{1};
        QTest::newRow("second question") << 2 << QList<int>{2, 3};
        // Equal to the length of the list, the first index that is out of range; it gives nothing,
        // like a negative one.
        QTest::newRow("past the end") << 4 << QList<int>{};
        QTest::newRow("negative") << -1 << QList<int>{};
    }

    void doomedIndices()
    {
        QFETCH(int, index);
        QFETCH(QList<int>, expected);
        const QList<ChatMessage> messages{
            {Role::user, u"q1"_s}, {Role::assistant, u"a1"_s}, {Role::user, u"q2"_s}, {Role::assistant, u"a2"_s}};
        QCOMPARE(Conversation::doomedIndices(messages, index), expected);
        // With no messages each index of the table is out of range, 0 included, so the result is
        // empty and nothing is accessed.
        QCOMPARE(Conversation::doomedIndices({}, index), QList<int>{});
    }
};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp gets its
// meta-object code that way and would not link without it.
QUENDRA_TEST_MAIN(TestModels)
#include "tst_models.moc"
