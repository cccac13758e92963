#include "platform/firebase_auth/rest_transport.h"

#include "platform/core/log.h"
#include "platform/firebase_auth/auth_errors.h"
#include "platform/http/proxy_rules.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace vesk::firebase {

RestTransport::~RestTransport() = default;

NetworkRestTransport::NetworkRestTransport(int timeoutMs) : timeoutMs_(timeoutMs) { useProxyRules(nam_); }
NetworkRestTransport::~NetworkRestTransport() = default;

QCoro::Task<RestReply> NetworkRestTransport::post(QUrl url, QByteArray contentType, QByteArray body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(timeoutMs_);
    // A redirect would carry the e-mail address and password (or a refresh
    // token) to wherever it points: the 3xx comes back as it is instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bodies carry passwords and tokens and the query the API key: only the
    // path and the outcome reach the log.
    const QString path = url.path();
    qCDebug(log::http).noquote() << "FirebaseAuth POST" << path;

    // A proxy setting that cannot be used fails here, never by going around it.
    if (const ProxyChoice proxy = ProxyRules::current().forUrl(url); !proxy.problem.isEmpty())
        throw networkAuthError(proxy.problem);
    std::unique_ptr<QNetworkReply> reply(nam_.post(request, body));
    co_await reply.get();

    // Before the status: a proxy that wants credentials answers 407 itself,
    // and that is no answer of the sign-in service.
    QCoro::Task<QString> proxyFailure = proxyFailureAfterLookup(url, reply->error(), reply->errorString());
    if (const QString proxy = co_await proxyFailure; !proxy.isEmpty()) {
        qCDebug(log::http).noquote() << "FirebaseAuth" << path << "failed:" << proxy;
        throw networkAuthError(proxy);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        qCDebug(log::http).noquote() << "FirebaseAuth" << path << "failed:" << reply->error();
        throw networkAuthError();
    }
    qCDebug(log::http).noquote() << "FirebaseAuth" << path << "->" << status.toInt();
    RestReply out;
    out.status = status.toInt();
    out.body = reply->readAll();
    co_return out;
}

} // namespace vesk::firebase
