#pragma once
// The balance tab: how much money is on the account, the current rate plan,
// its price and expiry, and the prices of its models. It keeps no copy of the
// service record: every build asks the back-end again, as does the closing
// of its dialogs and the application becoming active again, so that a payment
// made in the browser shows without any action of the person.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

namespace vesk {

class AsyncView;
class UserApiService;

class VeskSubscriptionView : public QWidget {
    Q_OBJECT
public:
    explicit VeskSubscriptionView(QWidget *parent = nullptr);
    ~VeskSubscriptionView() override;

    AsyncView *asyncView() const { return view_; }

    // Rebuilds the view, which starts a new userService() request.
    void updateScreen();

    // The top-up and subscribe dialogs; each resolves once its dialog has
    // closed (for whatever reason) and the screen has asked again.
    QCoro::Task<> startTopUp();
    QCoro::Task<> startSubscribe();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applicationStateChanged_(Qt::ApplicationState state);
    QWidget *content_(const UserApiService &service);
    QWidget *balanceInfo_(const UserApiService &service);
    QWidget *rateInfo_(const UserApiService &service);
    QWidget *subscriptionSection_(const UserApiService &service);
    // Shows content in a dialog of its own; the screen asks again once it closes.
    QCoro::Task<> openDialog_(std::unique_ptr<QWidget> content, QString title);
    // The dialog's title with a visible close button beside it.
    static QWidget *dialogHeader_(const QString &title);

    AsyncView *view_;
    // The balance of the record last shown, for judging the plans on offer.
    std::optional<double> balance_;
};

} // namespace vesk
