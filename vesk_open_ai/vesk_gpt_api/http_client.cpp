/*
 * Wraps one HttpClient, set up at construction with the host, both time-outs and request-only
 * logging, and sends POST requests through it as streams.
 */
#include "vesk_open_ai/vesk_gpt_api/http_client.h"

#include "platform/http/http_byte_stream.h"
#include "platform/http/http_client.h"

namespace vesk {

// client_ is declared last, so host_ and the time-outs are already set when buildClient_() reads
// them; declaring it earlier would break that.
VeskGptHttpClient::VeskGptHttpClient(QString host, int connectTimeoutS, int receiveTimeoutS)
    : host_(std::move(host)), connectTimeoutS_(connectTimeoutS), receiveTimeoutS_(receiveTimeoutS),
      client_(buildClient_())
{
}

// Defined here because unique_ptr needs the complete HttpClient type to delete it.
VeskGptHttpClient::~VeskGptHttpClient() = default;

std::unique_ptr<HttpClient> VeskGptHttpClient::buildClient_() const
{
    HttpClient::Options options;
    options.connectTimeoutS = connectTimeoutS_;
    options.receiveTimeoutS = receiveTimeoutS_;
    options.logDetail = HttpLogDetail::RequestsOnly;
    options.logName = QStringLiteral("VeskGptHttpClient");
    return std::make_unique<HttpClient>(QUrl(host_), options);
}

QCoro::Task<std::unique_ptr<HttpByteStream>> VeskGptHttpClient::postStream(const QString &path, QByteArray body,
                                                                          HttpHeaders headers, HttpCanceller *canceller)
{
    return client_->openStream(HttpRequest{QByteArrayLiteral("POST"), path, std::move(headers), std::move(body)},
                               canceller);
}

} // namespace vesk
