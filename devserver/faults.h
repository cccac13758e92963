#pragma once
// Fault switches for the client's tests: armed through /__test/fault, each one
// spent by the next wire requests it applies to.

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::devserver {

enum class FaultKind {
    DelayHeaders,         // any wire request: param ms before the status line
    Stall,                // chat: param ms pause after the first piece
    CutMidObject,         // chat: close the connection inside an object
    BadUtf8,              // chat: an object whose content is not UTF-8
    NonJsonPiece,         // chat: "{not json}" between valid objects
    SplitAfterInnerBrace, // chat: first object flushed in two writes cut after message's "}"
    Status401,            // any wire request: 401 with a JSON error
    Status500,            // any wire request: 500 with a JSON error
    HugeReply,            // chat: ~10 MB of append updates
    HugeObject,           // chat: one 10 MB object and no separator
    JsonNotObject,        // any wire request: 200, JSON content type, body [1,2,3]
    WrongContentType,     // any wire request: the usual answer labelled text/plain
    EmptyBody,            // any wire request: 200 with nothing in the body
};

struct Fault {
    FaultKind kind{};
    std::optional<double> param;
    int times = 1;
};

std::optional<FaultKind> faultKindFromName(const std::string &name);
const char *faultName(FaultKind kind);

class FaultBoard {
public:
    // Arming a fault that is already armed replaces it.
    void arm(const Fault &fault);
    void reset();
    // Takes one use of the earliest armed fault among kinds, if any.
    std::optional<Fault> take(std::initializer_list<FaultKind> kinds);
    std::vector<Fault> armed() const;

private:
    mutable std::mutex mutex_;
    std::vector<Fault> armed_;
};

} // namespace vesk::devserver
