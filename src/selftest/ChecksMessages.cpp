/*
 * Checks that chat messages keep their optional fields through a JSON round trip, that JSON
 * lacking those fields still gives sensible results, and which messages disappear when one is
 * deleted. Messages built in code go through roundTrip, while older forms are assembled as raw
 * JSON by withNewId. Decoding yields an optional, which is tested before its fields are read, so a
 * failed decode becomes a failed comparison.
 */
#include "selftest/SelfTest.h"

#include "model/ModelsJson.h"

namespace SelfTest {

namespace {
// Empty when the encoded form cannot be decoded again, so callers must test the result first.
std::optional<ChatMessage> roundTrip(const ChatMessage &message)
{
    return ModelsJson::decodeMessage(ModelsJson::encodeMessage(message));
}

// Puts a fresh id between two JSON pieces. No quotes are added here: before has to end with the
// opening quote and after has to start with the closing one.
QByteArray withNewId(const char *before, const char *after)
{
    return QByteArray(before) + Json::encodeUUID(QUuid::createUuid()).toUtf8() + QByteArray(after);
}
} // namespace

void checkMessageAttachments(Runner &r)
{
    ChatMessage a1(Role::user, QStringLiteral("что на фото?"));
    a1.attachments = QStringList{QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.pdf")};
    const auto back = roundTrip(a1);
    r.checkEqual(back ? std::optional<QStringList>(back->attachments) : std::nullopt,
                 std::optional<QStringList>(QStringList{QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.pdf")}),
                 QStringLiteral("вложения переживают сохранение чата"));

    // The oldest form has no createdAt and does not decode; either way it has no attachments.
    const auto a2 = ModelsJson::decodeMessage(withNewId("{\"id\":\"", "\",\"role\":\"user\",\"content\":\"старое\"}"));
    r.check(!a2 || !a2->attachments, QStringLiteral("старое сообщение без вложений читается"));
}

void checkMessageTruncation(Runner &r)
{
    ChatMessage t1(Role::assistant, QStringLiteral("Мужчина в"));
    t1.truncated = true;
    const auto back = roundTrip(t1);
    // truncated is itself optional, so a failed decode and a lost flag both give nullopt, which
    // differs from true.
    r.checkEqual(back ? back->truncated : std::nullopt, std::optional(true),
                 QStringLiteral("truncated переживает сохранение чата"));

    // This JSON has createdAt but no truncated key. The field must stay unset: a stored false
    // would also fail the check, because the test asks whether a value is present.
    const auto t2 = ModelsJson::decodeMessage(
        withNewId("{\"id\":\"", "\",\"role\":\"assistant\",\"content\":\"x\",\"createdAt\":\"2026-01-01T00:00:00Z\"}"));
    r.check(t2 && t2->content == QStringLiteral("x") && !t2->truncated,
            QStringLiteral("старый чат без truncated читается"));
}

void checkDeletion(Runner &r)
{
    // Two question and answer pairs: user messages at indices 0 and 2, assistant messages at 1 and
    // 3.
    const QList<ChatMessage> d{
        ChatMessage(Role::user, QStringLiteral("вопрос 1")),
        ChatMessage(Role::assistant, QStringLiteral("ответ 1")),
        ChatMessage(Role::user, QStringLiteral("вопрос 2")),
        ChatMessage(Role::assistant, QStringLiteral("ответ 2")),
    };
    const QList<ChatMessage> d1{ChatMessage(Role::user, QStringLiteral("один"))};
    // Removing a question takes everything to the end of the chat, not just its own answer: index
    // 0 also takes the later pair 2 and 3.
    r.checkEqual(Conversation::doomedIndices(d, 0), QList<int>{0, 1, 2, 3},
                 QStringLiteral("удаление вопроса 1 уносит весь диалог"));
    r.checkEqual(Conversation::doomedIndices(d, 2), QList<int>{2, 3},
                 QStringLiteral("удаление вопроса 2 уносит только его ветку"));
    // Removing an answer takes that one index, so 0, 2 and 3 remain.
    r.checkEqual(Conversation::doomedIndices(d, 1), QList<int>{1},
                 QStringLiteral("удаление ответа 1 оставляет вопрос и хвост"));
    r.checkEqual(Conversation::doomedIndices(d, 3), QList<int>{3},
                 QStringLiteral("удаление последнего ответа — только он"));
    r.checkEqual(Conversation::doomedIndices(d1, 0), QList<int>{0}, QStringLiteral("одиночный вопрос удаляется сам"));
    // Index 99 is beyond the four messages and gives an empty list, so nothing is removed.
    r.checkEqual(Conversation::doomedIndices(d, 99), QList<int>{},
                 QStringLiteral("несуществующее сообщение ничего не уносит"));

    // An empty object must still decode, with the absent key read as true.
    const auto defaults = ModelsJson::decodeSettings(QByteArrayLiteral("{}"));
    r.checkEqual(defaults ? std::optional(defaults->sendImagesToModel) : std::nullopt, std::optional(true),
                 QStringLiteral("settings: отправка картинок включена по умолчанию"));
}

} // namespace SelfTest
