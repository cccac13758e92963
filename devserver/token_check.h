#pragma once
// Who is calling: the "user_token" header is a Firebase ID token of the Auth
// emulator, which alone can say whether it is valid, so we ask it
// (accounts:lookup) and remember the answer for a short while.

#include <chrono>
#include <cstdint>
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
    // emulatorHost: "host:port" of the Auth emulator.
    TokenChecker(std::string emulatorHost, std::string projectId,
                 std::chrono::seconds cacheFor = std::chrono::seconds(60));

    TokenVerdict check(const std::string &idToken);

    // Whether the emulator knows a user of this id (the service key of the
    // chat endpoint is the user id). Uses the emulator's admin access.
    TokenVerdict knownUser(const std::string &uid) const;

private:
    TokenVerdict lookup_(const std::string &idToken) const;
    TokenVerdict post_(const std::string &path, const std::string &body, bool admin) const;

    struct Entry {
        SignedInUser user;
        std::chrono::steady_clock::time_point until;
    };

    std::string host_;
    int port_ = 0;
    std::string projectId_;
    std::chrono::seconds cacheFor_;
    std::mutex mutex_;
    // Keyed by a digest of the token, so the tokens themselves are not kept.
    std::unordered_map<std::string, Entry> cache_;
};

// The "aud" claim of an ID token (its Firebase project), read without
// checking the signature; the emulator's lookup does the checking.
std::optional<std::string> tokenProject(const std::string &idToken);
// Its "exp" claim (seconds since the epoch), read the same way.
std::optional<std::int64_t> tokenExpiry(const std::string &idToken);

} // namespace vesk::devserver
