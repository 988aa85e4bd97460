#pragma once

#include "support/FakeModelServer.h"
#include "support/KeyInput.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "recognition/RecognitionService.h"
#include "store/Store.h"
#include "ui/chat/AttachmentStrip.h"
#include "ui/chat/ComposerBox.h"
#include "ui/chat/ComposerController.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include <QCoro/QCoroFuture>

#include <memory>

// Local files as the URLs a picker, a drop or a paste hands over.
inline QList<QUrl> urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    return urls;
}

// Holds the send jobs' recognition until the test opens it, so that the test can act while
// files are "being read" however fast the machine is.
struct RecognitionGate {
    QPromise<void> promise;
    QFuture<void> future;
    int started = 0;

    RecognitionGate()
    {
        promise.start();
        future = promise.future();
    }
    ~RecognitionGate() { open(); }
    void open()
    {
        if (!future.isFinished())
            promise.finish();
    }

    static QCoro::Task<RecognitionResult> gated(QFuture<void> gate, QUrl url, RecognitionMode mode,
                                                AppSettings settings)
    {
        if (!gate.isFinished())
            co_await gate;
        QCoro::Task<RecognitionResult> real = RecognitionService::recognize(url, mode, settings);
        RecognitionResult result = co_await std::move(real);
        co_return result;
    }
    [[nodiscard]] SendJob::Recognizer recognizer()
    {
        return [this](QUrl url, RecognitionMode mode, AppSettings settings) {
            ++started;
            return gated(future, std::move(url), mode, std::move(settings));
        };
    }
};

// A chat pane of its own for the composer suites: a store over a temporary folder, one
// provider on the fake model server with its model list loaded, a root widget that holds
// the strip and the composer as the pane does, and the toasts and model-menu openings the
// controller asked for.
struct ComposerSetup {
    FakeModelServer server;
    StoreFixture fixture;
    QTemporaryDir files;
    std::unique_ptr<AppStore> store;
    Provider provider;
    std::unique_ptr<QWidget> pane;
    std::unique_ptr<ComposerController> composer;
    QStringList toasts;
    int modelMenuOpened = 0;

    explicit ComposerSetup(bool withProvider = true)
    {
        store = fixture.open();
        if (withProvider) {
            provider = Provider{QUuid::createUuid(),  QStringLiteral("fake"),
                                ProviderKind::openai, server.url(QStringLiteral("/v1")),
                                std::nullopt,         true};
            store->addProvider(provider);
            QTRY_VERIFY(store->modelsLoading().isEmpty());
        }
        pane = std::make_unique<QWidget>();
        pane->resize(810, 700);
        ComposerController::Hooks hooks;
        hooks.showToast = [this](const QString &text) { toasts.append(text); };
        hooks.openModelMenu = [this] { ++modelMenuOpened; };
        composer = std::make_unique<ComposerController>(*store, pane.get(), hooks);
        auto *layout = new QVBoxLayout(pane.get());
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addStretch(1);
        layout->addWidget(composer->attachmentsStrip());
        layout->addWidget(composer->composerBox());
    }

    ~ComposerSetup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!store->isGenerating(), 15000);
        settle(*store);
        composer.reset();
        pane.reset();
        store.reset();
        QTest::qWait(20);
    }

    // Shows the pane and makes it the active window, so keys travel the real path.
    bool showActive()
    {
        pane->show();
        pane->activateWindow();
        if (!QTest::qWaitForWindowActive(pane.get()))
            return false;
        composer->focusComposer();
        return true;
    }

    [[nodiscard]] ComposerBox *box() const { return composer->composerBox(); }
    [[nodiscard]] const Conversation *chat() const
    {
        return store->selectedChatID() ? store->chat(*store->selectedChatID()) : nullptr;
    }
    // Gives the provider's model a known image support (absent: not recorded).
    void setVision(std::optional<bool> vision) const
    {
        store->applyModelFetch(
            provider.id, QList<ModelInfo>{ModelInfo{QStringLiteral("fake-model"), provider.id, std::nullopt, vision}});
    }

    // A small picture file in the temporary folder.
    [[nodiscard]] QString picture(const QString &name, QColor color = QColor(200, 40, 40), QSize size = {60, 40}) const
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = files.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path))
            return {};
        return path;
    }
};
