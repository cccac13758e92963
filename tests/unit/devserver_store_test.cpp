// The devserver's SQLite store on a real file: what a new account looks like,
// and that money moves exactly once and only when it should.

#include "devserver/store.h"

#include <gtest/gtest.h>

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

TEST_F(StoreTest, ANewAccountHasAnExpiredPlanNoMoneyAndAVariedHistory)
{
    Store store(dbPath());
    const Account account = store.ensureAccount("uid-1", "anna@example.com", now_);
    EXPECT_EQ(account.balanceKopecks, 0);
    EXPECT_EQ(account.email, "anna@example.com");
    EXPECT_LT(*parseIso(account.expireAt), now_);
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
    const auto lastMonth = store.ledger("uid-1", now_ - hours(24 * 30), now_);
    EXPECT_LT(lastMonth.size(), all.size());
    EXPECT_FALSE(lastMonth.empty());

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

    EXPECT_EQ(store.subscribe("uid-2", plan.uid, now_), SubscribeResult::InsufficientFunds);
    EXPECT_EQ(store.account("uid-2")->balanceKopecks, 0);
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
    EXPECT_EQ(store.account("uid-3")->balanceKopecks, 0);

    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 25050, now_), PaymentResult::Credited);
    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 25050, now_), PaymentResult::AlreadyPaid);
    EXPECT_EQ(store.account("uid-3")->balanceKopecks, 25050);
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

} // namespace
} // namespace vesk::devserver
