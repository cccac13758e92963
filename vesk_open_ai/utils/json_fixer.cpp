#include "vesk_open_ai/utils/json_fixer.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"

#include <algorithm>
#include <cstring>

namespace vesk {
namespace {

constexpr std::size_t kMaxLoggedPiece = 4096;

// Tiny chunks are common (a transport may hand over a few bytes at a time);
// a plain loop beats a library call there.
bool hasHash(std::string_view chunk)
{
    if (chunk.size() >= 32)
        return std::memchr(chunk.data(), '#', chunk.size()) != nullptr;
    for (char c : chunk) {
        if (c == '#')
            return true;
    }
    return false;
}

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

} // namespace

VeskJsonFixer::VeskJsonFixer(OnMessage onMessage, std::size_t maxPiece)
    : onMessage_(std::move(onMessage)), maxPiece_(maxPiece)
{
}

void VeskJsonFixer::logDropped_(std::string_view piece)
{
    QString text = QString::fromUtf8(piece.data(), qsizetype(std::min(piece.size(), kMaxLoggedPiece)));
    if (piece.size() > kMaxLoggedPiece)
        text += QStringLiteral("... (%1 bytes)").arg(piece.size());
    qCWarning(vesk::log::chat).noquote() << QStringLiteral("VeskJsonFixer failed to decode message JSON: ") + text;
}

void VeskJsonFixer::startPiece_()
{
    trackedLen_ = 0;
    depth_ = 0;
    inString_ = false;
    escaped_ = false;
    opensObject_ = false;
    closings_ = 0;
    closedAt_ = 0;
}

void VeskJsonFixer::track_(std::string_view piece)
{
    if (trackedLen_ == 0 && !piece.empty())
        opensObject_ = piece.front() == '{';
    if (!opensObject_ || closings_ > 1) {
        trackedLen_ = piece.size();
        return;
    }
    for (std::size_t i = trackedLen_; i < piece.size(); ++i) {
        const char c = piece[i];
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
        } else if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (c == '}' || c == ']') {
            if (--depth_ == 0) {
                ++closings_;
                closedAt_ = i;
            }
        }
    }
    trackedLen_ = piece.size();
}

void VeskJsonFixer::sinkMessage_(std::string_view piece)
{
    if (!onMessage_(piece))
        logDropped_(piece);
}

void VeskJsonFixer::piece_(std::string_view piece)
{
    if (piece.empty())
        return;
    if (piece.front() == '{' && piece.back() == '}')
        sinkMessage_(piece);
    else if (!isBlank(piece))
        logDropped_(piece);
}

void VeskJsonFixer::split_(std::string_view text, std::size_t searchFrom)
{
    searchFrom = std::max(searchFrom, pieceStart_);
    for (std::size_t at; (at = text.find(kSeparator, searchFrom)) != std::string_view::npos;) {
        const std::string_view piece = text.substr(pieceStart_, at - pieceStart_);
        if (piece.size() > maxPiece_)
            tooLong_();
        pieceStart_ = at + kSeparator.size();
        searchFrom = pieceStart_;
        startPiece_();
        piece_(piece);
    }
}

void VeskJsonFixer::openTail_(std::string_view text)
{
    const std::string_view open = text.substr(pieceStart_);
    if (open.size() > maxPiece_)
        tooLong_();
    track_(open);
    if (opensObject_ && closings_ == 1 && closedAt_ + 1 == open.size()) {
        // Whole at the end of what has arrived: pass it on now rather than
        // when the separator comes. A piece cut just after an inner "}" is
        // still open here (its depth is not back to zero), so it waits.
        const std::size_t end = text.size();
        if (onMessage_(open)) {
            pieceStart_ = end;
            startPiece_();
        }
    }
}

void VeskJsonFixer::tooLong_() const
{
    // The same limit whether the piece came whole or in parts, so the
    // outcome does not depend on how the transport cut the reply.
    throw FormatError(QStringLiteral("The reply holds an update object of more than %1 MiB; stopped reading it")
                          .arg(maxPiece_ / (1024 * 1024)));
}

void VeskJsonFixer::decode(std::string_view chunk)
{
    if (chunk.empty())
        return;
    if (pieceStart_ < buffer_.size()) {
        // A piece is open. Every separator ends with "#": a chunk without one
        // cannot close the piece, so it is only carried and followed.
        const std::size_t oldSize = buffer_.size();
        if (!hasHash(chunk)) {
            buffer_.append(chunk);
            bytesCopied_ += chunk.size();
            openTail_(buffer_);
            if (pieceStart_ == buffer_.size()) {
                buffer_.clear();
                pieceStart_ = 0;
            }
            return;
        }
        // Otherwise carry over only as much of the chunk as it takes to
        // close the piece (up to and including the first separator), so that
        // large chunks are split in place rather than copied.
        const std::string_view carried = std::string_view(buffer_).substr(pieceStart_);
        std::size_t take = chunk.size();
        // A separator begun at the end of the carried bytes ends earliest.
        const std::size_t longest = std::min(kSeparator.size() - 1, carried.size());
        const std::size_t shortest = chunk.size() >= kSeparator.size() ? 1 : kSeparator.size() - chunk.size();
        for (std::size_t k = longest; k >= shortest && k >= 1; --k) {
            const std::string_view rest = kSeparator.substr(k);
            if (carried.ends_with(kSeparator.substr(0, k)) && chunk.starts_with(rest)) {
                take = rest.size();
                break;
            }
        }
        if (take == chunk.size()) {
            const std::size_t at = chunk.find(kSeparator);
            if (at != std::string_view::npos)
                take = at + kSeparator.size();
        }
        buffer_.append(chunk.substr(0, take));
        bytesCopied_ += take;
        const std::size_t overlap = kSeparator.size() - 1;
        split_(buffer_, oldSize >= overlap ? oldSize - overlap : 0);
        openTail_(buffer_);
        compact_();
        if (take == chunk.size())
            return;
        chunk.remove_prefix(take);
    }
    // Nothing carried: split straight from the chunk and keep only its tail.
    buffer_.clear();
    pieceStart_ = 0;
    split_(chunk, 0);
    openTail_(chunk);
    const std::string_view tail = chunk.substr(std::min(pieceStart_, chunk.size()));
    buffer_.assign(tail);
    bytesCopied_ += tail.size();
    pieceStart_ = 0;
}

void VeskJsonFixer::compact_()
{
    const std::size_t open = buffer_.size() - pieceStart_;
    if (open == 0) {
        buffer_.clear();
        pieceStart_ = 0;
    } else if (pieceStart_ >= open) {
        // Drop the consumed front once it outweighs what is kept, so each
        // byte is moved at most a bounded number of times.
        buffer_.erase(0, pieceStart_);
        bytesCopied_ += open;
        pieceStart_ = 0;
    }
}

void VeskJsonFixer::finish()
{
    const std::string_view open = remainder();
    if (open.empty() || isBlank(open)) {
        buffer_.clear();
        pieceStart_ = 0;
        return;
    }
    const bool unclosed = opensObject_ && closings_ == 0;
    const std::size_t size = open.size();
    if (unclosed) {
        buffer_.clear();
        pieceStart_ = 0;
        startPiece_();
        throw FormatError(
            QStringLiteral("The reply ended inside an update object (%1 bytes never closed)").arg(size));
    }
    logDropped_(open);
    buffer_.clear();
    pieceStart_ = 0;
    startPiece_();
}

} // namespace vesk
