#pragma once
// The balance and the plan's end date in the chat's title bar, so that the
// person sees money running out before a request is refused for it. An
// expired plan, or less money than a typical reply costs, turns it into the
// warning colour, and its tooltip says why. It shows what it is handed and
// asks for nothing itself.

#include "platform/core/observable.h"
#include "vesk_gpt_app/models/account_balance.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace vesk {

class VeskBalanceBadge : public QWidget {
    Q_OBJECT
public:
    using Source = Observable<std::optional<VeskAccountBalance>>;

    explicit VeskBalanceBadge(QWidget *parent = nullptr);

    // Shows the source's value now and again whenever it changes.
    void watch(Source *source);
    // Nothing known: the badge hides.
    void setBalance(const std::optional<VeskAccountBalance> &balance);

    bool isWarning() const { return warning_; }
    QLabel *amountLabel() const { return amount_; }
    QLabel *untilLabel() const { return until_; }

private:
    QPointer<Source> source_;
    QLabel *amount_;
    QLabel *until_;
    bool warning_ = false;
};

} // namespace vesk
