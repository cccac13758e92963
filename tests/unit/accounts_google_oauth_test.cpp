// The start-up's service-account step: the credential record made from the
// document, the signed assertion, and the exchange at the token endpoint.

#include "accounts_await.h"
#include "accounts_http_stub.h"
#include "platform/core/errors.h"
#include "platform/google_oauth/service_account_client.h"
#include "vesk_gpt_desktop/firebase/vesk_firebase_cloud.h"

#include <QCoreApplication>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <jwt.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace vesk::testing {
namespace {

using google_oauth::ServiceAccountCredentials;

struct KeyPair {
    QByteArray privatePem;
    QByteArray publicPem;
};

// A throw-away RSA key, as the local stack makes one.
KeyPair makeKeyPair()
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    BIO *priv = BIO_new(BIO_s_mem());
    BIO *pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr); // PKCS#8
    PEM_write_bio_PUBKEY(pub, key);
    char *data = nullptr;
    KeyPair out;
    long n = BIO_get_mem_data(priv, &data);
    out.privatePem = QByteArray(data, n);
    n = BIO_get_mem_data(pub, &data);
    out.publicPem = QByteArray(data, n);
    BIO_free(priv);
    BIO_free(pub);
    EVP_PKEY_free(key);
    return out;
}

const KeyPair &keys()
{
    static const KeyPair pair = makeKeyPair();
    return pair;
}

VeskGoogleAccount::Document document(bool withClientId = true)
{
    VeskGoogleAccount::Document d = {
        {QStringLiteral("type"), QStringLiteral("service_account")},
        {QStringLiteral("project_id"), QStringLiteral("demo-vesk-01")},
        {QStringLiteral("private_key_id"), QStringLiteral("0123456789abcdef0123456789abcdef01234567")},
        {QStringLiteral("private_key"), QString::fromLatin1(keys().privatePem)},
        {QStringLiteral("client_email"), QStringLiteral("starter@demo-vesk-01.iam.gserviceaccount.com")},
        {QStringLiteral("client_id"), QStringLiteral("123456789012345678901")},
        {QStringLiteral("auth_uri"), QStringLiteral("https://accounts.google.com/o/oauth2/auth")},
        {QStringLiteral("token_uri"), QStringLiteral("https://oauth2.googleapis.com/token")},
        {QStringLiteral("auth_provider_x509_cert_url"), QStringLiteral("https://www.googleapis.com/oauth2/v1/certs")},
        {QStringLiteral("client_x509_cert_url"), QStringLiteral("https://www.googleapis.com/robot/v1/metadata/x509/x")},
        {QStringLiteral("universe_domain"), QStringLiteral("googleapis.com")},
    };
    if (!withClientId)
        d.erase(d.begin() + 5);
    return d;
}

struct Decoded {
    jwt_t *jwt = nullptr;
    ~Decoded() { jwt_free(jwt); }
    QString grant(const char *name) const { return QString::fromUtf8(jwt_get_grant(jwt, name)); }
    long number(const char *name) const { return jwt_get_grant_int(jwt, name); }
    QString header(const char *name) const { return QString::fromUtf8(jwt_get_header(jwt, name)); }
};

// Checks the signature with the public key; false when it does not verify.
bool decode(const QByteArray &token, const QByteArray &publicPem, Decoded &out)
{
    return jwt_decode(&out.jwt, token.constData(), reinterpret_cast<const unsigned char *>(publicPem.constData()),
                      int(publicPem.size())) == 0;
}

TEST(CredentialRecord, HasFiveMembersInOrderAndAMissingClientIdStaysAbsent)
{
    for (const bool withClientId : {true, false}) {
        SCOPED_TRACE(withClientId ? "with client_id" : "without client_id");
        const ServiceAccountCredentials record = VeskFirebaseCloud::credentialRecord(document(withClientId));
        ASSERT_EQ(record.members().size(), 5u);
        const QStringList order = {QStringLiteral("private_key_id"), QStringLiteral("private_key"),
                                   QStringLiteral("client_email"), QStringLiteral("client_id"), QStringLiteral("type")};
        for (qsizetype i = 0; i < order.size(); ++i)
            EXPECT_EQ(record.members()[size_t(i)].first, order[i]);
        EXPECT_EQ(record.value(QStringLiteral("type")), QStringLiteral("service_account"));
        EXPECT_EQ(record.value(QStringLiteral("client_email")), VeskGoogleAccount::value(document(), QStringLiteral("client_email")));
        EXPECT_TRUE(record.contains(QStringLiteral("client_id")));
        EXPECT_EQ(record.value(QStringLiteral("client_id")).has_value(), withClientId);
        EXPECT_FALSE(record.contains(QStringLiteral("token_uri")));
    }
}

TEST(Assertion, IsSignedRs256WithTheClaimsTheTokenEndpointChecks)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC);
    const QUrl endpoint(QStringLiteral("http://127.0.0.1:8787/oauth2/token"));
    const QByteArray token = google_oauth::buildAssertion(VeskFirebaseCloud::credentialRecord(document()),
                                                          {QStringLiteral("https://www.googleapis.com/auth/cloud-platform")},
                                                          endpoint, now);
    Decoded jwt;
    ASSERT_TRUE(decode(token, keys().publicPem, jwt));
    EXPECT_EQ(jwt_get_alg(jwt.jwt), JWT_ALG_RS256);
    EXPECT_EQ(jwt.header("kid"), QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_EQ(jwt.grant("iss"), QStringLiteral("starter@demo-vesk-01.iam.gserviceaccount.com"));
    EXPECT_EQ(jwt.grant("scope"), QStringLiteral("https://www.googleapis.com/auth/cloud-platform"));
    EXPECT_EQ(jwt.grant("aud"), endpoint.toString());
    EXPECT_EQ(jwt.number("iat"), 1900000000L);
    EXPECT_EQ(jwt.number("exp"), 1900000000L + 3600);

    // Signed by that key and no other.
    Decoded other;
    EXPECT_FALSE(decode(token, makeKeyPair().publicPem, other));
}

TEST(Assertion, ABrokenRecordFailsWithoutShowingTheKey)
{
    struct Case {
        const char *name;
        std::vector<ServiceAccountCredentials::Member> members;
    };
    const QString email = QStringLiteral("a@b.iam.gserviceaccount.com");
    const QString garbage = QStringLiteral("-----BEGIN PRIVATE KEY-----\nnot a key SECRETBITS\n-----END PRIVATE KEY-----\n");
    const std::vector<Case> cases = {
        {"no private key", {{QStringLiteral("client_email"), email}, {QStringLiteral("private_key"), std::nullopt}}},
        {"no e-mail", {{QStringLiteral("private_key"), QString::fromLatin1(keys().privatePem)}}},
        {"a key that is not a key", {{QStringLiteral("client_email"), email}, {QStringLiteral("private_key"), garbage}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            google_oauth::buildAssertion(ServiceAccountCredentials(c.members), {QStringLiteral("s")},
                                         QUrl(QStringLiteral("https://t.example/token")), QDateTime::currentDateTimeUtc());
            ADD_FAILURE() << "expected a failure";
        } catch (const FormatError &e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("SECRETBITS")));
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("BEGIN")));
        }
    }
}

TEST(Exchange, PostsTheAssertionAsAFormAndYieldsAClientWithTheAccessToken)
{
    HttpStub stub(200, R"({"access_token":"ya29.token","token_type":"Bearer","expires_in":3600})");
    const QUrl endpoint(QString::fromLatin1(stub.url("/oauth2/token")));
    auto client = await(google_oauth::clientViaServiceAccount(
        VeskFirebaseCloud::credentialRecord(document()), {QStringLiteral("scope-a")}, endpoint, 5000));

    ASSERT_TRUE(client);
    EXPECT_EQ(client->credentials().data, QStringLiteral("ya29.token"));
    EXPECT_EQ(client->authorize(QNetworkRequest()).rawHeader("Authorization"), QByteArrayLiteral("Bearer ya29.token"));

    ASSERT_EQ(stub.requests().size(), 1);
    const auto &request = stub.requests().first();
    EXPECT_TRUE(request.head.startsWith("POST /oauth2/token HTTP/1.1"));
    EXPECT_TRUE(request.head.toLower().contains("content-type: application/x-www-form-urlencoded"));
    const QUrlQuery form(QString::fromUtf8(request.body));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded),
              QStringLiteral("urn:ietf:params:oauth:grant-type:jwt-bearer"));
    Decoded jwt;
    ASSERT_TRUE(decode(form.queryItemValue(QStringLiteral("assertion"), QUrl::FullyDecoded).toLatin1(), keys().publicPem, jwt));
    EXPECT_EQ(jwt.grant("aud"), endpoint.toString());
}

TEST(Exchange, FailuresReachTheCallerAsTheyAre)
{
    const auto record = VeskFirebaseCloud::credentialRecord(document());
    const auto attempt = [&](const QUrl &endpoint) {
        return await(google_oauth::clientViaServiceAccount(record, {QStringLiteral("s")}, endpoint, 5000));
    };

    HttpStub refusing(400, R"({"error":"invalid_grant"})");
    try {
        attempt(QUrl(QString::fromLatin1(refusing.url("/oauth2/token"))));
        ADD_FAILURE() << "expected a refusal";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.body(), QByteArrayLiteral(R"({"error":"invalid_grant"})"));
    }

    HttpStub tokenless(200, R"({"token_type":"Bearer"})");
    EXPECT_THROW(attempt(QUrl(QString::fromLatin1(tokenless.url("/t")))), FormatError);

    // Nothing listens on that port any more.
    quint16 freePort;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        freePort = probe.serverPort();
    }
    EXPECT_THROW(attempt(QUrl(QStringLiteral("http://127.0.0.1:%1/oauth2/token").arg(freePort))), NetworkError);

    // The assertion is a credential: it never goes out in clear off this machine.
    EXPECT_THROW(attempt(QUrl(QStringLiteral("http://token.example.com/oauth2/token"))), NetworkError);
}

} // namespace
} // namespace vesk::testing
