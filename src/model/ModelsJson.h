#pragma once

#include "model/Json.h"
#include "model/Models.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <optional>

// JSON forms of the records. The `from` readers throw Json::DecodeError on a record
// that does not read; the `decode` helpers turn a whole file's bytes into values or nothing.
namespace ModelsJson {

[[nodiscard]] QJsonObject toJson(const SearchSource &source);
[[nodiscard]] QJsonObject toJson(const ToolCall &call);
[[nodiscard]] QJsonObject toJson(const ChatMessage &message);
[[nodiscard]] QJsonObject toJson(const Conversation &chat);
// Never carries the API key: keys live in the keyring.
[[nodiscard]] QJsonObject toJson(const Provider &provider);
[[nodiscard]] QJsonObject toJson(const ModelInfo &model);
[[nodiscard]] QJsonObject toJson(const AppSettings &settings);

[[nodiscard]] SearchSource searchSourceFrom(const QJsonValue &value);
[[nodiscard]] ToolCall toolCallFrom(const QJsonValue &value);
[[nodiscard]] ChatMessage messageFrom(const QJsonValue &value);
// `now` stands for "the time of reading" of a chat without dates.
[[nodiscard]] Conversation conversationFrom(const QJsonValue &value, const QDateTime &now);
// Reads "apiKey" when an older file still holds it.
[[nodiscard]] Provider providerFrom(const QJsonValue &value);
[[nodiscard]] ModelInfo modelInfoFrom(const QJsonValue &value);
[[nodiscard]] AppSettings settingsFrom(const QJsonValue &value);

[[nodiscard]] QByteArray encodeConversations(const QList<Conversation> &chats);
[[nodiscard]] QByteArray encodeProviders(const QList<Provider> &providers);
[[nodiscard]] QByteArray encodeSettings(const AppSettings &settings);
[[nodiscard]] QByteArray encodeMessage(const ChatMessage &message);

// Every chat must read, or nothing is returned.
[[nodiscard]] std::optional<QList<Conversation>> decodeConversations(const QByteArray &bytes);

// A chats file read chat by chat: every chat that reads, in file order, and how many did not.
struct ChatFile {
    // Nothing when the file is no JSON list at all.
    std::optional<QList<Conversation>> chats;
    qsizetype failed = 0;
};
// Straight from the bytes into the records, the chats in parallel; the verdicts are exactly
// those of readConversationsExactly().
[[nodiscard]] ChatFile readConversations(QByteArrayView bytes);
// The same through QJsonDocument, whole: the judge of every case the fast reader leaves.
[[nodiscard]] ChatFile readConversationsExactly(const QByteArray &bytes);

// A chats file on disk, mapped and given back to the page cache as it is read.
struct ChatFileRead {
    // missing: no file, or an empty one.
    enum class Outcome { missing, unreadable, ok };
    Outcome outcome = Outcome::missing;
    ChatFile file;
    qint64 size = 0;
};
[[nodiscard]] ChatFileRead readConversationsFile(const QString &path);

// How many objects the top-level list of a chats file holds, from its structure alone and
// without building anything (the backup's size is weighed against the file that replaces
// it); nothing when the bytes are no complete JSON list.
[[nodiscard]] std::optional<qsizetype> countChats(QByteArrayView bytes);
[[nodiscard]] std::optional<QList<Provider>> decodeProviders(const QByteArray &bytes);
[[nodiscard]] std::optional<AppSettings> decodeSettings(const QByteArray &bytes);
[[nodiscard]] std::optional<ChatMessage> decodeMessage(const QByteArray &bytes);

} // namespace ModelsJson
