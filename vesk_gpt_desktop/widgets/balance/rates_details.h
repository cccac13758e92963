#pragma once
// The rates tab: the billing rules and every rate plan on offer, each with
// its price and the table of its models. Each time it comes into sight it
// asks for the plans anew.

#include <QWidget>

namespace vesk {

class AsyncView;
class ApiBillingRates;
class ApiRatePlan;

class VeskBillingRates : public QWidget {
    Q_OBJECT
public:
    explicit VeskBillingRates(QWidget *parent = nullptr);

    AsyncView *asyncView() const { return view_; }
    // Starts a new request of the plans; the shown answer stays until it completes.
    void rebuild();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *content_(const ApiBillingRates &rates) const;
    static QWidget *rateInfo_(const ApiRatePlan &plan);

    AsyncView *view_;
};

} // namespace vesk
