/*
 * Checks the chat composer at two levels. Key classification and layout are plain functions, run
 * over tables or fixed sizes, with no window. The other cases build a ComposerSetup each, which
 * joins a store, a fake model server and the real widgets, then send key and mouse events and read
 * the result back from the store or the box. In those cases the pane has to be shown, and made
 * active for keys typed into the window, before events are sent. Work that ends later, such as an
 * answer, is awaited with the QTRY macros.
 */
#include "tst_ComposerFixture.h"
#include "ui/chat/ComposerGeometry.h"
#include "ui/chat/ComposerKeys.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>

using namespace Qt::StringLiterals;

// QTest keeps each table cell by its meta type and QFETCH reads it back by the same type, so both
// enums need one to serve as columns.
Q_DECLARE_METATYPE(ComposerKey)
Q_DECLARE_METATYPE(EditorKey)

// The composer on its own: keys by the enter-to-send setting, the height that follows the
// text, and the looks of the send button.
class TestComposer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Cells are streamed in the order of the columns, and their types must match exactly. That is
    // why key codes are cast to int and single modifiers are wrapped in Qt::KeyboardModifiers: a
    // bare Qt::ShiftModifier has the type of the enum, not of the flags.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enterToSend");
        QTest::addColumn<ComposerKey>("expected");
        const auto none = Qt::KeyboardModifiers();
        QTest::newRow("Return sends") << int(Qt::Key_Return) << none << u"\r"_s << true << ComposerKey::send;
        // Qt marks keys of the number pad with KeypadModifier. The bit must not count as a held
        // modifier, or this Enter would differ from Return.
        QTest::newRow("keypad Enter sends")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << u"\r"_s << true << ComposerKey::send;
        QTest::newRow("Shift+Return: new line") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                                << u"\r"_s << true << ComposerKey::newline;
        // The setting swaps the two chords: Ctrl+Return breaks the line while plain Return sends,
        // and sends once Return breaks the line.
        QTest::newRow("Ctrl+Return with Enter sending: new line")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << QString() << true
            << ComposerKey::newline;
        QTest::newRow("Return, setting off: new line")
            << int(Qt::Key_Return) << none << u"\r"_s << false << ComposerKey::newline;
        QTest::newRow("Shift+Return, setting off: new line")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << u"\r"_s << false
            << ComposerKey::newline;
        QTest::newRow("Ctrl+Return, setting off: sends")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << QString() << false
            << ComposerKey::send;
        // Two bits are set here, so a test for modifiers equal to Ctrl alone would miss this row;
        // the keypad bit has to be masked out first.
        QTest::newRow("Ctrl+Return on the keypad, setting off: sends")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << QString()
            << false << ComposerKey::send;
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << u"\x16"_s << true
                                << ComposerKey::paste;
        // The group switch bit is ignored like the keypad bit, so the chord is still Ctrl+V.
        QTest::newRow("Ctrl+V, group switch held")
            << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::GroupSwitchModifier) << QString()
            << true << ComposerKey::paste;
        // 0x041C is the code point of the capital М, which Qt reports as the key on a Cyrillic
        // layout. That letter sits on the V key, so the chord has to paste without a Latin key
        // code.
        QTest::newRow("Ctrl+м (Russian layout)")
            << 0x041C << Qt::KeyboardModifiers(Qt::ControlModifier) << u"м"_s << true << ComposerKey::paste;
        // With key code 0 the letter can be recognised by the event's text alone.
        QTest::newRow("Ctrl+м, text only")
            << 0 << Qt::KeyboardModifiers(Qt::ControlModifier) << u"м"_s << true << ComposerKey::paste;
        // An added Shift or Alt takes the chord out of paste, unlike the group switch above.
        QTest::newRow("Ctrl+Shift+V is not intercepted")
            << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << QString() << true
            << ComposerKey::other;
        QTest::newRow("Ctrl+Alt+V") << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)
                                    << QString() << true << ComposerKey::other;
        QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::ShiftModifier) << QString()
                                      << true << ComposerKey::other;
        QTest::newRow("V typed") << int(Qt::Key_V) << none << u"v"_s << true << ComposerKey::other;
        // 0x0412 is the capital В. It sounds like V but sits on another key, so the match must
        // follow the key's place and not the sound.
        QTest::newRow("Ctrl+в (the D key) is not paste")
            << 0x0412 << Qt::KeyboardModifiers(Qt::ControlModifier) << u"в"_s << true << ComposerKey::other;
    }

    // Runs once for each row and calls the classifier directly. The QFETCH names and types are
    // matched to the columns at run time, so a renamed column still compiles and fails only when
    // the test runs.
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, enterToSend);
        QFETCH(ComposerKey, expected);
        QCOMPARE(ComposerKeys::classify(key, modifiers, text, enterToSend), expected);
    }

    // Keys typed into the shown window reach the store: Return sends, Shift+Return breaks
    // the line with "\n", and with the setting off Ctrl+Return sends.
    void keysSendThroughTheWindow()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        // The window handle exists only once the pane has a native window, so it is taken after
        // showActive(). Keys sent to the window are passed by Qt to the focused widget, as real
        // ones are.
        QWindow *window = s.pane->windowHandle();
        typeInto(window, u"первая"_s);
        QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        typeInto(window, u"вторая"_s);
        QCOMPARE(s.box()->text(), u"первая\nвторая"_s);
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(s.chat()->messages.size(), 2); // the question and the answer being made
        QCOMPARE(s.chat()->messages.first().content, u"первая\nвторая"_s);
        QCOMPARE(s.box()->text(), QString());
        // The two-line text had made room for itself; clearing it on send must also give that
        // height back.
        QCOMPARE(s.box()->height(), ComposerGeometry::kMinHeight);
        // During an answer the send button is in its stop mode, so the second half waits until the
        // first answer is over.
        QTRY_VERIFY_WITH_TIMEOUT(!s.store->isGenerating(), 15000);

        // The settings are copied, changed in one field and set again whole. The composer already
        // on screen has to follow, which the tooltip and the keys below show.
        AppSettings settings = s.store->settings();
        settings.enterToSend = false;
        s.store->setSettings(settings);
        typeInto(window, u"ещё"_s);
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(s.box()->text(), u"ещё\n"_s);
        QCOMPARE(s.box()->sendButton()->toolTip(), u"Отправить (Ctrl+Enter)"_s);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(s.box()->text(), QString());
        // Index 0 is the first question, 1 its answer and 2 this question. The box held "ещё\n",
        // yet the stored content has no line break at its end: sending trims the text.
        QCOMPARE(s.chat()->messages.at(2).content, u"ещё"_s);
    }

    // Spaces only: the placeholder is gone, the button dim, Return sends nothing.
    void blankTextSendsNothing()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        typeInto(s.pane->windowHandle(), u"   "_s);
        QVERIFY(!s.box()->text().isEmpty()); // the built-in placeholder shows only over an empty field
        QVERIFY(s.box()->sendLook().dim);
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_Return);
        QVERIFY(s.chat()->messages.isEmpty());
        // A refused send leaves the spaces in the box, where an accepted one empties it.
        QCOMPARE(s.box()->text(), u"   "_s);
    }

    // The rows fit one rule: round the used height up, add 28, then keep the result within 46 and
    // 220. So 17 gives 45 and is raised to 46, 18.2 gives 19 + 28 = 47, 34 gives 62, and 192 is
    // the first whole value to reach 220.
    void heightFor_data()
    {
        QTest::addColumn<double>("used");
        QTest::addColumn<int>("height");
        QTest::newRow("empty") << 0.0 << 46;
        QTest::newRow("one line") << 17.0 << 46;
        QTest::newRow("a fraction rounds up") << 18.2 << 47;
        QTest::newRow("two lines") << 34.0 << 62;
        QTest::newRow("at the top") << 192.0 << 220;
        QTest::newRow("beyond") << 5000.0 << 220;
    }

    void heightFor()
    {
        QFETCH(double, used);
        QFETCH(int, height);
        QCOMPARE(ComposerGeometry::heightFor(used), height);
    }

    // The box's insides at its smallest: send 10 from the right and 9 from the bottom, the
    // attach button 10 to its left on the same centre line, the text up to 8 before it.
    void geometry()
    {
        // 778 is the pane's 810 less its two margins of 16. The button's left edge is 778 - 10 -
        // 28 = 740 and its top 46 - 9 - 28 = 9.
        const ComposerGeometry g = ComposerGeometry::of(QSize(778, 46));
        QCOMPARE(g.send, QRect(740, 9, 28, 28));
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge.
        QCOMPARE(g.attach.right() + 1, g.send.left() - 10);
        QCOMPARE(g.attach.size(), QSize(24, 24));
        QCOMPARE(g.attach.center().y(), g.send.center().y());
        // The attach button starts at 740 - 10 - 24 = 706, so the text is 690 wide and runs from 8
        // to 698, 8 short of it. Its height is 46 less 6 above and below.
        QCOMPARE(g.text, QRect(8, 6, g.attach.left() - 16, 34));
    }

    // Ten lines grow the composer, many lines stop it at 220, deleting them brings 46 back;
    // a long line wraps and grows it too.
    void heightFollowsText()
    {
        ComposerSetup s;
        s.pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.pane.get()));
        LongTextEdit *edit = s.box()->textEdit();
        QCOMPARE(s.box()->height(), 46);
        edit->setPlainText(u"строка"_s);
        QCOMPARE(s.box()->height(), 46);
        // At a width of 1000 the one word cannot wrap, so this is the height of a single line in
        // whatever font the machine has. The range check stops the test early if that font is far
        // out of the ordinary.
        const double line = edit->usedHeight(1000);
        QVERIFY(line > 10 && line < 30);
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines << u"строка %1"_s.arg(i);
        edit->setPlainText(lines.join(u'\n'));
        const int ten = s.box()->height();
        QVERIFY2(ten > 46 && ten <= 220, qPrintable(QString::number(ten)));
        // Ten lines must take ten times one line, with no spacing added between paragraphs. With a
        // line of 17 that is 170 + 28 = 198, still under the limit.
        QCOMPARE(ten, ComposerGeometry::heightFor(10 * line));
        for (int i = 0; i < 30; ++i)
            lines << u"ещё"_s;
        edit->setPlainText(lines.join(u'\n'));
        QCOMPARE(s.box()->height(), 220);
        // Beyond that the text scrolls, with the thin scroll bar of the chat: no arrows.
        QScrollBar *bar = edit->verticalScrollBar();
        // The bar may appear only after further events have run, so its visibility is polled
        // before its width is read.
        QTRY_VERIFY(bar->isVisible());
        QVERIFY2(bar->width() <= 10, qPrintable(QString::number(bar->width())));
        // QScrollBar's own method for filling the option is protected, so the range, value and
        // steps are copied by hand. The style is then asked where the arrows go, and a height of
        // zero or less means that they get no room.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        for (const QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            QVERIFY(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).height() <= 0);
        edit->clear();
        QCOMPARE(s.box()->height(), 46);
        // 400 letters without a space leave no word boundary to break at, so growth here proves
        // that the field also wraps inside a word.
        edit->setPlainText(QString(400, u'ж'));
        QVERIFY(s.box()->height() > 46);
    }

    // The button's looks: dim without text, accent with text or an attachment and a chat with
    // a model, dim without a model; stop while an answer runs, and a click stops it.
    void sendButtonLooks()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        QVERIFY(s.box()->sendLook().dim);
        QCOMPARE(s.box()->sendButton()->toolTip(), u"Отправить (Enter)"_s);
        QCOMPARE(s.box()->sendButton()->accessibleName(), u"Отправить"_s);
        s.box()->textEdit()->setPlainText(u"вопрос"_s);
        QVERIFY(!s.box()->sendLook().dim);
        s.box()->textEdit()->clear();
        QVERIFY(s.box()->sendLook().dim);
        // The text has just been cleared, so the picture alone must light the button.
        s.composer->addAttachments({QUrl::fromLocalFile(s.picture(u"a.png"_s))}, RecognitionMode::full, false);
        QVERIFY(!s.box()->sendLook().dim);

        // A chat without a model: dim even with text.
        Conversation *chat = s.store->editChat(s.chat()->id);
        // The model is taken out of the store's record directly, so the composer is told to
        // refresh by hand. The setModel() call further down gets no such help: the button has to
        // follow it unaided.
        chat->modelID.reset();
        s.composer->refresh();
        QVERIFY(s.box()->sendLook().dim);
        s.store->setModel(ModelInfo{u"fake-model"_s, s.provider.id, {}, {}}, s.chat()->id);
        QVERIFY(!s.box()->sendLook().dim);

        // An answer that runs until it is stopped.
        s.composer->removeAttachment(s.composer->pendingAttachments().first().id);
        // Cutting the reply to its first chunk and holding the connection open gives a stream that
        // has begun and does not end by itself. It must be queued before the key press, which
        // sends the request.
        FakeReply endless = FakeReply::openAIStream({u"a"_s});
        endless.chunks.resize(1);
        endless.end = FakeReply::End::holdOpen;
        s.server.enqueue(endless);
        s.box()->textEdit()->setPlainText(u"вопрос"_s);
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_Return);
        QVERIFY(s.store->isGenerating());
        QCOMPARE(s.box()->sendLook().mode, SendLook::Mode::stopGeneration);
        QCOMPARE(s.box()->sendButton()->toolTip(), u"Остановить генерацию"_s);
        QCOMPARE(s.box()->sendButton()->accessibleName(), u"Остановить"_s);
        // The same button now stops the answer instead of sending. The end of generation is polled
        // for, since it may come after the click has returned.
        QTest::mouseClick(s.box()->sendButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!s.store->isGenerating(), 10000);
        QCOMPARE(s.box()->sendLook().mode, SendLook::Mode::send);
    }

    void placeholderFollowsMode()
    {
        ComposerSetup s;
        s.pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.pane.get()));
        QWidget *field = s.box()->textEdit()->viewport();
        // What the window shows of the field, against the window drawn anew.
        const QRect area(field->mapTo(s.pane.get(), QPoint(0, 0)), field->size());
        // Reads the pixels that are really on the screen, so it reveals a field that changed its
        // text but was not repainted. Both images are brought to one format so that comparing them
        // compares only the picture.
        const auto shown = [&] {
            return s.pane->screen()
                ->grabWindow(s.pane->winId(), area.x(), area.y(), area.width(), area.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        // grab() renders the widgets afresh, whether or not the window has been updated.
        const auto drawn = [&] { return s.pane->grab(area).toImage().convertToFormat(QImage::Format_RGB32); };
        // The first paint may reach the screen late, so the two are polled until they agree; only
        // then is the picture a sound reference for the later comparison.
        QTRY_COMPARE(shown(), drawn());
        const QImage chat = shown();
        QCOMPARE(s.box()->textEdit()->placeholderText(), u"Спросите что-нибудь…"_s);

        s.store->setAgentMode(true);
        QCOMPARE(s.box()->textEdit()->placeholderText(), u"Поручите агенту задачу…"_s);
        // Gives the repaint time to reach the screen without asking for one. The next check then
        // needs the pixels to have changed, and the last one needs them to match a fresh
        // rendering.
        QTest::qWait(50);
        QVERIFY(shown() != chat);
        QCOMPARE(shown(), drawn());
    }

    // What is sent from a long paragraph held in pieces is the paragraph, not its pieces.
    void sendsTheParagraph()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        QString long_;
        for (int i = 0; long_.size() < 20000; ++i)
            long_ += u"слово"_s + QString::number(i) + u' ';
        const QString text = u"вопрос\n\n"_s + long_;
        s.box()->setText(text);
        // The text has three paragraphs: the word, an empty one and the long one. More than three
        // blocks therefore means that the field has split the long paragraph.
        QVERIFY(s.box()->textEdit()->blockCount() > 3);
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_Return);
        QVERIFY(s.chat() && !s.chat()->messages.isEmpty());
        // The loop ends the text with a space, which sending trims; all inner line breaks must be
        // the original two.
        QCOMPARE(s.chat()->messages.first().content, text.trimmed());
        QCOMPARE(s.box()->text(), QString());
    }

    // There is no column for the enter-to-send setting, because this classifier does not take it:
    // Return saves whatever the setting says.
    void editorKeyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<EditorKey>("expected");
        const auto none = Qt::KeyboardModifiers();
        QTest::newRow("Return saves and asks again") << int(Qt::Key_Return) << none << EditorKey::saveAndRerun;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                      << EditorKey::saveAndRerun;
        QTest::newRow("Shift+Return: new line")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << EditorKey::newline;
        QTest::newRow("Shift+Enter on the keypad: new line")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::KeypadModifier)
            << EditorKey::newline;
        // In the composer Ctrl+Return either sends or breaks the line; here it is left alone.
        QTest::newRow("Ctrl+Return is the field's")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << EditorKey::other;
        QTest::newRow("Alt+Return is the field's")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << EditorKey::other;
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << none << EditorKey::cancel;
        // The group switch is ignored here too, while Shift in the next row does change the
        // meaning of Escape.
        QTest::newRow("Escape, group switch held")
            << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::GroupSwitchModifier) << EditorKey::cancel;
        QTest::newRow("Shift+Escape is not cancel")
            << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier) << EditorKey::other;
        QTest::newRow("Tab is the field's (it moves on)") << int(Qt::Key_Tab) << none << EditorKey::other;
        QTest::newRow("a letter") << int(Qt::Key_A) << none << EditorKey::other;
    }

    void editorKeyTable()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(EditorKey, expected);
        QCOMPARE(ComposerKeys::classifyEditor(key, modifiers), expected);
    }

    // Tab walks the text, the paperclip and the send button, in the order they stand, and
    // leaves the composer; Ctrl+Tab types a tab, and a pasted tab stays.
    void tabLeavesTheComposer()
    {
        ComposerSetup s;
        auto *before = new QLineEdit(s.pane.get());
        auto *after = new QLineEdit(s.pane.get());
        // setTabOrder() puts its second widget right after the first in the focus chain, so the
        // two line edits end up on either side of the composer.
        QWidget::setTabOrder(before, s.box()->textEdit());
        QWidget::setTabOrder(s.box()->sendButton(), after);
        before->show();
        after->show();
        QVERIFY(s.showActive());
        QWindow *window = s.pane->windowHandle();
        typeInto(window, u"а"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.box()->attachButton());
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.box()->sendButton());
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        // Qt reports Shift+Tab as Key_Backtab with Shift held. Three steps lead from the outer
        // field over the send button and the paperclip to the text, and a fourth leaves the
        // composer.
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), s.box()->textEdit());
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), before);
        // No tab was typed on the way.
        QCOMPARE(s.box()->text(), u"а"_s);

        s.box()->textEdit()->setFocus();
        // Typing and pasting happen at the cursor, so it has to stand at the end for the strings
        // expected below.
        s.box()->textEdit()->moveCursor(QTextCursor::End);
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        typeInto(window, u"б"_s);
        QCOMPARE(s.box()->text(), u"а\tб"_s);
        QCOMPARE(QApplication::focusWidget(), s.box()->textEdit());
        QGuiApplication::clipboard()->setText(u"x\ty"_s);
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(s.box()->text(), u"а\tбx\ty"_s);
    }

    // The focused buttons press with Space and Return; the menu key on the paperclip opens
    // its menu of modes as the right button does.
    void buttonsPressFromTheKeyboard()
    {
        ComposerSetup s;
        // The spies watch the box's signals, which report a press and not its outcome: the send
        // signal is expected although the box is empty.
        QSignalSpy attach(s.box(), &ComposerBox::attachClicked);
        QSignalSpy menu(s.box(), &ComposerBox::attachMenuRequested);
        QSignalSpy send(s.box(), &ComposerBox::sendClicked);
        QVERIFY(s.showActive());
        s.box()->attachButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.box()->attachButton(), Qt::Key_Space);
        QTRY_COMPARE(attach.size(), 1);
        // The event is built by hand with the keyboard as its reason, in place of the one the
        // platform would make for the menu key. sendEvent() delivers it at once, so the count
        // needs no polling.
        QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(4, 4),
                                s.box()->attachButton()->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(s.box()->attachButton(), &byKey);
        QCOMPARE(menu.size(), 1);
        s.box()->sendButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.box()->sendButton(), Qt::Key_Return);
        QTRY_COMPARE(send.size(), 1);
    }

    // Files dropped on the text field would become URL text; the field refuses them so
    // that they reach the pane.
    void fieldRefusesDrops()
    {
        ComposerSetup s;
        // A scroll area receives drops through its viewport, so both widgets must refuse. Qt then
        // looks further up the parents for one that accepts, which is the pane.
        QVERIFY(!s.box()->textEdit()->acceptDrops());
        QVERIFY(!s.box()->textEdit()->viewport()->acceptDrops());
        QVERIFY(s.pane->acceptDrops());
    }
};

QUENDRA_TEST_GUI_MAIN(TestComposer)
#include "tst_Composer.moc"
