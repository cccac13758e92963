// The devserver's listener in this process, over real loopback sockets:
// callers that trickle or flood, bodies beyond the cap however framed,
// header bytes that are not text, and the gate of the test hooks. The Auth
// emulator is absent on purpose: nothing here may need it.

#include "devserver/dev_server.h"
#include "devserver/guarded_server.h"
#include "devserver/jwt_check.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::devserver {
namespace {

using namespace std::chrono;
using SteadyClock = std::chrono::steady_clock;

// Starts a complete DevServer behind a GuardedServer on a free loopback port, with a database
// directory of its own, and takes it all down when the test's scope ends. Tests talk to it through
// plain sockets, so what they see is what any client would get on the wire.
class Running {
public:
    // Overwrites two of the caller's options, the database path and the emulator address; the rest
    // pass through untouched. Returns only once the listener is running, so a test may connect at
    // once.
    explicit Running(ServerOptions options, ConnectionLimits limits = {})
    {
        // The pid keeps parallel test processes apart and the counter keeps servers within one
        // process apart; some tests start two, as with off and on in the first hook test, and a
        // shared database would mix their state.
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk-guard-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        options.dbPath = (dir_ / "db.sqlite").string();
        options.authEmulator = "127.0.0.1:1"; // nobody there
        backend_ = std::make_unique<DevServer>(std::move(options));
        http_ = std::make_unique<GuardedServer>(limits);
        backend_->install(*http_);
        // Binding is split from listening so that the port is known, and handed to the backend,
        // before the thread can serve its first request.
        port_ = http_->bind_to_any_port("127.0.0.1");
        backend_->setHttpPort(port_);
        thread_ = std::thread([this] { http_->listen_after_bind(); });
        // Without this wait a short test could reach the destructor, and call stop(), before the
        // listening thread had got going.
        while (!http_->is_running())
            std::this_thread::sleep_for(milliseconds(5));
    }
    // The thread must be joined before the members go, since destroying a joinable std::thread
    // ends the process. The directory is removed after the join, when the listener no longer
    // serves requests.
    ~Running()
    {
        backend_->shutdown();
        http_->stop();
        thread_.join();
        std::filesystem::remove_all(dir_);
    }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    // Shared by all instances, so each new server in the process takes the next number for its
    // directory name.
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    std::unique_ptr<DevServer> backend_;
    // Declared after backend_ and so destroyed before it: the server holding the installed
    // handlers goes first, then the backend that installed them.
    std::unique_ptr<GuardedServer> http_;
    std::thread thread_;
    int port_ = 0;
};

// Opens a blocking loopback connection. The caller owns the descriptor and must close it; -1 means
// the connection failed and nothing is left open.
int connectTo(int port)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// Loops because send() may take only part of the bytes. False means that the connection failed
// part way, which the slow-caller tests read as having been cut off; empty input gives true
// without touching the socket.
bool sendAll(int sock, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return. A
        // SIGPIPE would otherwise kill the whole test process, and several tests provoke exactly
        // such a close.
        const ssize_t sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// Everything the server sends until it closes, or until `wait` has passed.
std::string readAll(int sock, milliseconds wait, bool *closed = nullptr)
{
    std::string out;
    // The deadline is fixed once, so a server that keeps sending small pieces cannot stretch the
    // wait: each poll gets only the time that is left.
    const auto until = SteadyClock::now() + wait;
    for (;;) {
        const auto left = duration_cast<milliseconds>(until - SteadyClock::now()).count();
        if (left <= 0)
            break;
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char buffer[65536];
        const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed, and what arrived earlier is still returned.
        if (got <= 0) {
            if (closed)
                *closed = true;
            return out;
        }
        out.append(buffer, std::size_t(got));
    }
    // Reached when time ran out or poll() failed: the connection was not seen to close, so the
    // caller is told it is still open.
    if (closed)
        *closed = false;
    return out;
}

// One request on a fresh connection that the server is asked to close.
std::string exchange(int port, const std::string &request, milliseconds wait = seconds(10))
{
    const int sock = connectTo(port);
    if (sock < 0)
        return {};
    // The result is not looked at, because the server may refuse a request and close before it has
    // taken the whole body; the answer can still be there to read.
    sendAll(sock, request);
    std::string answer = readAll(sock, wait);
    ::close(sock);
    return answer;
}

// "HTTP/1.1 " is 9 characters long, so the code sits at positions 9 to 11 and an answer needs at
// least 12. Anything shorter or different gives 0, a value no test expects. With several answers
// in the text, only the first is looked at.
int statusOf(const std::string &answer)
{
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
        return 0;
    return std::stoi(answer.substr(9, 3));
}

// Takes everything after the first blank line as it came off the wire; transfer coding is not
// undone. Without a blank line the body is empty.
std::string bodyOf(const std::string &answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Builds the raw text so that tests can send a Host or header bytes that a client library might
// refuse. Each line in `headers` must bring its own \r\n. Only a POST announces a length, and its
// content type is fixed to JSON, so tests needing another type write out their request by hand.
std::string request(const std::string &method, const std::string &path, const std::string &host,
                    const std::string &headers = {}, const std::string &body = {})
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers;
    if (method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// What a tool adds to reach a test hook (never a web page).
const std::string kHook = std::string(kTestHookHeader) + ": 1\r\n";

// Hooks are off in a default ServerOptions, as the first hook test shows, so any test that uses
// /__test/ paths starts from here.
ServerOptions withHooks()
{
    ServerOptions options;
    options.testHooks = true;
    return options;
}

// A refused hook answers 404, as if the path did not exist. The hook header is sent in every
// request here, so only the switch and the Host value decide the outcome.
TEST(DevServerHooks, AnswerOnlyWhenSwitchedOnAndAddressedByLoopbackName)
{
    const Running off{ServerOptions{}};
    EXPECT_EQ(statusOf(exchange(off.port(), request("POST", "/__test/reset", off.host(), kHook, "{}"))), 404);
    EXPECT_EQ(statusOf(exchange(off.port(), request("GET", "/__test/requests/last", off.host(), kHook))), 404);

    const Running on{withHooks()};
    const std::string port = std::to_string(on.port());
    struct Case {
        std::string host;
        int status;
    };
    // The Host must match in full, name and port: a right name without a port fails, and so does a
    // right prefix with more text behind it, or an empty value.
    for (const Case &c : {Case{"127.0.0.1:" + port, 200}, Case{"localhost:" + port, 200},
                          Case{"evil.example:" + port, 404}, Case{"127.0.0.1", 404},
                          Case{"127.0.0.1:" + port + ".evil.example", 404}, Case{"", 404}})
        EXPECT_EQ(statusOf(exchange(on.port(), request("POST", "/__test/reset", c.host, kHook, "{}"))), c.status)
            << c.host;
}

// Sends a credential in three places, two headers and a form field, and reads the record back
// after each. Calls to the hooks are not recorded themselves, so "last" is still the request sent
// just before.
TEST(DevServerHooks, TheRequestRecordNeverHandsOutACredential)
{
    const Running server{withHooks()};
    const std::string token = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.c2VjcmV0";
    exchange(server.port(), request("POST", "/user/service", server.host(), "user_token: " + token + "\r\n", "{}"));
    std::string record = bodyOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(), kHook)));
    // The mark is computed from the token, so the record can still show which credential was sent
    // without containing its text.
    EXPECT_EQ(Json::parse(record)["headers"]["user_token"], credentialMark(token)) << record;
    EXPECT_EQ(record.find(token), std::string::npos);

    exchange(server.port(), request("POST", "/gpts/vesk_gpt_api/chat", server.host(), "api_key: service-key-7\r\n", "{}"));
    record = bodyOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(), kHook)));
    EXPECT_EQ(record.find("service-key-7"), std::string::npos) << record;

    const std::string form = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + token;
    // Written out by hand because request() always labels a POST as JSON, while this endpoint
    // takes a form. Only the assertion's value is replaced in the record; the grant type must come
    // back unchanged, still percent-encoded.
    exchange(server.port(), "POST /oauth2/token HTTP/1.1\r\nHost: " + server.host() +
                                "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    record = bodyOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(), kHook)));
    EXPECT_EQ(Json::parse(record)["body"],
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + credentialMark(token));
}

// Makes a signed JWT: header and claims are base64url-encoded and joined by a dot, that text is
// signed with RSA and SHA-256, and the encoded signature is added after a second dot. The key is
// borrowed and stays with the caller.
std::string rs256Assertion(EVP_PKEY *key, const Json &claims)
{
    const std::string input =
        base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    std::size_t size = 0;
    // With no output buffer this call only reports the largest size a signature can have. The
    // second call writes it and sets the true size, to which the string is then cut.
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(input.data()), input.size());
    signature.resize(size);
    return input + "." + base64UrlEncode(signature);
}

// The server holds the public half of a key made here, so both assertions carry a valid signature
// and the same times. Only the audience and the Host differ, which leaves the audience check as
// the reason for the refusal.
TEST(DevServerTokenEndpoint, TheAudienceNeverFollowsTheHostHeader)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char *pem = nullptr;
    // The pointer leads into memory the BIO owns, so the text is copied into the options while the
    // BIO is alive.
    const long pemSize = BIO_get_mem_data(bio.get(), &pem);
    ServerOptions options;
    options.oauthPublicKeyPem.assign(pem, std::size_t(pemSize));
    const Running server{options};

    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // Takes audience and Host separately, so a test can make them agree with each other and still
    // disagree with the server's own address.
    const auto exchangeFor = [&](const std::string &audience, const std::string &host) {
        const Json claims = {{"iss", "sa@demo-vesk.iam.gserviceaccount.com"}, {"scope", "cloud-platform"},
                             {"aud", audience}, {"iat", now}, {"exp", now + 600}};
        const std::string form = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" +
                                 rs256Assertion(key.get(), claims);
        return statusOf(exchange(server.port(), "POST /oauth2/token HTTP/1.1\r\nHost: " + host +
                                                    "\r\nConnection: close\r\nContent-Type: "
                                                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                                                    std::to_string(form.size()) + "\r\n\r\n" + form));
    };
    // The audience the server accepts includes its port, which is known only after binding; host()
    // supplies it.
    EXPECT_EQ(exchangeFor("http://" + server.host() + "/oauth2/token", server.host()), 200);
    // An assertion made out to another service must not be taken because the
    // caller named that service in Host.
    EXPECT_EQ(exchangeFor("http://oauth.evil.example/oauth2/token", "oauth.evil.example"), 400);
}

// Bad header bytes must be refused before any route looks at its headers. The hook request here
// lacks the hook header, which would otherwise earn a 403, so its 400 shows that the text check
// comes first.
TEST(DevServerHeaders, BytesThatAreNotUtf8AreABadRequest)
{
    const Running server{withHooks()};
    // Each value breaks UTF-8 in another way: bytes that never occur in it, an overlong form, a
    // surrogate, a code point above U+10FFFF, and a sequence that ends too early.
    for (const std::string &bad : {std::string("\xff\xfe"), std::string("ok\xc0\x80"), std::string("\xed\xa0\x80"),
                                  std::string("\xf4\x90\x80\x80"), std::string("\xe2\x82")}) {
        for (const auto &[path, header] : {std::pair{"/gpts/vesk_gpt_api/chat", "api_key"},
                                          std::pair{"/user/service", "user_token"},
                                          std::pair{"/__test/reset", "x-note"}}) {
            const std::string answer =
                exchange(server.port(), request("POST", path, server.host(), std::string(header) + ": " + bad + "\r\n", "{}"));
            EXPECT_EQ(statusOf(answer), 400) << path << " " << header;
            EXPECT_EQ(Json::parse(bodyOf(answer), nullptr, false)["error"], "bad_request") << path;
        }
    }
    // The counterpart: characters of two, three and four bytes must pass, so the check is not
    // simply a ban on everything beyond ASCII.
    EXPECT_TRUE(validUtf8("Привет, 世界 🙂"));
}

// Every case sends the same well-formed chat request, so the key alone decides between 401 and
// 502.
TEST(DevServerServiceKeys, OnlyTheKeyShownInTheRecordGetsPastTheKeyCheck)
{
    const Running server{withHooks()};
    const std::string record = bodyOf(exchange(
        server.port(), request("POST", "/__test/account", server.host(), kHook, R"({"uid":"uid-kira","balance":5.0})")));
    const std::string key = Json::parse(record)["api_key"];
    // rfind with position 0 tests for a prefix. An ASSERT is used because the cases below are
    // built from this key and mean nothing without it.
    ASSERT_EQ(key.rfind("vsk_", 0), 0u) << record;
    const std::string chat = R"({"data":{"messages":[{"role":"user","content":"Hi"}]},"model":"openai/gpt-3.5-turbo"})";
    struct Case {
        const char *name;
        std::string key;
        int status;
    };
    // No Auth emulator is running here: a key that passes is stopped only
    // at the look-up of its user (502), which a refused key never reaches.
    for (const Case &c : {Case{"the account id, as keys once were", "uid-kira", 401},
                          Case{"unknown", "vsk_" + std::string(43, 'A'), 401},
                          Case{"empty", "", 401},
                          Case{"the key with a letter changed", key.substr(0, key.size() - 1) + (key.back() == 'A' ? "B" : "A"), 401},
                          Case{"the record's key", key, 502}}) {
        const std::string answer = exchange(
            server.port(), request("POST", "/gpts/vesk_gpt_api/chat", server.host(), "api_key: " + c.key + "\r\n", chat));
        EXPECT_EQ(statusOf(answer), c.status) << c.name;
        const Json error = Json::parse(bodyOf(answer), nullptr, false);
        EXPECT_EQ(error["error"], c.status == 401 ? "unauthorized" : "auth_unavailable") << c.name;
        // The real key must not be echoed in any answer, including the one where it was accepted.
        EXPECT_EQ(bodyOf(answer).find(key), std::string::npos) << c.name;
    }
}

// The cap is lowered to 1 MiB so that a body of 2 MiB is twice too large. The first two requests
// lack the hook header and still meet the size refusal, so the cap applies before the hook gate.
TEST(DevServerBodies, EveryFramingMeetsTheCapAndNestingIsBounded)
{
    ConnectionLimits limits;
    limits.bodyBytes = 1u << 20;
    const Running server{withHooks(), limits};
    const std::string twoMiB(2u << 20, ' ');

    // Declared length above the cap: refused before it is read.
    EXPECT_EQ(statusOf(exchange(server.port(), request("POST", "/__test/reset", server.host(), {}, twoMiB))), 413);

    // Chunked: small chunks of a body twice the cap.
    std::string chunked = "POST /__test/reset HTTP/1.1\r\nHost: " + server.host() +
                          "\r\nConnection: close\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Hex 1000 is 4096, so the 2 MiB go out as 512 chunks. No single chunk is large; only a
    // running total can notice that the cap is passed.
    for (std::size_t sent = 0; sent < twoMiB.size(); sent += 4096)
        chunked += "1000\r\n" + std::string(4096, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    const int status = statusOf(exchange(server.port(), chunked));
    // The chunked refusal may carry either code. A dropped connection without an answer gives 0
    // and fails.
    EXPECT_TRUE(status == 400 || status == 413) << status;

    // Within the cap but nested past any sensible depth.
    const std::string nested = std::string(600'000, '[');
    EXPECT_EQ(statusOf(exchange(server.port(), request("POST", "/__test/fault", server.host(), kHook, nested))), 400);
    // A date with a fraction of forty thousand digits.
    const std::string date = "2026-12-15T10:41:24." + std::string(40'000, '7') + "Z";
    EXPECT_EQ(statusOf(exchange(server.port(), request("POST", "/__test/account", server.host(), kHook,
                                                       R"({"uid":"u1","expire_at":")" + date + "\"}"))),
              400);
    // And the server is still whole.
    EXPECT_EQ(statusOf(exchange(server.port(), request("GET", "/healthz", server.host()))), 200);
}

// Each case spoils one thing in an otherwise good hook request. A page can send a text/plain POST
// to another origin without a preflight, while a custom header or a JSON type needs one; Origin
// and Sec-Fetch-Site are set by the browser itself, not by page script.
TEST(DevServerHooks, RequestsAWebPageCouldSendChangeNothing)
{
    const Running server{withHooks()};
    // The balance is an unlikely amount, so finding it later would prove that one of the refused
    // requests had taken effect.
    const std::string stage = R"({"uid":"u-page","balance":999999.0})";
    struct Case {
        const char *name;
        std::string headers;
        std::string contentType;
    };
    for (const Case &c : {Case{"a form-like text POST", kHook, "text/plain"},
                          Case{"JSON without the hook header", "", "application/json"},
                          Case{"from a page's origin", kHook + "Origin: http://evil.example\r\n", "application/json"},
                          Case{"from a null origin", kHook + "Origin: null\r\n", "application/json"},
                          Case{"cross-site by fetch metadata", kHook + "Sec-Fetch-Site: cross-site\r\n",
                               "application/json"},
                          Case{"same-site by fetch metadata", kHook + "Sec-Fetch-Site: same-site\r\n",
                               "application/json"}}) {
        const std::string answer = exchange(
            server.port(), "POST /__test/account HTTP/1.1\r\nHost: " + server.host() + "\r\nConnection: close\r\n" +
                               c.headers + "Content-Type: " + c.contentType +
                               "\r\nContent-Length: " + std::to_string(stage.size()) + "\r\n\r\n" + stage);
        EXPECT_EQ(statusOf(answer), 403) << c.name;
    }
    // Nothing was staged: the account is made now, with what a new one has.
    const std::string made =
        bodyOf(exchange(server.port(), request("POST", "/__test/account", server.host(), kHook, R"({"uid":"u-page"})")));
    // The same uid is now created without a balance. Had a refused request staged the account
    // after all, its 999999 would be expected to turn up here.
    EXPECT_NE(Json::parse(made)["balance"], 999999.0) << made;
    // A browser sends "none" when no site started the request, so this value must not be refused.
    // The gate would answer 403 for it; 404 here means the hook ran and had no record to give.
    EXPECT_EQ(statusOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(),
                                                       kHook + "Sec-Fetch-Site: none\r\n"))),
              404) // no wire request yet, but the hook answered
        << "a tool's request is still served";
}

// Each case puts a complete GET for /healthz behind a broken request. Once the server cannot tell
// where a request ends, it must answer with an error, announce the close and close, or those bytes
// would be taken for the next request.
TEST(DevServerFraming, NothingAfterAFramingErrorIsReadAsARequest)
{
    ConnectionLimits limits;
    limits.bodyBytes = 64 * 1024;
    const Running server{withHooks(), limits};
    const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
    const std::string post = "POST /__test/reset HTTP/1.1\r\nHost: " + server.host() + "\r\n" + kHook +
                             "Content-Type: application/json\r\n";
    struct Case {
        const char *name;
        std::string bytes;
    };
    // None of these asks for the connection to be closed, so the close is the server's own
    // decision. In the third, 71,680 spaces pass the cap of 65,536 but not the declared 1,000,000,
    // so the GET lies inside the announced body; in the fourth it is exactly the announced body.
    for (const Case &c : {
             Case{"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" + smuggled},
             Case{"a head with bare line feeds", "POST /__test/reset HTTP/1.1\nHost: " + server.host() +
                                                     "\nContent-Length: 2\n\n{}" + smuggled},
             Case{"a body beyond its declared cap", post + "Content-Length: 1000000\r\n\r\n" +
                                                        std::string(70 * 1024, ' ') + smuggled},
             Case{"a header that is not text", post + "X-Note: \xff\r\nContent-Length: " +
                                                  std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled},
         }) {
        const int sock = connectTo(server.port());
        ASSERT_GE(sock, 0);
        sendAll(sock, c.bytes);
        bool closed = false;
        const std::string answer = readAll(sock, seconds(5), &closed);
        ::close(sock);
        EXPECT_GE(statusOf(answer), 400) << c.name << ": " << answer;
        // The whole answer is searched, not only its first status, because a served GET would show
        // up as a second response behind the error.
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << c.name << ": the smuggled request was served";
        EXPECT_TRUE(closed) << c.name;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    }
    // A request that went well keeps its connection for the next one.
    const int sock = connectTo(server.port());
    // Two good requests in one write, neither asking for a close. The connection stays open
    // afterwards, so the read below ends by its time limit.
    sendAll(sock, smuggled + smuggled);
    const std::string both = readAll(sock, milliseconds(1500));
    ::close(sock);
    // The first and last match differ only if there are two answers. With one they coincide, and
    // with none both are npos, so either way the check fails.
    EXPECT_NE(both.find("HTTP/1.1 200"), both.rfind("HTTP/1.1 200")) << both;
}

// Member count is the only thing wrong here: the body is flat, so depth plays no part, and at
// about 209 kB a refusal for size would have been 413, not 400.
TEST(DevServerBodies, AnObjectWithTooManyMembersIsRefusedWhileRead)
{
    const Running server{withHooks()};
    std::string body = R"({"uid":"u-many")";
    for (int i = 0; i < 20'000; ++i)
        body += ",\"m" + std::to_string(i) + "\":0";
    body += "}";
    const std::string answer = exchange(server.port(), request("POST", "/__test/account", server.host(), kHook, body));
    EXPECT_EQ(statusOf(answer), 400) << bodyOf(answer);
    // The same without the padding is taken.
    EXPECT_EQ(statusOf(exchange(server.port(), request("POST", "/__test/account", server.host(), kHook,
                                                       R"({"uid":"u-many"})"))),
              200);
}

// A byte every 300 ms keeps each connection busy, so a limit on silence alone would not end it;
// the time for the whole head must be bounded. The 20 rounds last six seconds against a limit of
// one.
TEST(DevServerConnections, TricklingCallersAreCutAndHoldNobodyUp)
{
    ConnectionLimits limits;
    limits.headerTime = milliseconds(1000);
    const Running server{ServerOptions{}, limits};
    // More slow callers than the old pool had threads, each sending a byte
    // of its headers every 300 ms.
    std::vector<int> slow;
    for (int i = 0; i < 24; ++i) {
        const int sock = connectTo(server.port());
        ASSERT_GE(sock, 0);
        sendAll(sock, "P");
        slow.push_back(sock);
    }
    const auto started = SteadyClock::now();
    std::vector<bool> cut(slow.size(), false);
    bool healthAnswered = false;
    for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            // A send can still succeed just after the server has closed, so the cut may be noticed
            // a round late. The many rounds leave room for that.
            if (!cut[i] && !sendAll(slow[i], "O"))
                cut[i] = true;
        }
        // One answer is enough, and each try waits two seconds at most, so a listener held up by
        // the slow callers fails the test and does not hang it.
        if (!healthAnswered)
            healthAnswered = statusOf(exchange(server.port(), request("GET", "/healthz", server.host()), seconds(2))) == 200;
        std::this_thread::sleep_for(milliseconds(300));
    }
    EXPECT_TRUE(healthAnswered);
    // A caller counts as cut if a send failed earlier or if the close is seen now.
    for (std::size_t i = 0; i < slow.size(); ++i) {
        bool closed = false;
        const std::string answer = readAll(slow[i], milliseconds(100), &closed);
        EXPECT_TRUE(cut[i] || closed) << "connection " << i << " was still open after "
                                      << duration_cast<milliseconds>(SteadyClock::now() - started).count() << " ms";
        ::close(slow[i]);
    }
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
struct TlsPair {
    // The name has no counter, unlike the one in Running, so only one TlsPair may live in a
    // process at a time: a second would overwrite the files, and the first to go would delete them
    // for both.
    std::filesystem::path dir;
    std::string certificate, privateKey;

    TlsPair()
    {
        dir = std::filesystem::temp_directory_path() / ("vesk-guard-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        certificate = (dir / "cert.pem").string();
        privateKey = (dir / "key.pem").string();
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        // The field counts from zero, so 2 means X.509 version 3, which extensions such as the one
        // below require.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Valid from a minute ago until a day from now, so a small clock difference does not make
        // the certificate "not yet valid".
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME *name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same, so a client can load this one certificate as its own
        // authority.
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        // A client that connects to an IP address looks for it among the alternative names as an
        // IP entry. X509_add_ext stores a copy, so the extension made here is freed separately.
        X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
        // Signing comes last because the signature covers every field set above; a later change
        // would invalidate it.
        X509_sign(cert.get(), key.get(), EVP_sha256());
        std::FILE *out = std::fopen(certificate.c_str(), "w");
        PEM_write_X509(out, cert.get());
        std::fclose(out);
        out = std::fopen(privateKey.c_str(), "w");
        // Written without a passphrase, so the server can load the key without asking for one.
        PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
    }
    ~TlsPair() { std::filesystem::remove_all(dir); }
};

// The payment page's listener over TLS, in this process.
class RunningTls {
public:
    // Works in the same order as Running, but installs only the payment page. The database lies
    // inside the TlsPair's directory, so the pair must be created first and outlive this object.
    RunningTls(const TlsPair &tls, ConnectionLimits limits)
    {
        dir_ = tls.dir / "db";
        std::filesystem::create_directories(dir_);
        ServerOptions options;
        options.dbPath = (dir_ / "db.sqlite").string();
        options.authEmulator = "127.0.0.1:1";
        backend_ = std::make_unique<DevServer>(std::move(options));
        https_ = std::make_unique<GuardedServer>(limits, TlsFiles{tls.certificate, tls.privateKey});
        // Stops a bad certificate or key from showing up only as failed handshakes later. EXPECT
        // is used since gtest's ASSERT macros cannot return from a constructor.
        EXPECT_TRUE(https_->is_valid());
        backend_->installPaymentPage(*https_);
        port_ = https_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { https_->listen_after_bind(); });
        while (!https_->is_running())
            std::this_thread::sleep_for(milliseconds(5));
    }
    // Removes no files: the directory belongs to the TlsPair, whose destructor deletes it with the
    // database inside.
    ~RunningTls()
    {
        backend_->shutdown();
        https_->stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<DevServer> backend_;
    std::unique_ptr<GuardedServer> https_;
    std::thread thread_;
    int port_ = 0;
};

TEST(DevServerConnections, TricklingTlsCallersAreCutAndHoldThePaymentPageUpForNobody)
{
    const TlsPair tls;
    ConnectionLimits limits;
    limits.headerTime = milliseconds(1000);
    const RunningTls server(tls, limits);
    // A key file that cannot be read must show in is_valid() before anything is bound.
    EXPECT_FALSE(GuardedServer(limits, TlsFiles{tls.certificate, "/nonexistent/key.pem"}).is_valid());

    // The client accepts the test's own certificate as its authority, and SSL_VERIFY_PEER makes
    // the handshake fail if the server presents one that does not check out.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    SSL_CTX_load_verify_locations(client.get(), tls.certificate.c_str(), nullptr);
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);

    // Two kinds of slow caller, more of them than the old listener had
    // threads: some trickle their TLS hello, some finish the handshake and
    // then trickle their request head; one byte each every 300 ms.
    struct Slow {
        int sock = -1;
        SSL *ssl = nullptr;
        bool cut = false;
    };
    std::vector<Slow> slow;
    for (int i = 0; i < 24; ++i) {
        Slow s;
        s.sock = connectTo(server.port());
        ASSERT_GE(s.sock, 0);
        // Odd callers finish the handshake and even ones stay raw sockets, 12 of each, so both
        // stages face slow callers at once.
        if (i % 2 == 1) {
            s.ssl = SSL_new(client.get());
            SSL_set_fd(s.ssl, s.sock);
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), "127.0.0.1");
            ASSERT_EQ(SSL_connect(s.ssl), 1) << "handshake " << i;
        }
        // A read below must not hang the test when the server failed to cut.
        const timeval wait{0, 500'000};
        setsockopt(s.sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        slow.push_back(s);
    }
    const std::string hello = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
    // 34 bytes long, so the 20 rounds at one byte each never reach the end of even the request
    // line: no caller ever completes a head.
    const std::string head = "GET /pay/form?price=1.0 HTTP/1.1\r\n";
    bool pageAnswered = false;
    for (int round = 0; round < 20; ++round) {
        for (auto &s : slow) {
            if (s.cut)
                continue;
            const char byte = s.ssl ? head[std::size_t(round) % head.size()] : hello[std::size_t(round) % hello.size()];
            s.cut = s.ssl ? SSL_write(s.ssl, &byte, 1) != 1 : !sendAll(s.sock, std::string_view(&byte, 1));
        }
        if (!pageAnswered) {
            httplib::SSLClient page("127.0.0.1", server.port());
            page.set_ca_cert_path(tls.certificate.c_str());
            page.enable_server_certificate_verification(true);
            page.set_read_timeout(seconds(2));
            page.set_connection_timeout(seconds(2));
            // An unknown order is enough: its 404 comes from the page's handler over a verified
            // connection, which proves that a normal visitor was served.
            const auto res = page.Get("/pay/vesk_local?pay_for=no-such-order&price=1.0&user_email=a%40b.c");
            pageAnswered = res && res->status == 404;
        }
        std::this_thread::sleep_for(milliseconds(300));
    }
    EXPECT_TRUE(pageAnswered) << "the payment page answered nobody while the slow callers trickled";
    for (std::size_t i = 0; i < slow.size(); ++i) {
        bool closed = slow[i].cut;
        if (!closed && slow[i].ssl) {
            char byte = 0;
            closed = SSL_read(slow[i].ssl, &byte, 1) <= 0;
        } else if (!closed) {
            readAll(slow[i].sock, milliseconds(100), &closed);
        }
        EXPECT_TRUE(closed) << "slow TLS caller " << i << " was still served after six seconds";
        // Freeing a null SSL does nothing, which covers the raw callers. SSL_set_fd leaves the
        // descriptor with the caller, so the socket is closed separately in both cases.
        SSL_free(slow[i].ssl);
        ::close(slow[i].sock);
    }
}

// The limit counts connections that are open, not requests made: the fourth is turned away with
// 429, and closing one of the three makes room again.
TEST(DevServerConnections, OneAddressHoldsOnlySoManyConnections)
{
    ConnectionLimits limits;
    limits.perAddress = 3;
    const Running server{ServerOptions{}, limits};
    // Does not ask for a close, so each connection stays open after its answer and goes on holding
    // its place.
    const std::string keepAlive = "GET /healthz HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectTo(server.port()));
        sendAll(held.back(), keepAlive);
        EXPECT_EQ(statusOf(readAll(held.back(), milliseconds(500))), 200);
    }
    EXPECT_EQ(statusOf(exchange(server.port(), request("GET", "/healthz", server.host()))), 429);
    ::close(held.back());
    held.pop_back();
    std::this_thread::sleep_for(milliseconds(300)); // the server notices the close
    EXPECT_EQ(statusOf(exchange(server.port(), request("GET", "/healthz", server.host()))), 200);
    for (const int sock : held)
        ::close(sock);
}

// One and the same unsigned token goes to two servers that differ only in their certificates, so
// the different answers come from that setting.
TEST(DevServerIdTokens, WithCertificatesAnUnsignedTokenNeverReachesTheLookUp)
{
    // An emulator-style token for someone: in the emulator's mode it goes on
    // to the account look-up (the emulator is absent here: 502); with
    // certificates configured it is refused on its own.
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const Json claims = {{"iss", "https://securetoken.google.com/demo-vesk"}, {"aud", "demo-vesk"},
                         {"sub", "victim"}, {"user_id", "victim"}, {"auth_time", now - 10},
                         {"iat", now - 10}, {"exp", now + 3000}};
    // The signature part after the last dot is left empty, as fits a token whose header names no
    // algorithm. The claims are current, so the times give no reason to refuse it.
    const std::string forged = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(claims.dump()) + ".";

    const Running emulatorMode{ServerOptions{}};
    EXPECT_EQ(statusOf(exchange(emulatorMode.port(), request("POST", "/user/service", emulatorMode.host(),
                                                             "user_token: " + forged + "\r\n", "{}"))),
              502);

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    // Only validity, public key and signature are set; no subject or extension is needed, since
    // the certificate serves to carry a key for checking tokens, not to identify a host.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char *pem = nullptr;
    const long pemSize = BIO_get_mem_data(bio.get(), &pem);
    ServerOptions options;
    // The option is a JSON object that maps a key id to a certificate in PEM form. The text is
    // copied out of the BIO's memory here.
    options.idTokenCertificatesJson = Json::object({{"k1", std::string(pem, std::size_t(pemSize))}}).dump();
    const Running signedMode{options};
    const std::string answer =
        exchange(signedMode.port(), request("POST", "/user/service", signedMode.host(), "user_token: " + forged + "\r\n", "{}"));
    // 401 instead of the 502 above shows that the token was refused before the account look-up was
    // tried.
    EXPECT_EQ(statusOf(answer), 401);
    EXPECT_EQ(Json::parse(bodyOf(answer))["error"], "unauthorized");
}

} // namespace
} // namespace vesk::devserver
