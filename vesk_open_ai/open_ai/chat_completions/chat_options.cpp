/*
 * Turns the options into a JSON object and that into text; ordered_json keeps members as inserted,
 * so the order of the assignments below is the order in the output.
 */
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"

#include "vesk_app_utils/core/number_text.h"

namespace vesk {

nlohmann::ordered_json VeskOpenAiChatOptions::asMap() const
{
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    map["temperature"] = temperature;
    map["n"] = n;
    map["stream"] = stream;
    map["maxTokens"] = maxTokens;
    map["frequency_penalty"] = frequencyPenalty;
    map["presence_penalty"] = presencePenalty;
    if (!model.isEmpty())
        map["model"] = model.toStdString();
    return map;
}

QByteArray VeskOpenAiChatOptions::toJson() const { return jsonText(asMap()); }

} // namespace vesk
