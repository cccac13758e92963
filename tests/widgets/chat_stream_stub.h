#pragma once
// A chat endpoint on loopback that the test drives by hand: it records each
// request, then answers only when told to, piece by piece, so a test can
// look at the screen between two pieces of a reply.

#include "tests/support/received_request.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

namespace vesk::testing {

class ChatStreamStub : public QObject {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
        nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body.toStdString()); }
    };

    static constexpr const char *kSeparator = "###data_split###";

    ChatStreamStub()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    const QList<Request> &requests() const { return requests_; }
    // Whether the connection of the latest request is still open.
    bool isOpen() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

    // A 2xx head for a chunked body; pieces follow with piece().
    void head(int status = 200)
    {
        write("HTTP/1.1 " + QByteArray::number(status) +
              " OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    }
    void piece(const QByteArray &bytes) { write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n"); }
    // One update object followed by the separator.
    void update(const char *mode, const QString &content)
    {
        nlohmann::ordered_json object = {
            {"message", {{"role", "assistant"}, {"content", content.toStdString()}, {"type", "ok"}}}, {"mode", mode}};
        piece(QByteArray::fromStdString(object.dump()) + kSeparator);
    }
    // The body's proper end.
    void end()
    {
        write("0\r\n\r\n");
        close();
    }
    // The connection goes in the middle of the body.
    void drop()
    {
        if (socket_)
            socket_->abort();
    }
    // A whole answer outside 2xx.
    void status(int code, const QByteArray &body)
    {
        write("HTTP/1.1 " + QByteArray::number(code) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        close();
    }

private:
    void write(const QByteArray &bytes)
    {
        if (socket_)
            socket_->write(bytes);
    }
    void close()
    {
        if (socket_)
            socket_->disconnectFromHost();
    }
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = pending_[socket];
        buffer += socket->readAll();
        const std::optional<ReceivedRequest> request = completeRequest(buffer);
        if (!request)
            return;
        requests_.append({request->head, request->body});
        pending_.remove(socket);
        socket_ = socket;
    }

    QTcpServer server_;
    QList<Request> requests_;
    QHash<QTcpSocket *, QByteArray> pending_;
    QPointer<QTcpSocket> socket_;
};

} // namespace vesk::testing
