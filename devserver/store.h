#pragma once
// Accounts, rate plans, transactions and payment orders of the local back-end,
// kept in one SQLite file. Money is held in kopecks so that balances never
// drift; it becomes a double only when written to the wire.

#include "devserver/iso_time.h"
#include "devserver/sqlite_db.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::devserver {

struct Model {
    std::string uid;
    std::string gptUid;
    std::string name;
    double inPrice = 0;
    double outPrice = 0;
    std::int64_t maxTokens = 0;
    std::optional<std::string> comment;
};

struct RatePlan {
    std::string uid;
    std::string name;
    std::int64_t priceKopecks = 0;
    std::string currency;
    std::int64_t durationDays = 0;
    std::vector<Model> models;
};

struct Account {
    std::string uid;
    std::string email;
    std::int64_t balanceKopecks = 0;
    std::string rateUid;
    std::string createdAt;
    std::string expireAt;
};

struct LedgerEntry {
    std::string uid;
    std::string type;
    std::int64_t amountKopecks = 0;
    std::string createdAt;
    std::optional<std::string> comment;
};

struct PayOrder {
    std::string uid;
    std::string accountUid;
    std::string email;
    std::int64_t amountKopecks = 0;
    std::string sign;
    std::string status;
};

enum class SubscribeResult { Subscribed, UnknownAccount, UnknownPlan, InsufficientFunds };
// Whether a chat may start: the plan must still run and the balance be above zero.
enum class ChatAccess { Open, UnknownAccount, PlanExpired, NoMoney };

struct ChatCharge {
    std::int64_t kopecks = 0;
    std::string modelName;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
};
enum class PaymentResult { Credited, AlreadyPaid, UnknownOrder, Mismatch };

// Changes asked for by the test hook; unset members stay as they are.
struct AccountPatch {
    std::optional<std::string> email;
    std::optional<std::int64_t> balanceKopecks;
    std::optional<std::string> expireAt;
    std::optional<std::string> rateUid;
};

class Store {
public:
    // Opens the file, creating the schema and the rate plans when missing.
    explicit Store(const std::string &path);

    std::vector<RatePlan> plans();
    std::optional<RatePlan> plan(const std::string &uid);

    // The account of a signed-in person, made on first sight with an expired
    // plan, a zero balance and a short history.
    Account ensureAccount(const std::string &uid, const std::string &email, TimePoint now);
    std::optional<Account> account(const std::string &uid);
    Account patchAccount(const std::string &uid, const AccountPatch &patch, TimePoint now);

    SubscribeResult subscribe(const std::string &accountUid, const std::string &rateUid, TimePoint now);

    ChatAccess chatAccess(const std::string &accountUid, TimePoint now);
    // Takes a finished reply's price (at the account's plan's prices for the
    // model asked for) from the balance and records it as "chat_usage", both
    // in one transaction. The balance may fall below zero by this one reply;
    // the next chat is then refused. Nothing for an unknown account.
    std::optional<ChatCharge> chargeChat(const std::string &accountUid, std::string_view requestedModel,
                                         std::int64_t inputTokens, std::int64_t outputTokens, TimePoint now);

    // The stack's own edits of accounts found by e-mail address (letter case
    // ignored), made while the devserver may be serving them: every account
    // of that address, as it is afterwards.
    std::vector<Account> patchAccountsByEmail(const std::string &email, const AccountPatch &patch);
    std::vector<LedgerEntry> ledger(const std::string &accountUid, TimePoint since, TimePoint till);

    PayOrder createOrder(const Account &account, std::int64_t amountKopecks, const std::string &gateway,
                         const std::string &platform, TimePoint now);
    std::optional<PayOrder> order(const std::string &uid);
    // Marks the order paid and credits the account, once. The e-mail and the
    // amount must match the order: the page's query is outside input.
    PaymentResult payOrder(const std::string &orderUid, const std::string &email, std::int64_t amountKopecks,
                           TimePoint now);

private:
    void createSchema_();
    void seedPlans_();
    std::optional<Account> account_(const std::string &uid);
    std::vector<RatePlan> plans_();
    void applyPatch_(const std::string &uid, const AccountPatch &patch);
    Account insertAccount_(const std::string &uid, const std::string &email, TimePoint now);
    void record_(const std::string &accountUid, const std::string &type, std::int64_t amountKopecks,
                 TimePoint at, const std::optional<std::string> &comment);
    std::string secret_();

    std::mutex mutex_;
    Database db_;
};

std::string randomUuid();

} // namespace vesk::devserver
