#include "model/Json.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace Json {

DecodeError::DecodeError(const QString &message_)
    : std::runtime_error(message_.toStdString())
    , message(message_)
{
}

namespace {

// The readers below take UTF-16 text or bytes alike (the chat file's decoder hands them
// bytes straight from the file): both are indexed as UTF-16 code units.
char16_t unitAt(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

char16_t unitAt(QLatin1StringView text, qsizetype i)
{
    return char16_t(uchar(text[i].toLatin1()));
}

template <typename View>
bool readDigits(View text, qsizetype &pos, int count, int &out)
{
    if (pos + count > text.size())
        return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = unitAt(text, pos + i);
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    out = value;
    return true;
}

template <typename View>
bool expect(View text, qsizetype &pos, char16_t c)
{
    if (pos >= text.size() || unitAt(text, pos) != c)
        return false;
    ++pos;
    return true;
}

// The span that the files' ISO text can hold: four-digit years 0001 to 9999 in UTC.
// QDateTime goes far beyond it, and its ISO writer gives the empty text outside it.
QDateTime earliestWritable()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime latestWritable()
{
    return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

} // namespace

QDateTime clampToWritable(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    if (utc < earliestWritable())
        return earliestWritable();
    if (utc > latestWritable())
        return latestWritable();
    return utc;
}

namespace {

template <typename View>
std::optional<QDateTime> parseISODateIn(View text)
{
    // Written by hand: Qt's ISO reader also takes a missing zone (as local time) and a
    // space for "T", which the data files must refuse.
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, u'-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, u'-') || !readDigits(text, pos, 2, day))
        return std::nullopt;
    if (pos >= text.size() || (unitAt(text, pos) != u'T' && unitAt(text, pos) != u't'))
        return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, u':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, u':') || !readDigits(text, pos, 2, second))
        return std::nullopt;
    double fraction = 0;
    if (pos < text.size() && unitAt(text, pos) == u'.') {
        ++pos;
        const qsizetype start = pos;
        double scale = 0.1;
        while (pos < text.size() && unitAt(text, pos) >= u'0' && unitAt(text, pos) <= u'9') {
            fraction += scale * (unitAt(text, pos) - u'0');
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos >= text.size())
        return std::nullopt;
    if (unitAt(text, pos) == u'Z' || unitAt(text, pos) == u'z') {
        ++pos;
    } else if (unitAt(text, pos) == u'+' || unitAt(text, pos) == u'-') {
        const int sign = unitAt(text, pos) == u'-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!readDigits(text, pos, 2, oh))
            return std::nullopt;
        if (pos < text.size() && unitAt(text, pos) == u':')
            ++pos;
        if (!readDigits(text, pos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    // A leap second reads as the last second of its minute.
    const QTime time(hour, minute, std::min(second, 59));
    QDateTime result(date, time, Qt::UTC);
    result = result.addSecs(-offsetSeconds).addMSecs(qint64(std::llround(fraction * 1000)));
    // An offset can move year 1 or 9999 across the edge of what can be written back.
    return clampToWritable(result);
}

} // namespace

std::optional<QDateTime> parseISODate(QStringView text)
{
    return parseISODateIn(text);
}

std::optional<QDateTime> parseISODate(QLatin1StringView text)
{
    return parseISODateIn(text);
}

QDateTime decodeDate(const QJsonValue &value)
{
    if (value.isString()) {
        if (auto parsed = parseISODate(value.toString()))
            return *parsed;
        throw DecodeError(QStringLiteral("не ISO8601 дата: ") + value.toString());
    }
    if (value.isDouble()) {
        if (auto date = dateFromReferenceSeconds(value.toDouble()))
            return *date;
    }
    throw DecodeError(QStringLiteral("ожидалась дата (строка или число)"));
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    // A number beyond the years the files can write reads as the nearest edge, so that the
    // chat it belongs to survives the next save instead of failing the whole file.
    const double unixMs = (seconds + double(kReferenceDateUnixSeconds)) * 1000.0;
    const double earliest = double(earliestWritable().toMSecsSinceEpoch());
    const double latest = double(latestWritable().toMSecsSinceEpoch());
    return QDateTime::fromMSecsSinceEpoch(std::llround(std::clamp(unixMs, earliest, latest)), Qt::UTC);
}

QString encodeDate(const QDateTime &date)
{
    // Never the empty text, which no reader takes back: a date without a value is written
    // as the reference date, one outside the writable years as the nearest edge.
    if (!date.isValid())
        return QDateTime::fromSecsSinceEpoch(kReferenceDateUnixSeconds, Qt::UTC).toString(Qt::ISODate);
    // Whole seconds, as the files want; toString(Qt::ISODate) already drops milliseconds,
    // truncating them matches what is written.
    return clampToWritable(date).toString(Qt::ISODate);
}

namespace {

template <typename View>
std::optional<QUuid> parseUUIDIn(View text)
{
    if (text.size() != 36)
        return std::nullopt;
    bool zero = true;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = unitAt(text, i);
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenSlot) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        } else {
            zero = zero && c == u'0';
        }
    }
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && !zero)
        return std::nullopt;
    return id;
}

} // namespace

std::optional<QUuid> parseUUID(QStringView text)
{
    return parseUUIDIn(text);
}

std::optional<QUuid> parseUUID(QLatin1StringView text)
{
    return parseUUIDIn(text);
}

QString encodeUUID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool isMissing(const QJsonObject &object, QLatin1StringView key)
{
    const auto it = object.constFind(key);
    return it == object.constEnd() || it->isNull();
}

namespace {
[[noreturn]] void wrongType(QLatin1StringView key, const char *expected)
{
    throw DecodeError(QStringLiteral("ключ %1: ожидалось %2").arg(key, QLatin1String(expected)));
}
} // namespace

QString string(const QJsonValue &value, QLatin1StringView key)
{
    if (!value.isString())
        wrongType(key, "строка");
    return value.toString();
}

bool boolean(const QJsonValue &value, QLatin1StringView key)
{
    if (!value.isBool())
        wrongType(key, "логическое значение");
    return value.toBool();
}

double real(const QJsonValue &value, QLatin1StringView key)
{
    if (!value.isDouble())
        wrongType(key, "число");
    return value.toDouble();
}

qint64 integer(const QJsonValue &value, QLatin1StringView key)
{
    if (!value.isDouble())
        wrongType(key, "целое число");
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.2e18)
        wrongType(key, "целое число");
    return value.toInteger(qint64(d));
}

QUuid uuid(const QJsonValue &value, QLatin1StringView key)
{
    const auto parsed = parseUUID(string(value, key));
    if (!parsed)
        wrongType(key, "UUID");
    return *parsed;
}

QJsonArray array(const QJsonValue &value, QLatin1StringView key)
{
    if (!value.isArray())
        wrongType(key, "массив");
    return value.toArray();
}

QJsonObject object(const QJsonValue &value, QLatin1StringView key)
{
    if (!value.isObject())
        wrongType(key, "объект");
    return value.toObject();
}

QJsonValue parseDocument(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(QStringLiteral("не JSON: ") + error.errorString());
    if (doc.isArray())
        return doc.array();
    if (doc.isObject())
        return doc.object();
    throw DecodeError(QStringLiteral("не JSON"));
}

QByteArray encodeDocument(const QJsonValue &value)
{
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return doc.toJson(QJsonDocument::Indented);
}

} // namespace Json
