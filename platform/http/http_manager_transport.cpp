#include "platform/http/http_manager_transport.h"

#include "platform/http/proxy_rules.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vesk {

ManagerTransport::ManagerTransport(std::shared_ptr<QNetworkAccessManager> manager, const QUrl &url,
                                   const HttpRequest &request)
    : manager_(std::move(manager)), url_(url)
{
    QNetworkRequest nr(url);
    for (const auto &[name, value] : request.headers) {
        // Qt drops a header whose value is empty; one space is the same
        // empty value on the wire (whitespace around a value is not part of it).
        nr.setRawHeader(name, value.isEmpty() ? QByteArrayLiteral(" ") : value);
    }
    // Never follow a redirect: the follow-up would carry "user_token" or
    // "api_key" to wherever the answer points, and the checks on the
    // first URL (https, or http only to this machine) would not apply to
    // it. A 3xx fails like any other status outside 200-299.
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The exchange's own timers run the time-outs, so they can tell connect from receive.
    nr.setTransferTimeout(0);
    QNetworkReply *reply = nullptr;
    if (request.method == "GET")
        reply = manager_->get(nr);
    else if (request.method == "POST")
        reply = manager_->post(nr, request.body);
    else
        reply = manager_->sendCustomRequest(nr, request.method, request.body);
    reply_ = reply;
    connect(reply, &QNetworkReply::requestSent, this, &HttpTransport::requestSent);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0)
            Q_EMIT requestSent();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpTransport::headReceived);
    connect(reply, &QNetworkReply::readyRead, this, &HttpTransport::readyRead);
    connect(reply, &QNetworkReply::finished, this, &ManagerTransport::onReplyFinished_);
}

void ManagerTransport::onReplyFinished_()
{
    const QString name = reply_ ? proxyNameInDoubt(url_, reply_->error()) : QString();
    if (name.isEmpty()) {
        Q_EMIT finished();
        return;
    }
    checkingProxyName_ = true;
    QHostInfo::lookupHost(name, this, [this](const QHostInfo &info) {
        if (!checkingProxyName_)
            return; // aborted meanwhile: the end was told already
        checkingProxyName_ = false;
        proxyNameResolves_ = info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
        Q_EMIT finished();
    });
}

ManagerTransport::~ManagerTransport()
{
    if (reply_) {
        disconnect(reply_, nullptr, this, nullptr);
        if (!reply_->isFinished())
            reply_->abort();
        reply_->deleteLater();
    }
}

QUrl ManagerTransport::url() const { return reply_ ? reply_->url() : url_; }

int ManagerTransport::status() const
{
    if (!reply_)
        return 0;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

HttpHeaders ManagerTransport::headers() const
{
    HttpHeaders out;
    if (reply_) {
        for (const auto &[name, value] : reply_->rawHeaderPairs())
            out.emplace_back(name, value);
    }
    return out;
}

qint64 ManagerTransport::bytesAvailable() const
{
    return reply_ && reply_->isOpen() ? reply_->bytesAvailable() : 0;
}

QByteArray ManagerTransport::readAll()
{
    QByteArray bytes = reply_ && reply_->isOpen() ? reply_->readAll() : QByteArray();
    read_ += bytes.size();
    return bytes;
}

bool ManagerTransport::isFinished() const { return !reply_ || (reply_->isFinished() && !checkingProxyName_); }

void ManagerTransport::abort()
{
    if (checkingProxyName_) {
        checkingProxyName_ = false;
        Q_EMIT finished();
        return;
    }
    if (reply_ && !reply_->isFinished())
        reply_->abort(); // emits finished
}

// The manager can report a clean end when the server closed the connection
// before the declared length had arrived; that is a broken transfer, not an
// answer. The length of a decoded (compressed) body is not the declared one,
// and a Transfer-Encoding overrides any Content-Length.
std::optional<qint64> ManagerTransport::declaredLength_() const
{
    if (!reply_ || !reply_->isFinished() || reply_->error() != QNetworkReply::NoError)
        return std::nullopt;
    const QByteArray encoding = reply_->rawHeader("content-encoding").trimmed().toLower();
    const int code = status();
    if (!(encoding.isEmpty() || encoding == "identity") || code == 204 || code == 304 ||
        reply_->hasRawHeader("transfer-encoding"))
        return std::nullopt;
    bool hasLength = false;
    const qint64 length = reply_->rawHeader("content-length").trimmed().toLongLong(&hasLength);
    if (!hasLength || read_ >= length)
        return std::nullopt;
    return length;
}

HttpTransport::Fault ManagerTransport::fault() const
{
    if (!reply_)
        return Fault::None;
    if (reply_->error() == QNetworkReply::NoError)
        return declaredLength_() ? Fault::AfterStatus : Fault::None;
    if (!proxyFailureFor(url_, reply_->error(), reply_->errorString(), proxyNameResolves_).isEmpty())
        return Fault::Proxy;
    // Below 200 the connection itself failed (refused, reset, TLS, proxy);
    // above, Qt names a status, which the status rule reports better.
    return int(reply_->error()) < 200 ? Fault::Broken : Fault::AfterStatus;
}

QString ManagerTransport::faultText() const
{
    if (!reply_)
        return {};
    if (const auto length = declaredLength_())
        return QStringLiteral("the connection closed after %1 of %2 bytes").arg(read_).arg(*length);
    if (const QString proxy = proxyFailureFor(url_, reply_->error(), reply_->errorString(), proxyNameResolves_); !proxy.isEmpty())
        return proxy;
    return reply_->errorString();
}

} // namespace vesk
