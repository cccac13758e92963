#pragma once
// Cuts the reply text into update objects at the separator "###data_split###".
//
// One fixer serves one reply: its unfinished remainder starts empty with each
// request, so a reply that broke off mid-object cannot spoil the next one.
//
//  - A piece followed by a separator is decoded when it begins with "{" and
//    ends with "}"; if it is not a JSON object it is logged
//    ("VeskJsonFixer failed to decode message JSON: <piece>") and dropped.
//    Any other non-empty piece is logged the same way and dropped.
//  - The piece at the end of the bytes seen so far is passed on at once when
//    it is a whole object; otherwise (including a piece cut right after an
//    inner "}", which looks whole but is not) it is kept until more arrives.
//  - Every byte is scanned once: the search for the separator resumes where
//    it stopped, and a small brace/string tracker follows the open piece so
//    that "is it whole yet?" never re-reads it. Only the open piece is kept.
//  - A piece longer than kMaxPiece, whole or still open, fails with
//    FormatError instead of growing without bound.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesk {

class VeskJsonFixer {
public:
    static constexpr std::string_view kSeparator = "###data_split###";
    static constexpr std::size_t kMaxPiece = 8u * 1024u * 1024u;

    // Decodes one piece that begins with "{" and ends with "}" and passes it
    // on; false when the piece is not a JSON object (nothing passed on). It
    // may throw to stop the reply (an object of the wrong shape).
    using OnMessage = std::function<bool(std::string_view piece)>;

    explicit VeskJsonFixer(OnMessage onMessage, std::size_t maxPiece = kMaxPiece);

    // Takes the next bytes (valid UTF-8, possibly cut inside a letter) and
    // calls onMessage for each whole object, in order. An exception thrown
    // by onMessage, or the FormatError of an over-long piece, leaves the
    // fixer unusable: the reply is over.
    void decode(std::string_view chunk);

    // The reply has ended. A leftover that is not an object is logged and
    // dropped; one that began an object and never closed fails with
    // FormatError, since that part of the reply would otherwise vanish.
    void finish();

    // The open piece carried to the next chunk.
    std::string_view remainder() const
    {
        return pieceStart_ < buffer_.size() ? std::string_view(buffer_).substr(pieceStart_) : std::string_view();
    }

    // Bytes copied into or within the carry buffer so far. The decoder's
    // tests and benchmarks hold this to a small multiple of the reply size.
    std::uint64_t bytesCopied() const { return bytesCopied_; }

private:
    void split_(std::string_view text, std::size_t searchFrom);
    void openTail_(std::string_view text);
    void compact_();
    void piece_(std::string_view piece);
    void sinkMessage_(std::string_view piece);
    void track_(std::string_view piece);
    void startPiece_();
    static void logDropped_(std::string_view piece);
    [[noreturn]] void tooLong_() const;

    OnMessage onMessage_;
    std::size_t maxPiece_;
    // Carried bytes: buffer_[pieceStart_..] is the open piece.
    std::string buffer_;
    std::size_t pieceStart_ = 0;
    std::uint64_t bytesCopied_ = 0;

    // Brace tracker over the open piece; trackedLen_ bytes of it seen so far.
    std::size_t trackedLen_ = 0;
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool opensObject_ = false;
    int closings_ = 0;           // times the outermost value closed
    std::size_t closedAt_ = 0;   // offset in the piece of the last such "}"
};

} // namespace vesk
