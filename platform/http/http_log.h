#pragma once
// What the debug HTTP logger may write. Tokens, service keys and passwords
// travel in headers, JSON members, form fields and URL queries; every one of
// those is replaced by "<redacted>" before a line is written.

#include "platform/http/http_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace vesk::httplog {

inline constexpr int kMaxLoggedBody = 4096;

// user_token, api_key, passwords, ID/refresh/access tokens, assertions, keys.
bool isSecretName(QByteArrayView name);

QString redactedUrl(const QUrl &url);
QByteArray redactedHeaders(const HttpHeaders &headers);
// JSON and form bodies are redacted member by member; any other text by a
// name=value / "name":"value" pattern. Long bodies are cut.
QByteArray redactedBody(const QByteArray &body, QByteArrayView mediaType);

} // namespace vesk::httplog
