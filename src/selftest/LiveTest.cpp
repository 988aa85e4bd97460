/*
 * Tries a real server from end to end: runLiveTest() builds a temporary provider, and check()
 * lists its models, streams one answer from the first and judges what arrived. Progress and
 * failures are printed as they happen, and the result travels back as 0 or 1. Nothing here touches
 * the store, so the run depends on the given address alone.
 */
#include "selftest/LiveTest.h"

#include "client/ChatService.h"
#include "client/ClientText.h"
#include "model/Plural.h"
#include "model/Text.h"
#include "selftest/Describe.h"

#include <QJsonDocument>

namespace SelfTest {

namespace {

void printLine(std::FILE *out, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fputc('\n', out);
    // Flushing after each line keeps the progress visible while a later request is still waiting.
    std::fflush(out);
}

// The provider is taken by value so that the coroutine owns it across its suspensions. A
// ChatServiceError becomes a FAIL line and 1; another exception passes on to the awaiting caller.
QCoro::Task<int> check(Provider provider, std::FILE *out)
{
    QList<ModelInfo> models;
    try {
        models = co_await ChatService::fetchModels(provider);
    } catch (const ChatServiceError &error) {
        printLine(out, QStringLiteral("FAIL: ") + error.errorDescription());
        co_return 1;
    }
    QStringList firstIds;
    for (qsizetype i = 0; i < models.size() && i < 3; ++i)
        firstIds.append(models.at(i).id);
    printLine(out, QStringLiteral("моделей: ") + QString::number(models.size()) + QStringLiteral(" → ") +
                       debugForm(firstIds));
    // This must come before models.first() below, which requires a non-empty list.
    if (models.isEmpty()) {
        printLine(out, QStringLiteral("FAIL: нет моделей"));
        co_return 1;
    }
    OutboundMessage question;
    question.role = QStringLiteral("user");
    question.content = QStringLiteral("Ответь ровно одно слово: ОК");
    const std::unique_ptr<ChatStream> stream = ChatService::streamChat(
        provider, models.first().id, {question}, {0.0, std::nullopt, 128, apiValue(ReasoningEffort::auto_)});
    QString answer;
    QString reasoning;
    qint64 chunks = 0;
    // A server error sent as a chunk arrives as the warning the chat shows; here it is a failure.
    const QString warningMark = ClientText::warning(QString());
    // Holds the first warning with its mark cut off; being optional, it records a warning even
    // when no text follows the mark.
    std::optional<QString> serverError;
    try {
        while (const std::optional<StreamDelta> delta = co_await stream->next()) {
            // Only a chunk that begins with the mark counts as an error. The chunk is still added
            // to the answer below, so the printed quote shows it too.
            if (delta->content && !serverError && delta->content->startsWith(warningMark))
                serverError = delta->content->mid(warningMark.size());
            if (delta->content)
                answer += *delta->content;
            if (delta->reasoning)
                reasoning += *delta->reasoning;
            // Deltas with neither text nor reasoning count as well, so zero means that the stream
            // yielded nothing at all.
            ++chunks;
        }
    } catch (const ChatServiceError &error) {
        printLine(out, QStringLiteral("FAIL: ") + error.errorDescription());
        co_return 1;
    }
    // A warning the stream puts at the answer's start follows a line break meant for the
    // chat's card; the quote here starts with the text itself.
    QStringView quoted(answer);
    while (quoted.startsWith(u'\n'))
        quoted = quoted.sliced(1);
    printLine(out, QStringLiteral("ответ (") + Plural::counted(chunks, Plural::kChunks) + QStringLiteral("): 『") +
                       quoted.toString() + QStringLiteral("』; размышлений: ") +
                       QString::number(Text::graphemeCount(reasoning)) + QStringLiteral(" симв."));
    // This test has to precede the one for an empty answer: the warning's text is part of the
    // answer, which would otherwise pass as a success.
    if (serverError) {
        printLine(out, QStringLiteral("FAIL: сервер сообщил об ошибке: ") + *serverError);
        co_return 1;
    }
    // Reasoning without any answer text is enough to pass.
    if (answer.isEmpty() && reasoning.isEmpty()) {
        // A server that ignores "stream": true answers with one JSON object, which holds no
        // event the stream could read.
        if (chunks == 0 && QJsonDocument::fromJson(stream->firstBytes()).isObject())
            printLine(out, QStringLiteral("FAIL: сервер ответил одним JSON-объектом, а не потоком событий: "
                                          "он не поддерживает \"stream\": true"));
        else
            printLine(out, QStringLiteral("FAIL: сервер не прислал ответа: ни текста, ни размышлений"));
        co_return 1;
    }
    co_return 0;
}

} // namespace

// The address is a value parameter, so it outlives the caller's string while the coroutine is
// suspended. The closing LIVE line follows both outcomes that check() returns.
QCoro::Task<int> runLiveTest(QString baseURL, std::FILE *out)
{
    printLine(out, QStringLiteral("live-тест против ") + baseURL);
    Provider provider;
    provider.id = QUuid::createUuid();
    provider.name = QStringLiteral("live");
    provider.kind = ProviderKind::openai;
    provider.baseURL = baseURL;
    provider.enabled = true;
    const int status = co_await check(provider, out);
    printLine(out, status != 0 ? QStringLiteral("LIVE FAIL") : QStringLiteral("LIVE OK"));
    co_return status;
}

} // namespace SelfTest
