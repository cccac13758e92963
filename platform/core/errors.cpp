/*
 * Puts the printed text of an error together before its base class is built, because
 * std::runtime_error takes the text at construction. Error stores it as UTF-8 and printedForm()
 * decodes it as UTF-8, so non-ASCII text survives the round trip. Status, kind and code are kept
 * beside the text, so a handler can branch without parsing it.
 */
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

namespace {

QString statusText(int status, const QString &url, const QString &shownBody, const QString &location)
{
    // The URL goes in last: a later arg() would take an escape in it, such as %20, for a place
    // marker.
    QString text = QStringLiteral("HTTP %1 from %2").arg(status).arg(url);
    if (status >= 300 && status <= 399) {
        text += location.isEmpty() ? QStringLiteral(" (a redirect without a Location; not followed)")
                                   : QStringLiteral(" (a redirect to %1; not followed)").arg(location);
    }
    // Only the first 500 UTF-16 units are printed; body() keeps the bytes whole.
    if (!shownBody.isEmpty())
        text += QStringLiteral(": ") + shownBody.left(500);
    return text;
}

} // namespace

HttpStatusError::HttpStatusError(int status, QByteArray body, const QString &url, const QString &shownBody,
                                 const QString &location)
    : Error(statusText(status, url, shownBody, location)), status_(status), body_(std::move(body)),
      location_(location)
{
}

// With wholeAnswer the text says Receive whatever kind is, while kind() still returns what was
// passed.
TimeoutError::TimeoutError(TimeoutKind kind, int seconds, const QString &url, bool wholeAnswer)
    : Error(wholeAnswer ? QStringLiteral("Receive time-out: the answer did not arrive whole within %1 s: %2")
                              .arg(seconds)
                              .arg(url)
                        : QStringLiteral("%1 time-out after %2 s: %3")
                              .arg(kind == TimeoutKind::Connect ? QStringLiteral("Connection")
                                                                : QStringLiteral("Receive"))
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
    // The spelling of this name depends on the compiler.
    return QString::fromLatin1(typeid(e).name());
}

} // namespace vesk
