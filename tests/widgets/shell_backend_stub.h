#pragma once
// The back-end's service-record endpoint on loopback, for shell tests and the
// gallery: it answers over real HTTP, from a script of answers or a default
// one, and can hold requests open until the test releases them, so that a
// test sees what is shown while a request runs and which answer wins.

#include "tests/support/received_request.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>

namespace vesk::testing {

class ServiceRecordStub : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body = record();
        QByteArray contentType = "application/json";
    };
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    // A record the client reads.
    static QByteArray record()
    {
        return R"({"api_key":"key-1","balance":150.0,"rate":{"uid":"base","name":"Base","price":100.0,)"
               R"("currency":"RUB","duration":30,"models":{}},"created_at":"2030-01-01T00:00:00Z",)"
               R"("expire_at":"2030-02-01T00:00:00Z"})";
    }

    ServiceRecordStub()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_(socket); });
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    // Answers given in order, then `fallback` for every later request.
    std::deque<Answer> script;
    Answer fallback;
    // Requests wait for release() instead of being answered.
    bool holding = false;

    const QList<Request> &requests() const { return requests_; }
    int waiting() const { return int(held_.size()); }

    // Answers the held request `index` (in arrival order among those held).
    void release(int index, const Answer &answer)
    {
        QPointer<QTcpSocket> socket = held_.takeAt(index);
        if (socket)
            answer_(socket, answer);
    }

    void reset()
    {
        script.clear();
        fallback = Answer{};
        holding = false;
        requests_.clear();
        held_.clear();
    }

private:
    void read_(QTcpSocket *socket)
    {
        QByteArray &buffer = pending_[socket];
        buffer += socket->readAll();
        const std::optional<ReceivedRequest> request = completeRequest(buffer);
        if (!request)
            return;
        requests_.append({request->head, request->body});
        pending_.remove(socket);
        if (holding) {
            held_.append(socket);
            return;
        }
        Answer answer = fallback;
        if (!script.empty()) {
            answer = script.front();
            script.pop_front();
        }
        answer_(socket, answer);
    }

    static void answer_(QTcpSocket *socket, const Answer &answer)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: " + answer.contentType +
                      "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer.body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QList<Request> requests_;
    QList<QPointer<QTcpSocket>> held_;
    QHash<QTcpSocket *, QByteArray> pending_;
};

} // namespace vesk::testing
