#pragma once
// The body of a streamed answer, piece by piece as the transport delivers it.
//
// Delivery starts on the next turn of the event loop after the stream was
// handed out, so a subscriber that connects right after receiving it misses
// nothing. After finished() or failed() nothing more is emitted; after
// cancel() (or destruction) nothing at all.

#include "platform/http/http_types.h"

#include <QObject>

#include <exception>
#include <memory>

namespace vesk {

class HttpExchange;

class HttpByteStream : public QObject {
    Q_OBJECT
public:
    explicit HttpByteStream(std::unique_ptr<HttpExchange> exchange, QObject *parent = nullptr);
    ~HttpByteStream() override;

    // Status, URL and headers of the answer (the body is not kept here).
    const HttpResponse &head() const { return head_; }
    bool isActive() const;

    // Stops the transfer; no signal follows.
    void cancel();

Q_SIGNALS:
    void received(const QByteArray &piece);
    void finished();
    // TimeoutError (Receive) for a gap longer than the receive time-out,
    // NetworkError for a broken transfer, FormatError past the size cap.
    void failed(const std::exception_ptr &error);

private:
    std::unique_ptr<HttpExchange> exchange_;
    HttpResponse head_;
};

} // namespace vesk
