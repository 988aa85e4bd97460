#pragma once

#include <QSharedData>
#include <QString>

#include <QtGlobal>

#include <bit>
#include <optional>
#include <stdexcept>

// Optional fields of the records in little room: a history holds tens of thousands of
// messages, and std::optional adds a flag padded to eight bytes to each value, beside the
// value's own room when it is absent.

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
// attachments) or that many share (its model), in the room of one pointer: absent costs 8
// bytes where the value inline costs 24, and 32 with std::optional's flag. A present value
// lives on the heap, shared by the copies until one of them writes (as Qt's own containers
// do), so a message copied keeps pointing at the value it had and a model name read once can
// serve every message. It reads and writes like std::optional<T>, copies as a value, and
// converts to and from std::optional<T>.
template <typename T>
class RareOptional {
public:
    RareOptional() = default;
    RareOptional(std::nullopt_t) {}
    RareOptional(const T &value)
        : m_node(new Node(value))
    {
    }
    RareOptional(T &&value)
        : m_node(new Node(std::move(value)))
    {
    }
    RareOptional(const std::optional<T> &value)
        : m_node(value ? new Node(*value) : nullptr)
    {
    }
    RareOptional(std::optional<T> &&value)
        : m_node(value ? new Node(std::move(*value)) : nullptr)
    {
    }

    RareOptional &operator=(std::nullopt_t)
    {
        m_node.reset();
        return *this;
    }

    [[nodiscard]] bool has_value() const { return bool(m_node); }
    explicit operator bool() const { return has_value(); }

    // Unlike std::optional, an absent value reads as the empty one and a write through an
    // absent one makes it present, as the records' optional texts always behaved.
    [[nodiscard]] const T &operator*() const { return m_node ? m_node->value : empty(); }
    [[nodiscard]] T &operator*() { return writable(); }
    [[nodiscard]] const T *operator->() const { return &**this; }
    [[nodiscard]] T *operator->() { return &writable(); }

    [[nodiscard]] const T &value() const
    {
        if (!m_node)
            throw std::bad_optional_access();
        return m_node->value;
    }
    [[nodiscard]] T &value()
    {
        if (!m_node)
            throw std::bad_optional_access();
        return writable();
    }
    [[nodiscard]] T value_or(const T &fallback) const { return m_node ? m_node->value : fallback; }

    void reset() { m_node.reset(); }
    T &emplace(T value = T())
    {
        m_node = new Node(std::move(value));
        return m_node->value;
    }

    // Whether both hold the very same value (not an equal one): nothing to compare.
    [[nodiscard]] bool isSharedWith(const RareOptional &other) const { return m_node == other.m_node; }

    operator std::optional<T>() const { return m_node ? std::optional<T>(m_node->value) : std::nullopt; }

    friend bool operator==(const RareOptional &a, const RareOptional &b)
    {
        return a.m_node == b.m_node || (a.m_node && b.m_node && a.m_node->value == b.m_node->value);
    }
    friend bool operator==(const RareOptional &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_node->value == *b);
    }
    friend bool operator==(const RareOptional &a, const T &b) { return a.has_value() && a.m_node->value == b; }
    friend bool operator==(const RareOptional &a, std::nullopt_t) { return !a.has_value(); }

private:
    struct Node : QSharedData {
        explicit Node(const T &v)
            : value(v)
        {
        }
        explicit Node(T &&v)
            : value(std::move(v))
        {
        }
        Node(const Node &other)
            : QSharedData(other)
            , value(other.value)
        {
        }
        T value;
    };

    T &writable()
    {
        if (!m_node)
            m_node = new Node(T());
        m_node.detach();
        return m_node->value;
    }

    static const T &empty()
    {
        static const T value;
        return value;
    }

    QExplicitlySharedDataPointer<Node> m_node;
};
