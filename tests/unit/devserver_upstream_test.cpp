// Upstream mode against a stand-in chat-completions service on loopback: the
// request it receives, and the updates made from its event stream.

#include "devserver/upstream.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace vesk::devserver {
namespace {

// One instance serves one test. The handler runs on the server's thread and stores the header and
// the body before it answers, so a test looks at authorization_ and body_ only after
// streamFromUpstream has returned. A second request would overwrite both.
class FakeUpstream {
public:
    FakeUpstream()
    {
        server_.Post("/v1/chat/completions", [this](const httplib::Request &req, httplib::Response &res) {
            authorization_ = req.get_header_value("Authorization");
            body_ = Json::parse(req.body);
            // The body is already parsed and stored here, so the refusal test can still check
            // which model was sent.
            if (authorization_ != "Bearer test-key") {
                res.status = 401;
                res.set_content(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
                                "application/json");
                return;
            }
            res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink &sink) {
                // The writes deliberately do not line up with events. The third ends after one
                // newline, and the blank line that closes its event opens the fourth, ahead of a
                // comment line. The last holds both the finish event and [DONE]. A reader that
                // took each write for one event would fail here.
                const std::vector<std::string> events = {
                    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n",
                    "data: {\"choices\":[{\"delta\":{\"content\":\"## Ответ\"}}]}\n\n",
                    "data: {\"choices\":[{\"delta\":{\"content\":\": да\"}}]}\n",
                    "\n: keep-alive\n\n",
                    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n",
                };
                for (const auto &e : events)
                    sink.write(e.data(), e.size());
                // Ends the chunked body. Without it httplib would call the provider again and send
                // the same events once more.
                sink.done();
                return true;
            });
        });
        // Binding before the thread starts means the port is known, and url() is usable, as soon
        // as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FakeUpstream()
    {
        // stop() has to come first: it makes listen_after_bind return, which join() waits for.
        // Destroying a thread that is still joinable would end the whole program.
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/"; }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::string authorization_;
    Json body_;
};

// The request in the client's own shape: messages and limit sit under "data", with the model
// beside it. The upstream receives them flattened to the top level.
Json chatRequest()
{
    return Json::parse(R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Можно?"}],)"
                       R"("n":1,"max_tokens":200},"model":"openai/gpt-3.5-turbo"})");
}

TEST(Upstream, StreamsDeltasAsAppendUpdatesAndSendsAnOpenAiRequest)
{
    FakeUpstream upstream;
    // An empty last argument leaves the model to the request; a non-empty one, as in the refusal
    // test, replaces it.
    const auto config = UpstreamConfig::fromUrl(upstream.url(), "test-key", "");
    std::vector<ChatUpdate> updates;
    EXPECT_TRUE(streamFromUpstream(config, chatRequest(), [&](const ChatUpdate &u) {
        updates.push_back(u);
        return true;
    }));
    // Only non-empty content makes an update: the opening role delta, the keep-alive comment, the
    // finish event and [DONE] add none.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].content, "## Ответ");
    EXPECT_EQ(updates[1].content, ": да");
    for (const auto &u : updates) {
        EXPECT_EQ(u.mode, UpdateMode::Append);
        EXPECT_EQ(u.type, "ok");
    }
    EXPECT_EQ(upstream.authorization_, "Bearer test-key");
    EXPECT_EQ(upstream.body_["model"], "openai/gpt-3.5-turbo");
    EXPECT_EQ(upstream.body_["messages"], chatRequest()["data"]["messages"]);
    EXPECT_EQ(upstream.body_["max_tokens"], 200);
    EXPECT_EQ(upstream.body_["stream"], true);
}

TEST(Upstream, TurnsARefusalIntoOneErrorUpdate)
{
    FakeUpstream upstream;
    const auto config = UpstreamConfig::fromUrl(upstream.url(), "wrong-key", "some/model");
    std::vector<ChatUpdate> updates;
    streamFromUpstream(config, chatRequest(), [&](const ChatUpdate &u) {
        updates.push_back(u);
        return true;
    });
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].type, "error");
    EXPECT_NE(updates[0].content.find("401"), std::string::npos) << updates[0].content;
    EXPECT_NE(updates[0].content.find("Incorrect API key provided"), std::string::npos) << updates[0].content;
    // The configured model wins, although chatRequest() names openai/gpt-3.5-turbo.
    EXPECT_EQ(upstream.body_["model"], "some/model");
}

TEST(Upstream, StopsWhenTheClientGoesAway)
{
    FakeUpstream upstream;
    int delivered = 0;
    // Returning false from the callback ends the stream: the second piece, ": да", is never
    // delivered, and the call itself returns false.
    EXPECT_FALSE(streamFromUpstream(UpstreamConfig::fromUrl(upstream.url(), "test-key", ""), chatRequest(),
                                    [&](const ChatUpdate &) {
                                        ++delivered;
                                        return false;
                                    }));
    EXPECT_EQ(delivered, 1);
}

TEST(UpstreamConfig, FindsTheCompletionsPathFromABaseUrl)
{
    struct Case {
        const char *url;
        const char *origin;
        const char *path;
    };
    // The completions path is added once, with or without a trailing slash. No /v1 is invented for
    // a bare host, and a URL that already ends in the full path is kept as it is.
    for (const Case &c : {Case{"https://api.example.com/v1", "https://api.example.com", "/v1/chat/completions"},
                          Case{"https://api.example.com/v1/", "https://api.example.com", "/v1/chat/completions"},
                          Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/chat/completions"},
                          Case{"https://h.example/api/v1/chat/completions", "https://h.example",
                               "/api/v1/chat/completions"}}) {
        const auto config = UpstreamConfig::fromUrl(c.url, "k", "");
        EXPECT_EQ(config.origin, c.origin) << c.url;
        EXPECT_EQ(config.path, c.path) << c.url;
    }
    // A scheme other than http or https, and a missing one, both throw instead of giving a config
    // that fails later.
    EXPECT_THROW(UpstreamConfig::fromUrl("ftp://example.com", "k", ""), std::invalid_argument);
    EXPECT_THROW(UpstreamConfig::fromUrl("example.com/v1", "k", ""), std::invalid_argument);
}

} // namespace
} // namespace vesk::devserver
