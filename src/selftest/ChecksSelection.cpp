#include "selftest/SelfTest.h"

#include "store/Store.h"
#include "ui/cards/MessageCard.h"
#include "ui/chat/CardsContainer.h"

namespace SelfTest {

void checkSelection(Runner &r)
{
    ChatMessage k1;
    k1.id = QUuid::createUuid();
    k1.role = Role::assistant;
    k1.content = QStringLiteral("верхняя строка сообщения\nнижняя строка сообщения");

    // The first card of the run brings the shared store into being (it reads the display
    // settings and the streaming state there). The card is laid out offscreen, never shown.
    CardsContainer container;
    container.setGeometry(0, 0, 420, 1200);
    auto *card = new MessageCard(k1, MessageCard::contextOf(AppStore::shared()), &container);
    const double h = card->rebuild(400);
    r.check(h > 40, QStringLiteral("карточка: оффскрин-раскладка построена"));

    card->setGeometry(QRectF(10, 500, 400, h).toRect());
    const QRectF frame(card->geometry());
    const QList<MessageCard::SelectionHit> hits = container.currentHits(QRectF(0, 508, 420, 60));
    r.check(!hits.isEmpty(), QStringLiteral("выделение: текст под рамкой найден"));

    bool inside = true;
    bool caught = false;
    for (const MessageCard::SelectionHit &hit : hits) {
        for (const QRectF &rect : hit.rects)
            inside = inside && rect.top() >= frame.top() && rect.bottom() <= frame.bottom() + 1;
        caught = caught || hit.text.contains(QStringLiteral("строка"));
    }
    r.check(inside, QStringLiteral("выделение: прямоугольники в координатах контейнера (попадают на текст)"));
    r.check(caught, QStringLiteral("выделение: текст перехвачен"));

    r.check(!container.hasRubberSelection(), QStringLiteral("выделение: до выделения активного нет"));
    r.check(!container.copyRubberSelection(), QStringLiteral("выделение: ⌘C без выделения — ничего не копирует"));
    container.clearRubberSelection();
    r.check(true, QStringLiteral("выделение: снятие не падает"));
}

} // namespace SelfTest
