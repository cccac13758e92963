/*
 * Wraps the platform's HTTP client with this back-end's host, timeouts and logging. Requests go
 * out through post, and objectOf then turns the response into a JSON object or throws a
 * FormatError naming the request path, so record readers start from an object.
 */
#include "vesk_gpt_desktop/api/http_client.h"

#include "platform/core/errors.h"
#include "platform/http/http_client.h"

namespace vesk {

// buildClient_() reads host_ and both timeouts, so client_ must stay declared after them in the
// class: members are initialised in declaration order.
VeskHttpClient::VeskHttpClient(QString host, int connectTimeoutS, int receiveTimeoutS)
    : host_(std::move(host)), connectTimeoutS_(connectTimeoutS), receiveTimeoutS_(receiveTimeoutS),
      client_(buildClient_())
{
}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
VeskHttpClient::~VeskHttpClient() = default;

std::unique_ptr<HttpClient> VeskHttpClient::buildClient_() const
{
    HttpClient::Options options;
    options.connectTimeoutS = connectTimeoutS_;
    options.receiveTimeoutS = receiveTimeoutS_;
    options.logDetail = HttpLogDetail::HeadersAndBodies;
    options.logName = QStringLiteral("VeskHttpClient");
    return std::make_unique<HttpClient>(QUrl(host_), options);
}

QCoro::Task<HttpResponse> VeskHttpClient::post(const QString &path, QByteArray body, HttpHeaders headers)
{
    return client_->send(HttpRequest{QByteArrayLiteral("POST"), path, std::move(headers), std::move(body)});
}

nlohmann::ordered_json VeskHttpClient::objectOf(const HttpResponse &response)
{
    std::optional<nlohmann::ordered_json> json = response.json();
    if (!json) {
        const QByteArray type = response.mediaType();
        throw FormatError(QStringLiteral("type error: expected a JSON object as the answer of %1, found an "
                                         "undecoded body of type %2")
                              .arg(response.url.path(), type.isEmpty() ? QStringLiteral("(none)")
                                                                       : QString::fromLatin1(type)));
    }
    if (!json->is_object())
        throw FormatError(QStringLiteral("type error: expected a JSON object as the answer of %1, found %2")
                              .arg(response.url.path(), QString::fromLatin1(json->type_name())));
    // The explicit move is needed: *json is not a plain local name, so returning it alone would
    // copy the whole tree.
    return std::move(*json);
}

} // namespace vesk
