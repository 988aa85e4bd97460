#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

// Every enumeration of the data files is stored as its raw text. EnumInfo<E> lists the
// raw texts in case order, which is also the order of E's list of all cases.
template <typename E>
struct EnumInfo;

enum class Role { user, assistant, system };
enum class ToolStatus { running, ok, error };
enum class ThemeOption { system, light, dark };
// `auto` is a C++ keyword, hence the trailing underscore; the stored text stays "auto".
enum class ReasoningEffort { auto_, none, low, medium, high };
enum class ProviderKind { openai, ollama, anthropic, gemini };
enum class RecognitionMode { text, shapes, full };
enum class OCRQuality { accurate, fast };

template <>
struct EnumInfo<Role> {
    static constexpr std::string_view typeName = "Role";
    static constexpr std::array<std::string_view, 3> raw{"user", "assistant", "system"};
};
template <>
struct EnumInfo<ToolStatus> {
    static constexpr std::string_view typeName = "ToolStatus";
    static constexpr std::array<std::string_view, 3> raw{"running", "ok", "error"};
};
template <>
struct EnumInfo<ThemeOption> {
    static constexpr std::string_view typeName = "ThemeOption";
    static constexpr std::array<std::string_view, 3> raw{"system", "light", "dark"};
};
template <>
struct EnumInfo<ReasoningEffort> {
    static constexpr std::string_view typeName = "ReasoningEffort";
    static constexpr std::array<std::string_view, 5> raw{"auto", "none", "low", "medium", "high"};
};
template <>
struct EnumInfo<ProviderKind> {
    static constexpr std::string_view typeName = "ProviderKind";
    static constexpr std::array<std::string_view, 4> raw{"openai", "ollama", "anthropic", "gemini"};
};
template <>
struct EnumInfo<RecognitionMode> {
    static constexpr std::string_view typeName = "RecognitionMode";
    static constexpr std::array<std::string_view, 3> raw{"text", "shapes", "full"};
};
template <>
struct EnumInfo<OCRQuality> {
    static constexpr std::string_view typeName = "OCRQuality";
    static constexpr std::array<std::string_view, 2> raw{"accurate", "fast"};
};

template <typename E>
[[nodiscard]] QString rawValue(E value)
{
    const auto text = EnumInfo<E>::raw[static_cast<size_t>(value)];
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// The case whose raw text equals `text` exactly (case-sensitive), or nothing.
template <typename E>
[[nodiscard]] std::optional<E> enumFromRaw(const QString &text)
{
    const auto &names = EnumInfo<E>::raw;
    for (size_t i = 0; i < names.size(); ++i) {
        if (text == QLatin1String(names[i].data(), qsizetype(names[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E>
[[nodiscard]] QList<E> allCases()
{
    QList<E> out;
    for (size_t i = 0; i < EnumInfo<E>::raw.size(); ++i)
        out.append(static_cast<E>(i));
    return out;
}

// The value handed to model servers: nothing for auto, else the stored text.
[[nodiscard]] std::optional<QString> apiValue(ReasoningEffort effort);

// Titles and icons under which menus and reports show a recognition mode or quality.
[[nodiscard]] QString title(RecognitionMode mode);
[[nodiscard]] QString icon(RecognitionMode mode);
[[nodiscard]] QString title(OCRQuality quality);
