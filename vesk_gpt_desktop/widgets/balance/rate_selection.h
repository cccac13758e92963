#pragma once
// The content of the subscribe dialog: the rate plans on offer, one card
// each; a plan the balance cannot pay says why and cannot be picked. Picking
// a plan asks first (the plan, its price, the balance after), and only the
// confirmation subscribes; going back charges nothing. Afterwards the dialog
// says what happened: subscribed until which date, with the balance read
// again, or why not. The plan list is asked for again on every rebuild.

#include "platform/core/observable.h"
#include "vesk_gpt_desktop/api/rate_plan.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace vesk {

class AsyncView;

// The line under a plan that the balance cannot pay, or nothing when it can
// (or when the balance is not known: the back-end then judges).
std::optional<QString> unaffordableText(const ApiRatePlan &plan, std::optional<double> balance);

class RateSelection : public QWidget {
    Q_OBJECT
public:
    explicit RateSelection(QWidget *parent = nullptr);

    // The balance the plans are judged against, as the opener last read it.
    void setBalance(std::optional<double> balance) { balance_ = balance; }
    // Runs once a subscription has succeeded; the subscription view reads
    // its record again behind the dialog.
    void setOnSubscribed(std::function<void()> onSubscribed) { onSubscribed_ = std::move(onSubscribed); }

    // Asks to confirm plan; a plan the balance cannot pay is not taken.
    void choose(const ApiRatePlan &plan);
    // Back from the question to the list, with nothing charged.
    void cancelChoice();
    // Subscribes to plan (the confirmed choice); does nothing while a
    // subscription is in flight.
    QCoro::Task<> subscribe(const ApiRatePlan &plan);

    bool isLoading() const { return _loading.value(); }
    const std::optional<QString> &error() const { return _error; }
    const std::optional<ApiRatePlan> &choice() const { return choice_; }
    // What happened, once a subscription went through.
    const std::optional<QString> &outcome() const { return outcome_; }
    // The plan list's view, absent while asking, subscribing or done.
    AsyncView *plans() const { return plans_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild_();
    QWidget *rateCard_(const ApiRatePlan &plan);
    QWidget *confirmation_(const ApiRatePlan &plan);
    QWidget *outcomeView_(const QString &text);

    std::function<void()> onSubscribed_;
    std::optional<double> balance_;
    std::optional<ApiRatePlan> choice_;
    std::optional<QString> _error;
    std::optional<QString> outcome_;
    Observable<bool> _loading{false};
    QVBoxLayout *layout_;
    QWidget *body_ = nullptr;
    AsyncView *plans_ = nullptr;
    bool built_ = false;
};

} // namespace vesk
