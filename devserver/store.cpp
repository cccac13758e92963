/*
 * Keeps accounts, plans, the ledger and payment orders in SQLite, and in memory the money held for
 * chats still running. The constructor builds the schema, adds missing columns and seeds the
 * plans, in that order. Public methods take mutex_, plan doing so through plans; helpers whose
 * names end in an underscore leave the locking to their caller. A charge or credit and its ledger
 * entry share one transaction, while patches write no entry. A chat goes through startChat, which
 * holds an estimate, then settleChat, which charges the real cost, or releaseChat, which charges
 * nothing.
 */
#include "devserver/store.h"
#include "devserver/chat_billing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace vesk::devserver {
namespace {

using namespace std::chrono;

// Tables are made only if absent, so a database that lacks some column keeps its old shape until
// migrate_ adds it. The unique index on key_hash is therefore made there and not here: on an old
// accounts table it would fail. foreign_keys is a setting of the connection, not of the file, so
// it has to be set each time the database is opened.
constexpr const char *kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rate_plans (
  uid TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  price_kopecks INTEGER NOT NULL,
  currency TEXT NOT NULL,
  duration_days INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS plan_models (
  uid TEXT PRIMARY KEY,
  plan_uid TEXT NOT NULL REFERENCES rate_plans(uid),
  position INTEGER NOT NULL,
  gpt_uid TEXT NOT NULL,
  name TEXT NOT NULL,
  in_price REAL NOT NULL,
  out_price REAL NOT NULL,
  max_tokens INTEGER NOT NULL,
  comment TEXT
);
CREATE TABLE IF NOT EXISTS accounts (
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  balance_kopecks INTEGER NOT NULL,
  rate_uid TEXT NOT NULL REFERENCES rate_plans(uid),
  created_at TEXT NOT NULL,
  expire_at TEXT NOT NULL,
  key_salt TEXT,
  key_hash TEXT
);
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  account_uid TEXT NOT NULL REFERENCES accounts(uid),
  type TEXT NOT NULL,
  amount_kopecks INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  comment TEXT,
  model TEXT,
  input_tokens INTEGER,
  output_tokens INTEGER
);
CREATE INDEX IF NOT EXISTS ledger_by_account ON ledger(account_uid, created_at);
CREATE TABLE IF NOT EXISTS pay_orders (
  uid TEXT PRIMARY KEY,
  account_uid TEXT NOT NULL REFERENCES accounts(uid),
  email TEXT NOT NULL,
  amount_kopecks INTEGER NOT NULL,
  currency TEXT NOT NULL,
  gateway TEXT NOT NULL,
  platform TEXT NOT NULL,
  sign TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  paid_at TEXT
);
)sql";

struct SeedModel {
    const char *uid;
    const char *gptUid;
    const char *name;
    double inPrice;
    double outPrice;
    std::int64_t maxTokens;
    const char *comment; // nullptr: the wire carries null
};

// The place of a plan in the list, and of a model in its plan, becomes the stored position, which
// is the order plans_ returns them in.
struct SeedPlan {
    const char *uid;
    const char *name;
    // Whole kopecks, like all money here but the model prices: 49000 is 490 roubles.
    std::int64_t priceKopecks;
    std::int64_t durationDays;
    std::vector<SeedModel> models;
};

// Prices of the models are roubles per 1,000 tokens.
const std::vector<SeedPlan> &seedPlans()
{
    // Stored only when rate_plans is empty, so an edit here does not reach a database already
    // filled. Each model uid has to differ from all others, across plans too, as it is the primary
    // key of plan_models.
    static const std::vector<SeedPlan> plans = {
        {"rate-start", "Старт", 49000, 30,
         {{"model-start-gpt35", "openai/gpt-3.5-turbo", "GPT-3.5 Turbo", 0.15, 0.2, 4096,
           "Быстрые ответы на повседневные вопросы"},
          {"model-start-4o-mini", "openai/gpt-4o-mini", "GPT-4o mini", 0.3, 1.2, 16384, nullptr}}},
        {"rate-standard", "Стандарт", 99000, 30,
         {{"model-standard-gpt35", "openai/gpt-3.5-turbo", "GPT-3.5 Turbo", 0.1, 0.15, 4096, nullptr},
          {"model-standard-4o-mini", "openai/gpt-4o-mini", "GPT-4o mini", 0.25, 1.0, 16384,
           "Хороший баланс цены и качества"},
          {"model-standard-4o", "openai/gpt-4o", "GPT-4o", 2.5, 10.0, 4096, "Сложные задачи и анализ текста"}}},
        {"rate-pro", "Профи", 249000, 30,
         {{"model-pro-4o", "openai/gpt-4o", "GPT-4o", 1.5, 6.0, 16384, nullptr},
          {"model-pro-sonnet", "anthropic/claude-3.5-sonnet", "Claude 3.5 Sonnet", 3.0, 15.0, 8192,
           "Длинные документы и программный код"},
          {"model-pro-4o-mini", "openai/gpt-4o-mini", "GPT-4o mini", 0.2, 0.8, 16384, nullptr}}},
        {"rate-pro-quarter", "Профи на 3 месяца", 669000, 90,
         {{"model-quarter-4o", "openai/gpt-4o", "GPT-4o", 1.25, 5.0, 16384, "Скидка 10% за оплату квартала"},
          {"model-quarter-sonnet", "anthropic/claude-3.5-sonnet", "Claude 3.5 Sonnet", 2.75, 13.5, 8192, nullptr}}},
    };
    return plans;
}

// What a new account has been through: a welcome month on the first plan,
// still running, a little money for the first chats and a few movements of
// every kind. The balance a new account starts with is their sum.
struct SeedEntry {
    // The list has to begin with the oldest day, from which insertAccount_ counts the welcome
    // month, and entries of one day have to stand together.
    int daysAgo;
    const char *type;
    std::int64_t amountKopecks;
    const char *comment;
};

constexpr std::array<SeedEntry, 7> kSeedHistory = {{
    {10, "bonus", 49000, "Приветственный бонус"},
    {10, "subscription", -49000, "Приветственный месяц тарифа «Старт»"},
    {10, "bonus", 3000, "Бонус на первые запросы"},
    {8, "top_up", 10000, "Пополнение через OnPay"},
    {6, "chat_usage", -3750, "Запросы сверх тарифа"},
    {3, "chat_usage", -6825, "Запросы сверх тарифа"},
    {1, "refund", 575, "Возврат за прерванный ответ"},
}};

// Gives 49000 - 49000 + 3000 + 10000 - 3750 - 6825 + 575 = 3000 kopecks, that is 30 roubles.
// insertAccount_ stores this number beside the entries themselves, so balance and ledger agree for
// a new account.
constexpr std::int64_t seedBalance()
{
    std::int64_t sum = 0;
    for (const auto &entry : kSeedHistory)
        sum += entry.amountKopecks;
    return sum;
}
// chatAccess and startChat both refuse a balance of zero or less, so a change to the history that
// led there stops the build.
static_assert(seedBalance() > 0, "a new account must be able to chat");

// Has to be one of the seeded uids: accounts.rate_uid refers to rate_plans, and an account on a
// plan that is not there could not be inserted.
constexpr const char *kStarterPlan = "rate-start";

std::string hex(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // The high four bits come first: the byte 0xAF gives "af".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string sha256Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hex(digest, size);
}

// The sign is printed apart, because -5 / 100 is 0 and would lose it: -5 gives "-0.05" and 49050
// gives "490.50".
std::string kopecksText(std::int64_t kopecks)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%lld.%02lld", kopecks < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(kopecks) / 100), static_cast<long long>(std::llabs(kopecks) % 100));
    return buffer;
}

// Columns are taken by position, so the order here has to match the one in kAccountColumns.
Account readAccount(Statement &row)
{
    return Account{row.text(0), row.text(1), row.integer(2), row.text(3), row.text(4), row.text(5)};
}

// Reads the columns of kOrderColumns by position; a column added to one has to be added to the
// other.
PayOrder readOrder(Statement &row)
{
    return PayOrder{row.text(0), row.text(1), row.text(2), row.integer(3), row.text(4), row.text(5)};
}

// Ledger times are texts, which sort like the instants they name only while
// the year has four digits; a window edge beyond them is moved to the last
// (or first) instant that has, which changes nothing about what lies inside.
std::string ledgerBound(TimePoint t)
{
    static const TimePoint first{sys_days{year{0} / January / 1}};
    // The window in Store::ledger includes its edges, so this is the final millisecond of the
    // year, not the start of the next.
    static const TimePoint last{sys_days{year{9999} / December / 31} + hours{24} - milliseconds{1}};
    return isoUtc(std::clamp(t, first, last));
}

// Columns that databases made by older devservers lack, added in place.
struct AddedColumn {
    const char *table;
    const char *column;
    const char *definition;
};
// kSchema names these columns too, so a new database has them from the start and finds nothing
// missing. They allow NULL and have no default, so rows older than a column read as NULL in it.
constexpr std::array<AddedColumn, 5> kAddedColumns = {{
    {"accounts", "key_salt", "ALTER TABLE accounts ADD COLUMN key_salt TEXT"},
    {"accounts", "key_hash", "ALTER TABLE accounts ADD COLUMN key_hash TEXT"},
    {"ledger", "model", "ALTER TABLE ledger ADD COLUMN model TEXT"},
    {"ledger", "input_tokens", "ALTER TABLE ledger ADD COLUMN input_tokens INTEGER"},
    {"ledger", "output_tokens", "ALTER TABLE ledger ADD COLUMN output_tokens INTEGER"},
}};

// Compares the whole id. The result points into the plan and lives no longer than it does, which
// is why startChat copies the model.
const Model *planModel(const RatePlan &plan, std::string_view gptUid)
{
    for (const auto &model : plan.models) {
        if (model.gptUid == gptUid)
            return &model;
    }
    return nullptr;
}

constexpr const char *kAccountColumns =
    "SELECT uid, email, balance_kopecks, rate_uid, created_at, expire_at FROM accounts WHERE uid = ?1";
constexpr const char *kOrderColumns =
    "SELECT uid, account_uid, email, amount_kopecks, sign, status FROM pay_orders WHERE uid = ?1";

} // namespace

std::string randomUuid()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes");
    // Marks the random bytes as a version 4 UUID: the high half of this byte becomes 4, so the
    // third group starts with that digit.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const std::string h = hex(bytes, sizeof bytes);
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Store::Store(const std::string &path, std::string secretPath)
    : path_(path), db_(path), keys_(secretPath.empty() ? ServiceKeys::defaultSecretPath(path) : secretPath)
{
    // migrate_ looks into tables that createSchema_ has made, and seeding needs the finished
    // shape. No lock is taken, since no other thread can have the object yet.
    createSchema_();
    migrate_();
    seedPlans_();
}

void Store::createSchema_() { db_.exec(kSchema); }

bool Store::hasColumn_(const char *table, std::string_view column)
{
    // The table's name is one of ours, never outside input.
    auto rows = db_.prepare(std::string("PRAGMA table_info(") + table + ")");
    // Column 1 of table_info is the column's name. A table that does not exist gives no rows,
    // hence false.
    while (rows.step()) {
        if (rows.text(1) == column)
            return true;
    }
    return false;
}

void Store::backUp_()
{
    // VACUUM INTO writes one consistent copy, the write-ahead log's pages
    // included, which copying the file while it is open would not.
    const auto stamp = floor<seconds>(system_clock::now());
    std::string name = isoUtc(stamp);
    // A text shaped like YYYY-MM-DDThh:mm:ss.mmmZ turns into YYYYMMDDThhmmss.mmmZ; below, the part
    // from the dot on is cut off and a Z put back.
    std::erase_if(name, [](char c) { return c == '-' || c == ':'; });
    std::string target = path_ + ".backup-" + name.substr(0, name.find('.')) + "Z";
    // VACUUM INTO refuses a target that already has content, so a second copy within the same
    // second gets the ending -2 and a third -3.
    for (int n = 2; std::filesystem::exists(target); ++n)
        target = path_ + ".backup-" + name.substr(0, name.find('.')) + "Z-" + std::to_string(n);
    // SQLite refuses VACUUM inside a transaction, so migrate_ has to call this before it begins
    // one. If the copy fails, the exception stops the migration before anything is altered.
    db_.prepare("VACUUM INTO ?1").bind(1, target).run();
    ::chmod(target.c_str(), 0600);
    std::fprintf(stderr, "vesk-devserver: the database had an older shape; a copy of it is in %s\n", target.c_str());
}

void Store::migrate_()
{
    // Gathered first, so that one backup is made ahead of all changes, and none when the shape is
    // current.
    std::vector<const AddedColumn *> missing;
    for (const auto &added : kAddedColumns) {
        if (!hasColumn_(added.table, added.column))
            missing.push_back(&added);
    }
    if (!missing.empty()) {
        backUp_();
        // ALTER TABLE is transactional in SQLite: either all the missing columns appear or none,
        // and the next start can try again.
        Transaction tx(db_);
        for (const auto *added : missing)
            db_.exec(added->definition);
        tx.commit();
    }
    // A key belongs to one account; accounts without one (NULL) are many.
    db_.exec("CREATE UNIQUE INDEX IF NOT EXISTS accounts_by_key ON accounts(key_hash)");
}

void Store::seedPlans_()
{
    // Counting and inserting share one transaction, which holds the write lock, so two processes
    // that start together cannot both seed.
    Transaction tx(db_);
    auto count = db_.prepare("SELECT COUNT(*) FROM rate_plans");
    count.step();
    // A single plan already in the table is enough to skip the whole list.
    if (count.integer(0) == 0) {
        int planPosition = 0;
        for (const auto &plan : seedPlans()) {
            db_.prepare("INSERT INTO rate_plans (uid, position, name, price_kopecks, currency, duration_days) "
                        "VALUES (?1, ?2, ?3, ?4, 'RUB', ?5)")
                .bind(1, plan.uid)
                .bind(2, std::int64_t(planPosition++))
                .bind(3, plan.name)
                .bind(4, plan.priceKopecks)
                .bind(5, plan.durationDays)
                .run();
            int modelPosition = 0;
            for (const auto &model : plan.models) {
                auto insert = db_.prepare(
                    "INSERT INTO plan_models (uid, plan_uid, position, gpt_uid, name, in_price, out_price, "
                    "max_tokens, comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
                insert.bind(1, model.uid)
                    .bind(2, plan.uid)
                    .bind(3, std::int64_t(modelPosition++))
                    .bind(4, model.gptUid)
                    .bind(5, model.name)
                    .bind(6, model.inPrice)
                    .bind(7, model.outPrice)
                    .bind(8, model.maxTokens);
                if (model.comment)
                    insert.bind(9, std::string_view(model.comment));
                else
                    insert.bindNull(9);
                insert.run();
            }
        }
    }
    // The order signature is keyed by a secret made once per database.
    auto hasSecret = db_.prepare("SELECT COUNT(*) FROM meta WHERE key = 'order_secret'");
    hasSecret.step();
    // Checked apart from the plans, so a database that has plans but no secret gets one too.
    if (hasSecret.integer(0) == 0) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw std::runtime_error("no random bytes");
        db_.prepare("INSERT INTO meta (key, value) VALUES ('order_secret', ?1)").bind(1, hex(bytes, sizeof bytes)).run();
    }
    tx.commit();
}

std::string Store::secret_()
{
    // The stored hex text itself is what goes into the order signature; it is not turned back into
    // bytes.
    auto row = db_.prepare("SELECT value FROM meta WHERE key = 'order_secret'");
    if (!row.step())
        throw std::runtime_error("the order secret is missing");
    return row.text(0);
}

std::vector<RatePlan> Store::plans()
{
    std::lock_guard lock(mutex_);
    return plans_();
}

std::vector<RatePlan> Store::plans_()
{
    // The plans are all read before the first query for models, and one such query follows for
    // each plan. The uid settles equal positions, so the order stays the same from call to call.
    std::vector<RatePlan> result;
    auto rows = db_.prepare(
        "SELECT uid, name, price_kopecks, currency, duration_days FROM rate_plans ORDER BY position, uid");
    while (rows.step())
        result.push_back(RatePlan{rows.text(0), rows.text(1), rows.integer(2), rows.text(3), rows.integer(4), {}});
    for (auto &plan : result) {
        auto models = db_.prepare("SELECT uid, gpt_uid, name, in_price, out_price, max_tokens, comment "
                                  "FROM plan_models WHERE plan_uid = ?1 ORDER BY position, uid");
        models.bind(1, plan.uid);
        while (models.step())
            plan.models.push_back(Model{models.text(0), models.text(1), models.text(2), models.real(3),
                                        models.real(4), models.integer(5), models.optionalText(6)});
    }
    return result;
}

std::optional<RatePlan> Store::plan(const std::string &uid)
{
    // Takes no lock here: plans does, and what is searched is its own copy.
    for (auto &plan : plans()) {
        if (plan.uid == uid)
            return plan;
    }
    return std::nullopt;
}

// Empty both for an unknown account and for a plan that is not found, so a caller that must tell
// the two apart looks up the account first.
std::optional<RatePlan> Store::planOf_(const std::string &accountUid)
{
    const auto found = account_(accountUid);
    if (!found)
        return std::nullopt;
    for (auto &plan : plans_()) {
        if (plan.uid == found->rateUid)
            return plan;
    }
    return std::nullopt;
}

std::optional<RatePlan> Store::accountPlan(const std::string &accountUid)
{
    std::lock_guard lock(mutex_);
    return planOf_(accountUid);
}

// Overwrites salt and hash together, so an earlier key of the account is no longer found from then
// on. The key itself is returned and never stored. The caller supplies the transaction.
std::string Store::issueKey_(const std::string &uid)
{
    const std::string salt = ServiceKeys::newSalt();
    const std::string key = keys_.keyFor(uid, salt);
    db_.prepare("UPDATE accounts SET key_salt = ?2, key_hash = ?3 WHERE uid = ?1")
        .bind(1, uid)
        .bind(2, salt)
        .bind(3, ServiceKeys::hashOf(key))
        .run();
    return key;
}

// Empty only when the account does not exist. Otherwise the key is derived again from the stored
// salt and compared with the stored hash. An account with either column NULL, as migrate_ leaves
// old ones, gets its first key here.
std::optional<std::string> Store::serviceKey(const std::string &accountUid)
{
    std::lock_guard lock(mutex_);
    auto row = db_.prepare("SELECT key_salt, key_hash FROM accounts WHERE uid = ?1");
    row.bind(1, accountUid);
    if (!row.step())
        return std::nullopt;
    const auto salt = row.optionalText(0);
    const auto hash = row.optionalText(1);
    if (salt && hash) {
        const std::string key = keys_.keyFor(accountUid, *salt);
        // A key made under another secret (the secret file was lost) can no
        // longer be shown; the account gets a new one.
        if (ServiceKeys::hashOf(key) == *hash)
            return key;
    }
    // The lock was declared earlier and so is released later: a rollback is over before another
    // thread can use the connection. The other methods that write keep the same order.
    Transaction tx(db_);
    const std::string key = issueKey_(accountUid);
    tx.commit();
    return key;
}

std::optional<std::string> Store::accountByServiceKey(std::string_view key)
{
    if (key.empty())
        return std::nullopt;
    // Hashing touches no shared state, so it is done before the lock is taken.
    const std::string hash = ServiceKeys::hashOf(key);
    std::lock_guard lock(mutex_);
    auto row = db_.prepare("SELECT uid FROM accounts WHERE key_hash = ?1");
    row.bind(1, hash);
    if (!row.step())
        return std::nullopt;
    return row.text(0);
}

std::optional<Account> Store::account_(const std::string &uid)
{
    auto row = db_.prepare(kAccountColumns);
    row.bind(1, uid);
    if (!row.step())
        return std::nullopt;
    return readAccount(row);
}

std::optional<Account> Store::account(const std::string &uid)
{
    std::lock_guard lock(mutex_);
    return account_(uid);
}

// Adds the ledger line only; the balance is the caller's to change in the same transaction. Money
// leaving the account is passed as a negative amount.
void Store::record_(const std::string &accountUid, const std::string &type, std::int64_t amountKopecks, TimePoint at,
                    const std::optional<std::string> &comment, const ChatCharge *usage)
{
    auto insert = db_.prepare("INSERT INTO ledger (uid, account_uid, type, amount_kopecks, created_at, comment, model, "
                              "input_tokens, output_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.bind(1, randomUuid())
        .bind(2, accountUid)
        .bind(3, type)
        .bind(4, amountKopecks)
        .bind(5, isoUtc(at))
        .bindOptional(6, comment);
    // An entry without usage gets NULL in all three columns, so ledger can tell it from a chat of
    // 0 tokens. An empty model id is stored as NULL too.
    if (usage) {
        insert.bindOptional(7, usage->modelUid.empty() ? std::nullopt : std::optional<std::string>(usage->modelUid))
            .bind(8, usage->inputTokens)
            .bind(9, usage->outputTokens);
    } else {
        insert.bindNull(7).bindNull(8).bindNull(9);
    }
    insert.run();
}

Account Store::insertAccount_(const std::string &uid, const std::string &email, TimePoint now)
{
    const auto day = hours{24};
    // Ten days back with the present list. On a 30-day plan the account then expires 30 - 10 = 20
    // days from now.
    const auto started = now - kSeedHistory.front().daysAgo * day;
    std::int64_t duration = 30;
    auto planRow = db_.prepare("SELECT duration_days FROM rate_plans WHERE uid = ?1");
    planRow.bind(1, kStarterPlan);
    if (planRow.step())
        duration = planRow.integer(0);
    // The account goes in before its entries, because each of them refers to it and the foreign
    // key is enforced. It is dated one minute before the first entry.
    db_.prepare("INSERT INTO accounts (uid, email, balance_kopecks, rate_uid, created_at, expire_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, uid)
        .bind(2, email)
        .bind(3, seedBalance())
        .bind(4, kStarterPlan)
        .bind(5, isoUtc(started - minutes{1}))
        .bind(6, isoUtc(started + duration * day))
        .run();
    int sameDay = 0;
    for (const auto &entry : kSeedHistory) {
        // Entries of the same day keep their order a minute apart.
        sameDay = (&entry != kSeedHistory.data() && (&entry - 1)->daysAgo == entry.daysAgo) ? sameDay + 1 : 0;
        // The three entries of day 10 get offsets of 0, 1 and 2 minutes; the next one is of
        // another day and starts at 0 again. The balance is not touched, as it was set to the sum
        // of these entries above.
        record_(uid, entry.type, entry.amountKopecks, now - entry.daysAgo * day + sameDay * minutes{1},
                std::string(entry.comment));
    }
    issueKey_(uid);
    // The row was inserted in this same transaction, so the lookup finds it.
    return *account_(uid);
}

Account Store::ensureAccount(const std::string &uid, const std::string &email, TimePoint now)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    auto found = account_(uid);
    // An empty address does not replace a known one, and an unchanged one causes no write.
    if (found && !email.empty() && found->email != email) {
        // The address can change at the sign-in service; follow it.
        db_.prepare("UPDATE accounts SET email = ?2 WHERE uid = ?1").bind(1, uid).bind(2, email).run();
        found->email = email;
    }
    // The time passed in matters only for an account made here; an existing one keeps its dates.
    Account result = found ? *found : insertAccount_(uid, email, now);
    tx.commit();
    return result;
}

Account Store::patchAccount(const std::string &uid, const AccountPatch &patch, TimePoint now)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // An unknown uid first gets a full new account, with history and key; the patch then overrides
    // the fields it names. Both happen in one transaction, so a patch that fails leaves no
    // half-made account.
    if (!account_(uid))
        insertAccount_(uid, patch.email.value_or(""), now);
    applyPatch_(uid, patch);
    Account result = *account_(uid);
    tx.commit();
    return result;
}

// Sets absolute values and writes no ledger entry, so a patched balance need not equal the sum of
// the ledger. A field absent from the patch stays as it is. A rateUid that is not in rate_plans
// breaks the foreign key, and the exception undoes the caller's whole transaction.
void Store::applyPatch_(const std::string &uid, const AccountPatch &patch)
{
    if (patch.email)
        db_.prepare("UPDATE accounts SET email = ?2 WHERE uid = ?1").bind(1, uid).bind(2, *patch.email).run();
    if (patch.balanceKopecks)
        db_.prepare("UPDATE accounts SET balance_kopecks = ?2 WHERE uid = ?1")
            .bind(1, uid)
            .bind(2, *patch.balanceKopecks)
            .run();
    if (patch.expireAt)
        db_.prepare("UPDATE accounts SET expire_at = ?2 WHERE uid = ?1").bind(1, uid).bind(2, *patch.expireAt).run();
    if (patch.rateUid)
        db_.prepare("UPDATE accounts SET rate_uid = ?2 WHERE uid = ?1").bind(1, uid).bind(2, *patch.rateUid).run();
}

std::vector<Account> Store::patchAccountsByEmail(const std::string &email, const AccountPatch &patch)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // The uids are gathered before any update, because the patch may change the very email the
    // query goes by. No match gives an empty list; unlike patchAccount, this makes no account.
    std::vector<std::string> uids;
    // SQLite's built-in lower folds ASCII letters only; other letters have to match as they are.
    auto rows = db_.prepare("SELECT uid FROM accounts WHERE lower(email) = lower(?1) ORDER BY created_at, uid");
    rows.bind(1, email);
    while (rows.step())
        uids.push_back(rows.text(0));
    std::vector<Account> result;
    for (const auto &uid : uids) {
        applyPatch_(uid, patch);
        result.push_back(*account_(uid));
    }
    tx.commit();
    return result;
}

ChatAccess Store::chatAccess(const std::string &accountUid, TimePoint now)
{
    std::lock_guard lock(mutex_);
    const auto found = account_(accountUid);
    if (!found)
        return ChatAccess::UnknownAccount;
    // A stored time that cannot be parsed counts as expired.
    const auto expires = parseIso(found->expireAt);
    // Expired only strictly before now, as the client tells it.
    if (!expires || *expires < now)
        return ChatAccess::PlanExpired;
    // Money held for running chats is not looked at here; startChat does that.
    if (found->balanceKopecks <= 0)
        return ChatAccess::NoMoney;
    return ChatAccess::Open;
}

std::optional<ChatCharge> Store::chargeChat(const std::string &accountUid, std::string_view requestedModel,
                                            std::int64_t inputTokens, std::int64_t outputTokens, TimePoint now)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // Returning before commit rolls the transaction back; nothing has been written at this point.
    if (!account_(accountUid))
        return std::nullopt;
    // Billed by the plan of the moment, unlike settleChat, which uses the model kept in its hold.
    // Without a plan charge_ gets a null model and leaves the cost at ChatCharge's default.
    const auto plan = planOf_(accountUid);
    const ChatCharge charge = charge_(accountUid, plan ? chatModel(*plan, requestedModel) : nullptr, inputTokens,
                                      outputTokens, now);
    tx.commit();
    return charge;
}

ChatCharge Store::charge_(const std::string &accountUid, const Model *model, std::int64_t inputTokens,
                          std::int64_t outputTokens, TimePoint now)
{
    ChatCharge charge;
    charge.inputTokens = inputTokens;
    charge.outputTokens = outputTokens;
    if (model) {
        charge.kopecks = chatCostKopecks(*model, inputTokens, outputTokens);
        charge.modelName = model->name;
        charge.modelUid = model->gptUid;
    }
    // Subtracts with no lower limit: a cost of 120 on a balance of 100 leaves -20, and startChat
    // then refuses the next chat. The ledger line below carries -120.
    db_.prepare("UPDATE accounts SET balance_kopecks = balance_kopecks - ?2 WHERE uid = ?1")
        .bind(1, accountUid)
        .bind(2, charge.kopecks)
        .run();
    // The comment reads like "GPT-4o: 12 + 340 токенов", input first; without a model name a
    // general word takes its place.
    record_(accountUid, "chat_usage", -charge.kopecks, now,
            (charge.modelName.empty() ? std::string("Ответ") : charge.modelName) + ": " +
                std::to_string(inputTokens) + " + " + std::to_string(outputTokens) + " токенов",
            &charge);
    return charge;
}

std::int64_t Store::held_(const std::string &accountUid) const
{
    // Adds up the estimates of the account's open holds, not real costs; each counts until it is
    // settled or released.
    std::int64_t sum = 0;
    for (const auto &[id, hold] : holds_) {
        if (hold.accountUid == accountUid)
            sum += hold.kopecks;
    }
    return sum;
}

std::int64_t Store::heldKopecks(const std::string &accountUid)
{
    std::lock_guard lock(mutex_);
    return held_(accountUid);
}

// An unknown account gets start back untouched. In the other refusals access names the reason and
// no hold is recorded, so there is nothing to settle or release.
ChatStart Store::startChat(const std::string &accountUid, std::string_view requestedModel, std::int64_t inputTokens,
                           std::int64_t outputTokensEstimate, TimePoint now)
{
    std::lock_guard lock(mutex_);
    ChatStart start;
    const auto found = account_(accountUid);
    if (!found)
        return start;
    const auto expires = parseIso(found->expireAt);
    if (!expires || *expires < now) {
        start.access = ChatAccess::PlanExpired;
        return start;
    }
    const auto plan = planOf_(accountUid);
    const Model *model = plan ? planModel(*plan, requestedModel) : nullptr;
    if (!model) {
        start.access = ChatAccess::ModelNotInPlan;
        // The ids of the plan go back with the refusal, so the caller can say which models would
        // do.
        if (plan) {
            for (const auto &m : plan->models)
                start.planModels.push_back(m.gptUid);
        }
        return start;
    }
    // Filled in before the money check, so a NoMoney answer also carries the figures it was based
    // on.
    start.model = *model;
    start.balanceKopecks = found->balanceKopecks;
    start.heldKopecks = held_(accountUid);
    start.estimateKopecks = chatCostKopecks(*model, inputTokens, outputTokensEstimate);
    // The check and the hold happen under one lock, so two requests can
    // never both see the same money as free.
    if (found->balanceKopecks <= 0 ||
        (start.heldKopecks > 0 && found->balanceKopecks - start.heldKopecks < start.estimateKopecks)) {
        // With 1000 kopecks and 700 held, 300 are free: an estimate of 300 passes, 301 does not.
        // With nothing held the estimate is not compared at all, and any balance above zero lets
        // one chat start.
        start.access = ChatAccess::NoMoney;
        return start;
    }
    start.access = ChatAccess::Open;
    start.hold = ++nextHold_;
    // The model is copied with its prices and the input count kept, so settleChat needs only the
    // number of output tokens.
    holds_.emplace(start.hold, Hold{accountUid, *model, inputTokens, start.estimateKopecks});
    return start;
}

// The held estimate plays no part in the charge: the cost is computed afresh from the real output
// count and may be lower or higher.
std::optional<ChatCharge> Store::settleChat(std::uint64_t hold, std::int64_t outputTokens, TimePoint now)
{
    std::lock_guard lock(mutex_);
    const auto it = holds_.find(hold);
    if (it == holds_.end())
        return std::nullopt;
    // Taken out before the database is touched, so a hold is settled at most once: a second call
    // finds nothing and returns empty, and an error below does not bring the hold back.
    const Hold held = std::move(it->second);
    holds_.erase(it);
    Transaction tx(db_);
    if (!account_(held.accountUid))
        return std::nullopt;
    // At the prices the reply started with, whatever the plan is now.
    const ChatCharge charge = charge_(held.accountUid, &held.model, held.inputTokens, outputTokens, now);
    tx.commit();
    return charge;
}

void Store::releaseChat(std::uint64_t hold)
{
    std::lock_guard lock(mutex_);
    // Erasing an id that was already settled or released does nothing.
    holds_.erase(hold);
}

SubscribeResult Store::subscribe(const std::string &accountUid, const std::string &rateUid, TimePoint now)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    const auto found = account_(accountUid);
    if (!found)
        return SubscribeResult::UnknownAccount;
    auto planRow = db_.prepare("SELECT name, price_kopecks, duration_days FROM rate_plans WHERE uid = ?1");
    planRow.bind(1, rateUid);
    if (!planRow.step())
        return SubscribeResult::UnknownPlan;
    const std::string name = planRow.text(0);
    const std::int64_t price = planRow.integer(1);
    const std::int64_t days = planRow.integer(2);
    // A balance equal to the price is enough and leaves 0.
    if (found->balanceKopecks < price)
        return SubscribeResult::InsufficientFunds;
    // One statement changes balance, plan and expiry. The new term counts from now: 10 days left
    // on the old plan are not added to the 30 of the new one.
    db_.prepare("UPDATE accounts SET balance_kopecks = balance_kopecks - ?2, rate_uid = ?3, expire_at = ?4 "
                "WHERE uid = ?1")
        .bind(1, accountUid)
        .bind(2, price)
        .bind(3, rateUid)
        .bind(4, isoUtc(now + days * hours{24}))
        .run();
    // Name and length are written out in the text, so the entry still tells what was bought if the
    // plan's row changes later.
    record_(accountUid, "subscription", -price, now,
            "Подписка «" + name + "» на " + std::to_string(days) + " дней");
    tx.commit();
    return SubscribeResult::Subscribed;
}

std::vector<LedgerEntry> Store::ledger(const std::string &accountUid, TimePoint since, TimePoint till)
{
    std::lock_guard lock(mutex_);
    std::vector<LedgerEntry> result;
    // Both edges belong to the window and the newest entry comes first; of two entries with the
    // same time, the one added later leads, having the higher id.
    auto rows = db_.prepare("SELECT uid, type, amount_kopecks, created_at, comment, model, input_tokens, "
                            "output_tokens FROM ledger "
                            "WHERE account_uid = ?1 AND created_at >= ?2 AND created_at <= ?3 "
                            "ORDER BY created_at DESC, id DESC");
    rows.bind(1, accountUid).bind(2, ledgerBound(since)).bind(3, ledgerBound(till));
    while (rows.step()) {
        // integer reads a NULL as 0, so NULL is asked for first to keep an absent count apart from
        // a real 0.
        const auto count = [&](int column) {
            return rows.isNull(column) ? std::nullopt : std::optional<std::int64_t>(rows.integer(column));
        };
        result.push_back(LedgerEntry{rows.text(0), rows.text(1), rows.integer(2), rows.text(3), rows.optionalText(4),
                                     rows.optionalText(5), count(6), count(7)});
    }
    return result;
}

PayOrder Store::createOrder(const Account &account, std::int64_t amountKopecks, const std::string &gateway,
                            const std::string &platform, TimePoint now)
{
    std::lock_guard lock(mutex_);
    // The single INSERT below is atomic by itself, so no Transaction is opened.
    PayOrder order{randomUuid(), account.uid, account.email, amountKopecks, {}, "new"};
    // Shaped like the gateway's own check string, so the value looks the part.
    order.sign = sha256Hex("fix;" + kopecksText(amountKopecks) + ";RUB;" + order.uid + ";yes;" + secret_());
    db_.prepare("INSERT INTO pay_orders (uid, account_uid, email, amount_kopecks, currency, gateway, platform, sign, "
                "status, created_at) VALUES (?1, ?2, ?3, ?4, 'RUB', ?5, ?6, ?7, 'new', ?8)")
        .bind(1, order.uid)
        .bind(2, order.accountUid)
        .bind(3, order.email)
        .bind(4, amountKopecks)
        .bind(5, gateway)
        .bind(6, platform)
        .bind(7, order.sign)
        .bind(8, isoUtc(now))
        .run();
    return order;
}

std::optional<PayOrder> Store::order(const std::string &uid)
{
    std::lock_guard lock(mutex_);
    auto row = db_.prepare(kOrderColumns);
    row.bind(1, uid);
    if (!row.step())
        return std::nullopt;
    return readOrder(row);
}

PaymentResult Store::payOrder(const std::string &orderUid, const std::string &email, std::int64_t amountKopecks,
                              TimePoint now)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    auto row = db_.prepare(kOrderColumns);
    row.bind(1, orderUid);
    if (!row.step())
        return PaymentResult::UnknownOrder;
    const PayOrder found = readOrder(row);
    // Compared before the status, so wrong details for a paid order give Mismatch, not
    // AlreadyPaid. The address has to match exactly, case included.
    if (found.email != email || found.amountKopecks != amountKopecks)
        return PaymentResult::Mismatch;
    // A repeated report of the same payment ends here, so an order is credited once.
    if (found.status == "paid")
        return PaymentResult::AlreadyPaid;
    // Marking the order, raising the balance and writing the entry are one transaction: a failure
    // in between leaves the order new, and the payment can be reported again.
    db_.prepare("UPDATE pay_orders SET status = 'paid', paid_at = ?2 WHERE uid = ?1 AND status = 'new'")
        .bind(1, orderUid)
        .bind(2, isoUtc(now))
        .run();
    db_.prepare("UPDATE accounts SET balance_kopecks = balance_kopecks + ?2 WHERE uid = ?1")
        .bind(1, found.accountUid)
        .bind(2, amountKopecks)
        .run();
    record_(found.accountUid, "top_up", amountKopecks, now, "Пополнение через OnPay, заказ " + orderUid);
    tx.commit();
    return PaymentResult::Credited;
}

} // namespace vesk::devserver
