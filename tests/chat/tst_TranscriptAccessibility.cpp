/*
 * Tests the accessibility tree of a real TranscriptView over a fake source, and the events sent
 * when the chat changes. A tap set once for the run copies events into one global list, g_heard,
 * which heard() filters by type and role. Tests edit the fake source first and then tell the view,
 * which answers with events and updated rows. The list is emptied before each test and again
 * inside some of them, so that a count covers a single step.
 */
#include "FakeTranscriptSource.h"
#include "support/TestEnv.h"
#include "ui/UiTestSupport.h"
#include "ui/chat/MessageEditor.h"
#include "ui/chat/TranscriptAccessibility.h"
#include "ui/chat/TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// What a screen reader would have been told.
struct Heard {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    // Stays -1 for events other than text inserted or updated, which alone carry a position and
    // text here.
    int position = -1;
    QString inserted;
    QString removed;
};

// Global because the tap is a plain function with no object of its own to write to.
QList<Heard> g_heard;

// Copies out what the tests need while the event is alive; neither the event nor its interface is
// kept, so an entry stays readable after its row is gone.
void hear(QAccessibleEvent *event)
{
    Heard h;
    h.type = event->type();
    // An event may come without an interface. Its role then stays NoRole, so a search for list
    // items, buttons or links passes over it.
    if (QAccessibleInterface *iface = event->accessibleInterface()) {
        h.role = iface->role();
        h.name = iface->text(QAccessible::Name);
    }
    if (event->type() == QAccessible::TextInserted) {
        // The cast relies on the type checked just above: the base event has no position or text.
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        h.position = e->changePosition();
        h.inserted = e->textInserted();
    } else if (event->type() == QAccessible::TextUpdated) {
        const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        h.position = e->changePosition();
        h.inserted = e->textInserted();
        h.removed = e->textRemoved();
    }
    g_heard.append(h);
}

// Returns copies in the order heard, so last() on the result is the latest such event. Type and
// role must both match: a focus event on a link is not found when asking for buttons.
QList<Heard> heard(QAccessible::Event type, QAccessible::Role role)
{
    QList<Heard> out;
    for (const Heard &h : std::as_const(g_heard)) {
        if (h.type == type && h.role == role)
            out.append(h);
    }
    return out;
}

// Even positions are the user's and odd ones the assistant's, so an even count ends with an
// answer: chatOf(4) has its last answer at index 3. The number in the text keeps the messages
// distinct.
QList<ChatMessage> chatOf(int count)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(ChatMessage(i % 2 == 0 ? Role::user : Role::assistant,
                                    QStringLiteral("Сообщение %1 с несколькими словами текста.").arg(i)));
    return messages;
}

struct ViewSetup {
    // Declared before the view because the view is given a pointer to it. Members are destroyed in
    // reverse order, so the view goes first and never outlives its source.
    FakeSource source;
    std::unique_ptr<TranscriptView> view;

    // Sets the source and size and waits for the window before showing the chat, so the tests
    // start from a view on screen at a known size. A window that is not exposed in time gives a
    // warning, and the test goes on.
    explicit ViewSetup(const QList<ChatMessage> &messages, QSize size = QSize(900, 600))
    {
        source.list = messages;
        view = std::make_unique<TranscriptView>();
        view->setSource(&source);
        view->resize(size);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qWarning("view not exposed");
        view->showChat();
    }

    [[nodiscard]] QAccessibleInterface *list() const { return QAccessible::queryAccessibleInterface(view.get()); }
    [[nodiscard]] QAccessibleInterface *row(qsizetype index) const
    {
        // Looks the row up by message id through readableIndex(), so callers can count in
        // source.list without knowing how the view numbers its readable rows. The index must be
        // inside source.list.
        return list()->child(int(view->readableIndex(source.list.at(index).id)));
    }
    // To be called after source.list is edited, not before: the notice carries no rows, just the
    // chat's id, so source.chat must hold a value.
    void listChanged() { view->changed(StoreChange::chat(*source.chat, true)); }
    void messageChanged(qsizetype index)
    {
        view->changed(StoreChange::message(*source.chat, source.list.at(index).id));
    }
};

// Searches the row's direct children and returns the first match, or null if there is none. An
// empty name accepts a part of that role under any name.
QAccessibleInterface *partNamed(QAccessibleInterface *row, QAccessible::Role role, const QString &name = QString())
{
    for (int i = 0; i < row->childCount(); ++i) {
        QAccessibleInterface *c = row->child(i);
        if (c && c->role() == role && (name.isEmpty() || c->text(QAccessible::Name) == name))
            return c;
    }
    return nullptr;
}

} // namespace

// The transcript as a screen reader meets it, at twice the scale (this program runs with
// QT_SCALE_FACTOR=2): code as text with its copy button, the editor under its row, rows off
// screen not showing, places in the screen's pixels, and the events of changes.
class TestTranscriptAccessibility final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The offscreen platform has no screen reader bridge: the transcript's own tap hears.
        TranscriptAccessibility::setTap(&hear);
        // The pixel checks below multiply by 2, so they mean nothing at another scale. A failure
        // here makes Qt Test skip the test functions.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    }

    // Qt Test runs this before each test function and each data row, so nothing heard in one is
    // counted in the next.
    void init() { g_heard.clear(); }

    void codeReadsAsTextWithItsCopyButton()
    {
        const QString code = QStringLiteral("print('привет')\nprint(42)");
        ViewSetup s({ChatMessage(Role::user, QStringLiteral("Код?")),
                     ChatMessage(Role::assistant,
                                 QStringLiteral("Вот:\n\n```python\n") + code + QStringLiteral("\n```\n\nВсё."))});
        QAccessibleInterface *answer = s.row(1);
        // The part is found by the fence's language, "python", which serves as its name.
        QAccessibleInterface *text = partNamed(answer, QAccessible::EditableText, QStringLiteral("python"));
        QVERIFY(text);
        QVERIFY(text->state().readOnly);
        QAccessibleTextInterface *reading = text->textInterface();
        QVERIFY(reading);
        QCOMPARE(reading->characterCount(), int(code.size()));
        QCOMPARE(reading->text(0, int(code.size())), code);
        int start = 0;
        int end = 0;
        // The first line has 15 characters and its line break is at offset 15, so the second
        // starts at 16 and offset 18 falls inside it. The trim allows for a line break returned
        // with the line.
        QCOMPARE(reading->textAtOffset(18, QAccessible::LineBoundary, &start, &end).trimmed(),
                 QStringLiteral("print(42)"));
        // Letters have places inside the part, in the screen's pixels.
        const QRect letter = reading->characterRect(0);
        QVERIFY(letter.isValid());
        QVERIFY(text->rect().contains(letter.center()));
        // One pixel in from the left edge keeps the point clearly inside the letter, away from the
        // border with its neighbour. The third letter is tried too, as an answer of 0 for every
        // point would pass the first check.
        QCOMPARE(reading->offsetAtPoint(QPoint(letter.left() + 1, letter.center().y())), 0);
        const QRect third = reading->characterRect(2);
        QCOMPARE(reading->offsetAtPoint(QPoint(third.left() + 1, third.center().y())), 2);
        // The copy button follows the code and copies it.
        QAccessibleInterface *copy = nullptr;
        // The search starts after the code part, so a button placed before it cannot be taken for
        // its copy button.
        for (int i = answer->indexOfChild(text) + 1; i < answer->childCount() && !copy; ++i) {
            if (answer->child(i)->role() == QAccessible::Button)
                copy = answer->child(i);
        }
        QVERIFY(copy);
        QCOMPARE(copy->text(QAccessible::Name), QStringLiteral("Копировать код"));
        // Emptied first, so the comparison below can only be met by what the button puts there.
        QGuiApplication::clipboard()->clear();
        copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
    }

    void placesAreInScreenPixels()
    {
        ViewSetup s(chatOf(6));
        QAccessibleInterface *list = s.list();
        // Qt's widget coordinates are logical, while the accessibility tree must answer in pixels.
        // Both corner and size are doubled: a view of 900 by 600 must report 1800 by 1200.
        const QRect logical(s.view->mapToGlobal(QPoint(0, 0)), s.view->size());
        QCOMPARE(list->rect(), QRect(logical.topLeft() * 2, logical.size() * 2));
        const QUuid last = s.source.list.last().id;
        // The row's own rectangle, from 0,0 to its frame size, is turned into logical screen
        // coordinates by the view; the doubling below then gives the pixels expected of the
        // interface.
        const QRect row = s.view->globalRect(last, QRectF(QPointF(0, 0), s.view->rowFrame(last).size()));
        QAccessibleInterface *iface = s.row(s.source.list.size() - 1);
        QCOMPARE(iface->rect(), QRect(row.topLeft() * 2, row.size() * 2));
        // A reader's point (in pixels) finds the row under it, and its parts lie inside it.
        QCOMPARE(list->childAt(iface->rect().center().x(), iface->rect().center().y()), iface);
        for (int i = 0; i < iface->childCount(); ++i)
            QVERIFY(iface->rect().contains(iface->child(i)->rect()));
    }

    void rowsOffScreenAreNotShowing()
    {
        ViewSetup s(chatOf(60));
        // The chat opens at its end, so of 60 rows the first is out of view and the last is in it.
        QVERIFY(s.row(0)->state().offscreen);
        QVERIFY(!s.row(59)->state().offscreen);
        // Reading every row (a reader walking the tree) leaves the view where it was.
        const double at = s.view->scrollY();
        for (int i = 0; i < s.list()->childCount(); ++i)
            (void)s.list()->child(i)->childCount();
        // Still being at the very bottom shows that asking the rows for their parts scrolled
        // nothing.
        QCOMPARE(s.view->scrollY(), s.view->maxScrollY());
        QVERIFY(!s.row(59)->state().offscreen);
        (void)at;
    }

    void editorIsUnderItsRow()
    {
        ViewSetup s(chatOf(4));
        const QUuid id = s.source.list.at(2).id;
        QAccessibleInterface *row = s.row(2);
        s.view->startEdit(id);
        // The editor is expected as the row's last child, so its index is the child count less
        // one, taken once editing has started.
        const int before = row->childCount() - 1;
        QAccessibleInterface *box = row->child(before);
        QVERIFY(box);
        QCOMPARE(box->object(), static_cast<QObject *>(s.view->editorBox()));
        QCOMPARE(box->parent(), row);
        QCOMPARE(row->indexOfChild(box), before);
        QStringList names;
        bool editable = false;
        // Goes two levels deep, since the buttons may sit inside a container in the box. The input
        // field is known by its text, which must equal the message being edited.
        for (int i = 0; i < box->childCount(); ++i) {
            QAccessibleInterface *c = box->child(i);
            for (int j = 0; j < c->childCount(); ++j)
                names.append(c->child(j)->text(QAccessible::Name));
            names.append(c->text(QAccessible::Name));
            if (c->role() == QAccessible::EditableText && c->textInterface() &&
                c->textInterface()->text(0, c->textInterface()->characterCount()) == s.source.list.at(2).content)
                editable = true;
        }
        QVERIFY(editable);
        for (const QString &button :
             {QStringLiteral("Отмена"), QStringLiteral("Сохранить"), QStringLiteral("Сохранить и заново")})
            QVERIFY2(names.contains(button), qPrintable(names.join(u", ")));
        s.view->cancelEdit();
        for (int i = 0; i < row->childCount(); ++i)
            QVERIFY(row->child(i)->object() != box->object() || !box->object());
    }

    void rowsComingAndGoingAreTold()
    {
        ViewSetup s(chatOf(6));
        // A reader asked for the last two rows.
        QAccessibleInterface *fourth = s.row(4);
        // Asking for a row makes it known to the reader's side. That matters below, where the
        // message removed at index 5 is this one and its going must be told.
        QAccessibleInterface *fifth = s.row(5);
        QVERIFY(fourth && fifth);
        g_heard.clear();
        s.source.list.append(ChatMessage(Role::user, QStringLiteral("новый вопрос")));
        s.source.list.append(ChatMessage(Role::assistant, QString()));
        s.listChanged();
        // Exactly two: the six rows that were there already must not be announced again when the
        // list is compared anew.
        QCOMPARE(heard(QAccessible::ObjectCreated, QAccessible::ListItem).size(), 2);
        QVERIFY(heard(QAccessible::ObjectDestroyed, QAccessible::ListItem).isEmpty());
        // Deleting a known row tells of it, while the reader can still match it.
        g_heard.clear();
        s.source.list.removeAt(5);
        s.listChanged();
        QCOMPARE(heard(QAccessible::ObjectDestroyed, QAccessible::ListItem).size(), 1);
        QVERIFY(heard(QAccessible::ObjectCreated, QAccessible::ListItem).isEmpty());
        // Another chat: the rows known go, the rows on screen come.
        g_heard.clear();
        // The new chat id and its messages are both in place before showChat(), so the view never
        // pairs the new id with the old rows.
        s.source.chat = QUuid::createUuid();
        s.source.list = chatOf(3);
        s.view->showChat();
        QVERIFY(!heard(QAccessible::ObjectDestroyed, QAccessible::ListItem).isEmpty());
        // Three short messages fit in the view together, so each is created.
        QCOMPARE(heard(QAccessible::ObjectCreated, QAccessible::ListItem).size(), 3);
    }

    void streamedAnswerIsToldAFewTimesASecond_data()
    {
        QTest::addColumn<QStringList>("pieces");
        // Index of the piece before which the text is replaced; -1 matches no index, so the answer
        // then only grows.
        QTest::addColumn<int>("replaceAt");
        QStringList words;
        for (int i = 0; i < 60; ++i)
            words.append(QStringLiteral("слово%1 ").arg(i));
        QTest::newRow("one paragraph") << words << -1;
        // Many blocks: what the reader was told of the first ones is kept, only the end is
        // read again; the whole must still come out right.
        QStringList blocks;
        for (int i = 0; i < 20; ++i) {
            blocks.append(QStringLiteral("Абзац %1, в нём **жирное** ").arg(i));
            blocks.append(QStringLiteral("слово и `код`.\n\n"));
            if (i == 6)
                blocks.append(QStringLiteral("```py\nx = 1\ny = 2\n```\n\n"));
            if (i == 12)
                blocks.append(QStringLiteral("- пункт один\n- пункт два\n\n"));
        }
        // There are 42 pieces: 20 pairs, a code block and a list. Piece 20 is the second half of
        // paragraph 9, so in the replaced row the new text starts with the fresh opening followed
        // by that half.
        QTest::newRow("many blocks") << blocks << -1;
        // The text replaced midway (not an append): the reader is told of the change.
        QTest::newRow("replaced midway") << blocks << 20;
    }

    void streamedAnswerIsToldAFewTimesASecond()
    {
        QFETCH(QStringList, pieces);
        QFETCH(int, replaceAt);
        ViewSetup s(chatOf(2));
        s.source.list.append(ChatMessage(Role::user, QStringLiteral("Расскажи")));
        s.source.list.append(ChatMessage(Role::assistant, QString()));
        const qsizetype answer = s.source.list.size() - 1;
        // The run state is set before the list change is told, so the new row is busy from the
        // first time it is read.
        s.source.current.isGenerating = true;
        s.source.current.streamingMessageID = s.source.list.at(answer).id;
        s.listChanged();
        QCOMPARE(s.row(answer)->text(QAccessible::Description), QStringLiteral("Идёт ответ"));
        QVERIFY(s.row(answer)->state().busy);
        // The creation of the rows is dropped here, leaving the events of the streaming alone to
        // be counted.
        g_heard.clear();
        // The pieces 20 ms apart.
        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i == replaceAt)
                s.source.list[answer].content = QStringLiteral("Начнём заново.\n\n");
            s.source.list[answer].content += pieces.at(i);
            s.messageChanged(answer);
            // The last piece comes with the end, before the row's throttle lets it in.
            if (i + 1 < pieces.size())
                QTest::qWait(20);
        }
        // The source is brought to its final state before the view is told. This one notice has to
        // deliver both the text still held back and the end of the answer.
        s.source.current.isGenerating = false;
        s.source.current.streamingMessageID.reset();
        s.view->changed(StoreChange::of(StoreChange::RunState));
        // Real elapsed time sets the limit, so a slow machine is allowed more events. The 60 words
        // take at least 59 waits of 20 ms, or 1.18 s, which allows 1180 / 350 = 3, plus 2, so 5
        // events.
        const double seconds = timer.elapsed() / 1000.0;
        QList<Heard> told;
        for (const Heard &h : std::as_const(g_heard)) {
            if ((h.type == QAccessible::TextInserted || h.type == QAccessible::TextUpdated) &&
                h.role == QAccessible::ListItem)
                told.append(h);
        }
        QVERIFY(told.size() >= 2);
        // At most about three a second, and one at the end.
        QVERIFY2(told.size() <= int(seconds * 1000 / 350) + 2, qPrintable(QString::number(told.size())));
        // Played back, what was told is the answer's text as the row reads it whole.
        QString replayed;
        // Each event is applied as a new tail: text before its position stays, the rest gives way.
        // With "abc" told, position 2, removed "c" and inserted "xy" give "abxy". An insertion
        // anywhere but at the end would lose what followed it and fail the comparison with the
        // whole text.
        for (const Heard &h : told) {
            QCOMPARE(replayed.mid(h.position, h.removed.size()), h.removed);
            replayed = replayed.left(h.position) + h.inserted;
        }
        QAccessibleTextInterface *whole = s.row(answer)->textInterface();
        QCOMPARE(replayed, whole->text(0, whole->characterCount()));
        // Guards against both sides agreeing on a cut text: the last paragraph or word must be
        // there.
        QVERIFY(replayed.contains(QStringLiteral("Абзац 19")) || replayed.contains(QStringLiteral("слово59")));
        // Only a replaced text tells of a change; an answer that grew is told in insertions.
        QCOMPARE(heard(QAccessible::TextUpdated, QAccessible::ListItem).isEmpty(), replaceAt < 0);
        // Its end: the description changes, and the row is no longer busy.
        QCOMPARE(heard(QAccessible::DescriptionChanged, QAccessible::ListItem).size(), 1);
        QCOMPARE(s.row(answer)->text(QAccessible::Description), QString());
        QVERIFY(!s.row(answer)->state().busy);
    }

    void keyboardMarkIsTheFocusedPart()
    {
        ViewSetup s(chatOf(4));
        s.view->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.view.get()));
        // Focus is dropped first, so that setting it is a real change and the view receives the
        // focus with its Backtab reason.
        s.view->clearFocus();
        g_heard.clear();
        s.view->setFocus(Qt::BacktabFocusReason);
        // The last row's last footer button ("Удалить сообщение") is marked, and told as focused.
        QTRY_VERIFY(!heard(QAccessible::Focus, QAccessible::Button).isEmpty());
        QCOMPARE(heard(QAccessible::Focus, QAccessible::Button).last().name, QStringLiteral("Удалить сообщение"));
        QAccessibleInterface *del = partNamed(s.row(3), QAccessible::Button, QStringLiteral("Удалить сообщение"));
        QVERIFY(del && del->state().focused && del->state().focusable);
        g_heard.clear();
        // Moves the mark one part back. The interface fetched earlier is asked again and must give
        // the present state, not the one it had when found.
        s.view->moveKeyFocus(-1);
        QTRY_VERIFY(!heard(QAccessible::Focus, QAccessible::Button).isEmpty());
        QVERIFY(!del->state().focused);
    }

    void onlyTheMarkedLinkIsFocused()
    {
        // Two links of one paragraph are two parts: the mark on the second focuses it alone.
        ViewSetup s({ChatMessage(Role::assistant, QStringLiteral("См. [первую](https://one.example/) и "
                                                                 "[вторую](https://two.example/)."))});
        s.view->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.view.get()));
        s.view->clearFocus();
        s.view->setFocus(Qt::BacktabFocusReason);
        // Entering backwards must land on the second link; otherwise the check that the first
        // stays unfocused would prove nothing.
        QCOMPARE(s.view->markedHit().url, QUrl(QStringLiteral("https://two.example/")));
        QStringList focused;
        QAccessibleInterface *row = s.row(0);
        // Gathers every focused part instead of looking at the second link alone, so a focus
        // wrongly shared by the paragraph's links makes the list longer and fails.
        for (int i = 0; i < row->childCount(); ++i) {
            if (row->child(i)->state().focused)
                focused.append(row->child(i)->text(QAccessible::Name));
        }
        QCOMPARE(focused, QStringList{QStringLiteral("вторую")});
        QTRY_VERIFY(!heard(QAccessible::Focus, QAccessible::Link).isEmpty());
        QCOMPARE(heard(QAccessible::Focus, QAccessible::Link).last().name, QStringLiteral("вторую"));
    }
};

// Qt reads the platform and the scale factor while the application object is built, so both
// variables must be set before it. Set later, they would leave the scale at its default and
// initTestCase() would fail.
int main(int argc, char **argv)
{
    TestEnv::isolate();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestTranscriptAccessibility tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_TranscriptAccessibility.moc"
