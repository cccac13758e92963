#pragma once
// The content of the top-up dialog. First an amount form: whole roubles in
// the allowed range, checked before anything is sent; the back-end creates a
// payment order for it. Then, for good, the payment view: its button opens
// the gateway's payment page for that order in the system browser, and the
// view says so. The payment itself happens there; when the application is
// active again the view reads the record and shows the new balance.

#include "vesk_gpt_desktop/api/pay_order.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QStackedLayout;

namespace vesk {

class FadingLabel;
class LoadingButton;
class OutlinedTextField;

// The amount the field's text stands for, or nothing when it is not a
// floating-point number: optional white space, an optional sign, then
// Infinity, NaN, or digits with an optional point and more digits (or a
// point and digits), optionally an exponent; then optional white space.
// A decimal comma is not a number here.
std::optional<double> parseAmount(QStringView text);

// Each key and value in UTF-8, every byte but A-Z a-z 0-9 - . _ ~ as %XX
// (upper case), a space as "+"; a key with an empty value stands alone,
// without "="; pairs joined by "&".
QByteArray formEncode(const QList<std::pair<QString, QString>> &pairs);

// The gateway's payment page for order: https on the gateway's host (the
// scheme of the setting is not taken: payment goes over https only), the
// path "pay/" and the merchant's form name, and the seven parameters in
// their fixed order. The amount, e-mail and order id are the back-end's.
// Throws ConfigError when the settings name no web host (empty, not a URL,
// another scheme, a path or query of its own) or no payment form.
QUrl paymentUrl(const ApiPayOrder &order, const QString &gatewayUrl, const QString &paymentForm);

class VeskOnPayOrder : public QWidget {
    Q_OBJECT
public:
    explicit VeskOnPayOrder(QWidget *parent = nullptr);

    // The create button: validates the field, then asks for an order.
    QCoro::Task<> createPayOrder();
    // The payment button: opens the page; a failure is shown in the view.
    void goToPayment();
    // Reads the record again and shows its balance (back from the browser).
    QCoro::Task<> readBalance();

    const std::optional<ApiPayOrder> &payOrder() const { return _payOrder; }
    const std::optional<QString> &error() const { return _error; }
    // What happened after the payment page was opened, once it was.
    const std::optional<QString> &outcome() const { return _outcome; }
    // The balance read after coming back, once read.
    const std::optional<double> &balance() const { return _balance; }
    bool isLoading() const { return _loading; }
    OutlinedTextField *amountField() const { return _amountField; }

private:
    // Throws StateError "Could not launch " + the URL when no browser takes it.
    static void launchPayment_(const ApiPayOrder &order);
    void toggleLoading();
    void setError(const QString &text);
    void rebuild_();
    QWidget *enterSumForm_();
    QWidget *goToPaymentView_();

    std::optional<ApiPayOrder> _payOrder;
    std::optional<QString> _error;
    std::optional<QString> _outcome;
    std::optional<double> _balance;
    quint64 balanceReading_ = 0;
    bool _loading = false;

    QStackedLayout *pages_;
    QWidget *form_;
    QWidget *payment_ = nullptr;
    QLabel *formError_;
    QLabel *paymentError_ = nullptr;
    QLabel *outcome_ = nullptr;
    OutlinedTextField *_amountField;
    LoadingButton *create_;
};

} // namespace vesk
