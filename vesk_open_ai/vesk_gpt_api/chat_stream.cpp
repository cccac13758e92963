/*
 * Runs a transfer's bytes through the decoder and emits the results as signals. Each block is
 * decoded into a local list first and emitted afterwards, and a decoding error waits until the
 * updates found before it are out. The handlers do nothing once active_ is false, and it is
 * cleared before the closing signal, so a stream ends only once.
 */
#include "vesk_open_ai/vesk_gpt_api/chat_stream.h"

#include "platform/http/http_byte_stream.h"

#include <QPointer>

namespace vesk {

VeskChatStream::VeskChatStream(std::unique_ptr<HttpByteStream> bytes, QObject *parent)
    : QObject(parent), bytes_(std::move(bytes))
{
    connect(bytes_.get(), &HttpByteStream::received, this, &VeskChatStream::onBytes_);
    connect(bytes_.get(), &HttpByteStream::finished, this, &VeskChatStream::onEnd_);
    connect(bytes_.get(), &HttpByteStream::failed, this, &VeskChatStream::fail_);
}

VeskChatStream::~VeskChatStream() { cancel(); }

void VeskChatStream::cancel()
{
    active_ = false;
    if (bytes_) {
        // Disconnect first, so that nothing the transfer emits while being cancelled comes back
        // here.
        disconnect(bytes_.get(), nullptr, this, nullptr);
        bytes_->cancel();
    }
}

bool VeskChatStream::emitAll_(std::vector<VeskSdkChatUpdate> &updates)
{
    // Turns null when a slot deletes this object; it must be tested before active_, which would be
    // freed memory by then.
    QPointer<VeskChatStream> self(this);
    for (const auto &u : updates) {
        Q_EMIT update(u);
        // The subscriber may cancel, or delete us, from its slot.
        if (!self || !active_)
            return false;
    }
    return true;
}

void VeskChatStream::onBytes_(const QByteArray &block)
{
    if (!active_)
        return;
    std::vector<VeskSdkChatUpdate> updates;
    std::exception_ptr failure;
    try {
        decoder_.feed(std::string_view(block.constData(), std::size_t(block.size())), updates);
    } catch (...) {
        failure = std::current_exception();
    }
    // After false this object may be gone, so no member may be touched.
    if (!emitAll_(updates))
        return;
    if (failure)
        fail_(failure);
}

void VeskChatStream::onEnd_()
{
    if (!active_)
        return;
    std::vector<VeskSdkChatUpdate> updates;
    std::exception_ptr failure;
    try {
        decoder_.finish(updates);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!emitAll_(updates))
        return;
    if (failure) {
        fail_(failure);
        return;
    }
    active_ = false;
    Q_EMIT done();
}

void VeskChatStream::fail_(std::exception_ptr error)
{
    if (!active_)
        return;
    cancel();
    // The parameter hides the signal of the same name, hence this->. The emit stays last because a
    // slot may delete the stream.
    Q_EMIT this->error(error);
}

} // namespace vesk
