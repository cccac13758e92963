#pragma once
// What HttpExchange needs from whatever carries one request: the moment the
// request has gone out, the head of the answer, the body bytes as they come,
// and how it ended. Internal to vesk_http.
//
// Two carry requests: the network manager (whole answers) and our own
// HTTP/1.1 connection (streamed answers, whose framing must be checked
// strictly: the manager takes a broken chunk line for the clean end).

#include "platform/http/http_types.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace vesk {

class HttpTransport : public QObject {
    Q_OBJECT
public:
    // How a transfer went wrong, as far as the transport can tell.
    enum class Fault {
        None,
        // The connection failed or the answer's framing broke: wins over any
        // status seen before, which belongs to an answer that never came whole.
        Broken,
        // The answer arrived in a form we never asked for or will not hold
        // (compressed, a head past its bounds).
        Refused,
        // Reported by the transport only once the status was known; the status
        // rule comes first.
        AfterStatus,
        // The proxy refused, wants credentials, or could not be reached or used.
        Proxy,
    };

    using QObject::QObject;
    ~HttpTransport() override;

    // Called once the owner listens to the signals.
    virtual void start() = 0;
    virtual QUrl url() const = 0;
    // 0 until the final head is in.
    virtual int status() const = 0;
    // Names as received.
    virtual HttpHeaders headers() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray readAll() = 0;
    virtual bool isFinished() const = 0;
    // Stops the transfer; emits finished() before returning unless it had
    // finished already.
    virtual void abort() = 0;
    virtual Fault fault() const = 0;
    // Part of a sentence: "Connection refused", "the connection closed before
    // the last chunk". Never carries bytes of the answer.
    virtual QString faultText() const = 0;

Q_SIGNALS:
    // Everything up to the request's last byte went out (may repeat).
    void requestSent();
    void headReceived();
    void readyRead();
    void finished();
};

// Deletes from the event loop: the owner may let go inside a signal of the
// transport itself.
struct LaterDeleter {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
using HttpTransportPtr = std::unique_ptr<HttpTransport, LaterDeleter>;

} // namespace vesk
