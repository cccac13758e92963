/*
 * Each accepted client socket gets a session, found by its pointer in one hash, that holds the
 * bytes received but not yet consumed. Incoming data goes to the HTTP or the SOCKS5 step, which
 * returns without consuming a message until it has arrived whole. Once credentials and the refuse
 * option are dealt with, both steps end in the same tunnel, which connects onwards and then copies
 * bytes both ways. Everything is driven by socket signals, so a test has to keep an event loop
 * running on the proxy's thread. The public list and counter are filled along the way for the test
 * to read.
 */
#pragma once
// Two small proxies on loopback, for tests that send real connections
// through a proxy: an HTTP proxy (CONNECT tunnels, and plain requests in
// absolute form) and a SOCKS5 proxy, each optionally asking for a user name
// and password (Basic / RFC 1929) or refusing every connection. They only
// ever connect onwards to what the client names, and tests name loopback.

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QtEndian>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <optional>
#include <utility>

namespace vesk::testing {

class LoopbackProxy : public QObject {
public:
    enum class Kind { Http, Socks5 };
    struct Options {
        Kind kind = Kind::Http;
        // Non-empty: connections must bring exactly these.
        QString user;
        // Looked at only when the user is non-empty; a password alone does not switch the check
        // on.
        QString password;
        // Every connection is refused (403 to CONNECT, SOCKS5 reply 2).
        bool refuse = false;
    };

    explicit LoopbackProxy(Options options) : options_(std::move(options))
    {
        // Port 0 lets the system pick a free port, so several proxies can run side by side; port()
        // tells which one it was.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket *client = server_.nextPendingConnection()) {
                // The sockets start out owned by the server; from here the proxy owns them until
                // they disconnect.
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, this, [this, client] { onClientData_(client); });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                // By now the socket is half destroyed: the pointer serves only as a hash key and
                // must not be dereferenced.
                connect(client, &QObject::destroyed, this, [this, client] { sessions_.remove(client); });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }

    // The proxy's address with the given credentials, as a setting writes it.
    QString address(const QString &user = {}, const QString &password = {}, const QString &scheme = {}) const
    {
        QUrl url;
        // An explicit scheme wins over the one the kind implies, so a test can write an address
        // that does not match the proxy.
        url.setScheme(!scheme.isEmpty() ? scheme
                                        : options_.kind == Kind::Http ? QStringLiteral("http") : QStringLiteral("socks5"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(port());
        url.setUserName(user);
        url.setPassword(password);
        // Encoding escapes what would break the address apart, so an "@" in a password becomes
        // "%40". The result is plain ASCII, which makes the Latin-1 conversion lossless.
        return QString::fromLatin1(url.toEncoded());
    }

    // What each connection asked for once past the credentials:
    // "CONNECT 127.0.0.1:4431", "GET http://127.0.0.1:4431/x",
    // "socks5 name localhost:4431", "socks5 address 127.0.0.1:4431".
    QStringList requests;
    // Connections turned away for missing or wrong credentials.
    int credentialRefusals = 0;

private:
    struct Session {
        QByteArray in;
        int step = 0; // socks5: 0 greeting, 1 credentials, 2 request; http: 0 head
        // Set as soon as the onward connection starts, so set without `joined` means still
        // connecting. It is a child of the client socket and clears itself when destroyed.
        QPointer<QTcpSocket> upstream;
        bool joined = false; // the upstream is connected and the greeting sent
    };

    // Runs for every arrival. Before the join, bytes collect in the session and the step functions
    // are retried on the whole buffer; after it they pass straight through without being parsed.
    void onClientData_(QTcpSocket *client)
    {
        Session &s = sessions_[client];
        if (s.joined) {
            if (s.upstream)
                s.upstream->write(client->readAll());
            return;
        }
        s.in += client->readAll();
        if (s.upstream)
            return; // still connecting onwards: kept for then
        if (options_.kind == Kind::Http)
            httpStep_(client, s);
        else
            socksStep_(client, s);
    }

    // The disconnect waits for pending bytes to be written, so the client still gets the reply.
    void closeWith_(QTcpSocket *client, const QByteArray &bytes)
    {
        client->write(bytes);
        client->disconnectFromHost();
    }

    // Joins the two sockets once the upstream is connected; `greeting` goes
    // to the client first, `forward` to the upstream.
    void tunnel_(QTcpSocket *client, const QString &host, quint16 port, const QByteArray &greeting,
                 const QByteArray &failure, const QByteArray &forward)
    {
        auto *upstream = new QTcpSocket(client);
        // Must be set before any more client data is handled: it is what stops onClientData_ from
        // parsing tunnelled bytes as another request.
        sessions_[client].upstream = upstream;
        // The upstream is a child of the client and may still signal while the client is being
        // destroyed; the guarded pointer is null by then.
        QPointer<QTcpSocket> c(client);
        connect(upstream, &QTcpSocket::connected, this, [this, c, upstream, greeting, forward] {
            if (!c)
                return;
            // Looked up again because this runs later, when insertions into the hash may have
            // moved the entry.
            Session &s = sessions_[c];
            s.joined = true;
            c->write(greeting);
            // The order keeps the client's stream intact: the rewritten head, then bytes kept
            // while connecting, then those still unread in the socket.
            upstream->write(forward + std::exchange(s.in, {}) + c->readAll());
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [this, c, upstream, failure](QAbstractSocket::SocketError) {
            if (!c)
                return;
            // An error outside the connected state is answered with the failure reply. If the
            // socket is still connected, the client has already had its greeting, so it gets the
            // remaining data and a close instead.
            if (upstream->state() != QAbstractSocket::ConnectedState && !failure.isEmpty()) {
                closeWith_(c, failure);
                return;
            }
            c->write(upstream->readAll());
            c->disconnectFromHost();
        });
        connect(upstream, &QTcpSocket::readyRead, this, [c, upstream] {
            if (c)
                c->write(upstream->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, this, [c, upstream] {
            if (!c)
                return;
            // Passes on what is still buffered before closing, or the end of a response could be
            // lost.
            c->write(upstream->readAll());
            c->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        // Comes last so that every handler is in place before the first signal.
        upstream->connectToHost(host, port);
    }

    // Handles one request head per connection. Once tunnel_ has joined the sockets, further
    // requests on the same connection go to the upstream as they are and are not recorded.
    void httpStep_(QTcpSocket *client, Session &s)
    {
        const qsizetype end = s.in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = s.in.left(end);
        // What follows the blank line is the start of a body or early tunnel data; it goes back
        // into the session for tunnel_ to send.
        const QByteArray rest = s.in.mid(end + 4);
        s.in.clear();
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &line : lines)
            line = line.trimmed();
        // value() yields an empty array for a missing part, so a short request line cannot index
        // out of range.
        const QList<QByteArray> requestLine = lines.value(0).split(' ');
        const QByteArray method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        std::optional<QByteArray> credentials;
        QList<QByteArray> kept;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray lower = lines[i].toLower();
            // Names are matched in lower case, but the value is cut from the original line because
            // Base64 is case-sensitive; 20 is the length of the matched prefix. Both proxy headers
            // are meant for this hop and are not forwarded.
            if (lower.startsWith("proxy-authorization:"))
                credentials = lines[i].mid(20).trimmed();
            else if (!lower.startsWith("proxy-connection:"))
                kept << lines[i];
        }
        if (!options_.user.isEmpty()) {
            const QByteArray expected = "Basic " + (options_.user + QLatin1Char(':') + options_.password).toUtf8().toBase64();
            // A missing header leaves the optional empty, which also compares unequal. User "u"
            // with password "p" must arrive as "Basic dTpw".
            if (credentials != expected) {
                ++credentialRefusals;
                closeWith_(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: Basic realm=\"loopback\"\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        // Recorded after the credentials but before the refusal, so requests answered with 403 are
        // listed and those answered with 407 are not.
        requests << QString::fromLatin1(method + ' ' + target);
        if (options_.refuse) {
            closeWith_(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const QByteArray badGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (method == "CONNECT") {
            // The leading slashes make QUrl read the target as host and port; without them
            // "localhost:4431" would parse with "localhost" as its scheme.
            const QUrl authority(QStringLiteral("//") + QString::fromLatin1(target));
            s.in = rest;
            tunnel_(client, authority.host(), quint16(authority.port()),
                    "HTTP/1.1 200 Connection established\r\n\r\n", badGateway, {});
            return;
        }
        // A plain request in absolute form: sent on in origin form.
        const QUrl url(QString::fromLatin1(target));
        QByteArray forward = method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + ' ' +
                             requestLine.value(2) + "\r\n";
        for (const QByteArray &line : kept)
            forward += line + "\r\n";
        s.in = rest;
        // The greeting is empty because the upstream's own response is the answer. The added line
        // end closes the head, and the body kept in the session follows it.
        tunnel_(client, url.host(), quint16(url.port(80)), {}, badGateway, forward + "\r\n");
    }

    // The steps are plain ifs in sequence, so a client that sends several messages in one packet
    // is served in one call. Each consumes its message from the front of the buffer, so indexes
    // start at 0 again.
    void socksStep_(QTcpSocket *client, Session &s)
    {
        const auto byte = [&](qsizetype i) { return quint8(s.in.at(i)); };
        if (s.step == 0) {
            if (s.in.size() < 2 || s.in.size() < 2 + byte(1))
                return;
            const QByteArray methods = s.in.mid(2, byte(1));
            s.in.remove(0, 2 + byte(1));
            // Method 0 is no authentication, 2 is user name and password. The client must offer
            // the wanted one, or it gets 0xff and is closed.
            const char wanted = options_.user.isEmpty() ? '\x00' : '\x02';
            if (!methods.contains(wanted)) {
                ++credentialRefusals;
                closeWith_(client, QByteArray("\x05\xff", 2));
                return;
            }
            client->write(QByteArray("\x05", 1) + wanted);
            s.step = wanted == '\x02' ? 1 : 2;
        }
        if (s.step == 1) {
            // The tests must stay in this order: the password's length byte can be read only once
            // the user name is known to be in. User "abc" with password "pw" needs 3 + 3 + 2 = 8
            // bytes.
            if (s.in.size() < 2 || s.in.size() < 3 + byte(1) || s.in.size() < 3 + byte(1) + byte(2 + byte(1)))
                return;
            // Lengths are copied before the buffer is cut, since byte() reads its current content.
            const qsizetype userLength = byte(1);
            const QByteArray user = s.in.mid(2, userLength);
            const QByteArray password = s.in.mid(3 + userLength, byte(2 + userLength));
            s.in.remove(0, 3 + userLength + password.size());
            if (user != options_.user.toUtf8() || password != options_.password.toUtf8()) {
                ++credentialRefusals;
                closeWith_(client, QByteArray("\x01\x01", 2));
                return;
            }
            client->write(QByteArray("\x01\x00", 2));
            s.step = 2;
        }
        if (s.step == 2) {
            // Five bytes reach the address type at index 3 and, for a name, its length at index 4.
            if (s.in.size() < 5)
                return;
            const quint8 type = byte(3);
            // A name carries its own length byte: "localhost" takes 1 + 9 = 10, so the whole
            // request is 4 + 10 + 2 = 16 bytes.
            const qsizetype addressLength = type == 1 ? 4 : type == 4 ? 16 : 1 + byte(4);
            if (s.in.size() < 4 + addressLength + 2)
                return;
            QString host;
            if (type == 3)
                host = QString::fromUtf8(s.in.mid(5, byte(4)));
            else if (type == 1)
                host = QHostAddress(qFromBigEndian<quint32>(s.in.constData() + 4)).toString();
            else
                host = QHostAddress(reinterpret_cast<const quint8 *>(s.in.constData() + 4)).toString();
            // The port is big-endian: 0x11 0x4f gives 17 * 256 + 79 = 4431.
            const quint16 port = quint16(byte(4 + addressLength) << 8 | byte(5 + addressLength));
            s.in.remove(0, 4 + addressLength + 2);
            requests << QStringLiteral("socks5 %1 %2:%3")
                            .arg(type == 3 ? QStringLiteral("name") : QStringLiteral("address"), host)
                            .arg(port);
            // Reply codes: 0 succeeded, 2 not allowed by the rule set, 5 refused.
            const auto reply = [](char code) {
                // The bound address and port are sent as zeros in IPv4 form. The explicit lengths
                // keep the zero bytes, which would otherwise end the string.
                return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
            };
            if (options_.refuse) {
                closeWith_(client, reply('\x02'));
                return;
            }
            tunnel_(client, host, port, reply('\x00'), reply('\x05'), {});
        }
    }

    Options options_;
    QTcpServer server_;
    QHash<QTcpSocket *, Session> sessions_;
};

} // namespace vesk::testing
