#pragma once
// The content of the subscribe dialog: the rate plans on offer, one card
// each, and subscribing to the one the person picks. The plan list is asked
// for again on every rebuild; a failed subscription leaves its text above it.

#include "platform/core/observable.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace vesk {

class ApiRatePlan;
class AsyncView;

class RateSelection : public QWidget {
    Q_OBJECT
public:
    explicit RateSelection(QWidget *parent = nullptr);

    // Runs once a subscription has succeeded; the subscription view closes
    // the dialog with it.
    void setOnSubscribed(std::function<void()> onSubscribed) { onSubscribed_ = std::move(onSubscribed); }

    // Subscribes to plan; does nothing while a subscription is in flight.
    QCoro::Task<> subscribe(const ApiRatePlan &plan);

    bool isLoading() const { return _loading.value(); }
    const std::optional<QString> &error() const { return _error; }
    // The plan list's view, absent while subscribing.
    AsyncView *plans() const { return plans_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild_();
    QWidget *rateCard_(const ApiRatePlan &plan);

    std::function<void()> onSubscribed_;
    std::optional<QString> _error;
    Observable<bool> _loading{false};
    QVBoxLayout *layout_;
    QWidget *body_ = nullptr;
    AsyncView *plans_ = nullptr;
    bool built_ = false;
};

} // namespace vesk
