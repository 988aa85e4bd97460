#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Small text and JSON helpers shared by the protocol files of the client.
namespace ClientText {

// The "data:" payload of an event-stream line after horizontal trimming, or nothing.
[[nodiscard]] std::optional<QString> dataPayload(const QString &line);
// The line read as a JSON object, or nothing.
[[nodiscard]] std::optional<QJsonObject> jsonObject(const QString &text);
[[nodiscard]] std::optional<QString> stringMember(const QJsonObject &object, const QString &key);
// An integral JSON number.
[[nodiscard]] std::optional<qint64> integerValue(const QJsonValue &value);
// The message a server put in a JSON error body ({"error": {"message": …}} of OpenAI,
// Anthropic and Gemini, {"error": "…"} of Ollama, {"message": …}, {"detail": …} of
// FastAPI servers), trimmed; nothing for a body that is no such JSON or holds no text.
[[nodiscard]] std::optional<QString> serverMessage(const QString &body);
// The warning a server error becomes inside an answer: a line break (optional), "⚠️ " and the text.
[[nodiscard]] QString warning(const QString &message, bool leadingBreak = true);
// The warning of an error object {"message": text} that a server sends inside a stream, or
// nothing for any other value.
[[nodiscard]] std::optional<QString> errorWarning(const QJsonValue &error);

} // namespace ClientText
