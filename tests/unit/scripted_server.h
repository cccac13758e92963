#pragma once
// Small HTTP servers on loopback whose answers are written out step by step,
// byte for byte, with delays: for the faults a real server would only show
// by accident (trickles, stalls, cut transfers, redirects, huge or deeply
// nested answers).

#include "platform/http/http_client.h"
#include "tests/support/received_request.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

namespace vesk {

// One scripted answer per connection: after the whole request has arrived,
// each step waits its delay and writes its bytes (or closes).
class ScriptedServer : public QObject {
public:
    struct Step {
        int delayMs = 0;
        QByteArray bytes;
        bool close = false;
    };
    enum class Mode { Answer, NeverAnswer, NeverRead };

    explicit ScriptedServer(std::vector<Step> script, Mode mode = Mode::Answer)
        : script_(std::move(script)), mode_(mode)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                sockets_ << socket;
                ++connections;
                if (mode_ == Mode::NeverRead)
                    continue;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData_(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
            }
        });
    }
    QString url(const char *scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server_.serverPort());
    }

    quint16 port() const { return server_.serverPort(); }
    int connections = 0;
    QList<QByteArray> requests;
    int disconnects = 0;
    int stepsWritten = 0;

private:
    void onData_(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        if (!testing::completeRequest(buffer))
            return;
        requests << buffer;
        buffer.clear();
        if (mode_ == Mode::NeverAnswer)
            return;
        int at = 0;
        QPointer<QTcpSocket> guarded(socket);
        for (const Step &step : script_) {
            at += step.delayMs;
            QTimer::singleShot(at, this, [this, guarded, step] {
                if (!guarded)
                    return;
                ++stepsWritten;
                if (step.close) {
                    guarded->disconnectFromHost();
                    return;
                }
                guarded->write(step.bytes);
                guarded->flush();
            });
        }
    }

    QTcpServer server_;
    std::vector<Step> script_;
    Mode mode_;
    QList<QTcpSocket *> sockets_;
    QHash<QTcpSocket *, QByteArray> buffers_;
};

inline QByteArray answer(int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

inline const QByteArray kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

inline QByteArray chunk(const QByteArray &data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

inline HttpClient::Options shortTimeouts(int connectS, int receiveS)
{
    HttpClient::Options o;
    o.connectTimeoutS = connectS;
    o.receiveTimeoutS = receiveS;
    return o;
}

} // namespace vesk
