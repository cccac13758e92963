#pragma once
// Chat replies from a real model: an OpenAI-compatible chat-completions
// service named by VESK_UPSTREAM_URL (base URL) and VESK_UPSTREAM_KEY.

#include "devserver/chat_stream.h"

#include <functional>
#include <optional>
#include <string>

namespace vesk::devserver {

struct UpstreamConfig {
    std::string origin; // scheme://host[:port]
    std::string path;   // .../chat/completions
    std::string key;
    std::string model; // overrides the request's model when not empty

    // From the environment; nothing when VESK_UPSTREAM_URL is unset.
    // Throws std::invalid_argument for a URL it cannot use.
    static std::optional<UpstreamConfig> fromEnvironment();
    static UpstreamConfig fromUrl(const std::string &url, std::string key, std::string model);
};

// Streams one reply: each delta becomes an append update handed to emit,
// whose false return (the client went away) cancels the upstream request.
// Failures of the upstream become one update of type "error", since the
// status line has already gone out by the time the upstream answers.
// Returns false when the client went away.
bool streamFromUpstream(const UpstreamConfig &config, const Json &chatRequest,
                        const std::function<bool(const ChatUpdate &)> &emit);

} // namespace vesk::devserver
