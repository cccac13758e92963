#pragma once
// The routes of the local back-end: the account and billing endpoints, the
// chat endpoint, the OAuth token endpoint, the payment page and the test hooks.

#include "devserver/faults.h"
#include "devserver/jwt_check.h"
#include "devserver/store.h"
#include "devserver/token_check.h"
#include "devserver/upstream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace vesk::devserver {

struct ServerOptions {
    std::string dbPath;
    // The secret the service keys are derived under; empty: DB.key-secret.
    std::string keySecretPath;
    std::string authEmulator = "127.0.0.1:9099";
    std::string project = "demo-vesk";
    std::string oauthPublicKeyPem; // empty: the token endpoint refuses every grant
    std::string oauthIssuer;       // empty: any non-empty "iss" is taken
    int chatPaceMs = 40;
    std::optional<UpstreamConfig> upstream;
    // The /__test/ hooks exist only when this is set (and answer only
    // loopback callers that name this server in Host).
    bool testHooks = false;
    // {"key id": "PEM certificate", ..}: ID tokens must be signed by one of
    // them. Empty: the Auth emulator's unsigned tokens, claims checked only.
    std::string idTokenCertificatesJson;
    // How long an account look-up in the Auth emulator is remembered.
    std::chrono::milliseconds accountCacheFor{5000};
};

class DevServer {
public:
    explicit DevServer(ServerOptions options);
    ~DevServer();

    // Every route, for the plain-HTTP listener.
    void install(httplib::Server &server);
    // Only the payment page, for the TLS listener.
    void installPaymentPage(httplib::Server &server);

    // The port the plain listener got; the token endpoint's URL depends on it.
    void setHttpPort(int port) { httpPort_ = port; }
    // Wakes every streaming pause so the listeners can stop at once.
    void shutdown();

    // True when any local process can forge an accepted ID token.
    bool acceptsUnsignedTokens() const { return tokens_.unsignedTokens(); }

private:
    using Handler = void (DevServer::*)(const httplib::Request &, httplib::Response &);

    void wire_(const httplib::Request &req, httplib::Response &res, Handler handler, bool chat);
    void record_(const httplib::Request &req);
    std::optional<Account> authenticate_(const httplib::Request &req, httplib::Response &res);
    std::optional<Json> objectBody_(const httplib::Request &req, httplib::Response &res);
    // Both checks of an account call; false when an error answer was sent.
    bool accountAndBody_(const httplib::Request &req, httplib::Response &res, std::optional<Account> &account,
                         std::optional<Json> &body);
    bool pause_(int ms);
    // A test hook answers only a loopback caller that names this server.
    bool hookCallerAllowed_(const httplib::Request &req) const;

    void userService_(const httplib::Request &req, httplib::Response &res);
    void rates_(const httplib::Request &req, httplib::Response &res);
    void subscribe_(const httplib::Request &req, httplib::Response &res);
    void transactions_(const httplib::Request &req, httplib::Response &res);
    void createPayOrder_(const httplib::Request &req, httplib::Response &res);
    void chat_(const httplib::Request &req, httplib::Response &res);
    void oauthToken_(const httplib::Request &req, httplib::Response &res);
    void payPage_(const httplib::Request &req, httplib::Response &res);
    void armFault_(const httplib::Request &req, httplib::Response &res);
    void lastRequest_(const httplib::Request &req, httplib::Response &res);
    void reset_(const httplib::Request &req, httplib::Response &res);
    void stageAccount_(const httplib::Request &req, httplib::Response &res);

    Json serviceJson_(const Account &account);

    ServerOptions options_;
    Store store_;
    TokenChecker tokens_;
    std::unique_ptr<AssertionVerifier> assertions_;
    FaultBoard faults_;
    std::atomic<int> httpPort_{0};

    std::mutex lastMutex_;
    std::optional<Json> last_;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

// Every test hook request must carry this header (any value): a browser
// sends no custom header to another site without a preflight, which this
// server never grants.
inline constexpr const char *kTestHookHeader = "X-Vesk-Test-Hook";

// Why a request that reached a test hook is refused as one a web page could
// have sent; nothing when it is a tool's own request.
std::optional<std::string> hookRequestRefusal(const httplib::Request &req);

// application/x-www-form-urlencoded: "+" is a space, %XX a byte.
std::optional<std::string> formValue(std::string_view body, std::string_view key);
std::string htmlEscape(std::string_view text);

// What the request record shows in place of a credential: enough to tell
// which one was sent, never the credential itself.
std::string credentialMark(std::string_view credential);

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points above U+10FFFF.
bool validUtf8(std::string_view text);

} // namespace vesk::devserver
