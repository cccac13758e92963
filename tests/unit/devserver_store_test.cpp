// The devserver's SQLite store on a real file: what a new account looks like,
// and that money moves exactly once and only when it should.

#include "devserver/chat_billing.h"
#include "devserver/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <set>

namespace vesk::devserver {
namespace {

using namespace std::chrono;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk-devserver-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dbPath() const { return (dir_ / "devserver.sqlite").string(); }

    std::filesystem::path dir_;
    const TimePoint now_ = *parseIso("2026-12-15T10:00:00.000Z");
};

TEST_F(StoreTest, SeedsSeveralPlansWithTheirModelsInOrder)
{
    Store store(dbPath());
    const auto plans = store.plans();
    ASSERT_GE(plans.size(), 3u);
    std::set<std::int64_t> durations;
    bool someCommentMissing = false;
    for (const auto &plan : plans) {
        EXPECT_EQ(plan.currency, "RUB");
        EXPECT_GT(plan.priceKopecks, 0);
        EXPECT_GE(plan.models.size(), 2u) << plan.name;
        durations.insert(plan.durationDays);
        for (const auto &model : plan.models) {
            EXPECT_GT(model.maxTokens, 0);
            someCommentMissing = someCommentMissing || !model.comment;
        }
    }
    EXPECT_EQ(durations, (std::set<std::int64_t>{30, 90}));
    EXPECT_TRUE(someCommentMissing);
    EXPECT_EQ(plans.front().name, "Старт");
    EXPECT_EQ(plans.front().models.front().gptUid, "openai/gpt-3.5-turbo");
    // Opening the same file again neither loses nor doubles the plans.
    Store reopened(dbPath());
    EXPECT_EQ(reopened.plans().size(), plans.size());
}

TEST_F(StoreTest, ANewAccountHasARunningWelcomeMonthSomeMoneyAndAVariedHistory)
{
    Store store(dbPath());
    const Account account = store.ensureAccount("uid-1", "anna@example.com", now_);
    EXPECT_GT(account.balanceKopecks, 0) << "the first chat must be paid for";
    EXPECT_EQ(account.email, "anna@example.com");
    EXPECT_GT(*parseIso(account.expireAt), now_ + hours(24 * 7)) << "the welcome month still runs";
    EXPECT_EQ(store.chatAccess("uid-1", now_), ChatAccess::Open);
    EXPECT_TRUE(store.plan(account.rateUid).has_value());

    const auto all = store.ledger("uid-1", now_ - hours(24 * 400), now_);
    std::set<std::string> types;
    std::int64_t sum = 0;
    for (const auto &entry : all) {
        types.insert(entry.type);
        sum += entry.amountKopecks;
    }
    EXPECT_EQ(types, (std::set<std::string>{"bonus", "subscription", "top_up", "chat_usage", "refund"}));
    EXPECT_EQ(sum, account.balanceKopecks);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i - 1].createdAt, all[i].createdAt) << "newest first";

    // The window filters by creation time.
    const auto lastDays = store.ledger("uid-1", now_ - hours(24 * 5), now_);
    EXPECT_LT(lastDays.size(), all.size());
    EXPECT_FALSE(lastDays.empty());

    // Seeing the person again changes nothing but a changed address.
    const Account again = store.ensureAccount("uid-1", "anna@new.example", now_ + hours(1));
    EXPECT_EQ(again.createdAt, account.createdAt);
    EXPECT_EQ(again.email, "anna@new.example");
    EXPECT_EQ(store.ledger("uid-1", now_ - hours(24 * 400), now_ + hours(2)).size(), all.size());
}

TEST_F(StoreTest, SubscribingNeedsTheMoneyAndThenDebitsItOnce)
{
    Store store(dbPath());
    store.ensureAccount("uid-2", "bob@example.com", now_);
    const RatePlan plan = store.plans().at(1);

    store.patchAccount("uid-2", AccountPatch{{}, plan.priceKopecks - 1, {}, {}}, now_);
    EXPECT_EQ(store.subscribe("uid-2", plan.uid, now_), SubscribeResult::InsufficientFunds);
    EXPECT_EQ(store.account("uid-2")->balanceKopecks, plan.priceKopecks - 1);
    EXPECT_EQ(store.subscribe("uid-2", "no-such-plan", now_), SubscribeResult::UnknownPlan);
    EXPECT_EQ(store.subscribe("nobody", plan.uid, now_), SubscribeResult::UnknownAccount);

    store.patchAccount("uid-2", AccountPatch{{}, plan.priceKopecks + 1234, {}, {}}, now_);
    EXPECT_EQ(store.subscribe("uid-2", plan.uid, now_), SubscribeResult::Subscribed);
    const Account after = *store.account("uid-2");
    EXPECT_EQ(after.balanceKopecks, 1234);
    EXPECT_EQ(after.rateUid, plan.uid);
    EXPECT_EQ(*parseIso(after.expireAt), now_ + hours(24 * plan.durationDays));
    const auto latest = store.ledger("uid-2", now_, now_);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].type, "subscription");
    EXPECT_EQ(latest[0].amountKopecks, -plan.priceKopecks);
}

TEST_F(StoreTest, APaidOrderCreditsTheBalanceOnceAndOnlyForItsOwnAmountAndPayer)
{
    Store store(dbPath());
    const Account account = store.ensureAccount("uid-3", "carol@example.com", now_);
    const PayOrder order = store.createOrder(account, 25050, "onpay", "macos", now_);
    EXPECT_EQ(order.email, "carol@example.com");
    EXPECT_EQ(order.sign.size(), 64u);
    EXPECT_NE(store.createOrder(account, 25050, "onpay", "macos", now_).uid, order.uid);

    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 99900, now_), PaymentResult::Mismatch);
    EXPECT_EQ(store.payOrder(order.uid, "mallory@example.com", 25050, now_), PaymentResult::Mismatch);
    EXPECT_EQ(store.payOrder("no-such-order", "carol@example.com", 25050, now_), PaymentResult::UnknownOrder);
    EXPECT_EQ(store.account("uid-3")->balanceKopecks, account.balanceKopecks);

    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 25050, now_), PaymentResult::Credited);
    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 25050, now_), PaymentResult::AlreadyPaid);
    EXPECT_EQ(store.account("uid-3")->balanceKopecks, account.balanceKopecks + 25050);
    EXPECT_EQ(store.order(order.uid)->status, "paid");
    const auto latest = store.ledger("uid-3", now_, now_);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].type, "top_up");
    EXPECT_EQ(latest[0].amountKopecks, 25050);
}

TEST_F(StoreTest, KeepsTextFromOutsideAsDataNotAsSql)
{
    Store store(dbPath());
    const std::string hostile = "x'); DROP TABLE accounts; --";
    const Account account = store.ensureAccount(hostile, hostile + "@example.com", now_);
    EXPECT_EQ(store.account(hostile)->email, hostile + "@example.com");
    EXPECT_EQ(store.subscribe(hostile, hostile, now_), SubscribeResult::UnknownPlan);
    EXPECT_TRUE(store.account(hostile).has_value());
    EXPECT_EQ(account.uid, hostile);
}

TEST_F(StoreTest, AChatNeedsARunningPlanAndMoney)
{
    Store store(dbPath());
    store.ensureAccount("uid-4", "dan@example.com", now_);
    struct Case {
        const char *name;
        std::int64_t balanceKopecks;
        TimePoint expireAt;
        ChatAccess access;
    };
    for (const Case &c : {Case{"running, a kopeck left", 1, now_ + hours(1), ChatAccess::Open},
                          Case{"expiring this very moment", 100, now_, ChatAccess::Open},
                          Case{"expired a second ago", 100000, now_ - seconds(1), ChatAccess::PlanExpired},
                          Case{"expired and empty", 0, now_ - hours(1), ChatAccess::PlanExpired},
                          Case{"empty", 0, now_ + hours(1), ChatAccess::NoMoney},
                          Case{"in debt", -250, now_ + hours(1), ChatAccess::NoMoney}}) {
        store.patchAccount("uid-4", AccountPatch{{}, c.balanceKopecks, isoUtc(c.expireAt), {}}, now_);
        EXPECT_EQ(store.chatAccess("uid-4", now_), c.access) << c.name;
    }
    EXPECT_EQ(store.chatAccess("nobody", now_), ChatAccess::UnknownAccount);
}

TEST(ChatPrice, TokensAreStartedGroupsOfFourCharacters)
{
    struct Case {
        std::string text;
        std::int64_t tokens;
    };
    for (const Case &c : {Case{"", 0}, Case{"abcd", 1}, Case{"abcde", 2}, Case{"Привет", 2},
                          Case{"🙂🙂🙂🙂", 1}, Case{"Привет, мир!", 3}})
        EXPECT_EQ(estimateTokens(c.text), c.tokens) << c.text;
}

TEST(ChatPrice, RoublesPerThousandTokensRoundedUpToAKopeck)
{
    const Model model{"m", "openai/gpt-3.5-turbo", "GPT-3.5 Turbo", 0.15, 0.2, 4096, std::nullopt};
    struct Case {
        std::int64_t in, out, kopecks;
    };
    // 10,000 in at 0.15 and 5,000 out at 0.2 per 1,000: 1.5 + 1.0 roubles.
    for (const Case &c : {Case{10'000, 5'000, 250}, Case{1, 0, 1}, Case{0, 0, 0}, Case{1000, 0, 15},
                          Case{0, 1001, 21}, Case{6667, 0, 101}})
        EXPECT_EQ(chatCostKopecks(model, c.in, c.out), c.kopecks) << c.in << " + " << c.out;
}

TEST_F(StoreTest, AFinishedReplyIsChargedAtThePlansPriceForTheModelAsked)
{
    Store store(dbPath());
    const Account start = store.ensureAccount("uid-5", "eve@example.com", now_);
    const RatePlan plan = *store.plan(start.rateUid);
    // The plan's second model, asked for by its wire name.
    const Model &asked = plan.models.at(1);
    const auto charge = store.chargeChat("uid-5", asked.gptUid, 4000, 2000, now_ + minutes(1));
    ASSERT_TRUE(charge.has_value());
    const std::int64_t expected =
        std::int64_t(std::ceil((4000 * asked.inPrice + 2000 * asked.outPrice) * 100.0 / 1000.0 - 1e-9));
    EXPECT_EQ(charge->kopecks, expected);
    EXPECT_EQ(charge->modelName, asked.name);
    EXPECT_EQ(store.account("uid-5")->balanceKopecks, start.balanceKopecks - expected);
    const auto latest = store.ledger("uid-5", now_ + minutes(1), now_ + minutes(1));
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].type, "chat_usage");
    EXPECT_EQ(latest[0].amountKopecks, -expected);

    // A model the plan lacks is priced as the plan's first; a long reply may
    // take the balance below zero, and then the next chat is refused.
    const Model &first = plan.models.front();
    const auto big = store.chargeChat("uid-5", "no/such-model", 0, 10'000'000, now_ + minutes(2));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->modelName, first.name);
    EXPECT_LT(store.account("uid-5")->balanceKopecks, 0);
    EXPECT_EQ(store.chatAccess("uid-5", now_ + minutes(3)), ChatAccess::NoMoney);
    EXPECT_FALSE(store.chargeChat("nobody", asked.gptUid, 1, 1, now_).has_value());
}

TEST_F(StoreTest, WindowEdgesBeyondFourDigitYearsStillFindTheRows)
{
    Store store(dbPath());
    store.ensureAccount("uid-6", "fay@example.com", now_);
    const auto all = store.ledger("uid-6", now_ - hours(24 * 400), now_).size();
    ASSERT_GT(all, 0u);
    struct Case {
        const char *since;
        const char *till;
    };
    // West of UTC the last hour of 9999 is already 10000 in UTC; east of it
    // the first hour of year 0 is still year -1.
    for (const Case &c : {Case{"2000-01-01T00:00:00Z", "9999-12-31T23:00:00-05:00"},
                          Case{"0000-01-01T00:30:00+01:00", "9999-12-31T23:59:59.999Z"},
                          Case{"0000-01-01T00:00:00+14:00", "9999-12-31T20:00:00-14:00"}}) {
        const auto since = parseIso(c.since);
        const auto till = parseIso(c.till);
        ASSERT_TRUE(since && till) << c.since << " " << c.till;
        EXPECT_EQ(store.ledger("uid-6", *since, *till).size(), all) << c.since << " .. " << c.till;
    }
}

TEST_F(StoreTest, TheStacksEditsFindAccountsByAddressWhateverTheCase)
{
    Store store(dbPath());
    store.ensureAccount("uid-7", "Gina@Example.com", now_);
    const auto changed = store.patchAccountsByEmail("gina@example.COM", AccountPatch{{}, 0, isoUtc(now_ - minutes(1)), {}});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].uid, "uid-7");
    EXPECT_EQ(store.account("uid-7")->balanceKopecks, 0);
    EXPECT_EQ(store.chatAccess("uid-7", now_), ChatAccess::PlanExpired);
    EXPECT_TRUE(store.patchAccountsByEmail("nobody@example.com", AccountPatch{{}, 0, {}, {}}).empty());
}

} // namespace
} // namespace vesk::devserver
