#pragma once
// The client of the chat endpoint: posts the conversation with the service
// key and hands back the reply as a stream of updates while it is written.
// It owns the requests it starts: cancelRequests(), or its destruction,
// closes their connections at once, answered or not.

#include "platform/http/http_canceller.h"
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"
#include "vesk_open_ai/sdk/message.h"
#include "vesk_open_ai/vesk_gpt_api/chat_stream.h"
#include "vesk_open_ai/vesk_gpt_api/http_client.h"
#include "vesk_open_ai/vesk_gpt_api/models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace vesk {

class VeskGptApi {
public:
    static constexpr const char *kChatPath = "/gpts/vesk_gpt_api/chat";

    // Makes no network call; the HTTP client is made on the first request.
    VeskGptApi(QString apiKey, QString host, VeskOpenAiChatOptions options = {}, int connectTimeoutS = 30,
               int receiveTimeoutS = 120);
    ~VeskGptApi();

    const QString &apiKey() const { return apiKey_; }
    const QString &host() const { return host_; }
    VeskApiModel model() const { return model_; }
    // The wire name the next request names: the options' model, else model().
    QString modelName() const { return options_.model.isEmpty() ? value(model_) : options_.model; }
    const QString &user() const { return user_; }
    const VeskOpenAiChatOptions &options() const { return options_; }
    // Affects the next request, never one already sent.
    void setOptions(const VeskOpenAiChatOptions &options) { options_ = options; }

    VeskGptHttpClient &http();

    // Completes once the answer's 2xx status and headers are in; fails with
    // the HTTP client's error otherwise (no stream is made). The options are
    // read now, when the request is built.
    // After cancelRequests() (or this object's end) it fails with
    // CancelledError as soon as the event loop turns.
    QCoro::Task<std::unique_ptr<VeskChatStream>> requestStream(const QList<VeskSdkMessage> &messages);

    // Aborts every request made so far, waiting for its answer or streaming
    // it; a stream already handed out goes quiet. Later requests are not affected.
    void cancelRequests() { canceller_.cancel(); }

    // {"data":{"user","messages","n","max_tokens"},"model"} as sent; "model"
    // is modelName().
    nlohmann::ordered_json buildRequestBody(const QList<VeskSdkMessage> &messages) const;

private:
    QString apiKey_;
    QString host_;
    VeskApiModel model_ = VeskApiModel::openAiGpt35turbo;
    VeskOpenAiChatOptions options_;
    QString user_ = QStringLiteral("vesk_developer");
    int connectTimeoutS_;
    int receiveTimeoutS_;
    std::unique_ptr<VeskGptHttpClient> httpClient_;
    // Last, so it goes first: what this object started ends with it.
    HttpCanceller canceller_;
};

} // namespace vesk
