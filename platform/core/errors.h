#pragma once
// Failures travel as exceptions through the awaits, unchanged; what() is the
// printed form that screens show.

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <string>

namespace vesk {

class Error : public std::runtime_error {
public:
    explicit Error(const QString &text);
    ~Error() override;
    QString text() const { return QString::fromUtf8(what()); }
    // Name of the concrete error type, as the developer log writes it.
    virtual const char *typeName() const { return "Error"; }
};

// An answer outside 200-299; carries the status and the answer's body.
// shownBody is what the printed form quotes of the body: the caller passes
// it with any secret already taken out. A redirect (3xx) is never followed;
// the Location it named is kept (redacted the same way) and printed.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, QByteArray body, const QString &url, const QString &shownBody,
                    const QString &location = {});
    int status() const { return status_; }
    const QByteArray &body() const { return body_; }
    const QString &location() const { return location_; }
    const char *typeName() const override { return "HttpStatusError"; }

private:
    int status_;
    QByteArray body_;
    QString location_;
};

enum class TimeoutKind { Connect, Receive };

class TimeoutError : public Error {
public:
    // wholeAnswer: the answer kept coming, but not all of it within the time.
    TimeoutError(TimeoutKind kind, int seconds, const QString &url, bool wholeAnswer = false);
    TimeoutKind kind() const { return kind_; }
    const char *typeName() const override { return "TimeoutError"; }

private:
    TimeoutKind kind_;
};

// Transport failures other than time-outs (refused connection, TLS, reset).
class NetworkError : public Error {
public:
    using Error::Error;
    const char *typeName() const override { return "NetworkError"; }
};

// Data of the wrong shape: a record key of the wrong type, a body that is not
// a JSON object, malformed UTF-8, a date text that does not parse.
class FormatError : public Error {
public:
    using Error::Error;
    const char *typeName() const override { return "FormatError"; }
};

// A setting the deployment has to correct: a settings or service-account file
// that is missing, unreadable or incomplete. Trying again cannot help.
// setting names the member (or variable) at fault; path the file, if any.
class ConfigError : public FormatError {
public:
    ConfigError(const QString &text, QString setting, QString path = {});
    ~ConfigError() override;
    const QString &setting() const { return setting_; }
    const QString &path() const { return path_; }
    const char *typeName() const override { return "ConfigError"; }

private:
    QString setting_;
    QString path_;
};

// A refusal of the sign-in service; code is the service's own (EMAIL_NOT_FOUND...).
class AuthError : public Error {
public:
    AuthError(QString code, const QString &message);
    const QString &code() const { return code_; }
    // The message text a person understands; may be empty.
    QString message() const { return text(); }
    const char *typeName() const override { return "AuthError"; }

private:
    QString code_;
};

// An operation asked at the wrong moment ("no session", a field not initialised).
class StateError : public Error {
public:
    using Error::Error;
    const char *typeName() const override { return "StateError"; }
};

// Printed form of any exception caught as std::exception.
QString printedForm(const std::exception &e);
// Type name of any exception, for the developer log.
QString typeNameOf(const std::exception &e);

} // namespace vesk
