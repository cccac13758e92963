// Every kind of connection the app makes, sent through a real HTTP proxy and
// a real SOCKS5 proxy on loopback: the account calls (network manager), the
// streamed chat answer (our own HTTP/1.1 connection), sign-in and the token
// exchange. Through CONNECT the server's certificate is still checked; a
// proxy that refuses, or wants credentials it did not get, fails with words
// that say so.

#include "accounts_await.h"
#include "platform/firebase_auth/auth_errors.h"
#include "platform/firebase_auth/rest_transport.h"
#include "platform/google_oauth/service_account_client.h"
#include "platform/http/http_byte_stream.h"
#include "platform/http/http_client.h"
#include "platform/http/proxy_rules.h"
#include "tests/support/loopback_proxies.h"
#include "tests/support/received_request.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

// Sends four kinds of client connection through loopback proxies to a server made here, and checks
// what the caller gets and what the proxy was asked. call() makes one connection and returns its
// body or throws; shown() turns the exception into the text that is compared. The current
// ProxyRules and the default TLS configuration are shared by the whole process, so each test sets
// them before connecting and they are put back afterwards. OriginServer counts whole requests, and
// a count of zero shows that nothing went around the proxy. This password is searched for in error
// texts and in the captured log.
const QString kPassword = QStringLiteral("hunter2-s3cret");

// ---------------------------------------------------------------------------
// Key material made here: a certificate for localhost and 127.0.0.1 that no
// system CA vouches for, and an RSA key for the token exchange's assertion.

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// Lets any OpenSSL PEM writer fill a memory BIO, so that certificates and keys share one path into
// Qt's types.
QByteArray pem(const std::function<int(BIO *)> &write)
{
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the bytes are copied out before BIO_free releases
    // it.
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
}

// Builds a self-signed P-256 certificate: the subject is also the issuer, and the certificate's
// own key signs it. That lets it serve both as the server's certificate and as the CA that
// TrustTestCertificate installs.
TlsIdentity makeIdentity()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that may carry
    // extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until 24 hours ahead. As the certificate is made during the run, it
    // cannot expire between runs.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    // This is the certificate's internal name, not a copy: the entry added below changes the
    // certificate directly, and the name must not be freed here.
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients check the host they asked for against these entries. Both are needed, since the
    // socks5h cases connect to localhost and the others to 127.0.0.1.
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(san);
    // The signature covers the fields set above, so signing has to come last; a later change would
    // make it invalid.
    X509_sign(cert, key, EVP_sha256());
    TlsIdentity out{QSslCertificate(pem([&](BIO *b) { return PEM_write_bio_X509(b, cert); })),
                    QSslKey(pem([&](BIO *b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); }),
                            QSsl::Ec)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Made on first use and then shared, so the server's certificate and the one the client is told to
// accept are the same.
const TlsIdentity &identity()
{
    static const TlsIdentity id = makeIdentity();
    return id;
}

const QByteArray &rsaKeyPem()
{
    // Made once, because generating a 2048-bit key for each token call would slow the tests down.
    // It is separate from the TLS key, which is an elliptic curve one and cannot make RSA
    // signatures.
    static const QByteArray key = [] {
        EVP_PKEY *k = EVP_RSA_gen(2048);
        QByteArray out = pem([&](BIO *b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
        EVP_PKEY_free(k);
        return out;
    }();
    return key;
}

// Trusts the test certificate for as long as it lives.
class TrustTestCertificate {
public:
    // Replaces the default CA list with the test certificate alone. Connections take the default
    // configuration when they are set up, so this object has to exist before the call under test.
    TrustTestCertificate() : saved_(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = saved_;
        trusting.setCaCertificates({identity().certificate});
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // Puts the earlier CA list back, which the tunnel test at the end needs in order to see the
    // certificate rejected.
    ~TrustTestCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }

private:
    QSslConfiguration saved_;
};

// ---------------------------------------------------------------------------
// The far end: answers every whole request with one JSON body that each kind
// of caller takes as a success (the token exchange needs its access_token),
// chunked, then closes.

const QByteArray kBody = R"({"access_token":"ya29.test","token_type":"Bearer","expires_in":3600})";

// Keeps one buffer per socket, waits until a whole request is in it, answers with kBody and
// closes. With tls set, a QSslServer takes the place of the plain one; the rest of the code is the
// same, because QSslServer offers a connection only after its handshake.
class OriginServer : public QObject {
public:
    explicit OriginServer(bool tls)
    {
        if (tls) {
            auto *server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(identity().certificate);
            config.setPrivateKey(identity().key);
            // The server does not ask the client for a certificate; the client's check of the
            // server is unaffected.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            server_ = server;
        } else {
            server_ = new QTcpServer(this);
        }
        // Port 0 lets the system choose a free port, which url() and port() then report.
        server_->listen(QHostAddress::LocalHost, 0);
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so they are all taken.
            while (QTcpSocket *socket = server_->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData_(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Data may have arrived before readyRead was connected, and no new signal would
                // come for it, so the socket is read once by hand.
                onData_(socket);
            }
        });
    }

    // tls changes only the scheme in the address, so it has to match the value given to the
    // constructor.
    QString url(bool tls, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("%1://%2:%3").arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host).arg(server_->serverPort());
    }
    quint16 port() const { return server_->serverPort(); }
    int requests = 0;

private:
    void onData_(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        // A request may arrive in pieces; until it is whole, the bytes stay in the socket's buffer
        // for the next call.
        if (!completeRequest(buffer))
            return;
        // Emptied before answering, so that later bytes on this socket are not taken together with
        // a request already counted.
        buffer.clear();
        ++requests;
        // Chunk sizes are hexadecimal: kBody has 68 bytes, so the size line reads 44. The chunk of
        // size 0 ends the body.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n" +
                      QByteArray::number(kBody.size(), 16) + "\r\n" + kBody + "\r\n0\r\n\r\n");
        // Closes only after the bytes still waiting have been written, so the answer is not cut
        // off.
        socket->disconnectFromHost();
    }

    QTcpServer *server_ = nullptr;
    QHash<QTcpSocket *, QByteArray> buffers_;
};

// ---------------------------------------------------------------------------
// The four kinds of connection, each as the app makes it. Each yields the
// answer's body or throws what the caller would see.

enum class Conn { Account, Stream, SignIn, Token };

const char *connName(Conn c)
{
    switch (c) {
    case Conn::Account: return "account";
    case Conn::Stream: return "stream";
    case Conn::SignIn: return "signin";
    case Conn::Token: return "token";
    }
    return "";
}

// Blocks until the answer is complete, so tests can treat the four asynchronous clients as one
// plain function that returns or throws.
QByteArray call(Conn kind, const QString &base)
{
    switch (kind) {
    case Conn::Account: {
        HttpClient client{QUrl(base)};
        HttpRequest request;
        request.method = "GET";
        request.path = QStringLiteral("/user/service");
        return await(client.send(request)).body;
    }
    case Conn::Stream: {
        HttpClient client{QUrl(base)};
        HttpRequest request;
        request.path = QStringLiteral("/chat");
        request.body = "{}";
        std::unique_ptr<HttpByteStream> stream = await(client.openStream(request));
        QByteArray body;
        std::exception_ptr failure;
        // Also serves as the context of the connections below, so they end with it and the lambdas
        // cannot touch body or failure after this block.
        QEventLoop loop;
        QObject::connect(stream.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { body += p; });
        QObject::connect(stream.get(), &HttpByteStream::finished, &loop, &QEventLoop::quit);
        QObject::connect(stream.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &e) {
            failure = e;
            loop.quit();
        });
        // After 30 seconds the loop ends without an error and whatever has arrived is returned.
        // The caller then notices by a body that lacks the token, or by the exception it expected
        // and did not get.
        QTimer::singleShot(30s, &loop, &QEventLoop::quit);
        loop.exec();
        // Thrown again only after the loop has returned, because Qt does not support exceptions
        // passing from a slot through its event loop.
        if (failure)
            std::rethrow_exception(failure);
        return body;
    }
    case Conn::SignIn: {
        firebase::NetworkRestTransport transport;
        const firebase::RestReply reply =
            await(transport.post(QUrl(base + QStringLiteral("/v1/accounts:signInWithPassword?key=k")),
                                 "application/json", R"({"email":"a@b.c","password":"p"})"));
        return reply.body;
    }
    case Conn::Token: {
        google_oauth::ServiceAccountCredentials credentials(
            {{QStringLiteral("client_email"), QStringLiteral("svc@demo-vesk.iam.gserviceaccount.com")},
             {QStringLiteral("private_key"), QString::fromLatin1(rsaKeyPem())}});
        auto client = await(google_oauth::clientViaServiceAccount(
            credentials, {QStringLiteral("https://www.googleapis.com/auth/cloud-platform")},
            QUrl(base + QStringLiteral("/token"))));
        // Returns the token taken from the answer and not the raw body. Since kBody carries it as
        // access_token, the same search for ya29.test works for all four kinds.
        return client->credentials().data.toUtf8();
    }
    }
    return {};
}

// What the caller is shown: the printed form; for sign-in, the message the
// login screen shows, with the code in front.
QString shown(const std::exception_ptr &error)
{
    // Handlers are tried in order, so an AuthError meets its own first and gives "CODE: message",
    // while other Error types give "TypeName: text". The failure tests compare these prefixes. An
    // exception outside these three types is passed on to the caller.
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        return e.code() + QStringLiteral(": ") + e.message();
    } catch (const Error &e) {
        return QString::fromLatin1(e.typeName()) + QStringLiteral(": ") + e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// Every test: its own rules, and a log that is checked for the proxy password.
class ProxyRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        log().clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture anything; that is
        // why log() is static. While it is installed, messages are collected and not printed.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            log() << text;
        });
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_);
        // Without this reset, later tests in the process would still be sent to a proxy that is
        // already gone.
        ProxyRules::setCurrent(ProxyRules());
        for (const QString &line : log())
            EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
    }
    static QStringList &log()
    {
        static QStringList lines;
        return lines;
    }
    static void route(const QString &setting) { ProxyRules::setCurrent(ProxyRules({}, setting)); }

private:
    QtMessageHandler previous_ = nullptr;
};

// ---------------------------------------------------------------------------

struct PassCase {
    LoopbackProxy::Kind proxy;
    bool credentials;
    const char *scheme; // of the proxy address: http, socks5, socks5h
};

class ProxyPasses : public ProxyRoutes,
                    public ::testing::WithParamInterface<std::tuple<PassCase, Conn, bool>> {};

// The same call is made with each proxy, connection kind and scheme. Besides the body, the proxy's
// own record is checked, since a connection that went straight to the server would bring back the
// same body.
TEST_P(ProxyPasses, EveryConnectionGoesThroughTheProxy)
{
    const auto &[p, kind, tls] = GetParam();
    TrustTestCertificate trust;
    OriginServer origin(tls);
    LoopbackProxy proxy({p.proxy, p.credentials ? QStringLiteral("vesk user") : QString(),
                         p.credentials ? kPassword : QString(), false});
    // The proxy above is told what it wants and this address carries what the client offers; here
    // they match. The user name has a space, which a URL can only hold encoded.
    route(proxy.address(p.credentials ? QStringLiteral("vesk user") : QString(),
                        p.credentials ? kPassword : QString(), QString::fromLatin1(p.scheme)));
    // A name for the proxy to resolve when it is the one that resolves names.
    const bool byName = QByteArrayView(p.scheme) == "socks5h";
    const QString base = origin.url(tls, byName ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"));

    QByteArray body;
    try {
        body = call(kind, base);
    } catch (...) {
        FAIL() << shown(std::current_exception()).toStdString();
    }
    EXPECT_TRUE(body.contains("ya29.test")) << body.constData();
    // Exactly one: more would mean a request was sent twice, perhaps once around the proxy.
    EXPECT_EQ(origin.requests, 1);

    // How the proxy was asked: https (and our own stream) through a tunnel;
    // the network manager's plain http in absolute form.
    const QString target = QStringLiteral("%1:%2").arg(byName ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1")).arg(origin.port());
    QString expected;
    if (p.proxy == LoopbackProxy::Kind::Socks5)
        expected = QStringLiteral("socks5 %1 %2").arg(byName ? QStringLiteral("name") : QStringLiteral("address"), target);
    else if (tls || kind == Conn::Stream)
        expected = QStringLiteral("CONNECT ") + target;
    else
        expected = QStringLiteral("%1 http://%2/").arg(kind == Conn::Account ? QStringLiteral("GET") : QStringLiteral("POST"), target);
    ASSERT_FALSE(proxy.requests.isEmpty());
    // Only the last entry is compared, so an earlier try without credentials does no harm.
    // startsWith is enough, as a plain http request goes on with its path after the host.
    EXPECT_TRUE(proxy.requests.last().startsWith(expected)) << proxy.requests.join(QStringLiteral(" | ")).toStdString();
}

// Five proxy setups, four connection kinds and two schemes make 40 tests, named like
// "socks5_credentials_stream_https".
INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyPasses,
    ::testing::Combine(::testing::Values(PassCase{LoopbackProxy::Kind::Http, false, "http"},
                                         PassCase{LoopbackProxy::Kind::Http, true, "http"},
                                         PassCase{LoopbackProxy::Kind::Socks5, false, "socks5"},
                                         PassCase{LoopbackProxy::Kind::Socks5, true, "socks5"},
                                         PassCase{LoopbackProxy::Kind::Socks5, true, "socks5h"}),
                       ::testing::Values(Conn::Account, Conn::Stream, Conn::SignIn, Conn::Token),
                       ::testing::Bool()),
    [](const auto &info) {
        const PassCase &p = std::get<0>(info.param);
        return std::string(p.scheme) + (p.credentials ? "_credentials_" : "_open_") + connName(std::get<1>(info.param)) +
               (std::get<2>(info.param) ? "_https" : "_http");
    });

// ---------------------------------------------------------------------------

struct FailCase {
    const char *name;
    LoopbackProxy::Kind proxy;
    bool proxyWantsCredentials;
    const char *givenPassword; // null: none given
    bool refuse;
    // Words the caller must see.
    const char *says;
};

class ProxyFails : public ProxyRoutes, public ::testing::WithParamInterface<std::tuple<FailCase, Conn>> {};

// Each proxy failure has to reach the caller as the proxy's own, whichever client met it, and
// without the password in the text.
TEST_P(ProxyFails, TheErrorSaysWhatTheProxyDid)
{
    const auto &[f, kind] = GetParam();
    TrustTestCertificate trust;
    OriginServer origin(true);
    LoopbackProxy proxy({f.proxy, f.proxyWantsCredentials ? QStringLiteral("vesk") : QString(), kPassword, f.refuse});
    // A null password gives an address with no credentials at all; "wrong" gives the right user
    // name with a password the proxy does not accept. The two have different messages.
    route(proxy.address(f.givenPassword ? QStringLiteral("vesk") : QString(),
                        f.givenPassword ? QString::fromUtf8(f.givenPassword) : QString()));

    std::exception_ptr error;
    try {
        call(kind, origin.url(true));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error) << "went through";
    const QString text = shown(error);
    EXPECT_TRUE(text.contains(QString::fromUtf8(f.says))) << text.toStdString();
    // Sign-in reports the failure under its own error code, the other three as a ProxyError, so
    // only the prefix depends on the kind.
    EXPECT_TRUE(text.startsWith(kind == Conn::SignIn ? QStringLiteral("NETWORK_REQUEST_FAILED: ")
                                                     : QStringLiteral("ProxyError: ")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(kPassword));
    // The server is reachable directly on loopback, so a fallback without the proxy would succeed
    // and be counted here.
    EXPECT_EQ(origin.requests, 0);
}

// Six proxy failures for four connection kinds make 24 tests.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyFails,
    ::testing::Combine(
        ::testing::Values(
            FailCase{"http_wants_credentials", LoopbackProxy::Kind::Http, true, nullptr, false, "wants a user name and password"},
            FailCase{"http_wrong_password", LoopbackProxy::Kind::Http, true, "wrong", false, "did not accept the user name and password"},
            FailCase{"http_refuses", LoopbackProxy::Kind::Http, false, nullptr, true, "refused the connection"},
            FailCase{"socks5_wants_credentials", LoopbackProxy::Kind::Socks5, true, nullptr, false, "wants a user name and password"},
            FailCase{"socks5_wrong_password", LoopbackProxy::Kind::Socks5, true, "wrong", false, "did not accept the user name and password"},
            FailCase{"socks5_refuses", LoopbackProxy::Kind::Socks5, false, nullptr, true, "refused the connection"}),
        ::testing::Values(Conn::Account, Conn::Stream, Conn::SignIn, Conn::Token)),
    [](const auto &info) { return std::string(std::get<0>(info.param).name) + "_" + connName(std::get<1>(info.param)); });

// No proxy listening where the setting points, and a setting that cannot be
// used: neither turns into a connection that goes around the proxy.
TEST_F(ProxyRoutes, AProxyThatIsNotThereOrCannotBeUsedStopsTheConnection)
{
    TrustTestCertificate trust;
    OriginServer origin(true);
    quint16 closedPort = 0;
    {
        // Binds a free port to learn its number and gives it up at the end of the block, so that
        // nothing listens there when the cases run.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const struct {
        QString setting;
        const char *says;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1").arg(closedPort), "The proxy http://127.0.0.1:"},
        {QStringLiteral("socks5://127.0.0.1:%1").arg(closedPort), "The proxy socks5://127.0.0.1:"},
        {QStringLiteral("socks4://vesk:%1@127.0.0.1:1080").arg(kPassword), "only SOCKS version 5"},
    };
    for (const auto &c : cases) {
        // Replaces the rule left by the case before, so the four calls below all run under this
        // setting alone.
        route(c.setting);
        for (Conn kind : {Conn::Account, Conn::Stream, Conn::SignIn, Conn::Token}) {
            SCOPED_TRACE(c.setting.toStdString() + " " + connName(kind));
            try {
                call(kind, origin.url(true));
                // Records the failure without leaving the test, so the remaining settings and
                // kinds are still tried; FAIL() would return here.
                ADD_FAILURE() << "went through";
            } catch (...) {
                const QString text = shown(std::current_exception());
                EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
                EXPECT_FALSE(text.contains(kPassword));
            }
        }
    }
    // Checked once after all twelve calls: none of them may have reached the server directly.
    EXPECT_EQ(origin.requests, 0);
}

// A proxy whose own name does not resolve is the proxy's failure, named as
// such, for every kind of connection; the network manager on its own would
// call it the target "not found".
class ProxyNameUnknown : public ProxyRoutes, public ::testing::WithParamInterface<std::tuple<const char *, Conn>> {};

// The proxy's address carries a password, so the error has to name the proxy by scheme, host and
// port while leaving the credentials out.
TEST_P(ProxyNameUnknown, IsTheProxysFailure)
{
    const auto &[scheme, kind] = GetParam();
    TrustTestCertificate trust;
    OriginServer origin(true);
    // ".invalid" never resolves, wherever the test runs.
    route(QStringLiteral("%1://vesk:%2@no-such-proxy.invalid:3128").arg(QLatin1String(scheme), kPassword));
    std::exception_ptr error;
    try {
        call(kind, origin.url(true));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error) << "went through";
    const QString text = shown(error);
    EXPECT_TRUE(text.startsWith(kind == Conn::SignIn ? QStringLiteral("NETWORK_REQUEST_FAILED: ")
                                                     : QStringLiteral("ProxyError: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The proxy %1://no-such-proxy.invalid:3128 could not be found")
                                  .arg(QLatin1String(scheme))))
        << text.toStdString();
    EXPECT_FALSE(text.contains(kPassword));
    EXPECT_EQ(origin.requests, 0);
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyNameUnknown,
                         ::testing::Combine(::testing::Values("http", "socks5", "socks5h"),
                                            ::testing::Values(Conn::Account, Conn::Stream, Conn::SignIn, Conn::Token)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) + "_" + connName(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------

// Through a CONNECT tunnel the client still checks the server's certificate:
// one nobody here vouches for fails, after the tunnel was made.
class ProxyTunnelVerifies : public ProxyRoutes, public ::testing::WithParamInterface<Conn> {};

// No TrustTestCertificate is created here, which is the whole difference from the passing cases:
// the proxy works, but the client has no CA that vouches for the server.
TEST_P(ProxyTunnelVerifies, AnUntrustedCertificateFails)
{
    OriginServer origin(true);
    LoopbackProxy proxy({LoopbackProxy::Kind::Http, {}, {}, false});
    route(proxy.address());
    std::exception_ptr error;
    try {
        call(GetParam(), origin.url(true));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error) << "an untrusted certificate was accepted";
    // Comparing the whole list shows that the tunnel was asked for, and only once, so the failure
    // came after the proxy had done its part.
    EXPECT_EQ(proxy.requests, QStringList{QStringLiteral("CONNECT 127.0.0.1:%1").arg(origin.port())});
    // The handshake fails before any HTTP is sent, so the server never sees a request.
    EXPECT_EQ(origin.requests, 0);
    // The proxy did nothing wrong here, so the error must not put the blame on it.
    EXPECT_FALSE(shown(error).contains(QLatin1String("proxy"))) << shown(error).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyTunnelVerifies,
                         ::testing::Values(Conn::Account, Conn::Stream, Conn::SignIn, Conn::Token),
                         [](const auto &info) { return std::string(connName(info.param)); });

} // namespace
} // namespace vesk::testing
