/*
 * Relays one chat request to a chat-completions endpoint and passes the streamed reply on piece by
 * piece through the emit callback. The configuration comes from a URL or the environment; the
 * request is then rebuilt from selected fields, and the response bytes go through an SSE reader
 * whose events become updates. Failures are also sent through emit, as updates marked "error". The
 * result is therefore false only when emit asked to stop, and true does not mean that the model
 * succeeded.
 */
#include "devserver/upstream.h"
#include "devserver/json_guard.h"

#include <httplib.h>

#include <cstdlib>
#include <stdexcept>

namespace vesk::devserver {

UpstreamConfig UpstreamConfig::fromUrl(const std::string &url, std::string key, std::string model)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos || (url.compare(0, scheme, "http") != 0 && url.compare(0, scheme, "https") != 0))
        throw std::invalid_argument("VESK_UPSTREAM_URL must start with http:// or https://");
    // The search starts behind "://" so that its slashes aren't taken for the path. Without a
    // path, pathStart is npos and the whole URL becomes the origin.
    const auto pathStart = url.find('/', scheme + 3);
    UpstreamConfig config;
    config.origin = url.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::string endpoint = "/chat/completions";
    // Both a base URL and a full endpoint are accepted: the paths "/v1/" and
    // "/v1/chat/completions" end up the same, and an empty path becomes just the endpoint.
    if (path.size() < endpoint.size() || path.compare(path.size() - endpoint.size(), endpoint.size(), endpoint) != 0)
        path += endpoint;
    config.path = path;
    config.key = std::move(key);
    config.model = std::move(model);
    return config;
}

std::optional<UpstreamConfig> UpstreamConfig::fromEnvironment()
{
    const char *url = std::getenv("VESK_UPSTREAM_URL");
    // An empty variable counts as unset. A URL that is set but malformed still throws from
    // fromUrl.
    if (!url || !*url)
        return std::nullopt;
    const char *key = std::getenv("VESK_UPSTREAM_KEY");
    const char *model = std::getenv("VESK_UPSTREAM_MODEL");
    return fromUrl(url, key ? key : "", model ? model : "");
}

bool streamFromUpstream(const UpstreamConfig &config, const Json &chatRequest,
                        const std::function<bool(const ChatUpdate &)> &emit)
{
    // The request is const, so these lookups can't create missing keys: the caller must have made
    // sure that "data" and its "messages" exist.
    const Json &data = chatRequest["data"];
    Json body = Json::object();
    std::string model = config.model;
    // The configured model wins over the one the request names; the built-in default serves only
    // when neither gives a string.
    if (model.empty()) {
        const auto named = chatRequest.find("model");
        model = named != chatRequest.end() && named->is_string() ? named->get<std::string>() : "openai/gpt-3.5-turbo";
    }
    body["model"] = model;
    body["messages"] = data["messages"];
    if (data.contains("max_tokens"))
        body["max_tokens"] = data["max_tokens"];
    if (data.contains("n"))
        body["n"] = data["n"];
    body["stream"] = true;

    httplib::Client client(config.origin);
    // Certificates are always checked against the system's trust store.
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(std::chrono::seconds(30));
    // This limits each wait for data, not the whole reply, so a long answer may run on as long as
    // pieces keep arriving.
    client.set_read_timeout(std::chrono::seconds(120));

    httplib::Request request;
    request.method = "POST";
    request.path = config.path;
    request.headers = {{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
    if (!config.key.empty())
        request.headers.emplace("Authorization", "Bearer " + config.key);
    request.body = writeJson(body);

    SseDeltaReader reader;
    int status = 0;
    std::string errorBody;
    bool clientGone = false;
    // Returns false once emit refuses an update, and sets clientGone so that the code after send
    // can tell this stop from a network failure.
    const auto deliver = [&](const std::vector<SseDeltaReader::Event> &events) {
        for (const auto &event : events) {
            if (event.kind == SseDeltaReader::Event::Kind::Done)
                continue;
            ChatUpdate update{UpdateMode::Append, event.text};
            if (event.kind == SseDeltaReader::Event::Kind::Error) {
                update = ChatUpdate{UpdateMode::Append, "\n\nОшибка модели: " + event.text, "error"};
            }
            if (!emit(update)) {
                clientGone = true;
                return false;
            }
        }
        return true;
    };
    // Runs before any body bytes arrive, so the receiver below already knows whether they are an
    // event stream or an error text.
    request.response_handler = [&](const httplib::Response &response) {
        status = response.status;
        return true;
    };
    request.content_receiver = [&](const char *bytes, size_t size, uint64_t, uint64_t) {
        if (status != 200) {
            // Keeps at most 2048 bytes of the error: with 2000 held and 100 arriving, 48 are
            // added. The rest is read and dropped.
            if (errorBody.size() < 2048)
                errorBody.append(bytes, std::min<size_t>(size, 2048 - errorBody.size()));
            return true;
        }
        return deliver(reader.feed(std::string_view(bytes, size)));
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send(request, response, error);
    // Must come before the test of sent: stopping the receiver makes send fail too, and the error
    // would go to a listener that has left.
    if (clientGone)
        return false;
    if (!sent) {
        return emit(ChatUpdate{UpdateMode::Append, "Модель недоступна: " + httplib::to_string(error), "error"});
    }
    if (status != 200) {
        std::string detail = "HTTP " + std::to_string(status);
        const Json parsed = parseBounded(errorBody.empty() ? response.body : errorBody);
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
            parsed["error"].contains("message") && parsed["error"]["message"].is_string())
            detail += ": " + parsed["error"]["message"].get<std::string>();
        return emit(ChatUpdate{UpdateMode::Append, "Модель ответила ошибкой (" + detail + ")", "error"});
    }
    // Events the reader gives out only at the end of the stream take the same route as the earlier
    // ones.
    if (!deliver(reader.finish()))
        return false;
    return true;
}

} // namespace vesk::devserver
