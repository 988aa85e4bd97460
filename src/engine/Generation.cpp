// The plain answer: its start, the answer task with its search stage, and the chat title
// after the first exchange.
#include "engine/ChatEngine.h"

#include "engine/WebSearch.h"
#include "model/Text.h"
#include "platform/CancelToken.h"
#include "platform/DebugLog.h"

#include <QElapsedTimer>

namespace {

// Two decimals in fixed notation, so 1.239 is logged as "1.24"; used for log lines only, never for
// stored values.
QString seconds(double value)
{
    return QString::number(value, 'f', 2);
}

// Goes through nanoseconds to keep the fraction of a second, which the speed figure and the 0.5 s
// threshold in answerTask depend on.
double secondsSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// Sent as a system message with every answer while search is enabled, even when searchStage later
// decides to skip the search. The wording therefore covers both cases: results present in the
// request, or none yet.
const QString kSearchNote = QStringLiteral(
    "В приложении включён поиск в интернете: когда вопрос требует свежих данных, приложение само вызывает SearXNG и "
    "передаёт тебе системное сообщение «РЕЗУЛЬТАТЫ ПОИСКА В ИНТЕРНЕТЕ». Поэтому никогда не утверждай, что у тебя нет "
    "доступа к интернету, поиску или актуальным данным. Отвечай по присланным результатам; если их нет в этом запросе "
    "— значит поиск ещё не вызван или не сработал.");

// The reply format is a contract with searchStage: a refusal such as NO means no search, and other
// text is used as the query itself. A change of format here needs a matching change in the parsing
// there.
const QString kDecisionPrompt = QStringLiteral(
    "У тебя есть инструмент «поиск в интернете». Для последнего сообщения пользователя решай, вызывать ли его.\n"
    "Вызывай, если в сообщении есть вопрос, требующий внешних фактов: новости, даты выхода, цены, характеристики "
    "товаров, погода, статистика, что-то свежее. Короткие уточнения («а сейчас», «а завтра», «а подробности») тоже "
    "требуют поиска, если предыдущие реплики были про внешние факты.\n"
    "Не вызывай для приветствий, благодарностей, болтовни, кода, математики и переводов.\n"
    "Формат ответа: если вызывать — 2-5 ключевых слов поискового запроса (добавь тему из предыдущих реплик, если "
    "сообщение короткое); если не вызывать — ровно NO.");

OutboundMessage outbound(const QString &role, const QString &content)
{
    OutboundMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// What the model is told when the search it was promised gave nothing.
OutboundMessage searchFailedNote(const QString &query)
{
    return outbound(QStringLiteral("system"),
                    QStringLiteral("Поиск в интернете был вызван (запрос «") + query +
                        QStringLiteral("»), но не вернул результатов — сервер поиска недоступен. Не говори, что у "
                                       "тебя нет поиска; честно скажи, что поиск сейчас не работает."));
}

} // namespace

// Everything an answer needs, copied at its start: later edits of the chat or the settings do
// not change what a running answer sends.
struct ChatEngine::AnswerJob {
    // The request under construction, in sending order. startPlainAnswer fills it, answerTask
    // replaces it with the image-resolved list, and searchStage inserts one system message near
    // the front.
    QList<OutboundMessage> outbound;
    QUuid chatID;
    QUuid answerID;
    QString modelID;
    Provider provider;
    // Set when an existing answer is being extended. Such a run asks no search question and
    // requests no title.
    std::optional<QUuid> continuation;
    GenerationOptions options;
    bool searchOn = false;
    QString searchServer;
    qint64 resultCount = 5;
    bool readPages = true;
    // The newest user message, left unset for a continuation, which is what keeps answerTask from
    // entering the search stage.
    std::optional<QString> question;
    // Up to three user messages before `question`, oldest first, shortened and on one line each;
    // they only feed the search decision prompt.
    QStringList earlierQuestions;
    // One token shared by the decision request, the page gathering and the stream, so a single
    // cancel reaches whichever of them is running.
    std::shared_ptr<CancelToken> cancel;
};

// Builds the whole job synchronously, puts the answer message into the store, and only then starts
// the task. The history is collected before the new empty answer is appended, so that placeholder
// is never part of the request.
void ChatEngine::startPlainAnswer(const QUuid &chatID, const QString &modelID, const Provider &provider,
                                  const std::optional<QUuid> &continuationOf)
{
    // Values are copied in: the chat list may be detached from a save's snapshot below,
    // and references into it would not survive that.
    const Conversation *c = m_store.chat(chatID);
    if (!c)
        return;

    // Shared because answerTask and searchStage both hold the job across their waits, and
    // searchStage writes into the same `outbound` that answerTask sends afterwards.
    auto job = std::make_shared<AnswerJob>();
    const AppSettings s = m_store.settings();
    if (!s.systemPrompt.trimmed().isEmpty())
        job->outbound.append(outbound(QStringLiteral("system"), s.systemPrompt));
    if (s.searchEnabled)
        job->outbound.append(outbound(QStringLiteral("system"), kSearchNote));

    // Failed and empty messages are left out of what the model sees, though they stay in the chat.
    QList<ChatMessage> kept;
    for (const ChatMessage &m : c->messages) {
        if (!m.error && !m.content.isEmpty())
            kept.append(m);
    }
    // A continuation must end at the message being extended, so later messages are cut. This comes
    // before the window below, which then counts back from that message.
    if (continuationOf) {
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept.at(i).id == *continuationOf) {
                kept.resize(i + 1);
                break;
            }
        }
    }
    // Keeps the newest messages: with 30 kept and a window of 20, mid(10) drops the ten oldest.
    // Zero or a negative value means no limit. The system messages added above are not counted.
    const qint64 window = s.contextMessages;
    if (window > 0 && window < kept.size())
        kept = kept.mid(kept.size() - window);

    // Vision support has three states. Only a definite false withholds the images; an unknown
    // model still gets them.
    const bool sendImages = s.sendImagesToModel && m_store.modelSupportsVision(modelID) != std::optional(false);
    for (const ChatMessage &m : kept) {
        OutboundMessage o = outbound(rawValue(m.role), m.content);
        if (sendImages)
            o.imagePaths = m.attachments.value_or(QStringList());
        job->outbound.append(o);
    }

    // Looked up in the store rather than in `kept`, so the instruction is built from the full
    // stored text. It goes last, as a user turn, after the partial answer it refers to.
    const ChatMessage *continued = continuationOf ? m_store.message(chatID, *continuationOf) : nullptr;
    if (continued)
        job->outbound.append(outbound(QStringLiteral("user"), AppStore::continuationInstruction(continued->content)));

    {
        const AppStore::Update update(m_store);
        if (continued) {
            // The old id is reused, so new text lands in the same message. The marks of its
            // previous ending are cleared, since answerTask sets them again only for an ending
            // that earns them; the content itself stays.
            job->answerID = *continuationOf;
            m_store.updateMessage(chatID, job->answerID, [](ChatMessage &reopened) {
                reopened.truncated.reset();
                reopened.tokPerSec.reset();
                reopened.duration.reset();
            });
        } else {
            // An empty assistant message is created up front to give the stream an id to write
            // into and the search stage a place to record sources or a failure.
            ChatMessage answer(Role::assistant, QString());
            answer.modelID = modelID;
            job->answerID = answer.id;
            m_store.appendMessage(chatID, answer);
        }
        m_store.touchChat(chatID);
        m_store.setRunState(true, job->answerID);
    }

    job->chatID = chatID;
    job->modelID = modelID;
    job->provider = provider;
    job->continuation = continuationOf;
    job->options = GenerationOptions::from(s);
    job->searchOn = s.searchEnabled;
    job->searchServer = s.searxngURL;
    job->resultCount = s.searchMaxResults;
    job->readPages = s.searchReadPages;

    // Taken from the windowed history, so the search decision never refers to a message the model
    // itself is not sent.
    QStringList questions;
    for (const ChatMessage &m : kept) {
        if (m.role == Role::user)
            questions.append(m.content);
    }
    if (!continuationOf && !questions.isEmpty())
        job->question = questions.last();
    // The newest question is handled apart, so it must not show up again among the earlier ones.
    if (!questions.isEmpty())
        questions.removeLast();
    // With six user messages, five remain after the removal above and mid(2) yields the last
    // three; with two or fewer, max() keeps the start at 0. Line breaks become spaces because the
    // prompt joins these on one line.
    for (const QString &q : questions.mid(std::max<qsizetype>(0, questions.size() - 3)))
        job->earlierQuestions.append(Text::graphemePrefix(q, 120).replace(u'\n', u' '));

    // The token has to be in the job before the call below, because a QCoro task starts running at
    // once and not when it is awaited.
    job->cancel = beginRun();
    answerTask(QPointer<ChatEngine>(this), job);
}

// The engine can be destroyed while this coroutine is suspended, hence the QPointer and a check
// after each wait before the engine is touched. The job is held by the coroutine itself and
// outlives the engine if need be.
QCoro::Task<void> ChatEngine::answerTask(QPointer<ChatEngine> engine, std::shared_ptr<AnswerJob> job)
{
    if (!alive(engine))
        co_return;
    // Covers image loading and the search as well as the stream; requestClock below starts later
    // and times only the wait for the model's first piece.
    QElapsedTimer taskClock;
    taskClock.start();

    // Runs before the search stage because it replaces the whole list; the search message is then
    // inserted into the resolved one.
    job->outbound = co_await ChatService::resolveImagePayloads(job->outbound);
    if (!alive(engine))
        co_return;

    if (job->searchOn && job->question && !job->question->isEmpty())
        co_await searchStage(engine, job);
    if (!alive(engine))
        co_return;

    DebugLog::write(QStringLiteral("gen: запрос модели (сообщений: %1)").arg(job->outbound.size()));
    QElapsedTimer requestClock;
    requestClock.start();
    // Captures a local by reference, which holds because this coroutine stays suspended, with its
    // frame intact, until the stream has ended.
    const auto firstPiece = [&requestClock] {
        DebugLog::write(QStringLiteral("gen: первый чанк через %1 с").arg(seconds(secondsSince(requestClock))));
    };
    // The task is given a name first and awaited separately, which keeps the request's temporaries
    // out of the co_await expression.
    QCoro::Task<Streamed> streaming =
        streamInto(engine, StreamRequest{job->provider, job->modelID, job->outbound, job->options, std::nullopt},
                   job->chatID, job->answerID, job->cancel, firstPiece);
    const Streamed streamed = co_await std::move(streaming);
    if (streamed.abandoned)
        co_return;
    AppStore &store = engine->m_store;

    const double elapsed = secondsSince(taskClock);
    if (!streamed.failure)
        DebugLog::write(QStringLiteral("gen: готово за %1 с (чанков: %2)%3")
                            .arg(seconds(elapsed))
                            .arg(streamed.pieces)
                            .arg(streamed.truncated ? QStringLiteral(" · ОБРЕЗАНО лимитом max_tokens") : QString()));
    // The closing writes are handed to endRun together with this run's token. The callback refers
    // to locals by reference, so it must not be kept beyond this call.
    engine->endRun(job->chatID, job->cancel, [&] {
        const ChatMessage *answer = store.message(job->chatID, job->answerID);
        // The user may have deleted the answer or its chat while the stream ran.
        if (!answer)
            return;
        if (streamed.failure) {
            // Text that arrived stays, marked with the failure: a cut answer must not pass for a
            // finished one.
            store.updateMessage(job->chatID, job->answerID, [&](ChatMessage &m) { m.error = *streamed.failure; });
            // A failed answer gets no truncation mark, speed or duration.
            return;
        }
        // Reasoning without content does not count as empty. `truncated` is either true or unset,
        // never false.
        store.updateMessage(job->chatID, job->answerID, [&](ChatMessage &m) {
            if (m.content.isEmpty() && m.reasoning.value_or(QString()).isEmpty())
                m.error = QStringLiteral("Пустой ответ");
            m.truncated = streamed.truncated ? std::optional(true) : std::nullopt;
            // Very short runs would give a meaningless rate, so both figures stay unset at 0.5 s
            // or less. Otherwise 120 pieces in 6 s are stored as 20 per second; the pieces are
            // stream chunks, counted as they arrive.
            if (elapsed > 0.5) {
                m.tokPerSec = double(streamed.pieces) / elapsed;
                m.duration = elapsed;
            }
        });
    });

    // The title after the first exchange, in a task of its own that a stop cannot end; an
    // answer that failed after some text still has a subject.
    if (job->continuation)
        co_return;
    // Looked up afresh, since the writes above may have changed the message or found it gone. An
    // answer marked as empty has no content and so gets no title.
    if (const ChatMessage *answer = store.message(job->chatID, job->answerID);
        answer && (!answer->error || streamed.failure) && !answer->content.isEmpty())
        engine->titleFirstExchange(job->chatID, job->provider, job->modelID, answer->content);
}

// Decides whether to search, runs the search, and leaves its result as one system message in
// `job->outbound`. A skipped search leaves the list unchanged and a failed one adds a note, so the
// caller can send the request either way.
QCoro::Task<void> ChatEngine::searchStage(QPointer<ChatEngine> engine, std::shared_ptr<AnswerJob> job)
{
    const QString question = *job->question;
    // The user's own words as a query, used when the decision call fails or returns nothing
    // usable, and in the note when no server is set.
    const QString fallback = ChatService::sanitizeSearchQuery(question);
    // A local check that spares a model request for messages that plainly need no search.
    if (ChatService::obviouslyNoSearch(question)) {
        DebugLog::write(QStringLiteral("search: локальный фильтр — поиск пропущен"));
        co_return;
    }
    if (WebSearch::isUnset(job->searchServer)) {
        // No server to ask: neither the decision nor the search is made, and the answer
        // tells where the address is set.
        const AppStore::Update update(engine->m_store);
        // Index 1 places the note right after the first system message and before the history:
        // [system prompt, search note, history] becomes [system prompt, this note, search note,
        // history].
        job->outbound.insert(job->outbound.isEmpty() ? 0 : 1, searchFailedNote(fallback));
        if (engine->m_store.message(job->chatID, job->answerID))
            engine->m_store.setSearchFailure(job->chatID, job->answerID,
                                             QStringLiteral("Поиск не удался: ") +
                                                 QString::fromUtf8(WebSearch::kUnsetServer));
        DebugLog::write(QStringLiteral("search: адрес SearXNG не задан — поиск пропущен"));
        co_return;
    }
    // The first flag marks the decision phase and the second the search itself; both are cleared
    // on the way out of each phase.
    engine->m_store.setSearchFlags(true, false);
    QElapsedTimer clock;
    clock.start();

    QString prompt = kDecisionPrompt;
    // Earlier questions supply the subject for a short follow-up such as «а завтра?», which would
    // make a useless query alone.
    if (!job->earlierQuestions.isEmpty())
        prompt +=
            QStringLiteral("\nПредыдущие реплики пользователя: ") + job->earlierQuestions.join(QStringLiteral(" | "));
    prompt += QStringLiteral("\nПоследнее сообщение: ") + question;
    std::optional<QString> query;
    try {
        // Named locals, not temporaries, across co_await: GCC 12 mishandles the latter.
        const QList<OutboundMessage> messages{outbound(QStringLiteral("user"), prompt)};
        const std::optional<QString> effort = QStringLiteral("none");
        // The token is passed as a raw pointer; the job held by this coroutine keeps it alive
        // during the wait.
        const QString reply = co_await ChatService::completeOneShot(job->provider, job->modelID, messages, 30, 10.0,
                                                                    effort, job->cancel.get());
        const QString cleaned = ChatService::sanitizeSearchQuery(reply);
        // Compared with the whole cleaned reply in upper case, so "no" is a refusal while a query
        // that merely begins with "no" is still searched.
        static const QStringList refusals{QStringLiteral("NO"),         QStringLiteral("НЕТ"),
                                          QStringLiteral("NET"),        QStringLiteral("НЕ НУЖНО"),
                                          QStringLiteral("NOT NEEDED"), QStringLiteral("NO SEARCH")};
        if (cleaned.isEmpty())
            query = fallback;
        else if (!refusals.contains(cleaned.toUpper()))
            query = cleaned;
    } catch (...) {
        // Any failure of the decision call leads to a search on the message text rather than to no
        // search.
        DebugLog::write(QStringLiteral("search: вызов решения УПАЛ (откат на текст сообщения)"));
        query = fallback;
    }
    if (!alive(engine))
        co_return;
    DebugLog::write(QStringLiteral("search: решение модели за %1 с -> %2")
                        .arg(seconds(secondsSince(clock)), query ? *query : QStringLiteral("нет поиска")));
    engine->m_store.setSearchFlags(false, false);
    // An unset query is the model's refusal; the decision flag is already down at this point.
    if (!query || query->isEmpty())
        co_return;

    engine->m_store.setSearchFlags(false, true);
    clock.restart();
    const WebSearch::Gathered gathered =
        co_await WebSearch::gather(job->searchServer, *query, job->resultCount, job->readPages, job->cancel.get());
    if (!alive(engine))
        co_return;
    AppStore &store = engine->m_store;
    const qsizetype withText = std::count_if(gathered.hits.cbegin(), gathered.hits.cend(),
                                             [](const WebSearch::Hit &h) { return h.pageText.has_value(); });
    DebugLog::write(QStringLiteral("search: выдача+чтение за %1 с, страниц с текстом: %2/%3")
                        .arg(seconds(secondsSince(clock)))
                        .arg(withText)
                        .arg(gathered.hits.size()));
    // The same slot as for the failure note above, ahead of the conversation.
    const qsizetype at = job->outbound.isEmpty() ? 0 : 1;
    const AppStore::Update update(store);
    if (gathered.context && store.message(job->chatID, job->answerID)) {
        job->outbound.insert(at, outbound(QStringLiteral("system"), *gathered.context));
        QList<SearchSource> sources;
        // The sources kept with the answer carry only the first 200 graphemes of each snippet; the
        // model gets the gathered context instead.
        for (const WebSearch::Hit &hit : gathered.hits)
            sources.append(SearchSource{hit.title, hit.url, Text::graphemePrefix(hit.snippet, 200)});
        store.updateMessage(job->chatID, job->answerID, [&sources](ChatMessage &m) { m.sources = sources; });
    } else {
        job->outbound.insert(at, searchFailedNote(*query));
        DebugLog::write(QStringLiteral("search: контекст не вставлен (пусто или сетевая ошибка)"));
        // The answer goes on without the search; the user is told on the answer why.
        if (gathered.failure && !job->cancel->isCancelled() && store.message(job->chatID, job->answerID))
            store.setSearchFailure(job->chatID, job->answerID, QStringLiteral("Поиск не удался: ") + *gathered.failure);
    }
    store.setSearchFlags(false, false);
}

// Asks for a title only when the chat holds exactly one user message, so later answers leave the
// name alone. The current title goes along as the interim name to compare with afterwards.
void ChatEngine::titleFirstExchange(const QUuid &chatID, const Provider &provider, const QString &modelID,
                                    const QString &answer)
{
    const Conversation *c = m_store.chat(chatID);
    if (!c)
        return;
    const ChatMessage *firstQuestion = nullptr;
    int users = 0;
    for (const ChatMessage &m : c->messages) {
        // The increment sits behind the role test, so every user message is counted while only the
        // first one is remembered.
        if (m.role == Role::user && users++ == 0)
            firstQuestion = &m;
    }
    // Copies go into the task: the chat list may change while it waits.
    if (users == 1)
        generateTitle(QPointer<ChatEngine>(this), m_lifetime, chatID, provider, modelID, firstQuestion->content, answer,
                      c->title);
}

// Uses the `lifetime` token instead of the answer's own, and takes its arguments by value because
// the caller returns long before the reply arrives.
QCoro::Task<void> ChatEngine::generateTitle(QPointer<ChatEngine> engine, std::shared_ptr<CancelToken> lifetime,
                                            QUuid chatID, Provider provider, QString model, QString question,
                                            QString answer, QString interim)
{
    // Both texts are cut, to 400 and 600 graphemes, so a long first exchange does not swell this
    // small request.
    const QString prompt =
        QStringLiteral("Придумай короткое имя для чата (2–5 слов) по его первому обмену. Имя должно отражать суть "
                       "запроса и ответа.\nЯзык имени — как язык запроса. Верни только имя: без кавычек, без точки в "
                       "конце, без пояснений.\nЗапрос: ") +
        Text::graphemePrefix(question, 400) + QStringLiteral("\nОтвет: ") + Text::graphemePrefix(answer, 600);
    QElapsedTimer clock;
    clock.start();
    QString reply;
    // Failures are only logged: the title is optional, and the chat keeps the name it has.
    try {
        const QList<OutboundMessage> messages{outbound(QStringLiteral("user"), prompt)};
        const std::optional<QString> effort = QStringLiteral("none");
        reply = co_await ChatService::completeOneShot(provider, model, messages, 24, 25.0, effort, lifetime.get());
    } catch (const ChatServiceError &error) {
        DebugLog::write(QStringLiteral("title: вызов упал через %1 с: %2")
                            .arg(seconds(secondsSince(clock)), error.errorDescription()));
        DebugLog::write(QStringLiteral("title: оставляем временное имя"));
        co_return;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("title: вызов упал через %1 с: %2")
                            .arg(seconds(secondsSince(clock)), QString::fromUtf8(error.what())));
        DebugLog::write(QStringLiteral("title: оставляем временное имя"));
        co_return;
    }
    const std::optional<QString> name = AppStore::sanitizeTitle(reply);
    if (!name) {
        DebugLog::write(QStringLiteral("title: модель вернула пустое имя (за %1 с)").arg(seconds(secondsSince(clock))));
        DebugLog::write(QStringLiteral("title: оставляем временное имя"));
        co_return;
    }
    // Nothing before this point touches the engine, so one check after the wait is enough.
    if (!alive(engine))
        co_return;
    // Looked up again by id, because the chat may have been deleted during the request.
    const Conversation *c = engine->m_store.chat(chatID);
    if (!c)
        co_return;
    // The user renamed the chat while the request ran: their name stays.
    if (c->title != interim && c->title != QStringLiteral("Новый чат"))
        co_return;
    DebugLog::write(QStringLiteral("title: «%1» за %2 с").arg(*name, seconds(secondsSince(clock))));
    engine->m_store.renameChat(chatID, *name);
}
