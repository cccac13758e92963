#pragma once
// The chat endpoint's answer: update objects, each followed by the separator,
// written piece by piece. The offline responder and the fault variants are
// built here as plain data so they can be checked without a socket.

#include "devserver/faults.h"
#include "devserver/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::devserver {

inline constexpr std::string_view kSeparator = "###data_split###";

enum class UpdateMode { Append, Replace };

struct ChatUpdate {
    UpdateMode mode = UpdateMode::Append;
    std::string content;
    std::string type = "ok";
    // The stand-in that the first word replaces: shown for a moment, never
    // part of the reply a person pays for.
    bool placeholder = false;
};

// The text a person sees after these updates, the placeholder left out.
std::string paidText(const std::vector<ChatUpdate> &updates, std::size_t count);

// {"message":{"role":"assistant","content":..,"type":..},"mode":..} with
// every "#" written as \u0023, so the separator cannot occur inside.
std::string updateObject(const ChatUpdate &update);

// One write to the connection.
struct StreamPiece {
    std::string bytes;
    int pauseBeforeMs = 0;
    bool cutAfter = false; // drop the connection right after this write
};

// A reply to the conversation (the wire's "messages" array), word by word:
// first a short placeholder, replaced by the first word, then appended words.
// maxTokens bounds the number of words, roughly as a model would. With a
// model named, the reply opens with a line saying which model answered
// ("(модель: NAME — gpt_uid)", or "(model: ...)" in an English reply); a
// first message of role "system" is taken as instructions and acknowledged.
std::vector<ChatUpdate> offlineReply(const Json &messages, std::int64_t maxTokens, std::string_view modelName = {},
                                     std::string_view modelUid = {});

// The pieces that carry these updates at the given pace, reshaped by a
// streaming fault when one is given.
std::vector<StreamPiece> planStream(const std::vector<ChatUpdate> &updates, int paceMs,
                                    const std::optional<Fault> &fault);

// Reads an OpenAI-compatible server-sent-event stream of chat-completion
// chunks and hands out the text of choices[0].delta.content as it arrives.
class SseDeltaReader {
public:
    struct Event {
        enum class Kind { Content, Error, Done } kind = Kind::Content;
        std::string text;
    };

    // Returns the events completed by these bytes, in order.
    std::vector<Event> feed(std::string_view bytes);
    // The stream ended: an event still open is completed.
    std::vector<Event> finish();

private:
    void line_(std::string_view line, std::vector<Event> &out);
    void dispatch_(std::vector<Event> &out);

    std::string buffer_;
    std::size_t scanned_ = 0;
    std::string data_;
    bool hasData_ = false;
};

} // namespace vesk::devserver
