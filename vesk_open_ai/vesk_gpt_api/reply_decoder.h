#pragma once
// The whole decoding chain of one chat reply: bytes -> strict UTF-8 ->
// pieces between separators -> JSON objects -> chat updates. Made anew for
// every request, so nothing of one reply leaks into the next.

#include "vesk_open_ai/sdk/chat_update.h"
#include "vesk_open_ai/utils/json_fixer.h"
#include "vesk_open_ai/utils/utf8_validator.h"

#include <string_view>
#include <vector>

namespace vesk {

class VeskReplyDecoder {
public:
    explicit VeskReplyDecoder(std::size_t maxPiece = VeskJsonFixer::kMaxPiece);
    VeskReplyDecoder(const VeskReplyDecoder &) = delete;
    VeskReplyDecoder &operator=(const VeskReplyDecoder &) = delete;

    // Decodes the next block of bytes and appends its updates to out, in
    // order. On a fault it throws FormatError after out has received every
    // update that stands before the fault: malformed UTF-8, an update object
    // that does not read, an unfinished object past the size cap.
    void feed(std::string_view block, std::vector<VeskSdkChatUpdate> &out);

    // The reply has ended: throws FormatError when it ended inside a letter
    // or inside an object.
    void finish(std::vector<VeskSdkChatUpdate> &out);

    const VeskJsonFixer &fixer() const { return fixer_; }

private:
    std::vector<VeskSdkChatUpdate> *out_ = nullptr;
    Utf8Validator utf8_;
    VeskJsonFixer fixer_;
};

} // namespace vesk
