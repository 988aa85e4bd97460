#include "model/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace NumberText {

QString fixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // to_chars never reads the locale and rounds the exact binary value as glibc's printf.
    // The largest double has 309 digits before the point.
    std::array<char, 400> buffer{};
    const int precision = std::clamp(decimals, 0, 60);
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
    if (error != std::errc())
        return QString();
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

} // namespace NumberText
