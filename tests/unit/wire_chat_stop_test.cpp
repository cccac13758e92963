// A request whose answer has not begun is called off by whoever owns it: the
// chat session when told to stop or when it goes, the chat client when told
// to or when it goes, and an HTTP client's canceller. Against a server that
// reads the request and never answers, the connection must close at once,
// not whenever an answer would have come; whoever awaits the answer hears of
// it as a cancellation, and a stopped chat shows no failure.

#include "platform/http/http_byte_stream.h"
#include "platform/http/http_canceller.h"
#include "platform/http/http_client.h"
#include "scripted_server.h"
#include "vesk_gpt_app/models/chat_session.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {
namespace {

// Generous: the connection closes within a turn or two of the event loop;
// this only keeps a broken build from hanging the run.
constexpr int kPatienceMs = 10000;

bool waitFor(const std::function<bool()> &done) { return QTest::qWaitFor(done, kPatienceMs); }

// How an awaited request ended: the error's type name, or "answered".
using Ending = std::shared_ptr<std::optional<QString>>;

template <typename T>
QCoro::Task<> record(QCoro::Task<T> task, Ending ending)
{
    try {
        co_await task;
        *ending = QStringLiteral("answered");
    } catch (const Error &e) {
        *ending = QString::fromLatin1(e.typeName());
    } catch (...) {
        *ending = QStringLiteral("something else");
    }
}

// What a case made, held until the case lets go of it.
struct Owner {
    std::unique_ptr<ChatSession> session;
    std::unique_ptr<VeskGptApi> api;
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<HttpCanceller> canceller;
    Ending ending = std::make_shared<std::optional<QString>>();
    int failures = 0;
};

HttpRequest post()
{
    HttpRequest request;
    request.path = QStringLiteral("/chat");
    request.body = "{}";
    return request;
}

struct StopCase {
    const char *name;
    std::function<void(Owner &, const QString &url)> start;
    std::function<void(Owner &)> letGo;
    // What the awaiting code hears; null when nobody awaits it from outside.
    const char *ending;
};

void startSession(Owner &o, const QString &url)
{
    o.session = std::make_unique<ChatSession>(VeskService{QStringLiteral("key"), url}, VeskOpenAiChatOptions{});
    QObject::connect(o.session.get(), &ChatSession::replyFailed, [&o] { ++o.failures; });
    o.session->send(QStringLiteral("Hello"));
}

void startApi(Owner &o, const QString &url)
{
    o.api = std::make_unique<VeskGptApi>(QStringLiteral("key"), url);
    record(o.api->requestStream({VeskSdkMessage{}}), o.ending);
}

void startSend(Owner &o, const QString &url)
{
    o.client = std::make_unique<HttpClient>(QUrl(url));
    o.canceller = std::make_unique<HttpCanceller>();
    record(o.client->send(post(), o.canceller.get()), o.ending);
}

void startStream(Owner &o, const QString &url)
{
    o.client = std::make_unique<HttpClient>(QUrl(url));
    o.canceller = std::make_unique<HttpCanceller>();
    record(o.client->openStream(post(), o.canceller.get()), o.ending);
}

class RequestOwnerLetsGo : public ::testing::TestWithParam<StopCase> {};

TEST_P(RequestOwnerLetsGo, TheConnectionClosesAtOnce)
{
    const StopCase &c = GetParam();
    ScriptedServer server({}, ScriptedServer::Mode::NeverAnswer);
    Owner owner;
    c.start(owner, server.url());
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1; })) << "the request never arrived";
    ASSERT_EQ(server.disconnects, 0);
    ASSERT_FALSE(owner.ending->has_value());

    c.letGo(owner);
    EXPECT_TRUE(waitFor([&] { return server.disconnects == 1; })) << "the connection stayed open";
    if (c.ending) {
        EXPECT_TRUE(waitFor([&] { return owner.ending->has_value(); })) << "the awaiting code never ended";
        EXPECT_EQ(owner.ending->value_or(QStringLiteral("nothing")), QString::fromLatin1(c.ending));
    }
    if (owner.session) {
        // Stopped before anything came: no reply, no failure, a new turn possible.
        EXPECT_FALSE(owner.session->isReplying());
        EXPECT_EQ(owner.session->messages().size(), 1);
    }
    // Nothing of it runs on: a turn of the event loop later the same holds.
    QTest::qWait(0);
    EXPECT_EQ(owner.failures, 0);
    EXPECT_EQ(server.connections, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, RequestOwnerLetsGo,
    ::testing::Values(
        StopCase{"session_stopped", startSession, [](Owner &o) { o.session->stop(); }, nullptr},
        StopCase{"session_destroyed", startSession, [](Owner &o) { o.session.reset(); }, nullptr},
        StopCase{"chat_client_cancels", startApi, [](Owner &o) { o.api->cancelRequests(); }, "CancelledError"},
        StopCase{"chat_client_destroyed", startApi, [](Owner &o) { o.api.reset(); }, "CancelledError"},
        StopCase{"whole_answer_cancelled", startSend, [](Owner &o) { o.canceller->cancel(); }, "CancelledError"},
        StopCase{"whole_answer_canceller_gone", startSend, [](Owner &o) { o.canceller.reset(); }, "CancelledError"},
        StopCase{"stream_cancelled", startStream, [](Owner &o) { o.canceller->cancel(); }, "CancelledError"},
        // The client going does not end a request by itself (it may finish
        // without it); its canceller's owner decides.
        StopCase{"stream_client_gone_then_cancelled", startStream,
                 [](Owner &o) {
                     o.client.reset();
                     o.canceller->cancel();
                 },
                 "CancelledError"}),
    [](const auto &info) { return std::string(info.param.name); });

// A stop ends only what was asked before it: the next turn goes out and is
// answered as usual.
TEST(RequestOwnerLetsGo, TheNextRequestIsNotCancelled)
{
    ScriptedServer server({{0, kStreamHead + chunk(R"({"message":{"role":"assistant","content":"Hi","type":"ok"},"mode":"append"})"
                                                   "###data_split###") +
                                   "0\r\n\r\n",
                            false}});
    ChatSession session(VeskService{QStringLiteral("key"), server.url()}, VeskOpenAiChatOptions{});
    session.send(QStringLiteral("first"));
    session.stop();
    bool completed = false;
    QObject::connect(&session, &ChatSession::replyCompleted, [&] { completed = true; });
    session.send(QStringLiteral("second"));
    ASSERT_TRUE(waitFor([&] { return completed; })) << "the second reply never completed";
    ASSERT_GE(session.messages().size(), 2);
    EXPECT_EQ(session.messages().last().text, QStringLiteral("Hi"));
}

} // namespace
} // namespace vesk
