/*
 * Loads the server secret, or creates it, in the constructor and derives keys from it on demand.
 * An existing file goes through the checks in readSecret; a missing one is created exclusively,
 * filled and flushed, and only then taken into secret_. On both routes the secret is used as its
 * 64 hex digits, not as the 32 bytes they spell. keyFor depends on nothing but that text, the
 * account id and the salt, so the same three give the same key again, and hashOf turns a key into
 * the text it is looked up by.
 */
#include "devserver/service_keys.h"
#include "devserver/jwt_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::devserver {
namespace {

constexpr std::size_t kSecretBytes = 32;

std::string hex(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), int(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return hex(reinterpret_cast<const unsigned char *>(raw.data()), bytes);
}

[[noreturn]] void fail(const std::string &path, const std::string &why)
{
    throw std::runtime_error("the service-key secret " + path + " " + why);
}

class Fd {
public:
    // A negative descriptor is accepted, so the result of open can be wrapped before it is
    // checked.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Takes just what hex produces: capitals are refused, and so is any length but 64.
bool isHexSecret(const std::string &text)
{
    if (text.size() != kSecretBytes * 2)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string readSecret(const std::string &path, int fd)
{
    // Examines the open descriptor, not the path, so the checks hold for the very file that is
    // read, even if the path changes meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        fail(path, "cannot be examined: " + std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        fail(path, "is not a plain file");
    if (st.st_uid != ::geteuid())
        fail(path, "belongs to another user");
    // Another reader of the secret could make every key; an own file left
    // readable by others is closed at once rather than trusted as it is.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        fail(path, "is open to others and cannot be closed: " + std::string(std::strerror(errno)));
    // Room for 64 digits and a two-character line end. A file of 70 digits fills all 66 bytes and
    // is then refused for its length.
    char buffer[kSecretBytes * 2 + 2];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    std::string text(buffer, got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!isHexSecret(text))
        fail(path, "does not hold a secret of this server (64 hex digits)");
    return text;
}

} // namespace

ServiceKeys::ServiceKeys(const std::string &secretPath)
{
    // O_NOFOLLOW: a link planted where the secret belongs must never make
    // us read, or write our secret into, somebody else's file.
    Fd existing(::open(secretPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (existing.get() >= 0) {
        secret_ = readSecret(secretPath, existing.get());
        return;
    }
    // Only a missing file leads on to making one; a link, for which Linux reports ELOOP, or a
    // denied permission ends here.
    if (errno != ENOENT)
        fail(secretPath, "cannot be opened: " + std::string(std::strerror(errno)));
    Fd made(::open(secretPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0) {
        // Another process made it first: read theirs.
        if (errno == EEXIST) {
            Fd raced(::open(secretPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (raced.get() < 0)
                fail(secretPath, "cannot be opened: " + std::string(std::strerror(errno)));
            secret_ = readSecret(secretPath, raced.get());
            return;
        }
        fail(secretPath, "cannot be made: " + std::string(std::strerror(errno)));
    }
    const std::string secret = randomHex(kSecretBytes);
    const std::string text = secret + "\n";
    std::size_t written = 0;
    // write may take only part of the text, so the rest is offered again from where it stopped.
    while (written < text.size()) {
        const ssize_t n = ::write(made.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(secretPath, "cannot be written: " + std::string(std::strerror(errno)));
        written += std::size_t(n);
    }
    // Keys depend on this text, so it is flushed to the disk before the object can hand any out.
    if (::fsync(made.get()) != 0)
        fail(secretPath, "cannot be written: " + std::string(std::strerror(errno)));
    secret_ = secret;
}

std::string ServiceKeys::defaultSecretPath(const std::string &dbPath) { return dbPath + ".key-secret"; }

// Gives 32 hex digits, which cannot contain the zero byte that keyFor uses as a separator.
std::string ServiceKeys::newSalt() { return randomHex(16); }

std::string ServiceKeys::keyFor(std::string_view accountUid, std::string_view salt) const
{
    // The id and the salt are joined with a byte that neither may hold, so
    // no two pairs ever sign the same text.
    std::string message;
    message.reserve(accountUid.size() + salt.size() + 1);
    message.append(accountUid);
    // Without this byte, "ab" with "c" and "a" with "bc" would both sign "abc".
    message += '\0';
    message.append(salt);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), secret_.data(), int(secret_.size()), reinterpret_cast<const unsigned char *>(message.data()),
              message.size(), mac, &size))
        throw std::runtime_error("HMAC-SHA-256 failed");
    return "vsk_" + base64UrlEncode(std::string_view(reinterpret_cast<const char *>(mac), size));
}

// No salt goes in: equal keys must give equal texts for a lookup by equality to work.
std::string ServiceKeys::hashOf(std::string_view key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hex(digest, size);
}

} // namespace vesk::devserver
