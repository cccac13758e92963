#include "platform/http/proxy_rules.h"

#include "platform/http/http_client.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QPromise>
#include <QRegularExpression>

#include <QCoro/QCoroFuture>

#include <memory>

namespace vesk {
namespace {

const QString kSettingSource = QStringLiteral("\"proxy\" in the settings file");

int defaultPort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url.port(443);
    if (scheme == QLatin1String("http"))
        return url.port(80);
    return url.port();
}

QString hostName(QString host)
{
    host = host.toLower();
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

// A proxy address cut into its parts without a URL parser: a password typed
// without percent-encoding may hold "://", "/", "@" or ":", and none of it
// may end up anywhere but in the credentials (a URL parser takes "user:pa"
// of "user:pa://ss@host" for a scheme and quotes it back).
struct AddressParts {
    QString scheme;        // as written, lower case; empty when none was
    bool credentials = false;
    QString user;          // percent-encoded, as written
    QString password;
    QString host;          // as written, without an IPv6 address's brackets
    bool bracketed = false;
    std::optional<QString> port; // as written after the host's ":"
    bool malformed = false; // something after the host that is no port
};

AddressParts splitAddress(const QString &address)
{
    AddressParts parts;
    QString text = address.trimmed();
    // Only a scheme's characters may stand before the first "://"; anything
    // else there belongs to the credentials.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    if (const QRegularExpressionMatch m = scheme.match(text); m.hasMatch()) {
        parts.scheme = m.captured(1).toLower();
        text = text.mid(m.capturedLength());
    }
    // The last "@" ends the credentials: the host part cannot hold one.
    if (const qsizetype at = text.lastIndexOf(QLatin1Char('@')); at >= 0) {
        parts.credentials = true;
        const QString userInfo = text.left(at);
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        parts.user = colon < 0 ? userInfo : userInfo.left(colon);
        parts.password = colon < 0 ? QString() : userInfo.mid(colon + 1);
        text = text.mid(at + 1);
    }
    // A path, query or fragment after the host means nothing to a proxy.
    static const QRegularExpression tail(QStringLiteral("[/?#]"));
    if (const qsizetype end = text.indexOf(tail); end >= 0)
        text.truncate(end);
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            parts.malformed = true;
            return parts;
        }
        parts.bracketed = true;
        parts.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            parts.port = rest.mid(1);
        else if (!rest.isEmpty())
            parts.malformed = true;
        return parts;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    parts.host = colon < 0 ? text : text.left(colon);
    if (colon >= 0) {
        parts.port = text.mid(colon + 1);
        // An IPv6 address is written in brackets when a port may follow.
        if (parts.port->contains(QLatin1Char(':')))
            parts.malformed = true;
    }
    return parts;
}

bool isPortNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    return digits.match(text).hasMatch();
}

// The address as a person wrote it, minus the credentials: error texts quote
// it. Without an "@", something that does not read as host and port may be
// "user:password" typed without a host: then only the scheme is shown.
QString withoutPassword(const QString &address)
{
    const AddressParts parts = splitAddress(address);
    QString shown;
    if (!parts.scheme.isEmpty())
        shown += parts.scheme + QStringLiteral("://");
    if (parts.credentials)
        shown += QStringLiteral("<credentials>@");
    else if (parts.malformed || (parts.port && !isPortNumber(*parts.port)))
        return shown + QStringLiteral("...");
    shown += parts.bracketed ? QLatin1Char('[') + parts.host + QLatin1Char(']') : parts.host;
    if (parts.port && isPortNumber(*parts.port))
        shown += QLatin1Char(':') + *parts.port;
    else if (parts.port)
        shown += QStringLiteral(":...");
    return shown;
}

QMutex &currentLock()
{
    static QMutex lock;
    return lock;
}

std::optional<ProxyRules> &currentSlot()
{
    static std::optional<ProxyRules> rules;
    return rules;
}

class RulesFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        QUrl url = query.url();
        if (query.queryType() != QNetworkProxyQuery::UrlRequest || !url.isValid()) {
            url = QUrl();
            url.setScheme(query.protocolTag().isEmpty() ? QStringLiteral("https") : query.protocolTag());
            url.setHost(query.peerHostName());
            url.setPort(query.peerPort());
        }
        const ProxyChoice choice = ProxyRules::current().forUrl(url);
        // A proxy that can carry no HTTP request: the manager fails it ("no
        // suitable proxy") instead of going around the proxy that was asked
        // for. Callers check first and say why; this is the backstop.
        if (!choice.problem.isEmpty())
            return {QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("invalid."), 1)};
        return {choice.proxy};
    }
};

} // namespace

ProxyRules::ProxyRules(const Environment &environment, const QString &setting) : environment_(environment)
{
    if (!setting.isNull() && !setting.trimmed().isEmpty())
        setting_ = setting.trimmed();
    QString list = environment_.value(QStringLiteral("no_proxy"));
    if (list.isEmpty())
        list = environment_.value(QStringLiteral("NO_PROXY"));
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &raw : list.split(separators, Qt::SkipEmptyParts)) {
        const QString entry = raw.toLower();
        Exception e;
        if (entry == QLatin1String("*")) {
            e.kind = Exception::Kind::All;
            exceptions_.push_back(e);
            continue;
        }
        if (entry.contains(QLatin1Char('/'))) {
            const auto [address, prefix] = QHostAddress::parseSubnet(entry);
            if (prefix < 0)
                continue;
            e.kind = Exception::Kind::Subnet;
            e.address = address;
            e.prefix = prefix;
            exceptions_.push_back(e);
            continue;
        }
        QString host = entry;
        QString port;
        if (host.startsWith(QLatin1Char('['))) {
            const qsizetype close = host.indexOf(QLatin1Char(']'));
            if (close < 0)
                continue;
            const QString rest = host.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')))
                port = rest.mid(1);
            else if (!rest.isEmpty())
                continue;
            host = host.mid(1, close - 1);
        } else if (host.count(QLatin1Char(':')) == 1) {
            port = host.section(QLatin1Char(':'), 1);
            host = host.section(QLatin1Char(':'), 0, 0);
        }
        if (!port.isNull()) {
            bool ok = false;
            e.port = port.toInt(&ok);
            if (!ok || e.port <= 0 || e.port > 65535)
                continue;
        }
        if (e.address.setAddress(host)) {
            e.kind = Exception::Kind::Address;
            exceptions_.push_back(e);
            continue;
        }
        if (host.startsWith(QLatin1String("*.")))
            host = host.mid(2);
        while (host.startsWith(QLatin1Char('.')))
            host = host.mid(1);
        host = hostName(host);
        if (host.isEmpty())
            continue;
        e.kind = Exception::Kind::Name;
        e.name = QString::fromLatin1(QUrl::toAce(host));
        if (e.name.isEmpty())
            e.name = host;
        exceptions_.push_back(e);
    }
}

ProxyRules::Environment ProxyRules::processEnvironment()
{
    Environment out;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys()) {
        if (name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
            out.insert(name, system.value(name));
    }
    return out;
}

bool ProxyRules::excluded_(const QUrl &url) const
{
    const QString host = hostName(url.host());
    const int port = defaultPort(url);
    QHostAddress address;
    const bool literal = address.setAddress(host);
    const QString ace = literal ? host : QString::fromLatin1(QUrl::toAce(host));
    for (const Exception &e : exceptions_) {
        if (e.port != -1 && e.port != port)
            continue;
        switch (e.kind) {
        case Exception::Kind::All:
            return true;
        case Exception::Kind::Subnet:
            if (literal && address.isInSubnet(e.address, e.prefix))
                return true;
            break;
        case Exception::Kind::Address:
            if (literal && address.isEqual(e.address, QHostAddress::ConvertV4MappedToIPv4))
                return true;
            break;
        case Exception::Kind::Name:
            if (!literal && (ace == e.name || ace.endsWith(QLatin1Char('.') + e.name)))
                return true;
            break;
        }
    }
    return false;
}

ProxyChoice ProxyRules::fromVariable_(const QString &name, const QString &value) const
{
    ProxyChoice choice;
    choice.source = name;
    QString why;
    if (const auto proxy = parse(value, &why))
        choice.proxy = *proxy;
    else
        choice.problem = QStringLiteral("The proxy setting %1 is \"%2\", which is not a proxy address that can be used: %3")
                             .arg(name, withoutPassword(value), why);
    return choice;
}

ProxyChoice ProxyRules::forUrl(const QUrl &url) const
{
    if (setting_) {
        if (setting_->compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0) {
            ProxyChoice direct;
            direct.source = kSettingSource;
            return direct;
        }
        return fromVariable_(kSettingSource, *setting_);
    }
    if (HttpClient::isLoopbackHost(hostName(url.host())) || excluded_(url))
        return {};
    const QString scheme = url.scheme().toLower();
    QStringList names{scheme + QStringLiteral("_proxy")};
    if (scheme != QLatin1String("http"))
        names << scheme.toUpper() + QStringLiteral("_PROXY");
    names << QStringLiteral("all_proxy") << QStringLiteral("ALL_PROXY");
    for (const QString &name : names) {
        const QString value = environment_.value(name).trimmed();
        if (!value.isEmpty())
            return fromVariable_(name, value);
    }
    return {};
}

ProxyRules ProxyRules::current()
{
    QMutexLocker locker(&currentLock());
    if (!currentSlot())
        currentSlot() = ProxyRules(processEnvironment());
    return *currentSlot();
}

void ProxyRules::setCurrent(const ProxyRules &rules)
{
    QMutexLocker locker(&currentLock());
    currentSlot() = rules;
}

std::optional<QNetworkProxy> ProxyRules::parse(const QString &address, QString *why)
{
    const auto fail = [why](const QString &reason) -> std::optional<QNetworkProxy> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (address.trimmed().isEmpty())
        return fail(QStringLiteral("it is empty"));
    const AddressParts parts = splitAddress(address);
    // Every reason below names the scheme at most, never what was written
    // around the host.
    const QString scheme = parts.scheme.isEmpty() ? QStringLiteral("http") : parts.scheme;
    QNetworkProxy proxy;
    int defaultPort = 0;
    if (scheme == QLatin1String("http")) {
        proxy.setType(QNetworkProxy::HttpProxy);
        defaultPort = 80;
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        proxy.setType(QNetworkProxy::Socks5Proxy);
        defaultPort = 1080;
        // socks5 resolves names here and hands the proxy an address, as curl does;
        // socks5h lets the proxy resolve them.
        QNetworkProxy::Capabilities caps = proxy.capabilities();
        caps.setFlag(QNetworkProxy::HostNameLookupCapability, scheme == QLatin1String("socks5h"));
        proxy.setCapabilities(caps);
    } else if (scheme == QLatin1String("https")) {
        return fail(QStringLiteral("a proxy spoken to over TLS (https://) is not supported; use http:// or socks5://"));
    } else if (scheme.startsWith(QLatin1String("socks"))) {
        return fail(QStringLiteral("only SOCKS version 5 is supported (socks5:// or socks5h://)"));
    } else {
        return fail(QStringLiteral("the scheme \"%1\" is not one of http, socks5, socks5h").arg(scheme));
    }
    if (parts.malformed)
        return fail(QStringLiteral("it does not read as scheme://host:port"));
    if (parts.host.isEmpty())
        return fail(QStringLiteral("it names no host"));
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(parts.host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("its host is not a host name or address"));
    // A bare IPv6 address needs its brackets; "::1" alone was cut at a colon.
    if (!parts.bracketed && url.host().contains(QLatin1Char(':')))
        return fail(QStringLiteral("it does not read as scheme://host:port"));
    int port = defaultPort;
    if (parts.port && !parts.port->isEmpty()) {
        if (!isPortNumber(*parts.port))
            return fail(QStringLiteral("its port is not a number"));
        port = parts.port->toInt();
        if (port == 0)
            return fail(QStringLiteral("port 0 is not a port"));
        if (port > 65535)
            return fail(QStringLiteral("its port is not a number from 1 to 65535"));
    }
    proxy.setPort(quint16(port));
    proxy.setHostName(url.host());
    proxy.setUser(QUrl::fromPercentEncoding(parts.user.toUtf8()));
    proxy.setPassword(QUrl::fromPercentEncoding(parts.password.toUtf8()));
    return proxy;
}

QString ProxyRules::settingProblem(const QString &setting)
{
    const QString entry = setting.trimmed();
    if (entry.isEmpty() || entry.compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0)
        return {};
    QString why;
    if (parse(entry, &why))
        return {};
    return QStringLiteral("\"%1\" is neither \"direct\" nor a proxy address that can be used: %2")
        .arg(withoutPassword(entry), why);
}

QString ProxyRules::describe(const QNetworkProxy &proxy)
{
    QString scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = QStringLiteral("http");
        break;
    case QNetworkProxy::Socks5Proxy:
        scheme = proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability) ? QStringLiteral("socks5h")
                                                                                       : QStringLiteral("socks5");
        break;
    default:
        return QStringLiteral("(none)");
    }
    QUrl url;
    url.setScheme(scheme);
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toString();
}

void useProxyRules(QNetworkAccessManager &manager) { manager.setProxyFactory(new RulesFactory); }

QString proxyFailureText(QNetworkReply::NetworkError error, const QNetworkProxy &proxy, const QString &detail)
{
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return proxyFailureText(QAbstractSocket::ProxyAuthenticationRequiredError, proxy, detail);
    case QNetworkReply::ProxyConnectionRefusedError:
    // The manager reports a proxy's refusal (403 to CONNECT, a SOCKS rule),
    // and a proxy port where nothing listens, as an unknown error; through a
    // proxy and before any answer, that is the proxy's doing.
    case QNetworkReply::UnknownNetworkError:
        return proxyFailureText(QAbstractSocket::ProxyConnectionRefusedError, proxy, detail);
    case QNetworkReply::ProxyConnectionClosedError:
        return proxyFailureText(QAbstractSocket::ProxyConnectionClosedError, proxy, detail);
    case QNetworkReply::ProxyNotFoundError:
        return proxyFailureText(QAbstractSocket::ProxyNotFoundError, proxy, detail);
    case QNetworkReply::ProxyTimeoutError:
        return proxyFailureText(QAbstractSocket::ProxyConnectionTimeoutError, proxy, detail);
    case QNetworkReply::UnknownProxyError:
        return proxyFailureText(QAbstractSocket::ProxyProtocolError, proxy, detail);
    default:
        return {};
    }
}

QString proxyFailureFor(const QUrl &url, QNetworkReply::NetworkError error, const QString &detail,
                        bool proxyNameResolves)
{
    const ProxyChoice choice = ProxyRules::current().forUrl(url);
    if (!choice.problem.isEmpty())
        return choice.problem;
    if (choice.proxy.type() == QNetworkProxy::NoProxy)
        return {};
    if (!proxyNameResolves) {
        // The manager's own text names the target, which was never reached.
        return proxyFailureText(QAbstractSocket::ProxyNotFoundError, choice.proxy,
                                QStringLiteral("its host name has no address"));
    }
    return proxyFailureText(error, choice.proxy, detail);
}

QString proxyNameInDoubt(const QUrl &url, QNetworkReply::NetworkError error)
{
    // Through an HTTP proxy the manager says "host not found"; through a
    // SOCKS5 one, an unknown error (as it does for a refusal).
    if (error != QNetworkReply::HostNotFoundError && error != QNetworkReply::UnknownNetworkError)
        return {};
    const ProxyChoice choice = ProxyRules::current().forUrl(url);
    if (!choice.problem.isEmpty() || choice.proxy.type() == QNetworkProxy::NoProxy)
        return {};
    // An address has nothing to resolve: the name that was not found is the target's.
    const QString name = choice.proxy.hostName();
    if (name.isEmpty() || QHostAddress().setAddress(name))
        return {};
    return name;
}

QCoro::Task<QString> proxyFailureAfterLookup(QUrl url, QNetworkReply::NetworkError error, QString detail)
{
    const QString name = proxyNameInDoubt(url, error);
    if (name.isEmpty())
        co_return proxyFailureFor(url, error, detail);
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> resolves = promise->future();
    promise->start();
    QHostInfo::lookupHost(name, QCoreApplication::instance(), [promise](const QHostInfo &info) {
        promise->addResult(info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
        promise->finish();
    });
    const bool found = co_await resolves;
    co_return proxyFailureFor(url, error, detail, found);
}

QString proxyFailureText(QAbstractSocket::SocketError error, const QNetworkProxy &proxy, const QString &detail)
{
    const QString name = ProxyRules::describe(proxy);
    switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        if (proxy.user().isEmpty())
            return QStringLiteral("The proxy %1 wants a user name and password; give them in its address "
                                  "(scheme://user:password@host:port)")
                .arg(name);
        return QStringLiteral("The proxy %1 did not accept the user name and password").arg(name);
    case QAbstractSocket::ProxyConnectionRefusedError:
    // What a socket reports for 403 to CONNECT or a SOCKS rule that forbids the connection.
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("The proxy %1 refused the connection (%2)").arg(name, detail);
    case QAbstractSocket::ProxyConnectionClosedError:
        return QStringLiteral("The proxy %1 closed the connection unexpectedly (%2)").arg(name, detail);
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QStringLiteral("The proxy %1 did not answer in time (%2)").arg(name, detail);
    case QAbstractSocket::ProxyNotFoundError:
        return QStringLiteral("The proxy %1 could not be found (%2)").arg(name, detail);
    case QAbstractSocket::ProxyProtocolError:
        return QStringLiteral("The proxy %1 did not answer as a proxy of its kind does (%2)").arg(name, detail);
    default:
        return {};
    }
}

} // namespace vesk
