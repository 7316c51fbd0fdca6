#pragma once
// Exception family of the class library stand-in. Every error that the
// system raises or routes is one of these; Qt never sees any of them.
#include <QString>
#include <exception>

namespace vcl {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }
    virtual ~Exception() = default;

private:
    QString message_;
    QByteArray utf8_;
};

// The silent abort: the application's dispatch drops it without a word.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// A database error. Errors of the database client carry the primary code
// of the client's status vector (an ISC code such as 335544721 for a failed
// network request) and its SQLSTATE; errors of the dataset layer itself
// carry code 0 and no SQLSTATE.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(QString message, long errorCode = 0, QString sqlState = {})
        : Exception(std::move(message)), errorCode_(errorCode), sqlState_(std::move(sqlState)) {}
    long ErrorCode() const { return errorCode_; }
    const QString& SqlState() const { return sqlState_; }

private:
    long errorCode_;
    QString sqlState_;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EIntOverflow : public Exception {
public:
    EIntOverflow() : Exception(QStringLiteral("Integer overflow")) {}
};

class EDivByZero : public Exception {
public:
    EDivByZero() : Exception(QStringLiteral("Division by zero")) {}
};

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class EInOutError : public Exception {
public:
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

} // namespace vcl
