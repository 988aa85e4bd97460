#pragma once

#include "model/Json.h"
#include "model/Models.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>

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
// The same with a mark on the providers in `keyed` that their key lives in the keyring (the
// key itself never goes into the file): a key the keyring lost is missed at the next start.
[[nodiscard]] QByteArray encodeProviders(const QList<Provider> &providers, const QSet<QUuid> &keyed);
// The providers whose records carry that mark.
[[nodiscard]] QSet<QUuid> providersWithKeyringKey(const QByteArray &bytes);
[[nodiscard]] QByteArray encodeSettings(const AppSettings &settings);
[[nodiscard]] QByteArray encodeMessage(const ChatMessage &message);

// Every chat must read, or nothing is returned.
[[nodiscard]] std::optional<QList<Conversation>> decodeConversations(const QByteArray &bytes);

// A chats file read chat by chat: every chat that reads, in file order, and how many did not.
struct ChatFile {
    // Nothing when the file is no JSON list at all.
    std::optional<QList<Conversation>> chats;
    qsizetype failed = 0;
    // The ids of the chats that did not read, where their objects name one (a chat whose
    // message is spoiled can still be found elsewhere by it).
    QList<QUuid> failedIds;
};
// Straight from the bytes into the records, the chats in parallel; the verdicts are exactly
// those of readConversationsExactly().
[[nodiscard]] ChatFile readConversations(QByteArrayView bytes);
// The same through QJsonDocument, whole: the judge of every case the fast reader leaves.
[[nodiscard]] ChatFile readConversationsExactly(const QByteArray &bytes);

// Which version of a file was read: one that any change of its content (in place or by a new
// file under its name) tells apart.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    [[nodiscard]] bool isNull() const { return size < 0; }
    bool operator==(const FileStamp &) const = default;
};
// The file's stamp now; null when there is none.
[[nodiscard]] FileStamp stampOf(const QString &path);

// A chats file on disk, read whole into memory first (a mapping would die of SIGBUS when
// another program shortens the file meanwhile) and then decoded; the pages read are given
// back as the decoding passes them.
struct ChatFileRead {
    // unreadable: the file could not be read, or it changed while it was read (`changed`).
    enum class Outcome { missing, empty, unreadable, ok };
    Outcome outcome = Outcome::missing;
    ChatFile file;
    qint64 size = 0;
    bool changed = false;
    FileStamp stamp;
};
[[nodiscard]] ChatFileRead readConversationsFile(const QString &path);

// Who a chat is, as far as a backup must keep it: its id, the id of its first message (a chat
// without an id gets a new one at every read, its messages keep theirs), and whether it holds
// anything (the store drops a chat that is empty and not pinned).
struct ChatIdentity {
    QUuid chat;
    std::optional<QUuid> firstMessage;
    bool worthKeeping = false;
};
[[nodiscard]] ChatIdentity identityOf(const Conversation &chat);
// The chats of a file that read whole, by identity, without keeping their records.
struct ChatIdentities {
    ChatFileRead::Outcome outcome = ChatFileRead::Outcome::missing;
    QList<ChatIdentity> whole;
    qsizetype failed = 0;
    FileStamp stamp;
};
[[nodiscard]] ChatIdentities readChatIdentities(const QString &path);

// How many objects the top-level list of a chats file holds, from its structure alone and
// without building anything (the backup's size is weighed against the file that replaces
// it); nothing when the bytes are no complete JSON list.
[[nodiscard]] std::optional<qsizetype> countChats(QByteArrayView bytes);
[[nodiscard]] std::optional<QList<Provider>> decodeProviders(const QByteArray &bytes);
[[nodiscard]] std::optional<AppSettings> decodeSettings(const QByteArray &bytes);
[[nodiscard]] std::optional<ChatMessage> decodeMessage(const QByteArray &bytes);

} // namespace ModelsJson
