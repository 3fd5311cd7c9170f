#pragma once
// Everything the framework raises derives from Exception: a class name and a message.
#include <QString>
#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(QString message);
    ~Exception() override = default;

    const QString &Message() const { return message_; }
    virtual const char *ClassName() const { return "Exception"; }
    const char *what() const noexcept override { return utf8_.constData(); }
    // Where the exception was raised, as an offset into the module that raised it.
    quintptr Address() const { return address_; }

private:
    QString message_;
    QByteArray utf8_;
    quintptr address_;
};

// Declares an exception class with its own class name, e.g. SHOAL_EXCEPTION(EDatabaseError, Exception).
#define SHOAL_EXCEPTION(Name, Base)                                   \
    class Name : public Base                                          \
    {                                                                 \
    public:                                                           \
        using Base::Base;                                             \
        const char *ClassName() const override { return #Name; }      \
    }

SHOAL_EXCEPTION(EComponentError, Exception);  // component names, ownership
SHOAL_EXCEPTION(EReadError, Exception);       // stored layout that cannot be read
SHOAL_EXCEPTION(EConvertError, Exception);    // a value that does not convert
SHOAL_EXCEPTION(EDatabaseError, Exception);   // datasets and fields
SHOAL_EXCEPTION(EAbort, Exception);          // a silent stop: the user chose it, nothing to report
SHOAL_EXCEPTION(ECancelled, EDatabaseError);  // a wait for the database that the user cancelled: nothing changed

// The database engine and its driver. ErrorCode is the engine's own code of the failure (SQLite's
// extended result code), 0 when the failure is not the engine's.
class EDBEngineError : public EDatabaseError
{
public:
    explicit EDBEngineError(QString message, int errorCode = 0)
        : EDatabaseError(std::move(message)), errorCode_(errorCode)
    {
    }
    const char *ClassName() const override { return "EDBEngineError"; }
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};
