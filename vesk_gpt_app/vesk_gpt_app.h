#pragma once
// The chat page of the desktop shell: it holds the chat service's access data
// and puts it above the gate, which shows the chat once a key is present and
// a form for one otherwise.

#include "platform/core/observable.h"
#include "vesk_gpt_app/models/account_balance.h"
#include "vesk_gpt_app/models/reply_charges.h"
#include "vesk_gpt_app/models/service_data.h"

#include <QObject>
#include <QWidget>

namespace vesk {

class VeskApiGateScreen;
class VeskServiceData;

// The page's state: the current service, changed only through setAppService.
class VeskRootAppState : public QObject {
    Q_OBJECT
public:
    VeskRootAppState(VeskService service, QWidget *page);

    const VeskService &service() const { return service_; }
    VeskServiceData *serviceData() const { return data_; }
    VeskApiGateScreen *gate() const { return gate_; }

    void setAppService(const std::optional<QString> &apiKey, const QString &host);

    // The person's balance as the shell last read it; the shell writes it,
    // the chat's title bar watches it. Absent until the shell has a record.
    Observable<std::optional<VeskAccountBalance>> &balance() { return balance_; }
    // Which reply cost what: the chat tells it the replies, the shell the
    // readings of the balance.
    ReplyCharges &replyCharges() { return replyCharges_; }

    // The way up from the chat to the shell, which owns the other pages and
    // the service record: the page only asks, the shell decides.
    void requestBilling() { Q_EMIT billingRequested(); }
    // Called once a reply has completed (it was charged): the balance shown is stale.
    void requestBalanceRefresh() { Q_EMIT balanceRefreshRequested(); }

Q_SIGNALS:
    void billingRequested();
    void balanceRefreshRequested();

private:
    void build_();

    VeskService service_;
    VeskServiceData *data_ = nullptr;
    VeskApiGateScreen *gate_ = nullptr;
    Observable<std::optional<VeskAccountBalance>> balance_;
    ReplyCharges replyCharges_;
};

class VeskGptApp : public QWidget {
    Q_OBJECT
public:
    explicit VeskGptApp(VeskService service, QWidget *parent = nullptr);

    // What the page was made with; the state's service may have moved on.
    const VeskService &service() const { return service_; }
    VeskRootAppState *state() const { return state_; }

private:
    VeskService service_;
    VeskRootAppState *state_;
};

} // namespace vesk
