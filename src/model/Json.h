#pragma once

#include "model/Enums.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <stdexcept>

// Strict readers for the data files. QJsonValue converts silently between types; these
// helpers refuse a value of the wrong JSON type instead, which fails the whole record.
namespace Json {

struct DecodeError : std::runtime_error {
    explicit DecodeError(const QString &message);
    QString message;
};

// Dates: ISO 8601 internet date-time with a zone ("Z" or an offset), with or without
// fractional seconds, or a number of seconds since 2001-01-01T00:00:00Z.
inline constexpr qint64 kReferenceDateUnixSeconds = 978307200;
[[nodiscard]] std::optional<QDateTime> parseISODate(QStringView text);
// The same over bytes, each read as one code unit (non-ASCII bytes never form a date).
[[nodiscard]] std::optional<QDateTime> parseISODate(QLatin1StringView text);
// A number of seconds since the reference date; nothing for a number that is not finite.
[[nodiscard]] std::optional<QDateTime> dateFromReferenceSeconds(double seconds);
[[nodiscard]] QDateTime decodeDate(const QJsonValue &value);
// UTC, zone written as "Z", fractional seconds dropped.
[[nodiscard]] QString encodeDate(const QDateTime &date);
// The date in UTC, moved to 0001-01-01T00:00:00Z or 9999-12-31T23:59:59Z when it lies
// beyond them: the ISO text of the files has four-digit years. Reading applies it, so every
// date read can be written back.
[[nodiscard]] QDateTime clampToWritable(const QDateTime &date);

// 36-character hyphenated UUID text in either case; braces and other forms are refused.
[[nodiscard]] std::optional<QUuid> parseUUID(QStringView text);
[[nodiscard]] std::optional<QUuid> parseUUID(QLatin1StringView text);
[[nodiscard]] QString encodeUUID(const QUuid &id);

[[nodiscard]] bool isMissing(const QJsonObject &object, QLatin1StringView key);

[[nodiscard]] QString string(const QJsonValue &value, QLatin1StringView key);
[[nodiscard]] bool boolean(const QJsonValue &value, QLatin1StringView key);
[[nodiscard]] double real(const QJsonValue &value, QLatin1StringView key);
[[nodiscard]] qint64 integer(const QJsonValue &value, QLatin1StringView key);
[[nodiscard]] QUuid uuid(const QJsonValue &value, QLatin1StringView key);
[[nodiscard]] QJsonArray array(const QJsonValue &value, QLatin1StringView key);
[[nodiscard]] QJsonObject object(const QJsonValue &value, QLatin1StringView key);

template <typename E>
[[nodiscard]] E enumeration(const QJsonValue &value, QLatin1StringView key)
{
    const auto parsed = enumFromRaw<E>(string(value, key));
    if (!parsed)
        throw DecodeError(QStringLiteral("недопустимое значение ключа %1").arg(key));
    return *parsed;
}

// Field readers over an object: `required` throws when the key is missing or null,
// `optional` gives nothing for a missing key or null, and both throw on a wrong type.
template <typename Read>
auto required(const QJsonObject &object, QLatin1StringView key, Read read)
{
    if (isMissing(object, key))
        throw DecodeError(QStringLiteral("нет ключа %1").arg(key));
    return read(object.value(key), key);
}

template <typename Read>
auto optional(const QJsonObject &object, QLatin1StringView key, Read read)
    -> std::optional<decltype(read(QJsonValue(), key))>
{
    if (isMissing(object, key))
        return std::nullopt;
    return read(object.value(key), key);
}

// Parses a whole file's bytes; throws DecodeError when they are no JSON document.
[[nodiscard]] QJsonValue parseDocument(const QByteArray &bytes);
// Pretty-printed UTF-8 with sorted keys (QJsonObject keeps its keys sorted).
[[nodiscard]] QByteArray encodeDocument(const QJsonValue &value);

} // namespace Json
