// The service record as the chat's title bar reads it: a typical reply (a
// prompt of 1,000 tokens, an answer of the default 400) priced at the plan's
// rate for the chat's model, per 1,000 tokens; when the money is short; and
// the feed that hands readings on: every reading reaches the watchers, equal
// or not, and the plan's end is told when it comes.

#include "vesk_gpt_desktop/api/user_service.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_gpt_desktop/services/account_balance_feed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <optional>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

Json model(const char *gptUid, double in, double out)
{
    return {{"uid", std::string("m-") + gptUid},
            {"gpt_uid", gptUid},
            {"name", gptUid},
            {"in_price", in},
            {"out_price", out},
            {"max_tokens", 4096},
            {"comment", nullptr}};
}

Json plan(Json models)
{
    return {{"uid", "rate-start"}, {"name", "Старт"}, {"price", 490.0},
            {"currency", "RUB"},   {"duration", 30},  {"models", std::move(models)}};
}

struct PriceCase {
    const char *name;
    Json models;
    std::optional<double> price;
};

TEST(TypicalReplyPrice, IsTheChatModelsRateForAPromptAndADefaultAnswer)
{
    const PriceCase cases[] = {
        {"the chat's model alone", {{"a", model("openai/gpt-3.5-turbo", 0.15, 0.2)}}, 0.15 * 1.0 + 0.2 * 0.4},
        {"the chat's model after others",
         {{"a", model("openai/gpt-4o", 2.5, 10.0)}, {"b", model("openai/gpt-3.5-turbo", 0.1, 0.15)}},
         0.1 * 1.0 + 0.15 * 0.4},
        {"a plan without the chat's model", {{"a", model("openai/gpt-4o", 2.5, 10.0)}}, std::nullopt},
        {"a plan without models", Json::object(), std::nullopt},
        {"a free model", {{"a", model("openai/gpt-3.5-turbo", 0.0, 0.0)}}, 0.0},
    };
    for (const PriceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> price = typicalReplyPrice(ApiRatePlan::fromJson(plan(c.models)));
        ASSERT_EQ(price.has_value(), c.price.has_value());
        if (price) {
            EXPECT_DOUBLE_EQ(*price, *c.price);
        }
    }
}

TEST(AccountBalance, IsShortBelowOneTypicalReply)
{
    const struct {
        double balance;
        bool low;
    } cases[] = {{0.5, false}, {0.23, false}, {0.2299, true}, {0.0, true}, {-10.0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.balance);
        Json record = {{"api_key", "k"},
                       {"balance", c.balance},
                       {"rate", plan({{"a", model("openai/gpt-3.5-turbo", 0.15, 0.2)}})},
                       {"created_at", "2030-01-01T00:00:00Z"},
                       {"expire_at", "2030-02-01T00:00:00Z"}};
        const VeskAccountBalance shown = accountBalanceOf(UserApiService::fromJson(record));
        EXPECT_EQ(shown.balance, c.balance);
        EXPECT_EQ(shown.planName, QStringLiteral("Старт"));
        EXPECT_EQ(shown.isLow(), c.low);
        EXPECT_FALSE(shown.isExpired(QDateTime(QDate(2030, 1, 31), QTime(23, 59), Qt::UTC)));
        EXPECT_TRUE(shown.isExpired(QDateTime(QDate(2030, 2, 1), QTime(0, 0, 1), Qt::UTC)));
    }
}

Json recordExpiring(const QDateTime &expireAt, double balance = 30.0)
{
    return {{"api_key", "k"},
            {"balance", balance},
            {"rate", plan({{"a", model("openai/gpt-3.5-turbo", 0.15, 0.2)}})},
            {"created_at", "2030-01-01T00:00:00Z"},
            {"expire_at", iso8601::format(expireAt).toStdString()}};
}

// The title bar decides "ended" from the record and the clock: a record read
// again unchanged after the plan ended must still reach it, or it keeps the
// end date in the normal colour while the chat is refused.
TEST(AccountBalanceFeed, TellsEveryReadingEvenOneThatReadsTheSame)
{
    AccountBalanceFeed feed(nullptr);
    int told = 0;
    QObject::connect(&feed.balance(), &ObservableBase::changed, [&told] { ++told; });
    const UserApiService ended =
        UserApiService::fromJson(recordExpiring(QDateTime::currentDateTimeUtc().addSecs(-60), 0.0));
    const struct {
        const char *what;
        UserApiService record;
        int told;
    } readings[] = {
        {"first reading", ended, 1},
        {"the same again", ended, 2},
        {"money added", UserApiService::fromJson(recordExpiring(QDateTime::currentDateTimeUtc().addSecs(-60), 39.99)), 3},
        {"the same again", UserApiService::fromJson(recordExpiring(QDateTime::currentDateTimeUtc().addSecs(-60), 39.99)), 4},
    };
    for (const auto &r : readings) {
        SCOPED_TRACE(r.what);
        feed.setRecord(r.record);
        EXPECT_EQ(told, r.told);
        EXPECT_EQ(feed.publishedCount(), quint64(r.told));
        ASSERT_TRUE(feed.balance().value().has_value());
        EXPECT_EQ(feed.balance().value()->balance, r.record.balance());
        EXPECT_TRUE(feed.balance().value()->isExpired());
    }
}

// A plan that ends while the app is open is told at its end, with no
// reading in between.
TEST(AccountBalanceFeed, TellsThePlansEndWhenItComes)
{
    AccountBalanceFeed feed(nullptr);
    int told = 0;
    QObject::connect(&feed.balance(), &ObservableBase::changed, [&told] { ++told; });
    feed.setRecord(UserApiService::fromJson(recordExpiring(QDateTime::currentDateTimeUtc().addMSecs(400))));
    ASSERT_EQ(told, 1);
    EXPECT_FALSE(feed.balance().value()->isExpired());
    // Waits for the event, not for a time: the bound only ends a hung run.
    const QDeadlineTimer bound(20000);
    while (told < 2 && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(told, 2);
    EXPECT_TRUE(feed.balance().value()->isExpired());

    // An end already past arms nothing more.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(told, 2);
}

} // namespace
} // namespace vesk
