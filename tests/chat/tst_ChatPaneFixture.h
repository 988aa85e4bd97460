#pragma once

#include "store/Store.h"
#include "support/FakeModelServer.h"
#include "support/StoreFixture.h"
#include "ui/chat/ChatContainerViewController.h"
#include "ui/chat/Toasts.h"
#include "ui/chat/TranscriptView.h"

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
    [[nodiscard]] TranscriptView *transcript() const { return pane->transcript(); }
    [[nodiscard]] QScrollBar *bar() const { return transcript()->scrollBar(); }
    [[nodiscard]] double contentHeight() const { return transcript()->transcriptLayout().contentHeight(); }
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

    [[nodiscard]] QUuid idAt(qsizetype index) const { return chat().messages.value(index).id; }
    // The row of the message at an index while it is built (near the view), else null.
    [[nodiscard]] MessageRow *rowAt(qsizetype index) const { return transcript()->row(idAt(index)); }
    [[nodiscard]] QRectF frameAt(qsizetype index) const { return transcript()->rowFrame(idAt(index)); }

    // A point of the transcript's content in the pane window's coordinates.
    [[nodiscard]] QPoint inWindow(QPointF contentPoint) const
    {
        return transcript()->mapTo(pane->window(), transcript()->toWidget(contentPoint).toPoint());
    }

    // A footer button of the message at an index, in the window's coordinates.
    [[nodiscard]] std::optional<QPoint> footerButton(qsizetype index, CardFooter::Button button) const
    {
        const MessageRow *row = rowAt(index);
        if (!row)
            return std::nullopt;
        for (const MessageRow::Part &part : row->parts()) {
            if (part.kind == MessageRow::Part::Kind::footerButton && part.button == button)
                return inWindow(frameAt(index).topLeft() + part.rect.center());
        }
        return std::nullopt;
    }
    bool clickFooter(qsizetype index, CardFooter::Button button) const
    {
        const std::optional<QPoint> at = footerButton(index, button);
        if (at)
            QTest::mouseClick(window(), Qt::LeftButton, {}, *at);
        return at.has_value();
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
