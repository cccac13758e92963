// The ID token's own check, before any account look-up: with the sign-in
// service's certificates only an RS256 signature by one of them counts, and
// in either mode the claims must be those of a token this project issued to
// one user who has signed in. Keys and certificates are made here.

#include "devserver/id_token.h"
#include "devserver/jwt_check.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vesk::devserver {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The same name goes into the audience and issuer of the claims and into the verifier, so a good
// token matches by construction.
const std::string kProject = "demo-vesk";
// Read once, so the claims and the check share one moment however long the run takes. It has to be
// the real time, because the certificates below are dated from the system clock.
const std::int64_t kNow =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

// A self-signed certificate of the key, valid from an hour ago for `days`.
std::string certificatePem(EVP_PKEY *key, long days)
{
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    // The field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // A negative number of days gives a certificate that is already out of date: -1 puts its end
    // 24 hours ago.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400);
    X509_set_pubkey(cert.get(), key);
    // The name belongs to the certificate and is edited in place; it must not be freed here.
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("securetoken.system.gserviceaccount.com"), -1,
                               -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert.get(), name);
    // Signing comes last, since the signature covers the fields set above and a later change would
    // make it invalid.
    X509_sign(cert.get(), key, EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char *data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes are copied into the returned
    // string before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

std::string rs256(EVP_PKEY *key, const std::string &input)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // For an RSA key the default padding is PKCS #1 v1.5, which together with SHA-256 is what
    // RS256 means.
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    std::size_t size = 0;
    // With no output buffer the call only reports the room needed; the second call signs, and the
    // string is then trimmed to the size really written.
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(input.data()), input.size());
    signature.resize(size);
    return signature;
}

// Members are initialised in the order of declaration, so the keys must stay above the
// certificates made from them. The stranger's key is in no certificate.
struct Keys {
    KeyPtr service{EVP_RSA_gen(2048), &EVP_PKEY_free};
    KeyPtr stale{EVP_RSA_gen(2048), &EVP_PKEY_free};
    KeyPtr stranger{EVP_RSA_gen(2048), &EVP_PKEY_free};
    // Both published; "old" expired yesterday.
    std::string certificates = Json::object({{"current", certificatePem(service.get(), 7)},
                                             {"old", certificatePem(stale.get(), -1)}})
                                   .dump();
};

Keys &keys()
{
    // Made on first use and then shared: key generation is slow, and tokens must be signed with
    // the very keys whose certificates were published.
    static Keys k;
    return k;
}

// The key id names the entry among the certificates that the signature is to be checked with.
Json header(const char *kid = "current") { return Json::object({{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}}); }

Json claims()
{
    // The starting point the cases alter one claim at a time. The times are in order: sign-in 100
    // seconds ago, issue 50 seconds ago, expiry one hour after issue.
    return Json::object({{"iss", "https://securetoken.google.com/" + kProject},
                         {"aud", kProject},
                         {"auth_time", kNow - 100},
                         {"user_id", "alice"},
                         {"sub", "alice"},
                         {"iat", kNow - 50},
                         {"exp", kNow + 3550},
                         {"email", "alice@example.com"}});
}

// Works on a copy, so the caller's object stays as it was and calls can be nested. A null value
// removes the member, which means a claim cannot be set to JSON null this way.
Json with(Json object, const char *key, Json value)
{
    if (value.is_null())
        object.erase(key);
    else
        object[key] = std::move(value);
    return object;
}

std::string signedBy(EVP_PKEY *key, const Json &head, const Json &body)
{
    // The signature covers the two encoded parts with the dot between them, not the JSON itself,
    // so the same string has to be signed and sent.
    const std::string input = base64UrlEncode(head.dump()) + "." + base64UrlEncode(body.dump());
    return input + "." + base64UrlEncode(rs256(key, input));
}

// The Auth emulator's form: "alg": "none" and an empty signature.
std::string unsignedToken(const Json &body)
{
    // The final dot stays: it makes the empty signature a third segment.
    return base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(body.dump()) + ".";
}

// The token is a function, not a text, so that the keys are made when a test runs and not while
// the cases are being registered.
struct Case {
    const char *name;
    std::function<std::string()> token;
    bool signedMode;  // checked against the certificates, else as the emulator's
    bool accepted;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class IdTokenTest : public ::testing::TestWithParam<Case> {};

TEST_P(IdTokenTest, TakesOnlyATokenOfThisProjectForOneSignedInUser)
{
    const auto verifier = GetParam().signedMode ? IdTokenVerifier::forCertificates(kProject, keys().certificates)
                                                : IdTokenVerifier::forEmulator(kProject);
    // The time is passed in, so the cases about expiry do not depend on when the check happens to
    // run.
    const IdTokenCheck check = verifier->verify(GetParam().token(), kNow);
    EXPECT_EQ(check.ok, GetParam().accepted) << check.reason;
    if (check.ok) {
        EXPECT_EQ(check.claims.uid, "alice");
        // A token without an email is accepted too, so the field is read only when it is there.
        if (check.claims.email) {
            EXPECT_EQ(*check.claims.email, "alice@example.com");
        }
        EXPECT_EQ(check.claims.authTime, kNow - 100);
    } else {
        EXPECT_FALSE(check.reason.empty());
    }
}

std::string good() { return signedBy(keys().service.get(), header(), claims()); }
std::string emulator(Json body) { return unsignedToken(body); }

// Cases about claims use the emulator's form, where no signature can be the cause of a refusal. A
// token whose expiry equals the current second is already refused. The email may be missing, but
// if present it must be text. The names become test names, so they have to be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tokens, IdTokenTest,
    ::testing::Values(
        Case{"signed", [] { return good(); }, true, true},
        Case{"signed_without_email", [] { return signedBy(keys().service.get(), header(), with(claims(), "email", nullptr)); }, true, true},
        Case{"unsigned_when_certificates_are_set", [] { return emulator(claims()); }, true, false},
        Case{"hs256_named_by_the_token",
             [] { return signedBy(keys().service.get(), with(header(), "alg", "HS256"), claims()); }, true, false},
        Case{"signed_by_a_stranger", [] { return signedBy(keys().stranger.get(), header(), claims()); }, true, false},
        Case{"unknown_key_id", [] { return signedBy(keys().service.get(), header("nobody"), claims()); }, true, false},
        Case{"certificate_out_of_date", [] { return signedBy(keys().stale.get(), header("old"), claims()); }, true,
             false},
        Case{"claims_edited_after_signing",
             [] {
                 const std::string token = good();
                 const auto dot1 = token.find('.');
                 const auto dot2 = token.find('.', dot1 + 1);
                 // Both user fields change together, so they still agree and only the signature
                 // can give the edit away.
                 const Json bob = with(with(claims(), "sub", "bob"), "user_id", "bob");
                 // The header and signature of the good token are kept; the part from the second
                 // dot on includes that dot.
                 return token.substr(0, dot1 + 1) + base64UrlEncode(bob.dump()) + token.substr(dot2);
             },
             true, false},
        Case{"emulator_token", [] { return emulator(claims()); }, false, true},
        Case{"another_project",
             [] { return emulator(with(claims(), "aud", "someone-else")); }, false, false},
        Case{"another_issuer",
             [] { return emulator(with(claims(), "iss", "https://securetoken.google.com/someone-else")); }, false,
             false},
        Case{"expired", [] { return emulator(with(claims(), "exp", kNow)); }, false, false},
        Case{"issued_in_the_future", [] { return emulator(with(claims(), "iat", kNow + 600)); }, false, false},
        Case{"no_sign_in_time", [] { return emulator(with(claims(), "auth_time", nullptr)); }, false, false},
        Case{"signed_in_after_issue", [] { return emulator(with(claims(), "auth_time", kNow + 300)); }, false, false},
        Case{"no_subject", [] { return emulator(with(claims(), "sub", nullptr)); }, false, false},
        Case{"subject_and_user_id_differ", [] { return emulator(with(claims(), "sub", "bob")); }, false, false},
        Case{"numeric_email", [] { return emulator(with(claims(), "email", 42)); }, false, false},
        Case{"four_segments", [] { return emulator(claims()) + ".x"; }, false, false},
        Case{"deeply_nested_claims",
             [] { return base64UrlEncode("{}") + "." + base64UrlEncode(std::string(100000, '[')) + "."; }, false,
             false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IdTokenVerifier, RefusesACertificateFileItCannotUse)
{
    // A valid certificate of an elliptic-curve key, which cannot check an RS256 signature.
    KeyPtr ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    // Each file must fail when the verifier is made, before any token is checked. The second is
    // valid JSON but holds no certificate at all.
    for (const std::string &file :
         {std::string("not json"), std::string("{}"), std::string(R"({"k":"not a certificate"})"),
          std::string(R"({"k":42})"), Json::object({{"k", certificatePem(ec.get(), 7)}}).dump()})
        EXPECT_THROW(IdTokenVerifier::forCertificates(kProject, file), std::runtime_error) << file;
}

} // namespace
} // namespace vesk::devserver
