#include "vesk_open_ai/vesk_gpt_api/api.h"

#include "platform/core/errors.h"
#include "platform/http/http_byte_stream.h"
#include "platform/http/http_log.h"
#include "vesk_app_utils/core/number_text.h"

namespace vesk {
namespace {

// A web page is what a proxy, a captive portal or a misrouted URL answers;
// it can never hold chat updates, so it is not read as a reply at all.
bool cannotBeAReply(const QByteArray &mediaType)
{
    return mediaType == "text/html" || mediaType == "application/xhtml+xml";
}

QCoro::Task<std::unique_ptr<VeskChatStream>> decodeReply(QCoro::Task<std::unique_ptr<HttpByteStream>> answer)
{
    std::unique_ptr<HttpByteStream> bytes = co_await answer;
    const QByteArray type = bytes->head().mediaType();
    if (cannotBeAReply(type)) {
        bytes->cancel();
        throw FormatError(QStringLiteral("The chat answer from %1 is a web page (%2), not a chat reply")
                              .arg(httplog::redactedUrl(bytes->head().url), QString::fromLatin1(type)));
    }
    co_return std::make_unique<VeskChatStream>(std::move(bytes));
}

} // namespace

VeskGptApi::VeskGptApi(QString apiKey, QString host, VeskOpenAiChatOptions options, int connectTimeoutS,
                       int receiveTimeoutS)
    : apiKey_(std::move(apiKey)), host_(std::move(host)), options_(options), connectTimeoutS_(connectTimeoutS),
      receiveTimeoutS_(receiveTimeoutS)
{
}

VeskGptApi::~VeskGptApi() = default;

VeskGptHttpClient &VeskGptApi::http()
{
    if (!httpClient_)
        httpClient_ = std::make_unique<VeskGptHttpClient>(host_, connectTimeoutS_, receiveTimeoutS_);
    return *httpClient_;
}

nlohmann::ordered_json VeskGptApi::buildRequestBody(const QList<VeskSdkMessage> &messages) const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &message : messages)
        list.push_back(message.toJson());
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["user"] = user_.toStdString();
    data["messages"] = std::move(list);
    data["n"] = options_.n;
    data["max_tokens"] = options_.maxTokens;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["data"] = std::move(data);
    // The conversation's model when one was chosen; which one the plan allows
    // is decided before (resolveModel), and refused by the back-end otherwise.
    body["model"] = modelName().toStdString();
    return body;
}

QCoro::Task<std::unique_ptr<VeskChatStream>> VeskGptApi::requestStream(const QList<VeskSdkMessage> &messages)
{
    HttpHeaders headers{
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")},
        {QByteArrayLiteral("api_key"), apiKey_.toUtf8()},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
    };
    // Built before anything awaits, so later changes to the options or the
    // life of this object do not touch a request already on its way.
    return decodeReply(http().postStream(QString::fromLatin1(kChatPath), jsonText(buildRequestBody(messages)),
                                         std::move(headers), &canceller_));
}

} // namespace vesk
