/*
 * Passes each block through the UTF-8 check and then the fixer, whose callback turns a whole
 * object into an update. The callback writes through out_, so feed() and finish() point it at the
 * caller's list before the fixer runs.
 */
#include "vesk_open_ai/vesk_gpt_api/reply_decoder.h"

#include "platform/core/errors.h"

namespace vesk {

VeskReplyDecoder::VeskReplyDecoder(std::size_t maxPiece)
    : fixer_(
          [this](std::string_view piece) {
              std::optional<VeskSdkChatUpdate> update = VeskSdkChatUpdate::fromJsonText(piece);
              if (!update)
                  return false;
              out_->push_back(std::move(*update));
              return true;
          },
          maxPiece)
{
}

void VeskReplyDecoder::feed(std::string_view block, std::vector<VeskSdkChatUpdate> &out)
{
    out_ = &out;
    // Read before the check advances it: with 100 bytes accepted earlier and bad at 5, the error
    // names offset 105.
    const std::uint64_t before = utf8_.offset();
    const std::size_t bad = utf8_.feed(block);
    if (bad == Utf8Validator::npos) {
        fixer_.decode(block);
        return;
    }
    // Everything before the bad byte is still good text: pass it on first.
    fixer_.decode(block.substr(0, bad));
    throw FormatError(QStringLiteral("The reply is not valid UTF-8 (malformed byte at offset %1)").arg(before + bad));
}

void VeskReplyDecoder::finish(std::vector<VeskSdkChatUpdate> &out)
{
    out_ = &out;
    // Tested first, so a cut letter is reported as such and not as an unfinished object.
    if (!utf8_.atBoundary())
        throw FormatError(QStringLiteral("The reply is not valid UTF-8 (it ends inside a letter)"));
    fixer_.finish();
}

} // namespace vesk
