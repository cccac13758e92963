/*
 * Turns each account or billing call into a JSON POST and its answer into a typed result. A public
 * method builds the body, post_ awaits the headers and then the client, and readRecord or
 * anySuccess awaits that answer. These coroutines take the client and the token provider by value,
 * so a call in flight touches no member of VeskApi. Errors from the token provider, the request
 * and the record readers surface when the caller awaits the task.
 */
#include "vesk_gpt_desktop/api/server.h"

#include "vesk_app_utils/core/number_text.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The task is taken by value, so this coroutine's frame owns it while suspended. Record can be any
// type with a static fromJson that accepts a JSON object.
template <typename Record>
QCoro::Task<Record> readRecord(QCoro::Task<HttpResponse> answer)
{
    const HttpResponse response = co_await answer;
    co_return Record::fromJson(VeskHttpClient::objectOf(response));
}

QCoro::Task<bool> anySuccess(QCoro::Task<HttpResponse> answer)
{
    // A failed request throws here, so the line below is reached only on success.
    co_await answer; // the body is not read at all
    co_return true;
}

// A failure before sending still arrives through the returned task, like any other.
template <typename T>
QCoro::Task<T> failed(std::exception_ptr error)
{
    std::rethrow_exception(error);
    // Never reached, but the co_return makes this function a coroutine; without it the exception
    // would leave the call directly instead of being stored in the task.
    co_return T{};
}

} // namespace

// The client is built from host_, since the host parameter has been moved from by then; host_ must
// stay declared before http_.
VeskApi::VeskApi(QString host, TokenProvider tokens, int connectTimeoutS, int receiveTimeoutS)
    : host_(std::move(host)), tokens_(std::move(tokens)),
      http_(std::make_shared<VeskHttpClient>(host_, connectTimeoutS, receiveTimeoutS))
{
}

VeskApi::~VeskApi() = default;

QCoro::Task<HttpHeaders> VeskApi::authHeaders_(TokenProvider tokens)
{
    HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    std::optional<QString> token;
    // An empty provider and a provider that yields no token end alike: the request is still sent,
    // without "user_token".
    if (tokens) {
        // Not "tokens ? co_await tokens() : nullopt": GCC 12 destroys the
        // awaited temporary of a conditional expression twice.
        QCoro::Task<std::optional<QString>> pending = tokens();
        token = co_await pending;
    }
    if (token)
        headers.emplace_back(QByteArrayLiteral("user_token"), token->toUtf8());
    co_return headers;
}

// The by-value shared_ptr keeps the client alive across both suspensions, even if the VeskApi is
// destroyed meanwhile.
QCoro::Task<HttpResponse> VeskApi::post_(std::shared_ptr<VeskHttpClient> http, TokenProvider tokens, QString path,
                                         QByteArray body)
{
    // Calls with by-value arguments stay out of co_await expressions: GCC 12
    // destroys such argument temporaries twice there.
    QCoro::Task<HttpHeaders> pendingHeaders = authHeaders_(std::move(tokens));
    HttpHeaders headers = co_await pendingHeaders;
    QCoro::Task<HttpResponse> answer = http->post(path, std::move(body), std::move(headers));
    co_return co_await answer;
}

QCoro::Task<UserApiService> VeskApi::userService()
{
    Json body = Json::object();
    body["platform"] = "macos";
    return readRecord<UserApiService>(post_(http_, tokens_, QStringLiteral("/user/service"), jsonText(body)));
}

QCoro::Task<ApiBillingRates> VeskApi::rates()
{
    return readRecord<ApiBillingRates>(post_(http_, tokens_, QStringLiteral("/user/rates"), jsonText(Json::object())));
}

QCoro::Task<bool> VeskApi::subscribe(const QString &rateId)
{
    Json body = Json::object();
    body["rate_id"] = rateId.toStdString();
    return anySuccess(post_(http_, tokens_, QStringLiteral("/user/subscribe"), jsonText(body)));
}

// Not a coroutine itself: both dates are turned into text before it returns, so the references
// need not outlive the call.
QCoro::Task<ApiBillingTransactions> VeskApi::transactions(const DateTimeUs &since, const DateTimeUs &till)
{
    Json body = Json::object();
    try {
        // A year the back-end's date form cannot hold fails before sending.
        body["since"] = iso8601::format(since).toStdString();
        body["till"] = iso8601::format(till).toStdString();
    } catch (...) {
        return failed<ApiBillingTransactions>(std::current_exception());
    }
    return readRecord<ApiBillingTransactions>(
        post_(http_, tokens_, QStringLiteral("/user/transactions"), jsonText(body)));
}

QCoro::Task<ApiBillingTransactions> VeskApi::transactions(const QDateTime &since, const QDateTime &till)
{
    // QDateTime stops at milliseconds, so the extra microseconds are zero.
    return transactions(DateTimeUs{since, 0}, DateTimeUs{till, 0});
}

QCoro::Task<ApiPayOrder> VeskApi::payOrder(double amount)
{
    Json body = Json::object();
    body["amount"] = amount;
    body["gateway"] = "onpay";
    body["platform"] = "macos";
    QByteArray text;
    try {
        text = jsonText(body); // refuses NaN and infinities
    } catch (...) {
        // post_ is not called on this path, so no request is made; the caller sees the error on
        // awaiting.
        return failed<ApiPayOrder>(std::current_exception());
    }
    return readRecord<ApiPayOrder>(post_(http_, tokens_, QStringLiteral("/user/create_pay_order"), text));
}

} // namespace vesk
