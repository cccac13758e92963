#pragma once
// A chat reply as it streams in: update() for each decoded update, then
// done() or error(). After done() or error() nothing more is emitted; after
// cancel() or destruction nothing at all, and the transfer stops. Delivery
// starts on the next turn of the event loop, so connect right after
// receiving the stream (before the next co_await).
//
// The first error ends the stream: a broken transfer (NetworkError), a gap
// longer than the receive time-out (TimeoutError), malformed UTF-8, an update
// object that does not read, or an object past the size cap (FormatError).

#include "vesk_open_ai/sdk/chat_update.h"
#include "vesk_open_ai/vesk_gpt_api/reply_decoder.h"

#include <QObject>

#include <exception>
#include <memory>

namespace vesk {

class HttpByteStream;

class VeskChatStream : public QObject {
    Q_OBJECT
public:
    explicit VeskChatStream(std::unique_ptr<HttpByteStream> bytes, QObject *parent = nullptr);
    ~VeskChatStream() override;

    void cancel();
    bool isActive() const { return active_; }

Q_SIGNALS:
    void update(const vesk::VeskSdkChatUpdate &update);
    void done();
    void error(const std::exception_ptr &error);

private:
    void onBytes_(const QByteArray &block);
    void onEnd_();
    void fail_(std::exception_ptr error);
    // Emits the decoded updates; false when the subscriber stopped us meanwhile.
    bool emitAll_(std::vector<VeskSdkChatUpdate> &updates);

    std::unique_ptr<HttpByteStream> bytes_;
    VeskReplyDecoder decoder_;
    bool active_ = true;
};

} // namespace vesk
