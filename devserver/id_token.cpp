/*
 * Judges whether a token's text may stand for a user and hands back either its claims or a reason
 * for refusing it. One of two factories builds the verifier, and the keys it was given then decide
 * the course of verify: with keys it proves the signature first, without keys it goes straight to
 * the claims. The checks run from the cheap ones on the text's shape to the costly ones, and the
 * first failure ends them. After a factory returns, verify only reads the keys.
 */
#include "devserver/id_token.h"

#include "devserver/json_guard.h"
#include "devserver/jwt_check.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace vesk::devserver {
namespace {

// A clock a little ahead of ours must not make a fresh token unusable.
constexpr std::int64_t kSkewSeconds = 60;
// Checked before any decoding, so it bounds the work an oversized token can cause.
constexpr std::size_t kMaxTokenLength = 16 * 1024;

// Leaves ok false and the claims at their defaults, so a refused token passes on nothing it said.
IdTokenCheck refuse(std::string reason)
{
    IdTokenCheck check;
    check.reason = std::move(reason);
    return check;
}

// A missing claim and one that is not a string look the same to the caller. Where that difference
// matters, verify asks contains() as well.
std::optional<std::string> textOf(const Json &claims, const char *name)
{
    const auto it = claims.find(name);
    if (it == claims.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

// The certificate stays beside its key because verify reads its validity dates for each signed
// token.
struct IdTokenVerifier::Key {
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, &X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey{nullptr, &EVP_PKEY_free};
};

IdTokenVerifier::IdTokenVerifier(std::string projectId) : projectId_(std::move(projectId)) {}
// Defined here, where Key is complete, because destroying the map of unique_ptr<Key> needs the
// full type.
IdTokenVerifier::~IdTokenVerifier() = default;

std::unique_ptr<IdTokenVerifier> IdTokenVerifier::forEmulator(std::string projectId)
{
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<IdTokenVerifier>(new IdTokenVerifier(std::move(projectId)));
}

std::unique_ptr<IdTokenVerifier> IdTokenVerifier::forCertificates(std::string projectId,
                                                                  const std::string &certificatesJson)
{
    std::unique_ptr<IdTokenVerifier> verifier(new IdTokenVerifier(std::move(projectId)));
    const Json set = parseBounded(certificatesJson);
    // Also catches malformed or out-of-bounds text, for which parseBounded returns a discarded
    // value rather than throwing.
    if (!set.is_object())
        throw std::runtime_error("the certificate file is not a JSON object of key id to PEM certificate");
    // One bad entry rejects the whole set; the exception frees what was loaded so far.
    for (const auto &[kid, pem] : set.items()) {
        if (!pem.is_string())
            throw std::runtime_error("the certificate of key " + kid + " is not a PEM text");
        const std::string text = pem.get<std::string>();
        // The BIO reads text in place without copying it, so text is declared first and outlives
        // it.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
        auto key = std::make_unique<Key>();
        if (bio)
            key->certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!key->certificate)
            throw std::runtime_error("the certificate of key " + kid + " is not an X.509 PEM certificate");
        // X509_get_pubkey hands out a reference of its own, which publicKey must free separately
        // from the certificate.
        key->publicKey.reset(X509_get_pubkey(key->certificate.get()));
        // verify accepts RS256 only, so a key of another type could never match a token.
        if (!key->publicKey || EVP_PKEY_get_base_id(key->publicKey.get()) != EVP_PKEY_RSA)
            throw std::runtime_error("the certificate of key " + kid + " holds no RSA public key");
        verifier->keys_[kid] = std::move(key);
    }
    // An empty map is what unsignedTokens() goes by, so letting one through here would turn
    // signature checking off.
    if (verifier->keys_.empty())
        throw std::runtime_error("the certificate file names no certificate");
    return verifier;
}

// now is compared with the claims only; the certificate's dates are compared with the system
// clock.
IdTokenCheck IdTokenVerifier::verify(std::string_view token, std::int64_t now) const
{
    if (token.empty() || token.size() > kMaxTokenLength)
        return refuse("the user_token is not a Firebase ID token");
    const auto firstDot = token.find('.');
    // A missing first dot is carried over as npos, since npos + 1 would wrap to 0 and search from
    // the start.
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    // Exactly two dots pass: "a.b" and "a.b.c.d" are both refused.
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
        return refuse("the user_token is not a Firebase ID token");
    const auto header = jwtSegmentJson(token.substr(0, firstDot));
    // In "aa.bbb.cc" the dots are at 2 and 6, so this takes 6 - 2 - 1 = 3 characters from position
    // 3, "bbb".
    const auto claims = jwtSegmentJson(token.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!header || !claims)
        return refuse("the user_token is not a Firebase ID token");

    if (!unsignedTokens()) {
        // The algorithm is ours to fix: "none" or an HMAC named by the token
        // must never decide how it is checked.
        if (textOf(*header, "alg").value_or("") != "RS256")
            return refuse("the user_token is not signed with RS256");
        const auto kid = textOf(*header, "kid");
        // A token without a key id takes the same way out as one with an unknown id.
        const auto key = kid ? keys_.find(*kid) : keys_.end();
        if (key == keys_.end())
            return refuse("the user_token is signed with an unknown key");
        // A negative result means the date has passed, a positive one that it is still to come.
        if (X509_cmp_current_time(X509_get0_notAfter(key->second->certificate.get())) < 0 ||
            X509_cmp_current_time(X509_get0_notBefore(key->second->certificate.get())) > 0)
            return refuse("the user_token is signed with a key that is out of date");
        const auto signature = base64UrlDecode(token.substr(secondDot + 1));
        if (!signature || signature->empty())
            return refuse("the user_token's signature is not base64url");
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // The signature covers the first two segments and the dot between them exactly as
        // received, so they are not encoded anew.
        const std::string_view signedPart = token.substr(0, secondDot);
        // Only 1 means the signature matches; 0 is a mismatch and other values are errors, hence
        // the comparison with 1 rather than a test for non-zero.
        if (!ctx ||
            EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->second->publicKey.get()) != 1 ||
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature->data()), signature->size(),
                             reinterpret_cast<const unsigned char *>(signedPart.data()), signedPart.size()) != 1)
            return refuse("the user_token's signature does not hold");
    }

    if (textOf(*claims, "iss").value_or("") != "https://securetoken.google.com/" + projectId_)
        return refuse("the user_token was not issued for this Firebase project");
    if (textOf(*claims, "aud").value_or("") != projectId_)
        return refuse("the user_token belongs to another Firebase project");
    const auto sub = textOf(*claims, "sub");
    if (!sub || sub->empty() || sub->size() > 128)
        return refuse("the user_token names no user");
    // The emulator and the service both repeat the subject as "user_id"; an
    // edited token that changed only one of them names two people.
    if (const auto userId = textOf(*claims, "user_id"); claims->contains("user_id") && userId != sub)
        return refuse("the user_token names two different users");
    const auto expires = jwtSecondsClaim(*claims, "exp");
    const auto issued = jwtSecondsClaim(*claims, "iat");
    const auto authTime = jwtSecondsClaim(*claims, "auth_time");
    // The comparisons below dereference all three, so none may be missing.
    if (!expires || !issued || !authTime)
        return refuse("the user_token lacks exp, iat or auth_time");
    // Expiry gets no allowance for skew: with now at 1000, an exp of 1000 is refused and 1001
    // passes.
    if (*expires <= now)
        return refuse("the user_token has expired");
    // With now at 1000, an iat of 1060 still passes and 1061 does not.
    if (*issued > now + kSkewSeconds)
        return refuse("the user_token was issued in the future");
    // The sign-in may not lie after the issue either: with now at 1000 and iat at 900, an
    // auth_time of 961 is refused although it is in the past.
    if (*authTime > now + kSkewSeconds || *authTime > *issued + kSkewSeconds)
        return refuse("the user_token's sign-in time is in the future");

    IdTokenCheck check;
    check.ok = true;
    check.claims.uid = *sub;
    // No email is fine and leaves the field empty, but one that is present and not a string, null
    // included, refuses the token. refuse() builds a new result, so the half-filled one is
    // dropped.
    if (claims->contains("email")) {
        const auto email = textOf(*claims, "email");
        if (!email)
            return refuse("the user_token's email is not a text");
        check.claims.email = *email;
    }
    check.claims.issuedAt = *issued;
    check.claims.authTime = *authTime;
    check.claims.expires = *expires;
    return check;
}

} // namespace vesk::devserver
