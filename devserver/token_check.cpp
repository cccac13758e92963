#include "devserver/token_check.h"

#include "devserver/json_guard.h"
#include "devserver/json_text.h"

#include <httplib.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace vesk::devserver {
namespace {

TokenVerdict verdict(TokenVerdict::Kind kind, std::string reason)
{
    TokenVerdict v;
    v.kind = kind;
    v.reason = std::move(reason);
    return v;
}

bool sameEmail(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::int64_t secondsText(const Json &user, const char *name)
{
    const auto it = user.find(name);
    if (it == user.end())
        return 0;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (!it->is_string())
        return 0;
    const std::string text = it->get<std::string>();
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

TokenChecker::TokenChecker(std::string emulatorHost, std::string projectId, std::unique_ptr<IdTokenVerifier> verifier,
                           std::chrono::milliseconds cacheFor)
    : projectId_(std::move(projectId)), verifier_(std::move(verifier)), cacheFor_(cacheFor)
{
    const auto colon = emulatorHost.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("the Auth emulator must be given as HOST:PORT");
    host_ = emulatorHost.substr(0, colon);
    port_ = std::stoi(emulatorHost.substr(colon + 1));
    if (!verifier_)
        throw std::invalid_argument("an ID token verifier is needed");
}

TokenVerdict TokenChecker::check(const std::string &idToken)
{
    if (idToken.empty())
        return verdict(TokenVerdict::Kind::Invalid, "the user_token header is missing");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const IdTokenCheck token = verifier_->verify(idToken, now);
    if (!token.ok)
        return verdict(TokenVerdict::Kind::Invalid, token.reason);

    const Lookup found = account_(token.claims.uid);
    if (found.kind != TokenVerdict::Kind::Valid)
        return verdict(found.kind, found.reason);
    const Account &account = found.account;
    if (account.disabled)
        return verdict(TokenVerdict::Kind::Invalid, "the account is disabled");
    if (token.claims.email && !sameEmail(*token.claims.email, account.email))
        return verdict(TokenVerdict::Kind::Invalid, "the user_token's e-mail is not the account's");
    if (account.validSince > token.claims.authTime)
        return verdict(TokenVerdict::Kind::Invalid, "the user_token was revoked; sign in again");

    TokenVerdict v;
    v.kind = TokenVerdict::Kind::Valid;
    v.user.uid = account.uid;
    v.user.email = account.email;
    return v;
}

TokenVerdict TokenChecker::knownUser(const std::string &uid)
{
    if (uid.empty())
        return verdict(TokenVerdict::Kind::Invalid, "the api_key header is missing");
    const Lookup found = account_(uid);
    if (found.kind != TokenVerdict::Kind::Valid)
        return verdict(found.kind, found.reason);
    if (found.account.disabled)
        return verdict(TokenVerdict::Kind::Invalid, "the account is disabled");
    TokenVerdict v;
    v.kind = TokenVerdict::Kind::Valid;
    v.user.uid = found.account.uid;
    v.user.email = found.account.email;
    return v;
}

void TokenChecker::forget()
{
    std::lock_guard lock(mutex_);
    cache_.clear();
}

TokenChecker::Lookup TokenChecker::account_(const std::string &uid)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(uid);
        if (it != cache_.end() && it->second.until > now)
            return Lookup{TokenVerdict::Kind::Valid, it->second.account, {}};
    }
    Lookup found = fetch_(uid);
    // Only accounts that exist are remembered: a user made a moment from now
    // must not meet a stale "no such user".
    if (found.kind == TokenVerdict::Kind::Valid && cacheFor_.count() > 0) {
        std::lock_guard lock(mutex_);
        if (cache_.size() > 10000)
            std::erase_if(cache_, [&](const auto &entry) { return entry.second.until <= now; });
        cache_[uid] = Entry{found.account, now + cacheFor_};
    }
    return found;
}

TokenChecker::Lookup TokenChecker::fetch_(const std::string &uid) const
{
    const auto fail = [](TokenVerdict::Kind kind, std::string reason) { return Lookup{kind, {}, std::move(reason)}; };
    httplib::Client client(host_, port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(15));
    // The emulator grants admin access to the fixed bearer "owner"; it is no
    // secret and works nowhere but in the emulator.
    const httplib::Headers headers{{"Authorization", "Bearer owner"}};
    Json body = Json::object();
    body["localId"] = Json::array({uid});
    const auto result = client.Post("/identitytoolkit.googleapis.com/v1/projects/" + projectId_ + "/accounts:lookup",
                                    headers, writeJson(body), "application/json");
    if (!result)
        return fail(TokenVerdict::Kind::Unavailable, "the Auth emulator cannot be reached");
    if (result->status == 400)
        return fail(TokenVerdict::Kind::Invalid, "the credential names no user");
    if (result->status != 200)
        return fail(TokenVerdict::Kind::Unavailable, "the Auth emulator answered status " + std::to_string(result->status));
    const Json answer = parseBounded(result->body);
    if (!answer.is_object() || !answer.contains("users") || !answer["users"].is_array() || answer["users"].empty())
        return fail(TokenVerdict::Kind::Invalid, "the credential names no user");
    const Json &user = answer["users"][0];
    if (!user.is_object() || !user.contains("localId") || !user["localId"].is_string() ||
        user["localId"].get<std::string>() != uid)
        return fail(TokenVerdict::Kind::Invalid, "the credential names no user");
    Lookup found;
    found.kind = TokenVerdict::Kind::Valid;
    found.account.uid = uid;
    if (user.contains("email") && user["email"].is_string())
        found.account.email = user["email"].get<std::string>();
    found.account.disabled = user.contains("disabled") && user["disabled"].is_boolean() && user["disabled"].get<bool>();
    found.account.validSince = secondsText(user, "validSince");
    return found;
}

} // namespace vesk::devserver
