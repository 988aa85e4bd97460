/*
 * Maps enum cases to the effort text for model servers and to fixed Russian titles and icons,
 * keeping no state.
 */
#include "model/Enums.h"

std::optional<QString> apiValue(ReasoningEffort effort)
{
    if (effort == ReasoningEffort::auto_)
        return std::nullopt;
    // ReasoningEffort::none still yields the string "none", not an empty optional.
    return rawValue(effort);
}

QString title(RecognitionMode mode)
{
    switch (mode) {
    case RecognitionMode::text:
        return QStringLiteral("Текст (OCR)");
    case RecognitionMode::shapes:
        return QStringLiteral("Фигуры и объекты");
    // Breaking out lets full and any out-of-range value share the final return.
    case RecognitionMode::full:
        break;
    }
    return QStringLiteral("Текст + объекты");
}

QString icon(RecognitionMode mode)
{
    switch (mode) {
    case RecognitionMode::text:
        return QStringLiteral("📄");
    case RecognitionMode::shapes:
        return QStringLiteral("🔷");
    case RecognitionMode::full:
        break;
    }
    return QStringLiteral("🧾");
}

QString title(OCRQuality quality)
{
    // Any value but accurate gets the fast title.
    return quality == OCRQuality::accurate ? QStringLiteral("Точное (медленнее)") : QStringLiteral("Быстрое");
}
