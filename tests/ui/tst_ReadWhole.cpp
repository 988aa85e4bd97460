#include "client/ChatService.h"
#include "support/TestEnv.h"
#include "ui/cards/CardTexts.h"
#include "ui/cards/MessageRow.h"
#include "ui/chat/TranscriptView.h"
#include "ui/widgets/ElidingLabel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QRandomGenerator>
#include <QToolTip>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Text of random words: short and long ones, now and then a word longer than any column (a
// URL, a JSON body without spaces) or a line break.
QString randomText(QRandomGenerator &random, int words)
{
    static const QStringList pieces{u"ошибка"_s,
                                    u"сервер"_s,
                                    u"401"_s,
                                    u"Incorrect"_s,
                                    u"API"_s,
                                    u"key"_s,
                                    u"provided."_s,
                                    u"соединение"_s,
                                    u"закрыто"_s,
                                    u"«Продолжить»"_s,
                                    u"—"_s,
                                    u"http://127.0.0.1:8000/v1/chat/completions"_s,
                                    u"{\"error\":{\"message\":\"quota\",\"type\":\"insufficient_quota\"}}"_s,
                                    u"max_tokens"_s,
                                    u"Превышено"_s};
    QStringList out;
    for (int i = 0; i < words; ++i) {
        QString word = pieces.at(random.bounded(pieces.size()));
        if (random.bounded(40) == 0)
            word = QString(random.bounded(60, 400), u'ж');
        out.append(word);
        if (random.bounded(25) == 0)
            out.append(u"\n"_s);
    }
    return out.join(u' ');
}

// The text without its white space: what must survive wrapping.
QString letters(QString text)
{
    text.remove(QRegularExpression(u"\\s"_s));
    return text;
}

// One chat of plain values, as the transcript reads it.
struct OneChat final : TranscriptSource {
    QUuid chat = QUuid::createUuid();
    QList<ChatMessage> list;
    TranscriptState current;
    std::optional<QUuid> chatID() const override { return chat; }
    const QList<ChatMessage> *messages() const override { return &list; }
    TranscriptState state() const override { return current; }
};

} // namespace

// Errors, the truncation notice and a failed search's note are read whole in any column: the
// card takes the width they need up to the column, they wrap in it, nothing is cut, and the
// parts after them start below them.
class TestReadWhole final : public QObject {
    Q_OBJECT

private:
    // The lines a label part paints, as the row paints them.
    static QList<ElidedLine> painted(const MessageRow::Part &part)
    {
        return elidedLines(part.text, part.font, part.rect.size(), part.maxLines, part.elide);
    }

    // `widens`: the card takes the width the text needs (an error, a failed search); else it
    // only wraps in the card's width (the truncation notice, in a card at least 456 wide).
    static void verifyWhole(const MessageRow &row, const QString &name, const QString &text, double column,
                            bool widens = true)
    {
        const MessageRow::Part *part = row.part(name);
        QVERIFY2(part, qPrintable(name));
        QCOMPARE(part->text, text);
        const QList<ElidedLine> lines = painted(*part);
        QString shown;
        for (const ElidedLine &line : lines)
            shown += line.text;
        QCOMPARE(letters(shown), letters(text));
        // Every line inside the part's frame, the frame inside the card.
        const QFontMetricsF metrics(part->font);
        QVERIFY(lines.last().y + metrics.height() <= part->rect.height() + 0.5);
        QVERIFY(part->rect.bottom() <= row.height());
        // It wraps only where the column is too narrow for it.
        const double needed = metrics.horizontalAdvance(text.split(u'\n').first());
        if (widens && !text.contains(u'\n') && needed + 28 + 8 <= column)
            QCOMPARE(lines.size(), 1);
        for (const MessageRow::Part &other : row.parts()) {
            if (&other != part && other.rect.top() > part->rect.top())
                QVERIFY2(other.rect.top() >= part->rect.bottom(), qPrintable(other.name));
        }
    }

private Q_SLOTS:
    void randomNotices()
    {
        QRandomGenerator random(3205);
        for (int i = 0; i < 300; ++i) {
            ChatMessage m(Role::assistant, random.bounded(2) ? u"Ответ."_s : QString());
            m.modelID = u"llama3:8b"_s;
            m.error = randomText(random, random.bounded(1, 60));
            m.truncated = true;
            RowContext context;
            context.isLastAssistant = true;
            context.searchFailure = u"Поиск не удался: "_s + randomText(random, random.bounded(1, 20));
            MessageRow row(m, context);
            const double column = random.bounded(160, 900);
            row.layout(column);
            verifyWhole(row, u"errorLine"_s, CardTexts::errorLine(*m.error), column);
            verifyWhole(row, u"searchFailure"_s, CardTexts::searchFailureNotice(context.searchFailure), column);
            verifyWhole(row, u"truncationNotice"_s, CardTexts::truncationNotice(true), column, false);
        }
    }

    // An HTTP error keeps the server's reply: the card shows the message, its tool tip and a
    // copy of the label have the reply too.
    void serverReplyIsKept()
    {
        const QString body = u"{\"error\": {\"message\": \"Incorrect API key provided.\"}}"_s;
        const ChatServiceError error = ChatServiceError::http(401, body);
        ChatMessage m(Role::assistant, QString());
        m.error = error.errorWithReply();
        MessageRow row(m, RowContext());
        row.layout(700);
        const MessageRow::Part *label = row.part(u"errorLine"_s);
        QVERIFY(label);
        QCOMPARE(label->text, u"⚠️ HTTP 401: Incorrect API key provided."_s);
        QVERIFY(label->toolTip.contains(body));
        const MessageRow::Hit hit = row.hitAt(label->rect.center());
        QCOMPARE(hit.toolTip, label->toolTip);
        const QList<SelectionHit> hits = row.selectionHits(label->rect.adjusted(2, 2, -2, -2));
        QCOMPARE(hits.size(), 1);
        QVERIFY(hits.first().text.contains(u"HTTP 401: Incorrect API key provided."_s));
        QVERIFY(hits.first().text.contains(body));
    }

    // A cut model name or source title is whole in its tool tip.
    void cutTextsHaveToolTips()
    {
        ChatMessage m(Role::assistant, u"Ответ."_s);
        m.modelID = u"very-long-model-name-"_s.repeated(12);
        m.sources = QList<SearchSource>{{u"Заголовок источника "_s.repeated(10), u"https://example.org/a"_s, {}},
                                        {u"Коротко"_s, u"https://example.org/b"_s, {}}};
        MessageRow row(m, RowContext());
        row.layout(420);
        const MessageRow::Part *model = row.part(u"model"_s);
        QVERIFY(model);
        QCOMPARE(model->toolTip, *m.modelID);
        const QList<const MessageRow::Part *> sources = row.partsNamed(u"source"_s);
        QCOMPARE(sources.size(), 2);
        QCOMPARE(sources.at(0)->toolTip, m.sources->at(0).title + u"\nhttps://example.org/a"_s);
        QCOMPARE(sources.at(1)->toolTip, u"https://example.org/b"_s);
    }

    // In the transcript: the failed search's note is on its answer, and a tool tip shows what a
    // server wrote as text, never as markup.
    void transcriptShowsNotesAndEscapesToolTips()
    {
        OneChat source;
        ChatMessage m(Role::assistant, u"Ответ без источников."_s);
        m.error = ChatServiceError::http(
                      502, u"{\"error\": {\"message\": \"<b>Bad</b> gateway\"}, \"html\": \"<img src=x>\"}"_s)
                      .errorWithReply();
        source.list = {m};
        source.current.searchFailures.insert(m.id, u"Поиск не удался: сервер поиска недоступен"_s);
        TranscriptView view;
        view.setSource(&source);
        view.resize(800, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.showChat();
        QTRY_VERIFY(view.row(m.id) && view.row(m.id)->isLaidOut());
        MessageRow *row = view.row(m.id);
        const MessageRow::Part *note = row->part(u"searchFailure"_s);
        QVERIFY(note);
        QCOMPARE(note->text, u"⚠ Поиск не удался: сервер поиска недоступен"_s);
        const MessageRow::Part *error = row->part(u"errorLine"_s);
        QVERIFY(error);
        QCOMPARE(error->text, u"⚠️ HTTP 502: <b>Bad</b> gateway"_s);
        const QPoint at = view.toWidget(error->rect.center() + view.rowFrame(m.id).topLeft()).toPoint();
        QHelpEvent help(QEvent::ToolTip, at, view.mapToGlobal(at));
        QCoreApplication::sendEvent(&view, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(u"&lt;b&gt;Bad&lt;/b&gt;"_s), qPrintable(QToolTip::text()));
        QVERIFY(!QToolTip::text().contains(u"<img"_s));
        QToolTip::hideText();
    }
};

QUENDRA_TEST_GUI_MAIN(TestReadWhole)
#include "tst_ReadWhole.moc"
