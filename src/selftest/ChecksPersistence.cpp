/*
 * Checks the saved chat list in two ways: a conversation built in code is encoded and decoded
 * again, and a handwritten sample with numeric dates is decoded alone. Both decodes are tested for
 * success and for emptiness before an element is read, so bad output leads to failed checks
 * instead of a crash.
 */
#include "selftest/SelfTest.h"

#include "model/ModelsJson.h"

#include <cmath>

namespace SelfTest {

void checkChatFile(Runner &r)
{
    ChatMessage u1(Role::user, QStringLiteral("привет"));
    u1.createdAt = QDateTime::fromSecsSinceEpoch(1793000000, Qt::UTC);
    Conversation c1;
    c1.id = QUuid::createUuid();
    c1.title = QStringLiteral("Тест");
    c1.createdAt = QDateTime::fromSecsSinceEpoch(1793000000, Qt::UTC);
    c1.updatedAt = QDateTime::fromSecsSinceEpoch(1793000100, Qt::UTC);
    c1.messages = {u1};

    const auto decoded = ModelsJson::decodeConversations(ModelsJson::encodeConversations({c1}));
    r.checkEqual(decoded ? std::optional<qint64>(decoded->size()) : std::nullopt, std::optional<qint64>(1),
                 QStringLiteral("round-trip: чат декодировался (ISO8601-датa)"));
    std::optional<QString> content;
    // Tested from the outside in, each condition making the next one legal. If a level is missing,
    // content stays unset and the comparison below fails.
    if (decoded && !decoded->isEmpty() && !decoded->first().messages.isEmpty())
        content = decoded->first().messages.first().content;
    r.checkEqual(content, std::optional<QString>(QStringLiteral("привет")),
                 QStringLiteral("round-trip: сообщение на месте"));
    // The LL suffix forces 64-bit arithmetic, since the product does not fit in 32 bits. A
    // difference below one second is accepted, which leaves room for a text date without
    // fractions.
    const bool dateOk = decoded && !decoded->isEmpty() &&
                        std::llabs(decoded->first().createdAt.toMSecsSinceEpoch() - 1793000000LL * 1000) < 1000;
    r.check(dateOk, QStringLiteral("round-trip: дата совпала"));

    // Here the dates are plain numbers of seconds with a half-second part, and the array is
    // preceded by a space that the decoder has to tolerate.
    const QByteArray p1 =
        QStringLiteral(" [{\"id\":\"A1000000-0000-0000-0000-000000000002\",\"title\":\"Старый\","
                       "\"createdAt\":800000000.5,\"updatedAt\":800000100.5,\"pinned\":false,\"messages\":[]}]")
            .toUtf8();
    const auto old = ModelsJson::decodeConversations(p1);
    r.checkEqual(old ? std::optional<qint64>(old->size()) : std::nullopt, std::optional<qint64>(1),
                 QStringLiteral("старый формат (числовые даты) читается"));
    bool numericOk = false;
    if (old && !old->isEmpty()) {
        // Undoes the decoding: milliseconds become seconds, then the reference offset is
        // subtracted, which should give 800000000.5 again. The 0.001 tolerance means that losing
        // the half second would fail.
        const double sinceReference =
            double(old->first().createdAt.toMSecsSinceEpoch()) / 1000.0 - double(Json::kReferenceDateUnixSeconds);
        numericOk = std::fabs(sinceReference - 800000000.5) < 0.001;
    }
    r.check(numericOk, QStringLiteral("числовая дата = Foundation time"));
}

} // namespace SelfTest
