#include "support/TestEnv.h"
#include "ui/cards/MessageCard.h"

#include <QApplication>

class TestMessageCard final : public QObject {
    Q_OBJECT

private slots:
    void assistantCardHasHeightAndHits();
    void systemMessageLaysOutNothing();
};

void TestMessageCard::assistantCardHasHeightAndHits()
{
    ChatMessage m(Role::assistant, QStringLiteral("Привет! Это **ответ** с `кодом`.\n\n- один\n- два"));
    m.modelID = QStringLiteral("llama3:8b");
    MessageCard card(m, {});
    const int h = card.rebuild(400);
    QVERIFY(h > 40);
    QCOMPARE(card.height(), h);
    QVERIFY(!card.selectionHits(QRectF(0, 0, 400, h)).isEmpty());
}

void TestMessageCard::systemMessageLaysOutNothing()
{
    MessageCard card(ChatMessage(Role::system, QStringLiteral("инструкция")), {});
    QCOMPARE(card.rebuild(600), 0);
    QCOMPARE(card.fittedWidth(), 120);
}

QUENDRA_TEST_GUI_MAIN(TestMessageCard)
#include "tst_MessageCard.moc"
