/*
 * Checks a signed JWT assertion in stages and stops at the first rule it breaks, handing back the
 * reason. The compact text is split at its dots, the header is decoded to pin the algorithm, the
 * signature is checked over the text as it was sent, and only then are the claims decoded and
 * compared with the caller's rules. The decoding helpers report bad input as an empty optional.
 * The verifier's one piece of state is the RSA public key, which it owns until destruction.
 */
#include "devserver/jwt_check.h"
#include "devserver/json_guard.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <stdexcept>

namespace vesk::devserver {
namespace {

// "http://127.0.0.1:PORT" or "http://localhost:PORT" followed by exactly path.
bool isLoopbackAudience(const std::string &audience, const std::string &path)
{
    for (const std::string origin : {"http://127.0.0.1:", "http://localhost:"}) {
        if (audience.compare(0, origin.size(), origin) != 0)
            continue;
        std::size_t at = origin.size();
        const std::size_t digitsFrom = at;
        while (at < audience.size() && at - digitsFrom < 5 && audience[at] >= '0' && audience[at] <= '9')
            ++at;
        if (at == digitsFrom)
            return false;
        return audience.compare(at, std::string::npos, path) == 0;
    }
    return false;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

AssertionCheck refuse(std::string reason)
{
    AssertionCheck check;
    check.reason = std::move(reason);
    return check;
}

std::string textClaim(const Json &claims, const char *name)
{
    // A missing claim and one of another type both read as empty text, so callers need a single
    // test for either.
    const auto it = claims.find(name);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::optional<Json> jwtSegmentJson(std::string_view segment)
{
    const auto bytes = base64UrlDecode(segment);
    if (!bytes)
        return std::nullopt;
    Json value = parseBounded(*bytes);
    // Valid JSON that is not an object, such as an array, is refused too, so callers can look
    // members up by name.
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> jwtSecondsClaim(const Json &claims, const char *name)
{
    const auto it = claims.find(name);
    if (it == claims.end())
        return std::nullopt;
    // An unsigned number above the signed range would wrap into a negative
    // one: a far future "iat" would read as the far past.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX) ? std::optional(std::int64_t(it->get<std::uint64_t>()))
                                                                     : std::nullopt;
    // is_number_integer is true for unsigned numbers as well, which is why those were dealt with
    // first.
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Converting a double outside the int64 range is undefined, so the range is tested first;
        // the fraction is dropped, 12.9 giving 12.
        if (value > -1e15 && value < 1e15)
            return std::int64_t(value);
    }
    return std::nullopt;
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // Four characters carry three bytes, and a remainder of one holds only six bits, too few for a
    // byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = sextet(c);
        if (value < 0)
            return std::nullopt;
        // bits counts the low bits not yet written; older ones shift out of the unsigned buffer
        // harmlessly. For "YQ" the sextets 24 and 16 make 1552 with 12 bits, the byte is 1552 >> 4
        // = 97, and the four bits left over are dropped.
        buffer = (buffer << 6) | unsigned(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFFu);
        }
    }
    return out;
}

std::string base64UrlEncode(std::string_view bytes)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 0x3Fu];
        }
    }
    // Left-over bits are padded with zeros on the right to a full sextet: the byte 97 first gives
    // 97 >> 2 = 24, "Y", and its last two bits become 16, "Q".
    if (bits > 0)
        out += kAlphabet[(buffer << (6 - bits)) & 0x3Fu];
    return out;
}

AssertionVerifier::AssertionVerifier(const std::string &publicKeyPem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())),
                                                 &BIO_free);
    if (bio)
        key_ = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!key_)
        throw std::runtime_error("the OAuth public key file holds no PEM public key");
    if (EVP_PKEY_get_base_id(key_) != EVP_PKEY_RSA) {
        // A constructor that throws gets no destructor call, so the key must be freed here.
        EVP_PKEY_free(key_);
        key_ = nullptr;
        throw std::runtime_error("the OAuth public key is not an RSA key");
    }
}

AssertionVerifier::~AssertionVerifier() { EVP_PKEY_free(key_); }

bool AssertionVerifier::signatureHolds_(std::string_view signedPart, const std::string &signature) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1)
        return false;
    // Just 1 means the signature matches; 0 is a mismatch and other values are errors, so all but
    // 1 count as failure.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char *>(signedPart.data()), signedPart.size()) == 1;
}

AssertionCheck AssertionVerifier::verify(std::string_view assertion, const AssertionRules &rules) const
{
    const auto firstDot = assertion.find('.');
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : assertion.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || assertion.find('.', secondDot + 1) != std::string_view::npos)
        return refuse("the assertion is not a JWS in compact form");

    const auto header = jwtSegmentJson(assertion.substr(0, firstDot));
    if (!header)
        return refuse("the JWT header is not base64url JSON");
    // The algorithm is fixed on our side: a token that names "none" or an
    // HMAC must never be checked with anything but RS256.
    if (textClaim(*header, "alg") != "RS256")
        return refuse("the JWT is not signed with RS256");

    const auto signature = base64UrlDecode(assertion.substr(secondDot + 1));
    if (!signature || signature->empty())
        return refuse("the JWT signature is not base64url");
    if (!signatureHolds_(assertion.substr(0, secondDot), *signature))
        return refuse("Invalid JWT Signature.");

    const auto claims = jwtSegmentJson(assertion.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!claims)
        return refuse("the JWT claims are not base64url JSON");

    const std::string issuer = textClaim(*claims, "iss");
    // An issuer is required even when the rules name none.
    if (issuer.empty() || (!rules.issuer.empty() && issuer != rules.issuer))
        return refuse("Invalid issuer");
    const std::string audience = textClaim(*claims, "aud");
    bool audienceKnown = false;
    for (const auto &expected : rules.audiences)
        audienceKnown = audienceKnown || audience == expected;
    if (!audienceKnown && !rules.loopbackAudiencePath.empty())
        audienceKnown = isLoopbackAudience(audience, rules.loopbackAudiencePath);
    if (!audienceKnown)
        return refuse("Invalid JWT audience");
    const auto expires = jwtSecondsClaim(*claims, "exp");
    const auto issued = jwtSecondsClaim(*claims, "iat");
    if (!expires || !issued)
        return refuse("the JWT lacks exp or iat");
    // A token expiring exactly now is refused. With now at 1000, exp 4600 and iat 1000 pass the
    // three time tests, while iat 999 fails the last one because the lifetime is 3601 seconds.
    if (*expires <= rules.now)
        return refuse("Invalid JWT: Token must be a short-lived token and in a reasonable timeframe");
    if (*issued > rules.now + 60)
        return refuse("Invalid JWT: Token used before its issue time");
    // exp lies after now here, so exp - 3600 cannot overflow, where exp - iat
    // can (a far future exp with a far past iat).
    if (*issued < *expires - 3600)
        return refuse("Invalid JWT: Token must be a short-lived token (60 minutes)");
    if (textClaim(*claims, "scope").empty())
        return refuse("Invalid scope: no scope asked for");

    AssertionCheck check;
    check.ok = true;
    check.claims = *claims;
    return check;
}

} // namespace vesk::devserver
