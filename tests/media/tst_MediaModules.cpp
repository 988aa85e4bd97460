/*
 * Checks when the recognition modules enter a process and what happens if they cannot. Each case
 * runs a small host program on a prepared file, then reads its printed lines: the libraries mapped
 * before, the outcome of the road, the libraries mapped after. Healthy runs use the default module
 * folder, while the failing ones get a temporary folder filled with missing, foreign or incomplete
 * modules. A last check starts the desktop program itself and inspects its memory map from
 * outside.
 */
#include "recognition/Fixtures.h"
#include "support/ProcessMaps.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Parts of file names, not whole ones: "libopencv_" stands for the several libraries OpenCV is
// split into. The first list is expected on every healthy road, the second only where text is
// recognized.
const QStringList kPagesStack{u"libquendra_pages"_s, u"libpoppler"_s, u"libheif"_s};
const QStringList kVisionStack{u"libquendra_vision"_s, u"libtesseract"_s, u"libopencv_"_s, u"libZXing"_s};

} // namespace

// The recognition stack (Poppler, libheif, Tesseract, OpenCV, ZXing) lives in two modules that
// the program loads on first use: each road that needs them loads them off the GUI thread, a
// broken installation gives a clear error instead of a crash, and the real program's start
// maps none of their libraries.
class TestMediaModules final : public QObject {
    Q_OBJECT

private:
    // Holds the sample files for all tests and removes them when the test object goes.
    QTemporaryDir m_dir;

    [[nodiscard]] QString path(const QString &name) const { return m_dir.filePath(name); }

    struct HostRun {
        // Stays -1 when the host had to be killed, so such a run never passes for an exit code of
        // 0.
        int exitCode = -1;
        QStringList lines;
        QString errors;

        // The rest of the first line that starts with `key` and a space.
        [[nodiscard]] QString field(const QString &key) const
        {
            for (const QString &line : lines) {
                if (line.startsWith(key + u' '))
                    return line.mid(key.size() + 1);
                // A bare key counts as present with nothing after it.
                if (line == key)
                    return {};
            }
            // A missing line must not look like an empty one, because an empty "before" is what
            // firstUse wants to see. The marker makes the comparison fail and names the key.
            return u"<no line %1>"_s.arg(key);
        }
        [[nodiscard]] QStringList moduleLines() const { return lines.filter(QRegularExpression(u"^module "_s)); }
    };

    // media_host takes the road in a process of its own: a module loads once per process.
    static HostRun host(const QString &road, const QString &file, const QString &folder = {})
    {
        QProcess process;
        QStringList args{road, file};
        // Without a folder the host gets two arguments and keeps its default module folder.
        if (!folder.isEmpty())
            args.append(folder);
        process.start(QStringLiteral(MEDIA_HOST), args);
        HostRun run;
        // After two minutes the host is killed and waited for, so no process is left behind; the
        // run goes back with -1 and no lines.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // The exit code has no meaning after a crash, so a crash is turned into -1.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QImage text = Fixtures::textImage({u"Hello recognition"_s}, 600, 120, 40);
        QVERIFY(text.save(path(u"text.png"_s)));
        // The 160 by 120 picture has sides of 4 to 3, which is why its thumbnail at 64 is expected
        // to be 64x48.
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(QColor(40, 120, 200));
        QVERIFY(Fixtures::writeHeic(path(u"photo.heic"_s), photo));
        QVERIFY(Fixtures::writePdf(path(u"doc.pdf"_s), QSizeF(300, 80), {[](QPainter &p, QSizeF) {
                                       Fixtures::drawLines(p, {u"Hello recognition"_s}, 28);
                                   }}));
    }

    void firstUse_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("vision");
        QTest::newRow("recognition of a picture") << u"recognize"_s << u"text.png"_s << u"text Hello"_s << true;
        QTest::newRow("recognition of a PDF") << u"recognize"_s << u"doc.pdf"_s << u"text Hello"_s << true;
        // The agent's answer is only searched for the one word, as its Markdown may hold more than
        // the recognized line.
        QTest::newRow("the agent's document tool") << u"agent"_s << u"text.png"_s << u"recognition"_s << true;
        // Sending a picture and drawing a thumbnail need the pages module alone, so the vision
        // libraries must stay out.
        QTest::newRow("a picture sent to a model") << u"payload"_s << u"text.png"_s << u"images 1"_s << false;
        QTest::newRow("a HEIC attachment's thumbnail")
            << u"thumbnail"_s << u"photo.heic"_s << u"thumbnail 64x48"_s << false;
    }

    // Nothing of the stack before the road; afterwards the modules it needs, loaded on a worker.
    void firstUse()
    {
        QFETCH(QString, road);
        QFETCH(QString, file);
        QFETCH(QString, outcome);
        QFETCH(bool, vision);
        const HostRun run = host(road, path(file));
        QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join(u'\n') + run.errors));
        QCOMPARE(run.field(u"before"_s), QString());
        // The last line is "after", so the outcome is the one before it; lines about loading
        // modules come earlier.
        const QString result = run.lines.value(run.lines.size() - 2);
        QVERIFY2(result.contains(outcome), qPrintable(result));

        const QStringList after = run.field(u"after"_s).split(u',');
        const QSet<QString> mapped(after.begin(), after.end());
        for (const QString &library : kPagesStack)
            QVERIFY2(ProcessMaps::mapsAny(mapped, {library}), qPrintable(library));
        // Comparing with vision checks both directions: each library must be there for recognition
        // and absent otherwise. A thumbnail that mapped libtesseract would fail here.
        for (const QString &library : kVisionStack)
            QVERIFY2(ProcessMaps::mapsAny(mapped, {library}) == vision, qPrintable(library));

        const QStringList loads = run.moduleLines();
        // One line per module: two for recognition, one for the other roads, so a module loaded
        // twice would be noticed.
        QCOMPARE(loads.size(), vision ? 2 : 1);
        for (const QString &line : loads)
            QVERIFY2(line.startsWith(u"module loaded "_s) && line.endsWith(u" on a worker thread"_s), qPrintable(line));
    }

    void withoutModules_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("pagesModule");
        QTest::addColumn<QString>("visionModule");
        QTest::addColumn<QString>("outcome");
        const QString pages = QStringLiteral(PAGES_MODULE);
        const QString stranger = QStringLiteral(STRANGER_MODULE);
        const QString orphan = QStringLiteral(ORPHAN_MODULE);
        const QString noPlugin = QStringLiteral(NO_PLUGIN_LIBRARY);
        // Both modules are absent, and the error names the pages module. The next row supplies
        // that one, so the error moves on to the vision module.
        QTest::newRow("no modules") << u"recognize"_s << u"text.png"_s << QString() << QString()
                                    << u"error не найден модуль распознавания «libquendra_pages.so»"_s;
        QTest::newRow("no vision module") << u"recognize"_s << u"doc.pdf"_s << pages << QString()
                                          << u"error не найден модуль распознавания «libquendra_vision.so»"_s;
        QTest::newRow("a library that is no plugin")
            << u"recognize"_s << u"text.png"_s << noPlugin << QString()
            << u"error модуль распознавания «libquendra_pages.so» не загружается"_s;
        QTest::newRow("a plugin of another interface")
            << u"recognize"_s << u"text.png"_s << pages << stranger
            << u"error модуль распознавания «libquendra_vision.so» не загружается"_s;
        // The file is a plugin but its own library cannot be found, and the message has to name
        // that library, not just the module.
        QTest::newRow("a module whose library is gone")
            << u"recognize"_s << u"text.png"_s << pages << orphan
            << u"error модуль распознавания «libquendra_vision.so» не загружается: нет библиотеки libmedia_gone.so"_s;
        QTest::newRow("the agent's document tool") << u"agent"_s << u"text.png"_s << QString() << QString()
                                                   << u"error не найден модуль распознавания «libquendra_pages.so»"_s;
        // These two roads have no error text to give, so the failure shows as no images and as a
        // failed thumbnail.
        QTest::newRow("a picture sent to a model")
            << u"payload"_s << u"text.png"_s << QString() << QString() << u"images 0"_s;
        QTest::newRow("a HEIC attachment's thumbnail")
            << u"thumbnail"_s << u"photo.heic"_s << QString() << QString() << u"thumbnail failed"_s;
    }

    // A missing or broken module is named in our words where the road reports, and nothing crashes.
    void withoutModules()
    {
        QFETCH(QString, road);
        QFETCH(QString, file);
        QFETCH(QString, pagesModule);
        QFETCH(QString, visionModule);
        QFETCH(QString, outcome);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // An empty path leaves the module out. Otherwise the file is copied under the real
        // module's name, whatever it holds, so the loader finds it and fails only on its content.
        if (!pagesModule.isEmpty())
            QVERIFY(QFile::copy(pagesModule, folder.filePath(QFileInfo(QStringLiteral(PAGES_MODULE)).fileName())));
        if (!visionModule.isEmpty())
            QVERIFY(QFile::copy(visionModule, folder.filePath(QFileInfo(QStringLiteral(VISION_MODULE)).fileName())));
        const HostRun run = host(road, path(file), folder.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join(u'\n') + run.errors));
        // Compared as a whole, unlike in firstUse, because the wording of the error is part of
        // what is tested.
        QCOMPARE(run.lines.value(run.lines.size() - 2), outcome);
    }

    // The desktop program, started on an empty history, shows its window without the stack.
    void startMapsNone()
    {
        // A fresh home gives the program an empty history and keeps the user's own data out of the
        // test.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess process;
        process.setProcessEnvironment(ProcessMaps::desktopEnvironment(home.path()));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUENDRA_EXECUTABLE), {});
        QVERIFY(process.waitForStarted(10000));
        // The chats file it did not find is written once the window and the store are up.
        const QString chats = home.filePath(u"data/Quendra/conversations.json"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(chats), 30000);
        // Whatever a start does late (the model refresh, idle work) has had its moment.
        QTest::qWait(1500);
        const QSet<QString> mapped = ProcessMaps::mappedFiles(process.processId());
        // Proves that the map was really read: without a library known to be there, an empty
        // recognition list would say nothing.
        QVERIFY(ProcessMaps::mapsAny(mapped, {u"libQt6Widgets"_s}));
        QCOMPARE(ProcessMaps::recognitionStack(mapped), QStringList());
        process.terminate();
        // The program gets 30 seconds to close on request. If it has to be killed, the exit status
        // is no longer normal and the last check fails.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    }
};

QUENDRA_TEST_GUI_MAIN(TestMediaModules)
#include "tst_MediaModules.moc"
