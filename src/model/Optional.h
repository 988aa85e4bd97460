#pragma once

#include <QString>

#include <QtGlobal>

#include <bit>
#include <memory>
#include <optional>
#include <stdexcept>

// Optional fields of the records in the room of their value alone: a history holds tens of
// thousands of messages, and std::optional adds a flag padded to eight bytes to each text and
// each real. They read and write like std::optional<QString> and std::optional<double> and
// convert to and from them.

// An optional text: absent is the null QString. A present text is never null (an empty one
// is the empty literal), so absent and empty stay apart.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}
    OptionalText(const QString &text)
        : m_text(present(text))
    {
    }
    OptionalText(QString &&text)
        : m_text(present(std::move(text)))
    {
    }
    OptionalText(const std::optional<QString> &text)
        : m_text(text ? present(*text) : QString())
    {
    }

    OptionalText &operator=(std::nullopt_t)
    {
        m_text = QString();
        return *this;
    }

    [[nodiscard]] bool has_value() const { return !m_text.isNull(); }
    explicit operator bool() const { return has_value(); }

    // Writing through these keeps the text present as long as it is not made null.
    [[nodiscard]] const QString &operator*() const & { return m_text; }
    [[nodiscard]] QString &operator*() & { return m_text; }
    [[nodiscard]] const QString *operator->() const { return &m_text; }
    [[nodiscard]] QString *operator->() { return &m_text; }

    [[nodiscard]] const QString &value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_text;
    }
    [[nodiscard]] QString value_or(const QString &fallback) const { return has_value() ? m_text : fallback; }

    void reset() { m_text = QString(); }
    QString &emplace(QString text = QString())
    {
        m_text = present(std::move(text));
        return m_text;
    }

    operator std::optional<QString>() const { return has_value() ? std::optional<QString>(m_text) : std::nullopt; }

    // QString's own == takes the null text for the empty one: absent and empty must differ.
    friend bool operator==(const OptionalText &a, const OptionalText &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_text == b.m_text);
    }
    friend bool operator==(const OptionalText &a, const std::optional<QString> &b) { return a == OptionalText(b); }
    friend bool operator==(const OptionalText &a, const QString &b) { return a.has_value() && a.m_text == b; }
    friend bool operator==(const OptionalText &a, std::nullopt_t) { return !a.has_value(); }

private:
    static QString present(QString text) { return text.isNull() ? QStringLiteral("") : std::move(text); }

    QString m_text;
};

// An optional real: absent is one NaN of its own (a payload no arithmetic makes), so every
// double, an ordinary NaN included, is still a present value.
class OptionalReal {
public:
    OptionalReal() = default;
    OptionalReal(std::nullopt_t) {}
    OptionalReal(double value)
        : m_value(value)
    {
    }
    OptionalReal(const std::optional<double> &value)
        : m_value(value.value_or(absent()))
    {
    }

    OptionalReal &operator=(std::nullopt_t)
    {
        m_value = absent();
        return *this;
    }

    [[nodiscard]] bool has_value() const { return std::bit_cast<quint64>(m_value) != kAbsentBits; }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] double operator*() const { return m_value; }
    [[nodiscard]] double &operator*() { return m_value; }

    [[nodiscard]] double value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_value;
    }
    [[nodiscard]] double value_or(double fallback) const { return has_value() ? m_value : fallback; }

    void reset() { m_value = absent(); }

    operator std::optional<double>() const { return has_value() ? std::optional<double>(m_value) : std::nullopt; }

    // As std::optional<double>: present values compare as doubles (a NaN equals nothing).
    friend bool operator==(const OptionalReal &a, const OptionalReal &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_value == b.m_value);
    }
    friend bool operator==(const OptionalReal &a, const std::optional<double> &b) { return a == OptionalReal(b); }
    friend bool operator==(const OptionalReal &a, double b) { return a.has_value() && a.m_value == b; }
    friend bool operator==(const OptionalReal &a, std::nullopt_t) { return !a.has_value(); }

private:
    static constexpr quint64 kAbsentBits = 0x7FF8'0000'0000'A6E5ULL;
    static constexpr double absent() { return std::bit_cast<double>(kAbsentBits); }

    double m_value = absent();
};

// An optional value that most records lack (a message's reasoning, error, sources, tool calls,
// attachments), in the room of one pointer: absent costs 8 bytes where the value inline costs
// 24, and 32 with std::optional's flag; a present one costs its value and 8 bytes of heap
// more. It reads and writes like std::optional<T>, copies as a value, and converts to and
// from std::optional<T>.
template <typename T>
class RareOptional {
public:
    RareOptional() = default;
    RareOptional(std::nullopt_t) {}
    RareOptional(const T &value)
        : m_value(std::make_unique<T>(value))
    {
    }
    RareOptional(T &&value)
        : m_value(std::make_unique<T>(std::move(value)))
    {
    }
    RareOptional(const std::optional<T> &value)
        : m_value(value ? std::make_unique<T>(*value) : nullptr)
    {
    }
    RareOptional(std::optional<T> &&value)
        : m_value(value ? std::make_unique<T>(std::move(*value)) : nullptr)
    {
    }
    RareOptional(const RareOptional &other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {
    }
    RareOptional(RareOptional &&) noexcept = default;
    ~RareOptional() = default;

    RareOptional &operator=(const RareOptional &other)
    {
        if (!other.m_value)
            m_value.reset();
        else if (m_value)
            *m_value = *other.m_value;
        else
            m_value = std::make_unique<T>(*other.m_value);
        return *this;
    }
    RareOptional &operator=(RareOptional &&) noexcept = default;
    RareOptional &operator=(std::nullopt_t)
    {
        m_value.reset();
        return *this;
    }

    [[nodiscard]] bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] const T &operator*() const { return *m_value; }
    [[nodiscard]] T &operator*() { return *m_value; }
    [[nodiscard]] const T *operator->() const { return m_value.get(); }
    [[nodiscard]] T *operator->() { return m_value.get(); }

    [[nodiscard]] const T &value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    [[nodiscard]] T &value()
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    [[nodiscard]] T value_or(const T &fallback) const { return m_value ? *m_value : fallback; }

    void reset() { m_value.reset(); }
    T &emplace(T value = T())
    {
        m_value = std::make_unique<T>(std::move(value));
        return *m_value;
    }

    operator std::optional<T>() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    friend bool operator==(const RareOptional &a, const RareOptional &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a.m_value == *b.m_value);
    }
    friend bool operator==(const RareOptional &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a.m_value == *b);
    }
    friend bool operator==(const RareOptional &a, const T &b) { return a.has_value() && *a.m_value == b; }
    friend bool operator==(const RareOptional &a, std::nullopt_t) { return !a.has_value(); }

private:
    std::unique_ptr<T> m_value;
};
