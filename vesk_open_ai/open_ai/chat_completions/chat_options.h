#pragma once
// Generation options of a chat. n, maxTokens and the model reach the wire;
// the others are kept and edited in the settings screen.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace vesk {

struct VeskOpenAiChatOptions {
    double temperature = 1.0;
    int n = 1;
    bool stream = true;
    int maxTokens = 400;
    double presencePenalty = 0.0;
    double frequencyPenalty = 0.0;
    // The wire name (gpt_uid) of the model chosen for this conversation;
    // empty until one is chosen, and then the request names the default.
    QString model;

    // {"temperature","n","stream","maxTokens","frequency_penalty","presence_penalty"}, in that order,
    // then "model" when one is chosen (a conversation kept before models
    // could be chosen has none).
    nlohmann::ordered_json asMap() const;
    // asMap as compact JSON text, floating numbers in number-text form (1.0, not 1).
    QByteArray toJson() const;

    friend bool operator==(const VeskOpenAiChatOptions &, const VeskOpenAiChatOptions &) = default;
};

} // namespace vesk
