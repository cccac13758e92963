/*
 * Maps fault kinds to text names and back through one table, and keeps the armed faults in a list
 * behind a mutex. Arming appends, and taking searches from the front and counts the match down,
 * all under the lock, so two threads cannot spend the same use.
 */
#include "devserver/faults.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vesk::devserver {
namespace {

// A kind without a row here cannot be found by name and prints as "unknown".
constexpr std::array<std::pair<FaultKind, const char *>, 13> kNames = {{
    {FaultKind::DelayHeaders, "delay_headers"},
    {FaultKind::Stall, "stall"},
    {FaultKind::CutMidObject, "cut_mid_object"},
    {FaultKind::BadUtf8, "bad_utf8"},
    {FaultKind::NonJsonPiece, "non_json_piece"},
    {FaultKind::SplitAfterInnerBrace, "split_after_inner_brace"},
    {FaultKind::Status401, "status_401"},
    {FaultKind::Status500, "status_500"},
    {FaultKind::HugeReply, "huge_reply"},
    {FaultKind::HugeObject, "huge_object"},
    {FaultKind::JsonNotObject, "json_not_object"},
    {FaultKind::WrongContentType, "wrong_content_type"},
    {FaultKind::EmptyBody, "empty_body"},
}};

} // namespace

std::optional<FaultKind> faultKindFromName(const std::string &name)
{
    for (const auto &[kind, text] : kNames) {
        if (name == text)
            return kind;
    }
    return std::nullopt;
}

const char *faultName(FaultKind kind)
{
    for (const auto &[k, text] : kNames) {
        if (k == kind)
            return text;
    }
    return "unknown";
}

void FaultBoard::arm(const Fault &fault)
{
    std::lock_guard lock(mutex_);
    // Keeps at most one entry per kind; a re-armed fault moves to the back, and a count of zero or
    // less just disarms it.
    std::erase_if(armed_, [&](const Fault &f) { return f.kind == fault.kind; });
    if (fault.times > 0)
        armed_.push_back(fault);
}

void FaultBoard::reset()
{
    std::lock_guard lock(mutex_);
    armed_.clear();
}

std::optional<Fault> FaultBoard::take(std::initializer_list<FaultKind> kinds)
{
    std::lock_guard lock(mutex_);
    // Arming order decides, not the order of kinds.
    const auto it = std::find_if(armed_.begin(), armed_.end(), [&](const Fault &f) {
        return std::find(kinds.begin(), kinds.end(), f.kind) != kinds.end();
    });
    if (it == armed_.end())
        return std::nullopt;
    Fault taken = *it;
    taken.times = 1;
    // Armed with times 2, a fault drops to 1 and stays, then to 0 and is erased.
    if (--it->times <= 0)
        armed_.erase(it);
    return taken;
}

std::vector<Fault> FaultBoard::armed() const
{
    std::lock_guard lock(mutex_);
    return armed_;
}

} // namespace vesk::devserver
