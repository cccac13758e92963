/*
 * Listens on a loopback port, gathers the bytes that come in on a connection until they form a
 * whole request, stores that request, then sends the fixed answer and closes. Reading runs from
 * socket signals, so the test must keep a Qt event loop turning for an exchange to happen. Each
 * complete request is recorded before its answer is written, so a client that has the answer can
 * count on finding its request in the list.
 */
#pragma once
// A one-answer HTTP server on loopback for tests of a client's exchange: it
// records the request it got and answers with a canned status and body.

#include "tests/support/received_request.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace vesk::testing {

class HttpStub : public QObject {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    HttpStub(int status, QByteArray body, QByteArray contentType = "application/json")
        : status_(status), body_(std::move(body)), contentType_(std::move(contentType))
    {
        // Port 0 lets the system pick a free port; port() tells which.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QByteArray url(const char *path) const { return "http://127.0.0.1:" + QByteArray::number(port()) + path; }
    const QList<Request> &requests() const { return requests_; }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = pending_[socket];
        // A request may arrive in several pieces, so bytes pile up per socket until
        // completeRequest() accepts them.
        buffer += socket->readAll();
        const std::optional<ReceivedRequest> request = completeRequest(buffer);
        if (!request)
            return;
        requests_.append({request->head, request->body});
        pending_.remove(socket);
        socket->write("HTTP/1.1 " + QByteArray::number(status_) + " X\r\nContent-Type: " + contentType_ +
                      "\r\nContent-Length: " + QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                      body_);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    int status_;
    QByteArray body_;
    QByteArray contentType_;
    QList<Request> requests_;
    QHash<QTcpSocket *, QByteArray> pending_;
};

} // namespace vesk::testing
