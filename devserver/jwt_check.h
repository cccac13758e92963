#pragma once
// Verification of the JWT-bearer assertion that a service account sends to the
// OAuth 2.0 token endpoint: RS256 over the account's public key, then the
// claims a Google-style token endpoint insists on.

#include "devserver/json_text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace vesk::devserver {

// base64url without padding (a trailing "=" pad is tolerated). Nothing for
// any other character.
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);
// One dot-separated part of a JWT as a JSON object, nesting bounded.
std::optional<Json> jwtSegmentJson(std::string_view segment);
// A seconds claim (integer, or a float within range), absent otherwise.
std::optional<std::int64_t> jwtSecondsClaim(const Json &claims, const char *name);

struct AssertionRules {
    std::vector<std::string> audiences; // "aud" must equal one of these
    // Or, when set, this path on a loopback origin of any port: a relay in
    // front of this endpoint on this machine is addressed by its own port.
    std::string loopbackAudiencePath;
    std::string issuer;                 // when not empty, "iss" must equal it
    std::int64_t now = 0;               // seconds since the epoch
};

struct AssertionCheck {
    bool ok = false;
    std::string reason; // why it was refused; never holds key material
    Json claims;        // the decoded claims once the signature held
};

class AssertionVerifier {
public:
    // Throws std::runtime_error when the PEM text holds no RSA public key.
    explicit AssertionVerifier(const std::string &publicKeyPem);
    ~AssertionVerifier();
    AssertionVerifier(const AssertionVerifier &) = delete;
    AssertionVerifier &operator=(const AssertionVerifier &) = delete;

    AssertionCheck verify(std::string_view assertion, const AssertionRules &rules) const;

private:
    bool signatureHolds_(std::string_view signedPart, const std::string &signature) const;

    EVP_PKEY *key_ = nullptr;
};

} // namespace vesk::devserver
