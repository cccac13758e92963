/*
 * Serves a local back-end through httplib: account and rate-plan endpoints, a paid streaming chat,
 * a JWT-bearer token endpoint, a payment page and optional test hooks. install binds the routes,
 * and the account and chat routes pass through wire_, which records the request, applies an armed
 * fault and then calls the handler. Helpers that check the caller or the body write the refusal
 * themselves, so a handler simply returns when they fail. Amounts stay in whole kopecks and become
 * roubles only in answers. The chat takes a hold on the balance before its first byte, and
 * HeldReply closes that hold once. shutdown wakes the waits in pause_, which ends a paced stream.
 */
#include "devserver/dev_server.h"
#include "devserver/json_guard.h"

#include "devserver/chat_billing.h"
#include "devserver/chat_stream.h"
#include "devserver/iso_time.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vesk::devserver {
namespace {

using namespace std::chrono;

constexpr const char *kJson = "application/json";
constexpr std::int64_t kMaxTopUpKopecks = 100'000'000; // one million roubles

// For display and JSON only: 12345 kopecks become 123.45. Sums and comparisons stay in whole
// kopecks, where nothing is lost to binary fractions; kopecksOf goes the other way.
double roubles(std::int64_t kopecks) { return double(kopecks) / 100.0; }

void sendJson(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(writeJson(body), kJson);
}

// The error shape shared by the JSON endpoints: a fixed code in "error" for programs and a
// sentence in "message" for people. The token endpoint differs, since its refusals carry
// "error_description" instead.
void sendError(httplib::Response &res, int status, const std::string &code, const std::string &message)
{
    Json body = Json::object();
    body["error"] = code;
    body["message"] = message;
    sendJson(res, status, body);
}

void replaceContentType(httplib::Response &res, const std::string &type)
{
    // httplib keeps headers in a multimap and set_header adds to it, so without the erase the
    // answer would carry two Content-Type lines. The body, or the provider of a streamed reply, is
    // left as it was.
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", type);
}

// The answers must reach the client byte for byte and piece by piece; a
// compressed stream would be held back in the compressor, so we never offer
// compression. The request object is ours (httplib hands it over const only).
void refuseCompression(const httplib::Request &req)
{
    const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
}

Json planJson(const RatePlan &plan)
{
    // Models form an object keyed by uid, not an array, so a later model with the same uid would
    // replace an earlier one. A model without a comment gets an explicit null, so the key is
    // present either way.
    Json models = Json::object();
    for (const auto &model : plan.models) {
        Json m = Json::object();
        m["uid"] = model.uid;
        m["gpt_uid"] = model.gptUid;
        m["name"] = model.name;
        m["in_price"] = model.inPrice;
        m["out_price"] = model.outPrice;
        m["max_tokens"] = model.maxTokens;
        m["comment"] = model.comment ? Json(*model.comment) : Json(nullptr);
        models[model.uid] = std::move(m);
    }
    Json p = Json::object();
    p["uid"] = plan.uid;
    p["name"] = plan.name;
    p["price"] = roubles(plan.priceKopecks);
    p["currency"] = plan.currency;
    p["duration"] = plan.durationDays;
    p["models"] = std::move(models);
    return p;
}

// Roubles to whole kopecks, rounded to the nearest. Rounding matters because 0.29 * 100 gives
// 28.999999999999996 in a double, which truncation would turn into 28 instead of 29. Infinity, NaN
// and sizes above 1e12 give nullopt before the multiplication, so the result always fits 64 bits.
// Negative amounts pass; a caller that must not accept them checks for itself.
std::optional<std::int64_t> kopecksOf(double amount)
{
    if (!std::isfinite(amount) || std::fabs(amount) > 1e12)
        return std::nullopt;
    return std::llround(amount * 100.0);
}

// Accepts the text only when the number fills it completely: "12.5" gives 12.5, while "12.5x", "
// 12.5" and an empty string give nullopt. from_chars ignores the locale, so the decimal separator
// is a point everywhere. It also reads "inf" and "nan", which kopecksOf then turns away.
std::optional<double> parseDecimal(const std::string &text)
{
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Gives two hex digits for each random byte, so 32 bytes make 64 characters. A failure of the
// generator throws instead of returning predictable text.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), int(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Escapes the title but inserts the body as markup, so whoever builds the body must pass outside
// text through htmlEscape first.
std::string page(const std::string &title, const std::string &body)
{
    return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + htmlEscape(title) + "</title>"
           "<style>body{font-family:Roboto,Arial,sans-serif;max-width:36em;margin:3em auto;padding:0 1em;"
           "color:#1d1b20}h1{font-size:1.5em;color:#673ab7}dl{display:grid;grid-template-columns:auto 1fr;"
           "gap:.4em 1em}dt{color:#625b71}.note{margin-top:2em;color:#625b71}</style></head><body>" +
           body + "</body></html>\n";
}

// The form body of the token endpoint with the signed assertion replaced by
// its mark; the other pairs stay as sent.
std::string withoutAssertion(std::string_view body)
{
    std::string out;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (!out.empty())
            out += '&';
        // "assertion=" is ten characters long, hence the substr(10). The mark is taken over the
        // value as it was sent, still percent-encoded, so it differs from the mark of the decoded
        // assertion wherever encoding changed a character.
        if (pair.starts_with("assertion="))
            out += "assertion=" + credentialMark(pair.substr(10));
        else
            out += pair;
    }
    return out;
}

// A streaming reply's hold on the balance: what was sent is counted as it
// goes, and the hold is settled once, at the end, when the person leaves, or
// when the reply is dropped without ever reaching its end.
class HeldReply {
public:
    // Takes over a hold that startChat has already opened; zero means there is nothing to close.
    // The store is kept by reference and must outlive this object, which a stream provider may
    // keep alive after the handler has returned.
    HeldReply(Store &store, std::uint64_t hold) : store_(store), hold_(hold) {}
    // The last resort when neither settle nor release has run, for example when the connection
    // goes away before the provider is called. A destructor must not throw, so a failure of the
    // store is printed and goes no further.
    ~HeldReply()
    {
        try {
            settle();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "chat charge failed: %s\n", e.what());
        }
    }
    // A copy would carry the same hold number, and both objects would then try to close it.
    HeldReply(const HeldReply &) = delete;
    HeldReply &operator=(const HeldReply &) = delete;

    // Keeps the text as the reader sees it, so that settle counts the result and not the traffic.
    // A placeholder counts as empty text: placeholder "...", then Replace "Hello", then Append "
    // there" leaves "Hello there". Call it only after the write succeeded, because whatever is
    // added here is charged.
    void sent(const ChatUpdate &update)
    {
        const std::string_view content = update.placeholder ? std::string_view() : std::string_view(update.content);
        if (update.mode == UpdateMode::Replace)
            text_.assign(content);
        else
            text_.append(content);
    }
    void settle()
    {
        // exchange clears the hold before the store is called, so a second settle, a later release
        // or the destructor finds zero and does nothing. This also holds when settleChat throws:
        // the destructor does not try again.
        if (hold_ != 0)
            store_.settleChat(std::exchange(hold_, 0), estimateTokens(text_), nowUtc());
    }
    // Ends the hold without a charge. Afterwards settle has no effect, so the streaming code can
    // call it on every path without asking whether the reply was a paid one.
    void release()
    {
        if (hold_ != 0)
            store_.releaseChat(std::exchange(hold_, 0));
    }

private:
    Store &store_;
    std::uint64_t hold_;
    std::string text_;
};

} // namespace

// Gives "sha256:" and 64 hex digits. Equal credentials give equal marks, so a recorded request can
// be compared with a known credential although the credential itself is not kept in the record.
std::string credentialMark(std::string_view credential)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(credential.data(), credential.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char hex[] = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// Checks structure and value. A lead byte sets the length, each continuation byte adds six bits,
// and the finished code point must need that many bytes. For E2 82 AC the point goes 0x2, 0x82,
// 0x20AC, which is at least 0x800 and so valid in three bytes. Empty text is valid.
bool validUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t point = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused without reading past it.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest point that needs this many bytes. C0 80 decodes to 0, which is below 0x80,
        // and is refused as an overlong form; surrogates and points above 0x10FFFF are refused by
        // the same test.
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Finds the first pair whose decoded name equals the key and returns its decoded value. A name
// without "=" gives an empty string, which differs from nullopt for a key that is absent or whose
// value has a broken escape. Pairs with a broken name are passed over. With "a=1&b=x%20y+z", the
// key "b" gives "x y z".
std::optional<std::string> formValue(std::string_view body, std::string_view key)
{
    const auto decode = [](std::string_view text) -> std::optional<std::string> {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%') {
                // An escape needs two characters after the percent sign: "%4" ends with i + 2
                // equal to the size and is refused, while "%41" just fits.
                if (i + 2 >= text.size())
                    return std::nullopt;
                int value = 0;
                const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
                if (r.ec != std::errc() || r.ptr != text.data() + i + 3)
                    return std::nullopt;
                out += char(value);
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        // Moves on to the rest before the pair is examined, so the loop advances on every turn,
        // even for an empty pair as in "a=1&&b=2".
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        const auto eq = pair.find('=');
        const auto name = decode(pair.substr(0, eq));
        if (name && *name == key)
            return eq == std::string_view::npos ? std::optional<std::string>("") : decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// Replaces both kinds of quote as well, so the result fits inside a quoted attribute as well as
// between tags. It works byte by byte and leaves UTF-8 sequences unchanged, since all five
// characters are ASCII and never occur inside a longer sequence.
std::string htmlEscape(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The store and the token checker are built from options_, not from the parameter, which has been
// moved from by then. Members are initialised in the order of their declaration, so options_ has
// to be declared before both. Without a certificate document the verifier is the emulator's.
DevServer::DevServer(ServerOptions options)
    : options_(std::move(options)), store_(options_.dbPath, options_.keySecretPath),
      tokens_(options_.authEmulator, options_.project,
              options_.idTokenCertificatesJson.empty()
                  ? IdTokenVerifier::forEmulator(options_.project)
                  : IdTokenVerifier::forCertificates(options_.project, options_.idTokenCertificatesJson),
              options_.accountCacheFor)
{
    // Without a public key assertions_ stays null, and the token endpoint refuses each request on
    // that ground.
    if (!options_.oauthPublicKeyPem.empty())
        assertions_ = std::make_unique<AssertionVerifier>(options_.oauthPublicKeyPem);
}

DevServer::~DevServer() = default;

// Ends the waits in pause_ early; it does not stop the httplib server itself. The flag is changed
// under the mutex so that a thread which has just tested it and is about to sleep cannot miss the
// notification.
void DevServer::shutdown()
{
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
}

// True means the time has passed and work may go on; false means shutdown was called. The
// predicate overload deals with spurious wakeups and returns the flag's value, hence the negation.
// A pause of zero or less returns true without looking at the flag, so a stream with no pace runs
// on to its end.
bool DevServer::pause_(int ms)
{
    if (ms <= 0)
        return true;
    std::unique_lock lock(stopMutex_);
    return !stopSignal_.wait_for(lock, milliseconds(ms), [this] { return stopping_; });
}

// The routes keep a raw this pointer, so this object must outlive the httplib server's use of
// them. Handlers are captured by value as member pointers, which lets one wrapper serve many
// endpoints.
void DevServer::install(httplib::Server &server)
{
    const auto wire = [this](Handler handler, bool chat) {
        return [this, handler, chat](const httplib::Request &req, httplib::Response &res) {
            wire_(req, res, handler, chat);
        };
    };
    // Hooks do not go through wire_: they are not recorded, so asking for the last request does
    // not overwrite it, and armed faults do not touch them. The connection is judged first and
    // answered with 404; only a local caller gets far enough to be told with 403 what its request
    // lacks.
    const auto hook = [this](Handler handler) {
        return [this, handler](const httplib::Request &req, httplib::Response &res) {
            refuseCompression(req);
            if (!hookCallerAllowed_(req)) {
                // As if the hook did not exist: a page in a browser learns nothing.
                sendError(res, 404, "not_found", "no such endpoint: " + req.path);
                return;
            }
            if (const auto why = hookRequestRefusal(req)) {
                sendError(res, 403, "forbidden", *why);
                return;
            }
            (this->*handler)(req, res);
        };
    };
    server.Post("/user/service", wire(&DevServer::userService_, false));
    server.Post("/user/rates", wire(&DevServer::rates_, false));
    server.Post("/user/subscribe", wire(&DevServer::subscribe_, false));
    server.Post("/user/transactions", wire(&DevServer::transactions_, false));
    server.Post("/user/create_pay_order", wire(&DevServer::createPayOrder_, false));
    server.Post("/gpts/vesk_gpt_api/chat", wire(&DevServer::chat_, true));
    server.Post("/oauth2/token", [this](const httplib::Request &req, httplib::Response &res) {
        // Recorded before refuseCompression removes Accept-Encoding, so the record shows the
        // header as the client sent it. This route has no wire_ around it, so armed faults do not
        // reach the token endpoint.
        record_(req);
        refuseCompression(req);
        oauthToken_(req, res);
    });
    server.Get("/healthz", [](const httplib::Request &, httplib::Response &res) {
        sendJson(res, 200, Json{{"status", "ok"}});
    });
    // With the option off these paths are not registered at all, and a request for one gets the
    // ordinary 404 for an unknown endpoint.
    if (options_.testHooks) {
        server.Post("/__test/fault", hook(&DevServer::armFault_));
        server.Get("/__test/requests/last", hook(&DevServer::lastRequest_));
        server.Post("/__test/reset", hook(&DevServer::reset_));
        server.Post("/__test/account", hook(&DevServer::stageAccount_));
    }
    installPaymentPage(server);
    // Answers that httplib makes itself (no route, bad request line) get a
    // JSON error too; ours already carry one.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &req,
                                                                     httplib::Response &res) {
        // A chunked answer leaves body empty because its bytes come from a provider, so an empty
        // body alone does not show that nothing was written.
        if (!res.body.empty() || res.is_chunked_content_provider_)
            return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, res.status == 404 ? "not_found" : "bad_request",
                  res.status == 404 ? "no such endpoint: " + req.path : "the request could not be served");
        return httplib::Server::HandlerResponse::Handled;
    }));
}

// Besides the payment route this sets two server-wide handlers, the header check before routing
// and the one for exceptions. A request refused by the header check never reaches wire_, so it is
// not recorded and takes no armed fault.
void DevServer::installPaymentPage(httplib::Server &server)
{
    // Header bytes reach JSON texts and the SQLite store; refuse what is not
    // text before any route sees it.
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        for (const auto &[name, value] : req.headers) {
            if (!validUtf8(name) || !validUtf8(value)) {
                sendError(res, 400, "bad_request", "a header is not valid UTF-8");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The path segment only has to match the pattern; payPage_ reads the order and the sum from
    // the query.
    server.Get(R"(/pay/([A-Za-z0-9_.~-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        payPage_(req, res);
    });
    // Turns an exception that leaves a handler into a 500 with its text, such as a failed random
    // generator or digest. Something thrown that is not a std::exception keeps the general
    // message.
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string message = "unexpected failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            message = e.what();
        } catch (...) {
        }
        sendError(res, 500, "internal", message);
    });
}

std::optional<std::string> hookRequestRefusal(const httplib::Request &req)
{
    // A page in a browser may send a plain form or text POST to any address
    // without asking first; a custom header or a JSON body makes the browser
    // ask (a preflight), which this server never grants. Whatever a browser
    // sends on a page's behalf carries Origin or says it is cross-site.
    if (req.has_header("Origin"))
        return "test hooks refuse requests sent by a web page (Origin)";
    // A missing header reads as an empty string and passes, since tools outside a browser do not
    // send it; "same-origin" and "none" pass too. The required custom header below still applies
    // to them.
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site")
        return "test hooks refuse requests sent by a web page (Sec-Fetch-Site: " + site + ")";
    if (!req.has_header(kTestHookHeader))
        return std::string("test hooks need the header ") + kTestHookHeader;
    if (req.method == "POST") {
        const std::string type = req.get_header_value("Content-Type");
        // Parameters are cut off before the comparison, so "application/json; charset=utf-8" is
        // accepted. Without a semicolon find gives npos, and substr returns the whole value.
        const std::string media = type.substr(0, type.find(';'));
        if (media != "application/json")
            return "test hooks take only Content-Type: application/json";
    }
    return std::nullopt;
}

// Lets in a caller that connects from loopback and names this server by a loopback name with its
// real port. Exactly one Host line is required, because with two the value read here might not be
// the only one the caller sent.
bool DevServer::hookCallerAllowed_(const httplib::Request &req) const
{
    const bool loopback = req.remote_addr.starts_with("127.") || req.remote_addr == "::1";
    if (!loopback || req.get_header_value_count("Host") != 1)
        return false;
    // A web page that rebinds some name to 127.0.0.1 still sends that name.
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(httpPort_.load());
    return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

// Builds the snapshot that lastRequest_ returns. Names are lowered, and repeated headers are
// joined with a comma, so two lines "X-A: 1" and "x-a: 2" become "x-a": "1, 2". Credential headers
// are replaced by their marks before anything is stored. Only the final move is done under the
// lock, so slow building does not block readers.
void DevServer::record_(const httplib::Request &req)
{
    Json headers = Json::object();
    for (const auto &[name, value] : req.headers) {
        // httplib files the peer's address among the headers; it was never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        std::string lower = name;
        for (auto &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const bool secret = lower == "user_token" || lower == "api_key" || lower == "authorization" ||
                            lower == "proxy-authorization" || lower == "cookie";
        const std::string shown = secret ? credentialMark(value) : value;
        if (headers.contains(lower))
            headers[lower] = headers[lower].get<std::string>() + ", " + shown;
        else
            headers[lower] = shown;
    }
    Json record = Json::object();
    record["method"] = req.method;
    record["path"] = req.path;
    record["headers"] = std::move(headers);
    record["body"] = req.path == "/oauth2/token" ? withoutAssertion(req.body) : req.body;
    std::lock_guard lock(lastMutex_);
    last_ = std::move(record);
}

// The common path of the account and chat endpoints. A delay comes first and may combine with what
// follows. A fault that replaces the answer ends the request before the handler, so neither
// credentials nor the store are consulted. Faults that reshape a stream are taken later, inside
// chat_.
void DevServer::wire_(const httplib::Request &req, httplib::Response &res, Handler handler, bool chat)
{
    // Must come before refuseCompression, which erases a header that the record should still show.
    record_(req);
    refuseCompression(req);
    // Without a parameter the delay is 1000 ms. The result of pause_ is not used: a shutdown only
    // shortens the wait, and the request is then answered as usual.
    if (const auto delay = faults_.take({FaultKind::DelayHeaders}))
        pause_(int(delay->param.value_or(1000)));
    if (const auto answer = faults_.take(
            {FaultKind::Status401, FaultKind::Status500, FaultKind::JsonNotObject, FaultKind::EmptyBody})) {
        switch (answer->kind) {
        case FaultKind::Status401:
            sendError(res, 401, "unauthorized", "the credential was refused (armed fault)");
            return;
        case FaultKind::Status500:
            sendError(res, 500, "internal", "the back-end failed (armed fault)");
            return;
        case FaultKind::JsonNotObject:
            res.status = 200;
            res.set_content("[1,2,3]", kJson);
            return;
        default:
            res.status = 200;
            res.set_content("", chat ? "text/event-stream" : kJson);
            return;
        }
    }
    // Taken before the handler but applied after it, since the handler sets its own type. It is
    // asked for only when no answer fault has already ended the request.
    const bool wrongType = faults_.take({FaultKind::WrongContentType}).has_value();
    (this->*handler)(req, res);
    if (wrongType)
        replaceContentType(res, "text/plain");
}

// On nullopt the 400 has already been written, so the caller must return without touching the
// response. Text that does not parse and valid JSON of another kind, such as an array, get the
// same answer.
std::optional<Json> DevServer::objectBody_(const httplib::Request &req, httplib::Response &res)
{
    Json body = parseBounded(req.body);
    if (body.is_discarded() || !body.is_object()) {
        sendError(res, 400, "bad_request", "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// Turns the user_token header into an account, or writes the refusal and gives nullopt. A checker
// that could not decide leads to 502 and not 401, so a client can tell an outage from a rejected
// token.
std::optional<Account> DevServer::authenticate_(const httplib::Request &req, httplib::Response &res)
{
    if (!req.has_header("user_token")) {
        sendError(res, 401, "unauthorized", "the user_token header is missing");
        return std::nullopt;
    }
    const TokenVerdict verdict = tokens_.check(req.get_header_value("user_token"));
    if (verdict.kind == TokenVerdict::Kind::Unavailable) {
        sendError(res, 502, "auth_unavailable", verdict.reason);
        return std::nullopt;
    }
    if (verdict.kind != TokenVerdict::Kind::Valid) {
        sendError(res, 401, "unauthorized", verdict.reason);
        return std::nullopt;
    }
    return store_.ensureAccount(verdict.user.uid, verdict.user.email, nowUtc());
}

// The answer of both userService_ and a successful subscribe_, so a client reads the new state in
// the shape it already knows. An account whose plan is not found gets an empty object for "rate",
// and a missing key becomes an empty string.
Json DevServer::serviceJson_(const Account &account)
{
    Json service = Json::object();
    // The owner is shown their own key, as a real service shows it.
    service["api_key"] = store_.serviceKey(account.uid).value_or("");
    service["balance"] = roubles(account.balanceKopecks);
    const auto plan = store_.plan(account.rateUid);
    service["rate"] = plan ? planJson(*plan) : Json::object();
    service["created_at"] = account.createdAt;
    service["expire_at"] = account.expireAt;
    return service;
}

bool DevServer::accountAndBody_(const httplib::Request &req, httplib::Response &res, std::optional<Account> &account,
                                std::optional<Json> &body)
{
    // The caller is checked before its body is read: a stranger learns nothing
    // about what the body should hold.
    account = authenticate_(req, res);
    if (!account)
        return false;
    body = objectBody_(req, res);
    return body.has_value();
}

void DevServer::userService_(const httplib::Request &req, httplib::Response &res)
{
    std::optional<Account> account;
    std::optional<Json> body;
    if (!accountAndBody_(req, res, account, body))
        return;
    sendJson(res, 200, serviceJson_(*account));
}

void DevServer::rates_(const httplib::Request &req, httplib::Response &res)
{
    // The order of the two operands matters: the body is parsed only for a caller who passed, and
    // whichever check fails has already written its answer.
    if (!authenticate_(req, res) || !objectBody_(req, res))
        return;
    Json data = Json::array();
    for (const auto &plan : store_.plans())
        data.push_back(planJson(plan));
    sendJson(res, 200, Json{{"data", std::move(data)}});
}

void DevServer::subscribe_(const httplib::Request &req, httplib::Response &res)
{
    std::optional<Account> account;
    std::optional<Json> body;
    if (!accountAndBody_(req, res, account, body))
        return;
    const auto rateId = body->find("rate_id");
    if (rateId == body->end() || !rateId->is_string()) {
        sendError(res, 400, "bad_request", "rate_id must be a string");
        return;
    }
    const std::string rate = rateId->get<std::string>();
    // The store decides in one call and this switch only words the outcome. Lack of money gives
    // 402 with balance and price as numbers next to the sentence, so a client need not take them
    // out of the text.
    switch (store_.subscribe(account->uid, rate, nowUtc())) {
    case SubscribeResult::Subscribed:
        sendJson(res, 200, serviceJson_(*store_.account(account->uid)));
        return;
    case SubscribeResult::UnknownPlan:
        sendError(res, 404, "unknown_rate", "there is no rate plan " + rate);
        return;
    case SubscribeResult::UnknownAccount:
        sendError(res, 401, "unauthorized", "the account is gone");
        return;
    case SubscribeResult::InsufficientFunds: {
        const auto plan = store_.plan(rate);
        const auto now = store_.account(account->uid);
        Json error = Json::object();
        error["error"] = "insufficient_funds";
        error["message"] = "Недостаточно средств: на балансе " + floatText(roubles(now->balanceKopecks)) +
                           " RUB, тариф стоит " + floatText(roubles(plan->priceKopecks)) + " RUB";
        error["balance"] = roubles(now->balanceKopecks);
        error["price"] = roubles(plan->priceKopecks);
        sendJson(res, 402, error);
        return;
    }
    }
}

void DevServer::transactions_(const httplib::Request &req, httplib::Response &res)
{
    std::optional<Account> account;
    std::optional<Json> body;
    if (!accountAndBody_(req, res, account, body))
        return;
    // A missing key, a value that is not a string and a date that does not parse all become
    // nullopt, so one check below covers every bad form of both bounds.
    const auto readTime = [&](const char *key) -> std::optional<TimePoint> {
        const auto it = body->find(key);
        if (it == body->end() || !it->is_string())
            return std::nullopt;
        return parseIso(it->get<std::string>());
    };
    const auto since = readTime("since");
    const auto till = readTime("till");
    if (!since || !till) {
        sendError(res, 400, "bad_request", "since and till must be ISO 8601 date-times");
        return;
    }
    // "comment" is present in each row, as null when there is none, while the model and token
    // fields appear only when the entry has them. A client must treat those three as optional.
    Json data = Json::array();
    for (const auto &entry : store_.ledger(account->uid, *since, *till)) {
        Json row = Json::object();
        row["uid"] = entry.uid;
        row["type"] = entry.type;
        row["amount"] = roubles(entry.amountKopecks);
        row["currency"] = "RUB";
        row["created_at"] = entry.createdAt;
        row["comment"] = entry.comment ? Json(*entry.comment) : Json(nullptr);
        // What a chat charge paid for, where it was recorded.
        if (entry.model)
            row["model"] = *entry.model;
        if (entry.inputTokens)
            row["input_tokens"] = *entry.inputTokens;
        if (entry.outputTokens)
            row["output_tokens"] = *entry.outputTokens;
        data.push_back(std::move(row));
    }
    sendJson(res, 200, Json{{"data", std::move(data)}});
}

// Registers an order and returns what a payment link needs; nothing is credited here. The money is
// added when payPage_ passes the order's uid and the sum to the store.
void DevServer::createPayOrder_(const httplib::Request &req, httplib::Response &res)
{
    std::optional<Account> account;
    std::optional<Json> body;
    if (!accountAndBody_(req, res, account, body))
        return;
    const auto amount = body->find("amount");
    // The check below works on rounded kopecks, so 0.004 roubles becomes 0 and is refused although
    // the number itself is above zero.
    const auto kopecks = amount != body->end() && amount->is_number() ? kopecksOf(amount->get<double>())
                                                                       : std::nullopt;
    // A top-up can only add money: a zero or negative order would be a debit
    // that nobody asked for.
    if (!kopecks || *kopecks <= 0 || *kopecks > kMaxTopUpKopecks) {
        sendError(res, 400, "invalid_amount", "amount must be a number of roubles from 0.01 to 1000000.0");
        return;
    }
    const auto gatewayMember = body->find("gateway");
    const std::string gateway =
        gatewayMember != body->end() && gatewayMember->is_string() ? gatewayMember->get<std::string>() : "";
    if (gateway != "onpay") {
        sendError(res, 400, "unknown_gateway", "the only payment gateway is onpay");
        return;
    }
    // The platform is optional: a missing or non-string value becomes an empty string, while the
    // gateway, read in the same way, must then equal the one accepted name.
    const std::string platform = body->contains("platform") && (*body)["platform"].is_string()
                                     ? (*body)["platform"].get<std::string>()
                                     : std::string();
    const PayOrder order = store_.createOrder(*account, *kopecks, gateway, platform, nowUtc());
    Json answer = Json::object();
    answer["uid"] = order.uid;
    answer["user_email"] = order.email;
    answer["amount"] = roubles(order.amountKopecks);
    answer["sign"] = order.sign;
    sendJson(res, 200, answer);
}

// Checks run from cheap to binding: service key, state of the account, shape of the body, model,
// then startChat, which reserves the money. Up to there every refusal is an ordinary status and
// JSON body. After it the status is 200, the handler installs a provider and returns, and httplib
// calls that provider to stream. What the provider needs must therefore be captured by value or
// through shared pointers, not by reference to locals.
void DevServer::chat_(const httplib::Request &req, httplib::Response &res)
{
    if (!req.has_header("api_key")) {
        sendError(res, 401, "unauthorized", "the api_key header is missing");
        return;
    }
    // The key is looked up by its digest; an account id, or anything else
    // that is not a key this back-end issued, opens nothing.
    const auto owner = store_.accountByServiceKey(req.get_header_value("api_key"));
    if (!owner) {
        sendError(res, 401, "unauthorized", "the api_key is not a service key of this back-end");
        return;
    }
    const std::string uid = *owner;
    // Asked every time (the answer is remembered briefly): an account that
    // was disabled or deleted loses the chat with everything else.
    const TokenVerdict verdict = tokens_.knownUser(uid);
    if (verdict.kind == TokenVerdict::Kind::Unavailable) {
        sendError(res, 502, "auth_unavailable", verdict.reason);
        return;
    }
    if (verdict.kind != TokenVerdict::Kind::Valid || verdict.user.uid != uid) {
        sendError(res, 401, "unauthorized", "the api_key is not a service key of this back-end");
        return;
    }

    const auto body = objectBody_(req, res);
    if (!body)
        return;
    const auto data = body->find("data");
    // Each test relies on the one before it, because the iterator may be read only when it is not
    // the end. An empty messages array passes.
    bool wellFormed = data != body->end() && data->is_object() && data->contains("messages") &&
                      (*data)["messages"].is_array();
    if (wellFormed) {
        for (const auto &message : (*data)["messages"]) {
            // The && chain keeps wellFormed false once a message has failed, and the later
            // messages are then not inspected.
            wellFormed = wellFormed && message.is_object() && message.contains("role") && message["role"].is_string() &&
                         message.contains("content") && message["content"].is_string();
        }
    }
    if (!wellFormed) {
        sendError(res, 400, "bad_request",
                  "the body must be {\"data\":{\"messages\":[{\"role\",\"content\"}..],..},\"model\":..}");
        return;
    }
    // A max_tokens that is not an integer, such as "400" or 400.0, is ignored as if it had not
    // been sent, and the defaults further down apply.
    std::optional<std::int64_t> askedTokens;
    if (data->contains("max_tokens") && (*data)["max_tokens"].is_number_integer())
        askedTokens = (*data)["max_tokens"].get<std::int64_t>();
    const auto modelMember = body->find("model");
    const std::string requested =
        modelMember != body->end() && modelMember->is_string() ? modelMember->get<std::string>() : std::string();

    // Takes kopecks. The held part is mentioned only when there is one: it explains a refusal at a
    // balance that looks sufficient, because other replies still being written have reserved part
    // of it.
    const auto refuseMoney = [&](std::int64_t balance, std::int64_t held) {
        Json error = Json::object();
        error["error"] = "insufficient_funds";
        std::string message = "Недостаточно средств: на балансе " + floatText(roubles(balance)) + " RUB";
        if (held > 0)
            message += ", из них " + floatText(roubles(held)) + " RUB ждут ответов, которые ещё пишутся";
        error["message"] = message + ", пополните баланс";
        error["balance"] = roubles(balance);
        sendJson(res, 402, error);
    };
    const auto refuseModel = [&](const std::vector<std::string> &models) {
        Json error = Json::object();
        error["error"] = "model_not_in_plan";
        std::string list;
        for (const auto &m : models)
            list += (list.empty() ? "" : ", ") + m;
        error["message"] = "The model \"" + requested + "\" is not included in your rate plan" +
                           (list.empty() ? std::string(".") : "; the plan includes: " + list + ".");
        error["models"] = models;
        sendJson(res, 403, error);
    };
    // Writes the answer for each refusal and nothing for Open, so callers test for Open first and
    // return right after this call.
    const auto refuse = [&](const ChatStart &start) {
        switch (start.access) {
        case ChatAccess::Open:
            break;
        case ChatAccess::UnknownAccount:
            sendError(res, 401, "unauthorized", "the account is gone");
            break;
        case ChatAccess::PlanExpired:
            sendError(res, 402, "subscription_expired",
                      "Подписка на тариф закончилась: оформите её снова на странице «Баланс»");
            break;
        case ChatAccess::ModelNotInPlan:
            refuseModel(start.planModels);
            break;
        case ChatAccess::NoMoney:
            refuseMoney(start.balanceKopecks, start.heldKopecks);
            break;
        }
    };

    // A paid service: no running plan, no model of the plan or no money, no
    // reply. Refused before the status line, so the client sees a failed
    // request with its status. The model is looked up first only to size
    // the estimate; startChat decides, under the store's lock.
    const auto plan = store_.accountPlan(uid);
    // Points into plan, which lives until the handler returns. The stream providers run later and
    // so must not capture it.
    const Model *model = nullptr;
    if (plan) {
        for (const auto &m : plan->models) {
            // The loop goes on after a match, but the !model test keeps the first one.
            if (m.gptUid == requested && !model)
                model = &m;
        }
    }
    if (!model) {
        // Asked only for the refusal's reason: an ended plan comes first.
        const ChatStart start = store_.startChat(uid, requested, 0, 0, nowUtc());
        if (start.access != ChatAccess::Open) {
            refuse(start);
            return;
        }
        // The plan changed in between and now has the model: ask again.
        store_.releaseChat(start.hold);
        std::vector<std::string> models;
        if (plan) {
            for (const auto &m : plan->models)
                models.push_back(m.gptUid);
        }
        refuseModel(models);
        return;
    }

    // Counts the content of every message whatever its role, since the whole conversation is the
    // model's input.
    std::int64_t inputTokens = 0;
    for (const auto &message : (*data)["messages"])
        inputTokens += estimateTokens(message["content"].get_ref<const std::string &>());

    // What is held while the reply streams: the offline reply is known in
    // full before its first word; an upstream reply may run to the tokens
    // asked for, within the model's own limit.
    const bool upstream = options_.upstream.has_value();
    std::shared_ptr<const std::vector<ChatUpdate>> updates;
    std::int64_t outputEstimate = 0;
    if (upstream) {
        // A model without a positive limit is treated as limited to 4096. The request is then kept
        // between 1 and the cap: with a cap of 4096, asking for 10000 holds 4096, asking for -5
        // holds 1, and not asking holds the full cap.
        const std::int64_t cap = model->maxTokens > 0 ? model->maxTokens : 4096;
        outputEstimate = std::clamp<std::int64_t>(askedTokens.value_or(cap), 1, cap);
    } else {
        updates = std::make_shared<const std::vector<ChatUpdate>>(
            offlineReply((*data)["messages"], askedTokens.value_or(400), model->name, model->gptUid));
        // The placeholder is left out here just as HeldReply leaves it out, and both sides use
        // estimateTokens, so the hold and the later charge are measured in the same way.
        outputEstimate = estimateTokens(paidText(*updates, updates->size()));
    }
    // The binding decision. Once it returns Open, the hold has to be closed on every path, so it
    // goes straight into a HeldReply.
    const ChatStart start = store_.startChat(uid, requested, inputTokens, outputEstimate, nowUtc());
    if (start.access != ChatAccess::Open) {
        refuse(start);
        return;
    }
    // Shared because the provider is stored in a copyable function object. When its last copy is
    // destroyed without the reply having been closed, the destructor settles it.
    auto reply = std::make_shared<HeldReply>(store_, start.hold);

    // Taken only after access was granted, so a refused chat does not ask for a stream fault and
    // leaves it for a later request.
    const auto fault = faults_.take({FaultKind::Stall, FaultKind::CutMidObject, FaultKind::BadUtf8,
                                     FaultKind::NonJsonPiece, FaultKind::SplitAfterInnerBrace, FaultKind::HugeReply,
                                     FaultKind::HugeObject});
    // A reply reshaped by a test fault is a test's prop: it holds nothing
    // and is never charged.
    if (fault)
        reply->release();
    res.status = 200;
    // A stream fault sends even a server with an upstream down the offline path below, because the
    // faults work on a planned list of pieces.
    if (upstream && !fault) {
        // The body is a local of the handler and is gone when the provider runs, so the provider
        // gets a copy of its own.
        auto request = std::make_shared<Json>(*body);
        res.set_chunked_content_provider(
            "text/event-stream", [this, request, reply](size_t, httplib::DataSink &sink) {
                // The provider runs after the handler has returned, outside
                // httplib's exception guard: nothing may escape from here.
                try {
                    bool failed = false;
                    const bool stayed =
                        streamFromUpstream(*options_.upstream, *request, [&](const ChatUpdate &update) {
                            // Remembers an error for the whole stream: one error update marks the
                            // reply as failed even if other updates follow it.
                            failed = failed || update.type == "error";
                            const std::string bytes = updateObject(update) + std::string(kSeparator);
                            // A failed write returns before sent, so an update that could not be
                            // written is not counted. Error updates go out to the client but are
                            // left out of the text to be charged.
                            if (!sink.write(bytes.data(), bytes.size()))
                                return false;
                            if (update.type != "error")
                                reply->sent(update);
                            return true;
                        });
                    // An upstream failure is the service's, not the person's:
                    // not charged. A person who leaves pays for what was sent.
                    // Settled before the closing chunk, so a reading of the
                    // balance that follows the reply's end already sees it.
                    if (stayed && failed)
                        reply->release();
                    else
                        reply->settle();
                    // done writes the closing chunk, so it is called only while the reader is
                    // still there. Returning false tells httplib to drop the connection.
                    if (stayed)
                        sink.done();
                    return stayed;
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "upstream stream failed: %s\n", e.what());
                    return false;
                }
            });
        return;
    }
    // Empty only when an upstream is configured and a stream fault was taken; otherwise the reply
    // built for the estimate is used again, so the text sent is the text that was measured.
    if (!updates)
        updates = std::make_shared<const std::vector<ChatUpdate>>(
            offlineReply((*data)["messages"], askedTokens.value_or(400), model->name, model->gptUid));
    auto pieces = std::make_shared<std::vector<StreamPiece>>(planStream(*updates, options_.chatPaceMs, fault));
    // Without a fault, piece i carries update i.
    const bool paired = !fault;
    res.set_chunked_content_provider(
        "text/event-stream", [this, pieces, updates, reply, paired](size_t, httplib::DataSink &sink) {
            try {
                for (std::size_t i = 0; i < pieces->size(); ++i) {
                    const StreamPiece &piece = (*pieces)[i];
                    // What was sent is paid for when the person leaves, so
                    // the charge is settled before the stream gives up.
                    if (!pause_(piece.pauseBeforeMs) || !sink.write(piece.bytes.data(), piece.bytes.size())) {
                        reply->settle();
                        return false;
                    }
                    // Runs only after the write succeeded. Under a fault the pieces may no longer
                    // match the updates in number, so i must not be used as an index into them;
                    // the hold is already released then, and nothing needs counting.
                    if (paired)
                        reply->sent((*updates)[i]);
                    // Returning false drops the connection without the closing chunk.
                    if (piece.cutAfter)
                        return false;
                }
                // Charged before the closing chunk: a reading of the balance
                // that follows the reply's end already sees the charge.
                reply->settle();
                sink.done();
                return true;
            } catch (const std::exception &e) {
                // The exception stops here and the connection is dropped. If settle had not yet
                // run, the destructor of reply does it when the provider is destroyed.
                std::fprintf(stderr, "chat stream failed: %s\n", e.what());
                return false;
            }
        });
}

// Exchanges a signed assertion for an access token. Both form values are decoded first, so a
// percent-encoded grant_type compares equal. Every refusal is a 400 with the code invalid_grant,
// and only the description tells the cases apart.
void DevServer::oauthToken_(const httplib::Request &req, httplib::Response &res)
{
    const auto refuse = [&](const std::string &why) {
        Json body = Json::object();
        body["error"] = "invalid_grant";
        body["error_description"] = why;
        sendJson(res, 400, body);
    };
    if (formValue(req.body, "grant_type").value_or("") != "urn:ietf:params:oauth:grant-type:jwt-bearer")
        return refuse("grant_type must be urn:ietf:params:oauth:grant-type:jwt-bearer");
    const auto assertion = formValue(req.body, "assertion");
    if (!assertion || assertion->empty())
        return refuse("the assertion is missing");
    if (!assertions_)
        return refuse("this token endpoint was started without a service-account public key");

    AssertionRules rules;
    const std::string port = std::to_string(httpPort_.load());
    // Fixed names of this endpoint only: a Host header is the caller's to
    // choose, so it can never widen what an assertion may be addressed to.
    rules.audiences = {"http://127.0.0.1:" + port + "/oauth2/token", "http://localhost:" + port + "/oauth2/token"};
    rules.loopbackAudiencePath = "/oauth2/token";
    rules.issuer = options_.oauthIssuer;
    // Whole seconds since the Unix epoch, the unit in which JWT time claims are written.
    rules.now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const AssertionCheck check = assertions_->verify(*assertion, rules);
    if (!check.ok)
        return refuse(check.reason);

    Json body = Json::object();
    // 32 random bytes make 64 hex digits after the prefix. The token is new for each request, and
    // this handler keeps no record of it.
    body["access_token"] = "ya29.local." + randomHex(32);
    body["token_type"] = "Bearer";
    body["expires_in"] = 3600;
    sendJson(res, 200, body);
}

// Pays an order from the parameters of a link and shows the result as a page. The store compares
// the sum and address with the order and reports the outcome. Query values are the caller's text,
// so they go through htmlEscape before they enter the markup.
void DevServer::payPage_(const httplib::Request &req, httplib::Response &res)
{
    const auto param = [&](const char *key) { return req.has_param(key) ? req.get_param_value(key) : std::string(); };
    const std::string orderUid = param("pay_for");
    const std::string email = param("user_email");
    const std::string currency = param("currency");
    // A missing parameter reads as an empty string, which parseDecimal refuses, so an absent price
    // and an unreadable one end in the same 400. A missing currency is accepted, but one that is
    // given must be RUB.
    const auto price = parseDecimal(param("price"));
    const auto kopecks = price ? kopecksOf(*price) : std::nullopt;
    const auto fail = [&](int status, const std::string &text) {
        res.status = status;
        res.set_content(page("Оплата не прошла", "<h1>Оплата не прошла</h1><p>" + htmlEscape(text) + "</p>"),
                        "text/html; charset=utf-8");
    };
    if (orderUid.empty() || !kopecks)
        return fail(400, "В ссылке нет номера заказа (pay_for) или суммы (price).");
    if (!currency.empty() && currency != "RUB")
        return fail(400, "Заказы принимаются только в рублях (RUB).");

    const auto result = store_.payOrder(orderUid, email, *kopecks, nowUtc());
    if (result == PaymentResult::UnknownOrder)
        return fail(404, "Заказ " + orderUid + " не найден.");
    if (result == PaymentResult::Mismatch)
        return fail(400, "Сумма или адрес в ссылке не совпадают с заказом " + orderUid + ".");

    // Read again after the payment, so the amount shown is the stored one and not the figure from
    // the link.
    const auto order = store_.order(orderUid);
    const auto account = store_.account(order->accountUid);
    const std::string amount = floatText(roubles(order->amountKopecks)) + " RUB";
    // The other successful outcome is an order paid earlier. It also answers 200, with a different
    // heading, so reloading the page tells the reader that nothing was charged or credited again.
    const bool credited = result == PaymentResult::Credited;
    std::string body = credited ? "<h1>Оплата прошла</h1><p>На счёт зачислено " + htmlEscape(amount) + ".</p>"
                                : "<h1>Заказ уже оплачен</h1><p>Повторно деньги не списываются и не зачисляются.</p>";
    body += "<dl><dt>Заказ</dt><dd>" + htmlEscape(orderUid) + "</dd><dt>Плательщик</dt><dd>" + htmlEscape(email) +
            "</dd><dt>Сумма</dt><dd>" + htmlEscape(amount) + "</dd>";
    if (req.has_param("note"))
        body += "<dt>Назначение</dt><dd>" + htmlEscape(param("note")) + "</dd>";
    if (account)
        body += "<dt>Баланс</dt><dd>" + htmlEscape(floatText(roubles(account->balanceKopecks))) + " RUB</dd>";
    body += "</dl><p class=\"note\">Это тестовая страница локального стека: настоящих денег здесь нет. "
            "Закройте вкладку и вернитесь в приложение — баланс обновится сам.</p>";
    res.status = 200;
    res.set_content(page(credited ? "Оплата прошла" : "Заказ уже оплачен", body), "text/html; charset=utf-8");
}

// Checks every field before arming, so a refused request leaves the armed faults as they were. The
// answer lists all faults now armed, not only the new one.
void DevServer::armFault_(const httplib::Request &req, httplib::Response &res)
{
    const auto body = objectBody_(req, res);
    if (!body)
        return;
    const auto name = body->find("fault");
    const auto kind = name != body->end() && name->is_string() ? faultKindFromName(name->get<std::string>())
                                                               : std::nullopt;
    if (!kind) {
        sendError(res, 400, "unknown_fault", "fault must name one of the known faults");
        return;
    }
    Fault fault;
    fault.kind = *kind;
    // An explicit null counts as no parameter, which matches the null this endpoint writes for a
    // fault without one. The place that applies the fault then picks its own default, such as 1000
    // ms for a delay.
    if (body->contains("param") && !(*body)["param"].is_null()) {
        if (!(*body)["param"].is_number()) {
            sendError(res, 400, "bad_request", "param must be a number");
            return;
        }
        fault.param = (*body)["param"].get<double>();
    }
    if (body->contains("times")) {
        // Must be a JSON integer, so 2.0 is refused as well as 0. Large counts are cut to
        // 1,000,000 below, which keeps the conversion to int in range.
        if (!(*body)["times"].is_number_integer() || (*body)["times"].get<std::int64_t>() < 1) {
            sendError(res, 400, "bad_request", "times must be a whole number from 1");
            return;
        }
        fault.times = int(std::min<std::int64_t>((*body)["times"].get<std::int64_t>(), 1'000'000));
    }
    faults_.arm(fault);
    Json armed = Json::array();
    for (const auto &f : faults_.armed()) {
        Json item = Json::object();
        item["fault"] = faultName(f.kind);
        item["param"] = f.param ? Json(*f.param) : Json(nullptr);
        item["times"] = f.times;
        armed.push_back(std::move(item));
    }
    sendJson(res, 200, Json{{"armed", std::move(armed)}});
}

void DevServer::lastRequest_(const httplib::Request &, httplib::Response &res)
{
    // Held until the JSON has been written out, because last_ is read in place and a request on
    // another thread may replace it.
    std::lock_guard lock(lastMutex_);
    if (!last_) {
        sendError(res, 404, "no_request", "no wire request has arrived yet");
        return;
    }
    sendJson(res, 200, *last_);
}

// Clears the armed faults and calls forget on the token checker. Accounts, orders and balances in
// the store stay, and so does the last recorded request.
void DevServer::reset_(const httplib::Request &, httplib::Response &res)
{
    faults_.reset();
    tokens_.forget();
    sendJson(res, 200, Json{{"ok", true}});
}

// Puts an account into a chosen state for a test. Only fields present in the body enter the patch,
// and the store is changed in the last line, so a bad field further down means that nothing was
// changed.
void DevServer::stageAccount_(const httplib::Request &req, httplib::Response &res)
{
    const auto body = objectBody_(req, res);
    if (!body)
        return;
    const auto uid = body->find("uid");
    if (uid == body->end() || !uid->is_string() || uid->get<std::string>().empty()) {
        sendError(res, 400, "bad_request", "uid must be a non-empty string");
        return;
    }
    AccountPatch patch;
    // An email that is not a string is passed over, unlike the fields below, where a wrong type is
    // refused.
    if (body->contains("email") && (*body)["email"].is_string())
        patch.email = (*body)["email"].get<std::string>();
    if (body->contains("balance")) {
        // Zero and negative balances are accepted here, unlike in a top-up, so a test can stage an
        // account that has run out of money.
        const auto kopecks =
            (*body)["balance"].is_number() ? kopecksOf((*body)["balance"].get<double>()) : std::nullopt;
        if (!kopecks) {
            sendError(res, 400, "bad_request", "balance must be a number");
            return;
        }
        patch.balanceKopecks = *kopecks;
    }
    if (body->contains("expire_at")) {
        const auto at = (*body)["expire_at"].is_string() ? parseIso((*body)["expire_at"].get<std::string>())
                                                         : std::nullopt;
        if (!at) {
            sendError(res, 400, "bad_request", "expire_at must be an ISO 8601 date-time");
            return;
        }
        // Parsed and written anew, so the stored text has the form isoUtc produces whatever ISO
        // 8601 form the caller used.
        patch.expireAt = isoUtc(*at);
    }
    if (body->contains("rate_id")) {
        if (!(*body)["rate_id"].is_string() || !store_.plan((*body)["rate_id"].get<std::string>())) {
            sendError(res, 400, "bad_request", "rate_id must name a rate plan");
            return;
        }
        patch.rateUid = (*body)["rate_id"].get<std::string>();
    }
    sendJson(res, 200, serviceJson_(store_.patchAccount(uid->get<std::string>(), patch, nowUtc())));
}

} // namespace vesk::devserver
