#include "platform/core/errors.h"

#include <typeinfo>

namespace vesk {

Error::Error(const QString &text) : std::runtime_error(text.toStdString()) {}
Error::~Error() = default;

ConfigError::ConfigError(const QString &text, QString setting, QString path)
    : FormatError(text), setting_(std::move(setting)), path_(std::move(path))
{
}
ConfigError::~ConfigError() = default;

HttpStatusError::HttpStatusError(int status, QByteArray body, const QString &url)
    : Error(QStringLiteral("HTTP %1 from %2%3")
                .arg(status)
                .arg(url, body.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromUtf8(body.left(500)))),
      status_(status), body_(std::move(body))
{
}

TimeoutError::TimeoutError(TimeoutKind kind, int seconds, const QString &url)
    : Error(QStringLiteral("%1 time-out after %2 s: %3")
                .arg(kind == TimeoutKind::Connect ? QStringLiteral("Connection") : QStringLiteral("Receive"))
                .arg(seconds)
                .arg(url)),
      kind_(kind)
{
}

AuthError::AuthError(QString code, const QString &message) : Error(message), code_(std::move(code)) {}

QString printedForm(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString typeNameOf(const std::exception &e)
{
    if (auto *err = dynamic_cast<const Error *>(&e))
        return QString::fromLatin1(err->typeName());
    return QString::fromLatin1(typeid(e).name());
}

} // namespace vesk
