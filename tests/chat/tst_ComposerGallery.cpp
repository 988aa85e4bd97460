// Not a test: renders the composer, its chips, the progress pill and the welcome screen in
// the light and the dark appearance to PNG files for a person to look at:
// quendra_composer_gallery [output folder]; with --show the composer stays open to be tried,
// with --pane the whole chat pane; --copy-picture puts a picture on the clipboard for 30 s.

#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "store/Store.h"
#include "theme/Theme.h"
#include "ui/chat/AttachmentStrip.h"
#include "ui/chat/AttachmentThumbnails.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/ComposerController.h"
#include "ui/chat/WelcomeView.h"
#include "ui/widgets/ControlStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPainter>
#include <QPromise>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroFuture>

#include <cstdio>

namespace {

// Only the roles named here are set; Qt resolves the others.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 31, 34));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(40, 41, 45));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(50, 51, 56));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Starts from Fusion's standard palette, which fills in the full set of roles, and replaces only
// the highlight.
QPalette lightPalette()
{
    QPalette p = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    p.setColor(QPalette::Highlight, QColor(0, 122, 255));
    return p;
}

// Draws a diagonal gradient with a white ellipse over the middle half. The pen grows with the
// picture, 200 pixels for a width of 6000 and 26 for 800, so that the outline survives scaling
// down to a thumbnail. The file name's suffix picks the format.
QString writePicture(const QString &dir, const QString &name, QColor a, QColor b, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, size.width() / 30));
    p.drawEllipse(image.rect().adjusted(size.width() / 4, size.height() / 4, -size.width() / 4, -size.height() / 4));
    p.end();
    const QString path = dir + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

// Stands in for recognition: it stays suspended until the gate is finished, then gives an empty
// result. The future is taken by value, so the coroutine keeps its own copy while it waits.
QCoro::Task<RecognitionResult> never(QFuture<void> gate)
{
    co_await gate;
    co_return RecognitionResult{};
}

// The order of the members matters. They are destroyed from the last to the first, so the
// controller goes before the root widget and the store it was built on.
struct Pane {
    std::unique_ptr<AppStore> store;
    QWidget root;
    std::unique_ptr<ComposerController> composer;

    explicit Pane(AppStore::Options options)
    {
        store = std::make_unique<AppStore>(options);
        const Provider provider{QUuid::createUuid(),  QStringLiteral("local"),
                                ProviderKind::openai, QStringLiteral("http://127.0.0.1:9/v1"),
                                std::nullopt,         true};
        store->addProvider(provider);
        // The model list is put in by hand, so no server has to answer at the provider's address.
        // The last value marks the model as able to take images.
        store->applyModelFetch(provider.id, QList<ModelInfo>{ModelInfo{QStringLiteral("qwen"), provider.id, {}, true}});
        // Relies on the store having a selected chat as soon as it is opened.
        store->setModel(ModelInfo{QStringLiteral("qwen"), provider.id, {}, true}, *store->selectedChatID());
        root.resize(810, 360);
        root.setAutoFillBackground(true);
        composer = std::make_unique<ComposerController>(*store, &root, ComposerController::Hooks{});
        auto *layout = new QVBoxLayout(&root);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(6);
        layout->addStretch(1);
        layout->addWidget(composer->attachmentsStrip());
        layout->addWidget(composer->composerBox());
    }
};

// Thumbnails load in the background, so one pass of events is not enough: events may start loads,
// and finished loads bring new events. Twenty rounds of both let the picture settle before it is
// grabbed.
void save(QWidget &w, const QString &dir, const QString &name)
{
    w.show();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        AttachmentThumbnails::shared().waitForLoads();
    }
    QCoreApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    w.grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the QApplication and the store, so that its changes are in place when they
    // start.
    TestEnv::isolate();
    QApplication app(argc, argv);
    QApplication::setStyle(new ControlStyle);
    const QStringList args = QCoreApplication::arguments();
    const bool show = args.contains(QStringLiteral("--show"));
    QString out = QDir::currentPath() + QStringLiteral("/composer-gallery");
    // Arguments with two dashes are options; of the others the last one names the output folder.
    for (const QString &a : args.mid(1))
        if (!a.startsWith(QLatin1String("--")))
            out = a;
    QDir().mkpath(out);
    StoreFixture fixture;
    AppStore::Options options;
    options.dataDir = fixture.dir;
    options.keyStore = fixture.keys;
    options.startupRefresh = false;

    if (args.contains(QStringLiteral("--copy-picture"))) {
        // Owns the clipboard with a picture (a screenshot's stand-in) for half a minute, so
        // that pasting into another program can be tried on a real display.
        QImage shot(640, 400, QImage::Format_RGB32);
        shot.fill(QColor(40, 160, 90));
        QPainter p(&shot);
        p.setPen(QPen(Qt::white, 12));
        p.drawLine(40, 40, 600, 360);
        p.end();
        QGuiApplication::clipboard()->setImage(shot);
        // The event loop must keep running meanwhile, because on X11 and Wayland other programs
        // fetch the picture from the process that owns the clipboard.
        QTimer::singleShot(30000, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (args.contains(QStringLiteral("--pane"))) {
        // The whole chat pane on a real display, to be typed into, clicked and dropped on.
        Pane pane(options);
        // Only the prepared store of the Pane is used here; its own root widget stays hidden. The
        // view is declared later and so is destroyed before that store.
        ChatContainerViewController view(*pane.store);
        view.resize(1000, 700);
        view.show();
        return app.exec();
    }
    const QString pics = out + QStringLiteral("/files");
    QDir().mkpath(pics);
    const QString a =
        writePicture(pics, QStringLiteral("закат.jpg"), QColor(250, 120, 40), QColor(120, 20, 90), {6000, 4000});
    const QString b =
        writePicture(pics, QStringLiteral("схема.png"), QColor(30, 150, 220), QColor(20, 40, 90), {800, 1200});
    const QString pdf = pics + QStringLiteral("/отчёт.pdf");
    // Creates an empty file. That is enough for a chip, and its content is not read when sending,
    // as the recognizer is replaced first.
    QFile(pdf).open(QIODevice::WriteOnly);

    for (const bool dark : {false, true}) {
        // The palette and the theme are both switched before the widgets of this round are built.
        QApplication::setPalette(dark ? darkPalette() : lightPalette());
        Theme::setFixedAppearance(dark ? Appearance::dark : Appearance::light);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        {
            Pane pane(options);
            save(pane.root, out, QStringLiteral("empty") + suffix);
            pane.composer->addAttachments({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}, RecognitionMode::full,
                                          false);
            pane.composer->addAttachments({QUrl::fromLocalFile(pdf)}, RecognitionMode::text, true);
            pane.composer->composerBox()->textEdit()->setPlainText(
                QStringLiteral("Что изображено на фото?\nИ сравни со схемой.\nОтчёт прочитай целиком."));
            save(pane.root, out, QStringLiteral("typed") + suffix);
            // The gate is held shut while the picture is taken, so the progress pill is on screen
            // however fast the machine is.
            QPromise<void> gate;
            gate.start();
            QFuture<void> held = gate.future();
            pane.composer->setRecognizer([held](QUrl, RecognitionMode, AppSettings) { return never(held); });
            pane.composer->sendCurrentText();
            save(pane.root, out, QStringLiteral("recognizing") + suffix);
            // Recognition is stopped before the gate opens; the other way round, the empty results
            // could count as finished work and let the message go out. Finishing the gate then
            // lets the waiting coroutines end.
            pane.composer->stopRecognition();
            gate.finish();
            QStringList lines;
            for (int i = 1; i <= 16; ++i)
                lines << QStringLiteral("строка %1 длинного сообщения").arg(i);
            // With lines of 17 pixels, sixteen need 272, well over the 192 at which the composer
            // stops growing, so this shows the box at its full height.
            pane.composer->composerBox()->setText(lines.join(QLatin1Char('\n')));
            save(pane.root, out, QStringLiteral("tall") + suffix);
            // Returns from within the light round, so with --show the welcome screens and the dark
            // pictures are not made.
            if (show && !dark) {
                pane.root.show();
                return app.exec();
            }
        }
        {
            // A folder of its own gives a store without the provider that each Pane adds, and so
            // the welcome screen of a first start. It is declared before the store, which works in
            // it until destroyed.
            StoreFixture empty;
            AppStore::Options o = options;
            o.dataDir = empty.dir;
            AppStore store(o);
            WelcomeView welcome(store);
            welcome.resize(810, 500);
            welcome.setAutoFillBackground(true);
            save(welcome, out, QStringLiteral("welcome-quick") + suffix);
        }
        {
            // The same screen over a store that has a provider and a model, for comparison with
            // the one above.
            Pane pane(options);
            WelcomeView welcome(*pane.store);
            welcome.resize(810, 500);
            welcome.setAutoFillBackground(true);
            save(welcome, out, QStringLiteral("welcome-newchat") + suffix);
        }
    }
    return 0;
}
