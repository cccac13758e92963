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
    Account insertAccount_(const std::string &uid, const std::string &email, TimePoint now);
    void record_(const std::string &accountUid, const std::string &type, std::int64_t amountKopecks,
                 TimePoint at, const std::optional<std::string> &comment);
    std::string secret_();

    std::mutex mutex_;
    Database db_;
};

std::string randomUuid();

} // namespace vesk::devserver
