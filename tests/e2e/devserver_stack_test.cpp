// The started local stack (Auth emulator + devserver) over real HTTP: each
// endpoint answers with the shapes the client reads, credentials are checked
// against the emulator, money moves through the payment page, and the token
// endpoint takes the stack's own service account.

#include "devserver/chat_stream.h"
#include "devserver/dev_server.h"
#include "devserver/iso_time.h"
#include "devserver/json_text.h"
#include "devserver/jwt_check.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace vesk::devserver {
namespace {

using namespace std::chrono;

// Sends plain HTTP requests to the two servers named in the environment and compares the answers
// with figures the tests work out themselves. Each test signs up its own accounts, so balances and
// transactions do not mix, and uses the hooks to reset the server, stage a record or arm a fault.
// Account calls take the ID token, while chats take the service key read from the account's
// record. A charge lands after its stream has ended, so the money tests poll the balance before
// they look at the transactions. Amounts are compared in whole kopecks.
std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string randomTag()
{
    unsigned char bytes[6];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    // Two digits for each byte, the upper half first: 0xA7 becomes "a7". Six bytes make a tag of
    // twelve characters.
    for (const unsigned char b : bytes)
        out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

Json readJsonFile(const std::string &path)
{
    std::ifstream in(path);
    // A missing or malformed file makes the parser throw, which gtest reports as a failure of the
    // running test.
    return Json::parse(in);
}

// uid and idToken stay empty when signing up failed, which is why the tests check idToken before
// they go on.
struct User {
    std::string uid;
    std::string email;
    std::string idToken;
};

// Local time without a zone suffix, the way the client writes the window.
std::string localIso(system_clock::time_point t)
{
    // Works in whole seconds and writes the milliseconds as .000. Callers set the end of a window
    // a minute ahead, so a row made just now still falls inside it.
    const std::time_t seconds = system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000", &local);
    return buffer;
}

class StackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator_ = env("FIREBASE_AUTH_EMULATOR_HOST");
        server_ = env("VESK_DEVSERVER_URL");
        config_ = env("VESK_CONFIG");
        // An unset variable reads as an empty string, so one test covers both cases. Failing here
        // keeps the test body from running.
        if (emulator_.empty() || server_.empty() || config_.empty())
            GTEST_FAIL() << "FIREBASE_AUTH_EMULATOR_HOST, VESK_DEVSERVER_URL and VESK_CONFIG are not set: "
                            "run the e2e tests inside the local stack, e.g. "
                            "scripts/stack with --build-dir build/dev -- ctest --test-dir build/dev -L e2e";
        ASSERT_TRUE(hook("/__test/reset", "{}"));
    }

    // A test hook, asked the way only a tool (never a web page) can.
    httplib::Result hook(const std::string &path, const std::string &body)
    {
        return client().Post(path, {{kTestHookHeader, "1"}}, body, "application/json");
    }
    httplib::Result hookGet(const std::string &path) { return client().Get(path, {{kTestHookHeader, "1"}}); }

    httplib::Client client() const
    {
        // A new client for each call, so threads that chat at the same time share no connection.
        // The long read timeout leaves room for a reply that streams slowly.
        httplib::Client c(server_);
        c.set_read_timeout(seconds(60));
        return c;
    }

    User signUp()
    {
        httplib::Client auth("http://" + emulator_);
        User user;
        user.email = "e2e-devserver-" + randomTag() + "@example.com";
        const Json body = {{"email", user.email}, {"password", "correct horse 42"}, {"returnSecureToken", true}};
        const auto res =
            auth.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake-api-key", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer from the Auth emulator");
        // gtest's fatal checks cannot be used in a function that returns a value. The failure is
        // recorded above, and the caller sees it by the empty token.
        if (!res || res->status != 200)
            return user;
        const Json answer = Json::parse(res->body);
        user.uid = answer["localId"];
        user.idToken = answer["idToken"];
        return user;
    }

    httplib::Result post(const std::string &path, const std::string &body, const httplib::Headers &headers = {})
    {
        return client().Post(path, headers, body, "application/json");
    }

    httplib::Result postAs(const User &user, const std::string &path, const std::string &body)
    {
        // Account calls carry the ID token in user_token. The chat reads another header, api_key,
        // and takes a different credential.
        return post(path, body, {{"user_token", user.idToken}});
    }

    // The chat's service key, read from the account's record as the app
    // reads it.
    std::string keyOf(const User &user)
    {
        const auto res = postAs(user, "/user/service", "{}");
        // On failure the test is marked as failed and an empty key goes back, so the body is not
        // parsed when there is no record in it.
        if (!res || res->status != 200) {
            ADD_FAILURE() << "no service record: " << (res ? res->body : httplib::to_string(res.error()));
            return {};
        }
        return Json::parse(res->body)["api_key"].get<std::string>();
    }

    // The result must hold an answer, because it is used here without a check. The content type
    // has to match exactly, with no charset added.
    static Json jsonOf(const httplib::Result &res)
    {
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        return Json::parse(res->body);
    }

    std::string emulator_, server_, config_;
};

// The parser reads 300.0 as a float and 300 as an integer. The type checks therefore also settle
// how a number was written: prices with a fraction, durations and token limits without one.
void expectPlanShape(const Json &plan)
{
    EXPECT_TRUE(plan["uid"].is_string());
    EXPECT_TRUE(plan["name"].is_string());
    EXPECT_TRUE(plan["price"].is_number_float());
    EXPECT_EQ(plan["currency"], "RUB");
    EXPECT_TRUE(plan["duration"].is_number_integer());
    ASSERT_TRUE(plan["models"].is_object());
    EXPECT_FALSE(plan["models"].empty());
    for (const auto &[name, model] : plan["models"].items()) {
        EXPECT_TRUE(model["uid"].is_string()) << name;
        EXPECT_TRUE(model["gpt_uid"].is_string()) << name;
        EXPECT_TRUE(model["name"].is_string()) << name;
        EXPECT_TRUE(model["in_price"].is_number_float()) << name;
        EXPECT_TRUE(model["out_price"].is_number_float()) << name;
        EXPECT_TRUE(model["max_tokens"].is_number_integer()) << name;
        EXPECT_TRUE(model["comment"].is_string() || model["comment"].is_null()) << name;
    }
}

TEST_F(StackTest, AccountEndpointsAnswerWithTheShapesTheClientReads)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());

    const auto service = postAs(user, "/user/service", R"({"platform":"macos"})");
    ASSERT_TRUE(service);
    ASSERT_EQ(service->status, 200) << service->body;
    // Amounts carry a fraction on the wire, whole or not.
    const auto balanceAt = service->body.find(R"("balance":)") + 10;
    // Looks at the raw text of the amount. "balance": is ten characters long, so balanceAt points
    // at the first digit, and the piece up to the next comma must contain a dot.
    EXPECT_NE(service->body.substr(balanceAt, service->body.find(',', balanceAt) - balanceAt).find('.'),
              std::string::npos)
        << service->body;
    const Json record = jsonOf(service);
    // A key of its own, shown to its owner; never the account id.
    const std::string key = record["api_key"];
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
    EXPECT_EQ(key.rfind("vsk_", 0), 0u) << key;
    // Four characters of prefix and 43 after it.
    EXPECT_EQ(key.size(), 47u) << key;
    EXPECT_EQ(key.find(user.uid), std::string::npos);
    EXPECT_EQ(jsonOf(postAs(user, "/user/service", "{}"))["api_key"], key) << "the same key every time";
    EXPECT_TRUE(record["balance"].is_number_float());
    expectPlanShape(record["rate"]);
    ASSERT_TRUE(record["created_at"].is_string());
    const auto expires = parseIso(record["expire_at"].get<std::string>());
    ASSERT_TRUE(expires.has_value());
    EXPECT_GT(*expires, nowUtc()) << "a new account starts with a running welcome month";
    EXPECT_GT(record["balance"].get<double>(), 0.0) << "and a little money for its first chats";

    const auto rates = postAs(user, "/user/rates", "{}");
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->status, 200);
    const Json plans = jsonOf(rates)["data"];
    ASSERT_GE(plans.size(), 3u);
    for (const auto &plan : plans)
        expectPlanShape(plan);

    const auto now = system_clock::now();
    // A new account already has some history inside these thirty days, so the list has rows to
    // check without any chat or payment.
    const Json window = {{"since", localIso(now - hours(24 * 30))}, {"till", localIso(now + minutes(1))}};
    const auto transactions = postAs(user, "/user/transactions", window.dump());
    ASSERT_TRUE(transactions);
    ASSERT_EQ(transactions->status, 200) << transactions->body;
    const Json rows = jsonOf(transactions)["data"];
    ASSERT_GE(rows.size(), 3u);
    std::set<std::string> types;
    for (const auto &row : rows) {
        EXPECT_TRUE(row["amount"].is_number_float());
        EXPECT_TRUE(parseIso(row["created_at"].get<std::string>()).has_value());
        types.insert(row["type"].get<std::string>());
    }
    // The set drops repeated types, so three rows of one kind would not do.
    EXPECT_GE(types.size(), 3u);
    for (const auto &type : types) {
        EXPECT_TRUE(std::set<std::string>({"subscription", "top_up", "chat_usage", "refund", "bonus"}).count(type))
            << type;
    }
}

TEST_F(StackTest, TopUpThroughThePaymentPageThenSubscribe)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());

    const double start = jsonOf(postAs(user, "/user/service", "{}"))["balance"];
    const auto poor = postAs(user, "/user/subscribe", R"({"rate_id":"rate-start"})");
    ASSERT_TRUE(poor);
    // The welcome money does not cover this plan. The refusal is 402 for lack of funds, unlike the
    // 401 of a bad credential.
    EXPECT_EQ(poor->status, 402);
    EXPECT_EQ(jsonOf(poor)["error"], "insufficient_funds");

    const auto orderAnswer = postAs(user, "/user/create_pay_order", R"({"amount":300.0,"gateway":"onpay","platform":"macos"})");
    ASSERT_TRUE(orderAnswer);
    ASSERT_EQ(orderAnswer->status, 200) << orderAnswer->body;
    // Checked in the raw text, so the fraction must really be there on the wire.
    EXPECT_NE(orderAnswer->body.find(R"("amount":300.0)"), std::string::npos);
    const Json order = jsonOf(orderAnswer);
    EXPECT_EQ(order["user_email"], user.email);
    EXPECT_TRUE(order["uid"].is_string());
    EXPECT_TRUE(order["sign"].is_string());

    // The page the app opens: the gateway settings of the stack's config, the
    // stack's own certificate as the only trusted one.
    const Json config = readJsonFile(config_);
    const std::string gateway = config["paymentGatewayUrl"];
    httplib::Client pay(gateway);
    pay.enable_server_certificate_verification(true);
    pay.set_ca_cert_path((std::filesystem::path(config_).parent_path() / "tls-cert.pem").string());
    // pay_for carries the uid of the order made above and so ties the payment to it. The e-mail
    // address is percent-encoded because it goes into a query string.
    const std::string path = "/pay/" + config["paymentForm"].get<std::string>() +
                             "?price_final=true&user_email=" + httplib::detail::encode_query_param(user.email) +
                             "&pay_mode=fix&pay_for=" + order["uid"].get<std::string>() +
                             "&price=300.0&currency=RUB&note=%D0%9F%D0%BE%D0%BF%D0%BE%D0%BB%D0%BD%D0%B5%D0%BD%D0%B8%D0%B5";
    // The page is opened twice with the same order. From a balance of 100.0 both visits must find
    // 400.0; a second credit would make it 700.0.
    for (int visit = 0; visit < 2; ++visit) {
        const auto page = pay.Get(path);
        ASSERT_TRUE(page) << httplib::to_string(page.error());
        EXPECT_EQ(page->status, 200) << page->body;
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        const auto service = jsonOf(postAs(user, "/user/service", R"({"platform":"macos"})"));
        EXPECT_EQ(service["balance"], start + 300.0) << "visit " << visit << " must credit exactly once";
    }

    // Replaces the balance with a known amount, so the result does not depend on the welcome
    // money. The plan costs 490.0, which leaves 510.0 of the 1000.0.
    const auto staged = hook("/__test/account", Json({{"uid", user.uid}, {"balance", 1000.0}}).dump());
    ASSERT_TRUE(staged);
    ASSERT_EQ(staged->status, 200);
    const auto subscribed = postAs(user, "/user/subscribe", R"({"rate_id":"rate-start"})");
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->status, 200) << subscribed->body;
    const Json after = jsonOf(postAs(user, "/user/service", R"({"platform":"macos"})"));
    EXPECT_EQ(after["balance"], 510.0);
    EXPECT_EQ(after["rate"]["uid"], "rate-start");
    EXPECT_GT(*parseIso(after["expire_at"].get<std::string>()), nowUtc() + hours(24 * 29));
}

TEST_F(StackTest, EveryEndpointRefusesAMissingOrForeignCredential)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    // An ID token of the right form but another project, and plain garbage.
    const std::string foreign = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                                base64UrlEncode(Json({{"aud", "another-project"}, {"sub", user.uid}}).dump()) + ".";
    // The person's own token with its hour run out; the emulator's tokens are
    // unsigned, so only the claims change.
    const auto dot = user.idToken.find('.');
    // A token has three parts joined by dots, and the claims are the middle one. In "h.c.s" the
    // dots are at 1 and 3, so the piece starts at 2 and is one character long.
    const auto dot2 = user.idToken.find('.', dot + 1);
    Json claims = Json::parse(*base64UrlDecode(user.idToken.substr(dot + 1, dot2 - dot - 1)));
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // Issued 3700 seconds ago and run out 100 seconds ago: the token keeps its normal life of 3600
    // seconds, and being late is its one defect.
    claims["iat"] = claims["auth_time"] = now - 3700;
    claims["exp"] = now - 100;
    const std::string expired =
        user.idToken.substr(0, dot) + "." + base64UrlEncode(claims.dump()) + user.idToken.substr(dot2);
    struct Case {
        std::string path;
        httplib::Headers headers;
    };
    std::vector<Case> cases;
    for (const char *path : {"/user/service", "/user/rates", "/user/subscribe", "/user/transactions",
                             "/user/create_pay_order"}) {
        cases.push_back({path, {}});
        cases.push_back({path, {{"user_token", "not-a-token"}}});
        cases.push_back({path, {{"user_token", foreign}}});
        cases.push_back({path, {{"user_token", expired}}});
        // A genuine key of the same person, but the wrong kind of credential for an account call.
        // The last chat case below is the reverse, a genuine ID token in place of a key.
        cases.push_back({path, {{"api_key", keyOf(user)}}});
    }
    cases.push_back({"/gpts/vesk_gpt_api/chat", {}});
    cases.push_back({"/gpts/vesk_gpt_api/chat", {{"api_key", ""}}});
    cases.push_back({"/gpts/vesk_gpt_api/chat", {{"api_key", "no-such-user"}}});
    // The account id was once the key: anyone who knew it could spend.
    cases.push_back({"/gpts/vesk_gpt_api/chat", {{"api_key", user.uid}}});
    cases.push_back({"/gpts/vesk_gpt_api/chat", {{"user_token", user.idToken}}});
    for (const auto &c : cases) {
        // One body serves all the paths. Whatever members an endpoint would read from it, the
        // missing or wrong credential has to decide the answer.
        const auto res = post(c.path, R"({"data":{"messages":[]},"rate_id":"rate-start","amount":1.0})", c.headers);
        ASSERT_TRUE(res) << c.path;
        // Names the header that was sent, so a failure tells which of the cases for the same path
        // it was.
        EXPECT_EQ(res->status, 401) << c.path << " with " << (c.headers.empty() ? "no header" : c.headers.begin()->first);
        EXPECT_TRUE(jsonOf(res).contains("error")) << c.path;
    }
}

TEST_F(StackTest, ChatStreamsUpdateObjectsPieceByPiece)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    // The prompt itself contains hash marks and text that looks like a divider, to show that a
    // person's words cannot break up the stream.
    const std::string body =
        R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Что такое C# ###data_split###?"}],"n":1,"max_tokens":400},"model":"openai/gpt-3.5-turbo"})";

    httplib::Request req;
    req.method = "POST";
    req.path = "/gpts/vesk_gpt_api/chat";
    req.headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"api_key", keyOf(user)},
                   {"Content-Type", "application/json"}};
    req.body = body;
    std::string received;
    int pieces = 0;
    // Called for each piece as it comes in. Counting the calls shows whether the reply was really
    // streamed, which a collected body could not tell. Returning true keeps the transfer going.
    req.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
        received.append(data, size);
        ++pieces;
        return true;
    };
    httplib::Response res;
    httplib::Error error{};
    ASSERT_TRUE(client().send(req, res, error)) << httplib::to_string(error);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(res.get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_GT(pieces, 10) << "the reply must arrive word by word, not in one piece";

    std::vector<Json> updates;
    std::string_view rest(received);
    // Takes one object off the front on each turn. The last object needs its separator too, since
    // the loop ends well only when nothing is left over.
    while (!rest.empty()) {
        const auto at = rest.find(kSeparator);
        ASSERT_NE(at, std::string_view::npos) << "every object is followed by the separator";
        const std::string_view object = rest.substr(0, at);
        EXPECT_EQ(object.find('#'), std::string_view::npos) << object;
        updates.push_back(Json::parse(object));
        rest.remove_prefix(at + kSeparator.size());
    }
    ASSERT_GE(updates.size(), 10u);
    std::string shown;
    int replaces = 0;
    for (const auto &u : updates) {
        EXPECT_EQ(u["message"]["role"], "assistant");
        const std::string content = u["message"]["content"];
        // A replace throws away what was shown so far, and an append adds to it: append "a",
        // replace "b", append "c" leaves "bc".
        if (u["mode"] == "replace") {
            shown = content;
            ++replaces;
        } else {
            EXPECT_EQ(u["mode"], "append");
            shown += content;
        }
    }
    EXPECT_EQ(replaces, 1);
    EXPECT_NE(shown.find("C# ###data_split###?"), std::string::npos) << shown;
}

// Signs with SHA-256 and the RSA key in the PEM text. An unreadable key gives an empty string,
// which the caller checks for.
std::string signRs256(const std::string &pem, const std::string &input)
{
    // The memory BIO reads the string in place without copying it, so pem has to live as long as
    // the BIO. The smart pointers free the OpenSSL objects on each way out.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
    if (!key)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    std::size_t size = 0;
    // With no output buffer this call reports just how much room the signature needs. A second
    // call then writes it.
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(input.data()), input.size());
    // The first call gives an upper bound, so the string is cut to the length actually written.
    signature.resize(size);
    return signature;
}

TEST_F(StackTest, TokenEndpointTakesTheStacksServiceAccount)
{
    const Json config = readJsonFile(config_);
    const Json account = readJsonFile(config["serviceAccountFile"]);
    const std::vector<std::string> members = {"type", "project_id", "private_key_id", "private_key",
                                              "client_email", "client_id", "auth_uri", "token_uri",
                                              "auth_provider_x509_cert_url", "client_x509_cert_url",
                                              "universe_domain"};
    std::vector<std::string> keys;
    for (const auto &[key, value] : account.items())
        keys.push_back(key);
    // Comparing the two vectors covers the order as well, so a missing, extra or moved member
    // fails.
    EXPECT_EQ(keys, members);
    // The mask keeps the nine permission bits. The owner may read and write, and no one else has
    // any access to the private key.
    EXPECT_EQ(std::filesystem::status(config["serviceAccountFile"].get<std::string>()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string tokenUri = account["token_uri"];
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const Json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", account["private_key_id"]}};
    const Json claims = {{"iss", account["client_email"]},
                         {"scope", config["cloudScope"]},
                         {"aud", tokenUri},
                         {"exp", now + 3600},
                         {"iat", now}};
    // The signature covers exactly this text, the two encoded parts with the dot between them.
    // Encoding either part again in another way would make it invalid.
    const std::string input = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
    const std::string signature = signRs256(account["private_key"], input);
    ASSERT_FALSE(signature.empty()) << "the stack's private key does not load";
    const std::string good = input + "." + base64UrlEncode(signature);
    std::string bad = good;
    // Position input.size() is the dot before the signature, so this changes the signature's fifth
    // character. The token keeps its form and length, and nothing but the signature check can
    // refuse it.
    bad[input.size() + 5] = bad[input.size() + 5] == 'A' ? 'B' : 'A';

    // Searches from the seventh character on, past the slashes of the scheme, to find the one that
    // starts the path. What comes before it names the server, and the rest is the path.
    httplib::Client token(tokenUri.substr(0, tokenUri.find('/', std::string("http://").size())));
    const std::string path = tokenUri.substr(tokenUri.find('/', std::string("http://").size()));
    const auto exchange = [&](const std::string &assertion) {
        // The assertion goes into the form as it is, because base64url characters and dots need no
        // percent-encoding.
        return token.Post(path,
                          "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + assertion,
                          "application/x-www-form-urlencoded");
    };
    const auto granted = exchange(good);
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->status, 200) << granted->body;
    const Json answer = Json::parse(granted->body);
    EXPECT_TRUE(answer["access_token"].is_string());
    EXPECT_EQ(answer["token_type"], "Bearer");
    // The same 3600 seconds the claims asked for between iat and exp.
    EXPECT_EQ(answer["expires_in"], 3600);

    const auto refused = exchange(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(Json::parse(refused->body)["error"], "invalid_grant");
}

TEST_F(StackTest, TestHooksCaptureTheRequestAndArmFaults)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    ASSERT_TRUE(postAs(user, "/user/rates", "{}"));
    // Asking this hook is a request too, yet the answer has to be the rates call made before it.
    const auto last = hookGet("/__test/requests/last");
    ASSERT_TRUE(last);
    const Json captured = Json::parse(last->body);
    EXPECT_EQ(captured["method"], "POST");
    EXPECT_EQ(captured["path"], "/user/rates");
    // The body is kept as the text that was sent, not as a parsed object.
    EXPECT_EQ(captured["body"], "{}");
    // Which token came is plain from its digest; the token itself is never
    // handed out again.
    EXPECT_EQ(captured["headers"]["user_token"], credentialMark(user.idToken));
    EXPECT_EQ(last->body.find(user.idToken), std::string::npos);
    // Header names are reported in lower case, although the client sent this one as Content-Type.
    EXPECT_EQ(captured["headers"]["content-type"], "application/json");
    EXPECT_FALSE(captured["headers"].contains("remote_addr"));

    struct Case {
        const char *fault;
        int status;
        const char *contentType;
        // For wrong_content_type this means that the body is still a proper object and just its
        // header is off.
        const char *body; // nullptr: any JSON error object
    };
    for (const Case &c : {Case{"status_500", 500, "application/json", nullptr},
                          Case{"status_401", 401, "application/json", nullptr},
                          Case{"json_not_object", 200, "application/json", "[1,2,3]"},
                          Case{"empty_body", 200, "application/json", ""},
                          Case{"wrong_content_type", 200, "text/plain", nullptr}}) {
        // Armed for a single request, which the next call uses up. The call after that must be
        // normal again, or the fault would run on into the next case.
        const auto armed = hook("/__test/fault", Json({{"fault", c.fault}, {"times", 1}}).dump());
        ASSERT_TRUE(armed);
        ASSERT_EQ(armed->status, 200) << armed->body;
        const auto faulted = postAs(user, "/user/service", R"({"platform":"macos"})");
        ASSERT_TRUE(faulted);
        EXPECT_EQ(faulted->status, c.status) << c.fault;
        EXPECT_EQ(faulted->get_header_value("Content-Type"), c.contentType) << c.fault;
        if (c.body)
            EXPECT_EQ(faulted->body, c.body) << c.fault;
        else
            EXPECT_TRUE(Json::parse(faulted->body).is_object()) << c.fault;
        // Spent after one request.
        const auto healthy = postAs(user, "/user/service", R"({"platform":"macos"})");
        ASSERT_TRUE(healthy);
        EXPECT_EQ(healthy->status, 200) << c.fault;
        EXPECT_EQ(healthy->get_header_value("Content-Type"), "application/json") << c.fault;
    }
    const auto unknown = hook("/__test/fault", R"({"fault":"no_such_fault"})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
}

// The emulator's token with its claims rewritten; the signature segment (empty
// for the emulator) is kept.
std::string edited(const std::string &token, const std::function<void(Json &)> &edit)
{
    const auto dot1 = token.find('.');
    const auto dot2 = token.find('.', dot1 + 1);
    Json claims = Json::parse(*base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)));
    edit(claims);
    // The first piece keeps the header with its dot, and the last one starts at the second dot.
    // The result still has three parts even when the signature is empty.
    return token.substr(0, dot1 + 1) + base64UrlEncode(claims.dump()) + token.substr(dot2);
}

TEST_F(StackTest, EditedOrHandMadeTokensOpenNobodysAccount)
{
    const User alice = signUp();
    const User bob = signUp();
    ASSERT_FALSE(alice.idToken.empty());
    ASSERT_FALSE(bob.idToken.empty());
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    struct Case {
        const char *name;
        std::string token;
    };
    // The edits of Bob's token change one claim each and leave the others valid, so each of them
    // shows that this claim alone is enough for a refusal.
    const std::vector<Case> cases = {
        {"subject swapped", edited(alice.idToken, [&](Json &c) { c["sub"] = bob.uid; })},
        {"subject and user id swapped", edited(alice.idToken, [&](Json &c) {
             // Here sub and user_id agree with each other, unlike in the case before, while the
             // remaining claims are still Alice's.
             c["sub"] = bob.uid;
             c["user_id"] = bob.uid;
         })},
        {"expired", edited(bob.idToken, [&](Json &c) { c["exp"] = now - 10; })},
        {"another issuer", edited(bob.idToken, [&](Json &c) { c["iss"] = "https://securetoken.google.com/other"; })},
        {"no sign-in time", edited(bob.idToken, [&](Json &c) { c.erase("auth_time"); })},
        {"issued in the future", edited(bob.idToken, [&](Json &c) { c["iat"] = now + 3600; })},
        {"hand-made, bare", base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                                base64UrlEncode(Json({{"aud", "demo-vesk"}, {"sub", bob.uid}, {"user_id", bob.uid}}).dump()) +
                                "."},
    };
    for (const auto &c : cases) {
        for (const char *path : {"/user/service", "/user/transactions", "/user/create_pay_order"}) {
            // The body has the members that the three endpoints read, so the token is what is left
            // to refuse.
            const auto res = post(path, R"({"since":"2020-01-01T00:00:00Z","till":"2030-01-01T00:00:00Z","amount":10.0,"gateway":"onpay"})",
                                  {{"user_token", c.token}});
            ASSERT_TRUE(res) << c.name;
            EXPECT_EQ(res->status, 401) << c.name << " on " << path << ": " << res->body;
            // A refusal must not give away whose account the token was aimed at.
            EXPECT_EQ(res->body.find(bob.email), std::string::npos) << c.name;
        }
    }
    // The genuine tokens still work.
    const auto own = postAs(bob, "/user/service", "{}");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
}

TEST_F(StackTest, DisabledOrDeletedAccountsLoseEveryEndpointAndTheChat)
{
    const std::string chat =
        R"({"data":{"messages":[{"role":"user","content":"Hi"}],"max_tokens":5},"model":"openai/gpt-3.5-turbo"})";
    // Service keys by account id, filled while both accounts are still good. After the change
    // keyOf() would be refused itself, so chatAs takes the key from here.
    std::map<std::string, std::string> keys;
    const auto chatAs = [&](const User &user) {
        httplib::Client c = client();
        return c.Post("/gpts/vesk_gpt_api/chat", {{"api_key", keys[user.uid]}}, chat, "application/json");
    };
    const auto admin = [&](const char *action, const Json &body) {
        httplib::Client auth("http://" + emulator_);
        // The Auth emulator accepts the fixed token "owner" as administrator rights, which lets
        // the test change accounts of other people.
        const auto res = auth.Post(std::string("/identitytoolkit.googleapis.com/v1/projects/demo-vesk/accounts:") + action,
                                   {{"Authorization", "Bearer owner"}}, body.dump(), "application/json");
        ASSERT_TRUE(res && res->status == 200) << action << ": " << (res ? res->body : "no answer");
    };
    const User disabled = signUp();
    const User deleted = signUp();
    for (const User *user : {&disabled, &deleted}) {
        // Both have used the service, so the devserver's store knows them.
        keys[user->uid] = keyOf(*user);
        // Both chats work at this point, so the refusals below come from the change of the account
        // and not from a bad key.
        ASSERT_EQ(chatAs(*user)->status, 200);
    }
    admin("update", {{"localId", disabled.uid}, {"disableUser", true}});
    admin("delete", {{"localId", deleted.uid}});
    // Look-ups are remembered for a few seconds; the hook forgets them.
    ASSERT_TRUE(hook("/__test/reset", "{}"));
    for (const User *user : {&disabled, &deleted}) {
        // The ID token itself has not changed or run out. The refusal therefore needs a look at
        // the account behind it, and the same goes for the key in the next check.
        EXPECT_EQ(postAs(*user, "/user/service", "{}")->status, 401) << user->email;
        EXPECT_EQ(chatAs(*user)->status, 401) << user->email;
    }
}

// The offline reply's updates, shown the way the client shows them.
std::string shownReply(const std::string &received)
{
    std::string shown;
    std::string_view rest(received);
    while (!rest.empty()) {
        const auto at = rest.find(kSeparator);
        // A reply that was stopped early can end in the middle of an object. Such a rest is left
        // out, since it cannot be parsed and the client would not have shown it.
        if (at == std::string_view::npos)
            break;
        const Json update = Json::parse(rest.substr(0, at));
        const std::string content = update["message"]["content"];
        shown = update["mode"] == "replace" ? content : shown + content;
        rest.remove_prefix(at + kSeparator.size());
    }
    return shown;
}

// One token per started four characters, as devserver/README.md says.
std::int64_t tokensOf(const std::string &utf8)
{
    // Counts characters rather than bytes. In UTF-8 the bytes that continue a character have the
    // form 10xxxxxx, and the mask leaves those out: "Привет" is twelve bytes but six characters.
    std::int64_t points = 0;
    for (const char c : utf8)
        points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Adding 3 rounds the division up: 6 characters give 9 / 4 = 2 tokens, 4 give exactly 1, and
    // an empty text gives 0.
    return (points + 3) / 4;
}

TEST_F(StackTest, AFinishedReplyIsChargedAndRecordedAsChatUsage)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    // Read before the chat, for both the starting balance and the plan's prices.
    const Json before = jsonOf(postAs(user, "/user/service", "{}"));
    const std::string question = "Сколько стоит этот ответ? Посчитайте, пожалуйста, токены.";
    const std::string history = "Здравствуйте!";
    // The earlier assistant message is sent along and is paid for as input, just like the
    // question. Its 13 characters come to 4 tokens.
    const Json body = {{"data",
                        {{"user", "vesk_developer"},
                         {"messages", Json::array({{{"role", "assistant"}, {"content", history}},
                                                   {{"role", "user"}, {"content", question}}})},
                         {"n", 1},
                         {"max_tokens", 400}}},
                       {"model", "openai/gpt-3.5-turbo"}};
    httplib::Request req;
    req.method = "POST";
    req.path = "/gpts/vesk_gpt_api/chat";
    req.headers = {{"api_key", keyOf(user)}, {"Content-Type", "application/json"}};
    req.body = body.dump();
    std::string received;
    req.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
        received.append(data, size);
        return true;
    };
    httplib::Response res;
    httplib::Error error{};
    ASSERT_TRUE(client().send(req, res, error)) << httplib::to_string(error);
    ASSERT_EQ(res.status, 200);
    const std::string shown = shownReply(received);
    ASSERT_FALSE(shown.empty());

    // The plan's prices of the model asked for, in roubles per 1,000 tokens.
    Json model;
    for (const auto &[name, m] : before["rate"]["models"].items()) {
        // Looks for the name used on the wire, not the key the plan lists the model under. If it
        // is not found, model stays null and the check below stops the test.
        if (m["gpt_uid"] == "openai/gpt-3.5-turbo")
            model = m;
    }
    ASSERT_TRUE(model.is_object()) << "the welcome plan lists the model the client asks for";
    // Prices are turned into whole millionths of a rouble before they are multiplied, so the sum
    // is exact and has no floating-point error to carry into the rounding.
    const std::int64_t microPerThousand =
        (tokensOf(history) + tokensOf(question)) * std::llround(model["in_price"].get<double>() * 1e6) +
        tokensOf(shown) * std::llround(model["out_price"].get<double>() * 1e6);
    // The sum counts millionths of a rouble per thousand tokens, and ten million of those make one
    // kopeck. Any part of a kopeck is rounded up: 20 tokens at 0.5 give exactly 10,000,000 and
    // cost 1, and one unit more would cost 2.
    const std::int64_t kopecks = (microPerThousand + 10'000'000 - 1) / 10'000'000;
    ASSERT_GT(kopecks, 0);

    // The charge follows the stream's end; give it a moment.
    Json after;
    // Tries up to fifty times with a tenth of a second between. If the balance never moves, the
    // comparison after the loop fails, as the price is above zero.
    for (int i = 0; i < 50; ++i) {
        after = jsonOf(postAs(user, "/user/service", "{}"));
        if (after["balance"] != before["balance"])
            break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Both balances are rounded to whole kopecks, because amounts such as 0.1 have no exact form
    // as a double.
    EXPECT_EQ(std::llround(after["balance"].get<double>() * 100), std::llround(before["balance"].get<double>() * 100) - kopecks);

    const auto now = system_clock::now();
    const Json window = {{"since", localIso(now - minutes(5))}, {"till", localIso(now + minutes(1))}};
    const Json rows = jsonOf(postAs(user, "/user/transactions", window.dump()))["data"];
    // The history a new account starts with is older than five minutes, so this window holds the
    // new charge alone.
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["type"], "chat_usage");
    // Money that leaves the account is recorded as a negative amount.
    EXPECT_EQ(std::llround(rows[0]["amount"].get<double>() * 100), -kopecks);
    // What the charge paid for, beside the comment that says it in words.
    EXPECT_EQ(rows[0]["model"], "openai/gpt-3.5-turbo");
    EXPECT_EQ(rows[0]["input_tokens"], tokensOf(history) + tokensOf(question));
    EXPECT_EQ(rows[0]["output_tokens"], tokensOf(shown));
    EXPECT_TRUE(rows[0]["input_tokens"].is_number_integer());
    EXPECT_TRUE(rows[0]["comment"].is_string());
    // The reply says which model answered.
    EXPECT_EQ(shown.rfind("(модель: GPT-3.5 Turbo — openai/gpt-3.5-turbo)\n\n", 0), 0u) << shown;
    // The history a new account starts with (other kinds of entry, and
    // charges without these details) carries none of the three.
    const Json month = {{"since", localIso(now - hours(24 * 30))}, {"till", localIso(now + minutes(1))}};
    const Json month30 = jsonOf(postAs(user, "/user/transactions", month.dump()));
    for (const auto &row : month30["data"]) {
        // Skips the charge made above by its uid. The remaining rows of the month are the starting
        // history.
        if (row["uid"] != rows[0]["uid"]) {
            EXPECT_FALSE(row.contains("model") || row.contains("input_tokens") || row.contains("output_tokens"))
                << row.dump();
        }
    }
}

// One chat request over real HTTP; stopAfter > 0 leaves after that many
// update objects, as a person pressing stop does.
struct ChatRun {
    int status = 0;
    std::string received;
    int updates = 0;
};


TEST_F(StackTest, AChatWithoutARunningPlanOrMoneyIsRefusedWithAJsonError)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    const std::string key = keyOf(user);
    const std::string chat =
        R"({"data":{"messages":[{"role":"user","content":"Hi"}],"max_tokens":5},"model":"openai/gpt-3.5-turbo"})";
    const std::string past = isoUtc(nowUtc() - minutes(1));
    const std::string future = isoUtc(nowUtc() + hours(24));
    struct Case {
        Json account;
        const char *error;
    };
    // Each account lacks one thing: the first has money but a plan that ran out a minute ago, the
    // second a running plan and no money. Both get 402, so the error name has to tell them apart.
    for (const Case &c : {Case{{{"expire_at", past}, {"balance", 100.0}}, "subscription_expired"},
                          Case{{{"expire_at", future}, {"balance", 0.0}}, "insufficient_funds"}}) {
        // The case is const, so the account's uid goes into a copy.
        Json staged = c.account;
        staged["uid"] = user.uid;
        ASSERT_EQ(hook("/__test/account", staged.dump())->status, 200);
        const auto res = client().Post("/gpts/vesk_gpt_api/chat", {{"api_key", key}}, chat, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 402) << c.error;
        EXPECT_EQ(jsonOf(res)["error"], c.error);
    }
}

TEST_F(StackTest, OpenChatStreamsLeaveRoomForAccountCalls)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    // Forty streams that stop after their first object and hold on: more
    // than any fixed pool of workers the server once had.
    constexpr int kStreams = 40;
    ASSERT_TRUE(hook("/__test/fault", Json({{"fault", "stall"}, {"param", 8000}, {"times", kStreams}}).dump()));
    const std::string body =
        R"({"data":{"messages":[{"role":"user","content":"Hi"}],"max_tokens":50},"model":"openai/gpt-3.5-turbo"})";
    const std::string key = keyOf(user);
    std::vector<std::unique_ptr<httplib::Client>> clients;
    std::vector<std::thread> streams;
    for (int i = 0; i < kStreams; ++i) {
        // Every stream has its own client, so each can be stopped from this thread. Holding them
        // by pointer keeps a client at its address when the vector grows.
        clients.push_back(std::make_unique<httplib::Client>(server_));
        clients.back()->set_read_timeout(seconds(30));
        // c is set when the thread is created. Asking clients.back() inside the thread could find
        // a client added later.
        streams.emplace_back([&, c = clients.back().get()] {
            c->Post("/gpts/vesk_gpt_api/chat", {{"api_key", key}}, body, "application/json");
        });
    }
    // Give the streams time to take their places, then ask for the account.
    std::this_thread::sleep_for(milliseconds(1500));
    httplib::Client quick(server_);
    // Much shorter than the sixty seconds of client(), so a call that has to wait behind the
    // streams shows up as a failure.
    quick.set_read_timeout(seconds(5));
    const auto res = quick.Post("/user/service", {{"user_token", user.idToken}}, "{}", "application/json");
    ASSERT_TRUE(res) << "an account call waited behind the streams: " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // Breaks off the requests still open, so that the joins below do not have to wait for the held
    // streams. The clients must stay alive until the threads are done.
    for (auto &c : clients)
        c->stop();
    for (auto &t : streams)
        t.join();
}


// Adds what the money tests share: a chat that can be left early, balances as whole kopecks, and a
// wait for the charge to land. Prices are found by subtracting two balances, so no two tests may
// work on the same account at once.
class ChargingTest : public StackTest {
protected:
    ChatRun chat(const std::string &key, const Json &body, int stopAfter = 0)
    {
        httplib::Request req;
        req.method = "POST";
        req.path = "/gpts/vesk_gpt_api/chat";
        req.headers = {{"api_key", key}, {"Accept", "text/event-stream"}};
        req.set_header("Content-Type", "application/json");
        req.body = body.dump();
        ChatRun run;
        req.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
            run.received.append(data, size);
            // Counts from the start of the text on every call, because a separator may be split
            // between two pieces and would be missed by looking at the new piece alone.
            std::size_t at = 0;
            run.updates = 0;
            while ((at = run.received.find(kSeparator, at)) != std::string::npos) {
                ++run.updates;
                at += kSeparator.size();
            }
            // Returning false makes the client break off the transfer. With stopAfter at 8 the
            // seventh object still goes on and the eighth ends it; 0 reads to the end.
            return stopAfter == 0 || run.updates < stopAfter;
        };
        httplib::Response res;
        httplib::Error error{};
        httplib::Client c = client();
        // The result is not checked here, because leaving early counts as an error for the client.
        // The tests judge by the status and the text instead.
        c.send(req, res, error);
        run.status = res.status;
        // Makes sure that the text of a refusal ends up in the same field, so the tests can read
        // the error from it.
        if (run.received.empty())
            run.received = res.body;
        return run;
    }

    std::int64_t kopecks(const User &user)
    {
        // Rounds instead of cutting off, since a product such as 0.29 * 100 comes out slightly
        // below 29 as a double.
        return std::llround(jsonOf(postAs(user, "/user/service", "{}"))["balance"].get<double>() * 100);
    }

    // A charge lands once its stream has ended on the server's side, which
    // may be a moment after the client has stopped reading.
    std::int64_t kopecksOnceChangedFrom(const User &user, std::int64_t before)
    {
        std::int64_t now = kopecks(user);
        // Waits about five seconds at most. If nothing changes, the old balance goes back and the
        // caller's price comes out as 0.
        for (int i = 0; i < 100 && now == before; ++i) {
            std::this_thread::sleep_for(milliseconds(50));
            now = kopecks(user);
        }
        return now;
    }

    Json newestChatUsage(const User &user)
    {
        const auto now = system_clock::now();
        const Json window = {{"since", localIso(now - minutes(5))}, {"till", localIso(now + minutes(1))}};
        const Json rows = jsonOf(postAs(user, "/user/transactions", window.dump()));
        for (const auto &row : rows["data"]) {
            // Takes the first row that fits, and so relies on the service listing the newest
            // first. Without a charge in the last five minutes the answer is a null value.
            if (row["type"] == "chat_usage")
                return row;
        }
        return Json();
    }

    static Json chatBody(const std::string &model, const std::string &prompt, int maxTokens)
    {
        return {{"data",
                 {{"user", "vesk_developer"},
                  {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})},
                  {"n", 1},
                  {"max_tokens", maxTokens}}},
                {"model", model}};
    }
};

TEST_F(ChargingTest, ParallelChatsOnABalanceForOneReplyNeverOverdraw)
{
    const Json body = chatBody("openai/gpt-3.5-turbo", "Сосчитайте до десяти, пожалуйста", 15);
    for (const int parallel : {2, 10, 20}) {
        const User user = signUp();
        ASSERT_FALSE(user.idToken.empty());
        const std::string key = keyOf(user);
        // One reply's price, found by having it once.
        const std::int64_t start = kopecks(user);
        ASSERT_EQ(chat(key, body).status, 200);
        // What the balance lost is the price. The reply to the same body is expected to cost the
        // same again in the runs below.
        const std::int64_t reply = start - kopecksOnceChangedFrom(user, start);
        ASSERT_GT(reply, 0);
        ASSERT_EQ(hook("/__test/account", Json({{"uid", user.uid}, {"balance", double(reply) / 100.0}}).dump())->status,
                  200);

        // Has its full size before any thread starts. Each thread writes its own element, so no
        // lock is needed and nothing moves.
        std::vector<ChatRun> runs(static_cast<std::size_t>(parallel));
        std::vector<std::thread> threads;
        // The index is captured by value, because the loop goes on changing it while the threads
        // run.
        for (int i = 0; i < parallel; ++i)
            threads.emplace_back([&, i] { runs[std::size_t(i)] = chat(key, body); });
        for (auto &t : threads)
            t.join();
        int served = 0;
        for (const auto &run : runs) {
            if (run.status == 200) {
                ++served;
                continue;
            }
            EXPECT_EQ(run.status, 402) << parallel << ": " << run.received;
            EXPECT_EQ(Json::parse(run.received, nullptr, false)["error"], "insufficient_funds") << run.received;
        }
        // The price is taken after a stream ends, so a look at the balance alone would let all the
        // chats in. The others must be refused while the first one is still running.
        EXPECT_EQ(served, 1) << parallel << " chats on a balance for one reply";
        // The staged balance was exactly one reply in kopecks, so that is the value to wait for a
        // change from.
        const std::int64_t after = kopecksOnceChangedFrom(user, reply);
        EXPECT_GE(after, -reply) << parallel << " chats: at most one reply's worth below zero";
        // With one chat served the account ends at exactly 0. Two would bring it to minus one
        // reply.
        EXPECT_EQ(after, reply - served * reply) << parallel << " chats";
    }
}

TEST_F(ChargingTest, AStoppedReplyPaysForItsInputAndWhatWasSent)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    const std::string key = keyOf(user);
    const std::string prompt = "Расскажите подробно, как устроен этот локальный сервер и что он отвечает";
    const Json body = chatBody("openai/gpt-3.5-turbo", prompt, 400);

    std::int64_t before = kopecks(user);
    const ChatRun whole = chat(key, body);
    ASSERT_EQ(whole.status, 200);
    const std::int64_t wholePrice = before - kopecksOnceChangedFrom(user, before);
    const std::string wholeText = shownReply(whole.received);
    // The second chat is left after 8 updates. A whole reply of more than 30 leaves enough of a
    // gap for the stopped one to be clearly shorter and cheaper.
    ASSERT_GT(whole.updates, 30) << "the reply must be long enough to stop early";

    // Read again, because the whole reply has been charged in the meantime.
    before = kopecks(user);
    const ChatRun stopped = chat(key, body, 8);
    ASSERT_GE(stopped.updates, 8);
    const std::int64_t stoppedPrice = before - kopecksOnceChangedFrom(user, before);
    EXPECT_GT(stoppedPrice, 0) << "leaving early is not free";
    EXPECT_LT(stoppedPrice, wholePrice) << "only what was sent is paid for";

    const Json row = newestChatUsage(user);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(std::llround(row["amount"].get<double>() * 100), -stoppedPrice);
    EXPECT_EQ(row["model"], "openai/gpt-3.5-turbo");
    // The input is charged in full, however early the reply was stopped.
    EXPECT_EQ(row["input_tokens"], tokensOf(prompt));
    // At least what reached the client, and less than the whole; the server
    // may have written a word or two more before it saw the client go.
    const std::int64_t out = row["output_tokens"];
    EXPECT_GE(out, tokensOf(shownReply(stopped.received)));
    EXPECT_LT(out, tokensOf(wholeText));
}

TEST_F(ChargingTest, AModelOutsideThePlanIsRefusedBeforeAnyReply)
{
    const User user = signUp();
    ASSERT_FALSE(user.idToken.empty());
    const Json record = jsonOf(postAs(user, "/user/service", "{}"));
    const std::string key = record["api_key"];
    // Gathers the names used on the wire in the order of the plan. The refusal has to list the
    // same names in the same order.
    Json planModels = Json::array();
    for (const auto &[name, model] : record["rate"]["models"].items())
        planModels.push_back(model["gpt_uid"]);
    ASSERT_FALSE(planModels.empty());
    const std::int64_t before = kopecks(user);

    // chatBody() always writes a model, so the case without one is made by taking the member out
    // again.
    Json noModel = chatBody("x", "Привет", 5);
    noModel.erase("model");
    struct Case {
        const char *name;
        Json body;
    };
    for (const Case &c : {Case{"a model of another plan", chatBody("openai/gpt-4o", "Привет", 5)},
                          Case{"a model nobody has", chatBody("acme/none", "Привет", 5)},
                          Case{"the display name, not the wire name", chatBody("GPT-3.5 Turbo", "Привет", 5)},
                          Case{"an empty name", chatBody("", "Привет", 5)},
                          Case{"no model at all", noModel}}) {
        const auto res = client().Post("/gpts/vesk_gpt_api/chat", {{"api_key", key}}, c.body.dump(), "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 403) << c.name << ": " << res->body;
        // Also checks that the refusal is plain JSON and not the beginning of a stream.
        const Json error = jsonOf(res);
        EXPECT_EQ(error["error"], "model_not_in_plan") << c.name;
        EXPECT_TRUE(error["message"].is_string() && !error["message"].get<std::string>().empty()) << c.name;
        EXPECT_EQ(error["models"], planModels) << c.name;
    }
    EXPECT_EQ(kopecks(user), before) << "a refused model costs nothing";
    // Null means that no chat row was found, so the refusals were not recorded as charges of zero
    // either.
    EXPECT_TRUE(newestChatUsage(user).is_null());

    // On a plan that has it, the same model answers, says so, and is paid
    // for at its own prices; instructions ahead of the prompt are noted.
    ASSERT_EQ(hook("/__test/account", Json({{"uid", user.uid}, {"rate_id", "rate-standard"}}).dump())->status, 200);
    Json body = chatBody("openai/gpt-4o", "Объясните, что такое TCP", 400);
    // Puts the system message ahead of the prompt, so the request has two messages and both are
    // paid for.
    body["data"]["messages"].insert(body["data"]["messages"].begin(),
                                    Json({{"role", "system"}, {"content", "Отвечай кратко."}}));
    // Read after the account was moved to the other plan, so the prices below are those of the new
    // one.
    const Json standard = jsonOf(postAs(user, "/user/service", "{}"));
    Json fourO;
    for (const auto &[name, model] : standard["rate"]["models"].items()) {
        if (model["gpt_uid"] == "openai/gpt-4o")
            fourO = model;
    }
    ASSERT_TRUE(fourO.is_object());
    const std::int64_t start = kopecks(user);
    const ChatRun run = chat(key, body);
    ASSERT_EQ(run.status, 200) << run.received;
    const std::string shown = shownReply(run.received);
    EXPECT_EQ(shown.rfind("(модель: GPT-4o — openai/gpt-4o)\n\n", 0), 0u) << shown;
    // The length is given in characters. The instruction has 15 of them, although it takes 28
    // bytes in UTF-8.
    EXPECT_NE(shown.find("Инструкции получены: системное сообщение из 15 символов."), std::string::npos) << shown;
    const std::int64_t price = start - kopecksOnceChangedFrom(user, start);
    // Each message is rounded up separately before adding: 15 characters make 4 tokens and 24 make
    // 6, so the input is 10.
    const std::int64_t input = tokensOf("Отвечай кратко.") + tokensOf("Объясните, что такое TCP");
    const std::int64_t micro = input * std::llround(fourO["in_price"].get<double>() * 1e6) +
                               tokensOf(shown) * std::llround(fourO["out_price"].get<double>() * 1e6);
    // The same rounding up to a whole kopeck as for the finished reply, now with this model's own
    // prices.
    EXPECT_EQ(price, (micro + 10'000'000 - 1) / 10'000'000);
    const Json row = newestChatUsage(user);
    EXPECT_EQ(row["model"], "openai/gpt-4o");
    EXPECT_EQ(row["input_tokens"], input);
    EXPECT_EQ(row["output_tokens"], tokensOf(shown));
}

} // namespace
} // namespace vesk::devserver
