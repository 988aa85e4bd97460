#pragma once

#include "store/Store.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "ui/chat/CardsContainer.h"
#include "ui/chat/ChatContainer.h"
#include "ui/chat/Toasts.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

// A shown chat pane over a store of its own, with a fake model server for answers that stream.
struct PaneSetup {
    FakeModelServer server;
    StoreFixture fixture;
    std::unique_ptr<AppStore> store;
    Provider provider;
    std::unique_ptr<ChatContainerViewController> pane;

    explicit PaneSetup(QSize size = QSize(900, 700), bool withProvider = true)
    {
        store = fixture.open();
        if (withProvider) {
            provider = Provider{QUuid::createUuid(),
                                QStringLiteral("fake"),
                                ProviderKind::openai,
                                server.url(QStringLiteral("/v1")),
                                {},
                                true};
            store->addProvider(provider);
            settle(*store);
        }
        pane = std::make_unique<ChatContainerViewController>(*store);
        pane->resize(size);
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    }

    ~PaneSetup()
    {
        pane.reset();
        if (store) {
            if (store->isGenerating())
                store->stopGeneration();
            (void)QTest::qWaitFor([this] { return !store->isGenerating(); }, 5000);
            settle(*store);
        }
        store.reset();
        QTest::qWait(20);
    }

    [[nodiscard]] QUuid chatID() const { return *store->selectedChatID(); }
    [[nodiscard]] const Conversation &chat() const { return *store->chat(chatID()); }
    [[nodiscard]] CardsContainer *container() const { return pane->cardsContainer(); }
    [[nodiscard]] QScrollBar *bar() const { return pane->scroll()->verticalScrollBar(); }
    [[nodiscard]] QWindow *window() const { return pane->windowHandle(); }

    // Replaces the chat's messages and announces it as the store would.
    void setMessages(const QList<ChatMessage> &messages)
    {
        store->editChat(chatID())->messages = messages;
        pane->refresh(StoreChange::chat(chatID(), true));
    }

    void append(const ChatMessage &message)
    {
        store->editChat(chatID())->messages.append(message);
        pane->refresh(StoreChange::chat(chatID(), true));
    }

    // Changes one message in place and announces only that message.
    void appendText(const QUuid &messageID, const QString &text)
    {
        for (ChatMessage &m : store->editChat(chatID())->messages) {
            if (m.id == messageID)
                m.content += text;
        }
        pane->refresh(StoreChange::message(chatID(), messageID));
    }

    [[nodiscard]] MessageCard *cardAt(qsizetype index) const { return pane->card(pane->cardOrder().value(index)); }

    // A point of the card container in the pane window's coordinates.
    [[nodiscard]] QPoint inWindow(QPointF containerPoint) const
    {
        return container()->mapTo(pane->window(), containerPoint.toPoint());
    }

    [[nodiscard]] QStringList toasts() const
    {
        QStringList texts;
        for (const ToastView *t : pane->findChildren<ToastView *>())
            texts.append(t->text());
        return texts;
    }

    // A stream of `pieces`, `gapMs` apart, that stays open after them (the answer keeps
    // streaming until the test stops it).
    static FakeReply openStream(const QStringList &pieces, int gapMs)
    {
        FakeReply r = FakeReply::openAIStream(pieces);
        r.chunks = r.chunks.mid(0, pieces.size());
        for (qsizetype i = 1; i < r.chunks.size(); ++i)
            r.chunks[i].delayMs = gapMs;
        r.end = FakeReply::End::holdOpen;
        return r;
    }
};

inline ChatMessage said(Role role, const QString &text)
{
    return ChatMessage(role, text);
}
