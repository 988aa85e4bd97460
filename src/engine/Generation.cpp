// The plain answer: generation start, the answer task with its search stage, and the chat
// title after the first exchange.
#include "store/Store.h"

#include "client/ChatService.h"
#include "engine/WebSearch.h"
#include "model/Text.h"
#include "platform/CancelToken.h"

#include <QElapsedTimer>

namespace {

QString seconds(double value)
{
    return QString::number(value, 'f', 2);
}

double secondsSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

const QString kSearchNote = QStringLiteral(
    "В приложении включён поиск в интернете: когда вопрос требует свежих данных, приложение само вызывает SearXNG и "
    "передаёт тебе системное сообщение «РЕЗУЛЬТАТЫ ПОИСКА В ИНТЕРНЕТЕ». Поэтому никогда не утверждай, что у тебя нет "
    "доступа к интернету, поиску или актуальным данным. Отвечай по присланным результатам; если их нет в этом запросе "
    "— значит поиск ещё не вызван или не сработал.");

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

} // namespace

// Everything an answer needs, copied at its start: later edits of the chat or the settings do
// not change what a running answer sends.
struct AppStore::AnswerJob {
    QList<OutboundMessage> outbound;
    QUuid chatID;
    QUuid answerID;
    QString modelID;
    Provider provider;
    std::optional<QUuid> continuation;
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<qint64> maxTokens;
    std::optional<QString> reasoningEffort;
    bool searchOn = false;
    QString searchServer;
    qint64 resultCount = 5;
    bool readPages = true;
    std::optional<QString> question;
    QStringList earlierQuestions;
    std::shared_ptr<CancelToken> cancel;
};

const ChatMessage *AppStore::message(const QUuid &chatID, const QUuid &messageID) const
{
    const Conversation *c = chat(chatID);
    if (!c)
        return nullptr;
    for (const ChatMessage &m : c->messages) {
        if (m.id == messageID)
            return &m;
    }
    return nullptr;
}

ChatMessage *AppStore::findMessage(const QUuid &chatID, const QUuid &messageID)
{
    // Only a message that exists is opened for writing, so a miss schedules no save.
    if (!message(chatID, messageID))
        return nullptr;
    for (ChatMessage &m : editChat(chatID)->messages) {
        if (m.id == messageID)
            return &m;
    }
    return nullptr;
}

void AppStore::setRunState(bool generating, std::optional<QUuid> streaming)
{
    m_isGenerating = generating;
    m_streamingMessageID = streaming;
}

void AppStore::setSearchFlags(bool thinking, bool searching)
{
    m_isSearchThinking = thinking;
    m_isSearching = searching;
}

void AppStore::startGeneration(QUuid chatID, QString modelID, Provider provider, std::optional<QUuid> continuationOf)
{
    const Conversation *c = chat(chatID);
    if (!c)
        return;
    if (!continuationOf && c->agentMode) {
        startAgentGeneration(chatID, modelID, provider);
        return;
    }
    startPlainAnswer(chatID, modelID, provider, continuationOf);
}

void AppStore::startPlainAnswer(QUuid chatID, QString modelID, Provider provider, std::optional<QUuid> continuationOf)
{
    // Values are copied in: the chat list may be detached from a save's snapshot below,
    // and references into it would not survive that.
    const Conversation *c = chat(chatID);
    if (!c)
        return;

    auto job = std::make_shared<AnswerJob>();
    const AppSettings &s = m_settings;
    if (!s.systemPrompt.trimmed().isEmpty())
        job->outbound.append(outbound(QStringLiteral("system"), s.systemPrompt));
    if (s.searchEnabled)
        job->outbound.append(outbound(QStringLiteral("system"), kSearchNote));

    QList<ChatMessage> kept;
    for (const ChatMessage &m : c->messages) {
        if (!m.error && !m.content.isEmpty())
            kept.append(m);
    }
    if (continuationOf) {
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept.at(i).id == *continuationOf) {
                kept.resize(i + 1);
                break;
            }
        }
    }
    const qint64 window = s.contextMessages;
    if (window > 0 && window < kept.size())
        kept = kept.mid(kept.size() - window);

    const bool sendImages = s.sendImagesToModel && modelSupportsVision(modelID) != std::optional(false);
    for (const ChatMessage &m : kept) {
        OutboundMessage o = outbound(rawValue(m.role), m.content);
        if (sendImages)
            o.imagePaths = m.attachments.value_or(QStringList());
        job->outbound.append(o);
    }

    const ChatMessage *continued = nullptr;
    if (continuationOf) {
        for (const ChatMessage &m : c->messages) {
            if (m.id == *continuationOf)
                continued = &m;
        }
    }
    if (continued)
        job->outbound.append(outbound(QStringLiteral("user"), continuationInstruction(continued->content)));

    if (continued) {
        ChatMessage *reopened = findMessage(chatID, *continuationOf);
        reopened->truncated.reset();
        reopened->tokPerSec.reset();
        reopened->duration.reset();
        job->answerID = *continuationOf;
    } else {
        ChatMessage answer(Role::assistant, QString());
        answer.modelID = modelID;
        editChat(chatID)->messages.append(answer);
        job->answerID = answer.id;
    }
    editChat(chatID)->updatedAt = QDateTime::currentDateTimeUtc();

    setRunState(true, job->answerID);
    notifyChanged();

    job->chatID = chatID;
    job->modelID = modelID;
    job->provider = provider;
    job->continuation = continuationOf;
    job->temperature = s.temperature;
    job->topP = s.topP;
    job->maxTokens = s.maxTokens;
    job->reasoningEffort = apiValue(s.reasoningEffort);
    job->searchOn = s.searchEnabled;
    job->searchServer = s.searxngURL;
    job->resultCount = s.searchMaxResults;
    job->readPages = s.searchReadPages;

    QStringList questions;
    for (const ChatMessage &m : kept) {
        if (m.role == Role::user)
            questions.append(m.content);
    }
    if (!continuationOf && !questions.isEmpty())
        job->question = questions.last();
    if (!questions.isEmpty())
        questions.removeLast();
    for (const QString &q : questions.mid(std::max<qsizetype>(0, questions.size() - 3)))
        job->earlierQuestions.append(Text::graphemePrefix(q, 120).replace(u'\n', u' '));

    // A newer answer takes the stop over; an older task still running keeps its own token.
    job->cancel = std::make_shared<CancelToken>();
    m_genCancel = job->cancel;
    answerTask(QPointer<AppStore>(this), job);
}

QCoro::Task<void> AppStore::answerTask(QPointer<AppStore> store, std::shared_ptr<AnswerJob> job)
{
    if (!store)
        co_return;
    QElapsedTimer taskClock;
    taskClock.start();

    job->outbound = co_await ChatService::resolveImagePayloads(job->outbound);
    if (!store)
        co_return;

    if (job->searchOn && job->question && !job->question->isEmpty())
        co_await searchStage(store, job);
    if (!store)
        co_return;

    dbg(QStringLiteral("gen: запрос модели (сообщений: %1)").arg(job->outbound.size()));
    QElapsedTimer requestClock;
    requestClock.start();
    const std::optional<QJsonArray> noTools;
    std::unique_ptr<ChatStream> stream =
        ChatService::streamChat(job->provider, job->modelID, job->outbound, job->temperature, job->topP, job->maxTokens,
                                job->reasoningEffort, noTools);
    // A stop ends the stream normally: what arrived stays.
    QObject::connect(job->cancel.get(), &CancelToken::cancelled, stream.get(), &ChatStream::cancel);
    if (job->cancel->isCancelled())
        stream->cancel();

    qint64 pieces = 0;
    bool truncated = false;
    std::optional<QString> failure;
    try {
        while (true) {
            std::optional<StreamDelta> delta = co_await stream->next();
            if (!store)
                co_return;
            if (!delta)
                break;
            if (pieces == 0)
                dbg(QStringLiteral("gen: первый чанк через %1 с").arg(seconds(secondsSince(requestClock))));
            if (ChatService::isLengthLimit(delta->finishReason))
                truncated = true;
            ChatMessage *answer = store->findMessage(job->chatID, job->answerID);
            if (!answer) {
                // The chat or the answer is gone: drop the request, not just the reading.
                stream->cancel();
                break;
            }
            if (delta->content)
                answer->content += *delta->content;
            if (delta->reasoning)
                answer->reasoning = answer->reasoning.value_or(QString()) + *delta->reasoning;
            ++pieces;
            store->notifyChanged();
        }
    } catch (const ChatServiceError &error) {
        failure = error.errorDescription();
    } catch (const std::exception &) {
        failure = QStringLiteral("Не удалось получить ответ");
    }
    if (!store)
        co_return;

    if (failure) {
        if (ChatMessage *answer = store->findMessage(job->chatID, job->answerID); answer && answer->content.isEmpty())
            answer->error = *failure;
    } else {
        const double elapsed = secondsSince(taskClock);
        dbg(QStringLiteral("gen: готово за %1 с (чанков: %2)%3")
                .arg(seconds(elapsed))
                .arg(pieces)
                .arg(truncated ? QStringLiteral(" · ОБРЕЗАНО лимитом max_tokens") : QString()));
        if (ChatMessage *answer = store->findMessage(job->chatID, job->answerID)) {
            if (answer->content.isEmpty() && answer->reasoning.value_or(QString()).isEmpty())
                answer->error = QStringLiteral("Пустой ответ");
            answer->truncated = truncated ? std::optional(true) : std::nullopt;
            if (elapsed > 0.5) {
                answer->tokPerSec = double(pieces) / elapsed;
                answer->duration = elapsed;
            }
        }
    }
    if (Conversation *c = store->editChat(job->chatID))
        c->updatedAt = QDateTime::currentDateTimeUtc();
    store->setRunState(false, std::nullopt);
    if (store->m_genCancel == job->cancel)
        store->m_genCancel.reset();
    store->notifyChanged();

    // The title after the first exchange, in a task of its own that a stop cannot end.
    if (job->continuation)
        co_return;
    if (const ChatMessage *answer = store->message(job->chatID, job->answerID);
        answer && !answer->error && !answer->content.isEmpty())
        store->titleFirstExchange(job->chatID, job->provider, job->modelID, answer->content);
}

void AppStore::titleFirstExchange(const QUuid &chatID, const Provider &provider, const QString &modelID,
                                  const QString &answer)
{
    const Conversation *c = chat(chatID);
    if (!c)
        return;
    const ChatMessage *firstQuestion = nullptr;
    int users = 0;
    for (const ChatMessage &m : c->messages) {
        if (m.role == Role::user && users++ == 0)
            firstQuestion = &m;
    }
    // Copies go into the task: the chat list may change while it waits.
    if (users == 1)
        generateTitle(QPointer<AppStore>(this), m_lifetime, chatID, provider, modelID, firstQuestion->content, answer,
                      c->title);
}

QCoro::Task<void> AppStore::searchStage(QPointer<AppStore> store, std::shared_ptr<AnswerJob> job)
{
    const QString question = *job->question;
    const QString fallback = ChatService::sanitizeSearchQuery(question);
    if (ChatService::obviouslyNoSearch(question)) {
        dbg(QStringLiteral("search: локальный фильтр — поиск пропущен"));
        co_return;
    }
    store->setSearchFlags(true, false);
    store->notifyChanged();
    QElapsedTimer clock;
    clock.start();

    QString prompt = kDecisionPrompt;
    if (!job->earlierQuestions.isEmpty())
        prompt +=
            QStringLiteral("\nПредыдущие реплики пользователя: ") + job->earlierQuestions.join(QStringLiteral(" | "));
    prompt += QStringLiteral("\nПоследнее сообщение: ") + question;
    std::optional<QString> query;
    try {
        // Named locals, not temporaries, across co_await: GCC 12 mishandles the latter.
        const QList<OutboundMessage> messages{outbound(QStringLiteral("user"), prompt)};
        const std::optional<QString> effort = QStringLiteral("none");
        const QString reply = co_await ChatService::completeOneShot(job->provider, job->modelID, messages, 30, 10.0,
                                                                    effort, job->cancel.get());
        const QString cleaned = ChatService::sanitizeSearchQuery(reply);
        static const QStringList refusals{QStringLiteral("NO"),         QStringLiteral("НЕТ"),
                                          QStringLiteral("NET"),        QStringLiteral("НЕ НУЖНО"),
                                          QStringLiteral("NOT NEEDED"), QStringLiteral("NO SEARCH")};
        if (cleaned.isEmpty())
            query = fallback;
        else if (!refusals.contains(cleaned.toUpper()))
            query = cleaned;
    } catch (...) {
        dbg(QStringLiteral("search: вызов решения УПАЛ (откат на текст сообщения)"));
        query = fallback;
    }
    if (!store)
        co_return;
    dbg(QStringLiteral("search: решение модели за %1 с -> %2")
            .arg(seconds(secondsSince(clock)), query ? *query : QStringLiteral("нет поиска")));
    store->setSearchFlags(false, false);
    store->notifyChanged();
    if (!query || query->isEmpty())
        co_return;

    store->setSearchFlags(false, true);
    store->notifyChanged();
    clock.restart();
    const WebSearch::Gathered gathered =
        co_await WebSearch::gather(job->searchServer, *query, job->resultCount, job->readPages, job->cancel.get());
    if (!store)
        co_return;
    const qsizetype withText = std::count_if(gathered.hits.cbegin(), gathered.hits.cend(),
                                             [](const WebSearch::Hit &h) { return h.pageText.has_value(); });
    dbg(QStringLiteral("search: выдача+чтение за %1 с, страниц с текстом: %2/%3")
            .arg(seconds(secondsSince(clock)))
            .arg(withText)
            .arg(gathered.hits.size()));
    const qsizetype at = job->outbound.isEmpty() ? 0 : 1;
    ChatMessage *answer = store->findMessage(job->chatID, job->answerID);
    if (gathered.context && answer) {
        job->outbound.insert(at, outbound(QStringLiteral("system"), *gathered.context));
        QList<SearchSource> sources;
        for (const WebSearch::Hit &hit : gathered.hits)
            sources.append(SearchSource{hit.title, hit.url, Text::graphemePrefix(hit.snippet, 200)});
        answer->sources = sources;
    } else {
        job->outbound.insert(at, outbound(QStringLiteral("system"),
                                          QStringLiteral("Поиск в интернете был вызван (запрос «") + *query +
                                              QStringLiteral("»), но не вернул результатов — сервер поиска "
                                                             "недоступен. Не говори, что у тебя нет поиска; честно "
                                                             "скажи, что поиск сейчас не работает.")));
        dbg(QStringLiteral("search: контекст не вставлен (пусто или сетевая ошибка)"));
    }
    store->setSearchFlags(false, false);
    store->notifyChanged();
}

QCoro::Task<void> AppStore::generateTitle(QPointer<AppStore> store, std::shared_ptr<CancelToken> lifetime, QUuid chatID,
                                          Provider provider, QString model, QString question, QString answer,
                                          QString interim)
{
    const QString prompt =
        QStringLiteral("Придумай короткое имя для чата (2–5 слов) по его первому обмену. Имя должно отражать суть "
                       "запроса и ответа.\nЯзык имени — как язык запроса. Верни только имя: без кавычек, без точки в "
                       "конце, без пояснений.\nЗапрос: ") +
        Text::graphemePrefix(question, 400) + QStringLiteral("\nОтвет: ") + Text::graphemePrefix(answer, 600);
    QElapsedTimer clock;
    clock.start();
    QString reply;
    try {
        const QList<OutboundMessage> messages{outbound(QStringLiteral("user"), prompt)};
        const std::optional<QString> effort = QStringLiteral("none");
        reply = co_await ChatService::completeOneShot(provider, model, messages, 24, 25.0, effort, lifetime.get());
    } catch (const ChatServiceError &error) {
        dbg(QStringLiteral("title: вызов упал через %1 с: %2")
                .arg(seconds(secondsSince(clock)), error.errorDescription()));
        dbg(QStringLiteral("title: оставляем временное имя"));
        co_return;
    } catch (const std::exception &error) {
        dbg(QStringLiteral("title: вызов упал через %1 с: %2")
                .arg(seconds(secondsSince(clock)), QString::fromUtf8(error.what())));
        dbg(QStringLiteral("title: оставляем временное имя"));
        co_return;
    }
    const std::optional<QString> name = sanitizeTitle(reply);
    if (!name) {
        dbg(QStringLiteral("title: модель вернула пустое имя (за %1 с)").arg(seconds(secondsSince(clock))));
        dbg(QStringLiteral("title: оставляем временное имя"));
        co_return;
    }
    if (!store)
        co_return;
    const Conversation *c = store->chat(chatID);
    if (!c)
        co_return;
    // The user renamed the chat while the request ran: their name stays.
    if (c->title != interim && c->title != QStringLiteral("Новый чат"))
        co_return;
    store->editChat(chatID)->title = *name;
    dbg(QStringLiteral("title: «%1» за %2 с").arg(*name, seconds(secondsSince(clock))));
    store->notifyChanged();
}
