#include "platform/http/http_client.h"

#include "platform/core/errors.h"
#include "platform/http/http_byte_stream.h"
#include "platform/http/http_canceller.h"
#include "platform/http/http1_connection.h"
#include "platform/http/http_exchange.h"
#include "platform/http/http_log.h"
#include "platform/http/http_manager_transport.h"
#include "platform/http/proxy_rules.h"

#include <QHostAddress>
#include <QNetworkAccessManager>

namespace vesk {

struct HttpClient::Shared {
    QUrl baseUrl;
    Options options;
    // Shared with every exchange, so a request in flight keeps its manager
    // even when the client that started it is gone. Deleted from the event
    // loop: the last owner may let go inside one of its replies' signals.
    std::shared_ptr<QNetworkAccessManager> manager;

    std::unique_ptr<HttpExchange> start(const HttpRequest &request, HttpExchange::Mode mode, const QUrl &url)
    {
        // A proxy setting that cannot be used stops the request here: going
        // around the proxy that was asked for is never the fallback.
        const ProxyChoice proxy = ProxyRules::current().forUrl(url);
        if (!proxy.problem.isEmpty())
            throw ProxyError(QStringLiteral("%1 (%2)").arg(proxy.problem, httplog::redactedUrl(url)));
        // A streamed answer goes through our own HTTP/1.1 reader, which tells
        // a transfer cut short from a whole one; the manager cannot. The
        // manager asks the same rules through its proxy factory.
        HttpTransportPtr transport;
        if (mode == HttpExchange::Mode::Stream)
            transport.reset(new Http1Connection(url, request, proxy.proxy));
        else
            transport.reset(new ManagerTransport(manager, url, request));
        return std::make_unique<HttpExchange>(
            std::move(transport), mode,
            HttpExchange::Settings{options.connectTimeoutS, options.receiveTimeoutS, options.logDetail,
                                   options.logName, options.maxAnswerBytes, options.maxStreamBytes},
            request);
    }
};

HttpClient::HttpClient(QUrl baseUrl, Options options) : shared_(std::make_shared<Shared>())
{
    shared_->baseUrl = std::move(baseUrl);
    shared_->options = std::move(options);
    shared_->manager = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                              [](QNetworkAccessManager *m) { m->deleteLater(); });
    useProxyRules(*shared_->manager);
}

HttpClient::~HttpClient() = default;

const QUrl &HttpClient::baseUrl() const { return shared_->baseUrl; }

bool HttpClient::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QUrl HttpClient::resolve(const QString &path) const
{
    QUrl url(path);
    if (url.isRelative() || path.startsWith(QLatin1Char('/'))) {
        QString base = shared_->baseUrl.toString();
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        url = QUrl(base + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    }
    if (!url.isValid() || url.host().isEmpty())
        throw NetworkError(QStringLiteral("Invalid URL: %1").arg(url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    throw NetworkError(QStringLiteral("Refused to send a request to %1: only https is allowed, "
                                      "plain http only to this machine")
                           .arg(url.toString(QUrl::RemoveQuery | QUrl::RemovePath | QUrl::RemoveUserInfo)));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, HttpCanceller *canceller)
{
    const QUrl url = resolve(request.path);
    std::unique_ptr<HttpExchange> exchange = shared_->start(request, HttpExchange::Mode::Whole, url);
    if (canceller)
        canceller->track_(exchange.get());
    // From here on only the exchange is used: the client may be gone.
    co_await exchange->settled();
    co_return exchange->result();
}

QCoro::Task<std::unique_ptr<HttpByteStream>> HttpClient::openStream(HttpRequest request, HttpCanceller *canceller)
{
    const QUrl url = resolve(request.path);
    std::unique_ptr<HttpExchange> exchange = shared_->start(request, HttpExchange::Mode::Stream, url);
    if (canceller)
        canceller->track_(exchange.get());
    co_await exchange->settled();
    exchange->result(); // rethrows a failure before the head
    co_return std::make_unique<HttpByteStream>(std::move(exchange));
}

} // namespace vesk
