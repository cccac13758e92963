/*
 * Decides whether a caller's ID token or user id names a user the Auth emulator knows. A token is
 * first read locally for its expiry and project, which needs no network, and then either found in
 * a cache shared under a mutex or sent to the emulator. Both kinds of question end in one HTTP
 * helper that turns the reply into a verdict. Invalid means the credential was refused, while
 * Unavailable means no usable answer came, so the two can be told apart.
 */
#include "devserver/token_check.h"

#include "devserver/json_text.h"
#include "devserver/jwt_check.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace vesk::devserver {
namespace {

// Returns the raw digest bytes, 32 of them for SHA-256, not hex text. The length is passed on
// explicitly because the bytes may include zeros, which would cut off a C string.
std::string digest(const std::string &text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), out, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char *>(out), size);
}

TokenVerdict verdict(TokenVerdict::Kind kind, std::string reason)
{
    TokenVerdict v;
    v.kind = kind;
    v.reason = std::move(reason);
    return v;
}

} // namespace

namespace {

// Takes the text between the first two dots as the payload: in "a.b.c" the dots are at 1 and 3, so
// one character from index 2 is decoded. Too few dots or bad base64 give a null value and bad JSON
// a discarded one; neither is an object, so callers need only the is_object test.
Json unverifiedClaims(const std::string &idToken)
{
    const auto first = idToken.find('.');
    const auto second = first == std::string::npos ? first : idToken.find('.', first + 1);
    if (second == std::string::npos)
        return {};
    const auto payload = base64UrlDecode(std::string_view(idToken).substr(first + 1, second - first - 1));
    if (!payload)
        return {};
    return Json::parse(*payload, nullptr, false);
}

} // namespace

std::optional<std::string> tokenProject(const std::string &idToken)
{
    const Json claims = unverifiedClaims(idToken);
    if (!claims.is_object() || !claims.contains("aud") || !claims["aud"].is_string())
        return std::nullopt;
    return claims["aud"].get<std::string>();
}

std::optional<std::int64_t> tokenExpiry(const std::string &idToken)
{
    const Json claims = unverifiedClaims(idToken);
    if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number())
        return std::nullopt;
    return claims["exp"].get<std::int64_t>();
}

// Splits at the last colon, so "localhost:9099" gives host "localhost" and port 9099. A missing
// colon or an empty host throws here, and std::stoi throws when no number follows the colon.
TokenChecker::TokenChecker(std::string emulatorHost, std::string projectId, std::chrono::seconds cacheFor)
    : projectId_(std::move(projectId)), cacheFor_(cacheFor)
{
    const auto colon = emulatorHost.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("the Auth emulator must be given as HOST:PORT");
    host_ = emulatorHost.substr(0, colon);
    port_ = std::stoi(emulatorHost.substr(colon + 1));
}

TokenVerdict TokenChecker::check(const std::string &idToken)
{
    if (idToken.empty())
        return verdict(TokenVerdict::Kind::Invalid, "the user_token header is missing");
    // The emulator's lookup takes an expired ID token as readily as a fresh
    // one; a real back-end refuses it, and so do we, cached or not.
    const auto expiry = tokenExpiry(idToken);
    const auto wallNow = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // A token without a numeric "exp" is refused like an expired one, and a token expiring in this
    // very second already counts as expired. Past this point the remaining lifetime is at least
    // one second.
    if (!expiry || *expiry <= wallNow)
        return verdict(TokenVerdict::Kind::Invalid, "the user_token has expired");
    const std::string key = digest(idToken);
    const auto now = std::chrono::steady_clock::now();
    {
        // The lock covers only the map and is dropped before the network call, so a slow emulator
        // doesn't hold up other callers. Two threads may therefore look up the same new token at
        // once; the later one simply overwrites the entry.
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(key);
        if (it != cache_.end() && it->second.until > now) {
            TokenVerdict v;
            v.kind = TokenVerdict::Kind::Valid;
            v.user = it->second.user;
            return v;
        }
    }
    TokenVerdict v = lookup_(idToken);
    // Only valid answers are remembered. A refusal or an outage is asked again on the next call,
    // so a restarted emulator is noticed at once.
    if (v.kind == TokenVerdict::Kind::Valid) {
        std::lock_guard lock(mutex_);
        if (cache_.size() > 10000) {
            std::erase_if(cache_, [&](const auto &entry) { return entry.second.until <= now; });
        }
        // The entry lives for the shorter of the cache time and the token's own remainder: with 60
        // seconds configured and 20 left on the token, it is kept for 20. Expiry is wall time but
        // the deadline is on the steady clock, hence the difference is added to now.
        cache_[key] = Entry{v.user, now + std::min<std::chrono::seconds>(cacheFor_, std::chrono::seconds(*expiry - wallNow))};
    }
    return v;
}

TokenVerdict TokenChecker::lookup_(const std::string &idToken) const
{
    const auto project = tokenProject(idToken);
    if (!project)
        return verdict(TokenVerdict::Kind::Invalid, "the user_token is not a Firebase ID token");
    // The claim is still unverified here; a mismatch only saves a request, and a match proves
    // nothing until the emulator has answered.
    if (*project != projectId_)
        return verdict(TokenVerdict::Kind::Invalid, "the user_token belongs to another Firebase project");

    const Json body = {{"idToken", idToken}};
    return post_("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=fake-api-key", body.dump(), false);
}

TokenVerdict TokenChecker::knownUser(const std::string &uid) const
{
    if (uid.empty())
        return verdict(TokenVerdict::Kind::Invalid, "the api_key header is missing");
    const Json body = {{"localId", Json::array({uid})}};
    return post_("/identitytoolkit.googleapis.com/v1/projects/" + projectId_ + "/accounts:lookup", body.dump(), true);
}

TokenVerdict TokenChecker::post_(const std::string &path, const std::string &body, bool admin) const
{
    // A client is made for each call, so concurrent checks share no connection state and the
    // method can stay const.
    httplib::Client client(host_, port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(15));
    httplib::Headers headers;
    // The emulator grants admin access to the fixed bearer "owner"; it is no
    // secret and works nowhere but in the emulator.
    if (admin)
        headers.emplace("Authorization", "Bearer owner");
    const auto result = client.Post(path, headers, body, "application/json");
    if (!result)
        return verdict(TokenVerdict::Kind::Unavailable, "the Auth emulator cannot be reached");
    // Status 400 is the emulator's refusal of the credential. Any other status than 200 says
    // nothing about the caller and is reported as Unavailable.
    if (result->status == 400)
        return verdict(TokenVerdict::Kind::Invalid, "the credential is not valid");
    if (result->status != 200)
        return verdict(TokenVerdict::Kind::Unavailable,
                       "the Auth emulator answered status " + std::to_string(result->status));
    const Json answer = Json::parse(result->body, nullptr, false);
    if (!answer.is_object() || !answer.contains("users") || !answer["users"].is_array() || answer["users"].empty())
        return verdict(TokenVerdict::Kind::Invalid, "the credential names no user");
    const Json &user = answer["users"][0];
    if (!user.is_object() || !user.contains("localId") || !user["localId"].is_string())
        return verdict(TokenVerdict::Kind::Invalid, "the credential names no user");
    TokenVerdict v;
    v.kind = TokenVerdict::Kind::Valid;
    v.user.uid = user["localId"].get<std::string>();
    // The e-mail is optional: without one the user is still valid and the field stays empty.
    if (user.contains("email") && user["email"].is_string())
        v.user.email = user["email"].get<std::string>();
    return v;
}

} // namespace vesk::devserver
