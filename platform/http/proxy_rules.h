#pragma once
// Which proxy a connection goes through. One rule for every connection of the
// app (sign-in, token exchange, account and billing calls, the chat stream):
//
// - The settings file's "proxy" entry, when present, decides alone: "direct"
//   sends everything straight to its host, a proxy address sends everything,
//   loopback included, through that proxy.
// - Otherwise the environment, read as curl reads it: <scheme>_proxy in lower
//   case, then in upper case (http_proxy only in lower case: a CGI server puts
//   a request's "Proxy:" header into HTTP_PROXY), then all_proxy / ALL_PROXY;
//   no_proxy / NO_PROXY lists the hosts that go direct. An empty variable
//   counts as unset. Loopback hosts never take the environment's proxies: the
//   local stack and every local tool live there, and a proxy elsewhere would
//   reach its own loopback instead.
//
// A proxy address is [scheme://][user[:password]@]host[:port] with the
// scheme http (the default; port 80), socks5 (names resolved here; port 1080)
// or socks5h (names resolved by the proxy). A setting that names a proxy we
// cannot use never means "go direct": the connection fails and says why.

#include "platform/core/errors.h"

#include <QAbstractSocket>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace vesk {

// The proxy a connection goes through refused it, wants (other) credentials,
// could not be reached, or is set to something that cannot be used. A
// NetworkError, so whoever handles those handles this one too.
class ProxyError : public NetworkError {
public:
    using NetworkError::NetworkError;
    const char *typeName() const override { return "ProxyError"; }
};

struct ProxyChoice {
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    // The setting that chose it ("https_proxy", "\"proxy\" in the settings file"),
    // empty when no setting asked for a proxy.
    QString source;
    // Set when the chosen setting cannot be used; the connection must not be made.
    QString problem;
};

class ProxyRules {
public:
    using Environment = QHash<QString, QString>;

    // Everything direct.
    ProxyRules() = default;
    // setting: the settings file's "proxy" entry, or a null string when it has none.
    explicit ProxyRules(const Environment &environment, const QString &setting = QString());

    // The proxy variables of this process's environment.
    static Environment processEnvironment();

    ProxyChoice forUrl(const QUrl &url) const;

    // The rules every connection of this process asks, made from the process
    // environment until setCurrent() is called.
    static ProxyRules current();
    static void setCurrent(const ProxyRules &rules);

    // A proxy address, or nullopt with the reason in *why.
    static std::optional<QNetworkProxy> parse(const QString &address, QString *why);
    // A settings-file entry that cannot be used: the reason; else empty.
    static QString settingProblem(const QString &setting);
    // "socks5h://127.0.0.1:1080": what error texts name; never the user or password.
    static QString describe(const QNetworkProxy &proxy);

private:
    struct Exception {
        enum class Kind { All, Name, Address, Subnet } kind = Kind::Name;
        QString name;   // ACE, lower case, no leading dot
        QHostAddress address;
        int prefix = -1;
        int port = -1;  // -1: any port
    };
    bool excluded_(const QUrl &url) const;
    ProxyChoice fromVariable_(const QString &name, const QString &value) const;

    Environment environment_;
    std::optional<QString> setting_;
    std::vector<Exception> exceptions_;
};

// Asks ProxyRules::current() for every request of the manager it is set on.
void useProxyRules(QNetworkAccessManager &manager);

// What a failure that is the proxy's says, as part of a sentence ("The proxy
// http://10.0.0.1:3128 wants a user name and password"); empty when the error
// is not the proxy's.
QString proxyFailureText(QNetworkReply::NetworkError error, const QNetworkProxy &proxy, const QString &detail);
QString proxyFailureText(QAbstractSocket::SocketError error, const QNetworkProxy &proxy, const QString &detail);
// The same for a request of a manager set up by useProxyRules(): names the
// proxy the current rules chose for the URL, or the setting that could not
// be used. proxyNameResolves: false once the proxy's own name was looked up
// and has no address (see proxyNameInDoubt()).
QString proxyFailureFor(const QUrl &url, QNetworkReply::NetworkError error, const QString &detail,
                        bool proxyNameResolves = true);

// The network manager reports a proxy whose own name does not resolve just
// as it reports a target that does not exist ("host not found", naming the
// target) or a proxy that refuses (an unknown error). When a failure of a
// request to `url` may be that, this is the proxy's name, to be looked up
// before the failure is told; else empty.
QString proxyNameInDoubt(const QUrl &url, QNetworkReply::NetworkError error);

// proxyFailureFor(), after looking the proxy's name up when it is in doubt
// (cheap: the manager has just looked it up, and the answer is cached).
QCoro::Task<QString> proxyFailureAfterLookup(QUrl url, QNetworkReply::NetworkError error, QString detail);

} // namespace vesk
