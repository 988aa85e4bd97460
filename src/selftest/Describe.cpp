/*
 * Turns plain values into the text the self-test report quotes, so that a failed comparison shows
 * exactly what differed. The templates in the header build lists, optionals and enumerations on
 * top of these overloads.
 */
#include "selftest/Describe.h"

#include <charconv>
#include <cmath>

namespace SelfTest {

QString debugForm(const QString &text)
{
    QString out = QStringLiteral("\"");
    // Walking UCS-4 keeps a character outside the BMP whole instead of splitting it into two
    // surrogates.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'"':
            out += QStringLiteral("\\\"");
            break;
        case U'\\':
            out += QStringLiteral("\\\\");
            break;
        case U'\n':
            out += QStringLiteral("\\n");
            break;
        case U'\r':
            out += QStringLiteral("\\r");
            break;
        case U'\t':
            out += QStringLiteral("\\t");
            break;
        case U'\0':
            out += QStringLiteral("\\0");
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    return out + u'"';
}

QString debugForm(qint64 value)
{
    return QString::number(value);
}

QString debugForm(int value)
{
    return QString::number(value);
}

QString debugForm(double value)
{
    // NaN and infinity are handled first because the ".0" step below would otherwise turn "inf"
    // into "inf.0".
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The shortest text that reads back as the same number; integral values keep ".0".
    char buffer[64];
    // to_chars writes no terminating zero, so the length has to come from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // 48 is written as "48" and becomes "48.0", while "1e+22" stays as it is.
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

QString debugForm(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace SelfTest
