#include "tst_ComposerFixture.h"

#include "recognition/Fixtures.h"
#include "ui/chat/AttachmentThumbnails.h"
#include "ui/chat/PasteFiles.h"

#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

template <typename T>
T *findTopLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(w); found && found->isVisible())
            return found;
    return nullptr;
}

// The drag's events as the application delivers them: the entry goes to the widget under
// the pointer and travels up to the first one that takes drops.
struct Drag {
    QMimeData mime;
    QWidget *target;
    QPoint at{20, 20};

    Drag(QWidget *over, const QList<QUrl> &urls)
        : target(over)
    {
        mime.setUrls(urls);
    }
    bool enter()
    {
        QDragEnterEvent e(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
    bool move(QWidget *pane)
    {
        QDragMoveEvent e(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &e);
        return e.isAccepted();
    }
    bool drop(QWidget *pane)
    {
        QDropEvent e(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &e);
        return e.isAccepted();
    }
};

} // namespace

// Attachments: the pending list's rules, the chips, the pickers, dropping on the pane and
// pasting files, text and pictures, and where pasted pictures are written.
class TestAttachments final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void appendKeepsOrderSkipsKnownAndStopsAtFifty()
    {
        QList<PendingAttachment> list;
        QList<QUrl> files;
        for (int i = 0; i < 60; ++i)
            files.append(QUrl::fromLocalFile(u"/x/%1.png"_s.arg(i)));
        const Attachments::AddOutcome first = Attachments::append(list, files.mid(0, 3), RecognitionMode::text, true);
        QCOMPARE(first.added, 3);
        QVERIFY(!first.limitReached);
        const Attachments::AddOutcome again = Attachments::append(list, files.mid(1, 1), RecognitionMode::full, false);
        QCOMPARE(again.added, 0);
        QVERIFY(!again.limitReached);
        const Attachments::AddOutcome rest = Attachments::append(list, files, RecognitionMode::full, false);
        QCOMPARE(rest.added, 47);
        QVERIFY(rest.limitReached);
        QCOMPARE(list.size(), 50);
        QCOMPARE(list.at(0).url, files.at(0));
        QCOMPARE(list.at(0).mode, RecognitionMode::text);
        QVERIFY(list.at(0).modeExplicit);
        QCOMPARE(list.at(49).url, files.at(49));
        QVERIFY(list.at(0).id != list.at(1).id);
    }

    // 60 pictures in a folder: 50 chips, then the limit toast and over it the count.
    void sixtyFilesGiveFiftyChips()
    {
        ComposerSetup s;
        for (int i = 0; i < 60; ++i)
            QVERIFY(!s.picture(u"many/p%1.png"_s.arg(i, 2, 10, QLatin1Char('0'))).isEmpty());
        s.composer->addAttachments(urlsOf({s.files.filePath(u"many"_s)}), RecognitionMode::full, false);
        QCOMPARE(s.composer->pendingAttachments().size(), 50);
        QCOMPARE(s.composer->attachmentsStrip()->chips().size(), 50);
        QCOMPARE(s.composer->attachmentsStrip()->height(), AttachmentStrip::kHeight);
        QCOMPARE(s.toasts, (QStringList{u"Максимум 50 вложений"_s, u"Прикреплено 50 файлов · уйдут в чат при отправке"_s}));
        QCOMPARE(s.composer->pendingAttachments().first().fileName(), u"p00.png"_s);
        s.toasts.clear();
        s.composer->addAttachments(urlsOf({s.picture(u"one-more.png"_s)}), RecognitionMode::full, false);
        QCOMPARE(s.toasts, QStringList{u"Максимум 50 вложений"_s});
        QCOMPARE(s.composer->pendingAttachments().size(), 50);
    }

    void sameFileTwiceIsSkippedQuietly()
    {
        ComposerSetup s;
        const QList<QUrl> one = urlsOf({s.picture(u"a.png"_s)});
        s.composer->addAttachments(one, RecognitionMode::full, false);
        s.composer->addAttachments(one, RecognitionMode::text, true);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QCOMPARE(s.toasts, QStringList{u"Прикреплён 1 файл · уйдёт в чат при отправке"_s});
    }

    void unsupportedFilesAreRefused()
    {
        ComposerSetup s;
        QFile notes(s.files.filePath(u"notes.txt"_s));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        const qsizetype chats = s.store->conversations().size();
        s.composer->addAttachments(urlsOf({notes.fileName()}), RecognitionMode::full, false);
        QVERIFY(s.composer->pendingAttachments().isEmpty());
        QCOMPARE(s.toasts, QStringList{u"Поддерживаются PDF и картинки: png, jpg, tiff, heic, gif, bmp"_s});
        QCOMPARE(s.store->conversations().size(), chats);
    }

    // Attaching while no chat is selected opens a chat for the files.
    void withoutChatANewChatTakesThem()
    {
        ComposerSetup s;
        s.store->deleteChat(s.chat()->id);
        QVERIFY(!s.store->selectedChatID());
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::full, false);
        QVERIFY(s.chat());
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QCOMPARE(s.composer->attachmentsStrip()->chips().size(), 1);
    }

    // A switch of chats drops the attachments; a change within the same chat keeps them.
    void anotherChatDropsThem()
    {
        ComposerSetup s;
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::full, false);
        s.store->renameChat(s.chat()->id, u"тот же"_s);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        s.store->newChat();
        QVERIFY(s.composer->pendingAttachments().isEmpty());
        QCOMPARE(s.composer->attachmentsStrip()->height(), 0);
    }

    void chipBadge_data()
    {
        QTest::addColumn<bool>("sendImages");
        QTest::addColumn<bool>("modeExplicit");
        QTest::addColumn<int>("vision"); // -1 absent, 0 no, 1 yes
        QTest::addColumn<bool>("recognized");
        QTest::newRow("picture to a vision model") << true << false << 1 << false;
        QTest::newRow("support unknown counts as yes") << true << false << -1 << false;
        QTest::newRow("model without images") << true << false << 0 << true;
        QTest::newRow("sending images off") << false << false << 1 << true;
        QTest::newRow("chosen mode") << true << true << 1 << true;
    }

    // The chip says how the file goes out: a badge and the mode for a file recognised
    // before sending, no badge and the vision note otherwise.
    void chipBadge()
    {
        QFETCH(bool, sendImages);
        QFETCH(bool, modeExplicit);
        QFETCH(int, vision);
        QFETCH(bool, recognized);
        ComposerSetup s;
        s.setVision(vision < 0 ? std::nullopt : std::optional<bool>(vision == 1));
        AppSettings settings = s.store->settings();
        settings.sendImagesToModel = sendImages;
        s.store->setSettings(settings);
        const QString path = s.picture(u"a.png"_s);
        s.composer->addAttachments(urlsOf({path}), RecognitionMode::shapes, modeExplicit);
        const QList<AttachmentChip *> chips = s.composer->attachmentsStrip()->chips();
        QCOMPARE(chips.size(), 1);
        QCOMPARE(chips.first()->size(), QSize(46, 46));
        QCOMPARE(chips.first()->hasBadge(), recognized);
        QVERIFY(chips.first()->toolTip().contains(path));
        QCOMPARE(chips.first()->toolTip().contains(u"Режим: Фигуры и объекты (распознается при отправке)"_s),
                 recognized);
        QCOMPARE(chips.first()->toolTip().contains(u"vision"_s), !recognized);
    }

    // A model chosen after the file was attached changes the chip at once.
    void chipFollowsTheModel()
    {
        ComposerSetup s;
        const ModelInfo seeing{u"seeing"_s, s.provider.id, std::nullopt, true};
        const ModelInfo blind{u"blind"_s, s.provider.id, std::nullopt, false};
        s.store->applyModelFetch(s.provider.id, QList<ModelInfo>{seeing, blind});
        s.store->setModel(seeing, s.chat()->id);
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s)}), RecognitionMode::full, false);
        QVERIFY(!s.composer->attachmentsStrip()->chips().first()->hasBadge());
        s.store->setModel(blind, s.chat()->id);
        QVERIFY(s.composer->attachmentsStrip()->chips().first()->hasBadge());
    }

    // A picture's chip (a HEIC one too) shows the picture once it is decoded off the GUI
    // thread; a PDF shows the document symbol; a file that cannot be read stays without one.
    void chipPictures()
    {
        ComposerSetup s;
        const QString pdf = s.files.filePath(u"doc.pdf"_s);
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        f.close();
        const QString broken = s.files.filePath(u"broken.jpg"_s);
        QFile b(broken);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("not a picture");
        b.close();
        const QString photo = s.picture(u"photo.jpg"_s, QColor(10, 120, 200), QSize(1200, 800));
        const QString heic = s.files.filePath(u"phone.heic"_s);
        QImage phone(300, 400, QImage::Format_RGB32);
        phone.fill(QColor(240, 200, 20));
        QVERIFY(Fixtures::writeHeic(heic, phone));
        s.composer->addAttachments(urlsOf({pdf, broken, photo, heic}), RecognitionMode::full, false);
        const QList<AttachmentChip *> chips = s.composer->attachmentsStrip()->chips();
        QCOMPARE(chips.size(), 4);
        QTRY_VERIFY(chips.at(2)->hasPicture());
        QTRY_VERIFY(chips.at(3)->hasPicture());
        QVERIFY(!chips.at(0)->hasPicture());
        QVERIFY(!chips.at(0)->pictureLoading());
        QTRY_VERIFY(!chips.at(1)->pictureLoading());
        QVERIFY(!chips.at(1)->hasPicture());
        QVERIFY(!chips.at(2)->pictureLoading());
        // Decoded small: no side longer than the chip needs.
        const QImage thumb = AttachmentThumbnails::shared().thumbnail(photo, 84);
        QCOMPARE(thumb.size(), QSize(84, 56));
    }

    void removeButtonRemovesOnlyThatChip()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        s.composer->addAttachments(urlsOf({s.picture(u"a.png"_s), s.picture(u"b.png"_s)}), RecognitionMode::full,
                                   false);
        AttachmentChip *first = s.composer->attachmentsStrip()->chips().first();
        QCOMPARE(first->removeButton()->accessibleName(), u"Убрать"_s);
        QTest::mouseClick(first->removeButton(), Qt::LeftButton);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QCOMPARE(s.composer->pendingAttachments().first().fileName(), u"b.png"_s);
        QTest::mouseClick(s.composer->attachmentsStrip()->chips().first()->removeButton(), Qt::LeftButton);
        QVERIFY(s.composer->pendingAttachments().isEmpty());
        QCOMPARE(s.composer->attachmentsStrip()->height(), 0);
        QVERIFY(QFile::exists(s.files.filePath(u"a.png"_s)));
    }

    // A folder dragged over the text field: the field lets it through to the pane, which
    // takes it on entry, searches the folder once, shows the accent border and attaches the
    // supported files on the drop.
    void droppedFolderIsAttached()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        QVERIFY(!s.picture(u"drop/a.png"_s).isEmpty());
        QVERIFY(!s.picture(u"drop/sub/b.jpg"_s).isEmpty());
        QFile notes(s.files.filePath(u"drop/notes.txt"_s));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        Drag drag(s.box()->textEdit()->viewport(), urlsOf({s.files.filePath(u"drop"_s)}));
        QVERIFY(drag.enter());
        QTRY_VERIFY(s.box()->dropHighlight());
        QVERIFY(drag.move(s.pane.get()));
        QSignalSpy handled(s.composer.get(), &ComposerController::dropHandled);
        QVERIFY(drag.drop(s.pane.get()));
        QVERIFY(!s.box()->dropHighlight());
        QVERIFY(handled.count() == 1 || handled.wait());
        QCOMPARE(s.composer->pendingAttachments().size(), 2);
        QCOMPARE(s.composer->pendingAttachments().first().fileName(), u"a.png"_s);
        QVERIFY(!s.composer->pendingAttachments().first().modeExplicit);
        QCOMPARE(s.composer->pendingAttachments().first().mode, s.store->settings().defaultRecognitionMode);
        QVERIFY(s.box()->text().isEmpty());
    }

    // Nothing supported: taken on entry (Qt drops nothing refused there), refused on the next
    // move once the search found nothing, never highlighted.
    void dragOfNothingSupportedIsRefusedOnMove()
    {
        ComposerSetup s;
        QFile notes(s.files.filePath(u"notes.txt"_s));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        Drag drag(s.pane.get(), urlsOf({notes.fileName()}));
        QVERIFY(drag.enter());
        QTRY_VERIFY(!drag.move(s.pane.get()));
        QVERIFY(!s.box()->dropHighlight());
        QMimeData text;
        text.setText(u"просто текст"_s);
        QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.pane.get(), &e);
        QVERIFY(!e.isAccepted());
    }

    // Dropped on the welcome screen (no chat): a new chat takes the files.
    void dropWithoutChatOpensOne()
    {
        ComposerSetup s;
        s.store->deleteChat(s.chat()->id);
        Drag drag(s.pane.get(), urlsOf({s.picture(u"a.png"_s)}));
        QVERIFY(drag.enter());
        QSignalSpy handled(s.composer.get(), &ComposerController::dropHandled);
        QVERIFY(drag.drop(s.pane.get()));
        QVERIFY(handled.count() == 1 || handled.wait());
        QVERIFY(s.chat());
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
    }

    // Ctrl+V with files copied: they become attachments and no text is pasted; with only
    // unsupported files, or text, the ordinary paste follows.
    void pasteFilesAndText()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        auto *files = new QMimeData;
        files->setUrls(urlsOf({s.picture(u"a.png"_s)}));
        files->setText(s.files.filePath(u"a.png"_s));
        QGuiApplication::clipboard()->setMimeData(files);
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QVERIFY(s.box()->text().isEmpty());

        auto *text = new QMimeData;
        text->setText(u"вставка"_s);
        text->setImageData(QImage(4, 4, QImage::Format_RGB32));
        QGuiApplication::clipboard()->setMimeData(text);
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(s.box()->text(), u"вставка"_s);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);

        QMimeData unsupported;
        unsupported.setUrls(urlsOf({s.files.filePath(u"notes.txt"_s)}));
        QVERIFY(!s.composer->handlePaste(&unsupported));
        // Ctrl+Shift+V is never intercepted.
        QGuiApplication::clipboard()->setMimeData(files = new QMimeData);
        files->setUrls(urlsOf({s.picture(u"b.png"_s)}));
        QTest::keyClick(s.pane->windowHandle(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
    }

    // A copied screenshot (a bitmap, no text): saved as quendra-paste-<ms>.png in the
    // private folder, off the GUI thread, and shown as a chip; also on the Russian layout.
    void pastePicture()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        QImage shot(320, 200, QImage::Format_RGB32);
        shot.fill(QColor(30, 160, 90));
        auto *mime = new QMimeData;
        mime->setImageData(shot);
        QGuiApplication::clipboard()->setMimeData(mime);
        QSignalSpy saved(s.composer.get(), &ComposerController::pastedPictureSaved);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QTest::sendKeyEvent(QTest::Click, s.pane->windowHandle(), Qt::Key(0x041C), u"м"_s, Qt::ControlModifier);
        QVERIFY(saved.count() == 1 || saved.wait());
        const QString path = saved.first().first().toString();
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), PasteFiles::privateFolder());
        QVERIFY(info.fileName().startsWith(u"quendra-paste-"_s));
        QVERIFY(info.fileName().endsWith(u".png"_s));
        const qint64 ms = info.completeBaseName().mid(14).toLongLong();
        QVERIFY(ms >= before && ms <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(QImage(path).size(), shot.size());
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QCOMPARE(s.composer->pendingAttachments().first().path(), path);
        QVERIFY(s.box()->text().isEmpty());
    }

    // The private folder is 0700 and ours; a file is created new, never through a name that
    // exists (a planted link included), with a suffix instead; a folder that is a link is
    // refused.
    void pasteFilesAreCreatedExclusively()
    {
        const QString folder = PasteFiles::privateFolder();
        QVERIFY(!folder.isEmpty());
        QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));

        const auto first = PasteFiles::writeNew(u"quendra-paste-7"_s, u".png"_s, "one");
        const auto second = PasteFiles::writeNew(u"quendra-paste-7"_s, u".png"_s, "two");
        QVERIFY(first && second);
        QCOMPARE(QFileInfo(*first).fileName(), u"quendra-paste-7.png"_s);
        QCOMPARE(QFileInfo(*second).fileName(), u"quendra-paste-7-2.png"_s);
        QFile read(*first);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArray("one"));

        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(u"victim"_s);
        QVERIFY(QFile::link(victim, folder + u"/quendra-paste-8.png"_s));
        const auto planted = PasteFiles::writeNew(u"quendra-paste-8"_s, u".png"_s, "data");
        QVERIFY(planted);
        QCOMPARE(QFileInfo(*planted).fileName(), u"quendra-paste-8-2.png"_s);
        QVERIFY(!QFile::exists(victim));

        // Opened up by someone: closed again.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(PasteFiles::writeNew(u"x"_s, u".png"_s, "x"));
        QCOMPARE(modeOf(folder), mode_t(0700));

        // The folder itself replaced by a link to a folder of someone else's choosing.
        const QString cache = elsewhere.filePath(u"cache"_s);
        QDir().mkpath(cache);
        QDir().mkpath(elsewhere.filePath(u"target"_s));
        QVERIFY(QFile::link(elsewhere.filePath(u"target"_s), cache + u"/Quendra"_s));
        const QByteArray saved = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.toUtf8());
        QVERIFY(PasteFiles::privateFolder().isEmpty());
        QVERIFY(!PasteFiles::writeNew(u"y"_s, u".png"_s, "y"));
        qputenv("XDG_CACHE_HOME", saved);
        QVERIFY(QDir(elsewhere.filePath(u"target"_s)).isEmpty());
    }

    // The pickers open without blocking; confirming attaches with their mode and flag.
    void pickersAttachWhenConfirmed()
    {
        ComposerSetup s;
        QVERIFY(s.showActive());
        const QString a = s.picture(u"pick/a.png"_s);
        s.composer->presentFilePicker(RecognitionMode::text, true);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = s.pane->findChild<QFileDialog *>()) && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(),
                 u"Выберите PDF или картинки (можно несколько) — распознаются при отправке сообщения"_s);
        dialog->setDirectory(QFileInfo(a).absolutePath());
        dialog->selectFile(a);
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QCOMPARE(s.composer->pendingAttachments().size(), 1);
        QCOMPARE(s.composer->pendingAttachments().first().mode, RecognitionMode::text);
        QVERIFY(s.composer->pendingAttachments().first().modeExplicit);

        s.composer->presentFolderPicker(false);
        QTRY_VERIFY((dialog = s.pane->findChild<QFileDialog *>()) && dialog->isVisible());
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(!s.picture(u"folder/b.png"_s).isEmpty());
        dialog->setDirectory(s.files.path());
        dialog->selectFile(s.files.filePath(u"folder"_s));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QCOMPARE(s.composer->pendingAttachments().size(), 2);
        QCOMPARE(s.composer->pendingAttachments().last().fileName(), u"b.png"_s);
        QVERIFY(!s.composer->pendingAttachments().last().modeExplicit);
    }

    // The attach button's right click opens the menu of modes without blocking.
    void attachMenu()
    {
        ComposerSetup s;
        // Small enough for the menu to fit the screen where it was asked to open.
        s.pane->setGeometry(0, 0, 420, 300);
        QVERIFY(s.showActive());
        IconButton *attach = s.box()->attachButton();
        QTest::mouseClick(attach, Qt::RightButton);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = findTopLevel<QMenu>()));
        QStringList titles;
        for (QAction *action : menu->actions())
            titles << action->text();
        QCOMPARE(titles, (QStringList{u"📄  Прикрепить: Текст (OCR)…"_s, u"🔷  Прикрепить: Фигуры и объекты…"_s,
                                      u"🧾  Прикрепить: Текст + объекты…"_s, QString(),
                                      u"📁  Прикрепить папку…"_s}));
        const QPoint expected = attach->mapToGlobal(QPoint(-8, attach->height() + 6));
        QCOMPARE(menu->pos(), expected);
        menu->actions().at(1)->trigger();
        menu->close();
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = s.pane->findChild<QFileDialog *>()) && dialog->isVisible());
        dialog->reject();
    }
};

QUENDRA_TEST_GUI_MAIN(TestAttachments)
#include "tst_Attachments.moc"
