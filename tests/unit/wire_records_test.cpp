// The six back-end records: what reads, what fails, and how the failure
// says what was wrong.

#include "platform/core/errors.h"
#include "vesk_gpt_desktop/api/billing_rates.h"
#include "vesk_gpt_desktop/api/billing_transactions.h"
#include "vesk_gpt_desktop/api/pay_order.h"
#include "vesk_gpt_desktop/api/user_service.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// Feeds JSON texts to the static fromJson readers of the back-end records and checks what comes
// out or what the FormatError says. The texts are put together as strings by plan() and service()
// rather than as Json values, because the spelling of a number decides its kind: 100.0 parses as
// floating and 100 as an integer. A table of ReadCase rows covers success and failure, one lambda
// per record class choosing the reader. The plain tests after it check values, the order of models
// and the expiry rule. Parsing goes into an ordered Json, which keeps object members as written.
const char *const kModel =
    R"({"uid":"m1","gpt_uid":"gpt-4o","name":"GPT-4o","in_price":0.5,"out_price":1.5,"max_tokens":4096,"comment":"fast"})";
// The empty pair of braces after "models" has to stay the first one in this text, since plan()
// finds it by search. The price needs its fraction: a plan with 990 is refused, as the row
// plan_price_integer shows.
const char *const kPlan = R"({"uid":"p1","name":"Start","price":990.0,"currency":"RUB","duration":30,"models":{}})";

// Swaps the two characters {} of kPlan for the given text, so plan("[]") ends in "models":[]. The
// argument is pasted as raw JSON, which lets a caller put a wrong kind of value there.
std::string plan(const std::string &models) { return std::string(kPlan).replace(std::string(kPlan).find("{}"), 2, models); }

// All three arguments are pasted as raw JSON tokens, so a caller writes the quotes of a string
// itself: "null" gives a JSON null, while R"("x")" gives the string x. That is how one helper
// serves numbers, strings and nulls alike.
std::string service(const std::string &balance, const std::string &createdAt, const std::string &expireAt)
{
    return R"({"api_key":"k","balance":)" + balance + R"(,"rate":)" + kPlan + R"(,"created_at":)" + createdAt +
           R"(,"expire_at":)" + expireAt + "}";
}

// One row of the table: which reader to call, on what text, and the expected outcome.
struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // The record that was read is dropped; these cases only ask whether the read throws. A common
    // function type lets readers of different classes share one table.
    std::function<void(const Json &)> read;
    std::string json;
    // Empty when the read must succeed; otherwise words the error must contain.
    std::vector<std::string> errorWords;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of ReadCase. Without it the report would show the raw bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class RecordReadTest : public ::testing::TestWithParam<ReadCase> {};

// Rows without error words must read without throwing. The others must throw FormatError; an
// exception of another type is not caught here and fails the test through GoogleTest.
TEST_P(RecordReadTest, ReadsOrFailsSayingWhatWasWrong)
{
    const ReadCase &c = GetParam();
    // Parsed outside the try block, so a typing mistake in a row's JSON fails as a parse error and
    // cannot pass for a refused record.
    const Json json = Json::parse(c.json);
    if (c.errorWords.empty()) {
        EXPECT_NO_THROW(c.read(json)) << c.json;
        return;
    }
    try {
        c.read(json);
        // Reached only when the read returned normally. The macro records the failure without
        // throwing, so the handler below does not run.
        ADD_FAILURE() << "read succeeded: " << c.json;
    } catch (const FormatError &e) {
        // Each word must occur somewhere in the message, in whatever order. EXPECT rather than
        // ASSERT lets one run list all the words that are lacking.
        for (const auto &word : c.errorWords)
            EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what() << " lacks " << word;
    }
}

// The trailing underscore keeps these callables apart from the text helpers service() and plan().
// Each one fixes a single record class, and the rows below name it as their reader.
const auto service_ = [](const Json &j) { UserApiService::fromJson(j); };
const auto plan_ = [](const Json &j) { ApiRatePlan::fromJson(j); };
const auto model_ = [](const Json &j) { ApiGptModel::fromJson(j); };
const auto rates_ = [](const Json &j) { ApiBillingRates::fromJson(j); };
const auto transactions_ = [](const Json &j) { ApiBillingTransactions::fromJson(j); };
const auto order_ = [](const Json &j) { ApiPayOrder::fromJson(j); };

// Many rows differ from a good record in one value, so the error can be tied to it. A balance of
// 1e2 reads because an exponent makes the number floating, while 100 must fail with both
// "floating" and "the integer 100" in the text. In service_bad_plan_before_bad_expiry two values
// are wrong and the error must name the plan's uid, which fixes the order: the rate is read before
// the expiry is refused. The closing lambda turns the row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReadTest,
    ::testing::Values(
        // UserApiService
        ReadCase{"service_ok", service_, service("100.0", R"("2024-05-01T10:00:00Z")", R"("2026-12-15T10:41:24.000Z")"), {}},
        ReadCase{"service_balance_exponent", service_, service("1e2", R"("x")", R"("2026-12-15")"), {}},
        ReadCase{"service_balance_integer", service_, service("100", R"("x")", R"("2026-12-15")"),
                 {"type error", "UserApiService", "\"balance\"", "floating", "the integer 100"}},
        ReadCase{"service_balance_text", service_, service(R"("100.0")", R"("x")", R"("2026-12-15")"),
                 {"\"balance\"", "the string \"100.0\""}},
        ReadCase{"service_created_at_word", service_, service("1.0", R"("yesterday")", R"("2026-12-15")"), {}},
        ReadCase{"service_created_at_null", service_, service("1.0", "null", R"("2026-12-15")"),
                 {"\"created_at\"", "a string", "null"}},
        ReadCase{"service_created_at_missing", service_,
                 R"({"api_key":"k","balance":1.0,"rate":)" + std::string(kPlan) + R"(,"expire_at":"2026-12-15"})",
                 {"\"created_at\"", "a missing key"}},
        ReadCase{"service_expire_at_word", service_, service("1.0", R"("x")", R"("soon")"),
                 {"Invalid date format", "soon"}},
        ReadCase{"service_expire_at_number", service_, service("1.0", R"("x")", "20261215"),
                 {"\"expire_at\"", "the integer 20261215"}},
        ReadCase{"service_api_key_missing", service_, R"({"balance":1.0})", {"\"api_key\"", "a missing key"}},
        ReadCase{"service_rate_array", service_,
                 R"({"api_key":"k","balance":1.0,"rate":[],"created_at":"x","expire_at":"2026-12-15"})",
                 {"\"rate\"", "an object", "the array []"}},
        ReadCase{"service_bad_plan_before_bad_expiry", service_,
                 R"({"api_key":"k","balance":1.0,"rate":{"uid":1},"created_at":"x","expire_at":"soon"})",
                 {"ApiRatePlan", "\"uid\""}},
        ReadCase{"service_not_an_object", service_, "[1,2,3]", {"UserApiService", "JSON object", "the array"}},
        // ApiRatePlan
        ReadCase{"plan_ok_no_models", plan_, kPlan, {}},
        ReadCase{"plan_duration_float", plan_,
                 R"({"uid":"p","name":"n","price":1.0,"currency":"RUB","duration":30.0,"models":{}})",
                 {"\"duration\"", "integer", "the floating number 30.0"}},
        ReadCase{"plan_price_integer", plan_,
                 R"({"uid":"p","name":"n","price":990,"currency":"RUB","duration":30,"models":{}})",
                 {"\"price\"", "the integer 990"}},
        ReadCase{"plan_models_array", plan_, plan("[]"), {"\"models\"", "an object", "the array []"}},
        ReadCase{"plan_model_not_object", plan_, plan(R"({"a":5})"), {"models.a", "an object", "the integer 5"}},
        ReadCase{"plan_model_bad", plan_, plan(std::string(R"({"a":)") + kModel + R"(,"b":{"uid":"m"}})"),
                 {"ApiGptModel", "\"gpt_uid\"", "a missing key"}},
        // ApiGptModel
        ReadCase{"model_ok", model_, kModel, {}},
        ReadCase{"model_comment_absent", model_,
                 R"({"uid":"m","gpt_uid":"g","name":"n","in_price":0.5,"out_price":1.5,"max_tokens":1})", {}},
        ReadCase{"model_comment_number", model_,
                 R"({"uid":"m","gpt_uid":"g","name":"n","in_price":0.5,"out_price":1.5,"max_tokens":1,"comment":5})",
                 {"\"comment\"", "a string or null", "the integer 5"}},
        ReadCase{"model_max_tokens_float", model_,
                 R"({"uid":"m","gpt_uid":"g","name":"n","in_price":0.5,"out_price":1.5,"max_tokens":1.0})",
                 {"\"max_tokens\"", "the floating number 1.0"}},
        ReadCase{"model_in_price_integer", model_,
                 R"({"uid":"m","gpt_uid":"g","name":"n","in_price":1,"out_price":1.5,"max_tokens":1})",
                 {"\"in_price\"", "the integer 1"}},
        // ApiBillingRates
        ReadCase{"rates_empty", rates_, R"({"data":[]})", {}},
        ReadCase{"rates_two", rates_, std::string(R"({"data":[)") + kPlan + "," + kPlan + "]}", {}},
        ReadCase{"rates_element_not_object", rates_, std::string(R"({"data":[)") + kPlan + ",7]}",
                 {"data[1]", "an object", "the integer 7"}},
        ReadCase{"rates_element_bad", rates_, R"({"data":[{"uid":"p"}]})", {"ApiRatePlan", "\"name\""}},
        ReadCase{"rates_data_object", rates_, R"({"data":{}})", {"\"data\"", "an array"}},
        ReadCase{"rates_data_missing", rates_, R"({})", {"\"data\"", "a missing key"}},
        // ApiBillingTransactions
        ReadCase{"transactions_rows_without_amount", transactions_, R"({"data":[{"type":"bonus"},{}]})", {}},
        ReadCase{"transactions_row_not_object", transactions_, R"({"data":[{},"x"]})",
                 {"data[1]", "an object", "the string \"x\""}},
        ReadCase{"transactions_data_null", transactions_, R"({"data":null})", {"\"data\"", "null"}},
        // ApiPayOrder
        ReadCase{"order_ok", order_, R"({"uid":"o","user_email":"a@b.c","amount":200.0,"sign":"s"})", {}},
        ReadCase{"order_no_sign", order_, R"({"uid":"o","user_email":"a@b.c","amount":200.0})", {}},
        ReadCase{"order_sign_null", order_, R"({"uid":"o","user_email":"a@b.c","amount":200.0,"sign":null})", {}},
        ReadCase{"order_no_email", order_, R"({"uid":"o","amount":200.0})", {"\"user_email\"", "a missing key"}},
        ReadCase{"order_amount_integer", order_, R"({"uid":"o","user_email":"e","amount":200})",
                 {"\"amount\"", "the integer 200"}},
        ReadCase{"order_sign_number", order_, R"({"uid":"o","user_email":"e","amount":2.0,"sign":1})",
                 {"\"sign\"", "the integer 1"}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// The table above only asks whether a read throws; here the getters are compared with what the
// text said.
TEST(Records, KeepTheValuesAsWritten)
{
    // The six fraction digits are split: .123456 becomes 123 milliseconds inside the QDateTime and
    // 456 in micros, checked separately below.
    const auto s = UserApiService::fromJson(Json::parse(
        service("100.0", R"("2024-05-01T10:00:00Z")", R"("2026-12-15T10:41:24.123456Z")")));
    EXPECT_EQ(s.apiKey(), QStringLiteral("k"));
    // Exact comparison of doubles is fine here, since 100.0, like the prices below, has an exact
    // binary form.
    EXPECT_EQ(s.balance(), 100.0);
    EXPECT_EQ(s.rate().uid(), QStringLiteral("p1"));
    EXPECT_EQ(s.rate().price(), 990.0);
    EXPECT_EQ(s.rate().duration(), 30);
    EXPECT_EQ(s.rate().currency(), QStringLiteral("RUB"));
    // ASSERT stops the test when the value is empty, because the next line dereferences it.
    ASSERT_TRUE(s.createdAt());
    EXPECT_EQ(s.createdAt()->dateTime, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(s.expireAt().dateTime, QDateTime(QDate(2026, 12, 15), QTime(10, 41, 24, 123), Qt::UTC));
    EXPECT_EQ(s.expireAt().micros, 456);

    // A created_at that is no date leaves createdAt() empty instead of failing the read. The
    // expiry has no such leniency: the row service_expire_at_word expects an error.
    const auto word = UserApiService::fromJson(Json::parse(service("1.0", R"("  later ")", R"("2024-05-01")")));
    EXPECT_FALSE(word.createdAt());
    // A date alone is local midnight; with 00:00:00Z it is UTC midnight.
    EXPECT_EQ(word.expireAt().dateTime, QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime));
    // The time spec is checked rather than the instant: where the local zone is UTC, both
    // midnights are the same instant and comparing them would prove nothing.
    const auto utc = UserApiService::fromJson(Json::parse(service("1.0", R"("x")", R"("2024-05-01T00:00:00Z")")));
    EXPECT_EQ(utc.expireAt().dateTime.timeSpec(), Qt::UTC);

    const auto m = ApiGptModel::fromJson(Json::parse(kModel));
    EXPECT_EQ(m.gptUid(), QStringLiteral("gpt-4o"));
    EXPECT_EQ(m.inPrice(), 0.5);
    EXPECT_EQ(m.outPrice(), 1.5);
    EXPECT_EQ(m.maxTokens(), 4096);
    EXPECT_EQ(m.comment(), QStringLiteral("fast"));
    // An explicit null comment reads as an empty optional and is not an error.
    const auto nullComment = ApiGptModel::fromJson(Json::parse(
        R"({"uid":"m","gpt_uid":"g","name":" Name ","in_price":0.5,"out_price":1.5,"max_tokens":1,"comment":null})"));
    EXPECT_FALSE(nullComment.comment());
    EXPECT_EQ(nullComment.name(), QStringLiteral(" Name ")); // texts are not trimmed

    // The order has no sign key, so the read must succeed and leave sign() empty.
    const auto order = ApiPayOrder::fromJson(Json::parse(R"({"uid":"o","user_email":"a@b.c","amount":200.0})"));
    EXPECT_EQ(order.userEmail(), QStringLiteral("a@b.c"));
    EXPECT_EQ(order.amount(), 200.0);
    EXPECT_FALSE(order.sign());

    // An integer amount passes here although ApiPayOrder refuses one: the rows are kept as raw
    // JSON, and their amounts are not checked by this read.
    const auto rows = ApiBillingTransactions::fromJson(Json::parse(R"({"data":[{"type":"bonus","amount":5}]})"));
    ASSERT_EQ(rows.data().size(), 1u);
    EXPECT_TRUE(rows.data()[0]["amount"].is_number_integer()); // raw, unconverted
}

// Each model's uid carries its written position, u0 to u4, so the order can be checked after the
// names are gone.
TEST(Records, ModelsComeOutInWrittenOrderWhateverTheirNames)
{
    std::string models = "{";
    // Chosen so that sorting would show. By text "10" would come first and the first uid would be
    // u2; with number-like names put first it would be "2" and u3.
    const char *names[] = {"zeta", "alpha", "10", "2", "mid"};
    for (int i = 0; i < 5; ++i) {
        // A comma goes before each member but the first, as JSON allows none after the last.
        if (i)
            models += ",";
        models += "\"" + std::string(names[i]) + R"(":{"uid":"u)" + std::to_string(i) +
                  R"(","gpt_uid":"g","name":"n","in_price":0.5,"out_price":1.5,"max_tokens":1})";
    }
    models += "}";
    const auto p = ApiRatePlan::fromJson(Json::parse(plan(models)));
    // The count is asserted first, because the loop below indexes up to 4.
    ASSERT_EQ(p.models().size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.models()[i].uid(), QStringLiteral("u%1").arg(i));

    // The second plan has no models and must come out empty, so nothing of the first plan's list
    // may carry over to it.
    const auto rates = ApiBillingRates::fromJson(Json::parse(
        std::string(R"({"data":[)") + plan(models) + "," + kPlan + "]}"));
    ASSERT_EQ(rates.data().size(), 2);
    EXPECT_EQ(rates.data()[0].models().size(), 5);
    EXPECT_TRUE(rates.data()[1].models().isEmpty());
}

// A record is expired only when its expiry lies before the given moment; an expiry equal to it
// still counts as valid.
TEST(Records, ExpiryComparesInstantsStrictlyBeforeNow)
{
    // Passed to isExpired() explicitly, so the outcome does not hang on the day the test runs.
    const QDateTime now(QDate(2026, 1, 10), QTime(12, 0, 0), Qt::UTC);
    struct Case {
        QString expireAt;
        bool expired;
    } cases[] = {
        {iso8601::format(now.addSecs(-1)), true},
        {iso8601::format(now.addSecs(1)), false},
        {iso8601::format(now), false}, // equal is not expired
        {QStringLiteral("2026-01-10T12:00:00.000001Z"), false},
        {QStringLiteral("2026-01-10T11:59:59.999999Z"), true},
        {QStringLiteral("2026-01-10T15:00:01+03:00"), false},
        {QStringLiteral("2026-01-10T14:59:59+03:00"), true},
        // A local expiry is the same instant as its UTC form.
        {iso8601::format(now.addSecs(-1).toLocalTime()), true},
        {iso8601::format(now.addSecs(1).toLocalTime()), false},
    };
    // The offsets show that instants are compared, not clock faces: 15:00:01+03:00 is 12:00:01Z,
    // one second after now and not expired, while 14:59:59+03:00 is 11:59:59Z and expired. The
    // value ending in .999999 lies one microsecond before now and must count as expired.
    for (const auto &c : cases) {
        const auto s = UserApiService::fromJson(
            Json::parse(service("1.0", R"("x")", "\"" + c.expireAt.toStdString() + "\"")));
        EXPECT_EQ(s.isExpired(now), c.expired) << c.expireAt.toStdString();
    }
    // Without an injected clock it uses the present.
    const auto past = UserApiService::fromJson(Json::parse(service("1.0", R"("x")", R"("2001-01-01T00:00:00Z")")));
    // The only check that reads the real clock. It holds as long as the machine's date is later
    // than the start of 2001.
    EXPECT_TRUE(past.isExpired());
}

} // namespace
} // namespace vesk
