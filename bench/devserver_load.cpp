// Load run against a running devserver: many chat streams and, while they
// run, many short account calls, alternating two users. Prints the figures
// and exits non-zero if any answer carried the other user's data or a call
// failed. bench/devserver_load.sh runs it inside the local stack.
//
//   devserver_load [--streams N] [--calls N] [--callers N]
//   env: VESK_DEVSERVER_URL, FIREBASE_AUTH_EMULATOR_HOST

#include "devserver/json_text.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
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

struct User {
    std::string uid, email, idToken, tag;
};

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set; run inside the local stack");
    return value;
}

std::string randomTag()
{
    unsigned char bytes[6];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    for (const unsigned char b : bytes)
        out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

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

// Whether a text mentions anything that belongs to the other user.
bool leaks(const std::string &text, const User &other)
{
    return text.find(other.uid) != std::string::npos || text.find(other.email) != std::string::npos ||
           text.find(other.tag) != std::string::npos;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    int streams = 200, calls = 1000, callers = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--streams")
            streams = value;
        else if (arg == "--calls")
            calls = value;
        else if (arg == "--callers")
            callers = std::max(1, value);
    }
    try {
        const std::string server = env("VESK_DEVSERVER_URL");
        const std::string emulator = env("FIREBASE_AUTH_EMULATOR_HOST");
        const User users[2] = {signUp(emulator), signUp(emulator)};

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
                req.headers = {{"api_key", me.uid}, {"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
                req.body = body.dump();
                bool counted = false;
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
                if (!c.send(req, res, error)) {
                    ++failed;
                    ++brokenTransfer;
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
        while (streamsOpen.load() < std::min(streams, 10) && Clock::now() < waitUntil)
            std::this_thread::sleep_for(milliseconds(5));
        const int openWhenCallsStarted = streamsOpen.load();

        std::mutex latencyMutex;
        std::vector<double> latencies, latenciesDuring;
        std::atomic<int> next{0}, duringStreams{0};
        std::vector<std::thread> callerThreads;
        const auto callsStart = Clock::now();
        for (int t = 0; t < callers; ++t) {
            callerThreads.emplace_back([&] {
                httplib::Client c(server);
                c.set_read_timeout(seconds(60));
                for (int n = next++; n < calls; n = next++) {
                    const User &me = users[n % 2];
                    const User &other = users[1 - n % 2];
                    const bool transactions = (n / 2) % 2 == 1;
                    const auto begun = Clock::now();
                    const auto res = transactions
                                         ? c.Post("/user/transactions", {{"user_token", me.idToken}},
                                                  R"({"since":"2000-01-01T00:00:00Z","till":"2100-01-01T00:00:00Z"})",
                                                  "application/json")
                                         : c.Post("/user/service", {{"user_token", me.idToken}}, "{}", "application/json");
                    const double ms = duration<double, std::milli>(Clock::now() - begun).count();
                    const bool meanwhile = streamsOpen.load() > 0;
                    if (meanwhile)
                        ++duringStreams;
                    if (!res || res->status != 200) {
                        ++failed;
                        continue;
                    }
                    if (leaks(res->body, other))
                        ++leaked;
                    if (!transactions && Json::parse(res->body, nullptr, false).value("api_key", "") != me.uid)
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
        const double callsSeconds = duration<double>(Clock::now() - callsStart).count();
        for (auto &t : streamThreads)
            t.join();
        const double streamSeconds = duration<double>(Clock::now() - streamStart).count();

        std::printf("streams: %d asked, %d complete, %d open when the calls began, %.1f MB in %.1f s\n", streams,
                    streamsDone.load(), openWhenCallsStarted, double(streamBytes.load()) / 1e6, streamSeconds);
        std::printf("account calls: %d asked, %zu answered (%d while streams were open) in %.1f s by %d callers\n",
                    calls, latencies.size(), duringStreams.load(), callsSeconds, callers);
        std::printf("latency ms while streams were open: p50 %.1f  p95 %.1f  max %.1f\n",
                    percentile(latenciesDuring, 0.5), percentile(latenciesDuring, 0.95),
                    latenciesDuring.empty() ? 0.0 : *std::max_element(latenciesDuring.begin(), latenciesDuring.end()));
        std::printf("latency ms, all calls: p50 %.1f  p95 %.1f  p99 %.1f  max %.1f\n", percentile(latencies, 0.5),
                    percentile(latencies, 0.95), percentile(latencies, 0.99),
                    latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
        std::printf("failed: %d (streams: %d broken, %d refused, %d without their own text)  answers with the other "
                    "user's data: %d\n",
                    failed.load(), brokenTransfer.load(), refusedStatus.load(), wrongText.load(), leaked.load());
        for (const auto &[kind, count] : brokenKinds)
            std::printf("  broken: %d x %s\n", count, kind.c_str());
        return failed.load() == 0 && leaked.load() == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "devserver_load: %s\n", e.what());
        return 2;
    }
}
