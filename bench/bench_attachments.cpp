// Prints what the composer costs the GUI thread: a keystroke into 100 KB of text, and
// attaching 50 camera-size photos (24 MP JPEGs), whose chips appear at once and whose
// thumbnails arrive from worker threads. Figures only; nothing here passes or fails.

#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "store/Store.h"
#include "ui/chat/AttachmentStrip.h"
#include "ui/chat/AttachmentThumbnails.h"
#include "ui/chat/ComposerController.h"
#include "ui/chat/ComposerBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {

struct Stats {
    QList<double> ms;
    void add(double v) { ms.append(v); }
    [[nodiscard]] double mean() const
    {
        double sum = 0;
        for (double v : ms)
            sum += v;
        return ms.isEmpty() ? 0 : sum / double(ms.size());
    }
    [[nodiscard]] double percentile(double p) const
    {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted.at(std::min(qsizetype(p * double(sorted.size())), sorted.size() - 1));
    }
    [[nodiscard]] double max() const { return ms.isEmpty() ? 0 : *std::max_element(ms.cbegin(), ms.cend()); }
};

// Keystrokes into the focused field of a shown window: each travels the window's real path
// and is followed by the layout and paint it causes, so the figure is what the user waits for.
Stats keystrokes(QWidget &window, int count)
{
    Stats stats;
    QWindow *handle = window.windowHandle();
    for (int i = 0; i < count; ++i) {
        const QChar ch = QChar(u'а' + (i % 32));
        QElapsedTimer t;
        t.start();
        QTest::sendKeyEvent(QTest::Click, handle, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
        QCoreApplication::processEvents();
        stats.add(double(t.nsecsElapsed()) / 1e6);
    }
    return stats;
}

// Types `count` keys into `text` set through the composer's own setText, with the cursor at
// `at` (-1: the end), then the same in a bare QPlainTextEdit.
void typing(AppStore &store, const QString &label, const QString &text, int count, int at = -1)
{
    QWidget pane;
    pane.resize(810, 700);
    ComposerController composer(store, &pane, {});
    auto *layout = new QVBoxLayout(&pane);
    layout->addStretch(1);
    layout->addWidget(composer.composerBox());
    ComposerBox &box = *composer.composerBox();
    pane.show();
    (void)QTest::qWaitForWindowExposed(&pane);
    QElapsedTimer set;
    set.start();
    box.setText(text);
    const double setMs = double(set.nsecsElapsed()) / 1e6;
    const auto placeCursor = [at](QPlainTextEdit &edit) {
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(at < 0 ? edit.document()->characterCount() - 1 : at);
        edit.setTextCursor(cursor);
    };
    placeCursor(*box.textEdit());
    const int blocks = box.textEdit()->blockCount();
    pane.activateWindow();
    (void)QTest::qWaitForWindowActive(&pane);
    composer.focusComposer();
    QCoreApplication::processEvents();
    const Stats stats = keystrokes(pane, count);
    std::printf("keystroke, %s (%lld chars): mean %.3f ms, p95 %.3f ms, max %.3f ms; composer height %d\n",
                qPrintable(label), qint64(text.size()), stats.mean(), stats.percentile(0.95), stats.max(),
                box.height());
    std::printf("  setText %.1f ms; %d blocks before typing, %d after\n", setMs, blocks, box.textEdit()->blockCount());

    // The same text in a bare QPlainTextEdit of the field's size and font: what Qt's own
    // layout of the edited paragraph costs, apart from anything the composer adds.
    QPlainTextEdit bare;
    bare.setFont(box.textEdit()->font());
    bare.resize(box.textEdit()->size());
    bare.show();
    (void)QTest::qWaitForWindowExposed(&bare);
    bare.setPlainText(text);
    placeCursor(bare);
    bare.activateWindow();
    (void)QTest::qWaitForWindowActive(&bare);
    bare.setFocus();
    QCoreApplication::processEvents();
    const Stats plain = keystrokes(bare, count);
    std::printf("  the same in a bare QPlainTextEdit: mean %.3f ms, p95 %.3f ms, max %.3f ms\n", plain.mean(),
                plain.percentile(0.95), plain.max());
}

QString photo(const QString &dir)
{
    // Camera-like content (gradients and noise) so the JPEG is of a realistic size.
    QImage image(6000, 4000, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng.bounded(24));
            line[x] = qRgb((x * 255 / 6000 + n) & 255, (y * 255 / 4000 + n) & 255, (128 + n) & 255);
        }
    }
    const QString path = dir + QStringLiteral("/photo-00.jpg");
    image.save(path, "JPEG", 90);
    return path;
}

void attaching(AppStore &store, const QString &dir)
{
    const QString first = photo(dir);
    QList<QUrl> urls{QUrl::fromLocalFile(first)};
    for (int i = 1; i < 50; ++i) {
        const QString path = dir + QStringLiteral("/photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        QFile::copy(first, path);
        urls.append(QUrl::fromLocalFile(path));
    }
    std::printf("photos: 50 × 6000×4000 JPEG, %.1f MB each\n", double(QFileInfo(first).size()) / 1e6);

    {
        QElapsedTimer t;
        t.start();
        const QImage full(first);
        std::printf("one full decode (for comparison): %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
        t.restart();
        const QImage thumb = AttachmentThumbnails::load(urls.at(1).toLocalFile(), 84);
        std::printf("one thumbnail decode (scaled while reading): %.1f ms, %dx%d\n", double(t.nsecsElapsed()) / 1e6,
                    thumb.width(), thumb.height());
    }

    QWidget pane;
    pane.resize(810, 700);
    ComposerController composer(store, &pane, {});
    auto *layout = new QVBoxLayout(&pane);
    layout->addStretch(1);
    layout->addWidget(composer.attachmentsStrip());
    layout->addWidget(composer.composerBox());
    pane.show();
    (void)QTest::qWaitForWindowExposed(&pane);

    // A 1 ms timer on the GUI thread: the longest gap between its ticks is the longest time
    // the GUI thread was busy (and the window unresponsive).
    QElapsedTimer clock;
    qint64 last = 0;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &pane, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });

    // What the meter shows with nothing to do: the machine's own scheduling noise.
    clock.start();
    last = clock.nsecsElapsed();
    ticker.start();
    while (clock.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    const double idle = longest;
    longest = 0;

    clock.restart();
    composer.addAttachments(urls, RecognitionMode::full, false);
    const double added = double(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    const double shown = double(clock.nsecsElapsed()) / 1e6;
    last = clock.nsecsElapsed();
    ticker.start();
    const QList<AttachmentChip *> chips = composer.attachmentsStrip()->chips();
    const auto allShown = [&] {
        return std::all_of(chips.cbegin(), chips.cend(), [](const AttachmentChip *c) { return c->hasPicture(); });
    };
    while (!allShown() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double done = double(clock.nsecsElapsed()) / 1e6;
    ticker.stop();
    std::printf("attach 50 photos: addAttachments %.1f ms; %lld chips on screen after %.1f ms\n", added,
                qint64(chips.size()), shown);
    std::printf("thumbnails: all 50 after %.0f ms; longest GUI-thread stall meanwhile %.1f ms (idle: %.1f ms)\n",
                done - shown, longest, idle);
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    StoreFixture fixture;
    AppStore::Options options;
    options.dataDir = fixture.dir;
    options.keyStore = fixture.keys;
    options.startupRefresh = false;
    AppStore store(options);
    QString lines;
    while (lines.size() < 100 * 1024)
        lines +=
            QStringLiteral("Строка длинного вставленного текста с номером %1 и ещё немного слов.\n").arg(lines.size());
    typing(store, QStringLiteral("100 KB in lines"), lines, 400);
    QString paragraph;
    while (paragraph.size() < 100 * 1024)
        paragraph += QStringLiteral("одно длинное предложение без переносов строки ");
    typing(store, QStringLiteral("100 KB in one paragraph"), paragraph, 400);
    typing(store, QStringLiteral("100 KB in one paragraph, in its middle"), paragraph, 400, int(paragraph.size() / 2));
    QTemporaryDir dir;
    attaching(store, dir.path());
    return 0;
}
