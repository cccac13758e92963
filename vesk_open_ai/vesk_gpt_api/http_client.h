#pragma once
// The HTTP client of the chat endpoint: its own configured client, whose
// debug log names requests, answers and errors but never headers or bodies,
// so neither the service key nor the conversation reaches the log.

#include "platform/http/http_types.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace vesk {

class HttpByteStream;
class HttpCanceller;
class HttpClient;

class VeskGptHttpClient {
public:
    explicit VeskGptHttpClient(QString host, int connectTimeoutS = 30, int receiveTimeoutS = 120);
    ~VeskGptHttpClient();

    const QString &host() const { return host_; }

    // POSTs body (JSON text) with the headers and answers once a 2xx head is
    // in. The canceller, if any, can call the request off (HttpClient::openStream).
    QCoro::Task<std::unique_ptr<HttpByteStream>> postStream(const QString &path, QByteArray body,
                                                            HttpHeaders headers, HttpCanceller *canceller = nullptr);

private:
    std::unique_ptr<HttpClient> buildClient_() const;

    QString host_;
    int connectTimeoutS_;
    int receiveTimeoutS_;
    std::unique_ptr<HttpClient> client_;
};

} // namespace vesk
