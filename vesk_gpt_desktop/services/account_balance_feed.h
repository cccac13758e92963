#pragma once
// The shell's copy of the person's service record, in the form the chat
// page's title bar shows: the balance, the plan's end and what a typical
// reply costs. The shell hands it the record it fetched when it was built and
// asks it to read the record again after a reply was charged, when the person
// comes back to the chat (a top-up or a subscription may lie behind them),
// when the application becomes active again (a payment made in the browser)
// and when the chat was refused for payment. Every reading is told to the
// watchers, equal or not, and the plan's end is told when it comes, so that
// what the title bar shows never outlives what the back-end says.

#include "platform/core/observable.h"
#include "vesk_gpt_app/models/account_balance.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace vesk {

class ApiRatePlan;
class ReplyCharges;
class VeskRootAppState;
class UserApiService;
class VeskApi;

// What one typical reply costs on the plan, in roubles: a prompt of
// kTypicalPromptTokens with its context and an answer of the default answer
// length, at the prices the plan gives the chat's model (roubles per 1,000
// tokens). None when the plan does not list the chat's model.
inline constexpr int kTypicalPromptTokens = 1000;
std::optional<double> typicalReplyPrice(const ApiRatePlan &plan);

VeskAccountBalance accountBalanceOf(const UserApiService &record);

class AccountBalanceFeed : public QObject {
    Q_OBJECT
public:
    AccountBalanceFeed(std::shared_ptr<VeskApi> api, QObject *parent = nullptr);

    Observable<std::optional<VeskAccountBalance>> &balance() { return balance_; }

    void setRecord(const UserApiService &record);
    // Reads the record again. Only the latest request's answer is taken; a
    // failure keeps what is shown (the shell tells failures its own way).
    // Call it after anything that may have changed the balance or the plan:
    // a refusal for payment (402), a billing action, a return from the
    // payment page.
    QCoro::Task<> refresh();
    // How many readings were told to the watchers so far.
    quint64 publishedCount() const { return published_; }

    // Feeds a chat page: its balance follows this one from now on, and its
    // "the balance is stale" asks this one to read the record again.
    void serve(VeskRootAppState *page);

private:
    void publish_(std::optional<VeskAccountBalance> balance);
    void armExpiry_();

    std::shared_ptr<VeskApi> api_;
    Observable<std::optional<VeskAccountBalance>> balance_;
    QTimer expiry_;
    quint64 request_ = 0;
    quint64 published_ = 0;
    // The served pages' ledgers of reply charges: told of every reading,
    // and of every one the chat did not ask for as a possible outside change.
    QList<QPointer<ReplyCharges>> ledgers_;
    bool chatAsked_ = false;
};

} // namespace vesk
