/*
 * Turns service-account credentials into an HTTP client that carries an access token.
 * clientViaServiceAccount() checks the endpoint, has buildAssertion() sign a JWT, posts it as a
 * form and reads the token out of the JSON answer. The checks on the URL come before signing, and
 * the proxy check comes before sending, so a refused endpoint never sees an assertion. One
 * timestamp serves both the assertion's claims and the token's expiry. Every failure leaves as an
 * exception whose type tells a bad input or answer from a network, proxy, timeout or HTTP status
 * problem.
 */
#include "platform/google_oauth/service_account_client.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "platform/http/http_log.h"
#include "platform/http/proxy_rules.h"
#include "platform/core/log.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkReply>
#include <QUrlQuery>
#include <cstdlib>
#include <jwt.h>
#include <nlohmann/json.hpp>

namespace vesk::google_oauth {
namespace {

// Lets the JWT be released on each throw between its creation and the end of buildAssertion().
struct JwtFree {
    void operator()(jwt_t *jwt) const { jwt_free(jwt); }
};

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Missing, absent and empty members all end in the same FormatError, which names the member but
// never shows a value.
QString requiredMember(const ServiceAccountCredentials &credentials, const char *key)
{
    const std::optional<QString> value = credentials.value(QString::fromLatin1(key));
    if (!value || value->isEmpty())
        throw FormatError(QStringLiteral("The service-account credentials lack \"%1\"").arg(QLatin1String(key)));
    return *value;
}

} // namespace

// The first member of that name wins if there are duplicates. A member present without a value
// gives none, just like a missing one; contains() tells the two apart.
std::optional<QString> ServiceAccountCredentials::value(const QString &key) const
{
    for (const auto &[name, value] : members_)
        if (name == key)
            return value;
    return std::nullopt;
}

bool ServiceAccountCredentials::contains(const QString &key) const
{
    for (const auto &member : members_)
        if (member.first == key)
            return true;
    return false;
}

AuthClient::AuthClient(AccessToken token) : token_(std::move(token)) { useProxyRules(nam_); }

// Works on its own copy of the request and replaces any Authorization header already set. The
// token's expiry is not looked at here, so callers compare it themselves through credentials().
QNetworkRequest AuthClient::authorize(QNetworkRequest request) const
{
    request.setRawHeader("Authorization", (token_.type + QLatin1Char(' ') + token_.data).toUtf8());
    return request;
}

QByteArray buildAssertion(const ServiceAccountCredentials &credentials, const QStringList &scopes,
                          const QUrl &tokenEndpoint, const QDateTime &now)
{
    const QString email = requiredMember(credentials, "client_email");
    QByteArray key = requiredMember(credentials, "private_key").toUtf8();
    const std::optional<QString> keyId = credentials.value(QStringLiteral("private_key_id"));

    jwt_t *raw = nullptr;
    if (jwt_new(&raw) != 0)
        throw FormatError(QStringLiteral("Could not start the service-account assertion"));
    std::unique_ptr<jwt_t, JwtFree> jwt(raw);

    const qint64 issuedAt = now.toSecsSinceEpoch();
    const QByteArray iss = email.toUtf8();
    const QByteArray scope = scopes.join(QLatin1Char(' ')).toUtf8();
    const QByteArray aud = tokenEndpoint.toString(QUrl::FullyEncoded).toUtf8();
    // The first non-zero rc sticks and skips the remaining calls, so the error number reported
    // below belongs to the step that failed first.
    int rc = jwt_add_grant(jwt.get(), "iss", iss.constData());
    rc = rc ? rc : jwt_add_grant(jwt.get(), "scope", scope.constData());
    rc = rc ? rc : jwt_add_grant(jwt.get(), "aud", aud.constData());
    rc = rc ? rc : jwt_add_grant_int(jwt.get(), "iat", long(issuedAt));
    // With now at 1000 seconds, iat is 1000 and exp is 4600.
    rc = rc ? rc : jwt_add_grant_int(jwt.get(), "exp", long(issuedAt + kAssertionLifetimeSeconds));
    // The key id is optional: without one the header simply has no "kid".
    if (keyId && !keyId->isEmpty())
        rc = rc ? rc : jwt_add_header(jwt.get(), "kid", keyId->toUtf8().constData());
    rc = rc ? rc : jwt_set_alg(jwt.get(), JWT_ALG_RS256, reinterpret_cast<const unsigned char *>(key.constData()),
                               int(key.size()));
    // Our copy of the key is not needed past this point.
    key.fill('\0');
    // Checked only after the key buffer has been overwritten, so a failed build clears it as well.
    if (rc != 0)
        throw FormatError(QStringLiteral("The service-account assertion could not be built (error %1)").arg(rc));

    char *encoded = jwt_encode_str(jwt.get());
    if (!encoded)
        throw FormatError(QStringLiteral("The service account's private key could not sign the assertion"));
    // libjwt hands over a malloc'ed string, so it is copied and then released with free(), not
    // delete.
    QByteArray out(encoded);
    std::free(encoded);
    return out;
}

// The arguments are taken by value because the coroutine still uses them after its first
// suspension, when the caller's temporaries may be gone.
QCoro::Task<std::unique_ptr<AuthClient>> clientViaServiceAccount(ServiceAccountCredentials credentials,
                                                                 QStringList scopes, QUrl tokenEndpoint, int timeoutMs)
{
    // This shortened form, without query or user info, is what logs and error messages show; the
    // request itself uses the full URL.
    const QString endpoint = tokenEndpoint.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    if (!tokenEndpoint.isValid() || tokenEndpoint.host().isEmpty())
        throw FormatError(QStringLiteral("The token endpoint \"%1\" is not a URL").arg(endpoint));
    const QString scheme = tokenEndpoint.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopback(tokenEndpoint)))
        throw NetworkError(QStringLiteral("Refusing to send the service-account assertion to %1: only https, or "
                                          "plain http on this machine, is allowed")
                               .arg(endpoint));

    // Taken before the request goes out, so the expiry computed from it errs on the early side by
    // the time the exchange took.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QString::fromLatin1(kJwtBearerGrant));
    form.addQueryItem(QStringLiteral("assertion"),
                      QString::fromLatin1(buildAssertion(credentials, scopes, tokenEndpoint, now)));

    QNetworkRequest request(tokenEndpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(timeoutMs);
    // The signed assertion goes to this endpoint and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qCDebug(log::http).noquote() << "ServiceAccountClient POST" << endpoint;

    // A proxy setting that cannot be used fails here, never by going around it.
    if (const ProxyChoice proxy = ProxyRules::current().forUrl(tokenEndpoint); !proxy.problem.isEmpty())
        throw ProxyError(QStringLiteral("%1 (%2)").arg(proxy.problem, endpoint));
    QNetworkAccessManager nam;
    useProxyRules(nam);
    // Declared after the network manager, so the reply is destroyed first; the manager must
    // outlive it.
    std::unique_ptr<QNetworkReply> reply(nam.post(request, form.query(QUrl::FullyEncoded).toUtf8()));
    co_await reply.get();

    // Before the status: a proxy that wants credentials answers 407 itself.
    QCoro::Task<QString> proxyFailure = proxyFailureAfterLookup(tokenEndpoint, reply->error(), reply->errorString());
    if (const QString proxy = co_await proxyFailure; !proxy.isEmpty())
        throw ProxyError(QStringLiteral("%1 (%2)").arg(proxy, endpoint));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP answer arrived. Qt reports a transfer timeout as a
    // cancelled operation, hence the two error codes below; the limit is passed on in whole
    // seconds, 30000 ms becoming 30.
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            throw TimeoutError(TimeoutKind::Receive, timeoutMs / 1000, endpoint);
        throw NetworkError(QStringLiteral("The token endpoint %1 could not be reached: %2").arg(endpoint, reply->errorString()));
    }
    const QByteArray body = reply->readAll();
    qCDebug(log::http).noquote() << "ServiceAccountClient" << endpoint << "->" << status.toInt();
    // Redirects are not followed, so a 302 lands here too. Its Location is resolved against the
    // endpoint, which makes a relative one absolute, and is redacted before it goes into the
    // error.
    if (status.toInt() < 200 || status.toInt() > 299)
        throw HttpStatusError(status.toInt(), body, endpoint,
                              QString::fromUtf8(httplog::redactedBody(body, reply->header(QNetworkRequest::ContentTypeHeader)
                                                                                .toString()
                                                                                .toUtf8())),
                              reply->hasRawHeader("Location")
                                  ? httplog::redactedUrl(tokenEndpoint.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location")))))
                                  : QString());

    // A body that does not parse becomes a null value, which text() reads as empty, so it ends in
    // the same FormatError as an answer lacking the token.
    const auto json = jsonbounds::tryParse(std::string_view(body.constData(), std::size_t(body.size())))
                          .value_or(nlohmann::ordered_json());
    const auto text = [&](const char *key) -> QString {
        // The contains() test must come first: operator[] on a const JSON object is undefined for
        // a missing key.
        if (!json.is_object() || !json.contains(key) || !json[key].is_string())
            return {};
        return QString::fromStdString(json[key].get<std::string>());
    };
    AccessToken token{text("token_type"), text("access_token"), {}};
    if (token.data.isEmpty())
        throw FormatError(QStringLiteral("The token endpoint %1 answered without an access token").arg(endpoint));
    if (token.type.isEmpty())
        token.type = QStringLiteral("Bearer");
    // An expires_in of 3599 sets the expiry 3599 seconds after now. If it is missing or not an
    // integer, even the string "3599", the expiry stays an invalid QDateTime and the client is
    // still returned.
    if (json.contains("expires_in") && json["expires_in"].is_number_integer())
        token.expiry = now.addSecs(json["expires_in"].get<qint64>());
    co_return std::make_unique<AuthClient>(std::move(token));
}

} // namespace vesk::google_oauth
