#pragma once
// Cuts the reply text into update objects at the separator "###data_split###".
//
// One fixer serves one reply: its unfinished remainder starts empty with each
// request, so a reply that broke off mid-object cannot spoil the next one.
//
// The text is read as one byte sequence, never as the chunks the transport
// happened to deliver, so the same bytes give the same updates, the same log
// lines and the same error however they were cut:
//  - A piece (the text between two separators) may have white space around
//    its object. The object is passed on the moment its final "}" arrives, as
//    a small brace/string tracker sees it close (an inner "}" never looks
//    final), without waiting for the separator.
//  - Whatever follows the object inside the same piece (junk, a second
//    object) is logged ("VeskJsonFixer failed to decode message JSON: ...")
//    and dropped when the separator comes; so is a piece that does not begin
//    with "{", and an object that is not valid JSON.
//  - The size cap counts the object's own bytes (or the dropped text's),
//    never white space before it or a separator that has only begun.
//  - A reply that carried something but not one readable update object is a
//    FormatError at its end (an HTML page, "[1,2,3]"): it must not pass for
//    an empty answer. A body of nothing but white space and separators is an
//    empty reply.
//
// Each byte is looked at once; whole objects inside one chunk are passed on
// in place, and only an object still open at the end of a chunk is copied.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesk {

class VeskJsonFixer {
public:
    static constexpr std::string_view kSeparator = "###data_split###";
    static constexpr std::size_t kMaxPiece = 8u * 1024u * 1024u;

    // Decodes one piece that begins with "{" and ends with its matching "}"
    // and passes it on; false when it is not a JSON object (nothing passed
    // on). It may throw to stop the reply (an object of the wrong shape).
    using OnMessage = std::function<bool(std::string_view piece)>;

    explicit VeskJsonFixer(OnMessage onMessage, std::size_t maxPiece = kMaxPiece);

    // Takes the next bytes (valid UTF-8, possibly cut inside a letter) and
    // calls onMessage for each whole object, in order. An exception thrown
    // by onMessage, or the FormatError of an over-long piece, leaves the
    // fixer unusable: the reply is over.
    void decode(std::string_view chunk);

    // The reply has ended. Throws FormatError when it ended inside an object
    // or held no readable update object at all; a leftover that is not an
    // object is logged and dropped.
    void finish();

    // The open object carried to the next chunk.
    std::string_view remainder() const { return carried_ ? std::string_view(carry_) : std::string_view(); }

    // Bytes copied into the carry buffers so far. The decoder's tests and
    // benchmarks hold this to a small multiple of the reply size.
    std::uint64_t bytesCopied() const { return bytesCopied_; }

private:
    enum class Phase { lead, object, trailing, other };

    void pieceByte_(char c, std::size_t index);
    void separatorByte_(char c, std::size_t index);
    void release_(std::size_t count);
    void closeObject_();
    void endPiece_();
    void junkByte_(char c);
    std::string_view objectText_() const;
    void logDropped_(std::string_view text, std::size_t size) const;
    [[noreturn]] void tooLong_() const;

    OnMessage onMessage_;
    std::size_t maxPiece_;
    std::uint64_t bytesCopied_ = 0;

    Phase phase_ = Phase::lead;
    std::size_t matched_ = 0; // separator bytes matched but not yet known to be one

    // The open object: in the current chunk from objectStart_, or (once a
    // chunk ended inside it) in carry_.
    std::string_view chunk_;
    std::size_t objectStart_ = 0;
    std::size_t objectSize_ = 0;
    bool carried_ = false;
    std::string carry_;
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;

    // Text that is dropped (kept only as far as the log line shows it).
    std::string junk_;
    std::size_t junkSize_ = 0;

    bool sawContent_ = false;
    bool sawObject_ = false;
};

} // namespace vesk
