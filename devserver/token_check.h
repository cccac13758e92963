#pragma once
// Who is calling. The "user_token" header is a Firebase ID token: its own
// claims (and signature, unless the tokens come from the Auth emulator) are
// checked first, then the account it names is looked up in the Auth emulator
// (accounts:lookup by user id) and must exist, be enabled, match the token's
// e-mail and not have revoked tokens signed in before. Look-ups are
// remembered for a short while.

#include "devserver/id_token.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vesk::devserver {

struct SignedInUser {
    std::string uid;
    std::string email;
};

struct TokenVerdict {
    enum class Kind { Valid, Invalid, Unavailable } kind = Kind::Invalid;
    SignedInUser user;
    std::string reason; // for the answer's message; never holds the token
};

class TokenChecker {
public:
    // emulatorHost: "host:port" of the Auth emulator, which holds the accounts.
    TokenChecker(std::string emulatorHost, std::string projectId, std::unique_ptr<IdTokenVerifier> verifier,
                 std::chrono::milliseconds cacheFor = std::chrono::seconds(5));

    TokenVerdict check(const std::string &idToken);

    // Whether this id is an existing, enabled user (the service key of the
    // chat endpoint is the user id).
    TokenVerdict knownUser(const std::string &uid);

    // Drops every remembered look-up, so a change made in the emulator is
    // seen by the next request.
    void forget();

    bool unsignedTokens() const { return verifier_->unsignedTokens(); }

private:
    struct Account {
        std::string uid;
        std::string email;
        bool disabled = false;
        std::int64_t validSince = 0; // tokens signed in before this are revoked
    };
    struct Lookup {
        TokenVerdict::Kind kind = TokenVerdict::Kind::Invalid;
        Account account;
        std::string reason;
    };

    Lookup account_(const std::string &uid);
    Lookup fetch_(const std::string &uid) const;

    struct Entry {
        Account account;
        std::chrono::steady_clock::time_point until;
    };

    std::string host_;
    int port_ = 0;
    std::string projectId_;
    std::unique_ptr<IdTokenVerifier> verifier_;
    std::chrono::milliseconds cacheFor_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> cache_; // by user id
};

} // namespace vesk::devserver
