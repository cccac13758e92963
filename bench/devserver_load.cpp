// Load run against a running devserver: many chat streams and, while they
// run, many short account calls, alternating two users, with every fourth
// call a visit to the payment page over TLS. Meanwhile a few hostile callers
// do their worst: slow TLS callers that send one byte of their request head
// every 2 s, and one sender of token requests whose assertion header is an
// object of ~200,000 members. Prints the figures and exits non-zero if any
// answer carried the other user's data or a normal call failed.
// bench/devserver_load.sh runs it inside the local stack.
//
//   devserver_load [--streams N] [--calls N] [--callers N] [--slow-tls N] [--many-members N]
//   env: VESK_DEVSERVER_URL, FIREBASE_AUTH_EMULATOR_HOST, VESK_CONFIG

#include "devserver/json_text.h"
#include "devserver/jwt_check.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vesk::devserver::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono;

// One of the two signed-up test users whose answers must never mix. The tag is a random marker
// that goes into the email and the chat prompt, so finding it in an answer shows whose data that
// answer holds. The key stays empty until main has fetched the service record.
struct User {
    std::string uid, email, idToken, tag;
    std::string key; // the chat's service key, from the account's record
};

// Reads a required setting. An empty variable counts as unset, and the exception ends the run
// through main's catch with exit code 2.
std::string env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set; run inside the local stack");
    return value;
}

std::string randomTag()
{
    // Six random bytes become 12 hex digits, high half first: the byte 0x3f gives "3f". The fresh
    // tag keeps emails from colliding when the emulator still holds users of earlier runs.
    unsigned char bytes[6];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    for (const unsigned char b : bytes)
        out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

// Registers a new user with the Auth emulator and keeps the uid and ID token from its answer. The
// key is left empty here, because it comes from the devserver, which is asked with this token.
User signUp(const std::string &emulator)
{
    httplib::Client auth("http://" + emulator);
    User user;
    user.tag = "tag" + randomTag();
    user.email = "load-" + user.tag + "@example.com";
    const Json body = {{"email", user.email}, {"password", "load-pass-42"}, {"returnSecureToken", true}};
    const auto res = auth.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake-api-key", body.dump(),
                               "application/json");
    if (!res || res->status != 200)
        throw std::runtime_error("the Auth emulator did not sign up a user");
    const Json answer = Json::parse(res->body);
    user.uid = answer["localId"];
    user.idToken = answer["idToken"];
    return user;
}

// The account's service key, as its record shows it to its owner.
std::string serviceKey(const std::string &server, const User &user)
{
    httplib::Client c(server);
    const auto res = c.Post("/user/service", {{"user_token", user.idToken}}, "{}", "application/json");
    // Parsing without exceptions turns a malformed body into a discarded value, and a missing or
    // non-200 answer gives a null one. Neither is an object, so every such case ends in the one
    // throw below.
    const Json record = res && res->status == 200 ? Json::parse(res->body, nullptr, false) : Json();
    if (!record.is_object() || !record.contains("api_key") || !record["api_key"].is_string())
        throw std::runtime_error("the devserver gave no service record");
    return record["api_key"];
}

// Whether a text mentions anything that belongs to the other user.
bool leaks(const std::string &text, const User &other)
{
    // The raw text is searched, so a match counts wherever it stands, in a field, an error message
    // or a streamed piece. The key needs its guard because find of an empty string succeeds at
    // position 0, which would report every text as a leak.
    return text.find(other.uid) != std::string::npos || text.find(other.email) != std::string::npos ||
           (!other.key.empty() && text.find(other.key) != std::string::npos) ||
           text.find(other.tag) != std::string::npos;
}

// Where the payment page is served and which certificate file to trust for it; filled by payPage
// and shared by the slow callers and the normal visits.
struct PayPage {
    std::string host;
    int port = 0;
    std::string path;
    std::string caFile;
};

// The payment page of the stack's settings, trusted through the stack's own
// certificate only.
PayPage payPage(const std::string &configPath)
{
    // A file that can't be opened or isn't JSON makes the parse throw, which main reports as a
    // failed setup.
    std::ifstream in(configPath);
    const Json config = Json::parse(in);
    const std::string url = config["paymentGatewayUrl"];
    PayPage page;
    // Cuts host and port out of the URL, which must name its port. With an https scheme and a
    // 9-character host, hostAt is 8 and colon is 17, so substr takes 9 characters; stoi then reads
    // the digits after the colon and stops at a following slash.
    const auto hostAt = url.find("://") + 3;
    const auto colon = url.find(':', hostAt);
    page.host = url.substr(hostAt, colon - hostAt);
    page.port = std::stoi(url.substr(colon + 1));
    // The order named here is meant not to exist: the visits in main count a 404 as the right
    // answer and anything else as a failure. The query is already percent-encoded.
    page.path = "/pay/" + config["paymentForm"].get<std::string>() +
                "?pay_for=load-no-such-order&price=1.0&currency=RUB&user_email=load%40example.com";
    // The certificate is looked up in the same directory as the settings file.
    page.caFile = (std::filesystem::path(configPath).parent_path() / "tls-cert.pem").string();
    return page;
}

// A caller that finishes its TLS handshake and then sends its request head
// one byte every 2 s, until the server cuts it or the run ends; counts cuts.
void slowTlsCaller(const PayPage &page, SSL_CTX *ctx, const std::atomic<bool> &stop, std::atomic<int> &cuts)
{
    // Each pass is one connection. After a cut the caller connects again, so one thread can add
    // many cuts during the run.
    while (!stop) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(page.port));
        // The connection goes to the loopback interface whatever host the settings name; page.host
        // is used only for the certificate check.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SSL *ssl = nullptr;
        if (::connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, sock);
            // The certificate must be valid for this IP address, so page.host has to be an address
            // literal and not a DNS name. As the context verifies the peer, a mismatch makes
            // SSL_connect fail.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), page.host.c_str());
            if (SSL_connect(ssl) == 1) {
                const std::string head = "GET " + page.path + " HTTP/1.1\r\n";
                for (std::size_t i = 0; !stop; ++i) {
                    // The request line is sent over and over. It ends in one line break and is
                    // followed by its own start again, so the blank line that would finish the
                    // request head never comes.
                    const char byte = head[i % head.size()];
                    // The server's cut shows as a close waiting to be read.
                    pollfd p{sock, POLLIN, 0};
                    char sink = 0;
                    // Either a failed write or a readable socket that yields no data counts as a
                    // cut. The zero timeout makes poll a mere check, and the read is tried only
                    // when something is waiting. A byte actually read is dropped and the sending
                    // goes on.
                    if (SSL_write(ssl, &byte, 1) != 1 ||
                        (::poll(&p, 1, 0) > 0 && SSL_read(ssl, &sink, 1) <= 0)) {
                        ++cuts;
                        break;
                    }
                    // Twenty slices of 100 ms make the 2 s pause, so a stop is noticed within
                    // about one slice and main's join isn't held up for the whole pause.
                    for (int slice = 0; slice < 20 && !stop; ++slice)
                        std::this_thread::sleep_for(milliseconds(100));
                }
            }
        }
        // All paths meet here, also a failed connect, where ssl is still null, which SSL_free
        // accepts. SSL_set_fd leaves the descriptor with the caller, so the socket needs its own
        // close.
        SSL_free(ssl);
        ::close(sock);
    }
}

// The token endpoint's form with an assertion whose header has this many
// members: unauthenticated, so anyone can send it.
std::string manyMemberGrant(int members)
{
    // The object is left open so that members can be appended. For 2 members the header becomes
    // {"alg":"RS256","typ":"JWT","m0":0,"m1":0}; the names differ so that a parser can't merge
    // them into one.
    std::string header = R"({"alg":"RS256","typ":"JWT")";
    for (int i = 0; i < members; ++i)
        header += ",\"m" + std::to_string(i) + "\":0";
    header += "}";
    // The three parts of a JWT are joined by dots and only the first grows with the member count.
    // The base64url alphabet needs no percent-encoding in a form.
    return "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" +
           vesk::devserver::base64UrlEncode(header) + ".e30.c2ln";
}

// Nearest-rank percentile. It takes the values by copy, so sorting leaves the caller's vector in
// its order.
double percentile(std::vector<double> values, double p)
{
    // Besides giving the report a 0, this keeps size() - 1 below from wrapping round on an empty
    // vector.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cut to an integer rounds to the nearest index. For 20 values and p =
    // 0.95 that is 18.05 + 0.5, cut to 18, the 19th smallest.
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

// Signs up the users, starts the hostile callers, then the streams, then the account calls, and
// joins them in the order calls, streams, hostile callers before printing. Exit code 0 means no
// failure and no leak, 1 means at least one of either, and 2 means an exception, such as a missing
// setting.
int main(int argc, char **argv)
{
    int streams = 200, calls = 1000, callers = 8, slowTls = 8, manyMembers = 199'990;
    // Arguments are read as flag and value pairs. A last flag without a value is dropped, an
    // unknown pair is skipped, and atoi turns a value that isn't a number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--streams")
            streams = value;
        else if (arg == "--calls")
            calls = value;
        else if (arg == "--callers")
            callers = std::max(1, value);
        else if (arg == "--slow-tls")
            slowTls = std::max(0, value);
        else if (arg == "--many-members")
            manyMembers = std::max(0, value);
    }
    std::signal(SIGPIPE, SIG_IGN); // a cut caller's next write must fail, not kill the run
    try {
        const std::string server = env("VESK_DEVSERVER_URL");
        const std::string emulator = env("FIREBASE_AUTH_EMULATOR_HOST");
        // Both users are complete, keys included, before any thread starts. From then on they are
        // only read, so the threads share them without a lock.
        User users[2] = {signUp(emulator), signUp(emulator)};
        for (User &user : users)
            user.key = serviceKey(server, user);
        const PayPage pay = payPage(env("VESK_CONFIG"));
        // One context serves all slow callers, so it is fully set up before the first of them
        // starts, and it must outlive them: they are joined before this scope ends. Only the
        // stack's certificate is loaded as trusted.
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        SSL_CTX_load_verify_locations(tls.get(), pay.caFile.c_str(), nullptr);
        SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);

        // The hostile callers, from before the first stream to the end.
        std::atomic<bool> stopHostile{false};
        // slowCuts, manySent and manyRefused are only printed at the end and don't change the exit
        // code.
        std::atomic<int> slowCuts{0}, manySent{0}, manyRefused{0};
        std::vector<std::thread> hostile;
        for (int i = 0; i < slowTls; ++i)
            hostile.emplace_back([&] { slowTlsCaller(pay, tls.get(), stopHostile, slowCuts); });
        std::mutex manyMutex;
        std::vector<double> manyLatencies;
        if (manyMembers > 0) {
            hostile.emplace_back([&] {
                // Built once, outside the timed part, so the latencies hold the request and not
                // the making of the long header.
                const std::string grant = manyMemberGrant(manyMembers);
                httplib::Client c(server);
                c.set_read_timeout(seconds(120));
                while (!stopHostile) {
                    const auto begun = Clock::now();
                    // Labelled as text: httplib would refuse a form this long
                    // before the endpoint, which reads the body whatever its type.
                    const auto res = c.Post("/oauth2/token", grant, "text/plain");
                    const double ms = duration<double, std::milli>(Clock::now() - begun).count();
                    ++manySent;
                    // A 400 is the expected refusal. Requests that end otherwise still count as
                    // sent and still add their latency.
                    if (res && res->status == 400)
                        ++manyRefused;
                    std::lock_guard lock(manyMutex);
                    manyLatencies.push_back(ms);
                }
            });
        }
        // Gives the hostile callers half a second to get going, so the streams open while they are
        // already at work.
        std::this_thread::sleep_for(milliseconds(500));

        // failed covers streams, account calls and payment visits together; refusedStatus,
        // brokenTransfer and wrongText split up the streams' share only.
        std::atomic<int> leaked{0}, failed{0}, streamsDone{0}, streamsOpen{0};
        std::atomic<int> refusedStatus{0}, brokenTransfer{0}, wrongText{0};
        std::atomic<long long> streamBytes{0};
        std::mutex brokenMutex;
        std::map<std::string, int> brokenKinds;

        // The streams: each asks about its own user's tag, so the reply (which
        // quotes the prompt) must quote that tag and never the other one.
        const auto streamStart = Clock::now();
        std::vector<std::thread> streamThreads;
        for (int i = 0; i < streams; ++i) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs. The rest is captured by reference and stays alive until the joins below.
            streamThreads.emplace_back([&, i] {
                const User &me = users[i % 2];
                const User &other = users[1 - i % 2];
                httplib::Client c(server);
                c.set_read_timeout(seconds(120));
                const Json body = {{"data",
                                    {{"user", "vesk_developer"},
                                     {"messages", Json::array({{{"role", "user"}, {"content", "Tell me about " + me.tag}}})},
                                     {"n", 1},
                                     {"max_tokens", 400}}},
                                   {"model", "openai/gpt-3.5-turbo"}};
                std::string received;
                httplib::Request req;
                req.method = "POST";
                req.path = "/gpts/vesk_gpt_api/chat";
                req.headers = {{"api_key", me.key}, {"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
                req.body = body.dump();
                bool counted = false;
                // Runs for each piece of the body as it arrives. The first piece marks the stream
                // as open, and counted makes sure that it is added once and later taken off once.
                // Returning true keeps the transfer going.
                req.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
                    if (!counted) {
                        counted = true;
                        ++streamsOpen;
                    }
                    received.append(data, size);
                    return true;
                };
                httplib::Response res;
                httplib::Error error{};
                // A failed stream falls into exactly one of the three kinds: broken transfer,
                // refused status, or an answer without its own tag.
                if (!c.send(req, res, error)) {
                    ++failed;
                    ++brokenTransfer;
                    // The map isn't atomic like the counters, so parallel failures need the lock.
                    std::lock_guard lock(brokenMutex);
                    ++brokenKinds[httplib::to_string(error)];
                } else if (res.status != 200) {
                    ++failed;
                    ++refusedStatus;
                } else if (received.find(me.tag) == std::string::npos) {
                    ++failed;
                    ++wrongText;
                } else {
                    ++streamsDone;
                }
                // Checked after every outcome, so part of a reply received before a broken
                // transfer is searched too.
                if (leaks(received, other))
                    ++leaked;
                streamBytes += (long long)received.size();
                if (counted)
                    --streamsOpen;
            });
        }

        // The calls start as soon as the first streams deliver, so they meet
        // the streams while those are being opened and served.
        const auto waitUntil = Clock::now() + seconds(10);
        // Waits for 10 open streams, or for all of them if fewer were asked: 4 streams wait for 4,
        // and 0 don't wait at all. The deadline keeps the run going when streams fail or end too
        // early to be seen open together.
        while (streamsOpen.load() < std::min(streams, 10) && Clock::now() < waitUntil)
            std::this_thread::sleep_for(milliseconds(5));
        const int openWhenCallsStarted = streamsOpen.load();

        // Guards all three latency vectors, which the caller threads fill together.
        std::mutex latencyMutex;
        std::vector<double> latencies, latenciesDuring, payLatencies;
        std::atomic<int> next{0}, duringStreams{0};
        std::vector<std::thread> callerThreads;
        const auto callsStart = Clock::now();
        for (int t = 0; t < callers; ++t) {
            callerThreads.emplace_back([&] {
                httplib::Client c(server);
                c.set_read_timeout(seconds(60));
                // The shared counter hands each number to exactly one caller, so faster callers
                // simply take more. A caller leaves when its number reaches calls.
                for (int n = next++; n < calls; n = next++) {
                    const User &me = users[n % 2];
                    const User &other = users[1 - n % 2];
                    // The kind of call repeats every four numbers: 0 and 1 read the service record
                    // as the first and second user, 2 reads the first user's transactions, and 3
                    // visits the payment page. For 3 this flag is true as well, but the page
                    // branch comes first.
                    const bool transactions = (n / 2) % 2 == 1;
                    const auto begun = Clock::now();
                    if (n % 4 == 3) {
                        // A new client for each visit, so the measured time includes the
                        // connection and the TLS handshake.
                        httplib::SSLClient page(pay.host, pay.port);
                        page.set_ca_cert_path(pay.caFile.c_str());
                        page.enable_server_certificate_verification(true);
                        page.set_read_timeout(seconds(60));
                        const auto res = page.Get(pay.path);
                        const double ms = duration<double, std::milli>(Clock::now() - begun).count();
                        if (!res || res->status != 404) {
                            ++failed;
                            continue;
                        }
                        std::lock_guard lock(latencyMutex);
                        // Kept apart from the account calls, so page visits don't shift their
                        // percentiles or their answered count.
                        payLatencies.push_back(ms);
                        continue;
                    }
                    const auto res = transactions
                                         ? c.Post("/user/transactions", {{"user_token", me.idToken}},
                                                  R"({"since":"2000-01-01T00:00:00Z","till":"2100-01-01T00:00:00Z"})",
                                                  "application/json")
                                         : c.Post("/user/service", {{"user_token", me.idToken}}, "{}", "application/json");
                    const double ms = duration<double, std::milli>(Clock::now() - begun).count();
                    // Sampled once the answer is in, so a call belongs to this group if a stream
                    // was still open at its end.
                    const bool meanwhile = streamsOpen.load() > 0;
                    if (meanwhile)
                        ++duringStreams;
                    if (!res || res->status != 200) {
                        ++failed;
                        continue;
                    }
                    if (leaks(res->body, other))
                        ++leaked;
                    // The service record must hold exactly the caller's own key; a missing one
                    // reads as empty and counts here too. A record with the other user's key is
                    // found by both checks and adds 2 to leaked.
                    if (!transactions && Json::parse(res->body, nullptr, false).value("api_key", "") != me.key)
                        ++leaked;
                    std::lock_guard lock(latencyMutex);
                    latencies.push_back(ms);
                    if (meanwhile)
                        latenciesDuring.push_back(ms);
                }
            });
        }
        for (auto &t : callerThreads)
            t.join();
        // Taken before the streams are joined, so a long stream doesn't stretch the time given for
        // the calls.
        const double callsSeconds = duration<double>(Clock::now() - callsStart).count();
        for (auto &t : streamThreads)
            t.join();
        // Taken after both joins, so it also covers the calls when they outlast the streams.
        const double streamSeconds = duration<double>(Clock::now() - streamStart).count();
        // The hostile callers are stopped only after all normal traffic has ended. The token
        // sender first finishes the request it is in, so this join can take as long as that
        // answer.
        stopHostile = true;
        for (auto &t : hostile)
            t.join();

        // All threads are joined by now, so the vectors and the map are read without their locks.
        std::printf("streams: %d asked, %d complete, %d open when the calls began, %.1f MB in %.1f s\n", streams,
                    streamsDone.load(), openWhenCallsStarted, double(streamBytes.load()) / 1e6, streamSeconds);
        std::printf("account calls: %d asked, %zu answered (%d while streams were open) in %.1f s by %d callers\n",
                    calls, latencies.size(), duringStreams.load(), callsSeconds, callers);
        // The maximum needs its own test for an empty vector, since max_element would return the
        // end iterator, which must not be dereferenced; percentile handles that case itself.
        std::printf("latency ms while streams were open: p50 %.1f  p95 %.1f  max %.1f\n",
                    percentile(latenciesDuring, 0.5), percentile(latenciesDuring, 0.95),
                    latenciesDuring.empty() ? 0.0 : *std::max_element(latenciesDuring.begin(), latenciesDuring.end()));
        std::printf("latency ms, all calls: p50 %.1f  p95 %.1f  p99 %.1f  max %.1f\n", percentile(latencies, 0.5),
                    percentile(latencies, 0.95), percentile(latencies, 0.99),
                    latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
        std::printf("payment page over TLS: %zu answered, latency ms p50 %.1f  p95 %.1f  max %.1f\n",
                    payLatencies.size(), percentile(payLatencies, 0.5), percentile(payLatencies, 0.95),
                    payLatencies.empty() ? 0.0 : *std::max_element(payLatencies.begin(), payLatencies.end()));
        std::printf("hostile: %d slow TLS callers cut %d times; %d-member token requests: %d sent, %d refused, "
                    "latency ms p50 %.1f  max %.1f\n",
                    slowTls, slowCuts.load(), manyMembers, manySent.load(), manyRefused.load(),
                    percentile(manyLatencies, 0.5),
                    manyLatencies.empty() ? 0.0 : *std::max_element(manyLatencies.begin(), manyLatencies.end()));
        std::printf("failed: %d (streams: %d broken, %d refused, %d without their own text)  answers with the other "
                    "user's data: %d\n",
                    failed.load(), brokenTransfer.load(), refusedStatus.load(), wrongText.load(), leaked.load());
        for (const auto &[kind, count] : brokenKinds)
            std::printf("  broken: %d x %s\n", count, kind.c_str());
        // A single failure or leak is enough for exit code 1; latencies and the hostile callers'
        // figures play no part.
        return failed.load() == 0 && leaked.load() == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "devserver_load: %s\n", e.what());
        return 2;
    }
}
