// The devserver's SQLite store on a real file: what a new account looks like,
// that money moves exactly once and only when it should (also when replies
// run side by side), whose service key opens what, and how an older database
// is brought up to date.

#include "devserver/chat_billing.h"
#include "devserver/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <set>
#include <thread>

namespace vesk::devserver {
namespace {

using namespace std::chrono;

// Each test works in a folder of its own, named after the process and the test, so test programs
// running side by side never open the same database. The database, its WAL file and its backups
// all land there and go in TearDown.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk-devserver-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder behind under the same process number; its
        // rows would upset the counts below.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dbPath() const { return (dir_ / "devserver.sqlite").string(); }

    std::filesystem::path dir_;
    // Handed to the store wherever a call takes a time, so expiry and ledger windows can be
    // checked to the exact moment without waiting.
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
    // Comparing whole sets fails on a missing duration as well as on an unexpected third one.
    EXPECT_EQ(durations, (std::set<std::int64_t>{30, 90}));
    // At least one model has to come without a comment, so that readers of the plans meet the
    // empty optional too.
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

    // 400 days back is meant to take in the whole invented history, which the sum below depends
    // on.
    const auto all = store.ledger("uid-1", now_ - hours(24 * 400), now_);
    std::set<std::string> types;
    std::int64_t sum = 0;
    for (const auto &entry : all) {
        types.insert(entry.type);
        sum += entry.amountKopecks;
    }
    EXPECT_EQ(types, (std::set<std::string>{"bonus", "subscription", "top_up", "chat_usage", "refund"}));
    // Amounts are signed, credits above zero and debits below, so the ledger has to add up to the
    // balance. A seeded entry changed without the opening balance, or the other way round, breaks
    // this.
    EXPECT_EQ(sum, account.balanceKopecks);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i - 1].createdAt, all[i].createdAt) << "newest first";

    // The window filters by creation time.
    const auto lastDays = store.ledger("uid-1", now_ - hours(24 * 5), now_);
    // The seeded history must have entries on both sides of the five-day edge, or this would not
    // show that the window filters.
    EXPECT_LT(lastDays.size(), all.size());
    EXPECT_FALSE(lastDays.empty());

    // Seeing the person again changes nothing but a changed address.
    const Account again = store.ensureAccount("uid-1", "anna@new.example", now_ + hours(1));
    EXPECT_EQ(again.createdAt, account.createdAt);
    EXPECT_EQ(again.email, "anna@new.example");
    // The window now reaches past the second call, made at now_ + 1 hour, so a welcome bonus
    // granted twice would show up as an extra row.
    EXPECT_EQ(store.ledger("uid-1", now_ - hours(24 * 400), now_ + hours(2)).size(), all.size());
}

TEST_F(StoreTest, SubscribingNeedsTheMoneyAndThenDebitsItOnce)
{
    Store store(dbPath());
    store.ensureAccount("uid-2", "bob@example.com", now_);
    const RatePlan plan = store.plans().at(1);

    // The patch's second field is the balance, the third the expiry and the fourth the plan; a
    // field left empty stays as it was. One kopeck short of the price is the closest case that
    // must be refused.
    store.patchAccount("uid-2", AccountPatch{{}, plan.priceKopecks - 1, {}, {}}, now_);
    EXPECT_EQ(store.subscribe("uid-2", plan.uid, now_), SubscribeResult::InsufficientFunds);
    // A refusal must leave the balance alone, not debit it and then report the lack of money.
    EXPECT_EQ(store.account("uid-2")->balanceKopecks, plan.priceKopecks - 1);
    EXPECT_EQ(store.subscribe("uid-2", "no-such-plan", now_), SubscribeResult::UnknownPlan);
    EXPECT_EQ(store.subscribe("nobody", plan.uid, now_), SubscribeResult::UnknownAccount);

    // 1234 kopecks more than the price, so exactly 1234 must remain after the debit.
    store.patchAccount("uid-2", AccountPatch{{}, plan.priceKopecks + 1234, {}, {}}, now_);
    EXPECT_EQ(store.subscribe("uid-2", plan.uid, now_), SubscribeResult::Subscribed);
    const Account after = *store.account("uid-2");
    EXPECT_EQ(after.balanceKopecks, 1234);
    EXPECT_EQ(after.rateUid, plan.uid);
    // The new term counts from the moment of subscribing. The welcome month is still running here,
    // and its remaining days are not added on top.
    EXPECT_EQ(*parseIso(after.expireAt), now_ + hours(24 * plan.durationDays));
    // Both window edges are inclusive, so now_ to now_ picks out what was written at that instant.
    // The single row also shows that neither the patches nor the refused attempts left a ledger
    // entry.
    const auto latest = store.ledger("uid-2", now_, now_);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].type, "subscription");
    EXPECT_EQ(latest[0].amountKopecks, -plan.priceKopecks);
}

TEST_F(StoreTest, APaidOrderCreditsTheBalanceOnceAndOnlyForItsOwnAmountAndPayer)
{
    Store store(dbPath());
    const Account account = store.ensureAccount("uid-3", "carol@example.com", now_);
    // Amounts are whole kopecks, so this order is for 250.50 roubles.
    const PayOrder order = store.createOrder(account, 25050, "onpay", "macos", now_);
    EXPECT_EQ(order.email, "carol@example.com");
    EXPECT_EQ(order.sign.size(), 64u);
    // A second order alike in every detail still gets its own uid, so paying one cannot settle the
    // other.
    EXPECT_NE(store.createOrder(account, 25050, "onpay", "macos", now_).uid, order.uid);

    // The amount is wrong first, then the payer. Neither attempt may spoil the order, since the
    // proper payment below still has to go through.
    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 99900, now_), PaymentResult::Mismatch);
    EXPECT_EQ(store.payOrder(order.uid, "mallory@example.com", 25050, now_), PaymentResult::Mismatch);
    EXPECT_EQ(store.payOrder("no-such-order", "carol@example.com", 25050, now_), PaymentResult::UnknownOrder);
    EXPECT_EQ(store.account("uid-3")->balanceKopecks, account.balanceKopecks);

    EXPECT_EQ(store.payOrder(order.uid, "carol@example.com", 25050, now_), PaymentResult::Credited);
    // A repeated notice of the same payment is told apart from a first one and credits nothing;
    // the balance below rises by 25050 once, and the ledger holds one top_up.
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
    // Pasted into a quoted SQL literal, this would close the quote and drop the table. It goes in
    // as uid, as part of the address and as plan uid, to cover reads and writes.
    const std::string hostile = "x'); DROP TABLE accounts; --";
    const Account account = store.ensureAccount(hostile, hostile + "@example.com", now_);
    EXPECT_EQ(store.account(hostile)->email, hostile + "@example.com");
    // The answer has to be UnknownPlan, not UnknownAccount: the account with this very uid was
    // found, and the search for the plan came up empty.
    EXPECT_EQ(store.subscribe(hostile, hostile, now_), SubscribeResult::UnknownPlan);
    EXPECT_TRUE(store.account(hostile).has_value());
    EXPECT_EQ(account.uid, hostile);
}

TEST_F(StoreTest, AChatNeedsARunningPlanAndMoney)
{
    Store store(dbPath());
    store.ensureAccount("uid-4", "dan@example.com", now_);
    // Three rules show in the table: the plan runs up to and including expireAt, the balance must
    // be above zero, and an ended plan is reported before an empty balance.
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
        // Balance and expiry are both set anew in each round, so no case depends on the one before
        // it.
        store.patchAccount("uid-4", AccountPatch{{}, c.balanceKopecks, isoUtc(c.expireAt), {}}, now_);
        EXPECT_EQ(store.chatAccess("uid-4", now_), c.access) << c.name;
    }
    EXPECT_EQ(store.chatAccess("nobody", now_), ChatAccess::UnknownAccount);
}

// Characters are counted, not bytes. "Привет" has 6 characters in 12 bytes of UTF-8 and gives 2
// tokens, where counting bytes would give 3; the four emoji take 16 bytes and still make 1 token.
// Empty text costs nothing.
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
    // 0.15 and 0.2 are the input and output prices in roubles per 1,000 tokens. So 1,001 tokens
    // out come to 20.02 kopecks and are charged as 21, 6,667 in come to 100.005 and are charged as
    // 101, while 1,000 in are exactly 15 and must not become 16.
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
    // chargeChat debits at once, without the hold that startChat places and settleChat ends.
    const auto charge = store.chargeChat("uid-5", asked.gptUid, 4000, 2000, now_ + minutes(1));
    ASSERT_TRUE(charge.has_value());
    // Works out the price apart from chatCostKopecks. Taking 1e-9 off before rounding up absorbs
    // floating-point noise: a product that should be 15 but comes out a hair above it would
    // otherwise be charged as 16.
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
    // The reply has already been given, so its cost is taken in full even where the balance cannot
    // cover it.
    const auto big = store.chargeChat("uid-5", "no/such-model", 0, 10'000'000, now_ + minutes(2));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->modelName, first.name);
    EXPECT_LT(store.account("uid-5")->balanceKopecks, 0);
    EXPECT_EQ(store.chatAccess("uid-5", now_ + minutes(3)), ChatAccess::NoMoney);
    // Without an account there is nothing to debit, and the answer is an empty optional, not a
    // charge of zero.
    EXPECT_FALSE(store.chargeChat("nobody", asked.gptUid, 1, 1, now_).has_value());
}

TEST_F(StoreTest, WindowEdgesBeyondFourDigitYearsStillFindTheRows)
{
    Store store(dbPath());
    store.ensureAccount("uid-6", "fay@example.com", now_);
    const auto all = store.ledger("uid-6", now_ - hours(24 * 400), now_).size();
    ASSERT_GT(all, 0u);
    struct Case {
        // In UTC the first till is 04:00 on 1 January 10000, and the second since is 23:30 on the
        // last day of year -1. created_at is a TEXT column in the schema further down, and as text
        // "10000-" sorts before "2026-", so an edge written out plainly would shut out every row.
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
        // Each window spans the whole history, so it must find as many rows as the ordinary window
        // above.
        EXPECT_EQ(store.ledger("uid-6", *since, *till).size(), all) << c.since << " .. " << c.till;
    }
}

TEST_F(StoreTest, TheStacksEditsFindAccountsByAddressWhateverTheCase)
{
    Store store(dbPath());
    store.ensureAccount("uid-7", "Gina@Example.com", now_);
    // Every account with the address is changed and returned, so the caller learns which uids were
    // touched. No match gives an empty list, not an error.
    const auto changed = store.patchAccountsByEmail("gina@example.COM", AccountPatch{{}, 0, isoUtc(now_ - minutes(1)), {}});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].uid, "uid-7");
    EXPECT_EQ(store.account("uid-7")->balanceKopecks, 0);
    EXPECT_EQ(store.chatAccess("uid-7", now_), ChatAccess::PlanExpired);
    EXPECT_TRUE(store.patchAccountsByEmail("nobody@example.com", AccountPatch{{}, 0, {}, {}}).empty());
}

TEST_F(StoreTest, ParallelRepliesNeverHoldMoreThanTheBalanceAllowsBeyondOneReply)
{
    // With a balance of 3.5 replies, three holds fit and leave half a reply free, so the fourth is
    // refused. With 0.01 the first reply still starts, because nothing else is held, and it is the
    // one that may take the balance below zero.
    struct Case {
        int parallel;
        double replies; // the balance, in replies' worth
        int served;     // replies that may start at once
    };
    // A lone reply needs only money above zero; a reply beside others must
    // fit in what they leave free.
    for (const Case &c : {Case{2, 1.0, 1}, Case{10, 1.0, 1}, Case{20, 1.0, 1}, Case{20, 0.01, 1},
                          Case{10, 2.0, 2}, Case{10, 3.5, 3}, Case{3, 10.0, 3}}) {
        // Every case gets a uid and a database file of its own, so no hold or balance carries over
        // to the next. The balance goes into the name in hundredths to keep 0.01 distinct.
        const std::string uid = "par-" + std::to_string(c.parallel) + "-" + std::to_string(int(c.replies * 100));
        Store store((dir_ / (uid + ".sqlite")).string());
        store.ensureAccount(uid, uid + "@example.com", now_);
        const Model model = store.accountPlan(uid)->models.front();
        // Priced with the same 300 and 900 tokens that startChat gets below, so the estimate held
        // must equal this figure.
        const std::int64_t reply = chatCostKopecks(model, 300, 900);
        ASSERT_GT(reply, 1);
        // A hundredth of a reply may round to 0 kopecks, and with nothing on the balance not even
        // a lone reply could start; hence the floor of 1.
        const std::int64_t balance = std::max<std::int64_t>(1, std::llround(reply * c.replies));
        store.patchAccount(uid, AccountPatch{{}, balance, {}, {}}, now_);

        // All at once, as parallel requests reach it.
        std::vector<ChatStart> starts(std::size_t(c.parallel));
        // Each thread writes to its own element of starts, which is not resized after this, so the
        // results need no lock. The index is captured by value because the loop goes on changing
        // i.
        std::vector<std::thread> threads;
        for (int i = 0; i < c.parallel; ++i)
            threads.emplace_back([&, i] { starts[std::size_t(i)] = store.startChat(uid, model.gptUid, 300, 900, now_); });
        // All threads must have ended before starts is read, and before the locals they hold by
        // reference go away.
        for (auto &t : threads)
            t.join();
        int served = 0;
        for (const auto &start : starts) {
            if (start.access == ChatAccess::Open) {
                ++served;
                EXPECT_EQ(start.estimateKopecks, reply);
            } else {
                // Losing the race may show up as lack of money and as nothing else, such as an
                // error from a busy database.
                EXPECT_EQ(start.access, ChatAccess::NoMoney);
            }
        }
        EXPECT_EQ(served, c.served) << c.parallel << " on " << c.replies << " replies";
        EXPECT_EQ(store.heldKopecks(uid), served * reply);
        // Each reply runs to its end and costs what was held.
        for (const auto &start : starts) {
            if (start.access == ChatAccess::Open) {
                // 900 output tokens are what was estimated, so the charge equals the hold and the
                // sums below come out exact.
                ASSERT_TRUE(store.settleChat(start.hold, 900, now_ + minutes(1)).has_value());
            }
        }
        EXPECT_EQ(store.heldKopecks(uid), 0);
        const std::int64_t after = store.account(uid)->balanceKopecks;
        EXPECT_EQ(after, balance - served * reply);
        // The lowest point comes from the lone reply started on 1 kopeck, which ends at 1 - reply.
        EXPECT_GE(after, -reply) << "at most one reply's worth below zero";
    }
}

TEST_F(StoreTest, AHoldEndsInTheChargeForWhatWasSentOrInNothing)
{
    Store store(dbPath());
    store.ensureAccount("uid-h", "hal@example.com", now_);
    const std::int64_t start = store.account("uid-h")->balanceKopecks;
    const Model model = store.accountPlan("uid-h")->models.at(1);

    // Stopped after part of the reply: the input and the part, not the whole.
    const ChatStart stopped = store.startChat("uid-h", model.gptUid, 2000, 5000, now_);
    ASSERT_EQ(stopped.access, ChatAccess::Open);
    // Just the output count is passed: the 2,000 input tokens, the model and the account are
    // remembered with the hold.
    const auto charge = store.settleChat(stopped.hold, 1200, now_ + seconds(1));
    ASSERT_TRUE(charge.has_value());
    EXPECT_EQ(charge->kopecks, chatCostKopecks(model, 2000, 1200));
    EXPECT_LT(charge->kopecks, stopped.estimateKopecks);
    EXPECT_EQ(store.account("uid-h")->balanceKopecks, start - charge->kopecks);
    // Settled once only.
    EXPECT_FALSE(store.settleChat(stopped.hold, 1200, now_ + seconds(2)).has_value());

    // The charge is dated when the reply was settled, not when it started, so the window sits at
    // now_ + 1 second.
    const auto rows = store.ledger("uid-h", now_ + seconds(1), now_ + seconds(1));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "chat_usage");
    EXPECT_EQ(rows[0].amountKopecks, -charge->kopecks);
    EXPECT_EQ(rows[0].model, model.gptUid);
    EXPECT_EQ(rows[0].inputTokens, 2000);
    EXPECT_EQ(rows[0].outputTokens, 1200);

    // Released: nothing charged, nothing held.
    const ChatStart failed = store.startChat("uid-h", model.gptUid, 10, 10, now_);
    ASSERT_EQ(failed.access, ChatAccess::Open);
    store.releaseChat(failed.hold);
    EXPECT_EQ(store.heldKopecks("uid-h"), 0);
    // Still the balance after the first settlement, so neither the repeated settling nor the
    // released hold took any money.
    EXPECT_EQ(store.account("uid-h")->balanceKopecks, start - charge->kopecks);
    // A released hold is gone for good; a late attempt to settle it must not charge for a reply
    // that failed.
    EXPECT_FALSE(store.settleChat(failed.hold, 10, now_).has_value());

    // The seed history's charges carry no model or tokens.
    for (const auto &row : store.ledger("uid-h", now_ - hours(24 * 30), now_)) {
        // The window ends at now_, one second before the charge made above, so the rows seen here
        // are the seeded ones.
        EXPECT_FALSE(row.model.has_value()) << row.comment.value_or("");
        EXPECT_FALSE(row.inputTokens.has_value());
        EXPECT_FALSE(row.outputTokens.has_value());
    }
}

TEST_F(StoreTest, OnlyTheModelsOfTheAccountsPlanMayAnswer)
{
    Store store(dbPath());
    store.ensureAccount("uid-m", "mia@example.com", now_);
    const RatePlan plan = *store.accountPlan("uid-m");
    // The wire names in the plan's own order, which is how a refused start has to list them.
    std::vector<std::string> uids;
    for (const auto &m : plan.models)
        uids.push_back(m.gptUid);
    struct Case {
        std::string model;
        ChatAccess access;
    };
    // A model is matched by its wire name alone. Its display name and its row uid belong to the
    // same plan and are refused all the same, as is an empty name.
    for (const Case &c : {Case{plan.models.front().gptUid, ChatAccess::Open},
                          Case{plan.models.back().gptUid, ChatAccess::Open},
                          Case{"anthropic/claude-3.5-sonnet", ChatAccess::ModelNotInPlan},
                          Case{"", ChatAccess::ModelNotInPlan},
                          Case{plan.models.front().name, ChatAccess::ModelNotInPlan},
                          Case{plan.models.front().uid, ChatAccess::ModelNotInPlan}}) {
        const ChatStart start = store.startChat("uid-m", c.model, 1, 1, now_);
        EXPECT_EQ(start.access, c.access) << c.model;
        if (start.access == ChatAccess::Open) {
            EXPECT_EQ(start.model.gptUid, c.model);
            // An open start leaves a hold behind; without the release it would count against the
            // next case.
            store.releaseChat(start.hold);
        } else {
            // A refusal carries the models that would have been accepted, so the caller can name
            // them without asking the store again.
            EXPECT_EQ(start.planModels, uids) << c.model;
        }
    }
    // Another plan, other models; an ended plan is told before the model.
    store.patchAccount("uid-m", AccountPatch{{}, {}, {}, std::string("rate-standard")}, now_);
    const ChatStart on4o = store.startChat("uid-m", "openai/gpt-4o", 1, 1, now_);
    ASSERT_EQ(on4o.access, ChatAccess::Open);
    EXPECT_EQ(on4o.model.name, "GPT-4o");
    store.releaseChat(on4o.hold);
    store.patchAccount("uid-m", AccountPatch{{}, {}, isoUtc(now_ - minutes(1)), {}}, now_);
    // This model is missing from the plan as well, so the answer shows which of the two checks
    // comes first.
    EXPECT_EQ(store.startChat("uid-m", "no/such-model", 1, 1, now_).access, ChatAccess::PlanExpired);
    EXPECT_EQ(store.startChat("nobody", "openai/gpt-4o", 1, 1, now_).access, ChatAccess::UnknownAccount);
}

// Reads in binary so that the bytes come through unchanged. A file that cannot be opened gives an
// empty string, which suits the WAL file: SQLite normally deletes it when the last connection
// closes.
std::string fileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StoreTest, EveryAccountHasItsOwnRandomKeyThatOnlyItOpens)
{
    // Declared outside the block so the keys outlive the store, which must be closed before the
    // file is opened again and its bytes are read.
    std::string annaKey, bobKey;
    {
        Store store(dbPath());
        store.ensureAccount("uid-anna", "anna@example.com", now_);
        store.ensureAccount("uid-bob", "bob@example.com", now_);
        annaKey = store.serviceKey("uid-anna").value_or("");
        bobKey = store.serviceKey("uid-bob").value_or("");
        // Four characters of prefix and 43 more, the length of 32 bytes in base64url without
        // padding. The alphabet check below starts at position 4, after the prefix.
        EXPECT_EQ(annaKey.size(), 47u) << annaKey;
        EXPECT_EQ(annaKey.rfind("vsk_", 0), 0u);
        EXPECT_EQ(annaKey.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", 4),
                  std::string::npos)
            << annaKey;
        EXPECT_NE(annaKey, bobKey);
        EXPECT_EQ(store.serviceKey("uid-anna"), annaKey) << "shown again the same";
        EXPECT_FALSE(store.serviceKey("nobody").has_value());

        // Near misses must open nothing: a key one character too long or too short, and the
        // account's own uid. The hash is refused too, so reading the stored hash does not amount
        // to holding the key.
        struct Case {
            std::string key;
            std::optional<std::string> owner;
        };
        for (const Case &c : {Case{annaKey, "uid-anna"}, Case{bobKey, "uid-bob"}, Case{"uid-anna", std::nullopt},
                              Case{"", std::nullopt}, Case{annaKey + "x", std::nullopt},
                              Case{annaKey.substr(0, 46), std::nullopt}, Case{ServiceKeys::hashOf(annaKey), std::nullopt}})
            EXPECT_EQ(store.accountByServiceKey(c.key), c.owner) << c.key;
    }
    // Kept from one start to the next, and nowhere in the database's bytes.
    {
        Store reopened(dbPath());
        EXPECT_EQ(reopened.serviceKey("uid-anna"), annaKey);
        EXPECT_EQ(reopened.accountByServiceKey(annaKey), "uid-anna");
    }
    for (const char *suffix : {"", "-wal"}) {
        const std::string bytes = fileBytes(dbPath() + suffix);
        // The prefix is cut off before searching, so the random part would be found even if it
        // were stored without it.
        EXPECT_EQ(bytes.find(annaKey.substr(4)), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find(bobKey.substr(4)), std::string::npos) << suffix;
    }
    // Another secret cannot show the old keys again: each account is given
    // a new one when its record is read, and its old key stops working then.
    std::filesystem::remove(ServiceKeys::defaultSecretPath(dbPath()));
    Store rekeyed(dbPath());
    // Finding the owner takes the key's hash and not the secret, so an old key goes on working
    // under a new secret.
    EXPECT_EQ(rekeyed.accountByServiceKey(annaKey), "uid-anna") << "still the key its owner was shown";
    // This read is what replaces the key: the old one cannot be derived from the new secret, so
    // another is issued and takes its place. The next read has to return the same one again.
    const auto fresh = rekeyed.serviceKey("uid-anna");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(*fresh, annaKey);
    EXPECT_EQ(rekeyed.serviceKey("uid-anna"), fresh);
    EXPECT_EQ(rekeyed.accountByServiceKey(*fresh), "uid-anna");
    EXPECT_FALSE(rekeyed.accountByServiceKey(annaKey).has_value());
    EXPECT_EQ(rekeyed.accountByServiceKey(bobKey), "uid-bob") << "until its own record is read";
}

TEST_F(StoreTest, TheKeySecretIsPrivateAndNeverFollowedOrTrustedFromOthers)
{
    namespace fs = std::filesystem;
    const fs::path secret = dir_ / "secret";
    {
        // The first use creates the file, readable and writable by its owner alone. The second
        // object below reads that same file, so both derive equal keys.
        ServiceKeys made(secret.string());
        EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        ServiceKeys again(secret.string());
        EXPECT_EQ(made.keyFor("u", "s"), again.keyFor("u", "s"));
        // The key depends on both arguments: changing either one alone gives a different key.
        EXPECT_NE(made.keyFor("u", "s"), made.keyFor("u", "t"));
        EXPECT_NE(made.keyFor("u", "s"), made.keyFor("v", "s"));
    }
    // An own file open to others is closed, not refused.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_NO_THROW(ServiceKeys{secret.string()});
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // plant puts something at the path before ServiceKeys gets there, so the constructor meets it
    // as it would a file left by someone else.
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> plant;
    };
    // The first link leads to a secret that was accepted just above, so it is refused for being a
    // link and not for its content. The dangling one checks that creating a new secret does not
    // write through a link either.
    const std::vector<Case> refused = {
        {"a symbolic link to another file", [&](const fs::path &p) { fs::create_symlink(secret, p); }},
        {"a dangling symbolic link", [&](const fs::path &p) { fs::create_symlink(dir_ / "nowhere", p); }},
        {"a folder", [](const fs::path &p) { fs::create_directory(p); }},
        {"not a secret", [](const fs::path &p) { std::ofstream(p) << "password\n"; }},
        {"empty", [](const fs::path &p) { std::ofstream{p}; }},
    };
    for (const auto &c : refused) {
        const fs::path planted = dir_ / (std::string("planted-") + c.name);
        c.plant(planted);
        EXPECT_THROW(ServiceKeys{planted.string()}, std::runtime_error) << c.name;
    }
    // The dangling link's target was never made.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(StoreTest, AnOlderDatabaseIsCopiedAsideThenGivenWhatItLacks)
{
    namespace fs = std::filesystem;
    // The shape the devserver had before service keys and usage details.
    {
        // The block closes this connection before Store opens the file, so the upgrade starts from
        // a database nobody else is using.
        Database old(dbPath());
        // Compared with what the store uses now, accounts has no key_hash, and ledger has no place
        // for the model or the token counts. The one account carries values the checks below can
        // recognise: 4321 kopecks and a charge of -57.
        old.exec(R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE rate_plans (uid TEXT PRIMARY KEY, position INTEGER NOT NULL, name TEXT NOT NULL,
  price_kopecks INTEGER NOT NULL, currency TEXT NOT NULL, duration_days INTEGER NOT NULL);
CREATE TABLE plan_models (uid TEXT PRIMARY KEY, plan_uid TEXT NOT NULL REFERENCES rate_plans(uid),
  position INTEGER NOT NULL, gpt_uid TEXT NOT NULL, name TEXT NOT NULL, in_price REAL NOT NULL,
  out_price REAL NOT NULL, max_tokens INTEGER NOT NULL, comment TEXT);
CREATE TABLE accounts (uid TEXT PRIMARY KEY, email TEXT NOT NULL, balance_kopecks INTEGER NOT NULL,
  rate_uid TEXT NOT NULL REFERENCES rate_plans(uid), created_at TEXT NOT NULL, expire_at TEXT NOT NULL);
CREATE TABLE ledger (id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE,
  account_uid TEXT NOT NULL REFERENCES accounts(uid), type TEXT NOT NULL, amount_kopecks INTEGER NOT NULL,
  created_at TEXT NOT NULL, comment TEXT);
CREATE TABLE pay_orders (uid TEXT PRIMARY KEY, account_uid TEXT NOT NULL REFERENCES accounts(uid),
  email TEXT NOT NULL, amount_kopecks INTEGER NOT NULL, currency TEXT NOT NULL, gateway TEXT NOT NULL,
  platform TEXT NOT NULL, sign TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL, paid_at TEXT);
INSERT INTO rate_plans VALUES ('rate-start', 0, 'Старт', 49000, 'RUB', 30);
INSERT INTO plan_models VALUES ('model-start-gpt35', 'rate-start', 0, 'openai/gpt-3.5-turbo', 'GPT-3.5 Turbo',
  0.15, 0.2, 4096, NULL);
INSERT INTO accounts VALUES ('uid-old', 'old@example.com', 4321, 'rate-start', '2026-11-01T00:00:00.000Z',
  '2027-01-01T00:00:00.000Z');
INSERT INTO ledger (uid, account_uid, type, amount_kopecks, created_at, comment)
  VALUES ('l1', 'uid-old', 'chat_usage', -57, '2026-12-14T00:00:00.000Z', 'GPT-3.5 Turbo: 10 + 20 токенов');
)sql");
    }
    Store store(dbPath());
    // The copy holds the account as it was, in the old shape.
    std::vector<fs::path> copies;
    for (const auto &entry : fs::directory_iterator(dir_)) {
        // rfind with position 0 tests for a prefix, so whatever follows "backup-" in the name does
        // not matter.
        if (entry.path().filename().string().rfind("devserver.sqlite.backup-", 0) == 0)
            copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    // The copy holds the same accounts and addresses as the database, so it must be closed to
    // other users as well.
    EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    {
        // Opened as a plain Database, because a Store would bring the copy up to date and hide the
        // shape being checked.
        Database copy(copies[0].string());
        auto row = copy.prepare("SELECT balance_kopecks FROM accounts WHERE uid = 'uid-old'");
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.integer(0), 4321);
        auto columns = copy.prepare("SELECT COUNT(*) FROM pragma_table_info('accounts') WHERE name = 'key_hash'");
        ASSERT_TRUE(columns.step());
        EXPECT_EQ(columns.integer(0), 0);
    }
    // The account is whole, gets its key on first use, and chats.
    const auto account = store.account("uid-old");
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->balanceKopecks, 4321);
    // Until its first key is issued the account cannot be opened by one, and its uid does not
    // stand in for it.
    EXPECT_FALSE(store.accountByServiceKey("uid-old").has_value());
    const auto key = store.serviceKey("uid-old");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(store.accountByServiceKey(*key), "uid-old");
    const auto old = store.ledger("uid-old", *parseIso("2026-12-01T00:00:00Z"), now_);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].amountKopecks, -57);
    // Old charges keep their amount and get an empty model; nothing is worked out from the comment
    // text.
    EXPECT_FALSE(old[0].model.has_value());
    // 4321 kopecks and an expiry of 1 January 2027, after now_, are enough for the chat to open
    // without any patch.
    const ChatStart start = store.startChat("uid-old", "openai/gpt-3.5-turbo", 10, 10, now_);
    ASSERT_EQ(start.access, ChatAccess::Open);
    ASSERT_TRUE(store.settleChat(start.hold, 10, now_).has_value());
    // The new charge is the only row dated now_, and it names its model, so the added columns are
    // in use on the upgraded file.
    EXPECT_EQ(store.ledger("uid-old", now_, now_).at(0).model, "openai/gpt-3.5-turbo");

    // Once in shape, opening it again copies nothing more.
    Store again(dbPath());
    std::size_t after = 0;
    for (const auto &entry : fs::directory_iterator(dir_))
        after += entry.path().filename().string().rfind("devserver.sqlite.backup-", 0) == 0;
    EXPECT_EQ(after, 1u);
}

} // namespace
} // namespace vesk::devserver
