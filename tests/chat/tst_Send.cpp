#include "tst_ComposerFixture.h"

#include "ui/chat/SendJob.h"
#include "ui/chat/SendProgress.h"

#include <QMimeData>

using namespace Qt::StringLiterals;

namespace {

const QString kReportHead = u"🔍 Распознано «"_s;

// Waits for the running send job to end and answers how it ended.
SendJob::Outcome::Kind finished(QSignalSpy &spy)
{
    if (spy.isEmpty() && !spy.wait(30000))
        return SendJob::Outcome::Kind::abandoned;
    return spy.takeFirst().first().value<SendJob::Outcome::Kind>();
}

} // namespace

// Sending: which attachments are recognised before the message goes, the progress pill,
// the message and its paths, and what a switch of chats, typing meanwhile, a refusal, a
// deleted chat or a stop during recognition do.
class TestSend final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<SendJob::Outcome::Kind>(); }

    void joinAndPaths()
    {
        QCOMPARE(SendJob::joinMessage(u"вопрос"_s, {u"r1"_s, u"r2"_s}), u"вопрос\n\nr1\n\nr2"_s);
        QCOMPARE(SendJob::joinMessage(QString(), {u"r1"_s}), u"r1"_s);
        QCOMPARE(SendJob::progressText(2, 3, u"скан.pdf"_s), u"Распознавание 2/3: скан.pdf"_s);
        QList<PendingAttachment> pending;
        for (const QString &p : {u"/d/a.PNG"_s, u"/d/b.pdf"_s, u"/d/c.txt"_s, u"/d/d.heic"_s})
            pending.append(PendingAttachment{QUuid::createUuid(), QUrl::fromLocalFile(p), RecognitionMode::full, false,
                                             std::nullopt});
        QCOMPARE(SendJob::attachmentPaths(pending), (QStringList{u"/d/a.PNG"_s, u"/d/b.pdf"_s, u"/d/d.heic"_s}));
    }

    void whatIsRecognized_data()
    {
        QTest::addColumn<bool>("modeExplicit");
        QTest::addColumn<bool>("sendImages");
        QTest::addColumn<int>("vision"); // -1 absent, 0 no, 1 yes
        QTest::addColumn<bool>("recognized");
        for (const bool explicitMode : {false, true})
            for (const bool sendImages : {false, true})
                for (const int vision : {-1, 0, 1}) {
                    const bool recognized = explicitMode || !sendImages || vision == 0;
                    QTest::addRow("explicit=%d sendImages=%d vision=%d", explicitMode, sendImages, vision)
                        << explicitMode << sendImages << vision << recognized;
                }
    }

    // The picture is recognised when the user asked, when sending images is off or when the
    // model takes none; either way its path travels with the message.
    void whatIsRecognized()
    {
        QFETCH(bool, modeExplicit);
        QFETCH(bool, sendImages);
        QFETCH(int, vision);
        QFETCH(bool, recognized);
        ComposerSetup s;
        s.setVision(vision < 0 ? std::nullopt : std::optional<bool>(vision == 1));
        AppSettings settings = s.store->settings();
        settings.sendImagesToModel = sendImages;
        settings.saveRecognizedMarkdown = false;
        s.store->setSettings(settings);
        const QString path = s.picture(u"a.png"_s);
        s.composer->addAttachments(urlsOf({path}), RecognitionMode::shapes, modeExplicit);
        s.box()->setText(u"что на картинке?"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
        const ChatMessage &sent = s.chat()->messages.first();
        QCOMPARE(sent.content.contains(kReportHead + u"a.png» (изображение, страниц: 1; режим: Фигуры и объекты):"_s),
                 recognized);
        QVERIFY(sent.content.startsWith(u"что на картинке?"_s));
        QCOMPARE(sent.attachments, std::optional(QStringList{path}));
        QVERIFY(s.composer->pendingAttachments().isEmpty());
        QCOMPARE(s.composer->attachmentsStrip()->height(), 0);
        QVERIFY(s.box()->text().isEmpty());
    }

    void pictureWithoutQuestionIsRefused()
    {
        ComposerSetup s;
        s.setVision(true);
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::full, false);
        s.toasts.clear();
        s.composer->sendCurrentText();
        QCOMPARE(s.toasts, QStringList{u"Напишите вопрос или подпись — модель ответит по изображению"_s});
        QVERIFY(s.chat()->messages.isEmpty());
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
    }

    // A file attached with a chosen mode and nothing typed: the message is its report alone.
    void reportAloneWithoutText()
    {
        ComposerSetup s;
        const QString path = s.picture(u"a.png"_s);
        s.composer->addAttachments(urlsOf({path}), RecognitionMode::shapes, true);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
        QVERIFY(s.chat()->messages.first().content.startsWith(kReportHead + u"a.png»"_s));
        QCOMPARE(s.chat()->messages.first().attachments, std::optional(QStringList{path}));
        // Saved beside the picture, as the setting was on.
        QVERIFY(QFile::exists(s.files.filePath(u"a.md"_s)));
    }

    // A recognition that is over before the job waits for it (a tiny file on a busy
    // machine) sends all the same.
    void recognitionDoneAtOnce()
    {
        ComposerSetup s;
        s.composer->setRecognizer([](QUrl url, RecognitionMode mode, AppSettings) -> QCoro::Task<RecognitionResult> {
            RecognitionResult r;
            r.url = url;
            r.pages.append(RecognizedPage{1, QStringLiteral("текст"), std::nullopt});
            Q_UNUSED(mode);
            co_return r;
        });
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::text, true);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
        QVERIFY(!s.composer->isRecognizing());
        QVERIFY(!s.composer->progressPill());
        QVERIFY(s.chat()->messages.first().content.startsWith(kReportHead + u"a.png»"_s));
    }

    // Attachments but no model: the model menu opens, nothing else changes.
    void noModelOpensTheMenu()
    {
        ComposerSetup s;
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::full, true);
        s.store->editChat(s.chat()->id)->modelID.reset();
        s.box()->setText(u"вопрос"_s);
        s.composer->sendCurrentText();
        QCOMPARE(s.modelMenuOpened, 1);
        QVERIFY(!s.composer->isRecognizing());
        QCOMPARE(s.box()->text(), u"вопрос"_s);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
    }

    // The pill names each of three files in turn and is gone before the store has the message.
    void pillStepsThroughThreeFiles()
    {
        ComposerSetup s;
        QStringList names{u"a.png"_s, u"b.png"_s, u"c.png"_s};
        SendJob::Request request;
        request.chatID = s.chat()->id;
        request.text = u"три"_s;
        request.settings = s.store->settings();
        request.settings.saveRecognizedMarkdown = false;
        for (const QString &name : names) {
            PendingAttachment a{QUuid::createUuid(), QUrl::fromLocalFile(s.picture(name)), RecognitionMode::shapes,
                                true, std::nullopt};
            request.pending.append(a);
            request.recognize.append(a.id);
        }
        QStringList shown;
        qsizetype messagesWhenHidden = -1;
        SendJob::Callbacks callbacks;
        callbacks.showProgress = [&](const QString &text) { shown.append(text); };
        callbacks.hideProgress = [&] { messagesWhenHidden = s.chat()->messages.size(); };
        callbacks.toast = [&](const QString &text) { s.toasts.append(text); };
        QObject owner;
        bool done = false;
        SendJob::Outcome outcome;
        auto wait = [&]() -> QCoro::Task<void> {
            outcome =
                co_await SendJob::run(s.store.get(), &owner, request, callbacks, std::make_shared<SendJob::StopFlag>());
            done = true;
        };
        auto running = wait();
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(shown, (QStringList{u"Распознавание 1/3: a.png"_s, u"Распознавание 2/3: b.png"_s,
                                     u"Распознавание 3/3: c.png"_s}));
        QCOMPARE(messagesWhenHidden, 0);
        QCOMPARE(outcome.kind, SendJob::Outcome::Kind::accepted);
        QCOMPARE(outcome.reports.size(), 3);
        const QString content = s.chat()->messages.first().content;
        QVERIFY(content.startsWith(u"три\n\n"_s + kReportHead + u"a.png»"_s));
        QVERIFY(content.indexOf(u"b.png»"_s) < content.indexOf(u"c.png»"_s));
        QCOMPARE(s.chat()->messages.first().attachments->size(), 3);
    }

    // Another chat selected during recognition: the message still goes to the chat it was
    // written in, the selection stays where the user moved it.
    void chatSwitchedDuringRecognition()
    {
        RecognitionGate gate;
        ComposerSetup s;
        s.composer->setRecognizer(gate.recognizer());
        const QUuid first = s.chat()->id;
        const QString path = s.picture(u"a.png"_s);
        s.composer->addAttachments(urlsOf({path}), RecognitionMode::shapes, true);
        s.box()->setText(u"из первого"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QVERIFY(s.composer->isRecognizing());
        s.store->newChat();
        const QUuid second = s.chat()->id;
        QVERIFY(second != first);
        QVERIFY(s.composer->pendingAttachments().isEmpty());
        gate.open();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
        QCOMPARE(s.store->selectedChatID(), std::optional(second));
        QVERIFY(s.store->chat(second)->messages.isEmpty());
        const ChatMessage &sent = s.store->chat(first)->messages.first();
        QVERIFY(sent.content.startsWith(u"из первого\n\n"_s + kReportHead));
        QCOMPARE(sent.attachments, std::optional(QStringList{path}));
        QVERIFY(s.box()->text().isEmpty());
        QVERIFY(!s.composer->isRecognizing());
    }

    // Typed and attached during recognition: kept; only what went out leaves the composer.
    // Return meanwhile starts no second send.
    void typedDuringRecognitionStays()
    {
        RecognitionGate gate;
        ComposerSetup s;
        s.composer->setRecognizer(gate.recognizer());
        QVERIFY(s.showActive());
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::shapes, true);
        s.box()->setText(u"вопрос"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QVERIFY(s.composer->isRecognizing());
        QVERIFY(s.composer->progressPill());
        QCOMPARE(s.box()->sendLook().mode, SendLook::Mode::stopRecognition);
        typeInto(s.pane->windowHandle(), u" и ещё"_s);
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_Return);
        s.composer->addAttachments(urlsOf({s.picture(u"b.png"_s)}), RecognitionMode::full, false);
        gate.open();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
        QVERIFY(done.isEmpty());
        QVERIFY(!s.composer->progressPill());
        QCOMPARE(s.chat()->messages.size(), 2);
        QVERIFY(s.chat()->messages.first().content.startsWith(u"вопрос\n\n"_s));
        QCOMPARE(s.box()->text(), u"вопрос и ещё"_s);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QCOMPARE(s.composer->pendingAttachments().first().fileName(), u"b.png"_s);
    }

    // Refused after recognition: the message with its report is back in the composer, before
    // what was typed meanwhile; the attachment stays with its report, so the next send reads
    // the file no more and does not add the report twice.
    void refusalKeepsEverythingOnce()
    {
        RecognitionGate gate;
        ComposerSetup s;
        s.composer->setRecognizer(gate.recognizer());
        const QString path = s.picture(u"a.png"_s);
        s.composer->addAttachments(urlsOf({path}), RecognitionMode::shapes, true);
        s.box()->setText(u"вопрос"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QVERIFY(s.composer->isRecognizing());
        const Provider gone = s.provider;
        s.store->deleteProvider(gone.id);
        s.box()->textEdit()->setPlainText(u"новое"_s);
        gate.open();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::refused);
        const QString text = s.box()->text();
        QVERIFY(text.startsWith(u"вопрос\n\n"_s + kReportHead + u"a.png»"_s));
        QVERIFY(text.endsWith(u"\n\nновое"_s));
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QVERIFY(s.composer->pendingAttachments().first().validReport());
        QVERIFY(s.chat()->messages.isEmpty());

        s.provider.id = QUuid::createUuid();
        s.store->addProvider(s.provider);
        QTRY_VERIFY(s.store->modelsLoading().isEmpty());
        s.box()->setText(text.chopped(QStringView(u"\n\nновое").size()));
        s.composer->sendCurrentText();
        QVERIFY(!s.composer->isRecognizing());
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
        const QString sent = s.chat()->messages.first().content;
        QCOMPARE(sent.count(kReportHead), 1);
        QCOMPARE(gate.started, 1);
        QCOMPARE(s.chat()->messages.first().attachments, std::optional(QStringList{path}));
    }

    // The chat deleted during recognition: the message comes back into the composer and a
    // toast says why.
    void chatDeletedDuringRecognition()
    {
        RecognitionGate gate;
        ComposerSetup s;
        s.composer->setRecognizer(gate.recognizer());
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::shapes, true);
        s.box()->setText(u"вопрос"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        s.store->deleteChat(s.chat()->id);
        s.toasts.clear();
        gate.open();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::chatGone);
        QCOMPARE(s.toasts, QStringList{SendJob::chatGoneToast()});
        QVERIFY(s.box()->text().startsWith(u"вопрос\n\n"_s + kReportHead));
        for (const Conversation &c : s.store->conversations())
            QVERIFY(c.messages.isEmpty());
    }

    // The button stops a recognition at once: nothing is sent, the composer is as it was,
    // and the report of the file being read is kept for the next send.
    void stopDuringRecognition()
    {
        RecognitionGate gate;
        ComposerSetup s;
        s.composer->setRecognizer(gate.recognizer());
        QVERIFY(s.showActive());
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s), s.picture(u"b.png"_s)}), RecognitionMode::shapes,
                                   true);
        s.box()->setText(u"вопрос"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QCOMPARE(s.box()->sendButton()->toolTip(), u"Остановить распознавание"_s);
        QTest::mouseClick(s.box()->sendButton(), Qt::LeftButton);
        QVERIFY(!s.composer->isRecognizing());
        QVERIFY(!s.composer->progressPill());
        QCOMPARE(s.box()->sendLook().mode, SendLook::Mode::send);
        gate.open();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::stopped);
        QVERIFY(s.chat()->messages.isEmpty());
        QCOMPARE(s.box()->text(), u"вопрос"_s);
        QCOMPARE(s.composer->pendingAttachments().size(), 2);
        QVERIFY(s.composer->pendingAttachments().first().validReport());
        QVERIFY(!s.composer->pendingAttachments().last().validReport());
    }

    // While files are recognised a paste is the ordinary one and a drag gets no accent
    // border, though the drop still attaches.
    void pasteAndDragWhileRecognising()
    {
        RecognitionGate gate;
        ComposerSetup s;
        s.composer->setRecognizer(gate.recognizer());
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::shapes, true);
        s.box()->setText(u"вопрос"_s);
        QSignalSpy done(s.composer.get(), &ComposerController::sendFinished);
        s.composer->sendCurrentText();
        QVERIFY(s.composer->isRecognizing());
        QMimeData files;
        files.setUrls(urlsOf({s.picture(u"b.png"_s)}));
        QVERIFY(!s.composer->handlePaste(&files));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.pane.get(), &enter);
        QVERIFY(enter.isAccepted());
        QTest::qWait(50);
        QVERIFY(!s.box()->dropHighlight());
        gate.open();
        QCOMPARE(finished(done), SendJob::Outcome::Kind::accepted);
    }
};

QUENDRA_TEST_GUI_MAIN(TestSend)
#include "tst_Send.moc"
