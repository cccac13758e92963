#pragma once
// The ID token in "user_token", checked on its own before anyone is asked
// about the account: the claims a Firebase ID token must carry for this
// project and, unless the tokens come from the Auth emulator, its RS256
// signature by one of the sign-in service's published certificates.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::devserver {

struct IdTokenClaims {
    std::string uid; // "sub"
    std::optional<std::string> email;
    std::int64_t issuedAt = 0; // "iat", seconds since the epoch
    std::int64_t authTime = 0; // "auth_time", when the user signed in
    std::int64_t expires = 0;  // "exp"
};

struct IdTokenCheck {
    bool ok = false;
    std::string reason; // for the answer's message; never holds the token
    IdTokenClaims claims;
};

class IdTokenVerifier {
public:
    // The Auth emulator signs nothing ("alg": "none"): only the claims can be
    // checked, so anyone who can reach the devserver can forge a token.
    static std::unique_ptr<IdTokenVerifier> forEmulator(std::string projectId);
    // Tokens signed RS256 by one of these certificates. certificatesJson is
    // the sign-in service's published form: {"key id": "-----BEGIN
    // CERTIFICATE-----...", ..}. Throws std::runtime_error when it holds no
    // usable RSA certificate.
    static std::unique_ptr<IdTokenVerifier> forCertificates(std::string projectId,
                                                            const std::string &certificatesJson);
    ~IdTokenVerifier();
    IdTokenVerifier(const IdTokenVerifier &) = delete;
    IdTokenVerifier &operator=(const IdTokenVerifier &) = delete;

    bool unsignedTokens() const { return keys_.empty(); }

    // now: seconds since the epoch.
    IdTokenCheck verify(std::string_view token, std::int64_t now) const;

private:
    explicit IdTokenVerifier(std::string projectId);

    struct Key;
    std::string projectId_;
    std::map<std::string, std::unique_ptr<Key>> keys_; // by key id
};

} // namespace vesk::devserver
