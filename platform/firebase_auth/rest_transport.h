#pragma once
// One POST to the sign-in service. Kept behind an interface so the client's
// own rules (token expiry, error wording, session keeping) can be checked
// without a server.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

namespace vesk::firebase {

struct RestReply {
    int status = 0;
    QByteArray body;
};

class RestTransport {
public:
    virtual ~RestTransport();
    // Any HTTP answer comes back as it is; no answer at all (refused, timed
    // out, unreachable) is an AuthError NETWORK_REQUEST_FAILED.
    virtual QCoro::Task<RestReply> post(QUrl url, QByteArray contentType, QByteArray body) = 0;
};

class NetworkRestTransport : public RestTransport {
public:
    explicit NetworkRestTransport(int timeoutMs = 30000);
    ~NetworkRestTransport() override;
    QCoro::Task<RestReply> post(QUrl url, QByteArray contentType, QByteArray body) override;

private:
    QNetworkAccessManager nam_;
    int timeoutMs_;
};

} // namespace vesk::firebase
