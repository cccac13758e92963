// The wire against the real devserver and Auth emulator over HTTP: the bytes
// each endpoint puts on the wire, the headers, the status rule, time-outs,
// every fault switch, and the chat stream under every way of cutting it.

#include "platform/http/http_byte_stream.h"
#include "tests/e2e/stack_helpers.h"
#include "tests/unit/wire_support.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QLoggingCategory>

#include <cmath>
#include <random>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using test::await;

// The devserver's request record shows a credential only as its digest.
std::string credentialMark(const QString &credential)
{
    // The hash runs over the UTF-8 bytes and is written as lower-case hex, so a mark is 7 + 64 =
    // 71 characters. Tests build the same mark from the credential they hold and compare the two
    // texts.
    return "sha256:" + QCryptographicHash::hash(credential.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
}

// Fixture for the tests below. SetUp runs before each test, so each one works with an account
// signed up for it alone. The fault switch and the request record belong to the devserver, though,
// so two tests running at once against one server would disturb each other.
class WireE2e : public ::testing::Test {
protected:
    // The order matters: the addresses come first, sign-up yields the id token, and the token is
    // needed to fetch the service key. The reset comes last, and the tests count on the account
    // and its key outliving it.
    void SetUp() override
    {
        QString why;
        const auto p = test::stack::places(&why);
        // FAIL leaves SetUp at once, so places_ stays default-constructed. GoogleTest then skips
        // the test body but still calls TearDown.
        if (!p)
            FAIL() << why.toStdString();
        places_ = *p;
        user_ = await(test::stack::signUp(places_.authHost));
        key_ = await(test::stack::serviceKey(places_.devserverUrl, user_.idToken));
        await(hook("POST", QStringLiteral("/__test/reset"), Json::object()));
    }
    void TearDown() override
    {
        // An empty address means SetUp found no stack, so there is no server to reset.
        if (!places_.devserverUrl.isEmpty())
            await(hook("POST", QStringLiteral("/__test/reset"), Json::object()));
    }

    // Passes the task on without waiting for it, so nothing may be taken as done until the caller
    // awaits it. A GET leaves the body as JSON null.
    QCoro::Task<Json> hook(QByteArray method, QString path, Json body = nullptr)
    {
        return test::stack::hook(places_.devserverUrl, method, path, body);
    }
    // Returns the last request the server recorded, so read it straight after the call under test.
    // Reading does not replace the record: the payOrder loop reads it twice and expects the same
    // order both times.
    Json lastRequest() { return await(hook("GET", QStringLiteral("/__test/requests/last"))); }
    // Arm a fault right before the call that is to meet it. Tests do not disarm it: they count on
    // one call using it up, and check this with an ordinary call after their loop.
    void arm(const char *fault, std::optional<double> param = std::nullopt)
    {
        Json body = {{"fault", fault}};
        // Without a parameter the field is left out of the body, not sent as null.
        if (param)
            body["param"] = *param;
        await(hook("POST", QStringLiteral("/__test/fault"), body));
    }

    // The token is taken by value, so the coroutine frame holds its own copy and the task stays
    // valid after the provider call that made it has returned.
    static QCoro::Task<std::optional<QString>> give(std::optional<QString> token) { co_return token; }
    // Not a coroutine lambda: its captures would not live in the coroutine frame.
    VeskApi::TokenProvider tokenOf(std::optional<QString> token)
    {
        return [token] { return give(token); };
    }
    // Tests of slow answers pass 1 second here, so that the armed delay outlasts the limit. The
    // default of 120 keeps ordinary calls well away from it.
    std::unique_ptr<VeskApi> api(int receiveS = 120)
    {
        return std::make_unique<VeskApi>(places_.devserverUrl, tokenOf(user_.idToken), 30, receiveS);
    }
    // An absent key means the account's own key. An empty QString is a present value, so it is
    // handed on as an empty key and does not fall back to key_.
    std::unique_ptr<VeskGptApi> chat(int receiveS = 120, std::optional<QString> key = std::nullopt)
    {
        return std::make_unique<VeskGptApi>(key.value_or(key_), places_.devserverUrl, VeskOpenAiChatOptions{}, 30,
                                            receiveS);
    }
    static QList<VeskSdkMessage> prompt(const QString &text) { return {{QStringLiteral("user"), text}}; }

    test::stack::Places places_;
    test::stack::User user_;
    QString key_; // the chat's service key, from the account's record
};

// ---- account and billing endpoints ----------------------------------------------

TEST_F(WireE2e, EachEndpointPutsTheExactBytesOnTheWire)
{
    auto client = api();
    const UserApiService service = await(client->userService());
    Json sent = lastRequest();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/user/service");
    // The body is compared as text, not as parsed JSON, so a change in field order, spacing or
    // number format fails here too.
    EXPECT_EQ(sent["body"], R"({"platform":"macos"})");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_EQ(sent["headers"]["user_token"], credentialMark(user_.idToken));
    EXPECT_EQ(service.apiKey(), key_);
    // A new account starts with a running welcome month and a little money.
    EXPECT_GT(service.balance(), 0.0);
    EXPECT_FALSE(service.isExpired());

    const ApiBillingRates rates = await(client->rates());
    EXPECT_EQ(lastRequest()["body"], "{}");
    ASSERT_FALSE(rates.data().isEmpty());
    EXPECT_FALSE(rates.data().first().models().isEmpty());

    // The two ends cover both forms of the time text. A local time gets no zone suffix, so the
    // expected text holds on a machine in any time zone; a UTC time ends in Z. Zero microseconds
    // leave three decimals (.000), while 999 ms plus 250 µs become .999250.
    const QDateTime since(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime);
    const DateTimeUs till{QDateTime(QDate(2030, 5, 31), QTime(23, 59, 59, 999), Qt::UTC), 250};
    const ApiBillingTransactions rows = await(client->transactions(DateTimeUs{since, 0}, till));
    sent = lastRequest();
    EXPECT_EQ(sent["path"], "/user/transactions");
    EXPECT_EQ(sent["body"], R"({"since":"2024-05-01T00:00:00.000","till":"2030-05-31T23:59:59.999250Z"})");
    EXPECT_FALSE(rows.data().empty());

    // The amount travels as a floating-point number even when it is whole: 200 is written as 200.0
    // and 12.5 as 12.5.
    const ApiPayOrder order = await(client->payOrder(200));
    sent = lastRequest();
    EXPECT_EQ(sent["path"], "/user/create_pay_order");
    EXPECT_EQ(sent["body"], R"({"amount":200.0,"gateway":"onpay","platform":"macos"})");
    EXPECT_EQ(order.amount(), 200.0);
    EXPECT_EQ(order.userEmail(), user_.email);
    await(client->payOrder(12.5));
    EXPECT_EQ(lastRequest()["body"], R"({"amount":12.5,"gateway":"onpay","platform":"macos"})");

    // Not finite: fails before anything is sent.
    for (double bad : {std::nan(""), HUGE_VAL}) {
        // JSON has no number for NaN or infinity, and nlohmann::json would write null in their
        // place, so such an amount has to be refused before the body is built.
        EXPECT_THROW(await(client->payOrder(bad)), FormatError);
        // The record still shows the 12.5 order, which proves that no request went out for the bad
        // amount.
        EXPECT_EQ(lastRequest()["body"], R"({"amount":12.5,"gateway":"onpay","platform":"macos"})");
    }

    // Subscribing needs money: 402 passes through unchanged, then it works.
    const QString rateId = rates.data().first().uid();
    // The hook sets the balance directly. 1.0 does not cover the first rate, and the 100000.0 set
    // further down does, so the same call is seen both refused and accepted.
    await(hook("POST", QStringLiteral("/__test/account"), {{"uid", user_.uid.toStdString()}, {"balance", 1.0}}));
    try {
        await(client->subscribe(rateId));
        ADD_FAILURE() << "subscribed without money";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 402);
        EXPECT_FALSE(e.body().isEmpty());
    }
    EXPECT_EQ(lastRequest()["body"], Json({{"rate_id", rateId.toStdString()}}).dump());
    await(hook("POST", QStringLiteral("/__test/account"), {{"uid", user_.uid.toStdString()}, {"balance", 100000.0}}));
    EXPECT_TRUE(await(client->subscribe(rateId)));
    EXPECT_FALSE(await(client->userService()).isExpired());
}

TEST_F(WireE2e, WithoutATokenNoUserTokenHeaderIsSent)
{
    VeskApi anonymous(places_.devserverUrl, tokenOf(std::nullopt));
    try {
        await(anonymous.rates());
        ADD_FAILURE() << "answered without a token";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 401);
    }
    // The server records a refused request as well, so its headers can be examined after the 401.
    const Json sent = lastRequest();
    EXPECT_EQ(sent["path"], "/user/rates");
    EXPECT_FALSE(sent["headers"].contains("user_token")) << sent.dump();
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");

    // A token that cannot be had fails the call with that very error, before sending.
    VeskApi failing(places_.devserverUrl, []() -> QCoro::Task<std::optional<QString>> {
        // The co_return after the throw is not reached, but it makes this lambda a coroutine. The
        // error is therefore stored in the task and comes out when the client awaits it, not when
        // the provider is called. The lambda captures nothing, so nothing has to outlive the call.
        throw AuthError(QStringLiteral("user-token-expired"), QStringLiteral("the session has ended"));
        co_return std::nullopt;
    });
    try {
        await(failing.userService());
        ADD_FAILURE();
    } catch (const AuthError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("user-token-expired"));
    }
    // userService would have left /user/service in the record. The path of the earlier anonymous
    // call is still there, so the failing call sent nothing.
    EXPECT_EQ(lastRequest()["path"], "/user/rates");
}

TEST_F(WireE2e, AccountFaultsGiveTheRightErrors)
{
    auto client = api();
    auto impatient = api(1);
    // One row is one armed fault and the call that meets it. The calls capture the two clients by
    // reference, so both clients must outlive the table.
    struct Case {
        const char *fault;
        std::optional<double> param;
        std::function<void()> call;
        const char *expect; // error type name, or "true"
        // Compared only when an HttpStatusError arrives; the 0 in the other rows is not looked at.
        int status;
    };
    // empty_body appears twice because the endpoints differ: payOrder needs an object and fails
    // with FormatError, while subscribe takes an answer without a body as success.
    const Case cases[] = {
        {"status_401", {}, [&] { await(client->userService()); }, "HttpStatusError", 401},
        {"status_500", {}, [&] { await(client->subscribe(QStringLiteral("x"))); }, "HttpStatusError", 500},
        {"json_not_object", {}, [&] { await(client->userService()); }, "FormatError", 0},
        {"wrong_content_type", {}, [&] { await(client->rates()); }, "FormatError", 0},
        {"empty_body", {}, [&] { await(client->payOrder(10)); }, "FormatError", 0},
        {"empty_body", {}, [&] { EXPECT_TRUE(await(client->subscribe(QStringLiteral("any")))); }, "true", 0},
        {"delay_headers", 2500, [&] { await(impatient->rates()); }, "TimeoutError", 0},
    };
    for (const auto &c : cases) {
        arm(c.fault, c.param);
        // "true" stands for a call that returned without an error, and it stays unless the catch
        // below replaces it with the error's type name.
        std::string got = "true";
        try {
            c.call();
        } catch (const Error &e) {
            got = e.typeName();
            if (auto *status = dynamic_cast<const HttpStatusError *>(&e)) {
                EXPECT_EQ(status->status(), c.status) << c.fault;
            }
            if (auto *timeout = dynamic_cast<const TimeoutError *>(&e)) {
                EXPECT_EQ(timeout->kind(), TimeoutKind::Receive) << c.fault;
            }
            if (got == "FormatError") {
                EXPECT_NE(std::string(e.what()).find("type error"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(got, c.expect) << c.fault;
    }
    // Nothing is left over: the next call is an ordinary one.
    EXPECT_EQ(await(client->userService()).apiKey(), key_);
}

// ---- chat ------------------------------------------------------------------------

TEST_F(WireE2e, ChatRequestBytesAndHeaders)
{
    auto client = chat();
    auto stream = await(client->requestStream(prompt(QStringLiteral("Hi"))));
    const test::StreamLog log = test::collect(*stream);
    EXPECT_TRUE(log.ended);
    EXPECT_EQ(log.events.last(), QStringLiteral("done"));
    EXPECT_GT(log.text.size(), 50);
    // Events read as mode, colon, content. At least one update has to replace earlier text, so the
    // reply exercises more than appending.
    EXPECT_TRUE(log.events.join(QLatin1Char(QLatin1Char('|'))).contains(QLatin1String("replace:")))
        << log.events.join(QLatin1Char('|')).toStdString();

    const Json sent = lastRequest();
    EXPECT_EQ(sent["path"], "/gpts/vesk_gpt_api/chat");
    EXPECT_EQ(sent["body"], R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Hi"}],"n":1,)"
                            R"("max_tokens":400},"model":"openai/gpt-3.5-turbo"})");
    EXPECT_EQ(sent["headers"]["accept"], "text/event-stream");
    EXPECT_EQ(sent["headers"]["cache-control"], "no-cache");
    EXPECT_EQ(sent["headers"]["api_key"], credentialMark(key_));
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_FALSE(sent["headers"].contains("user_token"));

    // Options are read when the request is built.
    VeskOpenAiChatOptions shorter;
    shorter.maxTokens = 200;
    client->setOptions(shorter);
    auto second = await(client->requestStream(prompt(QStringLiteral("Привет, \"мир\"\n"))));
    test::collect(*second);
    EXPECT_EQ(lastRequest()["body"],
              QStringLiteral(R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Привет, )"
                             R"(\"мир\"\n"}],"n":1,"max_tokens":200},"model":"openai/gpt-3.5-turbo"})")
                  .toStdString());
}

TEST_F(WireE2e, ChatRefusalsFailBeforeAnyStream)
{
    struct Case {
        std::optional<QString> key;
        const char *fault;
        const char *expect;
    } cases[] = {
        {QStringLiteral("not-a-user"), nullptr, "HttpStatusError"},
        {QString(), nullptr, "HttpStatusError"}, // sent as an empty header (see the unit test)
        {std::nullopt, "status_500", "HttpStatusError"},
        {std::nullopt, "status_401", "HttpStatusError"},
        {std::nullopt, "delay_headers", "TimeoutError"},
    };
    for (const auto &c : cases) {
        if (c.fault)
            arm(c.fault, std::string(c.fault) == "delay_headers" ? std::optional<double>(2500) : std::nullopt);
        const bool slow = c.fault && std::string(c.fault) == "delay_headers";
        auto client = chat(slow ? 1 : 30, c.key);
        std::string got = "stream";
        try {
            // The error has to come from awaiting requestStream itself. If a stream came back, got
            // would stay "stream" and the row would fail, even if that stream broke later.
            await(client->requestStream(prompt(QStringLiteral("Hi"))));
        } catch (const Error &e) {
            got = e.typeName();
        }
        // A row without a fault must carry a key, because the message then reads the key to name
        // the row.
        EXPECT_EQ(got, c.expect) << (c.fault ? c.fault : c.key->toStdString());
    }
}

TEST_F(WireE2e, ChatWithoutARunningPlanOrMoneyIsRefusedWith402)
{
    // Gives a UTC time that many seconds from now, ending in Z; a negative count lies in the past.
    const auto isoIn = [](qint64 seconds) {
        return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs).toStdString();
    };
    struct Case {
        const char *name;
        Json account;
        const char *error;
    };
    // The first row has money but no running plan, the other two a running plan but no money. A
    // balance of exactly 0.0 is refused just like a debt.
    const Case cases[] = {
        {"plan expired, money left", {{"balance", 500.0}, {"expire_at", isoIn(-60)}}, "subscription_expired"},
        {"plan running, no money", {{"balance", 0.0}, {"expire_at", isoIn(86400)}}, "insufficient_funds"},
        {"plan running, in debt", {{"balance", -0.5}, {"expire_at", isoIn(86400)}}, "insufficient_funds"},
    };
    for (const auto &c : cases) {
        Json staged = c.account;
        staged["uid"] = user_.uid.toStdString();
        await(hook("POST", QStringLiteral("/__test/account"), staged));
        auto client = chat();
        try {
            await(client->requestStream(prompt(QStringLiteral("Hi"))));
            ADD_FAILURE() << c.name << ": a stream came";
        } catch (const HttpStatusError &e) {
            EXPECT_EQ(e.status(), 402) << c.name;
            const auto body = Json::parse(e.body().toStdString(), nullptr, false);
            EXPECT_EQ(body.value("error", ""), c.error) << c.name;
        }
    }
    // Money and a running plan again: the chat answers.
    await(hook("POST", QStringLiteral("/__test/account"),
               {{"uid", user_.uid.toStdString()}, {"balance", 10.0}, {"expire_at", isoIn(86400)}}));
    auto client = chat();
    EXPECT_FALSE(test::collect(*await(client->requestStream(prompt(QStringLiteral("Hi"))))).events.empty());
}

TEST_F(WireE2e, ChatStreamFaults)
{
    // The question holds # and braces, the same characters that the block separator and the JSON
    // objects are made of, so a decoder that searched for them carelessly would trip over the
    // content.
    const QString question = QStringLiteral("Расскажи про #хэштеги и {скобки}");
    auto client = chat();
    auto impatient = chat(1);
    // This reply is the yardstick for each row below, which works only because the server answers
    // the same question with the same events. The stream is a temporary that lives until collect
    // has returned.
    const test::StreamLog clean = test::collect(*await(client->requestStream(prompt(question))));
    ASSERT_EQ(clean.events.last(), QStringLiteral("done"));
    ASSERT_GE(clean.events.size(), 4);

    struct Case {
        const char *fault;
        std::optional<double> param;
        // "same": exactly the clean events; otherwise the error type that must end it.
        const char *expect;
    } cases[] = {
        {"split_after_inner_brace", 300, "same"},
        {"non_json_piece", {}, "same"},
        {"stall", 2500, "TimeoutError"},
        {"cut_mid_object", {}, "NetworkError"},
        {"bad_utf8", {}, "FormatError"},
        {"huge_object", {}, "FormatError"},
    };
    for (const auto &c : cases) {
        arm(c.fault, c.param);
        // Only the stall needs the one-second client. The other rows use the patient one, so that
        // a pause in the stream is not taken for a time-out.
        auto &used = std::string(c.fault) == "stall" ? impatient : client;
        // Awaiting the request succeeds even in the failing rows: these faults strike after the
        // stream has opened, so they show up in the log and not as an exception here.
        const test::StreamLog log = test::collect(*await(used->requestStream(prompt(question))));
        ASSERT_TRUE(log.ended) << c.fault;
        if (std::string(c.expect) == "same") {
            EXPECT_TRUE(log.events == clean.events) << c.fault << ": " << log.events.size() << " events";
            continue;
        }
        // The last event is the error itself. The events before it are compared with the clean
        // reply one by one, so updates already delivered must not be altered by the fault.
        ASSERT_TRUE(log.error) << c.fault << ": " << log.events.size() << " events, last "
                               << log.events.last().left(200).toStdString();
        EXPECT_TRUE(log.events.last().startsWith(QStringLiteral("error:") + QLatin1String(c.expect)))
            << c.fault << ": " << log.events.last().toStdString();
        // What came before the fault is a prefix of the clean reply.
        for (qsizetype i = 0; i + 1 < log.events.size() && i < clean.events.size(); ++i)
            EXPECT_EQ(log.events[i], clean.events[i]) << c.fault << " at " << i;
        if (std::string(c.fault) == "stall") {
            EXPECT_EQ(test::errorAs<TimeoutError>(log.error)->kind(), TimeoutKind::Receive);
        }
    }
    // A reply that broke off inside an object leaves nothing behind.
    EXPECT_EQ(test::collect(*await(client->requestStream(prompt(question)))).events, clean.events);
}

TEST_F(WireE2e, HugeReplyStreamsThrough)
{
    arm("huge_reply");
    auto client = chat(30);
    const test::StreamLog log = test::collect(*await(client->requestStream(prompt(QStringLiteral("Hi")))));
    EXPECT_EQ(log.events.last(), QStringLiteral("done"));
    // Measured in UTF-8 bytes, since QString::size counts UTF-16 units. The bound is 5,242,880
    // bytes.
    EXPECT_GT(log.text.toUtf8().size(), 5 * 1024 * 1024);
}

TEST_F(WireE2e, TheSameReplyBytesDecodeAlikeUnderEveryCut)
{
    // Take one real reply's raw bytes, then cut them every way the transport might.
    auto client = chat();
    const QList<VeskSdkMessage> messages = prompt(QStringLiteral("Объясни, что такое ёжик 😀, в двух словах"));
    const test::StreamLog live = test::collect(*await(client->requestStream(messages)));
    ASSERT_EQ(live.events.last(), QStringLiteral("done"));

    HttpClient raw{QUrl(places_.devserverUrl)};
    // This is a second request with the body the client itself would build, so its raw bytes can
    // be held against the decoded events of the first. It relies on the server giving the same
    // reply twice.
    auto bytesStream = await(raw.openStream(HttpRequest{
        "POST", QString::fromLatin1(VeskGptApi::kChatPath),
        {{"Content-Type", "application/json"}, {"api_key", key_.toUtf8()}},
        jsonText(client->buildRequestBody(messages))}));
    QByteArray body;
    QEventLoop loop;
    QObject::connect(bytesStream.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { body += p; });
    QObject::connect(bytesStream.get(), &HttpByteStream::finished, &loop, &QEventLoop::quit);
    // A failure also ends the loop, so a broken transfer does not hang the test; the check after
    // the loop then looks at what arrived.
    QObject::connect(bytesStream.get(), &HttpByteStream::failed, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(body.contains("###data_split###"));

    // Decodes the whole body with a fresh decoder, cut at the given offsets. Offsets count from
    // the start of the body, must ascend and must not exceed its size: {3, 5} on 8 bytes feeds
    // bytes 0-2, 3-4 and 5-7. "done" is added by hand because the live log ends with it and the
    // decoder's updates do not.
    auto decodeIn = [&](const std::vector<std::size_t> &cuts) {
        VeskReplyDecoder decoder;
        std::vector<VeskSdkChatUpdate> out;
        std::size_t from = 0;
        const std::string_view all(body.constData(), std::size_t(body.size()));
        for (std::size_t cut : cuts) {
            decoder.feed(all.substr(from, cut - from), out);
            from = cut;
        }
        decoder.feed(all.substr(from), out);
        decoder.finish(out);
        QStringList events;
        for (const auto &u : out)
            events << toString(u.mode) + QLatin1Char(':') + u.message.content;
        return events << QStringLiteral("done");
    };
    const std::size_t n = std::size_t(body.size());
    std::vector<std::size_t> everyByte(n);
    // The first cut is 0, so decoding starts with an empty block, which must change nothing. For
    // three bytes the cuts 0, 1, 2 feed nothing, then each byte by itself, the last one through
    // the feed after the loop.
    for (std::size_t i = 0; i < n; ++i)
        everyByte[i] = i;
    EXPECT_EQ(decodeIn(everyByte), live.events) << "one byte at a time";
    // The fixed seed gives the same cuts on each run, so a failure can be repeated. Steps of 1 to
    // 64 bytes keep the cuts ascending, and the loop stops before the end of the body.
    std::mt19937 random(3);
    std::vector<std::size_t> randomCuts;
    for (std::size_t at = 0; (at += std::uniform_int_distribution<std::size_t>(1, 64)(random)) < n;)
        randomCuts.push_back(at);
    EXPECT_EQ(decodeIn(randomCuts), live.events) << "random sizes";
    // Inside every separator and inside every multi-byte letter.
    for (qsizetype at = 0; (at = body.indexOf("###data_split###", at)) >= 0; at += 16) {
        // The separator is 16 bytes long, so k from 1 to 15 visits each place inside it. Each cut
        // gets its own decoding in two blocks.
        for (std::size_t k = 1; k < 16; ++k) {
            ASSERT_EQ(decodeIn({std::size_t(at) + k}), live.events) << "separator cut at " << at + qsizetype(k);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so the mask finds them, and a cut just
        // before one splits a character. A two-byte Cyrillic letter gives one such cut, a
        // four-byte emoji three.
        if ((static_cast<unsigned char>(body[qsizetype(i)]) & 0xC0) == 0x80) {
            ASSERT_EQ(decodeIn({i}), live.events) << "letter cut at " << i;
        }
    }
}

// A streamed answer over TLS goes through our own connection: the peer is
// verified against the trusted CAs and its name, with no way around it.
TEST_F(WireE2e, AStreamOverTlsIsVerified)
{
    QFile configFile(qEnvironmentVariable("VESK_CONFIG"));
    ASSERT_TRUE(configFile.open(QIODevice::ReadOnly)) << configFile.fileName().toStdString();
    const Json config = Json::parse(configFile.readAll().toStdString());
    const QUrl tlsUrl(QString::fromStdString(config["paymentGatewayUrl"].get<std::string>()));
    ASSERT_EQ(tlsUrl.scheme(), QStringLiteral("https"));
    const QString certificate =
        QFileInfo(configFile.fileName()).dir().filePath(QStringLiteral("tls-cert.pem"));
    // The payment page without an order: a failing status, read whole over TLS.
    const auto open = [](const QUrl &base) -> std::exception_ptr {
        // Returns the error the request ended with, or null if a stream opened. Each call builds a
        // new client, so a connection made under one set of CAs is not carried over to the next.
        HttpClient::Options options;
        options.connectTimeoutS = 10;
        options.receiveTimeoutS = 10;
        HttpClient client{base, options};
        try {
            await(client.openStream(HttpRequest{"GET", QStringLiteral("/pay/none"), {}, {}}));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };

    // The stack's certificate is its own: no system CA vouches for it.
    const std::exception_ptr untrusted = open(tlsUrl);
    EXPECT_TRUE(test::errorAs<NetworkError>(untrusted)) << test::describe(untrusted).toStdString();

    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    // This replaces the CA list and does not add to it, so afterwards the stack's certificate is
    // the only anchor.
    trusting.setCaCertificates(QSslCertificate::fromPath(certificate));
    // This check stands before the default is changed because ASSERT leaves the test at once.
    // After the change only EXPECT is used, so a failed check still reaches the line that restores
    // the default.
    ASSERT_FALSE(trusting.caCertificates().isEmpty());
    // The default configuration applies to the whole process, so it has to be put back for the
    // tests that follow.
    QSslConfiguration::setDefaultConfiguration(trusting);
    QUrl byName = tlsUrl;
    // The certificate has to match both the host in the configuration and localhost, since the
    // peer's name is verified as well as its issuer.
    byName.setHost(QStringLiteral("localhost"));
    for (const QUrl &base : {tlsUrl, byName}) {
        const std::exception_ptr error = open(base);
        const auto status = test::errorAs<HttpStatusError>(error);
        EXPECT_TRUE(status) << base.toString().toStdString() << ": " << test::describe(error).toStdString();
        if (status) {
            // A 400 with the page's own text shows that the handshake succeeded and the HTTP
            // answer came through; a rejected certificate would have given a NetworkError.
            EXPECT_EQ(status->status(), 400);
            EXPECT_TRUE(QString::fromUtf8(status->body()).contains(QStringLiteral("Оплата не прошла")));
        }
    }
    QSslConfiguration::setDefaultConfiguration(saved);
}

} // namespace
} // namespace vesk
