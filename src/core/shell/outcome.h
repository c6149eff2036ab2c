#pragma once

// What an action the user started came to: done, with what it gives, or the
// message that tells the user why not. Failures of the store itself stay
// exceptions (DbError); an Outcome is for what a user reads.

#include <QString>

#include <optional>
#include <utility>

namespace linkory {

template <typename T = void>
class [[nodiscard]] Outcome {
public:
    static Outcome done(T value) { return Outcome(std::move(value), {}); }
    static Outcome failed(QString message) { return Outcome(std::nullopt, std::move(message)); }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *m_value; }
    // Empty when done.
    const QString& message() const { return m_message; }

private:
    Outcome(std::optional<T> value, QString message) : m_value(std::move(value)), m_message(std::move(message)) {}
    std::optional<T> m_value;
    QString m_message;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    static Outcome done() { return Outcome(true, {}); }
    static Outcome failed(QString message) { return Outcome(false, std::move(message)); }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString& message() const { return m_message; }

private:
    Outcome(bool ok, QString message) : m_ok(ok), m_message(std::move(message)) {}
    bool m_ok;
    QString m_message;
};

} // namespace linkory
