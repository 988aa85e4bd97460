#pragma once

#include "model/Enums.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

// The forms in which the self-test report shows values: plain values as themselves,
// optionals as nil or Optional(<debug form>), lists as [<debug forms>], texts in their
// debug form quoted with escapes, and enumeration cases qualified with the module and type.
namespace SelfTest {

[[nodiscard]] QString debugForm(const QString &text);
[[nodiscard]] QString debugForm(qint64 value);
[[nodiscard]] QString debugForm(int value);
[[nodiscard]] QString debugForm(double value);
[[nodiscard]] QString debugForm(bool value);

template <typename E>
requires std::is_enum_v<E>
[[nodiscard]] QString debugForm(E value)
{
    const auto type = EnumInfo<E>::typeName;
    return QStringLiteral("Quendra.") + QString::fromLatin1(type.data(), qsizetype(type.size())) + u'.' +
           rawValue(value);
}

template <typename T>
[[nodiscard]] QString debugForm(const QList<T> &list)
{
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += debugForm(list.at(i));
    }
    return out + u']';
}

[[nodiscard]] inline QString describe(const QString &text)
{
    return text;
}
[[nodiscard]] inline QString describe(qint64 value)
{
    return debugForm(value);
}
[[nodiscard]] inline QString describe(int value)
{
    return debugForm(value);
}
[[nodiscard]] inline QString describe(double value)
{
    return debugForm(value);
}
[[nodiscard]] inline QString describe(bool value)
{
    return debugForm(value);
}

// A bare enumeration value shows its case name alone ("auto", "high").
template <typename E>
requires std::is_enum_v<E>
[[nodiscard]] QString describe(E value)
{
    return rawValue(value);
}

template <typename T>
[[nodiscard]] QString describe(const QList<T> &list)
{
    return debugForm(list);
}

template <typename T>
[[nodiscard]] QString describe(const std::optional<T> &value)
{
    if (!value)
        return QStringLiteral("nil");
    return QStringLiteral("Optional(") + debugForm(*value) + u')';
}

} // namespace SelfTest
