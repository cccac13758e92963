#pragma once
// A request carried by the network manager, for answers read whole.

#include "platform/http/http_transport.h"

#include <QPointer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vesk {

class ManagerTransport : public HttpTransport {
    Q_OBJECT
public:
    // Sends the request at once. The manager is kept alive for as long as
    // this transport lives.
    ManagerTransport(std::shared_ptr<QNetworkAccessManager> manager, const QUrl &url, const HttpRequest &request);
    ~ManagerTransport() override;

    void start() override {}
    QUrl url() const override;
    int status() const override;
    HttpHeaders headers() const override;
    qint64 bytesAvailable() const override;
    QByteArray readAll() override;
    bool isFinished() const override;
    void abort() override;
    Fault fault() const override;
    QString faultText() const override;

private:
    std::optional<qint64> declaredLength_() const;
    void onReplyFinished_();

    std::shared_ptr<QNetworkAccessManager> manager_;
    QPointer<QNetworkReply> reply_;
    QUrl url_;
    qint64 read_ = 0;
    // "Host not found" through a proxy known by name: its name is being
    // looked up before the end is told, so the failure can name the right host.
    bool checkingProxyName_ = false;
    bool proxyNameResolves_ = true;
};

} // namespace vesk
