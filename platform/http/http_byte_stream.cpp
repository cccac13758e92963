/*
 * Turns an exchange's callbacks into Qt signals; the constructor copies the head, then starts
 * streaming.
 */
#include "platform/http/http_byte_stream.h"

#include "platform/http/http_exchange.h"

namespace vesk {

// The head is read through exchange_, as the parameter is already moved from.
HttpByteStream::HttpByteStream(std::unique_ptr<HttpExchange> exchange, QObject *parent)
    : QObject(parent), exchange_(std::move(exchange)), head_(exchange_->result())
{
    exchange_->startStreaming(HttpExchange::Sink{
        [this](const QByteArray &piece) { Q_EMIT received(piece); },
        [this] { Q_EMIT finished(); },
        [this](std::exception_ptr error) { Q_EMIT failed(error); },
    });
}

// The callbacks hold this object's address, so the exchange is cancelled first.
HttpByteStream::~HttpByteStream() { cancel(); }

bool HttpByteStream::isActive() const { return exchange_ && exchange_->isActive(); }

void HttpByteStream::cancel()
{
    if (exchange_)
        exchange_->cancel();
}

} // namespace vesk
