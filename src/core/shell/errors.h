#pragma once

#include <QString>
#include <stdexcept>

namespace linkory {

// A failure that carries a message for the user, shown unchanged.
class MessageError : public std::runtime_error {
public:
    explicit MessageError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Input the user gave (a name, a pass phrase, a backup) did not pass a check.
class UserError : public MessageError {
public:
    using MessageError::MessageError;
};

// The database driver failed; the message is the driver's text.
class DbError : public MessageError {
public:
    using MessageError::MessageError;
};

// A bookmark store or file that could not be read, with the reason.
class ReadError : public MessageError {
public:
    using MessageError::MessageError;
};

} // namespace linkory
