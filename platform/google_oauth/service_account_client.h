#pragma once
// The service-account flow of Google OAuth 2.0: sign a JWT assertion with the
// account's private key, exchange it at the token endpoint, and hand back a
// client that sends the access token with its requests.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::google_oauth {

inline constexpr const char *kDefaultTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr const char *kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
inline constexpr qint64 kAssertionLifetimeSeconds = 3600;

// A map from text to text in which a value may be absent, members in order.
class ServiceAccountCredentials {
public:
    using Member = std::pair<QString, std::optional<QString>>;

    ServiceAccountCredentials() = default;
    explicit ServiceAccountCredentials(std::vector<Member> members) : members_(std::move(members)) {}

    const std::vector<Member> &members() const { return members_; }
    // The member's value; none when the member is missing or absent.
    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const;

private:
    std::vector<Member> members_;
};

struct AccessToken {
    QString type;    // "Bearer"
    QString data;    // the token itself: never logged
    QDateTime expiry;
};

// An HTTP client that authorises its requests with the access token.
class AuthClient {
public:
    // Its network manager takes the app's proxy rules.
    explicit AuthClient(AccessToken token);
    const AccessToken &credentials() const { return token_; }
    QNetworkRequest authorize(QNetworkRequest request) const;
    QNetworkAccessManager &network() { return nam_; }

private:
    AccessToken token_;
    QNetworkAccessManager nam_;
};

// The signed assertion (header.payload.signature): RS256, "kid" the key id,
// claims iss (client_email), scope (space-separated), aud (the token
// endpoint), iat = now, exp = now + 3600. FormatError when the key or the
// e-mail is missing or the key does not sign.
QByteArray buildAssertion(const ServiceAccountCredentials &credentials, const QStringList &scopes,
                          const QUrl &tokenEndpoint, const QDateTime &now);

// Signs, exchanges and yields the client. Failures pass through as they are:
// NetworkError / TimeoutError without an answer, HttpStatusError for a refusal,
// FormatError for an answer without an access token. Plain http is taken only
// for a loopback endpoint (a local stack): the assertion is a credential.
QCoro::Task<std::unique_ptr<AuthClient>> clientViaServiceAccount(ServiceAccountCredentials credentials,
                                                                 QStringList scopes,
                                                                 QUrl tokenEndpoint = QUrl(QString::fromLatin1(kDefaultTokenEndpoint)),
                                                                 int timeoutMs = 30000);

} // namespace vesk::google_oauth
