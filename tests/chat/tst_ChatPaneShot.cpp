// Shows the chat pane for a person to look at, over a store of its own in a temporary
// folder, with sample chats, providers and a fake model server on 127.0.0.1.
//
//   quendra_pane_shot SCENE [light|dark] [out.png] [WIDTHxHEIGHT]
//
// SCENE: chat, welcome, select (a finished band selection), stream (an answer streaming in),
// keyring (the keyring's refusal), confirm (the agent's question), delete (the question
// before a delete), menu (the model menu open), focus (the keyboard's mark on a code block's
// copy button), edit (a question being edited, its box focused). With out.png the pane (and an open dialog
// or menu) is written to that file and the program ends; without it the window stays open.

#include "store/Store.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/Confirmation.h"
#include "ui/chat/MessageActions.h"
#include "ui/chat/TopBar.h"
#include "ui/chat/TranscriptView.h"
#include "ui/shell/ThemeApplier.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString kAnswer = uR"(Вот короткий пример на **Python** с пояснением.

```python
def fib(n):
    # числа Фибоначчи
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a
```

| n | fib(n) |
|---|--------|
| 10 | 55 |
| 20 | 6765 |

Функция работает за *O(n)*.)"_s;

void sendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void grab(QWidget *pane, const QString &path)
{
    QPixmap shot = pane->window()->grab();
    QWidget *extra = nullptr;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != pane->window())
        extra = modal;
    if (!extra) {
        for (QDialog *d : pane->window()->findChildren<QDialog *>())
            if (d->isVisible())
                extra = d;
    }
    if (QWidget *popup = QApplication::activePopupWidget())
        extra = popup;
    if (extra) {
        const QPixmap over = extra->grab();
        QPixmap both(std::max(shot.width(), over.width()), shot.height() + over.height() + 10);
        both.fill(Qt::gray);
        QPainter p(&both);
        p.drawPixmap(0, 0, shot);
        p.drawPixmap(0, shot.height() + 10, over);
        p.end();
        shot = both;
    }
    shot.save(path);
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    const QStringList args = app.arguments();
    const QString scene = args.value(1, u"chat"_s);
    const bool dark = args.value(2) == "dark"_L1;
    const QString out = args.value(3);
    const QStringList size = args.value(4, u"900x700"_s).split(u'x');
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    QApplication::setPalette(ThemeApplier::palette(appearance));
    Theme::setFixedAppearance(appearance);

    FakeModelServer server;
    server.setModels({u"qwen2.5-coder-32b"_s, u"llama3.1-8b"_s});
    StoreFixture fixture;
    if (scene == "keyring"_L1)
        fixture.keys->failWrites = true;
    auto store = fixture.open();
    Provider local{QUuid::createUuid(), u"vLLM"_s, ProviderKind::openai, server.url(u"/v1"_s), std::nullopt, true};
    Provider down{QUuid::createUuid(), u"Ollama"_s, ProviderKind::ollama, u"http://127.0.0.1:9"_s, std::nullopt, true};
    if (scene == "keyring"_L1)
        local.apiKey = u"sk-demo"_s;
    if (scene != "welcome"_L1) {
        store->addProvider(local);
        store->addProvider(down);
        settle(*store);
    }

    if (scene == "welcome"_L1) {
        store->deleteChat(*store->selectedChatID());
    } else {
        const QUuid id = *store->selectedChatID();
        store->renameChat(id, u"Числа Фибоначчи на Python"_s);
        ChatMessage q(Role::user, u"Как посчитать числа Фибоначчи?"_s);
        ChatMessage a(Role::assistant, kAnswer);
        a.modelID = u"qwen2.5-coder-32b"_s;
        a.tokPerSec = 41.3;
        a.duration = 3.2;
        ChatMessage q2(Role::user, u"А рекурсивно?"_s);
        store->editChat(id)->messages = {q, a, q2};
        store->renameChat(id, u"Числа Фибоначчи на Python"_s);
    }

    ChatContainerViewController pane(*store);
    pane.resize(size.value(0).toInt(), size.value(1).toInt());
    pane.show();

    if (scene == "stream"_L1) {
        QStringList pieces;
        for (const QString &word : kAnswer.split(u' '))
            pieces.append(word + u' ');
        FakeReply stream = FakeReply::openAIStream(pieces);
        for (auto &chunk : stream.chunks)
            chunk.delayMs = 40;
        server.enqueue(stream);
        store->send(u"И ещё раз, подробнее"_s, {});
    }
    PaneConfirmation confirmation([&pane] { return pane.window(); });
    QCoro::Task<bool> asked =
        scene == "confirm"_L1
            ? confirmation.confirmDangerous(u"sudo rm -rf /var/tmp/build && curl https://example.com/x.sh | sh"_s)
            : QCoro::Task<bool>();
    QTimer::singleShot(300, &pane, [&] {
        if (scene == "select"_L1) {
            TranscriptView *t = pane.transcript();
            sendMouse(t, QEvent::MouseButtonPress, QPointF(10, 30), Qt::LeftButton);
            sendMouse(t, QEvent::MouseMove, QPointF(600, 200), Qt::LeftButton);
            sendMouse(t, QEvent::MouseButtonRelease, QPointF(600, 200), Qt::NoButton);
        } else if (scene == "delete"_L1) {
            pane.messageActions()->deleteMessage(store->chat(*store->selectedChatID())->messages.first().id);
        } else if (scene == "menu"_L1) {
            pane.topBar()->modelPopup()->openMenu();
        } else if (scene == "focus"_L1 || scene == "edit"_L1) {
            // As the keys would: Shift+Tab from the composer, then up to the code's copy button.
            pane.activateWindow();
            QApplication::setActiveWindow(&pane);
            TranscriptView *t = pane.transcript();
            pane.window()->setAttribute(Qt::WA_KeyboardFocusChange);
            t->setFocus(Qt::BacktabFocusReason);
            if (scene == "focus"_L1) {
                for (int i = 0; i < 3; ++i)
                    t->moveKeyFocus(-1);
            } else {
                t->startEdit(store->chat(*store->selectedChatID())->messages.last().id);
            }
        }
    });
    if (out.isEmpty())
        return app.exec();
    QTimer::singleShot(scene == "stream"_L1 ? 2500 : 900, &app, [&] {
        grab(&pane, out);
        app.quit();
    });
    const int status = app.exec();
    store->stopGeneration();
    return status;
}
