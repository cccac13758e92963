#pragma once
// The chat's service keys ("api_key" of the service record). A key is never
// kept: it is derived as HMAC-SHA-256 over the account id and a random salt
// of that account, under a server secret that lives in its own 0600 file
// beside the database. The database holds only the salt and the key's
// SHA-256, which is what a chat request is looked up by; so a copy of the
// database alone neither yields a key nor lets anyone pass one, while the
// owner can still be shown their key in the record, as a real service does.

#include <string>
#include <string_view>

namespace vesk::devserver {

class ServiceKeys {
public:
    // Reads the secret from this file, or makes one (32 random bytes) when
    // it is missing. Refuses a file that is a symbolic link, is not a plain
    // file, or belongs to another user; tightens an own file's loose mode.
    explicit ServiceKeys(const std::string &secretPath);

    // The file the secret of a database at dbPath lives in by default.
    static std::string defaultSecretPath(const std::string &dbPath);

    // A fresh salt: 16 random bytes as hex.
    static std::string newSalt();

    // "vsk_" and 43 URL-safe characters (256 bits).
    std::string keyFor(std::string_view accountUid, std::string_view salt) const;

    // What the database keeps and a request is looked up by.
    static std::string hashOf(std::string_view key);

private:
    std::string secret_;
};

} // namespace vesk::devserver
