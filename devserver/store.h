#pragma once
// Accounts, rate plans, transactions and payment orders of the local back-end,
// kept in one SQLite file. Money is held in kopecks so that balances never
// drift; it becomes a double only when written to the wire.

#include "devserver/iso_time.h"
#include "devserver/service_keys.h"
#include "devserver/sqlite_db.h"

#include <cstdint>
#include <map>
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
    // What a "chat_usage" entry paid for; absent on other entries and on
    // entries recorded before these were kept.
    std::optional<std::string> model; // the model's gpt_uid
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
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
// Whether a chat may start: the plan must still run, include the model asked
// for, and the balance be above zero (and, while other replies of the account
// stream, cover this one's estimate beside what they hold).
enum class ChatAccess { Open, UnknownAccount, PlanExpired, NoMoney, ModelNotInPlan };

struct ChatCharge {
    std::int64_t kopecks = 0;
    std::string modelName;
    std::string modelUid; // gpt_uid
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
};

// The answer to a chat about to start. When open, `hold` names the estimate
// now held against the balance until settleChat or releaseChat.
struct ChatStart {
    ChatAccess access = ChatAccess::UnknownAccount;
    std::uint64_t hold = 0;
    Model model;                        // the plan's model that will answer
    std::vector<std::string> planModels; // the plan's gpt_uids, for a refused model
    std::int64_t balanceKopecks = 0;
    std::int64_t heldKopecks = 0; // by the account's other replies, as found
    std::int64_t estimateKopecks = 0;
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
    // Opens the file, creating the schema and the rate plans when missing. A
    // database of an older shape is first copied aside (PATH.backup-TIME),
    // then given what it lacks. The service keys' secret is read from (or
    // made in) secretPath, by default beside the database.
    explicit Store(const std::string &path, std::string secretPath = {});

    std::vector<RatePlan> plans();
    std::optional<RatePlan> plan(const std::string &uid);

    // The account of a signed-in person, made on first sight with an expired
    // plan, a zero balance and a short history.
    Account ensureAccount(const std::string &uid, const std::string &email, TimePoint now);
    std::optional<Account> account(const std::string &uid);
    Account patchAccount(const std::string &uid, const AccountPatch &patch, TimePoint now);

    SubscribeResult subscribe(const std::string &accountUid, const std::string &rateUid, TimePoint now);

    ChatAccess chatAccess(const std::string &accountUid, TimePoint now);

    // The rate plan the account is on now.
    std::optional<RatePlan> accountPlan(const std::string &accountUid);

    // The account's service key (the service record's "api_key"); an account
    // without one, such as one made before keys existed, gets one now.
    // Nothing for an unknown account.
    std::optional<std::string> serviceKey(const std::string &accountUid);
    // Whose key this is; nothing for a key that no account has.
    std::optional<std::string> accountByServiceKey(std::string_view key);

    // Checks that a chat may start and holds its estimated price (the input
    // plus outputTokensEstimate at the plan's prices for the model asked for)
    // against the balance. A lone reply needs only a balance above zero, so
    // it may end at most one reply's price below zero; a reply that starts
    // while others of the account stream must fit in the balance less what
    // they hold.
    ChatStart startChat(const std::string &accountUid, std::string_view requestedModel, std::int64_t inputTokens,
                        std::int64_t outputTokensEstimate, TimePoint now);
    // Ends a hold with the charge for the reply's input and the output that
    // was sent, at the prices of the model held. Nothing for a hold that is
    // no longer there.
    std::optional<ChatCharge> settleChat(std::uint64_t hold, std::int64_t outputTokens, TimePoint now);
    // Ends a hold without a charge (a failure that is not the person's).
    void releaseChat(std::uint64_t hold);
    // What the account's streaming replies hold now.
    std::int64_t heldKopecks(const std::string &accountUid);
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
    struct Hold {
        std::string accountUid;
        Model model;
        std::int64_t inputTokens = 0;
        std::int64_t kopecks = 0;
    };

    void createSchema_();
    void migrate_();
    bool hasColumn_(const char *table, std::string_view column);
    void backUp_();
    void seedPlans_();
    std::optional<Account> account_(const std::string &uid);
    std::vector<RatePlan> plans_();
    std::optional<RatePlan> planOf_(const std::string &accountUid);
    void applyPatch_(const std::string &uid, const AccountPatch &patch);
    Account insertAccount_(const std::string &uid, const std::string &email, TimePoint now);
    std::string issueKey_(const std::string &uid);
    std::int64_t held_(const std::string &accountUid) const;
    ChatCharge charge_(const std::string &accountUid, const Model *model, std::int64_t inputTokens,
                       std::int64_t outputTokens, TimePoint now);
    void record_(const std::string &accountUid, const std::string &type, std::int64_t amountKopecks,
                 TimePoint at, const std::optional<std::string> &comment, const ChatCharge *usage = nullptr);
    std::string secret_();

    std::string path_;
    std::mutex mutex_;
    Database db_;
    ServiceKeys keys_;
    std::map<std::uint64_t, Hold> holds_;
    std::uint64_t nextHold_ = 0;
};

std::string randomUuid();

} // namespace vesk::devserver
