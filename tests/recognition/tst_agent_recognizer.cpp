/*
 * Sends tool calls through AgentService::execute() as the agent would and checks the status and
 * text that come back. recognize() builds the call, lends it the recognizer through the context
 * and waits for the task to finish. The test slot runs it on a readable picture and on a broken
 * one.
 */
#include "engine/AgentService.h"
#include "recognition/AgentRecognizer.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"

#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The agent's recognize_image tool over the real recognition service.
class TestAgentRecognizer final : public QObject {
    Q_OBJECT

private:
    // The recognizer is only borrowed: the caller keeps it alive until the call returns.
    static AgentService::ToolOutcome recognize(const QString &path, const QString &mode,
                                               AgentService::DocumentRecognizer *recognizer)
    {
        // The arguments travel as JSON text; toJson() yields UTF-8, so fromUtf8() keeps the
        // Cyrillic file names intact.
        ToolCall call{u"c1"_s,
                      u"recognize_image"_s,
                      QString::fromUtf8(QJsonDocument(QJsonObject{{"path", path}, {"mode", mode}}).toJson()),
                      std::nullopt,
                      ToolStatus::running,
                      std::nullopt};
        AgentService::ToolContext context;
        context.recognizer = recognizer;
        return awaitTask(AgentService::execute(call, AppSettings{}, context));
    }

private Q_SLOTS:
    void reportsAndErrors()
    {
        QTemporaryDir dir;
        QImage white(300, 200, QImage::Format_RGB32);
        // A blank picture is enough, because the check below looks for the report's heading and
        // not for any shapes.
        white.fill(Qt::white);
        const QString picture = dir.filePath(u"белый.png"_s);
        QVERIFY(white.save(picture));
        const QString broken = dir.filePath(u"битый.png"_s);
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The name ends in png but the content is not one, so the failure has to come from reading
        // the file.
        f.write("not a png");
        f.close();

        const auto recognizer = makeAgentRecognizer();
        QVERIFY(recognizer->supportedExtensions().contains(u"pdf"_s));
        // An exact count: adding or dropping a format means changing it here.
        QCOMPARE(recognizer->supportedExtensions().size(), 10);

        const auto report = recognize(picture, u"shapes"_s, recognizer.get());
        QCOMPARE(report.status, ToolStatus::ok);
        QVERIFY2(report.result.contains(u"🔍 Распознано «белый.png»"_s), qPrintable(report.result));

        const auto failure = recognize(broken, u"full"_s, recognizer.get());
        QCOMPARE(failure.status, ToolStatus::error);
        QVERIFY2(failure.result.contains(u"не удалось открыть файл «битый.png»"_s), qPrintable(failure.result));
    }
};

QUENDRA_TEST_GUI_MAIN(TestAgentRecognizer)
#include "tst_agent_recognizer.moc"
