#include "selftest/SelfTest.h"

#include "store/Store.h"
#include "ui/chat/TranscriptView.h"
#include "ui/settings/SettingsControls.h"

namespace SelfTest {

namespace {

// One message in a transcript of its own, with the display settings of the shared store.
class OneMessage final : public TranscriptSource {
public:
    explicit OneMessage(ChatMessage message)
        : m_messages{std::move(message)}
    {
    }

    std::optional<QUuid> chatID() const override { return m_chat; }
    const QList<ChatMessage> *messages() const override { return &m_messages; }
    TranscriptState state() const override
    {
        // The first use of the shared store in the run: it comes into being here.
        const AppStore &store = AppStore::shared();
        TranscriptState s;
        s.fontSize = Settings::usableFontSize(store.settings().fontSize);
        s.showReasoning = store.settings().showReasoning;
        s.streamingMessageID = store.streamingMessageID();
        return s;
    }

private:
    QUuid m_chat = QUuid::createUuid();
    QList<ChatMessage> m_messages;
};

} // namespace

void checkSelection(Runner &r)
{
    ChatMessage k1;
    k1.id = QUuid::createUuid();
    k1.role = Role::assistant;
    k1.content = QStringLiteral("верхняя строка сообщения\nнижняя строка сообщения");

    // The transcript laid out offscreen, never shown: a column 400 wide (the view is 440).
    OneMessage source(k1);
    TranscriptView view;
    view.setSource(&source);
    view.resize(440, 1200);
    view.showChat();
    const QRectF frame = view.rowFrame(k1.id);
    const MessageRow *row = view.row(k1.id);
    const double h = row ? row->height() : 0;
    r.check(h > 40, QStringLiteral("карточка: оффскрин-раскладка построена"));

    // A band across the row's upper text, 8 below its top.
    const QList<SelectionHit> hits = view.currentHits(QRectF(0, frame.top() + 8, 440, 60));
    r.check(!hits.isEmpty(), QStringLiteral("выделение: текст под рамкой найден"));

    bool inside = true;
    bool caught = false;
    for (const SelectionHit &hit : hits) {
        for (const QRectF &rect : hit.rects)
            inside = inside && rect.top() >= frame.top() && rect.bottom() <= frame.bottom() + 1;
        caught = caught || hit.text.contains(QStringLiteral("строка"));
    }
    r.check(inside, QStringLiteral("выделение: прямоугольники в координатах контейнера (попадают на текст)"));
    r.check(caught, QStringLiteral("выделение: текст перехвачен"));

    r.check(!view.hasRubberSelection(), QStringLiteral("выделение: до выделения активного нет"));
    r.check(!view.copyRubberSelection(), QStringLiteral("выделение: ⌘C без выделения — ничего не копирует"));
    view.clearRubberSelection();
    r.check(true, QStringLiteral("выделение: снятие не падает"));
}

} // namespace SelfTest
