/*
 * Reads pieces of JSON and event-stream text and returns an empty optional for whatever does not
 * have the expected form, so parsers can test a value instead of catching errors. A streamed line
 * usually passes through dataPayload() and then jsonObject(), while serverMessage() takes a whole
 * error body. The functions share no state.
 */
#include "client/ClientText.h"

#include "model/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ClientText {

std::optional<QString> dataPayload(const QString &line)
{
    const QStringView trimmed = Text::trimHorizontal(line);
    if (!trimmed.startsWith(QLatin1String("data:")))
        return std::nullopt;
    // The 5 is the length of "data:". The space after it is optional, as the rest is trimmed
    // again.
    return Text::trimHorizontal(trimmed.sliced(5)).toString();
}

std::optional<QJsonObject> jsonObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A payload such as [DONE] is not valid JSON and gives nothing, as does a valid array.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit lies just under 2^53, up to which a double holds whole numbers exactly, so the
    // cast neither rounds nor overflows. 3.0 passes, 3.5 does not.
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

std::optional<QString> serverMessage(const QString &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // Gemini wraps its error object in an array.
    QJsonObject object;
    if (doc.isObject())
        object = doc.object();
    else if (doc.isArray() && doc.array().first().isObject())
        object = doc.array().first().toObject();
    else
        return std::nullopt;
    const auto text = [](const QJsonValue &value) -> std::optional<QString> {
        if (!value.isString())
            return std::nullopt;
        const QString trimmed = value.toString().trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    };
    const QJsonValue inner = object.value(QStringLiteral("error"));
    // Tried in order, and the first text that is not blank wins. A step into a value of the wrong
    // type gives an empty object or array, so a missing path is passed over: for {"error":"x"} the
    // first candidate is undefined and the second yields "x".
    for (const QJsonValue &candidate :
         {inner.toObject().value(QStringLiteral("message")), inner, object.value(QStringLiteral("message")),
          object.value(QStringLiteral("detail")),
          object.value(QStringLiteral("detail")).toArray().first().toObject().value(QStringLiteral("msg")),
          object.value(QStringLiteral("error_description"))}) {
        if (const auto found = text(candidate))
            return found;
    }
    return std::nullopt;
}

QString warning(const QString &message, bool leadingBreak)
{
    return (leadingBreak ? QStringLiteral("\n⚠️ ") : QStringLiteral("⚠️ ")) + message;
}

std::optional<QString> errorWarning(const QJsonValue &error)
{
    if (!error.isObject())
        return std::nullopt;
    if (const auto message = stringMember(error.toObject(), QStringLiteral("message")))
        return warning(*message);
    return std::nullopt;
}

} // namespace ClientText
