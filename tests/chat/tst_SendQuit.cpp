#include "support/AwaitTask.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "recognition/RecognitionService.h"
#include "ui/chat/ComposerController.h"

#include <QApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

// Quitting while a document is read before a send: the recognition gives up its remaining
// pages, so the process does not wait for the whole document. A suite of its own, as it
// leaves recognition off for the rest of the process.
class TestSendQuit final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quittingAbandonsTheRestOfADocument()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"long.pdf"_s);
        {
            QPdfWriter writer(path);
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
            QPainter p(&writer);
            for (int i = 0; i < 8; ++i) {
                if (i > 0)
                    writer.newPage();
                p.fillRect(QRectF(20 + i * 10, 20, 120, 80), Qt::black);
            }
        }
        AppSettings settings;
        settings.pdfRenderScale = 0.5;
        const QUrl url = QUrl::fromLocalFile(path);
        QCOMPARE(awaitTask(RecognitionService::recognize(url, RecognitionMode::shapes, settings)).pages.size(), 8);

        StoreFixture fixture;
        auto store = fixture.open();
        QWidget pane;
        ComposerController composer(*store, &pane, {});
        // The application's loop ends as the quit flow ends it.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        const RecognitionResult after =
            awaitTask(RecognitionService::recognize(url, RecognitionMode::shapes, settings));
        QVERIFY(after.pages.isEmpty());
    }
};

QUENDRA_TEST_GUI_MAIN(TestSendQuit)
#include "tst_SendQuit.moc"
