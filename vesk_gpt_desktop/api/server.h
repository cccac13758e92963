#pragma once
// The client of the back-end's account and billing endpoints. Every call is
// a new POST with the ID token in "user_token"; failures reach the caller
// unchanged (no retry, no wrapping, no logging of its own).

#include "vesk_app_utils/core/iso8601.h"
#include "vesk_gpt_desktop/api/billing_rates.h"
#include "vesk_gpt_desktop/api/billing_transactions.h"
#include "vesk_gpt_desktop/api/http_client.h"
#include "vesk_gpt_desktop/api/pay_order.h"
#include "vesk_gpt_desktop/api/user_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class VeskApi {
public:
    // The signed-in person's ID token, or nothing when nobody is signed in.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    VeskApi(QString host, TokenProvider tokens, int connectTimeoutS = 30, int receiveTimeoutS = 120);
    ~VeskApi();

    const QString &host() const { return host_; }

    // Calls may outlive this object: each keeps what it needs (the client
    // and the token provider) until it completes.
    QCoro::Task<UserApiService> userService();
    QCoro::Task<ApiBillingRates> rates();
    // True on any 2xx answer, whatever its body; never false.
    QCoro::Task<bool> subscribe(const QString &rateId);
    QCoro::Task<ApiBillingTransactions> transactions(const DateTimeUs &since, const DateTimeUs &till);
    QCoro::Task<ApiBillingTransactions> transactions(const QDateTime &since, const QDateTime &till);
    // A NaN or infinite amount fails before anything is sent.
    QCoro::Task<ApiPayOrder> payOrder(double amount);

private:
    // "Content-Type" always; "user_token" only when there is a token.
    static QCoro::Task<HttpHeaders> authHeaders_(TokenProvider tokens);
    static QCoro::Task<HttpResponse> post_(std::shared_ptr<VeskHttpClient> http, TokenProvider tokens,
                                           QString path, QByteArray body);

    QString host_;
    TokenProvider tokens_;
    std::shared_ptr<VeskHttpClient> http_;
};

} // namespace vesk
