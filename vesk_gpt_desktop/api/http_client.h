#pragma once
// The HTTP client of the account and billing endpoints. Its debug log also
// writes headers and bodies, with the "user_token" and "api_key" values
// (and any other secret) replaced.

#include "platform/http/http_types.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace vesk {

class HttpClient;

class VeskHttpClient {
public:
    explicit VeskHttpClient(QString host, int connectTimeoutS = 30, int receiveTimeoutS = 120);
    ~VeskHttpClient();

    const QString &host() const { return host_; }

    // POSTs the JSON text with the headers; fails on a status outside 200-299.
    QCoro::Task<HttpResponse> post(const QString &path, QByteArray body, HttpHeaders headers);

    // The decoded answer, which must be a JSON object: another JSON value, or
    // a body that was not decoded because it does not declare JSON, fails
    // with FormatError ("type error: ...").
    static nlohmann::ordered_json objectOf(const HttpResponse &response);

private:
    std::unique_ptr<HttpClient> buildClient_() const;

    QString host_;
    int connectTimeoutS_;
    int receiveTimeoutS_;
    std::unique_ptr<HttpClient> client_;
};

} // namespace vesk
