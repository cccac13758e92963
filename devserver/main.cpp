// vesk-devserver: the local reference back-end for the local stack and the
// end-to-end tests. Loopback only.

#include "devserver/dev_server.h"
#include "devserver/guarded_server.h"

#include <httplib.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Both listeners bind to this address alone, which keeps them out of reach of other machines.
constexpr const char *kLoopback = "127.0.0.1";

void usage(std::FILE *to)
{
    std::fputs(
        "usage: vesk-devserver --db PATH [options]\n"
        "  --port N                 plain HTTP port (0 picks a free one; default 8787)\n"
        "  --db PATH                SQLite file, made with schema and seed data when missing\n"
        "  --key-secret FILE        secret the chat's service keys are derived under, made (0600)\n"
        "                           when missing (default: the database's path + .key-secret)\n"
        "  --auth-emulator H:P      Firebase Auth emulator (default $FIREBASE_AUTH_EMULATOR_HOST or 127.0.0.1:9099)\n"
        "  --project ID             Firebase project of the ID tokens (default demo-vesk)\n"
        "  --oauth-public-key PEM   public key of the service account, for POST /oauth2/token\n"
        "  --oauth-issuer EMAIL     when given, the assertion's iss must be this address\n"
        "  --tls-port N --tls-cert PEM --tls-key PEM\n"
        "                           HTTPS listener serving only the payment page\n"
        "  --chat-pace-ms N         pause between streamed words of the offline responder (default 40)\n"
        "  --id-token-certs FILE    JSON {key id: PEM certificate} of the sign-in service; ID tokens must\n"
        "                           be RS256-signed by one of them. Without it the Auth emulator's\n"
        "                           unsigned tokens are taken, which anyone on this machine can forge\n"
        "  --account-cache-ms N     how long an account look-up is remembered (default 5000)\n"
        "  --test-hooks             serve /__test/* (fault switches, request record) to loopback callers\n"
        "\n"
        "usage: vesk-devserver --db PATH --account EMAIL (--expire | --balance AMOUNT | --service-key)...\n"
        "  edits the accounts of that e-mail address in the database and exits, without\n"
        "  listening; safe while a devserver serves the same file. --expire ends the plan\n"
        "  a minute ago, --balance sets the balance in roubles (e.g. 0 or -5.5),\n"
        "  --service-key prints each account's chat service key (its record's api_key)\n"
        "env VESK_UPSTREAM_URL, VESK_UPSTREAM_KEY [, VESK_UPSTREAM_MODEL]: answer chat from an\n"
        "OpenAI-compatible chat-completions service instead of the offline responder.\n",
        to);
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened throws, which main reports as a command-line error with exit
    // code 2.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int number(const std::string &option, const std::string &text)
{
    // used must reach the end of the text: stoi reads "12x" as 12 with used at 2, and the length
    // of 3 gives it away. A text stoi throws on, such as "x" or a number beyond int, gets used set
    // to 0 and fails the same test. Negative numbers are refused as well.
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used != text.size() || value < 0)
        throw std::invalid_argument(option + " takes a whole number, not " + text);
    return value;
}

// One line per request: method, path (never the query, never headers or
// bodies: those carry tokens and keys) and status.
void logRequest(const httplib::Request &req, const httplib::Response &res)
{
    std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
}

// httplib listens with a backlog of five (fixed inside Debian's shared
// library), so a burst of new connections, such as a page of chat streams
// opened at once, overflows the accept queue and the kernel drops or resets
// some of them before we ever see them. Listening again on the bound socket
// only raises the queue's length.
constexpr int kListenBacklog = 1024;

// Binds the server to loopback without serving yet and returns the port it got, or a negative
// number on failure; main calls listen_after_bind later.
int bindLoopback(httplib::Server &server, int port)
{
    // The callback notes the socket here, since the second listen below needs it. Shared ownership
    // lets the server keep the callback after this function has returned.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    server.set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    const int bound = port == 0 ? server.bind_to_any_port(kLoopback) : (server.bind_to_port(kLoopback, port) ? port : -1);
    // A failed second listen is only reported: the socket already listens with the shorter queue.
    if (bound >= 0 && *listening != INVALID_SOCKET && ::listen(*listening, kListenBacklog) != 0)
        std::fprintf(stderr, "vesk-devserver: could not lengthen the accept queue of port %d\n", bound);
    return bound;
}

// Settings shared by the plain and the TLS listener: a peer may stall a read for 5 seconds and a
// write for 15, and a request body may take up to 32 MiB.
void tune(httplib::Server &server)
{
    server.set_tcp_nodelay(true); // a streamed word must not wait for the previous ACK
    server.set_read_timeout(5, 0);
    server.set_write_timeout(15, 0);
    server.set_payload_max_length(32u * 1024u * 1024u);
    server.set_logger(logRequest);
}

// The stack's edits of an account (scripts/stack expire / balance): straight
// into the database, which SQLite lets two processes write in turn, so they
// work with the test hooks off and need no secret of a running server.
int editAccounts(const std::string &dbPath, const std::string &secretPath, const std::string &email,
                 const vesk::devserver::AccountPatch &patch, bool printKeys)
{
    using namespace vesk::devserver;
    // A missing file is refused before Store is built, since --db makes a new database when there
    // is none: a mistyped path must not end in a fresh one.
    if (!std::filesystem::exists(dbPath)) {
        std::fprintf(stderr, "vesk-devserver: there is no database at %s (start the stack once)\n", dbPath.c_str());
        return 1;
    }
    Store store(dbPath, secretPath);
    const auto accounts = store.patchAccountsByEmail(email, patch);
    if (accounts.empty()) {
        std::fprintf(stderr,
                     "vesk-devserver: no account has the address %s; one appears when its owner first signs in "
                     "to the app\n",
                     email.c_str());
        return 1;
    }
    // The keys alone on stdout, one a line, for a script to read; the
    // account lines then go to stderr.
    for (const auto &account : accounts) {
        // Kopecks are turned into roubles for display only: 12345 prints as 123.45 and 20000 as
        // 200.0.
        std::fprintf(printKeys ? stderr : stdout, "%s %s: balance %s RUB, plan %s until %s\n", account.uid.c_str(),
                     account.email.c_str(), floatText(double(account.balanceKopecks) / 100.0).c_str(),
                     account.rateUid.c_str(), account.expireAt.c_str());
        if (printKeys)
            std::printf("%s\n", store.serviceKey(account.uid).value_or("").c_str());
    }
    return 0;
}

double roubleAmount(const std::string &text)
{
    double value = 0;
    // from_chars ignores the locale, and result.ptr shows whether the whole text was used. It also
    // reads "inf" and "nan", hence the finite test. The bound of 1e12 keeps the later conversion
    // to kopecks, at most 1e14, well inside a 64-bit integer.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) > 1e12)
        throw std::invalid_argument("--balance takes an amount of roubles, not " + text);
    return value;
}

} // namespace

// Reads the command line, then either edits accounts and exits or runs the server until a stop
// signal. Exit codes are 0 for success, 1 for a failure while working and 2 for a bad command
// line.
int main(int argc, char **argv)
{
    using namespace vesk::devserver;
    ServerOptions options;
    // Read before the arguments so that --auth-emulator wins over the variable. An empty variable
    // counts as unset.
    if (const char *host = std::getenv("FIREBASE_AUTH_EMULATOR_HOST"); host && *host)
        options.authEmulator = host;
    int port = 8787;
    int tlsPort = -1;
    std::string tlsCert, tlsKey;
    std::string editEmail;
    AccountPatch edit;
    bool printKeys = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                usage(stdout);
                return 0;
            }
            // Options without a value are handled above the line that takes the next argument;
            // below it they would swallow the option that follows.
            if (arg == "--test-hooks") {
                options.testHooks = true;
                continue;
            }
            if (arg == "--service-key") {
                printKeys = true;
                continue;
            }
            if (arg == "--expire") {
                edit.expireAt = isoUtc(nowUtc() - std::chrono::minutes(1));
                continue;
            }
            if (i + 1 >= argc)
                throw std::invalid_argument("missing value after " + arg);
            // The next argument is taken whatever it looks like, so "--balance -5.5" works. An
            // unknown option is found only after this, so as the last argument it is reported as
            // lacking a value.
            const std::string value = argv[++i];
            // When one of these options is repeated, the last value counts. --balance rounds to
            // whole kopecks because 19.99 * 100.0 can land just beside 1999, and a plain cast
            // could then lose one.
            if (arg == "--port")
                port = number(arg, value);
            else if (arg == "--db")
                options.dbPath = value;
            else if (arg == "--key-secret")
                options.keySecretPath = value;
            else if (arg == "--auth-emulator")
                options.authEmulator = value;
            else if (arg == "--project")
                options.project = value;
            else if (arg == "--oauth-public-key")
                options.oauthPublicKeyPem = readFile(value);
            else if (arg == "--oauth-issuer")
                options.oauthIssuer = value;
            else if (arg == "--tls-port")
                tlsPort = number(arg, value);
            else if (arg == "--tls-cert")
                tlsCert = value;
            else if (arg == "--tls-key")
                tlsKey = value;
            else if (arg == "--chat-pace-ms")
                options.chatPaceMs = number(arg, value);
            else if (arg == "--id-token-certs")
                options.idTokenCertificatesJson = readFile(value);
            else if (arg == "--account-cache-ms")
                options.accountCacheFor = std::chrono::milliseconds(number(arg, value));
            else if (arg == "--account")
                editEmail = value;
            else if (arg == "--balance")
                edit.balanceKopecks = std::llround(roubleAmount(value) * 100.0);
            else
                throw std::invalid_argument("unknown option " + arg);
        }
        if (options.dbPath.empty())
            throw std::invalid_argument("--db is required");
        // Both sides must agree: no address and no edit asked for means serving, an address with
        // at least one edit means editing. --account alone gives false != true and --balance alone
        // gives true != false, so each is refused.
        if (editEmail.empty() != (!edit.expireAt && !edit.balanceKopecks && !printKeys))
            throw std::invalid_argument(
                "--account EMAIL goes with --expire, --balance AMOUNT or --service-key, and they with it");
        if (tlsPort >= 0 && (tlsCert.empty() || tlsKey.empty()))
            throw std::invalid_argument("--tls-port needs --tls-cert and --tls-key");
        // Editing answers no chat, so the upstream variables are left unread there and cannot make
        // an edit fail.
        if (editEmail.empty())
            options.upstream = UpstreamConfig::fromEnvironment();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vesk-devserver: %s\n", e.what());
        usage(stderr);
        return 2;
    }
    if (!editEmail.empty()) {
        try {
            return editAccounts(options.dbPath, options.keySecretPath, editEmail, edit, printKeys);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vesk-devserver: %s\n", e.what());
            return 1;
        }
    }

    // Signals are taken by one thread with sigwait, so stopping never runs
    // inside a signal handler. The mask is inherited by every later thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait needs the signals blocked in every thread, or their default action could end the
    // process first; so this comes before the backend and the listeners are built.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed would otherwise kill the process; now the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // Copied out because options is moved into the backend below, while the start-up messages
        // still need both flags.
        const bool upstream = options.upstream.has_value();
        const bool testHooks = options.testHooks;
        DevServer backend(std::move(options));

        vesk::devserver::GuardedServer http;
        tune(http);
        backend.install(http);
        const int bound = bindLoopback(http, port);
        if (bound < 0) {
            std::fprintf(stderr, "vesk-devserver: cannot listen on %s:%d (in use?)\n", kLoopback, port);
            return 1;
        }
        // With --port 0 the real port is known only after binding, and no request is served before
        // listen_after_bind, so the backend learns it in time.
        backend.setHttpPort(bound);

        // The payment page's listener has the same guards as the plain one:
        // a page that any browser can open must not be held up by a few
        // callers that trickle their handshakes or heads.
        std::unique_ptr<vesk::devserver::GuardedServer> https;
        int tlsBound = -1;
        if (tlsPort >= 0) {
            https = std::make_unique<vesk::devserver::GuardedServer>(ConnectionLimits{}, TlsFiles{tlsCert, tlsKey});
            if (!https->is_valid()) {
                std::fprintf(stderr, "vesk-devserver: cannot load the TLS certificate or key\n");
                return 1;
            }
            tune(*https);
            backend.installPaymentPage(*https);
            tlsBound = bindLoopback(*https, tlsPort);
            if (tlsBound < 0) {
                std::fprintf(stderr, "vesk-devserver: cannot listen on %s:%d (in use?)\n", kLoopback, tlsPort);
                return 1;
            }
        }

        // Printed once the ports are bound, so a script can wait for this line and read the chosen
        // port from it. The flush matters when stdout is a pipe, where the text would otherwise
        // sit in the buffer.
        std::printf("listening on http://%s:%d\n", kLoopback, bound);
        if (https)
            std::printf("payment page on https://%s:%d/pay/\n", kLoopback, tlsBound);
        std::printf("chat replies from %s\n", upstream ? "the upstream in VESK_UPSTREAM_URL" : "the offline responder");
        std::fflush(stdout);
        if (backend.acceptsUnsignedTokens())
            std::fprintf(stderr,
                         "vesk-devserver: WARNING: Auth-emulator mode: ID tokens are unsigned, so anyone on this "
                         "machine can forge one for any user; listening on loopback only\n");
        if (testHooks)
            std::fprintf(stderr, "vesk-devserver: test hooks are on (/__test/*, loopback callers only)\n");

        // Waits for one signal, then shuts the backend down before stopping the listeners. The
        // reference captures stay valid because main joins this thread before leaving the block.
        std::thread stopper([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            backend.shutdown();
            http.stop();
            if (https)
                https->stop();
        });
        std::thread tlsThread;
        if (https)
            tlsThread = std::thread([&] { https->listen_after_bind(); });
        http.listen_after_bind();
        // The stopper stops http first, so this point can be reached before it gets to https.
        // Stopping here too lets the join finish whichever comes first.
        if (https) {
            https->stop();
            tlsThread.join();
        }
        // The listener only ends through the stopper, which has run by now.
        stopper.join();
        std::fprintf(stderr, "vesk-devserver: stopped\n");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vesk-devserver: %s\n", e.what());
        return 1;
    }
}
