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
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::devserver {
namespace {

using namespace std::chrono;
using SteadyClock = std::chrono::steady_clock;

class Running {
public:
    explicit Running(ServerOptions options, ConnectionLimits limits = {})
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk-guard-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        options.dbPath = (dir_ / "db.sqlite").string();
        options.authEmulator = "127.0.0.1:1"; // nobody there
        backend_ = std::make_unique<DevServer>(std::move(options));
        http_ = std::make_unique<GuardedServer>(limits);
        backend_->install(*http_);
        port_ = http_->bind_to_any_port("127.0.0.1");
        backend_->setHttpPort(port_);
        thread_ = std::thread([this] { http_->listen_after_bind(); });
        while (!http_->is_running())
            std::this_thread::sleep_for(milliseconds(5));
    }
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
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    std::unique_ptr<DevServer> backend_;
    std::unique_ptr<GuardedServer> http_;
    std::thread thread_;
    int port_ = 0;
};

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

bool sendAll(int sock, std::string_view bytes)
{
    while (!bytes.empty()) {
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
        if (got <= 0) {
            if (closed)
                *closed = true;
            return out;
        }
        out.append(buffer, std::size_t(got));
    }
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
    sendAll(sock, request);
    std::string answer = readAll(sock, wait);
    ::close(sock);
    return answer;
}

int statusOf(const std::string &answer)
{
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
        return 0;
    return std::stoi(answer.substr(9, 3));
}

std::string bodyOf(const std::string &answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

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

ServerOptions withHooks()
{
    ServerOptions options;
    options.testHooks = true;
    return options;
}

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
    for (const Case &c : {Case{"127.0.0.1:" + port, 200}, Case{"localhost:" + port, 200},
                          Case{"evil.example:" + port, 404}, Case{"127.0.0.1", 404},
                          Case{"127.0.0.1:" + port + ".evil.example", 404}, Case{"", 404}})
        EXPECT_EQ(statusOf(exchange(on.port(), request("POST", "/__test/reset", c.host, kHook, "{}"))), c.status)
            << c.host;
}

TEST(DevServerHooks, TheRequestRecordNeverHandsOutACredential)
{
    const Running server{withHooks()};
    const std::string token = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.c2VjcmV0";
    exchange(server.port(), request("POST", "/user/service", server.host(), "user_token: " + token + "\r\n", "{}"));
    std::string record = bodyOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(), kHook)));
    EXPECT_EQ(Json::parse(record)["headers"]["user_token"], credentialMark(token)) << record;
    EXPECT_EQ(record.find(token), std::string::npos);

    exchange(server.port(), request("POST", "/gpts/vesk_gpt_api/chat", server.host(), "api_key: service-key-7\r\n", "{}"));
    record = bodyOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(), kHook)));
    EXPECT_EQ(record.find("service-key-7"), std::string::npos) << record;

    const std::string form = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + token;
    exchange(server.port(), "POST /oauth2/token HTTP/1.1\r\nHost: " + server.host() +
                                "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    record = bodyOf(exchange(server.port(), request("GET", "/__test/requests/last", server.host(), kHook)));
    EXPECT_EQ(Json::parse(record)["body"],
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + credentialMark(token));
}

std::string rs256Assertion(EVP_PKEY *key, const Json &claims)
{
    const std::string input =
        base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    std::size_t size = 0;
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(input.data()), input.size());
    signature.resize(size);
    return input + "." + base64UrlEncode(signature);
}

TEST(DevServerTokenEndpoint, TheAudienceNeverFollowsTheHostHeader)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char *pem = nullptr;
    const long pemSize = BIO_get_mem_data(bio.get(), &pem);
    ServerOptions options;
    options.oauthPublicKeyPem.assign(pem, std::size_t(pemSize));
    const Running server{options};

    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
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
    EXPECT_EQ(exchangeFor("http://" + server.host() + "/oauth2/token", server.host()), 200);
    // An assertion made out to another service must not be taken because the
    // caller named that service in Host.
    EXPECT_EQ(exchangeFor("http://oauth.evil.example/oauth2/token", "oauth.evil.example"), 400);
}

TEST(DevServerHeaders, BytesThatAreNotUtf8AreABadRequest)
{
    const Running server{withHooks()};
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
    EXPECT_TRUE(validUtf8("Привет, 世界 🙂"));
}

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
    for (std::size_t sent = 0; sent < twoMiB.size(); sent += 4096)
        chunked += "1000\r\n" + std::string(4096, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    const int status = statusOf(exchange(server.port(), chunked));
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
            if (!cut[i] && !sendAll(slow[i], "O"))
                cut[i] = true;
        }
        if (!healthAnswered)
            healthAnswered = statusOf(exchange(server.port(), request("GET", "/healthz", server.host()), seconds(2))) == 200;
        std::this_thread::sleep_for(milliseconds(300));
    }
    EXPECT_TRUE(healthAnswered);
    for (std::size_t i = 0; i < slow.size(); ++i) {
        bool closed = false;
        const std::string answer = readAll(slow[i], milliseconds(100), &closed);
        EXPECT_TRUE(cut[i] || closed) << "connection " << i << " was still open after "
                                      << duration_cast<milliseconds>(SteadyClock::now() - started).count() << " ms";
        ::close(slow[i]);
    }
}

TEST(DevServerConnections, OneAddressHoldsOnlySoManyConnections)
{
    ConnectionLimits limits;
    limits.perAddress = 3;
    const Running server{ServerOptions{}, limits};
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

TEST(DevServerIdTokens, WithCertificatesAnUnsignedTokenNeverReachesTheLookUp)
{
    // An emulator-style token for someone: in the emulator's mode it goes on
    // to the account look-up (the emulator is absent here: 502); with
    // certificates configured it is refused on its own.
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const Json claims = {{"iss", "https://securetoken.google.com/demo-vesk"}, {"aud", "demo-vesk"},
                         {"sub", "victim"}, {"user_id", "victim"}, {"auth_time", now - 10},
                         {"iat", now - 10}, {"exp", now + 3000}};
    const std::string forged = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(claims.dump()) + ".";

    const Running emulatorMode{ServerOptions{}};
    EXPECT_EQ(statusOf(exchange(emulatorMode.port(), request("POST", "/user/service", emulatorMode.host(),
                                                             "user_token: " + forged + "\r\n", "{}"))),
              502);

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char *pem = nullptr;
    const long pemSize = BIO_get_mem_data(bio.get(), &pem);
    ServerOptions options;
    options.idTokenCertificatesJson = Json::object({{"k1", std::string(pem, std::size_t(pemSize))}}).dump();
    const Running signedMode{options};
    const std::string answer =
        exchange(signedMode.port(), request("POST", "/user/service", signedMode.host(), "user_token: " + forged + "\r\n", "{}"));
    EXPECT_EQ(statusOf(answer), 401);
    EXPECT_EQ(Json::parse(bodyOf(answer))["error"], "unauthorized");
}

} // namespace
} // namespace vesk::devserver
