#include "vesk_open_ai/utils/json_fixer.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"

#include <algorithm>
#include <cstring>

namespace vesk {
namespace {

constexpr std::size_t kMaxLoggedPiece = 4096;

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// For each count of matched separator bytes, how many of them still match
// after one more byte fails (the separator begins and ends with "###").
constexpr std::array<std::size_t, VeskJsonFixer::kSeparator.size()> fallbacks()
{
    constexpr std::string_view s = VeskJsonFixer::kSeparator;
    std::array<std::size_t, s.size()> f{};
    for (std::size_t i = 1, k = 0; i < s.size(); ++i) {
        while (k > 0 && s[i] != s[k])
            k = f[k - 1];
        if (s[i] == s[k])
            ++k;
        f[i] = k;
    }
    return f;
}
constexpr auto kFallback = fallbacks();

} // namespace

VeskJsonFixer::VeskJsonFixer(OnMessage onMessage, std::size_t maxPiece)
    : onMessage_(std::move(onMessage)), maxPiece_(maxPiece)
{
}

void VeskJsonFixer::logDropped_(std::string_view text, std::size_t size) const
{
    // The reply's own words go only where a developer chasing a fault asks
    // for them; everyone else learns how much was dropped.
    if (vesk::log::chatContent().isDebugEnabled()) {
        QString line = QString::fromUtf8(text.data(), qsizetype(std::min(text.size(), kMaxLoggedPiece)));
        if (size > kMaxLoggedPiece)
            line += QStringLiteral("... (%1 bytes)").arg(size);
        qCDebug(vesk::log::chatContent).noquote() << QStringLiteral("VeskJsonFixer failed to decode message JSON: ") + line;
    }
    qCDebug(vesk::log::chat).noquote() << QStringLiteral("VeskJsonFixer failed to decode message JSON: %1 bytes dropped").arg(size);
}

void VeskJsonFixer::tooLong_() const
{
    constexpr std::size_t mib = 1024 * 1024;
    const QString size = maxPiece_ % mib == 0 ? QStringLiteral("%1 MiB").arg(maxPiece_ / mib)
                                              : QStringLiteral("%1 bytes").arg(maxPiece_);
    throw FormatError(QStringLiteral("The reply holds an update object of more than %1; stopped reading it").arg(size));
}

std::string_view VeskJsonFixer::objectText_() const
{
    return carried_ ? std::string_view(carry_) : chunk_.substr(objectStart_, objectSize_);
}

void VeskJsonFixer::junkByte_(char c)
{
    if (++junkSize_ > maxPiece_)
        tooLong_();
    if (junk_.size() < kMaxLoggedPiece) {
        junk_ += c;
        ++bytesCopied_;
    }
}

void VeskJsonFixer::closeObject_()
{
    // Set before passing it on: onMessage may throw and end the reply.
    phase_ = Phase::trailing;
    sawContent_ = true;
    const std::string_view text = objectText_();
    if (onMessage_(text))
        sawObject_ = true;
    else
        logDropped_(text, text.size());
    carried_ = false;
    carry_.clear();
    junk_.clear();
    junkSize_ = 0;
}

// One byte of a piece, known not to belong to a separator. index is its
// place in the current chunk (bytes of a separator that fell through are
// never "{", so an object always starts at a real index).
void VeskJsonFixer::pieceByte_(char c, std::size_t index)
{
    switch (phase_) {
    case Phase::lead:
        if (isBlank(c))
            return;
        sawContent_ = true;
        if (c == '{') {
            phase_ = Phase::object;
            objectStart_ = index;
            objectSize_ = 1;
            carried_ = false;
            depth_ = 1;
            inString_ = escaped_ = false;
            return;
        }
        phase_ = Phase::other;
        junkByte_(c);
        return;
    case Phase::object:
        if (++objectSize_ > maxPiece_)
            tooLong_();
        if (carried_) {
            carry_ += c;
            ++bytesCopied_;
        }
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
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            closeObject_();
        }
        return;
    case Phase::trailing:
        if (junkSize_ == 0 && isBlank(c))
            return;
        junkByte_(c);
        return;
    case Phase::other:
        junkByte_(c);
        return;
    }
}

// The first count bytes of the separator turned out not to be one.
void VeskJsonFixer::release_(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        pieceByte_(kSeparator[i], 0);
}

void VeskJsonFixer::separatorByte_(char c, std::size_t index)
{
    while (matched_ > 0 && kSeparator[matched_] != c) {
        const std::size_t keep = kFallback[matched_ - 1];
        const std::size_t drop = matched_ - keep;
        matched_ = keep;
        release_(drop);
    }
    if (kSeparator[matched_] == c) {
        if (++matched_ == kSeparator.size()) {
            matched_ = 0;
            endPiece_();
        }
        return;
    }
    pieceByte_(c, index);
}

void VeskJsonFixer::endPiece_()
{
    switch (phase_) {
    case Phase::lead:
        break;
    case Phase::object: {
        // Cut by a separator before it closed (a separator inside its text).
        const std::string_view text = objectText_();
        logDropped_(text, text.size());
        break;
    }
    case Phase::trailing:
    case Phase::other:
        if (junkSize_ > 0)
            logDropped_(junk_, junkSize_);
        break;
    }
    phase_ = Phase::lead;
    carried_ = false;
    carry_.clear();
    junk_.clear();
    junkSize_ = 0;
}

void VeskJsonFixer::decode(std::string_view chunk)
{
    chunk_ = chunk;
    const char *data = chunk.data();
    const std::size_t n = chunk.size();
    for (std::size_t i = 0; i < n;) {
        if (matched_ == 0 && phase_ == Phase::object) {
            // The bulk of a reply: an object's bytes inside this chunk. Only
            // quotes, backslashes, brackets and "#" need a closer look.
            const std::size_t start = i;
            while (i < n) {
                const char c = data[i];
                if (c == '"' || c == '\\' || c == '#' || c == '{' || c == '}' || c == '[' || c == ']')
                    break;
                ++i;
            }
            if (i > start) {
                if (carried_) {
                    carry_.append(data + start, i - start);
                    bytesCopied_ += i - start;
                }
                objectSize_ += i - start;
                if (objectSize_ > maxPiece_)
                    tooLong_();
                escaped_ = false; // a plain byte ends any escape
                continue;
            }
        }
        const char c = data[i];
        if (matched_ == 0 && c != '#')
            pieceByte_(c, i);
        else
            separatorByte_(c, i);
        ++i;
    }
    if (phase_ == Phase::object && !carried_) {
        carry_.assign(objectText_());
        bytesCopied_ += carry_.size();
        carried_ = true;
    }
    chunk_ = {};
}

void VeskJsonFixer::finish()
{
    // A separator that had only begun is ordinary text after all.
    const std::size_t pending = std::exchange(matched_, 0);
    release_(pending);
    const Phase phase = std::exchange(phase_, Phase::lead);
    const std::size_t open = objectSize_;
    if (phase == Phase::object) {
        carried_ = false;
        carry_.clear();
        throw FormatError(QStringLiteral("The reply ended inside an update object (%1 bytes never closed)").arg(open));
    }
    if ((phase == Phase::trailing || phase == Phase::other) && junkSize_ > 0)
        logDropped_(junk_, junkSize_);
    junk_.clear();
    junkSize_ = 0;
    if (sawContent_ && !sawObject_)
        throw FormatError(QStringLiteral("The reply holds no readable update object: it is not a chat reply"));
}

} // namespace vesk
