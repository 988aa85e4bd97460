/*
 * Drives a SidebarViewController over a real AppStore in an offscreen window and checks that the
 * list, the menu, the dialogs and the store agree after each action. Input is mostly synthesized
 * mouse, key and tool tip events, with some direct calls to the sidebar's own actions. The rows
 * follow the sidebar's order, which can differ from the store's, so the tests identify chats by id
 * and take the id before an action moves rows. The debug log is a second witness: it is removed
 * before each test function, and the deletion tests compare its lines with the expected ones.
 */
#include "Fixtures.h"
#include "store/Store.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/shell/ChatCell.h"
#include "ui/shell/MainSplitViewController.h"
#include "ui/shell/SidebarViewController.h"

#include "ui/widgets/IconButton.h"
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>

using namespace Qt::StringLiterals;
using ShellFixtures::chat;
using ShellFixtures::message;

// The sidebar as a user drives it: clicks, right clicks, the trash button, the dialogs.
class TestSidebar final : public QObject {
    Q_OBJECT

private:
    // The member order matters: members are destroyed from the last to the first, so the window
    // and its sidebar go before the store they refer to, and the store goes before the fixture
    // that opened it.
    struct Harness {
        StoreFixture fixture;
        std::unique_ptr<AppStore> store;
        std::unique_ptr<QWidget> window;
        // Handed to the window as its parent, which deletes it; the harness must not delete it
        // itself.
        SidebarViewController *sidebar = nullptr;

        explicit Harness(const QList<Conversation> &chats)
        {
            store = fixture.open();
            // The store's own new chat first, then the given ones.
            QList<Conversation> all = {store->conversations().first()};
            // Unpinned chats given with a rising second argument keep their order here: the
            // store's new chat is row 0 and the n-th given chat is row n, so with three() the rows
            // are 0 to 3.
            all.append(chats);
            // Replaced before the sidebar is built, so that it starts with these rows and no later
            // change of the store is needed to show them.
            store->editConversations() = all;
            window = std::make_unique<QWidget>();
            sidebar = new SidebarViewController(*store, window.get());
            // The window has no layout, so the sidebar would not follow its size; both are given
            // the same one.
            sidebar->resize(280, 700);
            window->resize(280, 700);
            window->show();
            // Row rectangles and mouse events need a list that is laid out and on screen.
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }

        [[nodiscard]] QListView *list() const { return sidebar->tableView(); }
        [[nodiscard]] QWidget *viewport() const { return list()->viewport(); }
        // In viewport coordinates, which is why the events built from it are sent to the viewport
        // and not to the list.
        [[nodiscard]] QRect rowRect(int row) const { return list()->visualRect(sidebar->model()->index(row)); }
        // Gives -1 both when no row is selected and when several are, so a row number also proves
        // that the selection is single.
        [[nodiscard]] int selectedRow() const
        {
            const QModelIndexList rows = list()->selectionModel()->selectedRows();
            return rows.size() == 1 ? rows.first().row() : -1;
        }
        // Reads the order shown now. After a pin, a deletion or a new chat the same row may hold
        // another chat, so keep the id rather than the row.
        [[nodiscard]] QUuid idAt(int row) const { return sidebar->rows().at(row).id; }
        void click(int row) const { QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowRect(row).center()); }
    };

    static QList<Conversation> three()
    {
        return {chat(u"Первый"_s, 100), chat(u"Второй"_s, 200), chat(u"Третий"_s, 300)};
    }

    // The messages of the debug log without what precedes them on each line. A log that cannot be
    // opened, as when nothing was written yet, gives an empty list.
    static QStringList logLines()
    {
        QFile log(AppStore::dir() + u"/debug.log"_s);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray &line : log.readAll().split('\n')) {
            // The message starts after the first double space: "X  sidebar: a" has its gap at 1
            // and gives "sidebar: a". Lines without a gap are dropped, as is the empty piece after
            // the last newline.
            const qsizetype gap = line.indexOf("  ");
            if (gap > 0)
                lines.append(QString::fromUtf8(line.mid(gap + 2)));
        }
        return lines;
    }

    // Finds a button by its exact caption at any depth of the dialog, and gives null when there is
    // none.
    static QPushButton *button(QWidget *dialog, const QString &text)
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each of its data rows, so no log line of an
    // earlier one is left to be compared.
    void init() { QFile::remove(AppStore::dir() + u"/debug.log"_s); }

    void layoutOfTheBars()
    {
        Harness h(three());
        QCOMPARE(h.sidebar->searchField()->placeholderText(), u"Поиск по чатам"_s);
        QCOMPARE(h.sidebar->newChatButton()->toolTip(), u"Новый чат (Ctrl+N)"_s);
        QCOMPARE(h.sidebar->settingsButton()->toolTip(), u"Настройки (Ctrl+,)"_s);
        QCOMPARE(h.sidebar->newChatButton()->accessibleName(), u"Новый чат"_s);
        QCOMPARE(h.sidebar->settingsButton()->accessibleName(), u"Настройки"_s);
        QCOMPARE(h.sidebar->newChatButton()->size(), QSize(22, 22));
        QCOMPARE(h.sidebar->settingsButton()->size(), QSize(24, 24));
        QCOMPARE(h.rowRect(0).height(), ChatCell::kRowHeight);
        // The settings button sits 10 from the leading edge, centred in a bar of 36 whose
        // bottom is 6 above the sidebar's; the header bar is 40 high.
        const QWidget *footer = h.sidebar->settingsButton()->parentWidget();
        // x() is relative to the button's parent, the footer bar.
        QCOMPARE(h.sidebar->settingsButton()->x(), 10);
        QCOMPARE(footer->height(), 36);
        // QRect::bottom() is the last row inside the rectangle, so the edge is one further: in a
        // sidebar 700 high the bar covers 658 to 693, its edge is 694 and 6 remain.
        QCOMPARE(h.sidebar->height() - (footer->geometry().bottom() + 1), 6);
        // Both centres round down alike: a button of 24 in a bar of 36 starts at 6, and both
        // centres are 17.
        QCOMPARE(h.sidebar->settingsButton()->geometry().center().y(), footer->rect().center().y());
        QCOMPARE(h.sidebar->newChatButton()->parentWidget()->height(), 40);
    }

    // A title or preview cut short is whole in the row's tool tip, as plain text; a row that
    // shows all of itself has none.
    void cutRowsHaveToolTips()
    {
        const QString longTitle = u"Очень длинное название чата <b>про</b> всё на свете и ещё немного"_s;
        // One case a row: row 1 has its title cut, row 2 its preview, and row 3 fits whole.
        Harness h({chat(longTitle, 10, false, {message(Role::user, u"коротко"_s)}),
                   chat(u"Кратко"_s, 20, false, {message(Role::user, u"превью "_s.repeated(40))}),
                   chat(u"Ровно"_s, 30, false, {message(Role::user, u"да"_s)})});
        ChatCellDelegate *cells = h.sidebar->cellDelegate();
        const auto tip = [&](int row) { return cells->fullTextToolTip(h.sidebar->model()->index(row)); };
        // The escaping comes before the line break is put in; the other way round the <br> would
        // be escaped too and show as text. The <b> of the title must come out as typed.
        QCOMPARE(tip(1), (longTitle + u"\nкоротко"_s).toHtmlEscaped().replace(u"\n"_s, u"<br>"_s));
        QVERIFY(tip(2).startsWith(u"Кратко<br>превью превью"_s));
        // The preview is 40 times 7 characters, 280; with the title of 6 and the <br> of 4 the
        // whole comes to 290.
        QVERIFY(tip(2).size() < 400);
        QCOMPARE(tip(3), QString());
        // Shown on the real path, a tool tip event over the row.
        QHelpEvent help(QEvent::ToolTip, h.rowRect(1).center(), h.viewport()->mapToGlobal(h.rowRect(1).center()));
        // Sent straight to the viewport, since waiting for a real tool tip would depend on the
        // mouse resting there. The tip may appear a little later, hence the retrying check.
        QCoreApplication::sendEvent(h.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip(1));
        // The tool tip is shared by the whole process, so it is put away before the next test.
        QToolTip::hideText();
    }

    void clickSelectsTheChatWithoutResettingTheList()
    {
        Harness h(three());
        QCOMPARE(h.selectedRow(), 0); // the store's new chat
        // The count before the click is kept, as building the sidebar may already have reset the
        // model.
        const int resets = h.sidebar->model()->resetCount();
        QSignalSpy announced(h.store.get(), &AppStore::storeChanged);
        h.click(2);
        QCOMPARE(h.store->selectedChatID(), std::optional(h.idAt(2)));
        // Exactly one announcement: when the list follows the store's new selection, it must not
        // write that selection back as a second change.
        QCOMPARE(announced.count(), 1);
        QCOMPARE(h.selectedRow(), 2);
        QCOMPARE(h.sidebar->model()->resetCount(), resets);

        // And the other way: the store's selection selects the row.
        h.store->setSelectedChatID(h.idAt(3));
        QCOMPARE(h.selectedRow(), 3);
        // Clicking empty space leaves the selection alone, and its row stays highlighted.
        QTest::mouseClick(h.viewport(), Qt::LeftButton, {}, QPoint(20, h.viewport()->height() - 5));
        // The store and the list are checked apart, because a view could drop its highlight while
        // the store kept its id.
        QCOMPARE(h.store->selectedChatID(), std::optional(h.idAt(3)));
        QCOMPARE(h.selectedRow(), 3);
    }

    void theListOpensAtItsTopWithPinnedChatsInView()
    {
        // More pinned chats than the list can show above the store's new chat, which is
        // selected at start and sorts after them.
        QList<Conversation> chats;
        // The pinned chats carry much larger values than the others, 30 to 49 times 86'400 against
        // 1 to 5 times 3600, so it is the pin and not the value that puts them first.
        for (int i = 0; i < 20; ++i)
            chats.append(chat(u"Закреплённый "_s + QString::number(i), 86'400 * (30 + i), true));
        for (int i = 0; i < 5; ++i)
            chats.append(chat(u"Обычный "_s + QString::number(i), 3600 * (i + 1)));
        Harness h(chats);
        // The selected chat is first in the store but below the 20 pinned rows in the list, so it
        // is looked up by id.
        QCOMPARE(h.sidebar->rows().at(h.selectedRow()).id, h.store->conversations().first().id);
        // The scroll bar gives the position and indexAt what is really drawn there; both must say
        // the first row.
        QCOMPARE(h.list()->verticalScrollBar()->value(), 0);
        QCOMPARE(h.list()->indexAt(QPoint(20, 4)).row(), 0);

        // Once the list is on screen, a chat selected elsewhere is brought into view.
        const QUuid last = h.idAt(int(h.sidebar->rows().size()) - 1);
        h.store->setSelectedChatID(last);
        // Taken after the selection, because a row's rectangle moves when the list scrolls.
        const QRect shown = h.rowRect(int(h.sidebar->rows().size()) - 1);
        QVERIFY(shown.top() >= 0 && shown.bottom() < h.viewport()->height());
    }

    // A large history joins the list after it is on screen; the list then shows its top as
    // at any start, rather than scrolling to the fresh chat below the pinned ones.
    void theListKeepsItsTopWhenALargeHistoryJoins()
    {
        StoreFixture fixture;
        // With a threshold of 0 even this small history is loaded in the background. It must be
        // set before the store is opened, and chatsLoading() below confirms that it took effect.
        fixture.backgroundLoadBytes = 0;
        QList<Conversation> chats;
        for (int i = 0; i < 20; ++i)
            chats.append(chat(u"Закреплённый "_s + QString::number(i), 86'400 * (30 + i), true));
        for (int i = 0; i < 5; ++i)
            chats.append(chat(u"Обычный "_s + QString::number(i), 3600 * (i + 1)));
        // The history is on disk before the store opens, unlike in the harness, where chats are
        // put into an open store.
        fixture.put(u"conversations.json"_s, ModelsJson::encodeConversations(chats));
        std::unique_ptr<AppStore> store = fixture.open();
        QVERIFY(store->chatsLoading());
        // Set up before any event is handled, so that the end of the loading cannot slip by
        // unseen.
        QSignalSpy loaded(store.get(), &AppStore::chatsLoaded);
        // Declared after the store, so it is destroyed first and takes the sidebar with it while
        // the store still exists.
        QWidget window;
        auto *sidebar = new SidebarViewController(*store, &window);
        // Until the history is in, the list says it is being read.
        QVERIFY(!sidebar->loadingSign()->isHidden());
        QVERIFY(!sidebar->loadingSign()->accessibleName().isEmpty());
        sidebar->resize(280, 700);
        window.resize(280, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The loading may have finished while the window was being exposed; wait() alone would
        // then look for a second signal and time out.
        QVERIFY(loaded.count() == 1 || loaded.wait(5000));
        // isHidden() tells whether the sign itself was hidden, so the same question works before
        // the window is shown, when isVisible() would be false in any case.
        QVERIFY(sidebar->loadingSign()->isHidden());
        // 20 pinned chats, 5 plain ones and the store's own fresh chat.
        QCOMPARE(sidebar->rows().size(), 26);
        QListView *list = sidebar->tableView();
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(sidebar->rows().at(selected.first().row()).id, store->conversations().first().id);
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        QCOMPARE(list->indexAt(QPoint(20, 4)).row(), 0);
        store->prepareForQuit();
    }

    void keyboardWalkKeepsTheFocusInTheList()
    {
        StoreFixture fixture;
        std::unique_ptr<AppStore> store = fixture.open();
        QList<Conversation> all = {store->conversations().first()};
        all.append(three());
        store->editConversations() = all;
        // The whole split view is needed here, since the focus moves between the list and the chat
        // pane.
        MainSplitViewController split(*store);
        split.resize(1000, 700);
        split.show();
        // Active, not just exposed: without an active window no widget has the application's focus
        // and the checks below would fail.
        QVERIFY(QTest::qWaitForWindowActive(&split));
        SidebarViewController *sidebar = split.sidebar();
        QListView *list = sidebar->tableView();
        const auto idAt = [sidebar](int row) { return std::optional(sidebar->rows().at(row).id); };
        // True for any widget inside the chat pane; false when nothing has the focus.
        const auto inPane = [&split] { return split.chatPane()->isAncestorOf(QApplication::focusWidget()); };

        // A click opens the chat with the focus in its composer.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sidebar->model()->index(1)).center());
        QCOMPARE(store->selectedChatID(), idAt(1));
        QVERIFY(inPane());

        // The keys reach whatever has the focus, as a user's keys do: each one walks on.
        list->setFocus(Qt::TabFocusReason);
        // The walk starts at row 1, which the click selected: down to 2, down to 3, back up to 2.
        const QList<std::pair<Qt::Key, int>> walk = {{Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Up, 2}};
        for (const auto &[key, row] : walk) {
            // Sent to the window, which passes it to the focused widget. If a step moved the focus
            // to the composer, the next key would go there, and a key sent to the list directly
            // would hide that.
            QTest::keyClick(split.windowHandle(), key);
            QCOMPARE(store->selectedChatID(), idAt(row));
            QCOMPARE(QApplication::focusWidget(), list);
        }

        // After the walk a click still focuses the composer.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sidebar->model()->index(0)).center());
        QCOMPARE(store->selectedChatID(), idAt(0));
        QVERIFY(inPane());
    }

    void searchHidingTheSelectedChatSelectsNoOther()
    {
        Harness h(three());
        // Both ids are taken before the search, which renumbers the rows.
        const QUuid first = h.idAt(1);
        const QUuid second = h.idAt(2);
        h.store->setSelectedChatID(second);
        // Typed in capitals against «Третий», so the match must ignore case.
        h.sidebar->searchField()->insert(u"ТРЕТ"_s);
        QCOMPARE(h.sidebar->rows().size(), 1);
        QCOMPARE(h.selectedRow(), -1);
        // A store change while it is hidden does not put another row in its place.
        h.store->renameChat(first, u"Третий тоже"_s);
        // The renamed chat now matches the search too, so the rows grow from 1 to 2 and the list
        // has a new row it might wrongly select.
        QCOMPARE(h.sidebar->rows().size(), 2);
        QCOMPARE(h.selectedRow(), -1);
        QCOMPARE(h.store->selectedChatID(), std::optional(second));
        // Cleared again, the selected chat's row is highlighted again.
        h.sidebar->searchField()->clear();
        QCOMPARE(h.sidebar->rows().at(h.selectedRow()).id, *h.store->selectedChatID());
    }

    void rightClickSelectsAndActionsUseThatChat()
    {
        Harness h(three());
        // Returns with the menu still open, so the test can look at it and close it.
        h.sidebar->openContextMenu(h.rowRect(2).center());
        QVERIFY(h.sidebar->contextMenu()->isVisible());
        QCOMPARE(h.store->selectedChatID(), std::optional(h.idAt(2)));
        QCOMPARE(h.sidebar->contextChat()->id, h.idAt(2));
        QStringList items;
        for (QAction *a : h.sidebar->contextMenu()->actions())
            items.append(a->isSeparator() ? u"—"_s : a->text());
        // Separators are turned into a dash, so one comparison covers the captions, their order
        // and the place of the separator.
        QCOMPARE(items, (QStringList{u"Переименовать…"_s, u"Закрепить/Открепить"_s, u"Экспорт в Markdown…"_s, u"—"_s,
                                     u"Удалить"_s}));
        // Closing the menu does not forget its chat: pinChat() below still acts on the one that
        // was right-clicked.
        h.sidebar->contextMenu()->close();
        const QUuid pinned = h.idAt(2);
        h.sidebar->pinChat();
        QVERIFY(h.store->chat(pinned)->pinned);
        QCOMPARE(h.idAt(0), pinned); // pinned chats come first

        // Over empty space there is no chat and the actions do nothing.
        h.sidebar->openContextMenu(QPoint(20, h.viewport()->height() - 5));
        QVERIFY(!h.sidebar->contextChat());
        h.sidebar->contextMenu()->close();
        // A copy, so it keeps the state from before the three actions whatever they do to the
        // store.
        const QList<Conversation> before = h.store->conversations();
        h.sidebar->pinChat();
        h.sidebar->deleteChat();
        h.sidebar->renameChat();
        QVERIFY(h.store->conversations() == before);
        // The dialogs must not open at all: the unchanged store alone would not show that, as it
        // also stays unchanged while a dialog waits for an answer.
        QVERIFY(!h.sidebar->deleteAlert());
        QVERIFY(!h.sidebar->renameDialog());
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // An empty name is replaced, but the next row shows that three spaces count as a name and
        // are not trimmed.
        QTest::newRow("empty gives the default name") << QString() << u"Без названия"_s;
        QTest::newRow("spaces stay as typed") << u"   "_s << u"   "_s;
        QTest::newRow("a name with & and «quotes»") << u"R&D «план»"_s << u"R&D «план»"_s;
    }

    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Harness h(three());
        // Opening the menu sets the chat that renameChat() works on; without it the call would do
        // nothing.
        h.sidebar->openContextMenu(h.rowRect(1).center());
        h.sidebar->contextMenu()->close();
        const QUuid id = h.idAt(1);
        // Returns with the dialog open instead of waiting for its answer, which lets the test fill
        // it in.
        h.sidebar->renameChat();
        QDialog *dialog = h.sidebar->renameDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        auto *field = dialog->findChild<QLineEdit *>(u"renameField"_s);
        QCOMPARE(field->text(), h.store->chat(id)->title);
        QVERIFY(field->width() >= 280);
        field->setText(typed);
        QTest::mouseClick(button(dialog, u"Сохранить"_s), Qt::LeftButton);
        QCOMPARE(h.store->chat(id)->title, expected);
        // The row is found again by id, so the check does not depend on the place of the chat
        // after the renaming.
        QCOMPARE(h.sidebar->rows().at(h.sidebar->model()->rowOf(id)).title, expected);
    }

    void renameCancelledChangesNothing()
    {
        Harness h(three());
        h.sidebar->openContextMenu(h.rowRect(1).center());
        h.sidebar->contextMenu()->close();
        const QUuid id = h.idAt(1);
        // Copied before the dialog opens, to compare with after the cancel.
        const QString title = h.store->chat(id)->title;
        h.sidebar->renameChat();
        h.sidebar->renameDialog()->findChild<QLineEdit *>(u"renameField"_s)->setText(u"другое"_s);
        QTest::mouseClick(button(h.sidebar->renameDialog(), u"Отмена"_s), Qt::LeftButton);
        QCOMPARE(h.store->chat(id)->title, title);
    }

    void deleteCancelledAndConfirmed()
    {
        // Two messages, which are the 2 in the alert's explanation and in the log lines.
        Harness h({chat(u"Первый"_s, 100, false, {message(Role::user, u"а"_s), message(Role::assistant, u"б"_s)}),
                   chat(u"Второй"_s, 200)});
        const QUuid first = h.idAt(1);
        // The chat to be deleted is also the selected one, so the store has to choose another
        // after the deletion.
        h.store->setSelectedChatID(first);
        h.sidebar->openContextMenu(h.rowRect(1).center());
        h.sidebar->contextMenu()->close();

        h.sidebar->deleteChat();
        QMessageBox *box = h.sidebar->deleteAlert();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Удалить чат «Первый»?"_s);
        QCOMPARE(box->informativeText(), u"Диалог и его сообщения (2) будут удалены без возможности восстановления."_s);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QTest::mouseClick(button(box, u"Отмена"_s), Qt::LeftButton);
        QVERIFY(h.store->chat(first));
        // The whole log is compared, so an extra line fails as surely as a missing one.
        QCOMPARE(logLines(), (QStringList{u"sidebar: запрос удаления «Первый» (сообщений: 2)"_s,
                                          u"sidebar: отменено (response=1001)"_s}));

        // Clears the lines of the cancelled round, so the second comparison sees only the
        // confirmed one.
        QFile::remove(AppStore::dir() + u"/debug.log"_s);
        // The chat of the menu survives the cancel, so the menu is not opened again.
        h.sidebar->deleteChat();
        QTest::mouseClick(button(h.sidebar->deleteAlert(), u"Удалить"_s), Qt::LeftButton);
        QVERIFY(!h.store->chat(first));
        QCOMPARE(logLines(), (QStringList{u"sidebar: запрос удаления «Первый» (сообщений: 2)"_s,
                                          u"sidebar: подтверждено — удаляем «Первый»"_s}));
        // The store selects its first remaining chat, and so does the list.
        QCOMPARE(h.store->selectedChatID(), std::optional(h.store->conversations().first().id));
        QCOMPARE(h.sidebar->rows().at(h.selectedRow()).id, *h.store->selectedChatID());
    }

    void deleteAlertReadsInFewLines_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("messages");
        QTest::newRow("a short title") << u"Обычный чат 2"_s << 2;
        QTest::newRow("a long title, many messages")
            << u"Планирование переезда отдела аналитики в новый офис до конца квартала"_s << 1250;
    }

    // The alert is a dialog that cannot be resized or minimised, and wide enough that its
    // explanation takes two lines, not a column of short ones.
    void deleteAlertReadsInFewLines()
    {
        QFETCH(QString, title);
        QFETCH(int, messages);
        QList<ChatMessage> list;
        // Even positions are the user's and odd ones the assistant's; the count appears in the
        // alert's explanation, so 1250 also tests a longer number.
        for (int i = 0; i < messages; ++i)
            list.append(message(i % 2 ? Role::assistant : Role::user, u"текст"_s));
        Harness h({chat(title, 100, false, list)});
        // Takes the id itself, so no context menu has to come first.
        h.sidebar->requestDelete(h.idAt(1));
        QMessageBox *box = h.sidebar->deleteAlert();
        QVERIFY(box);
        // The labels have their final width only once the alert is laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), u"Квендра"_s);
        QVERIFY(box->windowType() == Qt::Dialog || box->windowType() == Qt::Sheet); // a window-modal alert
        QVERIFY(!(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Equal minimum and maximum sizes are what makes the dialog impossible to resize.
        QCOMPARE(box->minimumSize(), box->maximumSize());
        // The lines the label's text takes at the width it was given.
        const auto lines = [box](const char *name) {
            // These are the object names QMessageBox gives its own labels; the lookup depends on
            // them.
            const auto *label = box->findChild<QLabel *>(QString::fromLatin1(name));
            const QFontMetrics metrics = label->fontMetrics();
            // The text is wrapped at the label's real width; the height of 100000 only leaves room
            // for every line.
            const QRect text = metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                                    Qt::TextWordWrap, label->text());
            // With a line spacing of 16 a text 32 high counts as 2 lines, and one 48 high as 3,
            // which fails the checks below.
            return text.height() / metrics.lineSpacing();
        };
        QVERIFY2(lines("qt_msgbox_informativelabel") <= 2,
                 qPrintable(QString::number(lines("qt_msgbox_informativelabel"))));
        QVERIFY(lines("qt_msgbox_label") <= 2);
        QTest::mouseClick(button(box, u"Отмена"_s), Qt::LeftButton);
    }

    void renameDialogIsAFixedDialog()
    {
        Harness h(three());
        h.sidebar->openContextMenu(h.rowRect(1).center());
        h.sidebar->contextMenu()->close();
        h.sidebar->renameChat();
        QDialog *dialog = h.sidebar->renameDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), u"Квендра"_s);
        // Stricter than for the alert: only a plain dialog will do here, not a sheet.
        QCOMPARE(dialog->windowType(), Qt::Dialog);
        QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QTest::mouseClick(button(dialog, u"Отмена"_s), Qt::LeftButton);
    }

    void trashClickAsksWithoutChangingTheSelection()
    {
        Harness h(three());
        const QUuid selected = *h.store->selectedChatID();
        const QModelIndex row2 = h.sidebar->model()->index(2);
        QTest::mouseMove(h.viewport(), h.rowRect(2).center());
        // The trash button belongs to the hovered row, so the hover must have arrived before the
        // click; the move is handled by the event loop, hence the retry.
        QTRY_COMPARE(h.sidebar->cellDelegate()->hoveredIndex(), row2);
        const QRect trash = h.sidebar->cellDelegate()->trashRect(row2);
        QVERIFY(h.rowRect(2).contains(trash));
        QCOMPARE(trash.size(), QSize(18, 18));
        // The click falls inside row 2, where it would otherwise select the chat; the trash button
        // must take it before the list does.
        QTest::mouseClick(h.viewport(), Qt::LeftButton, {}, trash.center());
        QCOMPARE(h.store->selectedChatID(), std::optional(selected));
        QCOMPARE(h.selectedRow(), 0);
        QMessageBox *box = h.sidebar->deleteAlert();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Удалить чат «"_s + h.sidebar->rows().at(2).title + u"»?"_s);
        // The log writes the id in capitals without braces, while QUuid gives small letters.
        const QString id = h.idAt(2).toString(QUuid::WithoutBraces).toUpper();
        // Only the first line is compared, since the deletion request may log more after it.
        // value() gives an empty string for an empty log, so the check fails without an index out
        // of range.
        QCOMPARE(logLines().value(0), u"sidebar: корзина в строке нажата ("_s + id + u")"_s);
        QTest::mouseClick(button(box, u"Отмена"_s), Qt::LeftButton);
    }

    void hoverRules_data()
    {
        // The last two columns are the expected answers: the pin shows when pinned and not
        // hovered, the trash whenever hovered, so the two are never shown together.
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<bool>("trash");
        QTest::newRow("pinned, mouse away") << true << false << true << false;
        QTest::newRow("pinned, mouse over") << true << true << false << true;
        QTest::newRow("unpinned, mouse away") << false << false << false << false;
        QTest::newRow("unpinned, mouse over") << false << true << false << true;
    }

    void hoverRules()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, hovering);
        QFETCH(bool, pin);
        QFETCH(bool, trash);
        QCOMPARE(ChatCell::pinVisible(pinned, hovering), pin);
        QCOMPARE(ChatCell::trashVisible(hovering), trash);
    }

    void rowGeometry()
    {
        // A row 280 wide: the cell is 264, title and preview 4 in, the pin 2 and the trash 6
        // from the trailing edge, both centred on the title.
        const QRect cell = ChatCell::cellRect(QRect(0, 96, 280, 48));
        // 8 are taken off each side, 280 - 16 = 264; the height and the vertical position stay.
        QCOMPARE(cell, QRect(8, 96, 264, 48));
        // 16 and 13 are the heights of the title and the preview, as the rectangles below show.
        const ChatCell::Geometry g = ChatCell::layout(cell, 16, 13);
        // From 8 + 4 = 12 to 254, which leaves 4 before the pin at 258.
        QCOMPARE(g.title, QRect(12, 102, 242, 16));
        // The preview runs under both icons, so it may go on to 268, 4 short of the cell's edge at
        // 272.
        QCOMPARE(g.preview, QRect(12, 121, 256, 13));
        // The right edge is 272 - 2 = 270. The title's middle is 102 + 8 = 110, and so is the
        // pin's, 104 + 6; the trash below gives 101 + 9.
        QCOMPARE(g.pin, QRect(258, 104, 12, 12));
        QCOMPARE(g.trash, QRect(248, 101, 18, 18));
        // right() is the last column inside, so 1 is added on both sides to compare the edges
        // themselves.
        QCOMPARE(g.pin.right() + 1, cell.right() + 1 - 2);
        QCOMPARE(g.trash.right() + 1, cell.right() + 1 - 6);
        QVERIFY(g.title.right() + 1 <= g.pin.left() - 4);
    }

    void hoverEndsWhenTheMouseLeavesOrTheListIsReset()
    {
        Harness h(three());
        QTest::mouseMove(h.viewport(), h.rowRect(1).center());
        QTRY_VERIFY(h.sidebar->cellDelegate()->hoveredIndex().isValid());
        QEvent leave(QEvent::Leave);
        // Delivered at once, so the hover is checked without a retry.
        QApplication::sendEvent(h.viewport(), &leave);
        QVERIFY(!h.sidebar->cellDelegate()->hoveredIndex().isValid());
        // The hover is set again, as otherwise the check after the reset would pass without
        // testing anything.
        QTest::mouseMove(h.viewport(), h.rowRect(2).center());
        QTRY_VERIFY(h.sidebar->cellDelegate()->hoveredIndex().isValid());
        h.store->newChat(); // the order changes: a reset; the row below starts without a trash button
        QVERIFY(!h.sidebar->cellDelegate()->hoveredIndex().isValid());
    }
};

int main(int argc, char **argv)
{
    // Comes first, before anything can ask for the store's directory.
    TestEnv::isolate();
    // The debug log is read once per process.
    qputenv("QUENDRA_DEBUG", "1");
    // The platform is chosen while QApplication is constructed, so it must be set before that; it
    // also replaces any value from the caller's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Created after the application, which the widgets in its tests need.
    TestSidebar tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_Sidebar.moc"
