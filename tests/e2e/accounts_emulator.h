#pragma once
// The Firebase Auth emulator from an accounts e2e test: its address, its
// test-only admin calls (clear accounts, the oob codes it "sent") and a few
// client calls to stage accounts, plus a TCP relay that can stand in front
// of the devserver's token endpoint and be switched on and off.

#include "tests/unit/accounts_await.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

namespace vesk::testing::emulator {

inline QString host() { return qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"); }
inline const char *kProject = "demo-vesk";

struct Reply {
    int status = 0;
    QJsonObject json;
};

inline QCoro::Task<Reply> send(QByteArray verb, QString path, QByteArray body, bool admin)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("http://") + host() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The emulator's admin calls take the bearer token "owner".
    if (admin)
        request.setRawHeader("Authorization", "Bearer owner");
    request.setTransferTimeout(20000);
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, verb, body));
    co_await reply.get();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.json = QJsonDocument::fromJson(reply->readAll()).object();
    co_return out;
}

inline Reply call(const char *verb, const QString &path, const QJsonObject &body = {}, bool admin = false)
{
    return await(send(QByteArray(verb), path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(), admin));
}

inline QString clientPath(const char *method)
{
    return QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:%1?key=fake-api-key").arg(QLatin1String(method));
}

inline void clearAccounts()
{
    call("DELETE", QStringLiteral("/emulator/v1/projects/%1/accounts").arg(QLatin1String(kProject)), {}, true);
}

inline QString uniqueEmail(const char *what)
{
    return QStringLiteral("%1-%2@example.test").arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// An account made directly at the emulator; verified when asked.
inline void createAccount(const QString &email, const QString &password, bool verified)
{
    const Reply made = call("POST", clientPath("signUp"),
                            {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
                             {QStringLiteral("returnSecureToken"), true}});
    if (!verified)
        return;
    call("POST", QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:update").arg(QLatin1String(kProject)),
         {{QStringLiteral("localId"), made.json.value(QStringLiteral("localId")).toString()},
          {QStringLiteral("emailVerified"), true}},
         true);
}

struct OobCode {
    QString email, requestType, oobCode, oobLink;
};

inline QList<OobCode> oobCodes(const QString &email)
{
    const Reply r = call("GET", QStringLiteral("/emulator/v1/projects/%1/oobCodes").arg(QLatin1String(kProject)));
    QList<OobCode> out;
    for (const QJsonValue &v : r.json.value(QStringLiteral("oobCodes")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("email")).toString() == email)
            out.append({email, o.value(QStringLiteral("requestType")).toString(), o.value(QStringLiteral("oobCode")).toString(),
                        o.value(QStringLiteral("oobLink")).toString()});
    }
    return out;
}

// Confirms the address the way the link in the e-mail would.
inline int applyOob(const QString &oobCode)
{
    return call("POST", clientPath("update"), {{QStringLiteral("oobCode"), oobCode}}).status;
}

// Relays every connection on its own port to target; off until listen().
class TcpRelay : public QObject {
public:
    TcpRelay(quint16 targetPort) : targetPort_(targetPort)
    {
        // A port that is free now, kept for when the relay comes on.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    quint16 port() const { return port_; }
    bool listen() { return server_.listen(QHostAddress::LocalHost, port_); }

private:
    void accept()
    {
        while (QTcpSocket *in = server_.nextPendingConnection()) {
            auto *out = new QTcpSocket(in);
            out->connectToHost(QHostAddress::LocalHost, targetPort_);
            QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
        }
    }

    QTcpServer server_;
    quint16 targetPort_;
    quint16 port_ = 0;
};

} // namespace vesk::testing::emulator
