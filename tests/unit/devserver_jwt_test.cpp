// The OAuth token endpoint's check of the JWT-bearer assertion, with key
// pairs made here: a good assertion passes, and each way an assertion can be
// wrong is refused for its own reason.

#include "devserver/jwt_check.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk::devserver {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr makeRsaKey()
{
    return KeyPtr(EVP_RSA_gen(2048), &EVP_PKEY_free);
}

// Writes the public half alone into a memory BIO as PEM. Any key type will do, so the key-file
// test can wrap an EC key the same way.
std::string publicPem(EVP_PKEY *key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The pointer leads into the BIO's own buffer, so the bytes must be copied out before bio is
    // freed on return.
    return std::string(data, std::size_t(size));
}

// No padding is set, so OpenSSL uses its default for RSA, PKCS #1 v1.5, which is what RS256 asks
// for. The result is raw bytes, 256 of them for a 2048-bit key; encoding them is left to the
// caller.
std::string rs256(EVP_PKEY *key, const std::string &input)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    std::size_t size = 0;
    // Without an output buffer this call just reports the largest size a signature can take. The
    // second call signs and puts the real length in size, to which the string is then cut.
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(input.data()), input.size());
    signature.resize(size);
    return signature;
}

// The clock for claims and rules alike, in seconds, so no result depends on the day the tests run.
// An exp equal to it, as in the "expired" case, is already too late.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kAudience = "http://127.0.0.1:8787/oauth2/token";
const std::string kIssuer = "firebase-adminsdk-abcde@demo-vesk.iam.gserviceaccount.com";

// The lifetime is exactly 3600 seconds, so the good case also shows that a full hour is allowed.
Json goodClaims()
{
    return Json::object({{"iss", kIssuer},
                         {"scope", "https://www.googleapis.com/auth/cloud-platform"},
                         {"aud", kAudience},
                         {"exp", kNow + 3600},
                         {"iat", kNow}});
}

Json goodHeader() { return Json::object({{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "0123456789abcdef"}}); }

// The signature covers the two encoded segments and the dot between them, not the JSON. Whatever
// header and claims come in are signed correctly, so a case built here with the account's key is
// refused for its content.
std::string assertion(EVP_PKEY *key, const Json &header, const Json &claims)
{
    const std::string signingInput = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
    return signingInput + "." + base64UrlEncode(rs256(key, signingInput));
}

// The verifier gets the public half of account; stranger makes valid signatures for a key the
// verifier does not know. Generating RSA keys is slow, so keys() makes the pair once, on first
// use.
struct Keys {
    KeyPtr account = makeRsaKey();
    KeyPtr stranger = makeRsaKey();
};

Keys &keys()
{
    static Keys k;
    return k;
}

AssertionRules rules()
{
    AssertionRules r;
    r.audiences = {kAudience, "http://localhost:8787/oauth2/token"};
    r.issuer = kIssuer;
    r.now = kNow;
    return r;
}

// make is a function and not a ready string because the case list is built while tests are
// registered; keys and signatures are then made when a test runs.
struct Case {
    const char *name;
    std::function<std::string()> make;
    bool accepted;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AssertionTest : public ::testing::TestWithParam<Case> {};

TEST_P(AssertionTest, AcceptsOnlyASoundAssertion)
{
    const AssertionVerifier verifier(publicPem(keys().account.get()));
    const auto check = verifier.verify(GetParam().make(), rules());
    EXPECT_EQ(check.ok, GetParam().accepted) << check.reason;
    if (check.ok)
        EXPECT_EQ(check.claims["iss"], kIssuer);
    else
        EXPECT_FALSE(check.reason.empty());
}

// Works on its own copy, so calls can be nested to change two claims. A null value removes the
// member instead of storing a JSON null, which is how no_scope and no_iat are made.
Json with(Json claims, const char *key, Json value)
{
    if (value.is_null())
        claims.erase(key);
    else
        claims[key] = std::move(value);
    return claims;
}

INSTANTIATE_TEST_SUITE_P(
    Assertions, AssertionTest,
    ::testing::Values(
        Case{"good", [] { return assertion(keys().account.get(), goodHeader(), goodClaims()); }, true},
        Case{"other_audience_alias",
             [] {
                 return assertion(keys().account.get(), goodHeader(),
                                  with(goodClaims(), "aud", "http://localhost:8787/oauth2/token"));
             },
             true},
        Case{"signed_by_another_key", [] { return assertion(keys().stranger.get(), goodHeader(), goodClaims()); },
             false},
        Case{"payload_changed_after_signing",
             [] {
                 const std::string good = assertion(keys().account.get(), goodHeader(), goodClaims());
                 const auto dot1 = good.find('.');
                 const auto dot2 = good.find('.', dot1 + 1);
                 // Keeps the header with its dot, swaps the payload, and takes the old signature
                 // from the second dot on. That signature is genuine, but for other text.
                 return good.substr(0, dot1 + 1) +
                        base64UrlEncode(with(goodClaims(), "scope", "https://www.googleapis.com/auth/admin").dump()) +
                        good.substr(dot2);
             },
             false},
        Case{"alg_none",
             [] {
                 return base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                        base64UrlEncode(goodClaims().dump()) + ".";
             },
             false},
        Case{"alg_hs256_header",
             [] {
                 // The header is changed before signing, so the RSA signature fits and the
                 // algorithm's name is all that is wrong.
                 return assertion(keys().account.get(), with(goodHeader(), "alg", "HS256"), goodClaims());
             },
             false},
        Case{"expired",
             [] { return assertion(keys().account.get(), goodHeader(), with(goodClaims(), "exp", kNow)); }, false},
        Case{"issued_in_the_future",
             [] {
                 // exp moves along with iat, keeping the lifetime at 600 seconds, so the start ten
                 // minutes ahead is what gets refused.
                 return assertion(keys().account.get(), goodHeader(),
                                  with(with(goodClaims(), "iat", kNow + 600), "exp", kNow + 1200));
             },
             false},
        Case{"lives_longer_than_an_hour",
             [] {
                 return assertion(keys().account.get(), goodHeader(), with(goodClaims(), "exp", kNow + 7200));
             },
             false},
        Case{"wrong_audience",
             [] {
                 return assertion(keys().account.get(), goodHeader(),
                                  with(goodClaims(), "aud", "https://oauth2.googleapis.com/token"));
             },
             false},
        Case{"another_issuer",
             [] {
                 return assertion(keys().account.get(), goodHeader(),
                                  with(goodClaims(), "iss", "someone@else.iam.gserviceaccount.com"));
             },
             false},
        Case{"no_scope",
             [] { return assertion(keys().account.get(), goodHeader(), with(goodClaims(), "scope", nullptr)); },
             false},
        Case{"no_iat",
             [] { return assertion(keys().account.get(), goodHeader(), with(goodClaims(), "iat", nullptr)); },
             false},
        // A lifetime worked out as exp - iat wraps around for these and
        // once came out short enough to grant a token.
        Case{"lifetime_overflows_the_integers",
             [] {
                 // INT64_MAX - INT64_MIN is 2^64 - 1, which wraps to -1 in 64 bits and would pass
                 // a test for at most 3600.
                 return assertion(keys().account.get(), goodHeader(),
                                  with(with(goodClaims(), "exp", INT64_MAX), "iat", INT64_MIN));
             },
             false},
        Case{"iat_beyond_the_signed_range",
             [] {
                 return assertion(keys().account.get(), goodHeader(),
                                  with(goodClaims(), "iat", std::uint64_t(INT64_MAX) + 1));
             },
             false},
        // Signed and sound but for a header no wire needs: refused while
        // it is read, before its members can cost time.
        Case{"header_with_ten_thousand_members",
             [] {
                 std::string header = R"({"alg":"RS256","typ":"JWT")";
                 for (int i = 0; i < 10'000; ++i)
                     header += ",\"x" + std::to_string(i) + "\":0";
                 const std::string input = base64UrlEncode(header + "}") + "." + base64UrlEncode(goodClaims().dump());
                 return input + "." + base64UrlEncode(rs256(keys().account.get(), input));
             },
             false},
        Case{"two_segments", [] { return std::string("eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJ4In0"); }, false},
        Case{"not_base64", [] { return std::string("***.***.***"); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AssertionVerifier, RefusesAKeyFileWithoutAnRsaPublicKey)
{
    EXPECT_THROW(AssertionVerifier("not a pem"), std::runtime_error);
    KeyPtr ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    EXPECT_THROW(AssertionVerifier(publicPem(ec.get())), std::runtime_error);
}

TEST(Base64Url, RoundTripsEveryLengthAndRefusesForeignCharacters)
{
    std::string bytes;
    // Lengths 0 to 39 meet every remainder modulo 3, and so each form the unpadded tail can take.
    for (int length = 0; length < 40; ++length) {
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes) << length;
        bytes += char(length * 37 + 251);
    }
    // The bits 111110 111111 1111(00) are 62, 63 and 60: the two characters in which base64url
    // differs from plain base64, then an 8.
    EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
    // Padding is accepted on input though the encoder writes none. The + below belongs to plain
    // base64, and a lone character holds 6 bits, too few for a byte.
    EXPECT_EQ(base64UrlDecode("aGk="), "hi");
    EXPECT_EQ(base64UrlDecode("aG+k"), std::nullopt);
    EXPECT_EQ(base64UrlDecode("a"), std::nullopt);
}

} // namespace
} // namespace vesk::devserver
